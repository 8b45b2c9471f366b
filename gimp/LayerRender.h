#pragma once

#include <libgimp/gimp.h>

#include <string>
#include <vector>

#include "api/Tool.h"
#include "gimp/FilterSettings.h"
#include "gimp/LayerFormat.h"

// The tool's render of one layer: its pixels read once, as the render takes them (the
// layer's own values as 32-bit floats, premultiplied), and the three outputs of the last
// settings, kept so that the dialog's preview and the layers it adds share one render.
class LayerRender {
 public:
  LayerRender(gint32 layer, varnel::Tool& tool);

  const LayerFormat& Format() const { return format_; }
  int Width() const { return input_.layout.width; }
  int Height() const { return input_.layout.height; }
  const std::vector<varnel::OutputInfo>& Outputs() const { return declared_; }
  // Renders unless these settings were the last rendered. Errors are varnel::Error.
  void Render(const FilterSettings& settings);
  // The last render's output of that ID ("Output", "LowFreq", "HighFreq"), interleaved.
  const varnel::ImageBuffer& Result(const std::string& id) const;

 private:
  varnel::Tool& tool_;
  LayerFormat format_;
  varnel::ImageBuffer input_;
  std::vector<varnel::OutputInfo> declared_;
  std::vector<varnel::ImageBuffer> outputs_;
  std::string rendered_;  // the settings of outputs_, as FilterSettings::Saved gives them
};

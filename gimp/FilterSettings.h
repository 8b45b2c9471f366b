#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/Tool.h"

// What the filter is asked: a value for every control the tool declares, in declared
// order (sizes in pixels of the layer's width, as painters think of a radius; combos as
// their entry's index; checkboxes 0 or 1), whether the new layers get masks, and which
// output the dialog last showed.
struct ControlSetting {
  varnel::ControlInfo control;
  double value = 0.0;
};

struct FilterSettings {
  std::vector<ControlSetting> controls;
  bool masks = false;
  std::string preview = "Output";  // the output the dialog's preview shows

  // The tool's starting values, except a classic separation to start from: High = Low at
  // a quarter of a percent of the width (10 px on a 4K layer), Blend 0.5, so that the
  // stack gives the layer back until the artist paints on it.
  static FilterSettings Starting(const std::vector<varnel::ControlInfo>& declared, int layerWidth);

  ControlSetting* Find(std::string_view id);
  const ControlSetting* Find(std::string_view id) const;

  // As gimp_set_data keeps them between runs: "id=value" lines, read back by id, so
  // that a tool with other controls takes what it still has.
  std::string Saved() const;
  void Restore(std::string_view saved);

  // Sets the tool as the command line's --id value does (a size as "Npx").
  void ApplyTo(varnel::Tool& tool) const;

  // Why the layer stack could not show the Output with these settings; "" when it can.
  std::string StackRefusal() const;
};

#include "gimp/LayerRender.h"

#include <OpenImageIO/imageio.h>

#include "api/Error.h"
#include "gimp/StackLayers.h"

namespace {

OIIO::TypeDesc SampleType(uint32_t top) {
  return top == 255u ? OIIO::TypeUInt8 : top == 65535u ? OIIO::TypeUInt16 : OIIO::TypeUInt32;
}

// The layer's values as varnel reads a file of them: integer codes converted to float by
// the image library's own rule, then colour multiplied by alpha in float (babl's
// premultiplied formats keep colour under a floor of alpha, which a file's reader does
// not), so that the render is the command line's on the same pixels, bit for bit.
void ReadLayer(gint32 layer, const LayerFormat& format, std::vector<float>& pixels) {
  const int width = gimp_drawable_width(layer), height = gimp_drawable_height(layer);
  GeglBuffer* buffer = gimp_drawable_get_buffer(layer);
  if (format.top == 0) {
    gegl_buffer_get(buffer, GEGL_RECTANGLE(0, 0, width, height), 1.0, format.Float(false, format.alpha), pixels.data(),
                    GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
  } else {
    std::vector<unsigned char> stored(pixels.size() * SampleBytes(format.top));
    gegl_buffer_get(buffer, GEGL_RECTANGLE(0, 0, width, height), 1.0, format.Stored(format.alpha), stored.data(),
                    GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
    const size_t row = static_cast<size_t>(width) * format.Channels();
    for (int y = 0; y < height; ++y)
      OIIO::convert_pixel_values(SampleType(format.top), stored.data() + y * row * SampleBytes(format.top),
                                 OIIO::TypeFloat, pixels.data() + y * row, static_cast<int>(row));
  }
  g_object_unref(buffer);
  if (!format.alpha) return;
  const size_t channels = static_cast<size_t>(format.Channels());
  for (size_t at = 0; at < pixels.size(); at += channels)
    for (int c = 0; c < format.colours; ++c) pixels[at + c] *= pixels[at + format.colours];
}

}  // namespace

LayerRender::LayerRender(gint32 layer, varnel::Tool& tool)
    : tool_(tool), format_(FormatOf(layer, gimp_image_get_precision(gimp_item_get_image(layer)))) {
  const int width = gimp_drawable_width(layer), height = gimp_drawable_height(layer);
  input_.layout = varnel::PixelLayout::Interleaved(width, height, format_.Channels());
  input_.pixels.resize(static_cast<size_t>(width) * height * format_.Channels());
  ReadLayer(layer, format_, input_.pixels);
  declared_ = tool_.Outputs();
  for (size_t k = 0; k < declared_.size(); ++k) {
    outputs_.emplace_back();
    outputs_.back().layout = input_.layout;
    outputs_.back().pixels.resize(input_.pixels.size());
  }
}

void LayerRender::Render(const FilterSettings& settings) {
  FilterSettings pixels = settings;
  pixels.masks = false;  // neither is the render's
  pixels.preview.clear();
  const std::string saved = pixels.Saved();
  if (saved == rendered_) return;
  rendered_.clear();
  settings.ApplyTo(tool_);
  std::vector<varnel::WritableImageView> views;
  for (varnel::ImageBuffer& output : outputs_) views.push_back(output.View());
  const varnel::ImageBuffer& input = input_;
  tool_.Render(input.View(), views);
  rendered_ = saved;
}

const varnel::ImageBuffer& LayerRender::Result(const std::string& id) const {
  for (size_t k = 0; k < declared_.size(); ++k)
    if (declared_[k].id == id) return outputs_[k];
  throw varnel::Error(varnel::Error::Processing, "the tool has no output " + id);
}

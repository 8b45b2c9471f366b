/*
 * Adds a finished render to the image as a group of two layers. The pixels of both are computed
 * first, in plain memory, before the image is changed. Then, inside one undo group, the layer
 * group is inserted, its two layers are created, given their blending and filled, and the original
 * layer is hidden unless the group covers it.
 */
#include "gimp/Separation.h"

#include <vector>

#include "gimp/StackLayers.h"

namespace {

// The format has to describe the bytes in pixels, whose rows follow each other without padding.
void Fill(gint32 layer, const Babl* format, const std::vector<unsigned char>& pixels, int width, int height) {
  GeglBuffer* buffer = gimp_drawable_get_buffer(layer);
  gegl_buffer_set(buffer, GEGL_RECTANGLE(0, 0, width, height), 0, format, pixels.data(), GEGL_AUTO_ROWSTRIDE);
  g_object_unref(buffer);
}

gint32 NewLayer(gint32 image, gint32 group, const char* name, const LayerFormat& format, bool alpha,
                GimpLayerMode mode, gint offsetX, gint offsetY, int width, int height) {
  const gint32 layer = gimp_layer_new(image, name, width, height, format.ImageType(alpha), 100.0, mode);
  // Position 0 is the top of the group, so a later call lands above an earlier one: LowFreq has to
  // be made before HighFreq.
  gimp_image_insert_layer(image, layer, group, 0);
  gimp_layer_set_offsets(layer, offsetX, offsetY);
  return layer;
}

}  // namespace

Separation AddSeparation(gint32 image, gint32 layer, const LayerRender& render, bool masks) {
  const LayerFormat& format = render.Format();
  const int width = render.Width(), height = render.Height();
  const varnel::ImageBuffer& output = render.Result("Output");
  const StackSource source{output.pixels.data(), render.Result("LowFreq").pixels.data(),
                           render.Result("HighFreq").pixels.data(), width, height, format.colours, format.alpha};
  // Widened before multiplying, as 50000 by 50000 pixels would overflow a 32-bit int. HighFreq has
  // no alpha, so at 16 bits with three colours and alpha a pixel takes 8 bytes in low and 6 in
  // detail.
  const size_t sample = SampleBytes(format.top), pixels = static_cast<size_t>(width) * height;
  std::vector<unsigned char> low(pixels * format.Channels() * sample), detail(pixels * format.colours * sample);
  MakeStackLayers(source, format.top, low.data(), detail.data());

  gimp_image_undo_group_start(image);
  gint offsetX = 0, offsetY = 0;
  gimp_drawable_offsets(layer, &offsetX, &offsetY);
  const gint32 parent = gimp_item_get_parent(layer);
  Separation made{};
  made.group = gimp_layer_group_new(image);
  gimp_item_set_name(made.group, "Frequency separation");
  // The group is composited as the layer was, so that it shows in the image as the layer did.
  gimp_layer_set_mode(made.group, gimp_layer_get_mode(layer));
  gimp_layer_set_opacity(made.group, gimp_layer_get_opacity(layer));
  gimp_layer_set_blend_space(made.group, gimp_layer_get_blend_space(layer));
  gimp_layer_set_composite_space(made.group, gimp_layer_get_composite_space(layer));
  gimp_layer_set_composite_mode(made.group, gimp_layer_get_composite_mode(layer));
  // Taking the layer's own position pushes the layer down by one: if it was at 2, the group is now
  // at 2 and the layer at 3. The group must be in the image before layers can be inserted into it.
  gimp_image_insert_layer(image, made.group, parent > 0 ? parent : -1, gimp_image_get_item_position(image, layer));

  made.low = NewLayer(image, made.group, "LowFreq", format, format.alpha, GIMP_LAYER_MODE_NORMAL, offsetX, offsetY,
                      width, height);
  made.detail = NewLayer(image, made.group, "HighFreq", format, false, GIMP_LAYER_MODE_LINEAR_LIGHT, offsetX, offsetY,
                         width, height);
  // LowFreq has nothing under it in the group: in the stored values' own space its values
  // reach HighFreq's blend without a round trip through another curve.
  gimp_layer_set_composite_space(made.low, format.BlendSpace());
  // Linear Light adds twice the upper value's distance from 0.5, so 0.55 over 0.40 shows 0.50.
  // That sum gives the Output only in the space the values were made in.
  gimp_layer_set_blend_space(made.detail, format.BlendSpace());
  gimp_layer_set_composite_space(made.detail, format.BlendSpace());
  gimp_layer_set_composite_mode(made.detail, GIMP_LAYER_COMPOSITE_CLIP_TO_BACKDROP);

  const bool integer = format.top != 0;
  Fill(made.low, integer ? format.Stored(format.alpha) : format.Float(false, format.alpha), low, width, height);
  Fill(made.detail, integer ? format.Stored(false) : format.Float(false, false), detail, width, height);
  if (masks)
    for (const gint32 painted : {made.low, made.detail})
      gimp_layer_add_mask(painted, gimp_layer_create_mask(painted, GIMP_ADD_MASK_WHITE));
  // The layer stays visible under the group only where the group covers it whole.
  const bool covered = !format.alpha && gimp_layer_get_opacity(layer) >= 100.0 &&
                       gimp_layer_get_mode(layer) == GIMP_LAYER_MODE_NORMAL;
  // At half opacity, for example, the layer and the group together would cover 1 - 0.5 * 0.5 = 75
  // per cent instead of 50.
  if (!covered) gimp_item_set_visible(layer, FALSE);
  gimp_image_set_active_layer(image, made.detail);
  gimp_image_undo_group_end(image);
  return made;
}

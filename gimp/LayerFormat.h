#pragma once

#include <libgimp/gimp.h>

#include <cstdint>

// How a layer of an image holds its values, decided once: grey or RGB, with alpha or
// not, its sample type, and whether its values are linear light or perceptual (as the
// image's precision says). The render takes the values as they are stored, so the
// stack blends them in that same space.
struct LayerFormat {
  int colours = 3;  // 1 grey, 3 red, green and blue
  bool alpha = false;
  bool linear = false;
  // The largest code of an integer type (255, 65535, 4294967295); 0 for floating point.
  uint32_t top = 0;
  const Babl* space = nullptr;  // the image's colour space, as babl has it

  int Channels() const { return colours + (alpha ? 1 : 0); }
  // Float values in this layer's space and curve: the render's (premultiplied), or the
  // layers' (unassociated), with or without alpha.
  const Babl* Float(bool premultiplied, bool withAlpha) const;
  // Samples of this type, unassociated (integer layers are written in their own codes).
  const Babl* Stored(bool withAlpha) const;
  GimpImageType ImageType(bool withAlpha) const;
  GimpLayerColorSpace BlendSpace() const {
    return linear ? GIMP_LAYER_COLOR_SPACE_RGB_LINEAR : GIMP_LAYER_COLOR_SPACE_RGB_PERCEPTUAL;
  }
};

LayerFormat FormatOf(gint32 drawable, GimpPrecision precision);

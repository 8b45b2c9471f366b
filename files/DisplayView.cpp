/*
 * Reorders a row of stored pixels into red, green, blue and 1, scaled for exposure, then runs the
 * processor over that row in place.
 */
#include "files/DisplayView.h"

void ViewRow(const OIIO::ColorProcessor& processor, const float* bgra, int width, int channels, float scale,
             DisplaySolo solo, float* rgba) {
  for (int x = 0; x < width; ++x) {
    const float* pixel = bgra + static_cast<size_t>(x) * channels;
    float* out = rgba + 4 * static_cast<size_t>(x);
    out[3] = 1.0f;
    float grey = 0.0f;
    switch (solo) {
      case DisplaySolo::Colour:
      case DisplaySolo::Alpha:
        out[0] = pixel[2] * scale;
        out[1] = pixel[1] * scale;
        out[2] = pixel[0] * scale;
        // Goes on to the next pixel, past the grey write below, which would overwrite these three
        // values.
        continue;
      case DisplaySolo::Red: grey = pixel[2]; break;
      case DisplaySolo::Green: grey = pixel[1]; break;
      case DisplaySolo::Blue: grey = pixel[0]; break;
      case DisplaySolo::Luminance: grey = Luminance(pixel[2], pixel[1], pixel[0]); break;
    }
    out[0] = out[1] = out[2] = grey * scale;
  }
  // Strides count bytes, not floats.
  constexpr OIIO::stride_t value = sizeof(float);
  processor.apply(rgba, width, 1, 4, value, 4 * value, 4 * value * width);
}

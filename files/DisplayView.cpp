#include "files/DisplayView.h"

void ViewRow(const OIIO::ColorProcessor& processor, const float* bgra, int width, int channels, float scale,
             DisplaySolo solo, float* rgb) {
  for (int x = 0; x < width; ++x) {
    const float* pixel = bgra + static_cast<size_t>(x) * channels;
    float* out = rgb + 3 * static_cast<size_t>(x);
    float grey = 0.0f;
    switch (solo) {
      case DisplaySolo::Colour:
      case DisplaySolo::Alpha:
        out[0] = pixel[2] * scale;
        out[1] = pixel[1] * scale;
        out[2] = pixel[0] * scale;
        continue;
      case DisplaySolo::Red: grey = pixel[2]; break;
      case DisplaySolo::Green: grey = pixel[1]; break;
      case DisplaySolo::Blue: grey = pixel[0]; break;
      case DisplaySolo::Luminance: grey = Luminance(pixel[2], pixel[1], pixel[0]); break;
    }
    out[0] = out[1] = out[2] = grey * scale;
  }
  constexpr OIIO::stride_t value = sizeof(float);
  processor.apply(rgb, width, 1, 3, value, 3 * value, 3 * value * width);
}

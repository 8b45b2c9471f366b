/*
 * Runs a colour processor over an image in place, a strip of rows at a time. Each strip is copied
 * to a scratch buffer as unassociated red, green and blue, converted there, and stored back
 * multiplied by the alpha still in the image. Strips share no rows and each task has its own
 * scratch, so they can run in any order.
 */
#include "frame/ColourConversion.h"

#include <algorithm>
#include <vector>

#include "host/Image.h"
#include "host/ThreadPool.h"

namespace {

// Alpha is read at offset 3, so a host pixel must have at least four channels.
constexpr int Blue = 0, Green = 1, Red = 2, Alpha = 3;  // offsets in a host pixel
constexpr size_t RowsPerStrip = 16;

// The processor takes red, green and blue interleaved; a host pixel holds blue first.
void UnassociatedRGBOfRow(const float* pixels, size_t channels, int width, float* rgb) {
  for (int x = 0; x < width; ++x, pixels += channels, rgb += 3) {
    const float alpha = pixels[Alpha];
    // A NaN is not equal to itself, so the second test is false for a NaN alpha. Negative alphas
    // are divided like any other.
    const bool divide = alpha != 0.0f && alpha == alpha;
    rgb[0] = divide ? pixels[Red] / alpha : pixels[Red];
    rgb[1] = divide ? pixels[Green] / alpha : pixels[Green];
    rgb[2] = divide ? pixels[Blue] / alpha : pixels[Blue];
  }
}

void StoreAssociatedRGBOfRow(const float* rgb, int width, size_t channels, float* pixels) {
  for (int x = 0; x < width; ++x, pixels += channels, rgb += 3) {
    const float alpha = pixels[Alpha];
    // Must stay the same test as in UnassociatedRGBOfRow: alpha is not written in between, so a
    // pixel is multiplied back exactly when it was divided.
    const bool multiply = alpha != 0.0f && alpha == alpha;
    pixels[Red] = multiply ? rgb[0] * alpha : rgb[0];
    pixels[Green] = multiply ? rgb[1] * alpha : rgb[1];
    pixels[Blue] = multiply ? rgb[2] * alpha : rgb[2];
  }
}

}  // namespace

void ConvertColour(Image& image, const OIIO::ColorProcessor& processor) {
  const int width = image.Width();
  const size_t rows = static_cast<size_t>(image.Height());
  // Leaving early for a processor that does nothing also spares the pixels the rounding of a
  // divide and a multiply.
  if (width <= 0 || rows == 0 || processor.isNoOp()) return;
  const size_t channels = static_cast<size_t>(image.Channels());
  const size_t strips = (rows + RowsPerStrip - 1) / RowsPerStrip;
  ThreadPool::Global().ParallelFor(strips, 1, [&](size_t begin, size_t end) {
    // Sized for a full strip and reused for each strip of the range.
    std::vector<float> rgb(static_cast<size_t>(width) * 3 * RowsPerStrip);
    for (size_t strip = begin; strip < end; ++strip) {
      const size_t y0 = strip * RowsPerStrip;
      // The last strip may be short: 100 rows make 7 strips, the last holding rows 96 to 99.
      const size_t y1 = std::min(rows, y0 + RowsPerStrip);
      for (size_t y = y0; y < y1; ++y)
        UnassociatedRGBOfRow(image.Row(static_cast<int>(y)), channels, width, rgb.data() + (y - y0) * width * 3);
      const auto rowBytes = static_cast<OIIO::stride_t>(static_cast<size_t>(width) * 3 * sizeof(float));
      // The strides describe the packed scratch, three floats a pixel with no gap between rows,
      // not the host image's layout.
      processor.apply(rgb.data(), width, static_cast<int>(y1 - y0), 3, sizeof(float), 3 * sizeof(float), rowBytes);
      for (size_t y = y0; y < y1; ++y)
        StoreAssociatedRGBOfRow(rgb.data() + (y - y0) * width * 3, width, channels, image.Row(static_cast<int>(y)));
    }
  });
}

/*
 * Fills in the strides of the two common layouts and refuses sizes and channel counts that cannot
 * become a host image.
 */
#include "api/PixelLayout.h"

#include "api/Error.h"
#include "host/Image.h"

namespace varnel {

// A 4x2 image of 3 channels gets strides 3, 1 and 12, so Offset(1, 1, 2) is 3 + 12 + 2 = 17.
PixelLayout PixelLayout::Interleaved(int width, int height, int channels, std::ptrdiff_t rowStride) {
  return {width, height, channels, channels, 1, rowStride ? rowStride : static_cast<std::ptrdiff_t>(width) * channels};
}

// The default plane distance includes row padding: height 2 with a rowStride of 6 puts the planes
// 12 floats apart.
PixelLayout PixelLayout::Planar(int width, int height, int channels, std::ptrdiff_t rowStride, std::ptrdiff_t planeStride) {
  const std::ptrdiff_t row = rowStride ? rowStride : width;
  return {width, height, channels, 1, planeStride ? planeStride : row * height, row};
}

void PixelLayout::Check() const {
  if (width <= 0 || height <= 0)
    throw Error(Error::Usage, "the image is empty (" + std::to_string(width) + "x" + std::to_string(height) + ")");
  const int most = FloatPixel::MaxChannels;
  if (channels < 1 || channels > most)
    throw Error(Error::Usage, "an image of " + std::to_string(channels) + " channels; the tool takes 1 to " +
                                  std::to_string(most) + " (grey, grey and alpha, RGB, RGBA, RGBA and further channels)");
}

}  // namespace varnel

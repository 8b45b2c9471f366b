#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace varnel {

// Where each value of an image of 32-bit floats lies in memory, as distances in floats
// from the first value: interleaved (channels of a pixel together), planar (one plane
// per channel) or any other layout of fixed steps, such as a numpy view.
//
// Channels are taken by their count: 1 grey, 2 grey and alpha, 3 red, green and blue,
// 4 red, green, blue and alpha, and from 5 on red, green, blue, alpha and then further
// channels (a Z depth, named layers), which the tool passes through. Grey goes to red,
// green and blue alike and comes back as their mean; an image without alpha has alpha 1.
struct PixelLayout {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::ptrdiff_t pixelStride = 0;    // from one pixel to the next in a row
  std::ptrdiff_t channelStride = 0;  // from one channel of a pixel to the next
  std::ptrdiff_t rowStride = 0;      // from one row to the next

  // rowStride 0: rows follow each other without padding; planeStride 0: planes too.
  static PixelLayout Interleaved(int width, int height, int channels, std::ptrdiff_t rowStride = 0);
  static PixelLayout Planar(int width, int height, int channels, std::ptrdiff_t rowStride = 0,
                            std::ptrdiff_t planeStride = 0);

  std::ptrdiff_t Offset(int x, int y, int channel) const {
    return x * pixelStride + y * rowStride + channel * channelStride;
  }
  // An Error (usage) naming what is wrong: no pixels, more channels than the host holds.
  void Check() const;
};

// An image the library reads from.
struct ImageView {
  const float* pixels = nullptr;
  PixelLayout layout;
};

// An image the library writes into, of the layout its caller chose. It reads as an
// ImageView too, so that what was written can be handed on (WriteImage, Recombine).
struct WritableImageView {
  float* pixels = nullptr;
  PixelLayout layout;

  operator ImageView() const { return {pixels, layout}; }
};

// An image the library made: interleaved, rows without padding.
struct ImageBuffer {
  PixelLayout layout;
  std::vector<float> pixels;
  // The names of the channels beyond red, green, blue and alpha, as a file had them.
  std::vector<std::string> extraNames;

  ImageView View() const { return {pixels.data(), layout}; }
  WritableImageView View() { return {pixels.data(), layout}; }
  float At(int x, int y, int channel) const { return pixels[static_cast<size_t>(layout.Offset(x, y, channel))]; }
};

}  // namespace varnel

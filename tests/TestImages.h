#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "host/Image.h"
#include "host/RefObject.h"

// Small fixtures and comparisons shared by the tests.

inline Ref<Image> MakeImage(int width, int height, const std::function<float(int x, int y, int c)>& value,
                            std::vector<std::string> extraChannels = {}) {
  Ref<Image> image = Ref<Image>::Adopt(new Image(width, height, std::move(extraChannels)));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < image->Channels(); ++c) image->Row(y)[static_cast<size_t>(x) * image->Channels() + c] = value(x, y, c);
  return image;
}

inline Ref<Image> RandomImage(int width, int height, uint32_t seed, std::vector<std::string> extraChannels = {}) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  return MakeImage(width, height, [&](int, int, int) { return unit(random); }, std::move(extraChannels));
}

inline float At(const Image& image, int x, int y, int c) {
  // Pixels are interleaved: with five channels, x 2 and c 1 give float 11 of the row.
  return image.Row(y)[static_cast<size_t>(x) * image.Channels() + c];
}

// The largest difference of an image from reference values in its pixel order (an exact
// blur's, say), and where it is; a NaN counts as the largest.
struct Difference {
  double largest = 0.0;
  int x = 0, y = 0, c = 0;
};

inline Difference AgainstReference(const Image& image, const std::vector<double>& reference) {
  Difference worst;
  const int n = image.Channels();
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x)
      for (int c = 0; c < n; ++c) {
        const double expected = reference[(static_cast<size_t>(y) * image.Width() + x) * n + c];
        const double difference = std::fabs(At(image, x, y, c) - expected);
        if (!(difference <= worst.largest)) worst = {difference, x, y, c};
      }
  return worst;
}

// Same shape and the same bytes in every pixel (padding ignored).
inline bool SameBytes(const Image& a, const Image& b) {
  // Only the channel count is compared, not the channel names.
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.Channels() != b.Channels()) return false;
  const size_t rowBytes = static_cast<size_t>(a.Width()) * a.Channels() * sizeof(float);
  for (int y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.Row(y), b.Row(y), rowBytes) != 0) return false;
  return true;
}

inline uint32_t Bits(float value) {
  uint32_t bits;
  // Copying the bytes keeps 0 and -0 apart and lets identical NaNs match.
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

/*
 * Makes a repeatable RGBA test image of smooth waves, hard-edged blocks and noise. Each value
 * depends only on its position and channel, so the split of rows among threads does not change the
 * result.
 */
#include "bench/BenchImage.h"

#include <cmath>
#include <cstdint>

#include "host/ThreadPool.h"

namespace {

// Hashes the position with wrapping unsigned arithmetic and scales the low 16 bits to 0..1.
float Noise(uint32_t x, uint32_t y, uint32_t c) {
  uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 1u) * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return static_cast<float>(h & 0xFFFFu) / 65535.0f;
}

}  // namespace

Ref<Image> BenchImage(int width, int height) {
  Ref<Image> image = Ref<Image>::Adopt(new Image(width, height));
  ThreadPool::Global().ParallelFor(static_cast<size_t>(height), 0, [&](size_t begin, size_t end) {
    for (size_t y = begin; y < end; ++y) {
      float* row = image->Row(static_cast<int>(y));
      for (int x = 0; x < width; ++x)
        for (int c = 0; c < 4; ++c) {
          const double smooth = 0.5 + 0.3 * std::sin(x * 0.004 + c) * std::cos(static_cast<double>(y) * 0.006);
          const double block = ((x / 97 + static_cast<int>(y) / 61 + c) % 3 == 0) ? 0.25 : -0.1;
          const double value = smooth + block + 0.2 * (Noise(static_cast<uint32_t>(x), static_cast<uint32_t>(y), c) - 0.5);
          // The sum can reach about 0.8 + 0.25 + 0.1 = 1.15, so it is clamped to 0..1.
          row[x * 4 + c] = static_cast<float>(value < 0.0 ? 0.0 : value > 1.0 ? 1.0 : value);
        }
    }
  });
  return image;
}

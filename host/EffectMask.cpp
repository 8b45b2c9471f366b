/*
 * Blends a tool's result with its reference by a per-pixel mask. ApplyEffectMask checks the
 * shapes, then hands batches of rows to the thread pool, and MaskRow blends each row in place
 * through MaskedValue.
 */
#include "host/EffectMask.h"

#include <string>

#include "host/HostError.h"
#include "host/Image.h"
#include "host/ThreadPool.h"

void MaskRow(const float* reference, float* result, const float* mask, size_t pixels, int channels,
             MaskReference kind) {
  const size_t stride = static_cast<size_t>(channels);
  if (kind == MaskReference::NeutralDetail) {
    // Only three values are touched, so a pixel needs at least three channels; the step is still
    // the full channel count.
    for (size_t x = 0; x < pixels; ++x, result += stride)
      for (int c = 0; c < 3; ++c) result[c] = MaskedValue(0.5f, result[c], mask[x]);
    return;
  }
  for (size_t x = 0; x < pixels; ++x, result += stride, reference += stride)
    for (size_t c = 0; c < stride; ++c) result[c] = MaskedValue(reference[c], result[c], mask[x]);
}

void ApplyEffectMask(Image& result, const Image& input, const float* mask, MaskReference kind) {
  // Checked before the first write, so a mismatch leaves result untouched, and the loops below can
  // use result's sizes for both images.
  if (result.Width() != input.Width() || result.Height() != input.Height() || result.Channels() != input.Channels())
    throw HostError("effect mask: the result is " + std::to_string(result.Width()) + "x" +
                    std::to_string(result.Height()) + " with " + std::to_string(result.Channels()) +
                    " channels, the input " + std::to_string(input.Width()) + "x" + std::to_string(input.Height()) +
                    " with " + std::to_string(input.Channels()));
  const size_t width = static_cast<size_t>(result.Width());
  ThreadPool::Global().ParallelFor(static_cast<size_t>(result.Height()), 0, [&](size_t begin, size_t end) {
    for (size_t y = begin; y < end; ++y) {
      const int row = static_cast<int>(y);
      // The mask has no row padding: at width 100, row 2 starts at value 200.
      MaskRow(input.Row(row), result.Row(row), mask + y * width, width, result.Channels(), kind);
    }
  });
}

#pragma once

#include <cmath>
#include <cstddef>

class Image;

// The host's effect mask: a tool's result blended with what the tool was given, by a
// mask value m per pixel, so that no tool has to know about masks. For each value,
// m = 0 (or below, or NaN) gives the reference bit for bit, m = 1 (or above) the
// result bit for bit, and m between them std::lerp(reference, result, m), which is
// monotonic in m. A non-finite reference or result then stays only where m is inside
// (0, 1) or on its own side.
inline float MaskedValue(float reference, float result, float m) {
  if (!(m > 0.0f)) return reference;
  if (m >= 1.0f) return result;
  return std::lerp(reference, result, m);
}

// What a result is blended from where the mask is 0.
enum class MaskReference {
  // The tool's input, in every channel (alpha and further channels included).
  Input,
  // Neutral detail: 0.5 in red, green and blue; alpha and further channels stay the
  // result's (a detail layer carries the input's alpha already).
  NeutralDetail,
};

// One row of `pixels` pixels of `channels` floats, blended in place over `result`.
// `mask` holds one value per pixel. For Input every channel of each pixel is blended
// with `reference`; for NeutralDetail the first three (blue, green, red) with 0.5 and
// `reference` is not read.
void MaskRow(const float* reference, float* result, const float* mask, size_t pixels, int channels,
             MaskReference kind);

// Blends `result` with `input` (of the same size and channels) by `mask`, one value per
// pixel, row after row (width values each), on the host's thread pool. Rows are
// independent, so the bits do not depend on the thread count. A HostError when the
// sizes or channels differ.
void ApplyEffectMask(Image& result, const Image& input, const float* mask, MaskReference kind);

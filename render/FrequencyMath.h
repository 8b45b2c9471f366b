#pragma once

#include <cmath>
#include <cstdint>

// The per-channel formulas of frequency separation. Each is evaluated exactly as
// written, with the rounding points given; the render library is built without
// floating-point contraction so that no fused multiply-add changes them.

// The detail of one colour channel: (p - h) * blend + 0.5, centred on mid-grey. The
// difference is taken in single precision, the blend and the +0.5 in double, and the
// sum is rounded to float.
inline float HighFreqValue(float p, float h, double blend) {
  const float difference = p - h;
  return static_cast<float>(static_cast<double>(difference) * blend + 0.5);
}

// One colour channel of the output: the low layer with the detail added back,
// low + 2 * (detail - 0.5), in single precision as d * 2 + l - 1.
inline float Recombine(float d, float l) {
  float value = d * 2.0f;
  value = value + l;
  value = value - 1.0f;
  return value;
}

// A mode or checkbox setting as a whole number: floor(x + 0.5) in double, so halves
// go up (0.5 gives 1, -0.5 gives 0). A result outside the 32-bit signed range, an
// infinity and NaN all give INT32_MIN, which is no mode and counts as on for a checkbox.
inline int32_t RoundSetting(double x) {
  const double rounded = std::floor(x + 0.5);
  if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0)) return INT32_MIN;
  return static_cast<int32_t>(rounded);
}

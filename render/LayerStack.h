#pragma once

#include <cmath>
#include <cstdint>

// The two layers a painting program stacks to show the Output: LowFreq (normal) under
// HighFreq in Linear Light, which shows low + 2 x high - 1, the Output's own
// recombination. Painting programs store colour unassociated from alpha, so both layers
// take the Output's alpha: LowFreq holds it, HighFreq is opaque and clipped to LowFreq.
//
// In integer types the two layers are rounded together so that the stack shows the
// Output's code exactly: LowFreq takes its nearest code, or the next one toward its
// value when the Output's code and it differ by an odd count of codes (so LowFreq is
// within one code of its value), and HighFreq takes (Output + top - LowFreq) / 2, a whole
// code; where the detail would pass the type's range, HighFreq holds what the Output's
// clipped code needs. In float the layers are the render's own values, unassociated.

// A colour unassociated from its alpha; 0 where nothing covers it.
inline float Unassociated(float colour, float alpha) {
  return alpha == 1.0f ? colour : alpha > 0.0f ? colour / alpha : 0.0f;
}

// The nearest code of a value in 0..1 for an integer type whose largest code is `top`;
// NaN counts as 0.
inline uint32_t NearestCode(float value, uint32_t top) {
  if (!(value > 0.0f)) return 0;
  if (value >= 1.0f) return top;
  return static_cast<uint32_t>(static_cast<double>(value) * top + 0.5);
}

struct StackCodes {
  uint32_t low, high;
};

// The stack's two codes of one channel, from the unassociated low value and the code the
// Output's value is written as (its nearest, or as the writer's own conversion rounds).
inline StackCodes StackCodesFor(float low, uint32_t outputCode, uint32_t top) {
  const uint64_t out = outputCode;
  uint64_t code = NearestCode(low, top);
  if ((out + top - code) % 2 != 0) {
    const double exact = std::isnan(low) ? 0.0 : static_cast<double>(low) * top;
    code = code == 0 ? 1 : code == top ? top - 1 : exact > static_cast<double>(code) ? code + 1 : code - 1;
  }
  return {static_cast<uint32_t>(code), static_cast<uint32_t>((out + top - code) / 2)};
}

// HighFreq's float value for a pixel of alpha a: the detail is about the Output's
// colour, so below alpha 1 it scales as the colour does; neutral where nothing covers it.
inline float StackDetailValue(float detail, float alpha) {
  return alpha == 1.0f ? detail : alpha > 0.0f ? 0.5f + (detail - 0.5f) / alpha : 0.5f;
}

#pragma once

#include <cmath>

// Conversions between RGB and hue, saturation and value, with h a fraction of a full
// turn (0 red, 1/3 green, 2/3 blue). Both are evaluated step by step as written here,
// with the comparisons in this order, because their NaN and tie behaviour and their
// rounding points are part of what they compute.

struct HSVColor {
  float h, s, v;
};

struct RGBColor {
  float r, g, b;
};

// v is the largest channel. A colour whose largest and smallest channels differ by less
// than 0.00001, or whose largest channel is 0 or below (or NaN), is grey: h = s = 0.
// Otherwise s = (max - min) / max (a negative channel can take it above 1) and h comes
// from the sector of the largest channel, red winning ties over green and green over
// blue. h lies in [0, 1]; a tiny negative angle plus one turn may round to exactly 1.
inline HSVColor RGBToHSV(float r, float g, float b) {
  const float m1 = g < r ? g : r;
  const float mn = m1 >= b ? b : m1;
  const float m2 = g > r ? g : r;
  const float mx = m2 > b ? m2 : b;
  const double d = static_cast<double>(mx) - static_cast<double>(mn);
  if (!(d >= 0.00001) || !(mx > 0.0f)) return {0.0f, 0.0f, mx};
  const float s = static_cast<float>(d / static_cast<double>(mx));
  double k;
  if (r >= mx)
    k = static_cast<double>(g - b) / d;
  else if (g >= mx)
    k = static_cast<double>(b - r) / d + 2.0;
  else
    k = static_cast<double>(r - g) / d + 4.0;
  float angle = static_cast<float>(k) * 60.0f;
  if (!(angle >= 0.0f)) angle = angle + 360.0f;
  return {angle * 0.0027777778f, s, mx};
}

// Saturation 0 or below (or NaN) gives grey at v. Otherwise the hue's sixth of a turn
// picks the row: h = 1 wraps to 0, and a NaN or negative sector takes the last row.
inline RGBColor HSVToRGB(float h, float s, float v) {
  if (!(s > 0.0f)) return {v, v, v};
  double e = static_cast<double>(h) * 360.0;
  if (e >= 360.0) e = 0.0;
  e = e * 0.016666666666666666;
  const double whole = std::trunc(e);
  const double f = e - whole;
  const int sector = whole >= 0.0 && whole <= 5.0 ? static_cast<int>(whole) : -1;
  const double sd = s;
  const double vd = v;
  const float p = static_cast<float>((1.0 - sd) * vd);
  const float q = static_cast<float>((1.0 - sd * f) * vd);
  const float t = static_cast<float>((1.0 - (1.0 - f) * sd) * vd);
  switch (sector) {
    case 0: return {v, t, p};
    case 1: return {q, v, p};
    case 2: return {p, v, t};
    case 3: return {p, q, v};
    case 4: return {t, p, v};
    default: return {v, p, q};
  }
}

#pragma once

#include "host/Image.h"
#include "render/FrequencyMath.h"
#include "render/HSV.h"
#include "render/RenderState.h"

// The output of one pixel from the source P, the detail D and the "Low" blur L: the
// step of the row pass after the detail is made, shared with recombining layers read
// back from files, so that both give the same bits.
//  - the colour is Recombine(D.c, L.c) for red, green and blue;
//  - HSV mode: that colour is taken to HSV, and hue, saturation and value each come
//    from it or, where ApplyHue/ApplySat/ApplyVal is 0, from P's HSV; the result goes
//    back to RGB;
//  - a channel whose "Channels" box is off keeps P's value.
// `pixel` holds P on entry and the output on return; its alpha and further channels
// stay P's. Only ColorMode RGB and HSV recombine; the caller keeps P for the others.

// The settings the recombination reads, as the controls give them: modes and the
// HSV components rounded half up (RoundSetting), the "Channels" boxes on from 0.5.
struct RecombineSettings {
  double Colorspace, Hue, Sat, Val, Red, Green, Blue;
};

inline void TakeRecombineSettings(RenderState& state, const RecombineSettings& settings) {
  state.ColorMode = RoundSetting(settings.Colorspace);
  state.ApplyHue = RoundSetting(settings.Hue);
  state.ApplySat = RoundSetting(settings.Sat);
  state.ApplyVal = RoundSetting(settings.Val);
  state.ApplyRed = settings.Red >= 0.5;
  state.ApplyGreen = settings.Green >= 0.5;
  state.ApplyBlue = settings.Blue >= 0.5;
}

inline RGBColor MixHSV(const FloatPixel& p, const RGBColor& recombined, const RenderState& state) {
  const HSVColor source = RGBToHSV(p.R, p.G, p.B);
  HSVColor mixed = RGBToHSV(recombined.r, recombined.g, recombined.b);
  if (state.ApplyHue == 0) mixed.h = source.h;
  if (state.ApplySat == 0) mixed.s = source.s;
  if (state.ApplyVal == 0) mixed.v = source.v;
  return HSVToRGB(mixed.h, mixed.s, mixed.v);
}

inline void RecombinePixel(FloatPixel& pixel, const FloatPixel& d, const FloatPixel& l, const RenderState& state) {
  RGBColor out{Recombine(d.R, l.R), Recombine(d.G, l.G), Recombine(d.B, l.B)};
  if (state.ColorMode == ColorModes::HSV) out = MixHSV(pixel, out, state);
  if (state.ApplyRed) pixel.R = out.r;
  if (state.ApplyGreen) pixel.G = out.g;
  if (state.ApplyBlue) pixel.B = out.b;
}

#include "render/RowPass.h"

#include "host/PixelCursor.h"
#include "render/FrequencyMath.h"
#include "render/HSV.h"

namespace {

// Writes the detail of P against H over H (whose further channels it keeps) and
// returns the recombined colour.
inline RGBColor SeparateAndRecombine(const FloatPixel& p, FloatPixel& h, const FloatPixel& l, double blend) {
  h.R = HighFreqValue(p.R, h.R, blend);
  h.G = HighFreqValue(p.G, h.G, blend);
  h.B = HighFreqValue(p.B, h.B, blend);
  h.A = p.A;
  return {Recombine(h.R, l.R), Recombine(h.G, l.G), Recombine(h.B, l.B)};
}

inline RGBColor MixHSV(const FloatPixel& p, const RGBColor& recombined, const RenderState& state) {
  const HSVColor source = RGBToHSV(p.R, p.G, p.B);
  HSVColor mixed = RGBToHSV(recombined.r, recombined.g, recombined.b);
  if (state.ApplyHue == 0) mixed.h = source.h;
  if (state.ApplySat == 0) mixed.s = source.s;
  if (state.ApplyVal == 0) mixed.v = source.v;
  return HSVToRGB(mixed.h, mixed.s, mixed.v);
}

}  // namespace

void RowPass(const RenderState& state, int y) {
  if (state.Width < 1) return;
  const bool separating = state.ColorMode == ColorModes::RGB || state.ColorMode == ColorModes::HSV;
  PixelCursor src(*state.SrcImage), high(*state.HighImage), low(*state.LowImage), dst(*state.DstImage);
  src.GotoXY(0, y);
  high.GotoXY(0, y);
  low.GotoXY(0, y);
  dst.GotoXY(0, y);
  FloatPixel p, h, l;
  for (int x = 0; x < state.Width; ++x) {
    src.GetPixel(p);
    high.GetPixel(h);
    low.GetPixel(l);
    if (separating) {
      RGBColor out = SeparateAndRecombine(p, h, l, state.BlendAmount);
      high.SetPixel(h);
      if (state.ColorMode == ColorModes::HSV) out = MixHSV(p, out, state);
      if (state.ApplyRed) p.R = out.r;
      if (state.ApplyGreen) p.G = out.g;
      if (state.ApplyBlue) p.B = out.b;
    }
    dst.SetPixel(p);
    src.NextPixel();
    high.NextPixel();
    low.NextPixel();
    dst.NextPixel();
  }
}

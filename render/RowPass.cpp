#include "render/RowPass.h"

#include "host/PixelCursor.h"
#include "render/FrequencyMath.h"

namespace {

// Writes the detail of P against H over H and leaves the recombined colour in P.
inline void SeparateAndRecombine(FloatPixel& p, FloatPixel& h, const FloatPixel& l, double blend) {
  // The detail record starts as H so that any further channels keep the "High" blur.
  FloatPixel& detail = h;
  detail.R = HighFreqValue(p.R, h.R, blend);
  detail.G = HighFreqValue(p.G, h.G, blend);
  detail.B = HighFreqValue(p.B, h.B, blend);
  detail.A = p.A;
  p.B = Recombine(detail.B, l.B);
  p.G = Recombine(detail.G, l.G);
  p.R = Recombine(detail.R, l.R);
}

}  // namespace

void RowPass(const RenderState& state, int y) {
  if (state.Width < 1) return;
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
    if (state.ColorMode == ColorModes::RGB) {
      SeparateAndRecombine(p, h, l, state.BlendAmount);
      high.SetPixel(h);
    }
    dst.SetPixel(p);
    src.NextPixel();
    high.NextPixel();
    low.NextPixel();
    dst.NextPixel();
  }
}

#include "render/RowPass.h"

#include <cstddef>
#include <cstring>

#include "host/Image.h"
#include "host/PixelCursor.h"
#include "render/FrequencyMath.h"
#include "render/HSV.h"
#include "render/Recombination.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "render/RowPass.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
// foreach_target.h then highway.h, in that order.
#include "hwy/cache_control.h"
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace varnel_rowpass {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The RGB formulas over the first whole vectors of a row of plain blue, green, red,
// alpha pixels, lane for lane as HighFreqValue and Recombine evaluate them: the
// difference in float, the blend and the +0.5 in double, rounded to float, then d * 2,
// + l, - 1 in float. The detail goes over `high`, the output to `dst`, both with
// streaming stores. `apply` holds the "Channels" boxes for blue, green and red. Returns
// the pixels done; the caller finishes the row.
size_t SeparateRGBA(const float* src, float* high, const float* low, float* dst, size_t pixels, double blend,
                    const bool (&apply)[3]) {
#if HWY_TARGET == HWY_SCALAR
  // No vector holds a whole pixel: the caller does the row.
  (void)src, (void)high, (void)low, (void)dst, (void)pixels, (void)blend, (void)apply;
  return 0;
#else
  const hn::ScalableTag<float> d;
  const hn::Half<decltype(d)> dh;
  const hn::Rebind<double, decltype(dh)> dd;
  const hn::RebindToSigned<decltype(d)> di;
  const size_t N = hn::Lanes(d);
  const size_t floats = pixels * 4 / N * N;

  // Lanes repeat blue, green, red, alpha.
  const auto channel = hn::And(hn::Iota(di, 0), hn::Set(di, 3));
  const auto isAlpha = hn::RebindMask(d, hn::Eq(channel, hn::Set(di, 3)));
  auto applied = hn::RebindMask(d, hn::Eq(channel, hn::Set(di, -1)));
  for (int c = 0; c < 3; ++c)
    if (apply[c]) applied = hn::Or(applied, hn::RebindMask(d, hn::Eq(channel, hn::Set(di, c))));

  const auto blendV = hn::Set(dd, blend);
  const auto halfV = hn::Set(dd, 0.5);
  const auto twoV = hn::Set(d, 2.0f);
  const auto oneV = hn::Set(d, 1.0f);
  for (size_t i = 0; i < floats; i += N) {
    const auto p = hn::Load(d, src + i);
    const auto h = hn::Load(d, high + i);
    const auto l = hn::Load(d, low + i);
    const auto difference = hn::Sub(p, h);
    const auto lower = hn::Add(hn::Mul(hn::PromoteTo(dd, hn::LowerHalf(dh, difference)), blendV), halfV);
    const auto upper = hn::Add(hn::Mul(hn::PromoteTo(dd, hn::UpperHalf(dh, difference)), blendV), halfV);
    const auto detail = hn::Combine(d, hn::DemoteTo(dh, upper), hn::DemoteTo(dh, lower));
    hn::Stream(hn::IfThenElse(isAlpha, p, detail), d, high + i);
    const auto recombined = hn::Sub(hn::Add(hn::Mul(detail, twoV), l), oneV);
    hn::Stream(hn::IfThenElse(applied, recombined, p), d, dst + i);
  }
  hwy::FlushStream();
  return floats / 4;
#endif
}

}  // namespace HWY_NAMESPACE
}  // namespace varnel_rowpass
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace varnel_rowpass {
HWY_EXPORT(SeparateRGBA);

// Called from inside the namespace, as Highway's dispatch wants.
size_t SeparateRGBAForThisProcessor(const float* src, float* high, const float* low, float* dst, size_t pixels,
                                    double blend, const bool (&apply)[3]) {
  return HWY_DYNAMIC_DISPATCH(SeparateRGBA)(src, high, low, dst, pixels, blend, apply);
}

}  // namespace varnel_rowpass

namespace {

// Writes the detail of P against H over H, whose further channels it keeps.
inline void SeparateDetail(const FloatPixel& p, FloatPixel& h, double blend) {
  h.R = HighFreqValue(p.R, h.R, blend);
  h.G = HighFreqValue(p.G, h.G, blend);
  h.B = HighFreqValue(p.B, h.B, blend);
  h.A = p.A;
}

// The row pass pixel by pixel from x = first: every mode, any channels.
void SeparatePixels(const RenderState& state, int y, int first) {
  const bool separating = state.ColorMode == ColorModes::RGB || state.ColorMode == ColorModes::HSV;
  PixelCursor src(*state.SrcImage), high(*state.HighImage), low(*state.LowImage), dst(*state.DstImage);
  src.GotoXY(first, y);
  high.GotoXY(first, y);
  low.GotoXY(first, y);
  dst.GotoXY(first, y);
  FloatPixel p, h, l;
  for (int x = first; x < state.Width; ++x) {
    src.GetPixel(p);
    high.GetPixel(h);
    low.GetPixel(l);
    if (separating) {
      SeparateDetail(p, h, state.BlendAmount);
      high.SetPixel(h);
      RecombinePixel(p, h, l, state);
    }
    dst.SetPixel(p);
    src.NextPixel();
    high.NextPixel();
    low.NextPixel();
    dst.NextPixel();
  }
}

}  // namespace

void RowPass(const RenderState& state, int y) {
  if (state.Width < 1) return;
  int first = 0;
  if (state.ColorMode == ColorModes::RGB && state.SrcImage->Channels() == Image::ColourChannels) {
    const bool apply[3] = {state.ApplyBlue, state.ApplyGreen, state.ApplyRed};
    first = static_cast<int>(varnel_rowpass::SeparateRGBAForThisProcessor(
        state.SrcImage->Row(y), state.HighImage->Row(y), state.LowImage->Row(y), state.DstImage->Row(y),
        static_cast<size_t>(state.Width), state.BlendAmount, apply));
  } else if (state.ColorMode != ColorModes::RGB && state.ColorMode != ColorModes::HSV) {
    std::memcpy(state.DstImage->Row(y), state.SrcImage->Row(y),
                static_cast<size_t>(state.Width) * state.SrcImage->Channels() * sizeof(float));
    return;
  }
  SeparatePixels(state, y, first);
}
#endif  // HWY_ONCE

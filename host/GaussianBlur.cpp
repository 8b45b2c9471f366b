#include "host/GaussianBlur.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/BlurPasses.h"
#include "host/Image.h"
#include "host/NonFinitePixels.h"
#include "host/RecursiveGaussian.h"
#include "host/ThreadPool.h"

namespace {

void CopyPixels(const Image& src, Image& dst) {
  const size_t rowBytes = static_cast<size_t>(src.Width()) * src.Channels() * sizeof(float);
  ThreadPool::Global().ParallelFor(static_cast<size_t>(src.Height()), 0, [&](size_t begin, size_t end) {
    for (size_t y = begin; y < end; ++y) std::memcpy(dst.Row(static_cast<int>(y)), src.Row(static_cast<int>(y)), rowBytes);
  });
}

// How far one value reaches along a line of n pixels: the exact kernel's radius.
int Reach(double sigma, int n) {
  return static_cast<int>(std::min(std::ceil(4.0 * std::min(sigma, LargestRecursiveSigma)), static_cast<double>(n)));
}

}  // namespace

double SigmaInPixels(double size, int width) { return size * static_cast<double>(width); }

void GaussianBlur(const Image& src, Image& dst, double sigmaX, double sigmaY) {
  // A line of one pixel is its own blur.
  const bool alongX = sigmaX > 0.0 && src.Width() > 1;
  const bool alongY = sigmaY > 0.0 && src.Height() > 1;
  if (!alongX && !alongY) return CopyPixels(src, dst);
  // The row pass tells whether it met a NaN or an infinity; without it, a scan does.
  const bool nonFinite = alongX ? BlurAlongRows(src, dst, sigmaX) : HasNonFiniteValues(src);
  if (!nonFinite) {
    if (alongY) BlurAlongColumns(alongX ? dst : src, dst, sigmaY);
    return;
  }
  // Rare: the image is blurred again with its bad values as 0, and they are then spread
  // over the exact kernel's footprint (NonFinitePixels.h).
  Image clean(src.Width(), src.Height(), src.ExtraChannels());
  CopyWithNonFiniteAsZero(src, clean);
  if (alongX) BlurAlongRows(clean, dst, sigmaX);
  if (alongY) BlurAlongColumns(alongX ? dst : clean, dst, sigmaY);
  SpreadNonFiniteValues(src, dst, alongX ? Reach(sigmaX, src.Width()) : 0, alongY ? Reach(sigmaY, src.Height()) : 0);
}

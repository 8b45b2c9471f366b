#include "host/GaussianBlur.h"

#include <cstring>

#include "host/BlurPasses.h"
#include "host/Image.h"
#include "host/ThreadPool.h"

namespace {

void CopyPixels(const Image& src, Image& dst) {
  const size_t rowBytes = static_cast<size_t>(src.Width()) * src.Channels() * sizeof(float);
  ThreadPool::Global().ParallelFor(static_cast<size_t>(src.Height()), 0, [&](size_t begin, size_t end) {
    for (size_t y = begin; y < end; ++y) std::memcpy(dst.Row(static_cast<int>(y)), src.Row(static_cast<int>(y)), rowBytes);
  });
}

}  // namespace

double SigmaInPixels(double size, int width) { return size * static_cast<double>(width); }

void GaussianBlur(const Image& src, Image& dst, double sigmaX, double sigmaY) {
  // A line of one pixel is its own blur.
  const bool alongX = sigmaX > 0.0 && src.Width() > 1;
  const bool alongY = sigmaY > 0.0 && src.Height() > 1;
  if (alongX) BlurAlongRows(src, dst, sigmaX);
  if (alongY) BlurAlongColumns(alongX ? dst : src, dst, sigmaY);
  if (!alongX && !alongY) CopyPixels(src, dst);
}

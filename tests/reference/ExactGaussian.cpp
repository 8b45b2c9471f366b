/*
 * Blurs an image by direct summation in two one-dimensional passes. The x pass reads the source
 * and fills rows; the y pass reads rows and fills out, so neither reads what it is writing.
 * Between the passes the values stay in double, unrounded.
 */
#include "tests/reference/ExactGaussian.h"

#include <algorithm>
#include <cmath>

#include "host/Image.h"

namespace {

std::vector<double> Kernel(double sigma) {
  // Written as a negation so that a NaN sigma, for which sigma > 0.0 is false, also gets the
  // single tap 1.
  if (!(sigma > 0.0)) return {1.0};
  const int radius = static_cast<int>(std::ceil(4.0 * sigma));
  std::vector<double> taps(2 * static_cast<size_t>(radius) + 1);
  double sum = 0.0;
  for (int k = -radius; k <= radius; ++k) sum += taps[static_cast<size_t>(k + radius)] = std::exp(-k * double(k) / (2 * sigma * sigma));
  for (double& tap : taps) tap /= sum;
  return taps;
}

}  // namespace

std::vector<double> ExactGaussian(const Image& source, double sigmaX, double sigmaY) {
  const int w = source.Width(), h = source.Height(), n = source.Channels();
  auto at = [&](int x, int y, int c) { return (static_cast<size_t>(y) * w + x) * n + c; };
  std::vector<double> rows(static_cast<size_t>(w) * h * n), out(rows.size());
  const std::vector<double> kx = Kernel(sigmaX), ky = Kernel(sigmaY);
  // The tap count is odd, so halving it recovers the radius: sigma 0.5 gives radius 2, 5 taps and
  // 5 / 2 = 2.
  const int rx = static_cast<int>(kx.size() / 2), ry = static_cast<int>(ky.size() / 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < n; ++c) {
        double sum = 0.0;
        for (int k = -rx; k <= rx; ++k)
          sum += kx[static_cast<size_t>(k + rx)] * source.Row(y)[static_cast<size_t>(std::clamp(x + k, 0, w - 1)) * n + c];
        rows[at(x, y, c)] = sum;
      }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < n; ++c) {
        double sum = 0.0;
        for (int k = -ry; k <= ry; ++k) sum += ky[static_cast<size_t>(k + ry)] * rows[at(x, std::clamp(y + k, 0, h - 1), c)];
        out[at(x, y, c)] = sum;
      }
  return out;
}

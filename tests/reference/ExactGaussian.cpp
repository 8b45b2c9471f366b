#include "tests/reference/ExactGaussian.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>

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

// The kernel above along a line of `length` values with clamped edges: taps[k] for the
// offsets |k| < length that fall inside the line, first[n] and last[n] the whole weight
// of the first and the last value in position n (their own tap and every tap beyond).
struct FoldedLine {
  std::vector<double> taps, first, last;

  FoldedLine(double sigma, int length) : taps(static_cast<size_t>(length)), first(taps.size()), last(taps.size()) {
    if (!(sigma > 0.0)) {
      taps[0] = first[0] = last[static_cast<size_t>(length) - 1] = 1.0;  // the line itself
      return;
    }
    const long radius = static_cast<long>(std::ceil(4.0 * sigma));
    auto tap = [&](long k) { return std::exp(-static_cast<double>(k) * static_cast<double>(k) / (2 * sigma * sigma)); };
    // beyond[a] = the sum of the taps at offsets a .. radius (from the smallest up).
    std::vector<double> beyond(taps.size() + 1, 0.0);
    double all = 0.0;
    for (long k = radius; k >= 0; --k) {
      all += tap(k);
      if (k <= length) beyond[static_cast<size_t>(k)] = all;
    }
    const double sum = 2.0 * all - tap(0);
    for (long k = 0; k < length; ++k) taps[static_cast<size_t>(k)] = k <= radius ? tap(k) / sum : 0.0;
    // Offsets n - j >= n read the first value, offsets n - j <= n - (length - 1) the last.
    for (long n = 0; n < length; ++n) {
      first[static_cast<size_t>(n)] = beyond[static_cast<size_t>(n)] / sum;
      last[static_cast<size_t>(n)] = beyond[static_cast<size_t>(length - 1 - n)] / sum;
    }
  }

  // Position n of the line whose value j is value(j).
  template <class Value>
  double At(int n, int length, const Value& value) const {
    if (length == 1) return value(0);
    double sum = first[static_cast<size_t>(n)] * value(0) + last[static_cast<size_t>(n)] * value(length - 1);
    for (int j = 1; j + 1 < length; ++j) sum += taps[static_cast<size_t>(std::abs(n - j))] * value(j);
    return sum;
  }
};

}  // namespace

std::vector<double> ExactGaussianFolded(const Image& source, double sigmaX, double sigmaY) {
  const int w = source.Width(), h = source.Height(), n = source.Channels();
  auto at = [&](int x, int y, int c) { return (static_cast<size_t>(y) * w + x) * n + c; };
  const FoldedLine lineX(sigmaX, w), lineY(sigmaY, h);
  std::vector<double> rows(static_cast<size_t>(w) * h * n), out(rows.size());
  for (int y = 0; y < h; ++y)
    for (int c = 0; c < n; ++c)
      for (int x = 0; x < w; ++x)
        rows[at(x, y, c)] = lineX.At(x, w, [&](int j) { return double(source.Row(y)[static_cast<size_t>(j) * n + c]); });
  for (int x = 0; x < w; ++x)
    for (int c = 0; c < n; ++c)
      for (int y = 0; y < h; ++y) out[at(x, y, c)] = lineY.At(y, h, [&](int j) { return rows[at(x, j, c)]; });
  return out;
}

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

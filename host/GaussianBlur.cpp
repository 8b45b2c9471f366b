#include "host/GaussianBlur.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "host/Image.h"
#include "host/ThreadPool.h"

namespace {

constexpr double LargestSigma = 1e9;
constexpr long long DirectTailTerms = 1 << 20;

// One axis's kernel as it acts on a line of `length` pixels with clamped edges: weights
// for offsets 0..M (symmetric), and the mass of the offsets beyond M on each side, which
// always lands on the edge pixel because M covers the whole line.
struct AxisKernel {
  std::vector<double> weights;
  double edgeTail = 0.0;
  int Reach() const { return static_cast<int>(weights.size()) - 1; }
};

AxisKernel MakeAxisKernel(double sigma, int length) {
  AxisKernel kernel;
  if (!(sigma > 0.0) || length <= 1) {
    kernel.weights = {1.0};
    return kernel;
  }
  sigma = std::min(sigma, LargestSigma);
  const long long radius = static_cast<long long>(std::ceil(4.0 * sigma));
  const long long reach = std::min<long long>(radius, length);
  const double twoSigmaSquared = 2.0 * sigma * sigma;
  auto weight = [&](long long k) { return std::exp(-static_cast<double>(k) * static_cast<double>(k) / twoSigmaSquared); };

  kernel.weights.resize(static_cast<size_t>(reach) + 1);
  double sum = 0.0;
  for (long long k = 0; k <= reach; ++k) {
    kernel.weights[static_cast<size_t>(k)] = weight(k);
    if (k > 0) sum += kernel.weights[static_cast<size_t>(k)];
  }
  // Offsets reach+1 .. radius: summed term by term while that is cheap, and past that by
  // the midpoint integral of the same Gaussian, which for such sigmas agrees with the
  // sum far below float precision.
  double tail = 0.0;
  long long k = reach + 1;
  for (; k <= radius && k - reach <= DirectTailTerms; ++k) tail += weight(k);
  if (k <= radius) {
    const double scale = sigma * std::sqrt(2.0);
    tail += sigma * std::sqrt(M_PI / 2.0) *
            (std::erf((static_cast<double>(radius) + 0.5) / scale) - std::erf((static_cast<double>(k) - 0.5) / scale));
  }
  const double total = kernel.weights[0] + 2.0 * (sum + tail);
  for (double& w : kernel.weights) w /= total;
  kernel.edgeTail = tail / total;
  return kernel;
}

// Blurs each row of src along x into dst.
void BlurRows(const Image& src, Image& dst, const AxisKernel& kernel) {
  const int width = src.Width();
  const int channels = src.Channels();
  const int reach = kernel.Reach();
  ThreadPool::Global().ParallelFor(static_cast<size_t>(src.Height()), 0, [&](size_t begin, size_t end) {
    for (size_t y = begin; y < end; ++y) {
      const float* in = src.Row(static_cast<int>(y));
      float* out = dst.Row(static_cast<int>(y));
      for (int x = 0; x < width; ++x) {
        for (int c = 0; c < channels; ++c) {
          double sum = 0.0;
          for (int k = -reach; k <= reach; ++k) {
            int at = std::clamp(x + k, 0, width - 1);
            sum += kernel.weights[static_cast<size_t>(std::abs(k))] * in[static_cast<size_t>(at) * channels + c];
          }
          if (kernel.edgeTail != 0.0)
            sum += kernel.edgeTail * (in[c] + static_cast<double>(in[static_cast<size_t>(width - 1) * channels + c]));
          out[static_cast<size_t>(x) * channels + c] = static_cast<float>(sum);
        }
      }
    }
  });
}

// Blurs each column of src along y into dst, a whole row of sums at a time.
void BlurColumns(const Image& src, Image& dst, const AxisKernel& kernel) {
  const int height = src.Height();
  const size_t rowValues = static_cast<size_t>(src.Width()) * src.Channels();
  const int reach = kernel.Reach();
  ThreadPool::Global().ParallelFor(static_cast<size_t>(height), 0, [&](size_t begin, size_t end) {
    std::vector<double> sums(rowValues);
    auto accumulate = [&](int row, double weight) {
      const float* in = src.Row(row);
      for (size_t i = 0; i < rowValues; ++i) sums[i] += weight * in[i];
    };
    for (size_t y = begin; y < end; ++y) {
      std::fill(sums.begin(), sums.end(), 0.0);
      for (int k = -reach; k <= reach; ++k)
        accumulate(std::clamp(static_cast<int>(y) + k, 0, height - 1), kernel.weights[static_cast<size_t>(std::abs(k))]);
      if (kernel.edgeTail != 0.0) {
        accumulate(0, kernel.edgeTail);
        accumulate(height - 1, kernel.edgeTail);
      }
      float* out = dst.Row(static_cast<int>(y));
      for (size_t i = 0; i < rowValues; ++i) out[i] = static_cast<float>(sums[i]);
    }
  });
}

void CopyPixels(const Image& src, Image& dst) {
  const size_t rowBytes = static_cast<size_t>(src.Width()) * src.Channels() * sizeof(float);
  for (int y = 0; y < src.Height(); ++y) std::memcpy(dst.Row(y), src.Row(y), rowBytes);
}

}  // namespace

double SigmaInPixels(double size, int width) { return size * static_cast<double>(width); }

void GaussianBlur(const Image& src, Image& dst, double sigmaX, double sigmaY) {
  const AxisKernel alongX = MakeAxisKernel(sigmaX, src.Width());
  const AxisKernel alongY = MakeAxisKernel(sigmaY, src.Height());
  const bool blurX = alongX.Reach() > 0 || alongX.edgeTail != 0.0;
  const bool blurY = alongY.Reach() > 0 || alongY.edgeTail != 0.0;
  if (blurX && blurY) {
    Image scratch(src.Width(), src.Height(), src.ExtraChannels());
    BlurRows(src, scratch, alongX);
    BlurColumns(scratch, dst, alongY);
  } else if (blurX) {
    BlurRows(src, dst, alongX);
  } else if (blurY) {
    BlurColumns(src, dst, alongY);
  } else {
    CopyPixels(src, dst);
  }
}

#include "host/BlurPasses.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/Image.h"
#include "host/RecursiveGaussian.h"
#include "host/SampledGaussian.h"
#include "host/ThreadPool.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "host/BlurPasses.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
// foreach_target.h then highway.h, in that order.
#include "hwy/cache_control.h"
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace varnel_blur {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using D = hn::ScalableTag<float>;
using V = hn::Vec<D>;

// A buffer for one batch of lines, aligned for any vector.
class Scratch {
 public:
  float* Get(size_t floats) {
    if (floats > size_) {
      data_.reset(new (std::align_val_t{64}) float[floats]());
      size_ = floats;
    }
    return data_.get();
  }

 private:
  struct AlignedDelete {
    void operator()(float* p) const { ::operator delete[](p, std::align_val_t{64}); }
  };
  std::unique_ptr<float[], AlignedDelete> data_;
  size_t size_ = 0;
};

// Rows ahead that a column walk asks the memory for: far enough to cover the memory's
// latency at a strip's pace (8 rows left loads waiting on it).
constexpr size_t PrefetchRows = 24;
// Vectors of each position in a group of rows: two, so that the recursion has twice the
// independent lines to fill its latency with (the rows' lines are the lanes).
constexpr size_t RowGroupVectors = 2;

// Calls f(std::integral_constant<int, k>) for k = 0 .. Count - 1 in order, so that
// every index is a constant and each line's state stays in registers: the compiler
// does not unroll a loop over them by itself.
template <int Count, class F>
HWY_INLINE void ForEachIndex(F&& f) {
  [&]<int... k>(std::integer_sequence<int, k...>) HWY_ATTR { (f(std::integral_constant<int, k>{}), ...); }(
      std::make_integer_sequence<int, Count>{});
}

// Filters n positions of K vectors of independent lines each: position i's vectors start
// at in + i * inStride and go to out + i * outStride (out may be in). `causal` holds
// n * K vectors. Columns of an image are walked with prefetching and written with
// streaming stores; lines in a buffer are not.
template <int K, bool ImageColumns>
void FilterLines(const RecursiveGaussian& filter, const float* in, size_t inStride, float* out, size_t outStride,
                 size_t n, float* causal) {
  const D d;
  const size_t N = hn::Lanes(d);
  V zr[2], zi[2], ar[2], ai[2], br[2], bi[2], er[2], ei[2];
  for (int s = 0; s < 2; ++s) {
    const RecursiveGaussian::Section& section = filter.sections[s];
    zr[s] = hn::Set(d, section.pole[0]);
    zi[s] = hn::Set(d, section.pole[1]);
    ar[s] = hn::Set(d, section.causal[0]);
    ai[s] = hn::Set(d, section.causal[1]);
    br[s] = hn::Set(d, section.anticausal[0]);
    bi[s] = hn::Set(d, section.anticausal[1]);
    er[s] = hn::Set(d, section.edge[0]);
    ei[s] = hn::Set(d, section.edge[1]);
  }
  const RecursiveGaussian::RealSection& exponential = filter.exponential;
  const V zx = hn::Set(d, exponential.pole), ax = hn::Set(d, exponential.causal),
          bx = hn::Set(d, exponential.anticausal), ex = hn::Set(d, exponential.edge);

  V origin[K], sr[2][K], si[2][K], sx[K];
  ForEachIndex<K>([&](auto k) HWY_ATTR {
    origin[k] = hn::Load(d, in + k * N);
    ForEachIndex<2>([&](auto s) HWY_ATTR { sr[s][k] = si[s][k] = hn::Zero(d); });
    sx[k] = hn::Zero(d);
  });
  for (size_t i = 0; i < n; ++i) {
    const float* x = in + i * inStride;
    if constexpr (ImageColumns) hwy::Prefetch(in + std::min(i + PrefetchRows, n - 1) * inStride);
    float* sum = causal + i * K * N;
    ForEachIndex<K>([&](auto k) HWY_ATTR {
      const V deviation = hn::Sub(hn::Load(d, x + k * N), origin[k]);
      ForEachIndex<2>([&](auto s) HWY_ATTR {
        // s = z s + A d, in complex numbers.
        const V re = hn::MulAdd(zr[s], sr[s][k], hn::NegMulAdd(zi[s], si[s][k], hn::Mul(ar[s], deviation)));
        const V im = hn::MulAdd(zr[s], si[s][k], hn::MulAdd(zi[s], sr[s][k], hn::Mul(ai[s], deviation)));
        sr[s][k] = re;
        si[s][k] = im;
      });
      sx[k] = hn::MulAdd(zx, sx[k], hn::Mul(ax, deviation));
      hn::Store(hn::Add(hn::Add(sr[0][k], sr[1][k]), sx[k]), d, sum + k * N);
    });
  }

  V qr[2][K], qi[2][K], qx[K];
  const float* last = in + (n - 1) * inStride;
  ForEachIndex<K>([&](auto k) HWY_ATTR {
    const V edge = hn::Sub(hn::Load(d, last + k * N), origin[k]);
    ForEachIndex<2>([&](auto s) HWY_ATTR {
      qr[s][k] = hn::Mul(er[s], edge);
      qi[s][k] = hn::Mul(ei[s], edge);
    });
    qx[k] = hn::Mul(ex, edge);
  });
  for (size_t i = n; i-- > 0;) {
    const float* x = in + i * inStride;
    float* y = out + i * outStride;
    const float* sum = causal + i * K * N;
    if constexpr (ImageColumns) hwy::Prefetch(in + (i >= PrefetchRows ? i - PrefetchRows : 0) * inStride);
    ForEachIndex<K>([&](auto k) HWY_ATTR {
      const V value = hn::Load(d, x + k * N);
      const V blurred =
          hn::Add(hn::Add(origin[k], hn::Load(d, sum + k * N)), hn::Add(hn::Add(qr[0][k], qr[1][k]), qx[k]));
      if constexpr (ImageColumns)
        hn::Stream(blurred, d, y + k * N);
      else
        hn::Store(blurred, d, y + k * N);
      const V deviation = hn::Sub(value, origin[k]);
      ForEachIndex<2>([&](auto s) HWY_ATTR {
        // q = z q + A z d, in complex numbers.
        const V re = hn::MulAdd(zr[s], qr[s][k], hn::NegMulAdd(zi[s], qi[s][k], hn::Mul(br[s], deviation)));
        const V im = hn::MulAdd(zr[s], qi[s][k], hn::MulAdd(zi[s], qr[s][k], hn::Mul(bi[s], deviation)));
        qr[s][k] = re;
        qi[s][k] = im;
      });
      qx[k] = hn::MulAdd(zx, qx[k], hn::Mul(bx, deviation));
    });
  }
}

// The sampled kernel over the same layout: the lines are first copied to `copy`, with
// `radius` copies of the first and of the last position on either side (the clamped
// edges), so that out may be in; then each position sums its taps, pairing the two
// sides of each offset. `copy` holds (n + 2 * SampledGaussian::LargestRadius) * K vectors.
template <int K, bool ImageColumns>
void FilterLinesSampled(const SampledGaussian& kernel, const float* in, size_t inStride, float* out,
                        size_t outStride, size_t n, float* copy) {
  const D d;
  const size_t N = hn::Lanes(d);
  const size_t positionFloats = K * N;
  const size_t radius = static_cast<size_t>(kernel.radius);
  for (size_t j = 0; j < n + 2 * radius; ++j) {
    const size_t i = std::min(n - 1, j < radius ? 0 : j - radius);
    const float* x = in + i * inStride;
    if constexpr (ImageColumns) hwy::Prefetch(in + std::min(i + PrefetchRows, n - 1) * inStride);
    for (int k = 0; k < K; ++k) hn::Store(hn::Load(d, x + k * N), d, copy + j * positionFloats + k * N);
  }
  const V w0 = hn::Set(d, kernel.weights[0]);
  for (size_t i = 0; i < n; ++i) {
    const float* centre = copy + (i + radius) * positionFloats;
    V sum[K];
    for (int k = 0; k < K; ++k) sum[k] = hn::Mul(w0, hn::Load(d, centre + k * N));
    for (size_t m = 1; m <= radius; ++m) {
      const float* before = centre - m * positionFloats;
      const float* after = centre + m * positionFloats;
      const V w = hn::Set(d, kernel.weights[m]);
      for (int k = 0; k < K; ++k)
        sum[k] = hn::MulAdd(w, hn::Add(hn::Load(d, before + k * N), hn::Load(d, after + k * N)), sum[k]);
    }
    float* y = out + i * outStride;
    for (int k = 0; k < K; ++k) {
      if constexpr (ImageColumns)
        hn::Stream(sum[k], d, y + k * N);
      else
        hn::Store(sum[k], d, y + k * N);
    }
  }
}

// One axis's filter for a sigma in pixels, and the line filter that runs it.
struct AxisFilter {
  explicit AxisFilter(double sigma) : sampled(sigma <= LargestSampledSigma) {
    if (sampled)
      kernel = DesignSampledGaussian(sigma);
    else
      recursive = DesignRecursiveGaussian(sigma);
  }

  template <int K, bool ImageColumns>
  void Filter(const float* in, size_t inStride, float* out, size_t outStride, size_t n, float* scratch) const {
    if (sampled)
      FilterLinesSampled<K, ImageColumns>(kernel, in, inStride, out, outStride, n, scratch);
    else
      FilterLines<K, ImageColumns>(recursive, in, inStride, out, outStride, n, scratch);
  }

  bool sampled;
  SampledGaussian kernel;
  RecursiveGaussian recursive{};
};

// A batch's buffers, passed on from batch to batch of one pass, so that each thread
// allocates (and zeroes) them once rather than every batch.
struct BatchBuffers {
  Scratch lines, causal;
};

class BufferPool {
 public:
  std::unique_ptr<BatchBuffers> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (free_.empty()) return std::make_unique<BatchBuffers>();
    std::unique_ptr<BatchBuffers> buffers = std::move(free_.back());
    free_.pop_back();
    return buffers;
  }
  void Give(std::unique_ptr<BatchBuffers> buffers) {
    std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(std::move(buffers));
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<BatchBuffers>> free_;
};

// Rows are filtered a group at a time: the group's pixels are interleaved into a buffer
// whose positions hold every row's channels for one x, so that one vector holds
// independent lines, filtered there, and written back to the rows.
bool BlurRows(const float* src, size_t srcStride, float* dst, size_t dstStride, size_t width, size_t height,
              size_t channels, double sigma) {
  std::atomic<bool> sawNonFinite{false};
  const AxisFilter filter(sigma);
  const D d;
  const size_t N = hn::Lanes(d);
  const size_t rowsPerGroup = std::max<size_t>(1, RowGroupVectors * N / channels);
  const size_t positionFloats = (rowsPerGroup * channels + N - 1) / N * N;
  const size_t vectorsPerPosition = positionFloats / N;
  const size_t groups = (height + rowsPerGroup - 1) / rowsPerGroup;
  BufferPool pool;
  ThreadPool::Global().ParallelFor(groups, 0, [&](size_t begin, size_t end) {
    // The sizes as locals: the stores below could otherwise alias the captured ones.
    const size_t w = width, h = height, c = channels, group = rowsPerGroup, position = positionFloats;
    // Per batch from a pool rather than per thread: thread-local objects with
    // destructors crash at thread exit in the Windows runtime this builds with.
    std::unique_ptr<BatchBuffers> buffers = pool.Take();
    float* buffer = buffers->lines.Get(w * position);
    float* causalBuffer = buffers->causal.Get((w + 2 * SampledGaussian::LargestRadius) * 2 * N);
#if HWY_TARGET != HWY_SCALAR
    const hn::Full128<float> d4;  // one pixel of blue, green, red and alpha
#endif
    for (size_t g = begin; g < end; ++g) {
      const size_t firstRow = g * group;
      const size_t rows = std::min(group, h - firstRow);
      // x - x is 0 for every finite x and NaN otherwise.
      bool bad = false;
#if HWY_TARGET != HWY_SCALAR
      if (c == 4) {
        auto sum = hn::Zero(d4);
        for (size_t r = 0; r < group; ++r) {
          // A short last group repeats its last row in the spare lanes.
          const float* row = src + (firstRow + std::min(r, rows - 1)) * srcStride;
          float* at = buffer + r * 4;
          for (size_t x = 0; x < w; ++x) {
            const auto v = hn::Load(d4, row + 4 * x);
            sum = hn::Add(sum, hn::Sub(v, v));
            hn::Store(v, d4, at + x * position);
          }
        }
        bad = !hn::AllFalse(d4, hn::IsNaN(sum));
      } else
#endif
      {
        for (size_t r = 0; r < group; ++r) {
          const float* row = src + (firstRow + std::min(r, rows - 1)) * srcStride;
          float* at = buffer + r * c;
          for (size_t x = 0; x < w; ++x) std::memcpy(at + x * position, row + x * c, c * sizeof(float));
        }
        // While the group is in cache.
        auto sum = hn::Zero(d);
        for (size_t i = 0; i < w * position; i += N) {
          const auto v = hn::Load(d, buffer + i);
          sum = hn::Add(sum, hn::Sub(v, v));
        }
        bad = !hn::AllFalse(d, hn::IsNaN(sum));
      }
      if (bad) sawNonFinite.store(true, std::memory_order_relaxed);
      for (size_t k = 0; k < vectorsPerPosition; k += 2) {
        float* lanes = buffer + k * N;
        if (k + 2 <= vectorsPerPosition)
          filter.Filter<2, false>(lanes, position, lanes, position, w, causalBuffer);
        else
          filter.Filter<1, false>(lanes, position, lanes, position, w, causalBuffer);
      }
      for (size_t r = 0; r < rows; ++r) {
        float* row = dst + (firstRow + r) * dstStride;
        const float* at = buffer + r * c;
#if HWY_TARGET != HWY_SCALAR
        if (c == 4) {
          for (size_t x = 0; x < w; ++x) hn::Stream(hn::Load(d4, at + x * position), d4, row + 4 * x);
          continue;
        }
#endif
        for (size_t x = 0; x < w; ++x) std::memcpy(row + x * c, at + x * position, c * sizeof(float));
      }
    }
    hwy::FlushStream();
    pool.Give(std::move(buffers));
  });
  return sawNonFinite.load();
}

// Columns are filtered in strips two vectors wide, straight in the image: a strip of a
// few cache lines per row keeps the strip and its causal sums in the core's cache
// between the two sweeps.
void BlurColumns(const float* src, size_t srcStride, float* dst, size_t dstStride, size_t rowFloats, size_t height,
                 double sigma) {
  const AxisFilter filter(sigma);
  const D d;
  const size_t N = hn::Lanes(d);
  const size_t rowVectors = (rowFloats + N - 1) / N;  // rows are padded to whole vectors
  const size_t strips = (rowVectors + 1) / 2;
  BufferPool pool;
  ThreadPool::Global().ParallelFor(strips, 0, [&](size_t begin, size_t end) {
    std::unique_ptr<BatchBuffers> buffers = pool.Take();
    float* causalBuffer = buffers->causal.Get((height + 2 * SampledGaussian::LargestRadius) * 2 * N);
    for (size_t strip = begin; strip < end; ++strip) {
      const size_t offset = strip * 2 * N;
      if (2 * strip + 2 <= rowVectors)
        filter.Filter<2, true>(src + offset, srcStride, dst + offset, dstStride, height, causalBuffer);
      else
        filter.Filter<1, true>(src + offset, srcStride, dst + offset, dstStride, height, causalBuffer);
    }
    hwy::FlushStream();
    pool.Give(std::move(buffers));
  });
}

}  // namespace HWY_NAMESPACE
}  // namespace varnel_blur
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace varnel_blur {
HWY_EXPORT(BlurRows);
HWY_EXPORT(BlurColumns);

// Called from inside the namespace, as Highway's dispatch wants.
bool RowsForThisProcessor(const Image& src, Image& dst, double sigma) {
  return HWY_DYNAMIC_DISPATCH(BlurRows)(src.Row(0), src.Stride(), dst.Row(0), dst.Stride(), static_cast<size_t>(src.Width()),
                                 static_cast<size_t>(src.Height()), static_cast<size_t>(src.Channels()), sigma);
}

void ColumnsForThisProcessor(const Image& src, Image& dst, double sigma) {
  HWY_DYNAMIC_DISPATCH(BlurColumns)(src.Row(0), src.Stride(), dst.Row(0), dst.Stride(),
                                    static_cast<size_t>(src.Width()) * src.Channels(),
                                    static_cast<size_t>(src.Height()), sigma);
}

}  // namespace varnel_blur

bool BlurAlongRows(const Image& src, Image& dst, double sigma) {
  return src.Width() > 0 && src.Height() > 0 && varnel_blur::RowsForThisProcessor(src, dst, sigma);
}

void BlurAlongColumns(const Image& src, Image& dst, double sigma) {
  if (src.Width() > 0 && src.Height() > 0) varnel_blur::ColumnsForThisProcessor(src, dst, sigma);
}
#endif  // HWY_ONCE

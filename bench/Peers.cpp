/*
 * Runs the same image work through OpenCV and libvips so that the benchmark can time them and
 * compare results. Build macros choose, for each library, between real code and empty versions
 * that report it absent, so callers ask HaveOpenCV or HaveVips first. OpenCVRender works straight
 * on the image's memory, whereas VipsBlur starts libvips on first use, goes through a cached
 * packed copy and can hand its pixels back. Failures reported by libvips surface as
 * std::runtime_error.
 */
#include "bench/Peers.h"

#include <cstring>
#include <stdexcept>

#include "host/Image.h"

#ifdef VARNEL_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif
#ifdef VARNEL_BENCH_VIPS
#include <vips/vips.h>
#endif

namespace Peers {

#ifdef VARNEL_BENCH_OPENCV
bool HaveOpenCV() { return true; }
std::string OpenCVVersion() { return CV_VERSION; }

void OpenCVRender(const Image& source, double highSigma, double lowSigma, double blend, int threads) {
  cv::setNumThreads(threads);
  // The Mat borrows the image's pixels without copying. Its step is in bytes, hence Stride() times
  // sizeof(float); the cast only satisfies the constructor, as src is only read.
  const cv::Mat src(source.Height(), source.Width(), CV_32FC4, const_cast<float*>(source.Row(0)),
                    source.Stride() * sizeof(float));
  cv::Mat high, low;
  cv::GaussianBlur(src, high, cv::Size(0, 0), highSigma, highSigma, cv::BORDER_REPLICATE);
  cv::GaussianBlur(src, low, cv::Size(0, 0), lowSigma, lowSigma, cv::BORDER_REPLICATE);
  // With blend 1, a pixel of 0.6 whose high and low are both 0.5 gives detail 0.6 and then output
  // 0.7.
  const cv::Mat detail = (src - high) * blend + cv::Scalar::all(0.5);
  const cv::Mat output = detail * 2.0 + low - cv::Scalar::all(1.0);
  if (output.empty()) throw std::runtime_error("OpenCV made no output");
}
#else
bool HaveOpenCV() { return false; }
std::string OpenCVVersion() { return ""; }
void OpenCVRender(const Image&, double, double, double, int) {}
#endif

#ifdef VARNEL_BENCH_VIPS
namespace {

// libvips reads packed pixels; ours are padded per row, so the bench hands it a packed
// copy made once per image.
struct Packed {
  const Image* image = nullptr;
  std::vector<float> pixels;
};

const std::vector<float>& PackedPixels(const Image& source) {
  static Packed packed;
  // The copy is reused while address and float count match, so the pixels must not change between
  // calls.
  if (packed.image != &source || packed.pixels.size() != static_cast<size_t>(source.Width()) * source.Height() * 4) {
    packed.image = &source;
    const size_t rowFloats = static_cast<size_t>(source.Width()) * 4;
    packed.pixels.resize(rowFloats * source.Height());
    for (int y = 0; y < source.Height(); ++y)
      std::memcpy(packed.pixels.data() + rowFloats * y, source.Row(y), rowFloats * sizeof(float));
  }
  return packed.pixels;
}

// The smallest cut-off libvips accepts: its kernel then reaches 3.7 sigma, the nearest it
// comes to the 4 sigma of our reference (its default, 0.2, stops at 1.8 sigma).
constexpr double MinimumAmplitude = 0.001;

void StartVips() {
  static const bool started = [] {
    if (VIPS_INIT("varnel_bench")) throw std::runtime_error("libvips did not start");
    vips_cache_set_max(0);  // every call computes
    return true;
  }();
  (void)started;
}

}  // namespace

bool HaveVips() { return true; }
std::string VipsVersion() { return vips_version_string(); }

void VipsBlur(const Image& source, double sigma, bool approximate, int threads, std::vector<float>* result) {
  StartVips();
  vips_concurrency_set(threads);
  const std::vector<float>& pixels = PackedPixels(source);
  // libvips refers to this memory rather than copying it; the static vector behind pixels keeps it
  // alive until the write below.
  VipsImage* in = vips_image_new_from_memory(pixels.data(), pixels.size() * sizeof(float), source.Width(),
                                             source.Height(), 4, VIPS_FORMAT_FLOAT);
  if (!in) throw std::runtime_error(vips_error_buffer());
  VipsImage* out = nullptr;
  const int failed = vips_gaussblur(in, &out, sigma, "precision",
                                    approximate ? VIPS_PRECISION_APPROXIMATE : VIPS_PRECISION_FLOAT, "min_ampl",
                                    MinimumAmplitude, nullptr);
  // out holds its own reference to in, so ours can go at once, on failure too.
  g_object_unref(in);
  if (failed) throw std::runtime_error(vips_error_buffer());
  size_t bytes = 0;
  // libvips evaluates lazily: the blur's pixels are computed here, so this runs even when no
  // result is wanted.
  void* memory = vips_image_write_to_memory(out, &bytes);
  // Read before the unref, which may free out.
  const bool floats = out->BandFmt == VIPS_FORMAT_FLOAT;
  g_object_unref(out);
  if (!memory) throw std::runtime_error(vips_error_buffer());
  if (result) {
    if (!floats || bytes != pixels.size() * sizeof(float)) {
      g_free(memory);
      throw std::runtime_error("libvips' blur is not a float image of the same size");
    }
    result->resize(pixels.size());
    std::memcpy(result->data(), memory, bytes);
  }
  g_free(memory);
}
#else
bool HaveVips() { return false; }
std::string VipsVersion() { return ""; }
void VipsBlur(const Image&, double, bool, int, std::vector<float>*) {}
#endif

}  // namespace Peers

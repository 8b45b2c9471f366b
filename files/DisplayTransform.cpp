#include "files/DisplayTransform.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "host/Image.h"
#include "host/ThreadPool.h"

namespace {

// The codes of the Linear curve over [0, 1] in steps fine enough that every code it
// gives matches DisplayCode's but where the sRGB curve is steepest, near 0, by at
// most one.
constexpr int CurveSteps = 16384;

const std::array<uint8_t, CurveSteps + 1>& LinearCodes() {
  static const auto table = [] {
    std::array<uint8_t, CurveSteps + 1> codes{};
    for (int i = 0; i <= CurveSteps; ++i)
      codes[i] = DisplayCode(static_cast<float>(i) / CurveSteps, {DisplayCurve::Linear, 1.0f});
    return codes;
  }();
  return table;
}

// One row of the image to RGB codes. FloatPixel order is blue, green, red, alpha.
void DisplayRow(const float* row, int width, int channels, const DisplayTransform& transform, uint8_t* out) {
  const auto& linear = LinearCodes();
  for (int x = 0; x < width; ++x) {
    const float* pixel = row + static_cast<size_t>(x) * channels;
    const float rgb[3] = {pixel[2], pixel[1], pixel[0]};
    for (int c = 0; c < 3; ++c) {
      if (transform.curve == DisplayCurve::Linear) {
        float value = rgb[c];
        if (!(value > 0.0f)) value = 0.0f;
        if (value > 1.0f) value = 1.0f;
        out[3 * x + c] = linear[static_cast<size_t>(std::lround(value * CurveSteps))];
      } else {
        out[3 * x + c] = DisplayCode(rgb[c], transform);
      }
    }
  }
}

}  // namespace

DisplayTransform ColourDisplay(bool floatFile) {
  return {floatFile ? DisplayCurve::Linear : DisplayCurve::AsStored, 1.0f};
}

std::vector<uint8_t> DisplayPixels(const Image& image, const DisplayTransform& transform, int shrink) {
  shrink = std::max(1, shrink);
  const int width = image.Width(), height = image.Height(), channels = image.Channels();
  const int shownWidth = (width + shrink - 1) / shrink, shownHeight = (height + shrink - 1) / shrink;
  std::vector<uint8_t> pixels(static_cast<size_t>(shownWidth) * shownHeight * 3);
  ThreadPool::Global().ParallelFor(static_cast<size_t>(shownHeight), 0, [&](size_t begin, size_t end) {
    // Each shown pixel is the mean of the block it covers, in the image's own values.
    std::vector<float> means(shrink > 1 ? static_cast<size_t>(shownWidth) * 4 : 0);
    for (size_t row = begin; row < end; ++row) {
      uint8_t* out = pixels.data() + row * static_cast<size_t>(shownWidth) * 3;
      if (shrink == 1) {
        DisplayRow(image.Row(static_cast<int>(row)), width, channels, transform, out);
        continue;
      }
      std::fill(means.begin(), means.end(), 0.0f);
      const int top = static_cast<int>(row) * shrink, bottom = std::min(height, top + shrink);
      for (int y = top; y < bottom; ++y) {
        const float* source = image.Row(y);
        for (int x = 0; x < width; ++x)
          for (int c = 0; c < 3; ++c) means[4 * static_cast<size_t>(x / shrink) + c] += source[static_cast<size_t>(x) * channels + c];
      }
      for (int block = 0; block < shownWidth; ++block) {
        const int columns = std::min(width, (block + 1) * shrink) - block * shrink;
        const float count = static_cast<float>(columns * (bottom - top));
        for (int c = 0; c < 3; ++c) means[4 * static_cast<size_t>(block) + c] /= count;
      }
      DisplayRow(means.data(), shownWidth, 4, transform, out);
    }
  });
  return pixels;
}

std::vector<unsigned char> EncodeForDisplay(const Image& image, const DisplayTransform& transform,
                                            const std::string& format, int shrink) {
  shrink = std::max(1, shrink);
  const std::vector<uint8_t> pixels = DisplayPixels(image, transform, shrink);
  std::vector<unsigned char> encoded;
  OIIO::Filesystem::IOVecOutput memory(encoded);
  auto out = OIIO::ImageOutput::create("display." + format);
  if (!out) throw std::runtime_error("no " + format + " writer: " + OIIO::geterror());
  OIIO::ImageSpec spec((image.Width() + shrink - 1) / shrink, (image.Height() + shrink - 1) / shrink, 3,
                       OIIO::TypeDesc::UINT8);
  if (format == "jpg") spec.attribute("Compression", "jpeg:90");
  if (format == "png") spec.attribute("png:compressionLevel", 1);
  out->set_ioproxy(&memory);
  if (!out->open("display." + format, spec) || !out->write_image(OIIO::TypeDesc::UINT8, pixels.data()) || !out->close())
    throw std::runtime_error("cannot encode a picture for display: " + out->geterror());
  return encoded;
}

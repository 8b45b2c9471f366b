/*
 * Turns a float image into rows of 8-bit RGB codes, shrunk by averaging blocks if asked, and
 * encodes them as a picture in memory. EncodeForDisplay gets its codes from DisplayPixels, which
 * builds one ValueCoder and shares it, unchanged, among strips of rows on the thread pool. Each
 * row then goes through DisplayRow, which hands it to DisplayViewedRow when the curve is View.
 */
#include "files/DisplayTransform.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <stdexcept>

#include "files/DisplayView.h"
#include "host/Image.h"
#include "host/ThreadPool.h"

namespace {

// The codes of the curve (and gamma) over [0, 1] in steps fine enough that every code
// they give matches DisplayCode's but where the curve is steepest, near 0, by at most
// one.
constexpr int CurveSteps = 16384;

// One value's way from the image to its code, as DisplayCode goes, through a table for
// the curves that need a power.
class ValueCoder {
 public:
  // Exposure counts in stops, so +1 doubles the values. For View the scale stays 1 because ViewRow
  // is already given the exposure, and applying it here too would count it twice.
  explicit ValueCoder(const DisplayTransform& transform)
      : transform_(transform),
        scale_(transform.curve == DisplayCurve::Detail || transform.curve == DisplayCurve::View
                   ? 1.0f
                   : std::exp2(transform.exposure)) {
    const bool power = transform.curve == DisplayCurve::Linear ||
                       (transform.curve != DisplayCurve::Detail && transform.gamma != 1.0f);
    if (!power) return;
    DisplayTransform shape = transform;
    // Code scales a value before it looks it up, so the table itself must be made without
    // exposure.
    shape.exposure = 0.0f;
    // One entry more than the steps, so that 1.0 has its own, at index 16384.
    codes_.resize(CurveSteps + 1);
    for (int i = 0; i <= CurveSteps; ++i) codes_[i] = DisplayCode(static_cast<float>(i) / CurveSteps, shape);
  }

  uint8_t Code(float value) const {
    if (codes_.empty()) return DisplayCode(value, transform_);
    value *= scale_;
    // Written as a negation so that NaN becomes 0 too. With the clamp below, the index stays
    // within the table: 0.5 gives 8192, and infinity gives the last entry.
    if (!(value > 0.0f)) value = 0.0f;
    if (value > 1.0f) value = 1.0f;
    return codes_[static_cast<size_t>(std::lround(value * CurveSteps))];
  }

 private:
  DisplayTransform transform_;
  float scale_;
  std::vector<uint8_t> codes_;
};

// Alpha shows as stored.
uint8_t AlphaCode(float alpha) { return DisplayCode(alpha, {}); }

// One row through the view's processor (DisplayView.h) into `viewed`, then to RGB
// codes by its clamp and gamma.
void DisplayViewedRow(const float* row, int width, int channels, const DisplayTransform& transform,
                      const ValueCoder& coder, float* viewed, uint8_t* out) {
  ViewRow(*transform.view, row, width, channels, std::exp2(transform.exposure), transform.solo, viewed);
  const bool alpha = transform.solo == DisplaySolo::Alpha;
  for (int x = 0; x < width; ++x) {
    uint8_t* code = out + 3 * static_cast<size_t>(x);
    if (alpha) {
      // Alpha comes from the source row, not from the view's result, so neither the view nor the
      // exposure changes it.
      code[0] = code[1] = code[2] = AlphaCode(row[static_cast<size_t>(x) * channels + 3]);
      continue;
    }
    // The view's row has four floats a pixel whatever the image's channels, with red first, so
    // nothing is swapped here as it is in DisplayRow.
    const float* value = viewed + 4 * static_cast<size_t>(x);
    for (int c = 0; c < 3; ++c) code[c] = coder.Code(value[c]);
  }
}

// One row of the image to RGB codes. FloatPixel order is blue, green, red, alpha.
void DisplayRow(const float* row, int width, int channels, const DisplayTransform& transform, const ValueCoder& coder,
                float* viewed, uint8_t* out) {
  if (transform.curve == DisplayCurve::View) return DisplayViewedRow(row, width, channels, transform, coder, viewed, out);
  for (int x = 0; x < width; ++x) {
    const float* pixel = row + static_cast<size_t>(x) * channels;
    uint8_t* code = out + 3 * static_cast<size_t>(x);
    switch (transform.solo) {
      case DisplaySolo::Colour:
        code[0] = coder.Code(pixel[2]);
        code[1] = coder.Code(pixel[1]);
        code[2] = coder.Code(pixel[0]);
        // Goes on to the next pixel, past the line after the switch that copies the first code
        // over the other two.
        continue;
      case DisplaySolo::Red: code[0] = coder.Code(pixel[2]); break;
      case DisplaySolo::Green: code[0] = coder.Code(pixel[1]); break;
      case DisplaySolo::Blue: code[0] = coder.Code(pixel[0]); break;
      case DisplaySolo::Alpha: code[0] = AlphaCode(pixel[3]); break;
      case DisplaySolo::Luminance: code[0] = coder.Code(Luminance(pixel[2], pixel[1], pixel[0])); break;
    }
    code[1] = code[2] = code[0];
  }
}

}  // namespace

DisplayTransform ColourDisplay(bool floatFile) {
  return {floatFile ? DisplayCurve::Linear : DisplayCurve::AsStored, 1.0f};
}

std::vector<uint8_t> DisplayPixels(const Image& image, const DisplayTransform& transform, int shrink) {
  shrink = std::max(1, shrink);
  const int width = image.Width(), height = image.Height(), channels = image.Channels();
  // Rounded up, so that columns and rows left over at the edges still show: a width of 5 shrunk by
  // 2 gives 3.
  const int shownWidth = (width + shrink - 1) / shrink, shownHeight = (height + shrink - 1) / shrink;
  std::vector<uint8_t> pixels(static_cast<size_t>(shownWidth) * shownHeight * 3);
  const ValueCoder coder(transform);
  // The strips need no lock: each writes its own rows of the shared pixels and has its own scratch
  // buffers.
  ThreadPool::Global().ParallelFor(static_cast<size_t>(shownHeight), 0, [&](size_t begin, size_t end) {
    // Each shown pixel is the mean of the block it covers, in the image's own values.
    std::vector<float> means(shrink > 1 ? static_cast<size_t>(shownWidth) * 4 : 0);
    // The view's processor writes a row of floats: one row's worth per strip.
    std::vector<float> viewed(transform.curve == DisplayCurve::View ? static_cast<size_t>(shownWidth) * 4 : 0);
    for (size_t row = begin; row < end; ++row) {
      uint8_t* out = pixels.data() + row * static_cast<size_t>(shownWidth) * 3;
      if (shrink == 1) {
        DisplayRow(image.Row(static_cast<int>(row)), width, channels, transform, coder, viewed.data(), out);
        continue;
      }
      std::fill(means.begin(), means.end(), 0.0f);
      const int top = static_cast<int>(row) * shrink, bottom = std::min(height, top + shrink);
      for (int y = top; y < bottom; ++y) {
        const float* source = image.Row(y);
        // Reads the first four values of each pixel, so the image must have at least four
        // channels; further ones are stepped over.
        for (int x = 0; x < width; ++x)
          for (int c = 0; c < 4; ++c) means[4 * static_cast<size_t>(x / shrink) + c] += source[static_cast<size_t>(x) * channels + c];
      }
      for (int block = 0; block < shownWidth; ++block) {
        // Dividing by the pixels really covered keeps the edge blocks from turning dark: for a
        // width of 5 and a shrink of 2, block 2 has min(5, 6) - 4 = 1 column.
        const int columns = std::min(width, (block + 1) * shrink) - block * shrink;
        const float count = static_cast<float>(columns * (bottom - top));
        for (int c = 0; c < 4; ++c) means[4 * static_cast<size_t>(block) + c] /= count;
      }
      // The means are packed four to a pixel, hence 4 here and not the image's channel count.
      DisplayRow(means.data(), shownWidth, 4, transform, coder, viewed.data(), out);
    }
  });
  return pixels;
}

std::vector<unsigned char> EncodeForDisplay(const Image& image, const DisplayTransform& transform,
                                            const std::string& format, int shrink) {
  // Clamped here as well as in DisplayPixels, because the size in the spec below is worked out
  // from it and must match the pixels.
  shrink = std::max(1, shrink);
  const std::vector<uint8_t> pixels = DisplayPixels(image, transform, shrink);
  std::vector<unsigned char> encoded;
  // Declared before the writer so that it is destroyed after it, as the writer keeps a pointer to
  // it.
  OIIO::Filesystem::IOVecOutput memory(encoded);
  // The name serves to choose the writer by its extension; the bytes go to the memory proxy.
  auto out = OIIO::ImageOutput::create("display." + format);
  if (!out) throw std::runtime_error("no " + format + " writer: " + OIIO::geterror());
  OIIO::ImageSpec spec((image.Width() + shrink - 1) / shrink, (image.Height() + shrink - 1) / shrink, 3,
                       OIIO::TypeDesc::UINT8);
  if (format == "jpg") spec.attribute("Compression", "jpeg:90");
  if (format == "png") spec.attribute("png:compressionLevel", 1);
  // Must come before open, which is where the writer starts its output.
  out->set_ioproxy(&memory);
  // The steps stop at the first that fails, so the error told is that step's. Closing counts as
  // well, since a writer may put out its last bytes only then.
  if (!out->open("display." + format, spec) || !out->write_image(OIIO::TypeDesc::UINT8, pixels.data()) || !out->close())
    throw std::runtime_error("cannot encode a picture for display: " + out->geterror());
  return encoded;
}

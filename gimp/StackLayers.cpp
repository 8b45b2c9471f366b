/*
 * Turns the render's premultiplied floats into the samples of the two layers, strip by strip on
 * several threads. MakeStackLayers picks the sample type from top, and StackRows then works row by
 * row: float layers get their values directly, while integer layers first have the whole Output
 * row converted to codes, from which each pair of layer codes is derived. The threads only read
 * the source and write separate rows, so they need no lock.
 */
#include "gimp/StackLayers.h"

#include <algorithm>
#include <thread>
#include <type_traits>
#include <vector>

#include <OpenImageIO/imageio.h>

#include "render/LayerStack.h"

namespace {

OIIO::TypeDesc SampleType(uint32_t top) {
  return top == 255u ? OIIO::TypeUInt8 : top == 65535u ? OIIO::TypeUInt16 : OIIO::TypeUInt32;
}

// A strip's rows. The Output's codes are made as varnel's writers make a file's, by the
// image library's conversion of its unassociated values, so that the stack shows the
// codes `varnel -o` writes.
template <typename Sample>
void StackRows(const StackSource& source, int from, int to, uint32_t top, unsigned char* lowLayer,
               unsigned char* detailLayer) {
  const int channels = source.colours + (source.alpha ? 1 : 0);
  const size_t rowValues = static_cast<size_t>(source.width) * channels;
  const size_t detailValues = static_cast<size_t>(source.width) * source.colours;
  std::vector<float> shown;         // the Output's row, unassociated
  std::vector<Sample> outputCodes;  // its codes
  if constexpr (!std::is_same_v<Sample, float>) {
    shown.resize(rowValues);
    outputCodes.resize(rowValues);
  }
  for (int y = from; y < to; ++y) {
    const size_t row = static_cast<size_t>(y) * rowValues;
    const float* output = source.output + row;
    const float* lowFreq = source.low + row;
    const float* highFreq = source.detail + row;
    Sample* low = reinterpret_cast<Sample*>(lowLayer) + row;
    Sample* detail = reinterpret_cast<Sample*>(detailLayer) + static_cast<size_t>(y) * detailValues;
    if constexpr (std::is_same_v<Sample, float>) {
      for (int x = 0; x < source.width; ++x) {
        const int at = x * channels;
        const float a = source.alpha ? output[at + source.colours] : 1.0f;
        for (int c = 0; c < source.colours; ++c) {
          low[at + c] = Unassociated(lowFreq[at + c], a);
          detail[x * source.colours + c] = StackDetailValue(highFreq[at + c], a);
        }
        if (source.alpha) low[at + source.colours] = a;
      }
    } else {
      for (int x = 0; x < source.width; ++x) {
        const int at = x * channels;
        const float a = source.alpha ? output[at + source.colours] : 1.0f;
        // Division undoes the premultiplication: 0.2 at alpha 0.5 becomes 0.4. At alpha 0 there is
        // nothing to divide by, so the value is kept as it is.
        for (int c = 0; c < source.colours; ++c) shown[at + c] = a != 0.0f ? output[at + c] / a : output[at + c];
        if (source.alpha) shown[at + source.colours] = a;
      }
      // Alpha goes through the same conversion as the colours, undivided, and its code is copied
      // to LowFreq below.
      OIIO::convert_pixel_values(OIIO::TypeFloat, shown.data(), SampleType(top), outputCodes.data(),
                                 static_cast<int>(rowValues));
      for (int x = 0; x < source.width; ++x) {
        const int at = x * channels;
        const float a = source.alpha ? output[at + source.colours] : 1.0f;
        for (int c = 0; c < source.colours; ++c) {
          // The two codes depend on each other, because one step of HighFreq moves the blend by
          // two. In 8 bits, 100 under 142 shows 100 + 2 * 142 - 255 = 129 and under 143 shows 131,
          // so reaching 130 takes a different low code.
          const StackCodes codes = StackCodesFor(Unassociated(lowFreq[at + c], a), outputCodes[at + c], top);
          low[at + c] = static_cast<Sample>(codes.low);
          detail[x * source.colours + c] = static_cast<Sample>(codes.high);
        }
        if (source.alpha) low[at + source.colours] = outputCodes[at + source.colours];
      }
    }
  }
}

}  // namespace

// Has to agree with the sample types chosen in MakeStackLayers, since the caller sizes its buffers
// by it; top 0 gives 4, the size of a float.
size_t SampleBytes(uint32_t top) { return top == 255u ? 1 : top == 65535u ? 2 : 4; }

void MakeStackLayers(const StackSource& source, uint32_t top, unsigned char* lowLayer, unsigned char* detailLayer) {
  auto strip = [&](int from, int to) {
    switch (top) {
      case 255u: StackRows<uint8_t>(source, from, to, top, lowLayer, detailLayer); break;
      case 65535u: StackRows<uint16_t>(source, from, to, top, lowLayer, detailLayer); break;
      case 0u: StackRows<float>(source, from, to, top, lowLayer, detailLayer); break;
      default: StackRows<uint32_t>(source, from, to, top, lowLayer, detailLayer); break;
    }
  };
  // hardware_concurrency may return 0, which becomes 1, and the inner max keeps the upper bound
  // from falling below the lower one, as std::clamp requires. An image of 100 rows gets at most 6
  // threads, then with strips of 17 rows and a last one of 15.
  const int threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, std::max(1, source.height / 16));
  // A jthread joins when destroyed, so the function does not return before every strip is written,
  // and the references the lambda captured stay valid until then.
  std::vector<std::jthread> strips;
  const int rows = (source.height + threads - 1) / threads;
  for (int from = rows; from < source.height; from += rows)
    strips.emplace_back(strip, from, std::min(source.height, from + rows));
  // The calling thread does the first strip itself, which is why the loop starts at rows.
  strip(0, std::min(source.height, rows));
}

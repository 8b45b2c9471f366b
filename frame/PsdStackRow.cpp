#include "frame/PsdStackRow.h"

#include <cmath>
#include <cstring>

namespace {

constexpr int Blue = 0, Green = 1, Red = 2, Alpha = 3;  // offsets in a host pixel
constexpr int ColourOrder[3] = {Red, Green, Blue};      // the document's channel order

void Store(unsigned char* to, int x, uint32_t code, PsdDepth depth) {
  if (depth == PsdDepth::Uint8) {
    to[x] = static_cast<unsigned char>(code);
  } else {
    to[2 * x] = static_cast<unsigned char>(code >> 8);
    to[2 * x + 1] = static_cast<unsigned char>(code & 0xFF);
  }
}

void StoreFloat(unsigned char* to, int x, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  for (int k = 0; k < 4; ++k) to[4 * x + k] = static_cast<unsigned char>(bits >> (24 - 8 * k));
}

uint32_t Top(PsdDepth depth) { return depth == PsdDepth::Uint8 ? 255u : 65535u; }

// A value in the document's type: as it is in float, else its nearest code.
void StoreValue(unsigned char* to, int x, float value, PsdDepth depth) {
  if (depth == PsdDepth::Float32)
    StoreFloat(to, x, value);
  else
    Store(to, x, NearestCode(value, Top(depth)), depth);
}

bool Clipped(float value, uint32_t top) {
  const double code = static_cast<double>(value) * top;
  return !(code >= -0.5 && code < top + 0.5);
}

size_t EncodeRow(bool overWhite, HostRow image, int width, PsdDepth depth, unsigned char* const channels[4]) {
  const uint32_t top = Top(depth);
  const bool integer = depth != PsdDepth::Float32;
  size_t clipped = 0;
  for (int x = 0; x < width; ++x) {
    const float* pixel = image.pixels + static_cast<ptrdiff_t>(x) * image.step;
    const float a = pixel[Alpha];
    for (int c = 0; c < 3; ++c) {
      const float colour = pixel[ColourOrder[c]];
      // Over white. In integer types the colour is held to what alpha covers (0 to a, as
      // the layers hold 0 to 1), so that a reader taking the white off finds no less than
      // none, and is white where nothing covers it (alpha 0).
      const float covered = colour > 0.0f ? (colour < a ? colour : a) : 0.0f;
      const float value = !overWhite ? Unassociated(colour, a)
                          : a == 1.0f ? colour
                          : !integer ? colour + (1.0f - a)
                          : a > 0.0f ? covered + (1.0f - a)
                                     : 1.0f;
      clipped += integer && a > 0.0f && Clipped(Unassociated(colour, a), top);
      StoreValue(channels[c], x, value, depth);
    }
    if (channels[3]) {
      clipped += integer && Clipped(a, top);
      StoreValue(channels[3], x, a, depth);
    }
  }
  return clipped;
}

}  // namespace

void EncodeColourRow(HostRow image, int width, PsdDepth depth, unsigned char* const channels[4]) {
  EncodeRow(false, image, width, depth, channels);
}

size_t EncodeMergedRow(HostRow image, int width, PsdDepth depth, unsigned char* const channels[4]) {
  return EncodeRow(true, image, width, depth, channels);
}

void EncodeStackRow(bool detail, HostRow low, HostRow highFreq, HostRow output, int width, PsdDepth depth,
                    unsigned char* const channels[4]) {
  const uint32_t top = Top(depth);
  for (int x = 0; x < width; ++x) {
    const float* lowPixel = low.pixels + static_cast<ptrdiff_t>(x) * low.step;
    const float* highPixel = highFreq.pixels + static_cast<ptrdiff_t>(x) * highFreq.step;
    const float* outPixel = output.pixels + static_cast<ptrdiff_t>(x) * output.step;
    const float a = outPixel[Alpha];
    for (int c = 0; c < 3; ++c) {
      const int at = ColourOrder[c];
      if (depth == PsdDepth::Float32) {
        // The detail is data about the Output's colour: at alpha a it scales as the colour does.
        const float value = detail ? StackDetailValue(highPixel[at], a) : Unassociated(lowPixel[at], a);
        StoreFloat(channels[c], x, value);
      } else {
        const StackCodes codes = StackCodesFor(Unassociated(lowPixel[at], a), NearestCode(Unassociated(outPixel[at], a), top), top);
        Store(channels[c], x, detail ? codes.high : codes.low, depth);
      }
    }
    if (channels[3]) StoreValue(channels[3], x, a, depth);
  }
}

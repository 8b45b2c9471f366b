#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

class Image;

// How the server shows a float image in a browser, for display only: nothing written to
// a file passes through it. Each colour value is clamped to [0, 1] (NaN shows as 0),
// then
//   - Linear (a float file, scene-linear by convention): encoded with the sRGB curve;
//   - AsStored (an integer file, whose codes are display-encoded already): kept;
//   - Detail (the detail layer, data centred on 0.5): first spread by the gain about
//     0.5, 0.5 + gain * (v - 0.5), then kept;
// and rounded to 8 bits. Colour is shown as stored, premultiplied, so over black; alpha
// and further channels are not shown.
enum class DisplayCurve { Linear, AsStored, Detail };

struct DisplayTransform {
  DisplayCurve curve = DisplayCurve::AsStored;
  float gain = 1.0f;  // Detail only
};

// The sRGB curve on a value in [0, 1].
inline float EncodeSRGB(float linear) {
  return linear <= 0.0031308f ? 12.92f * linear : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
}

// The 8-bit code of one value, straight from the formulas (the oracle for the table
// the row kernel uses).
inline uint8_t DisplayCode(float value, const DisplayTransform& transform) {
  if (transform.curve == DisplayCurve::Detail) value = 0.5f + transform.gain * (value - 0.5f);
  if (!(value > 0.0f)) value = 0.0f;
  if (value > 1.0f) value = 1.0f;
  if (transform.curve == DisplayCurve::Linear) value = EncodeSRGB(value);
  return static_cast<uint8_t>(std::lround(value * 255.0f));
}

// The transform for a colour layer of an input of this type: Linear for a float or
// half file, AsStored otherwise.
DisplayTransform ColourDisplay(bool floatFile);

// An 8-bit RGB picture of the image through the transform, encoded as JPEG ("jpg") or
// PNG ("png") in memory. With `shrink` above 1 the picture is that many times smaller
// each way (rounded up), each of its pixels the mean of the values of the block it
// covers, for a view that shows no more pixels than that.
std::vector<unsigned char> EncodeForDisplay(const Image& image, const DisplayTransform& transform,
                                            const std::string& format, int shrink = 1);

// The same picture's pixels, RGB after RGB, row after row.
std::vector<uint8_t> DisplayPixels(const Image& image, const DisplayTransform& transform, int shrink = 1);

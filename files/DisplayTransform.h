#pragma once

#include <OpenImageIO/color.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "files/DisplaySolo.h"

class Image;

// How the server shows a float image in a browser, for display only: nothing written to
// a file passes through it. Each colour value is clamped to [0, 1] (NaN shows as 0),
// then
//   - Linear (a float file, scene-linear by convention): encoded with the sRGB curve;
//   - AsStored (an integer file, whose codes are display-encoded already): kept;
//   - Detail (the detail layer, data centred on 0.5): first spread by the gain about
//     0.5, 0.5 + gain * (v - 0.5), then kept;
//   - View (a colour layer with a colour config's display and view): exposure first,
//     on the values as stored, then the view's processor (DisplayView.h), then the
//     clamp and gamma as below;
// and rounded to 8 bits. Colour is shown as stored, premultiplied, so over black;
// further channels are not shown. A viewer's look applies on top:
//   - exposure (stops) scales a colour value by 2^exposure before the clamp, so that
//     values above 1 come into view; gamma raises the curve's result to 1/gamma. Neither
//     touches the detail layer, whose gain is its own exposure about 0.5;
//   - solo shows one value as grey in all three: red, green, blue, the Rec. 709
//     luminance of the three (of the values as stored, before the curve), or alpha,
//     which shows as stored (no curve, exposure or gamma: it is a coverage).
enum class DisplayCurve { Linear, AsStored, Detail, View };

struct DisplayTransform {
  DisplayCurve curve = DisplayCurve::AsStored;
  float gain = 1.0f;      // Detail only
  float exposure = 0.0f;  // stops, Linear, AsStored and View only
  float gamma = 1.0f;     // Linear, AsStored and View only
  DisplaySolo solo = DisplaySolo::Colour;
  // View only: the display-view processor from the layer's space, kept alive by the
  // caller while the transform is used.
  const OIIO::ColorProcessor* view = nullptr;
};


// The sRGB curve on a value in [0, 1].
inline float EncodeSRGB(float linear) {
  return linear <= 0.0031308f ? 12.92f * linear : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
}

// The 8-bit code of one value, straight from the formulas (the oracle for the table
// the row kernel uses). For View, of a value the processor gave: its clamp and gamma.
// (The solo is the row kernel's: this is one value's way once chosen.)
inline uint8_t DisplayCode(float value, const DisplayTransform& transform) {
  if (transform.curve == DisplayCurve::Detail)
    value = 0.5f + transform.gain * (value - 0.5f);
  else if (transform.curve != DisplayCurve::View && transform.exposure != 0.0f)
    value *= std::exp2(transform.exposure);
  if (!(value > 0.0f)) value = 0.0f;
  if (value > 1.0f) value = 1.0f;
  if (transform.curve == DisplayCurve::Linear) value = EncodeSRGB(value);
  if (transform.curve != DisplayCurve::Detail && transform.gamma != 1.0f) value = std::pow(value, 1.0f / transform.gamma);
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

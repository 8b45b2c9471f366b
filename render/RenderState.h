#pragma once

#include <cstdint>

class Image;

// The snapshot one render request works from: filled by the render pass before the row
// pass starts, only read while rows run.
struct RenderState {
  Image* SrcImage = nullptr;   // the request's input
  Image* HighImage = nullptr;  // the input blurred by HighSize; rows overwrite it with the detail
  Image* LowImage = nullptr;   // the input blurred by LowSize
  Image* DstImage = nullptr;   // the output the rows fill
  double HighSize = 0.0;
  double LowSize = 0.0;
  double BlendAmount = 0.0;
  int32_t ColorMode = 0;  // 0 RGB, 1 HSV, anything else leaves pixels as read
  int32_t ApplyHue = 0;   // 0 off, anything else on
  int32_t ApplySat = 0;
  int32_t ApplyVal = 0;
  // The "Channels" boxes: a channel whose box is off keeps the source's value in the
  // output, in RGB and in HSV mode.
  bool ApplyRed = true;
  bool ApplyGreen = true;
  bool ApplyBlue = true;
  int32_t Width = 0;
  int32_t Height = 0;
};

namespace ColorModes {
inline constexpr int32_t RGB = 0;
inline constexpr int32_t HSV = 1;
}  // namespace ColorModes

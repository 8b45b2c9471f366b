/*
 * Turns one file row into one host row of floats, as the plan lays it out. UnpackRow first
 * converts any other type into the caller's scratch, then takes a fixed-order loop for plain RGBA
 * or RGB, or a general loop over the plan's routes. Whichever loop runs, the padding after the
 * last pixel is cleared at the end.
 */
#include "files/UnpackRow.h"

#include <algorithm>

#include "files/FileChannels.h"

namespace {

// The common layouts, RGBA and RGB, with the host's blue-first order written out so
// that the compiler keeps the pixel in registers; every other layout goes through the
// routes.
template <bool HasAlpha, bool Premultiply>
void UnpackRgb(const float* from, float* to, int width, size_t hostChannels) {
  constexpr int FileChannels = HasAlpha ? 4 : 3;
  for (int x = 0; x < width; ++x, from += FileChannels, to += hostChannels) {
    const float alpha = HasAlpha ? from[3] : 1.0f;
    to[HostBlue] = Premultiply ? from[2] * alpha : from[2];
    to[HostGreen] = Premultiply ? from[1] * alpha : from[1];
    to[HostRed] = Premultiply ? from[0] * alpha : from[0];
    to[HostAlpha] = alpha;
  }
}

// The fixed loops ignore the routes, so the plan must match them exactly: channels in file order,
// four host channels, and alpha filled in only when the file has none.
bool IsRgb(const ReadPlan& plan, bool alpha) {
  const int channels = alpha ? 4 : 3;
  if (plan.fileChannels != channels || plan.hostChannels != 4 || plan.routes.size() != static_cast<size_t>(channels) ||
      plan.fillAlpha == alpha)
    return false;
  const int places[4] = {HostRed, HostGreen, HostBlue, HostAlpha};
  for (int c = 0; c < channels; ++c)
    if (plan.routes[static_cast<size_t>(c)].from != c || plan.routes[static_cast<size_t>(c)].to != places[c]) return false;
  return true;
}

}  // namespace

size_t UnpackScratch(const ReadPlan& plan) {
  return plan.readType == OIIO::TypeFloat ? 0 : static_cast<size_t>(plan.width) * static_cast<size_t>(plan.fileChannels);
}

void UnpackRow(const ReadPlan& plan, const void* fileRow, float* hostRow, float* scratch) {
  const size_t values = static_cast<size_t>(plan.width) * static_cast<size_t>(plan.fileChannels);
  const float* from = static_cast<const float*>(fileRow);
  if (plan.readType != OIIO::TypeFloat) {
    // The library's own conversion, as it would have made it on reading float.
    OIIO::convert_pixel_values(plan.readType, fileRow, OIIO::TypeFloat, scratch, static_cast<int>(values));
    from = scratch;
  }
  const size_t hostChannels = static_cast<size_t>(plan.hostChannels);
  const int width = plan.width;
  if (IsRgb(plan, true)) {
    plan.premultiply ? UnpackRgb<true, true>(from, hostRow, width, hostChannels)
                     : UnpackRgb<true, false>(from, hostRow, width, hostChannels);
  } else if (IsRgb(plan, false)) {
    // Alpha is 1 for every pixel here, so multiplying by it would change nothing and
    // plan.premultiply is not consulted.
    UnpackRgb<false, false>(from, hostRow, width, hostChannels);
  } else {
    const size_t fileChannels = static_cast<size_t>(plan.fileChannels);
    float* to = hostRow;
    for (int x = 0; x < width; ++x, from += fileChannels, to += hostChannels) {
      for (int offset : plan.unrouted) to[offset] = 0.0f;
      for (const ReadPlan::Route& route : plan.routes) to[route.to] = from[route.from];
      if (plan.fillAlpha) to[HostAlpha] = 1.0f;
      // Alpha must already be in place, routed or filled, since colour is multiplied by the value
      // in the host pixel.
      if (plan.premultiply) {
        to[HostRed] *= to[HostAlpha];
        to[HostGreen] *= to[HostAlpha];
        to[HostBlue] *= to[HostAlpha];
      }
    }
  }
  // hostStride counts floats: with 3 pixels of 4 channels and a stride of 16, floats 12 to 15 are
  // cleared.
  std::fill(hostRow + static_cast<size_t>(width) * hostChannels, hostRow + plan.hostStride, 0.0f);
}

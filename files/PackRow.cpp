#include "files/PackRow.h"

#include <OpenImageIO/imageio.h>

#include "files/FileChannels.h"

namespace {

// One channel's values along a row, into every `step`th float of `to`.
size_t GatherColumn(const WritePlan::Column& column, int y, int width, size_t step, float* to) {
  const Image& image = *column.source.image;
  const float* from = image.Row(y);
  const size_t channels = static_cast<size_t>(image.Channels());
  const size_t count = static_cast<size_t>(width);
  if (column.source.from == GreyOffset) {
    for (size_t x = 0; x < count; ++x, from += channels)
      to[x * step] = static_cast<float>((static_cast<double>(from[HostRed]) + from[HostGreen] + from[HostBlue]) / 3.0);
  } else {
    const size_t offset = static_cast<size_t>(column.source.from);
    for (size_t x = 0; x < count; ++x) to[x * step] = from[x * channels + offset];
  }
  if (column.source.divided) {
    from = image.Row(y);
    for (size_t x = 0; x < count; ++x) {
      const float alpha = from[x * channels + HostAlpha];
      if (alpha != 0.0f) to[x * step] /= alpha;
    }
  }
  size_t clipped = 0;
  if (column.limits.clips) {
    const float low = column.limits.low, high = column.limits.high;
    for (size_t x = 0; x < count; ++x) {
      const float value = to[x * step];
      clipped += !(value >= low && value <= high) ? 1 : 0;
    }
  }
  return clipped;
}

}  // namespace

size_t PackRowScratch(const WritePlan& plan) { return static_cast<size_t>(plan.width) * plan.columns.size(); }

size_t PackRow(const WritePlan& plan, int y, float* values, unsigned char* to) {
  const size_t channels = plan.columns.size();
  const int width = plan.width;
  // Float handed over as it is needs no scratch: the row is gathered in place.
  float* row = plan.format == OIIO::TypeFloat ? reinterpret_cast<float*>(to) : values;
  size_t clipped = 0;
  for (size_t c = 0; c < channels; ++c) clipped += GatherColumn(plan.columns[c], y, width, channels, row + c);
  if (plan.format == OIIO::TypeFloat) return clipped;
  const auto floatPixel = static_cast<OIIO::stride_t>(channels * sizeof(float));
  if (!plan.PerChannel()) {
    // As the writers convert a row: every value of it in one call.
    OIIO::convert_pixel_values(OIIO::TypeFloat, row, plan.format, to, static_cast<int>(channels) * width);
    return clipped;
  }
  // As the writers convert a file of a type per channel: channel by channel.
  for (size_t c = 0; c < channels; ++c) {
    const WritePlan::Column& column = plan.columns[c];
    OIIO::convert_image(1, width, 1, 1, row + c, OIIO::TypeFloat, floatPixel, OIIO::AutoStride, OIIO::AutoStride,
                        to + column.at, column.type, static_cast<OIIO::stride_t>(plan.pixelBytes), OIIO::AutoStride,
                        OIIO::AutoStride);
  }
  return clipped;
}

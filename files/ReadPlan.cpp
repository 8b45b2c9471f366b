#include "files/ReadPlan.h"

#include <algorithm>

#include "files/CodecChunks.h"
#include "files/FileChannels.h"
#include "host/Image.h"

namespace {

// Bytes one read call asks for, about: large enough that a codec that decodes the chunks
// of one call in parallel (OpenEXR) keeps every thread busy through most of the call (a
// 4K half RGBA frame: two calls of 68 chunks of 16 rows, where 8 MiB gave 16 chunks, one
// more than the threads of a 15-core machine, and so two rounds for one chunk's work).
// The buffer is the child's own, in large pages where the system gives them.
constexpr size_t BytesPerRead = size_t{32} << 20;

}  // namespace

ReadPlan PlanRead(const std::string& path, const OIIO::ImageSpec& header) {
  ReadPlan plan;
  plan.width = header.width;
  plan.height = header.height;
  plan.fileChannels = header.nchannels;
  bool oneType = true;
  for (int c = 1; c < header.nchannels; ++c) oneType = oneType && header.channelformat(c) == header.channelformat(0);
  plan.readType = oneType ? header.channelformat(0) : OIIO::TypeDesc(OIIO::TypeDesc::FLOAT);
  plan.fileRowBytes = static_cast<size_t>(header.width) * static_cast<size_t>(header.nchannels) * plan.readType.size();

  const std::vector<FileChannel> channels = MapChannels(path, header);
  for (const FileChannel& channel : channels)
    if (channel.role == FileChannel::Role::Extra) plan.extras.push_back(channel.name);
  plan.hostChannels = Image::ColourChannels + static_cast<int>(plan.extras.size());
  plan.hostStride = Image::StrideFor(header.width, plan.hostChannels);
  plan.hostBytes = Image::BytesFor(header.width, header.height, plan.hostChannels);

  std::vector<bool> filled(static_cast<size_t>(plan.hostChannels), false);
  bool hasAlpha = false;
  for (size_t c = 0; c < channels.size(); ++c) {
    const int offset = SourceOffset(channels[c], plan.extras);
    const int from = static_cast<int>(c);
    if (offset == GreyOffset) {
      for (int to : {HostRed, HostGreen, HostBlue}) plan.routes.push_back({from, to});
    } else if (offset != NoOffset) {
      plan.routes.push_back({from, offset});
    }
    hasAlpha = hasAlpha || channels[c].role == FileChannel::Role::Alpha;
  }
  for (const ReadPlan::Route& route : plan.routes) filled[static_cast<size_t>(route.to)] = true;
  plan.fillAlpha = !hasAlpha;
  if (plan.fillAlpha) filled[HostAlpha] = true;
  for (int offset = 0; offset < plan.hostChannels; ++offset)
    if (!filled[static_cast<size_t>(offset)]) plan.unrouted.push_back(offset);
  plan.premultiply = header.alpha_channel >= 0 && header.get_int_attribute("oiio:UnassociatedAlpha", 0) != 0;

  plan.tiled = header.tile_width > 0;
  const size_t rowBytes = std::max<size_t>(plan.fileRowBytes, 1);
  const int height = std::max(header.height, 1);
  const int grain = plan.tiled ? std::max(1, header.tile_height) : ReadRowGrain;
  const size_t fit = BytesPerRead / rowBytes;
  // The whole image when it fits; else a whole number of grains.
  plan.rowsPerRead = fit >= static_cast<size_t>(height) ? height : std::min(height, std::max(grain, static_cast<int>(fit) / grain * grain));
  return plan;
}

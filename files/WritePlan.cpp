/*
 * Works out how each channel of an output file gets its values and where its bytes go. SourcesIn
 * turns the file's channels into places in a host image, and PlanWrite joins those sources with
 * the types in the writer's header. LimitsOf gives each column the range its stored type keeps,
 * even when the writer is handed float.
 */
#include "files/WritePlan.h"

#include <cmath>

ClipLimits LimitsOf(OIIO::TypeDesc type, int bits) {
  if (type.is_floating_point()) return {};
  if (bits <= 0 || bits > static_cast<int>(type.size() * 8)) bits = static_cast<int>(type.size() * 8);
  const bool isSigned = type.is_signed();
  // For 8 unsigned bits, codes is 255 and half a step about 0.00196, so the limits are about
  // -0.00196 and 1.00196. With 8 signed bits, codes is 127.
  const double codes = std::ldexp(1.0, isSigned ? bits - 1 : bits) - 1.0;
  const double halfStep = 0.5 / codes;
  return {true, static_cast<float>((isSigned ? -1.0 : 0.0) - halfStep), static_cast<float>(1.0 + halfStep)};
}

std::vector<ChannelSource> SourcesIn(const Image& image, const std::vector<FileChannel>& channels, bool unassociated) {
  std::vector<ChannelSource> sources;
  for (const FileChannel& channel : channels) {
    const bool colour = channel.role != FileChannel::Role::Alpha && channel.role != FileChannel::Role::Extra;
    sources.push_back({&image, SourceOffset(channel, image.ExtraChannels()), unassociated && colour});
  }
  return sources;
}

WritePlan PlanWrite(const OIIO::ImageSpec& header, const std::vector<ChannelSource>& sources) {
  WritePlan plan;
  plan.width = header.width;
  plan.height = header.height;
  const int bits = header.get_int_attribute("oiio:BitsPerSample", 0);
  bool perChannel = false;
  for (int c = 0; c < header.nchannels; ++c) perChannel = perChannel || header.channelformat(c) != header.format;
  // The writers dither only float handed to an 8-bit file: such a file gets float.
  bool dithers = false;
  if (header.get_int_attribute("oiio:dither", 0) != 0)
    for (int c = 0; c < header.nchannels; ++c) dithers = dithers || header.channelformat(c) == OIIO::TypeUInt8;
  plan.format = dithers ? OIIO::TypeFloat : perChannel ? OIIO::TypeUnknown : header.format;
  for (size_t c = 0; c < sources.size(); ++c) {
    const OIIO::TypeDesc stored = header.channelformat(static_cast<int>(c));
    // pixelBytes is still the sum of the earlier columns here: three half channels and a float
    // land at 0, 2, 4 and 6, 10 bytes in all.
    WritePlan::Column column{sources[c], LimitsOf(stored, bits), dithers ? OIIO::TypeFloat : stored, plan.pixelBytes};
    plan.pixelBytes += column.type.size();
    plan.columns.push_back(column);
  }
  return plan;
}

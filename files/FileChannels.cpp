/*
 * Gives each channel of a file header a role, and turns a role into an offset in the host pixel.
 * MapChannels goes by the alpha index and the names first, then settles files where no red, green
 * or blue was found. SourceOffset takes one channel so mapped, with the names of the host image's
 * extra channels.
 */
#include "files/FileChannels.h"

#include <algorithm>
#include <utility>

#include "host/Image.h"
#include "support/Failure.h"
#include "support/Text.h"

namespace {

FileChannel::Role RoleOf(const std::string& name) {
  const std::string lower = Lowercase(name);
  if (lower == "r" || lower == "red") return FileChannel::Role::Red;
  if (lower == "g" || lower == "green") return FileChannel::Role::Green;
  if (lower == "b" || lower == "blue") return FileChannel::Role::Blue;
  if (lower == "a" || lower == "alpha") return FileChannel::Role::Alpha;
  return FileChannel::Role::Extra;
}

}  // namespace

std::vector<FileChannel> MapChannels(const std::string& path, const OIIO::ImageSpec& header) {
  std::vector<FileChannel> channels;
  bool taken[4] = {false, false, false, false};  // red, green, blue, alpha
  int nonAlpha = 0;
  for (int c = 0; c < header.nchannels; ++c) {
    const std::string name = c < static_cast<int>(header.channelnames.size()) ? header.channelnames[c] : "channel" + std::to_string(c);
    // The header's alpha index wins over the name, whatever that channel is called.
    FileChannel::Role role = c == header.alpha_channel ? FileChannel::Role::Alpha : RoleOf(name);
    if (role != FileChannel::Role::Extra) {
      // The index relies on Red, Green, Blue and Alpha being the first four roles, in the order of
      // `taken`; RoleOf never gives Grey, which would lie past its end.
      bool& seen = taken[static_cast<int>(role)];
      if (seen) role = FileChannel::Role::Extra;  // a second "R" is just another channel
      seen = true;
    }
    // Counted after the step above, so a second alpha, by now Extra, counts too.
    if (role != FileChannel::Role::Alpha) ++nonAlpha;
    channels.push_back({name, header.channelformat(c), role});
  }
  if (taken[0] || taken[1] || taken[2]) {
    if (nonAlpha == 1)  // a lone R (or G, or B) is grey all the same
      for (FileChannel& channel : channels)
        if (channel.role != FileChannel::Role::Alpha) channel.role = FileChannel::Role::Grey;
    return channels;
  }
  // The image library names a Cineon file's elements I, I2, I3 when its header marks them
  // neither red, green nor blue: three such elements are the file's colour, in that order,
  // and are written out under the names of colour.
  std::vector<FileChannel*> colour;
  // The pointers stay good because nothing is added to `channels` from here on.
  for (FileChannel& channel : channels)
    if (channel.role != FileChannel::Role::Alpha) colour.push_back(&channel);
  if (colour.size() == 3 && Lowercase(colour[0]->name) == "i" && Lowercase(colour[1]->name) == "i2" &&
      Lowercase(colour[2]->name) == "i3") {
    const std::pair<const char*, FileChannel::Role> roles[] = {
        {"R", FileChannel::Role::Red}, {"G", FileChannel::Role::Green}, {"B", FileChannel::Role::Blue}};
    for (size_t c = 0; c < 3; ++c) {
      colour[c]->name = roles[c].first;
      colour[c]->role = roles[c].second;
    }
    return channels;
  }
  // A single channel besides alpha is grey under any name, so a file of just Z is grey; among
  // several, the first Y is taken and the others stay extra.
  auto grey = std::find_if(channels.begin(), channels.end(), [&](const FileChannel& channel) {
    return channel.role == FileChannel::Role::Extra && (nonAlpha == 1 || Lowercase(channel.name) == "y");
  });
  if (grey == channels.end()) {
    std::string names;
    for (const FileChannel& channel : channels) names += (names.empty() ? "" : ", ") + channel.name;
    throw InputError(path + ": no colour channel (R, G, B, or Y for grey) among its channels " + names);
  }
  grey->role = FileChannel::Role::Grey;
  return channels;
}

int SourceOffset(const FileChannel& channel, const std::vector<std::string>& extras) {
  switch (channel.role) {
    case FileChannel::Role::Red: return HostRed;
    case FileChannel::Role::Green: return HostGreen;
    case FileChannel::Role::Blue: return HostBlue;
    case FileChannel::Role::Alpha: return HostAlpha;
    case FileChannel::Role::Grey: return GreyOffset;
    case FileChannel::Role::Extra: break;
  }
  // The first match counts, so two extra channels of one name get the same offset. The second name
  // in `extras` gives ColourChannels + 1.
  auto found = std::find(extras.begin(), extras.end(), channel.name);
  return found == extras.end() ? NoOffset : Image::ColourChannels + static_cast<int>(found - extras.begin());
}

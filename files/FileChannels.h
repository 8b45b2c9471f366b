#pragma once

#include <OpenImageIO/imageio.h>

#include <string>
#include <vector>

// Where one channel of a file goes in the host's pixel. R, G and B (or red, green,
// blue, in any case) go to red, green and blue, and the alpha channel to alpha. A file
// with one channel besides alpha, or with a Y and no R, G or B, is grey: that channel
// goes to all three, and is written back as their mean. A file whose channels besides
// alpha are I, I2 and I3 (a three-element Cineon file whose elements are not marked red,
// green and blue, as the image library names them) is red, green and blue in that order,
// named R, G and B from then on.
// Every other channel (Z, named layers) is an extra channel of the host image under its
// own name, in file order.
struct FileChannel {
  enum class Role { Red, Green, Blue, Alpha, Grey, Extra };
  std::string name;
  OIIO::TypeDesc type;
  Role role;
};

// Offsets of the colour channels in a host pixel.
inline constexpr int HostRed = 2, HostGreen = 1, HostBlue = 0, HostAlpha = 3;
// SourceOffset's answers for a channel with no single place in the host pixel.
inline constexpr int GreyOffset = -1;  // the mean of red, green and blue
inline constexpr int NoOffset = -2;

// The roles of a file's channels. An input Failure naming `path` when none is colour.
std::vector<FileChannel> MapChannels(const std::string& path, const OIIO::ImageSpec& header);

// Where a file channel sits in a host pixel whose channels after the four colour ones
// are named by `extras`: GreyOffset for grey, NoOffset for an extra channel not there.
int SourceOffset(const FileChannel& channel, const std::vector<std::string>& extras);

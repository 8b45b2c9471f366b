/*
 * Opens an image in two stages, first the header and later the pixels. Open checks the path,
 * obtains the header through IsolatedHeader, refuses images the program cannot hold and maps the
 * channels. Read then plans the decoding from the stored path and header and leaves it to
 * IsolatedRead. Described fills the same object from a given header without touching a file. The
 * remaining methods answer from the header and channel list set at that point.
 */
#include "files/InputImage.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "files/DecoderProcess.h"
#include "files/FileDecoder.h"
#include "files/ReadPlan.h"
#include "support/Console.h"
#include "support/Failure.h"

namespace {

// Only regular files are opened: a device, a FIFO or a socket would block the reader or
// feed it forever.
void RefuseAllButFiles(const std::string& path) {
  struct stat status {};
  // stat follows symbolic links, so a link is judged by its target, and one whose target is gone
  // is reported as no such file.
  if (stat(path.c_str(), &status) != 0) {
    // ENOTDIR comes from a path that goes through a file as if it were a folder, such as a.exr/b.
    if (errno == ENOENT || errno == ENOTDIR) throw InputError(path + ": no such file");
    throw InputError(path + ": cannot read it: " + std::strerror(errno));
  }
  const char* what = nullptr;
  if (S_ISDIR(status.st_mode)) what = "a folder";
  else if (S_ISCHR(status.st_mode)) what = "a character device";
  else if (S_ISBLK(status.st_mode)) what = "a block device";
  else if (S_ISFIFO(status.st_mode)) what = "a FIFO (named pipe)";
  else if (S_ISSOCK(status.st_mode)) what = "a socket";
  else if (!S_ISREG(status.st_mode)) what = "not a regular file";
  if (what) throw InputError(path + ": is " + std::string(what) + ", not an image file");
}

// A window reaching past 2^30 pixels from the origin is a damaged header's (a DPX
// original size of two billion, say), and the EXR writer refuses it: refused here, as
// the input's fault, rather than by a writer once the render is done.
void RefuseFarWindows(const std::string& path, const OIIO::ImageSpec& header) {
  constexpr int64_t Farthest = (int64_t{1} << 30) - 1;
  // The first and last pixel must both lie strictly inside the limit. From 0, a width of
  // 1073741823 ends at pixel 1073741822 and passes; one pixel more is refused. The 64-bit
  // parameters keep the sum of two large ints from overflowing.
  const auto far = [](int64_t start, int64_t size) { return size <= 0 || start <= -Farthest || start + size - 1 >= Farthest; };
  const auto text = [](int64_t x, int64_t y, int64_t width, int64_t height) {
    return std::to_string(width) + "x" + std::to_string(height) + " at " + std::to_string(x) + "," + std::to_string(y);
  };
  // Open has already refused an empty data window, so only distance can fail here; the display
  // window's size is first tested below, hence its longer message.
  if (far(header.x, header.width) || far(header.y, header.height))
    throw InputError(path + ": its data window (" + text(header.x, header.y, header.width, header.height) +
                     ") reaches past 2^30 pixels");
  if (far(header.full_x, header.full_width) || far(header.full_y, header.full_height))
    throw InputError(path + ": its display window (" +
                     text(header.full_x, header.full_y, header.full_width, header.full_height) +
                     ") reaches past 2^30 pixels or is empty: the header is damaged");
}

}  // namespace

InputImage InputImage::Open(const std::string& path, Console& console) {
  RefuseAllButFiles(path);
  InputImage file;
  file.path_ = path;
  FileHeader opened = IsolatedHeader(path, console);
  file.header_ = std::move(opened.header);
  file.format_ = std::move(opened.format);
  if (!opened.leftOut.empty()) {
    std::string names;
    for (const std::string& name : opened.leftOut) names += (names.empty() ? "" : ", ") + name;
    // The 1 added is the part in use: two names left out are reported as 3 parts.
    console.Warning(path + ": " + std::to_string(opened.leftOut.size() + 1) + " parts; using the first, " +
                    PartName(file.header_, 0) + ", and leaving out " + names);
  }
  const OIIO::ImageSpec& header = file.header_;
  if (header.deep) throw InputError(path + ": a deep image (several samples per pixel); varnel reads flat images only");
  // A depth of 0 or 1 both count as flat.
  if (header.depth > 1) throw InputError(path + ": a volume of " + std::to_string(header.depth) + " slices; varnel reads flat images only");
  if (header.width <= 0 || header.height <= 0 || header.nchannels <= 0) throw InputError(path + ": the image is empty");
  // Kept after the emptiness test, so that an empty data window gets its own message rather than
  // one about distance.
  RefuseFarWindows(path, header);
  file.channels_ = MapChannels(path, header);
  // The attribute counts only when the header names an alpha channel; a negative index means there
  // is none. Without the attribute the colour is taken as associated.
  file.unassociated_ = header.alpha_channel >= 0 && header.get_int_attribute("oiio:UnassociatedAlpha", 0) != 0;
  // Counts the host image's channels, not the file's: it starts from the full
  // Image::ColourChannels even when the file stores fewer, and adds one for each extra.
  const size_t channels = Image::ColourChannels + file.ExtraNames().size();
  if (channels > static_cast<size_t>(FloatPixel::MaxChannels))
    throw InputError(path + ": " + std::to_string(file.ExtraNames().size()) + " channels besides colour and alpha; at most " +
                     std::to_string(FloatPixel::MaxChannels - Image::ColourChannels) + " are supported");
  return file;
}

// Runs none of Open's checks on size, depth or windows, so the caller must pass a sound header.
// The path is only a label here, which makes Read, working from that path, unsuitable for such an
// image.
InputImage InputImage::Described(const std::string& name, OIIO::ImageSpec header) {
  InputImage described;
  described.path_ = name;
  described.format_ = "in memory";
  described.header_ = std::move(header);
  described.channels_ = MapChannels(name, described.header_);
  return described;
}

// Keeps the order of the channel list.
std::vector<std::string> InputImage::ExtraNames() const {
  std::vector<std::string> names;
  for (const FileChannel& channel : channels_)
    if (channel.role == FileChannel::Role::Extra) names.push_back(channel.name);
  return names;
}

// Takes the first channel that is not an extra; the header's overall format serves when there is
// none.
OIIO::TypeDesc InputImage::ColourType() const {
  for (const FileChannel& channel : channels_)
    if (channel.role != FileChannel::Role::Extra) return channel.type;
  return header_.format;
}

// Counts channels as Open's limit does, so a file with two extras is sized for
// Image::ColourChannels + 2.
size_t InputImage::HostImageBytes() const {
  return Image::BytesFor(header_.width, header_.height, Image::ColourChannels + static_cast<int>(ExtraNames().size()));
}

std::string InputImage::Summary() const {
  std::string names;
  for (const FileChannel& channel : channels_) names += (names.empty() ? "" : " ") + channel.name;
  std::string text = path_ + ": " + std::to_string(header_.width) + "x" + std::to_string(header_.height) + ", channels " +
                     names + ", " + ColourType().c_str() + " (" + format_ + ")";
  // The windows are mentioned only when they differ in position or size. A data window starting at
  // -64,-36 around a 1920x1080 display window adds "data window at -64,-36 in a 1920x1080 display
  // window".
  if (header_.x != header_.full_x || header_.y != header_.full_y || header_.width != header_.full_width ||
      header_.height != header_.full_height)
    text += ", data window at " + std::to_string(header_.x) + "," + std::to_string(header_.y) + " in a " +
            std::to_string(header_.full_width) + "x" + std::to_string(header_.full_height) + " display window";
  return text;
}

Ref<Image> InputImage::Read(Console& console) {
  const ReadPlan plan = PlanRead(path_, header_);
  // SIZE_MAX is the plan's mark for a size that cannot be handled, so it is refused before any
  // decoding starts.
  if (plan.hostBytes == SIZE_MAX) throw InputError(path_ + ": the image is too large to decode");
  return IsolatedRead(path_, header_, plan, console);
}

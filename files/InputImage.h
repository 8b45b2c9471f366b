#pragma once

#include <OpenImageIO/imageio.h>

#include <cstddef>
#include <string>
#include <vector>

#include "files/FileChannels.h"
#include "host/Image.h"
#include "host/RefObject.h"

class Console;

// Image files through OpenImageIO: EXR, TIFF, PNG, JPEG, DPX and the rest it reads, the
// format told by the file's contents. Pixels are taken as stored, converted to 32-bit
// float, with no colour transfer. Host images are premultiplied: a file that stores its
// colour unassociated from alpha (PNG, Targa, some TIFFs) is multiplied by alpha on
// reading, in float.

// An image file opened for reading: its header is read, its pixels not yet.
class InputImage {
 public:
  // Failure (input) for a file that is missing, unreadable, deep, a volume, empty, or
  // without a colour channel. Of a file of several parts or images the first is used,
  // with a warning naming the rest.
  static InputImage Open(const std::string& path, Console& console);
  // An image described by a header rather than a file: a caller's pixels, which the
  // writer lays out by it as it lays outputs out like their input. `name` stands for it
  // in messages; its channels are mapped as a file's.
  static InputImage Described(const std::string& name, OIIO::ImageSpec header);

  const std::string& Path() const { return path_; }
  // The first part's header: data and display windows, pixel aspect, compression and
  // the other metadata.
  const OIIO::ImageSpec& Header() const { return header_; }
  const std::vector<FileChannel>& Channels() const { return channels_; }
  std::vector<std::string> ExtraNames() const;
  // The type of the colour channels (of the first one, when they differ).
  OIIO::TypeDesc ColourType() const;
  // Bytes of one host image of this size and these channels.
  size_t HostImageBytes() const;
  // Whether the file stores colour unassociated from alpha.
  bool Unassociated() const { return unassociated_; }
  std::string Summary() const;

  // Reads the whole data window (an overscan larger than the display window included)
  // into a new host image: alpha 1 where the file has none.
  Ref<Image> Read(Console& console);

 private:
  std::string path_;
  std::string format_;  // the library's name of the file's format
  OIIO::ImageSpec header_;
  std::vector<FileChannel> channels_;
  bool unassociated_ = false;
};

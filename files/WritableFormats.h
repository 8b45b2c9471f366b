#pragma once

#include <string>

// The formats varnel writes: those whose writers pass the checks of the format tests
// (every output reads back whole, and a full disk is reported). An output named with any
// other extension is refused before anything is rendered. Left out on purpose:
// JPEG 2000 (the image library's writer leaves an empty file and reports success) and
// FITS (its writer corrupts memory on channels of different types).
struct WritableFormat {
  // The cheap whole-file check after a write, where the format has one.
  enum class Check {
    ChunkOffsets,  // EXR: every chunk lies inside the file
    StripOffsets,  // TIFF: every strip or tile lies inside the file
    Decode,        // no such check: the file is decoded whole
  };
  const char* name;        // the image library's name for it
  const char* title;       // for messages: "DPX"
  const char* extensions;  // the extensions that name it, space-separated
  Check check;
  // Whether its writer writes through varnel's checked file (see CheckedFile). The TIFF
  // writer reads nothing back through a file handed to it, and so cannot add the Exif
  // directory to such a file: it opens its own, and its file is checked once written.
  bool takesCheckedFile;
  bool holdsOrientation;   // keeps the Orientation tag
  bool holdsChannelTypes;  // per-channel types; otherwise every channel takes one type
  // The longest ImageDescription it keeps whole; 0 for any length.
  int descriptionLength;
  // The channel counts it holds, bit n for n channels; 0 for any. Its writer is never
  // handed another: some end the process on one (DPX), some drop channels (JPEG).
  unsigned channelCounts;

  bool Holds(size_t channels) const { return channelCounts == 0 || (channels < 32 && (channelCounts >> channels & 1u) != 0); }
  std::string ChannelCountsText() const;  // "1, 3 or 4"
};

// The writable format of an output file name, by its extension in any case; null for
// one not on the list.
const WritableFormat* WritableFormatFor(const std::string& path);
// Every writable format, in the order of the list.
const WritableFormat* WritableFormatsBegin();
const WritableFormat* WritableFormatsEnd();
// The extensions, for messages and help: ".exr, .tif, .tiff, ...".
std::string WritableExtensions();

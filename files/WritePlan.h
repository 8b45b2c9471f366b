#pragma once

#include <OpenImageIO/imageio.h>

#include <cstddef>
#include <vector>

#include "files/FileChannels.h"
#include "host/Image.h"

// How the pixels of one output file are laid out, decided once per file from the header
// its writer took: for each of the file's channels, where its values come from in the
// host images, whether colour is divided by alpha, the type it is stored in, and the
// range that type holds without clipping. PackRow packs rows by it; WriteStrips hands
// them to the writer.

// The values an integer type holds without clipping: those whose nearest code lies in
// its range, 0 to 1 (or -1 to 1 when signed) plus half a step either side. A value the
// type rounds into range anyway is no loss. Float types clip nothing.
struct ClipLimits {
  bool clips = false;
  float low = 0.0f;
  float high = 1.0f;
};
// `bits` is oiio:BitsPerSample (0, or the type's size, for all of its bits).
ClipLimits LimitsOf(OIIO::TypeDesc type, int bits);

// Where one file channel's values come from.
struct ChannelSource {
  const Image* image;
  int from;             // offset in the host pixel, or GreyOffset (the mean of red, green and blue)
  bool divided = false; // colour divided by the pixel's alpha, for a format that stores it unassociated
};

// Where a file's channels (see MapChannels) come from in one host image: SourceOffset's
// place, NoOffset for an extra channel the image lacks; red, green, blue and grey
// divided by alpha when the file stores colour unassociated from alpha.
std::vector<ChannelSource> SourcesIn(const Image& image, const std::vector<FileChannel>& channels, bool unassociated);

struct WritePlan {
  struct Column {
    ChannelSource source;
    ClipLimits limits;    // of the type the file stores
    OIIO::TypeDesc type;  // as handed to the writer
    size_t at = 0;        // byte offset in a pixel as handed over
  };
  std::vector<Column> columns;  // in file order
  int width = 0;
  int height = 0;
  // What the writer is handed: the file's one type; TypeUnknown for a file of a type per
  // channel (each column's type); float when the writer is to convert itself (it dithers).
  OIIO::TypeDesc format;
  size_t pixelBytes = 0;  // of a pixel as handed over

  bool PerChannel() const { return format == OIIO::TypeUnknown; }
  size_t RowBytes() const { return pixelBytes * static_cast<size_t>(width); }
};

// The plan for a file whose writer took `header` (out->spec() once opened): its channels
// come from `sources`, one per channel of the header, in order, every image of the
// header's size.
WritePlan PlanWrite(const OIIO::ImageSpec& header, const std::vector<ChannelSource>& sources);

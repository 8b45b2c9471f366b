#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CheckedFile;

// A layered Photoshop document (.psd), written from Adobe's public description of the
// format: the file header, the image resources (ICC profile, XMP, version information),
// the layer records with their channels, and the merged image that readers without
// layers show. RGB only, 8 or 16 bits per channel or 32-bit float; channels are stored
// raw (uncompressed), big-endian, which every reader takes and which lets each strip of
// rows be written at its place as soon as it is made. A document is at most 30,000
// pixels on a side (beyond that the format is PSB, which this writer does not make).

enum class PsdDepth { Uint8 = 8, Uint16 = 16, Float32 = 32 };

size_t BytesPerValue(PsdDepth depth);

struct PsdLayer {
  enum class Kind {
    Pixels,     // a layer of pixels the size of the document
    GroupOpen,  // a group's own record: its name and blend mode; it stands above its layers
    GroupEnd,   // the marker below a group's layers (Photoshop names it "</Layer group>")
  };
  Kind kind = Kind::Pixels;
  std::string name;  // UTF-8
  std::string blend = "norm";  // the format's four-letter blend mode key: "norm", "lLit", "pass"
  bool visible = true;
  bool clipped = false;        // clipped to the layer below: shown only where that one is
  bool transparency = false;   // carries its own alpha (channel -1); opaque otherwise
};

struct PsdDocument {
  int width = 0;
  int height = 0;
  PsdDepth depth = PsdDepth::Uint16;
  bool transparency = false;   // the merged image carries alpha
  std::string iccProfile;      // bytes; empty for none
  std::string xmp;             // an XMP packet; empty for none
  std::vector<PsdLayer> layers;  // bottom first, as the format stores them
};

// Where the channels of one strip of rows go: for each channel of the plane (red, green,
// blue, then alpha when it has one), `rows` rows of `width` values of the document's
// depth, big-endian, one row after another.
struct PsdStrip {
  size_t plane;  // index of a Pixels layer in the document, or layers.size() for the merged image
  int y0, y1;    // rows [y0, y1)
  std::vector<unsigned char*> channels;
};

// Fills a strip. Called on several threads at once, for different strips.
using PsdStripFill = std::function<void(const PsdStrip& strip)>;

// Why the document cannot be written (too large for the format, a depth or name it
// cannot hold), or empty.
std::string PsdRefusal(const PsdDocument& document);

// Writes the document to `file` (from its start), the pixels from `fill`, strips made
// on the process's pool. A write that fails is kept by the file, for
// CheckedFile::Finish to tell; a fill that throws is rethrown.
void WritePsd(CheckedFile& file, const PsdDocument& document, const PsdStripFill& fill);

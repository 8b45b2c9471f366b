#pragma once

// Damaged copies of small image files the tests write themselves: cut short at several
// lengths, and with one header field each set to a value the rest of the file does not
// bear out (a larger height, an unknown compression, a data offset past the end, a
// strip of a billion rows, a palette without its colours, a channel type its data does
// not have). A correct reader answers each with an error, or, when what
// is left still holds the whole image, with the intact file's pixels.

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

struct DamagedFile {
  std::string name;   // says what was done: "tiff-zip.cut-40%", "bmp.height-x2"
  std::string bytes;  // the file
  // Read as it stands, the reader would give values it never wrote: refused only where
  // malloc hands out memory that two reads see differently (glibc's, not a sanitizer's).
  bool unwrittenValues = false;
};

// An intact file of one kind and what the generator makes of it.
struct DamagedKind {
  std::string name;       // "tiff-zip", "exr-tiled", ...
  std::string extension;  // ".tif"
};

inline void PrintTo(const DamagedKind& kind, std::ostream* out) { *out << kind.name; }

// The kinds of intact file: TIFF (zip, uncompressed, tiled float, planar, palette),
// JPEG, PNG, EXR (scanline, tiled), DPX, BMP, Targa, IFF, PNM (binary PPM), PFM and PSD
// (8 and 16 bits).
std::vector<DamagedKind> DamagedKinds();

// Writes the intact file of `kind` at `path` (with OpenImageIO) and returns its bytes.
std::string WriteIntact(const DamagedKind& kind, const std::filesystem::path& path);

// The damaged copies of `intact`, a file of `kind`.
std::vector<DamagedFile> Damage(const DamagedKind& kind, const std::string& intact);

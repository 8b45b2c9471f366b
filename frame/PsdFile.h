#pragma once

#include <optional>
#include <string>
#include <vector>

#include "files/PsdDocument.h"
#include "files/WriteCheck.h"
#include "frame/FramePattern.h"
#include "frame/ToolOptions.h"
#include "host/Image.h"

class Console;
class FrameFiles;
class InputImage;

// The layered document of a render (--psd FILE.psd), which painting programs open as a
// ready stack: bottom to top, the input ("Input", hidden), then a group "Frequency
// separation" (normal, so composited on its own) holding "LowFreq" (normal) under
// "HighFreq" (Linear Light, clipped to LowFreq), which together show the Output; the
// document's merged image is the Output. RGB, with alpha when the input has it: the
// stack's layers take the Output's alpha (LowFreq holds it, HighFreq is clipped to it),
// so that the stack shows the Output's transparency too. See PsdStackRow.h for the
// values. The input's ICC profile goes in the document; an input without one gets
// sRGB's, or a linear sRGB profile when its values are linear (float or half, or said
// linear by its file).

struct PsdJob {
  std::string name;                     // as given
  std::optional<FramePattern> pattern;  // set when the job is a sequence
  PsdDepth depth = PsdDepth::Uint16;    // --psd-type, else 16 bits
  std::vector<const LinkOption*> outputs;  // Output, LowFreq and HighFreq, in that order
  Verify verify = Verify::Structure;    // --verify
};

// --psd-type's names: uint8, uint16, float.
std::optional<PsdDepth> ParsePsdDepth(const std::string& text);
const char* PsdDepthName(PsdDepth depth);

// Bytes writing a document holds besides the images (its strips, and the read-back of
// its merged image), for a frame of this size on `threads`.
size_t PsdWritingBytes(int width, int height, PsdDepth depth, int threads);

// Writes the document through `files` from the render's Output, LowFreq and HighFreq
// (`stack`, in that order) and the input's pixels, carrying `settings` in its XMP (as
// the description, dc:description). The file counts as written once it reads back as a
// fresh reader sees it (its merged image decoded; every layer with Verify::Full).
// Output Failures name the file.
void WritePsdFile(const std::string& path, const PsdJob& psd, const std::string& settings, const std::vector<const Image*>& stack,
                  const Image& input, const InputImage& source, FrameFiles& files, Console& console);

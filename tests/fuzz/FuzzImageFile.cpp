// varnel's image-file layer fed small files: the first byte of the fuzz input picks the
// file's format (EXR, TIFF, PNG or JPEG), the rest is the file. It is opened and
// read as varnel reads an input (channel mapping, data windows, tiles, types), with the
// memory check varnel makes before reading, then written back through varnel's writer,
// as each kind of output, to a format the second byte picks, in the private fuzz folder.
//
// Checked beyond crashes: only Failures leave the reader and the writer (and, from the
// reader, the host's refusal to allocate an image); the image read has the header's
// size; no temporary file is ever left.
#include <cstdint>
#include <fstream>
#include <string>

#include "files/OutputImage.h"
#include "files/SafeOutput.h"
#include "host/HostError.h"
#include "host/Image.h"
#include "support/Console.h"
#include "support/Failure.h"
#include "tests/fuzz/FuzzFolder.h"

namespace {

const char* const Extensions[] = {"exr", "tif", "png", "jpg", "dpx"};
// Formats read. DPX is written but not read here: the image library's DPX reader (2.4,
// as Debian 12 ships it) ends the process on some malformed headers while it opens them,
// before varnel sees anything (the input is kept in tests/fuzz/library-aborts/).
constexpr int ReadFormats = 4;
// A 256x256 RGBA image: enough for what a small file can hold, and quick to read.
constexpr size_t MemoryLimit = size_t{1} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const FuzzFolder folder;
  Console& console = SilentConsole();
  static const bool limited = (Image::SetMemoryLimit(MemoryLimit), true);
  (void)limited;
  if (size < 2) return 0;
  const std::string path = std::string("file.") + Extensions[data[0] % ReadFormats];
  const std::string written = std::string("out.") + Extensions[data[1] % 5];
  const int kind = data[1] / 5 % 3;  // the main output, a colour output, a data output
  {
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(data + 2), static_cast<std::streamsize>(size - 2));
  }

  try {
    InputImage input = InputImage::Open(path, console);
    // As varnel does before reading: an image above the memory limit is refused.
    if (input.HostImageBytes() > MemoryLimit) throw ProcessingError("above the memory limit");
    (void)input.Summary();
    Ref<Image> image;
    try {
      image = input.Read(console);
    } catch (const HostError&) {
      throw ProcessingError("the host refused the image");
    }
    if (image->Width() != input.Header().width || image->Height() != input.Header().height) __builtin_trap();
    OutputLayout layout;
    layout.label = "Output";
    layout.withExtras = kind == 0;
    layout.data = kind == 2;
    FrameFiles files;
    WriteImage(written, *image, input, layout, files, console);
    files.Commit();
  } catch (const Failure&) {
  }
  for (const std::string& name : folder.Files())
    if (name[0] == '.') __builtin_trap();  // a temporary file left behind
  return 0;
}

#pragma once

#include <OpenImageIO/imageio.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What opening an image file tells varnel: the first part's header, the format's name
// and the names of the parts left out. It is learnt in the decoder's child process
// (see DecoderProcess.h) and handed back as bytes.
struct FileHeader {
  OIIO::ImageSpec header;
  std::string format;
  std::vector<std::string> leftOut;
};

// A part's name for messages: its "name", else "part N" (counting from 1).
std::string PartName(const OIIO::ImageSpec& header, int part);

// Every field and attribute, with its exact type and value: the header read back is
// the one written, so an output laid out like it is laid out like the file. Attributes
// holding pointers have no meaning in another process and are left out.
std::string ToBytes(const FileHeader& file);
// Nothing for bytes that ToBytes did not make.
std::optional<FileHeader> FromBytes(std::string_view bytes);

#pragma once

#include <OpenImageIO/imageio.h>

#include <string>

#include "files/WritableFormats.h"

// How a written file is checked before it takes its name (--verify).
enum class Verify {
  Structure,  // the header read back, and the format's cheap whole-file check
  Full,       // the header read back, and every pixel decoded
};

// Checks a file just written, as a fresh reader sees it: it opens with the header that
// was meant (size, channels and their types), and passes the format's whole-file check
// (see WritableFormat::Check), or is decoded whole when `verify` is Full. `path` is the
// output's name, for the message. An output Failure naming what is wrong otherwise.
void CheckWritten(const std::string& file, const std::string& path, const OIIO::ImageSpec& meant,
                  const WritableFormat& format, Verify verify);

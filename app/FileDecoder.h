#pragma once

#include <cstddef>
#include <string>

#include "app/HeaderBytes.h"

// The image library's calls on an input file, and nothing else: varnel runs them in a
// child process of their own (DecodeChild.h) so that a fault of the library on a
// damaged file costs that file only. Both throw an input Failure naming the file and
// the library's reason. Every read call's result is checked together with the reader's
// error state, since some of the library's readers (TIFF, JPEG, IFF, BMP) report a
// failed strip there and return success.

// Opens the file and reads its header: the first part's, the parts' names, the format.
FileHeader DecodeHeader(const std::string& path);

// Bytes of the whole data window of `header` as 32-bit float in the file's channel
// order, pixel after pixel, row after row; 0 when that does not fit in a size_t.
size_t DecodedBytes(const OIIO::ImageSpec& header);

// Opens the file again and reads its first part's whole data window into `pixels`
// (DecodedBytes(header) of them, laid out as that says). A file whose header is no
// longer `header` is refused.
void DecodePixels(const std::string& path, const OIIO::ImageSpec& header, float* pixels);

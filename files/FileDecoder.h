#pragma once

#include <cstddef>
#include <string>

#include "files/HeaderBytes.h"
#include "files/ReadPlan.h"

// The image library's calls on an input file, and nothing else: varnel runs them in a
// child process of their own (DecoderProcess.h) so that a fault of the library on a
// damaged file costs that file only. Both throw an input Failure naming the file and
// the library's reason. Every read call's result is checked together with the reader's
// error state, since some of the library's readers (TIFF, JPEG, IFF, BMP) report a
// failed strip there and return success.

// Opens the file and reads its header: the first part's, the parts' names, the format.
FileHeader DecodeHeader(const std::string& path);

// Opens the file again and reads its first part's whole data window into `host`, laid
// out as `plan` (made from `header`) says: plan.hostBytes, every value written, row
// padding included. The library is asked for plan.rowsPerRead rows at a time in the
// file's own type, and each batch of rows is unpacked on the host's thread pool. A file
// whose header is no longer `header` is refused.
//
// Confirmed, for a process of its own (the decoder's children): the memory malloc gives
// the library is filled with one pattern for the read, and the first rows are read
// once more with memory of another pattern; a file whose rows then differ gives values
// its reader never wrote, and is refused. The patterns are malloc's own (M_PERTURB),
// which the whole process then pays for.
enum class ReaderMemory { AsItComes, Confirmed };
void DecodePixels(const std::string& path, const OIIO::ImageSpec& header, const ReadPlan& plan, float* host,
                  ReaderMemory memory = ReaderMemory::AsItComes);

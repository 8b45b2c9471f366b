#pragma once

#include <OpenImageIO/imageio.h>

#include <optional>
#include <string>

struct WritableFormat;

// How the outputs are encoded, as chosen on the command line: the compression
// (--compression NAME[:LEVEL], spelt as oiiotool spells it) and the data type of each
// output (-d for all, --output-type, --lowfreq-type, --highfreq-type for one).
//
// The compressions each format takes:
//   EXR   none, rle, zips, zip, piz, pxr24, b44, b44a, dwaa, dwab;
//         zip:LEVEL (1 to 9), dwaa:LEVEL and dwab:LEVEL (1 to 10000; 45 by default)
//   TIFF  none, lzw, zip or deflate (zip:LEVEL, 1 to 9), packbits
//   PNG   zip:LEVEL (0 to 9; zip alone is 6): PNG files are always deflated
//   JPEG  jpeg:QUALITY (1 to 100)
// Other formats take none. Without --compression an output takes the input's where its
// format holds it (the image library's writer drops a name it does not know), else the
// format's default; a data output (the detail) takes the input's only when it is
// lossless, and the format's lossless default (zip) in place of a lossy one.

// The compression `text` as an output of `format` takes it, in lower case ("zip:6"), or
// a usage Failure naming the output (`label`, `path`) and the compressions its format
// takes. Called for every output before any work is done.
std::string CheckCompression(const std::string& text, const WritableFormat& format, const std::string& label,
                             const std::string& path);

// Whether a checked compression changes the values stored (pxr24, b44, b44a, dwaa,
// dwab, jpeg), rather than only how they are packed.
bool IsLossyCompression(const std::string& compression);

// The compression a data output of `format` takes in place of the input's (`input`
// its header), stored as `type`, when --compression gives none: "zip" when the input's
// is lossy and one the format's writer would keep (EXR b44, b44a, dwaa, dwab, and pxr24
// on float; TIFF jpeg), for the detail's values must come back as computed; nothing when
// the input's stays. A format that is lossy in itself (JPEG) stays so.
std::optional<std::string> LosslessForData(const OIIO::ImageSpec& input, const WritableFormat& format, OIIO::TypeDesc type);
// The line that says so, once: "HighFreq is written with zip, not the input's dwab, ...".
std::string DataCompressionNote(const std::string& label, const OIIO::ImageSpec& input, const std::string& lossless);

// Sets a checked compression in an output's header, in the attributes its format's
// writer reads ("compression"; PNG's "png:compressionLevel").
void SetCompression(OIIO::ImageSpec& header, const std::string& compression, const WritableFormat& format);

// A warning when an output asked to be written as `asked` (by `option`, "-d" or
// "--highfreq-type") was written as `written` (WriteReport::type), which its format
// holds in its place: "LowFreq is written as uint8, not float (-d): PNG files of its
// channels hold no float". Empty when they agree, or when no type was asked.
std::string TypeWarning(const std::string& label, const std::optional<std::string>& asked, const std::string& option,
                        const std::string& written, const WritableFormat& format);

#pragma once

#include <OpenImageIO/imageio.h>

#include <optional>
#include <string>

struct WritableFormat;

// What an output's metadata says of it, on top of what it keeps of the input's: varnel
// made it (Software "varnel VERSION", in place of the input's Software, history and
// document identity),
// with which settings (ImageDescription, and the EXR attribute varnel:Settings), and,
// for a data layer, that it is data, not colour: its colour-space tags (colour space,
// gamma, ICC profile, Exif ColorSpace, chromaticities) are dropped, and it says so
// (ImageDescription, and the EXR attribute varnel:Data). A format that keeps only a
// short ImageDescription (DPX, Targa, SGI) gets the data label alone. A format that
// holds no orientation is handed none, so that its writer never acts on one.
void LabelOutput(OIIO::ImageSpec& header, const std::string& label, bool data, const std::string& settings,
                 const WritableFormat& format);

// Colour management's labels: a colour output converted to `colourSpace` is tagged with
// it (oiio:ColorSpace, and varnel:ColorSpace, which an EXR keeps), its ICC profile
// dropped when the space changed; a data output names the working space it was made in
// (varnel:WorkingSpace) and no colour space.
void LabelColourSpace(OIIO::ImageSpec& header, bool data, const std::optional<std::string>& colourSpace,
                      const std::optional<std::string>& workingSpace);

// An output keeps its input's DateTime, the time of the picture; for an input without
// one it is the input file's modification time (UTC). Left without, the image library's
// writers stamp the time of writing, and the same render would not give the same bytes.
void TimeOfPicture(OIIO::ImageSpec& header, const std::string& sourcePath);

// What is wrong with a header's ICC profile (the attribute ICCProfile) that makes it no
// profile at all: shorter than a profile's header and tag count, a length in its header
// other than its own, no "acsp" signature, or a tag that lies past its end. Empty when
// it holds together, or there is none. Some writers refuse such a profile (PNG's), the
// others would copy it on; an output goes without it (see DropMalformedProfile).
std::string ProfileFault(const OIIO::ImageSpec& header);
// Drops a profile that ProfileFault finds fault with; whether it did.
bool DropMalformedProfile(OIIO::ImageSpec& header);
// Drops the profile and what the reader made of it (the attributes ICCProfile:...).
void DropProfile(OIIO::ImageSpec& header);

// A pixel aspect ratio no writer takes (not finite, or beyond a millionth to a million,
// where the EXR writer refuses the file): a damaged header's, dropped; whether it was.
bool DropUnwritableAspect(OIIO::ImageSpec& header);

#pragma once

#include <OpenImageIO/imageio.h>

#include <string>

struct WritableFormat;

// What an output's metadata says of it, on top of what it keeps of the input's: varnel
// made it (Software "varnel VERSION", in place of the input's Software, history, time
// of making and document identity),
// with which settings (ImageDescription, and the EXR attribute varnel:Settings), and,
// for a data layer, that it is data, not colour: its colour-space tags (colour space,
// gamma, ICC profile, Exif ColorSpace, chromaticities) are dropped, and it says so
// (ImageDescription, and the EXR attribute varnel:Data). A format that keeps only a
// short ImageDescription (DPX, Targa, SGI) gets the data label alone. A format that
// holds no orientation is handed none, so that its writer never acts on one.
void LabelOutput(OIIO::ImageSpec& header, const std::string& label, bool data, const std::string& settings,
                 const WritableFormat& format);

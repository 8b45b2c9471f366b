#pragma once

#include <OpenImageIO/color.h>

#include "files/DisplaySolo.h"

// The row kernel of a colour layer shown through a display and view of the colour
// config (DisplayCurve::View in DisplayTransform.h): OpenColorIO's display-view
// processor, as the image library's ColorConfig makes it, from the space the values
// are stored in to the display's codes. Per pixel of the row, into `rgba` (red, green,
// blue and a 1 the processor leaves, 4 * width floats: OpenColorIO's own layout, which
// it processes without a copy):
//   (r, g, b) * scale, scale = 2^exposure, on the values as stored, then the processor;
//   for a solo of red, green, blue or the Rec. 709 luminance of the three (of the values
//   as stored), that one value v goes through as the grey (v, v, v).
// Alpha does not go through: a solo of alpha shows as stored, without this kernel.
// `bgra` is the host's pixel order (blue, green, red, alpha), a pixel every `channels` floats.
// The processor runs over the whole row at once, so the caller's strips of rows may go
// to threads in any split and give the same values.
void ViewRow(const OIIO::ColorProcessor& processor, const float* bgra, int width, int channels, float scale,
             DisplaySolo solo, float* rgba);

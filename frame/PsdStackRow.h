#pragma once

#include <cstddef>
#include <cstdint>

#include "files/PsdDocument.h"
#include "render/LayerStack.h"

// The values of a layered document's planes, from the render's rows. Host images are
// premultiplied; the document stores colour unassociated from alpha, so every colour is
// divided by the alpha of the layer it goes in (the input's own, and for the stack the
// Output's, which both of its layers take).
//
// The stack's two layers are rounded together as render/LayerStack.h says, so that in 8
// and 16 bits it shows the merged image's codes exactly.

// One row of an image as the host lays it out: `step` floats from one pixel to the next,
// blue, green, red and alpha first.
struct HostRow {
  const float* pixels;
  int step;
};

// A layer's row (`channels` red, green, blue, then alpha when not null) from the
// image's row, colour divided by its alpha.
void EncodeColourRow(HostRow image, int width, PsdDepth depth, unsigned char* const channels[4]);
// The merged image's row: its colour over white, as the format keeps a merged image
// with transparency (premultiplied colour + 1 - alpha; in 8 and 16 bits the colour held
// to 0..alpha, and white where alpha is 0), and its alpha. Returns how many
// values an integer type clipped: whose nearest code is outside its range, and NaN.
size_t EncodeMergedRow(HostRow image, int width, PsdDepth depth, unsigned char* const channels[4]);

// LowFreq's or HighFreq's row of the stack (red, green, blue; LowFreq's alpha too when
// channels[3] is not null, the Output's alpha), from the three outputs' rows.
void EncodeStackRow(bool detail, HostRow low, HostRow highFreq, HostRow output, int width, PsdDepth depth,
                    unsigned char* const channels[4]);

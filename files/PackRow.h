#pragma once

#include <cstddef>

#include "files/WritePlan.h"

// Packs row `y` of a plan's channels into `to`, one row as the writer is handed it (the
// plan's pixelBytes a pixel): each channel's value taken from its host image (red,
// green and blue averaged for grey, colour divided by a non-zero alpha where the plan
// says so), then stored in the channel's type by the image library's own conversion, so
// that the bytes are those its writer would make of the same float values (a 10- or
// 12-bit DPX or TIFF takes 16-bit codes, which its writer cuts to its bits). `values`
// is the caller's scratch of the plan's width times its channel count; nothing is
// allocated. Returns how many values the file's types clip (see ClipLimits), NaN
// included.
size_t PackRow(const WritePlan& plan, int y, float* values, unsigned char* to);

// The size PackRow's scratch takes, in floats.
size_t PackRowScratch(const WritePlan& plan);

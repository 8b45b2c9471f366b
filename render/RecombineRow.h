#pragma once

#include "render/RenderState.h"

// Row y of a recombine: the output of layers read back from files, pixel by pixel as
// the row pass makes it (see Recombination.h), with SrcImage the source P (its alpha
// and further channels pass through), HighImage the detail D, LowImage the "Low"
// blur L and DstImage the output, all of one size. In a mode other than RGB and HSV
// the output is P. Reads row y of the first three and writes row y of the output only.
void RecombineRow(const RenderState& state, int y);

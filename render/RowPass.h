#pragma once

#include "render/RenderState.h"

// One row y of the render. Per pixel, with P the source, H the "High" blur and L the
// "Low" blur:
//  - RGB mode: the detail D.c = HighFreqValue(P.c, H.c, blend) for red, green and blue,
//    with P's alpha (and H's further channels), is written over H, and the output is
//    Recombine(D.c, L.c) with P's alpha and further channels;
//  - any other mode: H is left alone and the output is P.
// Reads row y of the source and both blurs, writes row y of the "High" blur and the
// output, and nothing else, so rows may run at the same time.
void RowPass(const RenderState& state, int y);

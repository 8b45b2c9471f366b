#pragma once

#include "render/RenderState.h"

// One row y of the render. Per pixel, with P the source, H the "High" blur and L the
// "Low" blur, in RGB and HSV mode:
//  - the detail D.c = HighFreqValue(P.c, H.c, blend) for red, green and blue, with P's
//    alpha (H's further channels are kept), is written over H;
//  - RGB mode: the output colour is Recombine(D.c, L.c);
//  - HSV mode: the colour Recombine(D.c, L.c) is taken to HSV, and hue, saturation and
//    value each come from it or, where ApplyHue/ApplySat/ApplyVal is 0, from P's HSV;
//    the result goes back to RGB;
//  - then a channel whose "Channels" box is off keeps P's value; alpha and further
//    channels are P's.
// In any other mode H is left alone and the output is P.
// Reads row y of the source and both blurs, writes row y of the "High" blur and the
// output, and nothing else, so rows may run at the same time.
void RowPass(const RenderState& state, int y);

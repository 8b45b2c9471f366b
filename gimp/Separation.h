#pragma once

#include <libgimp/gimp.h>

#include "gimp/LayerRender.h"

// The layers the filter adds: a group "Frequency separation" just above the layer it
// ran on, holding "HighFreq" (Linear Light, opaque, clipped to what is below it) over
// "LowFreq" (normal, with the Output's alpha), so that the group shows the Output.
// HighFreq blends and composites in the space the image's values are stored in (linear
// light for a linear precision, perceptual otherwise), as the render took them. The
// group takes the layer's mode, opacity and compositing, so it shows in the image as the
// layer did; the layer is hidden unless the group covers it whole (opaque, normal, at
// full opacity), as it would show through the stack or be composited twice. One undo
// step.
struct Separation {
  gint32 group, low, detail;
};

Separation AddSeparation(gint32 image, gint32 layer, const LayerRender& render, bool masks);

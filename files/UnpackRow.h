#pragma once

#include <cstddef>

#include "files/ReadPlan.h"

// The row kernel of reading: one row as the library read it (plan.readType, the file's
// channels pixel after pixel) becomes one host row. Every value of the host row is
// written, its padding included (0), so that memory reused from an earlier frame keeps
// nothing of it. Values are converted to float as the library converts them, then
// routed to their host channels; alpha is filled with 1 where the file has none, and
// colour stored unassociated is multiplied by alpha, in float.
//
// `scratch` holds plan.width * plan.fileChannels floats; it is not needed (may be null)
// when the plan reads float.
void UnpackRow(const ReadPlan& plan, const void* fileRow, float* hostRow, float* scratch);

// Floats of scratch one row needs.
size_t UnpackScratch(const ReadPlan& plan);

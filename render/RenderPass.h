#pragma once

#include "render/RenderState.h"

class Input;
class Output;
class Request;
class ThreadedOperator;

// The handles a render reads its settings from and hands its images to.
struct RenderLinks {
  Input* High;
  Input* Low;
  Input* Blend;
  Input* Colorspace;
  Input* Hue;
  Input* Sat;
  Input* Val;
  Input* Red;
  Input* Green;
  Input* Blue;
  Input* Image;
  Output* OutImage;
  Output* OutLowFreq;
  Output* OutHighFreq;
};

// Answers one render request: snapshots the settings into `state`, asks the host for
// the "High" and "Low" blurs of the input and a new output image, runs the row pass
// over every row on the operator's threads, and hands the detail to "HighFreq", the
// "Low" blur to "LowFreq" and the new image to "Output". Without an input image only
// "Output" is set, to no image, and nothing is made. Host exceptions pass through,
// leaving the outputs not yet set unset.
void RenderPass(ThreadedOperator& op, Request* request, const RenderLinks& links, RenderState& state);

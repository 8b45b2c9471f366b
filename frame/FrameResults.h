#pragma once

#include <vector>

#include "host/Image.h"
#include "host/Parameter.h"
#include "host/RefObject.h"

// The render stage of a frame: its controls set, the tool run on the inputs read, the
// mask applied and the colour outputs converted to the output space. What the tool
// made, for the write stage.
struct FrameResults {
  std::vector<Ref<Parameter>> outputs;  // one per job output, in order
  std::vector<Ref<Parameter>> layers;   // one per --layers output
  std::vector<Ref<Parameter>> psd;      // --psd's Output, LowFreq and HighFreq
  Ref<Image> input;                     // the main input, for --psd's input layer
};

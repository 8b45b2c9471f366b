#include "frame/Frame.h"

#include "frame/FrameRead.h"
#include "frame/FrameWrite.h"
#include "frame/Render.h"

void RenderFrame(const Job& job, std::optional<long long> frame, Console& console, FrameStats* stats) {
  FrameStats unused;
  FrameStats& measured = stats ? *stats : unused;
  FrameInputs inputs = OpenFrame(job, frame, console, measured);
  ReadFrame(job, inputs, console, measured);
  FrameResults results = RenderInputs(job, inputs, console, measured);
  inputs.images.clear();  // the outputs hold what they need of them
  WriteFrame(job, inputs, results, console, measured);
}

#include "frame/Frame.h"

#include "frame/FrameRead.h"
#include "frame/FrameWrite.h"
#include "frame/Render.h"
#include "frame/RenderImagesAhead.h"
#include "support/StageTimer.h"

void RenderFrame(const Job& job, std::optional<long long> frame, Console& console, FrameStats* stats) {
  FrameStats unused;
  FrameStats& measured = stats ? *stats : unused;
  FrameInputs inputs = OpenFrame(job, frame, console, measured);
  {
    // The render's images are made while the decoder's child reads the file; what is
    // left to wait for counts as reading.
    RenderImagesAhead ahead(inputs.memory);
    ReadFrame(job, inputs, console, measured);
    const StageTimer waiting(measured.read);
    ahead.Wait();
  }
  FrameResults results = RenderInputs(job, inputs, console, measured);
  inputs.images.clear();  // the outputs hold what they need of them
  WriteFrame(job, inputs, results, console, measured);
}

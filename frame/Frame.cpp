#include "frame/Frame.h"

#include "frame/FrameRead.h"
#include "frame/FrameWrite.h"
#include "frame/Render.h"
#include "frame/RenderImagesAhead.h"
#include "support/StageNotice.h"
#include "support/StageTimer.h"

void RenderFrame(const Job& job, std::optional<long long> frame, Console& console, FrameStats* stats,
                 const std::string* stagesToldAs) {
  FrameStats unused;
  FrameStats& measured = stats ? *stats : unused;
  Console* told = stagesToldAs ? &console : nullptr;
  const std::string label = stagesToldAs ? *stagesToldAs : std::string();
  std::optional<StageNotice> reading(std::in_place, told, label, StageNotice::Stage::Read);
  FrameInputs inputs = OpenFrame(job, frame, console, measured);
  {
    // The render's images are made while the decoder's child reads the file; what is
    // left to wait for counts as reading.
    RenderImagesAhead ahead(inputs.memory);
    ReadFrame(job, inputs, console, measured);
    const StageTimer waiting(measured.read);
    ahead.Wait();
  }
  reading.reset();
  FrameResults results = [&] {
    const StageNotice rendering(told, label, StageNotice::Stage::Render);
    return RenderInputs(job, inputs, console, measured);
  }();
  inputs.images.clear();  // the outputs hold what they need of them
  const StageNotice writing(told, label, StageNotice::Stage::Write);
  WriteFrame(job, inputs, results, console, measured);
}

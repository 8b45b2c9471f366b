#include "frame/FrameRead.h"


#include "files/FileDigest.h"
#include "frame/FrameChecks.h"
#include "frame/Job.h"
#include "frame/StageFailure.h"
#include "host/Link.h"
#include "host/Operator.h"
#include "support/Console.h"
#include "support/Failure.h"
#include "support/StageTimer.h"

namespace {

// The frame's memory, once CheckMemory has let it through: the input images, and what
// the render makes besides, each image of the main input's size.
void CountMemory(FrameInputs& frame, size_t outputs) {
  const size_t each = frame.files.front().HostImageBytes();
  frame.inputBytes = each * frame.files.size();
  frame.eachOutput = each + each / 2;
  frame.outputBytes = frame.eachOutput * outputs;
  frame.scratchBytes = each;
  frame.frameBytes = frame.inputBytes + each * outputs;
}

}  // namespace

std::string FrameFileName(const std::string& name, const std::optional<FramePattern>& pattern,
                          std::optional<long long> frame) {
  return pattern && frame ? pattern->Name(*frame) : name;
}

FrameInputs OpenFrame(const Job& job, std::optional<long long> frame, Console& console, FrameStats& stats) {
  const StageTimer timer(stats.read);
  FrameInputs opened;
  opened.frame = frame;
  for (const Job::File& file : job.inputs)
    opened.files.push_back(InputImage::Open(FrameFileName(file.name, file.pattern, frame), console));
  for (const Job::File& file : job.outputs) {
    const std::string name = FrameFileName(file.name, file.pattern, frame);
    CheckOutput(name);
    CheckWritable(name, opened.files.front(), file.layout);
  }
  if (job.layers) CheckOutput(FrameFileName(job.layers->name, job.layers->pattern, frame));
  CheckMemory(opened.files, job.tool->Outputs().size(), job.memoryLimit);
  CountMemory(opened, job.tool->Outputs().size());
  for (const InputImage& input : opened.files) console.Note(input.Summary());
  if (job.colour) opened.colour = SettleColour(*job.colour, opened.files.front());
  return opened;
}

void ReadFrame(const Job& job, FrameInputs& inputs, Console& console, FrameStats& stats) {
  const StageTimer timer(stats.read);
  const std::optional<FrameColour>& colour = inputs.colour;
  try {
    for (size_t i = 0; i < inputs.files.size(); ++i) {
      inputs.images.push_back(inputs.files[i].Read(console));
      if (colour && i == 0 && colour->input != colour->working) {
        job.colour->config->Convert(*inputs.images.back(), colour->input, colour->working);
        console.Note("converted " + inputs.files[i].Path() + " from " + colour->input + " to the working space " +
                     colour->working);
      }
    }
    if (job.mask) {
      inputs.mask = ReadMask(*job.mask, inputs.frame, inputs.images.front()->Width(), inputs.images.front()->Height(), console);
      inputs.maskDigest = FileDigest(MaskFileName(*job.mask, inputs.frame));
    }
  } catch (...) {
    ThrowStageFailure(FrameStage::Read, inputs.files.front().Path());
  }
}

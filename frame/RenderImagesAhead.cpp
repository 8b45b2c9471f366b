#include "frame/RenderImagesAhead.h"

#include <algorithm>
#include <system_error>

#include "frame/FrameMemory.h"
#include "host/Image.h"
#include "host/ImageMemory.h"

namespace {

int OutputsToMake(const FrameMemory& memory) {
  if (memory.eachOutput == 0) return 0;
  const size_t whileRead = FrameMemory::Sum(memory.Read(), memory.outputs);
  return whileRead <= std::max(memory.Render(), memory.Write()) ? static_cast<int>(memory.outputs / memory.eachOutput) : 0;
}

}  // namespace

RenderImagesAhead::RenderImagesAhead(size_t bytes, int count) {
  if (bytes == 0 || count <= 0) return;
  try {
    maker_ = std::thread([bytes, count] {
      try {
        ImageMemory::Prepare(bytes, count, Image::MemoryLimit());
      } catch (...) {
        // Images not made ahead are made by the render, which reports what fails.
      }
    });
  } catch (const std::system_error&) {
    // No thread to spare: the render makes them.
  }
}

RenderImagesAhead::RenderImagesAhead(const FrameMemory& memory) : RenderImagesAhead(memory.eachOutput, OutputsToMake(memory)) {}

void RenderImagesAhead::Wait() {
  if (maker_.joinable()) maker_.join();
}

RenderImagesAhead::~RenderImagesAhead() { Wait(); }

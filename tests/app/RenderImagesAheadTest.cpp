// The render's images made ahead while a frame is read: only when holding them then
// raises none of the peaks the frame is counted for, and then every output's.
#include <gtest/gtest.h>

#include "frame/FrameMemory.h"
#include "frame/RenderImagesAhead.h"
#include "host/Image.h"
#include "host/ImageMemory.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool Kept = false;
#else
constexpr bool Kept = true;
#endif

namespace {

TEST(RenderImagesAhead, MakesTheOutputsOnlyWhereTheFramesPeakDoesNotRise) {
  if (!Kept) GTEST_SKIP() << "sanitizer builds keep no memory, so that a use after free is caught";
  const size_t each = Image::BytesFor(640, 360, Image::ColourChannels);
  struct Case {
    const char* what;
    size_t decoding;
    size_t expected;
  } cases[] = {
      {"a decoder's hold below the render's scratch", each / 2, 3},
      {"a decoder's hold above the render's scratch", 2 * each, 0},
  };
  for (const Case& c : cases) {
    ImageMemory::Trim();
    FrameMemory memory;
    memory.inputs = each;
    memory.decoding = c.decoding;
    memory.eachOutput = each;
    memory.outputs = 3 * each;
    memory.scratch = each;
    { const RenderImagesAhead ahead(memory); }
    EXPECT_EQ(ImageMemory::KeptCount(), c.expected) << c.what;
    if (c.expected) {
      Image output(640, 360);
      EXPECT_EQ(ImageMemory::KeptCount(), c.expected - 1) << "an image of the frame's size takes one";
    }
  }
  ImageMemory::Trim();
}

}  // namespace

// The recombine row against the render itself: the detail and low layers a render hands
// out, put back together by RecombineRow, give its Output bit for bit, on the row pass's
// vector path (plain RGBA) and its pixel path (further channels), with awkward values.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/Image.h"
#include "render/Recombination.h"
#include "render/RecombineRow.h"
#include "tests/TestImages.h"
#include "tests/ToolHarness.h"

namespace {

// Each case renders a random source through the harness, then hands the HighFreq and LowFreq
// images, the source and the same switches to RecombineRow, row by row, and compares the result
// with Output. Blend is set on the tool but not passed on, so its effect must already be in the
// layers.
struct Settings {
  const char* name;
  double colorspace, hue, sat, val, red, green, blue, blend;
};

// Switches need not be exactly 0 or 1: the rows named off also use 0.2 and 0.4. Colorspace 2
// selects neither RGB nor HSV.
const Settings Cases[] = {
    {"RGB", 0, 1, 1, 1, 1, 1, 1, 1.3},
    {"RGB, Blend 0", 0, 1, 1, 1, 1, 1, 1, 0.0},
    {"RGB, green box off", 0, 1, 1, 1, 1, 0.2, 1, 0.7},
    {"HSV", 1, 1, 1, 1, 1, 1, 1, 0.9},
    {"HSV, saturation off", 1, 1, 0, 1, 1, 1, 1, 2.0},
    {"HSV, hue and value off, red box off", 1, 0, 1, 0.4, 0, 1, 1, 1.1},
    {"no mode", 2, 1, 1, 1, 1, 1, 1, 0.5},
};

TEST(Recombine, RowGivesTheRenderOutputBitForBit) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  for (const std::vector<std::string>& extras : {std::vector<std::string>{}, std::vector<std::string>{"Z"}})
    for (int width : {1, 7, 37}) {
      Ref<Image> source = RandomImage(width, 9, static_cast<uint32_t>(width * 3 + extras.size()), extras);
      float* row = source->Row(4);
      row[0] = nan;  // spreads through the blurs into neighbours
      // The guards keep the writes inside the row: at width 1 it holds one pixel, while with four
      // channels this is float 3 * 4 + 1 = 13.
      if (width > 3) row[static_cast<size_t>(source->Channels()) * 3 + 1] = inf;
      if (width > 5) row[static_cast<size_t>(source->Channels()) * 5 + 2] = -1.5f;
      for (const Settings& s : Cases) {
        SCOPED_TRACE(std::string(s.name) + ", width " + std::to_string(width) + ", " + std::to_string(source->Channels()) +
                     " channels");
        ToolHarness harness;
        // Sizes are fractions of the width, so dividing by it keeps this blur at 0.3 pixels and
        // the next at 1.1 for every width.
        harness.Set("High", 0.3 / width);
        harness.Set("Low", 1.1 / width);
        harness.Set("Blend", s.blend);
        harness.Set("Colorspace", s.colorspace);
        harness.Set("Hue", s.hue);
        harness.Set("Sat", s.sat);
        harness.Set("Val", s.val);
        harness.Set("Red", s.red);
        harness.Set("Green", s.green);
        harness.Set("Blue", s.blue);
        harness.Connect(source.Get());
        const auto request = harness.Render();
        Image* output = harness.Out(*request, "Output");
        Image* detail = harness.Out(*request, "HighFreq");
        Image* low = harness.Out(*request, "LowFreq");
        ASSERT_TRUE(output && detail && low);

        Image rebuilt(width, source->Height(), extras);
        RenderState state;
        TakeRecombineSettings(state, {s.colorspace, s.hue, s.sat, s.val, s.red, s.green, s.blue});
        state.SrcImage = source.Get();
        state.HighImage = detail;
        state.LowImage = low;
        state.DstImage = &rebuilt;
        state.Width = width;
        state.Height = source->Height();
        for (int y = 0; y < state.Height; ++y) RecombineRow(state, y);
        // Bytes are compared because a NaN never equals itself, and the planted one reaches the
        // output.
        EXPECT_TRUE(SameBytes(rebuilt, *output));
      }
    }
}

}  // namespace

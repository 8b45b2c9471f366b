// The library's C++ render on a 3840x2160 RGBA float frame, for bench/python_bench.py:
// the tool's render alone (host images in and out, as varnel renders a read file) and
// varnel::Tool::Render on an interleaved image in memory (copies in and out included),
// into outputs kept from call to call, into new ones each time and into the buffers it
// makes and returns; and
// varnel::Tool::Recombine of the layers into a kept output.
// Prints the median seconds of each, one "name seconds" line per measure.
//   varnel_api_bench [REPEATS] [HIGH] [LOW] [BLEND]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/Tool.h"
#include "api/detail/HostImageCopy.h"
#include "frame/RenderTool.h"
#include "frame/ToolLibrary.h"
#include "frame/ToolOptions.h"
#include "host/Image.h"
#include "host/Link.h"
#include "host/ToolClassFacts.h"
#include "support/Console.h"

namespace {

template <typename Body>
double MedianSeconds(int repeats, Body&& body) {
  std::vector<double> seconds;
  body();  // warm-up: the pool's threads, the image memory
  for (int run = 0; run < repeats; ++run) {
    const auto start = std::chrono::steady_clock::now();
    body();
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(seconds.begin(), seconds.end());
  return seconds[seconds.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::stoi(argv[1]) : 7;
  const std::string high = argc > 2 ? argv[2] : "0.005", low = argc > 3 ? argv[3] : "0.01";
  const std::string blend = argc > 4 ? argv[4] : "1";
  const int width = 3840, height = 2160, channels = 4;
  std::vector<float> pixels(static_cast<size_t>(width) * height * channels);
  std::mt19937 random(1);
  std::uniform_real_distribution<float> value(0.0f, 1.0f);
  for (float& v : pixels) v = value(random);
  const varnel::ImageView input{pixels.data(), varnel::PixelLayout::Interleaved(width, height, channels)};

  varnel::Tool tool;
  // The separation's controls, as the facts of the tool's class name them.
  const ClassFacts* facts = ClassFactsOf(tool.ClassID());
  if (!facts) {
    std::fprintf(stderr, "varnel_api_bench: no facts for the tool class %s\n", tool.ClassID().c_str());
    return 1;
  }
  const std::pair<const char*, std::string> settings[] = {
      {facts->detailSize, high}, {facts->toneSize, low}, {facts->detailStrength, blend}};
  for (const auto& [id, text] : settings) tool.Set(id, text);
  // One image for each output the tool declares; the layers are those the facts name.
  const std::vector<varnel::OutputInfo> declared = tool.Outputs();
  auto layer = [&](const char* id) {
    for (size_t o = 0; o < declared.size(); ++o)
      if (declared[o].id == id) return o;
    throw std::runtime_error(std::string("the tool has no output ") + id);
  };
  const size_t tone = layer(facts->tone), detail = layer(facts->detail);
  std::vector<std::vector<float>> outputs(declared.size(), std::vector<float>(pixels.size()));
  std::vector<varnel::WritableImageView> views;
  for (auto& output : outputs) views.push_back({output.data(), input.layout});
  const double library = MedianSeconds(repeats, [&] { tool.Render(input, views); });
  // New outputs on every call, as a caller that keeps none (numpy's empty arrays): the
  // first touch of their pages is part of the cost.
  const double fresh = MedianSeconds(repeats, [&] {
    std::vector<std::unique_ptr<float[]>> buffers;
    std::vector<varnel::WritableImageView> into;
    for (size_t o = 0; o < declared.size(); ++o) {
      buffers.emplace_back(new float[pixels.size()]);
      into.push_back({buffers.back().get(), input.layout});
    }
    tool.Render(input, into);
  });
  // The buffers Tool::Render makes itself and returns.
  const double returned = MedianSeconds(repeats, [&] { (void)tool.Render(input); });
  // The recombine of the layers just made, into a kept output (varnel recombine in memory).
  std::vector<float> rebuilt(pixels.size());
  const double recombine = MedianSeconds(repeats, [&] {
    tool.Recombine({outputs[tone].data(), input.layout}, {outputs[detail].data(), input.layout}, nullptr,
                   {rebuilt.data(), input.layout});
  });

  // The same render as varnel makes it: a host image connected, the outputs taken.
  Console console;
  const ToolLibrary::Created created = ToolLibrary::Process().Create(ToolLibrary::DefaultFolders(), tool.ClassID(), console);
  const ToolOptions options = OptionsOf(*created.tool, tool.ClassID(), {});
  std::vector<std::pair<const ControlOption*, ControlValue>> controls;
  for (const ControlOption& control : options.controls)
    for (const auto& [id, text] : settings)
      if (std::string_view(control.input->Description.ID.Text()) == id) controls.emplace_back(&control, control.Parse(text));
  std::vector<const Output*> wanted;
  for (const LinkOption& link : options.outputs) wanted.push_back(link.output);
  const Ref<Image> image = HostImageOf(input);
  const double render = MedianSeconds(repeats, [&] {
    RenderTool(*created.tool, {{options.inputs.front().input, image.Get()}}, controls, wanted, console);
  });
  ToolLibrary::Process().Destroy(created.tool);
  std::printf("render %.6f\nlibrary %.6f\nfresh %.6f\nreturned %.6f\nrecombine %.6f\n", render, library, fresh, returned,
              recombine);
  return 0;
}

// A pipeline program of a third party, built against an installed Varnel (with
// find_package(Varnel) and Varnel::api, or pkg-config varnel-api): separates one file as
//   varnel INPUT --high 4px --low 4px --blend 0.5 --highfreq HIGHFREQ
// does, and writes the detail. On the way it uses the library in memory as the README
// shows it, through the installed headers: it renders the file's pixels (with settings
// whose Output is far from the input), recombines the layers, which must give the Output
// back bit for bit, and renders with an effect mask, which must give the input where the
// mask is 0 and the unmasked Output where it is 1.
// Exits 1 with the library's message, or with what differs, on failure.
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "api/Error.h"
#include "api/Tool.h"

namespace {

bool Same(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// What is wrong with the in-memory renders of `image`; empty when nothing is.
std::string CheckInMemory(const varnel::ImageBuffer& image) {
  varnel::Tool tool;
  tool.Set("High", "2px");
  tool.Set("Low", "8px");
  tool.Set("Blend", 1.3);
  std::vector<varnel::ImageBuffer> out = tool.Render(image.View());  // Output, LowFreq, HighFreq
  const varnel::ImageBuffer rebuilt = tool.Recombine(out[1].View(), out[2].View());
  if (rebuilt.pixels.size() != out[0].pixels.size()) return "the recombined Output has another size";
  for (size_t i = 0; i < rebuilt.pixels.size(); ++i)
    if (!Same(rebuilt.pixels[i], out[0].pixels[i])) return "the recombined Output differs at value " + std::to_string(i);

  // A matte: 0 on the left half, 1 on the right.
  const varnel::PixelLayout& layout = image.layout;
  std::vector<float> matte(static_cast<size_t>(layout.width) * layout.height);
  for (int y = 0; y < layout.height; ++y)
    for (int x = 0; x < layout.width; ++x) matte[static_cast<size_t>(y) * layout.width + x] = x < layout.width / 2 ? 0.0f : 1.0f;
  const varnel::EffectMask mask{{matte.data(), varnel::PixelLayout::Interleaved(layout.width, layout.height, 1)}};
  const std::vector<varnel::ImageBuffer> masked = tool.Render(image.View(), &mask);
  // Where the mask is 0 the Output must differ from the input, or the check shows nothing.
  size_t changed = 0;
  for (int c = 0; c < layout.channels; ++c) changed += !Same(out[0].At(0, layout.height / 2, c), image.At(0, layout.height / 2, c));
  if (changed == 0) return "the Output is the input: the settings show no mask";
  for (int y = 0; y < layout.height; ++y)
    for (int x = 0; x < layout.width; ++x)
      for (int c = 0; c < layout.channels; ++c) {
        const float expected = x < layout.width / 2 ? image.At(x, y, c) : out[0].At(x, y, c);
        if (!Same(masked[0].At(x, y, c), expected))
          return "the masked Output at (" + std::to_string(x) + ", " + std::to_string(y) + ") is neither the input nor the Output";
      }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: SeparateFile INPUT HIGHFREQ\n";
    return 2;
  }
  try {
    varnel::Tool tool;
    tool.Set("High", "4px");
    tool.Set("Low", "4px");
    tool.Set("Blend", 0.5);
    if (const std::string fault = CheckInMemory(varnel::ReadImage(argv[1])); !fault.empty()) {
      std::cerr << "SeparateFile: " << fault << "\n";
      return 1;
    }
    tool.RenderFiles(argv[1], {{"HighFreq", argv[2]}});
  } catch (const varnel::Error& error) {
    std::cerr << "SeparateFile: " << error.what() << "\n";
    return 1;
  }
  return 0;
}

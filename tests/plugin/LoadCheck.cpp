// Loads Quorlin.plugin the way the host does and uses it once: find the class, create
// an instance, render a small image, destroy it, unload, and see the class gone. The
// Windows build runs this under wine (scripts/windows.sh); the Linux build runs it
// among its tests.
//   plugin_load_check <folder holding Quorlin.plugin>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "host/Image.h"
#include "host/Operator.h"
#include "host/PluginLoader.h"
#include "host/Registry.h"
#include "host/Request.h"
#include "host/Tags.h"

namespace {

int passed = 0;
int failed = 0;

bool Check(bool condition, const std::string& what) {
  std::printf("%s: %s\n", condition ? "ok" : "FAILED", what.c_str());
  ++(condition ? passed : failed);
  return condition;
}

std::string EntryOf(const std::vector<std::pair<std::string, std::string>>& entries, const std::string& name) {
  for (const auto& [entry, value] : entries)
    if (entry == name) return value;
  return "(none)";
}

// A constant colour comes back unchanged from both blurs, so "Output" and "LowFreq" are
// that colour and "HighFreq" is mid-grey. Returns the largest difference, or -1 when an
// output is missing or misshapen.
double RenderConstant(Operator& tool) {
  constexpr int Width = 12, Height = 7;
  const float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
  Image* source = new Image(Width, Height);
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x)
      for (int c = 0; c < 4; ++c) source->Row(y)[4 * x + c] = colour[c];
  tool.FindInput("Input")->Connect(source);
  source->Recycle();
  tool.FindInput("High")->SetValue(0.05);
  tool.FindInput("Low")->SetValue(0.2);

  double largest = -1.0;
  {
    Request request(tool);
    tool.Render(request);
    const char* outputs[3] = {"Output", "LowFreq", "HighFreq"};
    largest = 0.0;
    for (int k = 0; k < 3 && largest >= 0.0; ++k) {
      const auto* image = dynamic_cast<const Image*>(request.GetOutputData(tool.FindOutput(outputs[k])).Get());
      if (!image || image->Width() != Width || image->Height() != Height) {
        largest = -1.0;
        break;
      }
      for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
          for (int c = 0; c < 4; ++c) {
            const float expected = k == 2 && c < 3 ? 0.5f : colour[c];
            largest = std::fmax(largest, std::fabs(static_cast<double>(image->Row(y)[4 * x + c]) - expected));
          }
    }
  }
  tool.FindInput("Input")->Connect(nullptr);
  return largest;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <plug-in folder>\n", argv[0]);
    return 2;
  }
  {
    PluginLoader loader;
    const std::vector<std::string> messages = loader.LoadFolder(argv[1]);
    for (const std::string& message : messages) std::printf("loader: %s\n", message.c_str());
    Check(messages.empty(), "every plug-in in the folder loads");

    const Registry* record = loader.FindClass("Tavrin.Quorlin");
    if (Check(record != nullptr, "the class \"Tavrin.Quorlin\" is registered")) {
      Check(loader.Classes().size() == 1, "it is the only class registered");
      const auto version = loader.VersionOf(record);
      Check(EntryOf(version, "APIVersion") == "7",
            "its file's APIVersion is 7, read: " + EntryOf(version, "APIVersion"));
      Check(EntryOf(version, "OriginalFilename") == "Quorlin.plugin",
            "its file's OriginalFilename is Quorlin.plugin, read: " + EntryOf(version, "OriginalFilename"));
      Check(std::string(record->GetText(RegTag::Name, "")) == "Varnel", "its name is \"Varnel\"");

      Operator* instance = loader.Create(record);
      if (Check(instance != nullptr, "an instance is created")) {
        const double difference = RenderConstant(*instance);
        Check(difference >= 0.0 && difference <= 1e-5,
              "it renders a constant image to that colour (largest difference " + std::to_string(difference) + ")");
        loader.Destroy(instance);
      }
    }
    // Stops the pool, then unloads: pool threads must not be joined from the
    // plug-in's static destructors, which on Windows run under the loader lock.
    loader.UnloadAll();
    Check(loader.FindClass("Tavrin.Quorlin") == nullptr && loader.Classes().empty(), "unloading withdraws the class");
  }
  std::printf("plugin load check: %d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}

#pragma once

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/Image.h"
#include "host/Lifecycle.h"
#include "host/Operator.h"
#include "host/Request.h"

namespace fs = std::filesystem;

inline fs::path QuorlinPlugin() { return QUORLIN_PLUGIN; }
inline fs::path TestPlugin(const std::string& name) { return fs::path(TEST_PLUGIN_FOLDER) / (name + ".plugin"); }

// A new folder of its own under the system's temporary folder, removed with what it
// holds.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "varnel-plugins-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder from " + pattern);
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const fs::path& Path() const { return path_; }
  std::string Text() const { return path_.string(); }

  // A copy of a built file, under `name`.
  fs::path Add(const fs::path& source, const std::string& name) const {
    fs::path target = path_ / name;
    fs::create_directories(target.parent_path());
    fs::copy_file(source, target);
    return target;
  }
  fs::path AddText(const std::string& name, const std::string& text) const {
    fs::path target = path_ / name;
    fs::create_directories(target.parent_path());
    std::ofstream(target) << text;
    return target;
  }

 private:
  fs::path path_;
};

// Records the host's lifecycle events, as "Event subject", while it lives.
class LifecycleRecorder {
 public:
  LifecycleRecorder() : state_(std::make_shared<State>()) {
    previous_ = ObserveLifecycle([state = state_](LifecycleEvent event, std::string_view subject) {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->events.push_back(std::string(ToString(event)) + " " + std::string(subject));
    });
  }
  ~LifecycleRecorder() { ObserveLifecycle(std::move(previous_)); }
  LifecycleRecorder(const LifecycleRecorder&) = delete;
  LifecycleRecorder& operator=(const LifecycleRecorder&) = delete;

  std::vector<std::string> Events() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->events;
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<std::string> events;
  };
  std::shared_ptr<State> state_;
  LifecycleObserver previous_;
};

// Renders a width x height image of one colour through a Quorlin instance with its
// starting settings and the given "High" and "Low" sizes, and returns the largest
// difference of "Output" and "LowFreq" from that colour and of "HighFreq"'s colour
// channels from mid-grey: blurs of a constant image are that image, so all three are
// exact up to float rounding. Returns -1 when an output is missing or misshapen.
inline double RenderConstant(Operator& tool, int width, int height, const FloatPixel& colour, double high, double low) {
  Ref<Image> source = Ref<Image>::Adopt(new Image(width, height));
  for (int y = 0; y < height; ++y) {
    float* row = source->Row(y);
    for (int x = 0; x < width; ++x) {
      row[4 * x + 0] = colour.B;
      row[4 * x + 1] = colour.G;
      row[4 * x + 2] = colour.R;
      row[4 * x + 3] = colour.A;
    }
  }
  tool.FindInput("Input")->Connect(source.Get());
  tool.FindInput("High")->SetValue(high);
  tool.FindInput("Low")->SetValue(low);
  Request request(tool);
  tool.Render(request);
  tool.FindInput("Input")->Connect(nullptr);

  double largest = 0.0;
  const float expected[3][4] = {
      {colour.B, colour.G, colour.R, colour.A}, {colour.B, colour.G, colour.R, colour.A}, {0.5f, 0.5f, 0.5f, colour.A}};
  const char* outputs[3] = {"Output", "LowFreq", "HighFreq"};
  for (int k = 0; k < 3; ++k) {
    const auto* image = dynamic_cast<const Image*>(request.GetOutputData(tool.FindOutput(outputs[k])).Get());
    if (!image || image->Width() != width || image->Height() != height) return -1.0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        for (int c = 0; c < 4; ++c) {
          double difference = std::abs(static_cast<double>(image->Row(y)[4 * x + c]) - expected[k][c]);
          if (difference > largest) largest = difference;
        }
  }
  return largest;
}

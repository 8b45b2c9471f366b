#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "files/DisplayTransform.h"
#include "files/OutputImage.h"
#include "frame/ColourManagement.h"
#include "frame/CommandLine.h"
#include "frame/FramePattern.h"
#include "frame/MaskFile.h"
#include "frame/ToolRender.h"
#include "serve/LayerHistogram.h"
#include "serve/RenderScheduler.h"

class Console;
class InputImage;
class Operator;

// The viewer's look: exposure, gamma and solo (see DisplayTransform.h), and with a
// colour config that has displays, the display and view the colour layers are shown
// through ("" for the config's default display, and that display's default view).
struct ViewerLook {
  float exposure = 0.0f;
  float gamma = 1.0f;
  DisplaySolo solo = DisplaySolo::Colour;
  std::string display, view;
};

// What `varnel serve` works on: one tool object, the input image read once (and its
// proxy), or a sequence's frames read as they are asked for and kept while the memory
// limit allows, the output files named on the command line, and the renders made for
// display. Every render and every save of the tool runs on its scheduler, so none
// overlap. Settings come as text per control ID, taken as the command line takes them
// ("12px", "hsv", "on", a value beyond the slider's range).
class ServeSession {
 public:
  // Reads the input and the mask. `line` gives the input, the named outputs, the
  // starting settings, and every option that changes the pixels of a saved file (the
  // mask, the colour options, -d, the output types, --compression, --verify), which the
  // preview and Save honour as varnel does (--out-colorspace: Save only, the picture is
  // shown in the input's space); options for farms, and --layers and --preview, are
  // refused. An input that does not exist as given and holds a frame number field is a
  // sequence, as for varnel: its frames are --frames or those on disk, each output named
  // needs a field too, and the first frame whose file exists is read now (the panel's
  // size is its size). Failures as the command line's. `memoryLimit` bounds what the
  // session keeps (see MemoryKept).
  ServeSession(Operator& tool, const std::string& classID, const ToolOptions& options, const CommandLine& line,
               Console& console, size_t memoryLimit);
  ~ServeSession();

  // The panel (see PanelDescription) with the outputs and the files named for them, and
  // for a sequence its frames ("sequence": pattern, frames).
  nlohmann::json Panel() const;

  // A sequence's frames, in the order given; empty for a single image.
  const std::vector<long long>& Frames() const { return frames_; }
  bool IsSequence() const { return pattern_.has_value(); }

  // Every control's value: the starting ones, overlaid by those given. A Usage Failure
  // for an unknown ID or a value the control does not take.
  ControlSettings Settings(const nlohmann::json& given) const;

  struct RenderReply {
    RenderScheduler::Outcome outcome;
    std::string error;
    uint64_t id = 0;  // for Picture
    double seconds = 0.0;
    int width = 0, height = 0;  // of the render: the proxy's or the input's
  };
  // Renders for display, the proxy or the full image; a newer render supersedes this.
  // With a working space (a name of the colour config, see ColourManagement.h) the
  // input is converted to it for the render and the colour outputs back to the input's
  // space; "" renders the values as stored. A Usage Failure for a space not in the config.
  // `frame` is one of a sequence's frames (the first when not given), read unless it is
  // kept; a Usage Failure for any other, or for a frame of a single image. A frame whose
  // file cannot be read fails its render (Failed, the error naming the frame).
  RenderReply Render(const ControlSettings& settings, bool proxy, const std::string& workingSpace = "",
                     std::optional<long long> frame = std::nullopt);

  // A layer of a kept render ("Input", or an output's ID) for the browser, through the
  // display transform: the detail layer with `gain`, `shrink` times smaller each way
  // (1 to 16) for a view zoomed out that far. Nothing when the render or the layer is
  // not known (only the last few renders are kept).
  // The viewer's look applies to the picture only; with a colour config that has
  // displays, a colour layer is shown through the look's display and view, from the
  // input's space (the detail layer keeps its data display). A Usage Failure for a
  // display or view the config does not have, or for one asked without displays.
  std::optional<std::vector<unsigned char>> Picture(const std::string& layer, uint64_t id, float gain,
                                                    const std::string& format, int shrink = 1, const ViewerLook& look = {});

  struct ProbeReply {
    bool proxy = false;  // the values are the proxy's, at its pixel under (x, y)
    int x = 0, y = 0;    // the pixel read, in the render's own size
    // Per layer ("Input", then each output's ID, of those the render made): red, green,
    // blue and alpha as the render holds them.
    std::vector<std::pair<std::string, std::array<float, 4>>> layers;
  };
  // The float values of every layer of a kept render at the input's pixel (x, y); for a
  // proxy render, at the proxy's pixel that covers it. Nothing when the render is not
  // known or (x, y) is outside the input.
  std::optional<ProbeReply> Probe(uint64_t id, int x, int y);

  // The histogram of a layer of a kept render (see LayerHistogram.h), of the proxy's
  // values for a proxy render. Nothing as for Picture.
  std::optional<LayerHistogram> Histogram(const std::string& layer, uint64_t id);

  struct SaveReply {
    std::vector<std::string> files;
    std::string commandLine;
    double seconds = 0.0;
    // What the command line would warn of for the same save (values clipped, types the
    // format cannot hold, ...), in the order given.
    std::vector<std::string> warnings;
  };
  // Writes the chosen outputs (by ID, of those named on the command line) with these
  // settings, as the command line does: the same render and writer, atomic and
  // checked. Failures as the command line's. For a sequence, one frame (as Render takes
  // it): its input and the outputs' names for it, as `varnel FRAME'S-FILE -o ...` writes.
  // A Usage Failure while a Save sequence runs.
  SaveReply Save(const ControlSettings& settings, const std::vector<std::string>& outputIDs,
                 const std::string& workingSpace = "", std::optional<long long> frame = std::nullopt);

  // The varnel command line that writes these outputs with these settings; controls at
  // their declared starting value are left out. For a sequence: with `frame`, that
  // frame's files; without, the patterns (and --frames as given), the whole sequence.
  std::string CommandLineFor(const ControlSettings& settings, const std::vector<std::string>& outputIDs,
                             const std::string& workingSpace = "", std::optional<long long> frame = std::nullopt) const;

  // Save sequence: every frame written through the command line's sequence job (see
  // RunSequence), with these settings and outputs, in the background on the scheduler:
  // renders for display wait behind it. A Usage Failure for a single image, while one
  // runs, or as Save has; then SequenceProgress tells how it goes.
  struct SequenceProgress {
    bool running = false;
    bool started = false;  // one was ever begun
    std::string commandLine;
    std::vector<std::string> files;  // the outputs' patterns
    size_t total = 0, told = 0;      // frames, and those told so far
    std::optional<long long> lastFrame;
    std::vector<std::pair<long long, std::string>> failures;  // frame, message
    std::vector<std::string> warnings;
    int exitCode = 0;
    std::string error;  // a failure of the run as a whole
    double seconds = 0.0;
  };
  SequenceProgress SaveSequence(const ControlSettings& settings, const std::vector<std::string>& outputIDs,
                                const std::string& workingSpace = "");
  SequenceProgress Progress();

  // The bytes the session keeps: every frame's input, proxy and mask values held (by the
  // frames kept or by a render kept), and every kept render's outputs. Kept within the
  // memory limit less the room one full render of a frame needs, by dropping the oldest
  // renders and frames first, never the frame shown (the last asked for) nor the
  // snapshot's render and frame. The frames kept, for tests.
  size_t MemoryKept();
  std::vector<long long> FramesKept();

  struct Snapshot {
    uint64_t id = 0;  // the kept render, for Picture, Probe and Histogram
    std::optional<long long> frame;  // of a sequence: the frame it holds
    bool proxy = false;
    int width = 0, height = 0;
    nlohmann::json settings;  // as given: control ID -> text
    std::string workingSpace;
    std::string commandLine;  // as CommandLineFor gives it, for its frame
  };
  // Pins the kept render `id`, made with these settings, as the snapshot the viewer
  // compares with: it stays kept while newer renders come and go, until the next
  // snapshot takes its place. Nothing when the render is no longer kept; a Usage Failure
  // for settings as Settings has.
  std::optional<Snapshot> TakeSnapshot(uint64_t id, const nlohmann::json& settings, const std::string& workingSpace,
                                       const std::vector<std::string>& outputIDs);
  std::optional<Snapshot> CurrentSnapshot();

  // The width the proxy is scaled to.
  static constexpr int ProxyWidth = 960;

 private:
  // What a frame's renders are made from: its input, proxy and mask values.
  struct FrameImages {
    Ref<Image> input, proxy;
    std::vector<float> maskValues, proxyMaskValues;
    size_t Bytes() const;
  };
  struct Kept {
    bool proxy;
    std::vector<Ref<Image>> outputs;
    std::shared_ptr<const FrameImages> frame;
    long long frameNumber = 0;
    uint64_t used = 0;  // the session's tick when made
  };
  struct KeptFrame {
    std::shared_ptr<const FrameImages> images;
    uint64_t used = 0;  // the tick when last asked for
  };
  // The frame asked for, screened: one of the sequence's, the first when not given; 0
  // for a single image.
  long long FrameOf(std::optional<long long> frame) const;
  // The file of a frame (the input itself for a single image).
  std::string InputFileOf(long long frame) const;
  std::string OutputFileOf(const LinkOption* link, std::optional<long long> frame) const;
  // Reads a frame's input from its opened file, its proxy and its mask values.
  std::shared_ptr<const FrameImages> ReadFrameImages(InputImage& file, long long frame);
  // The kept frame, or nothing; mutex_ held.
  std::shared_ptr<const FrameImages> KeptFrameImages(long long frame);
  // A Usage Failure while a Save sequence runs; mutex_ held.
  void RefuseWhileSaving(const char* what);
  size_t MemoryKeptLocked() const;
  const LinkOption* NamedOutput(const std::string& id) const;
  // The working space as the config spells it, or "" for none.
  std::string WorkingSpace(const std::string& asked) const;
  DisplayTransform TransformFor(const LinkOption* output, float gain, const ViewerLook& look) const;
  // The panel's "displays", "display" and "view" of the config's displays, if it has any.
  void DescribeDisplays(nlohmann::json& colour);
  // The processor of the look's display and view from the input's space, made once per
  // display, view and space; nothing without displays. Usage Failures as Picture's.
  const OIIO::ColorProcessor* ViewProcessor(const ViewerLook& look);
  // A layer of a kept render and its output (none for the input), or no image.
  std::pair<Ref<Image>, const LinkOption*> KeptLayer(const std::string& layer, uint64_t id);
  // Drops the oldest renders beyond the last few, never the snapshot's, then the oldest
  // renders and frames while the memory kept is beyond its room; mutex_ held.
  void DropOldRenders();

  // The command line Save runs: serve's own with these settings, outputs and working
  // space, for one frame or (none) the whole sequence; the files it writes into `files`.
  CommandLine SaveLine(const ControlSettings& settings, const std::vector<std::string>& outputIDs,
                       const std::string& workingSpace, std::optional<long long> frame,
                       std::vector<std::string>& files) const;

  // The command line's options beyond the controls, the outputs and the working space.
  std::string OtherOptions(std::optional<long long> frame) const;

  Operator& tool_;
  std::string classID_;
  const ToolOptions& options_;
  Console& console_;
  size_t memoryLimit_;
  std::string inputPath_;
  // A sequence's input pattern and frames, and the outputs' patterns.
  std::optional<FramePattern> pattern_;
  std::vector<long long> frames_;
  std::map<const LinkOption*, FramePattern> outputPatterns_;
  int width_ = 0, height_ = 0;  // of the first frame: every frame's
  // The command line serve was given: Save makes its job from it, with the settings,
  // the outputs and the working space of the moment.
  CommandLine given_;
  std::map<const LinkOption*, std::string> named_;  // output -> file
  // --mask: its values at the input's size and at the proxy's.
  std::optional<MaskJob> mask_;
  ControlSettings starting_;
  // Colour management, offered when the config opens, and the input's space as its
  // file or --in-colorspace says.
  std::shared_ptr<const ColourConfig> colour_;
  std::string inputSpace_;
  std::vector<ColourConfig::Display> displays_;  // the default first; none without a config file
  std::mutex viewsMutex_;                        // guards views_
  std::map<std::string, OIIO::ColorProcessorHandle> views_;  // by display, view and space
  bool floatInput_ = false;
  nlohmann::json panel_;

  std::mutex mutex_;  // guards kept_, frameImages_, shownFrame_, tick_, snapshot_, nextID_, progress_
  std::map<uint64_t, Kept> kept_;
  std::map<long long, KeptFrame> frameImages_;
  long long shownFrame_ = 0;
  uint64_t tick_ = 0;
  std::optional<Snapshot> snapshot_;
  uint64_t nextID_ = 1;
  SequenceProgress progress_;
  std::unique_ptr<Console> sequenceConsole_;  // the running Save sequence's

  // Last, so that it stops before what its jobs use is destroyed.
  std::unique_ptr<RenderScheduler> scheduler_;
};

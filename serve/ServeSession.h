#pragma once

#include <array>
#include <cstdint>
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
#include "frame/MaskFile.h"
#include "frame/ToolRender.h"
#include "serve/LayerHistogram.h"
#include "serve/RenderScheduler.h"

class Console;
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
// proxy), the output files named on the command line, and the renders made for
// display. Every render and every save of the tool runs on its scheduler, so none
// overlap. Settings come as text per control ID, taken as the command line takes them
// ("12px", "hsv", "on", a value beyond the slider's range).
class ServeSession {
 public:
  // Reads the input and the mask. `line` gives the input, the named outputs, the
  // starting settings, and every option that changes the pixels of a saved file (the
  // mask, the colour options, -d, the output types, --compression, --verify), which the
  // preview and Save honour as varnel does (--out-colorspace: Save only, the picture is
  // shown in the input's space); options for sequences and farms, and --layers and
  // --preview, are refused. Failures as the command line's.
  ServeSession(Operator& tool, const std::string& classID, const ToolOptions& options, const CommandLine& line,
               Console& console, size_t memoryLimit);
  ~ServeSession();

  // The panel (see PanelDescription) with the outputs and the files named for them.
  nlohmann::json Panel() const;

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
  RenderReply Render(const ControlSettings& settings, bool proxy, const std::string& workingSpace = "");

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
  // checked. Failures as the command line's.
  SaveReply Save(const ControlSettings& settings, const std::vector<std::string>& outputIDs,
                 const std::string& workingSpace = "");

  // The varnel command line that writes these outputs with these settings; controls at
  // their declared starting value are left out.
  std::string CommandLineFor(const ControlSettings& settings, const std::vector<std::string>& outputIDs,
                             const std::string& workingSpace = "") const;

  struct Snapshot {
    uint64_t id = 0;  // the kept render, for Picture, Probe and Histogram
    bool proxy = false;
    int width = 0, height = 0;
    nlohmann::json settings;  // as given: control ID -> text
    std::string workingSpace;
    std::string commandLine;  // as CommandLineFor gives it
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
  struct Kept {
    bool proxy;
    std::vector<Ref<Image>> outputs;
  };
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
  // Drops the oldest renders beyond the last few, never the snapshot's; mutex_ held.
  void DropOldRenders();

  // The command line's options beyond the controls, the outputs and the working space.
  std::string OtherOptions() const;

  Operator& tool_;
  std::string classID_;
  const ToolOptions& options_;
  Console& console_;
  size_t memoryLimit_;
  std::string inputPath_;
  // The command line serve was given: Save makes its job from it, with the settings,
  // the outputs and the working space of the moment.
  CommandLine given_;
  std::map<const LinkOption*, std::string> named_;  // output -> file
  // --mask: its values at the input's size and at the proxy's.
  std::optional<MaskJob> mask_;
  std::vector<float> maskValues_, proxyMaskValues_;
  ControlSettings starting_;
  // Colour management, offered when the config opens, and the input's space as its
  // file or --in-colorspace says.
  std::shared_ptr<const ColourConfig> colour_;
  std::string inputSpace_;
  std::vector<ColourConfig::Display> displays_;  // the default first; none without a config file
  std::mutex viewsMutex_;                        // guards views_
  std::map<std::string, OIIO::ColorProcessorHandle> views_;  // by display, view and space
  bool floatInput_ = false;
  Ref<Image> input_;
  Ref<Image> proxy_;
  nlohmann::json panel_;

  std::mutex mutex_;  // guards kept_, snapshot_ and nextID_
  std::map<uint64_t, Kept> kept_;
  std::optional<Snapshot> snapshot_;
  uint64_t nextID_ = 1;

  // Last, so that it stops before what its jobs use is destroyed.
  std::unique_ptr<RenderScheduler> scheduler_;
};

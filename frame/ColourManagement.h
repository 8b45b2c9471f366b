#pragma once

#include <OpenImageIO/color.h>
#include <OpenImageIO/imageio.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>


class Console;
class Image;
class InputImage;

// Colour management through OpenColorIO, by way of the image library's ColorConfig.
// The config is the file of --colorconfig, else the one $OCIO names, else the image
// library's built-in spaces ("linear", "sRGB", "Rec709"). Names of spaces are matched
// as the config spells them, in any case, and roles ("scene_linear", "default") stand
// for the space they name.
class ColourConfig {
 public:
  // An input Failure (exit 3) for a config file that is missing or does not load,
  // naming the file and the library's reason.
  static std::shared_ptr<const ColourConfig> Open(const std::optional<std::string>& path);
  ~ColourConfig();
  ColourConfig(const ColourConfig&) = delete;
  ColourConfig& operator=(const ColourConfig&) = delete;

  // The config's file, or "the image library's built-in spaces".
  const std::string& Source() const { return source_; }
  // What the settings record holds of it: the SHA-1 of its file, or "built-in".
  const std::string& Identity() const { return identity_; }
  const std::vector<std::string>& Spaces() const { return spaces_; }
  // The space a name or role stands for, as the config spells it; nothing if none.
  std::optional<std::string> Find(const std::string& name) const;
  // As Find, or a usage Failure (exit 2) naming `option`, the name, and the spaces.
  std::string Require(const std::string& name, const std::string& option) const;
  // The space of the "default" role, else of "scene_linear", else the first.
  std::string DefaultSpace() const;
  // "sRGB, linear, log" for messages.
  std::string SpaceList() const;

  // Converts the colour of `image` in place from one space to the other (see
  // ColourConversion.h); nothing to do when they are the same space.
  void Convert(Image& image, const std::string& from, const std::string& to) const;

  // A display of the config and its views, as the config spells them.
  struct Display {
    std::string name;
    std::vector<std::string> views;  // the display's default view first
  };
  // The config's displays, the default first, in the order of its active displays and
  // views; none for the built-in spaces, which have no displays.
  std::vector<Display> Displays() const;
  // OpenColorIO's display-view transform from the space `from` to the display's view,
  // with the view's own looks: a ProcessingError when the config cannot make it.
  OIIO::ColorProcessorHandle DisplayProcessor(const std::string& from, const std::string& display,
                                              const std::string& view) const;

 private:
  ColourConfig() = default;
  std::unique_ptr<OIIO::ColorConfig> config_;
  std::string source_;
  std::string identity_;
  std::vector<std::string> spaces_;
};

// The spaces a job asked for. With none of them given there is no colour management
// at all and every value passes as stored.
struct ColourChoice {
  std::shared_ptr<const ColourConfig> config;
  std::optional<std::string> input;    // --in-colorspace
  std::optional<std::string> working;  // --working-space: where the tool runs
  std::optional<std::string> output;   // --out-colorspace: Output's and LowFreq's files
};

// The spaces of one frame, settled from the choice and the input file's own tag.
struct FrameColour {
  std::string input;    // the input's space: --in-colorspace, its file's tag, or the default
  std::string working;  // the tool's: --working-space, or the input's
  std::string output;   // colour outputs': --out-colorspace, or the input's
};
// The space a file's header says it holds: varnel's own record of it first (the EXR
// attribute varnel:ColorSpace), since the image library reads every EXR as "Linear";
// empty when it says none.
std::string FileColourTag(const OIIO::ImageSpec& header);
// An input Failure when the file's tag names a space the config does not have.
FrameColour SettleColour(const ColourChoice& choice, const InputImage& input);
// The same from a header: `path` names the file in the message.
FrameColour SettleColour(const ColourChoice& choice, const OIIO::ImageSpec& header, const std::string& path);

// --describe's lines on the config in use and its spaces. A config that cannot be read
// is described by its error rather than failing the description.
std::string ColourConfigText(const std::optional<std::string>& path);

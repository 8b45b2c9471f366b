/*
 * Loads a colour config, resolves the names of its spaces and makes the conversions between them.
 * Open returns a config that is fully filled in and const, and its other methods read from it.
 * SettleColour combines a job's choice with a file's tag into the three spaces of a frame, and
 * Convert works between two such names. Problems are told apart by kind: a bad config file or tag
 * is an InputError, an unknown name in an option a UsageError, and a transform that cannot be made
 * a ProcessingError.
 */
#include "frame/ColourManagement.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "files/FileDigest.h"
#include "files/OutputImage.h"
#include "frame/ColourConversion.h"
#include "host/Image.h"
#include "support/Failure.h"
#include "support/Text.h"

namespace {

// The config file asked for: --colorconfig, else $OCIO; nothing for the built-in spaces.
std::optional<std::string> ConfigPath(const std::optional<std::string>& path) {
  if (path) return path;
  // An $OCIO that is set but empty counts as unset.
  if (const char* fromEnvironment = std::getenv("OCIO"); fromEnvironment && *fromEnvironment) return std::string(fromEnvironment);
  return std::nullopt;
}

}  // namespace

std::string FileColourTag(const OIIO::ImageSpec& header) {
  const std::string own = header.get_string_attribute("varnel:ColorSpace");
  return own.empty() ? std::string(header.get_string_attribute("oiio:ColorSpace")) : own;
}

std::shared_ptr<const ColourConfig> ColourConfig::Open(const std::optional<std::string>& path) {
  const std::optional<std::string> file = ConfigPath(path);
  // The constructor is private, which std::make_shared could not reach.
  std::shared_ptr<ColourConfig> config(new ColourConfig());
  if (file) {
    std::error_code error;
    // With an error code the check does not throw, so a path that cannot be examined gets the same
    // message as a missing file.
    if (!std::filesystem::is_regular_file(*file, error))
      throw InputError(*file + ": no such colour config file" + (path ? "" : " (named by $OCIO)"));
  }
  config->config_ = std::make_unique<OIIO::ColorConfig>(file.value_or(""));
  // The library falls back to its built-in spaces when a config does not load, and
  // keeps the reason as its error.
  const std::string reason = config->config_->geterror();
  // Ending up with the built-in spaces is a failure only when a file was asked for; without one
  // they are what was wanted.
  if (file && config->config_->configname() == "built-in")
    throw InputError(*file + ": cannot load the colour config: " + (reason.empty() ? std::string("the image library gave no reason") : reason));
  config->source_ = file ? *file : std::string("the image library's built-in spaces");
  // Displays compares against this "built-in" text to know that no file was loaded, so the two
  // must change together.
  config->identity_ = file ? FileDigest(*file) : std::string("built-in");
  config->spaces_ = config->config_->getColorSpaceNames();
  return config;
}

ColourConfig::~ColourConfig() = default;

// Tries spaces, then roles, then aliases, and "linear" last, so a space's own name wins over a
// role or alias spelled the same. The result is the config's spelling, whatever case was asked
// for.
std::optional<std::string> ColourConfig::Find(const std::string& name) const {
  for (const std::string& space : spaces_)
    if (EqualsIgnoringCase(space, name)) return space;
  // A role gives a space's name, which goes through Find again to come back as the config spells
  // it. If that finds nothing the search ends there, without trying aliases.
  for (const std::string& role : config_->getRoles())
    if (EqualsIgnoringCase(role, name))
      if (const char* space = config_->getColorSpaceNameByRole(role)) return Find(space);
  for (const std::string& space : spaces_)
    for (const std::string& alias : config_->getAliases(space))
      if (EqualsIgnoringCase(alias, name)) return space;
  // The image library's name for linear light, which its EXR reader gives every file.
  if (EqualsIgnoringCase(name, "linear"))
    if (const char* space = config_->getColorSpaceNameByRole("scene_linear"); space && !EqualsIgnoringCase(space, name))
      return Find(space);
  return std::nullopt;
}

std::string ColourConfig::Require(const std::string& name, const std::string& option) const {
  if (auto space = Find(name)) return *space;
  throw UsageError(option + " " + name + ": no such colour space in " + source_ + " (its spaces: " + SpaceList() + ")");
}

std::string ColourConfig::DefaultSpace() const {
  // A role the config lacks, or one whose space Find does not know, is passed over for the next.
  for (const char* role : {"default", "scene_linear"})
    if (const char* space = config_->getColorSpaceNameByRole(role))
      if (auto found = Find(space)) return *found;
  return spaces_.empty() ? std::string("linear") : spaces_.front();
}

std::string ColourConfig::SpaceList() const {
  std::string list;
  for (const std::string& space : spaces_) list += (list.empty() ? "" : ", ") + space;
  return list;
}

void ColourConfig::Convert(Image& image, const std::string& from, const std::string& to) const {
  // The names are compared exactly. Two spellings of one space go on to the processor, where
  // ConvertColour returns early if it is a no-op.
  if (from == to) return;
  const OIIO::ColorProcessorHandle processor = config_->createColorProcessor(from, to);
  if (!processor)
    throw ProcessingError("cannot convert colour from " + from + " to " + to + ": " + config_->geterror());
  ConvertColour(image, *processor);
}

std::vector<ColourConfig::Display> ColourConfig::Displays() const {
  std::vector<Display> displays;
  if (identity_ == "built-in") return displays;
  // The library may return null here, and a std::string must not be built from that.
  const std::string defaultDisplay = config_->getDefaultDisplayName() ? config_->getDefaultDisplayName() : "";
  for (const std::string& name : config_->getDisplayNames()) {
    Display display{name, config_->getViewNames(name)};
    const char* defaultView = config_->getDefaultViewName(name);
    // Moves the default view to the front and keeps the order of the rest: A, B, C with C as
    // default becomes C, A, B. A default that is not among the views leaves the order alone.
    if (auto view = std::find(display.views.begin(), display.views.end(), defaultView ? defaultView : ""); view != display.views.end())
      std::rotate(display.views.begin(), view, std::next(view));
    // A display without views is dropped, so a caller can take the first view of each display
    // returned.
    if (display.views.empty()) continue;
    // The default display goes in front whenever it turns up, and the others are appended in the
    // config's order.
    displays.insert(name == defaultDisplay ? displays.begin() : displays.end(), std::move(display));
  }
  return displays;
}

OIIO::ColorProcessorHandle ColourConfig::DisplayProcessor(const std::string& from, const std::string& display,
                                                          const std::string& view) const {
  // The view's looks are looked up and passed on explicitly; null becomes an empty text.
  const char* looks = config_->getDisplayViewLooks(display, view);
  const OIIO::ColorProcessorHandle processor = config_->createDisplayTransform(display, view, from, looks ? looks : "");
  if (!processor)
    throw ProcessingError("cannot show " + from + " through the display " + display + ", view " + view + ": " +
                          config_->geterror());
  return processor;
}

FrameColour SettleColour(const ColourChoice& choice, const InputImage& input) {
  return SettleColour(choice, input.Header(), input.Path());
}

FrameColour SettleColour(const ColourChoice& choice, const OIIO::ImageSpec& header, const std::string& path) {
  // The choice must hold a config here: the pointer is not checked.
  const ColourConfig& config = *choice.config;
  FrameColour colour;
  // A given input space is taken as it is and the file's tag is not read, so a file whose tag the
  // config does not know can still be used.
  if (choice.input) {
    colour.input = *choice.input;
  } else if (const std::string tag = FileColourTag(header); !tag.empty()) {
    const auto space = config.Find(tag);
    if (!space)
      throw InputError(path + ": its colour-space tag \"" + tag + "\" names no space of " + config.Source() +
                       " (its spaces: " + config.SpaceList() + "); give the input's space with --in-colorspace");
    colour.input = *space;
  } else {
    colour.input = config.DefaultSpace();
  }
  // Both fall back to the input's space, not to each other: input sRGB with working space linear
  // and no output space gives sRGB output. With only the input given all three are equal, and
  // Convert between them does nothing.
  colour.working = choice.working.value_or(colour.input);
  colour.output = choice.output.value_or(colour.input);
  return colour;
}

std::string ColourConfigText(const std::optional<std::string>& path) {
  std::string text = "\nColour management (--colorconfig, --in-colorspace, --working-space, --out-colorspace)\n";
  // Open is the first call, so when it fails the heading is followed by the error alone, in the
  // config's place.
  try {
    const auto config = ColourConfig::Open(path);
    text += "  config: " + config->Source() + "\n";
    text += "  spaces: " + config->SpaceList() + "\n";
    text += "  default space: " + config->DefaultSpace() + "\n";
  } catch (const Failure& failure) {
    text += "  config: " + std::string(failure.what()) + "\n";
  }
  return text;
}

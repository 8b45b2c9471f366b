/*
 * Settles two things a recombine takes over from the render of its layers: the colour spaces and
 * the mask on the Output. Both functions follow one path: RecordWith finds the layer record that
 * holds a key and makes sure the other records agree, then the command line is held against that
 * record. A contradiction throws a UsageError naming both sides. An empty result means there is
 * nothing to do, neither colour conversion nor masking.
 */
#include "cli/RecombineRender.h"

#include "files/FileDigest.h"
#include "files/InputImage.h"
#include "frame/CommandLine.h"
#include "frame/ToolOptions.h"
#include "host/Link.h"
#include "support/Console.h"
#include "support/Failure.h"
#include "support/Text.h"

namespace {

// The first record that holds `key`, and a usage error when another holds another value
// for it: the layers are of different renders then.
const LayerSettings* RecordWith(const std::vector<LayerSettings>& records, const char* key) {
  // A record without the key is passed over, so it neither agrees nor disagrees. Later holders are
  // compared with the first one only, which is enough because equality carries over. Null means
  // that no record has the key.
  const LayerSettings* first = nullptr;
  for (const LayerSettings& layer : records) {
    const std::string* value = RecordedValue(layer.record, key);
    if (!value) continue;
    if (!first) {
      // This points into `records`, so the result is valid only as long as the caller's vector is
      // unchanged.
      first = &layer;
    } else if (*value != *RecordedValue(first->record, key)) {
      throw UsageError(first->path + " was made with " + key + " " + *RecordedValue(first->record, key) + ", but " + layer.path +
                       " with " + key + " " + *value + ": the layers are of renders with different settings");
    }
  }
  return first;
}

}  // namespace

std::optional<FrameColour> RecombineColour(const CommandLine& line, const std::vector<LayerSettings>& records,
                                           const InputImage* input, std::shared_ptr<const ColourConfig>& config) {
  const LayerSettings* recorded = nullptr;
  // The loop runs through all four keys even once a record is found, because RecordWith also
  // throws when the layers disagree on a key. Stopping early would let layers with different
  // output spaces through.
  for (const char* key : {"colorconfig", "in-colorspace", "working-space", "out-colorspace"})
    if (const LayerSettings* with = RecordWith(records, key); with && !recorded) recorded = with;
  const bool asked = line.colourConfig || line.inColourSpace || line.workingSpace || line.outColourSpace;
  // With neither a record nor an option, `config` stays as the caller passed it and no config is
  // opened.
  if (!recorded && !asked) return std::nullopt;

  config = ColourConfig::Open(line.colourConfig);
  // The identity is compared before any space is looked up, since the same space name can mean
  // something else in another config.
  if (recorded)
    if (const std::string* identity = RecordedValue(recorded->record, "colorconfig"); identity && *identity != config->Identity())
      throw UsageError(recorded->path + " was made with another colour config than " + config->Source() + " (one of SHA-1 " +
                       *identity + "): give that config with --colorconfig FILE");
  // A space given, else recorded, as the config spells it; both must agree.
  auto space = [&](const std::optional<std::string>& given, const char* option, const char* key) -> std::optional<std::string> {
    // Both names go through Require before they are compared, so two spellings that the config
    // resolves to one space do not count as a contradiction. Given only yields the given space,
    // recorded only the recorded one, and neither yields nothing, which leaves the choice to the
    // defaults below.
    std::optional<std::string> chosen;
    if (given) chosen = config->Require(*given, option);
    const std::string* value = recorded ? RecordedValue(recorded->record, key) : nullptr;
    if (!value) return chosen;
    const std::string made = config->Require(*value, std::string(recorded->path) + "'s " + key);
    if (chosen && *chosen != made)
      throw UsageError(std::string(option) + " " + *given + ", but " + recorded->path + " was made with " + key + " " + made +
                       ": give the settings the layers were made with, or none");
    return made;
  };
  ColourChoice choice;
  choice.config = config;
  choice.input = space(line.inColourSpace, "--in-colorspace", "in-colorspace");
  choice.working = space(line.workingSpace, "--working-space", "working-space");
  choice.output = space(line.outColourSpace, "--out-colorspace", "out-colorspace");
  if (input) return SettleColour(choice, *input);
  // Without an input image there is no tag to consult, so the gaps are filled from the config. The
  // input space must be settled first, because the other two fall back on it: with only a working
  // space W chosen and a default D, the result is input D, working W, output D.
  FrameColour colour;
  colour.input = choice.input.value_or(config->DefaultSpace());
  colour.working = choice.working.value_or(colour.input);
  colour.output = choice.output.value_or(colour.input);
  return colour;
}

std::optional<MaskJob> RecombineMask(const CommandLine& line, const ToolOptions& options,
                                     const std::vector<LayerSettings>& records, bool haveInput, Console& console) {
  // Null when no layer's record mentions a mask; each check against the record below depends on
  // it.
  const LayerSettings* masked = RecordWith(records, "mask");
  const LinkOption* main = nullptr;
  for (const LinkOption& link : options.outputs)
    if (link.main) main = &link;
  // Whether the render's mask blended a layer too, not only its Output.
  bool layersMasked = false;
  // A list naming just the main output leaves the flag false, and one more name for a layer sets
  // it. Names are compared without regard to case. If no link is marked main, any name in the list
  // counts as a layer.
  if (const std::string* outputs = masked ? RecordedValue(masked->record, "mask-outputs") : nullptr)
    for (const std::string& name : ParseMaskOutputs(*outputs))
      layersMasked = layersMasked || !main || !EqualsIgnoringCase(name, main->description->ID.Text());

  // No mask is asked for, so the Output stays as recombined. The warning is left out when the
  // layers were masked too, because the mask then already shows in what they recombine to.
  if (line.mask.file.empty()) {
    if (masked && !layersMasked)
      console.Warning(masked->path + " comes of a render that masked its Output (--mask): the Output rebuilt here is "
                      "unmasked; give the mask with --mask FILE and --input SRC to mask it as the render did");
    return std::nullopt;
  }
  if (!haveInput) throw UsageError("--mask blends the rebuilt Output with the source: give the source with --input FILE");
  // Blending with the source a second time would weaken the effect twice: where the mask is 0.5,
  // only 0.25 of it would remain.
  if (layersMasked)
    throw UsageError(masked->path + " comes of a render whose mask blended the layers too (mask-outputs " +
                     *RecordedValue(masked->record, "mask-outputs") + "): their recombine is masked already; recombine them without --mask");
  std::optional<MaskJob> mask = MakeMaskJob(line.mask, options, false, {}, false);
  for (const LinkOption* link : mask->outputs)
    if (!link->main)
      throw UsageError("varnel recombine writes the Output only: --mask-outputs " + Lowercase(link->description->ID.Text()) +
                       " names a layer");
  if (masked) {
    struct Setting {
      const char* key;
      std::string value;
      std::string given;  // as the command line says it
    };
    // Each value is spelled as the record spells it, so plain string comparison works. `given` is
    // for the message alone: with mask-invert recorded as on and the option absent, the error
    // starts with "no --invert-mask".
    const Setting settings[] = {
        {"mask-channel", MaskChannelName(mask->channel), "--mask-channel " + std::string(MaskChannelName(mask->channel))},
        {"mask-invert", mask->invert ? "on" : "off", mask->invert ? "--invert-mask" : "no --invert-mask"}};
    for (const Setting& setting : settings)
      if (const std::string* made = RecordedValue(masked->record, setting.key); made && *made != setting.value)
        throw UsageError(setting.given + ", but " + masked->path + " was made with " + setting.key + " " + *made +
                         ": give the settings the layers were made with, or none");
    // The contents are compared, not the path, so a mask that was moved or renamed passes quietly.
    // The dereference holds because `masked` was found by this very key. Unlike a differing
    // setting, a different mask file only warns.
    if (*RecordedValue(masked->record, "mask") != FileDigest(line.mask.file))
      console.Warning(line.mask.file + " is not the mask file " + masked->path + " was made with: the Output is masked by it as it is now");
  }
  return mask;
}

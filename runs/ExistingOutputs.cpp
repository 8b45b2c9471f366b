/*
 * Decides whether the outputs of a frame already on disk are the ones this run would make, so that
 * the frame can be skipped. The settings record a render would write is worked out first, from the
 * job and the input's header. Each expected output is then opened, the record in its header is
 * compared with that one, and its last rows are decoded to catch a file cut short. The first
 * output that fails settles the answer and supplies the reason shown in verbose mode.
 */
#include "runs/ExistingOutputs.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include "files/LibraryReason.h"
#include "frame/SettingsRecord.h"
#include "host/Link.h"
#include "support/Console.h"
#include "support/Failure.h"

namespace {

// The pattern gives the name only when there is also a frame number; otherwise the stored name is
// used as it is.
std::string NameOf(const Job::File& file, std::optional<long long> frame) {
  return file.pattern && frame ? file.pattern->Name(*frame) : file.name;
}

std::string ErrorOf(const std::string& error) { return LibraryReason(error, "the image library"); }

// Decodes the file's last row, or its last row of tiles: cut short, a file fails here.
bool LastRowDecodes(OIIO::ImageInput& in, std::string& error) {
  const OIIO::ImageSpec& header = in.spec();
  const int channels = header.nchannels;
  // Rows count from the header's own origin, not from 0: y = 10 with height 100 makes 109 the last
  // row.
  const int last = header.y + header.height - 1;
  bool decoded = false;
  if (header.tile_width > 0) {
    const int tileHeight = std::max(1, header.tile_height);
    // Rounds down to the start of the last row of tiles: with y = 0, height 100 and tiles of 64,
    // 99 / 64 * 64 gives 64, so rows 64 to 99 are read.
    const int y0 = header.y + ((header.height - 1) / tileHeight) * tileHeight;
    // Sized for a full tile height, which is never less than the rows asked for, as the last tiles
    // may reach past the image.
    std::vector<float> tiles(static_cast<size_t>(header.width) * static_cast<size_t>(tileHeight) *
                             static_cast<size_t>(std::max(1, header.depth)) * static_cast<size_t>(channels));
    decoded = in.read_tiles(0, 0, header.x, header.x + header.width, y0, last + 1, header.z, header.z + std::max(1, header.depth),
                            0, channels, OIIO::TypeFloat, tiles.data());
  } else {
    std::vector<float> row(static_cast<size_t>(header.width) * static_cast<size_t>(channels));
    decoded = in.read_scanlines(0, 0, last, last + 1, header.z, 0, channels, OIIO::TypeFloat, row.data());
  }
  if (!decoded) error = ErrorOf(in.geterror());
  return decoded;
}

// A record without its input's token: what is left to tell settings from settings.
std::string WithoutInput(std::string record) {
  const std::string key = " input=";
  // Takes the last " input=" with its leading space, up to the next space or the end: "a input=b
  // c" becomes "a c". Searching from at + 1 steps over that leading space.
  if (const size_t at = record.rfind(key); at != std::string::npos) record.erase(at, record.find(' ', at + 1) - at);
  return record;
}

// Why an output whose record is `made` is not the one this run would make, `expected`.
std::string Mismatch(const std::string& made, const std::string& expected) {
  // The order matters: once the settings agree and the token is present, only the input is left to
  // differ.
  if (WithoutInput(made) != WithoutInput(expected)) return "made with other settings";
  if (made.find(" input=") == std::string::npos) return "carries no record of its input (made by an earlier varnel)";
  return "made from another input, or from this one before it changed";
}

}  // namespace

std::string SettingsInHeader(const OIIO::ImageSpec& header) {
  std::string settings = header.get_string_attribute("varnel:Settings");
  if (!settings.empty()) return settings;
  settings = header.get_string_attribute("ImageDescription");
  // A data layer's description names it first (see OutputMetadata.h).
  const std::string dataLabel = "not colour; ";
  // Drops the label and whatever stands before it. A description without the label is returned
  // whole, whoever wrote it.
  if (const size_t at = settings.find(dataLabel); at != std::string::npos) settings.erase(0, at + dataLabel.size());
  return settings;
}

std::string ExpectedSettings(const Job& job, std::optional<long long> frame) {
  // Needs a job with at least one input.
  const std::string input = NameOf(job.inputs.front(), frame);
  auto in = OIIO::ImageInput::open(input);
  if (!in) throw InputError(input + ": cannot read its header: " + ErrorOf(OIIO::geterror()));
  // A copy, because the header is still read after the file is closed.
  const OIIO::ImageSpec header = in->spec();
  in->close();
  // As the render sets them.
  for (const auto& [control, value] : job.controls) control->Apply(value, header.width);
  std::optional<FrameColour> colour;
  if (job.colour) colour = SettleColour(*job.colour, header, input);
  return FrameSettingsRecord(job, frame, colour);
}

std::vector<std::string> OutputNames(const Job& job, std::optional<long long> frame) {
  std::vector<std::string> names;
  for (const Job::File& file : job.outputs) names.push_back(NameOf(file, frame));
  if (job.layers) names.push_back(FrameFileName(job.layers->name, job.layers->pattern, frame));
  if (job.psd) names.push_back(FrameFileName(job.psd->name, job.psd->pattern, frame));
  return names;
}

std::optional<std::string> WhyNotUpToDate(const Job& job, std::optional<long long> frame, const std::string& frameRecord,
                                          const Console& console) {
  const std::string input = NameOf(job.inputs.front(), frame);
  const std::string record = WithInput(frameRecord, input);
  std::vector<std::pair<std::string, std::string>> expected;
  for (const Job::File& file : job.outputs) expected.emplace_back(NameOf(file, frame), OutputRecord(record, file.layout));
  if (job.layers) expected.emplace_back(FrameFileName(job.layers->name, job.layers->pattern, frame), LayersRecord(record, *job.layers));
  if (job.psd) expected.emplace_back(FrameFileName(job.psd->name, job.psd->pattern, frame), PsdRecord(record, *job.psd));
  LibraryQuiet quiet(console);
  for (const auto& [path, settings] : expected) {
    std::error_code error;
    // With an error code passed, a path that can't be examined counts as not there instead of
    // throwing.
    if (!std::filesystem::is_regular_file(path, error)) return path + ": not there";
    auto in = OIIO::ImageInput::open(path);
    if (!in) return path + ": does not open: " + ErrorOf(OIIO::geterror());
    const std::string made = SettingsInHeader(in->spec());
    if (made.empty()) return path + ": carries no settings record";
    // An output written over its input took the input's place: the input it records is
    // gone by design, and the rest of its record says whether it is done.
    const bool overInput = std::filesystem::equivalent(path, input, error);
    if (overInput ? WithoutInput(made) != WithoutInput(settings) : made != settings) return path + ": " + Mismatch(made, settings);
    std::string why;
    // Left until last, since it decodes pixels where the checks above need only the header.
    if (!LastRowDecodes(*in, why)) return path + ": incomplete: " + why;
  }
  return std::nullopt;
}

// `settings` is left empty when the expected record can't be made, and otherwise holds it even
// when the result is false. A Failure while making it means not up to date; other exceptions pass
// through.
bool OutputsUpToDate(const Job& job, std::optional<long long> frame, Console& console, std::string& settings) {
  settings.clear();
  try {
    settings = ExpectedSettings(job, frame);
  } catch (const Failure&) {
    return false;
  }
  const auto why = WhyNotUpToDate(job, frame, settings, console);
  if (why && console.Verbose())
    console.Note((frame ? "frame " + std::to_string(*frame) + ": " : std::string()) + "not skipped: " + *why);
  return !why;
}

/*
 * Holds one input, a single image or a sequence, and answers the viewer's requests on it: renders,
 * pictures, pixel values, histograms, saves and the equivalent command line. The constructor
 * settles and checks all that the command line gave, reads the first frame and fills the panel.
 * Render then runs the tool through the scheduler and keeps its images under a new id, by which
 * pictures, probes and histograms find them later. Saves rebuild a command line from the panel's
 * settings and run it as a job on the same scheduler. One mutex guards the kept renders and
 * frames, the snapshot and the sequence's progress; long work runs outside it. Old renders and
 * frames are dropped by count and by memory.
 */
#include "serve/ServeSession.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "runs/Sequence.h"
#include "files/InputImage.h"
#include "frame/Frame.h"
#include "frame/Job.h"
#include "frame/RenderImagesAhead.h"
#include "host/Link.h"
#include "host/Operator.h"
#include "serve/PanelDescription.h"
#include "support/Console.h"
#include "support/Failure.h"
#include "support/Text.h"

namespace {

// The last renders kept for their pictures: the one shown and the one coming.
constexpr size_t KeptRenders = 4;

// Quotes a word for a POSIX shell only when it needs it. A word of letters, digits and the listed
// signs comes back unchanged; anything else goes in single quotes, so "my file.exr" becomes 'my
// file.exr'. An empty word becomes '', since without quotes the shell would drop the argument.
std::string ShellWord(const std::string& word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("-_./=:,+@%#").find(c) != std::string_view::npos;
  });
  if (plain) return word;
  std::string quoted = "'";
  // Nothing can be escaped within single quotes, so an apostrophe closes them, adds an escaped one
  // and opens them again: it's becomes 'it'\''s'.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The value as the command line writes it: "on"/"off", an entry's name, or the number.
std::string CommandLineValue(const ControlOption& control, const ControlValue& value) {
  // Text and pixel values are settled first, because the checkbox and combo forms below hold only
  // for plain numbers.
  if (value.unit == ControlValue::Unit::Text) return value.text;
  if (value.unit == ControlValue::Unit::Pixels) return FormatNumber(value.number) + "px";
  const LinkDescription& description = control.input->Description;
  // Only exactly 0 and 1 have a word; a checkbox value such as 0.5 falls through and is written as
  // a number, so that nothing is rounded away.
  if (control.kind == ControlKind::Checkbox && (value.number == 0.0 || value.number == 1.0))
    return value.number == 1.0 ? "on" : "off";
  // The range is tested before the cast to an index, and a value that is not whole, such as 1.5,
  // is written as a number instead of as the entry below it.
  if (control.kind == ControlKind::Combo && value.number >= 0.0 &&
      value.number < static_cast<double>(description.ComboEntries.size()) && std::floor(value.number) == value.number)
    return Lowercase(description.ComboEntries[static_cast<size_t>(value.number)]);
  // Seventeen digits are enough for every finite double, so the loop below returns by then at the
  // latest. This text is what remains for a NaN, which never compares equal to itself.
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", value.number);
  // The shortest form that reads back as the same double.
  for (int digits = 1; digits <= 17; ++digits) {
    // For 0.1 one digit already reads back as the same double, giving "0.1" where the 17-digit
    // form gives 0.10000000000000001.
    char shorter[64];
    std::snprintf(shorter, sizeof shorter, "%.*g", digits, value.number);
    if (std::strtod(shorter, nullptr) == value.number) return shorter;
  }
  return text;
}

// Tells whether a control can be left out of the command line. Text counts as at its start when
// empty, a plain number when it equals the start value, or 0 where the control has none. A value
// in pixels never does, so it is always written, whatever its number.
bool AtStart(const ControlOption& control, const ControlValue& value) {
  const LinkDescription& description = control.input->Description;
  if (value.unit == ControlValue::Unit::Text) return value.text.empty();
  return value.unit == ControlValue::Unit::Plain && value.number == description.StartValue.value_or(0.0);
}

// What a render of farms, or of other files, asks for: not for serve.
void RefuseOptionsForRuns(const CommandLine& line) {
  const std::pair<bool, const char*> refused[] = {
      {line.skipExisting, "--skip-existing"}, {line.dryRun, "--dry-run"},
      {line.report.has_value(), "--report"},   {line.chunk.has_value(), "--chunk"},    {line.preview.has_value(), "--preview"},
      {line.wedge.has_value(), "--wedge"},
  };
  // The first option given, in the table's order, is the one named in the error; the rest are not
  // reported.
  for (const auto& [given, option] : refused)
    if (given) throw UsageError(std::string("varnel serve saves the files named with it: ") + option + " is for varnel itself");
}

// A file named with a frame number field, for one frame of a sequence (as it stands
// otherwise, or when it has no field).
std::string NameForFrame(const std::string& name, std::optional<long long> frame) {
  if (!frame) return name;
  const std::optional<FramePattern> pattern = FramePattern::Parse(name);
  return pattern ? pattern->Name(*frame) : name;
}

}  // namespace

// Checks run from cheap to dear: the command line's words first, then names and frames, then the
// file, its colour and its mask. Anything wrong is thrown from here, before a request can arrive.
// The panel is filled last, since it reports what the earlier steps settled.
ServeSession::ServeSession(Operator& tool, const std::string& classID, const ToolOptions& options,
                           const CommandLine& line, Console& console, size_t memoryLimit)
    : tool_(tool), classID_(classID), options_(options), console_(console), memoryLimit_(memoryLimit) {
  if (options.inputs.empty()) throw UsageError("the tool has no image input");
  if (line.positional.empty()) throw UsageError("no input file given (varnel serve INPUT [-o OUTPUT ...])");
  if (line.positional.size() > 1)
    throw UsageError("varnel serve reads one input file, but " + std::to_string(line.positional.size()) +
                     " were given: " + line.positional[0] + ", " + line.positional[1]);
  RefuseOptionsForRuns(line);
  inputPath_ = line.positional.front();
  given_ = line;
  // Only outputs may be named by option; the image input is the one positional file. When an
  // output is named twice, the later name stands.
  for (const auto& [link, name] : line.links) {
    if (!link->output) throw UsageError(link->option + ": varnel serve reads its main input only");
    named_[link] = name;
  }
  // A sequence as the command line takes one (MakeJob): its words, its frames.
  std::error_code missing;
  // A file that exists under the very name given is taken as one image, even if the name holds a #
  // or @. Only otherwise is the name parsed as a pattern, so pattern_ being set is what marks a
  // sequence from here on.
  if (!std::filesystem::exists(inputPath_, missing)) pattern_ = FramePattern::Parse(inputPath_);
  if (!pattern_ && line.frames)
    throw UsageError("--frames needs an input with a frame number field (#, @ or %0Nd): " + inputPath_);
  if (pattern_) {
    // Without a field in each output's name, every frame would be written over the one before it.
    for (const auto& [link, name] : named_) {
      std::optional<FramePattern> output = FramePattern::Parse(name);
      if (!output)
        throw UsageError(name + ": the input is a sequence, so each output needs a frame number field (#, @ or %0Nd)");
      outputPatterns_.emplace(link, *output);
    }
    // Without --frames the list is what lies on disk now; frames that appear later are not part of
    // the session. FrameOf and the first frame's choice rely on the list not being empty.
    frames_ = line.frames ? ParseFrameList(*line.frames) : pattern_->FramesOnDisk();
    if (frames_.empty())
      throw InputError(inputPath_ + ": no frames found, as in " + pattern_->Name(1) + " (# is four digits, @ one); give the frames with --frames");
  }
  // Each pair of named outputs is compared once. Paths are made absolute and canonical first, so
  // that out.exr and ./out.exr count as one file; the weak form also takes files that do not exist
  // yet.
  for (auto a = named_.begin(); a != named_.end(); ++a)
    for (auto b = std::next(a); b != named_.end(); ++b) {
      std::error_code error;
      if (std::filesystem::weakly_canonical(std::filesystem::absolute(a->second), error) ==
          std::filesystem::weakly_canonical(std::filesystem::absolute(b->second), error))
        throw UsageError(a->first->option + " and " + b->first->option + " name the same file, " + a->second);
    }

  // Every control gets an entry, given or not, so Settings can look up any control here and
  // CommandLineFor can go through them all. The inner loop does not stop at a match, so the last
  // value given for a control wins.
  for (const ControlOption& control : options.controls) {
    ControlValue value;
    value.number = control.input->Description.StartValue.value_or(0.0);
    if (control.kind == ControlKind::Text) value.unit = ControlValue::Unit::Text;
    for (const auto& [given, givenValue] : line.controls)
      if (given == &control) value = givenValue;
    starting_.emplace_back(&control, value);
  }

  // The first frame whose file exists shows first; with none, the first's failure.
  long long first = frames_.empty() ? 0 : frames_.front();
  // A missing first frame must not keep the server from starting: with frames 1 to 10 and files
  // only from 4 on, frame 4 is shown first.
  for (long long frame : frames_)
    if (std::error_code error; std::filesystem::exists(InputFileOf(frame), error)) {
      first = frame;
      break;
    }
  InputImage file = InputImage::Open(InputFileOf(first), console);
  const bool colourAsked = line.colourConfig || line.inColourSpace || line.workingSpace || line.outColourSpace;
  try {
    colour_ = ColourConfig::Open(line.colourConfig);
  } catch (const Failure&) {
    if (colourAsked) throw;  // otherwise a broken $OCIO only means no working space to offer
  }
  std::string startingSpace;
  if (colour_) {
    ColourChoice choice;
    choice.config = colour_;
    // The input's space is settled once, from this first file and --in-colorspace. All later
    // frames, conversions and display transforms use the same inputSpace_.
    if (line.inColourSpace) choice.input = colour_->Require(*line.inColourSpace, "--in-colorspace");
    inputSpace_ = SettleColour(choice, file).input;
    if (line.workingSpace) startingSpace = colour_->Require(*line.workingSpace, "--working-space");
    // Save writes the colour outputs in it, as varnel does; the picture stays in the
    // input's space, which the display transform expects.
    if (line.outColourSpace) colour_->Require(*line.outColourSpace, "--out-colorspace");
  }
  // The stored type decides how the picture is shown: floating-point files are taken as linear and
  // encoded for display, integer files are shown by their stored codes.
  const OIIO::TypeDesc type = file.ColourType();
  floatInput_ = type.basetype == OIIO::TypeDesc::FLOAT || type.basetype == OIIO::TypeDesc::HALF ||
                type.basetype == OIIO::TypeDesc::DOUBLE;
  mask_ = MakeMaskJob(line.mask, options, IsSequence(), frames_, IsSequence() && !line.frames);
  // The layered file and the document are written by every Save as varnel writes them:
  // what varnel would refuse of them (a name, a field a sequence needs, a document of
  // HSV or of a mask) is refused now, as varnel would.
  if (!line.layers.empty() || !line.psd.empty()) MakeJob(line, options, tool, memoryLimit);
  // width_ and height_ are set only after this read, since the read checks later frames against
  // them. They stay fixed afterwards, and Render, Probe and the memory budget rely on that.
  const std::shared_ptr<const FrameImages> images = ReadFrameImages(file, first);
  width_ = images->input->Width();
  height_ = images->input->Height();
  // The frame just read goes among the kept ones, so a first render of it needs no second read.
  frameImages_[first] = {images, tick_};
  shownFrame_ = first;
  panel_ = PanelDescription(tool, classID, options, width_, height_);
  panel_["input"]["file"] = inputPath_;
  if (panel_.contains("radius")) panel_["radius"]["linked"] = given_.radius.has_value();
  panel_["input"]["proxyWidth"] = images->proxy->Width();
  if (pattern_) panel_["sequence"] = {{"pattern", inputPath_}, {"frames", frames_}, {"first", first}};
  panel_["input"]["display"] = floatInput_ ? "sRGB encode of linear values clamped to 0..1, 8-bit JPEG"
                                           : "stored codes clamped to 0..1, 8-bit JPEG";
  nlohmann::json& controls = panel_["controls"];
  for (nlohmann::json& control : controls)
    for (const auto& [option, value] : starting_)
      if (control["id"] == option->input->Description.ID.Text())
        control["startText"] = CommandLineValue(*option, value);
  nlohmann::json outputs = nlohmann::json::array();
  // Every output of the tool is listed, with a null file where none was named; only those with a
  // file can be saved.
  for (const LinkOption& link : options.outputs) {
    auto named = named_.find(&link);
    outputs.push_back({{"id", link.description->ID.Text()},
                       {"label", link.description->Name.Text()},
                       {"option", link.shortOption.empty() ? link.option : link.shortOption},
                       {"file", named == named_.end() ? nlohmann::json(nullptr) : nlohmann::json(named->second)},
                       {"data", link.data}});
  }
  panel_["outputs"] = outputs;
  nlohmann::json layered = nlohmann::json::array();
  if (!line.layers.empty()) layered.push_back({{"option", "--layers"}, {"file", line.layers}});
  if (!line.psd.empty()) layered.push_back({{"option", "--psd"}, {"file", line.psd}});
  panel_["layered"] = layered;
  if (mask_) {
    nlohmann::json masked = nlohmann::json::array();
    for (const LinkOption* link : mask_->outputs) masked.push_back(link->description->ID.Text());
    panel_["mask"] = {{"file", mask_->name}, {"channel", MaskChannelName(mask_->channel)}, {"invert", mask_->invert},
                      {"outputs", masked}};
  }
  if (colour_)
    panel_["colour"] = {{"config", colour_->Source()}, {"spaces", colour_->Spaces()}, {"input", inputSpace_},
                        {"working", startingSpace}};
  if (colour_) DescribeDisplays(panel_["colour"]);
  // Made last, so no work can be queued on a session that is only partly built.
  scheduler_ = std::make_unique<RenderScheduler>();
}

// The scheduler goes before the other members, because the work it runs uses them through this.
ServeSession::~ServeSession() { scheduler_.reset(); }

// Counts the memory of one frame: the full image, the proxy and the mask's values at both sizes.
// An image that is not there counts as nothing.
size_t ServeSession::FrameImages::Bytes() const {
  auto bytes = [](const Ref<Image>& image) {
    return image ? Image::BytesFor(image->Width(), image->Height(), image->Channels()) : size_t{0};
  };
  return bytes(input) + bytes(proxy) + (maskValues.size() + proxyMaskValues.size()) * sizeof(float);
}

std::string ServeSession::InputFileOf(long long frame) const { return pattern_ ? pattern_->Name(frame) : inputPath_; }

// The file an output is written to. The output must be one named on the command line, as at()
// throws otherwise, so callers check that first. With no frame, or for a single image, the name
// comes back as given, pattern and all.
std::string ServeSession::OutputFileOf(const LinkOption* link, std::optional<long long> frame) const {
  if (!frame || !pattern_) return named_.at(link);
  return outputPatterns_.at(link).Name(*frame);
}

// Turns a request's optional frame into one that can be read. A single image is frame 0 and
// refuses any number; a sequence defaults to its first listed frame and refuses numbers outside
// its list, so a request cannot reach other files of the pattern.
long long ServeSession::FrameOf(std::optional<long long> frame) const {
  if (!pattern_) {
    if (frame) throw UsageError("the input is one image, not a sequence: it has no frame " + std::to_string(*frame));
    return 0;
  }
  if (!frame) return frames_.front();
  if (std::find(frames_.begin(), frames_.end(), *frame) == frames_.end())
    throw UsageError("frame " + std::to_string(*frame) + " is not one of the sequence's frames (" +
                     std::to_string(frames_.front()) + " to " + std::to_string(frames_.back()) + ")");
  return *frame;
}

// Decodes a frame and makes all that renders of it need: the full image, its proxy and the mask at
// both sizes. Throws when the frame's size differs from the first one's. It takes no lock and
// stores nothing in the session; the caller enters the result in frameImages_.
std::shared_ptr<const ServeSession::FrameImages> ServeSession::ReadFrameImages(InputImage& file, long long frame) {
  auto images = std::make_shared<FrameImages>();
  {
    // The first full-size render's images are made while the file is decoded.
    RenderImagesAhead ahead(file.HostImageBytes(), static_cast<int>(options_.outputs.size()));
    images->input = file.Read(console_);
  }
  const Image& input = *images->input;
  // The check is skipped while width_ is 0, which is the constructor's own read: that frame sets
  // the size for the others.
  if (width_ && (input.Width() != width_ || input.Height() != height_))
    throw InputError(InputFileOf(frame) + " is " + std::to_string(input.Width()) + " x " + std::to_string(input.Height()) +
                     ", the sequence's first frame " + std::to_string(width_) + " x " + std::to_string(height_) +
                     ": varnel serve shows frames of one size (varnel itself takes any)");
  images->proxy = ScaledDown(input, ProxyWidth);
  if (mask_) {
    const std::optional<long long> masked = pattern_ ? std::optional(frame) : std::nullopt;
    // The mask is read for each size separately, because ApplyMask needs a value for each pixel of
    // the image it blends, and Render picks the list that fits.
    images->maskValues = ReadMask(*mask_, masked, input.Width(), input.Height(), console_);
    images->proxyMaskValues = ReadMask(*mask_, masked, images->proxy->Width(), images->proxy->Height(), console_);
  }
  return images;
}

// Looks a frame up and marks it as just used, so DropOldRenders takes it later than others. Call
// it with mutex_ held. Null means that the frame must be read again.
std::shared_ptr<const ServeSession::FrameImages> ServeSession::KeptFrameImages(long long frame) {
  auto kept = frameImages_.find(frame);
  if (kept == frameImages_.end()) return nullptr;
  kept->second.used = ++tick_;
  return kept->second.images;
}

nlohmann::json ServeSession::Panel() const { return panel_; }

// Lays the given values over the starting ones, so a control that is not mentioned keeps its
// command line value, not the tool's default. Values come as strings and go through the control's
// own Parse. An unknown ID or a value of another type throws, rather than being passed over.
ControlSettings ServeSession::Settings(const nlohmann::json& given) const {
  ControlSettings settings = starting_;
  if (given.is_null()) return settings;
  if (!given.is_object()) throw UsageError("settings must be an object of control IDs and values");
  for (const auto& [id, value] : given.items()) {
    auto found = std::find_if(settings.begin(), settings.end(),
                              [&](const auto& setting) { return id == setting.first->input->Description.ID.Text(); });
    if (found == settings.end()) throw UsageError("the tool has no control " + id);
    if (!value.is_string()) throw UsageError(found->first->option + " takes a text value");
    found->second = found->first->Parse(value.get<std::string>());
  }
  return settings;
}

// An empty result means that no conversion is asked for, and callers test for that. A name is
// looked up in the config, and without a config it is an error.
std::string ServeSession::WorkingSpace(const std::string& asked) const {
  if (asked.empty()) return "";
  if (!colour_) throw UsageError("no colour config to take the working space " + asked + " from");
  return colour_->Require(asked, "the working space");
}

// Renders the frame on the scheduler and waits for it. On success the images are kept and the
// reply carries their id; a render that failed or gave way to another leaves only its outcome,
// error and time. Bad frames and working spaces throw before anything is queued.
ServeSession::RenderReply ServeSession::Render(const ControlSettings& settings, bool proxy, const std::string& workingSpace,
                                               std::optional<long long> frame) {
  RenderReply reply;
  const long long number = FrameOf(frame);
  Kept kept{proxy, {}, nullptr, number, 0};
  const int width = width_;
  const std::string working = WorkingSpace(workingSpace);
  {
    // shownFrame_ is set before the render starts, so that this frame is not dropped meanwhile.
    // kept.frame shares ownership, so the images live on even if the session lets go of them.
    std::lock_guard<std::mutex> lock(mutex_);
    shownFrame_ = number;
    kept.frame = KeptFrameImages(number);
  }
  // As the command line does it: the mask blends each output it names with the image
  // the tool was given.
  auto render = [&](Image& given) {
    // The mask's values must match the size of the image rendered, so proxy chooses both. given is
    // the image the tool really gets, so with a working space the blend happens in that space,
    // before the conversion back.
    const std::vector<float>& maskValues = proxy ? kept.frame->proxyMaskValues : kept.frame->maskValues;
    std::function<void(Request&)> masked;
    if (mask_) masked = [&](Request& request) { ApplyMask(*mask_, maskValues, given, request); };
    return RenderInMemory(tool_, options_, given, settings, width, console_, masked);
  };
  // The work captures this call's locals by reference. That holds only because Wait below does not
  // let the call return before the work is over.
  auto ticket = scheduler_->Submit(
      [&](const std::atomic<bool>&) {
        if (!kept.frame) {
          // A frame not kept is read here, one read at a time as renders are; a file that
          // cannot be read fails this frame's render only.
          try {
            // The file is read without mutex_, so pictures and probes of kept renders are answered
            // during a slow read.
            InputImage file = InputImage::Open(InputFileOf(number), console_);
            kept.frame = ReadFrameImages(file, number);
          } catch (const std::exception& error) {
            throw ProcessingError("frame " + std::to_string(number) + ": " + error.what());
          }
          // Locked only to enter the frame. Dropping follows at once, as a new frame may take the
          // session over its memory.
          std::lock_guard<std::mutex> lock(mutex_);
          frameImages_[number] = {kept.frame, ++tick_};
          DropOldRenders();
        }
        Image& source = proxy ? *kept.frame->proxy : *kept.frame->input;
        // Asking for the input's own space means no conversion, so the kept image can be used
        // directly, without a copy.
        if (working.empty() || working == inputSpace_) {
          kept.outputs = render(source);
          return;
        }
        // As the command line does it: the tool runs in the working space, and the colour
        // outputs go back to the input's space, where the display transform expects them.
        Ref<Image> converted = ScaledDown(source, source.Width());
        colour_->Convert(*converted, inputSpace_, working);
        kept.outputs = render(*converted);
        // Outputs marked as data hold no colour and stay as the tool made them; outputs that are
        // null are passed over.
        for (size_t i = 0; i < kept.outputs.size(); ++i)
          if (kept.outputs[i] && !options_.outputs[i].data) colour_->Convert(*kept.outputs[i], working, inputSpace_);
      },
      true);
  const RenderScheduler::Result result = scheduler_->Wait(ticket);
  reply.outcome = result.outcome;
  reply.error = result.error;
  reply.seconds = result.seconds;
  if (result.outcome != RenderScheduler::Outcome::Done) return reply;
  const Image& source = proxy ? *kept.frame->proxy : *kept.frame->input;
  reply.width = source.Width();
  reply.height = source.Height();
  // From here the render can be found by its id. Ids only rise, and DropOldRenders counts on the
  // last entry of kept_ being the newest render.
  std::lock_guard<std::mutex> lock(mutex_);
  reply.id = nextID_++;
  kept.used = ++tick_;
  kept_[reply.id] = std::move(kept);
  DropOldRenders();
  return reply;
}

// Lets go of renders beyond the count, then of renders and frames beyond the memory left. Call it
// with mutex_ held, after anything is added or the snapshot changes. A picture being encoded is
// not harmed, since its image is held by a Ref of its own.
void ServeSession::DropOldRenders() {
  const size_t most = KeptRenders + (snapshot_ ? 1 : 0);
  // Goes from the lowest id up, stepping over the snapshot, which has a place beside the four.
  // With renders 1 to 6 and the snapshot on 1, five may stay, so only 2 is erased.
  for (auto kept = kept_.begin(); kept_.size() > most && kept != kept_.end();)
    kept = snapshot_ && kept->first == snapshot_->id ? std::next(kept) : kept_.erase(kept);
  // Then by memory: the room left beside one full render of a frame (its input, each
  // output and a scratch image), the oldest render or frame first. The newest render
  // (the one shown or about to be), the frame shown and the snapshot's stay.
  const size_t render = Image::BytesFor(width_, height_, 4) * (options_.outputs.size() + 2);
  // With two outputs the reserve is four full images. When the limit is smaller than the reserve
  // the room is 0; a plain subtraction would wrap round to a huge size and nothing would be
  // dropped.
  const size_t room = memoryLimit_ > render ? memoryLimit_ - render : 0;
  // For a single image, or with no snapshot, this falls back to the frame shown, which is spared
  // anyway.
  const long long snapshotFrame = snapshot_ && snapshot_->frame ? *snapshot_->frame : shownFrame_;
  // The sum is taken anew after each erase, because dropping a frame frees nothing while a kept
  // render still holds its images. Each pass erases one entry or returns, so the loop ends.
  while (MemoryKeptLocked() > room) {
    auto oldestRender = kept_.end();
    for (auto kept = kept_.begin(); kept != kept_.end(); ++kept)
      if (std::next(kept) != kept_.end() && !(snapshot_ && kept->first == snapshot_->id) &&
          (oldestRender == kept_.end() || kept->second.used < oldestRender->second.used))
        oldestRender = kept;
    auto oldestFrame = frameImages_.end();
    for (auto frame = frameImages_.begin(); frame != frameImages_.end(); ++frame)
      if (frame->first != shownFrame_ && frame->first != snapshotFrame &&
          (oldestFrame == frameImages_.end() || frame->second.used < oldestFrame->second.used))
        oldestFrame = frame;
    if (oldestRender == kept_.end() && oldestFrame == frameImages_.end()) return;  // only what must stay
    // Renders and frames draw their used marks from the same tick_, so their ages can be compared:
    // a render used at 7 goes before a frame used at 9.
    if (oldestFrame == frameImages_.end() ||
        (oldestRender != kept_.end() && oldestRender->second.used < oldestFrame->second.used))
      kept_.erase(oldestRender);
    else
      frameImages_.erase(oldestFrame);
  }
}

// Needs mutex_ held, as the name says. Images are told apart by address, so a frame shared by
// three renders counts once, while each render's outputs are its own and are added every time.
size_t ServeSession::MemoryKeptLocked() const {
  // Each frame's images once, whether a kept frame or a kept render holds them.
  std::vector<const FrameImages*> counted;
  size_t bytes = 0;
  auto count = [&](const std::shared_ptr<const FrameImages>& images) {
    if (!images || std::find(counted.begin(), counted.end(), images.get()) != counted.end()) return;
    counted.push_back(images.get());
    bytes += images->Bytes();
  };
  for (const auto& [frame, kept] : frameImages_) count(kept.images);
  for (const auto& [id, kept] : kept_) {
    count(kept.frame);
    for (const Ref<Image>& output : kept.outputs)
      if (output) bytes += Image::BytesFor(output->Width(), output->Height(), output->Channels());
  }
  return bytes;
}

size_t ServeSession::MemoryKept() {
  std::lock_guard<std::mutex> lock(mutex_);
  return MemoryKeptLocked();
}

std::vector<long long> ServeSession::FramesKept() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<long long> frames;
  for (const auto& [frame, kept] : frameImages_) frames.push_back(frame);
  return frames;
}

// Marks a kept render as the snapshot, with the settings and command line that go with it, and
// shields it from dropping. There is one snapshot at a time: a new one replaces the old, whose
// render can then be dropped. Returns nothing when the id is no longer kept.
std::optional<ServeSession::Snapshot> ServeSession::TakeSnapshot(uint64_t id, const nlohmann::json& settings,
                                                                 const std::string& workingSpace,
                                                                 const std::vector<std::string>& outputIDs) {
  const ControlSettings given = Settings(settings);
  std::optional<long long> frame;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto kept = kept_.find(id);
    if (kept == kept_.end()) return std::nullopt;
    if (pattern_) frame = kept->second.frameNumber;
  }
  Snapshot snapshot{id, frame, false, 0, 0, settings.is_null() ? nlohmann::json::object() : settings, workingSpace,
                    CommandLineFor(given, outputIDs, workingSpace, frame)};
  // The lock was released while the command line was made, and the render may have been dropped in
  // between, so it is looked up again.
  std::lock_guard<std::mutex> lock(mutex_);
  auto kept = kept_.find(id);
  if (kept == kept_.end()) return std::nullopt;
  snapshot.proxy = kept->second.proxy;
  const Image& source = snapshot.proxy ? *kept->second.frame->proxy : *kept->second.frame->input;
  snapshot.width = source.Width();
  snapshot.height = source.Height();
  // Set before dropping, so that this render is already spared and the former snapshot's is not.
  snapshot_ = snapshot;
  DropOldRenders();
  return snapshot;
}

std::optional<ServeSession::Snapshot> ServeSession::CurrentSnapshot() {
  std::lock_guard<std::mutex> lock(mutex_);
  return snapshot_;
}

// Chooses how a layer is shown. A null output stands for the input, which is treated as colour.
// For a data output only the gain and the solo channel count; for colour it is exposure, gamma and
// solo, and the gain is ignored.
DisplayTransform ServeSession::TransformFor(const LinkOption* output, float gain, const ViewerLook& look) const {
  if (output && output->data) {
    // The detail layer is data about 0.5: its gain is its exposure, and it has no gamma.
    DisplayTransform detail{DisplayCurve::Detail, gain};
    detail.solo = look.solo;
    return detail;
  }
  DisplayTransform colour = ColourDisplay(floatInput_);
  colour.exposure = look.exposure;
  colour.gamma = look.gamma;
  colour.solo = look.solo;
  return colour;
}

// Offers the config's displays to the page, with the first display and its first view as the ones
// chosen. ViewProcessor falls back to the same two when a request names none, so the two must
// change together.
void ServeSession::DescribeDisplays(nlohmann::json& colour) {
  displays_ = colour_->Displays();
  if (displays_.empty()) return;
  nlohmann::json displays = nlohmann::json::array();
  for (const ColourConfig::Display& display : displays_) displays.push_back({{"name", display.name}, {"views", display.views}});
  colour["displays"] = displays;
  colour["display"] = displays_.front().name;
  colour["view"] = displays_.front().views.front();
}

// Gives the config's transform for the display and view asked for, or null when the config offers
// none and none is asked for; Picture then keeps the built-in curve. Unknown names throw, with the
// names there are.
const OIIO::ColorProcessor* ServeSession::ViewProcessor(const ViewerLook& look) {
  if (displays_.empty()) {
    if (look.display.empty() && look.view.empty()) return nullptr;
    throw UsageError("no display or view to choose: give varnel serve a colour config with displays (--colorconfig or $OCIO)");
  }
  auto display = look.display.empty() ? displays_.begin()
                                      : std::find_if(displays_.begin(), displays_.end(),
                                                     [&](const auto& each) { return each.name == look.display; });
  auto list = [](const auto& names, auto name) {
    std::string text;
    for (const auto& each : names) text += (text.empty() ? "" : ", ") + name(each);
    return text;
  };
  if (display == displays_.end())
    throw UsageError("no display " + look.display + " in " + colour_->Source() + " (its displays: " +
                     list(displays_, [](const auto& each) { return each.name; }) + ")");
  // The default view belongs to the display found, which may not be the first one, so it is chosen
  // only after the display is known.
  const std::string view = look.view.empty() ? display->views.front() : look.view;
  if (std::find(display->views.begin(), display->views.end(), view) == display->views.end())
    throw UsageError("the display " + display->name + " has no view " + view + " (its views: " +
                     list(display->views, [](const std::string& each) { return each; }) + ")");
  // Processors are made once for each display, view and input space, then reused. A lock of their
  // own keeps the making of one from holding up renders and probes. The pointer returned is owned
  // by the entry in views_, which is never erased here, so it stays valid for the session.
  std::lock_guard<std::mutex> lock(viewsMutex_);
  OIIO::ColorProcessorHandle& processor = views_[display->name + '\n' + view + '\n' + inputSpace_];
  if (!processor) processor = colour_->DisplayProcessor(inputSpace_, display->name, view);
  return processor.get();
}

// Finds a layer of a kept render, with the output it came from; "Input" has a null output. The Ref
// is copied under the lock, so callers can work on the image unlocked even if the render is
// dropped meanwhile. An unknown id or layer gives a null image.
std::pair<Ref<Image>, const LinkOption*> ServeSession::KeptLayer(const std::string& layer, uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto kept = kept_.find(id);
  if (kept == kept_.end()) return {};
  if (layer == "Input") return {kept->second.proxy ? kept->second.frame->proxy : kept->second.frame->input, nullptr};
  for (size_t i = 0; i < options_.outputs.size(); ++i)
    if (layer == options_.outputs[i].description->ID.Text()) return {kept->second.outputs[i], &options_.outputs[i]};
  return {};
}

// Encodes a layer for the page. An unknown format, a shrink outside 1 to 16, and a layer or render
// that is not kept all give nothing, while an unknown display or view throws. The kept image
// itself is not changed by the look.
std::optional<std::vector<unsigned char>> ServeSession::Picture(const std::string& layer, uint64_t id, float gain,
                                                                const std::string& format, int shrink, const ViewerLook& look) {
  if (format != "jpg" && format != "png") return std::nullopt;
  if (shrink < 1 || shrink > 16) return std::nullopt;
  const OIIO::ColorProcessor* view = ViewProcessor(look);
  const auto [image, output] = KeptLayer(layer, id);
  if (!image) return std::nullopt;
  DisplayTransform transform = TransformFor(output, gain, look);
  // Data layers keep their own curve, since a display's colour transform would make their values
  // meaningless.
  if (view && transform.curve != DisplayCurve::Detail) {
    transform.curve = DisplayCurve::View;
    transform.view = view;
  }
  return EncodeForDisplay(*image, transform, format, shrink);
}

// Reads every layer of a render at one pixel. x and y are always in the full input's pixels, also
// for a proxy render, and the reply tells which pixel was really read. The images are gathered
// under the lock and read after it.
std::optional<ServeSession::ProbeReply> ServeSession::Probe(uint64_t id, int x, int y) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return std::nullopt;
  ProbeReply reply;
  std::vector<std::pair<std::string, Ref<Image>>> images;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto kept = kept_.find(id);
    if (kept == kept_.end()) return std::nullopt;
    reply.proxy = kept->second.proxy;
    images.emplace_back("Input", reply.proxy ? kept->second.frame->proxy : kept->second.frame->input);
    for (size_t i = 0; i < options_.outputs.size(); ++i)
      if (kept->second.outputs[i]) images.emplace_back(options_.outputs[i].description->ID.Text(), kept->second.outputs[i]);
  }
  const Image& shown = *images.front().second;
  // The proxy's pixel that covers the input's: as ScaledDown maps them, size to size.
  reply.x = reply.proxy ? std::min(shown.Width() - 1, static_cast<int>(static_cast<int64_t>(x) * shown.Width() / width_)) : x;
  // With an input 4000 wide and a proxy 1000 wide, x = 3999 gives 3999 * 1000 / 4000 = 999, the
  // last column. The product is made in 64 bits so that large sizes cannot overflow.
  reply.y = reply.proxy ? std::min(shown.Height() - 1, static_cast<int>(static_cast<int64_t>(y) * shown.Height() / height_)) : y;
  for (const auto& [name, image] : images) {
    // A layer smaller than the input may not reach this pixel; it is left out of the reply instead
    // of being read past its edge.
    if (reply.x >= image->Width() || reply.y >= image->Height()) continue;
    const float* pixel = image->Row(reply.y) + static_cast<size_t>(reply.x) * image->Channels();  // blue, green, red, alpha
    // Stored as blue, green, red, alpha, but replied as red, green, blue, alpha, hence the order
    // 2, 1, 0, 3.
    reply.layers.emplace_back(name, std::array<float, 4>{pixel[2], pixel[1], pixel[0], pixel[3]});
  }
  return reply;
}

// Counts the kept image's own values, so gain, exposure and the chosen view do not alter it. For a
// proxy render these are the proxy's pixels.
std::optional<LayerHistogram> ServeSession::Histogram(const std::string& layer, uint64_t id) {
  const auto [image, output] = KeptLayer(layer, id);
  if (!image) return std::nullopt;
  return HistogramOf(*image);
}

// Looks only among outputs with a file on the command line, so null can mean an unknown ID or an
// output that was never named.
const LinkOption* ServeSession::NamedOutput(const std::string& id) const {
  for (const auto& [link, file] : named_)
    if (id == link->description->ID.Text()) return link;
  return nullptr;
}

// Starts from serve's own command line and replaces what the panel can change, so options such as
// compression and data type carry over. With a frame the line is for that one file; without, for
// the whole sequence. The files it will write are appended to files, for the reply. CommandLineFor
// must stay in step with it, or the line shown would not give the files saved.
CommandLine ServeSession::SaveLine(const ControlSettings& settings, const std::vector<std::string>& outputIDs,
                                   const std::string& workingSpace, std::optional<long long> frame,
                                   std::vector<std::string>& files) const {
  // The job the command line of CommandLineFor makes, so that the files are its bytes:
  // serve's own, with the settings, the outputs and the working space of the moment.
  CommandLine line = given_;
  if (frame) {
    // One frame: its file is the input, as `varnel FRAME'S-FILE` takes it.
    line.positional = {InputFileOf(*frame)};
    // --frames goes with a pattern only, and the input is now a single file.
    line.frames.reset();
  }
  line.controls = settings;  // --radius is in them, as the panel's High, Low and Blend
  line.radius.reset();
  line.impliedByRadius = 0;
  // The links and types of the start are cleared, then added again only for the outputs chosen
  // now.
  line.links.clear();
  line.outputTypes.clear();
  line.workingSpace.reset();
  if (const std::string working = WorkingSpace(workingSpace); !working.empty()) line.workingSpace = working;
  for (const std::string& id : outputIDs) {
    const LinkOption* link = NamedOutput(id);
    if (!link) throw UsageError("no file was named for the output " + id + " on varnel serve's command line");
    // An output asked for twice is written and reported once.
    if (std::any_of(line.links.begin(), line.links.end(), [&](const auto& named) { return named.first == link; })) continue;
    line.links.emplace_back(link, OutputFileOf(link, frame));
    files.push_back(OutputFileOf(link, frame));
    for (const auto& typed : given_.outputTypes)
      if (typed.first == link) line.outputTypes.push_back(typed);
  }
  // The layered file and the document are not among the choices: once named on the command line,
  // every save writes them, so they are listed here too.
  line.layers = NameForFrame(line.layers, frame);
  line.psd = NameForFrame(line.psd, frame);
  for (const std::string* layered : {&line.layers, &line.psd})
    if (!layered->empty()) files.push_back(*layered);
  // A mask may be a sequence as well, and the single frame needs the mask file that belongs to it.
  if (mask_ && frame) line.mask.file = MaskFileName(*mask_, frame);
  if (line.links.empty() && line.layers.empty() && line.psd.empty()) throw UsageError("choose at least one output to save");
  return line;
}

// Writes one frame at full size and waits for it. The file is read again from disk by the job, so
// neither a kept render nor a proxy ends up in the result. It throws on any failure, so a reply
// always means that the files were written.
ServeSession::SaveReply ServeSession::Save(const ControlSettings& settings, const std::vector<std::string>& outputIDs,
                                           const std::string& workingSpace, std::optional<long long> frame) {
  const long long number = FrameOf(frame);  // screened: one of the sequence's, or none
  const std::optional<long long> saved = pattern_ ? std::optional(number) : std::nullopt;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    RefuseWhileSaving("Save");
  }
  SaveReply reply;
  const CommandLine line = SaveLine(settings, outputIDs, workingSpace, saved, reply.files);
  // The save runs as one run of the command line, on a console of its own that keeps
  // its warnings for the reply (and still prints them, as serve's other messages).
  Console saving;
  saving.SetLevel(console_.GetLevel());
  saving.KeepWarnings();
  // Made before anything is queued, so that a refusal of the options reaches the caller directly,
  // without waiting for its turn.
  const Job job = MakeJob(line, options_, tool_, memoryLimit_);
  std::optional<Failure> failure;
  auto ticket = scheduler_->Submit(
      [&](const std::atomic<bool>&) {
        try {
          RenderFrame(job, std::nullopt, saving);
        } catch (const Failure& caught) {
          // A Failure is carried over to the calling thread and thrown there, which keeps it a
          // Failure with its own code; the scheduler's result would leave only its text. Other
          // exceptions come back as that text.
          failure = caught;
        }
      },
      false);
  const RenderScheduler::Result result = scheduler_->Wait(ticket);
  if (failure) throw *failure;
  if (result.outcome == RenderScheduler::Outcome::Failed) throw ProcessingError(InputFileOf(saved.value_or(0)) + ": " + result.error);
  if (result.outcome == RenderScheduler::Outcome::Superseded) throw ProcessingError("the server is stopping");
  reply.seconds = result.seconds;
  reply.warnings = saving.KeptWarnings();
  reply.commandLine = CommandLineFor(settings, outputIDs, workingSpace, saved);
  for (const std::string& file : reply.files) console_.Note("saved " + file);
  return reply;
}

// Throws while a sequence is being written. Call it with mutex_ held, since the sequence's work
// changes progress_ from another thread.
void ServeSession::RefuseWhileSaving(const char* what) {
  if (progress_.running)
    throw UsageError(std::string(what) + " waits until the sequence is saved (" + std::to_string(progress_.told) + " of " +
                     std::to_string(progress_.total) + " frames so far)");
}

// Starts writing the whole sequence and returns at once with the progress so far; Progress tells
// the rest. Options are checked before the state is touched, so a refused call leaves the last
// run's progress as it was.
ServeSession::SequenceProgress ServeSession::SaveSequence(const ControlSettings& settings,
                                                          const std::vector<std::string>& outputIDs,
                                                          const std::string& workingSpace) {
  if (!pattern_) throw UsageError("the input is one image, not a sequence: Save writes it");
  // The command line's sequence job, as `varnel PATTERN -o PATTERN ...` makes it.
  std::vector<std::string> files;
  const CommandLine line = SaveLine(settings, outputIDs, workingSpace, std::nullopt, files);
  auto job = std::make_shared<const Job>(MakeJob(line, options_, tool_, memoryLimit_));
  const std::string commandLine = CommandLineFor(settings, outputIDs, workingSpace);
  // Held from the check to the end of the call, so that two requests cannot both find nothing
  // running and both start. The work's first report waits for it too, and so cannot come before
  // the state below is set.
  std::lock_guard<std::mutex> lock(mutex_);
  RefuseWhileSaving("another Save sequence");
  progress_ = {};
  progress_.running = progress_.started = true;
  progress_.commandLine = commandLine;
  progress_.files = files;
  progress_.total = job->frames.size();
  // The former run's console is replaced here, which is possible only because that run is over: it
  // reads its warnings under the same lock that clears running.
  sequenceConsole_ = std::make_unique<Console>();
  sequenceConsole_->SetLevel(console_.GetLevel());
  sequenceConsole_->KeepWarnings();
  // The run has its own memory budget of the limit: what the session keeps beyond the
  // frame shown and the snapshot is let go for it.
  for (auto kept = kept_.begin(); kept != kept_.end();)
    kept = std::next(kept) == kept_.end() || (snapshot_ && kept->first == snapshot_->id) ? std::next(kept) : kept_.erase(kept);
  // Frames go the same way as the renders above. Images that a remaining render still shares stay
  // in memory until it goes too.
  for (auto frame = frameImages_.begin(); frame != frameImages_.end();)
    frame = frame->first == shownFrame_ || (snapshot_ && snapshot_->frame == frame->first) ? std::next(frame)
                                                                                         : frameImages_.erase(frame);
  Console* console = sequenceConsole_.get();
  // Nobody waits for this work, so unlike Render's and Save's it takes its captures by value: the
  // shared pointer keeps the job alive after this call has returned.
  scheduler_->Submit(
      [this, job, console](const std::atomic<bool>&) {
        const auto started = std::chrono::steady_clock::now();
        auto told = [this](const FrameTold& frame) {
          std::lock_guard<std::mutex> telling(mutex_);
          // The index counts from 0, so after the first frame told is 1. Frames that failed count
          // as well; they are listed apart, and the run goes on to be reported as a whole.
          progress_.told = frame.index + 1;
          progress_.lastFrame = frame.frame;
          if (frame.outcome == FrameTold::Outcome::Failed) progress_.failures.emplace_back(frame.frame, frame.message);
        };
        ExitCode code = ExitCode::Success;
        std::string error;
        // Failures are caught here because no caller is left to receive them, and because running
        // must be cleared below. Left set, it would refuse every later save.
        try {
          code = RunSequence(*job, *console, nullptr, told);
        } catch (const Failure& failure) {
          code = failure.Code();
          error = failure.what();
        } catch (const std::exception& caught) {
          code = ExitCode::Processing;
          error = caught.what();
        }
        // The end is written under one lock, so that Progress never shows a finished run without
        // its exit code, error and warnings.
        std::lock_guard<std::mutex> telling(mutex_);
        progress_.running = false;
        progress_.exitCode = static_cast<int>(code);
        progress_.error = error;
        progress_.warnings = console->KeptWarnings();
        progress_.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      },
      false);
  return progress_;
}

ServeSession::SequenceProgress ServeSession::Progress() {
  std::lock_guard<std::mutex> lock(mutex_);
  return progress_;
}

// Writes the line that gives the same files as a save with these settings. Given a frame it names
// that frame's files, otherwise the input as it was given, with its --frames. Only values away
// from their start are written, which keeps the line short. It reads nothing that changes after
// construction, so it needs no lock.
std::string ServeSession::CommandLineFor(const ControlSettings& settings, const std::vector<std::string>& outputIDs,
                                         const std::string& workingSpace, std::optional<long long> frame) const {
  const std::optional<long long> one = frame ? std::optional(FrameOf(frame)) : std::nullopt;
  std::string line = "varnel";
  for (const std::string& folder : given_.pluginFolders) line += " --plugins " + ShellWord(folder);
  // Compared with the default of a fresh CommandLine, so --tool appears only when another class
  // was chosen.
  if (classID_ != CommandLine().toolClass) line += " --tool " + ShellWord(classID_);
  line += " " + ShellWord(one ? InputFileOf(*one) : inputPath_);
  if (pattern_ && !one && given_.frames) line += " --frames " + ShellWord(*given_.frames);
  for (const auto& [control, value] : settings)
    if (!AtStart(*control, value)) line += " " + control->option + " " + ShellWord(CommandLineValue(*control, value));
  line += OtherOptions(one);
  if (const std::string working = WorkingSpace(workingSpace); !working.empty()) line += " --working-space " + ShellWord(working);
  for (const LinkOption& link : options_.outputs) {
    const std::string id = link.description->ID.Text();
    // Goes by the tool's order, not that of the request. An ID without a file is left out silently
    // here, where SaveLine throws, as this line is also shown when nothing is being saved.
    if (std::find(outputIDs.begin(), outputIDs.end(), id) == outputIDs.end() || !named_.count(&link)) continue;
    line += " " + (link.shortOption.empty() ? link.option : link.shortOption) + " " + ShellWord(OutputFileOf(&link, one));
    for (const auto& [typed, type] : given_.outputTypes)
      if (typed == &link) line += " " + link.option + "-type " + type.name;
  }
  return line;
}

// The options that the panel does not change, repeated as they were given. An option left out at
// the start stays out, so the line relies on the same defaults as this run.
std::string ServeSession::OtherOptions(std::optional<long long> frame) const {
  std::string line;
  if (given_.dataType) line += " -d " + given_.dataType->name;
  if (given_.compression) line += " --compression " + ShellWord(*given_.compression);
  if (given_.verify == Verify::Full) line += " --verify full";
  if (given_.colourConfig) line += " --colorconfig " + ShellWord(*given_.colourConfig);
  if (given_.inColourSpace) line += " --in-colorspace " + ShellWord(*given_.inColourSpace);
  if (given_.outColourSpace) line += " --out-colorspace " + ShellWord(*given_.outColourSpace);
  if (mask_) {
    line += " --mask " + ShellWord(MaskFileName(*mask_, frame));
    if (mask_->channel != MaskChannel::Automatic) line += std::string(" --mask-channel ") + MaskChannelName(mask_->channel);
    if (mask_->invert) line += " --invert-mask";
    std::string outputs;
    for (const LinkOption* link : mask_->outputs) outputs += (outputs.empty() ? "" : ",") + Lowercase(link->description->ID.Text());
    // Written only when the outputs were named by the user; otherwise the choice is left to the
    // default, which picks the same ones from the same tool.
    if (!given_.mask.outputs.empty()) line += " --mask-outputs " + outputs;
  }
  if (!given_.layers.empty()) line += " --layers " + ShellWord(NameForFrame(given_.layers, frame));
  if (!given_.psd.empty()) line += " --psd " + ShellWord(NameForFrame(given_.psd, frame));
  if (given_.psdDepth) line += std::string(" --psd-type ") + PsdDepthName(*given_.psdDepth);
  return line;
}

/*
 * Runs the separation tool and its recombination on float images in memory or on image files, with
 * the command line's own parsing, checks and messages. State owns the loaded tool, its option
 * table, the settings and colour choice made so far, and the mutex that lets one render, recombine
 * or change of settings run at a time. A call in memory checks its arguments, takes the lock,
 * builds host images, converts them to the working space, runs the tool, converts the colour
 * results and copies them to the caller's views. A call on files instead builds the words of a
 * command line and hands the parsed job to the frame renderer. Reading and writing single images
 * are free functions that need no Tool and share no state with it.
 */
#include "api/Tool.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <optional>

#include "api/detail/DecoderProgram.h"
#include "api/detail/HostImageCopy.h"
#include "api/detail/Translated.h"
#include "files/DataType.h"
#include "files/DecoderProcess.h"
#include "files/InputImage.h"
#include "files/OutputEncoding.h"
#include "files/OutputImage.h"
#include "files/SafeOutput.h"
#include "files/WritableFormats.h"
#include "frame/ColourManagement.h"
#include "frame/CommandLine.h"
#include "frame/Frame.h"
#include "frame/Job.h"
#include "frame/MaskFile.h"
#include "frame/RecombineLayers.h"
#include "frame/RenderTool.h"
#include "frame/ToolLibrary.h"
#include "frame/ToolOptions.h"
#include "host/Image.h"
#include "host/Link.h"
#include "host/Operator.h"
#include "host/Registry.h"
#include "host/Request.h"
#include "host/ThreadPool.h"
#include "support/Console.h"
#include "support/Text.h"

namespace varnel {

// What one Tool keeps between calls. The constructor fills the tool, its class and its options,
// and the methods afterwards change only the settings, the colour choice and the input's tag,
// under the mutex. Render and Spaces take no lock themselves, so their callers must hold it.
struct Tool::State {
  Console console;
  std::string classID;
  // Owned: the destructor hands it back to the process-wide library. The options below refer to
  // this tool's own inputs and outputs, so they are of use only while it lives.
  ToolLibrary::Created created{nullptr, nullptr};
  ::ToolOptions options;
  // At most one entry a control, in the order of first setting. The pointers are addresses of
  // elements of options.controls, so that vector must not grow or be replaced while a setting
  // exists.
  std::vector<std::pair<const ControlOption*, ControlValue>> settings;
  std::optional<ColourChoice> colour;  // SetColour's
  std::string inputTag;                // and the input's tag it was given
  std::function<void(const std::string&)> warning;
  // Not recursive: an overload that forwards to another one which locks (the numeric Set, the
  // Render that allocates) must not lock first, or the call would wait for itself.
  std::mutex mutex;  // one render, or one change of settings, at a time

  // The console of one call: with `warning` given, one of the call's own, whose warnings
  // (each once per call) go to it; else the tool's, to stderr, each once per tool.
  struct CallConsole {
    State& state;
    Console own;
    Console& console;
    // Decided once, when the call starts: the body writes to `console` and need not know whether
    // that is its own or the tool's.
    explicit CallConsole(State& owner) : state(owner), console(owner.warning ? own : owner.console) {
      // Quiet keeps the call's warnings off stderr, and keeping them lets Deliver pass them on at
      // the end.
      own.SetLevel(Console::Level::Quiet);
      own.KeepWarnings();
    }
    // Called as the last step of a render or a recombine, so a call that throws before it delivers
    // nothing. Without a callback it does nothing, the tool's console having printed already.
    void Deliver() {
      if (state.warning)
        for (const std::string& text : console.KeptWarnings()) state.warning(text);
    }
  };

  // The spaces of a render in memory: the input's is the one asked for, else its file's
  // tag, else the config's default, as SettleColour takes a file's.
  std::optional<FrameColour> Spaces() const {
    // No choice means no conversion at all, and a tag given without any config or space does not
    // change that.
    if (!colour) return std::nullopt;
    // SettleColour reads the tag from a file's header, so an otherwise empty header stands in for
    // the file and carries just the tag.
    OIIO::ImageSpec header;
    if (!inputTag.empty()) header.attribute("oiio:ColorSpace", inputTag);
    return SettleColour(*colour, header, "the image");
  }

  ~State() {
    // The destructor's body runs before the members are destroyed, so the options are still whole
    // here. It also runs when Tool's constructor throws after loading, state_ being complete by
    // then; if Create itself threw, the pointer is still null and there is nothing to give back.
    if (created.tool) ToolLibrary::Process().Destroy(created.tool);
  }

  // Looks an ID up without regard to case, so "high" finds "High". The reference returned is to
  // the element in options.controls, whose address Set uses as the key. When nothing matches it
  // throws, with a message of its own for "radius" and otherwise with the list of the IDs that
  // exist.
  const ControlOption& Find(std::string_view id) const {
    for (const ControlOption& control : options.controls)
      if (EqualsIgnoringCase(id, control.input->Description.ID.Text())) return control;
    if (options.radius && EqualsIgnoringCase(id, "radius")) {
      // The command line's --radius, whose "given itself wins, in any order" a setting
      // made one call at a time cannot keep: the three it stands for are named instead.
      const auto name = [&](size_t index) { return std::string(options.controls[index].input->Description.ID.Text()); };
      // The radius entry holds the positions of its three controls in options.controls, so the
      // message shows the IDs this tool declares.
      throw Error(Error::Usage, "the tool has no control 'radius': set " + name(options.radius->high) + " and " +
                                    name(options.radius->low) + " to one size and " + name(options.radius->blend) +
                                    " to 0.5, as varnel's --radius does");
    }
    std::string known;
    for (const ControlOption& control : options.controls) known += (known.empty() ? "" : ", ") + std::string(control.input->Description.ID.Text());
    throw Error(Error::Usage, "the tool has no control '" + std::string(id) + "' (its controls: " + known + ")");
  }

  // Replaces the value of a control already set, in its old place, else appends it. Setting High
  // to 10, Low to 2 and then High to 12 leaves two entries, High 12 and Low 2.
  void Set(const ControlOption& control, const ControlValue& value) {
    for (auto& setting : settings)
      if (setting.first == &control) {
        setting.second = value;
        return;
      }
    settings.emplace_back(&control, value);
  }

  // Renders with the settings made, returning the host image of every output: with a
  // mask, blended by its values (one per pixel) as varnel's --mask blends them.
  std::vector<Ref<Image>> Render(Image& input, Console& callConsole, const MaskJob* mask = nullptr,
                                 const std::vector<float>* maskValues = nullptr) {
    // Results are matched to options.outputs by position below, so this list must keep that order
    // and leave none out.
    std::vector<const Output*> outputs;
    for (const LinkOption& link : options.outputs) outputs.push_back(link.output);
    // The tool object is reused from call to call. Dropping the links first keeps a value
    // connected for an earlier render from lasting after its setting was cleared by Reset.
    for (const ControlOption& control : options.controls) control.input->Connect(nullptr);  // the starting values
    RenderSteps steps;
    // The step holds references to the mask, its values and the input, which all outlive the
    // RenderTool call below. A caller that gives a mask must give its values too, since the
    // pointer is followed without a test.
    if (mask) steps.rendered = [&](Request& request) { ApplyMask(*mask, *maskValues, input, request); };
    const std::vector<Ref<Parameter>> results =
        RenderTool(*created.tool, {{options.inputs.front().input, &input}}, settings, outputs, callConsole, steps);
    std::vector<Ref<Image>> images;
    for (size_t i = 0; i < results.size(); ++i) {
      // The cast gives null both for an output that was not made and for a result that is not an
      // image, so one test covers the two.
      auto* image = dynamic_cast<Image*>(results[i].Get());
      if (!image) throw Error(Error::Processing, "the tool made no " + std::string(options.outputs[i].description->ID.Text()) + " image");
      images.push_back(Ref<Image>::Share(image));
    }
    return images;
  }
};

namespace {

std::string SizeOf(const PixelLayout& layout) { return std::to_string(layout.width) + "x" + std::to_string(layout.height); }

// The mask's values, one per pixel of the input, row after row, as ReadMask takes a
// mask file's of the frame's size: its channel (as the file's would be chosen), a NaN
// counted as 0, inverted when asked.
std::vector<float> MaskValuesOf(const EffectMask& mask, const PixelLayout& input) {
  const PixelLayout& layout = mask.image.layout;
  if (layout.width != input.width || layout.height != input.height)
    throw Error(Error::Usage, "the mask is " + SizeOf(layout) + ", the image " + SizeOf(input) +
                                  ": a mask in memory must be of the image's size");
  // Stays Automatic when no channel is named, which leaves the choice to ChosenMaskChannel once it
  // is known whether the image has alpha.
  MaskChannel given = MaskChannel::Automatic;
  if (!mask.channel.empty()) {
    const std::optional<MaskChannel> parsed = ParseMaskChannel(mask.channel);
    if (!parsed) throw Error(Error::Usage, "the mask channel is A, R, G, B or luminance, not '" + mask.channel + "'");
    given = *parsed;
  }
  // By PixelLayout's rule alpha is the second of 2 channels and the fourth of 4 or more; images of
  // 1 or 3 channels have none.
  const bool hasAlpha = layout.channels == 2 || layout.channels >= 4;
  const std::optional<MaskChannel> channel = ChosenMaskChannel(given, hasAlpha);
  if (!channel)
    throw Error(Error::Usage, "a mask of " + std::to_string(layout.channels) +
                                  (layout.channels == 1 ? " channel" : " channels") +
                                  " has no alpha to take the mask from (R, G, B or luminance takes colour)");
  // The plane is taken before inverting, so that a NaN has become 0 by then and inverts to 1.
  std::vector<float> values = MaskPlane(*HostImageOf(mask.image), *channel);
  if (mask.invert) InvertMask(values);
  return values;
}

// The outputs a mask applies to, each entry a list of IDs as --mask-outputs takes it.
std::vector<const LinkOption*> MaskedOutputsOf(const EffectMask& mask, const ToolOptions& options) {
  // An entry may itself be a list, so all are flattened first: "Output,LowFreq" and "HighFreq"
  // give three names.
  std::vector<std::string> names;
  for (const std::string& entry : mask.outputs)
    for (std::string& name : ParseMaskOutputs(entry)) names.push_back(std::move(name));
  return MaskedOutputs(names, options);
}

// What ReadImage tells of a file: the names of the channels in the order it gives them
// (PixelLayout's), their type, colour space, compression and the rest of the header.
ImageInfo DescribedFile(const InputImage& file, int channels) {
  ImageInfo info;
  // Slots for red, green, blue and alpha, filled by role whatever the order in the file. A slot
  // left empty means that the file has no such channel.
  std::vector<std::string> colour(4), extras;
  bool grey = false;
  for (const FileChannel& channel : file.Channels()) {
    switch (channel.role) {
      case FileChannel::Role::Red: colour[0] = channel.name; break;
      case FileChannel::Role::Green: colour[1] = channel.name; break;
      case FileChannel::Role::Blue: colour[2] = channel.name; break;
      case FileChannel::Role::Alpha: colour[3] = channel.name; break;
      case FileChannel::Role::Grey:
        colour[0] = channel.name;
        grey = true;
        break;
      case FileChannel::Role::Extra: extras.push_back(channel.name); break;
    }
  }
  // Named even when the image has no alpha: the resize further down drops the name if the pixels
  // have no such channel.
  if (colour[3].empty()) colour[3] = "A";
  if (grey && channels <= 2) {
    info.channelNames = {colour[0], colour[3]};
  } else {
    // Grey with further channels is read as red, green and blue alike.
    info.channelNames = colour;
    // A grey file with a Z channel is read as five channels, and its names come out as Y, Y, Y, A,
    // Z.
    for (size_t c = 1; c < 3; ++c)
      if (info.channelNames[c].empty()) info.channelNames[c] = colour[0];
  }
  info.channelNames.insert(info.channelNames.end(), extras.begin(), extras.end());
  // Cuts off the alpha name where the pixels have no alpha: R, G, B, A becomes R, G, B for 3
  // channels, and Y, A becomes Y for 1. Further channels come only with all four before them, so
  // none of their names is lost here.
  info.channelNames.resize(static_cast<size_t>(channels));
  const OIIO::ImageSpec& header = file.Header();
  const OIIO::TypeDesc type = file.ColourType();
  info.type = type.c_str();
  const int bits = header.get_int_attribute("oiio:BitsPerSample", 0);
  // Names the bits really used when they are fewer than the storage type's: 10 bits held in uint16
  // give "uint10", while 16 bits equal 2 bytes times 8 and leave "uint16". Floating-point types
  // keep their own name.
  if (bits > 0 && !type.is_floating_point() && bits != static_cast<int>(type.size() * 8)) info.type = "uint" + std::to_string(bits);
  info.colourSpace = FileColourTag(header);
  info.compression = header.get_string_attribute("compression");
  for (const OIIO::ParamValue& attribute : header.extra_attribs) {
    const OIIO::TypeDesc kind = attribute.type();
    const std::string name = attribute.name().string();
    // Only a single int or a single float keeps its number; an array or another integer type does
    // not equal these types and goes to the text branch.
    if (kind == OIIO::TypeInt) info.attributes.emplace_back(name, attribute.get_int());
    else if (kind == OIIO::TypeFloat) info.attributes.emplace_back(name, attribute.get_float());
    else info.attributes.emplace_back(name, attribute.get_string());  // a text, or the library's text of it
  }
  return info;
}

// The header of an image in memory, to be written: PixelLayout's channels, named as a
// file names them.
OIIO::ImageSpec HeaderOf(const PixelLayout& layout, const std::vector<std::string>& extras, OIIO::TypeDesc type) {
  OIIO::ImageSpec header(layout.width, layout.height, layout.channels, type);
  std::vector<std::string> names;
  // Five channels or more begin with the same four names as four do, and the extra names follow
  // them.
  switch (std::min(layout.channels, 4)) {
    case 1: names = {"Y"}; break;
    case 2: names = {"Y", "A"}; break;
    case 3: names = {"R", "G", "B"}; break;
    default: names = {"R", "G", "B", "A"}; break;
  }
  names.insert(names.end(), extras.begin(), extras.end());
  // Makes the count equal to the channels whatever was passed: with no extra names, a fifth
  // channel gets an empty name.
  names.resize(static_cast<size_t>(layout.channels));
  header.channelnames = names;
  // The alpha's index: 1 for grey with alpha, 3 from four channels on, and -1, the image library's
  // value for none, for 1 or 3 channels.
  header.alpha_channel = layout.channels == 2 ? 1 : layout.channels >= 4 ? 3 : -1;
  return header;
}

// Compares only the width, height and channel count. The strides may differ, so an interleaved
// input can be rendered into planar outputs.
void CheckMatches(const PixelLayout& input, const PixelLayout& output) {
  if (output.width != input.width || output.height != input.height || output.channels != input.channels)
    throw Error(Error::Usage, "an output image of " + std::to_string(output.width) + "x" + std::to_string(output.height) + "x" +
                                  std::to_string(output.channels) + " for an input of " + std::to_string(input.width) + "x" +
                                  std::to_string(input.height) + "x" + std::to_string(input.channels));
}

}  // namespace

// Loads the tool and reads its options. The console's level is set before Create, so that quiet
// also covers the warnings of loading, which go to this console and not to the callback. The check
// for an image input comes last but is needed: State::Render takes the first input without looking
// whether there is one.
Tool::Tool(const LoadOptions& load) : state_(std::make_unique<State>()) {
  Translated([&] {
    state_->console.SetLevel(load.quiet ? Console::Level::Quiet : Console::Level::Normal);
    state_->warning = load.warning;
    const std::vector<std::string> folders = load.pluginFolders.empty() ? ToolLibrary::DefaultFolders() : load.pluginFolders;
    state_->created = ToolLibrary::Process().Create(folders, load.classID, state_->console);
    state_->classID = load.classID;
    state_->options = OptionsOf(*state_->created.tool, load.classID, {});
    if (state_->options.inputs.empty()) throw Error(Error::Usage, "the tool has no image input");
  });
}

// Defined here, where State is a complete type, because deleting through the unique_ptr needs
// that; in the header State is only declared.
Tool::~Tool() = default;

// Builds the list anew from the option table on each call. It takes no lock, since it reads what
// the constructor settled and not the settings, so `start` is the declared starting value and not
// the one set.
std::vector<ControlInfo> Tool::Controls() const {
  std::vector<ControlInfo> controls;
  for (const ControlOption& control : state_->options.controls) {
    const LinkDescription& description = control.input->Description;
    controls.push_back({description.ID.Text(), description.Name.Text(), ControlKindName(control.kind), control.size,
                        description.RangeMin, description.RangeMax, description.StartValue, description.ComboEntries,
                        control.meaning});
  }
  return controls;
}

// The order here is the one both Render overloads use for their images, so an index into this list
// is also an index into theirs.
std::vector<OutputInfo> Tool::Outputs() const {
  std::vector<OutputInfo> outputs;
  for (const LinkOption& link : state_->options.outputs) outputs.push_back({link.description->ID.Text(), link.meaning, link.data});
  return outputs;
}

std::string Tool::ClassID() const { return state_->classID; }
// The file and the version are asked for by the record that Create returned with the tool.
std::string Tool::File() const { return ToolLibrary::Process().FileOf(state_->created.record); }
std::vector<std::pair<std::string, std::string>> Tool::Version() const {
  return ToolLibrary::Process().VersionOf(state_->created.record);
}

// The ID is looked up before the value is parsed, so an unknown ID is reported first. Parsing ends
// before the settings are touched, so a refused value leaves the former one in force.
void Tool::Set(std::string_view id, std::string_view value) {
  Translated([&] {
    std::lock_guard lock(state_->mutex);
    const ControlOption& control = state_->Find(id);
    state_->Set(control, control.Parse(value));
  });
}

void Tool::Set(std::string_view id, double value) {
  // The shortest text that reads back as this number, through the same parsing.
  char text[64];
  // The shortest form of a double is at most 24 characters, such as -2.2250738585072014e-308, so
  // 64 are enough. The text has no terminating zero, hence the length from result.ptr. The
  // overload called next does the locking.
  const auto result = std::to_chars(text, text + sizeof text, value);
  Set(id, std::string_view(text, static_cast<size_t>(result.ptr - text)));
}

// Opens the config and checks the names in a local choice before taking the lock. An error
// therefore leaves the earlier choice as it was, and loading a config does not hold up a render.
void Tool::SetColour(const ColourOptions& colour) {
  Translated([&] {
    std::optional<ColourChoice> choice;
    // With all four empty the choice stays empty, which turns colour management off, even if an
    // input tag is given.
    if (!colour.colourConfig.empty() || !colour.inColourSpace.empty() || !colour.workingSpace.empty() ||
        !colour.outColourSpace.empty()) {
      // The config and the spaces as the command line takes its options, with its messages.
      choice.emplace();
      choice->config = ColourConfig::Open(colour.colourConfig.empty() ? std::nullopt : std::optional(colour.colourConfig));
      // An empty name stays unset, so that SettleColour can apply its default; any other must
      // exist in the config, and the option's name is passed along for the message.
      const auto space = [&](const std::string& name, const char* option) {
        return name.empty() ? std::nullopt : std::optional(choice->config->Require(name, option));
      };
      choice->input = space(colour.inColourSpace, "--in-colorspace");
      choice->working = space(colour.workingSpace, "--working-space");
      choice->output = space(colour.outColourSpace, "--out-colorspace");
    }
    std::lock_guard lock(state_->mutex);
    state_->colour = std::move(choice);
    state_->inputTag = colour.inputTag;
  });
}

// Empties the lists only. The links of the tool's inputs are dropped at the start of the next
// render, and the class, the warning callback and the quiet level stay as loaded.
void Tool::Reset() {
  std::lock_guard lock(state_->mutex);
  state_->settings.clear();
  state_->colour.reset();
  state_->inputTag.clear();
}

// Allocates one interleaved buffer an output and leaves the render to the overload below, which
// also takes the lock.
std::vector<ImageBuffer> Tool::Render(const ImageView& input, const EffectMask* mask) {
  input.layout.Check();  // before the outputs are allocated by it
  std::vector<ImageBuffer> buffers(state_->options.outputs.size());
  // Each buffer's zero fill is its first touch of new memory, as dear as the render: the
  // buffers are made on the host's threads, one a thread.
  ThreadPool::Global().ParallelFor(buffers.size(), 1, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      buffers[i].layout = PixelLayout::Interleaved(input.layout.width, input.layout.height, input.layout.channels);
      // The first factor is made size_t so that the whole product is computed in it: 50000 x 50000
      // x 4 is 10 billion floats, far past the range of int.
      buffers[i].pixels.resize(static_cast<size_t>(input.layout.width) * input.layout.height * input.layout.channels);
    }
  });
  std::vector<WritableImageView> views;
  // The views hold raw pointers into the buffers, so the buffers must not be resized from here on.
  for (ImageBuffer& buffer : buffers) views.push_back(buffer.View());
  Render(input, views, mask);
  return buffers;
}

// Checks the arguments and prepares the mask before locking, as neither needs the settings. From
// the lock on, the settings and colour choice cannot change until the results are copied.
void Tool::Render(const ImageView& input, const std::vector<WritableImageView>& outputs, const EffectMask* mask) {
  Translated([&] {
    // A skipped output still needs its place in the list, as outputs are matched by position; only
    // its pixels pointer is null.
    if (outputs.size() != state_->options.outputs.size())
      throw Error(Error::Usage, std::to_string(outputs.size()) + " output images given for the tool's " +
                                    std::to_string(state_->options.outputs.size()) + " outputs");
    input.layout.Check();
    // The layout of a skipped output is not looked at and may be left empty.
    for (const WritableImageView& output : outputs)
      if (output.pixels) CheckMatches(input.layout, output.layout);
    std::optional<MaskJob> maskJob;
    std::vector<float> maskValues;
    if (mask) {
      maskValues = MaskValuesOf(*mask, input.layout);
      maskJob.emplace();
      maskJob->outputs = MaskedOutputsOf(*mask, state_->options);
    }
    std::lock_guard lock(state_->mutex);
    State::CallConsole call(*state_);
    // Read under the lock, because SetColour may replace the choice from another thread.
    const std::optional<FrameColour> spaces = state_->Spaces();
    const Ref<Image> image = HostImageOf(input);
    // As varnel converts a frame: the input to the working space (where the mask blends
    // it too), the colour outputs from it, each image once.
    if (spaces) state_->colour->config->Convert(*image, spaces->input, spaces->working);
    const std::vector<Ref<Image>> results = state_->Render(*image, call.console, maskJob ? &*maskJob : nullptr, &maskValues);
    if (spaces && spaces->working != spaces->output) {
      // Two outputs can be the same image object, and the conversion works in place. Remembering
      // those already done keeps a shared image from being converted twice.
      std::vector<const Image*> converted;
      for (size_t i = 0; i < results.size(); ++i) {
        // Passes over the detail, which stays in the working space, outputs the caller skipped,
        // and images converted under an earlier index.
        if (state_->options.outputs[i].data || !outputs[i].pixels ||
            std::find(converted.begin(), converted.end(), results[i].Get()) != converted.end())
          continue;
        state_->colour->config->Convert(*results[i], spaces->working, spaces->output);
        converted.push_back(results[i].Get());
      }
    }
    // The caller's memory is first written here, so an error in the render or the conversions
    // leaves it untouched.
    for (size_t i = 0; i < outputs.size(); ++i)
      if (outputs[i].pixels) CopyToView(*results[i], outputs[i]);
    call.Deliver();
  });
}

// Turns the arguments into command line words, parses them, adds the class and the settings of
// this Tool, and runs the resulting job. The lock is held throughout, as the job uses the shared
// tool object and its settings.
void Tool::RenderFiles(const std::string& input, const std::vector<std::pair<std::string, std::string>>& outputs,
                       const FileOptions& options) {
  Translated([&] {
    IsolateDecoding();
    std::lock_guard lock(state_->mutex);
    // The command line varnel would be given, read by its own parser, so that the job
    // and its checks are the command line's.
    std::vector<std::string> words;
    for (const auto& [id, path] : outputs) {
      const LinkOption* found = nullptr;
      for (const LinkOption& link : state_->options.outputs)
        if (EqualsIgnoringCase(id, link.description->ID.Text())) found = &link;
      if (!found) throw Error(Error::Usage, "the tool has no output '" + id + "'");
      // Uses the output's long option, or its short one where it has no long one, and joins the
      // path with "=" so that both stay one word.
      words.push_back((found->option.empty() ? found->shortOption : found->option) + "=" + path);
    }
    auto option = [&](const char* name, const std::string& value) {
      // An empty value adds no word, so the parser sees an option that was not given and applies
      // its own default.
      if (!value.empty()) words.push_back(std::string(name) + "=" + value);
    };
    option("--mask", options.mask);
    option("--mask-channel", options.maskChannel);
    if (options.invertMask) words.push_back("--invert-mask");
    std::string masked;
    // Joins the IDs into the single list the option takes: Output and LowFreq become
    // "Output,LowFreq".
    for (const std::string& name : options.maskOutputs) masked += (masked.empty() ? "" : ",") + name;
    option("--mask-outputs", masked);
    option("--colorconfig", options.colourConfig);
    option("--in-colorspace", options.inColourSpace);
    option("--working-space", options.workingSpace);
    option("--out-colorspace", options.outColourSpace);
    option("--data-type", options.dataType);
    option("--compression", options.compression);
    option("--layers", options.layers);
    option("--psd", options.psd);
    option("--psd-type", options.psdType);
    if (options.maxMemory) {
      if (*options.maxMemory == 0) throw Error(Error::Usage, "maxMemory is a size of at least one byte, not 0");
      option("--max-memory", std::to_string(*options.maxMemory));
    }
    // By convention ends the options, so that an input path beginning with a dash is still taken
    // as a path.
    words.push_back("--");
    words.push_back(input);
    CommandLine line = Parse(words, state_->options);
    // The class and the settings are put in directly and not as words: Set has already parsed the
    // values.
    line.toolClass = state_->classID;
    line.controls = state_->settings;
    // Must stay a named local: the limit is meant to hold until the frame is rendered, and a
    // temporary would end at once.
    const DecodeMemoryLimit decodeLimit(line.maxMemory);
    // The frame's limit is the size given, else the host's own default.
    const Job job = MakeJob(line, state_->options, *state_->created.tool, line.maxMemory.value_or(::Image::MemoryLimit()));
    if (job.sequence) throw Error(Error::Input, input + ": no such file (RenderFiles renders one image)");
    // Needed here as well, because RenderFrame does not pass through State::Render, which does the
    // same for images in memory.
    for (const ControlOption& control : state_->options.controls) control.input->Connect(nullptr);  // the starting values
    RenderFrame(job, std::nullopt, state_->console);
  });
}

// The input decides when there is one; otherwise the low layer's count, cut to 4. So 5 and 0 give
// 4, 3 and 0 give 3, and 4 and 1 give 1.
int Tool::RecombinedChannels(int lowChannels, int inputChannels) {
  return inputChannels > 0 ? inputChannels : std::min(lowChannels, 4);
}

// Allocates the result and hands over to the overload below. Both get the channel count from
// RecombinedChannels, so the buffer always passes that overload's check.
ImageBuffer Tool::Recombine(const ImageView& low, const ImageView& detail, const ImageView* input) {
  low.layout.Check();  // before the output is allocated by them
  if (input) input->layout.Check();
  ImageBuffer buffer;
  const int channels = RecombinedChannels(low.layout.channels, input ? input->layout.channels : 0);
  buffer.layout = PixelLayout::Interleaved(low.layout.width, low.layout.height, channels);
  buffer.pixels.resize(static_cast<size_t>(low.layout.width) * static_cast<size_t>(low.layout.height) *
                       static_cast<size_t>(channels));
  Recombine(low, detail, input, buffer.View());
  return buffer;
}

void Tool::Recombine(const ImageView& low, const ImageView& detail, const ImageView* input, const WritableImageView& output) {
  Translated([&] {
    low.layout.Check();
    detail.layout.Check();
    if (input) input->layout.Check();
    // Compares width and height only: the layers and the input may differ in their channel counts.
    const auto checkSize = [&](const PixelLayout& layout, const char* name) {
      if (layout.width != low.layout.width || layout.height != low.layout.height)
        throw Error(Error::Usage, std::string(name) + " is " + SizeOf(layout) + ", but the low layer is " + SizeOf(low.layout) +
                                      ": the layers and the input must be of one size");
    };
    checkSize(detail.layout, "the detail");
    if (input) checkSize(input->layout, "the input");
    const int channels = RecombinedChannels(low.layout.channels, input ? input->layout.channels : 0);
    if (output.layout.width != low.layout.width || output.layout.height != low.layout.height || output.layout.channels != channels)
      throw Error(Error::Usage, "an output image of " + SizeOf(output.layout) + "x" + std::to_string(output.layout.channels) +
                                    " for a recombine to " + SizeOf(low.layout) + "x" + std::to_string(channels));
    std::lock_guard lock(state_->mutex);
    State::CallConsole call(*state_);
    const ClassFacts& ids = RecombineFactsOf(state_->classID);
    // The separation's own settings are left out: a tool set for Render recombines the
    // layers it made as it is, without a warning for each.
    const std::vector<const char*> separation = SeparationControls(ids);
    std::vector<std::pair<const ControlOption*, ControlValue>> colour;
    // Copies the settings that remain, in their order, and leaves the tool's own list as it was,
    // so a later Render still has its High, Low and Blend.
    for (const auto& setting : state_->settings)
      if (std::none_of(separation.begin(), separation.end(), [&](const char* id) {
            // The string_view makes this a comparison of the texts; two plain char pointers would
            // be compared by address.
            return std::string_view(setting.first->input->Description.ID.Text()) == id;
          }))
        colour.push_back(setting);
    // Whether an input was given is passed on, because some settings cannot be recombined without
    // one; the text after it tells the caller of this API how to supply it.
    const RenderState settings = RecombineSettingsFromControls(state_->options, ids, colour, low.layout.width,
                                                               input != nullptr, "give it as input", call.console);
    const Ref<Image> lowImage = HostImageOf(low);
    const Ref<Image> detailImage = HostImageOf(detail);
    // Without an input this is an empty reference, whose null pointer tells RecombineImages that
    // there is none.
    const Ref<Image> inputImage = input ? HostImageOf(*input) : Ref<Image>();
    // As varnel recombine converts: the tone back to the working space the detail was
    // made in, the input to it too, and the Output to the output space.
    const std::optional<FrameColour> spaces = state_->Spaces();
    if (spaces) {
      // The reverse of what Render did to this layer at its end. The detail is not converted,
      // since Render leaves data outputs in the working space.
      state_->colour->config->Convert(*lowImage, spaces->output, spaces->working);
      if (inputImage) state_->colour->config->Convert(*inputImage, spaces->input, spaces->working);
    }
    const Ref<Image> result = RecombineImages(settings, *lowImage, *detailImage, inputImage.Get());
    if (spaces) state_->colour->config->Convert(*result, spaces->working, spaces->output);
    CopyToView(*result, output);
    call.Deliver();
  });
}

size_t MemorySize(std::string_view text) {
  const std::optional<size_t> bytes = ParseMemorySize(text);
  // A size of 0 is refused just like text that does not parse, so the result is at least 1 byte.
  if (!bytes || *bytes == 0)
    throw Error(Error::Usage, "--max-memory takes a size such as 8G, 512M or 50%, not '" + std::string(text) + "'");
  return *bytes;
}

ImageBuffer ReadImage(const std::string& path, const ReadOptions& options) {
  ImageInfo info;
  return ReadImage(path, info, options);
}

// Reads the pixels through the host image and then describes the file. `info` is assigned only
// after the pixels are copied, so an error on the way leaves the caller's value alone.
ImageBuffer ReadImage(const std::string& path, ImageInfo& info, const ReadOptions& options) {
  return Translated([&] {
    if (options.maxMemory && *options.maxMemory == 0) throw Error(Error::Usage, "maxMemory is a size of at least one byte, not 0");
    IsolateDecoding();
    // Created before the file is opened and kept to the end of the call, so that it covers both
    // Open and Read.
    const DecodeMemoryLimit decodeLimit(options.maxMemory);
    Console console;
    console.SetLevel(Console::Level::Quiet);
    InputImage file = InputImage::Open(path, console);
    const Ref<Image> image = file.Read(console);
    // With further channels all four of red, green, blue and alpha come first, so that those
    // channels start at index 4: a file of R, G, B and Z gives 5, its alpha filled in.
    int channels = 4 + static_cast<int>(image->ExtraChannels().size());
    bool grey = true, alpha = false;
    for (const FileChannel& channel : file.Channels()) {
      if (channel.role == FileChannel::Role::Red || channel.role == FileChannel::Role::Green ||
          channel.role == FileChannel::Role::Blue)
        grey = false;
      if (channel.role == FileChannel::Role::Alpha) alpha = true;
    }
    // Without further channels only what the file holds is returned: 1 for grey, 2 with alpha, 3
    // for colour, 4 with alpha. A file counts as grey when no channel has the role red, green or
    // blue.
    if (image->ExtraChannels().empty()) channels = grey ? (alpha ? 2 : 1) : (alpha ? 4 : 3);
    ImageBuffer buffer;
    buffer.layout = PixelLayout::Interleaved(image->Width(), image->Height(), channels);
    buffer.pixels.resize(static_cast<size_t>(image->Width()) * image->Height() * channels);
    buffer.extraNames = image->ExtraChannels();
    CopyToView(*image, buffer.View());
    info = DescribedFile(file, channels);
    return buffer;
  });
}

// Describes the image by a header made from the options, as if it came from a file, and passes
// both to the program's writer. The type, names and compression are checked before any pixel is
// written.
void WriteImage(const std::string& path, const ImageView& image, const WriteOptions& options) {
  Translated([&] {
    image.layout.Check();
    const WritableFormat* format = WritableFormatFor(path);
    if (!format) {
      // The writer's own message, naming what varnel writes.
      CheckWritable(path, InputImage::Described("", HeaderOf(image.layout, {}, OIIO::TypeFloat)), {});
      return;
    }
    std::optional<DataType> type;
    if (!options.dataType.empty()) {
      type = ParseDataType(options.dataType);
      if (!type) throw Error(Error::Usage, "-d takes " + std::string(DataTypeNames()) + ", not '" + options.dataType + "'");
    }
    const int channels = image.layout.channels;
    std::vector<std::string> extras = options.extraNames;
    // The default names count from the channel's index: an image of 6 channels gets channel4 and
    // channel5.
    if (extras.empty())
      for (int c = 4; c < channels; ++c) extras.push_back("channel" + std::to_string(c));
    // Above 4 channels each further one needs exactly one name, and up to 4 none may be given, so
    // 6 channels with one name are refused.
    if (channels > 4 ? static_cast<size_t>(channels - 4) != extras.size() : !extras.empty())
      throw Error(Error::Usage, path + ": " + std::to_string(extras.size()) + " names of further channels for an image of " +
                                    std::to_string(channels) + " channels");
    OIIO::ImageSpec header = HeaderOf(image.layout, extras, type ? type->type : OIIO::TypeFloat);
    // Only set for types of fewer bits than their storage, where the type alone does not tell the
    // precision.
    if (type && type->bits > 0) header.attribute("oiio:BitsPerSample", type->bits);
    for (const auto& attribute : options.attributes) {
      const std::string& name = attribute.first;
      if (const int* number = std::get_if<int>(&attribute.second)) header.attribute(name, *number);
      else if (const float* real = std::get_if<float>(&attribute.second)) header.attribute(name, *real);
      else header.attribute(name, std::string_view(std::get<std::string>(attribute.second)));
    }
    // Set after the caller's attributes, so that this field replaces an attribute of the same name
    // among them.
    if (!options.colourSpace.empty()) header.attribute("oiio:ColorSpace", options.colourSpace);
    // Wraps the header as an input without opening a file, so the writer is called just as it is
    // with a real source. The header is moved from and must not be used afterwards.
    const InputImage described = InputImage::Described("", std::move(header));
    OutputLayout layout;
    layout.label = "image";
    layout.withExtras = true;
    if (!options.compression.empty()) layout.compression = CheckCompression(options.compression, *format, "the image", path);
    if (!options.colourSpace.empty()) layout.colourSpace = options.colourSpace;
    const Ref<Image> host = HostImageOf(image, extras);
    Console console;
    console.SetLevel(Console::Level::Quiet);
    // Holds the output until Commit. The writer called next is the program's global one; without
    // the leading colons the name would find the overloads of this namespace.
    FrameFiles files;
    ::WriteImage(path, *host, described, layout, files, console);
    // Must come last: an error before this point leaves nothing under the final name.
    files.Commit();
  });
}

// Opens `like` for its header and channels, without reading its pixels here, and lets the writer
// lay the image out after it. The source must stay alive until the writer is done.
void WriteImage(const std::string& path, const ImageView& image, const std::string& like) {
  Translated([&] {
    IsolateDecoding();
    Console console;
    console.SetLevel(Console::Level::Quiet);
    InputImage source = InputImage::Open(like, console);
    const std::vector<std::string> extras = source.ExtraNames();
    const int channels = image.layout.channels;
    // The same count rule as in the overload above, but with the names from `like`: one with a
    // single Z channel fits an image of exactly 5 channels.
    if (channels > 4 ? static_cast<size_t>(channels - 4) != extras.size() : !extras.empty())
      throw Error(Error::Usage, path + ": an image of " + std::to_string(channels) + " channels cannot be laid out like " + like +
                                    ", which has " + std::to_string(extras.size()) + " channels beyond colour and alpha");
    const Ref<Image> host = HostImageOf(image, extras);
    OutputLayout layout;
    layout.label = "image";
    layout.withExtras = true;
    FrameFiles files;
    ::WriteImage(path, *host, source, layout, files, console);
    files.Commit();
  });
}

}  // namespace varnel

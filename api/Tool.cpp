#include "api/Tool.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <optional>

#include "api/detail/DecoderProgram.h"
#include "api/detail/HostImageCopy.h"
#include "api/detail/Translated.h"
#include "files/DecoderProcess.h"
#include "files/InputImage.h"
#include "files/OutputImage.h"
#include "files/SafeOutput.h"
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

struct Tool::State {
  Console console;
  std::string classID;
  ToolLibrary::Created created{nullptr, nullptr};
  ::ToolOptions options;
  std::vector<std::pair<const ControlOption*, ControlValue>> settings;
  std::mutex mutex;  // one render, or one change of settings, at a time

  ~State() {
    if (created.tool) ToolLibrary::Process().Destroy(created.tool);
  }

  const ControlOption& Find(std::string_view id) const {
    for (const ControlOption& control : options.controls)
      if (EqualsIgnoringCase(id, control.input->Description.ID.Text())) return control;
    if (options.radius && EqualsIgnoringCase(id, "radius")) {
      // The command line's --radius, whose "given itself wins, in any order" a setting
      // made one call at a time cannot keep: the three it stands for are named instead.
      const auto name = [&](size_t index) { return std::string(options.controls[index].input->Description.ID.Text()); };
      throw Error(Error::Usage, "the tool has no control 'radius': set " + name(options.radius->high) + " and " +
                                    name(options.radius->low) + " to one size and " + name(options.radius->blend) +
                                    " to 0.5, as varnel's --radius does");
    }
    std::string known;
    for (const ControlOption& control : options.controls) known += (known.empty() ? "" : ", ") + std::string(control.input->Description.ID.Text());
    throw Error(Error::Usage, "the tool has no control '" + std::string(id) + "' (its controls: " + known + ")");
  }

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
  std::vector<Ref<Image>> Render(Image& input, const MaskJob* mask = nullptr, const std::vector<float>* maskValues = nullptr) {
    std::vector<const Output*> outputs;
    for (const LinkOption& link : options.outputs) outputs.push_back(link.output);
    for (const ControlOption& control : options.controls) control.input->Connect(nullptr);  // the starting values
    RenderSteps steps;
    if (mask) steps.rendered = [&](Request& request) { ApplyMask(*mask, *maskValues, input, request); };
    const std::vector<Ref<Parameter>> results =
        RenderTool(*created.tool, {{options.inputs.front().input, &input}}, settings, outputs, console, steps);
    std::vector<Ref<Image>> images;
    for (size_t i = 0; i < results.size(); ++i) {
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
  MaskChannel given = MaskChannel::Automatic;
  if (!mask.channel.empty()) {
    const std::optional<MaskChannel> parsed = ParseMaskChannel(mask.channel);
    if (!parsed) throw Error(Error::Usage, "the mask channel is A, R, G, B or luminance, not '" + mask.channel + "'");
    given = *parsed;
  }
  const bool hasAlpha = layout.channels == 2 || layout.channels >= 4;
  const std::optional<MaskChannel> channel = ChosenMaskChannel(given, hasAlpha);
  if (!channel)
    throw Error(Error::Usage, "a mask of " + std::to_string(layout.channels) +
                                  (layout.channels == 1 ? " channel" : " channels") +
                                  " has no alpha to take the mask from (R, G, B or luminance takes colour)");
  std::vector<float> values = MaskPlane(*HostImageOf(mask.image), *channel);
  if (mask.invert) InvertMask(values);
  return values;
}

// The outputs a mask applies to, each entry a list of IDs as --mask-outputs takes it.
std::vector<const LinkOption*> MaskedOutputsOf(const EffectMask& mask, const ToolOptions& options) {
  std::vector<std::string> names;
  for (const std::string& entry : mask.outputs)
    for (std::string& name : ParseMaskOutputs(entry)) names.push_back(std::move(name));
  return MaskedOutputs(names, options);
}

void CheckMatches(const PixelLayout& input, const PixelLayout& output) {
  if (output.width != input.width || output.height != input.height || output.channels != input.channels)
    throw Error(Error::Usage, "an output image of " + std::to_string(output.width) + "x" + std::to_string(output.height) + "x" +
                                  std::to_string(output.channels) + " for an input of " + std::to_string(input.width) + "x" +
                                  std::to_string(input.height) + "x" + std::to_string(input.channels));
}

}  // namespace

Tool::Tool(const LoadOptions& load) : state_(std::make_unique<State>()) {
  Translated([&] {
    state_->console.SetLevel(load.quiet ? Console::Level::Quiet : Console::Level::Normal);
    const std::vector<std::string> folders = load.pluginFolders.empty() ? ToolLibrary::DefaultFolders() : load.pluginFolders;
    state_->created = ToolLibrary::Process().Create(folders, load.classID, state_->console);
    state_->classID = load.classID;
    state_->options = OptionsOf(*state_->created.tool, load.classID, {});
    if (state_->options.inputs.empty()) throw Error(Error::Usage, "the tool has no image input");
  });
}

Tool::~Tool() = default;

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

std::vector<OutputInfo> Tool::Outputs() const {
  std::vector<OutputInfo> outputs;
  for (const LinkOption& link : state_->options.outputs) outputs.push_back({link.description->ID.Text(), link.meaning, link.data});
  return outputs;
}

std::string Tool::ClassID() const { return state_->classID; }
std::string Tool::File() const { return ToolLibrary::Process().FileOf(state_->created.record); }
std::vector<std::pair<std::string, std::string>> Tool::Version() const {
  return ToolLibrary::Process().VersionOf(state_->created.record);
}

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
  const auto result = std::to_chars(text, text + sizeof text, value);
  Set(id, std::string_view(text, static_cast<size_t>(result.ptr - text)));
}

void Tool::Reset() {
  std::lock_guard lock(state_->mutex);
  state_->settings.clear();
}

std::vector<ImageBuffer> Tool::Render(const ImageView& input, const EffectMask* mask) {
  input.layout.Check();  // before the outputs are allocated by it
  std::vector<ImageBuffer> buffers(state_->options.outputs.size());
  // Each buffer's zero fill is its first touch of new memory, as dear as the render: the
  // buffers are made on the host's threads, one a thread.
  ThreadPool::Global().ParallelFor(buffers.size(), 1, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      buffers[i].layout = PixelLayout::Interleaved(input.layout.width, input.layout.height, input.layout.channels);
      buffers[i].pixels.resize(static_cast<size_t>(input.layout.width) * input.layout.height * input.layout.channels);
    }
  });
  std::vector<WritableImageView> views;
  for (ImageBuffer& buffer : buffers) views.push_back(buffer.View());
  Render(input, views, mask);
  return buffers;
}

void Tool::Render(const ImageView& input, const std::vector<WritableImageView>& outputs, const EffectMask* mask) {
  Translated([&] {
    if (outputs.size() != state_->options.outputs.size())
      throw Error(Error::Usage, std::to_string(outputs.size()) + " output images given for the tool's " +
                                    std::to_string(state_->options.outputs.size()) + " outputs");
    input.layout.Check();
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
    const Ref<Image> image = HostImageOf(input);
    const std::vector<Ref<Image>> results = state_->Render(*image, maskJob ? &*maskJob : nullptr, &maskValues);
    for (size_t i = 0; i < outputs.size(); ++i)
      if (outputs[i].pixels) CopyToView(*results[i], outputs[i]);
  });
}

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
      words.push_back((found->option.empty() ? found->shortOption : found->option) + "=" + path);
    }
    auto option = [&](const char* name, const std::string& value) {
      if (!value.empty()) words.push_back(std::string(name) + "=" + value);
    };
    option("--mask", options.mask);
    option("--mask-channel", options.maskChannel);
    if (options.invertMask) words.push_back("--invert-mask");
    std::string masked;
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
    words.push_back("--");
    words.push_back(input);
    CommandLine line = Parse(words, state_->options);
    line.toolClass = state_->classID;
    line.controls = state_->settings;
    const DecodeMemoryLimit decodeLimit(line.maxMemory);
    const Job job = MakeJob(line, state_->options, *state_->created.tool, line.maxMemory.value_or(::Image::MemoryLimit()));
    if (job.sequence) throw Error(Error::Input, input + ": no such file (RenderFiles renders one image)");
    for (const ControlOption& control : state_->options.controls) control.input->Connect(nullptr);  // the starting values
    RenderFrame(job, std::nullopt, state_->console);
  });
}

int Tool::RecombinedChannels(int lowChannels, int inputChannels) {
  return inputChannels > 0 ? inputChannels : std::min(lowChannels, 4);
}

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
    const ClassFacts& ids = RecombineFactsOf(state_->classID);
    // The separation's own settings are left out: a tool set for Render recombines the
    // layers it made as it is, without a warning for each.
    const std::vector<const char*> separation = SeparationControls(ids);
    std::vector<std::pair<const ControlOption*, ControlValue>> colour;
    for (const auto& setting : state_->settings)
      if (std::none_of(separation.begin(), separation.end(), [&](const char* id) {
            return std::string_view(setting.first->input->Description.ID.Text()) == id;
          }))
        colour.push_back(setting);
    const RenderState settings = RecombineSettingsFromControls(state_->options, ids, colour, low.layout.width,
                                                               input != nullptr, "give it as input", state_->console);
    const Ref<Image> lowImage = HostImageOf(low);
    const Ref<Image> detailImage = HostImageOf(detail);
    const Ref<Image> inputImage = input ? HostImageOf(*input) : Ref<Image>();
    const Ref<Image> result = RecombineImages(settings, *lowImage, *detailImage, inputImage.Get());
    CopyToView(*result, output);
  });
}

size_t MemorySize(std::string_view text) {
  const std::optional<size_t> bytes = ParseMemorySize(text);
  if (!bytes || *bytes == 0)
    throw Error(Error::Usage, "--max-memory takes a size such as 8G, 512M or 50%, not '" + std::string(text) + "'");
  return *bytes;
}

ImageBuffer ReadImage(const std::string& path, const ReadOptions& options) {
  return Translated([&] {
    if (options.maxMemory && *options.maxMemory == 0) throw Error(Error::Usage, "maxMemory is a size of at least one byte, not 0");
    IsolateDecoding();
    const DecodeMemoryLimit decodeLimit(options.maxMemory);
    Console console;
    console.SetLevel(Console::Level::Quiet);
    InputImage file = InputImage::Open(path, console);
    const Ref<Image> image = file.Read(console);
    int channels = 4 + static_cast<int>(image->ExtraChannels().size());
    bool grey = true, alpha = false;
    for (const FileChannel& channel : file.Channels()) {
      if (channel.role == FileChannel::Role::Red || channel.role == FileChannel::Role::Green ||
          channel.role == FileChannel::Role::Blue)
        grey = false;
      if (channel.role == FileChannel::Role::Alpha) alpha = true;
    }
    if (image->ExtraChannels().empty()) channels = grey ? (alpha ? 2 : 1) : (alpha ? 4 : 3);
    ImageBuffer buffer;
    buffer.layout = PixelLayout::Interleaved(image->Width(), image->Height(), channels);
    buffer.pixels.resize(static_cast<size_t>(image->Width()) * image->Height() * channels);
    buffer.extraNames = image->ExtraChannels();
    CopyToView(*image, buffer.View());
    return buffer;
  });
}

void WriteImage(const std::string& path, const ImageView& image, const std::string& like) {
  Translated([&] {
    IsolateDecoding();
    Console console;
    console.SetLevel(Console::Level::Quiet);
    InputImage source = InputImage::Open(like, console);
    const std::vector<std::string> extras = source.ExtraNames();
    const int channels = image.layout.channels;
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

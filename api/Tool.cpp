#include "api/Tool.h"

#include <charconv>
#include <mutex>

#include "api/HostImageCopy.h"
#include "api/RenderTool.h"
#include "api/ToolLibrary.h"
#include "api/Translated.h"
#include "app/Console.h"
#include "app/OutputImage.h"
#include "app/SafeOutput.h"
#include "app/Text.h"
#include "app/ToolOptions.h"
#include "host/Image.h"
#include "host/Link.h"
#include "host/Operator.h"
#include "host/Registry.h"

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

  // Renders with the settings made, returning the host image of every output.
  std::vector<Ref<Image>> Render(Image& input) {
    std::vector<const Output*> outputs;
    for (const LinkOption& link : options.outputs) outputs.push_back(link.output);
    for (const ControlOption& control : options.controls) control.input->Connect(nullptr);  // the starting values
    const std::vector<Ref<Parameter>> results =
        RenderTool(*created.tool, {{options.inputs.front().input, &input}}, settings, outputs, console);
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

std::string KindName(ControlKind kind) {
  switch (kind) {
    case ControlKind::Combo: return "combo";
    case ControlKind::Checkbox: return "checkbox";
    case ControlKind::Text: return "text";
    case ControlKind::Number: break;
  }
  return "number";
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
    controls.push_back({description.ID.Text(), description.Name.Text(), KindName(control.kind), control.size,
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

std::vector<ImageBuffer> Tool::Render(const ImageView& input) {
  std::vector<ImageBuffer> buffers(state_->options.outputs.size());
  std::vector<WritableImageView> views;
  for (ImageBuffer& buffer : buffers) {
    buffer.layout = PixelLayout::Interleaved(input.layout.width, input.layout.height, input.layout.channels);
    buffer.pixels.resize(static_cast<size_t>(input.layout.width) * input.layout.height * input.layout.channels);
    views.push_back(buffer.View());
  }
  Render(input, views);
  return buffers;
}

void Tool::Render(const ImageView& input, const std::vector<WritableImageView>& outputs) {
  Translated([&] {
    if (outputs.size() != state_->options.outputs.size())
      throw Error(Error::Usage, std::to_string(outputs.size()) + " output images given for the tool's " +
                                    std::to_string(state_->options.outputs.size()) + " outputs");
    input.layout.Check();
    for (const WritableImageView& output : outputs)
      if (output.pixels) CheckMatches(input.layout, output.layout);
    std::lock_guard lock(state_->mutex);
    const Ref<Image> image = HostImageOf(input);
    const std::vector<Ref<Image>> results = state_->Render(*image);
    for (size_t i = 0; i < outputs.size(); ++i)
      if (outputs[i].pixels) CopyToView(*results[i], outputs[i]);
  });
}

void Tool::RenderFiles(const std::string& input, const std::vector<std::pair<std::string, std::string>>& outputs) {
  Translated([&] {
    std::lock_guard lock(state_->mutex);
    std::vector<std::pair<const LinkOption*, std::string>> wanted;
    for (const auto& [id, path] : outputs) {
      const LinkOption* found = nullptr;
      for (const LinkOption& link : state_->options.outputs)
        if (EqualsIgnoringCase(id, link.description->ID.Text())) found = &link;
      if (!found) throw Error(Error::Usage, "the tool has no output '" + id + "'");
      wanted.emplace_back(found, path);
    }
    InputImage file = InputImage::Open(input, state_->console);
    const Ref<Image> image = file.Read(state_->console);
    const std::vector<Ref<Image>> results = state_->Render(*image);
    FrameFiles files;
    for (const auto& [link, path] : wanted) {
      const size_t index = static_cast<size_t>(link - state_->options.outputs.data());
      OutputLayout layout;
      layout.label = link->description->ID.Text();
      layout.withExtras = link->main;
      layout.data = link->data;
      ::WriteImage(path, *results[index], file, layout, files, state_->console);
    }
    files.Commit();
  });
}

ImageBuffer ReadImage(const std::string& path) {
  return Translated([&] {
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

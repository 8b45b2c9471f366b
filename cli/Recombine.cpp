#include "cli/Recombine.h"

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <new>
#include <optional>

#include "files/OutputEncoding.h"
#include "files/OutputImage.h"
#include "files/SafeOutput.h"
#include "files/WritableFormats.h"
#include "frame/CommandLine.h"
#include "frame/LayeredFile.h"
#include "frame/RecombineLayers.h"
#include "frame/ToolOptions.h"
#include "frame/ToolSource.h"
#include "host/HostError.h"
#include "host/Image.h"
#include "host/Link.h"
#include "host/Operator.h"
#include "host/ThreadPool.h"
#include "support/Console.h"

namespace {

const LinkOption& OutputOf(const ToolOptions& options, const char* id) {
  for (const LinkOption& link : options.outputs)
    if (std::string_view(link.description->ID.Text()) == id) return link;
  throw ProcessingError(std::string("the tool has no output ") + id);
}

std::optional<std::string> FileOf(const CommandLine& line, const LinkOption& link) {
  std::optional<std::string> name;
  for (const auto& [given, file] : line.links)
    if (given == &link) name = file;
  return name;
}

// Takes "--input FILE" (or "--input=FILE") out of the arguments: the source is an
// input of the recombine, not an option of the tool.
std::optional<std::string> TakeInput(std::vector<std::string>& args) {
  std::optional<std::string> input;
  for (size_t i = 0; i < args.size();) {
    if (args[i] == "--") break;
    if (args[i] == "--input") {
      if (i + 1 >= args.size()) throw UsageError("--input needs a value");
      input = args[i + 1];
      args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
    } else if (args[i].rfind("--input=", 0) == 0) {
      input = args[i].substr(8);
      args.erase(args.begin() + static_cast<long>(i));
    } else {
      ++i;
    }
  }
  return input;
}

std::string HelpText(const ToolOptions* options) {
  std::string text =
      "usage: varnel recombine --lowfreq L --highfreq H [--input SRC] [settings] -o OUTPUT\n"
      "       varnel recombine --layers FILE.exr [--input SRC] [settings] -o OUTPUT\n\n"
      "Rebuilds the tool's Output from its LowFreq and HighFreq layers, edited or not,\n"
      "with the tool's own recombination: unedited float layers (EXR or TIFF float, or\n"
      "one --layers file) give back the render's Output bit for bit. Give the settings\n"
      "the layers were made with. HSV (--colorspace hsv) and the Channels boxes\n"
      "(--red, --green, --blue off) take values from the source, so they need --input,\n"
      "which also brings the source's further channels. High, Low and Blend do not\n"
      "enter: the blend is baked into the HighFreq layer.\n\n"
      "  --input FILE      the image the layers were made from\n"
      "  --layers FILE     a layered EXR written by varnel --layers\n"
      "  -d TYPE           type of the output (default: the source's, else LowFreq's)\n"
      "  --threads N, --max-memory SIZE, --plugins DIR, --tool CLASSID, -q, -v\n";
  if (options) {
    text += "\nSettings:\n";
    for (const ControlOption& control : options->controls) text += "  " + control.option + " " + control.ValueHint() + "\n";
  }
  return text;
}

struct Layer {
  std::string path;
  std::optional<InputImage> file;  // when read as a colour file
  Ref<Image> image;
};

void CheckSize(const Layer& layer, const Layer& against) {
  if (layer.image->Width() != against.image->Width() || layer.image->Height() != against.image->Height())
    throw InputError(layer.path + ": " + std::to_string(layer.image->Width()) + "x" + std::to_string(layer.image->Height()) +
                     ", but " + against.path + " is " + std::to_string(against.image->Width()) + "x" +
                     std::to_string(against.image->Height()) + ": the layers and the source must be of one size");
}

}  // namespace

bool IsRecombine(const std::vector<std::string>& args) { return !args.empty() && args.front() == "recombine"; }

ExitCode RunRecombine(const std::vector<std::string>& given, Console& console) {
  std::vector<std::string> args = given;
  const std::optional<std::string> inputName = TakeInput(args);
  const CommandLine first = ScanForLoading(args);
  console.SetLevel(first.level);

  ToolSource source;
  source.Load(PluginFolders(first), console);
  Operator* tool = nullptr;
  try {
    tool = &source.Create(first.toolClass);
  } catch (const Failure&) {
    if (!first.help) throw;
  }
  const ToolOptions options = tool ? OptionsOf(*tool, first.toolClass, OwnOptionNames()) : ToolOptions();
  if (first.help) {
    console.Print(HelpText(tool ? &options : nullptr));
    return ExitCode::Success;
  }
  const CommandLine line = Parse(args, options);
  const RecombineIDs& ids = RecombineIDsOf(first.toolClass);
  if (!line.positional.empty())
    throw UsageError("varnel recombine reads its files from options (--lowfreq, --highfreq or --layers, --input), not " +
                     line.positional.front());
  if (line.describe || line.version) throw UsageError("--describe and --version are options of varnel, not of recombine");
  if (line.frames) throw UsageError("varnel recombine works on one frame; --frames is for renders of sequences");
  if (!line.mask.file.empty()) throw UsageError("--mask is for renders; varnel recombine takes no mask");

  const LinkOption& lowLink = OutputOf(options, ids.low);
  const LinkOption& detailLink = OutputOf(options, ids.detail);
  const LinkOption* mainLink = nullptr;
  for (const LinkOption& link : options.outputs)
    if (link.main) mainLink = &link;
  const std::optional<std::string> lowName = FileOf(line, lowLink);
  const std::optional<std::string> detailName = FileOf(line, detailLink);
  const std::optional<std::string> outputName = mainLink ? FileOf(line, *mainLink) : std::nullopt;
  if (!outputName) throw UsageError("varnel recombine: no output file given (-o)");
  const bool layered = !line.layers.empty();
  if (layered && (lowName || detailName))
    throw UsageError("give the layers as --layers FILE.exr or as --lowfreq and --highfreq, not both");
  if (!layered && (!lowName || !detailName))
    throw UsageError(std::string("varnel recombine needs ") + (lowName ? "--highfreq" : "--lowfreq") +
                     " too (or one --layers file)");

  if (line.threads) {
    ThreadPool::Global().Resize(*line.threads);
    OIIO::attribute("threads", *line.threads);
  }
  Image::SetMemoryLimit(line.maxMemory.value_or(Image::MemoryLimit()));

  // The layers and the source, all of one size.
  Layer low, detail;
  std::optional<Layer> input;
  try {
    if (inputName) {
      input = Layer{*inputName, InputImage::Open(*inputName, console), {}};
      console.Note(input->file->Summary());
      input->image = input->file->Read(console);
    }
    if (layered) {
      low = {line.layers, std::nullopt, ReadLayer(line.layers, LayerPrefix(lowLink), console)};
      detail = {line.layers, std::nullopt, ReadLayer(line.layers, LayerPrefix(detailLink), console)};
      low.file = InputImage::Open(line.layers, console);  // the output's layout without a source
    } else {
      low = {*lowName, InputImage::Open(*lowName, console), {}};
      low.image = low.file->Read(console);
      detail = {*detailName, std::nullopt, ReadLayer(*detailName, "", console)};
    }
  } catch (const HostError& error) {
    throw ProcessingError(std::string("reading the layers: ") + error.what());
  } catch (const std::bad_alloc&) {
    throw ProcessingError("out of memory while reading the layers");
  }
  CheckSize(detail, low);
  if (input) CheckSize(low, *input);

  // The settings, as the tool reads them.
  const RenderState settings = RecombineSettingsFromControls(options, ids, line.controls, low.image->Width(),
                                                             input.has_value(), "give it with --input FILE", console);
  Ref<Image> output;
  try {
    output = RecombineImages(settings, *low.image, *detail.image, input ? input->image.Get() : nullptr);
  } catch (const HostError& error) {
    throw ProcessingError(std::string("recombining: ") + error.what());
  }

  OutputLayout layout;
  layout.label = mainLink->description->ID.Text();
  layout.withExtras = input.has_value();
  layout.type = line.dataType;
  FrameFiles files;
  const WriteReport report = WriteImage(*outputName, *output, input ? *input->file : *low.file, layout, files, console);
  files.Commit();
  console.Note("wrote " + *outputName + " (" + layout.label + ", " + report.type + ")");
  if (const WritableFormat* format = WritableFormatFor(*outputName))
    if (const std::string warning = TypeWarning(layout.label, layout.type ? std::optional(layout.type->name) : std::nullopt, "-d",
                                                report.type, *format);
        !warning.empty())
      console.Warning(warning);
  return ExitCode::Success;
}

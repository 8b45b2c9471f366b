/*
 * Runs `varnel recombine`, which rebuilds the Output from a tone layer and a detail layer.
 * RunRecombine leads: it loads the tool, parses the arguments against the tool's options, reads
 * the files, merges the settings recorded in the layers with those given, recombines, blends by
 * the mask and writes. The order is fixed by what each step needs: parsing needs the tool's
 * options, and comparing settings needs the width of a layer already read. Links and controls are
 * known by their addresses in one ToolOptions, which has to outlive the structures passed between
 * the steps. Errors leave as exceptions whose messages name the file or option concerned.
 */
#include "cli/Recombine.h"

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "runs/ExistingOutputs.h"
#include "cli/RecombineRender.h"
#include "files/OutputEncoding.h"
#include "files/OutputImage.h"
#include "files/SafeOutput.h"
#include "files/WritableFormats.h"
#include "frame/CommandLine.h"
#include "frame/LayeredFile.h"
#include "frame/RecombineLayers.h"
#include "frame/RecordedSettings.h"
#include "frame/ToolOptions.h"
#include "frame/LoadTool.h"
#include "frame/ToolSource.h"
#include "host/EffectMask.h"
#include "host/HostError.h"
#include "host/Image.h"
#include "host/Link.h"
#include "host/Operator.h"
#include "host/ThreadPool.h"
#include "support/Console.h"

namespace {

// Returns a reference into options.outputs, whose address FilesOf keeps. A missing output throws,
// so callers have no null to test for.
const LinkOption& OutputOf(const ToolOptions& options, const char* id) {
  for (const LinkOption& link : options.outputs)
    if (std::string_view(link.description->ID.Text()) == id) return link;
  throw ProcessingError(std::string("the tool has no output ") + id);
}

// Compares addresses, so `link` must come from the ToolOptions the line was parsed with. An option
// given twice yields its last file, and one not given yields nothing.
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
  // The index moves on only when nothing was removed, because erasing brings the next argument to
  // position i.
  for (size_t i = 0; i < args.size();) {
    // Whatever follows "--" is left for the parser, even an argument spelled "--input".
    if (args[i] == "--") break;
    if (args[i] == "--input") {
      if (i + 1 >= args.size()) throw UsageError("--input needs a value");
      // The next argument is the value whatever it looks like, and a repeated --input replaces the
      // earlier one. Both arguments are erased, so the parser sees neither.
      input = args[i + 1];
      args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
    } else if (args[i].rfind("--input=", 0) == 0) {
      // 8 is the length of "--input=", so "--input=a.exr" gives "a.exr".
      input = args[i].substr(8);
      args.erase(args.begin() + static_cast<long>(i));
    } else {
      ++i;
    }
  }
  return input;
}

}  // namespace

// With null `options` only the Settings section is left out; the rest of the page is fixed text.
HelpPage RecombineHelpPage(const ToolOptions* options) {
  HelpPage page;
  page.name = "varnel-recombine";
  page.summary = "rebuild the tool's Output from its LowFreq and HighFreq layers, edited or not";
  page.seeAlso = {"varnel", "varnel-serve"};
  page.usage = {"varnel recombine --lowfreq L --highfreq H [--input SRC] [settings] -o OUTPUT",
                "varnel recombine --layers FILE.exr [--input SRC] [settings] -o OUTPUT"};
  page.intro = {
      "Rebuilds the tool's Output from its LowFreq and HighFreq layers, edited or not,\n"
      "with the tool's own recombination: unedited float layers (EXR or TIFF float, or\n"
      "one --layers file) give back the render's Output bit for bit. HSV (--colorspace\n"
      "hsv) and the Channels boxes (--red, --green, --blue off) take values from the\n"
      "source, so they need --input, which also brings the source's further channels.\n"
      "High, Low and Blend (and --radius) do not enter: the blend is baked into the\n"
      "HighFreq layer.",
      "The settings are those the layers were made with, read from the settings record\n"
      "in their metadata. A setting given that agrees with the record is fine; one\n"
      "that contradicts it is an error (exit 2), as are layers whose records disagree\n"
      "or name another tool. Layers without a record (their metadata dropped by\n"
      "another program) take the settings given, else the starting values.",
      "The record also says what else the render did, which the recombine does again:\n"
      "the colour spaces it ran in (give the same --colorconfig; the tone is taken to\n"
      "the working space, the Output back to the output space) and a mask on its\n"
      "Output (give the same --mask, --mask-channel and --invert-mask, with --input:\n"
      "the rebuilt Output is blended with the source by it; without --mask a warning\n"
      "says the Output is unmasked)."};
  TextTable& rows = page.options;
  rows.Row({"--lowfreq FILE", "the tone layer"});
  rows.Row({"--highfreq FILE", "the detail layer"});
  rows.Row({"--layers FILE", "a layered EXR written by varnel --layers, for both"});
  rows.Row({"-o, --output FILE", "the rebuilt Output"});
  rows.Row({"--input FILE", "the image the layers were made from"});
  rows.Row({"--mask FILE", "the render's mask, with --mask-channel C and --invert-mask"});
  rows.Row({"--colorconfig FILE", "as for varnel, as are --in-colorspace NAME,"});
  rows.Row({"", "--working-space NAME and --out-colorspace NAME"});
  rows.Row({"-d TYPE", "type of the output (default: the source's, else LowFreq's)"});
  rows.Row({"--compression NAME", "NAME[:LEVEL] as for varnel, as is --verify full"});
  rows.Row({"--threads N", "as for varnel, as are --max-memory SIZE,"});
  rows.Row({"", "--plugins DIR, --tool CLASSID, -q and -v"});
  rows.Row({"-h, --help", "print this, and exit"});
  if (options) {
    rows.Heading("Settings:");
    for (const ControlOption& control : options->controls)
      rows.Row({control.option + " " + control.ValueHint(),
                control.meaning.empty() ? std::string(control.input->Description.Name.Text()) : control.meaning});
  }
  return page;
}

namespace {

// One image of the recombine together with where it came from; `path` serves the messages. A
// detail layer has no `file`, since ReadLayer returns just the pixels.
struct Layer {
  std::string path;
  std::optional<InputImage> file;  // when read as a colour file
  Ref<Image> image;
};

// Both images must have been read before this is called. The message puts `layer` first and holds
// it against the other, so the order of the arguments decides which file is named as the one that
// differs.
void CheckSize(const Layer& layer, const Layer& against) {
  if (layer.image->Width() != against.image->Width() || layer.image->Height() != against.image->Height())
    throw InputError(layer.path + ": " + std::to_string(layer.image->Width()) + "x" + std::to_string(layer.image->Height()) +
                     ", but " + against.path + " is " + std::to_string(against.image->Width()) + "x" +
                     std::to_string(against.image->Height()) + ": the layers and the source must be of one size");
}

using ControlValues = std::vector<std::pair<const ControlOption*, ControlValue>>;

// Decides which settings are held against the records. A control whose ID is not among these seven
// passes without a comparison, so one that the recombination comes to read has to be added here
// too.
bool ReadByRecombine(const ClassFacts& ids, const ControlOption& control) {
  const std::string_view id = control.input->Description.ID.Text();
  for (const char* read : {ids.colorspace, ids.hue, ids.sat, ids.val, ids.red, ids.green, ids.blue})
    if (id == read) return true;
  return false;
}

// A text agrees only with the same text, never with a number. Numbers are compared after
// conversion at the image width, so 12px and 0.01 can agree at a width of 1200. The comparison is
// exact, with no tolerance.
bool SameValue(const ControlValue& a, const ControlValue& b, int width) {
  if (a.unit == ControlValue::Unit::Text || b.unit == ControlValue::Unit::Text)
    return a.unit == b.unit && a.text == b.text;
  return a.Number(width) == b.Number(width);
}

std::string ShowValue(const ControlOption& control, const ControlValue& value, int width) {
  return value.unit == ControlValue::Unit::Text ? '"' + value.text + '"' : control.Show(value.Number(width));
}

// What one layer file's settings record says of the controls the recombine reads, and
// the whole record.
struct LayerRecord {
  std::string path;
  ControlValues controls;
  RecordedSettings record;
};

// Nothing when the file carries no record. A usage Failure for the record of another
// tool, an input Failure for a value its control does not take.
std::optional<LayerRecord> RecordOf(const std::string& path, const OIIO::ImageSpec& header, const std::string& classID,
                                    const ToolOptions& options, const ClassFacts& ids) {
  const std::optional<RecordedSettings> record = ParseRecordedSettings(SettingsInHeader(header));
  if (!record) return std::nullopt;
  // Checked before the controls are looked up, since those of another tool could not be matched
  // with these options.
  if (record->classID != classID)
    throw UsageError(path + " was made by the tool " + record->classID + ", not " + classID + " (--tool chooses the tool)");
  LayerRecord layer{path, {}, *record};
  try {
    // Controls the recombine does not read are dropped from `controls`, but `record` keeps them,
    // along with what RunRecombine later needs for colour and mask.
    for (const auto& [control, value] : RecordedControls(*record, options))
      if (ReadByRecombine(ids, *control)) layer.controls.emplace_back(control, value);
  } catch (const Failure& failure) {
    // Reworded so that the message names the file and the error counts as one of the input.
    throw InputError(path + ": its settings record does not hold together: " + failure.what());
  }
  return layer;
}

// Reads the header alone. It serves the detail layer, for which ReadInputs keeps no open file to
// take a header from.
std::optional<LayerRecord> RecordOfFile(const std::string& path, const std::string& classID, const ToolOptions& options,
                                        const ClassFacts& ids, Console& console) {
  LibraryQuiet quiet(console);
  std::unique_ptr<OIIO::ImageInput> in = OIIO::ImageInput::open(path);
  if (!in) throw InputError(path + ": cannot read its header: " + OIIO::geterror());
  return RecordOf(path, in->spec(), classID, options, ids);
}

// The settings of the recombine: those the layers record, which the command line may
// repeat but not contradict, then the command line's own (those that do not enter are
// warned of as they are set). Records that disagree with each other are of different
// renders. Without a record, the command line's alone.
ControlValues RecombineControls(const std::vector<LayerRecord>& records, const ControlValues& given, const ClassFacts& ids,
                                int width, Console& console) {
  // A recorded value with the file that holds it. `path` points into `records`, and its address
  // also tells whether two values come from the same file.
  struct Recorded {
    const ControlOption* control;
    ControlValue value;
    const std::string* path;
  };
  std::vector<Recorded> recorded;
  // The search is repeated for each control because push_back may invalidate an earlier iterator.
  auto find = [&](const ControlOption* control) {
    return std::find_if(recorded.begin(), recorded.end(), [&](const Recorded& r) { return r.control == control; });
  };
  for (const LayerRecord& record : records)
    for (const auto& [control, value] : record.controls) {
      const auto known = find(control);
      if (known == recorded.end())
        recorded.push_back({control, value, &record.path});
      else if (known->path == &record.path)
        known->value = value;  // a key recorded twice: the later one was set last
      else if (!SameValue(known->value, value, width))
        throw UsageError(*known->path + " was made with " + control->input->Description.ID.Text() + " " +
                         ShowValue(*control, known->value, width) + ", but " + record.path + " with " +
                         control->input->Description.ID.Text() + " " + ShowValue(*control, value, width) +
                         ": the layers are of renders with different settings");
    }
  // Each given value is tested, so if an option is repeated, one contradiction is an error even
  // when a later value agrees with the record.
  for (const auto& [control, value] : given) {
    // A setting that does not enter is not compared, but it stays in `given` and is appended
    // below.
    if (!ReadByRecombine(ids, *control)) continue;
    const auto known = find(control);
    if (known != recorded.end() && !SameValue(known->value, value, width))
      throw UsageError(control->option + " " + ShowValue(*control, value, width) + ", but " + *known->path +
                       " was made with " + control->input->Description.ID.Text() + " " +
                       ShowValue(*control, known->value, width) + ": give the settings the layers were made with, or none");
  }
  // The text is put together only when it will be shown.
  if (console.Verbose()) {
    if (records.empty()) {
      console.Note("the layers carry no settings record: the settings given are used, else the starting values");
    } else {
      std::string note;
      for (const Recorded& r : recorded)
        note += std::string(note.empty() ? "" : ", ") + r.control->input->Description.ID.Text() + " " +
                ShowValue(*r.control, r.value, width);
      console.Note("the layers were made with " + note + " (" + records.front().path +
                   (records.size() > 1 ? " and " + records.back().path : std::string()) + ")");
    }
  }
  // Recorded values come first, then those given. A control may stand in the list twice, but for
  // one the recombine reads the recorded and given values have been found equal by now. The
  // starting values are not filled in here.
  ControlValues controls;
  for (const Recorded& r : recorded) controls.emplace_back(r.control, r.value);
  controls.insert(controls.end(), given.begin(), given.end());
  return controls;
}

// What a recombine takes from the command line beyond its settings, checked: which
// output links the layers are, their files (two, or one layered file) and the output's.
struct RecombineFiles {
  // These point into the ToolOptions passed to FilesOf. `main` is null until a main output is
  // found, and FilesOf throws if there is none, so all three are set once it has returned.
  const LinkOption* low = nullptr;
  const LinkOption* detail = nullptr;
  const LinkOption* main = nullptr;
  // Both are set when the layers are two files, and both are empty when `layered` is true.
  std::optional<std::string> lowName, detailName;
  std::string output;
  bool layered = false;
};

// Refuses first what does not fit a recombine, then resolves the links and their files. It touches
// no file, so a wrong command line fails before any image is read.
RecombineFiles FilesOf(const CommandLine& line, const ToolOptions& options, const ClassFacts& ids) {
  if (!line.positional.empty())
    throw UsageError("varnel recombine reads its files from options (--lowfreq, --highfreq or --layers, --input), not " +
                     line.positional.front());
  if (line.describe || line.version) throw UsageError("--describe and --version are options of varnel, not of recombine");
  if (line.frames) throw UsageError("varnel recombine works on one frame; --frames is for renders of sequences");
  // Options the parser accepts because renders share them. Each is paired with whether it was
  // given, and the first one found in this order is reported.
  const std::pair<bool, const char*> refused[] = {
      {line.skipExisting, "--skip-existing"}, {line.dryRun, "--dry-run"}, {line.report.has_value(), "--report"},
      {line.chunk.has_value(), "--chunk"},    {line.preview.has_value(), "--preview"}, {line.wedge.has_value(), "--wedge"},
      {!line.outputTypes.empty(), "an output's own type (--output-type ...; -d gives the Output's)"},
  };
  for (const auto& [asked, option] : refused)
    if (asked) throw UsageError(std::string("varnel recombine writes one Output: ") + option + " is for renders");

  RecombineFiles files;
  files.low = &OutputOf(options, ids.tone);
  files.detail = &OutputOf(options, ids.detail);
  for (const LinkOption& link : options.outputs)
    if (link.main) files.main = &link;
  files.lowName = FileOf(line, *files.low);
  files.detailName = FileOf(line, *files.detail);
  // A tool without a main output ends in the same error as a missing -o.
  const std::optional<std::string> output = files.main ? FileOf(line, *files.main) : std::nullopt;
  if (!output) throw UsageError("varnel recombine: no output file given (-o)");
  files.output = *output;
  files.layered = !line.layers.empty();
  if (files.layered && (files.lowName || files.detailName))
    throw UsageError("give the layers as --layers FILE.exr or as --lowfreq and --highfreq, not both");
  // Past this test both names are set unless the layers come from one file, and ReadInputs
  // dereferences them on the strength of that. The message names the missing layer, or --lowfreq
  // when neither was given.
  if (!files.layered && (!files.lowName || !files.detailName))
    throw UsageError(std::string("varnel recombine needs ") + (files.lowName ? "--highfreq" : "--lowfreq") +
                     " too (or one --layers file)");
  return files;
}

// The layers and the source, read and of one size.
struct RecombineInputs {
  Layer low, detail;
  std::optional<Layer> input;
};

RecombineInputs ReadInputs(const CommandLine& line, const RecombineFiles& files, const std::optional<std::string>& inputName,
                           Console& console) {
  RecombineInputs read;
  try {
    if (inputName) {
      // The file is opened first and its pixels read into `image` afterwards, so the summary is
      // noted before the read.
      read.input = Layer{*inputName, InputImage::Open(*inputName, console), {}};
      console.Note(read.input->file->Summary());
      read.input->image = read.input->file->Read(console);
    }
    if (files.layered) {
      // Both layers come out of the same file and are told apart by the channel prefix of their
      // output.
      read.low = {line.layers, std::nullopt, ReadLayer(line.layers, LayerPrefix(*files.low), console)};
      read.detail = {line.layers, std::nullopt, ReadLayer(line.layers, LayerPrefix(*files.detail), console)};
      // Its header is also where RecordsOf finds the settings record.
      read.low.file = InputImage::Open(line.layers, console);  // the output's layout without a source
    } else {
      read.low = {*files.lowName, InputImage::Open(*files.lowName, console), {}};
      read.low.image = read.low.file->Read(console);
      // The detail is read through ReadLayer with no prefix, so no InputImage is kept and
      // RecordsOf opens the file again for its header.
      read.detail = {*files.detailName, std::nullopt, ReadLayer(*files.detailName, "", console)};
    }
  } catch (const HostError& error) {
    // Host errors and exhausted memory become processing errors that tell at which stage they
    // arose.
    throw ProcessingError(std::string("reading the layers: ") + error.what());
  } catch (const std::bad_alloc&) {
    throw ProcessingError("out of memory while reading the layers");
  }
  // The detail is held against the tone and the tone against the source, which together make all
  // three equal in size. Later steps combine them pixel by pixel.
  CheckSize(read.detail, read.low);
  if (read.input) CheckSize(read.low, *read.input);
  return read;
}

// The settings records of the layers: the layered file's, or each layer file's.
std::vector<LayerRecord> RecordsOf(const CommandLine& line, const RecombineFiles& files, const RecombineInputs& read,
                                   const ToolOptions& options, const ClassFacts& ids, Console& console) {
  // Holds at most one record for a layered file and at most two otherwise, the tone's first. A
  // file without a record adds nothing, so the list may be empty.
  std::vector<LayerRecord> records;
  if (files.layered) {
    if (auto record = RecordOf(line.layers, read.low.file->Header(), line.toolClass, options, ids)) records.push_back(*record);
  } else {
    if (auto record = RecordOf(read.low.path, read.low.file->Header(), line.toolClass, options, ids)) records.push_back(*record);
    if (auto record = RecordOfFile(read.detail.path, line.toolClass, options, ids, console)) records.push_back(*record);
  }
  return records;
}

// Writes the Output, laid out like the source (else the tone's file), with -d,
// --compression and --verify as a render's, tagged with the output space.
void WriteRecombined(const CommandLine& line, const RecombineFiles& files, const Image& output, const RecombineInputs& read,
                     const std::optional<FrameColour>& colour, Console& console) {
  OutputLayout layout;
  layout.label = files.main->description->ID.Text();
  // Further channels can be carried over only from a source, so without --input they are not asked
  // for.
  layout.withExtras = read.input.has_value();
  layout.type = line.dataType;
  layout.verify = line.verify;
  // Without colour management the layout keeps its default and no space is set here.
  if (colour) layout.colourSpace = colour->output;
  if (line.compression)
    if (const WritableFormat* format = WritableFormatFor(files.output))  // another is refused (exit 4) as it is written
      layout.compression = CheckCompression(*line.compression, *format, layout.label, files.output);
  FrameFiles written;
  const WriteReport report = WriteImage(files.output, output, read.input ? *read.input->file : *read.low.file, layout, written, console);
  // Reached only when WriteImage has returned; if it throws, neither the commit nor the note
  // happens.
  written.Commit();
  console.Note("wrote " + files.output + " (" + layout.label + ", " + report.type + ")");
  // The warning compares the type asked for with -d, if any, with the type actually written, so it
  // can come only after the write.
  if (const WritableFormat* format = WritableFormatFor(files.output))
    if (const std::string warning = TypeWarning(layout.label, layout.type ? std::optional(layout.type->name) : std::nullopt, "-d",
                                                report.type, *format);
        !warning.empty())
      console.Warning(warning);
}

}  // namespace

bool IsRecombine(const std::vector<std::string>& args) { return !args.empty() && args.front() == "recombine"; }

ExitCode RunRecombine(const std::vector<std::string>& given, Console& console) {
  std::vector<std::string> args = given;
  // Has to come before the parsing below, which knows the tool's options but not this one.
  const std::optional<std::string> inputName = TakeInput(args);
  // A first scan without the tool's options, for what is needed before they exist: how much to
  // print, which tool to load and whether help is wanted.
  const CommandLine first = ScanForLoading(args);
  console.SetLevel(first.level);

  // Declared before `loaded`, so it is destroyed after it.
  ToolSource source;
  const LoadedTool loaded = LoadTool(source, first, console, first.help);
  const ToolOptions& options = loaded.options;
  if (first.help) {
    // Help is printed even when no tool could be loaded; the page then lacks its settings.
    console.Print(HelpPageText(RecombineHelpPage(loaded.tool ? &options : nullptr)));
    return ExitCode::Success;
  }
  const CommandLine line = Parse(args, options);
  const ClassFacts& ids = RecombineFactsOf(first.toolClass);
  const RecombineFiles files = FilesOf(line, options, ids);
  // The tool's thread pool and OpenImageIO's own threads are set apart, so the number has to go to
  // both.
  if (line.threads) {
    ThreadPool::Global().Resize(*line.threads);
    OIIO::attribute("threads", *line.threads);
  }
  // Set before the first image is read, so that the layers fall under it. Without --max-memory the
  // present limit is set again.
  Image::SetMemoryLimit(line.maxMemory.value_or(Image::MemoryLimit()));
  RecombineInputs read = ReadInputs(line, files, inputName, console);
  // Another name for the member, not a copy: the conversion below changes the image that `read`
  // holds.
  std::optional<Layer>& input = read.input;

  // The settings, as the layers record them and the tool reads them, and what else the
  // render did.
  const std::vector<LayerRecord> records = RecordsOf(line, files, read, options, ids, console);
  const int width = read.low.image->Width();
  // --radius is warned of under its own name, as --high is, rather than as the three it implies.
  if (line.radius)
    console.WarningOnce(std::string("--radius does not enter a recombine: the layers were made with it (Blend is baked into ") +
                        ids.detail + ")");
  // The first impliedByRadius entries came from --radius and are skipped. With 3 implied among 5
  // controls, the last 2 remain.
  const ControlValues givenControls(line.controls.begin() + static_cast<long>(line.impliedByRadius), line.controls.end());
  const ControlValues controls = RecombineControls(records, givenControls, ids, width, console);
  const RenderState settings = RecombineSettingsFromControls(options, ids, controls, width, input.has_value(),
                                                             "give it with --input FILE", console);
  // The whole records go along here, not just the controls, since colour and mask are worked out
  // from the rest of them.
  std::vector<LayerSettings> recorded;
  for (const LayerRecord& record : records) recorded.push_back({record.path, record.record});
  // Filled in by RecombineColour. It is dereferenced below only where `colour` has a value, so the
  // two have to be set together.
  std::shared_ptr<const ColourConfig> config;
  const std::optional<FrameColour> colour = RecombineColour(line, recorded, input ? &*input->file : nullptr, config);
  const std::optional<MaskJob> mask = RecombineMask(line, options, recorded, input.has_value(), console);

  // As the render: the tone and the source in the working space (the detail was made
  // there), the mask blended there, the Output converted to the output space.
  if (colour && colour->output != colour->working) config->Convert(*read.low.image, colour->output, colour->working);
  if (colour && input && colour->input != colour->working) config->Convert(*input->image, colour->input, colour->working);
  Ref<Image> output;
  try {
    // Without a source a null pointer is passed. RecombineSettingsFromControls was told so above,
    // together with the hint to show the user when the settings need one.
    output = RecombineImages(settings, *read.low.image, *read.detail.image, input ? input->image.Get() : nullptr);
  } catch (const HostError& error) {
    throw ProcessingError(std::string("recombining: ") + error.what());
  }
  // The source is dereferenced without a test, so a mask may exist only when --input was given;
  // RecombineMask is passed input.has_value() for that.
  if (mask) {
    const std::vector<float> values = ReadMask(*mask, std::nullopt, output->Width(), output->Height(), console);
    ApplyEffectMask(*output, *input->image, values.data(), MaskReference::Input);
  }
  if (colour && colour->working != colour->output) config->Convert(*output, colour->working, colour->output);
  WriteRecombined(line, files, *output, read, colour, console);
  return ExitCode::Success;
}

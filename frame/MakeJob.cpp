#include "frame/Job.h"

#include <filesystem>
#include <map>
#include <optional>
#include <system_error>
#include <vector>

#include <cmath>
#include <cstdlib>

#include "files/OutputEncoding.h"
#include "files/WritableFormats.h"
#include "frame/BatchNames.h"
#include "frame/Chunk.h"
#include "frame/CommandLine.h"
#include "frame/FramePattern.h"
#include "host/Link.h"
#include "support/Failure.h"
#include "support/Text.h"

namespace {

std::string SameFile(const std::string& name) {
  std::error_code error;
  std::filesystem::path path = std::filesystem::weakly_canonical(std::filesystem::absolute(name, error), error);
  return error ? name : path.string();
}

// The inputs of a batch, in the order given (all of them, whatever --chunk takes).
const std::vector<std::string>& BatchInputs(const Job& job) { return job.inputs.front().pattern->Names(); }

// The names a batch's output `text` (given as `flag`) makes of each input: a usage
// Failure when it holds no field, which would write every input's result to one file.
FramePattern BatchOutputNames(const Job& job, const std::string& text, const std::string& flag) {
  if (!HoldsNameField(text))
    throw UsageError(flag + " " + text + ": a batch writes a file for each input, so each output needs a field such as "
                     "{stem} (out/{stem}_detail.exr)");
  return BatchNames(text, BatchInputs(job));
}

// --mask in a batch: one file for every input, or a template of a file for each, every
// one of which must exist (an input Failure naming the first missing and its input).
std::optional<MaskJob> BatchMask(const Job& job, const CommandLine& line, const ToolOptions& options) {
  if (line.mask.file.empty() || !HoldsNameField(line.mask.file)) return MakeMaskJob(line.mask, options, false, {}, false);
  const std::vector<std::string>& inputs = BatchInputs(job);
  FramePattern masks = BatchNames(line.mask.file, inputs);
  for (size_t k = 0; k < inputs.size(); ++k) {
    std::error_code error;
    if (!std::filesystem::exists(masks.Name(static_cast<long long>(k)), error))
      throw InputError(line.mask.file + ": no mask for " + inputs[k] + ", " + masks.Name(static_cast<long long>(k)) +
                       ": no such file");
  }
  MaskOptions first = line.mask;
  first.file = masks.Name(0);
  std::optional<MaskJob> mask = MakeMaskJob(first, options, false, {}, false);
  mask->name = line.mask.file;
  mask->pattern = std::move(masks);
  return mask;
}

// The retouching files of a job, once its input and frames are known: the effect mask
// and the layered file.
void AddRetouchFiles(Job& job, const CommandLine& line, const ToolOptions& options) {
  if (job.batch)
    job.mask = BatchMask(job, line, options);
  else
    job.mask = MakeMaskJob(line.mask, options, job.sequence, job.frames, job.sequence && !line.frames);
  if (line.layers.empty()) return;
  if (Lowercase(std::filesystem::path(line.layers).extension().string()) != ".exr")
    throw UsageError("--layers writes an OpenEXR file, whose name ends in .exr, not " + line.layers);
  LayersJob layers{line.layers, std::nullopt, {}, line.dataType, std::nullopt};
  if (line.compression)
    layers.compression = CheckCompression(*line.compression, *WritableFormatFor(line.layers), "--layers", line.layers);
  for (const LinkOption& link : options.outputs) layers.outputs.push_back(&link);
  for (const Job::File& output : job.outputs)
    if (SameFile(output.name) == SameFile(line.layers))
      throw UsageError(output.link->option + " and --layers name the same file, " + line.layers);
  if (job.batch) {
    layers.pattern = BatchOutputNames(job, line.layers, "--layers");
  } else if (job.sequence) {
    layers.pattern = FramePattern::Parse(line.layers);
    if (!layers.pattern)
      throw UsageError(line.layers + ": the input is a sequence, so --layers needs a frame number field (#, @ or %0Nd)");
  }
  job.layers = layers;
}

// --psd: the layered document, whose stack rebuilds the Output only where the Output is
// the RGB recombination of LowFreq and HighFreq as they are written.
void AddDocument(Job& job, const CommandLine& line, const ToolOptions& options) {
  if (line.psd.empty()) {
    if (line.psdDepth) throw UsageError("--psd-type is the type of --psd, which is not given");
    return;
  }
  if (Lowercase(std::filesystem::path(line.psd).extension().string()) != ".psd")
    throw UsageError("--psd writes a Photoshop document, whose name ends in .psd, not " + line.psd);
  PsdJob psd{line.psd, std::nullopt, line.psdDepth.value_or(PsdDepth::Uint16), {}, line.verify};
  for (const char* id : {"Output", "LowFreq", "HighFreq"}) {
    for (const LinkOption& link : options.outputs)
      if (link.description->ID.Text() == std::string_view(id)) psd.outputs.push_back(&link);
    if (psd.outputs.empty() || psd.outputs.back()->description->ID.Text() != std::string_view(id))
      throw UsageError(std::string("--psd stacks the outputs Output, LowFreq and HighFreq, and the tool has no ") + id);
  }
  // What the stack cannot show.
  const std::string why = ": the document's layers, LowFreq under HighFreq in Linear Light, would not show the Output";
  for (const auto& [control, value] : job.controls)
    if (control->option == "--colorspace" && std::lround(value.number) != 0)
      throw UsageError("--psd stacks an RGB separation; with --colorspace other than RGB" + why +
                       " (write the outputs' own files, or --layers)");
  if (job.mask) throw UsageError("--psd with --mask" + why + ", which the mask blends with the input");
  if (job.colour) throw UsageError("--psd takes the pixels as they are: with colour management" + why +
                                   " in one space (convert the input first, or write the outputs' own files)");
  // -d is every output's type: the document's too, when it holds it.
  if (line.dataType && !line.psdDepth) {
    const std::optional<PsdDepth> depth = ParsePsdDepth(line.dataType->name);
    if (!depth)
      throw UsageError("--psd holds uint8, uint16 or float, not -d " + line.dataType->name + ": give it --psd-type");
    psd.depth = *depth;
  }
  if (job.batch) {
    psd.pattern = BatchOutputNames(job, line.psd, "--psd");
  } else if (job.sequence) {
    psd.pattern = FramePattern::Parse(line.psd);
    if (!psd.pattern)
      throw UsageError(line.psd + ": the input is a sequence, so --psd needs a frame number field (#, @ or %0Nd)");
  }
  job.psd = psd;
}

// Colour management, when any of its options is given.
std::optional<ColourChoice> ColourChoiceOf(const CommandLine& line) {
  if (!line.colourConfig && !line.inColourSpace && !line.workingSpace && !line.outColourSpace) return std::nullopt;
  ColourChoice colour;
  colour.config = ColourConfig::Open(line.colourConfig);
  if (line.inColourSpace) colour.input = colour.config->Require(*line.inColourSpace, "--in-colorspace");
  if (line.workingSpace) colour.working = colour.config->Require(*line.workingSpace, "--working-space");
  if (line.outColourSpace) colour.output = colour.config->Require(*line.outColourSpace, "--out-colorspace");
  return colour;
}

// How an output named on the command line is written: its type (-d, or its own), the
// compression, the check after writing.
OutputLayout LayoutOf(const LinkOption& link, const std::string& name, const CommandLine& line) {
  OutputLayout layout;
  layout.label = link.description->ID.Text();
  layout.withExtras = link.main;
  layout.data = link.data;
  layout.type = line.dataType;
  for (const auto& [typed, type] : line.outputTypes)
    if (typed == &link) {
      layout.type = type;
      layout.ownType = true;
    }
  if (line.compression)
    if (const WritableFormat* format = WritableFormatFor(name))  // another is refused (exit 4) as it is checked
      layout.compression = CheckCompression(*line.compression, *format, layout.label, name);
  layout.verify = line.verify;
  return layout;
}

// The main input, then each file named for an image input or output, each once, no two
// outputs the same file.
void AddFiles(Job& job, const CommandLine& line, const ToolOptions& options) {
  if (options.inputs.empty()) throw UsageError("the tool has no image input");
  if (line.positional.empty()) throw UsageError("no input file given (varnel --help shows how)");
  if (line.positional.size() > 1 && !job.batch)
    throw UsageError("one input file is read, but " + std::to_string(line.positional.size()) + " were given: " +
                     line.positional[0] + ", " + line.positional[1] + (line.positional.size() > 2 ? ", ..." : ""));
  job.inputs.push_back({&options.inputs.front(), line.positional.front(), std::nullopt, {}});

  for (const auto& [link, name] : line.links) {
    std::vector<Job::File>& files = link->output ? job.outputs : job.inputs;
    const std::string flag = link->shortOption.empty() ? link->option : link->shortOption + "/" + link->option;
    for (const Job::File& file : files)
      if (file.link == link)
        throw UsageError(flag + " is given twice (" + file.name + ", " + name + "): each " +
                         (link->output ? "output is written to" : "input is read from") + " one file");
    files.push_back({link, name, std::nullopt, link->output ? LayoutOf(*link, name, line) : OutputLayout()});
  }
  for (const auto& [typed, type] : line.outputTypes) {
    bool given = false;
    for (const Job::File& output : job.outputs) given = given || output.link == typed;
    if (!given) throw UsageError(typed->option + "-type is the type of " + typed->option + ", which is not given");
  }
  for (const Job::File& output : job.outputs)
    if (Lowercase(std::filesystem::path(output.name).extension().string()) == ".psd")
      throw UsageError(output.name + ": a Photoshop document is written with --psd, as the layered stack of the outputs");
  if (job.outputs.empty() && line.layers.empty() && line.psd.empty()) {
    std::string flags;
    for (const LinkOption& link : options.outputs)
      flags += (flags.empty() ? "" : ", ") + (link.shortOption.empty() ? link.option : link.shortOption);
    throw UsageError("no output file given (" + flags + ")");
  }
  for (size_t a = 0; a < job.outputs.size(); ++a)
    for (size_t b = a + 1; b < job.outputs.size(); ++b)
      if (SameFile(job.outputs[a].name) == SameFile(job.outputs[b].name))
        throw UsageError(job.outputs[a].link->option + " and " + job.outputs[b].link->option + " name the same file, " +
                         job.outputs[a].name);
}

// Whether the command line asks for a batch: several inputs, or an output named by the
// input's name fields.
bool IsBatch(const CommandLine& line) {
  bool fields = HoldsNameField(line.layers) || HoldsNameField(line.psd);
  for (const auto& [link, name] : line.links) fields = HoldsNameField(name) || fields;
  return line.positional.size() > 1 || fields;
}

// --compression for an output whose format comes from a field ({ext}): checked against
// the format its names give, which must be one.
std::optional<std::string> BatchCompression(const Job::File& output, const std::string& compression) {
  const WritableFormat* format = nullptr;
  std::string first;
  for (const std::string& name : output.pattern->Names()) {
    const WritableFormat* its = WritableFormatFor(name);
    if (!its) continue;  // refused (exit 4) as it is checked
    if (format && its != format)
      throw UsageError("--compression " + compression + " is one format's, and " + output.link->option + " " + output.name +
                       " writes " + format->title + " (" + first + ") and " + its->title + " (" + name +
                       "): give each format its own run");
    if (!format) first = name;
    format = its;
  }
  if (!format) return std::nullopt;
  return CheckCompression(compression, *format, output.layout.label, first);
}

// A batch: frame k is the k-th input, every output a template of the inputs' names,
// and no two inputs write one file nor any output an input's.
void AddBatch(Job& job, const CommandLine& line) {
  std::error_code error;
  const std::string& first = line.positional.front();
  if (line.positional.size() == 1 && !std::filesystem::exists(first, error) && FramePattern::Parse(first))
    throw UsageError(first + " is a sequence, whose outputs take a frame number field (#, @ or %0Nd); {stem} and the "
                     "other fields name the outputs of a batch of stills");
  if (line.frames)
    throw UsageError("--frames picks frames of a sequence; a batch renders each input given (--chunk K/N shares them)");
  const std::vector<std::string> inputs = line.positional;
  job.inputs.front().pattern = FramePattern::Listed(inputs.front(), inputs);
  for (size_t k = 0; k < inputs.size(); ++k) job.frames.push_back(static_cast<long long>(k));
  for (size_t i = 1; i < job.inputs.size(); ++i)
    if (HoldsNameField(job.inputs[i].name)) job.inputs[i].pattern = BatchNames(job.inputs[i].name, inputs);
  for (Job::File& output : job.outputs) {
    output.pattern = BatchOutputNames(job, output.name, output.link->option);
    if (line.compression && !WritableFormatFor(output.name)) output.layout.compression = BatchCompression(output, *line.compression);
  }
}

// Every file a batch writes, checked before anything runs: a usage Failure for two
// inputs that make one file, two outputs of one input that are one file, or an output
// that is one of the inputs.
void CheckBatchNames(const Job& job) {
  const std::vector<std::string>& inputs = BatchInputs(job);
  std::map<std::string, size_t> inputOf;  // each input's file, by its canonical name
  for (size_t k = 0; k < inputs.size(); ++k) {
    const auto [at, added] = inputOf.emplace(SameFile(inputs[k]), k);
    if (!added) throw UsageError(inputs[k] + " is given twice as an input of the batch (" + inputs[at->second] + ")");
  }
  struct Made {
    size_t input;
    std::string flag;
  };
  std::map<std::string, Made> made;  // each output's file, by its canonical name
  auto check = [&](const std::optional<FramePattern>& pattern, const std::string& flag) {
    for (size_t k = 0; k < inputs.size(); ++k) {
      const std::string name = pattern->Name(static_cast<long long>(k));
      const std::string file = SameFile(name);
      if (const auto input = inputOf.find(file); input != inputOf.end())
        throw UsageError(flag + " " + pattern->Text() + " of " + inputs[k] + " is " +
                         (input->second == k ? "that input itself" : "the input " + inputs[input->second]) +
                         ", " + name + ": a batch writes no input over");
      const auto [at, added] = made.emplace(file, Made{k, flag});
      if (added) continue;
      if (at->second.input == k)
        throw UsageError(at->second.flag + " and " + flag + " name the same file for " + inputs[k] + ", " + name);
      throw UsageError("the inputs " + inputs[at->second.input] + " and " + inputs[k] + " both make " + name + " (" +
                       (at->second.flag == flag ? flag + " " + pattern->Text() : at->second.flag + ", " + flag) + ")");
    }
  };
  for (const Job::File& output : job.outputs) check(output.pattern, output.link->option);
  if (job.layers) check(job.layers->pattern, "--layers");
  if (job.psd) check(job.psd->pattern, "--psd");
}

// A sequence's frame number fields and frames: --frames, or those on disk, of --chunk.
void AddFrames(Job& job, const CommandLine& line) {
  const std::string& input = job.inputs.front().name;
  for (size_t i = 1; i < job.inputs.size(); ++i) job.inputs[i].pattern = FramePattern::Parse(job.inputs[i].name);
  for (Job::File& output : job.outputs) {
    output.pattern = FramePattern::Parse(output.name);
    if (!output.pattern)
      throw UsageError(output.name + ": the input is a sequence, so each output needs a frame number field (#, @ or %0Nd)");
  }
  job.frames = line.frames ? ParseFrameList(*line.frames) : job.inputs.front().pattern->FramesOnDisk();
  if (job.frames.empty()) {
    // Say what was looked for: "####" is sixteen digits, not the four some expect.
    const FramePattern& pattern = *job.inputs.front().pattern;
    const std::filesystem::path first = pattern.Name(1);
    const std::string folder = first.has_parent_path() ? first.parent_path().string() : "the current folder";
    const std::string numbers =
        pattern.Digits() == 0 ? "frame numbers of any width" : std::to_string(pattern.Digits()) + "-digit frame numbers";
    const bool marks = input.find_first_of("#@") != std::string::npos;
    throw InputError(input + ": no frames found: looked in " + folder + " for " + numbers + ", as in " +
                     first.filename().string() + (marks ? " (# is four digits, @ one)" : "") + "; give the frames with --frames");
  }
  if (line.chunk) job.frames = FramesOfChunk(job.frames, ParseChunk(*line.chunk));
}

}  // namespace

Job MakeJob(const CommandLine& line, const ToolOptions& options, Operator& tool, size_t memoryLimit) {
  Job job;
  job.tool = &tool;
  job.toolClass = line.toolClass;
  job.controls = line.controls;
  job.stopOnError = line.stopOnError;
  job.memoryLimit = memoryLimit;
  job.colour = ColourChoiceOf(line);
  job.skipExisting = line.skipExisting;
  job.dryRun = line.dryRun;
  job.report = line.report;
  job.chunk = line.chunk;
  if (const char* pipeline = std::getenv("VARNEL_PIPELINE")) job.overlap = std::string(pipeline) != "0";
  job.batch = IsBatch(line);
  AddFiles(job, line, options);

  std::error_code error;
  const std::string& input = job.inputs.front().name;
  if (job.batch) {
    AddBatch(job, line);
    job.sequence = true;
    AddRetouchFiles(job, line, options);
    AddDocument(job, line, options);
    CheckBatchNames(job);  // all of them, so that every share of --chunk is checked alike
    if (line.chunk) job.frames = FramesOfChunk(job.frames, ParseChunk(*line.chunk));
    return job;
  }
  if (!std::filesystem::exists(input, error)) job.inputs.front().pattern = FramePattern::Parse(input);
  job.sequence = job.inputs.front().pattern.has_value();
  if (!job.sequence) {
    if (line.frames) throw UsageError("--frames needs an input with a frame number field (#, @ or %0Nd): " + input);
    if (line.chunk) throw UsageError("--chunk needs an input with a frame number field (#, @ or %0Nd): " + input);
  } else {
    AddFrames(job, line);
  }
  AddRetouchFiles(job, line, options);
  AddDocument(job, line, options);
  return job;
}

std::string FrameLabel(const Job& job, std::optional<long long> frame) {
  if (!frame) return job.inputs.front().name;
  if (job.batch) return job.inputs.front().pattern->Name(*frame);
  return "frame " + std::to_string(*frame);
}

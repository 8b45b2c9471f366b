// varnel's command line, parsed and run in process as its main function runs it, on a
// small image (at most 64x64, its channels and its pixel values, NaN and infinities
// included, from the fuzz input) written to the private fuzz folder. The arguments are
// made from the fuzz input: the tool's and varnel's own option names, file names of
// every format, numbers of every size (NaN and infinities as text too), and raw text.
// The tool is the tool class itself rather than the plug-in file, so no plug-in is
// loaded and unloaded per input; everything below the loading is the app's own code.
//
// Checked beyond crashes: only Failures (and running out of memory) leave the run; the
// exit code is one of varnel's; no temporary file is ever left; a failed single image
// leaves the folder as it was, and a successful one has written every output it named.
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "cli/Batch.h"
#include "cli/Describe.h"
#include "frame/CommandLine.h"
#include "frame/ToolOptions.h"
#include "host/Image.h"
#include "host/ThreadPool.h"
#include "support/Console.h"
#include "support/Failure.h"
#include "tests/fuzz/FuzzFolder.h"
#include "tests/fuzz/FuzzInput.h"
#include "tool/Quorlin.h"

namespace {

const char* const ClassID = "Tavrin.Quorlin";
const char* const Extensions[] = {"exr", "tif", "png", "jpg", "dpx", "hdr", "tga", "xyz", ""};
const std::vector<std::vector<std::string>> Layouts = {
    {"R", "G", "B", "A"}, {"R", "G", "B"}, {"Y"}, {"Y", "A"}, {"R", "G", "B", "A", "Z"}, {"A", "B", "G", "R", "mask", "Z"}};
const char* const Words[] = {"RGB",  "hsv",   "on",   "off",  "yes", "0",     "1",      "2",       "-1",   "0.5",
                             "1e-9", "1-3",   "3-1",  "1-9x2", "1,2", "uint8", "uint10", "half",    "float", "int16",
                             "4K",   "64M",   "50%",  "1",    "3",   "--",    "-",      "s.#.exr", "s.%04d.tif", "-o"};

struct Run {
  ExitCode code = ExitCode::Success;
  bool singleImage = false;  // a job for one image was made
  bool dryRun = false;       // --dry-run: nothing is written but the report
  std::string report;        // --report's file
  std::vector<std::string> outputs;
};

// The image file the command line reads: in.<ext>, and frames 1 and 2 of s.####.<ext>.
// False when the format cannot hold the channels.
bool WriteInput(FuzzInput& input, const FuzzFolder& folder, std::vector<std::string>& names) {
  const int width = 1 + static_cast<int>(input.Below(64));
  const int height = 1 + static_cast<int>(input.Below(64));
  const std::vector<std::string>& channels = Layouts[input.Below(static_cast<uint32_t>(Layouts.size()))];
  const char* extension = Extensions[input.Below(3)];
  OIIO::ImageSpec header(width, height, static_cast<int>(channels.size()),
                         extension == std::string("png") ? OIIO::TypeUInt8 : OIIO::TypeFloat);
  header.channelnames = channels;
  for (size_t c = 0; c < channels.size(); ++c)
    if (channels[c] == "A") header.alpha_channel = static_cast<int>(c);
  std::vector<float> values(static_cast<size_t>(width) * height * channels.size());
  for (float& value : values) value = input.Take<float>();
  const bool sequence = input.Below(4) == 0;
  std::vector<std::string> files{std::string("in.") + extension};
  if (sequence)
    for (const char* frame : {"s.0001.", "s.0002."}) files.push_back(frame + std::string(extension));
  for (const std::string& name : files) {
    auto out = OIIO::ImageOutput::create(name);
    if (!out || !out->open(name, header) || !out->write_image(OIIO::TypeFloat, values.data()) || !out->close()) {
      if (out) out->geterror();
      OIIO::geterror();
      folder.Empty();
      return false;
    }
    names.push_back(name);
  }
  return true;
}

// Text without '/' or NUL, so that it names nothing outside the fuzz folder.
std::string Contained(std::string text) {
  std::erase(text, '\0');
  for (char& c : text)
    if (c == '/') c = '_';
  return text;
}

std::string NumberText(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

std::vector<std::string> MakeArguments(FuzzInput& input, const ToolOptions& options, const std::vector<std::string>& inputs) {
  std::vector<std::string> names;
  for (const std::string& own : OwnOptionNames()) names.push_back(own);
  for (const ControlOption& control : options.controls) names.push_back(control.option);
  for (const auto* links : {&options.inputs, &options.outputs})
    for (const LinkOption& link : *links)
      if (!link.option.empty()) names.push_back(link.option);

  std::vector<std::string> args;
  const size_t count = input.Below(16);
  for (size_t i = 0; i < count && !input.Empty(); ++i) {
    std::string arg;
    switch (input.Below(8)) {
      case 0:
      case 1: arg = names[input.Below(static_cast<uint32_t>(names.size()))]; break;
      case 2: arg = inputs[input.Below(static_cast<uint32_t>(inputs.size()))]; break;
      case 3: {
        const char* const bases[] = {"o", "l", "h", "in", "o.#", "l.@@", "h.%03d", "s.#"};
        arg = std::string(bases[input.Below(8)]) + "." + Extensions[input.Below(9)];
        break;
      }
      case 4: arg = NumberText(input.Take<double>()) + (input.Below(4) == 0 ? "px" : ""); break;
      case 5: arg = Words[input.Below(static_cast<uint32_t>(std::size(Words)))]; break;
      case 6: arg = Contained(input.Text(24)); break;
      default:  // --name=value
        arg = names[input.Below(static_cast<uint32_t>(names.size()))] + "=" +
              (input.Below(2) ? NumberText(input.Take<double>()) : Contained(input.Text(12)));
        break;
    }
    args.push_back(arg);
  }
  return args;
}

// What varnel's main does, from the first look at the command line on, with the tool
// already made; the same exit codes.
Run RunCommandLine(Quorlin& tool, const std::vector<std::string>& args, Console& console) {
  Run run;
  try {
    const CommandLine first = ScanForLoading(args);
    const bool found = first.toolClass == ClassID;
    if (!found && !first.help && !first.version) throw ProcessingError("no plug-in registers the tool " + first.toolClass);
    const ToolIdentity identity{ClassID, "Quorlin.plugin", {}};
    if (first.version) {
      (void)VersionText(found ? &identity : nullptr);
      return run;
    }
    const ToolOptions options = found ? OptionsOf(tool, first.toolClass, OwnOptionNames()) : ToolOptions();
    if (first.help) {
      (void)HelpText(found ? &options : nullptr, first.toolClass, found ? "" : "not found");
      return run;
    }
    const CommandLine line = Parse(args, options);
    if (line.describe) {
      (void)DescribeText(tool, options, identity);
      return run;
    }
    // A pool of up to 1024 threads per input would only slow the fuzzing down.
    if (line.threads) ThreadPool::Global().Resize(std::min(*line.threads, 3));
    const size_t memoryLimit = line.maxMemory.value_or(Image::MemoryLimit());
    Image::SetMemoryLimit(memoryLimit);
    Job job = MakeJob(line, options, tool, memoryLimit);
    // A long frame list is the same work many times over.
    if (job.frames.size() > 3) job.frames.resize(3);
    run.singleImage = !job.sequence;
    run.dryRun = job.dryRun;
    run.report = job.report.value_or("");
    for (const Job::File& file : job.outputs) run.outputs.push_back(file.name);
    run.code = RunJob(job, console);
  } catch (const Failure& failure) {
    run.code = failure.Code();
  } catch (const std::bad_alloc&) {
    run.code = ExitCode::Processing;
  }
  return run;
}

// Stops the fuzzer on a broken promise, saying which and with what arguments, so that
// a finding from a run elsewhere can be understood from its log alone.
[[noreturn]] void Broken(const char* promise, const std::vector<std::string>& args, const std::vector<std::string>& files) {
  std::fprintf(stderr, "varnel fuzz: %s\n  arguments:", promise);
  for (const std::string& arg : args) std::fprintf(stderr, " '%s'", arg.c_str());
  std::fprintf(stderr, "\n  files after:");
  for (const std::string& file : files) std::fprintf(stderr, " '%s'", file.c_str());
  std::fprintf(stderr, "\n");
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const FuzzFolder folder;
  Console& console = SilentConsole();
  static const size_t memoryLimit = Image::MemoryLimit();
  static const bool pool = (ThreadPool::Global().Resize(2), true);
  (void)pool;
  FuzzInput input(data, size);
  std::vector<std::string> inputs;
  if (!WriteInput(input, folder, inputs)) return 0;
  inputs.push_back("missing.exr");
  std::vector<std::string> before = folder.Files();

  Quorlin tool(nullptr, ScriptVal(), TagList());
  const ToolOptions options = OptionsOf(tool, ClassID, OwnOptionNames());
  const std::vector<std::string> args = MakeArguments(input, options, inputs);
  const Run run = RunCommandLine(tool, args, console);
  Image::SetMemoryLimit(memoryLimit);

  const int code = static_cast<int>(run.code);
  std::vector<std::string> after = folder.Files();
  if (code < 0 || code > 4) Broken("the exit code is not one of varnel's", args, after);
  // The run's report is written however the run ends, over a file of that name too (the
  // input, say); nothing else may stay behind.
  std::erase(after, run.report);
  std::erase(before, run.report);
  for (const std::string& name : after)
    if (name[0] == '.' && std::find(run.outputs.begin(), run.outputs.end(), name) == run.outputs.end())
      Broken("a temporary file is left behind", args, after);
  if (run.singleImage && run.code != ExitCode::Success && after != before)
    Broken("a failed single image changed the folder", args, after);
  if (run.dryRun && after != before) Broken("a dry run wrote a file", args, after);
  if (run.singleImage && run.code == ExitCode::Success && !run.dryRun)
    for (const std::string& output : run.outputs)
      if (!std::filesystem::exists(output)) Broken("a successful single image did not write an output it named", args, after);
  return 0;
}

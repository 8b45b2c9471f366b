/*
 * Turns a parsed command line into a Job and runs it, as one image or frame by frame. MakeJob
 * settles everything that can be refused before rendering: the files, whether the input is a
 * sequence, and the frame list. RunJob relies on that, since the patterns MakeJob stores give the
 * file names of each frame. In a sequence a failing frame is noted and the loop goes on unless the
 * job stops on errors, while absent inputs are gathered by MissingFrames and told in runs.
 */
#include "app/Batch.h"

#include <chrono>
#include <exception>
#include <optional>
#include <vector>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "app/CommandLine.h"
#include "app/Console.h"
#include "app/SafeOutput.h"
#include "app/Text.h"
#include "host/Link.h"

namespace {

// A comparable form of a path, which need not exist yet: "out.exr" and "./out.exr" give the same
// text. If it cannot be resolved, the name is returned as given.
std::string SameFile(const std::string& name) {
  std::error_code error;
  std::filesystem::path path = std::filesystem::weakly_canonical(std::filesystem::absolute(name, error), error);
  return error ? name : path.string();
}

std::string Seconds(double seconds) {
  std::ostringstream text;
  text.setf(std::ios::fixed);
  text.precision(2);
  text << seconds << " s";
  return text.str();
}

// The names to lock for one render: the pattern filled in with the frame, or the plain name when
// there is no frame or no pattern.
std::vector<std::string> OutputNames(const Job& job, std::optional<long long> frame) {
  std::vector<std::string> names;
  for (const Job::File& file : job.outputs) names.push_back(file.pattern && frame ? file.pattern->Name(*frame) : file.name);
  return names;
}

// Frames as runs: "1001-1003, 1007, 1010-1100", the first 20 runs.
std::string FrameRuns(const std::vector<long long>& frames) {
  std::string text;
  size_t runs = 0;
  // i is the start of a run and j its last frame: for 1001, 1002, 1003, 1007 the first pass ends
  // with j = 2 and writes "1001-1003", and the next starts at 1007.
  for (size_t i = 0; i < frames.size();) {
    size_t j = i;
    while (j + 1 < frames.size() && frames[j + 1] == frames[j] + 1) ++j;
    if (++runs > 20) {
      text += ", ...";
      break;
    }
    text += (i ? ", " : "") + std::to_string(frames[i]) + (j > i ? "-" + std::to_string(frames[j]) : "");
    i = j + 1;
  }
  return text;
}

// The frames whose main input is not there, told as one line per run of them, so
// that a --frames range far past the files on disk is not a line per frame.
class MissingFrames {
 public:
  MissingFrames(const Job& job, Console& console) : job_(job), console_(console) {}
  // True if the frame's input is absent, in which case the frame joins the pending run. Needs a
  // sequence job, as it reads the main input's pattern.
  bool Missing(long long frame) {
    std::error_code error;
    const std::string name = job_.inputs.front().pattern->Name(frame);
    // An error other than "not found", such as a folder that may not be read, does not count as
    // missing: the frame goes on to rendering, which can fail with its own reason.
    if (std::filesystem::exists(name, error) || (error && error != std::errc::no_such_file_or_directory)) return false;
    // A run holds consecutive frames, since Report prints just its ends: after 5 and 6, frame 9
    // first sends out "5-6".
    if (!run_.empty() && frame != run_.back() + 1) Report();
    run_.push_back(frame);
    return true;
  }
  // Prints the pending run and empties it, so calling it with nothing pending is harmless. Whoever
  // stops asking about frames must call it once more, or the last run goes untold.
  void Report() {
    if (run_.empty()) return;
    const std::string& pattern = job_.inputs.front().pattern->Text();
    if (run_.size() == 1)
      console_.Error("frame " + std::to_string(run_.front()) + ": " + job_.inputs.front().pattern->Name(run_.front()) +
                     ": no such file");
    else
      console_.Error("frames " + std::to_string(run_.front()) + "-" + std::to_string(run_.back()) + ": " +
                     std::to_string(run_.size()) + " frames of " + pattern + " do not exist");
    run_.clear();
  }

 private:
  const Job& job_;
  Console& console_;
  std::vector<long long> run_;
};

}  // namespace

// The job keeps pointers to the tool and to the link options, so both must outlive it.
Job MakeJob(const CommandLine& line, const ToolOptions& options, Operator& tool, size_t memoryLimit) {
  Job job;
  job.tool = &tool;
  job.controls = line.controls;
  job.stopOnError = line.stopOnError;
  job.memoryLimit = memoryLimit;

  if (options.inputs.empty()) throw UsageError("the tool has no image input");
  if (line.positional.empty()) throw UsageError("no input file given (varnel --help shows how)");
  if (line.positional.size() > 1)
    throw UsageError("one input file is read, but " + std::to_string(line.positional.size()) + " were given: " +
                     line.positional[0] + ", " + line.positional[1] + (line.positional.size() > 2 ? ", ..." : ""));
  job.inputs.push_back({&options.inputs.front(), line.positional.front(), std::nullopt, {}});

  for (const auto& [link, name] : line.links) {
    std::vector<Job::File>& files = link->output ? job.outputs : job.inputs;
    // Named twice: the last one counts.
    std::erase_if(files, [named = link](const Job::File& file) { return file.link == named; });
    OutputLayout layout;
    if (link->output) layout = {link->description->ID.Text(), link->main, link->data, line.dataType};
    files.push_back({link, name, std::nullopt, layout});
  }
  if (job.outputs.empty()) {
    std::string flags;
    for (const LinkOption& link : options.outputs)
      flags += (flags.empty() ? "" : ", ") + (link.shortOption.empty() ? link.option : link.shortOption);
    throw UsageError("no output file given (" + flags + ")");
  }
  // Outputs are compared as resolved paths, so two spellings of one file are caught before either
  // is written.
  for (size_t a = 0; a < job.outputs.size(); ++a)
    for (size_t b = a + 1; b < job.outputs.size(); ++b)
      if (SameFile(job.outputs[a].name) == SameFile(job.outputs[b].name))
        throw UsageError(job.outputs[a].link->option + " and " + job.outputs[b].link->option + " name the same file, " +
                         job.outputs[a].name);

  std::error_code error;
  const std::string& input = job.inputs.front().name;
  // A file that exists under the literal name wins: an input really called "a.#.exr" is read as
  // one image, and the field is looked for only when there is no such file.
  if (!std::filesystem::exists(input, error)) job.inputs.front().pattern = FramePattern::Parse(input);
  job.sequence = job.inputs.front().pattern.has_value();
  if (!job.sequence) {
    if (line.frames) throw UsageError("--frames needs an input with a frame number field (#, @ or %0Nd): " + input);
    return job;
  }

  // Further inputs may lack a frame field; unlike the outputs below, they are not refused for it.
  for (size_t i = 1; i < job.inputs.size(); ++i) job.inputs[i].pattern = FramePattern::Parse(job.inputs[i].name);
  // Without a field, OutputNames would give the same name for every frame and the frames would
  // share one file.
  for (Job::File& output : job.outputs) {
    output.pattern = FramePattern::Parse(output.name);
    if (!output.pattern)
      throw UsageError(output.name + ": the input is a sequence, so each output needs a frame number field (#, @ or %0Nd)");
  }
  // Frames from --frames are not checked against the disk here; RunJob finds the absent ones as it
  // reaches them.
  job.frames = line.frames ? ParseFrameList(*line.frames) : job.inputs.front().pattern->FramesOnDisk();
  if (job.frames.empty()) throw InputError(input + ": no frames found; give them with --frames");
  return job;
}

ExitCode RunJob(const Job& job, Console& console) {
  if (!job.sequence) {
    // Held until the return, so the lock covers the whole render and is also released if it
    // throws.
    const OutputLock lock(OutputNames(job, std::nullopt));
    RenderFrame(job, std::nullopt, console);
    return ExitCode::Success;
  }
  std::vector<long long> failed;
  MissingFrames missing{job, console};
  const size_t total = job.frames.size();
  for (size_t done = 0; done < total; ++done) {
    const long long frame = job.frames[done];
    const auto start = std::chrono::steady_clock::now();
    ExitCode code = ExitCode::Success;
    // Asked before the lock is taken, so an absent frame locks no outputs.
    if (missing.Missing(frame)) {
      failed.push_back(frame);
      if (job.stopOnError) {
        // This return skips the final Report, so the frame just added has to be told now.
        missing.Report();
        return ExitCode::Input;
      }
      continue;
    }
    // Tells the absent frames before this one, which keeps the messages in frame order.
    missing.Report();
    // The lock lives inside the try block, so it is released before a failure is printed. A
    // Failure keeps its own code for stopOnError; other exceptions count as processing errors.
    try {
      const OutputLock lock(OutputNames(job, frame));
      RenderFrame(job, frame, console);
    } catch (const Failure& failure) {
      console.Error("frame " + std::to_string(frame) + ": " + failure.what());
      code = failure.Code();
    } catch (const std::exception& error) {
      console.Error("frame " + std::to_string(frame) + ": " + error.what());
      code = ExitCode::Processing;
    }
    if (code != ExitCode::Success) {
      failed.push_back(frame);
      if (job.stopOnError) return code;
      continue;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The count is the position in the list, with missing and failed frames included: the second
    // of 3 shows 2/3 and 200 / 3 = 66%.
    console.Progress("frame " + std::to_string(frame) + ": " + std::to_string(done + 1) + "/" + std::to_string(total) +
                     " (" + std::to_string((done + 1) * 100 / total) + "%), " + Seconds(seconds));
  }
  // The list may end in absent frames, whose run no later frame has flushed.
  missing.Report();
  console.EndProgress();
  if (failed.empty()) return ExitCode::Success;
  console.Error(std::to_string(failed.size()) + " of " + std::to_string(total) + " frames failed: " + FrameRuns(failed));
  return ExitCode::Processing;
}

// varnel: runs a tool plug-in on image files from the command line.

#include <fcntl.h>
#include <unistd.h>

#include <OpenImageIO/imageio.h>

#include <cerrno>

#include <exception>
#include <new>
#include <string>
#include <vector>

#include "cli/Batch.h"
#include "cli/ContactSheet.h"
#include "cli/Describe.h"
#include "cli/Recombine.h"
#include "files/DecoderProcess.h"
#include "files/SafeOutput.h"
#include "frame/ColourManagement.h"
#include "frame/CommandLine.h"
#include "frame/LoadTool.h"
#include "frame/ToolSource.h"
#include "host/Image.h"
#include "host/Operator.h"
#include "host/ProcessResources.h"
#include "host/Tags.h"
#include "host/ThreadPool.h"
#include "serve/ServeCommand.h"
#include "support/Console.h"
#include "support/Failure.h"
#include "support/Text.h"

namespace {

// Why the pool has the threads it has, for -v: "15 threads: the CPUs this process may
// run on".
std::string ThreadsNote(const CommandLine& line) {
  const int threads = ThreadPool::Global().Threads();
  const ThreadPool::Size::Source source = ThreadPool::DefaultSize().source;
  std::string why = "the CPUs this process may run on";
  if (line.threads)
    why = "--threads";
  else if (source == ThreadPool::Size::Source::Environment)
    why = "VARNEL_THREADS";
  else if (source == ThreadPool::Size::Source::Machine)
    why = "the machine's hardware threads (the CPUs this process may run on are unknown)";
  return std::to_string(threads) + (threads == 1 ? " thread: " : " threads: ") + why;
}

// Where the memory limit comes from, for -v: "memory limit 11.7 GiB: half of the
// cgroup limit 23.4 GiB (/sys/fs/cgroup/.../memory.max), below the physical memory ...".
std::string MemoryNote(const CommandLine& line, size_t limit) {
  const std::string note = "memory limit " + FormatBytes(static_cast<double>(limit)) + ": ";
  if (line.maxMemory) return note + "--max-memory";
  const MemoryShare share = UsableMemory();
  if (share.cgroup)
    return note + "half of the cgroup limit " + FormatBytes(static_cast<double>(share.cgroup->bytes)) + " (" +
           share.cgroup->file + "), below the physical memory " + FormatBytes(static_cast<double>(share.physical));
  return note + "half of the physical memory " + FormatBytes(static_cast<double>(share.physical));
}

// Files opened later must never take the numbers 0, 1 or 2: with stderr closed, a
// warning would land in whatever file took its place.
void OpenStandardFds() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
      if (opened >= 0 && opened != fd) {
        dup2(opened, fd);
        close(opened);
      }
    }
}

ExitCode Run(const std::vector<std::string>& args, Console& console) {
  if (IsRecombine(args)) return RunRecombine(std::vector<std::string>(args.begin() + 1, args.end()), console);
  if (!args.empty() && args.front() == "serve") return RunServe({args.begin() + 1, args.end()}, console);
  const CommandLine first = ScanForLoading(args);
  console.SetLevel(first.level);

  ToolSource source;
  const LoadedTool loaded = LoadTool(source, first, console, first.help || first.version);
  Operator* tool = loaded.tool;
  const std::string& missing = loaded.missing;
  const ToolIdentity identity{source.ClassID(),
                              source.File(),
                              source.Version(),
                              source.RecordText(RegTag::Name),
                              source.RecordText(RegTag::Author),
                              source.RecordText(RegTag::Description)};
  if (first.version) {
    console.Print(VersionText(tool ? &identity : nullptr));
    return ExitCode::Success;
  }
  const ToolOptions& options = loaded.options;
  if (first.help) {
    console.Print(HelpText(tool ? &options : nullptr, first.toolClass, missing));
    return ExitCode::Success;
  }

  const CommandLine line = Parse(args, options);
  if (line.describe) {
    console.Print(DescribeText(*tool, options, identity) + ColourConfigText(line.colourConfig));
    return ExitCode::Success;
  }
  if (line.threads) ThreadPool::Global().Resize(*line.threads);
  // The image library's own threads, for its codecs, fit the same share of the machine.
  OIIO::attribute("threads", ThreadPool::Global().Threads());
  const size_t memoryLimit = line.maxMemory.value_or(Image::MemoryLimit());
  Image::SetMemoryLimit(memoryLimit);
  console.Note("running " + source.ClassID() + " from " + source.File());
  console.Note(ThreadsNote(line));
  console.Note(MemoryNote(line, memoryLimit));
  if (!WriteContactSheetIfAsked(line, options, *tool, console)) return ExitCode::Success;
  const Job job = MakeJob(line, options, *tool, memoryLimit);
  return RunJob(job, console);
}

}  // namespace

int main(int argc, char** argv) {
  OpenStandardFds();
  // Before any thread exists: the decoder process forks from a single thread.
  StartDecoderProcess();
  StartSignalCleanup();
  Console console;
  try {
    return static_cast<int>(Run(std::vector<std::string>(argv + 1, argv + argc), console));
  } catch (const Failure& failure) {
    console.Error(failure.what());
    return static_cast<int>(failure.Code());
  } catch (const std::bad_alloc&) {
    console.Error("out of memory");
    return static_cast<int>(ExitCode::Processing);
  } catch (const std::exception& error) {
    console.Error(error.what());
    return static_cast<int>(ExitCode::Processing);
  }
}

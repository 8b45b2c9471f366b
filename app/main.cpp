// varnel: runs a tool plug-in on image files from the command line.

#include <fcntl.h>
#include <unistd.h>

#include <OpenImageIO/imageio.h>

#include <cerrno>

#include <exception>
#include <new>
#include <string>
#include <vector>

#include "app/Batch.h"
#include "app/CommandLine.h"
#include "app/Console.h"
#include "app/DecoderProcess.h"
#include "app/Describe.h"
#include "app/Failure.h"
#include "app/SafeOutput.h"
#include "app/ToolSource.h"
#include "host/Image.h"
#include "host/Operator.h"
#include "host/ThreadPool.h"

namespace {

// Files opened later must never take the numbers 0, 1 or 2: with stderr closed, a
// warning would land in whatever file took its place.
void OpenStandardFds() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      // open returns the lowest free number. As the loop climbs from 0, that is normally fd
      // itself; dup2 handles the case where it is not.
      const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
      if (opened >= 0 && opened != fd) {
        dup2(opened, fd);
        close(opened);
      }
    }
}

// Reads the arguments twice, because the tool's own options are known only once its plug-in is
// loaded: ScanForLoading picks out what loading needs, and Parse then reads the whole line against
// those options.
ExitCode Run(const std::vector<std::string>& args, Console& console) {
  const CommandLine first = ScanForLoading(args);
  console.SetLevel(first.level);

  ToolSource source;
  source.Load(PluginFolders(first), console);
  Operator* tool = nullptr;
  std::string missing;
  try {
    tool = &source.Create(first.toolClass);
  } catch (const Failure& failure) {
    // Help and version still answer without a tool, and help passes on the reason; other runs end
    // here. Below the help return the tool is therefore never null, which DescribeText and MakeJob
    // rely on when they dereference it.
    if (!first.help && !first.version) throw;
    missing = failure.what();
  }
  const ToolIdentity identity{source.ClassID(), source.File(), source.Version()};
  if (first.version) {
    console.Print(VersionText(tool ? &identity : nullptr));
    return ExitCode::Success;
  }
  const ToolOptions options = tool ? OptionsOf(*tool, first.toolClass, OwnOptionNames()) : ToolOptions();
  if (first.help) {
    console.Print(HelpText(tool ? &options : nullptr, first.toolClass, missing));
    return ExitCode::Success;
  }

  const CommandLine line = Parse(args, options);
  if (line.describe) {
    console.Print(DescribeText(*tool, options, identity));
    return ExitCode::Success;
  }
  if (line.threads) {
    ThreadPool::Global().Resize(*line.threads);
    // OpenImageIO has a thread setting of its own, separate from the host's pool, so the count is
    // given to both. Without the option both keep their defaults.
    OIIO::attribute("threads", *line.threads);
  }
  const size_t memoryLimit = line.maxMemory.value_or(Image::MemoryLimit());
  Image::SetMemoryLimit(memoryLimit);
  console.Note("running " + source.ClassID() + " from " + source.File() + " on " +
               std::to_string(ThreadPool::Global().Threads()) + " threads");
  const Job job = MakeJob(line, options, *tool, memoryLimit);
  return RunJob(job, console);
}

}  // namespace

// Turns the exceptions caught here into a message and an exit code. The order of the handlers
// matters: a Failure carries its own code, and std::bad_alloc has to stand before its base
// std::exception, which would otherwise take it.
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

// The host's Nth image allocation failing, for every N a render makes, driven through
// varnel's own code in process (its command line, job and render): each failure is a
// processing Failure (varnel's exit code 1) that says it ran out of memory, and leaves
// nothing behind; LeakSanitizer, in the sanitizer build, finds nothing lost.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli/Batch.h"
#include "frame/CommandLine.h"
#include "frame/ToolOptions.h"
#include "host/Image.h"
#include "support/Console.h"
#include "support/Failure.h"
#include "tests/app/Harness.h"
#include "tool/Quorlin.h"

namespace {

// The tool and its command line, made as varnel makes them.
struct InProcess {
  Quorlin tool{nullptr, ScriptVal(), TagList()};
  ToolOptions options = OptionsOf(tool, "Tavrin.Quorlin", OwnOptionNames());
  Console console;

  // The exit code varnel gives for this command line, and the error line it prints.
  std::pair<ExitCode, std::string> Run(const std::vector<std::string>& args) {
    try {
      const Job job = MakeJob(Parse(args, options), options, tool, Image::MemoryLimit());
      return {RunJob(job, console), ""};
    } catch (const Failure& failure) {
      return {failure.Code(), failure.what()};
    }
  }
};

struct InjectionOff {
  ~InjectionOff() { Image::InjectAllocationFailure(-1); }
};

TEST(Faults, EachImageAllocationFailingIsCleanForOneImage) {
  const InjectionOff off;
  Scratch scratch;
  WritePicture(scratch / "in.exr", MakePicture(33, 17, {"R", "G", "B", "A", "Z"}, OIIO::TypeFloat));
  const std::vector<std::string> before = scratch.Files();
  const std::vector<std::string> args{(scratch / "in.exr").string(),  "-o",     (scratch / "out.exr").string(),
                                      "--lowfreq", (scratch / "low.tif").string(), "--highfreq",
                                      (scratch / "high.exr").string(), "--high", "2px", "--low", "5px"};
  InProcess varnel;
  int failures = 0;
  for (int successes = 0; successes < 64; ++successes) {
    SCOPED_TRACE("allocation " + std::to_string(successes + 1) + " fails");
    Image::InjectAllocationFailure(successes);
    const auto [code, message] = varnel.Run(args);
    if (code == ExitCode::Success) break;
    ++failures;
    EXPECT_EQ(code, ExitCode::Processing) << message;
    EXPECT_NE(message.find("in.exr: "), std::string::npos) << message;
    EXPECT_NE(message.find("cannot allocate"), std::string::npos) << message;
    EXPECT_EQ(scratch.Files(), before);
  }
  Image::InjectAllocationFailure(-1);
  // The input, two blurs and the output at the least; and in the end a run that
  // allocates everything it needs writes all three files.
  EXPECT_GE(failures, 4);
  EXPECT_EQ(scratch.Files(), (std::vector<std::string>{"high.exr", "in.exr", "low.tif", "out.exr"}));
}

// In a sequence the frame whose allocation fails is reported and the others are
// written; the run ends with exit code 1.
TEST(Faults, ImageAllocationFailingInTheMiddleOfASequence) {
  const InjectionOff off;
  Scratch scratch;
  for (int frame = 1; frame <= 3; ++frame)
    WritePicture(scratch / ("s.000" + std::to_string(frame) + ".exr"), MakePicture(12, 9, {"R", "G", "B"}, OIIO::TypeHalf, frame));
  const std::string input = (scratch / "in.exr").string();
  WritePicture(input, MakePicture(12, 9, {"R", "G", "B"}, OIIO::TypeHalf));
  InProcess varnel;
  // Allocations are counted in the order the frames make them: one frame at a time,
  // so that the count lands in the second frame (overlapping frames interleave them).
  setenv("VARNEL_PIPELINE", "0", 1);
  // How many images one frame allocates: the first count that no longer fails.
  int perFrame = 0;
  for (; perFrame < 64; ++perFrame) {
    Image::InjectAllocationFailure(perFrame);
    if (varnel.Run({input, "-o", (scratch / "one.exr").string()}).first == ExitCode::Success) break;
  }
  Image::InjectAllocationFailure(-1);
  ASSERT_LT(perFrame, 64);
  fs::remove(scratch / "one.exr");
  fs::remove(input);

  Image::InjectAllocationFailure(perFrame + 1);  // in the second frame
  const auto [code, message] =
      varnel.Run({(scratch / "s.#.exr").string(), "-o", (scratch / "o.#.exr").string(), "--low", "2px"});
  unsetenv("VARNEL_PIPELINE");
  EXPECT_EQ(code, ExitCode::Processing) << message;
  EXPECT_EQ(scratch.Files(),
            (std::vector<std::string>{"o.0001.exr", "o.0003.exr", "s.0001.exr", "s.0002.exr", "s.0003.exr"}));
}

}  // namespace

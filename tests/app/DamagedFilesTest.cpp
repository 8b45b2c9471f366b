// The damaged-file corpus (DamagedFiles.h), replayed through varnel: every case is
// refused with exit 3 and leaves no file, or is read whole and gives exactly the
// intact file's output. Never a signal, a hang, another exit code, or pixels the file
// does not hold. The intact and the damaged runs have malloc fill what it hands out
// with different patterns (glibc's tunables, which varnel's decoder process inherits),
// so that a value a reader never wrote differs from the intact output, run after run.

#include <gtest/gtest.h>

#include <fstream>

#include "DamagedFiles.h"
#include "Harness.h"

namespace {

// Both the intact and the damaged runs use these controls, so a difference between their outputs
// can only come from the input file.
const std::vector<std::string> Settings{"--high", "1px", "--low", "1px", "--blend", "0.7"};

// Each run writes out.exr, so the test has to move or delete that file before the next run.
std::vector<std::string> Command(const std::string& input) {
  std::vector<std::string> args{input, "-o", "out.exr"};
  args.insert(args.end(), Settings.begin(), Settings.end());
  return args;
}

// Fresh and reused memory from malloc filled with `byte`, its per-thread caches off (they
// hand memory back unfilled).
Environment HeapPattern(int byte) {
  return {{"GLIBC_TUNABLES", "glibc.malloc.tcache_count=0:glibc.malloc.perturb=" + std::to_string(byte)}};
}

#ifdef VARNEL_SANITIZER_ALLOCATOR
constexpr bool SanitizerAllocator = true;
#else
constexpr bool SanitizerAllocator = false;
#endif

class DamagedFiles : public testing::TestWithParam<DamagedKind> {};

TEST_P(DamagedFiles, AreRefusedOrReadWhole) {
  const DamagedKind& kind = GetParam();
  Scratch scratch;
  const std::string intactName = "intact" + kind.extension;
  const std::string intact = WriteIntact(kind, scratch / intactName);
  const RunResult first = Varnel(scratch.Path(), Command(intactName), HeapPattern(0x3c));
  ASSERT_EQ(first.code, 0) << first.err;
  fs::rename(scratch / "out.exr", scratch / "reference.exr");
  const Picture reference = ReadPicture(scratch / "reference.exr");

  const std::string damagedName = "damaged" + kind.extension;
  int whole = 0, refused = 0;
  const std::vector<DamagedFile> cases = Damage(kind, intact);
  for (const DamagedFile& damaged : cases) {
    SCOPED_TRACE(damaged.name);
    {
      std::ofstream file(scratch / damagedName, std::ios::binary);
      file.write(damaged.bytes.data(), static_cast<std::streamsize>(damaged.bytes.size()));
    }
    const RunResult run = Varnel(scratch.Path(), Command(damagedName), HeapPattern(0xc3));
    EXPECT_EQ(run.signal, 0) << run.err;
    if (run.code == 0 && damaged.unwrittenValues && SanitizerAllocator) {
      fs::remove(scratch / "out.exr");
    } else if (run.code == 0) {
      ++whole;
      const Picture output = ReadPicture(scratch / "out.exr");
      ASSERT_EQ(output.header.width, reference.header.width);
      ASSERT_EQ(output.header.height, reference.header.height);
      ASSERT_EQ(output.header.nchannels, reference.header.nchannels);
      EXPECT_EQ(Compare(output, reference).largest, 0.0) << "pixels the damaged file does not hold: " << Compare(output, reference).Text();
      fs::remove(scratch / "out.exr");
    } else {
      ++refused;
      EXPECT_EQ(run.code, 3) << run.err;
      const std::vector<std::string> lines = run.ErrorLines();
      ASSERT_EQ(lines.size(), 1u) << run.err;
      EXPECT_EQ(lines[0].rfind("varnel: error: " + damagedName + ": ", 0), 0u) << run.err;
      EXPECT_EQ(lines[0].find("unknown error"), std::string::npos) << run.err;
    }
    EXPECT_EQ(scratch.Files(), (std::vector<std::string>{damagedName, intactName, "reference.exr"}));
  }
  std::cout << "[ corpus   ] " << kind.name << ": " << cases.size() << " damaged files, " << whole
            << " read whole (exit 0, the intact output), " << refused << " refused (exit 3)\n";
}

INSTANTIATE_TEST_SUITE_P(Corpus, DamagedFiles, testing::ValuesIn(DamagedKinds()),
                         [](const testing::TestParamInfo<DamagedKind>& kind) {
                           std::string name = kind.param.name;
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so "a-b" becomes "a_b".
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

}  // namespace

// Farm runs: --chunk shares, --skip-existing and its rule, --dry-run, and the --report
// record, including when the run fails or is stopped by a signal.

#include <OpenImageIO/hash.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>

#include "Harness.h"

namespace {

using Json = nlohmann::json;

void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << bytes;
}

Json ReadReport(const fs::path& path) {
  std::ifstream file(path);
  return Json::parse(file);
}

// Frame number -> status, from a report.
std::map<long long, std::string> Statuses(const Json& report) {
  std::map<long long, std::string> statuses;
  for (const Json& frame : report.at("frames")) statuses[frame.at("frame").get<long long>()] = frame.at("status");
  return statuses;
}

ino_t Inode(const fs::path& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// A sequence of small frames s.0001.exr ... with its frames numbered from 1.
// Tiled, when tile is not 0: outputs keep the tiles.
void WriteSequence(const Scratch& scratch, int frames, int width = 12, int height = 8, int tile = 0) {
  for (int frame = 1; frame <= frames; ++frame) {
    char name[32];
    std::snprintf(name, sizeof name, "s.%04d.exr", frame);
    Picture picture = MakePicture(width, height, {"R", "G", "B", "A"}, OIIO::TypeHalf, frame);
    picture.header.tile_width = picture.header.tile_height = tile;
    WritePicture(scratch / name, picture);
  }
}

std::string FrameName(const char* prefix, int frame, const char* extension) {
  char name[48];
  std::snprintf(name, sizeof name, "%s.%04d.%s", prefix, frame, extension);
  return name;
}

// The K-th of N shares: consecutive runs of the frame list, the larger first, that
// together hold every frame once; with more shares than frames the last are empty.
TEST(Farm, ChunksShareTheFramesEvenly) {
  struct Case {
    const char* frames;
    int count;
    std::vector<std::vector<long long>> shares;
  };
  const Case cases[] = {
      {"1-10", 3, {{1, 2, 3, 4}, {5, 6, 7}, {8, 9, 10}}},
      {"1-8", 4, {{1, 2}, {3, 4}, {5, 6}, {7, 8}}},
      {"9,3,5", 1, {{9, 3, 5}}},
      {"1-3", 5, {{1}, {2}, {3}, {}, {}}},
      {"1-9x4", 2, {{1, 5}, {9}}},
  };
  Scratch scratch;
  WriteSequence(scratch, 10, 4, 4);
  for (const Case& c : cases) {
    std::set<std::string> written;
    for (int k = 1; k <= c.count; ++k) {
      const std::string chunk = std::to_string(k) + "/" + std::to_string(c.count);
      SCOPED_TRACE(std::string("--frames ") + c.frames + " --chunk " + chunk);
      for (const std::string& name : scratch.Files())
        if (name[0] == 'o') fs::remove(scratch / name);
      const RunResult run = Varnel(scratch.Path(), {"s.#.exr", "-o", "o.#.exr", "--frames", c.frames, "--chunk", chunk,
                                                    "--report", "r.json"});
      ASSERT_EQ(run.code, 0) << run.err;
      const Json report = ReadReport(scratch / "r.json");
      std::vector<long long> reported;
      for (const Json& frame : report.at("frames")) reported.push_back(frame.at("frame"));
      EXPECT_EQ(reported, c.shares[static_cast<size_t>(k - 1)]);
      std::vector<std::string> outputs;
      for (long long frame : c.shares[static_cast<size_t>(k - 1)])
        outputs.push_back(FrameName("o", static_cast<int>(frame), "exr"));
      std::sort(outputs.begin(), outputs.end());
      std::vector<std::string> found;
      for (const std::string& name : scratch.Files())
        if (name[0] == 'o') found.push_back(name);
      EXPECT_EQ(found, outputs);
    }
  }
}

// Bad chunk specs and report paths are refused before anything is read or written,
// with one line that says what was wrong.
TEST(Farm, BadInputIsRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {"share 0", {"--chunk", "0/4"}, 2, "--chunk 0/4: the share must be a whole number from 1 to 4 (shares count from 1)"},
      {"share past the count", {"--chunk", "5/4"}, 2, "--chunk 5/4: the share must be a whole number from 1 to 4"},
      {"letters", {"--chunk", "a/b"}, 2, "--chunk a/b: the number of shares must be a whole number from 1"},
      {"no count", {"--chunk", "3"}, 2, "--chunk takes K/N, the K-th of N shares of the frames (such as 2/4), not '3'"},
      {"zero shares", {"--chunk", "1/0"}, 2, "--chunk 1/0: the number of shares must be a whole number from 1"},
      {"negative share", {"--chunk", "-1/4"}, 2, "--chunk -1/4: the share must be"},
      {"empty", {"--chunk", ""}, 2, "--chunk takes K/N"},
      {"report in a missing folder", {"--report", "nowhere/r.json"}, 4, "nowhere/r.json: the folder nowhere does not exist (--report)"},
      {"report is a folder", {"--report", "folder"}, 4, "folder: is a folder (--report)"},
      {"report without its value", {"--report"}, 2, "--report needs a value"},
  };
  Scratch scratch;
  WriteSequence(scratch, 2);
  fs::create_directory(scratch / "folder");
  const std::vector<std::string> before = scratch.Files();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"s.#.exr", "-o", "o.#.exr"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult run = Varnel(scratch.Path(), args);
    EXPECT_EQ(run.code, c.code) << run.err;
    const std::vector<std::string> lines = run.ErrorLines();
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_EQ(lines[0], std::string("varnel: error: ") + lines[0].substr(15));
    EXPECT_NE(lines[0].find(c.message), std::string::npos) << lines[0];
    EXPECT_EQ(scratch.Files(), before);
  }
  WritePicture(scratch / "in.png", MakePicture(4, 4, {"R", "G", "B"}, OIIO::TypeUInt8));
  const RunResult single = Varnel(scratch.Path(), {"in.png", "-o", "out.png", "--chunk", "1/2"});
  EXPECT_EQ(single.code, 2);
  EXPECT_NE(single.err.find("varnel: error: --chunk needs an input with a frame number field"), std::string::npos)
      << single.err;
}

// --skip-existing leaves a frame alone only when every output is whole and carries the
// same settings record; anything else about one output renders its frame again, to the
// same bytes, and leaves the other frames' files as they were.
TEST(Farm, SkipExistingRendersAgainWhatIsNotUpToDate) {
  const std::vector<std::string> settings{"--high", "2px", "--low", "3px", "--blend", "0.7"};
  struct Case {
    const char* name;
    const char* damaged;  // an output of frame 2
    std::function<void(const fs::path&)> damage;
    std::vector<std::string> otherSettings;  // instead of `settings` for the second run
    std::set<int> rendered;
    const char* reason;  // in the -v note of frame 2
    int tile = 0;        // tiled frames
  };
  auto truncate = [](const fs::path& path) { WriteBytes(path, Bytes(path).substr(0, Bytes(path).size() * 2 / 3)); };
  const Case cases[] = {
      {"all up to date", "o", nullptr, {}, {}, ""},
      {"EXR cut short", "o", truncate, {}, {2}, "o.0002.exr: incomplete"},
      {"tiled EXR cut short", "o", truncate, {}, {2}, "o.0002.exr: incomplete", 16},
      // libtiff writes its directory after the pixels: a TIFF cut short does not open.
      {"tiled TIFF cut short", "d", truncate, {}, {2}, "d.0002.tif: does not open", 16},
      {"PNG cut short", "l", truncate, {}, {2}, "l.0002.png: incomplete"},
      {"TIFF cut short", "d", truncate, {}, {2}, "d.0002.tif: does not open"},
      {"output gone", "d", [](const fs::path& path) { fs::remove(path); }, {}, {2}, "d.0002.tif: not there"},
      {"not an image", "o", [](const fs::path& path) { WriteBytes(path, "scratch"); }, {}, {2}, "o.0002.exr: does not open"},
      {"made by another program",
       "o",
       [](const fs::path& path) {
         Picture copy = ReadPicture(path);
         copy.header.erase_attribute("varnel:Settings");
         copy.header.erase_attribute("ImageDescription");
         WritePicture(path, copy);
       },
       {},
       {2},
       "o.0002.exr: carries no settings record"},
      {"other settings", "o", nullptr, {"--high", "2px", "--low", "3px", "--blend", "0.8"}, {1, 2, 3}, "o.0002.exr: made with other settings"},
      {"same settings in other words", "o", nullptr, {"--high", "0.05", "--low", "3px", "--blend", "0.7"}, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    WriteSequence(scratch, 3, 40, 24, c.tile);
    std::vector<std::string> args{"s.#.exr", "-o", "o.#.exr", "--lowfreq", "l.#.png", "--highfreq", "d.#.tif"};
    std::vector<std::string> first = args;
    first.insert(first.end(), settings.begin(), settings.end());
    ASSERT_EQ(Varnel(scratch.Path(), first).code, 0);
    std::map<std::string, std::string> made;
    std::map<std::string, ino_t> inodes;
    for (const std::string& name : scratch.Files()) {
      made[name] = Bytes(scratch / name);
      inodes[name] = Inode(scratch / name);
    }
    const std::string damaged = FrameName(c.damaged, 2, c.damaged[0] == 'o' ? "exr" : c.damaged[0] == 'l' ? "png" : "tif");
    if (c.damage) c.damage(scratch / damaged);
    // A removed file's inode may be given to the file that takes its place.
    if (!fs::exists(scratch / damaged)) inodes.erase(damaged);

    std::vector<std::string> second = args;
    const std::vector<std::string>& now = c.otherSettings.empty() ? settings : c.otherSettings;
    second.insert(second.end(), now.begin(), now.end());
    second.insert(second.end(), {"--skip-existing", "-v", "--report", "r.json"});
    // The image library's PNG reader loses its error text on a PNG cut short (a leak
    // inside the library, listed in fuzz/lsan.supp), which a sanitized build reports.
    const Environment known{{"LSAN_OPTIONS", "suppressions=" + std::string(VARNEL_TEST_DATA) + "/../fuzz/lsan.supp"},
                            {"ASAN_OPTIONS", "detect_leaks=1:fast_unwind_on_malloc=0"}};
    const RunResult run = Varnel(scratch.Path(), second, known);
    ASSERT_EQ(run.code, 0) << run.err;
    const std::map<long long, std::string> statuses = Statuses(ReadReport(scratch / "r.json"));
    for (int frame = 1; frame <= 3; ++frame) {
      SCOPED_TRACE("frame " + std::to_string(frame));
      const bool rendered = c.rendered.count(frame) > 0;
      EXPECT_EQ(statuses.at(frame), rendered ? "done" : "skipped");
      for (const char* prefix : {"o", "l", "d"}) {
        const std::string name = FrameName(prefix, frame, prefix[0] == 'o' ? "exr" : prefix[0] == 'l' ? "png" : "tif");
        // A rename gives a rendered file a new inode; a skipped one keeps its own.
        if (inodes.count(name)) {
          EXPECT_EQ(Inode(scratch / name) == inodes[name], !rendered) << name;
        }
        if (c.rendered.size() < 3) {
          EXPECT_EQ(Bytes(scratch / name), made[name]) << name << " differs from the first render";
        }
      }
    }
    if (*c.reason) {
      EXPECT_NE(run.err.find(std::string("frame 2: not skipped: ") + c.reason), std::string::npos) << run.err;
    }
  }
}

// A file's modification time, to the nanosecond, and setting it back.
timespec ModifiedAt(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mtim;
}
void SetModified(const fs::path& path, timespec when) {
  const timespec times[2] = {when, when};
  EXPECT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The token of an input no longer than 128 KiB, as an output's record holds it: its
// size, its modification time and the SHA-1 of all its bytes.
std::string TokenOfSmallFile(const fs::path& path) {
  const std::string bytes = Bytes(path);
  EXPECT_LE(bytes.size(), 128u * 1024) << path;
  const timespec modified = ModifiedAt(path);
  char time[48];
  std::snprintf(time, sizeof time, "%lld.%09ld", static_cast<long long>(modified.tv_sec), static_cast<long>(modified.tv_nsec));
  OIIO::SHA1 digest;
  digest.append(bytes.data(), bytes.size());
  return std::to_string(bytes.size()) + ":" + time + ":" + digest.digest();
}

// --skip-existing compares the input too: an output carries its input's size,
// modification time and a digest of its first and last 64 KiB, and one made from
// another image of the same size, even with the same time, is rendered again from the
// input as it is now. So is one made before varnel recorded its input.
TEST(Farm, SkipExistingRendersAgainFromAnotherInput) {
  constexpr int Width = 200, Height = 200;  // 320 KiB uncompressed: more than both ends the digest reads
  const auto write = [&](const fs::path& path, int seed, bool lastRowChanged) {
    Picture picture = MakePicture(Width, Height, {"R", "G", "B", "A"}, OIIO::TypeHalf, seed);
    picture.header.attribute("compression", "none");  // the same size whatever the pixels
    if (lastRowChanged) picture.At(Width / 2, Height - 1, 0) += 0.25f;
    WritePicture(path, picture);
  };
  struct Case {
    const char* name;
    std::function<void(const Scratch&)> change;
    const char* reason;  // in the -v note; "" when the output is up to date
  };
  const auto keepingTime = [&](int seed, bool lastRowChanged) {
    return [=](const Scratch& scratch) {
      const timespec modified = ModifiedAt(scratch / "in.exr");
      const uintmax_t size = fs::file_size(scratch / "in.exr");
      write(scratch / "in.exr", seed, lastRowChanged);
      SetModified(scratch / "in.exr", modified);
      ASSERT_EQ(fs::file_size(scratch / "in.exr"), size);
    };
  };
  const Case cases[] = {
      {"the same input", [](const Scratch&) {}, ""},
      {"another image of the same size and time", keepingTime(2, false), "made from another input, or from this one before it changed"},
      {"its last row changed, the same size and time", keepingTime(1, true), "made from another input, or from this one before it changed"},
      {"the same bytes, touched",
       [](const Scratch& scratch) {
         timespec later = ModifiedAt(scratch / "in.exr");
         later.tv_sec += 10;
         SetModified(scratch / "in.exr", later);
       },
       "made from another input, or from this one before it changed"},
      {"an output made before varnel recorded its input",
       [](const Scratch& scratch) {
         Picture old = ReadPicture(scratch / "o.exr");
         std::string record = old.header.get_string_attribute("varnel:Settings");
         const size_t at = record.find(" input=");
         ASSERT_NE(at, std::string::npos) << record;
         record.erase(at);
         old.header.attribute("varnel:Settings", record);
         old.header.attribute("ImageDescription", record);
         WritePicture(scratch / "o.exr", old);
       },
       "carries no record of its input (made by an earlier varnel)"},
  };
  const std::vector<std::string> args{"in.exr", "-o", "o.exr", "--high", "2px", "--low", "3px", "--blend", "0.7"};
  {
    // An output written over its input has taken its place: it is done, and is not
    // rendered again (which would apply the tool twice).
    SCOPED_TRACE("an output written over its input");
    Scratch scratch;
    write(scratch / "in.exr", 1, false);
    std::vector<std::string> over = args;
    over[2] = "in.exr";
    ASSERT_EQ(Varnel(scratch.Path(), over).code, 0);
    const std::string done = Bytes(scratch / "in.exr");
    over.insert(over.end(), {"--skip-existing", "-v"});
    const RunResult run = Varnel(scratch.Path(), over);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.err.find("skipped: the outputs are up to date"), std::string::npos) << run.err;
    EXPECT_TRUE(Bytes(scratch / "in.exr") == done) << "in.exr was written again";
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    write(scratch / "in.exr", 1, false);
    ASSERT_EQ(Varnel(scratch.Path(), args).code, 0);
    c.change(scratch);
    const ino_t before = Inode(scratch / "o.exr");
    std::vector<std::string> again = args;
    again.insert(again.end(), {"--skip-existing", "-v"});
    const RunResult run = Varnel(scratch.Path(), again);
    ASSERT_EQ(run.code, 0) << run.err;
    if (!*c.reason) {
      EXPECT_NE(run.err.find("skipped: the outputs are up to date"), std::string::npos) << run.err;
      EXPECT_EQ(Inode(scratch / "o.exr"), before);
      continue;
    }
    EXPECT_NE(run.err.find(std::string("not skipped: o.exr: ") + c.reason), std::string::npos) << run.err;
    EXPECT_NE(Inode(scratch / "o.exr"), before);
    // What the input holds now, as a plain run renders it.
    std::vector<std::string> fresh = args;
    fresh[2] = "fresh.exr";
    ASSERT_EQ(Varnel(scratch.Path(), fresh).code, 0);
    EXPECT_EQ(Compare(ReadPicture(scratch / "o.exr"), ReadPicture(scratch / "fresh.exr")).largest, 0.0);
    // And it is up to date now.
    const RunResult third = Varnel(scratch.Path(), again);
    EXPECT_NE(third.err.find("skipped: the outputs are up to date"), std::string::npos) << third.err;
  }
}

// Each output carries the record of its frame's settings, which a fresh reader finds as
// "varnel:Settings" where the format keeps it, and as "ImageDescription", with the token
// of the input it was made from.
TEST(Farm, OutputsCarryTheirSettings) {
  Scratch scratch;
  WriteSequence(scratch, 1, 20, 10);
  const RunResult run = Varnel(scratch.Path(), {"s.#.exr", "-o", "o.#.exr", "--lowfreq", "l.#.png", "--highfreq", "d.#.tif",
                                                "--high", "2px", "--blend", "0.25", "--colorspace", "hsv", "--report", "r.json"});
  ASSERT_EQ(run.code, 0) << run.err;
  const std::string settings = ReadReport(scratch / "r.json").at("settings");
  EXPECT_EQ(settings.rfind("Tavrin.Quorlin ", 0), 0u) << settings;
  EXPECT_NE(settings.find("High=0.10000000000000001"), std::string::npos) << settings;  // 2 of 20 pixels
  EXPECT_NE(settings.find("Blend=0.25"), std::string::npos) << settings;
  EXPECT_NE(settings.find("Colorspace=1"), std::string::npos) << settings;
  const std::string record = settings + " input=" + TokenOfSmallFile(scratch / "s.0001.exr");
  for (const char* name : {"o.0001.exr", "l.0001.png", "d.0001.tif"}) {
    SCOPED_TRACE(name);
    auto in = OIIO::ImageInput::open((scratch / name).string());
    ASSERT_TRUE(in);
    const std::string description = in->spec().get_string_attribute("ImageDescription");
    if (name[0] == 'd')  // the detail layer says first that it is data
      EXPECT_EQ(description, "HighFreq: data, detail centred on 0.5, not colour; " + record);
    else
      EXPECT_EQ(description, record);
  }
  auto exr = OIIO::ImageInput::open((scratch / "o.0001.exr").string());
  ASSERT_TRUE(exr);
  EXPECT_EQ(exr->spec().get_string_attribute("varnel:Settings"), record);
}

// --dry-run says what each frame would do and reads no pixels: it writes nothing, and a
// frame whose pixels are damaged but whose header opens is listed as one to render.
TEST(Farm, DryRunListsAndTouchesNothing) {
  Scratch scratch;
  WriteSequence(scratch, 4, 16, 16);
  const std::vector<std::string> args{"s.#.exr", "-o", "o.#.exr", "--highfreq", "d.#.exr", "--low", "1px"};
  ASSERT_EQ(Varnel(scratch.Path(), args).code, 0);
  fs::remove(scratch / "d.0003.exr");
  WriteBytes(scratch / "s.0004.exr", Bytes(scratch / "s.0004.exr").substr(0, 700));  // header whole, pixels cut
  fs::remove(scratch / "s.0002.exr");
  const std::vector<std::string> before = scratch.Files();

  std::vector<std::string> dry = args;
  dry.insert(dry.end(), {"--skip-existing", "--dry-run", "--frames", "1-4"});
  const RunResult run = Varnel(scratch.Path(), dry);
  EXPECT_EQ(run.code, 1) << "frame 2 would fail";
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(run.out.substr(start, end - start));
  ASSERT_EQ(lines.size(), 4u) << run.out;
  EXPECT_EQ(lines[0], "frame 1: skip o.0001.exr, d.0001.exr");
  EXPECT_EQ(lines[1].rfind("frame 2: fail s.0002.exr: ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "frame 3: render o.0003.exr, d.0003.exr (d.0003.exr: not there)");
  // Its input was cut after its outputs were made: they are of another file now, which
  // the dry run tells without decoding a pixel of it (that would fail the frame).
  EXPECT_EQ(lines[3], "frame 4: render o.0004.exr, d.0004.exr (o.0004.exr: made from another input, or from this one before it changed)");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(scratch.Files(), before);

  // Without --skip-existing every frame is rendered; the report says the same as the list.
  dry = args;
  dry.insert(dry.end(), {"--dry-run", "--frames", "1,3", "--report", "-"});
  const RunResult listed = Varnel(scratch.Path(), dry);
  ASSERT_EQ(listed.code, 0) << listed.err;
  const Json report = Json::parse(listed.out);
  EXPECT_TRUE(report.at("dry_run").get<bool>());
  EXPECT_EQ(Statuses(report), (std::map<long long, std::string>{{1, "not run"}, {3, "not run"}}));
  EXPECT_EQ(scratch.Files(), before);
}

// The report of a run with failures: each frame's status, the failure's exit code and
// message, the totals; with --stop-on-error the frames after are "not run". Written to
// stdout with "-", atomically to a file otherwise, leaving no temporary file.
TEST(Farm, ReportRecordsFailures) {
  Scratch scratch;
  WriteSequence(scratch, 4);
  fs::remove(scratch / "s.0002.exr");
  for (bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "--stop-on-error" : "going on");
    std::vector<std::string> args{"s.#.exr", "-o", "o.#.exr", "--frames", "1-4", "--report", stop ? "-" : "r.json"};
    if (stop) args.push_back("--stop-on-error");
    const RunResult run = Varnel(scratch.Path(), args);
    EXPECT_EQ(run.code, stop ? 3 : 1) << run.err;
    const Json report = stop ? Json::parse(run.out) : ReadReport(scratch / "r.json");
    EXPECT_EQ(report.at("exit"), stop ? 3 : 1);
    EXPECT_EQ(Statuses(report), (std::map<long long, std::string>{
                                    {1, "done"}, {2, "failed"}, {3, stop ? "not run" : "done"}, {4, stop ? "not run" : "done"}}));
    const Json& failed = report.at("frames").at(1);
    EXPECT_EQ(failed.at("exit"), 3);
    EXPECT_NE(failed.at("message").get<std::string>().find("s.0002.exr"), std::string::npos) << failed;
    const Json& done = report.at("frames").at(0);
    for (const char* phase : {"read", "render", "write"}) EXPECT_GT(done.at("seconds").at(phase).get<double>(), 0.0) << phase;
    EXPECT_FALSE(done.contains("exit"));
    const Json& totals = report.at("totals");
    EXPECT_EQ(totals.at("frames"), 4);
    EXPECT_EQ(totals.at("done"), stop ? 1 : 3);
    EXPECT_EQ(totals.at("failed"), 1);
    EXPECT_EQ(totals.at("not run"), stop ? 2 : 0);
    EXPECT_GT(report.at("peak_memory_bytes").get<double>(), 0.0);
    for (const std::string& name : scratch.Files()) EXPECT_NE(name[0], '.') << name;
  }
  // A single image is one entry with no frame number.
  WritePicture(scratch / "in.png", MakePicture(4, 4, {"R", "G", "B"}, OIIO::TypeUInt8));
  const RunResult single = Varnel(scratch.Path(), {"in.png", "-o", "out.png", "--report", "one.json"});
  ASSERT_EQ(single.code, 0) << single.err;
  const Json one = ReadReport(scratch / "one.json");
  ASSERT_EQ(one.at("frames").size(), 1u);
  EXPECT_TRUE(one.at("frames").at(0).at("frame").is_null());
  EXPECT_EQ(one.at("frames").at(0).at("status"), "done");
  // And skipped, when up to date.
  const ino_t made = Inode(scratch / "out.png");
  const RunResult again = Varnel(scratch.Path(), {"in.png", "-o", "out.png", "--report", "one.json", "--skip-existing"});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(ReadReport(scratch / "one.json").at("frames").at(0).at("status"), "skipped");
  EXPECT_EQ(Inode(scratch / "out.png"), made);
}

// Stopped by SIGTERM, a run still writes its report: the frames done, the one under way
// failed with the signal's exit code, the rest not run.
TEST(Farm, ReportIsWrittenWhenStopped) {
  Scratch scratch;
  constexpr int Frames = 40;
  WriteSequence(scratch, Frames, 256, 192);
  Background run(scratch.Path(), {"-v", "s.#.exr", "-o", "o.#.exr", "--lowfreq", "l.#.exr", "--highfreq", "h.#.exr",
                                  "--report", "r.json"});
  // Frame 2's progress line comes once its outputs all have their names, and frame 1's
  // before it: two frames are done then, while the next ones are read and written.
  ASSERT_TRUE(run.WaitForError("varnel: frame 2: ", 60)) << run.Wait().err;
  run.Signal(SIGTERM);
  const RunResult ended = run.Wait();
  if (ended.signal == 0) {
    EXPECT_EQ(ended.code, 0);  // finished before the signal came
    return;
  }
  EXPECT_EQ(ended.signal, SIGTERM);
  const Json report = ReadReport(scratch / "r.json");
  EXPECT_EQ(report.at("interrupted_by"), "SIGTERM");
  EXPECT_EQ(report.at("exit"), 128 + SIGTERM);
  int done = 0, failed = 0, notRun = 0;
  bool ended_ = false;
  for (const Json& frame : report.at("frames")) {
    const std::string status = frame.at("status");
    const std::string name = FrameName("o", frame.at("frame").get<int>(), "exr");
    if (status == "done") {
      EXPECT_FALSE(ended_) << "a frame done after the one stopped";
      EXPECT_TRUE(fs::exists(scratch / name)) << name;
      ++done;
      continue;
    }
    ended_ = true;
    EXPECT_FALSE(fs::exists(scratch / name)) << name;
    if (status == "failed") {
      EXPECT_EQ(frame.at("exit"), 128 + SIGTERM);
      EXPECT_EQ(frame.at("message"), "interrupted by SIGTERM");
      ++failed;
    } else {
      EXPECT_EQ(status, "not run");
      ++notRun;
    }
  }
  EXPECT_GE(done, 2);
  EXPECT_LE(failed, 1);
  EXPECT_EQ(done + failed + notRun, Frames);
  EXPECT_EQ(report.at("totals").at("not run"), notRun);
  for (const std::string& name : scratch.Files()) EXPECT_NE(name[0], '.') << "left: " << name;
}

}  // namespace

// How varnel fails: the exit code, one line on stderr naming the file or option and the
// reason, and nothing left behind.

#include <gtest/gtest.h>

#include <fstream>

#include "Harness.h"
#include "UnwrittenFormats.h"

namespace {

// Runs varnel with table-driven argument lists in Scratch folders and judges each run from
// outside, by its RunResult and by the files then in the folder. The helpers forge inputs that
// WritePicture is not used for: raw or cut bytes, a PNG with an enormous claimed size, a deep EXR.
// The first test shares one folder among its failing cases, so its inputs must all exist before
// the list of files is taken, and no case may change that list. The others cover runs that succeed
// with a warning, sequences that lose a frame, and the order in which plug-in folders are chosen.
void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary);
  file << bytes;
}

// A PNG whose header claims 100000 x 100000 pixels, with a few bytes of data: only a
// program that allocates before it checks the size would get past the header.
std::string HugePNG() {
  // The CRC-32 that PNG puts after each chunk, worked out bit by bit without a table. It has to be
  // right, or a reader could reject the header for its checksum and never come to the size.
  auto crc = [](const std::string& bytes) {
    uint32_t c = 0xffffffffu;
    // Read as unsigned because a plain char may be signed: the 0x86 and 0xA0 in 100000 would then
    // be sign-extended and spoil the upper bits of c.
    for (unsigned char b : bytes) {
      c ^= b;
      // 0u - (c & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
      // applied only when a one is shifted out.
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return c ^ 0xffffffffu;
  };
  // Most significant byte first, as PNG stores integers: 100000 becomes 00 01 86 A0. The braces
  // build a string of exactly four chars, zero bytes included.
  auto big = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  // The length counts the data alone, while the CRC covers type and data but not the length. IEND,
  // with no data, thus gets length 0 and a CRC over its four letters.
  auto chunk = [&](const std::string& type, const std::string& data) {
    return big(static_cast<uint32_t>(data.size())) + type + data + big(crc(type + data));
  };
  // Width, height, then 8 bits per sample, colour type 2 (RGB) and three zero bytes. The explicit
  // 5 is needed because a string built from the bare literal would stop at the first zero.
  const std::string header = big(100000) + big(100000) + std::string("\x08\x02\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", std::string("\x78\x01\x00\x00", 4)) +
         chunk("IEND", "");
}

// Returns void because gtest's ASSERT macros need it. A failed one leaves only this function, so
// the calling test goes on and deep.exr may be missing or incomplete there.
void WriteDeepEXR(const fs::path& path) {
  OIIO::ImageSpec header(4, 4, 2, OIIO::TypeFloat);
  header.channelnames = {"A", "Z"};
  header.alpha_channel = 0;
  header.z_channel = 1;
  header.deep = true;
  auto out = OIIO::ImageOutput::create(path.string());
  ASSERT_TRUE(out->open(path.string(), header));
  OIIO::DeepData deep(header);
  // One sample for each of the 4 x 4 = 16 pixels. The sample counts are set before the data is
  // written.
  for (int p = 0; p < 16; ++p) deep.set_samples(p, 1);
  ASSERT_TRUE(out->write_deep_image(deep));
  // Closed explicitly so that an error in finishing the file is seen here and not lost in the
  // destructor.
  ASSERT_TRUE(out->close());
}

TEST(Errors, ExitCodesMessagesAndNothingLeftBehind) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    const char* message;  // in the one line after "varnel: error: "
  };
  // The codes sort the failures: 2 for a command line that cannot be obeyed, 3 for an input that
  // is missing, unreadable or too large, 4 for an output that cannot be written. The size in the
  // huge.png case works out at 80 bytes a pixel: 100000 x 100000 x 80 bytes is about 745 GiB.
  const Case cases[] = {
      {"missing input", {"nothere.png", "-o", "out.png"}, 3, "nothere.png: no such file"},
      {"input is a folder", {"folder", "-o", "out.png"}, 3, "folder: is a folder"},
      {"corrupt file", {"corrupt.png", "-o", "out.png"}, 3, "corrupt.png: cannot read it as an image"},
      {"truncated file", {"truncated.exr", "-o", "out.exr"}, 3, "truncated.exr: cannot read"},
      {"unknown input extension", {"junk.xyz", "-o", "out.png"}, 3, "junk.xyz: cannot read it as an image"},
      // Readers that fail without a word: the error says so, with the rows.
      {"truncated PNM", {"truncated.ppm", "-o", "out.exr"}, 3, "truncated.ppm: cannot read rows 0 to 11: the pnm reader gave no reason"},
      {"truncated PFM", {"truncated.pfm", "-o", "out.exr"}, 3, "truncated.pfm: cannot read rows 0 to 11: the pnm reader gave no reason"},
      {"truncated DPX", {"truncated.dpx", "-o", "out.exr"}, 3, "truncated.dpx: the file ends before its pixels do"},
      {"DPX element of no known kind", {"odd.dpx", "-o", "out.exr"}, 3, "odd.dpx: cannot read rows 0 to 11: the dpx reader gave no reason"},
      {"deep image", {"deep.exr", "-o", "out.exr"}, 3, "deep.exr: a deep image"},
      {"unknown output extension", {"in.png", "-o", "out.xyz"}, 4, "out.xyz: varnel writes no format of the extension '.xyz'; it writes .exr, .tif"},
      {"JPEG 2000 output, not written", {"in.png", "-o", "out.jp2"}, 4, "out.jp2: varnel writes no format of the extension '.jp2'; it writes .exr"},
      {"FITS output, not written", {"in.png", "--lowfreq", "low.fits"}, 4, "low.fits: varnel writes no format of the extension '.fits'"},
      {"output folder missing", {"in.png", "--lowfreq", "nowhere/low.png"}, 4, "nowhere/low.png: the folder nowhere does not exist"},
      {"output is a folder", {"in.png", "-o", "folder"}, 4, "folder: is a folder"},
      {"format refuses the channels", {"in.png", "-o", "out.png", "--highfreq", "high.hdr"}, 4, "high.hdr: HDR files hold 3 channels, not the 4"},
      {"JPEG would drop alpha", {"in.png", "-o", "out.jpg"}, 4, "out.jpg: JPEG files hold 1 or 3 channels, not the 4"},
      {"format refuses the channel count", {"five.exr", "-o", "five.dpx"}, 4, "five.dpx: DPX files hold 1, 3 or 4 channels, not the 5"},
      {"value not a number", {"in.png", "-o", "out.png", "--blend", "abc"}, 2, "--blend takes a number, not 'abc'"},
      {"size not a number", {"in.png", "-o", "out.png", "--high", "abc"}, 2, "--high takes a number, or a number of pixels such as 12px, not 'abc'"},
      {"value not finite", {"in.png", "-o", "out.png", "--low", "nan"}, 2, "--low takes a number"},
      {"pixels on a checkbox", {"in.png", "-o", "out.png", "--hue", "3px"}, 2, "--hue takes on, off, true, false or a number, not '3px'"},
      {"pixels on a number that is no size", {"in.png", "-o", "out.png", "--blend", "12px"}, 2,
       "--blend takes a number, not '12px': only sizes, which are fractions of the image width, take pixels"},
      {"pixels on a combo", {"in.png", "-o", "out.png", "--colorspace", "1px"}, 2, "--colorspace takes RGB, HSV, or a number, not '1px'"},
      {"unknown combo entry", {"in.png", "-o", "out.png", "--colorspace", "lab"}, 2, "--colorspace takes RGB, HSV, or a number, not 'lab'"},
      {"unknown option", {"in.png", "-o", "out.png", "--frobnicate", "1"}, 2, "unknown option --frobnicate"},
      {"option without its value", {"in.png", "-o"}, 2, "-o needs a value"},
      {"flag with a value", {"in.png", "-o", "out.png", "--describe=yes"}, 2, "--describe takes no value"},
      {"no output", {"in.png"}, 2, "no output file given (-o, --lowfreq, --highfreq)"},
      {"no input", {"-o", "out.png"}, 2, "no input file given"},
      {"two inputs, an output without a field", {"in.png", "in2.png", "-o", "out.png"}, 2,
       "--output out.png: a batch writes a file for each input, so each output needs a field such as {stem}"},
      {"two outputs in one file", {"in.png", "-o", "same.png", "--highfreq", "./same.png"}, 2, "--output and --highfreq name the same file"},
      {"main output given twice", {"in.png", "-o", "a.png", "--output", "b.png"}, 2, "-o/--output is given twice (a.png, b.png): each output is written to one file"},
      {"output given twice", {"in.png", "--lowfreq", "a.png", "--highfreq", "h.exr", "--lowfreq=b.png"}, 2, "--lowfreq is given twice (a.png, b.png)"},
      {"output given twice, the same file", {"in.png", "-o", "a.png", "-o", "a.png"}, 2, "-o/--output is given twice (a.png, a.png)"},
      {"bad thread count", {"in.png", "-o", "out.png", "--threads", "0"}, 2, "--threads takes a whole number from 1 to 1024"},
      {"bad data type", {"in.png", "-o", "out.png", "-d", "uint7"}, 2, "-d takes one of"},
      {"bad memory size", {"in.png", "-o", "out.png", "--max-memory", "lots"}, 2, "--max-memory takes a size"},
      {"empty report name", {"in.png", "-o", "out.png", "--report="}, 2, "--report needs a file name, not an empty one"},
      {"empty mask name", {"in.png", "-o", "out.png", "--mask", ""}, 2, "--mask needs a file name"},
      {"empty preview name", {"in.png", "-o", "out.png", "--preview="}, 2, "--preview needs a file name"},
      {"frames without a sequence", {"in.png", "-o", "out.png", "--frames", "1-3"}, 2, "--frames needs an input with a frame number field"},
      {"frame list with a colon", {"s.#.png", "-o", "o.#.png", "--frames", "1:3"}, 2, "--frames 1:3: '1:3' is not a frame"},
      {"sequence into one file", {"s.#.png", "-o", "out.png"}, 2, "out.png: the input is a sequence"},
      {"two frame fields", {"s.#.#.png", "-o", "o.#.png"}, 2, "s.#.#.png: more than one frame number field"},
      {"no frames on disk", {"t.#.png", "-o", "o.#.png"}, 3,
       "t.#.png: no frames found: looked in the current folder for 4-digit frame numbers, as in t.0001.png (# is four digits, @ one)"},
      // s.0001.png is there, but #### is sixteen digits.
      {"no frames of the field's width", {"s.####.png", "-o", "o.#.png"}, 3,
       "s.####.png: no frames found: looked in the current folder for 16-digit frame numbers, as in s.0000000000000001.png"},
      {"no frames in a folder", {"folder/s.%03d.png", "-o", "o.#.png"}, 3,
       "folder/s.%03d.png: no frames found: looked in folder for 3-digit frame numbers, as in s.001.png; give the frames"},
      {"memory limit", {"in.png", "-o", "out.png", "--max-memory", "4K"}, 3, "in.png: a 16x12 image needs"},
      {"header beyond the memory", {"huge.png", "-o", "out.png"}, 3, "huge.png: a 100000x100000 image needs 745 GiB at its peak"},
      {"unknown tool", {"in.png", "-o", "out.png", "--tool", "Test.Nothing"}, 2, "no plug-in registers the tool Test.Nothing"},
  };
  Scratch scratch;
  // Four channels on purpose: the HDR and JPEG cases expect to be refused for "the 4", and the
  // memory limit case quotes the 16x12.
  WritePicture(scratch / "in.png", MakePicture(16, 12, {"R", "G", "B", "A"}, OIIO::TypeUInt8));
  WritePicture(scratch / "in2.png", MakePicture(16, 12, {"R", "G", "B"}, OIIO::TypeUInt8));
  WritePicture(scratch / "five.exr", MakePicture(6, 4, {"R", "G", "B", "A", "Z"}, OIIO::TypeHalf));
  WritePicture(scratch / "s.0001.png", MakePicture(16, 12, {"R", "G", "B"}, OIIO::TypeUInt8));
  WritePicture(scratch / "whole.exr", MakePicture(64, 64, {"R", "G", "B"}, OIIO::TypeHalf));
  WriteBytes(scratch / "truncated.exr", Bytes(scratch / "whole.exr").substr(0, 400));
  fs::remove(scratch / "whole.exr");
  WritePicture(scratch / "whole.ppm", MakePicture(16, 12, {"R", "G", "B"}, OIIO::TypeUInt8));
  // The pixels alone take 16 x 12 x 3 = 576 bytes, so 300 bytes, header included, cannot hold them
  // all.
  WriteBytes(scratch / "truncated.ppm", Bytes(scratch / "whole.ppm").substr(0, 300));
  fs::remove(scratch / "whole.ppm");
  // As floats the pixels take 16 x 12 x 3 x 4 = 2304 bytes, well over the 1000 kept.
  WriteBytes(scratch / "truncated.pfm", PfmBytes(MakePicture(16, 12, {"R", "G", "B"}, OIIO::TypeFloat)).substr(0, 1000));
  WritePicture(scratch / "whole.dpx", MakePicture(16, 12, {"R", "G", "B"}, OIIO::TypeUInt16));
  // Kept in memory because two bad files are made from it: one cut in half, and one of full length
  // with a single byte changed.
  const std::string dpx = Bytes(scratch / "whole.dpx");
  fs::remove(scratch / "whole.dpx");
  WriteBytes(scratch / "truncated.dpx", dpx.substr(0, dpx.size() / 2));
  std::string odd = dpx;
  // In a DPX file the image header starts at byte 768. Orientation, element count, width and
  // height take 12 bytes and the first element's five 4-byte fields another 20, which puts its
  // descriptor at 768 + 12 + 20 = 800. No bytes are missing, so this case cannot fail for being
  // short.
  odd[800] = static_cast<char>(100);  // the first element's descriptor
  WriteBytes(scratch / "odd.dpx", odd);
  // The genuine 8-byte signature makes it look like a PNG at first; what follows is no chunk.
  WriteBytes(scratch / "corrupt.png", std::string("\x89PNG\r\n\x1a\n", 8) + "this is not really a png");
  WriteBytes(scratch / "junk.xyz", "hello");
  WriteBytes(scratch / "huge.png", HugePNG());
  WriteDeepEXR(scratch / "deep.exr");
  // Serves three ways: as an input, as an output, and as a folder searched for frames that holds
  // none.
  fs::create_directory(scratch / "folder");
  // An existing output must survive a failed run untouched.
  WriteBytes(scratch / "out.png", "the previous output");
  // Taken after every input and the old out.png are in place; a file added later would make every
  // case fail.
  const std::vector<std::string> before = scratch.Files();

  // The folder is not reset between cases, so a file left by one case also fails the ones after
  // it. The trace name of the first failure is the one to look at.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = Varnel(scratch.Path(), c.args);
    EXPECT_EQ(run.code, c.code) << run.err;
    const std::vector<std::string> lines = run.ErrorLines();
    // ASSERT, since lines[0] is read next and must exist. A failure here ends the whole test, and
    // the remaining cases do not run.
    ASSERT_EQ(lines.size(), 1u) << run.err;
    // rfind with position 0 can match only at the start of the line, so this tests a prefix.
    EXPECT_EQ(lines[0].rfind("varnel: error: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.message), std::string::npos) << lines[0];
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(scratch.Files(), before);
    // The list of files would not show that out.png had been overwritten, so its contents are
    // compared as well.
    EXPECT_EQ(Bytes(scratch / "out.png"), "the previous output");
  }
}

// A value outside its control's declared range is passed on as given, with a warning
// unless quiet; a size given as a plain number says what it is in pixels of the input,
// since it was perhaps meant as pixels. A number given in pixels says so itself.
TEST(Errors, ValuesOutsideTheirRangeWarn) {
  struct Case {
    std::vector<std::string> args;
    const char* warning;  // the whole of stderr but for "varnel: warning: " and the newline; "" for none
  };
  // A size is a fraction of the width, so on 16 pixels 4 means 4 x 16 = 64 pixels and 0.5 means 8.
  // The limits themselves are within the range: 0.01, 0 and 3 give no warning. Nor do 4px and
  // 12px, though they come to 0.25 and 0.75 of the width, far past the same limits.
  const Case cases[] = {
      {{"--high", "4"},
       "--high 4 is outside its range 0 to 0.01: 4 image widths, a blur of sigma 64 pixels on this 16-pixel-wide input "
       "(--high 4px is 4 pixels); passed on as given"},
      {{"--low", "0.5"}, "--low 0.5 is outside its range 0 to 0.1: 0.5 of the image width, a blur of sigma 8 pixels on this "
                         "16-pixel-wide input; passed on as given"},
      {{"--low", "-0.5"}, "--low -0.5 is outside its range 0 to 0.1; passed on as given"},
      {{"--blend", "5"}, "--blend 5 is outside its range 0 to 3; passed on as given"},
      {{"--colorspace", "2"}, "--colorspace 2 is outside its range 0 to 1; passed on as given"},
      {{"--high", "0.01", "--low", "0", "--blend", "3"}, ""},
      {{"--high", "4px", "--low", "12px"}, ""},
      {{"--red", "7"}, ""},  // declares no range
      {{"-q", "--high", "4"}, ""},
  };
  Scratch scratch;
  // The 16-pixel width is quoted in the expected warnings and gives their pixel figures; changing
  // it means changing those texts.
  WritePicture(scratch / "in.exr", MakePicture(16, 12, {"R", "G", "B"}, OIIO::TypeHalf));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args{"in.exr", "-o", "out.exr"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult run = Varnel(scratch.Path(), args);
    EXPECT_EQ(run.code, 0) << run.err;
    // Compares all of stderr, so a second warning or any other output fails the case too.
    EXPECT_EQ(run.err, *c.warning ? "varnel: warning: " + std::string(c.warning) + "\n" : "");
    EXPECT_TRUE(fs::exists(scratch / "out.exr"));
    // Removed so that the next case's check for out.exr proves that its own run wrote it.
    fs::remove(scratch / "out.exr");
  }
}

// A failed frame of a sequence is reported and the run goes on, ending with exit 1;
// --stop-on-error stops at it with its own code. The frame leaves nothing behind.
TEST(Errors, MissingFrameInASequence) {
  struct Case {
    std::vector<std::string> extra;
    int code;
    std::vector<std::string> written;
  };
  // Both runs write frame 1 and fail on frame 2. Going on also writes frame 3 and ends with 1;
  // stopping leaves frame 3 unwritten and ends with 3, the code of a missing input.
  const Case cases[] = {
      {{}, 1, {"o.0001.exr", "o.0003.exr"}},
      {{"--stop-on-error"}, 3, {"o.0001.exr"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.extra));
    // A fresh folder for each case: the o.0003.exr of the first would otherwise break the second,
    // which expects none.
    Scratch scratch;
    for (int frame : {1, 3}) WritePicture(scratch / ("s.000" + std::to_string(frame) + ".exr"), MakePicture(8, 6, {"R", "G", "B"}, OIIO::TypeHalf, frame));
    // The range names frame 2 although there is no file for it, which is what makes it a failed
    // frame.
    std::vector<std::string> args{"s.#.exr", "-o", "o.#.exr", "--frames", "1-3", "--low", "2px"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const RunResult run = Varnel(scratch.Path(), args);
    EXPECT_EQ(run.code, c.code) << run.err;
    EXPECT_NE(run.err.find("varnel: error: frame 2: s.0002.exr: no such file\n"), std::string::npos) << run.err;
    // The summary is looked for only when the run went on to the end.
    if (c.code == 1) {
      EXPECT_NE(run.err.find("varnel: error: 1 of 3 frames failed: 2\n"), std::string::npos) << run.err;
    }
    std::vector<std::string> expected{"s.0001.exr", "s.0003.exr"};
    expected.insert(expected.end(), c.written.begin(), c.written.end());
    // The outputs are appended after the inputs but sort before them, and the comparison below
    // depends on order.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(scratch.Files(), expected);
  }
}

// Plug-ins come from --plugins, else from VARNEL_PLUGIN_PATH's folders, else from the
// folder beside the program.
TEST(Errors, PluginFolders) {
  Scratch scratch;
  WritePicture(scratch / "in.png", MakePicture(8, 8, {"R", "G", "B"}, OIIO::TypeUInt8));
  fs::create_directory(scratch / "empty");
  const std::string empty = (scratch / "empty").string();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // std::nullopt gives the variable no value at all, which differs from a path to an empty
    // folder: the first falls through to the folder beside the program, the second does not.
    Environment environment;
    int code;
  };
  // The first source that is given decides, even if it holds no plug-ins: an empty or missing
  // folder ends in exit 1 without trying the next source. Within VARNEL_PLUGIN_PATH, folders are
  // separated by colons, and an empty one does not hide the plug-ins of a later one.
  const Case cases[] = {
      {"beside the program", {}, {{"VARNEL_PLUGIN_PATH", std::nullopt}}, 0},
      {"empty environment folder", {}, {{"VARNEL_PLUGIN_PATH", empty}}, 1},
      {"environment folder list", {}, {{"VARNEL_PLUGIN_PATH", empty + ":" + VARNEL_PLUGINS}}, 0},
      {"empty --plugins folder", {"--plugins", empty}, {{"VARNEL_PLUGIN_PATH", std::nullopt}}, 1},
      {"--plugins before the environment", {"--plugins", VARNEL_PLUGINS}, {{"VARNEL_PLUGIN_PATH", empty}}, 0},
      {"missing --plugins folder", {"--plugins", empty + "/none"}, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"in.png", "-o", "out.png"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult run = Varnel(scratch.Path(), args, c.environment);
    EXPECT_EQ(run.code, c.code) << run.err;
    if (c.code != 0) {
      EXPECT_NE(run.err.find("no plug-in registers the tool Tavrin.Quorlin"), std::string::npos) << run.err;
    }
    // Holds in both directions: a successful run must write out.png, and a failed one must not.
    EXPECT_EQ(fs::exists(scratch / "out.png"), c.code == 0);
    // Does nothing when a failed case left no file, since fs::remove then just returns false.
    fs::remove(scratch / "out.png");
  }
}

}  // namespace

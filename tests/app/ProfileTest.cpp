// An input's ICC profile that is no profile, or one a writer refuses: the outputs are
// written without it, with a warning naming the input's field, and hold the same pixels
// as those of the same input without a profile.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Harness.h"

namespace {

constexpr int Width = 24, Height = 16;

// A display RGB profile of 132 bytes with no tags: one that holds together.
std::vector<unsigned char> SoundProfile() {
  std::vector<unsigned char> profile(132, 0);
  profile[3] = 132;  // its length, big-endian
  const auto put = [&](size_t at, const char* text) { std::copy(text, text + 4, profile.begin() + static_cast<long>(at)); };
  put(12, "mntr");
  put(16, "RGB ");
  put(20, "XYZ ");
  put(36, "acsp");
  return profile;
}

struct BadProfile {
  const char* name;
  std::vector<unsigned char> (*make)();
  const char* fault;  // in the warning
};

const BadProfile BadProfiles[] = {
    {"garbage", [] { const std::string text = "not a colour profile, just some bytes"; return std::vector<unsigned char>(text.begin(), text.end()); },
     "fewer than a profile's header"},
    {"wrong length",
     [] {
       std::vector<unsigned char> profile = SoundProfile();
       profile[3] = 200;
       return profile;
     },
     "a length of 200 bytes"},
    {"no signature",
     [] {
       std::vector<unsigned char> profile = SoundProfile();
       profile[36] = 'x';
       return profile;
     },
     "no 'acsp' signature"},
    {"tag past its end",
     [] {
       std::vector<unsigned char> profile = SoundProfile();
       profile.resize(144, 0);
       profile[3] = 144;
       profile[131] = 1;    // one tag
       profile[139] = 100;  // at 100
       profile[143] = 80;   // of 80 bytes
       return profile;
     },
     "lies past its end"},
};

void WithProfile(Picture& picture, const std::vector<unsigned char>& profile) {
  picture.header.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, static_cast<int>(profile.size())), profile.data());
}

const std::vector<std::string> Settings{"--high", "2px", "--low", "2px", "--blend", "0.4"};

RunResult RunOn(const Scratch& scratch, const std::string& input, const std::string& prefix) {
  std::vector<std::string> args{input, "-o", prefix + "out.png", "--lowfreq", prefix + "low.jpg", "--highfreq", prefix + "high.tif"};
  args.insert(args.end(), Settings.begin(), Settings.end());
  return Varnel(scratch.Path(), args);
}

TEST(InputProfile, AMalformedOneIsLeftOutWithAWarning) {
  for (const BadProfile& bad : BadProfiles) {
    SCOPED_TRACE(bad.name);
    Scratch scratch;
    Picture picture = MakePicture(Width, Height, {"R", "G", "B"}, OIIO::TypeUInt16);
    WritePicture(scratch / "clean.tif", picture);
    WithProfile(picture, bad.make());
    WritePicture(scratch / "in.tif", picture);
    ASSERT_TRUE(ReadPicture(scratch / "in.tif").header.find_attribute("ICCProfile")) << "the fixture keeps its profile";

    const RunResult clean = RunOn(scratch, "clean.tif", "clean-");
    ASSERT_EQ(clean.code, 0) << clean.err;
    const RunResult run = RunOn(scratch, "in.tif", "");
    ASSERT_EQ(run.code, 0) << run.err;
    ASSERT_EQ(clean.err, "");
    const std::vector<std::string> lines = run.ErrorLines();
    ASSERT_EQ(lines.size(), 1u) << run.err;  // one warning for the input, not one an output
    EXPECT_NE(lines[0].find("in.tif: its ICC profile (ICCProfile) is malformed"), std::string::npos) << run.err;
    EXPECT_NE(lines[0].find(bad.fault), std::string::npos) << run.err;
    for (const char* output : {"out.png", "low.jpg", "high.tif"}) {
      SCOPED_TRACE(output);
      const Picture written = ReadPicture(scratch / output);
      EXPECT_FALSE(written.header.find_attribute("ICCProfile"));
      const Difference difference = Compare(written, ReadPicture(scratch / ("clean-" + std::string(output))));
      EXPECT_EQ(difference.largest, 0.0) << difference.Text();
    }
  }
}

// A sound RGB profile on a grey picture: the PNG writer refuses it, and the PNG goes
// without it (the JPEG keeps it).
TEST(InputProfile, OneTheWriterRefusesIsLeftOutOfThatFile) {
  Scratch scratch;
  Picture picture = MakePicture(Width, Height, {"Y"}, OIIO::TypeUInt16);
  WritePicture(scratch / "clean.tif", picture);
  WithProfile(picture, SoundProfile());
  WritePicture(scratch / "in.tif", picture);
  const RunResult clean = RunOn(scratch, "clean.tif", "clean-");
  ASSERT_EQ(clean.code, 0) << clean.err;
  const RunResult run = RunOn(scratch, "in.tif", "");
  ASSERT_EQ(run.code, 0) << run.err;
  ASSERT_EQ(clean.err, "");
  const std::vector<std::string> lines = run.ErrorLines();
  ASSERT_EQ(lines.size(), 1u) << run.err;
  EXPECT_NE(lines[0].find("out.png: written without the input's ICC profile (ICCProfile), which its PNG writer refuses"),
            std::string::npos)
      << run.err;
  const Picture png = ReadPicture(scratch / "out.png");
  EXPECT_FALSE(png.header.find_attribute("ICCProfile"));
  EXPECT_EQ(png.header.get_string_attribute("ICCProfile:color_space"), "");
  const Difference difference = Compare(png, ReadPicture(scratch / "clean-out.png"));
  EXPECT_EQ(difference.largest, 0.0) << difference.Text();
  EXPECT_TRUE(ReadPicture(scratch / "low.jpg").header.find_attribute("ICCProfile"));
}

}  // namespace

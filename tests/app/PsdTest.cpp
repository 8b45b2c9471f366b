// The layered document (--psd), read back through OpenImageIO's PSD reader: its layers
// in order with their names and type, the merged image equal to the Output, the stack
// (LowFreq + 2 x HighFreq - 1, Linear Light's formula) showing the Output's codes, and
// LowFreq within a code of the tool's. The painting programs' own reading is checked in
// tests/psd/.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Harness.h"

namespace {

struct DocumentCase {
  const char* name;
  int width, height;
  std::vector<std::string> channels;
  OIIO::TypeDesc inputType;
  const char* inputName;
  std::vector<std::string> options;  // the controls, and the document's type
  OIIO::TypeDesc documentType;
};

void PrintTo(const DocumentCase& row, std::ostream* out) { *out << row.name; }

const DocumentCase DocumentCases[] = {
    {"Rgb8", 61, 37, {"R", "G", "B"}, OIIO::TypeUInt8, "input.png",
     {"--high", "3px", "--low", "3px", "--blend", "0.5", "--psd-type", "uint8"}, OIIO::TypeUInt8},
    {"Rgba16OtherBlend", 61, 37, {"R", "G", "B", "A"}, OIIO::TypeUInt16, "input.tif",
     {"--high", "2px", "--low", "6px", "--blend", "1.3", "--psd-type", "uint16"}, OIIO::TypeUInt16},
    // A float input's document is 16 bits unless asked otherwise.
    {"LinearRgbaDefaultType", 48, 31, {"R", "G", "B", "A"}, OIIO::TypeFloat, "input.exr",
     {"--high", "2px", "--low", "2px", "--blend", "0.5"}, OIIO::TypeUInt16},
    {"LinearRgbFloat", 33, 9, {"R", "G", "B"}, OIIO::TypeFloat, "input.exr",
     {"--high", "1px", "--low", "4px", "--blend", "2", "--psd-type", "float"}, OIIO::TypeFloat},
};

class Document : public testing::TestWithParam<DocumentCase> {};

// Every subimage of a file, decoded, with the image library's default association or
// with colour as stored (unassociated from alpha).
std::vector<Picture> Subimages(const fs::path& path, bool asStored) {
  OIIO::ImageSpec config;
  if (asStored) config.attribute("oiio:UnassociatedAlpha", 1);
  std::unique_ptr<OIIO::ImageInput> in = OIIO::ImageInput::open(path.string(), &config);
  EXPECT_TRUE(in) << path << ": " << OIIO::geterror();
  std::vector<Picture> pictures;
  for (int subimage = 0; in && in->seek_subimage(subimage, 0); ++subimage) {
    Picture picture;
    picture.header = in->spec();
    picture.values.resize(picture.header.image_pixels() * static_cast<size_t>(picture.header.nchannels));
    if (picture.header.width > 0) {
      EXPECT_TRUE(in->read_image(subimage, 0, 0, picture.header.nchannels, OIIO::TypeFloat, picture.values.data()));
    }
    pictures.push_back(std::move(picture));
  }
  return pictures;
}

TEST_P(Document, StackShowsTheOutputAndTheMergedImageIsIt) {
  const DocumentCase& row = GetParam();
  Scratch scratch;
  const fs::path input = scratch / row.inputName;
  WritePicture(input, MakePicture(row.width, row.height, row.channels, row.inputType, 5));
  std::vector<std::string> args = {input.string(), "--psd", "doc.psd", "-o", "out.exr", "--lowfreq", "low.exr"};
  args.insert(args.end(), row.options.begin(), row.options.end());
  if (std::find(args.begin(), args.end(), "--psd-type") != args.end()) args.insert(args.end(), {"-d", "float"});
  const RunResult run = Varnel(scratch.Path(), args);
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_FALSE(fs::exists(scratch / "doc.psd.tmp"));

  const std::vector<Picture> read = Subimages(scratch / "doc.psd", false), stored = Subimages(scratch / "doc.psd", true);
  // The merged image, the input, the group's end, LowFreq, HighFreq, the group.
  ASSERT_EQ(read.size(), 6u);
  const int colour = static_cast<int>(row.channels.size());
  const std::vector<std::string> names = {"Input", "LowFreq", "HighFreq"};
  const size_t layers[] = {1, 3, 4};
  for (size_t i = 0; i < 3; ++i) {
    const OIIO::ImageSpec& header = read[layers[i]].header;
    EXPECT_EQ(header.get_string_attribute("oiio:subimagename"), names[i]);
    EXPECT_EQ(header.width, row.width);
    EXPECT_EQ(header.height, row.height);
    // HighFreq is opaque: clipped to LowFreq, it takes LowFreq's transparency.
    EXPECT_EQ(header.nchannels, names[i] == "HighFreq" ? 3 : colour) << names[i];
  }
  EXPECT_EQ(read[2].header.width, 0);
  EXPECT_EQ(read[5].header.width, 0);
  EXPECT_EQ(read[0].header.format, row.documentType);
  EXPECT_EQ(read[0].header.nchannels, colour);

  const Picture output = ReadPicture(scratch / "out.exr"), low = ReadPicture(scratch / "low.exr");
  const bool integer = row.documentType != OIIO::TypeFloat;
  const double top = row.documentType == OIIO::TypeUInt8 ? 255.0 : 65535.0;
  const double code = integer ? 1.0 / top : 0.0;
  double merged = 0, stack = 0, tone = 0;
  for (int y = 0; y < row.height; ++y)
    for (int x = 0; x < row.width; ++x) {
      const double a = colour == 4 ? output.At(x, y, 3) : 1.0;
      for (int c = 0; c < 3; ++c) {
        const double o = output.At(x, y, c);
        // Integer types hold the colour to what alpha covers.
        const double shown = integer ? std::clamp(o, 0.0, a) : o;
        merged = std::max(merged, std::abs(read[0].At(x, y, c) - shown));
        const double unassociated = integer ? std::clamp(o / a, 0.0, 1.0) : o / a;
        const double rebuilt = stored[3].At(x, y, c) + 2.0 * stored[4].At(x, y, c) - 1.0;
        stack = std::max(stack, std::abs((integer ? std::clamp(rebuilt, 0.0, 1.0) : rebuilt) - unassociated));
        const double lowValue = integer ? std::clamp(low.At(x, y, c) / a, 0.0, 1.0) : low.At(x, y, c) / a;
        tone = std::max(tone, std::abs(stored[3].At(x, y, c) - lowValue));
      }
    }
  // The merged image is rounded once over white, and the reader takes the white off with
  // its alpha's code (a code each); the stack gives the merged image's own codes; LowFreq
  // takes its nearest code or the next one. (The tool's division by alpha is in float.)
  EXPECT_LE(merged, integer ? 2.0 * code + 1e-7 : 1e-6);
  EXPECT_LE(stack, integer ? 0.5 * code + 1e-7 : 2e-6);
  EXPECT_LE(tone, integer ? code + 1e-7 : 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Cases, Document, testing::ValuesIn(DocumentCases),
                         [](const testing::TestParamInfo<DocumentCase>& row) { return std::string(row.param.name); });

// What the document cannot be asked for: each refused before anything is rendered, with
// the reason.
TEST(DocumentErrors, RefusedWithTheReasonAndNothingWritten) {
  Scratch scratch;
  WritePicture(scratch / "input.png", MakePicture(16, 12, {"R", "G", "B"}, OIIO::TypeUInt8));
  WritePicture(scratch / "mask.png", MakePicture(16, 12, {"R", "G", "B"}, OIIO::TypeUInt8, 2));
  struct Refusal {
    std::vector<std::string> args;
    std::string says;
  };
  const Refusal refusals[] = {
      {{"--psd", "doc.tif"}, "whose name ends in .psd"},
      {{"-o", "doc.psd"}, "is written with --psd"},
      {{"--psd", "doc.psd", "--colorspace", "hsv"}, "RGB separation"},
      {{"--psd", "doc.psd", "--mask", "mask.png"}, "blends with the input"},
      {{"--psd", "doc.psd", "--psd-type", "half"}, "--psd-type takes uint8, uint16 or float"},
      {{"--psd", "doc.psd", "-d", "half", "-o", "out.exr"}, "give it --psd-type"},
      {{"--psd-type", "uint8", "-o", "out.png"}, "--psd, which is not given"},
  };
  for (const Refusal& refusal : refusals) {
    std::vector<std::string> args = {"input.png"};
    args.insert(args.end(), refusal.args.begin(), refusal.args.end());
    const RunResult run = Varnel(scratch.Path(), args);
    EXPECT_EQ(run.code, 2) << testing::PrintToString(refusal.args) << run.err;
    EXPECT_NE(run.err.find(refusal.says), std::string::npos) << run.err;
    for (const char* file : {"doc.psd", "doc.tif", "out.exr", "out.png"}) EXPECT_FALSE(fs::exists(scratch / file)) << file;
  }
}

// A further channel of the input is left out of the document with a warning; every frame
// of a sequence gets its own document, which the run's report names.
TEST(DocumentFiles, FurtherChannelsAreToldAndSequencesGetADocumentAFrame) {
  Scratch scratch;
  WritePicture(scratch / "depth.exr", MakePicture(20, 10, {"R", "G", "B", "A", "Z"}, OIIO::TypeFloat));
  RunResult run = Varnel(scratch.Path(), {"depth.exr", "--psd", "doc.psd"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.err.find("further channels (Z) are left out"), std::string::npos) << run.err;
  EXPECT_EQ(Subimages(scratch / "doc.psd", false).at(0).header.nchannels, 4);

  for (int frame : {1, 2}) WritePicture(scratch / ("plate." + std::to_string(frame) + ".png"), MakePicture(20, 10, {"R", "G", "B"}, OIIO::TypeUInt8, frame));
  run = Varnel(scratch.Path(), {"plate.@.png", "--psd", "doc.@.psd", "--report", "report.json"});
  ASSERT_EQ(run.code, 0) << run.err;
  std::ifstream report((scratch / "report.json").string());
  EXPECT_EQ(nlohmann::json::parse(report)["outputs"], nlohmann::json::array({"doc.@.psd"}));
  const std::vector<Picture> first = Subimages(scratch / "doc.1.psd", false), second = Subimages(scratch / "doc.2.psd", false);
  ASSERT_EQ(first.size(), 6u);
  ASSERT_EQ(second.size(), 6u);
  EXPECT_GT(Compare(first[1], second[1]).largest, 0.01) << "each frame's own input";
  run = Varnel(scratch.Path(), {"plate.@.png", "--psd", "doc.psd"});
  EXPECT_EQ(run.code, 2);
  EXPECT_NE(run.err.find("--psd needs a frame number field"), std::string::npos) << run.err;
}

// The same render writes the same bytes: the layered file carries the picture's time
// (its file's, as every output does), not the time of writing, and the document's made
// profile a fixed date rather than the second Little CMS made it.
TEST(DocumentFiles, LayeredFilesCarryThePicturesTimeNotTheTimeOfWriting) {
  Scratch scratch;
  WritePicture(scratch / "in.png", MakePicture(20, 10, {"R", "G", "B"}, OIIO::TypeUInt8));
  fs::last_write_time(scratch / "in.png", fs::last_write_time(scratch / "in.png") - std::chrono::hours(24 * 400));
  const RunResult run = Varnel(scratch.Path(), {"in.png", "-o", "out.exr", "--layers", "layers.exr", "--psd", "doc.psd"});
  ASSERT_EQ(run.code, 0) << run.err;
  const std::string taken = ReadPicture(scratch / "out.exr").header.get_string_attribute("DateTime");
  EXPECT_FALSE(taken.empty());
  EXPECT_EQ(ReadPicture(scratch / "layers.exr").header.get_string_attribute("DateTime"), taken);
  const OIIO::ImageSpec document = Subimages(scratch / "doc.psd", false).at(0).header;
  const OIIO::ParamValue* profile = document.find_attribute("ICCProfile");
  ASSERT_NE(profile, nullptr) << "the document holds sRGB's profile";
  ASSERT_GE(profile->datasize(), 36u);
  const auto* bytes = static_cast<const unsigned char*>(profile->data());
  EXPECT_EQ(std::vector<unsigned char>(bytes + 24, bytes + 36),
            (std::vector<unsigned char>{0x07, 0xD0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0}))
      << "the profile's date, 2000-01-01 00:00:00";
}

}  // namespace

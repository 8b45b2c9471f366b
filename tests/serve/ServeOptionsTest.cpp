// The file options given to varnel serve: carried into Save and into the command line it
// shows, whose run writes the same bytes, or refused when serve starts; and Save's
// warnings, which are the lines that run prints.
#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "frame/CommandLine.h"
#include "frame/ToolSource.h"
#include "serve/ServeSession.h"
#include "support/Console.h"
#include "support/Failure.h"

#include "ServedSession.h"

namespace fs = std::filesystem;

namespace {

constexpr int Width = 64, Height = 32;

std::string Bytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
}

// A half-float EXR with detail of full contrast, so that a strong Blend leaves 0..1.
void WriteInput(const fs::path& path) {
  std::vector<float> pixels(static_cast<size_t>(Width) * Height * 3);
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x)
      for (int c = 0; c < 3; ++c)
        pixels[(static_cast<size_t>(y) * Width + x) * 3 + c] = ((x / 2 + y / 2 + c) % 2) ? 0.95f : 0.05f;
  auto out = OIIO::ImageOutput::create(path.string());
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->open(path.string(), OIIO::ImageSpec(Width, Height, 3, OIIO::TypeDesc::HALF)));
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()));
  ASSERT_TRUE(out->close());
}

// A file's type and compression as OpenImageIO reads them back.
struct Written {
  std::string type, compression;
};
Written ReadBack(const fs::path& path) {
  auto in = OIIO::ImageInput::open(path.string());
  if (!in) return {"unreadable", ""};
  const OIIO::ImageSpec& header = in->spec();
  return {header.format.c_str(), header.get_string_attribute("compression")};
}

// varnel serve's session as `varnel serve INPUT ARGS...` makes it, in `folder`; output
// names in ARGS are taken in folder/served.
class Served : public ServedSession {
 public:
  Served(const fs::path& folder, const std::vector<std::string>& given) : ServedSession(Args(folder, given)) {}

 private:
  static std::vector<std::string> Args(const fs::path& folder, const std::vector<std::string>& given) {
    std::vector<std::string> args = {(folder / "input.exr").string()};
    for (const std::string& arg : given) args.push_back(arg.rfind("served/", 0) == 0 ? (folder / arg).string() : arg);
    return args;
  }
};

class ServeOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::path(VARNEL_TEST_OUTPUT) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(folder);
    fs::create_directories(folder / "served");
    fs::create_directories(folder / "again");
    WriteInput(folder / "input.exr");
  }

  // Runs Save's command line with its outputs in folder/again; its stderr.
  std::string RunAgain(std::string command) const {
    ReplaceAll(command, (folder / "served").string(), (folder / "again").string());
    command.replace(0, std::string("varnel").size(), VARNEL_PROGRAM);
    const fs::path errors = folder / "again.stderr";
    EXPECT_EQ(std::system((command + " 2> " + errors.string()).c_str()), 0) << command;
    return Bytes(errors);
  }

  fs::path folder;
};

TEST_F(ServeOptions, FileOptionsAreCarriedIntoSaveAndItsCommandLine) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> outputs;  // saved
    std::string shown;  // in the command line Save shows
    std::vector<std::pair<std::string, Written>> files;  // as read back
  };
  const Case cases[] = {
      {{"-o", "served/out.exr", "--lowfreq", "served/low.exr", "-d", "half", "--compression", "zip", "--lowfreq-type", "float"},
       {"Output", "LowFreq"},
       " -d half --compression zip ",
       {{"out.exr", {"half", "zip"}}, {"low.exr", {"float", "zip"}}}},
      {{"-o", "served/out.tif", "--highfreq", "served/high.tif", "--compression", "lzw", "-d", "uint16", "--highfreq-type", "float"},
       {"Output", "HighFreq"},
       " -d uint16 --compression lzw ",
       {{"out.tif", {"uint16", "lzw"}}, {"high.tif", {"float", "lzw"}}}},
      {{"-o", "served/out.exr", "--compression", "piz", "--output-type", "float"},
       {"Output"},
       " --compression piz ",
       {{"out.exr", {"float", "piz"}}}},
      {{"-o", "served/out.exr", "--out-colorspace", "sRGB"}, {"Output"}, " --out-colorspace sRGB ", {{"out.exr", {"half", "zip"}}}},
      {{"--highfreq", "served/high.exr", "--psd", "served/doc.psd", "--psd-type", "uint8"},
       {"HighFreq"},
       " --psd-type uint8 ",
       {{"high.exr", {"float", "zip"}}, {"doc.psd", {"uint8", ""}}}},
      // The layered file and the document hold every output, whichever are ticked.
      {{"-o", "served/out.exr", "--layers", "served/layers.exr", "--compression", "piz"},
       {"Output"},
       " --compression piz --layers ",
       // (the layered file's Output is half, its other layers float: OpenImageIO reads
       // it as float, the widest)
       {{"out.exr", {"half", "piz"}}, {"layers.exr", {"float", "piz"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    for (const char* sub : {"served", "again"}) {
      fs::remove_all(folder / sub);
      fs::create_directories(folder / sub);
    }
    Served served(folder, c.args);
    ServeSession& session = served.Session();
    const ServeSession::SaveReply reply = session.Save(session.Settings({{"Blend", "0.7"}}), c.outputs);
    EXPECT_NE((reply.commandLine + " ").find(c.shown), std::string::npos) << reply.commandLine;
    RunAgain(reply.commandLine);
    for (const auto& [name, expected] : c.files) {
      const fs::path saved = folder / "served" / name, again = folder / "again" / name;
      EXPECT_TRUE(fs::exists(saved)) << name;
      const std::string a = Bytes(saved), b = Bytes(again);
      size_t at = 0;
      while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
      EXPECT_TRUE(a == b) << name << " is the bytes of the command line shown: sizes " << a.size() << " and " << b.size()
                          << ", first difference at byte " << at;
      const Written read = ReadBack(saved);
      EXPECT_EQ(read.type, expected.type) << name;
      EXPECT_EQ(read.compression, expected.compression) << name;
    }
  }
}

TEST_F(ServeOptions, WhatServeCannotDoIsRefusedWhenItStarts) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-o", "served/out.exr", "--preview", "served/p.jpg"}, "--preview is for varnel itself"},
      {{"-o", "served/out.exr", "--layers", "served/l.tif"}, "--layers writes an OpenEXR file"},
      {{"--psd", "served/d.psd", "--colorspace", "hsv"}, "with --colorspace other than RGB"},
      {{"-o", "served/out.exr", "--out-colorspace", "nowhere"}, "--out-colorspace nowhere: no such colour space"},
      {{"-o", "served/out.exr", "--compression", "nothing-known"}, "nothing-known"},
  };
  for (const auto& [args, refusal] : cases) {
    std::string message;
    try {
      Served served(folder, args);
      ServeSession& session = served.Session();
      session.Save(session.Settings({}), {"Output"});  // a compression is checked per output, as by varnel
    } catch (const Failure& failure) {
      message = failure.what();
    }
    EXPECT_NE(message.find(refusal), std::string::npos) << "refused with: '" << message << "'";
  }
}

// Save's warnings are what the command line it shows prints for the same files.
TEST_F(ServeOptions, SaveTellsTheWarningsTheCommandLinePrints) {
  Served served(folder, {"-o", "served/out.png", "--highfreq", "served/high.png"});
  ServeSession& session = served.Session();
  const ServeSession::SaveReply reply = session.Save(session.Settings({{"Blend", "3"}, {"High", "2px"}}), {"Output", "HighFreq"});
  ASSERT_FALSE(reply.warnings.empty());
  EXPECT_TRUE(std::any_of(reply.warnings.begin(), reply.warnings.end(),
                          [](const std::string& warning) { return warning.find("out.png: ") != std::string::npos &&
                                                                  warning.find(" were clipped") != std::string::npos; }));
  std::vector<std::string> printed;
  std::istringstream lines(RunAgain(reply.commandLine));
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("varnel: warning: ", 0) == 0) printed.push_back(line.substr(17));
  std::vector<std::string> told = reply.warnings;
  for (std::string& warning : told) ReplaceAll(warning, (folder / "served").string(), (folder / "again").string());
  // The outputs are written side by side, so their lines come in either order.
  std::sort(told.begin(), told.end());
  std::sort(printed.begin(), printed.end());
  EXPECT_EQ(told, printed);
  // A save within range warns of nothing.
  EXPECT_EQ(session.Save(session.Settings({}), {"Output"}).warnings, std::vector<std::string>{});
}

}  // namespace

// Plug-ins that go wrong, as varnel shows them: a file that fails to load is reported
// by name as a warning and skipped, and the run goes on with the rest; a tool whose
// constructor throws is an error (exit code 1) naming the tool and the reason, and no
// file is written.

#include <gtest/gtest.h>

#include <fstream>

#include "tests/app/Harness.h"

namespace {

TEST(Faults, PluginsThatFailAsVarnelSeesThem) {
  struct Case {
    const char* name;
    std::vector<std::string> plugins;  // copied into the plug-in folder
    std::vector<std::string> args;     // after the input and output
    int code;
    size_t lines;                       // of stderr
    std::vector<std::string> messages;  // found in stderr in this order
  };
  const std::string quorlin = QUORLIN_PLUGIN, unbound = UNBOUND_PLUGIN;
  const std::string throwing = FAULT_PLUGIN_FOLDER "/ThrowingStd.plugin";
  const std::string throwingOther = FAULT_PLUGIN_FOLDER "/ThrowingOther.plugin";
  const Case cases[] = {
      {"a file that is no plug-in, beside the tool", {quorlin, "Broken.plugin"}, {}, 0, 1,
       {"varnel: warning: ", "Broken.plugin"}},
      {"a file that is no plug-in, alone", {"Broken.plugin"}, {}, 1, 2,
       {"varnel: warning: ", "Broken.plugin", "varnel: error: no plug-in registers the tool Tavrin.Quorlin"}},
      {"a symbol nothing defines", {quorlin, unbound}, {}, 0, 1, {"varnel: warning: ", "Unbound.plugin"}},
      {"a constructor that throws", {quorlin, throwing}, {"--tool", "Test.ThrowingStd"}, 1, 1,
       {"varnel: error: cannot create the tool Test.ThrowingStd: the tool refuses to start"}},
      {"a constructor that throws what is no std::exception", {quorlin, throwingOther}, {"--tool", "Test.ThrowingOther"}, 1, 1,
       {"varnel: error: cannot create the tool Test.ThrowingOther: "}},
      {"a throwing tool that is not asked for", {quorlin, throwing, throwingOther}, {}, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scratch scratch;
    WritePicture(scratch / "in.png", MakePicture(8, 6, {"R", "G", "B"}, OIIO::TypeUInt8));
    fs::create_directory(scratch / "plugins");
    for (const std::string& plugin : c.plugins) {
      const fs::path to = scratch / "plugins" / fs::path(plugin).filename();
      if (fs::path(plugin).has_parent_path()) {
        fs::copy_file(plugin, to);
      } else {
        std::ofstream file(to, std::ios::binary);
        file << "this is not a plug-in";
      }
    }
    std::vector<std::string> args{"in.png", "-o", "out.png", "--plugins", (scratch / "plugins").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult run = Varnel(scratch.Path(), args);
    EXPECT_EQ(run.code, c.code) << run.err;
    EXPECT_EQ(run.signal, 0) << run.err;
    size_t at = 0;
    for (const std::string& message : c.messages) {
      at = run.err.find(message, at);
      EXPECT_NE(at, std::string::npos) << "no '" << message << "' in:\n" << run.err;
      if (at == std::string::npos) break;
    }
    EXPECT_EQ(run.ErrorLines().size(), c.lines) << run.err;
    EXPECT_EQ(fs::exists(scratch / "out.png"), c.code == 0) << run.err;
  }
}

}  // namespace

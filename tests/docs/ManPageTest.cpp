// The manual pages varnel-docs made at build time, read back by man and groff (not by
// us): each renders without a warning, and names every option of varnel's own table
// and every control, input and output the tool declares, as loaded from the build's
// plug-in folder. So a new option or control that the help leaves out fails here. And
// the words the completion offers, held to the parser.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "frame/CommandLine.h"
#include "host/Link.h"
#include "frame/LoadTool.h"
#include "frame/ToolOptions.h"
#include "frame/ToolSource.h"
#include "support/Console.h"

namespace fs = std::filesystem;

namespace {

struct Ran {
  int code;
  std::string out, err;
};

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

Ran Shell(const std::string& command) {
  const fs::path out = fs::temp_directory_path() / ("varnel-man-" + std::to_string(::getpid()) + ".out");
  const fs::path err = fs::path(out).replace_extension(".err");
  const int status = std::system((command + " >" + out.string() + " 2>" + err.string()).c_str());
  Ran run{WEXITSTATUS(status), Slurp(out), Slurp(err)};
  fs::remove(out);
  fs::remove(err);
  return run;
}

// The option as a word of the rendered page: not a prefix of a longer option.
bool Names(const std::string& text, const std::string& option) {
  for (size_t at = text.find(option); at != std::string::npos; at = text.find(option, at + 1)) {
    const size_t end = at + option.size();
    const bool startsWord = at == 0 || text[at - 1] == ' ' || text[at - 1] == '\n' || text[at - 1] == '(' ||
                            text[at - 1] == '[' || text[at - 1] == ',';
    const bool endsWord = end == text.size() || !(std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-');
    if (startsWord && endsWord) return true;
  }
  return false;
}

}  // namespace

TEST(ManPages, RenderWithoutWarningsAndNameEveryOption) {
  // The tool lives as long as its source (the plug-in stays loaded): this test's.
  ToolSource source;
  Console console;
  const LoadedTool loaded = LoadTool(source, ScanForLoading({"--plugins", VARNEL_PLUGINS}), console);
  const ToolOptions& tool = loaded.options;
  ASSERT_FALSE(tool.controls.empty());
  std::vector<std::string> everyOption;
  for (const OwnOptionFacts& own : OwnOptionList()) {
    everyOption.push_back(own.name);
    if (!own.shortName.empty()) everyOption.push_back(own.shortName);
  }
  std::vector<std::string> controls;
  for (const ControlOption& control : tool.controls) controls.push_back(control.option);
  everyOption.insert(everyOption.end(), controls.begin(), controls.end());
  if (tool.radius) everyOption.push_back(tool.radius->value.option);
  for (const auto* links : {&tool.inputs, &tool.outputs})
    for (const LinkOption& link : *links)
      if (!link.option.empty()) everyOption.push_back(link.option);

  struct Case {
    const char* page;
    std::vector<std::string> names;  // what the rendered page must name
  };
  const std::vector<Case> cases = {
      {"varnel.1", everyOption},
      {"varnel-serve.1", {"--listen", "--colorconfig", "--mask", "--plugins", "-d", "varnel-recombine(1)"}},
      {"varnel-recombine.1", [&] {
         std::vector<std::string> names = controls;
         for (const char* own : {"--lowfreq", "--highfreq", "--layers", "--input", "-o", "--mask", "--colorconfig"})
           names.push_back(own);
         return names;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    const fs::path page = fs::path(VARNEL_DOCS_DIR) / c.page;
    ASSERT_TRUE(fs::exists(page));
    const Ran groff = Shell("groff -man -ww -z " + page.string());
    EXPECT_EQ(groff.code, 0);
    EXPECT_EQ(groff.err, "");
    // The installed form, gzipped; a wide page, so that no option is broken at a line's end.
    const Ran man = Shell("LC_ALL=C.UTF-8 MANWIDTH=400 MAN_KEEP_FORMATTING= man --warnings -E ascii -l " + page.string() + ".gz");
    EXPECT_EQ(man.code, 0);
    EXPECT_EQ(man.err, "");
    ASSERT_NE(man.out.find("NAME"), std::string::npos) << man.out;
    for (const std::string& name : c.names) EXPECT_TRUE(Names(man.out, name)) << name << " is not in " << c.page << ":\n" << man.out;
  }
}

// The words the completion offers for an option are words its parser takes: varnel's
// own (-d's types, --mask-channel's channels, --psd-type, --verify), the tool's combo
// entries, on and off for its checkboxes, and an output's own type. A word the
// completion offers and varnel refuses fails here, as does one the parser renamed.
TEST(Completion, OffersOnlyWordsTheParserTakes) {
  ToolSource source;
  Console console;
  const LoadedTool loaded = LoadTool(source, ScanForLoading({"--plugins", VARNEL_PLUGINS}), console);
  const ToolOptions& tool = loaded.options;
  std::vector<std::pair<std::string, std::string>> offered;  // option, word
  std::vector<std::string> types;
  for (const OwnOptionFacts& own : OwnOptionList()) {
    EXPECT_EQ(own.value == OptionValue::Words, !own.words.empty()) << own.name;
    for (const std::string& word : own.words) offered.emplace_back(own.name, word);
    if (own.name == "--data-type") types = own.words;
  }
  ASSERT_FALSE(types.empty());
  bool combo = false, checkbox = false;
  for (const ControlOption& control : tool.controls) {
    if (control.kind == ControlKind::Combo) {
      combo = true;
      for (const std::string& entry : control.input->Description.ComboEntries) offered.emplace_back(control.option, entry);
    }
    if (control.kind == ControlKind::Checkbox) {
      checkbox = true;
      offered.emplace_back(control.option, "on");
      offered.emplace_back(control.option, "off");
    }
  }
  EXPECT_TRUE(combo && checkbox) << "the tool has no combo or no checkbox to complete";
  for (const LinkOption& link : tool.outputs)
    if (!link.option.empty())
      for (const std::string& type : types) offered.emplace_back(link.option + "-type", type);
  for (const auto& [option, word] : offered) {
    SCOPED_TRACE(option + " " + word);
    EXPECT_NO_THROW(Parse({option, word, "in.exr", "-o", "out.exr"}, tool));
    EXPECT_NO_THROW(Parse({option + "=" + word, "in.exr", "-o", "out.exr"}, tool));
  }
}

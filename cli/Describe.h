#pragma once

#include <string>
#include <utility>
#include <vector>

#include "frame/ToolOptions.h"
#include "support/HelpPage.h"

class Operator;

// The texts varnel prints about the tool, all made from its declarations.

struct ToolIdentity {
  std::string classID;
  std::string file;  // the plug-in file's name
  std::vector<std::pair<std::string, std::string>> version;
  // From the class's registry record, as a host's tool menu shows the tool; "" when
  // the record has none.
  std::string name = "";
  std::string author = "";
  std::string description = "";
};

// --describe: the tool's panel as text. Its name, author and description; its pages in
// order, each control with its option, kind, label, ID, combo entries, range, starting
// value and meaning; then its image inputs and outputs; then the plug-in's version
// entries.
std::string DescribeText(const Operator& tool, const ToolOptions& options, const ToolIdentity& identity);

// --help, and the manual page varnel(1) made from the same rows. Each control with its
// meaning, range and starting value. Without the tool (it could not be loaded) its
// options are left out and `missing` says why.
HelpPage MainHelpPage(const ToolOptions* options, const std::string& classID, const std::string& missing);
std::string HelpText(const ToolOptions* options, const std::string& classID, const std::string& missing);

// --version: varnel's, the image library's, and the tool's (its name, author and
// description, and its plug-in's version entries) when loaded.
std::string VersionText(const ToolIdentity* identity);

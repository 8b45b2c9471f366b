/*
 * Builds a ServeSession from an argument list in two passes: a first scan finds the plug-ins to
 * load and the tool to create, and the full parse then runs against that tool's own options.
 */
#pragma once

// varnel serve's session as `varnel serve --plugins PLUG-INS ARGS...` makes it, with the
// real plug-in, for the session's tests.

#include <memory>
#include <string>
#include <vector>

#include "frame/CommandLine.h"
#include "frame/ToolSource.h"
#include "serve/ServeSession.h"
#include "support/Console.h"

class ServedSession {
 public:
  explicit ServedSession(const std::vector<std::string>& given, size_t memoryLimit = size_t{1} << 30) {
    std::vector<std::string> args = {"--plugins", VARNEL_PLUGINS};
    args.insert(args.end(), given.begin(), given.end());
    const CommandLine first = ScanForLoading(args);
    source_.Load(PluginFolders(first), console_);
    Operator& tool = source_.Create(first.toolClass);
    options_ = OptionsOf(tool, first.toolClass, OwnOptionNames());
    session_ = std::make_unique<ServeSession>(tool, source_.ClassID(), options_, Parse(args, options_), console_, memoryLimit);
  }
  ServeSession& Session() { return *session_; }

 private:
  // Members are destroyed in reverse order, so the session goes before the options, source and
  // console it was built from.
  Console console_;
  ToolSource source_;
  ToolOptions options_;
  std::unique_ptr<ServeSession> session_;
};

#pragma once

#include <string>
#include <vector>

#include "support/Failure.h"
#include "support/HelpPage.h"

class Console;

// `varnel serve INPUT [-o OUTPUT] [--lowfreq FILE] [--highfreq FILE] [--listen ADDRESS[:PORT]]
// [options]`: serves the tool's panel and a viewer of its layers on a local address,
// printed on stdout with its access token, until SIGINT or SIGTERM. It listens on
// 127.0.0.1 unless --listen names another address. The tool's options set the panel's
// starting values; -d, --plugins, --tool, --threads, --max-memory, -q and -v work as
// on the command line. `args` are those after "serve".
ExitCode RunServe(const std::vector<std::string>& args, Console& console);
// Its --help, and the manual page varnel-serve(1) made from the same rows.
HelpPage ServeHelpPage();

// Where to listen: "ADDRESS", "ADDRESS:PORT", "[IPV6]:PORT" or ":PORT"; 127.0.0.1 and
// a free port by default. A Usage Failure for anything else.
struct ListenAddress {
  std::string address = "127.0.0.1";
  int port = 0;
};
ListenAddress ParseListenAddress(const std::string& text);

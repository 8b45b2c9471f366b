/*
 * Carries `varnel serve` from its arguments to a running server and back to an exit code. RunServe
 * takes --listen out of the arguments, loads the tool, parses the rest against that tool's
 * options, then builds the session and the server on top of it. It binds before printing the URL,
 * because the port may have been picked by the system, and stays in Run until the server stops.
 * Bad arguments and a failed bind are thrown as failures, not returned.
 */
#include "serve/ServeCommand.h"

#include <OpenImageIO/imageio.h>

#include <arpa/inet.h>

#include <algorithm>
#include <memory>

#include "frame/CommandLine.h"
#include "frame/LoadTool.h"
#include "frame/ToolSource.h"
#include "host/Image.h"
#include "host/ThreadPool.h"
#include "serve/AccessToken.h"
#include "serve/ServeServer.h"
#include "serve/ServeSession.h"
#include "serve/StopOnSignal.h"
#include "support/Console.h"
#include "support/HelpPage.h"
#include "support/Text.h"

namespace {

bool IsLoopback(const std::string& address) {
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return address == "::1";
}

bool IsWildcard(const std::string& address) { return address == "0.0.0.0" || address == "::"; }

std::string UrlHost(const std::string& address) {
  if (IsWildcard(address)) return "127.0.0.1";
  return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

}  // namespace

HelpPage ServeHelpPage() {
  HelpPage page;
  page.name = "varnel-serve";
  page.summary = "the tool's panel and a viewer of its layers, in a browser";
  page.seeAlso = {"varnel", "varnel-recombine"};
  page.usage = {"varnel serve INPUT [-o OUTPUT] [--lowfreq FILE] [--highfreq FILE] [--listen ADDRESS[:PORT]] [options]",
                "varnel serve FRAMES.#.exr -o OUTPUT.#.exr [...] [--frames LIST] [options]"};
  page.intro = {
      "Serves the tool's panel and a viewer of its layers to a browser, on a local address\n"
      "printed with its access token. Save writes the outputs named here, as varnel would\n"
      "with the command line it shows; nothing else is read or written.",
      "A sequence, as for varnel: the frames on disk or --frames, each output named with a\n"
      "frame number field; the page steps and plays the frames, Save frame writes the one\n"
      "shown and Save sequence every frame, as the command line's sequence run does."};
  // A row with an empty first cell continues the text of the row above it.
  TextTable& rows = page.options;
  rows.Row({"--listen ADDRESS[:PORT]", "listen there (default 127.0.0.1 and a free port); any"});
  rows.Row({"", "address but loopback lets other machines try the token"});
  rows.Row({"tool options", "starting values of the panel (varnel --help lists them)"});
  rows.Row({"--colorconfig FILE", "colour management, as for varnel, with"});
  rows.Row({"", "--in-colorspace and --working-space; the panel"});
  rows.Row({"", "offers the config's spaces as the working space"});
  rows.Row({"-d TYPE", "how Save writes the files, as varnel would (and in"});
  rows.Row({"", "the command line shown), with --output-type and the"});
  rows.Row({"", "others, --compression, --verify and --out-colorspace"});
  rows.Row({"--mask FILE", "as for varnel, with its options: in the picture as"});
  rows.Row({"", "in the files"});
  rows.Row({"--layers FILE.exr", "written by each Save too, as varnel writes it, as"});
  rows.Row({"", "are --psd FILE.psd and --psd-type"});
  rows.Row({"--plugins DIR", "as for varnel, as are --tool, --threads, -q and -v"});
  rows.Row({"--max-memory SIZE", "as for varnel; also bounds the frames and renders kept"});
  rows.Row({"-h, --help", "print this, and exit"});
  page.closing = {"Ctrl-C or SIGTERM stops it (exit 0), once the request being answered is done."};
  return page;
}

ListenAddress ParseListenAddress(const std::string& text) {
  ListenAddress listen;
  if (text.empty()) throw UsageError("--listen takes ADDRESS[:PORT], not an empty value");
  std::string address = text;
  std::string port;
  // Brackets mark where an IPv6 address ends: "[::1]:8080" gives address "::1" and port "8080",
  // while "[::1]" leaves the port empty and so at its default.
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos) throw UsageError("--listen: no ']' in " + text);
    address = text.substr(1, close - 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') throw UsageError("--listen takes ADDRESS[:PORT], not '" + text + "'");
      port = text.substr(close + 2);
    }
  } else if (std::count(text.begin(), text.end(), ':') == 1) {
    // Exactly one colon means a port follows. A bare "::1" has two and falls through, taken whole
    // as the address.
    const size_t colon = text.find(':');
    address = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  // ":8080" names just a port, so the default address stays.
  if (address.empty()) address = listen.address;
  in_addr v4{};
  in6_addr v6{};
  // inet_pton accepts literals and looks up no names, so "localhost" is refused here.
  if (inet_pton(AF_INET, address.c_str(), &v4) != 1 && inet_pton(AF_INET6, address.c_str(), &v6) != 1)
    throw UsageError("--listen takes an IP address, such as 127.0.0.1 or ::1, not '" + address + "'");
  listen.address = address;
  if (!port.empty()) {
    auto number = ParseInteger(port, 0, 65535);
    if (!number) throw UsageError("--listen: the port must be a whole number from 0 to 65535, not '" + port + "'");
    listen.port = static_cast<int>(*number);
  }
  return listen;
}

ExitCode RunServe(const std::vector<std::string>& given, Console& console) {
  StopOnSignal stopOnSignal;
  // --listen is serve's own; the rest is the command line's.
  ListenAddress listen;
  std::vector<std::string> args;
  for (size_t i = 0; i < given.size(); ++i) {
    // From "--" on, everything is passed along unread, the "--" included, so that a later
    // "--listen" there is left to Parse as an ordinary argument.
    if (given[i] == "--") {
      args.insert(args.end(), given.begin() + static_cast<long>(i), given.end());
      break;
    }
    if (given[i] == "--listen") {
      if (i + 1 >= given.size()) throw UsageError("--listen needs a value");
      // Steps over the value as well, so it does not end up among the tool's arguments. When
      // --listen is given twice, the last one holds.
      listen = ParseListenAddress(given[++i]);
    } else if (given[i].rfind("--listen=", 0) == 0) {
      // 9 is the length of "--listen=".
      listen = ParseListenAddress(given[i].substr(9));
    } else {
      args.push_back(given[i]);
    }
  }

  // The arguments are read twice: the tool's own options are unknown until it is loaded, so this
  // first scan finds what loading needs, and Parse below reads them all against the loaded
  // options.
  const CommandLine first = ScanForLoading(args);
  console.SetLevel(first.level);
  // Answered before LoadTool, so the help needs no tool that loads.
  if (first.help) {
    console.Print(HelpPageText(ServeHelpPage()));
    return ExitCode::Success;
  }
  ToolSource source;
  const LoadedTool loaded = LoadTool(source, first, console);
  Operator& tool = *loaded.tool;
  const ToolOptions& options = loaded.options;
  const CommandLine line = Parse(args, options);
  if (line.describe || line.version) throw UsageError("varnel serve: --describe and --version are varnel's own, without serve");
  if (line.threads) {
    ThreadPool::Global().Resize(*line.threads);
    OIIO::attribute("threads", *line.threads);
  }
  // Without --max-memory the limit already in force is kept, and the session gets the same number.
  const size_t memoryLimit = line.maxMemory.value_or(Image::MemoryLimit());
  Image::SetMemoryLimit(memoryLimit);

  // The session refers to the tool and the server to the session, so this order of declaration
  // also makes them go away in the right order, the server first.
  ServeSession session(tool, source.ClassID(), options, line, console, memoryLimit);
  const std::string token = NewAccessToken();
  ServeServer server(session, token, console);
  // The port actually bound, which differs from listen.port when that is 0. The URL below must use
  // this one.
  const int port = server.Bind(listen.address, listen.port);
  if (port < 0)
    throw Failure(ExitCode::Usage, "cannot listen on " + UrlHost(listen.address) + ":" + std::to_string(listen.port) +
                                       " (in use, or not an address of this machine)");
  if (!IsLoopback(listen.address))
    console.Warning("listening on " + listen.address + ", beyond this machine: anyone who has the address can use it");
  bool served = false;
  {
    // The block ends the attachment as soon as Run returns, while the server still exists, so a
    // later signal is not passed to a destroyed server.
    const StopOnSignal::Attached stoppable(stopOnSignal, server);
    console.Print("varnel: serving " + line.positional.front() + " at http://" + UrlHost(listen.address) + ":" +
                  std::to_string(port) + "/?token=" + token + " (Ctrl-C stops)\n");
    served = server.Run();
  }
  if (!served) throw ProcessingError("the server stopped: cannot accept connections");
  console.Note("stopped");
  return ExitCode::Success;
}

// The server in process, with the real plug-in, over HTTP from httplib's client.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "frame/CommandLine.h"
#include "frame/ToolSource.h"
#include "serve/ServeServer.h"
#include "serve/ServeSession.h"
#include "support/Console.h"

namespace fs = std::filesystem;

namespace {

// The width has to differ from ServeSession::ProxyWidth, because the render test tells a full
// picture from a proxy by width alone.
constexpr int Width = 1200, Height = 60;  // wider than the proxy

// Wipes the folder before making it, so that files left by an earlier run cannot upset the checks
// on what a save wrote.
fs::path Folder(const std::string& name) {
  const fs::path folder = fs::path(VARNEL_TEST_OUTPUT) / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// Writes sine waves whose frequency across x is 1, 2 and 3 times a base for the three channels, so
// the channels differ. Values stay within 0.5 plus or minus 0.4, that is 0.1 to 0.9. A failed
// ASSERT returns from this helper only, not from SetUp.
void WriteInput(const fs::path& path) {
  std::vector<float> pixels(static_cast<size_t>(Width) * Height * 3);
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x)
      for (int c = 0; c < 3; ++c)
        pixels[(static_cast<size_t>(y) * Width + x) * 3 + c] = 0.5f + 0.4f * std::sin(0.05f * static_cast<float>(x * (c + 1)) + 0.3f * static_cast<float>(y));
  // OpenImageIO picks the writer from the path's extension; write_image converts the floats to the
  // half type given in the spec.
  auto out = OIIO::ImageOutput::create(path.string());
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->open(path.string(), OIIO::ImageSpec(Width, Height, 3, OIIO::TypeDesc::HALF)));
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()));
  ASSERT_TRUE(out->close());
}

// Returns a connected descriptor that the caller must close, or -1 with nothing left open.
int ConnectToLoopback(int port) {
  const int socketFd = socket(AF_INET, SOCK_STREAM, 0);
  if (socketFd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(socketFd);
    return -1;
  }
  return socketFd;
}

// What the server sends back to `request` written as is, until it closes the
// connection (or a minute passes: the test then fails on what came).
std::string Exchange(int port, const std::string& request) {
  const int socketFd = ConnectToLoopback(port);
  if (socketFd < 0) return "";
  // The limit holds for a single recv, not for the whole exchange. A request without "Connection:
  // close" may leave the connection open and so wait it out.
  timeval minute{60, 0};
  setsockopt(socketFd, SOL_SOCKET, SO_RCVTIMEO, &minute, sizeof minute);
  std::string reply;
  // MSG_NOSIGNAL makes a send to a closed connection return an error instead of raising SIGPIPE,
  // which would end the whole test program. After a short send nothing is read and the reply stays
  // empty.
  if (send(socketFd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[65536];
    // recv gives 0 once the server has closed and -1 on an error or the timeout; both end the loop
    // and keep what came before.
    for (ssize_t got; (got = recv(socketFd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<size_t>(got));
  }
  close(socketFd);
  return reply;
}

// The status starts at offset 9, just past "HTTP/1.1 ", and atoi stops at the space after it:
// "HTTP/1.1 403 Forbidden" gives 403. An empty reply gives -1, which matches no status a test
// expects.
int StatusOf(const std::string& reply) { return reply.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(reply.c_str() + 9) : -1; }
std::string BodyOf(const std::string& reply) {
  // The first blank line ends the head, and the body starts 4 bytes on, past both line ends. It is
  // taken as sent, with no chunked decoding.
  const size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? "" : reply.substr(end + 4);
}

// The width of a picture the server sent, read back by OpenImageIO.
int PictureWidth(const std::string& body, const char* extension) {
  // The memory reader points into these bytes rather than copying them. They are declared first,
  // so they outlive both the reader and the input that uses it.
  std::vector<unsigned char> bytes(body.begin(), body.end());
  OIIO::Filesystem::IOMemReader memory(bytes.data(), bytes.size());
  auto in = OIIO::ImageInput::create(extension);
  if (!in) return -1;
  in->set_ioproxy(&memory);
  OIIO::ImageSpec spec;
  if (!in->open(std::string("picture.") + extension, spec)) return -1;
  // Reading the pixels asks more than a good header: a picture whose pixels fail to decode gives
  // -1 even if its header has the right width.
  std::vector<unsigned char> pixels(spec.image_bytes());
  if (!in->read_image(0, 0, 0, -1, OIIO::TypeDesc::UINT8, pixels.data())) return -1;
  return spec.width;
}

// Runs a ServeServer on a thread of its own for each test, over a session made from the command
// line in SetUp. googletest makes a new fixture for each test, so no render or setting carries
// over from one to the next.
class Server : public ::testing::Test {
 protected:
  void SetUp() override {
    // Naming the folder after the test keeps tests that run at the same time in separate processes
    // from wiping each other's files.
    folder = Folder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    WriteInput(folder / "input.exr");
    // Only one output gets a file, through -o; the panel and save tests count on LowFreq having
    // none. They also look for the 0.8 given to --blend.
    const std::vector<std::string> args = {"--plugins", VARNEL_PLUGINS, (folder / "input.exr").string(), "-o",
                                           (folder / "output.exr").string(), "--blend", "0.8"};
    // The options to parse with exist only once the tool is created, so a scan for the plug-in
    // folders and tool class has to come before the full parse.
    const CommandLine first = ScanForLoading(args);
    source.Load(PluginFolders(first), console);
    tool = &source.Create(first.toolClass);
    options = OptionsOf(*tool, first.toolClass, OwnOptionNames());
    line = Parse(args, options);
    session = std::make_unique<ServeSession>(*tool, source.ClassID(), options, line, console, size_t{1} << 30);
    server = std::make_unique<ServeServer>(*session, token, console);
    // Port 0 lets the system choose a free port, so test runs side by side do not collide. Bind
    // returns the port chosen, which the tests need for their Host headers.
    port = server->Bind("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    // The thread writes served, and TearDown reads it only after join, so the flag needs no lock.
    serving = std::thread([this] { served = server->Run(); });
  }
  void TearDown() override {
    // Stop has to come before join, which waits for Run to return.
    server->Stop();
    serving.join();
    EXPECT_TRUE(served);
  }

  // Each call makes a new client, so requests from several threads share none. The long read
  // timeout is for renders, whose reply carries the outcome and so comes only when they have
  // ended.
  httplib::Client Client() const {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60, 0);
    return client;
  }
  // Sends the token as a header; the page, style and picture requests put it in the query instead.
  httplib::Headers Authorised() const { return {{"X-Varnel-Token", token}}; }
  std::string Host() const { return "127.0.0.1:" + std::to_string(port); }
  nlohmann::json PostJson(const std::string& path, const nlohmann::json& body, int expected = 200) const {
    auto reply = Client().Post(path.c_str(), Authorised(), body.dump(), "application/json");
    // EXPECT and an early return stand in for ASSERT, which googletest allows only in functions
    // that return void.
    EXPECT_TRUE(reply);
    if (!reply) return {};
    EXPECT_EQ(reply->status, expected) << reply->body;
    // Refusals have to be JSON as well as successes, since parse throws on anything else.
    return nlohmann::json::parse(reply->body);
  }

  fs::path folder;
  // From here to the server, each member is used by a later one. Destruction runs in reverse, so
  // the server goes before the session, and the session before its tool's source and the console.
  Console console;
  ToolSource source;
  Operator* tool = nullptr;
  ToolOptions options;
  CommandLine line;
  std::unique_ptr<ServeSession> session;
  std::unique_ptr<ServeServer> server;
  const std::string token = "feedc0de" "feedc0de" "feedc0de" "feedc0de";
  int port = -1;
  std::thread serving;
  bool served = false;
};

TEST_F(Server, ThePanelIsTheToolsDeclarationsWithTheStartingValuesGiven) {
  auto reply = Client().Get("/api/panel", Authorised());
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 200);
  const nlohmann::json panel = nlohmann::json::parse(reply->body);
  EXPECT_EQ(panel["pages"], nlohmann::json({"Settings", "Channels"}));
  std::vector<std::string> ids;
  for (const auto& control : panel["controls"]) ids.push_back(control["id"]);
  // The order matters too: the checks below go by position, where 4 is High and 5 is Blend. A
  // control added before them shifts both.
  EXPECT_EQ(ids, (std::vector<std::string>{"Colorspace", "Hue", "Sat", "Val", "High", "Blend", "Low", "2019byTavrin",
                                           "Red", "Green", "Blue"}));
  EXPECT_EQ(panel["controls"][5]["startText"], "0.8");  // --blend 0.8 on serve's command line
  EXPECT_EQ(panel["controls"][4]["size"], true);
  EXPECT_EQ(panel["tool"]["name"], "Varnel");
  EXPECT_EQ(panel["input"]["width"], Width);
  EXPECT_EQ(panel["input"]["proxyWidth"], ServeSession::ProxyWidth);
  EXPECT_EQ(panel["outputs"][0]["file"], (folder / "output.exr").string());
  // The second output was given no file on the command line, so the panel sends null rather than
  // leaving the key out or making up a name.
  EXPECT_TRUE(panel["outputs"][1]["file"].is_null());
}

TEST_F(Server, RendersFullAndProxyAndSendsTheirLayers) {
  for (const bool proxy : {false, true}) {
    const nlohmann::json render = PostJson("/api/render", {{"settings", {{"High", "6px"}, {"Low", "0.02"}}}, {"proxy", proxy}});
    ASSERT_EQ(render["outcome"], "done");
    EXPECT_EQ(render["width"], proxy ? ServeSession::ProxyWidth : Width);
    // Four layers in two formats for each of the two renders make 16 pictures. Only status,
    // decoding and width are checked, not what the gain does to the pixels.
    for (const char* layer : {"Output", "LowFreq", "HighFreq", "Input"})
      for (const char* format : {"jpg", "png"}) {
        const std::string path = "/api/picture?layer=" + std::string(layer) + "&id=" + std::to_string(render["id"].get<int>()) +
                                 "&gain=4&format=" + format + "&token=" + token;
        // No token header is sent here, so the token in the query has to be enough.
        auto picture = Client().Get(path.c_str());
        ASSERT_TRUE(picture);
        ASSERT_EQ(picture->status, 200) << path;
        EXPECT_EQ(PictureWidth(picture->body, format), proxy ? ServeSession::ProxyWidth : Width) << path;
      }
  }
  // An id that names no render gets 404, not the latest picture.
  auto unknown = Client().Get(("/api/picture?layer=Output&id=999&token=" + token).c_str());
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
}

TEST_F(Server, BadSettingsAreRefusedAsTheCommandLineRefusesThem) {
  const nlohmann::json bad = PostJson("/api/render", {{"settings", {{"Blend", "lots"}}}}, 400);
  // The client sent the control's id, Blend, yet the message names the option, --blend, as the
  // command line would.
  EXPECT_EQ(bad["error"], "--blend takes a number, not 'lots'");
  EXPECT_EQ(PostJson("/api/render", {{"settings", {{"Nothing", "1"}}}}, 400)["error"], "the tool has no control Nothing");
  // Beyond the slider's range is passed on, as on the command line.
  EXPECT_EQ(PostJson("/api/render", {{"settings", {{"Blend", "7"}, {"Colorspace", "hsv"}}}})["outcome"], "done");
  // Goes round PostJson, which can only send well-formed JSON.
  auto notJson = Client().Post("/api/render", Authorised(), "{", "application/json");
  ASSERT_TRUE(notJson);
  EXPECT_EQ(notJson->status, 400);
}

TEST_F(Server, ConcurrentRendersEndDoneOrSupersededAndTheLastIsDone) {
  std::vector<std::thread> clients;
  // Sized before the threads start, so that each writes an element of its own and none is moved by
  // growth.
  std::vector<std::string> outcomes(8);
  for (int i = 0; i < 8; ++i) {
    // i is captured by value because the loop goes on changing it while the threads run.
    clients.emplace_back([&, i] {
      // The values run from "0.001000" to "0.008000", so no two requests ask for the same render.
      outcomes[i] = PostJson("/api/render", {{"settings", {{"High", std::to_string(0.001 * (i + 1))}}}})["outcome"];
    });
    // The short gap spreads the requests out, so that later ones can arrive while an earlier one
    // is still rendering.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  for (auto& client : clients) client.join();
  for (const std::string& outcome : outcomes) EXPECT_TRUE(outcome == "done" || outcome == "superseded") << outcome;
  // The other clients have been joined, so nothing is left that could supersede this render: it
  // must be done.
  EXPECT_EQ(PostJson("/api/render", {{"settings", nlohmann::json::object()}})["outcome"], "done");
}

TEST_F(Server, SurvivesAClientThatLeavesMidRender) {
  const std::string body = nlohmann::json({{"settings", {{"High", "0.01"}, {"Low", "0.1"}}}}).dump();
  for (int i = 0; i < 4; ++i) {
    const int socketFd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(socketFd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Written by hand because Exchange would wait for the reply, and this client must leave
    // without it. Content-Length matches the body, so the server gets a complete request.
    const std::string request = "POST /api/render HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nX-Varnel-Token: " + token + "\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    ASSERT_EQ(send(socketFd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    // Gives the server a moment to read the request and start on it before the connection closes.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    close(socketFd);
  }
  // The server still answers; a render of a client that left may still arrive after
  // this one and supersede it, so it is asked again until one is done.
  std::string outcome;
  // The limit of 20 attempts turns a server that never finishes a render into a failure rather
  // than an endless loop.
  for (int attempt = 0; attempt < 20 && outcome != "done"; ++attempt) outcome = PostJson("/api/render", {{"proxy", true}})["outcome"];
  EXPECT_EQ(outcome, "done");
}

TEST_F(Server, SaveWritesOnlyTheOutputsNamedAndShowsTheCommandLine) {
  const nlohmann::json saved = PostJson("/api/save", {{"settings", {{"High", "3px"}}}, {"outputs", {"Output"}}});
  EXPECT_EQ(saved["files"], nlohmann::json({(folder / "output.exr").string()}));
  // The command line joins what serve was given with what the save sent: --high comes from the
  // request, --blend 0.8 from SetUp. High stands before Blend, as in the panel.
  EXPECT_EQ(saved["commandLine"], "varnel --plugins " + std::string(VARNEL_PLUGINS) + " " + (folder / "input.exr").string() +
                                      " --high 3px --blend 0.8 -o " + (folder / "output.exr").string());
  EXPECT_TRUE(fs::exists(folder / "output.exr"));
  EXPECT_EQ(PostJson("/api/save", {{"outputs", {"LowFreq"}}}, 400)["error"],
            "no file was named for the output LowFreq on varnel serve's command line");
  // A path is not an output's name, so a client cannot choose a file that serve's command line did
  // not name.
  EXPECT_EQ(PostJson("/api/save", {{"outputs", {(folder / "other.exr").string()}}}, 400).count("error"), 1u);
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path().filename().string());
  std::sort(files.begin(), files.end());
  // The listing shows that the two refused saves created nothing and that the good one left no
  // extra file behind.
  EXPECT_EQ(files, (std::vector<std::string>{"input.exr", "output.exr"}));
}

// The host's working space (colour management): offered from the colour config in use,
// rendered in, and saved as the command line the panel shows, to its bytes.
TEST_F(Server, TheWorkingSpaceIsOfferedRenderedInAndSavedAsTheCommandLineDoes) {
  const nlohmann::json panel = nlohmann::json::parse(Client().Get("/api/panel", Authorised())->body);
  ASSERT_TRUE(panel.contains("colour")) << panel.dump();
  EXPECT_NE(std::find(panel["colour"]["spaces"].begin(), panel["colour"]["spaces"].end(), "sRGB"),
            panel["colour"]["spaces"].end());
  EXPECT_EQ(panel["colour"]["working"], "");

  EXPECT_EQ(PostJson("/api/render", {{"workingSpace", "sRGB"}})["outcome"], "done");
  const std::string refused = PostJson("/api/render", {{"workingSpace", "nowhere"}}, 400)["error"];
  EXPECT_NE(refused.find("the working space nowhere: no such colour space"), std::string::npos) << refused;

  // The space is asked for in lower case, but the command line has to show it as sRGB, the
  // spelling the panel offers.
  const nlohmann::json saved = PostJson("/api/save", {{"settings", {{"Low", "9px"}}}, {"outputs", {"Output"}},
                                                      {"workingSpace", "srgb"}});
  std::string command = saved["commandLine"];
  ASSERT_NE(command.find(" --working-space sRGB"), std::string::npos) << command;
  const std::string written = (folder / "output.exr").string(), again = (folder / "again.exr").string();
  // Only the output path and the program's name are changed, so the command repeats the save with
  // the built program and writes beside the first file.
  command.replace(command.find(written), written.size(), again);
  command.replace(0, std::string("varnel").size(), VARNEL_PROGRAM);
  ASSERT_EQ(std::system((command + " -q").c_str()), 0) << command;
  auto bytes = [](const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  };
  // The whole files are compared, header included, so a header field that varied between runs
  // would fail this as well as a differing pixel would.
  EXPECT_EQ(bytes(written), bytes(again));
  // Rendered in sRGB, the output differs from the one rendered as stored.
  PostJson("/api/save", {{"settings", {{"Low", "9px"}}}, {"outputs", {"Output"}}});
  // again.exr still holds the sRGB picture, while output.exr was just overwritten by a save that
  // named no space. This also fails if the earlier save's space stayed in force.
  EXPECT_NE(bytes(written), bytes(again));
}

TEST_F(Server, RefusesWithoutTheTokenOrFromAnotherHostOrOrigin) {
  struct Case {
    const char* name;
    std::string path;
    httplib::Headers headers;
    int status;
  };
  const std::string host = "127.0.0.1:" + std::to_string(port);
  // Apart from the "no token" case, the token is right throughout, so a 403 comes from the Host or
  // Origin alone. The last two get 404 because no route serves them, though input.exr does exist
  // in the test's folder.
  const Case cases[] = {
      {"the page", "/?token=" + token, {}, 200},
      {"a script of the page", "/panel.js?token=" + token, {}, 200},
      {"no token", "/", {}, 403},
      {"a foreign Host", "/?token=" + token, {{"Host", "attacker.example:" + std::to_string(port)}}, 403},
      {"a foreign Origin", "/api/panel?token=" + token, {{"Origin", "http://attacker.example"}}, 403},
      {"a file", "/input.exr?token=" + token, {}, 404},
      {"a path up", "/api/../../input.exr?token=" + token, {}, 404},
  };
  for (const Case& c : cases) {
    // httplib adds the right Host itself when a case gives none.
    auto reply = Client().Get(c.path.c_str(), c.headers);
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->status, c.status) << c.name;
  }
  // The page's own requests name the token it was asked with.
  auto page = Client().Get(("/?token=" + token).c_str());
  ASSERT_TRUE(page);
  // The browser fetches the script by the address in the page, so that address must already carry
  // the token.
  EXPECT_NE(page->body.find("panel.js?token=" + token), std::string::npos);
}

}  // namespace

namespace {

// No route answers with a slice of a reply: a Range header, well formed or not, of one
// range or thousands, gets the whole reply as without it.
TEST_F(Server, IgnoresRangeHeaders) {
  const std::string path = "/style.css?token=" + token;
  const std::string whole = BodyOf(Exchange(port, "GET " + path + " HTTP/1.1\r\nHost: " + Host() + "\r\nConnection: close\r\n\r\n"));
  // Keeps the comparisons below from passing on two empty bodies, and makes the whole longer than
  // the ten bytes that "bytes=0-9" asks for.
  ASSERT_GT(whole.size(), 100u);
  std::string thousands = "bytes=0-1";
  // Adds 1-51, 2-52 and so on up to 2599-2649, which with the first 0-1 makes 2,600 ranges, nearly
  // all overlapping.
  for (int i = 1; i < 2600; ++i) thousands += "," + std::to_string(i) + "-" + std::to_string(i + 50);
  struct Case {
    const char* name;
    std::string headers;
  };
  const Case cases[] = {
      {"one range", "Range: bytes=0-9\r\n"},
      {"two ranges", "Range: bytes=0-1,3-4\r\n"},
      {"2,600 ranges", "Range: " + thousands + "\r\n"},
      {"a range it cannot parse", "Range: bytes=zz\r\n"},
      {"a range past the end", "Range: bytes=999999-\r\n"},
      {"the name in another case", "rAnGe: bytes=0-9\r\n"},
      {"blanks before the colon", "Range \t: bytes=0-9\r\n"},
      {"two Range headers", "Range: bytes=0-9\r\nRange: bytes=3-4\r\n"},
      {"with If-Range", "If-Range: x\r\nRange: bytes=0-9\r\n"},
  };
  for (const Case& c : cases) {
    // The request is written raw so that odd spacing, letter case and repeated headers reach the
    // server exactly as listed.
    const std::string reply =
        Exchange(port, "GET " + path + " HTTP/1.1\r\nHost: " + Host() + "\r\n" + c.headers + "Connection: close\r\n\r\n");
    // A server that honoured ranges would answer 206, or 416 for the one past the end.
    EXPECT_EQ(StatusOf(reply), 200) << c.name << ": " << reply.substr(0, 200);
    EXPECT_EQ(BodyOf(reply), whole) << c.name;
    // multipart/byteranges is the content type of a reply that holds several ranges.
    EXPECT_EQ(reply.find("byteranges"), std::string::npos) << c.name;
  }
  // A picture too, the largest reply there is.
  const nlohmann::json render = PostJson("/api/render", {{"proxy", true}});
  const std::string picture = "/api/picture?layer=Output&format=png&id=" + std::to_string(render["id"].get<int>()) + "&token=" + token;
  const std::string plain = BodyOf(Exchange(port, "GET " + picture + " HTTP/1.1\r\nHost: " + Host() + "\r\nConnection: close\r\n\r\n"));
  const std::string ranged = Exchange(port, "GET " + picture + " HTTP/1.1\r\nHost: " + Host() + "\r\nRange: " + thousands +
                                                "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(StatusOf(ranged), 200);
  EXPECT_EQ(BodyOf(ranged), plain);
  // Two equal error replies would pass the comparison above; decoding one shows that a real
  // picture was sent.
  EXPECT_EQ(PictureWidth(plain, "png"), ServeSession::ProxyWidth);
}

// Header names in any case; each guarded header once. Two Hosts (or a Host and a
// host) leave which one counts to the reader: refused, as HTTP asks.
TEST_F(Server, RefusesRepeatedGuardedHeadersAndReadsNamesInAnyCase) {
  struct Case {
    const char* name;
    std::string headers;
    int status;
  };
  const std::string host = Host(), origin = "http://" + Host();
  // Repeating a guarded header gives 400 even when both values agree. A single header with a
  // refused value gives 403.
  const Case cases[] = {
      {"names in any case", "hOsT: " + host + "\r\nORIGIN: " + origin + "\r\nsec-fetch-site: same-origin\r\nx-varnel-token: " + token + "\r\n", 200},
      {"values in any case", "Host: LOCALHOST:" + std::to_string(port) + "\r\nOrigin: HTTP://LocalHost:" + std::to_string(port) +
                                 "\r\nSec-Fetch-Site: Same-Origin\r\nX-Varnel-Token: " + token + "\r\n", 200},
      {"two Hosts", "Host: " + host + "\r\nHost: attacker.example:" + std::to_string(port) + "\r\nX-Varnel-Token: " + token + "\r\n", 400},
      {"Host and host, the same", "Host: " + host + "\r\nhost: " + host + "\r\nX-Varnel-Token: " + token + "\r\n", 400},
      {"two Origins", "Host: " + host + "\r\nOrigin: " + origin + "\r\nOrigin: http://attacker.example\r\nX-Varnel-Token: " + token + "\r\n", 400},
      {"two Sec-Fetch-Sites", "Host: " + host + "\r\nSec-Fetch-Site: same-origin\r\nSEC-FETCH-SITE: cross-site\r\nX-Varnel-Token: " + token + "\r\n", 400},
      {"two tokens", "Host: " + host + "\r\nX-Varnel-Token: " + token + "\r\nX-Varnel-Token: " + token + "\r\n", 400},
      {"a cross-site fetch in capitals", "Host: " + host + "\r\nSec-Fetch-Site: CROSS-SITE\r\nX-Varnel-Token: " + token + "\r\n", 403},
  };
  for (const Case& c : cases) {
    const std::string reply = Exchange(port, "GET /api/panel HTTP/1.1\r\n" + c.headers + "Connection: close\r\n\r\n");
    EXPECT_EQ(StatusOf(reply), c.status) << c.name << ": " << reply.substr(0, 300);
    // The token is sent in all of these cases, and neither a panel nor a refusal may repeat it in
    // the reply.
    EXPECT_EQ(reply.find(token), std::string::npos) << c.name;
  }
}

// Connections that sit idle, or send a request a byte at a time, or send a refused
// request's head and then a body that never ends, hold no thread the next client needs:
// with 60 of them open (more than the connections one address may hold) the server
// answers; a refused request's connection is closed after its reply, whatever follows.
TEST_F(Server, ClientsThatHoldConnectionsOpenDoNotKeepOthersOut) {
  std::vector<int> held;
  for (int i = 0; i < 60; ++i) {
    const int socketFd = ConnectToLoopback(port);
    ASSERT_GE(socketFd, 0);
    // The remainder by 3 sorts the connections into 20 of each kind: 0 stays idle, 1 sends part of
    // a request line, 2 sends a POST that will be refused.
    if (i % 3 == 1) send(socketFd, "GET /api/pa", 11, MSG_NOSIGNAL);
    if (i % 3 == 2) {
      // There is no token, so the head alone is enough to refuse it. The body promises 100,000
      // bytes and only one is sent.
      const std::string head = "POST /api/render HTTP/1.1\r\nHost: " + Host() + "\r\nContent-Length: 100000\r\n\r\n{";
      send(socketFd, head.data(), head.size(), MSG_NOSIGNAL);
    }
    held.push_back(socketFd);
  }
  for (int request = 0; request < 5; ++request) {
    auto reply = Client().Get("/api/panel", Authorised());
    ASSERT_TRUE(reply) << request;
    EXPECT_EQ(reply->status, 200);
  }
  // The refused POSTs were answered 403 (or displaced by later connections before their
  // head was read) and their connections closed, their body unread.
  auto closedAfter = [](int socketFd) {
    timeval wait{20, 0};
    setsockopt(socketFd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string reply;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = recv(socketFd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<size_t>(got));
    // recv gives 0 only for an orderly close; a timeout or a reset gives -1, and both count as
    // failures here.
    EXPECT_EQ(got, 0) << "the connection stays open after " << reply;
    return reply;
  };
  // Starts at 2 and steps by 3 to pick out the POSTs sent above.
  for (size_t i = 2; i < held.size(); i += 3) {
    const std::string reply = closedAfter(held[i]);
    EXPECT_TRUE(reply.empty() || StatusOf(reply) == 403) << reply;
  }
  for (int socketFd : held) close(socketFd);
  // The held connections are closed by now, so this one is not crowded out by them, and an empty
  // reply is no longer accepted: it must be 403.
  const int refused = ConnectToLoopback(port);
  const std::string head = "POST /api/render HTTP/1.1\r\nHost: " + Host() + "\r\nContent-Length: 100000\r\n\r\n{";
  ASSERT_EQ(send(refused, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  const std::string reply = closedAfter(refused);
  EXPECT_EQ(StatusOf(reply), 403);
  EXPECT_NE(reply.find("Connection: close\r\n"), std::string::npos) << reply;
  close(refused);
}

}  // namespace

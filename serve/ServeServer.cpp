/*
 * Turns HTTP requests into calls on a ServeSession, and its answers into JSON, pictures or page
 * files. State owns the HttpServer and registers the screen and the routes once, from the
 * constructor; Bind then records the port that the screen compares the Host header with, and Run
 * serves. A request meets the screen first, then its route checks the parameters, calls the
 * session and writes the reply. POST routes share a wrapper that turns exceptions into error
 * replies, while GET routes check their own parameters. Handlers run on the server's connection
 * threads and share the session, token and port.
 */
#include "serve/ServeServer.h"

#include <httplib.h>

#include <atomic>
#include <cmath>
#include <nlohmann/json.hpp>

#include "serve/HttpServer.h"
#include "serve/RequestGuard.h"
#include "serve/ServeSession.h"
#include "serve/WebAssets.h"
#include "support/Console.h"
#include "support/Failure.h"

namespace {

// 1 << 20 is 1,048,576 bytes, or 1 MiB.
constexpr size_t LargestRequestBody = 1 << 20;
// The text in index.html that InstallPage replaces with the token.
constexpr std::string_view TokenMark = "@TOKEN@";
// The viewer's look: as far as a float file's values reach, and a gamma a viewer offers.
constexpr float MostStops = 20.0f, LeastGamma = 0.1f, MostGamma = 10.0f;

void BadRequest(httplib::Response& response, const std::string& reason) {
  response.status = 400;
  response.set_content(reason + "\n", "text/plain");
}

// Keeps an absent header apart from an empty one, which get_header_value alone would not. The
// guard lets a request without an Origin through, but compares an empty Origin and refuses it.
std::optional<std::string> Header(const httplib::Request& request, const char* name) {
  if (!request.has_header(name)) return std::nullopt;
  return request.get_header_value(name);
}

// The first of the headers the guard reads that came more than once (httplib compares
// header names without case, as HTTP does).
std::optional<std::string> RepeatedHeader(const httplib::Request& request) {
  for (const char* name : {"Host", "Origin", "Sec-Fetch-Site", "X-Varnel-Token"})
    if (request.get_header_value_count(name) > 1) return name;
  return std::nullopt;
}

// With the replace handler, bytes that are not valid UTF-8 come out as the replacement character.
// The default handler would throw instead, and a file name or an error message may hold such
// bytes.
void SendJson(httplib::Response& response, const nlohmann::json& body, int status = 200) {
  response.status = status;
  response.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

// A usage failure is the request's fault (400), an input failure means a file could not be used
// though the request was well formed (422), and the rest count as the server's (500).
int StatusOf(ExitCode code) {
  switch (code) {
    case ExitCode::Usage: return 400;
    case ExitCode::Input: return 422;
    default: return 500;
  }
}

const char* OutcomeName(RenderScheduler::Outcome outcome) {
  switch (outcome) {
    case RenderScheduler::Outcome::Done: return "done";
    case RenderScheduler::Outcome::Superseded: return "superseded";
    case RenderScheduler::Outcome::Failed: return "failed";
  }
  // Reached only by a value outside the enum; the switch has no default, so a compiler can warn
  // when an outcome is added and not named here.
  return "failed";
}

// A body without "outputs" gives an empty list. A null, a single string or a list with a
// non-string in it throws, which the Post wrapper answers with 400.
std::vector<std::string> OutputIDs(const nlohmann::json& body) {
  std::vector<std::string> ids;
  const nlohmann::json outputs = body.value("outputs", nlohmann::json::array());
  if (!outputs.is_array()) throw UsageError("outputs must be a list of output IDs");
  for (const nlohmann::json& id : outputs) {
    if (!id.is_string()) throw UsageError("outputs must be a list of output IDs");
    ids.push_back(id.get<std::string>());
  }
  return ids;
}

// The frame a request names, of a sequence: the session screens it.
std::optional<long long> FrameIn(const nlohmann::json& body) {
  // Absent and null both mean that no frame was named, so the page may send null for a still
  // image.
  if (!body.contains("frame") || body["frame"].is_null()) return std::nullopt;
  // The type counts and not the value: 12 passes, while 12.0 is parsed as a float and refused.
  if (!body["frame"].is_number_integer()) throw UsageError("frame must be a whole number, one of the sequence's frames");
  return body["frame"].get<long long>();
}

// One shape for both the POST that starts a sequence and the GET that follows it, so the page
// reads the two replies alike. lastFrame is null until the progress has one.
nlohmann::json Describe(const ServeSession::SequenceProgress& progress) {
  nlohmann::json failures = nlohmann::json::array();
  for (const auto& [frame, message] : progress.failures) failures.push_back({{"frame", frame}, {"message", message}});
  return {{"running", progress.running},   {"started", progress.started},
          {"commandLine", progress.commandLine}, {"files", progress.files},
          {"total", progress.total},       {"told", progress.told},
          {"lastFrame", progress.lastFrame ? nlohmann::json(*progress.lastFrame) : nlohmann::json(nullptr)},
          {"failures", failures},          {"warnings", progress.warnings},
          {"exitCode", progress.exitCode}, {"error", progress.error},
          {"seconds", progress.seconds}};
}

}  // namespace

// What the handlers work on. They capture this State's address, so it has to stay where it is for
// as long as the server runs; ServeServer keeps it on the heap for its whole life.
struct ServeServer::State {
  ServeSession& session;
  std::string token;
  Console& console;
  HttpServer server;
  // Atomic because Bind writes it and the screen reads it on connection threads. It is -1 until a
  // bind succeeds.
  std::atomic<int> port{-1};

  State(ServeSession& served, std::string secret, Console& messages)
      : session(served), token(std::move(secret)), console(messages) {}

  // A JSON route whose body is an object; Failures become error replies.
  void Post(const char* path, std::function<void(const nlohmann::json&, httplib::Response&)> handle) {
    // The handler is copied into the route, since the route outlives this call. Handlers throw to
    // report an error and write the response as their last step, so a catch below can still set
    // the whole reply.
    server.Post(path, [this, handle](const httplib::Request& request, httplib::Response& response) {
      try {
        const nlohmann::json body = nlohmann::json::parse(request.body);
        if (!body.is_object()) throw UsageError("the request body must be a JSON object");
        handle(body, response);
      } catch (const nlohmann::json::exception& error) {
        // Has to come before std::exception, its base class, or malformed JSON would be answered
        // with 500. It also catches a field of the wrong type, such as "proxy": "yes", where
        // body.value throws.
        SendJson(response, {{"error", std::string("bad request: ") + error.what()}}, 400);
      } catch (const Failure& failure) {
        // Usage failures go back to the page alone; the others are also shown on the server's
        // console, where the person running it can see them.
        if (failure.Code() != ExitCode::Usage) console.Error(failure.what());
        SendJson(response, {{"error", failure.what()}}, StatusOf(failure.Code()));
      } catch (const std::exception& error) {
        console.Error(error.what());
        SendJson(response, {{"error", error.what()}}, 500);
      }
    });
  }

  // The options, the guard, then the routes, once, before the server binds.
  void Install() {
    SetServerOptions();
    InstallGuard();
    InstallPage();
    InstallPanel();
    InstallPicture();
    InstallReadings();
    InstallActions();
    InstallSnapshot();
  }

  // The size of a request, and the headers every reply carries. How long a connection
  // may take, and how many there may be, are HttpServer's (ConnectionTable).
  void SetServerOptions() {
    // Bounds the bodies of POST requests, which carry settings and lists of names, not pictures.
    server.set_payload_max_length(LargestRequestBody);
    // The page's address holds the token, so no-store and no-referrer keep it out of caches and
    // out of Referer headers. The content policy lets the page load from this server alone, plus
    // blob: images it makes itself. Inline scripts and styles are blocked by it, so new page code
    // has to go into asset files.
    server.set_default_headers({
        {"Cache-Control", "no-store"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"X-Frame-Options", "DENY"},
        {"Content-Security-Policy",
         "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob:; connect-src 'self'; "
         "frame-ancestors 'none'; base-uri 'none'; form-action 'none'"},
    });
  }

  // RequestGuard's screen before every route, and a body for every error reply.
  void InstallGuard() {
    // Runs before the body is read, so it can judge by method, headers and query only. Returning
    // true means the reply is set and no route will run.
    server.SetScreen([this](const httplib::Request& request, httplib::Response& response) {
      IncomingRequest incoming{request.method,
                               request.get_header_value("Host"),
                               Header(request, "Origin"),
                               Header(request, "Sec-Fetch-Site"),
                               Header(request, "X-Varnel-Token"),
                               request.has_param("token") ? std::optional(request.get_param_value("token"))
                                                          : std::nullopt,
                               RepeatedHeader(request)};
      // The port is read per request, because the screen is installed before Bind knows it.
      if (auto refusal = Screen(incoming, token, port.load())) {
        response.status = refusal->status;
        response.set_content(refusal->reason + "\n", "text/plain");
        return true;
      }
      return false;
    });
    // Fills in the status number only where no body was set, so that the guard's reasons and the
    // JSON errors reach the client unchanged.
    server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
      if (response.body.empty()) response.set_content(std::to_string(response.status) + "\n", "text/plain");
    });
  }

  void InstallPage() {
    // The page names its scripts and style with the token, which it was itself asked
    // with, so that they pass the guard too.
    auto page = [this](const httplib::Request& request, httplib::Response& response) {
      // "/" is served as index.html; other paths are looked up as they stand.
      const WebAsset* asset = FindWebAsset(request.path == "/" ? std::string_view("/index.html") : request.path);
      if (!asset) {
        response.status = 404;
        return;
      }
      // A copy, because the token is written into it while the asset itself stays as it is. In
      // index.html each mark is replaced, and the search goes on from the same place until none is
      // left.
      std::string content(asset->content);
      if (asset->path == "/index.html")
        for (size_t at = content.find(TokenMark); at != std::string::npos; at = content.find(TokenMark, at))
          content.replace(at, TokenMark.size(), token);
      response.set_content(content, std::string(asset->type).c_str());
    };
    server.Get("/", page);
    // One path level, lower-case letters and three endings: "/viewer.js" matches, "/a/b.js" and
    // "/viewer2.js" do not. An asset with a digit or a dash in its name needs a wider pattern.
    server.Get(R"(/[a-z]+\.(html|js|css))", page);
  }

  void InstallPanel() {
    server.Get("/api/panel", [this](const httplib::Request&, httplib::Response& response) {
      SendJson(response, session.Panel());
    });
  }

  void InstallPicture() {
    server.Get("/api/picture", [this](const httplib::Request& request, httplib::Response& response) {
      // Parameters left out keep these defaults: a JPEG at gain 1, not shrunk, with the look
      // ViewerLook starts with. The id has no usable default and must be given.
      const std::string format = request.has_param("format") ? request.get_param_value("format") : "jpg";
      float gain = 1.0f;
      uint64_t id = 0;
      int shrink = 1;
      ViewerLook look;
      // stof, stoi and stoull throw on text that is no number or is out of range, and value()
      // throws on an unknown solo name, so one catch covers them all. A missing id arrives here as
      // an empty string, which stoull also rejects.
      try {
        if (request.has_param("gain")) gain = std::stof(request.get_param_value("gain"));
        if (request.has_param("shrink")) shrink = std::stoi(request.get_param_value("shrink"));
        if (request.has_param("exposure")) look.exposure = std::stof(request.get_param_value("exposure"));
        if (request.has_param("gamma")) look.gamma = std::stof(request.get_param_value("gamma"));
        if (request.has_param("solo")) look.solo = DisplaySoloNamed(request.get_param_value("solo")).value();
        if (request.has_param("display")) look.display = request.get_param_value("display");
        if (request.has_param("view")) look.view = request.get_param_value("view");
        id = std::stoull(request.get_param_value("id"));
      } catch (const std::exception&) {
        return BadRequest(response, "bad picture request");
      }
      // Written as "not within" on purpose: stof accepts "nan", and NaN fails each comparison, so
      // it is refused here. Tests of the form "greater than the limit" would let it through.
      if (!(std::abs(look.exposure) <= MostStops) || !(look.gamma >= LeastGamma && look.gamma <= MostGamma))
        return BadRequest(response, "exposure goes from -" + std::to_string(static_cast<int>(MostStops)) + " to " +
                                        std::to_string(static_cast<int>(MostStops)) + " stops, gamma from 0.1 to 10");
      std::optional<std::vector<unsigned char>> picture;
      try {
        picture = session.Picture(request.get_param_value("layer"), id, gain, format, shrink, look);
      } catch (const Failure& failure) {
        // Bad values that only the session can recognise are answered like those above. Other
        // failures leave the handler, as GET routes have no wrapper like Post's.
        if (failure.Code() != ExitCode::Usage) throw;
        return BadRequest(response, failure.what());
      }
      // An empty optional is not an error of the request's form: the session has no such picture
      // to give, so the answer is 404 and not 400.
      if (!picture) {
        response.status = 404;
        response.set_content("no such picture\n", "text/plain");
        return;
      }
      response.set_content(std::string(picture->begin(), picture->end()), format == "png" ? "image/png" : "image/jpeg");
    });
  }

  // What the viewer reads of a kept render's float data: the values at a pixel, a layer's
  // histogram.
  void InstallReadings() {
    server.Get("/api/probe", [this](const httplib::Request& request, httplib::Response& response) {
      uint64_t id = 0;
      int x = 0, y = 0;
      // All three are required, since a missing one is an empty string and throws.
      try {
        id = std::stoull(request.get_param_value("id"));
        x = std::stoi(request.get_param_value("x"));
        y = std::stoi(request.get_param_value("y"));
      } catch (const std::exception&) {
        return BadRequest(response, "bad probe request");
      }
      // Empty when the session has no such render or the pixel lies outside it; both are answered
      // by the same 404.
      const auto probe = session.Probe(id, x, y);
      if (!probe) {
        response.status = 404;
        response.set_content("no such render or pixel\n", "text/plain");
        return;
      }
      nlohmann::json layers = nlohmann::json::object();
      for (const auto& [name, values] : probe->layers) layers[name] = values;
      // x and y are taken from the probe and not from the request, so the page shows the pixel the
      // session reports having read.
      SendJson(response, {{"id", id}, {"proxy", probe->proxy}, {"x", probe->x}, {"y", probe->y}, {"layers", layers}});
    });
    server.Get("/api/histogram", [this](const httplib::Request& request, httplib::Response& response) {
      uint64_t id = 0;
      try {
        id = std::stoull(request.get_param_value("id"));
      } catch (const std::exception&) {
        return BadRequest(response, "bad histogram request");
      }
      const auto histogram = session.Histogram(request.get_param_value("layer"), id);
      if (!histogram) {
        response.status = 404;
        response.set_content("no such picture\n", "text/plain");
        return;
      }
      nlohmann::json channels = nlohmann::json::object();
      // Follows the order of LayerHistogram::channels: red, green, blue, luminance. A change in
      // that order or number has to be made here too.
      const char* names[] = {"R", "G", "B", "L"};
      for (size_t c = 0; c < histogram->channels.size(); ++c) {
        const LayerHistogram::Channel& channel = histogram->channels[c];
        // min and max are infinite when the channel held no value but NaN, and nlohmann writes a
        // number that is not finite as null, so a reader must expect null there.
        channels[names[c]] = {{"bins", channel.bins}, {"under", channel.under}, {"over", channel.over},
                              {"aboveOne", channel.aboveOne}, {"belowZero", channel.belowZero}, {"nan", channel.nan},
                              {"min", channel.min}, {"max", channel.max}};
      }
      // The range goes along so that the page can place the bins without constants of its own:
      // with 150 bins from -0.25 to 1.25, bin 25 starts at -0.25 + 25 * 0.01 = 0.
      SendJson(response, {{"id", id},
                          {"pixels", histogram->pixels},
                          {"lowest", LayerHistogram::Lowest},
                          {"highest", LayerHistogram::Highest},
                          {"channels", channels}});
    });
  }

  // What the page asks to be done with its settings: a render, the command line, a save.
  void InstallActions() {
    Post("/api/render", [this](const nlohmann::json& body, httplib::Response& response) {
      // Settings left out are passed as null, for the session to judge. It turns the page's JSON
      // into ControlSettings before anything is rendered, so an error in them costs no render.
      const ControlSettings settings = session.Settings(body.value("settings", nlohmann::json()));
      const ServeSession::RenderReply reply =
          session.Render(settings, body.value("proxy", false), body.value("workingSpace", std::string()), FrameIn(body));
      // A failed render comes back as a reply and not as an exception, so it is logged and given
      // its 500 here. A superseded one is normal when the page asks faster than the tool renders;
      // it gets status 200, and the page tells it by "outcome".
      if (reply.outcome == RenderScheduler::Outcome::Failed) {
        console.Error(reply.error);
        SendJson(response, {{"outcome", "failed"}, {"error", reply.error}}, 500);
        return;
      }
      SendJson(response, {{"outcome", OutcomeName(reply.outcome)},
                          {"id", reply.id},
                          {"seconds", reply.seconds},
                          {"width", reply.width},
                          {"height", reply.height}});
    });
    // Takes the same fields as a save, so the page can show the command line for the settings as
    // they stand without saving.
    Post("/api/commandline", [this](const nlohmann::json& body, httplib::Response& response) {
      const ControlSettings settings = session.Settings(body.value("settings", nlohmann::json()));
      SendJson(response,
               {{"commandLine", session.CommandLineFor(settings, OutputIDs(body), body.value("workingSpace", std::string()),
                                                       FrameIn(body))}});
    });
    Post("/api/save", [this](const nlohmann::json& body, httplib::Response& response) {
      const ControlSettings settings = session.Settings(body.value("settings", nlohmann::json()));
      // The request lasts as long as the save: the reply carries the files and the time taken, so
      // it is sent after Save returns.
      const ServeSession::SaveReply reply =
          session.Save(settings, OutputIDs(body), body.value("workingSpace", std::string()), FrameIn(body));
      SendJson(response, {{"files", reply.files}, {"commandLine", reply.commandLine}, {"seconds", reply.seconds},
                          {"warnings", reply.warnings}});
    });
    // Save sequence: begun here, followed with GET until it is no longer running.
    Post("/api/sequence", [this](const nlohmann::json& body, httplib::Response& response) {
      // No frame is read here, since the whole sequence is meant. The reply describes the progress
      // at the start, and later states come from the GET route.
      const ControlSettings settings = session.Settings(body.value("settings", nlohmann::json()));
      SendJson(response, Describe(session.SaveSequence(settings, OutputIDs(body), body.value("workingSpace", std::string()))));
    });
    server.Get("/api/sequence", [this](const httplib::Request&, httplib::Response& response) {
      SendJson(response, Describe(session.Progress()));
    });
  }

  // The A/B snapshot: a kept render pinned with the settings it was made with.
  void InstallSnapshot() {
    // Holds no reference to anything local, so both routes can keep a copy of it after
    // InstallSnapshot has returned.
    auto describe = [](const ServeSession::Snapshot& snapshot) {
      return nlohmann::json{{"id", snapshot.id},
                            {"frame", snapshot.frame ? nlohmann::json(*snapshot.frame) : nlohmann::json(nullptr)},
                            {"proxy", snapshot.proxy},
                            {"width", snapshot.width},   {"height", snapshot.height},
                            {"settings", snapshot.settings}, {"workingSpace", snapshot.workingSpace},
                            {"commandLine", snapshot.commandLine}};
    };
    Post("/api/snapshot", [this, describe](const nlohmann::json& body, httplib::Response& response) {
      // The parser gives a non-negative whole number the unsigned type, so -1, 1.5 and "7" are all
      // refused before the conversion to uint64_t.
      if (!body.contains("id") || !body["id"].is_number_unsigned()) throw UsageError("a snapshot needs the id of a render");
      const auto snapshot = session.TakeSnapshot(body["id"].get<uint64_t>(), body.value("settings", nlohmann::json()),
                                                 body.value("workingSpace", std::string()), OutputIDs(body));
      // The id was well formed, but the session no longer has that render, so the page can recover
      // by rendering again and taking the snapshot then.
      if (!snapshot) return SendJson(response, {{"error", "that render is no longer kept: render again"}}, 404);
      SendJson(response, describe(*snapshot));
    });
    server.Get("/api/snapshot", [this, describe](const httplib::Request&, httplib::Response& response) {
      const auto snapshot = session.CurrentSnapshot();
      // Having no snapshot yet is answered with 404, which the page can expect on a first load.
      if (!snapshot) return SendJson(response, {{"error", "no snapshot taken"}}, 404);
      SendJson(response, describe(*snapshot));
    });
  }
};

ServeServer::ServeServer(ServeSession& session, std::string token, Console& console)
    : state_(std::make_unique<State>(session, std::move(token), console)) {
  // Installed before Bind can be called, so no connection is ever served without the screen and
  // the full set of routes.
  state_->Install();
}

// Defined here, where State is a complete type, because the unique_ptr must be able to delete it.
ServeServer::~ServeServer() = default;

int ServeServer::Bind(const std::string& address, int port) {
  const int bound = state_->server.Bind(address, port);
  // Stored before Run starts accepting, so the first request is already checked against the real
  // port. With port 0 this is the one the system picked, and -1 when the bind failed.
  state_->port = bound;
  return bound;
}

// Blocks the calling thread until Stop, or returns false when accepting connections failed.
bool ServeServer::Run() { return state_->server.Run(); }

// Usable from another thread while Run blocks; it returns without waiting for Run to finish, so
// the server must outlive that Run.
void ServeServer::Stop() { state_->server.Stop(); }

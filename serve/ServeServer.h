#pragma once

#include <memory>
#include <string>

class Console;
class ServeSession;

// varnel's local HTTP server: the page (WebAssets), and the API the page uses, over one
// session. Every request passes RequestGuard first. Routes:
//   GET  /, /index.html, /panel.js, /viewer.js, /style.css   the page
//   GET  /api/panel                                         the panel (PanelDescription)
//   POST /api/render       {"settings", "proxy"}            render for display
//   GET  /api/picture?layer=&id=&gain=&format=jpg|png       a layer of a kept render
//        &shrink=&exposure=&gamma=&solo=                   (the viewer's look: display only)
//   GET  /api/probe?id=&x=&y=                               every layer's values at a pixel
//   GET  /api/histogram?layer=&id=                          a layer's histogram
//   POST /api/commandline  {"settings", "outputs"}          the equivalent command line
//   POST /api/save         {"settings", "outputs"}          write the named outputs
// and nothing else: no route takes a file name, so no file but those named on the
// command line is ever read or written. Connections are HttpServer's: capped, with a
// deadline for each request, so that slow or idle clients hold neither it nor a stop.
class ServeServer {
 public:
  ServeServer(ServeSession& session, std::string token, Console& console);
  ~ServeServer();
  ServeServer(const ServeServer&) = delete;
  ServeServer& operator=(const ServeServer&) = delete;

  // Binds to the address (an IP address; port 0 picks a free one) and returns the
  // port, or -1 when it cannot bind.
  int Bind(const std::string& address, int port);
  // Serves until Stop; returns false when serving failed.
  bool Run();
  // From any thread, also before Run has started: Run returns once the routes running
  // are done and their answers sent (ConnectionLimits::stopGrace for a transfer).
  void Stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

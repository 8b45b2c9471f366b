#pragma once

#include <optional>
#include <string>
#include <string_view>

// The checks every request to varnel's local server passes before any route sees it:
//   - the access token, in the header X-Varnel-Token, or for GET also in the query
//     ("?token="), since an address typed or an <img> cannot send headers;
//   - the Host header: "localhost" or an IP address literal, with the server's port.
//     A page of another site that made its own name resolve to this machine (DNS
//     rebinding) sends that name, and is refused;
//   - no cross-origin request: an Origin header must be this server's own, and a
//     browser's Sec-Fetch-Site, when sent, must say "same-origin" or "none" (an address
//     typed, a bookmark);
//   - each of these headers at most once: a request that sends two Hosts, or two
//     Origins, could be read one way here and another way elsewhere.
// As HTTP compares them, header names and the Host's name, Origin's scheme and host,
// and Sec-Fetch-Site's value are taken in any case; the token is exact.
// Refused requests learn only the reason, never the token.

struct IncomingRequest {
  std::string method;
  std::string host;                         // the Host header, "" when absent
  std::optional<std::string> origin;        // the Origin header
  std::optional<std::string> fetchSite;     // the Sec-Fetch-Site header
  std::optional<std::string> headerToken;   // X-Varnel-Token
  std::optional<std::string> queryToken;    // the "token" query parameter
  std::optional<std::string> repeated;      // the name of one of those headers sent more than once
};

struct Refusal {
  int status;  // HTTP status
  std::string reason;
};

std::optional<Refusal> Screen(const IncomingRequest& request, std::string_view token, int port);

// Whether a Host header names this server without a name a page could control:
// "localhost", an IPv4 literal or a bracketed IPv6 literal, and then ":port".
bool HostAllowed(std::string_view host, int port);

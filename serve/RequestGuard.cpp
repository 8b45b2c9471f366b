/*
 * Decides from a request's method and headers whether it may reach a route, returning a refusal
 * with its HTTP status or nothing when it passes. Screen tests the method, repeated headers, Host,
 * Origin, Sec-Fetch-Site and the token in that order, and the first failure is the answer. The
 * Origin test relies on the Host test before it, because it builds the expected origin from the
 * Host value.
 */
#include "serve/RequestGuard.h"

#include <cctype>

#include "serve/AccessToken.h"

namespace {

bool IsIPv4(std::string_view name) {
  int parts = 0;
  size_t start = 0;
  // The <= gives a trailing dot one more turn with an empty part: "1.2.3." is refused there.
  // Without a trailing dot, start ends at size + 1 and the loop stops.
  while (start <= name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string_view::npos) dot = name.size();
    const std::string_view part = name.substr(start, dot - start);
    if (part.empty() || part.size() > 3) return false;
    int value = 0;
    for (char c : part) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    ++parts;
    start = dot + 1;
  }
  return parts == 4;
}

bool IsBracketedIPv6(std::string_view name) {
  if (name.size() < 4 || name.front() != '[' || name.back() != ']') return false;
  for (char c : name.substr(1, name.size() - 2))
    if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
  return true;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

bool HostAllowed(std::string_view host, int port) {
  // Splits at the last colon, since an IPv6 literal has colons of its own: "[::1]:8080" gives
  // "[::1]" and "8080". A Host without a port is refused.
  const size_t colon = host.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view name = host.substr(0, colon);
  // Compared as text, so "08080" does not match port 8080.
  if (host.substr(colon + 1) != std::to_string(port)) return false;
  return EqualsIgnoringCase(name, "localhost") || IsIPv4(name) || IsBracketedIPv6(name);
}

std::optional<Refusal> Screen(const IncomingRequest& request, std::string_view token, int port) {
  const bool reading = request.method == "GET" || request.method == "HEAD";
  if (!reading && request.method != "POST") return Refusal{405, "method not allowed"};
  if (request.repeated) return Refusal{400, "refused: more than one " + *request.repeated + " header"};
  if (!HostAllowed(request.host, port))
    return Refusal{403, "refused: the Host header must be localhost or an IP address, with this server's port"};
  if (request.origin && !EqualsIgnoringCase(*request.origin, "http://" + request.host))
    return Refusal{403, "refused: cross-origin request"};
  if (request.fetchSite && !EqualsIgnoringCase(*request.fetchSite, "same-origin") &&
      !EqualsIgnoringCase(*request.fetchSite, "none"))
    return Refusal{403, "refused: cross-origin request"};
  // A header token takes precedence even when it is wrong and the query holds the right one. For a
  // POST the query token is ignored, and the empty header token leads to the refusal below.
  const std::optional<std::string>& given = request.headerToken ? request.headerToken
                                            : reading           ? request.queryToken
                                                                : request.headerToken;
  if (!given || !TokenMatches(*given, token))
    return Refusal{403, "refused: this address needs the token printed by varnel serve"};
  return std::nullopt;
}

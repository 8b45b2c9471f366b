/*
 * Runs a table of requests through Screen and compares the refusal's status with the expected one,
 * then checks the form and comparison of access tokens. A request passes when Screen returns no
 * refusal. The table pairs accepted requests with near misses in token, Host, Origin,
 * Sec-Fetch-Site and method, so a loosened check shows up under the name of its case.
 */
#include <gtest/gtest.h>

#include "serve/AccessToken.h"
#include "serve/RequestGuard.h"

namespace {

// Has the form NewAccessToken gives, 32 lowercase hex digits, so the near misses below differ by
// one digit or by one character of length.
const std::string Token = "0123456789abcdef0123456789abcdef";
// The cases spell this port out in their Host and Origin strings, so a change here must be made
// there too.
constexpr int Port = 8642;

TEST(RequestGuard, PassesOnlyRequestsWithTheTokenFromThisServersOwnPages) {
  struct Case {
    const char* name;
    // Filled by position: method, Host, Origin, Sec-Fetch-Site, token from the header, token from
    // the query, and the name of a repeated header. For Sec-Fetch-Site, {} means absent and
    // passes, while an empty string is a value and is refused.
    IncomingRequest request;
    int status;  // 0: passes
  };
  const std::string host = "127.0.0.1:8642";
  const Case cases[] = {
      {"the page, token in the query", {"GET", host, {}, {}, {}, Token, {}}, 0},
      {"a fetch, token in the header", {"POST", host, "http://" + host, "same-origin", Token, {}, {}}, 0},
      {"localhost", {"GET", "localhost:8642", {}, {}, {}, Token, {}}, 0},
      {"LOCALHOST", {"GET", "LOCALHOST:8642", {}, {}, {}, Token, {}}, 0},
      {"IPv6 loopback", {"GET", "[::1]:8642", {}, {}, {}, Token, {}}, 0},
      {"a typed address", {"GET", host, {}, "none", {}, Token, {}}, 0},
      {"no token", {"GET", host, {}, {}, {}, {}, {}}, 403},
      {"a wrong token", {"GET", host, {}, {}, {}, "0123456789abcdef0123456789abcdee", {}}, 403},
      {"a token prefix", {"GET", host, {}, {}, {}, Token.substr(0, 31), {}}, 403},
      {"a token with more", {"GET", host, {}, {}, {}, Token + "0", {}}, 403},
      {"an empty token", {"GET", host, {}, {}, {}, "", {}}, 403},
      {"a POST with the token in the query", {"POST", host, {}, {}, {}, Token, {}}, 403},
      {"a rebinding name", {"GET", "attacker.example:8642", {}, {}, {}, Token, {}}, 403},
      {"a name ending like localhost", {"GET", "evil.localhost:8642", {}, {}, {}, Token, {}}, 403},
      {"another port", {"GET", "127.0.0.1:8643", {}, {}, {}, Token, {}}, 403},
      {"no port", {"GET", "127.0.0.1", {}, {}, {}, Token, {}}, 403},
      {"no Host", {"GET", "", {}, {}, {}, Token, {}}, 403},
      {"a bad IPv4", {"GET", "127.0.0.256:8642", {}, {}, {}, Token, {}}, 403},
      {"a foreign Origin", {"POST", host, "http://attacker.example", {}, Token, {}, {}}, 403},
      {"a null Origin", {"POST", host, "null", {}, Token, {}, {}}, 403},
      {"an https Origin", {"POST", host, "https://" + host, {}, Token, {}, {}}, 403},
      {"a cross-site fetch", {"GET", host, {}, "cross-site", {}, Token, {}}, 403},
      {"a same-site fetch", {"GET", host, {}, "same-site", {}, Token, {}}, 403},
      {"PUT", {"PUT", host, {}, {}, Token, {}, {}}, 405},
      {"OPTIONS (a preflight)", {"OPTIONS", host, "http://attacker.example", {}, {}, {}, {}}, 405},
      // Compared as HTTP compares them: the Host's name and Origin's scheme and host in
      // any case, Sec-Fetch-Site's token too; only its four values exist, two pass.
      {"a Host in capitals", {"GET", "LocalHost:8642", {}, {}, {}, Token, {}}, 0},
      {"an Origin in capitals", {"POST", "localhost:8642", "HTTP://LOCALHOST:8642", {}, Token, {}, {}}, 0},
      {"an IPv6 Host in capitals", {"POST", "[::FFFF:7F00:1]:8642", "http://[::ffff:7f00:1]:8642", {}, Token, {}, {}}, 0},
      {"Sec-Fetch-Site in capitals", {"POST", host, {}, "Same-Origin", Token, {}, {}}, 0},
      {"Sec-Fetch-Site NONE", {"GET", host, {}, "NONE", {}, Token, {}}, 0},
      {"Sec-Fetch-Site Cross-Site", {"GET", host, {}, "Cross-Site", {}, Token, {}}, 403},
      {"an unknown Sec-Fetch-Site", {"GET", host, {}, "same-origin, cross-site", {}, Token, {}}, 403},
      {"an empty Sec-Fetch-Site", {"GET", host, {}, "", {}, Token, {}}, 403},
      {"an Origin of another port", {"POST", host, "http://127.0.0.1:8643", {}, Token, {}, {}}, 403},
      {"an Origin of another name", {"POST", host, "http://localhost:8642", {}, Token, {}, {}}, 403},
      // One header of each: two would leave which one counts to whoever reads them.
      {"two Hosts", {"GET", host, {}, {}, {}, Token, "Host"}, 400},
      {"two Origins", {"POST", host, "http://" + host, {}, Token, {}, "Origin"}, 400},
      {"two Sec-Fetch-Sites", {"GET", host, {}, "none", {}, Token, "Sec-Fetch-Site"}, 400},
      {"two tokens", {"POST", host, {}, {}, Token, {}, "X-Varnel-Token"}, 400},
  };
  for (const Case& c : cases) {
    const auto refusal = Screen(c.request, Token, Port);
    // 0 stands for no refusal, matching the passing rows of the table.
    EXPECT_EQ(refusal ? refusal->status : 0, c.status) << c.name;
    if (refusal) {
      // The reason must not quote the expected token, or whoever reads a refusal would learn it.
      EXPECT_EQ(refusal->reason.find(Token), std::string::npos) << c.name;
    }
  }
}

TEST(AccessToken, IsThirtyTwoHexDigitsAndNewEachTime) {
  const std::string a = NewAccessToken(), b = NewAccessToken();
  EXPECT_EQ(a.size(), 32u);
  // Lowercase matters beyond this test: PrintedAddress in ServeProcess.h rejects a token with any
  // other character.
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_TRUE(TokenMatches(a, a));
  EXPECT_FALSE(TokenMatches(a, b));
  // The first 31 digits agree, so this fails if the comparison stops at the shorter length instead
  // of requiring equal lengths.
  EXPECT_FALSE(TokenMatches(a.substr(0, 31), a));
}

}  // namespace

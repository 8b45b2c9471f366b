#include <gtest/gtest.h>

#include "serve/AccessToken.h"
#include "serve/RequestGuard.h"

namespace {

const std::string Token = "0123456789abcdef0123456789abcdef";
constexpr int Port = 8642;

TEST(RequestGuard, PassesOnlyRequestsWithTheTokenFromThisServersOwnPages) {
  struct Case {
    const char* name;
    IncomingRequest request;
    int status;  // 0: passes
  };
  const std::string host = "127.0.0.1:8642";
  const Case cases[] = {
      {"the page, token in the query", {"GET", host, {}, {}, {}, Token}, 0},
      {"a fetch, token in the header", {"POST", host, "http://" + host, "same-origin", Token, {}}, 0},
      {"localhost", {"GET", "localhost:8642", {}, {}, {}, Token}, 0},
      {"LOCALHOST", {"GET", "LOCALHOST:8642", {}, {}, {}, Token}, 0},
      {"IPv6 loopback", {"GET", "[::1]:8642", {}, {}, {}, Token}, 0},
      {"a typed address", {"GET", host, {}, "none", {}, Token}, 0},
      {"no token", {"GET", host, {}, {}, {}, {}}, 403},
      {"a wrong token", {"GET", host, {}, {}, {}, "0123456789abcdef0123456789abcdee"}, 403},
      {"a token prefix", {"GET", host, {}, {}, {}, Token.substr(0, 31)}, 403},
      {"a token with more", {"GET", host, {}, {}, {}, Token + "0"}, 403},
      {"an empty token", {"GET", host, {}, {}, {}, ""}, 403},
      {"a POST with the token in the query", {"POST", host, {}, {}, {}, Token}, 403},
      {"a rebinding name", {"GET", "attacker.example:8642", {}, {}, {}, Token}, 403},
      {"a name ending like localhost", {"GET", "evil.localhost:8642", {}, {}, {}, Token}, 403},
      {"another port", {"GET", "127.0.0.1:8643", {}, {}, {}, Token}, 403},
      {"no port", {"GET", "127.0.0.1", {}, {}, {}, Token}, 403},
      {"no Host", {"GET", "", {}, {}, {}, Token}, 403},
      {"a bad IPv4", {"GET", "127.0.0.256:8642", {}, {}, {}, Token}, 403},
      {"a foreign Origin", {"POST", host, "http://attacker.example", {}, Token, {}}, 403},
      {"a null Origin", {"POST", host, "null", {}, Token, {}}, 403},
      {"an https Origin", {"POST", host, "https://" + host, {}, Token, {}}, 403},
      {"a cross-site fetch", {"GET", host, {}, "cross-site", {}, Token}, 403},
      {"a same-site fetch", {"GET", host, {}, "same-site", {}, Token}, 403},
      {"PUT", {"PUT", host, {}, {}, Token, {}}, 405},
      {"OPTIONS (a preflight)", {"OPTIONS", host, "http://attacker.example", {}, {}, {}}, 405},
  };
  for (const Case& c : cases) {
    const auto refusal = Screen(c.request, Token, Port);
    EXPECT_EQ(refusal ? refusal->status : 0, c.status) << c.name;
    if (refusal) {
      EXPECT_EQ(refusal->reason.find(Token), std::string::npos) << c.name;
    }
  }
}

TEST(AccessToken, IsThirtyTwoHexDigitsAndNewEachTime) {
  const std::string a = NewAccessToken(), b = NewAccessToken();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_TRUE(TokenMatches(a, a));
  EXPECT_FALSE(TokenMatches(a, b));
  EXPECT_FALSE(TokenMatches(a.substr(0, 31), a));
}

}  // namespace

/*
 * Checks that ParseListenAddress splits a listen option into a numeric address and a port, and
 * refuses other text with a usage Failure.
 */
#include <gtest/gtest.h>

#include "serve/ServeCommand.h"
#include "support/Failure.h"

namespace {

TEST(ListenAddress, TakesAnIPAddressAndAPort) {
  struct Case {
    const char* text;
    const char* address;
    int port;
  };
  // A missing port becomes 0 and a missing address becomes loopback. An IPv6 address needs
  // brackets to carry a port, since its own colons would be ambiguous.
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1", 0}, {"127.0.0.1:8642", "127.0.0.1", 8642}, {":8642", "127.0.0.1", 8642},
      {"0.0.0.0:80", "0.0.0.0", 80}, {"::1", "::1", 0},                     {"[::1]:8642", "::1", 8642},
      {"[::]", "::", 0},
  };
  for (const Case& c : cases) {
    const ListenAddress listen = ParseListenAddress(c.text);
    EXPECT_EQ(listen.address, c.address) << c.text;
    EXPECT_EQ(listen.port, c.port) << c.text;
  }
}

TEST(ListenAddress, RefusesNamesAndBadPorts) {
  for (const char* text : {"localhost", "example.com:80", "127.0.0.1:http", "127.0.0.1:65536", "127.0.0.1:-1", "[::1",
                           "[::1]8642", "1.2.3:80", ""}) {
    try {
      ParseListenAddress(text);
      ADD_FAILURE() << "taken: " << text;
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.Code(), ExitCode::Usage) << text;
      // The message has to name the option the user must correct.
      EXPECT_NE(std::string(failure.what()).find("--listen"), std::string::npos) << failure.what();
    }
  }
}

}  // namespace

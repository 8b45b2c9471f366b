// The built `varnel serve` as a process: it prints its address, answers, and stops on
// SIGINT or SIGTERM with exit 0 (under a sanitizer, a report would change that code),
// also when the signal comes twice at once, sent to the process and to its group as
// `timeout` sends it.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstring>

#include "ServeProcess.h"

namespace {

using namespace serve_process;

TEST(ServeCommand, StopsOnSigintAndSigtermWithExitZero) {
  const fs::path folder = fs::path(VARNEL_TEST_OUTPUT) / "serve-command";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path input = SmallInput(folder);
  ASSERT_FALSE(input.empty());
  struct Case {
    const char* name;
    int signal;
    bool toGroupToo;
  };
  const Case cases[] = {
      {"SIGINT", SIGINT, false},
      {"SIGTERM", SIGTERM, false},
      {"SIGTERM to the process and its group", SIGTERM, true},
      {"SIGINT to the process and its group", SIGINT, true},
  };
  for (const Case& c : cases) {
    ServeProcess serve(folder, {input.string(), "-o", (folder / "output.exr").string()}, c.toGroupToo);
    ASSERT_GT(serve.Pid(), 0);
    const std::optional<Address> address = serve.WaitForAddress();
    ASSERT_TRUE(address) << serve.Out() << serve.Err();
    httplib::Client client("127.0.0.1", address->port);
    auto page = client.Get(("/?token=" + address->token).c_str());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    auto render = client.Post("/api/render", {{"X-Varnel-Token", address->token}}, "{}", "application/json");
    ASSERT_TRUE(render);
    EXPECT_EQ(render->status, 200);

    kill(serve.Pid(), c.signal);
    if (c.toGroupToo) kill(-serve.Pid(), c.signal);
    const std::optional<int> status = serve.Wait();
    ASSERT_TRUE(status) << c.name << ": still running";
    EXPECT_TRUE(WIFEXITED(*status)) << c.name << ": " << serve.Err();
    EXPECT_EQ(WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, 0) << c.name << ": " << serve.Err();
    EXPECT_EQ(serve.Err(), "") << c.name;
    EXPECT_FALSE(fs::exists(folder / "output.exr"));
  }
}

}  // namespace

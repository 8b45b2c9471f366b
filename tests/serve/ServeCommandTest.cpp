// The built `varnel serve` as a process: it prints its address, answers, and stops on
// SIGINT or SIGTERM with exit 0 (under a sanitizer, a report would change that code).
#include <gtest/gtest.h>
#include <httplib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <OpenImageIO/imageio.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

std::string Read(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

TEST(ServeCommand, StopsOnSigintAndSigtermWithExitZero) {
  const fs::path folder = fs::path(VARNEL_TEST_OUTPUT) / "serve-command";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path input = folder / "input.exr";
  {
    std::vector<float> pixels(32 * 16 * 3, 0.25f);
    auto out = OIIO::ImageOutput::create(input.string());
    ASSERT_TRUE(out && out->open(input.string(), OIIO::ImageSpec(32, 16, 3, OIIO::TypeDesc::HALF)));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()) && out->close());
  }
  for (const int signal : {SIGINT, SIGTERM}) {
    const fs::path out = folder / "serve.out", err = folder / "serve.err";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> args = {VARNEL_PROGRAM, "serve", "--plugins", VARNEL_PLUGINS, input.string(), "-o",
                                     (folder / "output.exr").string()};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, VARNEL_PROGRAM, &files, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&files);

    std::smatch match;
    std::string printed;
    const std::regex address(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32}))");
    for (int wait = 0; wait < 600 && !std::regex_search(printed, match, address); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      printed = Read(out);
    }
    ASSERT_TRUE(std::regex_search(printed, match, address)) << printed << Read(err);
    httplib::Client client("127.0.0.1", std::stoi(match[1]));
    auto page = client.Get(("/?token=" + match[2].str()).c_str());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    auto render = client.Post("/api/render", {{"X-Varnel-Token", match[2].str()}}, "{}", "application/json");
    ASSERT_TRUE(render);
    EXPECT_EQ(render->status, 200);

    kill(pid, signal);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << strsignal(signal) << ": " << Read(err);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << strsignal(signal) << ": " << Read(err);
    EXPECT_EQ(Read(err), "") << strsignal(signal);
    EXPECT_FALSE(fs::exists(folder / "output.exr"));
  }
}

}  // namespace

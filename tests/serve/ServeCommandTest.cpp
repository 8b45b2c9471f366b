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

#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program. posix_spawn below is given it, so the server
// inherits the test's environment.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Gives an empty string for a file that is missing or still empty, so the test can poll with it.
std::string Read(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

// The port and the token of the address varnel serve printed, once it has.
struct Address {
  int port = 0;
  std::string token;
};
// A printed port 8642 followed by the marker and 32 lowercase hex digits gives 8642 and those
// digits. Output caught half-written gives nullopt instead, so the caller can try again.
std::optional<Address> PrintedAddress(const std::string& printed) {
  const std::string start = "http://127.0.0.1:";
  const size_t at = printed.find(start);
  if (at == std::string::npos) return std::nullopt;
  size_t end = at + start.size();
  while (end < printed.size() && std::isdigit(static_cast<unsigned char>(printed[end]))) ++end;
  const std::string marker = "/?token=";
  // Requiring the marker straight after the digits keeps a port cut short, such as 86 of 8642,
  // from being taken, and requiring a digit keeps std::stoi from throwing on empty text.
  if (end == at + start.size() || printed.compare(end, marker.size(), marker) != 0) return std::nullopt;
  // substr returns fewer than 32 characters when the output ends early, which the size check turns
  // away.
  const std::string token = printed.substr(end + marker.size(), 32);
  if (token.size() != 32 || token.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
  return Address{std::stoi(printed.substr(at + start.size(), end - at - start.size())), token};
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
  // Each signal gets a new process. O_TRUNC empties the output files, so the second round cannot
  // pick up the first one's address.
  for (const int signal : {SIGINT, SIGTERM}) {
    const fs::path out = folder / "serve.out", err = folder / "serve.err";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> args = {VARNEL_PROGRAM, "serve", "--plugins", VARNEL_PLUGINS, input.string(), "-o",
                                     (folder / "output.exr").string()};
    // posix_spawn wants a null-terminated array of mutable pointers. They point into args, which
    // must not change until the spawn is done.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, VARNEL_PROGRAM, &files, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&files);

    std::optional<Address> address;
    // Waits about 600 * 50 ms = 30 s at the longest, and stops as soon as a full address is there.
    for (int wait = 0; wait < 600 && !address; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      address = PrintedAddress(Read(out));
    }
    ASSERT_TRUE(address) << Read(out) << Read(err);
    httplib::Client client("127.0.0.1", address->port);
    // The page takes the token in the query, the render call below in its header.
    auto page = client.Get(("/?token=" + address->token).c_str());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    auto render = client.Post("/api/render", {{"X-Varnel-Token", address->token}}, "{}", "application/json");
    ASSERT_TRUE(render);
    EXPECT_EQ(render->status, 200);

    kill(pid, signal);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << strsignal(signal) << ": " << Read(err);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << strsignal(signal) << ": " << Read(err);
    EXPECT_EQ(Read(err), "") << strsignal(signal);
    // Neither the render request nor the stop writes the file named by -o.
    EXPECT_FALSE(fs::exists(folder / "output.exr"));
  }
}

}  // namespace

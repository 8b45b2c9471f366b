#pragma once

// The built `varnel serve` as a process for the tests: started on a small input, its
// printed address read back, stopped by a signal and waited for.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <OpenImageIO/imageio.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace serve_process {

namespace fs = std::filesystem;

// A connection to the loopback port, or -1.
inline int Connect(int port) {
  const int socketFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (socketFd >= 0 && connect(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return socketFd;
  if (socketFd >= 0) close(socketFd);
  return -1;
}

inline std::string Read(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

// A small half-float EXR, written once per folder.
inline fs::path SmallInput(const fs::path& folder) {
  const fs::path input = folder / "input.exr";
  std::vector<float> pixels(32 * 16 * 3, 0.25f);
  auto out = OIIO::ImageOutput::create(input.string());
  if (!out || !out->open(input.string(), OIIO::ImageSpec(32, 16, 3, OIIO::TypeDesc::HALF)) ||
      !out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()) || !out->close())
    return {};
  return input;
}

// The port and the token of the address varnel serve printed, once it has.
struct Address {
  int port = 0;
  std::string token;
};
inline std::optional<Address> PrintedAddress(const std::string& printed) {
  const std::string start = "http://127.0.0.1:";
  const size_t at = printed.find(start);
  if (at == std::string::npos) return std::nullopt;
  size_t end = at + start.size();
  while (end < printed.size() && std::isdigit(static_cast<unsigned char>(printed[end]))) ++end;
  const std::string marker = "/?token=";
  if (end == at + start.size() || printed.compare(end, marker.size(), marker) != 0) return std::nullopt;
  const std::string token = printed.substr(end + marker.size(), 32);
  if (token.size() != 32 || token.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
  return Address{std::stoi(printed.substr(at + start.size(), end - at - start.size())), token};
}

class ServeProcess {
 public:
  // `args` after "serve"; in a process group of its own when asked, so that a signal
  // can be sent to the group as `timeout` sends it.
  ServeProcess(const fs::path& folder, std::vector<std::string> args, bool ownGroup = false)
      : out_(folder / "serve.out"), err_(folder / "serve.err") {
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (ownGroup) {
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
      posix_spawnattr_setpgroup(&attributes, 0);
    }
    args.insert(args.begin(), {VARNEL_PROGRAM, "serve", "--plugins", VARNEL_PLUGINS});
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, VARNEL_PROGRAM, &files, &attributes, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
  }
  ~ServeProcess() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;

  pid_t Pid() const { return pid_; }
  std::string Out() const { return Read(out_); }
  std::string Err() const { return Read(err_); }

  // The address, once printed (waiting at most half a minute).
  std::optional<Address> WaitForAddress() const {
    std::optional<Address> address;
    for (int wait = 0; wait < 600 && !address && pid_ > 0; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      address = PrintedAddress(Out());
    }
    return address;
  }

  // The wait status once it has ended, or nullopt if it is still running after
  // `limit` (a generous bound, for a test to fail rather than hang).
  std::optional<int> Wait(std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!status_ && std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_)
        status_ = status;
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
  }

 private:
  fs::path out_, err_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace serve_process

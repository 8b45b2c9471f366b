#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/Console.h"

// A private folder for one input of the app's fuzz targets, made in /dev/shm where
// there is one (in memory, where the app's fsync before each rename costs nothing),
// else in the system's temporary folder. While it exists it is the working folder, so
// that every relative name the fuzz input makes lands in it; it is removed, with all
// it holds, at the end. The fuzzer's own files, named relative to the folder it was
// started in, are read and written outside.
class FuzzFolder {
 public:
  FuzzFolder() : previous_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    std::error_code error;
    const bool shm = std::filesystem::is_directory("/dev/shm", error) && access("/dev/shm", W_OK) == 0;
    std::string name = ((shm ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path()) /
                        "varnel-fuzz-XXXXXX")
                           .string();
    if (previous_ < 0 || !mkdtemp(name.data()) || chdir(name.c_str()) != 0) std::abort();
    path_ = name;
  }
  ~FuzzFolder() {
    if (fchdir(previous_) != 0) std::abort();
    close(previous_);
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  FuzzFolder(const FuzzFolder&) = delete;
  FuzzFolder& operator=(const FuzzFolder&) = delete;

  // The names of the files in it, sorted, hidden ones included.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  void Empty() const {
    for (const auto& entry : std::filesystem::directory_iterator(path_)) std::filesystem::remove_all(entry.path());
  }

 private:
  int previous_;
  std::filesystem::path path_;
};

// A console whose messages go nowhere: the app's one-line errors would flood the fuzz
// log. It is verbose, since a quiet one sends stderr to /dev/null while the image
// library runs, and the reports of the sanitizers and the fuzzer must reach it.
inline Console& SilentConsole() {
  static Console* console = [] {
    const int saved = dup(STDERR_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, STDERR_FILENO);
    auto* made = new Console();
    made->SetLevel(Console::Level::Verbose);
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(null);
    return made;
  }();
  return *console;
}

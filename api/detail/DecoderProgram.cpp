#include "api/detail/DecoderProgram.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>

#include "api/Error.h"
#include "files/DecoderProcess.h"

namespace {

// Where the program is looked for, from this library's folder; "" when it is found.
std::string FindDecoderProgram(std::string& found) {
  static const char marker = 0;  // an address inside this library
  Dl_info info{};
  std::filesystem::path library = ".";
  if (dladdr(&marker, &info) && info.dli_fname) library = std::filesystem::path(info.dli_fname).parent_path();
  const std::filesystem::path candidates[] = {(library / "varnel-decoder").lexically_normal(),
                                              (library / VARNEL_DECODER_FROM_LIBDIR).lexically_normal()};
  std::string looked;
  for (const std::filesystem::path& candidate : candidates) {
    if (access(candidate.c_str(), X_OK) == 0) {
      found = std::filesystem::absolute(candidate).string();
      return {};
    }
    looked += (looked.empty() ? "" : ", ") + candidate.string();
  }
  return looked;
}

}  // namespace

void IsolateDecoding() {
  // varnel's own process started its decoder process: the library's calls use it.
  if (DecodesInIsolation()) return;
  static std::once_flag once;
  static std::string program, looked;
  std::call_once(once, [] { looked = FindDecoderProgram(program); });
  if (program.empty())
    throw varnel::Error(varnel::Error::Processing,
                        "the library's decoder program is missing (looked for " + looked +
                            "): files are decoded only in its child processes, so that a damaged file cannot end this one");
  UseDecoderProgram(program);
}

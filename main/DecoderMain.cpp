// varnel-decoder: the decoder process of libvarnel (files/DecoderProcess.h), which the
// library spawns with its end of a socket rather than forking itself; not for running
// by hand.

#include <cstdio>
#include <string_view>

#include "files/DecoderProcess.h"

int main(int argc, char** argv) {
  constexpr std::string_view option = "--socket=";
  const std::string_view given = argc == 2 ? std::string_view(argv[1]) : std::string_view();
  int socket = -1;
  if (given.substr(0, option.size()) == option) std::sscanf(argv[1] + option.size(), "%d", &socket);
  if (socket < 0) {
    std::fputs("varnel-decoder: the library's decoder process, started by libvarnel with --socket=FD; not for running by hand\n",
               stderr);
    return 2;
  }
  ServeDecoderProgram(socket);
}

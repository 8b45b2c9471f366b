// The cost of reading one input file, with the decoding isolated in a child process
// (as varnel runs it) and in process, side by side: each run opens the file and reads
// its pixels into a host image; the runs alternate between two programs started alike
// by bench/read_cost.py. Between runs the program sleeps as long as a render would
// take, so that the decoder process forks its children ahead as it does in varnel.
//
// usage: varnel_read_bench isolated|inprocess FILE RUNS [PAUSE_MS]
// prints one line per run: "open_ms read_ms"

#include <unistd.h>

#include <OpenImageIO/imageio.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "files/DecoderProcess.h"
#include "files/InputImage.h"
#include "host/Image.h"
#include "host/ThreadPool.h"
#include "support/Console.h"
#include "support/Failure.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: varnel_read_bench isolated|inprocess FILE RUNS [PAUSE_MS]\n");
    return 2;
  }
  const bool isolated = std::strcmp(argv[1], "isolated") == 0;
  if (isolated) StartDecoderProcess();
  const std::string path = argv[2];
  const int runs = std::atoi(argv[3]);
  const int pauseMs = argc > 4 ? std::atoi(argv[4]) : 30;
  OIIO::attribute("threads", ThreadPool::Global().Threads());
  Console console;
  using Clock = std::chrono::steady_clock;
  try {
    for (int run = 0; run < runs; ++run) {
      usleep(static_cast<useconds_t>(pauseMs) * 1000);
      const auto start = Clock::now();
      InputImage file = InputImage::Open(path, console);
      const auto opened = Clock::now();
      Ref<Image> image = file.Read(console);
      const auto read = Clock::now();
      std::printf("%.3f %.3f\n", std::chrono::duration<double, std::milli>(opened - start).count(),
                  std::chrono::duration<double, std::milli>(read - opened).count());
      std::fflush(stdout);
    }
  } catch (const Failure& failure) {
    std::fprintf(stderr, "varnel_read_bench: %s\n", failure.what());
    return 1;
  }
  return 0;
}

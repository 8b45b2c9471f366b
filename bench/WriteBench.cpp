// The cost of writing one frame's three outputs as varnel writes them: a 3840x2160 RGB
// frame written to three EXR files at once (two half, one float, as the output, low and
// detail layers), each through WriteStrips on the host's pool, with the next strip packed
// as the writer takes the last (overlapped) and without, in alternating runs. Files go
// to FOLDER (a tmpfs leaves the disk out) and are removed after each run.
//
// usage: varnel_write_bench FOLDER COMPRESSION RUNS
// prints per mode, as medians: wall seconds of the three writes; the seconds spent
// packing and in the writer's calls, summed over the three files; and the CPUs the
// process's threads ran on or waited for while runnable, on average. On a busy machine
// the threads wait for CPUs more than they run; the sum still shows idle threads (a
// codec waiting for the pack) as demand below the thread count.

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchImage.h"
#include "files/FileChannels.h"
#include "files/WritePlan.h"
#include "files/WriteStrips.h"
#include "host/Image.h"
#include "host/ThreadPool.h"

namespace {

struct Run {
  double wall = 0, pack = 0, write = 0;
  double demand = 0;  // CPUs the threads ran on or waited for, on average
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

// The seconds this process's threads have run, and waited for a CPU while runnable
// (the machine's other work): the write's idle threads are neither. Only threads alive
// at both ends count: the pools' and the codec's, not the ones a write starts.
std::pair<double, double> ThreadTimes() {
  double run = 0, wait = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream stat(task.path() / "schedstat");
    double ran = 0, waited = 0;
    if (stat >> ran >> waited) {
      run += ran / 1e9;
      wait += waited / 1e9;
    }
  }
  return {run, wait};
}

Run WriteFrame(const Image& image, const std::string& folder, const std::string& compression, bool overlap) {
  const OIIO::TypeDesc types[] = {OIIO::TypeHalf, OIIO::TypeHalf, OIIO::TypeFloat};
  const auto [ranBefore, waitedBefore] = ThreadTimes();
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::future<StripsWritten>> files;
  for (int f = 0; f < 3; ++f)
    files.push_back(std::async(std::launch::async, [&, f] {
      const std::string path = folder + "/write-bench-" + std::to_string(f) + ".exr";
      OIIO::ImageSpec header(image.Width(), image.Height(), 3, types[f]);
      header.attribute("compression", compression);
      std::unique_ptr<OIIO::ImageOutput> out = OIIO::ImageOutput::create(path);
      if (!out || !out->open(path, header)) {
        std::fprintf(stderr, "varnel_write_bench: cannot open %s: %s\n", path.c_str(), OIIO::geterror().c_str());
        std::exit(1);
      }
      const std::vector<ChannelSource> sources{{&image, HostRed}, {&image, HostGreen}, {&image, HostBlue}};
      const StripsWritten written =
          WriteStrips(*out, PlanWrite(out->spec(), sources),
                      StripBudget(Image::BytesFor(image.Width(), image.Height(), image.Channels())), {}, overlap);
      if (!written.written || !out->close()) {
        std::fprintf(stderr, "varnel_write_bench: cannot write %s: %s\n", path.c_str(), written.error.c_str());
        std::exit(1);
      }
      return written;
    }));
  Run run;
  for (auto& file : files) {
    const StripsWritten written = file.get();
    run.pack += written.packSeconds;
    run.write += written.writeSeconds;
  }
  run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto [ranAfter, waitedAfter] = ThreadTimes();
  run.demand = (ranAfter - ranBefore + waitedAfter - waitedBefore) / run.wall;
  for (int f = 0; f < 3; ++f) std::filesystem::remove(folder + "/write-bench-" + std::to_string(f) + ".exr");
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: varnel_write_bench FOLDER COMPRESSION RUNS\n");
    return 2;
  }
  const std::string folder = argv[1], compression = argv[2];
  const int runs = std::max(1, std::atoi(argv[3]));
  OIIO::attribute("threads", ThreadPool::Global().Threads());
  const Ref<Image> image = BenchImage(3840, 2160);
  WriteFrame(*image, folder, compression, true);  // starts the pools
  std::vector<Run> modes[2];
  for (int r = 0; r < runs; ++r)
    for (int overlap = 0; overlap < 2; ++overlap) modes[overlap].push_back(WriteFrame(*image, folder, compression, overlap));
  std::printf("%s, %d threads, medians of %d runs\n", compression.c_str(), ThreadPool::Global().Threads(), runs);
  std::printf("%-12s %8s %8s %8s %8s\n", "mode", "wall s", "pack s", "write s", "demand");
  for (int overlap = 0; overlap < 2; ++overlap) {
    std::vector<double> walls, pack, write, demand;
    for (const Run& run : modes[overlap]) {
      walls.push_back(run.wall);
      pack.push_back(run.pack);
      write.push_back(run.write);
      demand.push_back(run.demand);
    }
    std::printf("%-12s %8.3f %8.3f %8.3f %8.2f\n", overlap ? "overlapped" : "in turn", Median(walls), Median(pack),
                Median(write), Median(demand));
  }
  return 0;
}

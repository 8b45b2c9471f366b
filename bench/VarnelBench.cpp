// Speed of the blur, the row pass and the whole render on a 3840x2160 RGBA float frame,
// side by side with the floor of memory traffic and with the peer libraries, as medians
// and ratios measured in one run, with all threads and with one. See README.md.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "bench/BenchImage.h"
#include "bench/Peers.h"
#include "frame/ColourManagement.h"
#include "frame/CommandLine.h"
#include "frame/ToolOptions.h"
#include "host/Image.h"
#include "host/ImageMemory.h"
#include "host/Request.h"
#include "host/ScriptVal.h"
#include "host/Tags.h"
#include "host/ThreadPool.h"
#include "host/ToolClassFacts.h"
#include "hwy/targets.h"
#include "render/RenderState.h"
#include "render/RowPass.h"
#include "tests/blur/SamplePhoto.h"
#include "tests/HostRequest.h"
#include "tests/reference/ExactGaussian.h"
#include "tool/Quorlin.h"

namespace {

constexpr int Width = 3840;
constexpr int Height = 2160;
constexpr double Blend = 1.0;
// Sigmas in pixels. The same list registers the blur and libvips cases and later looks up their
// medians, so a value added here appears in the tables without further changes.
const double BlurSigmas[] = {2, 8, 19, 38, 96, 192, 384};
struct SigmaPair {
  double high, low;
};
// The position counts: Pairs[1] is the pair the app render cases run and the one their ratios
// divide by, and the ratio targets for OpenCV look for a high sigma of 19.
const SigmaPair Pairs[] = {{8, 8}, {19, 38}, {38, 384}};
// The frame is 3840 wide; the accuracy figures use a smaller one, where the exact
// Gaussian is quick to evaluate, at the same sigma in pixels.
constexpr int AccuracyWidth = 960;
constexpr int AccuracyHeight = 540;
constexpr double AccuracySigma = 19;
// The blur's own figure: on the photograph in samples/ (512x512, 8-bit values read as
// float in [0, 1]), blurred alike along both axes, against the exact Gaussian.
const double PhotoSigmas[] = {4, 19, 38, 384};
// Only printed beside the measured errors; missing it does not change the exit status.
constexpr double PhotoTarget = 7e-5;
// With --accuracy: these on the photograph, and nothing timed.
const double AccuracyOnlySigmas[] = {0.5, 1, 2, 3, 4, 8, 19, 38, 100, 384, 1000};

// Built on the first call and kept for the whole run, so that the cases read the same pixels.
// RenderPeakInImages calls it before any case is timed, and so no case pays for making it.
Image& Frame() {
  static Ref<Image> frame = BenchImage(Width, Height);
  return *frame;
}

// Leaves the pool alone when the count already fits, so repetitions of one case do not rebuild it.
void UseThreads(int threads) {
  if (ThreadPool::Global().Threads() != threads) ThreadPool::Global().Resize(threads);
}

// The host's blur as a tool asks for it: the size is sigma as a fraction of the width.
Ref<Image> HostBlur(const Image& source, double sigma) {
  // Divides by the width of the image at hand, which keeps sigma the same in pixels: 19 becomes
  // about 0.0049 on the 3840-wide frame and about 0.037 on a photograph 512 wide.
  const double size = sigma / source.Width();
  // The y size is the same fraction of the width, not of the height, which makes the blur equally
  // wide along both axes.
  const TagPair tags[] = {IntegerTag(Tag::BlurKind, GaussianBlurKind), DoubleTag(Tag::BlurXSize, size),
                          DoubleTag(Tag::BlurYSize, size), TagEnd};
  return MadeInRequest([&] { return source.BlurOfImageTagList(TagList(tags, false)); });
}

// The digits are significant digits, not decimals, since no fixed notation is set: with 3 of them
// 0.12345 becomes 0.123 and 1000 becomes 1e+03. Case names are built with this too, so two sigmas
// that agree in their first three digits would share a name and one median would replace the
// other.
std::string Format(double value, int digits = 3) {
  std::ostringstream text;
  text.precision(digits);
  text << value;
  return text.str();
}

// The tool's main image input and the separation's controls, found as varnel finds
// them: from its declarations and the facts of the class varnel runs.
struct SeparationInputs {
  Input* image;
  Input* detailSize;
  Input* toneSize;
  Input* detailStrength;
};

SeparationInputs InputsOf(const Quorlin& tool) {
  // A default CommandLine carries the class name that varnel uses when none is given.
  const std::string classID = CommandLine().toolClass;
  const ClassFacts* facts = ClassFactsOf(classID);
  if (!facts) throw std::runtime_error("no facts for the tool class " + classID);
  const ToolOptions options = OptionsOf(tool, classID, {});
  // Takes the first declared image input as the main one, so the tool has to declare at least one.
  return {options.inputs.front().input, tool.FindInput(facts->detailSize), tool.FindInput(facts->toneSize),
          tool.FindInput(facts->detailStrength)};
}

// ---- the cases -------------------------------------------------------------------

void BlurCase(benchmark::State& state, double sigma, int threads) {
  UseThreads(threads);
  // An untimed call before the loop, because the clock runs only inside it: the pool and the image
  // memory are in use before the first measured round.
  HostBlur(Frame(), sigma);
  for (auto _ : state) {
    // The reference ends with each round, so releasing the result is part of the measured time.
    Ref<Image> blurred = HostBlur(Frame(), sigma);
    benchmark::DoNotOptimize(blurred.Get());
  }
}

void RowPassCase(benchmark::State& state, int threads) {
  UseThreads(threads);
  // Both blurs are made before the loop so that the row pass alone is timed. They are held here
  // for the whole case because RenderState gets plain pointers to them.
  Ref<Image> high = HostBlur(Frame(), 19), low = HostBlur(Frame(), 38);
  RenderState render;
  render.SrcImage = &Frame();
  render.HighImage = high.Get();
  render.LowImage = low.Get();
  render.BlendAmount = Blend;
  render.ColorMode = ColorModes::RGB;
  render.Width = Width;
  render.Height = Height;
  auto once = [&] {
    // A new output each time, as a render makes; rows in batches, as DoMultiProcess hands them out.
    Ref<Image> dst = Ref<Image>::Adopt(new Image(Width, Height));
    // The pointer is good only until dst goes away at the end of this call, so it is set again
    // before each pass over the rows.
    render.DstImage = dst.Get();
    ThreadPool::Global().ParallelFor(Height, 0, [&](size_t begin, size_t end) {
      for (size_t y = begin; y < end; ++y) RowPass(render, static_cast<int>(y));
    });
  };
  once();
  for (auto _ : state) once();
}

void RenderCase(benchmark::State& state, SigmaPair pair, int threads) {
  UseThreads(threads);
  Quorlin tool(nullptr, ScriptVal(), TagList());
  const SeparationInputs inputs = InputsOf(tool);
  inputs.image->Connect(&Frame());
  // The size controls take fractions of the width: the pair (19, 38) becomes about 0.0049 and
  // 0.0099.
  inputs.detailSize->SetValue(pair.high / Width);
  inputs.toneSize->SetValue(pair.low / Width);
  inputs.detailStrength->SetValue(Blend);
  auto once = [&] {
    // The tool and its settings stay from round to round, while the request is new each time.
    // Making and ending it are timed along with the render.
    Request request(tool);
    tool.Render(request);
  };
  once();
  for (auto _ : state) once();
}

// The render as varnel makes it for a frame in a process of its own: the input in
// memory shared with the decoder's child (a memory file, mapped), and new images each
// time, whose memory the machine has had time to take back, as a new process's is. On
// virtual machines whose host takes back the memory the guest frees, that is what
// makes fresh pages dear; a render into images just freed never sees it. With `ahead`
// the images are made beforehand, untimed, as varnel makes them while the file is
// decoded (RenderImagesAhead).
constexpr auto FreedMemorySettles = std::chrono::seconds(3);

Ref<Image> SharedCopy(const Image& source) {
  const size_t bytes = Image::BytesFor(source.Width(), source.Height(), source.Channels());
  const int fd = memfd_create("varnel-bench-input", MFD_CLOEXEC);
  // A new memory file is empty and must get its size before use: touching mapped pages beyond its
  // end would stop the process with SIGBUS.
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(bytes)) != 0) throw std::runtime_error("no memory file for the input");
  // MAP_POPULATE brings the pages in here, so the first timed render does not pay for faulting in
  // its input.
  void* mapping = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
  // The mapping keeps the file alive by itself, so the descriptor can go at once, before the
  // result is even checked.
  close(fd);
  if (mapping == MAP_FAILED) throw std::runtime_error("cannot map the input's memory file");
  // One copy for the whole image. It relies on the rows lying one after another from row 0, in
  // just the bytes that BytesFor counts.
  std::memcpy(mapping, source.Row(0), bytes);
  // Hands the mapping to the image along with the function that unmaps it. That function captures
  // the address and the size by value, since the locals are gone when it runs.
  ImageMemory::Adopted block{static_cast<float*>(mapping), bytes, [mapping, bytes] { munmap(mapping, bytes); }};
  return Ref<Image>::Adopt(new Image(source.Width(), source.Height(), source.ExtraChannels(), std::move(block)));
}

void AppRenderCase(benchmark::State& state, SigmaPair pair, int threads, bool ahead) {
  UseThreads(threads);
  // Static, so the cases with and without images made ahead read the same copy and it is made only
  // once.
  static Ref<Image> decoded = SharedCopy(Frame());
  Quorlin tool(nullptr, ScriptVal(), TagList());
  const SeparationInputs inputs = InputsOf(tool);
  inputs.image->Connect(decoded.Get());
  inputs.detailSize->SetValue(pair.high / Width);
  inputs.toneSize->SetValue(pair.low / Width);
  inputs.detailStrength->SetValue(Blend);
  for (auto _ : state) {
    state.PauseTiming();
    // Trim stands before the sleep so that whatever it gives back has the full wait to settle.
    // Both happen while the clock is paused.
    ImageMemory::Trim();
    std::this_thread::sleep_for(FreedMemorySettles);
    // Three blocks of four channels, one for each output of the tool. Preparing them inside the
    // pause leaves only their use to be timed.
    if (ahead) ImageMemory::Prepare(Image::BytesFor(Width, Height, 4), 3, Image::MemoryLimit());
    state.ResumeTiming();
    Request request(tool);
    tool.Render(request);
  }
  inputs.image->Connect(nullptr);
}

// Reads the frame once and writes three images of its size: what any render must at
// least move. The floor writes into images made once; `fresh` makes new ones each
// time, as a render must, so it also pays for the system's zero-filled pages;
// `streaming` writes with non-temporal stores.
// A colour conversion of the whole frame in place, linear to log and back by turns, as
// varnel runs one before and after the tool with --working-space.
void ColourCase(benchmark::State& state, int threads) {
  UseThreads(threads);
  // A frame of its own: Convert changes the pixels in place, and the shared Frame() has to stay as
  // it is for the other cases.
  static Ref<Image> frame = BenchImage(Width, Height);
  const auto config = ColourConfig::Open(std::string(VARNEL_BENCH_COLOUR_CONFIG));
  bool toLog = true;
  for (auto _ : state) {
    config->Convert(*frame, toLog ? "linear" : "log", toLog ? "log" : "linear");
    toLog = !toLog;
  }
}

void FloorCase(benchmark::State& state, int threads, bool fresh, bool streaming) {
  UseThreads(threads);
  const Image& src = Frame();
  Ref<Image> kept[3] = {Ref<Image>::Adopt(new Image(Width, Height)), Ref<Image>::Adopt(new Image(Width, Height)),
                        Ref<Image>::Adopt(new Image(Width, Height))};
  auto once = [&] {
    // Holds the new images until the round ends, because out has only plain pointers to them.
    // Their release is timed too, as it is in the blur case.
    Ref<Image> made[3];
    Image* out[3];
    for (int k = 0; k < 3; ++k) {
      if (fresh) made[k] = Ref<Image>::Adopt(new Image(Width, Height));
      out[k] = fresh ? made[k].Get() : kept[k].Get();
    }
    ThreadPool::Global().ParallelFor(Height, 0, [&](size_t begin, size_t end) {
      const size_t floats = static_cast<size_t>(Width) * 4;
      for (size_t y = begin; y < end; ++y) {
        const int row = static_cast<int>(y);
        const float* in = src.Row(row);
        float *a = out[0]->Row(row), *b = out[1]->Row(row), *c = out[2]->Row(row);
#if defined(__SSE2__)
        if (streaming) {
          // A row is 3840 * 4 = 15360 floats, a multiple of four, so the steps end exactly at its
          // end and no remainder needs a loop.
          for (size_t i = 0; i < floats; i += 4) {
            // The aligned load and the streaming stores need addresses on 16-byte boundaries. Rows
            // of the source and of the outputs must therefore start on one; steps of four floats
            // then stay on it.
            const __m128 v = _mm_load_ps(in + i);
            // A non-temporal store goes past the caches, which spares reading the destination's
            // lines before they are overwritten.
            _mm_stream_ps(a + i, v);
            _mm_stream_ps(b + i, v);
            _mm_stream_ps(c + i, v);
          }
          // Keeps a streamed row from being written a second time by the plain loop below.
          continue;
        }
#endif
        // Without SSE2 the branch above is not compiled, so the streaming case runs this loop as
        // well and measures the same work as the plain floor.
        for (size_t i = 0; i < floats; ++i) {
          const float v = in[i];
          a[i] = v;
          b[i] = v;
          c[i] = v;
        }
      }
#if defined(__SSE2__)
      // Non-temporal stores are weakly ordered. The fence completes them before the batch counts
      // as finished, so they are part of the measured time.
      _mm_sfence();
#endif
    });
    // Counts as a use of the outputs, so the compiler cannot drop the copies as dead stores.
    for (Image* image : out) benchmark::DoNotOptimize(image->Row(0));
  };
  once();
  for (auto _ : state) once();
}

void OpenCVCase(benchmark::State& state, SigmaPair pair, int threads) {
  // Unlike VipsCase this makes no untimed call first, so the first round also bears anything the
  // library sets up once.
  for (auto _ : state) Peers::OpenCVRender(Frame(), pair.high, pair.low, Blend, threads);
}

void VipsCase(benchmark::State& state, double sigma, bool approximate, int threads) {
  Peers::VipsBlur(Frame(), sigma, approximate, threads);
  for (auto _ : state) Peers::VipsBlur(Frame(), sigma, approximate, threads);
}

// ---- collecting medians ------------------------------------------------------------

// Keeps the median of each case's repetitions, in milliseconds, and says on stderr
// what has finished, since the peers take minutes.
class MedianCollector : public benchmark::BenchmarkReporter {
 public:
  // Returning false here would make Google Benchmark stop before the first case.
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      // A case with one repetition gets no aggregates, so its only iteration run stands for the
      // median. Cases with more report mean, median and deviations, of which the next line lets
      // just the median through.
      const bool single = run.repetitions <= 1 && run.run_type == Run::RT_Iteration;
      if (run.aggregate_name != "median" && !single) continue;
      // The time of one iteration, not of the whole repetition: five rounds that take 50 ms
      // together give 10.
      const double ms = run.GetAdjustedRealTime();  // every case reports in ms
      // The function name is the registered name without the suffixes the library adds for
      // iterations, repetitions and real time. It therefore equals what Name builds, and main can
      // look the median up with it.
      medians_[run.run_name.function_name] = ms;
      std::fprintf(stderr, "  %-40s %10.2f ms\n", run.run_name.function_name.c_str(), ms);
    }
  }
  const std::map<std::string, double>& Medians() const { return medians_; }

 private:
  std::map<std::string, double> medians_;
};

// Makes the key under which a case is registered, stored by the collector and looked up by main,
// for example "floor/threads:8". A change here has to serve all three.
std::string Name(const std::string& what, int threads) { return what + "/threads:" + std::to_string(threads); }

void Register(const std::string& name, std::function<void(benchmark::State&)> body, int iterations,
              int repetitions) {
  // The body is copied into the lambda because the case runs long after Register has returned.
  auto* b = benchmark::RegisterBenchmark(name.c_str(), [body](benchmark::State& state) { body(state); });
  // Real time, since the pool's threads do much of the work and the calling thread's processor
  // time would leave them out. The iteration count is fixed, so the library does not search for
  // one with extra runs.
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations);
  // Aggregates need more than one repetition. A single one is reported as it is, and the collector
  // accepts it in that form.
  if (repetitions > 1) b->Repetitions(repetitions)->ReportAggregatesOnly(true);
}

// ---- what the run prints -------------------------------------------------------------

struct Options {
  bool json = false;
  bool full = false;   // the slow one-thread peer cases too
  bool peers = true;
  bool accuracyOnly = false;  // only the errors on the photograph
};

std::string BlurName(double sigma) { return "blur/sigma:" + Format(sigma); }
std::string RenderName(const SigmaPair& p) { return "render/" + Format(p.high) + "," + Format(p.low); }
std::string AppRenderName(bool ahead) {
  return std::string(ahead ? "render-images-ahead/" : "render-new-images/") + Format(Pairs[1].high) + "," +
         Format(Pairs[1].low);
}
std::string OpenCVName(const SigmaPair& p) { return "opencv-render/" + Format(p.high) + "," + Format(p.low); }
std::string VipsName(double sigma, bool approximate) {
  return std::string(approximate ? "vips-approximate" : "vips-float") + "/sigma:" + Format(sigma);
}

// One row of either table: a time in milliseconds or a ratio, with all threads and with one.
struct Figure {
  std::string name;
  // NaN means not measured. It passes through the divisions unchanged and is shown as a dash in
  // the tables and as null in JSON, which has no notation for it.
  double all = NAN, one = NAN;
  std::string target;  // empty when none is set
};

std::string Shown(double value, int digits = 3) { return std::isnan(value) ? "-" : Format(value, digits); }

std::string Json(double value) { return std::isnan(value) ? "null" : Format(value, 6); }

// Escapes quotes and backslashes only, so the text must hold no line breaks or other control
// characters, which JSON does not allow inside a string.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string CpuModel() {
  std::ifstream info("/proc/cpuinfo");
  std::string line;
  // The first processor listed speaks for the machine. The + 2 steps over the colon and the blank
  // after it.
  while (std::getline(info, line))
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  return "unknown processor";
}

std::string SimdTarget() {
  const int64_t usable = hwy::SupportedTargets() & HWY_TARGETS;
  // Highway gives better instruction sets lower bits, so the lowest set bit is the best target
  // that both the processor and this build have. With made-up bits 1100, the expression leaves
  // 0100.
  return hwy::TargetName(usable & -usable);
}

// The field has to include its colon, as in "VmRSS:", because the number is read from one
// character past it. stoul skips the blanks in front and stops at the unit behind. Without a
// matching line the result is 0.
size_t StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stoul(line.substr(std::strlen(field) + 1));
  return 0;
}

// The most memory a render at (38, 384) holds above what was resident before it, in
// images of the frame's size: its three outputs, any scratch, the pool's line buffers.
double RenderPeakInImages() {
  // hardware_concurrency may return 0 when it cannot tell, hence the lower bound of one.
  UseThreads(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  // Makes the frame now, so its memory is in the starting size and not counted as the render's.
  Frame();
  {
    // The stream is closed at the end of this block, which writes the 5 out before the starting
    // size is read.
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";  // the peak restarts from the present size
  }
  const size_t before = StatusKiB("VmRSS:");
  {
    Quorlin tool(nullptr, ScriptVal(), TagList());
    const SeparationInputs inputs = InputsOf(tool);
    inputs.image->Connect(&Frame());
    inputs.detailSize->SetValue(38.0 / Width);
    inputs.toneSize->SetValue(384.0 / Width);
    Request request(tool);
    tool.Render(request);
  }
  const size_t peak = StatusKiB("VmHWM:");
  // A missing peak, or one below the starting size, gives no usable difference; the figure is then
  // shown as not measured.
  if (peak == 0 || peak < before) return NAN;
  // The status file counts in KiB. At 16 bytes a pixel the frame takes 129600 KiB, so a rise of
  // 388800 KiB reads as 3 images.
  return static_cast<double>(peak - before) * 1024.0 / static_cast<double>(Image::BytesFor(Width, Height, 4));
}

// The stride counts floats from one row start to the next and may exceed width * 4, while the
// exact values are packed without gaps. That is why the two sides index their rows differently.
double LargestError(const float* values, size_t stride, int width, int height, const std::vector<double>& exact) {
  double worst = 0.0;
  for (int y = 0; y < height; ++y)
    for (size_t i = 0; i < static_cast<size_t>(width) * 4; ++i)
      worst = std::max(worst, std::fabs(values[y * stride + i] - exact[static_cast<size_t>(y) * width * 4 + i]));
  return worst;
}

// The largest error of the host's blur on the photograph at each sigma. The exact
// Gaussians (seconds each at the widest) are evaluated side by side.
std::vector<double> PhotoErrors(const std::vector<double>& sigmas) {
  const Ref<Image> photo = SamplePhoto(VARNEL_SAMPLE_PHOTO);
  // Sized before the threads start: each worker fills its own element, and the outer vector does
  // not move while they run.
  std::vector<std::vector<double>> exact(sigmas.size());
  std::vector<std::thread> workers;
  // The index is captured by value because the loop changes it while the worker may still be
  // reading it.
  for (size_t i = 0; i < sigmas.size(); ++i)
    workers.emplace_back([&, i] { exact[i] = ExactGaussian(*photo, sigmas[i], sigmas[i]); });
  // The join has to come before the comparison, which reads what the workers wrote, and it leaves
  // the processor free for the host's blur.
  for (std::thread& worker : workers) worker.join();
  std::vector<double> errors;
  for (size_t i = 0; i < sigmas.size(); ++i) {
    Ref<Image> ours = HostBlur(*photo, sigmas[i]);
    errors.push_back(LargestError(ours->Row(0), ours->Stride(), photo->Width(), photo->Height(), exact[i]));
  }
  return errors;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  // Begins with the program's name because Initialize expects the layout of argv. Arguments that
  // the loop does not know are added and go on to Google Benchmark.
  std::vector<char*> passed{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--json")
      options.json = true;
    else if (arg == "--full")
      options.full = true;
    else if (arg == "--no-peers")
      options.peers = false;
    else if (arg == "--accuracy")
      options.accuracyOnly = true;
    else if (arg == "--help" || arg == "-h") {
      std::printf(
          "usage: varnel_bench [--json] [--full] [--no-peers] [--accuracy] [Google Benchmark flags]\n"
          "  --json      print the figures as JSON instead of tables\n"
          "  --full      also time the peers with one thread where that takes minutes\n"
          "  --no-peers  leave OpenCV and libvips out\n"
          "  --accuracy  only print the blur's largest error on the sample photograph for\n"
          "              sigmas from 0.5 to 1000 pixels, and time nothing\n");
      return 0;
    } else
      passed.push_back(argv[i]);
  }
  // Returns before benchmark::Initialize, so Google Benchmark's own flags have no effect in this
  // mode.
  if (options.accuracyOnly) {
    const std::vector<double> sigmas(std::begin(AccuracyOnlySigmas), std::end(AccuracyOnlySigmas));
    const std::vector<double> errors = PhotoErrors(sigmas);
    std::printf("largest error against the exact Gaussian on %s, data in [0, 1]:\n", VARNEL_SAMPLE_PHOTO);
    for (size_t i = 0; i < sigmas.size(); ++i) std::printf("  sigma %-6g %s\n", sigmas[i], Shown(errors[i]).c_str());
    return 0;
  }
  int passedCount = static_cast<int>(passed.size());
  benchmark::Initialize(&passedCount, passed.data());

  // Read before anything resizes the pool, so it is the default count. The cases for all threads
  // and the lookups of their medians both use it.
  const int allThreads = ThreadPool::Global().Threads();
  // Measured before any case has run: memory the cases leave resident would raise the starting
  // size and make the render look smaller.
  const double peakImages = RenderPeakInImages();
  const bool opencv = options.peers && Peers::HaveOpenCV();
  const bool vips = options.peers && Peers::HaveVips();

  for (int threads : {allThreads, 1}) {
    const bool single = threads == 1 && allThreads > 1;
    // With all threads the median is taken over 9 repetitions of 5 rounds, 45 in total; with one
    // thread, where a round lasts longer, over 5 repetitions of 2.
    const int iterations = single ? 2 : 5, repetitions = single ? 5 : 9;
    // These lambdas copy what they use, since the cases run only after the loop and its variables
    // are gone. That holds for a pair taken by reference as well: [=] copies the pair itself.
    Register(Name("floor", threads), [=](benchmark::State& s) { FloorCase(s, threads, false, false); }, iterations,
             repetitions);
    Register(Name("floor-streaming", threads), [=](benchmark::State& s) { FloorCase(s, threads, false, true); },
             iterations, repetitions);
    Register(Name("floor-new-outputs", threads), [=](benchmark::State& s) { FloorCase(s, threads, true, false); },
             iterations, repetitions);
    for (double sigma : BlurSigmas)
      Register(Name(BlurName(sigma), threads), [=](benchmark::State& s) { BlurCase(s, sigma, threads); }, iterations,
               repetitions);
    Register(Name("colour-convert", threads), [=](benchmark::State& s) { ColourCase(s, threads); }, iterations,
             repetitions);
    Register(Name("row-pass", threads), [=](benchmark::State& s) { RowPassCase(s, threads); }, iterations,
             repetitions);
    for (const SigmaPair& pair : Pairs)
      Register(Name(RenderName(pair), threads), [=](benchmark::State& s) { RenderCase(s, pair, threads); },
               iterations, repetitions);
  }
  // The app's render waits for freed memory to settle before each run: one run each,
  // with all threads only.
  for (bool ahead : {false, true})
    Register(Name(AppRenderName(ahead), allThreads),
             [=](benchmark::State& s) { AppRenderCase(s, Pairs[1], allThreads, ahead); }, 1, 5);
  // The peers take seconds to minutes per call: fewer runs, and with one thread only
  // where that stays within minutes unless --full.
  for (int threads : {allThreads, 1}) {
    const bool single = threads == 1 && allThreads > 1;
    if (opencv)
      for (const SigmaPair& pair : Pairs) {
        // Of the three pairs only (38, 384) is slow. It runs once, and with one thread only under
        // --full.
        const bool slow = pair.low > 100;
        if (single && slow && !options.full) continue;
        Register(Name(OpenCVName(pair), threads), [=](benchmark::State& s) { OpenCVCase(s, pair, threads); }, 1,
                 slow || single ? 1 : 3);
      }
    if (vips)
      for (double sigma : BlurSigmas)
        for (bool approximate : {true, false}) {
          // Only float precision counts as slow, at sigmas 96, 192 and 384. Without --full those
          // have no one-thread median, and their column shows a dash.
          const bool slow = !approximate && sigma > 40;
          if (single && slow && !options.full) continue;
          Register(Name(VipsName(sigma, approximate), threads),
                   [=](benchmark::State& s) { VipsCase(s, sigma, approximate, threads); }, 1,
                   single || slow ? 1 : 5);
        }
  }

  // Progress goes to stderr, so stdout carries just the figures and the output of --json can be
  // parsed as it stands.
  std::fprintf(stderr, "varnel_bench: %s, %d threads; medians as they finish:\n", CpuModel().c_str(), allThreads);
  MedianCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  const std::map<std::string, double>& medians = collector.Medians();
  // A case that was left out, filtered by a flag or failed has no entry and gives NaN, so the
  // figures below can be asked for without checking which cases ran.
  auto median = [&](const std::string& what, int threads) {
    auto found = medians.find(Name(what, threads));
    return found == medians.end() ? NAN : found->second;
  };

  // Accuracy against the exact Gaussian, on the smaller frame.
  UseThreads(allThreads);
  Ref<Image> small = BenchImage(AccuracyWidth, AccuracyHeight);
  const std::vector<double> exact = ExactGaussian(*small, AccuracySigma, AccuracySigma);
  Ref<Image> ours = HostBlur(*small, AccuracySigma);
  const double ourError = LargestError(ours->Row(0), ours->Stride(), AccuracyWidth, AccuracyHeight, exact);
  double vipsApproximateError = NAN, vipsFloatError = NAN;
  if (vips) {
    // Filled anew by each of the two calls, so the first error has to be taken before the second
    // blur. The rows come packed, hence a stride of AccuracyWidth * 4.
    std::vector<float> theirs;
    Peers::VipsBlur(*small, AccuracySigma, true, allThreads, &theirs);
    vipsApproximateError = LargestError(theirs.data(), AccuracyWidth * 4, AccuracyWidth, AccuracyHeight, exact);
    Peers::VipsBlur(*small, AccuracySigma, false, allThreads, &theirs);
    vipsFloatError = LargestError(theirs.data(), AccuracyWidth * 4, AccuracyWidth, AccuracyHeight, exact);
  }

  const std::vector<double> photoSigmas(std::begin(PhotoSigmas), std::end(PhotoSigmas));
  const std::vector<double> photoErrors = PhotoErrors(photoSigmas);

  // The figures.
  std::vector<Figure> timings;
  auto timing = [&](const std::string& what) { timings.push_back({what, median(what, allThreads), median(what, 1), ""}); };
  for (const char* what : {"floor", "floor-streaming", "floor-new-outputs"}) timing(what);
  for (double sigma : BlurSigmas) timing(BlurName(sigma));
  timing("row-pass");
  for (const SigmaPair& pair : Pairs) timing(RenderName(pair));
  for (bool ahead : {false, true}) timing(AppRenderName(ahead));
  for (const SigmaPair& pair : Pairs) timing(OpenCVName(pair));
  for (double sigma : BlurSigmas) timing(VipsName(sigma, true));
  for (double sigma : BlurSigmas) timing(VipsName(sigma, false));

  std::vector<Figure> ratios;
  // Divides medians taken with the same thread count. Read the direction from the name: for render
  // / floor small is good, while for a peer over ours large is, so 900 ms against 9 ms gives 100.
  auto ratio = [&](const std::string& name, const std::string& top, const std::string& bottom, const std::string& target) {
    ratios.push_back({name, median(top, allThreads) / median(bottom, allThreads), median(top, 1) / median(bottom, 1),
                      target});
  };
  for (const SigmaPair& pair : Pairs) ratio(RenderName(pair) + " / floor", RenderName(pair), "floor", "<= 3");
  // The app render is registered for all threads only, so its one-thread ratio is missing unless
  // the pool has a single thread.
  ratio(AppRenderName(false) + " / " + RenderName(Pairs[1]), AppRenderName(false), RenderName(Pairs[1]), "");
  ratio(AppRenderName(true) + " / " + RenderName(Pairs[1]), AppRenderName(true), RenderName(Pairs[1]), "<= 1.2");
  ratio("colour-convert / " + RenderName(Pairs[1]), "colour-convert", RenderName(Pairs[1]), "");
  for (const SigmaPair& pair : Pairs)
    ratio(RenderName(pair) + " / floor-streaming", RenderName(pair), "floor-streaming", "");
  for (const SigmaPair& pair : Pairs)
    ratio(RenderName(pair) + " / floor-new-outputs", RenderName(pair), "floor-new-outputs", "");
  for (const SigmaPair& pair : Pairs)
    ratio("opencv / ours " + Format(pair.high) + "," + Format(pair.low), OpenCVName(pair), RenderName(pair),
          pair.high == 19 ? ">= 100" : "");
  for (double sigma : BlurSigmas)
    ratio("vips-approximate / ours sigma " + Format(sigma), VipsName(sigma, true), BlurName(sigma),
          sigma == 19 ? ">= 10" : "");
  for (double sigma : BlurSigmas)
    ratio("vips-float / ours sigma " + Format(sigma), VipsName(sigma, false), BlurName(sigma), "");
  {
    // Shows how far the blur's cost depends on sigma: if the sigmas take between 4.0 and 4.8 ms,
    // the figure is 1.2 and within the target.
    Figure flat{"slowest / fastest blur sigma", NAN, NAN, "<= 1.25"};
    for (int threads : {allThreads, 1}) {
      // Starting from zero and infinity, the first median replaces both.
      double slowest = 0.0, fastest = INFINITY;
      for (double sigma : BlurSigmas) {
        const double t = median(BlurName(sigma), threads);
        // std::max and std::min return their first argument when the second is NaN, so a missing
        // median would vanish from the result. It is assigned outright instead, and the loop
        // stops, which makes the whole figure NaN.
        slowest = std::isnan(t) ? t : std::max(slowest, t);
        fastest = std::isnan(t) ? t : std::min(fastest, t);
        if (std::isnan(t)) break;
      }
      (threads == 1 ? flat.one : flat.all) = slowest / fastest;
    }
    ratios.push_back(flat);
  }

  // The memory is pages times page size, multiplied as doubles and divided by 1 << 30: 8388608
  // pages of 4096 bytes make 32 GiB.
  const std::string machine = CpuModel() + ", " + std::to_string(std::thread::hardware_concurrency()) +
                              " hardware threads, " +
                              Format(static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGE_SIZE)) / (1 << 30), 3) +
                              " GiB";
  const std::string compiler = std::string("g++ ") + __VERSION__;
  const std::string flags = std::string(VARNEL_BENCH_BUILD_TYPE) + ": " + VARNEL_BENCH_FLAGS;

  if (options.json) {
    std::printf("{\n  \"machine\": %s,\n  \"compiler\": %s,\n  \"flags\": %s,\n  \"simd_target\": %s,\n",
                JsonString(machine).c_str(), JsonString(compiler).c_str(), JsonString(flags).c_str(),
                JsonString(SimdTarget()).c_str());
    std::printf("  \"threads\": %d,\n  \"frame\": \"%dx%d RGBA float\",\n", allThreads, Width, Height);
    std::printf("  \"medians_ms\": {\n");
    // JSON allows no comma after the last entry, hence the test on the index here and in the
    // ratios.
    for (size_t i = 0; i < timings.size(); ++i)
      std::printf("    %s: {\"all_threads\": %s, \"one_thread\": %s}%s\n", JsonString(timings[i].name).c_str(),
                  Json(timings[i].all).c_str(), Json(timings[i].one).c_str(), i + 1 < timings.size() ? "," : "");
    std::printf("  },\n  \"ratios\": {\n");
    for (size_t i = 0; i < ratios.size(); ++i)
      std::printf("    %s: {\"all_threads\": %s, \"one_thread\": %s, \"target\": %s}%s\n",
                  JsonString(ratios[i].name).c_str(), Json(ratios[i].all).c_str(), Json(ratios[i].one).c_str(),
                  ratios[i].target.empty() ? "null" : JsonString(ratios[i].target).c_str(),
                  i + 1 < ratios.size() ? "," : "");
    std::printf("  },\n  \"largest_error_sigma_19\": {\"ours\": %s, \"vips_approximate\": %s, \"vips_float\": %s, "
                "\"vips_approximate_over_ours\": %s, \"target\": \">= 50\"},\n",
                Json(ourError).c_str(), Json(vipsApproximateError).c_str(), Json(vipsFloatError).c_str(),
                Json(vipsApproximateError / ourError).c_str());
    std::printf("  \"largest_error_on_photo\": {");
    // Each entry may end in a comma, because the target follows after the loop.
    for (size_t i = 0; i < photoSigmas.size(); ++i)
      std::printf("\"sigma %s\": %s, ", Format(photoSigmas[i]).c_str(), Json(photoErrors[i]).c_str());
    std::printf("\"target\": \"<= %g\"},\n", PhotoTarget);
    std::printf("  \"render_peak_memory_in_images\": {\"value\": %s, \"target\": \"<= 4 (three outputs and one of "
                "scratch)\"}\n}\n",
                Json(peakImages).c_str());
    return 0;
  }

  std::printf("varnel_bench: %dx%d RGBA float frame\n", Width, Height);
  std::printf("machine:  %s\ncompiler: %s\nflags:    %s\nSIMD:     %s (chosen at run time)\nthreads:  %d (and 1)\n\n",
              machine.c_str(), compiler.c_str(), flags.c_str(), SimdTarget().c_str(), allThreads);
  std::printf("%-34s %14s %14s\n", "median, ms", (std::to_string(allThreads) + " threads").c_str(), "1 thread");
  // The tables drop rows with neither figure, such as those of a peer that was left out. The JSON
  // above keeps them, with null for both.
  for (const Figure& f : timings)
    if (!std::isnan(f.all) || !std::isnan(f.one))
      std::printf("%-34s %14s %14s\n", f.name.c_str(), Shown(f.all, 4).c_str(), Shown(f.one, 4).c_str());
  std::printf("\n%-38s %10s %10s %10s\n", "ratio", (std::to_string(allThreads) + " thr").c_str(), "1 thr", "target");
  for (const Figure& f : ratios)
    if (!std::isnan(f.all) || !std::isnan(f.one))
      std::printf("%-38s %10s %10s %10s\n", f.name.c_str(), Shown(f.all).c_str(), Shown(f.one).c_str(),
                  f.target.c_str());
  std::printf("\nlargest error against the exact Gaussian, sigma %g on a %dx%d frame, data in [0, 1]:\n",
              AccuracySigma, AccuracyWidth, AccuracyHeight);
  std::printf("  ours %s, vips-approximate %s, vips-float %s; vips-approximate / ours %s (target >= 50)\n",
              Shown(ourError).c_str(), Shown(vipsApproximateError).c_str(), Shown(vipsFloatError).c_str(),
              Shown(vipsApproximateError / ourError).c_str());
  std::printf("largest error against the exact Gaussian on the sample photograph (512x512), data in [0, 1]:\n ");
  for (size_t i = 0; i < photoSigmas.size(); ++i)
    std::printf(" sigma %g %s%s", photoSigmas[i], Shown(photoErrors[i]).c_str(), i + 1 < photoSigmas.size() ? "," : "");
  std::printf(" (target <= %g)\n", PhotoTarget);
  std::printf("peak memory of a render (38, 384) above its input: %s images of the frame's size "
              "(target <= 4: three outputs and one of scratch)\n",
              Shown(peakImages).c_str());
  // The strings behind c_str are temporaries that live until the printf call has finished, so they
  // must be built inside it.
  if (opencv || vips)
    std::printf("peers: %s%s%s\n", opencv ? ("OpenCV " + Peers::OpenCVVersion()).c_str() : "",
                opencv && vips ? ", " : "", vips ? ("libvips " + Peers::VipsVersion()).c_str() : "");
  return 0;
}

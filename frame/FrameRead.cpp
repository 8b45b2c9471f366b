#include "frame/FrameRead.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "files/ReadPlan.h"
#include "files/WritableFormats.h"
#include "files/WriteStrips.h"
#include "host/ThreadPool.h"
#include "support/MemoryBudget.h"

#include "files/FileDigest.h"
#include "frame/FrameChecks.h"
#include "frame/MaskFile.h"
#include "frame/Job.h"
#include "frame/StageFailure.h"
#include "host/Link.h"
#include "host/Operator.h"
#include "support/Console.h"
#include "support/Failure.h"
#include "support/StageTimer.h"

namespace {

constexpr size_t Most = std::numeric_limits<size_t>::max();
size_t Add(size_t a, size_t b) { return FrameMemory::Sum(a, b); }
size_t Times(size_t a, size_t b) { return b != 0 && a > Most / b ? Most : a * b; }
size_t Scaled(size_t bytes, double factor) {
  const double scaled = static_cast<double>(bytes) * factor;
  return scaled >= static_cast<double>(Most) ? Most : static_cast<size_t>(scaled);
}

// What the image library holds in the decoder's child as it decodes one read call into
// the child's buffer of rows, as a multiple of that buffer, and per thread. Measured as
// the child's own resident pages beyond its start (decoder process's watch, sampled
// every 2 ms), on 15 threads, reading a float RGBA image of 4096x2160 (buffers of 32
// MiB) and 1024x540 (its whole image): a scanline EXR with zip, piz or dwaa 3.0 to 3.3
// times the buffer (zip 102 MiB and 24), uncompressed EXR, tiled EXR, TIFF, PNG and JPEG
// 0.4 to 1.1 times (34 MiB and 2). A tiled file also costs one whole tile, which the
// library fills before it copies out the pixels inside the image (a 256x256 EXR of 16 x
// 2,752,528 tiles: 674 MiB).
constexpr double CompressedExrPerBuffer = 3.5;
constexpr double OtherPerBuffer = 1.1;
constexpr size_t DecodingPerThread = size_t{1} << 19;

size_t DecodingBytes(const InputImage& file, int threads) {
  const OIIO::ImageSpec& header = file.Header();
  const ReadPlan plan = PlanRead(file.Path(), header);
  const size_t buffer = Times(plan.fileRowBytes, static_cast<size_t>(std::max(0, plan.rowsPerRead)));
  const std::string compression = header.get_string_attribute("compression", "none");
  const WritableFormat* format = WritableFormatFor(file.Path());
  const bool compressedExr =
      format && std::string(format->name) == "openexr" && !plan.tiled && compression != "none" && compression != "rle";
  size_t library = Scaled(buffer, compressedExr ? CompressedExrPerBuffer : OtherPerBuffer);
  library = Add(library, DecodingPerThread * static_cast<size_t>(std::max(1, threads)));
  if (plan.tiled)
    library = Add(library, Times(Times(static_cast<size_t>(std::max(0, header.tile_width)),
                                       static_cast<size_t>(std::max(0, header.tile_height))),
                                 Times(static_cast<size_t>(header.nchannels), plan.readType.size())));
  return Add(buffer, library);
}

// What writing one output holds besides its image: see EncodingHoldBytes. An output
// laid out like the main input keeps its tiles where its format has them, and its
// compression unless --compression gives one; a tiled writer is handed whole tiles, so
// a strip costs its rows and columns rounded up to them in the file's types.
size_t WritingBytes(const std::string& path, const OutputLayout& layout, const InputImage& main, int threads) {
  const WritableFormat* format = WritableFormatFor(path);
  if (!format) return 0;  // refused already (CheckWritable)
  const OIIO::ImageSpec& header = main.Header();
  const std::string name = format->name;
  const bool tiled = header.tile_width > 0 && (name == "openexr" || name == "tiff");
  const std::string compression = layout.compression.value_or(header.get_string_attribute("compression", ""));
  const size_t channels =
      static_cast<size_t>(Image::ColourChannels) + (layout.withExtras ? main.ExtraNames().size() : 0);
  const size_t valueBytes =
      layout.data ? sizeof(float) : layout.type ? layout.type->type.size() : main.ColourType().size();
  const size_t width = static_cast<size_t>(std::max(0, header.width));
  const size_t height = static_cast<size_t>(std::max(0, header.height));
  const size_t pixelBytes = channels * std::max<size_t>(valueBytes, 1);
  const size_t imageBytes = main.HostImageBytes();
  const size_t fileBytes = Times(Times(width, height), pixelBytes);
  size_t hold = EncodingHoldBytes(format->name, compression, tiled, imageBytes, fileBytes, threads);
  if (tiled) {
    const size_t tileWidth = static_cast<size_t>(header.tile_width);
    const size_t tileHeight = static_cast<size_t>(std::max(1, header.tile_height));
    const size_t rowBytes = std::max<size_t>(Times(width, pixelBytes), 1);
    const size_t rows = std::min(height, std::max<size_t>(1, StripBudget(imageBytes) / rowBytes));
    const size_t wholeRows = Times((rows + tileHeight - 1) / tileHeight, tileHeight);
    const size_t wholeWidth = Times((width + tileWidth - 1) / tileWidth, tileWidth);
    hold = Add(hold, Times(Times(wholeWidth, wholeRows), pixelBytes));
  }
  return hold;
}

// The frame's memory, as FrameMemory tells its parts. `mask` is --mask's file, opened.
FrameMemory CountMemory(const Job& job, const std::vector<InputImage>& files, const std::optional<InputImage>& mask) {
  const int threads = ThreadPool::Global().Threads();
  const InputImage& main = files.front();
  const size_t each = main.HostImageBytes();
  FrameMemory memory;
  memory.overhead = ProcessOverhead(threads);
  for (const InputImage& file : files) {
    memory.inputs = Add(memory.inputs, file.HostImageBytes());
    memory.decoding = std::max(memory.decoding, DecodingBytes(file, threads));
  }
  if (mask) {
    // Its values at the frame's size, kept; while it is read, its image, the plane of
    // values taken from it, at its own size, and the decoder's child.
    const auto plane = [](const OIIO::ImageSpec& header) {
      return Times(Times(static_cast<size_t>(std::max(0, header.width)), static_cast<size_t>(std::max(0, header.height))),
                   sizeof(float));
    };
    memory.inputs = Add(memory.inputs, plane(main.Header()));
    const size_t reading = Add(Add(mask->HostImageBytes(), plane(mask->Header())), DecodingBytes(*mask, threads));
    memory.decoding = std::max(memory.decoding, reading);
  }
  const size_t outputs = job.tool->Outputs().size();
  memory.eachOutput = each;
  memory.outputs = Times(each, outputs);
  memory.scratch = each;
  std::vector<size_t> holds;
  for (const Job::File& file : job.outputs) holds.push_back(WritingBytes(file.name, file.layout, main, threads));
  if (job.layers) {
    // Every layer in one EXR: the heaviest compression's hold for each of them.
    OutputLayout layout;
    layout.compression = job.layers->compression.value_or("piz");
    layout.data = true;
    holds.push_back(Times(WritingBytes(job.layers->name, layout, main, threads), outputs));
  }
  if (job.psd)
    holds.push_back(PsdWritingBytes(main.Header().width, main.Header().height, job.psd->depth, threads));
  for (size_t hold : holds)
    memory.writing = job.overlap ? Add(memory.writing, hold) : std::max(memory.writing, hold);
  return memory;
}

}  // namespace

std::string FrameFileName(const std::string& name, const std::optional<FramePattern>& pattern,
                          std::optional<long long> frame) {
  return pattern && frame ? pattern->Name(*frame) : name;
}

FrameInputs OpenFrame(const Job& job, std::optional<long long> frame, Console& console, FrameStats& stats) {
  const StageTimer timer(stats.read);
  FrameInputs opened;
  opened.frame = frame;
  for (const Job::File& file : job.inputs)
    opened.files.push_back(InputImage::Open(FrameFileName(file.name, file.pattern, frame), console));
  for (const Job::File& file : job.outputs) {
    const std::string name = FrameFileName(file.name, file.pattern, frame);
    CheckOutput(name);
    CheckWritable(name, opened.files.front(), file.layout);
  }
  if (job.layers) CheckOutput(FrameFileName(job.layers->name, job.layers->pattern, frame));
  if (job.psd) CheckOutput(FrameFileName(job.psd->name, job.psd->pattern, frame));
  // The mask's header too, so that a mask larger than the limit is refused as a frame is.
  std::optional<InputImage> mask;
  if (job.mask) mask = InputImage::Open(MaskFileName(*job.mask, frame), console);
  opened.memory = CountMemory(job, opened.files, mask);
  CheckMemory(opened.memory, opened.files.front(), job.memoryLimit);
  for (const InputImage& input : opened.files) console.Note(input.Summary());
  if (job.colour) opened.colour = SettleColour(*job.colour, opened.files.front());
  return opened;
}

void ReadFrame(const Job& job, FrameInputs& inputs, Console& console, FrameStats& stats) {
  const StageTimer timer(stats.read);
  const std::optional<FrameColour>& colour = inputs.colour;
  try {
    for (size_t i = 0; i < inputs.files.size(); ++i) {
      inputs.images.push_back(inputs.files[i].Read(console));
      if (colour && i == 0 && colour->input != colour->working) {
        job.colour->config->Convert(*inputs.images.back(), colour->input, colour->working);
        console.Note("converted " + inputs.files[i].Path() + " from " + colour->input + " to the working space " +
                     colour->working);
      }
    }
    if (job.mask) {
      inputs.mask = ReadMask(*job.mask, inputs.frame, inputs.images.front()->Width(), inputs.images.front()->Height(), console);
      inputs.maskDigest = FileDigest(MaskFileName(*job.mask, inputs.frame));
    }
  } catch (...) {
    ThrowStageFailure(FrameStage::Read, inputs.files.front().Path());
  }
}

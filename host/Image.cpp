#include "host/Image.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <sstream>

#include "host/GaussianBlur.h"
#include "host/HostError.h"
#include "host/ProcessResources.h"
#include "host/Request.h"
#include "host/Tags.h"

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace {

constexpr size_t RowAlignmentFloats = 16;  // 64 bytes
constexpr size_t AlignmentBytes = 64;

std::atomic<int> allocationsBeforeFailure{-1};

// True when an injected failure is due; counts the allocation otherwise.
bool InjectedFailureDue() {
  int remaining = allocationsBeforeFailure.load();
  while (remaining >= 0) {
    if (remaining == 0) {
      allocationsBeforeFailure.store(-1);
      return true;
    }
    if (allocationsBeforeFailure.compare_exchange_weak(remaining, remaining - 1)) return false;
  }
  return false;
}

// Where the system gives transparent huge pages on request, a large image asks for them:
// its first writers then fault it in 2 MiB at a time rather than 4 KiB, which for a
// frame-sized image is most of the cost of making it, and column walks stop missing the
// TLB. Only the untouched interior of the block is advised; the pages stay zero-filled.
void AskForHugePages(void* block, size_t bytes) {
#ifdef __linux__
  constexpr uintptr_t HugePage = uintptr_t{2} << 20;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + HugePage - 1) / HugePage * HugePage;
  const uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) / HugePage * HugePage;
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)block, (void)bytes;
#endif
}

std::atomic<size_t>& Limit() {
  static std::atomic<size_t> limit{UsableMemory().bytes / 2};
  return limit;
}

size_t StrideFor(int width, int channels) {
  size_t stride = static_cast<size_t>(width) * static_cast<size_t>(channels);
  stride = (stride + RowAlignmentFloats - 1) / RowAlignmentFloats * RowAlignmentFloats;
  if (stride > 0 && (stride * sizeof(float)) % 4096 == 0) stride += 16 * static_cast<size_t>(channels);
  return stride;
}

std::string Shape(int width, int height, int channels) {
  std::ostringstream text;
  text << width << "x" << height << " image with " << channels << " channels";
  return text.str();
}

std::string InGiB(size_t bytes) {
  std::ostringstream text;
  text.precision(3);
  text << static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0) << " GiB";
  return text.str();
}

}  // namespace

size_t Image::BytesFor(int width, int height, int channels) {
  if (width < 0 || height < 0 || channels < 0) return std::numeric_limits<size_t>::max();
  size_t stride = StrideFor(width, channels);
  size_t rows = static_cast<size_t>(height);
  if (rows != 0 && stride > std::numeric_limits<size_t>::max() / sizeof(float) / rows)
    return std::numeric_limits<size_t>::max();
  return stride * rows * sizeof(float);
}

size_t Image::MemoryLimit() { return Limit().load(); }
void Image::SetMemoryLimit(size_t bytes) { Limit().store(bytes); }
void Image::InjectAllocationFailure(int successes) { allocationsBeforeFailure.store(successes); }

void Image::FreeMemory::operator()(float* pixels) const {
  // The block's start is kept just before the aligned pixels.
  if (pixels) std::free(reinterpret_cast<void**>(pixels)[-1]);
}

Image::Image(int width, int height, std::vector<std::string> extraChannels)
    : width_(width),
      height_(height),
      channels_(ColourChannels + static_cast<int>(extraChannels.size())),
      stride_(0),
      extraChannels_(std::move(extraChannels)) {
  if (width < 0 || height < 0)
    throw HostError("NewImage: size " + std::to_string(width) + "x" + std::to_string(height) + " is negative");
  if (channels_ > FloatPixel::MaxChannels)
    throw HostError("NewImage: " + std::to_string(channels_) + " channels, more than the " +
                    std::to_string(FloatPixel::MaxChannels) + " a pixel holds");
  size_t bytes = BytesFor(width, height, channels_);
  if (bytes > MemoryLimit())
    throw HostError("NewImage: a " + Shape(width, height, channels_) + " needs " + InGiB(bytes) +
                    ", above the memory limit of " + InGiB(MemoryLimit()));
  stride_ = StrideFor(width, channels_);
  // calloc: large blocks come straight from the system as zero pages, so the zero fill
  // is free and the first writer touches each page, on whichever thread writes it.
  void* block = InjectedFailureDue() ? nullptr : std::calloc(1, bytes + AlignmentBytes + sizeof(void*));
  if (!block) throw HostError("NewImage: cannot allocate " + InGiB(bytes) + " for a " + Shape(width, height, channels_));
  AskForHugePages(block, bytes + AlignmentBytes + sizeof(void*));
  uintptr_t start = reinterpret_cast<uintptr_t>(block) + sizeof(void*);
  uintptr_t aligned = (start + AlignmentBytes - 1) / AlignmentBytes * AlignmentBytes;
  reinterpret_cast<void**>(aligned)[-1] = block;
  pixels_.reset(reinterpret_cast<float*>(aligned));
}

Image* Image::BlurOfImageTagList(const TagList& tags) const {
  int64_t kind = tags.GetInteger(Tag::BlurKind, GaussianBlurKind);
  if (kind != GaussianBlurKind)
    throw HostError("BlurOfImage: unknown blur kind " + std::to_string(kind));
  double xSize = tags.GetDouble(Tag::BlurXSize, 0.0);
  double ySize = tags.GetDouble(Tag::BlurYSize, xSize);
  Ref<Image> blurred = Ref<Image>::Adopt(new Image(width_, height_, extraChannels_));
  GaussianBlur(*this, *blurred, SigmaInPixels(xSize, width_), SigmaInPixels(ySize, width_));
  return Request::KeepNewImage(blurred.Release());
}

Image* NewImageTagList(const TagList& tags) {
  const auto* like = static_cast<const Image*>(tags.GetPointer(Tag::ImageLike));
  if (!like) throw HostError("NewImage: the tag list names no image to take the size from");
  return Request::KeepNewImage(new Image(like->Width(), like->Height(), like->ExtraChannels()));
}

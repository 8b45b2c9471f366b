/*
 * Gives images their pixel memory: one block of rows, each padded to a multiple of 64 bytes. Both
 * constructors check the shape against a process-wide limit and size the block through BytesFor
 * and StrideFor; one acquires the block, the other adopts the caller's. The deleter stored with
 * the pixels knows how the block goes back.
 */
#include "host/Image.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <sstream>

#include "host/HostError.h"
#include "host/ProcessResources.h"

namespace {

constexpr size_t RowAlignmentFloats = 16;  // 64 bytes

// Negative means that no failure is injected.
std::atomic<int> allocationsBeforeFailure{-1};

// True when an injected failure is due; counts the allocation otherwise.
bool InjectedFailureDue() {
  // With 2 stored, two calls count down and return false; the third finds 0, switches the
  // injection off and returns true.
  int remaining = allocationsBeforeFailure.load();
  while (remaining >= 0) {
    if (remaining == 0) {
      allocationsBeforeFailure.store(-1);
      return true;
    }
    // A failed exchange reloads remaining, so the loop decides again on the current count.
    if (allocationsBeforeFailure.compare_exchange_weak(remaining, remaining - 1)) return false;
  }
  return false;
}

std::atomic<size_t>& Limit() {
  // Set on first use to half of the usable memory.
  static std::atomic<size_t> limit{UsableMemory().bytes / 2};
  return limit;
}

}  // namespace

size_t Image::StrideFor(int width, int channels) {
  size_t stride = static_cast<size_t>(width) * static_cast<size_t>(channels);
  stride = (stride + RowAlignmentFloats - 1) / RowAlignmentFloats * RowAlignmentFloats;
  // Rows a multiple of 4096 bytes apart would make a column's pixels compete for the same cache
  // sets. At width 1024 with 4 channels, 4096 floats (16384 bytes) become 4160; the addition keeps
  // the stride a multiple of 16.
  if (stride > 0 && (stride * sizeof(float)) % 4096 == 0) stride += 16 * static_cast<size_t>(channels);
  return stride;
}

namespace {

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
  // Dividing avoids overflow in the product below; an oversized shape gives the largest size_t, as
  // a negative one does.
  if (rows != 0 && stride > std::numeric_limits<size_t>::max() / sizeof(float) / rows)
    return std::numeric_limits<size_t>::max();
  return stride * rows * sizeof(float);
}

size_t Image::MemoryLimit() { return Limit().load(); }
void Image::SetMemoryLimit(size_t bytes) { Limit().store(bytes); }
void Image::InjectAllocationFailure(int successes) { allocationsBeforeFailure.store(successes); }

void Image::FreeMemory::operator()(float* pixels) const {
  // An adopted block that came with a release callback goes back through it alone.
  if (release) return release();
  ImageMemory::Release(pixels, bytes, MemoryLimit());
}

void Image::CheckShape(int width, int height, int channels) {
  if (width < 0 || height < 0)
    throw HostError("NewImage: size " + std::to_string(width) + "x" + std::to_string(height) + " is negative");
  if (channels > FloatPixel::MaxChannels)
    throw HostError("NewImage: " + std::to_string(channels) + " channels, more than the " +
                    std::to_string(FloatPixel::MaxChannels) + " a pixel holds");
  const size_t bytes = BytesFor(width, height, channels);
  // The size includes row padding, so it is what the block really takes.
  if (bytes > MemoryLimit())
    throw HostError("NewImage: a " + Shape(width, height, channels) + " needs " + InGiB(bytes) +
                    ", above the memory limit of " + InGiB(MemoryLimit()));
}

Image::Image(int width, int height, std::vector<std::string> extraChannels, ImageMemory::Start start)
    : width_(width),
      height_(height),
      channels_(ColourChannels + static_cast<int>(extraChannels.size())),
      stride_(0),
      extraChannels_(std::move(extraChannels)),
      pixels_(nullptr, FreeMemory{0, {}}) {
  CheckShape(width_, height_, channels_);
  const size_t bytes = BytesFor(width, height, channels_);
  stride_ = StrideFor(width, channels_);
  // An injected failure yields an empty block and so takes the same path as a real one.
  const ImageMemory::Block block = InjectedFailureDue() ? ImageMemory::Block{} : ImageMemory::Acquire(bytes, start);
  if (!block.pixels)
    throw HostError("NewImage: cannot allocate " + InGiB(bytes) + " for a " + Shape(width, height, channels_));
  pixels_ = std::unique_ptr<float[], FreeMemory>(block.pixels, FreeMemory{bytes, {}});
  // The row padding starts zero; a block that is not zero already has it written here.
  const size_t used = static_cast<size_t>(width) * static_cast<size_t>(channels_);
  // Column passes read whole vectors, padding included, so it must hold defined values.
  if (!block.zeroed && used < stride_)
    for (int y = 0; y < height; ++y) std::fill(Row(y) + used, Row(y) + stride_, 0.0f);
}


Image::Image(int width, int height, std::vector<std::string> extraChannels, ImageMemory::Adopted block)
    : width_(width),
      height_(height),
      channels_(ColourChannels + static_cast<int>(extraChannels.size())),
      stride_(0),
      extraChannels_(std::move(extraChannels)),
      pixels_(block.pixels, FreeMemory{block.bytes, std::move(block.release)}) {
  // pixels_ already owns the block, so a throw from here on still releases it, unless its pointer
  // is null.
  CheckShape(width_, height_, channels_);
  const size_t bytes = BytesFor(width, height, channels_);
  if (!pixels_ || block.bytes < bytes || reinterpret_cast<uintptr_t>(block.pixels) % (RowAlignmentFloats * sizeof(float)) != 0)
    throw HostError("NewImage: a block of " + std::to_string(block.bytes) + " bytes cannot hold a " +
                    Shape(width, height, channels_) + " (" + std::to_string(bytes) + " bytes, 64-byte aligned)");
  stride_ = StrideFor(width, channels_);
}

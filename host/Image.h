#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/ImageMemory.h"
#include "host/Parameter.h"
#include "host/TagList.h"

// One pixel as the host's pixel access reads and writes it: blue, green, red and alpha,
// then the image's further channels (a Z depth, named channels read from a file) in the
// image's order. Only as many values as the image has channels are read or written.
struct FloatPixel {
  static constexpr int MaxChannels = 64;
  float B, G, R, A;
  float Extra[MaxChannels - 4];
};

// An image of 32-bit float channels, stored pixel by pixel in the order of FloatPixel.
// Rows are 64-byte aligned; a row whose length is a multiple of 4096 bytes is padded by
// 16 pixels, because row streams that far apart share cache sets and thrash.
// Images are reference-counted (see RefObject).
class Image : public Parameter {
 public:
  static constexpr int ColourChannels = 4;

  // A zero-filled image, or with `start` Overwritten one whose values the caller writes
  // before any is read (its row padding is zero all the same). Throws HostError for a
  // negative size, for more channels than FloatPixel holds, and for an image above the
  // memory limit or one that cannot be allocated.
  Image(int width, int height, std::vector<std::string> extraChannels = {},
        ImageMemory::Start start = ImageMemory::Start::Zeroed);
  // An image whose pixels are `block`, laid out as this class lays them (Stride, padding
  // included), and given back through its release when the image goes. Throws HostError
  // as above, and for a block that is smaller than BytesFor or not 64-byte aligned; the
  // block is released then too.
  Image(int width, int height, std::vector<std::string> extraChannels, ImageMemory::Adopted block);

  int Width() const { return width_; }
  int Height() const { return height_; }
  int Channels() const { return channels_; }
  // Names of the channels after blue, green, red and alpha.
  const std::vector<std::string>& ExtraChannels() const { return extraChannels_; }
  // Floats from one row's start to the next's.
  size_t Stride() const { return stride_; }
  float* Row(int y) { return pixels_.get() + static_cast<size_t>(y) * stride_; }
  const float* Row(int y) const { return pixels_.get() + static_cast<size_t>(y) * stride_; }

  // A new image of this one's size and channels, blurred as the tags ask (see
  // ImageServices.h, where the host's services that make images live).
  Image* BlurOfImageTagList(const TagList& tags) const;

  // Bytes of pixel memory an image of this shape needs (padding included), or SIZE_MAX
  // when that does not fit in a size_t.
  static size_t BytesFor(int width, int height, int channels);
  // Floats from one row's start to the next's in an image of this width and channels.
  static size_t StrideFor(int width, int channels);
  // Throws the HostError the constructors throw for an image of this shape: a negative
  // size, too many channels, above the memory limit.
  static void CheckShape(int width, int height, int channels);
  // The largest image, in bytes, the host will allocate. Starts at half the memory this
  // process may use (UsableMemory in ProcessResources.h): of the physical memory, or of
  // its control group's limit when that is lower.
  static size_t MemoryLimit();
  static void SetMemoryLimit(size_t bytes);
  // For fault tests: after `successes` more images have been allocated, the next
  // allocation fails as if the system had no memory left; a negative count turns the
  // injection off.
  static void InjectAllocationFailure(int successes);

 private:
  struct FreeMemory {
    size_t bytes;
    std::function<void()> release;  // of an adopted block; kept blocks otherwise
    void operator()(float* pixels) const;
  };

  int width_;
  int height_;
  int channels_;
  size_t stride_;
  std::vector<std::string> extraChannels_;
  std::unique_ptr<float[], FreeMemory> pixels_;
};

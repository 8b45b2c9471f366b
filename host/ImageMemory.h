#pragma once

#include <cstddef>
#include <functional>

// Pixel memory of images: 64-byte aligned blocks. A freed block is kept for the next
// image of the same size, as a sequence's frames and a render's outputs are, so that a
// render stops paying for the system's fresh zero-filled pages (a quarter of a 4K
// render's time on the machines measured) and column walks keep their pages mapped.
// At most KeptBlocks are kept, and never more bytes than a quarter of the memory limit
// in force; the oldest go first. Builds with the address or thread sanitizer keep none, so that
// a use after free is still caught.
namespace ImageMemory {

inline constexpr int KeptBlocks = 8;

// How an image's values must start.
enum class Start {
  Zeroed,       // every value 0
  Overwritten,  // left as they are: the caller writes every value before any is read
};

// A block that another owner made and frees (memory shared with another process, say),
// for an image to adopt: the image gives it back through `release` when it goes, never
// to the kept blocks. Its values are what its maker left in it, row padding included.
struct Adopted {
  float* pixels = nullptr;  // 64-byte aligned
  size_t bytes = 0;
  std::function<void()> release;
};

// A block of at least `bytes` (null pixels when the system has none left). A kept block
// handed out as Overwritten has its contents as the last image left them. `zeroed` says
// that every value is 0: always for Zeroed, and for a new or prepared block, whose pages
// the system filled with zeros, so that nothing need be written to it before its first
// writer (a frame-sized image's pages cost most of its making, and they are then faulted
// in on the threads that write them, not on the one asking).
struct Block {
  float* pixels = nullptr;
  bool zeroed = false;
};
Block Acquire(size_t bytes, Start start);
// Gives a block back: it is kept, or freed.
void Release(float* pixels, size_t bytes, size_t limit);
// Makes `count` blocks of `bytes` wait among the kept ones, zero-filled, their pages
// faulted in now on the host's threads, so that the images that take them later pay
// nothing for their memory: a caller with time to spare (a frame's images while its
// file is decoded) takes the first touches out of the render. Blocks of that size kept
// already count; none is made past what the kept blocks may hold (KeptBlocks, a quarter
// of `limit`), so nothing kept is pushed out. Returns the blocks made.
int Prepare(size_t bytes, int count, size_t limit);
// Frees every kept block.
void Trim();
// Blocks kept now, and their bytes.
size_t KeptCount();
size_t KeptBytes();

}  // namespace ImageMemory

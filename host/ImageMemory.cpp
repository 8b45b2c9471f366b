#include "host/ImageMemory.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "host/ThreadPool.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VARNEL_KEEP_BLOCKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VARNEL_KEEP_BLOCKS 0
#endif
#endif
#ifndef VARNEL_KEEP_BLOCKS
#define VARNEL_KEEP_BLOCKS 1
#endif

namespace {

constexpr size_t AlignmentBytes = 64;

struct Kept {
  float* pixels;
  size_t bytes;
  bool zeroed;  // prepared, untouched since
};

struct Pool {
  std::mutex mutex;
  std::deque<Kept> blocks;  // oldest first
  size_t bytes = 0;
};

Pool& KeptPool() {
  static auto* pool = new Pool();  // never destroyed: images may outlive static destruction
  return *pool;
}

// The block's own start is kept just before the aligned pixels.
void FreeBlock(float* pixels) { std::free(reinterpret_cast<void**>(pixels)[-1]); }

// calloc: large blocks come straight from the system as zero pages, so the zero fill
// is free and the first writer touches each page, on whichever thread writes it. No
// transparent huge pages are asked for: on the virtual machines measured, whose host
// takes back the memory the guest frees, the first touch of fresh huge pages cost 5 to
// 7 times that of 4 KiB ones (400 MiB on one thread: 870 ms against 127 ms; a 4K frame's
// render in a new process 0.20-0.25 s against 0.07 s), and kept images ran no faster on
// them.
float* NewBlock(size_t bytes) {
  void* block = std::calloc(1, bytes + AlignmentBytes + sizeof(void*));
  if (!block) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(block) + sizeof(void*);
  const uintptr_t aligned = (start + AlignmentBytes - 1) / AlignmentBytes * AlignmentBytes;
  reinterpret_cast<void**>(aligned)[-1] = block;
  return reinterpret_cast<float*>(aligned);
}

// Frees the oldest kept blocks until at most KeptBlocks are kept, of at most a quarter
// of `limit`. The pool's mutex is held.
void KeepWithin(Pool& pool, size_t limit) {
  while (pool.blocks.size() > static_cast<size_t>(ImageMemory::KeptBlocks) || pool.bytes > limit / 4) {
    FreeBlock(pool.blocks.front().pixels);
    pool.bytes -= pool.blocks.front().bytes;
    pool.blocks.pop_front();
  }
}

// Zeroes a reused block on the host's threads, a megabyte a batch, with streaming
// stores: a frame-sized block does not fit in the caches, and plain stores would first
// read every line they write.
void Zero(float* pixels, size_t bytes) {
  constexpr size_t Piece = size_t{1} << 20;
  auto* start = reinterpret_cast<unsigned char*>(pixels);
  ThreadPool::Global().ParallelFor((bytes + Piece - 1) / Piece, 1, [&](size_t begin, size_t end) {
    const size_t from = begin * Piece;
    const size_t to = end * Piece < bytes ? end * Piece : bytes;
#if defined(__SSE2__)
    // Blocks are 64-byte aligned and a piece's start is too; the tail is plain.
    const size_t whole = from + (to - from) / 16 * 16;
    const __m128i zero = _mm_setzero_si128();
    for (size_t at = from; at < whole; at += 16) _mm_stream_si128(reinterpret_cast<__m128i*>(start + at), zero);
    _mm_sfence();
    std::memset(start + whole, 0, to - whole);
#else
    std::memset(start + from, 0, to - from);
#endif
  });
}

// Faults in every page of the blocks on the host's threads, a megabyte a batch, by
// writing a zero to each: their values stay zero. The stores are volatile so that no
// compiler drops them as writing what calloc's memory holds already.
void FaultIn(const std::vector<float*>& blocks, size_t bytes) {
  constexpr size_t Piece = size_t{1} << 20, Page = 4096;
  const size_t pieces = (bytes + Piece - 1) / Piece;
  ThreadPool::Global().ParallelFor(blocks.size() * pieces, 1, [&](size_t begin, size_t end) {
    for (size_t index = begin; index < end; ++index) {
      volatile unsigned char* start = reinterpret_cast<unsigned char*>(blocks[index / pieces]);
      const size_t from = index % pieces * Piece, to = std::min(from + Piece, bytes);
      for (size_t at = from; at < to; at += Page) start[at] = 0;
      start[to - 1] = 0;
    }
  });
}

}  // namespace

namespace ImageMemory {

Block Acquire(size_t bytes, Start start) {
  if (VARNEL_KEEP_BLOCKS) {
    Pool& pool = KeptPool();
    float* reused = nullptr;
    bool zeroed = false;
    {
      std::lock_guard<std::mutex> lock(pool.mutex);
      // The newest of that size; a prepared one first, whose zeros are then free.
      auto found = pool.blocks.rend();
      for (auto it = pool.blocks.rbegin(); it != pool.blocks.rend(); ++it)
        if (it->bytes == bytes && (found == pool.blocks.rend() || (it->zeroed && !found->zeroed))) found = it;
      if (found != pool.blocks.rend()) {
        reused = found->pixels;
        zeroed = found->zeroed;
        pool.bytes -= bytes;
        pool.blocks.erase(std::next(found).base());
      }
    }
    if (reused) {
      if (start == Start::Zeroed && !zeroed) Zero(reused, bytes);
      return {reused, zeroed || start == Start::Zeroed};
    }
  }
  float* pixels = NewBlock(bytes);
  return {pixels, pixels != nullptr};
}

void Release(float* pixels, size_t bytes, size_t limit) {
  if (!pixels) return;
  if (!VARNEL_KEEP_BLOCKS || bytes == 0 || bytes > limit / 4) return FreeBlock(pixels);
  Pool& pool = KeptPool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  pool.blocks.push_back({pixels, bytes, false});
  pool.bytes += bytes;
  KeepWithin(pool, limit);
}

int Prepare(size_t bytes, int count, size_t limit) {
  if (!VARNEL_KEEP_BLOCKS || bytes == 0 || count <= 0) return 0;
  Pool& pool = KeptPool();
  size_t wanted = 0;
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    size_t kept = 0;
    for (const Kept& block : pool.blocks) kept += block.bytes == bytes;
    const size_t room = std::min(static_cast<size_t>(KeptBlocks) - std::min(pool.blocks.size(), static_cast<size_t>(KeptBlocks)),
                                 (limit / 4 - std::min(pool.bytes, limit / 4)) / bytes);
    wanted = std::min(static_cast<size_t>(count) - std::min(kept, static_cast<size_t>(count)), room);
  }
  std::vector<float*> made;
  for (size_t i = 0; i < wanted; ++i)
    if (float* pixels = NewBlock(bytes)) made.push_back(pixels);
  if (made.empty()) return 0;
  FaultIn(made, bytes);
  std::lock_guard<std::mutex> lock(pool.mutex);
  for (float* pixels : made) pool.blocks.push_back({pixels, bytes, true});
  pool.bytes += made.size() * bytes;
  KeepWithin(pool, limit);
  return static_cast<int>(made.size());
}

void Trim() {
  Pool& pool = KeptPool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  for (const Kept& kept : pool.blocks) FreeBlock(kept.pixels);
  pool.blocks.clear();
  pool.bytes = 0;
}

size_t KeptCount() {
  Pool& pool = KeptPool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  return pool.blocks.size();
}

size_t KeptBytes() {
  Pool& pool = KeptPool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  return pool.bytes;
}

}  // namespace ImageMemory

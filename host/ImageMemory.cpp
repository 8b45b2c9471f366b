#include "host/ImageMemory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#include "host/ThreadPool.h"

#ifdef __linux__
#include <sys/mman.h>
#endif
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

// The block's own start is kept just before the aligned pixels.
void FreeBlock(float* pixels) { std::free(reinterpret_cast<void**>(pixels)[-1]); }

float* NewBlock(size_t bytes) {
  // calloc: large blocks come straight from the system as zero pages, so the zero fill
  // is free and the first writer touches each page, on whichever thread writes it.
  void* block = std::calloc(1, bytes + AlignmentBytes + sizeof(void*));
  if (!block) return nullptr;
  AskForHugePages(block, bytes + AlignmentBytes + sizeof(void*));
  const uintptr_t start = reinterpret_cast<uintptr_t>(block) + sizeof(void*);
  const uintptr_t aligned = (start + AlignmentBytes - 1) / AlignmentBytes * AlignmentBytes;
  reinterpret_cast<void**>(aligned)[-1] = block;
  return reinterpret_cast<float*>(aligned);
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

}  // namespace

namespace ImageMemory {

Block Acquire(size_t bytes, Start start) {
  if (VARNEL_KEEP_BLOCKS) {
    Pool& pool = KeptPool();
    float* reused = nullptr;
    {
      std::lock_guard<std::mutex> lock(pool.mutex);
      for (auto it = pool.blocks.rbegin(); it != pool.blocks.rend(); ++it)
        if (it->bytes == bytes) {
          reused = it->pixels;
          pool.bytes -= bytes;
          pool.blocks.erase(std::next(it).base());
          break;
        }
    }
    if (reused) {
      if (start == Start::Zeroed) Zero(reused, bytes);
      return {reused, start == Start::Zeroed};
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
  pool.blocks.push_back({pixels, bytes});
  pool.bytes += bytes;
  while (pool.blocks.size() > static_cast<size_t>(KeptBlocks) || pool.bytes > limit / 4) {
    FreeBlock(pool.blocks.front().pixels);
    pool.bytes -= pool.blocks.front().bytes;
    pool.blocks.pop_front();
  }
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

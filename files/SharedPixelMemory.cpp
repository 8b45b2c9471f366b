/*
 * Recycles the memory files that carry decoded pixels, through one list that a mutex guards and
 * that runs from oldest to newest. GiveShared appends at the back and frees from the front.
 * TakeShared searches from the back for an exact size and removes the block it finds from the
 * list, so no later call can hand out the same kept block.
 */
#include "files/SharedPixelMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <iterator>
#include <mutex>
#include <vector>

#include "files/DecoderWire.h"
#include "host/Image.h"

namespace {

struct SharedPool {
  std::mutex mutex;
  std::vector<SharedBlock> kept;  // oldest first
};
SharedPool& TheSharedPool() {
  static auto* pool = new SharedPool();  // never destroyed: images may outlive static destruction
  return *pool;
}

void FreeShared(const SharedBlock& block) {
  if (block.mapping) munmap(block.mapping, block.bytes);
  close(block.fd);
}

}  // namespace

SharedBlock TakeShared(size_t bytes) {
  SharedPool& pool = TheSharedPool();
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    for (auto it = pool.kept.rbegin(); it != pool.kept.rend(); ++it)
      if (it->bytes == bytes) {
        const SharedBlock block = *it;
        // A reverse iterator's base() points one past its element, so the base of the next one is
        // the block just copied.
        pool.kept.erase(std::next(it).base());
        return block;
      }
  }
  // The decoder process gives the file its size, so that a file size limit (meant for
  // the outputs) does not apply to it.
  return {NewMemoryFile("varnel-pixels"), bytes, nullptr};
}

void GiveShared(const SharedBlock& block) {
  SharedPool& pool = TheSharedPool();
  const size_t most = Image::MemoryLimit() / 4;
  std::vector<SharedBlock> freed;
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.kept.push_back(block);
    size_t bytes = 0;
    for (const SharedBlock& kept : pool.kept) bytes += kept.bytes;
    // The new block counts too: one bigger than the byte limit pushes out every older block and
    // then itself.
    while (!pool.kept.empty() && (pool.kept.size() > KeptShared || bytes > most)) {
      bytes -= pool.kept.front().bytes;
      freed.push_back(pool.kept.front());
      pool.kept.erase(pool.kept.begin());
    }
  }
  // Unmapped and closed after the lock is released, so other threads do not wait for it.
  for (const SharedBlock& gone : freed) FreeShared(gone);
}

size_t KeptSharedBlocks() {
  SharedPool& pool = TheSharedPool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  return pool.kept.size();
}

size_t KeptSharedBytes() {
  SharedPool& pool = TheSharedPool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  size_t bytes = 0;
  for (const SharedBlock& block : pool.kept) bytes += block.bytes;
  return bytes;
}

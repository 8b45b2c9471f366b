#pragma once

#include <cstddef>

// Memory shared with the children for decoded pixels: a memory file and, once a child
// has filled it, its mapping here. Blocks whose image has gone are kept for the next of
// their size: at most KeptShared, and no more bytes than a quarter of the memory limit,
// as the host keeps its own.
struct SharedBlock {
  int fd = -1;
  size_t bytes = 0;
  float* mapping = nullptr;
};
constexpr size_t KeptShared = 2;

// A kept block of `bytes`, the last kept first; else a new memory file, unmapped, whose
// size the decoder process gives it.
SharedBlock TakeShared(size_t bytes);
// Keeps `block` for the next image of its size, freeing the oldest beyond the limits.
void GiveShared(const SharedBlock& block);

// Shared memory kept for the next frame now: blocks, and their bytes.
size_t KeptSharedBlocks();
size_t KeptSharedBytes();

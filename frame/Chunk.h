#pragma once

#include <string_view>
#include <vector>

// One of N even shares of a sequence's frames, for a farm task: "--chunk K/N" takes the
// K-th share (1-based), so that an array task passes its own index and the array's size
// as they are (Slurm: $SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT with --array=1-N).
struct Chunk {
  long long index = 1;  // from 1 to count
  long long count = 1;
};

// "K/N" with 1 <= K <= N; anything else is a usage Failure that says what was wrong.
Chunk ParseChunk(std::string_view text);

// The K-th share of `frames`, in their order: consecutive runs whose sizes differ by at
// most one, the larger ones first. Every frame falls in exactly one share; with more
// shares than frames the last ones are empty.
std::vector<long long> FramesOfChunk(const std::vector<long long>& frames, Chunk chunk);

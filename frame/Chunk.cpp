/*
 * Parses a "K/N" share and cuts that share out of a list of frames. Each task works out its own
 * run from K, N and the list alone, so tasks given the same list and N agree without talking to
 * each other.
 */
#include "frame/Chunk.h"

#include <cstddef>
#include <string>

#include "support/Failure.h"
#include "support/Text.h"

namespace {

constexpr long long MostChunks = 1000000;

}  // namespace

Chunk ParseChunk(std::string_view text) {
  const std::string given(text);
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos)
    throw UsageError("--chunk takes K/N, the K-th of N shares of the frames (such as 2/4), not '" + given + "'");
  // N is read first because it is the upper bound for K.
  const auto count = ParseInteger(text.substr(slash + 1), 1, MostChunks);
  if (!count)
    throw UsageError("--chunk " + given + ": the number of shares must be a whole number from 1 to " +
                     std::to_string(MostChunks));
  const auto index = ParseInteger(text.substr(0, slash), 1, *count);
  if (!index)
    throw UsageError("--chunk " + given + ": the share must be a whole number from 1 to " + std::to_string(*count) +
                     " (shares count from 1)");
  return {*index, *count};
}

std::vector<long long> FramesOfChunk(const std::vector<long long>& frames, Chunk chunk) {
  const size_t count = static_cast<size_t>(chunk.count);
  // From here the index counts from 0. The arithmetic needs 1 <= index <= count, as ParseChunk
  // ensures; a count of 0 would divide by zero.
  const size_t index = static_cast<size_t>(chunk.index - 1);
  const size_t each = frames.size() / count;
  const size_t larger = frames.size() % count;  // the first shares take one frame more
  // Each larger share before this one pushes its start on by one frame: 10 frames in 4 shares
  // start at 0, 3, 6 and 8, with sizes 3, 3, 2 and 2.
  const size_t begin = index * each + (index < larger ? index : larger);
  const size_t size = each + (index < larger ? 1 : 0);
  return {frames.begin() + static_cast<std::ptrdiff_t>(begin), frames.begin() + static_cast<std::ptrdiff_t>(begin + size)};
}

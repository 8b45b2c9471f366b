/*
 * Detects NaN and infinite values, copies an image without them, and marks their surroundings in a
 * result. Spreading reads the bad values from src, so src has to be the image that still contains
 * them, not the zeroed copy. It overwrites only the values of dst that a bad value reaches, so dst
 * must be filled beforehand. Both images need the same size and channels.
 */
#include "host/NonFinitePixels.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "host/Image.h"
#include "host/ThreadPool.h"

namespace {

// A bad value as two bits, so that meeting values combine with OR: +inf 1, -inf 2,
// NaN 3 (as does +inf meeting -inf).
uint8_t ClassOf(float value) {
  if (std::isnan(value)) return 3;
  if (std::isinf(value)) return value > 0 ? 1 : 2;
  return 0;
}

// Turns non-zero class bits back into a value. Bits of 0 would come out as NaN, so the caller
// tests for them first.
float ValueOf(uint8_t bits) {
  if (bits == 1) return std::numeric_limits<float>::infinity();
  if (bits == 2) return -std::numeric_limits<float>::infinity();
  return std::numeric_limits<float>::quiet_NaN();
}

bool IsBad(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // A float whose exponent bits are all ones is infinite or NaN. Infinity is 0x7f800000 and
  // matches, while the largest finite value, 0x7f7fffff, masks to 0x7f000000 and doesn't; the sign
  // bit is ignored.
  return (bits & 0x7f800000u) == 0x7f800000u;
}

size_t RowValues(const Image& image) { return static_cast<size_t>(image.Width()) * image.Channels(); }

// OR of the classes over a window of +-reach positions along a line of n, read at
// in[i * step] and written at out[i * step]: two running counts, one per bit.
void DilateLine(const uint8_t* in, uint8_t* out, size_t n, size_t step, size_t reach) {
  long ones = 0, twos = 0;
  auto add = [&](size_t i, long sign) {
    const uint8_t bits = in[i * step];
    if (bits & 1) ones += sign;
    if (bits & 2) twos += sign;
  };
  // Loads the window for position 0 except its last entry, which the main loop adds. Each step
  // then adds the entry at i + reach and drops the one at i - reach - 1, so the cost doesn't grow
  // with reach. With n 5, reach 1 and only entry 2 set, the output is set at 1, 2 and 3. The
  // dropped entry is read after its output position was written, so in and out must not overlap.
  for (size_t i = 0; i < std::min(n, reach); ++i) add(i, 1);
  for (size_t i = 0; i < n; ++i) {
    if (i + reach < n) add(i + reach, 1);
    if (i > reach) add(i - reach - 1, -1);
    out[i * step] = static_cast<uint8_t>((ones ? 1 : 0) | (twos ? 2 : 0));
  }
}

}  // namespace

bool HasNonFiniteValues(const Image& image) {
  std::atomic<bool> found{false};
  const size_t values = RowValues(image);
  ThreadPool::Global().ParallelFor(static_cast<size_t>(image.Height()), 0, [&](size_t begin, size_t end) {
    // The flag is checked between rows only, so a row once started is scanned to its end. Relaxed
    // order is enough because no other data is passed along with the flag.
    for (size_t y = begin; y < end && !found.load(std::memory_order_relaxed); ++y) {
      const float* row = image.Row(static_cast<int>(y));
      bool bad = false;
      for (size_t i = 0; i < values; ++i) bad |= IsBad(row[i]);
      if (bad) found.store(true, std::memory_order_relaxed);
    }
  });
  return found.load();
}

void CopyWithNonFiniteAsZero(const Image& src, Image& dst) {
  const size_t values = RowValues(src);
  ThreadPool::Global().ParallelFor(static_cast<size_t>(src.Height()), 0, [&](size_t begin, size_t end) {
    for (size_t y = begin; y < end; ++y) {
      const float* in = src.Row(static_cast<int>(y));
      float* out = dst.Row(static_cast<int>(y));
      for (size_t i = 0; i < values; ++i) out[i] = IsBad(in[i]) ? 0.0f : in[i];
    }
  });
}

void SpreadNonFiniteValues(const Image& src, Image& dst, int reachX, int reachY) {
  const size_t width = static_cast<size_t>(src.Width()), height = static_cast<size_t>(src.Height());
  const size_t channels = static_cast<size_t>(src.Channels()), values = width * channels;
  std::vector<uint8_t> classes(values * height), spread(values * height);
  ThreadPool& pool = ThreadPool::Global();
  pool.ParallelFor(height, 0, [&](size_t begin, size_t end) {
    for (size_t y = begin; y < end; ++y) {
      const float* in = src.Row(static_cast<int>(y));
      for (size_t i = 0; i < values; ++i) classes[y * values + i] = ClassOf(in[i]);
      for (size_t c = 0; c < channels; ++c)
        DilateLine(&classes[y * values + c], &spread[y * values + c], width, channels, static_cast<size_t>(reachX));
    }
  });
  // The second pass dilates the row result down each column, which turns the horizontal runs into
  // boxes. It writes back into classes, whose first contents are no longer needed. Stepping by a
  // whole row of values stays in one column and one channel.
  pool.ParallelFor(values, 0, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) DilateLine(&spread[i], &classes[i], height, values, static_cast<size_t>(reachY));
  });
  pool.ParallelFor(height, 0, [&](size_t begin, size_t end) {
    for (size_t y = begin; y < end; ++y) {
      float* out = dst.Row(static_cast<int>(y));
      for (size_t i = 0; i < values; ++i)
        if (classes[y * values + i]) out[i] = ValueOf(classes[y * values + i]);
    }
  });
}

/*
 * Builds image files in memory as strings of raw bytes. PfmBytes appends its header and then the
 * samples, so its string grows as it goes. CineonBytes instead allocates the whole file
 * zero-filled and writes fields at fixed offsets through the big-endian helpers, so any header
 * byte it doesn't set stays zero.
 */
#include "UnwrittenFormats.h"

#include <cstring>

namespace {

// Overwrites four bytes in place and never grows the string, so it must already reach at + 4. The
// highest byte goes first: 0x802A5FD7 is stored as 80 2A 5F D7.
void PutBig32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i) & 0xff);
}

void PutBigFloat(std::string& bytes, size_t at, float value) {
  uint32_t raw = 0;
  // Copies the bit pattern instead of converting the number: 1.0f becomes 0x3F800000.
  std::memcpy(&raw, &value, 4);
  PutBig32(bytes, at, raw);
}

}  // namespace

std::string PfmBytes(const Picture& picture) {
  const OIIO::ImageSpec& header = picture.header;
  // The minus sign of the scale line tells readers that the floats are little-endian.
  std::string bytes = "PF\n" + std::to_string(header.width) + " " + std::to_string(header.height) + "\n-1.0\n";
  for (int y = header.height - 1; y >= 0; --y)
    for (int x = 0; x < header.width; ++x)
      for (int c = 0; c < 3; ++c) {
        const float value = picture.At(x, y, c);
        char raw[4];
        std::memcpy(raw, &value, 4);
        bytes.append(raw, 4);
      }
  return bytes;
}

std::string CineonBytes(int width, int height, const std::array<uint8_t, 3>& descriptors,
                        const std::function<uint16_t(int x, int y, int c)>& code) {
  constexpr size_t GenericSize = 1024, IndustrySize = 1024, DataStart = GenericSize + IndustrySize;
  // Widened before multiplying, so a large picture can't overflow int.
  const size_t dataSize = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  std::string bytes(DataStart + dataSize, '\0');
  // File information.
  PutBig32(bytes, 0, 0x802A5FD7u);  // the magic number, which also gives the byte order
  PutBig32(bytes, 4, static_cast<uint32_t>(DataStart));
  PutBig32(bytes, 8, static_cast<uint32_t>(GenericSize));
  PutBig32(bytes, 12, static_cast<uint32_t>(IndustrySize));
  PutBig32(bytes, 16, 0);  // no user data
  PutBig32(bytes, 20, static_cast<uint32_t>(bytes.size()));
  std::memcpy(&bytes[24], "V4.5", 4);
  // Image information: orientation left to right, top to bottom; three elements of 28
  // bytes each from 196, with their reference codes and quantities.
  bytes[192] = 0;
  bytes[193] = 3;
  for (size_t c = 0; c < 3; ++c) {
    const size_t at = 196 + 28 * c;
    bytes[at] = 0;  // universal metric
    bytes[at + 1] = static_cast<char>(descriptors[c]);
    bytes[at + 2] = 10;  // bits per sample
    PutBig32(bytes, at + 4, static_cast<uint32_t>(width));
    PutBig32(bytes, at + 8, static_cast<uint32_t>(height));
    PutBigFloat(bytes, at + 12, 0.0f);
    PutBigFloat(bytes, at + 16, 0.0f);
    PutBigFloat(bytes, at + 20, 1023.0f);
    PutBigFloat(bytes, at + 24, 2.046f);
  }
  // Data format: pixel-interleaved, 32-bit words left-justified, unsigned, positive, no
  // padding.
  bytes[680] = 0;
  bytes[681] = 5;
  bytes[682] = 0;
  bytes[683] = 0;
  // The mask drops bits above the tenth, so a code of 1024 is stored as 0. The casts come before
  // the shifts because 1023 << 22 doesn't fit a signed int. Codes 1023, 0 and 1 pack to
  // 0xFFC00004.
  size_t at = DataStart;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x, at += 4)
      PutBig32(bytes, at,
               static_cast<uint32_t>(code(x, y, 0) & 0x3ff) << 22 | static_cast<uint32_t>(code(x, y, 1) & 0x3ff) << 12 |
                   static_cast<uint32_t>(code(x, y, 2) & 0x3ff) << 2);
  return bytes;
}

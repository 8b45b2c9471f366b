#pragma once

// Files of formats the image library reads but does not write, made byte by byte for the
// tests that read them.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "Harness.h"

// A PFM file of a picture's first three channels: the text header, then little-endian
// floats, rows from the bottom up.
std::string PfmBytes(const Picture& picture);

// A Cineon file (version 4.5) of three 10-bit elements, each marked by its descriptor
// (0 grey, 1 to 3 printing-density red, green and blue): the 1024-byte generic header
// and an empty 1024-byte industry header, big-endian, then the pixels top row first,
// each packed into one 32-bit word, left-justified (element 0 in bits 31 to 22). `code`
// gives element c's 10-bit value at (x, y).
std::string CineonBytes(int width, int height, const std::array<uint8_t, 3>& descriptors,
                        const std::function<uint16_t(int x, int y, int c)>& code);

#pragma once

#include <cstddef>
#include <string>
#include <vector>

class InputImage;
struct FrameMemory;

// The checks a frame passes before any pixel is read, shared by the command line and the
// library's render of files. (An output's format is CheckWritable's, files/OutputImage.h.)

// An output's folder must exist, and the output must not be a folder: an output Failure
// naming both otherwise.
void CheckOutput(const std::string& path);

// A frame whose FrameMemory::Peak passes `limit` bytes, its input's header asking for
// more than --max-memory gives: an input Failure naming the file, the size, what it
// needs at its peak (reading, rendering or writing) and the limit, before anything is
// allocated.
void CheckMemory(const FrameMemory& memory, const InputImage& main, size_t limit);

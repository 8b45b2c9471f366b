#pragma once

#include <cstddef>
#include <string>
#include <vector>

class InputImage;

// The checks a frame passes before any pixel is read, shared by the command line and the
// library's render of files. (An output's format is CheckWritable's, files/OutputImage.h.)

// An output's folder must exist, and the output must not be a folder: an output Failure
// naming both otherwise.
void CheckOutput(const std::string& path);

// The render needs every input, every output and one image of scratch, each of the main
// input's (the first's) size: a processing Failure before anything is allocated when
// that passes `limit` bytes.
void CheckMemory(const std::vector<InputImage>& inputs, size_t outputs, size_t limit);

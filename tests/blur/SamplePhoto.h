#pragma once

#include <string>

#include "host/Image.h"
#include "host/RefObject.h"

// The photograph in samples/ as the blur's accuracy is measured on it: its 8-bit values
// as stored, read as float in [0, 1] by OpenImageIO (no colour transfer), red, green and
// blue in their places in the host's pixel and alpha 1. Throws if the file cannot be read.
Ref<Image> SamplePhoto(const std::string& path);

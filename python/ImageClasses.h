#pragma once

#include <pybind11/pybind11.h>

// varnel.ImageInfo and varnel.Image, in the manner of OpenImageIO's image buffer and
// its header: what read() returns is an Image, a numpy array (float32, height x width x
// channels) that carries what the file told of it, its ImageInfo, as `info`, so that
// callers that take it as an array go on as before. An array derived from it keeps the
// info while it has its shape (a copy, arithmetic) and drops it otherwise (a slice, a
// crop), since the channel names would no longer be its own.
void DefineImageClasses(pybind11::module_& module);

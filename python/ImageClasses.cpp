/*
 * Defines two Python classes by running their source text in the module's own namespace when the
 * module is imported. An image array takes its `info` in __array_finalize__, which numpy calls for
 * each new array of the class: a (4, 6, 3) image times 2 keeps it, its crop to (2, 6, 3) gets
 * None. The kept `info` is the same object, not a copy, so a change made to it through one array
 * shows in the other.
 */
#include "python/ImageClasses.h"

#include <pybind11/eval.h>

namespace py = pybind11;

namespace {

// Plain Python: a numpy subclass is a Python class, and reads best as one.
constexpr const char* Source = R"python(
import numpy as _numpy


class ImageInfo:
    """What a file said of its image, as read() found it: width, height, nchannels,
    channelnames (one per channel of the pixels, in their order), format (the type of
    its colour channels, as write()'s type takes it: "uint8", "half", "float" ...),
    colorspace (its tag, varnel's own record first; None when it has none), compression
    (as write() takes it; None without) and attributes (the rest of its header, a dict
    of int, float and str)."""

    def __init__(self, width, height, channelnames, format, colorspace, compression, attributes):
        self.width = width
        self.height = height
        self.channelnames = tuple(channelnames)
        self.format = format
        self.colorspace = colorspace
        self.compression = compression
        self.attributes = dict(attributes)

    @property
    def nchannels(self):
        return len(self.channelnames)

    def getattribute(self, name, default=None):
        return self.attributes.get(name, default)

    def __repr__(self):
        return (f"varnel.ImageInfo({self.width}x{self.height}, channels {','.join(self.channelnames)}, "
                f"{self.format}, colorspace {self.colorspace!r}, compression {self.compression!r}, "
                f"{len(self.attributes)} attributes)")


class Image(_numpy.ndarray):
    """A numpy array of float32 pixels, (height, width, channels), with the ImageInfo of
    the file it was read from as `info` (None once a slice or crop changed its shape)."""

    info = None

    def __array_finalize__(self, source):
        info = getattr(source, "info", None)
        self.info = info if info is not None and getattr(source, "shape", None) == self.shape else None
)python";

}  // namespace

void DefineImageClasses(py::module_& module) {
  // With the module's dict as globals, the class statements become attributes of the module and
  // take its name as their __module__. A failure here, such as numpy missing, comes out as a C++
  // exception holding the Python error.
  py::exec(Source, module.attr("__dict__"));
}

#pragma once

#include <OpenImageIO/color.h>

class Image;

// Converts the colour of a premultiplied host image in place with one of the image
// library's colour processors, in strips on the host's thread pool. Colour is
// converted unassociated from alpha: each pixel's red, green and blue are divided by
// its alpha where alpha is neither 0 nor NaN (elsewhere they go as they are),
// converted, and multiplied back. Alpha and further channels are left alone.
void ConvertColour(Image& image, const OIIO::ColorProcessor& processor);

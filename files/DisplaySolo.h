#pragma once

#include <optional>
#include <string>

// Which value a picture for display shows (see DisplayTransform.h): the colour, or one
// value as grey in all three: red, green, blue, alpha, or the luminance of the three.
enum class DisplaySolo { Colour, Red, Green, Blue, Alpha, Luminance };

// The solo named "colour", "r", "g", "b", "a" or "l", or nothing for another name.
std::optional<DisplaySolo> DisplaySoloNamed(const std::string& name);

// Rec. 709 luminance of linear red, green and blue.
inline float Luminance(float red, float green, float blue) { return 0.2126f * red + 0.7152f * green + 0.0722f * blue; }

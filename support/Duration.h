#pragma once

#include <string>

// A span of time as a person reads it in a progress line: "0.42 s" and "12.30 s" below a
// minute, "3:07" (minutes and seconds) below an hour, "1:02:05" beyond.
std::string Duration(double seconds);

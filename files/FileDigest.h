#pragma once

#include <string>

// The SHA-1 of a file's bytes, as 40 hex digits: what a record of the settings holds for
// a file that changes pixels (an effect mask, a colour config), so that a changed file
// tells a later run that its outputs are out of date. An input Failure naming the file
// when it cannot be read.
std::string FileDigest(const std::string& path);

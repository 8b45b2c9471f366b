#pragma once

#include <string>

// Some of the image library's readers take a file that ends before its pixels do, or
// whose directory leaves out some of them, and give invented pixels for what is
// missing, without an error: its DPX reader zero-fills what is past the end, and its
// TIFF reader does so for the strips of a planar file that the file does not list.
// These checks make such a file an input Failure ("FILE: the file ends before its
// pixels do ..."), and so header fields that lead a reader to values it never wrote:
// a DPX element's data offset that is undefined or inside the header, a PSD depth that
// does not fit its colour mode, a palette TIFF without its colour map. Other formats
// are left to their readers, which report it.
void CheckExtent(const std::string& path, const std::string& format);

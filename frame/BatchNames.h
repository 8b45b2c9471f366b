#pragma once

#include <string>
#include <vector>

#include "frame/FramePattern.h"

// The names of a batch's files, made from each input's: a template holds fields in
// braces, each replaced by that piece of the input's name (for photos/beach.jpg):
//   {dir}   the input's folder, "photos" ("." for a file in the current folder)
//   {stem}  its name without the extension, "beach"
//   {ext}   its extension without the dot, "jpg" (empty for none)
//   {name}  its whole file name, "beach.jpg"
// "{{" and "}}" stand for a brace. Any other field is a usage Failure naming it.

// Whether `text` holds a field; a usage Failure for an unknown one or an unclosed brace.
bool HoldsNameField(const std::string& text);

// `text` with each field replaced by that piece of the input's name.
std::string NameFromInput(const std::string& text, const std::string& input);

// The names `text` makes of each input in turn: frame k of the pattern is made from
// `inputs[k]`. A text without a field names the same file for every input.
FramePattern BatchNames(const std::string& text, const std::vector<std::string>& inputs);

/*
 * Makes one file name for each input from a template such as "{stem}_out.{ext}". A single walker
 * parses the template and passes its pieces to a callback; the test for fields and the
 * substitution are both such callbacks, so they accept and refuse the same texts. The pieces of a
 * name are cut from the path as text, without looking at the disk.
 */
#include "frame/BatchNames.h"

#include <filesystem>
#include <optional>

#include "support/Failure.h"

namespace {

const char* const Fields = "{dir}, {stem}, {ext} and {name}";

// What of the input's name a field stands for, or nothing for an unknown field.
std::optional<std::string> FieldOf(const std::string& field, const std::filesystem::path& input) {
  // A bare file name has an empty parent; without the "." here, "{dir}/{stem}" would give
  // "/beach", a path at the root.
  if (field == "dir") return input.has_parent_path() ? input.parent_path().string() : std::string(".");
  if (field == "stem") return input.stem().string();
  if (field == "ext") {
    const std::string extension = input.extension().string();
    // Only the last extension counts: "a.tar.gz" has the stem "a.tar" and the extension "gz".
    return extension.empty() ? extension : extension.substr(1);
  }
  if (field == "name") return input.filename().string();
  return std::nullopt;
}

// Walks `text`, handing each literal piece and each field to `take`; a usage Failure
// for an unclosed brace or an unknown field.
template <typename Take>
void Walk(const std::string& text, Take take) {
  for (size_t at = 0; at < text.size();) {
    const char c = text[at];
    // Tested before a field is looked for, so that "{{stem}}" comes out as the plain text
    // "{stem}". A single "}" outside a field falls through to the next test and stands for itself.
    if ((c == '{' || c == '}') && at + 1 < text.size() && text[at + 1] == c) {
      take(std::string(1, c), false);
      at += 2;
      continue;
    }
    if (c != '{') {
      take(std::string(1, c), false);
      ++at;
      continue;
    }
    const size_t close = text.find('}', at);
    if (close == std::string::npos)
      throw UsageError(text + ": a '{' without its '}' (a batch's names take " + Fields + "; {{ is a brace)");
    const std::string field = text.substr(at + 1, close - at - 1);
    // No input is at hand here, so "x" stands in for one: what counts is whether the field is
    // known, not its value. An empty "{}" is refused too.
    if (!FieldOf(field, "x")) throw UsageError(text + ": unknown field {" + field + "} (a batch's names take " + Fields + ")");
    take(field, true);
    at = close + 1;
  }
}

}  // namespace

bool HoldsNameField(const std::string& text) {
  bool holds = false;
  // The walk goes on past the first field, so an unknown field later in the text still throws.
  Walk(text, [&](const std::string&, bool field) { holds = holds || field; });
  return holds;
}

std::string NameFromInput(const std::string& text, const std::string& input) {
  const std::filesystem::path path(input);
  std::string name;
  // FieldOf can be dereferenced unchecked because Walk has thrown before it hands over an unknown
  // field.
  Walk(text, [&](const std::string& piece, bool field) { name += field ? *FieldOf(piece, path) : piece; });
  return name;
}

FramePattern BatchNames(const std::string& text, const std::vector<std::string>& inputs) {
  std::vector<std::string> names;
  names.reserve(inputs.size());
  for (const std::string& input : inputs) names.push_back(NameFromInput(text, input));
  return FramePattern::Listed(text, std::move(names));
}

/*
 * Decides how an output is compressed and words the messages about it. CheckCompression tests the
 * user's text against a table and returns it in lower case as a name with an optional level;
 * IsLossyCompression and SetCompression rely on that form. LosslessForData works from the input's
 * header instead, for outputs whose values must survive. Both tables are matched by
 * WritableFormat::name, so their format strings must equal those names exactly.
 */
#include "files/OutputEncoding.h"

#include <string_view>
#include <vector>

#include "files/WritableFormats.h"
#include "support/Failure.h"
#include "support/Text.h"

namespace {

// One compression a format takes: its name, and the levels it takes after a colon
// (none when `highest` is 0); the name alone is the writer's default level.
struct Method {
  // Must be lower case, since it is compared with text already lowered.
  const char* name;
  int lowest = 0;
  int highest = 0;
};

struct FormatMethods {
  const char* format;  // WritableFormat::name
  std::vector<Method> methods;
};

constexpr int MostDwaLevel = 10000;

// The order within a row is the order in which error messages list the methods. A format without a
// row takes no compression option.
const FormatMethods Table[] = {
    {"openexr",
     {{"none"}, {"rle"}, {"zips"}, {"zip", 1, 9}, {"piz"}, {"pxr24"}, {"b44"}, {"b44a"}, {"dwaa", 1, MostDwaLevel},
      {"dwab", 1, MostDwaLevel}}},
    {"tiff", {{"none"}, {"lzw"}, {"zip", 1, 9}, {"deflate", 1, 9}, {"packbits"}}},
    {"png", {{"zip", 0, 9}}},
    {"jpeg", {{"jpeg", 1, 100}}},
};

// The lossy compressions a format's writer takes from an input's header, and the
// lossless one a data output takes in their place (the format's own default).
struct DataCompression {
  const char* format;  // WritableFormat::name
  std::vector<std::string_view> lossy;
  const char* lossless;
};

const DataCompression DataCompressions[] = {
    {"openexr", {"pxr24", "b44", "b44a", "dwaa", "dwab"}, "zip"},
    {"tiff", {"jpeg"}, "zip"},  // JPEG in TIFF, which --compression does not offer
};

// Compared through string_view so that the characters count and not the pointers. The result
// points into the static table, so it stays valid; null means the format has no row.
const FormatMethods* MethodsOf(const WritableFormat& format) {
  for (const FormatMethods& entry : Table)
    if (std::string_view(entry.format) == format.name) return &entry;
  return nullptr;
}

// Gives "zip[:LEVEL] (1 to 9)" or "jpeg[:QUALITY] (1 to 100)", and the bare name for a method
// without levels. The upper bound decides, because PNG's zip has a lowest level of 0.
std::string MethodText(const Method& method) {
  std::string text = method.name;
  if (method.highest > 0)
    text += std::string(method.name == std::string_view("jpeg") ? "[:QUALITY]" : "[:LEVEL]") + " (" +
            std::to_string(method.lowest) + " to " + std::to_string(method.highest) + ")";
  return text;
}

std::string Takes(const FormatMethods* methods) {
  if (!methods) return "take no --compression (EXR, TIFF, PNG and JPEG files do)";
  std::string text;
  const size_t count = methods->methods.size();
  size_t i = 0;
  for (const Method& method : methods->methods) {
    // The first item is tested first, so a single method gets no separator. TIFF reads "none, lzw,
    // zip[:LEVEL] (1 to 9), deflate[:LEVEL] (1 to 9) or packbits".
    text += (i == 0 ? "" : i + 1 == count ? " or " : ", ") + MethodText(method);
    ++i;
  }
  return "take " + text;
}

}  // namespace

std::string CheckCompression(const std::string& text, const WritableFormat& format, const std::string& label,
                             const std::string& path) {
  const FormatMethods* methods = MethodsOf(format);
  const std::string lower = Lowercase(text);
  const size_t colon = lower.find(':');
  // Without a colon the position is npos and the whole text is the name; "zip:6" gives "zip".
  const std::string name = lower.substr(0, colon);
  // Builds the Failure and leaves throwing to the caller. It quotes the option as the user typed
  // it, not in lower case.
  auto refuse = [&](const std::string& why) -> Failure {
    return UsageError("--compression " + text + ": " + label + " (" + path + ") is " + format.title + ", " + why + "; " +
                      format.title + " files " + Takes(methods));
  };
  if (methods)
    for (const Method& method : methods->methods) {
      if (name != method.name) continue;
      if (colon == std::string::npos) return lower;
      // An upper bound of 0 marks a method without levels, so "piz:3" is refused here.
      if (method.highest == 0) throw refuse(name + " takes no level");
      // The bounds belong to the format's own row: "zip:0" passes for PNG and is refused for TIFF.
      const auto level = ParseInteger(std::string_view(lower).substr(colon + 1), method.lowest, method.highest);
      if (!level)
        throw refuse("whose " + name + " takes a whole number from " + std::to_string(method.lowest) + " to " +
                     std::to_string(method.highest) + " after the colon");
      // Rebuilt from the parsed number, so "ZIP:6" comes back as "zip:6" and later code can rely
      // on what follows the colon.
      return name + ":" + std::to_string(*level);
    }
  // Reached when the format has no row or none of its methods has this name.
  throw refuse(methods ? "which takes no " + name : std::string("which has no choice of compression"));
}

bool IsLossyCompression(const std::string& compression) {
  // The level plays no part: "dwaa:45" is judged as "dwaa". The text must already be in lower
  // case.
  const std::string method = compression.substr(0, compression.find(':'));
  for (const char* lossy : {"pxr24", "b44", "b44a", "dwaa", "dwab", "jpeg"})
    if (method == lossy) return true;
  return false;
}

std::optional<std::string> LosslessForData(const OIIO::ImageSpec& input, const WritableFormat& format, OIIO::TypeDesc type) {
  // The attribute comes from the input's header, not from CheckCompression, so its case is evened
  // out here.
  const std::string compression = Lowercase(input.get_string_attribute("compression"));
  const std::string_view method = std::string_view(compression).substr(0, compression.find(':'));
  if (method == "pxr24" && type != OIIO::TypeFloat) return std::nullopt;  // it keeps half and integers exactly
  // The output's format picks the row, not the input's. A dwab input gives "zip" for an EXR output
  // but nothing for a TIFF one, whose row lists only jpeg; a format without a row also gives
  // nothing.
  for (const DataCompression& entry : DataCompressions)
    if (std::string_view(entry.format) == format.name)
      for (const std::string_view lossy : entry.lossy)
        if (method == lossy) return std::string(entry.lossless);
  return std::nullopt;
}

std::string DataCompressionNote(const std::string& label, const OIIO::ImageSpec& input, const std::string& lossless) {
  return label + " is written with " + lossless + ", not the input's " + std::string(input.get_string_attribute("compression")) +
         ", which is lossy: the detail is data, kept as computed (--compression chooses another)";
}

void SetCompression(OIIO::ImageSpec& header, const std::string& compression, const WritableFormat& format) {
  header.erase_attribute("compression");  // in any case: JPEG readers say "Compression"
  // Removed so that a quality carried over from the input's header does not apply to the newly
  // chosen compression.
  header.erase_attribute("CompressionQuality");
  header.attribute("compression", compression);
  if (std::string_view(format.name) == "png") {
    // The PNG writer reads its level from its own attribute only.
    const size_t colon = compression.find(':');
    // The name alone gives 6 and "zip:9" gives 9. std::stoi throws on text without a number, so
    // the compression must have passed CheckCompression.
    header.attribute("png:compressionLevel", colon == std::string::npos ? 6 : std::stoi(compression.substr(colon + 1)));
  }
}

std::string TypeWarning(const std::string& label, const std::optional<std::string>& asked, const std::string& option,
                        const std::string& written, const WritableFormat& format) {
  // The test for a missing request comes first because the comparison dereferences it. Case is
  // ignored, so "FLOAT" and "float" agree and give an empty text.
  if (!asked || Lowercase(*asked) == Lowercase(written)) return {};
  return label + " is written as " + written + ", not " + *asked + " (" + option + "): " + format.title +
         " files of its channels hold no " + *asked;
}

/*
 * Edits an output's header in place, before its writer is opened: attributes that describe the
 * input are removed, then the output's own are set. The functions share no state beyond the header
 * they are handed. LabelOutput has to run before LabelColourSpace, because it clears every
 * attribute starting with "varnel:", including those LabelColourSpace sets. The profile and aspect
 * checks then drop values that are malformed or out of range.
 */
#include "files/OutputMetadata.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstdint>
#include <ctime>
#include <string_view>
#include <vector>

#include "files/WritableFormats.h"

namespace {

// Names are copied out first, since erasing while walking extra_attribs would invalidate the loop.
void EraseStartingWith(OIIO::ImageSpec& header, std::string_view prefix) {
  std::vector<std::string> names;
  for (const OIIO::ParamValue& attribute : header.extra_attribs) {
    const std::string name = attribute.name().string();
    if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
  }
  for (const std::string& name : names) header.erase_attribute(name);
}

}  // namespace

void LabelOutput(OIIO::ImageSpec& header, const std::string& label, bool data, const std::string& settings,
                 const WritableFormat& format) {
  // The input's maker, history and caption describe the input, not this file. Its time
  // is kept (see TimeOfPicture).
  for (const char* name : {"Software", "ImageHistory", "Exif:ImageHistory", "ImageDescription", "comments", "DocumentName",
                           "HostComputer", "IPTC:OriginatingProgram", "IPTC:ProgramVersion", "xmp:CreatorTool",
                           "photoshop:History"})
    header.erase_attribute(name);
  EraseStartingWith(header, "xmpMM:");  // the input document's identity and history
  // An input that varnel wrote carries these from its own run, so they go before this run's are
  // set.
  EraseStartingWith(header, "varnel:");
  header.attribute("Software", "varnel " VARNEL_VERSION);
  std::string description = settings;
  if (data) {
    for (const char* name : {"oiio:ColorSpace", "oiio:Gamma", "Exif:ColorSpace", "Exif:Gamma", "chromaticities",
                             "whiteLuminance", "adoptedNeutral", "photoshop:ICCProfile", "png:sRGB"})
      header.erase_attribute(name);
    // The prefix takes the profile itself and the ICCProfile:... attributes along with it.
    EraseStartingWith(header, "ICCProfile");
    // Exif's "uncalibrated": without it a TIFF reader takes an Exif directory for sRGB.
    header.attribute("Exif:ColorSpace", 0xffff);
    description = label + ": data, detail centred on 0.5, not colour; " + settings;
  }
  // A format that keeps a short one only gets the output's name, rather than cut settings.
  if (format.descriptionLength > 0 && description.size() > static_cast<size_t>(format.descriptionLength))
    description = data ? label + ": data, not colour" : "";
  // Even the short label may not fit: with a limit of 20, "detail: data, not colour" has 24
  // characters, so no description is written. A limit of 0 or less cuts nothing.
  if (format.descriptionLength > 0 && description.size() > static_cast<size_t>(format.descriptionLength)) description.clear();
  if (!description.empty()) header.attribute("ImageDescription", description);
  if (std::string_view(format.name) == "openexr") {
    if (!settings.empty()) header.attribute("varnel:Settings", settings);
    if (data) header.attribute("varnel:Data", "detail centred on 0.5, not colour");
  }
  if (!format.holdsOrientation) header.erase_attribute("Orientation");
}

void LabelColourSpace(OIIO::ImageSpec& header, bool data, const std::optional<std::string>& colourSpace,
                      const std::optional<std::string>& workingSpace) {
  if (data) {
    if (workingSpace) header.attribute("varnel:WorkingSpace", *workingSpace);
    return;
  }
  if (!colourSpace) return;
  // A profile of the input's space would misname colour converted to another.
  const std::string was = header.get_string_attribute("oiio:ColorSpace");
  // Names are compared without regard to case, so "sRGB" to "srgb" keeps the profile. An input
  // without a colour space gives an empty name, which differs from any non-empty one and drops it.
  // The size test comes first because std::equal reads as many characters of the second name as
  // the first has.
  if (was.size() != colourSpace->size() ||
      !std::equal(was.begin(), was.end(), colourSpace->begin(), [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); }))
    EraseStartingWith(header, "ICCProfile");
  header.attribute("oiio:ColorSpace", *colourSpace);
  // Every EXR reads back as "Linear", whatever it holds: this one says what it is.
  header.attribute("varnel:ColorSpace", *colourSpace);
}

void TimeOfPicture(OIIO::ImageSpec& header, const std::string& sourcePath) {
  if (!header.get_string_attribute("DateTime").empty()) return;
  struct stat status {};
  // A source that cannot be examined leaves the header without a DateTime rather than failing the
  // output.
  if (stat(sourcePath.c_str(), &status) != 0) return;
  std::tm utc{};
  gmtime_r(&status.st_mtime, &utc);
  char text[32];
  if (std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &utc) > 0) header.attribute("DateTime", text);
}

std::string ProfileFault(const OIIO::ImageSpec& header) {
  const OIIO::ParamValue* attribute = header.find_attribute("ICCProfile");
  if (!attribute) return {};
  if (attribute->type().basetype != OIIO::TypeDesc::UINT8 && attribute->type().basetype != OIIO::TypeDesc::INT8)
    return std::string("not bytes but ") + attribute->type().c_str();
  const auto* bytes = static_cast<const unsigned char*>(attribute->data());
  const size_t length = static_cast<size_t>(attribute->type().numelements()) * static_cast<size_t>(attribute->nvalues());
  // Reads a big-endian 32-bit number: bytes 00 00 02 0C give 524. It checks no bounds, so the
  // tests below must come in their order.
  const auto word = [&](size_t at) {
    return static_cast<uint32_t>(bytes[at]) << 24 | static_cast<uint32_t>(bytes[at + 1]) << 16 |
           static_cast<uint32_t>(bytes[at + 2]) << 8 | static_cast<uint32_t>(bytes[at + 3]);
  };
  constexpr size_t HeaderBytes = 128, TagBytes = 12;
  // 132 bytes cover every fixed field read below, the tag count at 128 included.
  if (length < HeaderBytes + 4) return std::to_string(length) + " bytes, fewer than a profile's header";
  if (word(0) != length) return "its header gives a length of " + std::to_string(word(0)) + " bytes, not its " + std::to_string(length);
  if (std::string_view(reinterpret_cast<const char*>(bytes) + 36, 4) != "acsp") return "no 'acsp' signature";
  const uint32_t tags = word(HeaderBytes);
  // Dividing keeps the test free of overflow and the loop inside the profile: 156 bytes leave room
  // for (156 - 132) / 12 = 2 tags, so a count of 3 is refused.
  if (tags > (length - HeaderBytes - 4) / TagBytes) return "a table of " + std::to_string(tags) + " tags longer than the profile";
  for (uint32_t t = 0; t < tags; ++t) {
    const size_t at = HeaderBytes + 4 + t * TagBytes;
    // Held in 64 bits so that the sum cannot wrap: 0xFFFFFFF0 + 0x20 would come to 0x10 in 32.
    const uint64_t offset = word(at + 4), size = word(at + 8);
    if (offset + size > length) return "tag " + std::to_string(t + 1) + " lies past its end";
  }
  return {};
}

void DropProfile(OIIO::ImageSpec& header) { EraseStartingWith(header, "ICCProfile"); }

bool DropMalformedProfile(OIIO::ImageSpec& header) {
  if (ProfileFault(header).empty()) return false;
  DropProfile(header);
  return true;
}

bool DropUnwritableAspect(OIIO::ImageSpec& header) {
  const OIIO::ParamValue* aspect = header.find_attribute("PixelAspectRatio");
  if (!aspect) return false;
  const float ratio = aspect->get_float(1.0f);
  // Both bounds are accepted; zero and negative ratios fall below the lower one.
  if (std::isfinite(ratio) && ratio >= 1e-6f && ratio <= 1e6f) return false;
  header.erase_attribute("PixelAspectRatio");
  return true;
}

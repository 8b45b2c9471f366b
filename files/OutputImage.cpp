#include "files/OutputImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "files/CheckedFile.h"
#include "files/LibraryReason.h"
#include "files/OutputEncoding.h"
#include "files/OutputMetadata.h"
#include "files/SafeOutput.h"
#include "files/WritableFormats.h"
#include "files/WritePlan.h"
#include "files/WriteStrips.h"
#include "support/Console.h"
#include "support/Failure.h"
#include "support/Text.h"

namespace {

std::string LibraryError(const std::string& error) { return LibraryReason(error, "the image library"); }

struct ChosenTypes {
  OIIO::TypeDesc colour;
  int bits = 0;  // oiio:BitsPerSample to write, 0 for none
};

// Formats whose files store colour unassociated from alpha. Their writers would divide
// by alpha after rounding to the file's type, which loses a code or two; varnel
// divides in float instead and hands the writer unassociated values.
bool StoresUnassociated(const std::string& format, const InputImage& source) {
  return format == "png" || format == "targa" || (format == "tiff" && source.Unassociated());
}

// The widest of the channels' types, for a format that holds one type for all: a float
// type if any is float, else the largest integer type.
OIIO::TypeDesc WidestType(const std::vector<OIIO::TypeDesc>& types) {
  OIIO::TypeDesc widest = types.front();
  for (const OIIO::TypeDesc& type : types) {
    const bool moreFloat = type.is_floating_point() && !widest.is_floating_point();
    const bool sameKindWider = type.is_floating_point() == widest.is_floating_point() && type.size() > widest.size();
    if (moreFloat || sameKindWider) widest = type;
  }
  return widest;
}

OIIO::ImageSpec HeaderFor(const InputImage& source, const Image& image, const std::vector<FileChannel>& channels,
                        const OutputLayout& layout, const WritableFormat& format, const ChosenTypes& types, bool divided) {
  OIIO::ImageSpec header = source.Header();
  header.width = image.Width();
  header.height = image.Height();
  header.nchannels = static_cast<int>(channels.size());
  header.channelnames.clear();
  header.channelformats.clear();
  header.alpha_channel = -1;
  header.z_channel = -1;
  bool mixed = false;
  for (size_t c = 0; c < channels.size(); ++c) {
    const FileChannel& channel = channels[c];
    header.channelnames.push_back(channel.name);
    const OIIO::TypeDesc type = channel.role == FileChannel::Role::Extra ? channel.type : types.colour;
    header.channelformats.push_back(type);
    mixed = mixed || type != types.colour;
    if (channel.role == FileChannel::Role::Alpha) header.alpha_channel = static_cast<int>(c);
    if (channel.name == "Z" && channel.role == FileChannel::Role::Extra) header.z_channel = static_cast<int>(c);
  }
  header.format = types.colour;
  if (mixed && !format.holdsChannelTypes) {
    header.format = WidestType(header.channelformats);
    mixed = false;
  }
  if (!mixed) header.channelformats.clear();
  header.erase_attribute("oiio:subimages");
  header.erase_attribute("oiio:BitsPerSample");
  if (types.bits > 0) header.attribute("oiio:BitsPerSample", types.bits);
  header.erase_attribute("oiio:UnassociatedAlpha");
  if (layout.compression)
    SetCompression(header, *layout.compression, format);
  else if (const auto lossless = layout.data ? LosslessForData(source.Header(), format, types.colour) : std::nullopt)
    SetCompression(header, *lossless, format);
  LabelOutput(header, layout.label, layout.data, layout.settings, format);
  TimeOfPicture(header, source.Path());
  LabelColourSpace(header, layout.data, layout.colourSpace, layout.workingSpace);
  DropMalformedProfile(header);  // WriteImage warns of it
  DropUnwritableAspect(header);  // and of this
  // Data is stored exactly as computed; divided colour is stored as handed over.
  if (header.alpha_channel >= 0 && (layout.data || divided)) header.attribute("oiio:UnassociatedAlpha", 1);
  return header;
}

bool AllFloat(const OIIO::ImageSpec& header) {
  for (int c = 0; c < header.nchannels; ++c)
    if (!header.channelformat(c).is_floating_point()) return false;
  return true;
}

std::string TypeNameOf(const OIIO::ImageSpec& header) {
  std::string name = header.format.c_str();
  const int bits = header.get_int_attribute("oiio:BitsPerSample", 0);
  if (bits > 0 && bits != static_cast<int>(header.format.size() * 8) && !header.format.is_floating_point())
    name = "uint" + std::to_string(bits);
  return name;
}

std::vector<FileChannel> OutputChannels(const InputImage& source, const OutputLayout& layout) {
  std::vector<FileChannel> channels;
  for (const FileChannel& channel : source.Channels())
    if (layout.withExtras || channel.role != FileChannel::Role::Extra) channels.push_back(channel);
  return channels;
}

}  // namespace

const WritableFormat& CheckWritable(const std::string& path, const InputImage& source, const OutputLayout& layout) {
  const WritableFormat* format = WritableFormatFor(path);
  if (!format) {
    const std::string extension = std::filesystem::path(path).extension().string();
    throw OutputError(path + ": varnel writes no format of the extension " +
                      (extension.empty() ? std::string("(none)") : "'" + extension + "'") + "; it writes " +
                      WritableExtensions());
  }
  const size_t channels = OutputChannels(source, layout).size();
  if (!format->Holds(channels))
    throw OutputError(path + ": " + format->title + " files hold " + format->ChannelCountsText() + " channels, not the " +
                      std::to_string(channels) + " of this output (EXR or TIFF keep them all)");
  return *format;
}

namespace {

// The type of the colour channels, and the bits to record of it: -d's, else the input's.
ChosenTypes ColourTypes(const InputImage& source, const OutputLayout& layout) {
  ChosenTypes fallback{layout.type ? layout.type->type : source.ColourType(), 0};
  if (layout.type)
    fallback.bits = layout.type->bits;
  else
    fallback.bits = source.Header().get_int_attribute("oiio:BitsPerSample", 0);
  if (fallback.bits == static_cast<int>(fallback.colour.size() * 8)) fallback.bits = 0;
  return fallback;
}

// A writer opened on an output's temporary file, and what opening it decided.
struct OpenedOutput {
  std::unique_ptr<CheckedFile> file;  // outlives the writer, which may write as it closes
  std::unique_ptr<OIIO::ImageOutput> out;
  std::string temporaryPath;
  bool divide = false;  // colour divided by alpha, for a format that stores it unassociated
  std::string refusal;  // the writer's, of the input's ICC profile
};

// Opens the writer through `files`: a data output as float where the format holds it,
// else in `fallback`; without the input's ICC profile when the writer refuses it.
OpenedOutput OpenOutput(const std::string& path, const Image& image, const InputImage& source,
                        const OutputLayout& layout, const WritableFormat* format,
                        const std::vector<FileChannel>& channels, const ChosenTypes& fallback, FrameFiles& files) {
  OpenedOutput opened;
  std::unique_ptr<CheckedFile>& file = opened.file;
  std::unique_ptr<OIIO::ImageOutput>& out = opened.out;
  auto create = [&]() {
    out = OIIO::ImageOutput::create(path);
    if (!out) throw OutputError(path + ": no image format is known for its extension");
  };
  std::string& temporaryPath = opened.temporaryPath;
  auto openAs = [&](const std::string& temporary, OIIO::ImageSpec header) {
    temporaryPath = temporary;
    if (!out->supports("origin")) {
      // The format has no place for a data window's position (some writers refuse one,
      // some write a broken file): the data window is the whole image.
      header.x = header.y = header.full_x = header.full_y = 0;
      header.full_width = header.width;
      header.full_height = header.height;
    }
    if (!format->takesCheckedFile || !out->supports("ioproxy")) return out->open(temporary, header);
    file.reset();  // a writer opened before, and closed: its file is done with
    file = std::make_unique<CheckedFile>(temporary);
    if (!file->Opened()) throw OutputError(path + ": cannot write it: " + std::strerror(file->Finish()));
    return out->set_ioproxy(file.get()) && out->open(temporary, header);
  };
  bool hasAlpha = false;
  for (const FileChannel& channel : channels) hasAlpha = hasAlpha || channel.role == FileChannel::Role::Alpha;
  bool& divide = opened.divide;
  std::string& refusal = opened.refusal;
  auto open = [&](const std::string& temporary) {
    create();
    divide = hasAlpha && !layout.data && StoresUnassociated(out->format_name(), source);
    if (layout.data && !layout.ownType) {
      const OIIO::ImageSpec asFloat = HeaderFor(source, image, channels, layout, *format, {OIIO::TypeFloat, 0}, false);
      if (!openAs(temporary, asFloat)) return false;
      if (AllFloat(out->spec())) return true;
      // The format holds no float: the detail goes in the colour type instead.
      out->close();
      create();
    }
    OIIO::ImageSpec header = HeaderFor(source, image, channels, layout, *format, fallback, divide);
    if (openAs(temporary, header)) return true;
    // A profile that holds together may still be one the writer refuses (PNG's takes an
    // RGB profile for colour and a grey one for grey only): the file goes without it.
    if (!header.find_attribute("ICCProfile")) return false;
    refusal = LibraryError(out->geterror());
    DropProfile(header);
    create();
    return openAs(temporary, header);
  };
  if (!files.Create(path, open)) throw OutputError(path + ": cannot write it: " + LibraryError(out->geterror()));
  return opened;
}

// The input's ICC profile, when the output goes without it.
void WarnOfDroppedProfile(const std::string& path, const InputImage& source, const OutputLayout& layout,
                          const WritableFormat& format, const std::string& refusal, Console& console) {
  if (const std::string fault = ProfileFault(source.Header()); !fault.empty() && !layout.data)
    console.WarningOnce(source.Path() + ": its ICC profile (ICCProfile) is malformed (" + fault +
                        "): the outputs are written without it");
  else if (!refusal.empty())
    console.Warning(path + ": written without the input's ICC profile (ICCProfile), which its " + format.title +
                    " writer refuses: " + refusal);
  OIIO::ImageSpec header = source.Header();
  if (DropUnwritableAspect(header))
    console.WarningOnce(source.Path() + ": its pixel aspect ratio (" +
                        FormatNumber(source.Header().get_float_attribute("PixelAspectRatio")) +
                        ") is no ratio an image has: the outputs are written without it");
}

// Hands the writer the image's rows in strips: the values written and clipped.
StripsWritten WritePixels(const std::string& path, const Image& image, const std::vector<FileChannel>& channels,
                          const OutputLayout& layout, const OIIO::ImageSpec& header, OpenedOutput& opened) {
  const std::vector<ChannelSource> sources = SourcesIn(image, channels, opened.divide);
  for (size_t c = 0; c < channels.size(); ++c)
    if (sources[c].from == NoOffset) throw ProcessingError(layout.label + " has no channel " + channels[c].name);
  const size_t budget = StripBudget(Image::BytesFor(image.Width(), image.Height(), image.Channels()));
  std::unique_ptr<CheckedFile>& file = opened.file;
  // The disk starts on the file as the strips come, not at its fsync.
  auto startWriteBack = [&file]() { file->StartWriteBack(); };
  const StripsWritten strips =
      WriteStrips(*opened.out, PlanWrite(header, sources), budget, file ? std::function<void()>(startWriteBack) : nullptr);
  if (!strips.written) throw OutputError(path + ": cannot write it: " + LibraryError(strips.error));
  return strips;
}

// Closes the writer, then the checked file under it.
void CloseOutput(const std::string& path, OpenedOutput& opened) {
  if (!opened.out->close()) throw OutputError(path + ": cannot write it: " + LibraryError(opened.out->geterror()));
  if (opened.file) {
    if (const int error = opened.file->Finish()) throw OutputError(path + ": cannot write it: " + std::strerror(error));
  }
}

}  // namespace

WriteReport WriteImage(const std::string& path, const Image& image, const InputImage& source,
                       const OutputLayout& layout, FrameFiles& files, Console& console) {
  const WritableFormat* format = &CheckWritable(path, source, layout);
  const std::vector<FileChannel> channels = OutputChannels(source, layout);
  const ChosenTypes fallback = ColourTypes(source, layout);

  LibraryQuiet quiet(console);
  OpenedOutput opened = OpenOutput(path, image, source, layout, format, channels, fallback, files);
  const OIIO::ImageSpec header = opened.out->spec();  // as the writer takes it: what the file must read back as
  WarnOfDroppedProfile(path, source, layout, *format, opened.refusal, console);
  if (const auto lossless = layout.data && !layout.compression ? LosslessForData(source.Header(), *format, header.format) : std::nullopt)
    console.WarningOnce(DataCompressionNote(layout.label, source.Header(), *lossless));
  WriteReport report;
  report.type = TypeNameOf(header);
  if (layout.data && !layout.ownType && !AllFloat(header))
    console.WarningOnce(layout.label + " is written as " + report.type + " since " + opened.out->format_name() +
                        " files hold no float: an integer detail layer loses precision (EXR or TIFF keep it as float)");

  const StripsWritten strips = WritePixels(path, image, channels, layout, header, opened);
  report.values = strips.values;
  report.clipped = strips.clipped;
  CloseOutput(path, opened);
  CheckWritten(opened.temporaryPath, path, header, *format, layout.verify);
  const int orientation = source.Header().get_int_attribute("Orientation", 1);
  if (orientation != 1 && !format->holdsOrientation)
    console.WarningOnce(layout.label + " is written without the input's Orientation " + std::to_string(orientation) + " since " +
                        opened.out->format_name() + " files hold none, so it shows unrotated (EXR, TIFF and JPEG keep it)");
  if (report.clipped > 0)
    console.Warning(path + ": " + std::to_string(report.clipped) + " of " + std::to_string(report.values) +
                    " values lay outside the range of " + report.type + " and were clipped");
  return report;
}

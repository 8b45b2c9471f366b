/*
 * Writes one render as a layered document and checks the result on disk before accepting it.
 * WritePsdFile first refuses what cannot be written, has DocumentFor describe the layers, profile
 * and XMP, then lets WritePsd ask for strips of rows, which the callback encodes from the host
 * images. Once the file is finished, its size is compared and ReadBackFault opens it afresh. The
 * layer list in DocumentFor and the Plane values must stay in the same order, because the callback
 * chooses its pixels by plane number.
 */
#include "frame/PsdFile.h"

#include <OpenImageIO/imageio.h>
#include <lcms2.h>

#include <algorithm>
#include <iterator>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "files/CheckedFile.h"
#include "files/InputImage.h"
#include "files/LibraryReason.h"
#include "files/OutputMetadata.h"
#include "files/SafeOutput.h"
#include "frame/PsdStackRow.h"
#include "support/Console.h"
#include "support/Failure.h"
#include "support/Text.h"

namespace {

// Planes of the document, bottom first (see PsdFile.h).
enum Plane : size_t { InputLayer = 0, GroupEnd, LowFreqLayer, HighFreqLayer, GroupOpen, Merged };
// Places in the `stack` given to WritePsdFile, the same order as PsdJob::outputs.
enum Stack : size_t { OutputImage = 0, LowFreqImage, HighFreqImage };

std::string LibraryError(const std::string& error) { return LibraryReason(error, "the image library"); }

std::string Listed(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
  return list;
}

bool HasAlpha(const InputImage& source) {
  return std::any_of(source.Channels().begin(), source.Channels().end(),
                     [](const FileChannel& channel) { return channel.role == FileChannel::Role::Alpha; });
}

// A colour space named by the file decides alone: a float file marked "sRGB" is not linear. Only
// without a name does the type decide, float and half counting as linear and integers as not.
bool LooksLinear(const InputImage& source) {
  const std::string space = Lowercase(source.Header().get_string_attribute("oiio:ColorSpace"));
  if (!space.empty()) return space.find("lin") != std::string::npos || space == "scene_linear";
  const OIIO::TypeDesc type = source.ColourType();
  return type == OIIO::TypeFloat || type == OIIO::TypeHalf;
}

// An sRGB profile, or one of sRGB's primaries and white with a linear curve, made by
// Little CMS.
std::string MadeProfile(bool linear) {
  cmsHPROFILE profile = nullptr;
  if (!linear) {
    profile = cmsCreate_sRGBProfile();
  } else {
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    // One curve of gamma 1 serves all three channels. The profile keeps its own copy, so the curve
    // is freed once, whether or not the profile was made.
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.0);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    if (profile) {
      cmsMLU* description = cmsMLUalloc(nullptr, 1);
      cmsMLUsetASCII(description, "en", "US", "Linear sRGB (varnel)");
      cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
      cmsMLUfree(description);
    }
  }
  std::string bytes;
  cmsUInt32Number size = 0;
  // The first call, without a buffer, only gives the size; the second fills the bytes. A failure
  // of either leaves the string empty, which the caller gets as no profile.
  if (profile && cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
    bytes.resize(size);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
  }
  // Little CMS dates a profile with the second it was made: a fixed date (2000-01-01,
  // big-endian year, month, day, hours, minutes, seconds) instead, so that the same
  // render writes the same document. The profile has no ID (an MD5 of it) to mend.
  constexpr char Dated[12] = {0x07, static_cast<char>(0xD0), 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
  // The date is the 12 bytes from offset 24 to 35 of the profile's header, hence the test for 36;
  // an empty result is left alone.
  if (bytes.size() >= 36) std::copy(std::begin(Dated), std::end(Dated), bytes.begin() + 24);
  if (profile) cmsCloseProfile(profile);
  return bytes;
}

// The input's own profile is copied byte for byte when ProfileFault finds nothing against it. A
// missing or faulty one is replaced by a made profile that follows LooksLinear.
std::string ProfileFor(const InputImage& source) {
  const OIIO::ParamValue* given = source.Header().find_attribute("ICCProfile");
  if (given && ProfileFault(source.Header()).empty())
    return std::string(static_cast<const char*>(given->data()), given->datasize());
  return MadeProfile(LooksLinear(source));
}

// Goes through the source text once, so the ampersands of the entities it writes are not escaped
// again.
std::string Escaped(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

// The three bytes in `begin` are the UTF-8 byte order mark. Settings are escaped because a bare
// ampersand or angle bracket would break the XML; empty settings leave the description out
// altogether.
std::string XmpPacket(const std::string& settings) {
  return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
         " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
         "  <rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
         "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n"
         "   <xmp:CreatorTool>varnel</xmp:CreatorTool>\n" +
         (settings.empty() ? std::string()
                           : "   <dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">" + Escaped(settings) +
                                 "</rdf:li></rdf:Alt></dc:description>\n") +
         "  </rdf:Description>\n"
         " </rdf:RDF>\n"
         "</x:xmpmeta>\n"
         "<?xpacket end=\"w\"?>";
}

PsdDocument DocumentFor(const PsdJob& psd, const Image& output, const InputImage& source, const std::string& settings) {
  PsdDocument document;
  document.width = output.Width();
  document.height = output.Height();
  document.depth = psd.depth;
  document.transparency = HasAlpha(source);
  document.iccProfile = ProfileFor(source);
  document.xmp = XmpPacket(settings);
  const bool alpha = document.transparency;
  // Bottom first, in the order of Plane: moving an entry without its enumerator would put one
  // layer's pixels in another. Merged follows the last of them because the merged image is no
  // layer. HighFreq has no alpha of its own even when the document has, being clipped to LowFreq.
  document.layers = {
      {PsdLayer::Kind::Pixels, "Input", "norm", false, false, alpha},
      {PsdLayer::Kind::GroupEnd, "", "norm", true, false, false},
      {PsdLayer::Kind::Pixels, "LowFreq", "norm", true, false, alpha},
      {PsdLayer::Kind::Pixels, "HighFreq", "lLit", true, true, false},
      {PsdLayer::Kind::GroupOpen, "Frequency separation", "norm", true, false, false},
  };
  return document;
}

// The document as a fresh reader sees it: its size and channels, and the last row of its
// merged image and of every layer decoded (a short or misplaced channel fails there), or
// with Verify::Full every row. (The reader seeks for every row of every channel: reading
// a 4K document's merged image whole takes longer than writing the document.) Empty, or
// what is wrong.
std::string ReadBackFault(const std::string& file, const PsdDocument& document, Verify verify) {
  // By the format's name: the temporary name's extension is no image format's, and a
  // reader found by trying each in turn may read the whole file first.
  std::unique_ptr<OIIO::ImageInput> in = OIIO::ImageInput::create("psd");
  if (!in) return LibraryError(OIIO::geterror());
  OIIO::ImageSpec opened;
  if (!in->open(file, opened)) return LibraryError(in->geterror());
  const int channels = document.transparency ? 4 : 3;
  // Subimage 0 is the merged image, which open has already selected; the later ones are layer
  // records, and a seek that fails ends the loop.
  for (int subimage = 0;; ++subimage) {
    if (subimage > 0 && !in->seek_subimage(subimage, 0)) break;
    const OIIO::ImageSpec& header = in->spec();
    if (subimage > 0 && header.width == 0) continue;  // a group's record: no pixels
    if (header.width != document.width || header.height != document.height ||
        (subimage == 0 && header.nchannels != channels) || header.nchannels < 3)
      return subimage == 0 ? "it reads back as " + std::to_string(header.width) + "x" + std::to_string(header.height) +
                                 " with " + std::to_string(header.nchannels) + " channels"
                           : "its layer " + std::to_string(subimage) + " reads back in another size or channel count";
    // In strips, so that the read-back holds a few rows of float beside the reader's own buffer.
    const int rows = std::max(1, std::min(header.height, (1 << 22) / std::max(1, header.width * header.nchannels)));
    // A strip holds up to 2^22 values, 16 MiB of float: at 4096 pixels and 4 channels a row is
    // 16384 values, so 256 rows. A row is always taken, however wide. PsdWritingBytes counts this
    // buffer, so the two change together.
    std::vector<float> values(static_cast<size_t>(rows) * static_cast<size_t>(header.width) * static_cast<size_t>(header.nchannels));
    // Without Verify::Full, y starts at the last row and the loop makes one read. Rows are offset
    // by header.y because the reader numbers scanlines from the image's own origin.
    for (int y = verify == Verify::Full ? 0 : header.height - 1; y < header.height; y += rows)
      if (!in->read_scanlines(subimage, 0, header.y + y, header.y + std::min(header.height, y + rows), 0, 0, header.nchannels,
                              OIIO::TypeFloat, values.data()))
        return LibraryError(in->geterror());
  }
  return {};
}

}  // namespace

std::optional<PsdDepth> ParsePsdDepth(const std::string& text) {
  const std::string name = Lowercase(text);
  if (name == "uint8") return PsdDepth::Uint8;
  if (name == "uint16") return PsdDepth::Uint16;
  if (name == "float") return PsdDepth::Float32;
  return std::nullopt;
}

// Gives the names ParsePsdDepth takes, so that a depth printed can be given back.
const char* PsdDepthName(PsdDepth depth) {
  return depth == PsdDepth::Uint8 ? "uint8" : depth == PsdDepth::Uint16 ? "uint16" : "float";
}

// For 4096x2160 in uint16 on 8 threads: 32 MiB of strips, 4 planes of 17,694,720 bytes and 16 MiB
// for the read-back, 121,110,528 bytes in all. The sum is in size_t, since int could overflow on
// large frames; a negative size counts as 0 and fewer than one thread as one.
size_t PsdWritingBytes(int width, int height, PsdDepth depth, int threads) {
  const size_t plane = static_cast<size_t>(std::max(0, width)) * static_cast<size_t>(std::max(0, height)) * BytesPerValue(depth);
  // Each thread's strip of four channels (PsdDocument.cpp), then the reader's merged
  // image and a strip of float rows as the read-back takes them.
  return static_cast<size_t>(std::max(1, threads)) * 4 * (size_t{1} << 20) + 4 * plane + (size_t{4} << 22);
}

void WritePsdFile(const std::string& path, const PsdJob& psd, const std::string& settings, const std::vector<const Image*>& stack,
                  const Image& input, const InputImage& source, FrameFiles& files, Console& console) {
  // The count is tested first, so that the three lookups after it stay inside the vector.
  if (stack.size() != 3 || !stack[OutputImage] || !stack[LowFreqImage] || !stack[HighFreqImage])
    throw ProcessingError(path + ": the tool made no Output, LowFreq and HighFreq for the document");
  const Image& output = *stack[OutputImage];
  // The input is compared too, because the callback reads its rows by the document's width and
  // height.
  for (const Image* image : {stack[LowFreqImage], stack[HighFreqImage], &input})
    if (image->Width() != output.Width() || image->Height() != output.Height())
      throw ProcessingError(path + ": the outputs differ in size");
  const PsdDocument document = DocumentFor(psd, output, source, settings);
  // Asked before Create, so a document that cannot be written makes no file.
  if (const std::string refusal = PsdRefusal(document); !refusal.empty()) throw OutputError(path + ": cannot write it: " + refusal);
  if (const std::vector<std::string> extras = source.ExtraNames(); !extras.empty())
    console.WarningOnce(path + ": a layered document holds colour and alpha only: the input's further channels (" +
                        Listed(extras) + ") are left out of it");

  std::unique_ptr<CheckedFile> file;
  std::string temporary;
  // Create supplies the name to write under. It is kept in `temporary`, because the size check and
  // the read-back must look at that file and not at `path`.
  const bool opened = files.Create(path, [&](const std::string& name) {
    temporary = name;
    file = std::make_unique<CheckedFile>(name);
    return file->Opened();
  });
  // errno is read at once, before another call can change it.
  if (!opened) throw OutputError(path + ": cannot write it: " + std::strerror(errno));

  auto row = [](const Image& image, int y) { return HostRow{image.Row(y), image.Channels()}; };
  // Atomic because strips may be encoded on several threads at a time.
  std::atomic<size_t> clipped{0};
  WritePsd(*file, document, [&](const PsdStrip& strip) {
    const size_t rowBytes = static_cast<size_t>(document.width) * BytesPerValue(document.depth);
    // Local to each call, so strips share no pointers. A plane without alpha leaves the fourth
    // null, which tells the row encoders to write none.
    unsigned char* channels[4] = {nullptr, nullptr, nullptr, nullptr};
    for (int y = strip.y0; y < strip.y1; ++y) {
      // Each channel has its own buffer that begins at row y0: at 100 pixels of uint16 a row is
      // 200 bytes, so row y0 + 3 starts at byte 600.
      for (size_t c = 0; c < strip.channels.size(); ++c)
        channels[c] = strip.channels[c] + static_cast<size_t>(y - strip.y0) * rowBytes;
      switch (strip.plane) {
        case InputLayer: EncodeColourRow(row(input, y), document.width, document.depth, channels); break;
        // Each of the two layers is worked out from all three images: in integer types
        // StackCodesFor gives the low and high codes as a pair aimed at the Output's code, and
        // each layer keeps its half. Both must be given the same rows, or the pair no longer adds
        // up to the Output.
        case LowFreqLayer:
        case HighFreqLayer:
          EncodeStackRow(strip.plane == HighFreqLayer, row(*stack[LowFreqImage], y), row(*stack[HighFreqImage], y),
                         row(output, y), document.width, document.depth, channels);
          break;
        // Only the merged image adds to the count, so a clipped value of the Output is counted
        // once and not again for each layer.
        default: clipped += EncodeMergedRow(row(output, y), document.width, document.depth, channels);
      }
    }
  });
  const size_t written = file->size();
  // Finish comes before the size check and the read-back, which go to the file by name and would
  // otherwise miss what is still unwritten.
  if (const int error = file->Finish(); error != 0) throw OutputError(path + ": cannot write it: " + std::strerror(error));
  std::error_code error;
  // file_size sets `error` before the right side of the || tests it, so the two tests must keep
  // this order.
  if (std::filesystem::file_size(temporary, error) != written || error)
    throw OutputError(path + ": cannot write it: the document on disk is not the size written (" + std::to_string(written) + " bytes)");
  LibraryQuiet quiet(console);
  if (const std::string fault = ReadBackFault(temporary, document, psd.verify); !fault.empty())
    throw OutputError(path + ": cannot write it: the document written does not read back whole (" + fault + ")");
  // Alpha counts as a value: 1920x1080 with alpha has 8,294,400. In float the encoder counts
  // nothing as clipped, so the warning below is for integer depths only.
  const size_t values = static_cast<size_t>(document.width) * static_cast<size_t>(document.height) * (document.transparency ? 4 : 3);
  if (clipped > 0)
    console.Warning(path + ": " + std::to_string(clipped.load()) + " of " + std::to_string(values) + " values of the Output lay outside the range of " +
                    PsdDepthName(document.depth) + " and were clipped (the stack shows them clipped too)");
  if (document.depth == PsdDepth::Float32)
    console.WarningOnce(path + ": a 32-bit float document, which Photoshop and OpenImageIO read but GIMP 2.10 and Krita 5.1 do not "
                        "(16 bits, the default, rebuild the Output within a code in each of them)");
  // Orientation 1 is upright and also stands in for a missing attribute, so only a file that asks
  // to be turned or mirrored gives the warning.
  if (const int orientation = source.Header().get_int_attribute("Orientation", 1); orientation != 1)
    console.WarningOnce(path + ": written without the input's Orientation " + std::to_string(orientation) +
                        " since a layered document holds none, so it shows unrotated");
}

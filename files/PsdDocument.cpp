#include "files/PsdDocument.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "files/CheckedFile.h"
#include "host/ThreadPool.h"

namespace {

constexpr int MaxSide = 30000;  // beyond this the format is PSB
constexpr int16_t Red = 0, Green = 1, Blue = 2, Alpha = -1;  // channel IDs
// About a megabyte of each channel per strip: strips for every thread, each writing at once.
constexpr size_t StripBytesPerChannel = size_t{1} << 20;

class Bytes {
 public:
  void U8(unsigned value) { data_.push_back(static_cast<unsigned char>(value)); }
  void U16(unsigned value) {
    U8(value >> 8);
    U8(value & 0xFF);
  }
  void U32(uint64_t value) {
    U16(static_cast<unsigned>(value >> 16) & 0xFFFF);
    U16(static_cast<unsigned>(value & 0xFFFF));
  }
  void I16(int value) { U16(static_cast<unsigned>(value) & 0xFFFF); }
  void I32(int value) { U32(static_cast<uint32_t>(value)); }
  void Text(const std::string& text) { data_.insert(data_.end(), text.begin(), text.end()); }
  void Append(const Bytes& other) { data_.insert(data_.end(), other.data_.begin(), other.data_.end()); }
  void PadTo(size_t multiple) {
    while (data_.size() % multiple != 0) U8(0);
  }
  size_t Size() const { return data_.size(); }
  const unsigned char* Data() const { return data_.data(); }

 private:
  std::vector<unsigned char> data_;
};

// UTF-8 to UTF-16 code units; a malformed byte becomes U+FFFD.
std::u16string Utf16(const std::string& text) {
  std::u16string units;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) {
      units.push_back(u'\xFFFD');
      ++i;
      continue;
    }
    uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    bool valid = true;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = valid && (next >> 6) == 0x2;
      code = (code << 6) | (next & 0x3F);
    }
    i += valid ? length : 1;
    if (!valid || code > 0x10FFFF) code = 0xFFFD;
    if (code >= 0x10000) {
      code -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(code));
    }
  }
  return units;
}

// The format's Unicode string: a count of code units, then the units, big-endian.
void UnicodeString(Bytes& bytes, const std::string& text) {
  const std::u16string units = Utf16(text);
  bytes.U32(units.size());
  for (char16_t unit : units) bytes.U16(unit);
}

// A Pascal string, its length byte included, padded to a multiple of `multiple`.
void PascalString(Bytes& bytes, const std::string& text, size_t multiple) {
  Bytes string;
  const std::string kept = text.substr(0, 255);
  string.U8(static_cast<unsigned>(kept.size()));
  string.Text(kept);
  string.PadTo(multiple);
  bytes.Append(string);
}

void Resource(Bytes& bytes, unsigned id, const Bytes& data) {
  bytes.Text("8BIM");
  bytes.U16(id);
  bytes.U16(0);  // an empty name, padded to two bytes
  bytes.U32(data.Size());
  bytes.Append(data);
  bytes.PadTo(2);
}

void AdditionalInfo(Bytes& bytes, const char* key, const Bytes& data) {
  bytes.Text("8BIM");
  bytes.Text(key);
  bytes.U32(data.Size());
  bytes.Append(data);
}

std::vector<int16_t> ChannelIds(const PsdLayer& layer) {
  if (layer.kind != PsdLayer::Kind::Pixels || layer.transparency) return {Alpha, Red, Green, Blue};
  return {Red, Green, Blue};
}

// Where a strip's channel goes in the strip's buffers: red, green, blue, then alpha.
size_t StripIndex(int16_t id) { return id == Alpha ? 3 : static_cast<size_t>(id); }

struct Plane {
  size_t index;                    // as in PsdStrip::plane
  size_t channels;                 // red, green, blue, and alpha when it has one
  std::vector<uint64_t> offsets;   // of each channel's first value, in strip order
};

}  // namespace

size_t BytesPerValue(PsdDepth depth) { return static_cast<size_t>(depth) / 8; }

std::string PsdRefusal(const PsdDocument& document) {
  if (document.width < 1 || document.height < 1) return "a document has at least one pixel";
  if (document.width > MaxSide || document.height > MaxSide)
    return "a PSD is at most " + std::to_string(MaxSide) + " pixels on a side, and this image is " +
           std::to_string(document.width) + "x" + std::to_string(document.height);
  const uint64_t plane = static_cast<uint64_t>(document.width) * static_cast<uint64_t>(document.height) *
                         BytesPerValue(document.depth);
  uint64_t layerData = 0;
  for (const PsdLayer& layer : document.layers)
    if (layer.kind == PsdLayer::Kind::Pixels) layerData += (plane + 2) * ChannelIds(layer).size();
  // The layer section's length is a 32-bit field.
  if (layerData + 65536 * document.layers.size() > std::numeric_limits<uint32_t>::max())
    return "its layers take more than the 4 GiB a PSD holds";
  if (document.layers.size() > static_cast<size_t>(std::numeric_limits<int16_t>::max())) return "too many layers";
  return {};
}

void WritePsd(CheckedFile& file, const PsdDocument& document, const PsdStripFill& fill) {
  if (const std::string refusal = PsdRefusal(document); !refusal.empty()) throw std::invalid_argument(refusal);
  const size_t valueBytes = BytesPerValue(document.depth);
  const uint64_t rowBytes = static_cast<uint64_t>(document.width) * valueBytes;
  const uint64_t planeBytes = rowBytes * static_cast<uint64_t>(document.height);
  const size_t mergedChannels = document.transparency ? 4 : 3;

  Bytes head;
  head.Text("8BPS");
  head.U16(1);  // PSD, not PSB
  for (int i = 0; i < 6; ++i) head.U8(0);
  head.U16(static_cast<unsigned>(mergedChannels));
  head.U32(static_cast<uint32_t>(document.height));
  head.U32(static_cast<uint32_t>(document.width));
  head.U16(static_cast<unsigned>(document.depth));
  head.U16(3);  // RGB
  head.U32(0);  // no colour mode data

  Bytes resources;
  if (!document.iccProfile.empty()) {
    Bytes profile;
    profile.Text(document.iccProfile);
    Resource(resources, 1039, profile);
  }
  if (!document.xmp.empty()) {
    Bytes xmp;
    xmp.Text(document.xmp);
    Resource(resources, 1060, xmp);
  }
  {
    // Version information: the merged image is the real one (readers that take only it
    // need not rebuild it from the layers).
    Bytes version;
    version.U32(1);
    version.U8(1);
    UnicodeString(version, "Varnel");
    UnicodeString(version, "Varnel");
    version.U32(1);
    Resource(resources, 1057, version);
  }
  head.U32(resources.Size());
  head.Append(resources);

  // The layer records, then each layer's channels in record order.
  Bytes records;
  records.I16(document.transparency ? -static_cast<int>(document.layers.size())
                                    : static_cast<int>(document.layers.size()));
  uint64_t channelData = 0;
  for (const PsdLayer& layer : document.layers) {
    const bool pixels = layer.kind == PsdLayer::Kind::Pixels;
    records.I32(0);
    records.I32(0);
    records.I32(pixels ? document.height : 0);
    records.I32(pixels ? document.width : 0);
    const std::vector<int16_t> ids = ChannelIds(layer);
    records.U16(static_cast<unsigned>(ids.size()));
    for (int16_t id : ids) {
      const uint64_t length = 2 + (pixels ? planeBytes : 0);  // the compression field, then the values
      records.I16(id);
      records.U32(length);
      channelData += length;
    }
    records.Text("8BIM");
    records.Text(layer.blend);
    records.U8(255);                     // opacity
    records.U8(layer.clipped ? 1 : 0);   // clipping: 0 base, 1 clipped to the layer below
    unsigned flags = 0x08;               // bit 4 below is meaningful
    if (!layer.visible) flags |= 0x02;
    if (!pixels) flags |= 0x10;          // no pixels of its own
    records.U8(flags);
    records.U8(0);
    Bytes extra;
    extra.U32(0);  // no layer mask
    extra.U32(0);  // no blending ranges
    const std::string name = layer.kind == PsdLayer::Kind::GroupEnd ? "</Layer group>" : layer.name;
    PascalString(extra, name, 4);
    Bytes unicode;
    UnicodeString(unicode, name);
    unicode.PadTo(4);
    AdditionalInfo(extra, "luni", unicode);
    if (!pixels) {
      Bytes section;
      section.U32(layer.kind == PsdLayer::Kind::GroupOpen ? 1 : 3);  // an open folder, or its end
      section.Text("8BIM");
      section.Text(layer.blend);
      AdditionalInfo(extra, "lsct", section);
    }
    records.U32(extra.Size());
    records.Append(extra);
  }

  // Offsets: header, resources, the layer section, then the merged image.
  const uint64_t layerInfoStart = head.Size() + 8;  // past both section lengths
  const uint64_t layerInfoLength = (records.Size() + channelData + 1) / 2 * 2;
  const uint64_t mergedStart = layerInfoStart + layerInfoLength + 4 /* global mask info */;
  head.U32(layerInfoLength + 4 + 4);  // the layer info's length field, the layer info, the global mask info
  head.U32(layerInfoLength);
  head.Append(records);

  std::vector<Plane> planes;
  uint64_t at = layerInfoStart + records.Size();
  std::vector<uint64_t> compressionFields;  // where every channel's is: all raw, 0
  for (size_t i = 0; i < document.layers.size(); ++i) {
    const PsdLayer& layer = document.layers[i];
    const std::vector<int16_t> ids = ChannelIds(layer);
    const bool pixels = layer.kind == PsdLayer::Kind::Pixels;
    Plane plane{i, pixels ? ids.size() : 0, std::vector<uint64_t>(ids.size())};
    for (int16_t id : ids) {
      compressionFields.push_back(at);
      at += 2;
      if (pixels) plane.offsets[StripIndex(id)] = at;
      at += pixels ? planeBytes : 0;
    }
    if (pixels) planes.push_back(std::move(plane));
  }
  Plane merged{document.layers.size(), mergedChannels, {}};
  compressionFields.push_back(mergedStart);
  for (size_t c = 0; c < mergedChannels; ++c) merged.offsets.push_back(mergedStart + 2 + c * planeBytes);
  planes.push_back(merged);

  std::mutex writing;  // the file takes one write at a time
  file.pwrite(head.Data(), head.Size(), 0);
  const unsigned char zeros[4] = {0, 0, 0, 0};
  for (uint64_t offset : compressionFields) file.pwrite(zeros, 2, static_cast<int64_t>(offset));
  // The layer info's pad byte and the empty global mask info.
  file.pwrite(zeros, 4, static_cast<int64_t>(mergedStart - 4));
  if (layerInfoLength > records.Size() + channelData)
    file.pwrite(zeros, 1, static_cast<int64_t>(layerInfoStart + records.Size() + channelData));

  const int rowsPerStrip =
      static_cast<int>(std::clamp<uint64_t>(StripBytesPerChannel / std::max<uint64_t>(rowBytes, 1), 1, static_cast<uint64_t>(document.height)));
  const size_t stripsPerPlane = (static_cast<size_t>(document.height) + static_cast<size_t>(rowsPerStrip) - 1) /
                                static_cast<size_t>(rowsPerStrip);
  ThreadPool::Global().ParallelFor(planes.size() * stripsPerPlane, 1, [&](size_t begin, size_t end) {
    std::vector<unsigned char> buffer;
    for (size_t task = begin; task < end; ++task) {
      const Plane& plane = planes[task / stripsPerPlane];
      PsdStrip strip{plane.index, static_cast<int>(task % stripsPerPlane) * rowsPerStrip, 0, {}};
      strip.y1 = std::min(document.height, strip.y0 + rowsPerStrip);
      const size_t bytes = static_cast<size_t>(rowBytes) * static_cast<size_t>(strip.y1 - strip.y0);
      buffer.resize(bytes * plane.channels);
      for (size_t c = 0; c < plane.channels; ++c) strip.channels.push_back(buffer.data() + c * bytes);
      fill(strip);
      std::lock_guard<std::mutex> lock(writing);
      for (size_t c = 0; c < plane.channels; ++c) {
        const uint64_t offset = plane.offsets[c] + static_cast<uint64_t>(strip.y0) * rowBytes;
        file.pwrite(strip.channels[c], bytes, static_cast<int64_t>(offset));
      }
    }
  });
}

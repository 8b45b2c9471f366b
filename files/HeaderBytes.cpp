/*
 * Packs a FileHeader into one string of bytes and rebuilds it from them. ToBytes sends each value
 * through a Writer, and FromBytes takes them from a Reader in the same order. The bytes carry no
 * field tags, only lengths and counts, so a change to one function needs the matching change in
 * the other. Numbers are stored in the machine's own byte order, so both ends must run on the same
 * kind of machine. FromBytes gives up at the first value that is missing or out of range.
 */
#include "files/HeaderBytes.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace {

// Appends values one after another with no padding between them. Text goes in behind a 64-bit
// length rather than a terminator, so it may hold zero bytes.
class Writer {
 public:
  // A std::string passed directly would pick this template and fail the assertion, which is why
  // callers wrap strings in std::string_view.
  template <typename T>
  void Put(const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  void Put(std::string_view text) {
    Put(static_cast<uint64_t>(text.size()));
    bytes_.append(text.data(), text.size());
  }
  // Stored part by part, 7 bytes in all: three single bytes, then a 32-bit array length. The
  // Reader's overload takes them in this order.
  void Put(const OIIO::TypeDesc& type) {
    for (uint8_t part : {type.basetype, type.aggregate, type.vecsemantics}) Put(part);
    Put(static_cast<int32_t>(type.arraylen));
  }
  std::string Take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

// Consumes a view from its front without owning the bytes, which must outlive it. After a failed
// Get part of a value may already be consumed, so reading must stop there.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  template <typename T>
  bool Get(T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (bytes_.size() < sizeof value) return false;
    // Copied rather than cast, since a value may start at any offset and need not be aligned for
    // its type.
    std::memcpy(&value, bytes_.data(), sizeof value);
    bytes_.remove_prefix(sizeof value);
    return true;
  }
  bool Get(std::string& text) {
    uint64_t size = 0;
    // The length is compared with what is left once it has itself been consumed: a length of 10
    // with 4 bytes left fails before anything is copied.
    if (!Get(size) || size > bytes_.size()) return false;
    text.assign(bytes_.data(), size);
    bytes_.remove_prefix(size);
    return true;
  }
  bool Get(OIIO::TypeDesc& type) {
    uint8_t base = 0, aggregate = 0, semantics = 0;
    int32_t arraylen = 0;
    if (!Get(base) || !Get(aggregate) || !Get(semantics) || !Get(arraylen)) return false;
    // Checked before the casts below, so that no base type or aggregate outside these ranges
    // reaches the TypeDesc.
    if (base >= OIIO::TypeDesc::LASTBASE || aggregate < 1 || aggregate > 16 || arraylen < -1) return false;
    type = OIIO::TypeDesc(static_cast<OIIO::TypeDesc::BASETYPE>(base), static_cast<OIIO::TypeDesc::AGGREGATE>(aggregate),
                          static_cast<OIIO::TypeDesc::VECSEMANTICS>(semantics), arraylen);
    return true;
  }
  bool Done() const { return bytes_.empty(); }

 private:
  std::string_view bytes_;
};

constexpr uint32_t Magic = 0x56484452;  // "VHDR"

// The integer fields of a header, in one order for writing and reading.
template <typename Header, typename Visit>
void Fields(Header& h, Visit&& visit) {
  // Header is const when writing and mutable when reading, so one list serves both. It holds 18
  // ints, 72 bytes once written; they must share one type for the braced list to compile.
  for (auto* field : {&h.x, &h.y, &h.z, &h.width, &h.height, &h.depth, &h.full_x, &h.full_y, &h.full_z, &h.full_width,
                      &h.full_height, &h.full_depth, &h.tile_width, &h.tile_height, &h.tile_depth, &h.nchannels,
                      &h.alpha_channel, &h.z_channel})
    visit(*field);
}

}  // namespace

std::string ToBytes(const FileHeader& file) {
  Writer out;
  out.Put(Magic);
  const OIIO::ImageSpec& header = file.header;
  Fields(header, [&](const int& field) { out.Put(static_cast<int32_t>(field)); });
  out.Put(static_cast<uint8_t>(header.deep));
  out.Put(header.format);
  out.Put(static_cast<uint64_t>(header.channelformats.size()));
  for (const OIIO::TypeDesc& type : header.channelformats) out.Put(type);
  out.Put(static_cast<uint64_t>(header.channelnames.size()));
  for (const std::string& name : header.channelnames) out.Put(std::string_view(name));

  uint64_t kept = 0;
  // The count goes ahead of the attributes, so this test must agree with the one that skips
  // pointers in the loop below; otherwise the reader would expect the wrong number of them.
  for (const OIIO::ParamValue& attribute : header.extra_attribs) kept += attribute.type().basetype != OIIO::TypeDesc::PTR;
  out.Put(kept);
  for (const OIIO::ParamValue& attribute : header.extra_attribs) {
    const OIIO::TypeDesc type = attribute.type();
    if (type.basetype == OIIO::TypeDesc::PTR) continue;
    out.Put(std::string_view(attribute.name().string()));
    out.Put(type);
    out.Put(static_cast<int32_t>(attribute.nvalues()));
    out.Put(static_cast<int32_t>(attribute.interp()));
    // The number of single strings, not of attributes: an array of 3 strings with 2 values gives 3
    // * 1 * 2 = 6.
    const size_t values = type.numelements() * type.aggregate * static_cast<size_t>(attribute.nvalues());
    if (type.basetype == OIIO::TypeDesc::STRING) {
      // A ustring is a pointer to interned characters, so the characters themselves are written.
      const auto* strings = static_cast<const OIIO::ustring*>(attribute.data());
      for (size_t i = 0; i < values; ++i) out.Put(std::string_view(strings[i].string()));
    } else {
      const std::string_view data(static_cast<const char*>(attribute.data()), type.size() * static_cast<size_t>(attribute.nvalues()));
      out.Put(data);
    }
  }
  out.Put(std::string_view(file.format));
  out.Put(static_cast<uint64_t>(file.leftOut.size()));
  for (const std::string& name : file.leftOut) out.Put(std::string_view(name));
  return out.Take();
}

std::optional<FileHeader> FromBytes(std::string_view bytes) {
  Reader in(bytes);
  uint32_t magic = 0;
  if (!in.Get(magic) || magic != Magic) return std::nullopt;
  FileHeader file;
  OIIO::ImageSpec& header = file.header;
  bool ok = true;
  Fields(header, [&](int& field) {
    int32_t value = 0;
    // After one failed read ok stays false and nothing more is consumed; the remaining fields
    // become 0 and the check after the loop drops the header.
    ok = ok && in.Get(value);
    field = value;
  });
  uint8_t deep = 0;
  uint64_t count = 0;
  // Each counted item takes at least one byte, so a count above the whole input's size cannot be
  // genuine. Testing it first keeps resize from allocating for such a count.
  if (!ok || !in.Get(deep) || !in.Get(header.format) || !in.Get(count) || count > bytes.size()) return std::nullopt;
  header.deep = deep != 0;
  header.channelformats.resize(count);
  for (OIIO::TypeDesc& type : header.channelformats)
    if (!in.Get(type)) return std::nullopt;
  if (!in.Get(count) || count > bytes.size()) return std::nullopt;
  header.channelnames.resize(count);
  for (std::string& name : header.channelnames)
    if (!in.Get(name)) return std::nullopt;

  if (!in.Get(count) || count > bytes.size()) return std::nullopt;
  for (uint64_t a = 0; a < count; ++a) {
    std::string name;
    OIIO::TypeDesc type;
    int32_t nvalues = 0, interp = 0;
    if (!in.Get(name) || !in.Get(type) || !in.Get(nvalues) || !in.Get(interp) || nvalues < 0) return std::nullopt;
    const size_t values = type.numelements() * type.aggregate * static_cast<size_t>(nvalues);
    const auto interpolation = static_cast<OIIO::ParamValue::Interp>(interp);
    if (type.basetype == OIIO::TypeDesc::STRING) {
      if (values > bytes.size()) return std::nullopt;
      std::vector<OIIO::ustring> strings(values);
      for (OIIO::ustring& value : strings) {
        std::string text;
        if (!in.Get(text)) return std::nullopt;
        value = OIIO::ustring(text);
      }
      header.extra_attribs.emplace_back(name, type, nvalues, interpolation, strings.data());
    } else {
      std::string data;
      // The length must equal what the type and count call for, since the attribute is built from
      // a bare pointer: a float with 2 values needs exactly 8 bytes.
      if (!in.Get(data) || data.size() != type.size() * static_cast<size_t>(nvalues)) return std::nullopt;
      header.extra_attribs.emplace_back(name, type, nvalues, interpolation, data.data());
    }
  }
  if (!in.Get(file.format) || !in.Get(count) || count > bytes.size()) return std::nullopt;
  file.leftOut.resize(count);
  for (std::string& name : file.leftOut)
    if (!in.Get(name)) return std::nullopt;
  // Leftover bytes mean the layout was not the one read here, so the result is refused even though
  // every field was found.
  if (!in.Done()) return std::nullopt;
  return file;
}

// The index counts from 0, so an unnamed part 0 reads as part 1; a name is put in double quotes.
std::string PartName(const OIIO::ImageSpec& header, int part) {
  const std::string name = header.get_string_attribute("name");
  return name.empty() ? "part " + std::to_string(part + 1) : "\"" + name + "\"";
}

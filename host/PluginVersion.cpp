/*
 * Reads a plug-in's version entries from the file as plain data. The ELF reader goes from file
 * header to program headers to note segments, and splits the matching note's descriptor into
 * texts. The Windows reader asks the system for the version resource and walks its nested nodes
 * down to the first string table. Sizes found in the file are checked against the enclosing block
 * before the walk moves on, and what does not fit raises HostError. The error texts leave out the
 * path, which the plug-in loader puts in front.
 */
#include "host/PluginVersion.h"

#include <cstring>
#include <fstream>

#include "host/HostError.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <elf.h>
#endif

const std::string* FindVersionEntry(const VersionEntries& entries, std::string_view name) {
  // The first of several entries with the same name wins. The pointer leads into `entries` and
  // lasts only as long as that list is unchanged.
  for (const auto& [entryName, value] : entries)
    if (entryName == name) return &value;
  return nullptr;
}

#ifndef _WIN32

namespace {

// Note segments are a few hundred bytes; anything far larger is not a plug-in's.
constexpr uint64_t LargestNoteSegment = 1 << 20;

template <class T>
bool ReadAt(std::ifstream& file, uint64_t offset, T* into, size_t count = 1) {
  // Fills `into` with raw bytes, so T must be a plain structure. A read that comes up short sets
  // the stream's fail state and gives false.
  file.seekg(static_cast<std::streamoff>(offset));
  file.read(reinterpret_cast<char*>(into), static_cast<std::streamsize>(sizeof(T) * count));
  return static_cast<bool>(file);
}

// Rounds up to a multiple of the alignment: 7 bytes at alignment 4 give (7 + 3) / 4 * 4 = 8.
uint64_t Padded(uint64_t size, uint64_t alignment) { return (size + alignment - 1) / alignment * alignment; }

VersionEntries ParseEntries(const char* descriptor, size_t size) {
  VersionEntries entries;
  size_t at = 0;
  // Takes the text at `at` and steps past its NUL; the search never looks beyond `size`.
  auto nextText = [&](std::string& text) {
    const void* end = std::memchr(descriptor + at, '\0', size - at);
    if (!end) throw HostError("malformed version note: a text runs past the note's end");
    size_t length = static_cast<size_t>(static_cast<const char*>(end) - (descriptor + at));
    text.assign(descriptor + at, length);
    at += length + 1;
  };
  // For "A\0" "1\0", `at` goes 0, 2, 4 and the loop ends at the size. An empty name ends it
  // earlier, while an empty value is kept.
  while (at < size && descriptor[at] != '\0') {
    std::string name, value;
    nextText(name);
    if (at >= size) throw HostError("malformed version note: entry \"" + name + "\" has no value");
    nextText(value);
    entries.emplace_back(std::move(name), std::move(value));
  }
  return entries;
}

// Walks the notes of one PT_NOTE segment; returns true and fills `entries` when the
// plug-in version note is among them.
bool FindNote(const std::vector<char>& notes, uint64_t alignment, VersionEntries& entries) {
  uint64_t at = 0;
  const uint64_t size = notes.size();
  // `at` never passes `size`, since `next` is checked below, so the subtraction cannot wrap. A
  // rest too short for a header ends the search.
  while (size - at >= sizeof(Elf64_Nhdr)) {
    Elf64_Nhdr header;
    // Copied out because the bytes at `at` are not an Elf64_Nhdr object that could be read in
    // place.
    std::memcpy(&header, notes.data() + at, sizeof(header));
    uint64_t nameAt = at + sizeof(header);
    // The 32-bit sizes are added in 64 bits and cannot overflow. With at 0, a 7-byte name, a
    // 10-byte descriptor and alignment 4, the descriptor starts at 12 + 8 = 20 and the next note
    // at 32.
    uint64_t descriptorAt = nameAt + Padded(header.n_namesz, alignment);
    uint64_t next = descriptorAt + Padded(header.n_descsz, alignment);
    if (descriptorAt > size || next > size) throw HostError("malformed note segment: a note runs past its end");
    // The name size includes the closing NUL, as sizeof does; comparing it first keeps memcmp
    // within the name.
    if (header.n_type == PluginVersionNoteType && header.n_namesz == sizeof(PluginVersionNoteName) &&
        std::memcmp(notes.data() + nameAt, PluginVersionNoteName, sizeof(PluginVersionNoteName)) == 0) {
      // Gets the unpadded size, so padding is not parsed as text.
      entries = ParseEntries(notes.data() + descriptorAt, header.n_descsz);
      return true;
    }
    at = next;
  }
  return false;
}

}  // namespace

VersionEntries ReadPluginVersion(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw HostError("cannot be opened");
  Elf64_Ehdr header;
  if (!ReadAt(file, 0, &header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
    throw HostError("not a plug-in: not an ELF file");
  // The later headers are read straight into Elf64 structures, which fit only this class and byte
  // order.
  if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_type != ET_DYN)
    throw HostError("not a plug-in: not a 64-bit little-endian shared object");
  // The table is read as one array, so its entry size has to match the structure exactly.
  if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0)
    throw HostError("not a plug-in: no program headers");

  std::vector<Elf64_Phdr> segments(header.e_phnum);
  if (!ReadAt(file, header.e_phoff, segments.data(), segments.size()))
    throw HostError("not a plug-in: its program headers run past the file's end");
  for (const Elf64_Phdr& segment : segments) {
    if (segment.p_type != PT_NOTE) continue;
    // Checked before the buffer is allocated, so the size field cannot ask for an arbitrarily
    // large one.
    if (segment.p_filesz > LargestNoteSegment) throw HostError("malformed note segment: too large");
    std::vector<char> notes(segment.p_filesz);
    if (!ReadAt(file, segment.p_offset, notes.data(), notes.size()))
      throw HostError("malformed note segment: it runs past the file's end");
    VersionEntries entries;
    // Values other than 8, including 0 and 1, are taken as 4, so Padded never divides by zero. The
    // first segment with the version note ends the search.
    if (FindNote(notes, segment.p_align == 8 ? 8 : 4, entries)) return entries;
  }
  throw HostError("carries no version information (no \"" + std::string(PluginVersionNoteName) + "\" note)");
}

#else

namespace {

std::string Utf8(const wchar_t* text, size_t length) {
  // The conversion call reports a length of zero as an error, so empty text is answered here.
  if (length == 0) return {};
  // The first call only measures and the second fills the buffer; a failed measurement gives an
  // empty string.
  int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), result.data(), size, nullptr, nullptr);
  return result;
}

std::wstring Wide(const std::string& text) {
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
  return result;
}

// One node of a version resource: wLength, wValueLength, wType, a NUL-terminated key,
// padding to 4 bytes, the value, padding to 4 bytes, then the children up to wLength.
struct ResourceNode {
  std::wstring Key;
  size_t ValueAt = 0;
  size_t ValueLength = 0;  // as wValueLength gives it: bytes for binary, characters for text
  size_t ChildrenAt = 0;
  size_t End = 0;
};

// Rounds up to 4 bytes: 38 becomes 40 and 40 stays. Offsets count from the start of the block.
size_t Aligned(size_t offset) { return (offset + 3) & ~size_t{3}; }

// Decodes the node at `at`; `limit` is the end of its parent, which the node may not pass.
ResourceNode ReadNode(const std::vector<unsigned char>& block, size_t at, size_t limit) {
  auto word = [&](size_t offset) {
    if (offset + 2 > limit) throw HostError("malformed version resource");
    return static_cast<size_t>(block[offset] | (block[offset + 1] << 8));
  };
  ResourceNode node;
  node.End = at + word(at);
  // At least six bytes means the three leading words are there, and also that a walk over siblings
  // moves forward with each node.
  if (node.End > limit || node.End < at + 6) throw HostError("malformed version resource");
  node.ValueLength = word(at + 2);
  const bool text = word(at + 4) == 1;
  size_t key = at + 6;
  // A key with no NUL runs into the limit, where `word` throws.
  for (; word(key) != 0; key += 2) node.Key.push_back(static_cast<wchar_t>(word(key)));
  node.ValueAt = Aligned(key + 2);
  // Text lengths count 16-bit characters: 5 characters take 10 bytes.
  size_t valueBytes = text ? node.ValueLength * 2 : node.ValueLength;
  // Rounding can put this past End in a node without children, so callers compare the two before
  // reading a child.
  node.ChildrenAt = Aligned(node.ValueAt + valueBytes);
  if (node.ValueAt + valueBytes > node.End) throw HostError("malformed version resource");
  return node;
}

std::string TextValue(const std::vector<unsigned char>& block, const ResourceNode& node) {
  std::wstring value;
  for (size_t i = 0; i < node.ValueLength; ++i) {
    size_t at = node.ValueAt + 2 * i;
    wchar_t c = static_cast<wchar_t>(block[at] | (block[at + 1] << 8));
    // Stops at the first NUL, so a terminator counted in ValueLength does not end up in the text.
    if (c == 0) break;
    value.push_back(c);
  }
  return Utf8(value.data(), value.size());
}

}  // namespace

VersionEntries ReadPluginVersion(const std::string& path) {
  const std::wstring widePath = Wide(path);
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(widePath.c_str(), &ignored);
  if (size == 0) {
    // Size 0 stands for an unreadable file as well as a missing resource; the attribute query
    // tells them apart.
    if (GetFileAttributesW(widePath.c_str()) == INVALID_FILE_ATTRIBUTES) throw HostError("cannot be opened");
    throw HostError("carries no version information (no version resource)");
  }
  std::vector<unsigned char> block(size);
  if (!GetFileVersionInfoW(widePath.c_str(), 0, size, block.data()))
    throw HostError("carries no version information (its version resource cannot be read)");

  VersionEntries entries;
  const ResourceNode root = ReadNode(block, 0, block.size());
  // The string block need not be the root's first child, so other children are stepped over, as is
  // a string block without a table.
  for (size_t at = root.ChildrenAt; at < root.End;) {
    const ResourceNode info = ReadNode(block, at, root.End);
    if (info.Key == L"StringFileInfo" && info.ChildrenAt < info.End) {
      const ResourceNode table = ReadNode(block, info.ChildrenAt, info.End);
      for (size_t entry = table.ChildrenAt; entry < table.End;) {
        const ResourceNode string = ReadNode(block, entry, table.End);
        entries.emplace_back(Utf8(string.Key.data(), string.Key.size()), TextValue(block, string));
        // A node's length leaves out the padding after it, so the next one starts at the rounded
        // offset.
        entry = Aligned(string.End);
      }
      return entries;
    }
    at = Aligned(info.End);
  }
  throw HostError("carries no version information (no string table)");
}

#endif

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The version information a plug-in file carries: (name, value) entries in the file's
// order, "FileDescription", "FileVersion", ... and "APIVersion", the version of the
// host interface the plug-in was built for. The host reads it from the file before any
// of the plug-in's code runs, and loads only plug-ins whose "APIVersion" it supports.
//  - On Windows it is the file's version resource: the strings of its first string table.
//  - On Linux it is an ELF note in an allocated note section (PluginVersionNoteSection),
//    which the linker places in a PT_NOTE segment: owner PluginVersionNoteName, type
//    PluginVersionNoteType, and a descriptor of NUL-terminated texts, name, value, name,
//    value, ..., ended by an empty name or by the descriptor's end.
using VersionEntries = std::vector<std::pair<std::string, std::string>>;

#define VARNEL_PLUGIN_VERSION_SECTION ".note.varnel.version"
inline constexpr char PluginVersionNoteName[] = "Varnel";
inline constexpr uint32_t PluginVersionNoteType = 1;

// The "APIVersion" of this host's interface, the only one it loads.
inline constexpr std::string_view HostAPIVersion = "7";

// The note, laid out as the ELF format wants it: three 32-bit sizes and type, then the
// owner's name and the descriptor, each padded to 4 bytes.
template <size_t EntriesSize>
struct alignas(4) PluginVersionNote {
  uint32_t NameSize;
  uint32_t DescriptorSize;
  uint32_t Type;
  char Name[(sizeof(PluginVersionNoteName) + 3) / 4 * 4];
  char Descriptor[(EntriesSize + 3) / 4 * 4];
};

// A note holding `entries`, written as one string literal of NUL-separated texts:
//   MakePluginVersionNote("FileDescription\0" "Quorlin plugin\0" "APIVersion\0" "7")
// (the literal's own closing NUL ends the last value).
template <size_t EntriesSize>
constexpr PluginVersionNote<EntriesSize> MakePluginVersionNote(const char (&entries)[EntriesSize]) {
  PluginVersionNote<EntriesSize> note{};
  note.NameSize = static_cast<uint32_t>(sizeof(PluginVersionNoteName));
  note.DescriptorSize = static_cast<uint32_t>(EntriesSize);
  note.Type = PluginVersionNoteType;
  for (size_t i = 0; i < sizeof(PluginVersionNoteName); ++i) note.Name[i] = PluginVersionNoteName[i];
  for (size_t i = 0; i < EntriesSize; ++i) note.Descriptor[i] = entries[i];
  return note;
}

// The version entries of a plug-in file, read without loading it. Throws HostError
// with the reason when the file is not a plug-in file of this platform, carries no
// version information, or carries a malformed one.
VersionEntries ReadPluginVersion(const std::string& path);

// The value of an entry, or null.
const std::string* FindVersionEntry(const VersionEntries& entries, std::string_view name);

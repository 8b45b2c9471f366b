#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/FuID.h"

// A tag list: (tag, value) pairs of 64-bit words, ended by the pair (0, 0). A tag is a
// 32-bit number in the low half of its word; its top hexadecimal digit says what the
// value is. Tags may repeat; repeats keep the order they were given in.
enum class TagKind : uint32_t {
  Integer = 0x1,     // a signed 64-bit integer
  Double = 0x2,      // the bits of a double
  Text = 0x3,        // a pointer to a NUL-terminated text
  Pointer = 0x6,     // any pointer
  Identifier = 0x8,  // a FuID's word
};

constexpr TagKind KindOfTag(uint32_t tag) { return static_cast<TagKind>(tag >> 28); }

struct TagPair {
  uint64_t Tag;
  uint64_t Value;
};

// Builders for one pair; each refuses (HostError) a tag whose kind differs from its value.
TagPair IntegerTag(uint32_t tag, int64_t value);
TagPair DoubleTag(uint32_t tag, double value);
TagPair TextTag(uint32_t tag, const char* value);
TagPair PointerTag(uint32_t tag, const void* value);
TagPair IdentifierTag(uint32_t tag, const FuID& value);
constexpr TagPair TagEnd{0, 0};

class TagList {
 public:
  TagList() = default;
  // Reads pairs up to the end pair. Texts are copied, so the list outlives the array
  // it was made from. The flag says the array is one the caller keeps; the list copies
  // it either way, so it only exists to match the callers' signature.
  TagList(const TagPair* pairs, bool callerKeepsArray);
  TagList(std::initializer_list<TagPair> pairs);

  const std::vector<TagPair>& Pairs() const { return pairs_; }
  size_t Size() const { return pairs_.size(); }
  bool Has(uint32_t tag) const { return Find(tag).has_value(); }
  size_t Count(uint32_t tag) const;

  // Look-ups by tag give the first pair with that tag, or the fallback.
  std::optional<uint64_t> Find(uint32_t tag) const;
  int64_t GetInteger(uint32_t tag, int64_t fallback = 0) const;
  double GetDouble(uint32_t tag, double fallback = 0.0) const;
  const char* GetText(uint32_t tag, const char* fallback = nullptr) const;
  void* GetPointer(uint32_t tag, void* fallback = nullptr) const;
  FuID GetIdentifier(uint32_t tag) const;
  // Every text under a repeated tag, in order.
  std::vector<std::string> AllTexts(uint32_t tag) const;

 private:
  void Append(TagPair pair);

  std::vector<TagPair> pairs_;
  // Owned copies of the texts; shared between copies of a list, which never change them.
  std::vector<std::shared_ptr<const std::string>> texts_;
};

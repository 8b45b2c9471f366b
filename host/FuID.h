#pragma once

#include <cstdint>
#include <string_view>

// An identifier made from text. Identifiers are interned: two FuIDs made from the same
// text share one stored copy, so comparison is a pointer comparison and the first (and
// only) 64-bit word of a FuID identifies it on its own. That word is what an identifier
// tag carries in a tag list.
class FuID {
 public:
  FuID() = default;  // the empty identifier
  // The flag says the text may be referenced rather than copied; identifiers are always
  // interned here, so it only exists to match the callers' signature.
  explicit FuID(const char* text, bool stable = true);
  explicit FuID(std::string_view text);

  const char* Text() const { return text_; }
  operator const char*() const { return text_; }
  bool IsEmpty() const { return text_[0] == '\0'; }

  uint64_t Word() const { return reinterpret_cast<uintptr_t>(text_); }
  // Rebuilds the identifier from the word a tag list carries; a word that belongs to no
  // identifier (0 among them) gives the empty one.
  static FuID FromWord(uint64_t word);

  friend bool operator==(const FuID& a, const FuID& b) { return a.text_ == b.text_; }

 private:
  const char* text_ = "";
};

static_assert(sizeof(FuID) == sizeof(uint64_t), "a FuID is one 64-bit word");

/*
 * Stores tagged values as pairs of 64-bit words. The builders check a tag's kind and pack the
 * value into a word, Append copies texts into storage the list owns, and the getters turn the word
 * of the first matching pair back into its type.
 */
#include "host/TagList.h"

#include <bit>
#include <sstream>

#include "host/HostError.h"

namespace {

// The kind is the tag's top four bits: 0x30000002 >> 28 is 3, so that tag passes for Text and
// throws for any other kind.
uint32_t CheckedTag(uint32_t tag, TagKind kind) {
  if (KindOfTag(tag) != kind) {
    std::ostringstream message;
    message << "TagList: tag 0x" << std::hex << tag << " does not hold a value of kind "
            << static_cast<uint32_t>(kind);
    throw HostError(message.str());
  }
  return tag;
}

}  // namespace

TagPair IntegerTag(uint32_t tag, int64_t value) {
  return {CheckedTag(tag, TagKind::Integer), static_cast<uint64_t>(value)};
}
TagPair DoubleTag(uint32_t tag, double value) {
  return {CheckedTag(tag, TagKind::Double), std::bit_cast<uint64_t>(value)};
}
TagPair TextTag(uint32_t tag, const char* value) {
  // The pair only borrows the text, which must live until a list has copied it.
  return {CheckedTag(tag, TagKind::Text), reinterpret_cast<uintptr_t>(value)};
}
TagPair PointerTag(uint32_t tag, const void* value) {
  return {CheckedTag(tag, TagKind::Pointer), reinterpret_cast<uintptr_t>(value)};
}
TagPair IdentifierTag(uint32_t tag, const FuID& value) {
  return {CheckedTag(tag, TagKind::Identifier), value.Word()};
}

TagList::TagList(const TagPair* pairs, bool) {
  if (!pairs) return;
  // Both words must be zero to end the array, which has to contain such a pair since no length is
  // passed.
  for (; pairs->Tag != 0 || pairs->Value != 0; ++pairs) Append(*pairs);
}

TagList::TagList(std::initializer_list<TagPair> pairs) {
  for (const TagPair& pair : pairs) {
    // The end pair is optional here, as the initializer list knows its length; pairs after it are
    // ignored.
    if (pair.Tag == 0 && pair.Value == 0) break;
    Append(pair);
  }
}

void TagList::Append(TagPair pair) {
  // Checked before the tag is narrowed to 32 bits, where 0x130000002 would pass for 0x30000002.
  if (pair.Tag > 0xffffffffu) {
    std::ostringstream message;
    message << "TagList: tag word 0x" << std::hex << pair.Tag << " has bits above the low 32";
    throw HostError(message.str());
  }
  if (KindOfTag(static_cast<uint32_t>(pair.Tag)) == TagKind::Text && pair.Value != 0) {
    auto text = std::make_shared<const std::string>(reinterpret_cast<const char*>(pair.Value));
    // The string object sits on the heap behind a shared_ptr, so this pointer survives growth of
    // texts_ and copying of the list, even for short texts stored inside the string itself.
    pair.Value = reinterpret_cast<uintptr_t>(text->c_str());
    texts_.push_back(std::move(text));
  }
  pairs_.push_back(pair);
}

size_t TagList::Count(uint32_t tag) const {
  size_t count = 0;
  for (const TagPair& pair : pairs_) count += pair.Tag == tag;
  return count;
}

std::optional<uint64_t> TagList::Find(uint32_t tag) const {
  for (const TagPair& pair : pairs_)
    if (pair.Tag == tag) return pair.Value;
  return std::nullopt;
}

int64_t TagList::GetInteger(uint32_t tag, int64_t fallback) const {
  auto value = Find(tag);
  return value ? static_cast<int64_t>(*value) : fallback;
}

double TagList::GetDouble(uint32_t tag, double fallback) const {
  auto value = Find(tag);
  // The word is reinterpreted without a look at the tag's kind, so the caller must ask with a
  // double tag.
  return value ? std::bit_cast<double>(*value) : fallback;
}

const char* TagList::GetText(uint32_t tag, const char* fallback) const {
  auto value = Find(tag);
  // The fallback is for a missing tag only; a tag stored with a null text returns null.
  return value ? reinterpret_cast<const char*>(*value) : fallback;
}

void* TagList::GetPointer(uint32_t tag, void* fallback) const {
  auto value = Find(tag);
  return value ? reinterpret_cast<void*>(*value) : fallback;
}

FuID TagList::GetIdentifier(uint32_t tag) const {
  auto value = Find(tag);
  return value ? FuID::FromWord(*value) : FuID();
}

std::vector<std::string> TagList::AllTexts(uint32_t tag) const {
  std::vector<std::string> texts;
  // Null texts are skipped, so the result can be shorter than Count(tag).
  for (const TagPair& pair : pairs_)
    if (pair.Tag == tag && pair.Value != 0) texts.emplace_back(reinterpret_cast<const char*>(pair.Value));
  return texts;
}

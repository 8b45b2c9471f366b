// Tag lists made from the fuzz input (see FuzzTags.h), read back with every look-up.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "host/HostError.h"
#include "host/TagList.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/fuzz/FuzzTags.h"

// Builds a list of at most 39 pairs and queries a copy of it with the tags the copy holds; a
// HostError is an accepted refusal, any other exception escapes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  // Declared before the pairs and lists because text values point into it.
  std::deque<std::string> texts;
  const std::vector<TagPair> pairs = TakeTagPairs(input, 39, texts);
  try {
    TagList list(pairs.data(), false);
    TagList copy = list;
    for (const TagPair& pair : copy.Pairs()) {
      const auto tag = static_cast<uint32_t>(pair.Tag);
      (void)copy.Count(tag);
      (void)copy.GetInteger(tag);
      (void)copy.GetDouble(tag);
      (void)copy.GetPointer(tag);
      (void)copy.GetIdentifier(tag).Text();
      // The look-ups above take tags of every kind; these two get text tags only.
      if (KindOfTag(tag) == TagKind::Text) {
        for (const std::string& text : copy.AllTexts(tag)) (void)text.size();
        if (const char* text = copy.GetText(tag)) (void)std::string(text);
      }
    }
  } catch (const HostError&) {
  }
  return 0;
}

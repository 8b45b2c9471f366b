// Tag lists made from the fuzz input: any tags and values of every kind, with the text
// values pointing at texts the input also supplies, read back with every look-up.
#include <cstdint>
#include <string>
#include <vector>

#include "host/FuID.h"
#include "host/HostError.h"
#include "host/TagList.h"
#include "tests/fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  std::vector<std::string> texts;
  std::vector<FuID> ids;
  std::vector<TagPair> pairs;
  const size_t count = input.Below(40);
  texts.reserve(count);
  for (size_t i = 0; i < count && !input.Empty(); ++i) {
    // Now and then a tag word with bits above the low 32, which the list must refuse.
    const uint64_t word = input.Below(16) == 0 ? input.Take<uint64_t>() : input.Take<uint32_t>();
    const auto tag = static_cast<uint32_t>(word);
    uint64_t value = input.Take<uint64_t>();
    switch (word > 0xffffffffu ? TagKind::Integer : KindOfTag(tag)) {
      case TagKind::Text:
        texts.push_back(input.Text(16));
        value = reinterpret_cast<uintptr_t>(texts.back().c_str());
        break;
      case TagKind::Identifier:
        if (value & 1) {
          ids.emplace_back(input.Text(8));
          value = ids.back().Word();
        }
        break;
      default:
        break;
    }
    pairs.push_back({word, value});
  }
  pairs.push_back(TagEnd);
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
      if (KindOfTag(tag) == TagKind::Text) {
        for (const std::string& text : copy.AllTexts(tag)) (void)text.size();
        if (const char* text = copy.GetText(tag)) (void)std::string(text);
      }
    }
  } catch (const HostError&) {
  }
  return 0;
}

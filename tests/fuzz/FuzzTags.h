#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "host/FuID.h"
#include "host/TagList.h"
#include "tests/fuzz/FuzzInput.h"

// Tag pairs made from the fuzz input, ended by TagEnd: any tags and values of every
// kind, the text values pointing at texts the input also supplies (kept in `texts`,
// whose elements never move).
inline std::vector<TagPair> TakeTagPairs(FuzzInput& input, size_t most, std::deque<std::string>& texts) {
  std::vector<TagPair> pairs;
  const size_t count = input.Below(static_cast<uint32_t>(most) + 1);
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
        if (value & 1) value = FuID(input.Text(8)).Word();
        break;
      default:
        break;
    }
    pairs.push_back({word, value});
  }
  pairs.push_back(TagEnd);
  return pairs;
}

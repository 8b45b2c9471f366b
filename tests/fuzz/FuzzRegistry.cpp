// Registry records made, linked again and destroyed in an order the fuzz input picks,
// with class IDs from a small alphabet (so that they collide) and fuzzed tag lists,
// and look-ups by fuzzed class IDs; every answer of the list is held against a model of
// what it must hold: the records linked, in order, at most one per class ID.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/FuID.h"
#include "host/HostError.h"
#include "host/Registry.h"
#include "tests/fuzz/FuzzInput.h"
#include "tests/fuzz/FuzzTags.h"

namespace {

constexpr int Slots = 8;

std::string ClassIDFrom(FuzzInput& input) {
  std::string id = input.Text(3);
  for (char& c : id) c = static_cast<char>('a' + static_cast<unsigned char>(c) % 3);
  return id;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  RegistryList list;
  RegistryList* listPointer = &list;
  std::unique_ptr<Registry> slots[Slots];
  std::vector<std::pair<const Registry*, std::string>> linked;  // the model, in link order
  auto forget = [&](const Registry* record) {
    std::erase_if(linked, [&](const auto& entry) { return entry.first == record; });
  };
  auto link = [&](Registry& record, const std::string& id, bool intoList, const TagList& tags) {
    forget(&record);
    record._Init(intoList ? &listPointer : nullptr, FuID(id), tags);
    const bool taken = std::any_of(linked.begin(), linked.end(), [&](const auto& entry) { return entry.second == id; });
    if (intoList && !taken) linked.emplace_back(&record, id);
    if (record.ClassID().Text() != id) __builtin_trap();
    if (record.Pairs().size() != tags.Pairs().size()) __builtin_trap();
  };

  for (int step = 0; step < 64 && !input.Empty(); ++step) {
    const uint32_t slot = input.Below(Slots);
    switch (input.Below(5)) {
      case 0:
      case 1: {  // a new record in the slot, or the one there linked again
        const std::string id = ClassIDFrom(input);
        const bool intoList = input.Below(8) != 0;
        std::deque<std::string> texts;
        const std::vector<TagPair> pairs = TakeTagPairs(input, 6, texts);
        try {
          const TagList tags(pairs.data(), false);
          if (!slots[slot]) slots[slot] = std::make_unique<Registry>();
          link(*slots[slot], id, intoList, tags);
        } catch (const HostError&) {
        }
        break;
      }
      case 2:  // destroyed: its destructor unlinks it
        forget(slots[slot].get());
        slots[slot].reset();
        break;
      case 3: {
        const std::string id = ClassIDFrom(input);
        auto expected = std::find_if(linked.begin(), linked.end(), [&](const auto& entry) { return entry.second == id; });
        if (list.Find(id) != (expected == linked.end() ? nullptr : expected->first)) __builtin_trap();
        break;
      }
      default: {
        std::vector<const Registry*> records = list.Records();
        if (records.size() != linked.size()) __builtin_trap();
        for (size_t i = 0; i < records.size(); ++i)
          if (records[i] != linked[i].first) __builtin_trap();
        for (const auto& record : slots)
          if (record && list.Contains(record.get()) != (std::find_if(linked.begin(), linked.end(), [&](const auto& entry) {
                                                          return entry.first == record.get();
                                                        }) != linked.end()))
            __builtin_trap();
        break;
      }
    }
  }
  return 0;
}

#include "host/FuID.h"

#include <mutex>
#include <string>
#include <unordered_set>

namespace {

// Interned texts live until the process ends, so every FuID's pointer stays valid even
// after the plug-in that made it is unloaded.
struct InternTable {
  std::mutex mutex;
  std::unordered_set<std::string> texts;
  std::unordered_set<const char*> pointers;
};

InternTable& Table() {
  static auto* table = new InternTable();
  return *table;
}

const char* Intern(std::string_view text) {
  if (text.empty()) return "";
  InternTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  const char* stored = table.texts.emplace(text).first->c_str();
  table.pointers.insert(stored);
  return stored;
}

}  // namespace

FuID::FuID(const char* text, bool) : text_(Intern(text ? std::string_view(text) : std::string_view())) {}

FuID::FuID(std::string_view text) : text_(Intern(text)) {}

FuID FuID::FromWord(uint64_t word) {
  FuID id;
  const auto* candidate = reinterpret_cast<const char*>(static_cast<uintptr_t>(word));
  InternTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  // Only words that came from an identifier are turned back into one; anything else
  // (a corrupt or hostile tag list) gives the empty identifier.
  if (table.pointers.count(candidate)) id.text_ = candidate;
  return id;
}

/*
 * Looks a name up in a fixed table by exact comparison, case included, so that "R" gives nothing
 * where "r" gives Red.
 */
#include "files/DisplaySolo.h"

#include <utility>

std::optional<DisplaySolo> DisplaySoloNamed(const std::string& name) {
  static const std::pair<const char*, DisplaySolo> names[] = {
      {"colour", DisplaySolo::Colour}, {"r", DisplaySolo::Red},   {"g", DisplaySolo::Green},
      {"b", DisplaySolo::Blue},        {"a", DisplaySolo::Alpha}, {"l", DisplaySolo::Luminance},
  };
  for (const auto& [each, solo] : names)
    if (name == each) return solo;
  return std::nullopt;
}

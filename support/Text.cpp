/*
 * Converts between text and values, and quotes text for messages. Both parsers drop a plus sign
 * through StripPlus, hand the rest to std::from_chars and accept it only when every character was
 * used, so "12px" and " 3" give nothing. The formatters build a new stream on each call, so no
 * precision setting carries over.
 */
#include "support/Text.h"

#include <charconv>
#include <cmath>
#include <iomanip>
#include <sstream>

// Only A to Z change; bytes outside ASCII pass through as they are, whatever the locale.
std::string Lowercase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) { return Lowercase(a) == Lowercase(b); }

std::string FormatNumber(double value) {
  std::ostringstream text;
  text.precision(6);
  text << value;
  return text.str();
}

// 1536 is divided once and gives "1.5 KiB".
std::string FormatBytes(double bytes) {
  static const char* const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  size_t unit = 0;
  // The second condition stops at the last unit, so larger counts stay in EiB and the index stays
  // inside the table.
  while (bytes >= 1024.0 && unit + 1 < std::size(units)) {
    bytes /= 1024.0;
    ++unit;
  }
  std::ostringstream text;
  // Three figures, and every figure of 1000 to 1023 (which the general format would put
  // as 1.01e+03).
  if (unit > 0 && bytes >= 1000.0) text << std::fixed << std::setprecision(0);
  else text.precision(unit == 0 ? 20 : 3);
  // With no division done, the precision of 20 prints 1023 as "1023 bytes" instead of rounding it
  // to three figures.
  text << bytes << " " << units[unit];
  return text.str();
}

namespace {

// Drops one leading '+', which from_chars does not take; a sign after it is refused.
bool StripPlus(std::string_view& text) {
  if (text.empty() || text.front() != '+') return true;
  text.remove_prefix(1);
  return !text.empty() && text.front() != '+' && text.front() != '-';
}

}  // namespace

std::optional<double> ParseNumber(std::string_view text) {
  if (!StripPlus(text) || text.empty()) return std::nullopt;
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars also reads "inf" and "nan", which the finite check turns away.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<long long> ParseInteger(std::string_view text, long long low, long long high) {
  if (!StripPlus(text)) return std::nullopt;
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both bounds are included: for 1 to 16, "16" passes and "17" does not. A number too big for
  // long long already fails through error.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low || value > high)
    return std::nullopt;
  return value;
}

std::string Quoted(std::string_view text) {
  // Empty text is quoted too, so that it stays visible in a message.
  if (text.find_first_of(" \t") == std::string_view::npos && !text.empty()) return std::string(text);
  return "\"" + std::string(text) + "\"";
}

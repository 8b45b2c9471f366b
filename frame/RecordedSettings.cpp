/*
 * Splits a settings record back into its class and its pairs of key and value, then looks values
 * up in them. ParseRecordedSettings moves one index through the text, token by token, and gives up
 * at the first token out of form. The two lookups work on its result.
 */
#include "frame/RecordedSettings.h"

#include <algorithm>

#include "host/Link.h"

std::optional<RecordedSettings> ParseRecordedSettings(std::string_view text) {
  RecordedSettings record;
  size_t at = 0;
  const auto skipSpaces = [&] {
    while (at < text.size() && text[at] == ' ') ++at;
  };
  skipSpaces();
  // With no space after the class, find gives npos and min makes it the text's end; the record
  // then has no token and is refused at the end.
  const size_t classEnd = std::min(text.find(' ', at), text.size());
  record.classID = std::string(text.substr(at, classEnd - at));
  if (record.classID.empty() || record.classID.find_first_of("=\"") != std::string::npos) return std::nullopt;
  at = classEnd;
  for (skipSpaces(); at < text.size(); skipSpaces()) {
    const size_t equals = text.find('=', at);
    const size_t space = text.find(' ', at);
    // A space before the next '=' means this token has none of its own, as the A in `A B=1`.
    if (equals == std::string_view::npos || equals == at || (space != std::string_view::npos && space < equals)) return std::nullopt;
    std::string key(text.substr(at, equals - at));
    if (key.find('"') != std::string::npos) return std::nullopt;
    at = equals + 1;
    std::string value;
    if (at < text.size() && text[at] == '"') {
      // The closing quote is the one that ends the text or a token, so that a quote
      // inside the value, which the record does not escape, is kept.
      size_t close = at + 1;
      // In `K="a"b" X=1` the quote after a is followed by b and passed over; the next has a space
      // after it and closes, which gives a"b.
      while ((close = text.find('"', close)) != std::string_view::npos && close + 1 < text.size() && text[close + 1] != ' ')
        ++close;
      if (close == std::string_view::npos) return std::nullopt;
      value = std::string(text.substr(at + 1, close - at - 1));
      at = close + 1;
    } else {
      const size_t end = std::min(text.find(' ', at), text.size());
      value = std::string(text.substr(at, end - at));
      at = end;
    }
    record.values.emplace_back(std::move(key), std::move(value));
  }
  if (record.values.empty()) return std::nullopt;
  return record;
}

const std::string* RecordedValue(const RecordedSettings& record, std::string_view key) {
  const std::string* found = nullptr;
  for (const auto& [name, value] : record.values)
    if (name == key) found = &value;
  return found;
}

std::vector<std::pair<const ControlOption*, ControlValue>> RecordedControls(const RecordedSettings& record,
                                                                           const ToolOptions& options) {
  // A key recorded twice gives two entries, both in their recorded places.
  std::vector<std::pair<const ControlOption*, ControlValue>> controls;
  for (const auto& [key, value] : record.values)
    for (const ControlOption& control : options.controls)
      if (key == control.input->Description.ID.Text()) controls.emplace_back(&control, control.Parse(value));
  return controls;
}

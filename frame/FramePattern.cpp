/*
 * Handles numbered file names both ways, and reads lists of frames. Parse cuts a name around its
 * one number field into the text before, the text after and a digit count; Name joins these again
 * for a frame, and FramesOnDisk compares folder entries with the same parts to get the numbers
 * back. A pattern made by Listed has no field: a frame is then an index, from 0, into its names.
 * ParseFrameList stands apart and turns the text of --frames into numbers.
 */
#include "frame/FramePattern.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "support/Failure.h"
#include "support/Text.h"

namespace {

// Small enough that adding or subtracting a step, itself at most this large, cannot overflow a
// long long in the range loops below.
constexpr long long LastFrame = 999999999;
constexpr size_t MostFrames = 1000000;

// The field covers the characters from `begin` up to but not including `end`. `digits` is the
// least width, with 0 for no padding.
struct Field {
  size_t begin = 0;
  size_t end = 0;
  int digits = 0;
};

// The printf field "%d" or "%0Nd" (N up to 18) at `at`: its length and digits.
std::optional<std::pair<size_t, int>> PrintfField(const std::string& name, size_t at) {
  // For "%04d" this steps over the 0, reads the width 4 and returns length 4 with 4 digits; "%d"
  // has no width and gives length 2 with 0 digits. A width above 18 makes it no field.
  size_t end = at + 1;
  if (end < name.size() && name[end] == '0') ++end;
  const size_t widthBegin = end;
  while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
  if (end >= name.size() || name[end] != 'd') return std::nullopt;
  auto digits = end == widthBegin ? std::optional<long long>(0)
                                  : ParseInteger(std::string_view(name).substr(widthBegin, end - widthBegin), 0, 18);
  if (!digits) return std::nullopt;
  return std::make_pair(end + 1 - at, static_cast<int>(*digits));
}

// Every frame field in `name`, left to right.
std::vector<Field> FieldsIn(const std::string& name) {
  std::vector<Field> fields;
  for (size_t at = 0; at < name.size();) {
    if (name[at] == '#' || name[at] == '@') {
      Field field{at, at, 0};
      // A run of the two signs, mixed or not, is one field, '#' counting four digits and '@' one:
      // "#@@" is six digits wide.
      for (; field.end < name.size() && (name[field.end] == '#' || name[field.end] == '@'); ++field.end)
        field.digits += name[field.end] == '#' ? 4 : 1;
      fields.push_back(field);
      at = field.end;
      continue;
    }
    if (name[at] == '%') {
      // A '%' that starts no field is ordinary text, and the search goes on at the next character.
      if (auto field = PrintfField(name, at)) {
        fields.push_back({at, at + field->first, field->second});
        at += field->first;
        continue;
      }
    }
    ++at;
  }
  return fields;
}

}  // namespace

std::optional<FramePattern> FramePattern::Parse(const std::string& name) {
  // Only the file name holds a frame field: a folder may be named "u@host" or "#3".
  const size_t slash = name.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  std::vector<Field> fields = FieldsIn(name.substr(start));
  // The fields were found in the file name alone; shifting them to positions in the whole name
  // lets before_ keep the folder.
  for (Field& field : fields) {
    field.begin += start;
    field.end += start;
  }
  if (fields.empty()) return std::nullopt;
  if (fields.size() > 1) throw UsageError(name + ": more than one frame number field");
  FramePattern pattern;
  pattern.text_ = name;
  pattern.before_ = name.substr(0, fields[0].begin);
  pattern.after_ = name.substr(fields[0].end);
  pattern.digits_ = fields[0].digits;
  return pattern;
}

FramePattern FramePattern::Listed(std::string text, std::vector<std::string> names) {
  FramePattern pattern;
  pattern.text_ = std::move(text);
  pattern.listed_ = true;
  pattern.names_ = std::move(names);
  return pattern;
}

std::string FramePattern::Name(long long frame) const {
  // An index outside the list gives the pattern's text instead of a name.
  if (listed_) return frame >= 0 && static_cast<size_t>(frame) < names_.size() ? names_[static_cast<size_t>(frame)] : text_;
  std::string number = std::to_string(frame);
  // Pads but does not cut: with four digits, 7 becomes "0007" and 12345 stays as it is.
  if (static_cast<int>(number.size()) < digits_) number.insert(0, static_cast<size_t>(digits_) - number.size(), '0');
  return before_ + number + after_;
}

std::vector<long long> FramePattern::FramesOnDisk() const {
  namespace fs = std::filesystem;
  if (listed_) {
    std::vector<long long> frames;
    std::error_code error;
    for (size_t k = 0; k < names_.size(); ++k)
      if (fs::exists(names_[k], error)) frames.push_back(static_cast<long long>(k));
    return frames;
  }
  const fs::path before(before_);
  // "dir/shot." is searched in "dir" for names starting with "shot."; "dir/" has no file name
  // part, so the number comes first and the head is empty.
  const fs::path folder = before.has_filename() ? before.parent_path() : before;
  const std::string head = before.has_filename() ? before.filename().string() : std::string();
  // The set puts the frames in ascending order, since a folder is listed in no particular order.
  std::set<long long> frames;
  std::error_code error;
  // A folder that cannot be opened gives no frames, and an error on the way ends the search with
  // those found so far.
  for (fs::directory_iterator entry(folder.empty() ? fs::path(".") : folder, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    // Requiring more than the two lengths together leaves at least one character for the number
    // and keeps head and tail from overlapping.
    if (name.size() <= head.size() + after_.size() || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - after_.size(), after_.size(), after_) != 0)
      continue;
    const std::string digits = name.substr(head.size(), name.size() - head.size() - after_.size());
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    // Exactly the field's width, or wider without a leading zero: what Name writes.
    if (static_cast<int>(digits.size()) < std::max(digits_, 1)) continue;
    // With four digits, "12345" passes and "00012" does not. The length test lets a lone "0"
    // through for an unpadded field.
    if (static_cast<int>(digits.size()) > digits_ && digits.size() > 1 && digits[0] == '0') continue;
    if (auto frame = ParseInteger(digits, 0, LastFrame)) frames.insert(*frame);
  }
  return {frames.begin(), frames.end()};
}

std::vector<long long> ParseFrameList(std::string_view list) {
  auto bad = [&](const std::string& why) {
    return UsageError("--frames " + std::string(list) + ": " + why +
                      " (frames are N, A-B or A-BxS, separated by commas)");
  };
  if (list.empty()) throw bad("no frames");
  std::vector<long long> frames;
  std::set<long long> seen;
  auto add = [&](long long frame) {
    // Frames keep the order they were asked for and repeats are dropped: "3,1-4" gives 3, 1, 2, 4.
    // The limit is tested at each frame, so a huge range stops early.
    if (seen.insert(frame).second) frames.push_back(frame);
    if (frames.size() > MostFrames) throw bad("more than " + std::to_string(MostFrames) + " frames");
  };
  // The "<=" gives a trailing comma one more, empty entry, which is then refused; after the last
  // entry `start` is one past the length and the loop ends.
  for (size_t start = 0; start <= list.size();) {
    size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    const std::string_view item = list.substr(start, comma - start);
    start = comma + 1;

    std::string_view range = item;
    long long step = 1;
    const size_t x = item.find('x');
    if (x != std::string_view::npos) {
      auto parsed = ParseInteger(item.substr(x + 1), 1, LastFrame);
      // The sign test comes second so that front() is read only after the text has parsed.
      if (!parsed || item.substr(x + 1).front() == '+') throw bad("'" + std::string(item) + "' has no step of 1 or more");
      step = *parsed;
      range = item.substr(0, x);
    }
    const size_t dash = range.find('-');
    auto number = [&](std::string_view text) {
      auto frame = ParseInteger(text, 0, LastFrame);
      if (!frame || text.front() == '+') throw bad("'" + std::string(item) + "' is not a frame or a range of frames");
      return *frame;
    };
    if (range.empty()) throw bad("an empty entry");
    if (dash == std::string_view::npos) {
      if (x != std::string_view::npos) throw bad("'" + std::string(item) + "' has a step but no range");
      add(number(range));
      continue;
    }
    if (dash == 0 || dash + 1 == range.size()) throw bad("'" + std::string(item) + "' is not a frame or a range of frames");
    const long long first = number(range.substr(0, dash));
    const long long last = number(range.substr(dash + 1));
    // A range may run either way, and its end is included only if a step lands on it: "1-10x3"
    // gives 1, 4, 7, 10 and "10-1x4" gives 10, 6, 2.
    if (first <= last)
      for (long long frame = first; frame <= last; frame += step) add(frame);
    else
      for (long long frame = first; frame >= last; frame -= step) add(frame);
  }
  return frames;
}

/*
 * Turns the progress and summary lines of a varnel run into structs, consuming the text from the
 * left. Each parser puts a Cursor on the line, and the Cursor's methods drop what they match from
 * its front and return whether they matched. A grammar is thus one chain of conditions that stops
 * at the first mismatch. Text left over at the end also fails the parse, which then gives nullopt.
 */
#include "ProgressLines.h"

#include <cctype>
#include <string_view>

namespace {

// Reads a line left to right; each step takes its piece or fails.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  bool AtEnd() const { return text_.empty(); }
  bool Literal(std::string_view piece) {
    // substr stops at the end of the text, so a text shorter than the piece compares unequal, and
    // a mismatch consumes nothing.
    if (text_.substr(0, piece.size()) != piece) return false;
    text_.remove_prefix(piece.size());
    return true;
  }
  bool Whole(unsigned long& value) {
    size_t digits = 0;
    while (digits < text_.size() && std::isdigit(static_cast<unsigned char>(text_[digits]))) ++digits;
    if (digits == 0) return false;
    value = std::stoul(std::string(text_.substr(0, digits)));
    text_.remove_prefix(digits);
    return true;
  }
  // "12.34": a number with two decimals.
  bool Hundredths(double& value) {
    unsigned long whole = 0;
    // Works on a copy, so a failure after the whole part leaves this cursor where it was.
    Cursor rest = *this;
    if (!rest.Whole(whole) || !rest.Literal(".") || rest.text_.size() < 2 ||
        !std::isdigit(static_cast<unsigned char>(rest.text_[0])) || !std::isdigit(static_cast<unsigned char>(rest.text_[1])))
      return false;
    value = static_cast<double>(whole) + ((rest.text_[0] - '0') * 10 + (rest.text_[1] - '0')) / 100.0;
    rest.text_.remove_prefix(2);
    *this = rest;
    return true;
  }
  // "1.25 s", "3:07" or "1:02:05".
  bool Time(double& seconds) {
    Cursor rest = *this;
    if (rest.Hundredths(seconds) && rest.Literal(" s")) {
      *this = rest;
      return true;
    }
    // The first attempt may have consumed digits, as the 3 of "3:07", so the clock form starts
    // again from the beginning.
    rest = *this;
    unsigned long numbers[3] = {0, 0, 0};
    int count = 0;
    if (!rest.Whole(numbers[count++])) return false;
    while (count < 3 && rest.Literal(":")) {
      if (rest.text_.size() < 2 || !std::isdigit(static_cast<unsigned char>(rest.text_[0])) ||
          !std::isdigit(static_cast<unsigned char>(rest.text_[1])))
        return false;
      numbers[count++] = static_cast<unsigned long>((rest.text_[0] - '0') * 10 + (rest.text_[1] - '0'));
      rest.text_.remove_prefix(2);
    }
    // A number without a colon is not a time.
    if (count < 2) return false;
    seconds = 0;
    // Each step moves the sum up one unit of 60: "1:02:05" gives 1, then 62, then 3725.
    for (int i = 0; i < count; ++i) seconds = seconds * 60 + static_cast<double>(numbers[i]);
    *this = rest;
    return true;
  }

 private:
  std::string_view text_;
};

// What of a progress line follows "LABEL: ".
bool ProgressTail(Cursor at, ProgressLine& told) {
  // The cursor comes by value, so a failed try costs the caller nothing but a partly filled told.
  if (!at.Whole(told.done) || !at.Literal("/") || !at.Whole(told.total) || !at.Literal(" (") || !at.Whole(told.percent) ||
      !at.Literal("%), "))
    return false;
  told.skipped = at.Literal("skipped: its outputs are up to date");
  // A skipped item has no time of its own, and seconds stays 0.
  if (!told.skipped && !(at.Hundredths(told.seconds) && at.Literal(" s"))) return false;
  if (!at.Literal(", elapsed ") || !at.Time(told.elapsed)) return false;
  if (at.Literal(", ETA ")) {
    double eta = 0;
    if (!at.Time(eta)) return false;
    told.eta = eta;
  }
  return at.AtEnd();
}

}  // namespace

std::optional<double> ParseDuration(const std::string& text) {
  Cursor at(text);
  double seconds = 0;
  if (!at.Time(seconds) || !at.AtEnd()) return std::nullopt;
  return seconds;
}

std::optional<ProgressLine> ParseProgress(const std::string& line) {
  const std::string head = "varnel: ";
  if (line.compare(0, head.size(), head) != 0) return std::nullopt;
  // The label may hold ": " itself: the first place the rest reads as a tail is its end.
  for (size_t colon = line.find(": ", head.size()); colon != std::string::npos; colon = line.find(": ", colon + 1)) {
    // Made anew for each colon, so nothing from a failed try remains. With "varnel: a: b: 1/2
    // (50%), ..." the first try fails at "b", and the second gives the label "a: b".
    ProgressLine told;
    told.label = line.substr(head.size(), colon - head.size());
    if (!told.label.empty() && ProgressTail(Cursor(std::string_view(line).substr(colon + 2)), told)) return told;
  }
  return std::nullopt;
}

std::optional<SummaryLine> ParseSummary(const std::string& line) {
  Cursor at(line);
  SummaryLine summary;
  if (!at.Literal("varnel: ") || !at.Whole(summary.total) || !at.Literal(" ")) return std::nullopt;
  for (const char* items : {"frames", "files"})
    if (at.Literal(items)) summary.items = items;
  if (summary.items.empty() || !at.Literal(": ") || !at.Whole(summary.done) || !at.Literal(" done, ") ||
      !at.Whole(summary.skipped) || !at.Literal(" skipped, ") || !at.Whole(summary.failed) || !at.Literal(" failed"))
    return std::nullopt;
  if (!at.Literal(", ")) return std::nullopt;
  // The "not run" part is optional, so it is tried on a copy. Whole may already have set notRun
  // when the words after it do not match, hence the reset to 0.
  Cursor notRun = at;
  if (notRun.Whole(summary.notRun) && notRun.Literal(" not run, "))
    at = notRun;
  else
    summary.notRun = 0;
  if (!at.Literal("in ")) return std::nullopt;
  // The rate must name the same items as the start of the line.
  if (!at.Time(summary.wall) || !at.Literal(", ") || !at.Hundredths(summary.rate) || !at.Literal(" ") ||
      !at.Literal(summary.items) || !at.Literal("/s") || !at.AtEnd())
    return std::nullopt;
  return summary;
}

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A file name that holds a frame number. '#' stands for four digits and '@' for one; a
// run of them adds up ("@@@" is three digits, "##" eight). printf's "%0Nd" stands for N
// digits and "%d" for as many as the number has. A number wider than its field is
// written in full, as printf does. Only the file name is searched for a field, never
// the folders.
class FramePattern {
 public:
  // The pattern in `name`, or nothing when it holds no frame field. A name with more
  // than one field is a usage Failure.
  static std::optional<FramePattern> Parse(const std::string& name);

  const std::string& Text() const { return text_; }
  // The digits of the field; 0 for "%d", as many as the number has.
  int Digits() const { return digits_; }
  std::string Name(long long frame) const;
  // The frames whose files exist in the pattern's folder, in increasing order.
  std::vector<long long> FramesOnDisk() const;

 private:
  std::string text_;
  std::string before_;
  std::string after_;
  int digits_ = 0;
};

// The frames of a frame list: "N", "A-B" (either way round), "A-BxS" (every S-th frame
// from A on), and comma-separated lists of these, in the order given, each frame once.
// Frames are whole numbers from 0 up. Anything else, ':' included, is a usage Failure.
std::vector<long long> ParseFrameList(std::string_view list);

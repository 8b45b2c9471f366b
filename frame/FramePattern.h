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
//
// A batch of stills runs as a sequence whose frame k is its k-th input: there a pattern
// is a list of names, one per frame (Listed), made from the inputs or from a template
// of their names (see BatchNames.h).
class FramePattern {
 public:
  // The pattern in `name`, or nothing when it holds no frame field. A name with more
  // than one field is a usage Failure.
  static std::optional<FramePattern> Parse(const std::string& name);
  // The names of a batch's frames 0, 1, ...: `names[k]` is frame k's; `text` is what
  // was given (a template, or the first input).
  static FramePattern Listed(std::string text, std::vector<std::string> names);

  bool IsListed() const { return listed_; }
  const std::vector<std::string>& Names() const { return names_; }  // listed

  const std::string& Text() const { return text_; }
  // The digits of the field; 0 for "%d", as many as the number has.
  int Digits() const { return digits_; }
  // The frame's file name; a listed pattern's frame is an index into its names.
  std::string Name(long long frame) const;
  // The frames whose files exist in the pattern's folder, in increasing order (of a
  // listed pattern: those of its names that exist).
  std::vector<long long> FramesOnDisk() const;

 private:
  std::string text_;
  std::string before_;
  std::string after_;
  int digits_ = 0;
  bool listed_ = false;
  std::vector<std::string> names_;  // listed
};

// The frames of a frame list: "N", "A-B" (either way round), "A-BxS" (every S-th frame
// from A on), and comma-separated lists of these, in the order given, each frame once.
// Frames are whole numbers from 0 up. Anything else, ':' included, is a usage Failure.
std::vector<long long> ParseFrameList(std::string_view list);

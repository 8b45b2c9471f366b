#pragma once

#include <string>
#include <vector>

// Rows of columns as varnel prints them (--help, --describe, --version): each column as
// wide as its widest entry, the last not padded; headings between the rows.
class TextTable {
 public:
  // Empty cells at the end are dropped, so that a short row does not widen a column.
  void Row(std::vector<std::string> cells);
  void Heading(std::string text);

  std::string Text(const std::string& indent) const;

  struct Line {
    bool heading = false;
    std::vector<std::string> cells;  // a heading's text is its one cell
  };
  const std::vector<Line>& Lines() const { return lines_; }

 private:
  std::vector<Line> lines_;
};

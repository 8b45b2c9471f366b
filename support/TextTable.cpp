/*
 * Keeps rows and headings in the order given and lays them out only when Text is called: one pass
 * measures the columns, a second writes the lines. A wide cell added late therefore moves the
 * earlier rows as well.
 */
#include "support/TextTable.h"

#include <algorithm>

void TextTable::Row(std::vector<std::string> cells) {
  while (cells.size() > 1 && cells.back().empty()) cells.pop_back();
  lines_.push_back({false, std::move(cells)});
}

void TextTable::Heading(std::string text) { lines_.push_back({true, {std::move(text)}}); }

std::string TextTable::Text(const std::string& indent) const {
  std::vector<size_t> widths;
  for (const Line& line : lines_)
    if (!line.heading && line.cells.size() > 1)
      for (size_t c = 0; c + 1 < line.cells.size(); ++c) {
        // A row's last cell is not measured, so a long description cannot widen a column.
        if (widths.size() <= c) widths.resize(c + 1, 0);
        widths[c] = std::max(widths[c], line.cells[c].size());
      }
  std::string text;
  for (const Line& line : lines_) {
    if (line.heading) {
      text += (text.empty() ? "" : "\n") + line.cells[0] + "\n";
      continue;
    }
    std::string row = indent;
    for (size_t c = 0; c < line.cells.size(); ++c) {
      row += line.cells[c];
      // In a column 6 wide, a cell of 4 gets 2 + 2 spaces. The subtraction cannot wrap, since the
      // first pass measured this same cell.
      if (c + 1 < line.cells.size()) row += std::string(widths[c] - line.cells[c].size() + 2, ' ');
    }
    while (!row.empty() && row.back() == ' ') row.pop_back();
    text += row + "\n";
  }
  return text;
}

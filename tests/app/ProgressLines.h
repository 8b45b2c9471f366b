#pragma once

// Reading the progress varnel tells of a run of several frames or files.

#include <optional>
#include <string>

// One item's line: "varnel: LABEL: DONE/TOTAL (PERCENT%), SECONDS s, elapsed TIME" or
// "..., skipped: its outputs are up to date, elapsed TIME", with ", ETA TIME" after
// the elapsed time once two items have ended before it and some are left. TIME is
// "1.25 s", "3:07" or "1:02:05".
struct ProgressLine {
  std::string label;  // "frame 1001", or a batch's input file
  unsigned long done = 0, total = 0, percent = 0;
  bool skipped = false;
  double seconds = 0;  // the item's own, when not skipped
  double elapsed = 0;  // since the run began
  std::optional<double> eta;
};
std::optional<ProgressLine> ParseProgress(const std::string& line);

// The run's closing line: "varnel: TOTAL ITEMS: D done, S skipped, F failed[, N not
// run], in TIME, RATE ITEMS/s".
struct SummaryLine {
  std::string items;  // "frames" or "files"
  unsigned long total = 0, done = 0, skipped = 0, failed = 0, notRun = 0;
  double wall = 0;
  double rate = 0;
};
std::optional<SummaryLine> ParseSummary(const std::string& line);

// "1.25 s", "3:07", "1:02:05" as seconds; nothing for anything else.
std::optional<double> ParseDuration(const std::string& text);

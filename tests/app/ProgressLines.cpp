#include "ProgressLines.h"

#include <regex>

namespace {

const std::string Time = R"((\d+\.\d\d s|\d+:\d\d|\d+:\d\d:\d\d))";

}  // namespace

std::optional<double> ParseDuration(const std::string& text) {
  std::smatch match;
  if (std::regex_match(text, match, std::regex(R"((\d+\.\d\d) s)"))) return std::stod(match[1]);
  if (std::regex_match(text, match, std::regex(R"((\d+):(\d\d))"))) return std::stod(match[1]) * 60 + std::stod(match[2]);
  if (std::regex_match(text, match, std::regex(R"((\d+):(\d\d):(\d\d))")))
    return std::stod(match[1]) * 3600 + std::stod(match[2]) * 60 + std::stod(match[3]);
  return std::nullopt;
}

std::optional<ProgressLine> ParseProgress(const std::string& line) {
  static const std::regex form("varnel: (.+): (\\d+)/(\\d+) \\((\\d+)%\\), (?:(skipped: its outputs are up to date)|(\\d+\\.\\d\\d) s)"
                               ", elapsed " + Time + "(?:, ETA " + Time + ")?");
  std::smatch match;
  if (!std::regex_match(line, match, form)) return std::nullopt;
  ProgressLine told;
  told.label = match[1];
  told.done = std::stoul(match[2]);
  told.total = std::stoul(match[3]);
  told.percent = std::stoul(match[4]);
  told.skipped = match[5].matched;
  if (match[6].matched) told.seconds = std::stod(match[6]);
  told.elapsed = *ParseDuration(match[7]);
  if (match[8].matched) told.eta = *ParseDuration(match[8]);
  return told;
}

std::optional<SummaryLine> ParseSummary(const std::string& line) {
  static const std::regex form("varnel: (\\d+) (frames|files): (\\d+) done, (\\d+) skipped, (\\d+) failed(?:, (\\d+) not run)?"
                               ", in " + Time + ", (\\d+\\.\\d\\d) (frames|files)/s");
  std::smatch match;
  if (!std::regex_match(line, match, form) || match[2] != match[9]) return std::nullopt;
  SummaryLine summary;
  summary.total = std::stoul(match[1]);
  summary.items = match[2];
  summary.done = std::stoul(match[3]);
  summary.skipped = std::stoul(match[4]);
  summary.failed = std::stoul(match[5]);
  if (match[6].matched) summary.notRun = std::stoul(match[6]);
  summary.wall = *ParseDuration(match[7]);
  summary.rate = std::stod(match[8]);
  return summary;
}

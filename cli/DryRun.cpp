/*
 * Decides for each frame whether it would be rendered, skipped or fail, and gives the answer as a
 * line of text and as an entry in the optional report. A Failure is caught per frame, so the
 * listing goes on after it, and the report closes with the exit code that is returned.
 */
#include "cli/DryRun.h"

#include <optional>
#include <string>

#include "runs/ExistingOutputs.h"
#include "runs/RunReport.h"
#include "support/Console.h"

ExitCode DryRun(const Job& job, Console& console) {
  std::optional<RunReport> report;
  if (job.report) report.emplace(*job.report, ReportDescription(job));
  const bool listing = job.report != "-";
  std::vector<std::optional<long long>> frames;
  if (job.sequence)
    frames.assign(job.frames.begin(), job.frames.end());
  else
    frames.emplace_back(std::nullopt);

  std::optional<ExitCode> failed;
  for (size_t i = 0; i < frames.size(); ++i) {
    const std::optional<long long> frame = frames[i];
    const std::vector<std::string> outputs = OutputNames(job, frame);
    std::string names;
    for (const std::string& name : outputs) names += (names.empty() ? "" : ", ") + name;
    std::string line = frame ? FrameLabel(job, frame) + ": " : std::string();
    FrameStats stats;
    try {
      stats.settings = ExpectedSettings(job, frame);
      // No value means up to date, an empty string means render with no reason to show.
      const auto why = job.skipExisting ? WhyNotUpToDate(job, frame, stats.settings, console)
                                        : std::optional<std::string>(std::string());
      if (why) {
        line += "render " + names + (why->empty() ? std::string() : " (" + *why + ")");
        if (report) report->Record(i, RunReport::Status::NotRun, stats);
      } else {
        line += "skip " + names;
        if (report) report->Record(i, RunReport::Status::Skipped, stats);
      }
    } catch (const Failure& failure) {
      line += "fail " + std::string(failure.what());
      if (report) report->Record(i, RunReport::Status::Failed, stats, failure.Code(), failure.what());
      failed = job.sequence ? ExitCode::Processing : failure.Code();
    }
    if (listing) console.Print(line + "\n");
  }
  const ExitCode code = failed.value_or(ExitCode::Success);
  if (report) report->Finish(code);
  return code;
}

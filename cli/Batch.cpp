/*
 * Routes a job one of three ways: a dry run, a single image rendered here, or a sequence handed to
 * RunSequence. When a report is asked for, each way but the dry run passes its exit code through
 * one closure that closes the report.
 */
#include "cli/Batch.h"

#include <cstdlib>
#include <exception>
#include <optional>
#include <vector>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "cli/DryRun.h"
#include "runs/ExistingOutputs.h"
#include "runs/RunReport.h"
#include "runs/Sequence.h"
#include "files/OutputEncoding.h"
#include "files/SafeOutput.h"
#include "files/WritableFormats.h"
#include "frame/Chunk.h"
#include "frame/CommandLine.h"
#include "frame/Frame.h"
#include "host/Link.h"
#include "support/Console.h"
#include "support/Text.h"

ExitCode RunJob(const Job& job, Console& console) {
  // Comes before the dry run branch, so a dry run checks the report's path too, though it creates
  // no report.
  if (job.report) RunReport::CheckPath(*job.report);
  if (job.dryRun) return DryRun(job, console);
  std::optional<RunReport> report;
  if (job.report) report.emplace(*job.report, ReportDescription(job));
  auto finish = [&report](ExitCode code) {
    if (report) report->Finish(code);
    return code;
  };
  if (!job.sequence) {
    FrameStats stats;
    if (report) report->Started(0);
    // Taken before the up-to-date check and held through the render, so no other varnel run
    // changes the outputs between the two.
    const OutputLock lock(OutputNames(job, std::nullopt));
    if (job.skipExisting && OutputsUpToDate(job, std::nullopt, console, stats.settings)) {
      console.Note("skipped: the outputs are up to date");
      if (report) report->Record(0, RunReport::Status::Skipped, stats);
      return finish(ExitCode::Success);
    }
    try {
      RenderFrame(job, std::nullopt, console, &stats, &job.inputs.front().name);
    } catch (const Failure& failure) {
      if (report) report->Record(0, RunReport::Status::Failed, stats, failure.Code(), failure.what());
      // The returned code is dropped here because the rethrown exception carries the failure on to
      // the caller.
      finish(failure.Code());
      throw;
    } catch (const std::exception& error) {
      if (report) report->Record(0, RunReport::Status::Failed, stats, ExitCode::Processing, error.what());
      finish(ExitCode::Processing);
      throw;
    }
    if (report) report->Record(0, RunReport::Status::Done, stats);
    return finish(ExitCode::Success);
  }
  return finish(RunSequence(job, console, report ? &*report : nullptr));
}

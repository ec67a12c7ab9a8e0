/*
 * Turns a run's results into the done actions the command line asks for. DoneSummary counts the
 * results by state into one line, which becomes the notification's title above one line per file.
 * The finished, published outputs go to the --done-run program, and stderr tells when it cannot be
 * started or ends with a non-zero status.
 */
#include "cli/DoneActions.h"

#include <cstdio>

#include "cli/TerminalText.h"
#include "unattended/DoneNotice.h"

namespace tellamo {

// Finished counts as converted, Failed and Damaged as failed, a stop before the start as not
// started, and any other state (a started stop, Skipped, Exists) as stopped or skipped; two
// finished and one failed give "2 files converted, 1 failed".
std::string DoneSummary(const std::vector<TCliResult>& results, int status) {
  int converted = 0, failed = 0, notStarted = 0, other = 0;
  for (const TCliResult& r : results) {
    if (r.State == TCliResult::TState::Finished) ++converted;
    else if (r.State == TCliResult::TState::Failed || r.State == TCliResult::TState::Damaged) ++failed;
    else if (r.State == TCliResult::TState::Stopped && !r.Started) ++notStarted;
    else ++other;
  }
  std::string text = std::to_string(converted) + (converted == 1 ? " file converted" : " files converted");
  if (failed) text += ", " + std::to_string(failed) + " failed";
  if (other) text += ", " + std::to_string(other) + " stopped or skipped";
  if (notStarted) text += ", " + std::to_string(notStarted) + " not started";
  return (status == 130 ? "stopped: " : "") + text;
}

void AnnounceDone(const TCliArgs& args, const std::vector<TCliResult>& results, int status) {
  if (args.Notify) {
    std::string body;
    for (const TCliResult& r : results)
      body += (body.empty() ? "" : "\n") + r.Name + ": " + ResultText(r.State);
    NotifyDesktop("Tellamo: " + DoneSummary(results, status), body);
  }
  if (!args.DoneProgram.empty()) {
    std::vector<std::string> outputs;
    for (const TCliResult& r : results)
      if (r.Published && r.State == TCliResult::TState::Finished && !r.Output.empty()) outputs.push_back(r.Output);
    std::string error;
    const int code = RunDoneProgram(args.DoneProgram, outputs, error);
    if (code < 0)
      std::fprintf(stderr, "tellamo-cli: --done-run %s: %s\n", TerminalText(args.DoneProgram).c_str(), error.c_str());
    else if (code != 0)
      std::fprintf(stderr, "tellamo-cli: --done-run %s ended with status %d\n", TerminalText(args.DoneProgram).c_str(), code);
  }
}

}  // namespace tellamo

#pragma once
// tellamo-cli's machine-readable report (--report FILE): a JSON array with one object per
// result, in the summary table's order:
//   {"input", "output", "result" (finished|failed|skipped|stopped), "message", "output_bytes",
//    "duration", "seconds", "speed", "options", "lossless" for an output with a lossless
//    encoder: "verified", "differs at frame N" or "not lossless: <why>", and "partial": true for
//    the output that a stopped conversion kept}
// and any further members a result carries (TCliResult::ReportMembers).
#include <string>
#include <string_view>
#include <vector>

#include "cli/ProgressDisplay.h"
#include "runtime/JsonText.h"

namespace tellamo {

// The report's "result" word: finished, failed, skipped (also for an existing output that
// --existing skip kept) or stopped.
const char* ReportResultWord(TCliResult::TState state);

// The whole report text, ending in a line break.
std::string ReportJson(const std::vector<TCliResult>& results);

// Why `path` cannot take the report, else "": it is one of `inputs` or `outputs` (the same
// file, however spelled), or its folder does not exist. "-" (the standard output) is always fine.
std::string ReportPathProblem(const std::string& path, const std::vector<std::string>& inputs,
                              const std::vector<std::string>& outputs);

// Writes `text` to `path`: to the standard output for "-", else through a temporary file in the
// same folder that takes the name once complete, so that a reader never sees half a report. False
// with the reason in `error`.
bool WriteReport(const std::string& path, const std::string& text, std::string& error);

}  // namespace tellamo

#pragma once
// The commands of tellamo-cli; each returns the program's exit status.
#include <vector>

#include "cli/CliArgs.h"
#include "cli/ProgressDisplay.h"

namespace tellamo {

enum TCliExit { ceOk = 0, ceFailed = 1, ceUsage = 2, ceInterrupted = 130 };

int RunVersion();
int RunListProfiles(const TCliArgs& args);
int RunInfo(const TCliArgs& args);
int RunSingle(const TCliArgs& args);
int RunBatch(const TCliArgs& args);
// The batch form without the done actions (--notify, --done-run); `results` gets one result per
// file.
int RunBatchFiles(const TCliArgs& args, std::vector<TCliResult>& results);
// --watch DIR: converts every video file that arrives in DIR, once, until SIGTERM or SIGINT
// (or SIGUSR1, after the current file).
int RunWatch(const TCliArgs& args);
// --check: 0 when every file fits the preset's target, 1 when one does not, 2 when one cannot be
// read or the preset cannot be used (or names no limits).
int RunCheck(const TCliArgs& args);

}  // namespace tellamo

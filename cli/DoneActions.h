#pragma once
// What tellamo-cli does when its files are done: a desktop notification (--notify, over the
// session's D-Bus to the freedesktop notification service; nothing at all when there is no
// session bus or no service) and a program of the user's (--done-run PROGRAM), started with the
// published outputs as its arguments, never through a shell (both in unattended/DoneNotice).
#include <string>
#include <vector>

#include "cli/CliArgs.h"
#include "cli/ProgressDisplay.h"

namespace tellamo {

// "3 files converted", "2 converted, 1 failed", "stopped: 1 converted, 2 not started".
std::string DoneSummary(const std::vector<TCliResult>& results, int status);

// The done actions the command line asks for, after a run with these results.
void AnnounceDone(const TCliArgs& args, const std::vector<TCliResult>& results, int status);

}  // namespace tellamo

// tellamo-cli: headless batch conversion with Tellamo's profiles and engine.
#include <cstdio>
#include <string>

#include "cli/CliArgs.h"
#include "cli/CliCommands.h"
#include "cli/TerminalText.h"
#include "runtime/OpenFileLimit.h"
#include "runtime/Synchronize.h"

using namespace tellamo;

// The two runtime calls come first, before any argument is read. A parse failure prints the
// message, passed through TerminalText, and then the usage text to stderr, and exits with ceUsage.
int main(int argc, char** argv) {
  SetMainThread();
  RaiseOpenFileLimit();
  TCliArgs args;
  std::string error;
  if (!ParseCliArgs(argc, argv, args, error)) {
    std::fprintf(stderr, "tellamo-cli: %s\n%s", TerminalText(error).c_str(), CliUsage().c_str());
    return ceUsage;
  }
  // Each mode hands off to its own Run function, and that function's return value becomes the
  // process exit code. Help alone prints the usage text to stdout and returns ceOk directly.
  switch (args.Mode) {
    case TCliArgs::TMode::Help: std::printf("%s", CliUsage().c_str()); return ceOk;
    case TCliArgs::TMode::Version: return RunVersion();
    case TCliArgs::TMode::ListProfiles: return RunListProfiles(args);
    case TCliArgs::TMode::Info: return RunInfo(args);
    case TCliArgs::TMode::Single: return RunSingle(args);
    case TCliArgs::TMode::Batch: return RunBatch(args);
    case TCliArgs::TMode::Check: return RunCheck(args);
    case TCliArgs::TMode::Watch: return RunWatch(args);
  }
  // This is reached only when Mode holds a value outside the listed cases, and it is reported as a
  // usage error.
  return ceUsage;
}

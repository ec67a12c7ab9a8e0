/*
 * Readies the engine for tellamo-cli: PrepareEngine registers the native filters, sets the log
 * level (quiet when none is given, otherwise each message goes to stderr) and loads the libraries
 * from LibAV under the working directory.
 */
#include "cli/EngineSetup.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "cli/TerminalText.h"
#include "engine/FFEncode.h"
#include "filters/FilterRegistry.h"
#include "runtime/FFLog.h"

namespace tellamo {

std::string WorkingDir() {
  std::error_code ec;
  // The error_code form does not throw; on failure the path, and so the text, is empty.
  return std::filesystem::current_path(ec).string();
}

void InstallNullHook(TFFEncoder& encoder) {
  encoder.SetOnVideoInputHook([](TCustomEncoder*, THookInfo*) {});
}

bool PrepareEngine(TFFEncoder& encoder, const std::string& logLevel) {
  RegisterNativeFilters();
  Logger& logger = FFLogger();
  if (logLevel.empty()) {
    logger.SetLogLevel(llQuiet);
  } else {
    try {
      // An unknown level throws; it is reported and PrepareEngine returns false without loading
      // the libraries.
      logger.OptLogLevel(logLevel);
    } catch (const std::exception&) {
      std::fprintf(stderr, "tellamo-cli: unknown log level \"%s\"\n", logLevel.c_str());
      return false;
    }
    logger.SetTriggerEventInMainThread(false);
    logger.SetOnLog([](const void*, uint32_t, TLogLevel, const std::string& msg) {
      // A message ends its line itself ("\n", or "\r" for a line meant to be overwritten).
      std::string_view line = msg;
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
      std::fprintf(stderr, "%s\n", TerminalLines(line).c_str());
    });
  }
  if (!encoder.LoadAVLib(WorkingDir() + "/LibAV/")) {
    std::fprintf(stderr, "tellamo-cli: %s\n", encoder.LastErrMsg().c_str());
    return false;
  }
  return true;
}

}  // namespace tellamo

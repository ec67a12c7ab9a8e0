#include "cli/CliCommands.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "cli/BatchPlan.h"
#include "cli/CliRunner.h"
#include "cli/EngineSetup.h"
#include "cli/Interrupt.h"
#include "cli/ProgressDisplay.h"
#include "decoder/FFDecode.h"
#include "engine/FFEncode.h"
#include "profiles/ProfileError.h"
#include "profiles/ProfileSession.h"
#include "runtime/LibraryVersions.h"

namespace tellamo {

namespace fs = std::filesystem;

namespace {

std::string ProfileHomeOrReport() {
  const std::string home = FindProfileHome(WorkingDir(), ExecutableDir());
  if (home.empty())
    std::fprintf(stderr, "tellamo-cli: no \"profile\" folder in the working directory or beside the program\n");
  return home;
}

bool Live() { return isatty(fileno(stderr)) != 0; }

int ExitOf(const std::vector<TCliResult>& results, bool stopped) {
  if (stopped) return ceInterrupted;
  for (const auto& r : results)
    if (r.State != TCliResult::TState::Finished) return ceFailed;
  return ceOk;
}

// Loads the batch form's preset into the session: the file `wanted`, the catalogue's preset it
// names, or with no name the one the session starts with. False after reporting why not.
bool LoadBatchPreset(TProfileSession& session, const std::string& wanted, bool wantedIsFile) {
  try {
    if (wantedIsFile) {
      session.Settings().LoadPreset(wanted);
      return true;
    }
    session.Catalogue().profilelistcreat();
    if (wanted.empty()) {
      if (session.Start()) return true;
      std::fprintf(stderr, "tellamo-cli: no profile could be loaded\n");
      return false;
    }
    std::string path, error;
    if (!ResolvePreset(session.Catalogue(), wanted, path, error)) {
      std::fprintf(stderr, "tellamo-cli: %s\n", error.c_str());
      return false;
    }
    session.Settings().LoadPreset(path);
    return true;
  } catch (const TProfileError& e) {
    std::fprintf(stderr, "tellamo-cli: %s\n", e.what());
    return false;
  }
}

// The output folder (-o, else ./Output), created when missing; empty after reporting when it
// cannot be.
std::string MakeDestination(const std::string& outDir) {
  const std::string destination = outDir.empty() ? WorkingDir() + "/Output" : outDir;
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (fs::is_directory(destination, ec)) return destination;
  std::fprintf(stderr, "tellamo-cli: cannot create the folder %s\n", destination.c_str());
  return {};
}

// Every file is probed first; one that cannot be read is left out, with a skipped result.
void ProbeInputs(TFFDecoder& decoder, const std::vector<std::string>& files, std::vector<std::string>& readable,
                 std::vector<TCliResult>& skipped) {
  for (const std::string& file : files) {
    if (decoder.LoadFile(file)) {
      readable.push_back(file);
      decoder.CloseFile();
      continue;
    }
    TCliResult r;
    r.Name = fs::path(file).filename().string();
    r.State = TCliResult::TState::Skipped;
    r.Message = "cannot be read: " + decoder.LastErrMsg();
    skipped.push_back(r);
  }
}

}  // namespace

int RunVersion() {
  std::printf("Tellamo %s\n", TellamoVersion().c_str());
  for (const auto& line : LibraryVersionLines()) std::printf("%s\n", line.c_str());
  return ceOk;
}

int RunListProfiles() {
  const std::string home = ProfileHomeOrReport();
  if (home.empty()) return ceFailed;
  TProfileCatalogue catalogue(home);
  catalogue.profilelistcreat();
  for (const auto& line : ProfileListing(catalogue)) std::printf("%s\n", line.c_str());
  for (const auto& problem : catalogue.Problems())
    std::fprintf(stderr, "%s: %s\n", problem.Path.c_str(), problem.Message.c_str());
  return ceOk;
}

int RunInfo(const TCliArgs& args) {
  TFFEncoder encoder;
  if (!PrepareEngine(encoder, args.LogLevel)) return ceFailed;
  int status = ceOk;
  for (const std::string& file : args.Files) {
    if (!encoder.Decoder().LoadFile(file)) {
      std::fprintf(stderr, "%s\n", encoder.Decoder().LastErrMsg().c_str());
      status = ceFailed;
      continue;
    }
    std::printf("%s\n", encoder.Decoder().FileInfoText().c_str());
    encoder.Decoder().CloseFile();
  }
  return status;
}

int RunSingle(const TCliArgs& args) {
  TFFEncoder encoder;
  if (!PrepareEngine(encoder, args.LogLevel)) return ceFailed;
  if (args.NullHook) InstallNullHook(encoder);
  InstallInterruptHandler();
  TProgressDisplay display(stderr, Live());
  TCliRunner runner(encoder, display, Interrupted());
  const std::vector<TCliResult> results = runner.Run({BuildSingleJob(args)}, 1);
  const TCliResult& r = results.front();
  if (r.State == TCliResult::TState::Finished) {
    std::printf("%s: finished, %lld bytes in %.1f s\n", args.Output.c_str(), static_cast<long long>(r.OutputSize),
                r.Seconds);
  } else if (r.State == TCliResult::TState::Stopped) {
    std::fprintf(stderr, "%s: stopped\n", args.Output.c_str());
  } else {
    std::fprintf(stderr, "tellamo-cli: %s\n", r.Message.c_str());
  }
  return ExitOf(results, runner.Stopped());
}

int RunBatch(const TCliArgs& args) {
  // The preset: named by --profile, else the catalogue's first one, as the window starts with.
  const std::string home = FindProfileHome(WorkingDir(), ExecutableDir());
  const bool profileIsFile = !args.Profile.empty() && fs::is_regular_file(args.Profile);
  if (home.empty() && !profileIsFile) {
    ProfileHomeOrReport();
    return ceFailed;
  }
  TProfileSession session(home.empty() ? WorkingDir() : home);
  if (!LoadBatchPreset(session, args.Profile, profileIsFile)) return ceFailed;
  const std::string destination = MakeDestination(args.OutDir);
  if (destination.empty()) return ceFailed;

  TFFEncoder encoder;
  if (!PrepareEngine(encoder, args.LogLevel)) return ceFailed;
  if (args.NullHook) InstallNullHook(encoder);
  InstallInterruptHandler();

  std::vector<std::string> readable;
  std::vector<TCliResult> skipped;
  ProbeInputs(encoder.Decoder(), args.Files, readable, skipped);
  std::vector<TCliJob> jobs;
  std::string error;
  if (!readable.empty() && !BuildBatchJobs(session.Rows(), destination, readable, args, jobs, error)) {
    std::fprintf(stderr, "tellamo-cli: %s\n", error.c_str());
    return ceFailed;
  }

  TProgressDisplay display(stderr, Live());
  TCliRunner runner(encoder, display, Interrupted());
  std::vector<TCliResult> results = runner.Run(jobs, args.Jobs);
  results.insert(results.end(), skipped.begin(), skipped.end());
  PrintSummary(stdout, results);
  return ExitOf(results, runner.Stopped());
}

}  // namespace tellamo

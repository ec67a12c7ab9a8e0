#include "cli/CliCommands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QGuiApplication>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <thread>

#include "cli/BatchPlan.h"
#include "cli/CliRunner.h"
#include "cli/DoneActions.h"
#include "cli/EngineSetup.h"
#include "cli/Interrupt.h"
#include "cli/ProgressDisplay.h"
#include "cli/QualityTries.h"
#include "cli/RunReport.h"
#include "cli/TerminalText.h"
#include "cli/WatermarkOptions.h"
#include "cli/chunks/ChunkedBatch.h"
#include "decoder/FFDecode.h"
#include "engine/FFEncode.h"
#include "engine/OptionTrust.h"
#include "profiles/Conformance.h"
#include "profiles/OptionBuilder.h"
#include "profiles/OutputFormat.h"
#include "profiles/PassPlan.h"
#include "profiles/ProfileError.h"
#include "profiles/ProfileSettings.h"
#include "runtime/AutoJobs.h"
#include "runtime/LibraryVersions.h"
#include "runtime/OutputFiles.h"
#include "runtime/Synchronize.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace tellamo {

namespace fs = std::filesystem;

namespace {

void PrintError(const std::string& message) {
  std::fprintf(stderr, "tellamo-cli: %s\n", TerminalText(message).c_str());
}

bool Live() { return isatty(fileno(stderr)) != 0; }

int ExitOf(const std::vector<TCliResult>& results, bool stopped) {
  if (stopped) return ceInterrupted;
  for (const auto& r : results)
    if (r.State != TCliResult::TState::Finished && r.State != TCliResult::TState::Exists) return ceFailed;
  // An output that does not fit its target is kept, but the run did not give what was asked for.
  for (const auto& r : results)
    if ((r.Conformance && !r.Conformance->Pass) || r.BelowFloor) return ceFailed;
  return ceOk;
}

std::string JoinedFolders(const std::vector<std::string>& folders) {
  std::string text;
  for (const std::string& folder : folders) text += (text.empty() ? "" : ", ") + folder;
  return text;
}

// The catalogue's first preset, as the window starts with: the first one of the first category
// that has any; the template when no category has one; "" when there is none either.
std::string FirstPreset(TProfileCatalogue& catalogue) {
  catalogue.profilelistcreat();
  for (int c = 0; c < static_cast<int>(catalogue.Categories().size()); ++c) {
    if (c != catalogue.SelectedCategory()) catalogue.SelectCategory(c);
    if (!catalogue.xmlfilelist().empty()) return catalogue.xmlfilelist().front();
  }
  std::error_code ec;
  const std::string blank = catalogue.NewProfilePath();
  return fs::is_regular_file(blank, ec) ? blank : std::string();
}

// Loads the batch form's preset into `settings`, checked against the preset grammar: the file
// `wanted`, the catalogue's preset it names, or with no name the catalogue's first one. Its
// path, or "" after reporting why not. The presets the catalogue leaves out are reported too.
std::string LoadBatchPreset(TProfileSettings& settings, TProfileCatalogue& catalogue, const std::string& wanted) {
  // A preset the catalogue leaves out (unreadable, or against the preset grammar) is reported,
  // so that the choice of another one or a failed lookup has its reason.
  catalogue.OnProblem = [reported = std::set<std::string>()](const TCatalogueProblem& problem) mutable {
    if (reported.insert(problem.Message).second) PrintError(problem.Message);
  };
  // The preset loaded is the document the listing read: each preset file is read once.
  catalogue.KeepListedDocuments = true;
  try {
    std::string path, error;
    if (wanted.empty()) {
      path = FirstPreset(catalogue);
      if (path.empty()) error = "no preset in " + JoinedFolders(catalogue.Folders());
    } else {
      catalogue.profilelistcreat();
      ResolvePreset(catalogue, wanted, path, error);
    }
    if (path.empty()) {
      PrintError(error);
      return {};
    }
    if (TPresetDocument listed = catalogue.TakeListedDocument(path); listed.Active())
      settings.LoadPreset(std::move(listed));
    else
      LoadCheckedPreset(settings, path);
    return path;
  } catch (const TProfileError& e) {
    PrintError(e.what());
    return {};
  }
}

// The output folder (-o, else ./Output), created when missing; empty after reporting when it
// cannot be.
std::string MakeDestination(const std::string& outDir) {
  const std::string destination = outDir.empty() ? WorkingDir() + "/Output" : outDir;
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (fs::is_directory(destination, ec)) return destination;
  PrintError("cannot create the folder " + destination);
  return {};
}

// What the probe found out about a readable input.
struct TProbedFile {
  std::string Path;
  int Width = 0, Height = 0;  // of the first video stream; 0 without one
  int64_t Duration = -1;      // microseconds, -1 when unknown
  TSourceFacts Facts;         // what the option builder may use
};

TCliResult ResultOf(const std::string& file, TCliResult::TState state, std::string message) {
  TCliResult r;
  r.Name = fs::path(file).filename().string();
  r.Input = file;
  r.State = state;
  r.Message = std::move(message);
  return r;
}

// What the probe found out about one file: its facts, or why it is no input.
struct TProbeOutcome {
  bool Stopped = false;  // a stop request came first: not probed
  std::string Problem;   // why the file cannot be an input ("" when it can)
  TProbedFile File;
  TPreparedInputPtr Kept;  // the opening of an input that cannot be opened twice, for its task
};

// A pipe, a device or the standard input gives its data once: what the probe read would be
// missing from a second opening (or that opening would wait for a writer for ever).
bool ReadableOnce(const std::string& file) {
  if (file == "-") return true;
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// The file is opened and analysed as its task will read it (the engine's own opening, with the
// input options); what it tells is kept as a small record and the file is closed again. The task
// opens the file anew when it starts, so that a batch of any length holds only the files of the
// conversions that run; only an input that can be read once keeps this opening for its task.
TProbeOutcome ProbeOne(TFFEncoder& encoder, const std::string& file, const std::string& inputOptions,
                       bool surveyPictures) {
  TProbeOutcome outcome;
  if (Interrupted().load()) {
    outcome.Stopped = true;
    return outcome;
  }
  outcome.Problem = InputProblem(file, inputOptions);
  if (!outcome.Problem.empty()) return outcome;
  TInputOptions options;
  options.FileName = file;
  options.Options = inputOptions;
  std::string error;
  TPreparedInputPtr opened = encoder.PrepareInput(EngineInputName(file, inputOptions), &options, error);
  const AVFormatContext* ctx = opened ? opened->Context() : nullptr;
  if (!ctx && Interrupted().load()) {
    outcome.Stopped = true;  // the stop ended the opening
    return outcome;
  }
  if (!ctx) {
    outcome.Problem = "cannot be read: " + error;
    return outcome;
  }
  outcome.File.Path = file;
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    const AVCodecParameters* par = ctx->streams[i]->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    outcome.File.Width = par->width;
    outcome.File.Height = par->height;
    break;
  }
  outcome.File.Duration = ctx->duration == AV_NOPTS_VALUE ? -1 : ctx->duration;
  outcome.File.Facts = SourceFactsOf(ctx, file);
  // Subtitle files beside a file (not beside a device or a generated source).
  if (inputOptions.empty()) outcome.File.Facts.SideSubtitles = FindSideSubtitles(file);
  // Fields and borders, where the settings ask what they are; a named format (a device, a pipe)
  // is not read twice.
  if (surveyPictures && ForcedInputFormat(inputOptions).empty()) outcome.File.Facts.Picture = SurveyPicture(file);
  if (ReadableOnce(file)) outcome.Kept = std::move(opened);
  return outcome;
}

// Every file is checked and probed first, on as many threads as there are usable cores (the main
// thread serves the libraries' calls meanwhile); one that cannot be an input (not a regular file,
// unless a format is named) or cannot be read is left out, with a skipped result. A stop request
// ends the probing: the files not yet probed are not started. The results keep the files' order.
// At most one file per probing thread is open at a time; the openings of the inputs that can be
// read once go to `kept` by file name.
void ProbeInputs(TFFEncoder& encoder, const TCliArgs& args, const std::vector<std::string>& files, bool surveyPictures,
                 std::vector<TProbedFile>& readable, std::vector<TCliResult>& setAside, TPreparedInputs& kept) {
  std::vector<TProbeOutcome> outcomes(files.size());
  std::atomic<size_t> next{0};
  std::atomic<unsigned> running{0};
  const auto work = [&] {
    for (size_t i; (i = next++) < files.size();) outcomes[i] = ProbeOne(encoder, files[i], args.InputOptions, surveyPictures);
    --running;
  };
  const size_t workers = std::min<size_t>(UsableCores(), files.size());
  std::vector<std::thread> threads;
  running = static_cast<unsigned>(workers);
  for (size_t w = 0; w < workers; ++w) threads.emplace_back(work);
  while (running.load() > 0) CheckSynchronize(5);
  for (std::thread& thread : threads) thread.join();

  for (size_t i = 0; i < files.size(); ++i) {
    TProbeOutcome& outcome = outcomes[i];
    if (outcome.Stopped) {
      TCliResult r = ResultOf(files[i], TCliResult::TState::Stopped, "");
      r.Message = StoppedText(r);
      setAside.push_back(r);
    } else if (!outcome.Problem.empty()) {
      setAside.push_back(ResultOf(files[i], TCliResult::TState::Skipped, outcome.Problem));
    } else {
      readable.push_back(std::move(outcome.File));
      if (outcome.Kept && !kept.count(files[i])) kept[files[i]] = std::move(outcome.Kept);
    }
  }
}

// The files --crop fits into; the others fail before converting.
std::vector<std::string> CroppableFiles(const TCliArgs& args, const std::vector<TProbedFile>& probed,
                                        std::vector<TCliResult>& setAside) {
  std::vector<std::string> files;
  for (const TProbedFile& file : probed) {
    const std::string problem = args.HasCrop ? CropProblem(args.Crop, file.Width, file.Height) : std::string();
    if (problem.empty())
      files.push_back(file.Path);
    else
      setAside.push_back(ResultOf(file.Path, TCliResult::TState::Failed, problem));
  }
  return files;
}

// The probe's record of each readable file by its name (a file named twice has one record).
std::map<std::string, const TProbedFile*> ProbedByPath(const std::vector<TProbedFile>& probed) {
  std::map<std::string, const TProbedFile*> byPath;
  for (const TProbedFile& file : probed) byPath.emplace(file.Path, &file);
  return byPath;
}

// Each job's length from the probe, the sum of its inputs' when all are known, and its expected
// work (each input's duration times its picture size).
void SetInputDurations(std::vector<TCliJob>& jobs, const std::vector<TProbedFile>& probed) {
  const std::map<std::string, const TProbedFile*> byPath = ProbedByPath(probed);
  for (TCliJob& job : jobs) {
    int64_t total = 0;
    double work = 0;
    for (const std::string& input : job.Inputs) {
      const auto found = byPath.find(input);
      const TProbedFile* file = found == byPath.end() ? nullptr : found->second;
      const int64_t duration = file ? file->Duration : -1;
      total = duration < 0 || total < 0 ? -1 : total + duration;
      if (total >= 0) work += static_cast<double>(duration) * std::max(1.0, double(file->Width) * file->Height);
    }
    job.InputDuration = total > 0 ? total : -1;
    job.ExpectedWork = total > 0 ? work : -1;
  }
}

// The facts of the files, in their order.
std::vector<TSourceFacts> FactsOf(const std::vector<std::string>& files, const std::vector<TProbedFile>& probed) {
  const std::map<std::string, const TProbedFile*> byPath = ProbedByPath(probed);
  std::vector<TSourceFacts> facts;
  facts.reserve(files.size());
  for (const std::string& file : files) {
    const auto found = byPath.find(file);
    facts.push_back(found == byPath.end() ? TSourceFacts() : found->second->Facts);
  }
  return facts;
}

// Loudness normalisation sets each file's gain from the measured loudness of the sound that goes
// out: measured here, on as many threads as there are usable cores, before the jobs are built.
void MeasureLoudnessWhereAsked(const TSettingsRows& rows, std::vector<TSourceFacts>& facts) {
  TFormatSettings settings;
  try {
    settings = ReadFormatSettings(rows);
  } catch (const TProfileError&) {
    return;  // the profile's own problem is reported where its options are built
  }
  if (!settings.Loudness || settings.NoAudio || facts.empty()) return;
  std::atomic<size_t> next{0};
  std::atomic<unsigned> running{0};
  const auto work = [&] {
    for (size_t i; (i = next++) < facts.size() && !Interrupted().load();)
      MeasureOutgoingLoudness(settings, facts[i], &Interrupted());
    --running;
  };
  const size_t workers = std::min<size_t>(UsableCores(), facts.size());
  running = static_cast<unsigned>(workers);
  std::vector<std::thread> threads;
  for (size_t w = 0; w < workers; ++w) threads.emplace_back(work);
  // The main thread serves the libraries' calls (their log) meanwhile.
  while (running.load() > 0) CheckSynchronize(5);
  for (std::thread& thread : threads) thread.join();
}

// The first runs of the two-run jobs go before the jobs themselves, which then take their
// second run's text; a job whose first run did not finish ends with its result and leaves `jobs`.
std::vector<TCliResult> RunFirstPasses(TCliRunner& runner, std::vector<TCliJob>& jobs, int threads) {
  const std::vector<TCliJob> first = FirstPassJobs(jobs);
  if (first.empty()) return {};
  const std::vector<TCliResult> results = runner.Run(first, threads);
  std::vector<TCliResult> ended;
  std::vector<TCliJob> kept;
  size_t next = 0;
  for (TCliJob& job : jobs) {
    if (job.Passes.Kind == TPassKind::One) {
      kept.push_back(std::move(job));
      continue;
    }
    TCliResult r = results[next++];
    if (r.State == TCliResult::TState::Finished && !runner.Stopped()) {
      std::string error;
      std::string second = SecondPassOptions(job.Passes, job.Output.Options, error);
      if (!second.empty()) {
        job.Output.Options = std::move(second);
        job.PassOptions = job.Passes.SecondWords;
        kept.push_back(std::move(job));
        continue;
      }
      r.State = TCliResult::TState::Failed;
      r.Message = error;
    }
    r.Name = job.Name;
    r.Output.clear();
    r.Published = false;
    r.RequestedOutput = job.RequestedOutput;
    if (r.State == TCliResult::TState::Failed) {
      r.Message = "first pass: " + r.Message;
    } else {
      // A stop after the first pass: the output was never started.
      const bool firstPassDone = r.State == TCliResult::TState::Finished;
      r.State = TCliResult::TState::Stopped;
      r.Started = r.Started && !firstPassDone;
      r.Message = StoppedText(r);
    }
    RemovePassFolder(job.Passes);
    ended.push_back(std::move(r));
  }
  jobs = std::move(kept);
  return ended;
}

// The results of jobs a stop kept from starting.
std::vector<TCliResult> NotStarted(const std::vector<TCliJob>& jobs) {
  std::vector<TCliResult> results;
  for (const TCliJob& job : jobs) {
    TCliResult r = ResultOf(job.Name, TCliResult::TState::Stopped, "");
    r.Started = false;
    r.Message = StoppedText(r);
    results.push_back(r);
  }
  return results;
}

// Before a run: the partial files a killed run left in the jobs' destination folders go. (Each
// job's own partial file is remembered for a second Ctrl-C when the job starts and creates it.)
void RemoveStalePartialFiles(const std::vector<TCliJob>& jobs) {
  std::set<std::string> folders;
  for (const TCliJob& job : jobs) {
    const std::string local = LocalOutputPath(job.Output.FileName);
    if (local.empty()) continue;
    const std::string folder = fs::path(local).parent_path().string();
    if (folders.insert(folder).second) RemoveStalePartialOutputs(folder);
  }
}

// The single-job form's last line: "<output>: finished, N bytes in T s" (naming the file the
// output got when it is not the one asked for), "stopped at ..." or the failure. The lines of
// success go to `out`.
void ReportSingleResult(FILE* out, const TCliArgs& args, const TCliResult& r) {
  const std::string output = TerminalText(args.Output);
  if (r.State == TCliResult::TState::Finished) {
    const bool renamed = r.Output != args.Output && r.Output != LocalOutputPath(args.Output);
    const std::string as = renamed ? " as " + TerminalText(r.Output) : std::string();
    std::fprintf(out, "%s: finished%s, %lld bytes in %.1f s\n", output.c_str(), as.c_str(),
                 static_cast<long long>(r.OutputSize), r.Seconds);
    if (!r.Lossless.empty()) std::fprintf(out, "%s: %s\n", output.c_str(), LosslessLine(r.Lossless).c_str());
    if (r.Quality.Measured) std::fprintf(out, "%s: %s\n", output.c_str(), QualityLine(r.Quality).c_str());
    if (r.BelowFloor) std::fprintf(stderr, "%s: %s\n", output.c_str(), r.Message.c_str());
  } else if (r.State == TCliResult::TState::Stopped) {
    std::fprintf(stderr, "%s: %s\n", output.c_str(), TerminalText(r.Message).c_str());
  } else if (r.State == TCliResult::TState::Exists) {
    std::fprintf(out, "%s: %s\n", output.c_str(), TerminalText(r.Message).c_str());
  } else if (r.State == TCliResult::TState::Damaged) {
    std::fprintf(stderr, "%s: %s (the output is kept)\n", output.c_str(), TerminalText(r.Message).c_str());
  } else {
    PrintError(r.Message);
  }
}

// Where the table and the lines of success go: the standard error when the report takes the
// standard output.
FILE* TableStream(const TCliArgs& args) { return args.Report == "-" ? stderr : stdout; }

// Refuses a report path that would replace an input or an output, or has no folder; true when
// there is no report or its path is fine.
bool ReportPathUsable(const TCliArgs& args, const std::vector<std::string>& inputs, const std::vector<TCliJob>& jobs) {
  if (args.Report.empty()) return true;
  std::vector<std::string> outputs;
  for (const TCliJob& job : jobs) outputs.push_back(job.Output.FileName);
  const std::string problem = ReportPathProblem(args.Report, inputs, outputs);
  if (problem.empty()) return true;
  PrintError(problem);
  return false;
}

// Writes the report when one is asked for; the exit status `status`, or ceFailed when the report
// could not be written (and the run was not stopped).
int WithReport(const TCliArgs& args, const std::vector<TCliResult>& results, int status) {
  if (args.Report.empty()) return status;
  std::string error;
  if (WriteReport(args.Report, ReportJson(results), error)) return status;
  PrintError(error);
  return status == ceOk ? ceFailed : status;
}

// Every finished output is checked against the preset's target; one that does not fit stays where
// it is, with the reason in its result.
void CheckFinishedOutputs(std::vector<TCliResult>& results, const TPresetLimits& limits) {
  if (limits.Empty()) return;
  for (TCliResult& r : results) {
    // After a stop request nothing more is read; the outputs stay as they are.
    if (Interrupted().load()) return;
    if (r.State != TCliResult::TState::Finished) continue;
    const std::string local = LocalOutputPath(r.Output);
    if (local.empty()) continue;
    r.Conformance = CheckFileConformance(local, limits, &Interrupted());
    r.ReportMembers.emplace_back("conformance", ConformanceJson(*r.Conformance));
  }
}

// An output aimed at a size that came out larger is said, in the summary's message and the
// report, though it is kept.
void SayOvershoots(std::vector<TCliResult>& results, const TSettingsRows& rows) {
  TFormatSettings settings;
  try {
    settings = ReadFormatSettings(rows);
  } catch (const TProfileError&) {
    return;
  }
  for (TCliResult& r : results) {
    if (r.State != TCliResult::TState::Finished) continue;
    const std::string over = SizeOvershoot(settings, r.OutputSize);
    if (over.empty()) continue;
    r.Message = over;
    PrintError(r.Output + ": " + over);
  }
}

// What --check prints for one file: its summary line, then one line per limit.
void PrintConformance(const std::string& file, const TConformanceResult& result) {
  std::printf("%s: %s\n", TerminalText(file).c_str(), TerminalText(result.Summary).c_str());
  for (const TConformanceCheck& check : result.Checks)
    std::printf("  %-4s  %-18s  %s (limit %s)\n", check.Pass ? "ok" : "FAIL", check.Name.c_str(),
                TerminalText(check.Actual).c_str(), TerminalText(check.Expected).c_str());
}

// The batch form's jobs, with their final output names, and the results of the files set aside
// before converting (unreadable, a crop that does not fit, an output name that is taken under
// --existing skip, ...). With --shard only this machine's slice of the files is looked at. The
// probe's openings of the inputs that can be read once go to `kept`. False after reporting why
// when the jobs cannot be made.
bool PlanBatch(TFFEncoder& encoder, const TCliArgs& args, const TProfileSettings& settings, const std::string& preset,
               const std::string& destination, const TQualityGoals& goals, std::vector<TCliJob>& jobs,
               std::vector<TCliResult>& setAside, TPreparedInputs& kept) {
  // Shards that share chunks look at every file (TChunkedBatch deals the work out).
  const bool slice = args.ShardCount > 0 && args.ChunkLength < 0;
  const std::vector<std::string> mine = slice ? ShardFiles(args.Files, args.ShardIndex, args.ShardCount) : args.Files;
  std::vector<TProbedFile> probed;
  // With the user's own option text only --crop auto of the picture settings counts.
  bool survey = args.HasOptions && args.CropBorders == "on";
  if (!args.HasOptions) {
    try {
      const TFormatSettings format = ReadFormatSettings(settings.Rows());
      survey = format.Picture.NeedsSurvey(format.VideoCodec == "dvd");
    } catch (const TProfileError&) {
      // The jobs report the preset's problem.
    }
  }
  ProbeInputs(encoder, args, mine, survey, probed, setAside, kept);
  const std::vector<std::string> files = CroppableFiles(args, probed, setAside);
  std::vector<TSourceFacts> facts = FactsOf(files, probed);
  if (!args.HasOptions) MeasureLoudnessWhereAsked(settings.Rows(), facts);
  std::string error;
  if (!files.empty() &&
      !BuildBatchJobs(settings.Rows(), preset, destination, files, args, jobs, error, &facts, &settings.Limits())) {
    PrintError(error);
    return false;
  }
  SetInputDurations(jobs, probed);
  SetQualityGoals(jobs, goals, args.QualityCheck);
  std::map<std::string, TSourceFacts> factsByFile;
  for (size_t i = 0; i < files.size() && i < facts.size(); ++i) factsByFile[files[i]] = facts[i];
  const std::vector<TCliResult> impossible = PlanSizeCaps(jobs, factsByFile);
  setAside.insert(setAside.end(), impossible.begin(), impossible.end());
  // No output replaces any file of the list: the other slices' and the unreadable ones count too.
  const std::vector<TCliResult> taken = ChooseOutputNames(jobs, args.Existing, args.Files);
  for (TCliJob& job : jobs) job.Output.FrameMd5 = args.FrameMd5;
  setAside.insert(setAside.end(), taken.begin(), taken.end());
  return true;
}

}  // namespace

int RunVersion() {
  std::printf("Tellamo %s\n", TellamoVersion().c_str());
  for (const auto& line : LibraryVersionLines()) std::printf("%s\n", line.c_str());
  return ceOk;
}

int RunListProfiles(const TCliArgs& args) {
  TProfileCatalogue catalogue(CliPresetFolders(args.ProfileDir));
  catalogue.profilelistcreat();
  std::vector<TCatalogueProblem> problems;
  const std::vector<std::string> lines = ProfileListing(catalogue, problems);
  for (const auto& line : lines) std::printf("%s\n", TerminalText(line).c_str());
  // The messages name their files.
  for (const auto& problem : problems) std::fprintf(stderr, "%s\n", TerminalText(problem.Message).c_str());
  if (lines.empty()) {
    PrintError("no preset in " + JoinedFolders(catalogue.Folders()));
    return ceFailed;
  }
  return ceOk;
}

int RunInfo(const TCliArgs& args) {
  InstallInterruptHandler();
  TFFEncoder encoder;
  if (!PrepareEngine(encoder, args.LogLevel)) return ceFailed;
  encoder.Decoder().SetStopSignal(&Interrupted());
  const std::string format = ForcedInputFormat(args.InputOptions);
  int status = ceOk;
  for (const std::string& file : args.Files) {
    if (Interrupted().load()) return ceInterrupted;
    if (const std::string problem = InputProblem(file, args.InputOptions); !problem.empty()) {
      std::fprintf(stderr, "%s: %s\n", TerminalText(file).c_str(), TerminalText(problem).c_str());
      status = ceFailed;
      continue;
    }
    if (!encoder.Decoder().LoadFile(EngineInputName(file, args.InputOptions), format)) {
      if (Interrupted().load()) return ceInterrupted;
      std::fprintf(stderr, "%s\n", TerminalText(encoder.Decoder().LastErrMsg()).c_str());
      status = ceFailed;
      continue;
    }
    std::printf("%s\n", TerminalLines(encoder.Decoder().FileInfoText()).c_str());
    encoder.Decoder().CloseFile();
  }
  return status;
}

int RunSingle(const TCliArgs& args) {
  InstallInterruptHandler();
  for (const std::string& input : args.Files) {
    if (const std::string problem = InputProblem(input, args.InputOptions); !problem.empty()) {
      PrintError(input + ": " + problem);
      return ceFailed;
    }
  }
  // The output the user named is never one of the inputs, whatever the existing-output policy.
  if (const std::string problem = OutputIsAnInput(LocalOutputPath(args.Output), args.Files); !problem.empty()) {
    PrintError(problem);
    return ceFailed;
  }
  std::vector<TCliJob> jobs{BuildSingleJob(args)};
  if (!ReportPathUsable(args, args.Files, jobs)) return ceFailed;
  const std::vector<TCliResult> setAside = ChooseOutputNames(jobs, args.Existing, args.Files);
  for (TCliJob& job : jobs) job.Output.FrameMd5 = args.FrameMd5;
  SetQualityGoals(jobs, TQualityGoals{args.MinSsim, args.MaxSize}, args.QualityCheck);
  if (!setAside.empty()) {
    ReportSingleResult(TableStream(args), args, setAside.front());
    return WithReport(args, setAside, ExitOf(setAside, false));
  }

  // Text drawing needs the toolkit's application object while the jobs run.
  const auto textDrawing = WatermarkApplication(args.Watermarks);
  TFFEncoder encoder;
  if (!PrepareEngine(encoder, args.LogLevel)) return ceFailed;
  encoder.SetStopSignal(&Interrupted());  // also while an input is opened
  if (args.NullHook) InstallNullHook(encoder);
  InstallWatermarks(encoder, args.Watermarks);
  RemoveStalePartialFiles(jobs);
  TProgressDisplay display(stderr, Live());
  TCliRunner runner(encoder, display, Interrupted());
  std::vector<TCliResult> results = runner.Run(jobs, 1);
  const TTryRun runTry = [&runner](const TCliJob& job) { return runner.Run({job}, 1).front(); };
  PursueQualityGoals(jobs.front(), results.front(), runTry, Interrupted());
  ReportSingleResult(TableStream(args), args, results.front());
  return WithReport(args, results, ExitOf(results, runner.Stopped()));
}

int RunBatch(const TCliArgs& args) {
  std::vector<TCliResult> results;
  const int status = RunBatchFiles(args, results);
  AnnounceDone(args, results, status);
  return status;
}

int RunBatchFiles(const TCliArgs& args, std::vector<TCliResult>& finalResults) {
  InstallInterruptHandler();
  // A run killed at once (SIGKILL, a second Ctrl-C) could not remove its two-run folders.
  RemoveStalePassFolders();
  // The preset: named by --profile, else the catalogue's first one, as the window starts with.
  TProfileCatalogue catalogue(CliPresetFolders(args.ProfileDir));
  TProfileSettings settings;
  const std::string preset = LoadBatchPreset(settings, catalogue, args.Profile);
  if (preset.empty()) return ceFailed;
  // The overrides are checked before anything is made.
  if (const std::string problem = ApplyCliOverrides(settings.Rows(), args); !problem.empty()) {
    PrintError(problem);
    return ceUsage;
  }
  // The command line's floor and cap before the preset's; a cap makes the preset's own text
  // aim at a size under it.
  TQualityGoals goals = settings.Goals();
  if (args.MinSsim > 0) goals.MinSsim = args.MinSsim;
  if (args.MaxSize > 0) goals.MaxSize = args.MaxSize;
  if (!args.HasOptions && args.TargetSize.empty() && args.Quality.empty()) AimRowsAtSizeCap(settings.Rows(), goals.MaxSize);
  const std::string destination = MakeDestination(args.OutDir);
  if (destination.empty()) return ceFailed;

  // Text drawing needs the toolkit's application object while the jobs run.
  const auto textDrawing = WatermarkApplication(args.Watermarks);
  TFFEncoder encoder;
  if (!PrepareEngine(encoder, args.LogLevel)) return ceFailed;
  // Every encoder of the run draws what the command line asks for and hears the stop request,
  // also while an input is opened.
  const TCliRunner::TEncoderSetUp setUp = [&args](TFFEncoder& each) {
    each.SetStopSignal(&Interrupted());
    if (args.NullHook) InstallNullHook(each);
    InstallWatermarks(each, args.Watermarks);
  };
  setUp(encoder);

  std::vector<TCliJob> jobs;
  std::vector<TCliResult> setAside;
  TPreparedInputs kept;
  if (!PlanBatch(encoder, args, settings, preset, destination, goals, jobs, setAside, kept)) return ceFailed;
  if (!ReportPathUsable(args, args.Files, jobs)) return ceFailed;
  const std::vector<TCliResult> unplanned = PlanTwoPasses(jobs, settings.Rows());
  setAside.insert(setAside.end(), unplanned.begin(), unplanned.end());
  int atOnce = args.Jobs > 0 ? args.Jobs : AutoJobsFor(jobs, UsableCores());
  TChunkedBatch chunked(args, UsableCores());
  if (std::string error; !chunked.Plan(jobs, atOnce, error)) {
    for (const TCliJob& job : jobs) RemovePassFolder(job.Passes);
    PrintError(error);
    return ceUsage;
  }
  std::erase_if(setAside, [&chunked](const TCliResult& r) { return !chunked.OwnsSetAside(r.Input); });
  RemoveStalePartialFiles(jobs);

  TProgressDisplay display(stderr, Live());
  TCliRunner runner(encoder, display, Interrupted(), setUp);
  runner.SetNoNewJobs(&StopAfterCurrent());
  runner.SetPreparedInputs(std::move(kept));
  const std::vector<TCliResult> firstPasses = RunFirstPasses(runner, jobs, atOnce);
  setAside.insert(setAside.end(), firstPasses.begin(), firstPasses.end());
  std::vector<TCliResult> results = runner.Stopped() ? NotStarted(jobs) : chunked.Run(runner, jobs, atOnce);
  for (const TCliJob& job : jobs) RemovePassFolder(job.Passes);
  // A try again of an output with a floor or a cap plans its passes anew.
  const TTryRun runTry = [&](const TCliJob& job) {
    std::vector<TCliJob> one{job};
    one.front().Passes = TPassPlan();
    one.front().PassOptions.clear();
    std::vector<TCliResult> ended = PlanTwoPasses(one, settings.Rows());
    if (ended.empty()) ended = RunFirstPasses(runner, one, 1);
    if (ended.empty()) ended = runner.Stopped() ? NotStarted(one) : runner.Run(one, 1);
    for (const TCliJob& each : one) RemovePassFolder(each.Passes);
    return ended.front();
  };
  for (size_t i = 0; i < jobs.size() && i < results.size(); ++i)
    PursueQualityGoals(jobs[i], results[i], runTry, Interrupted());
  // The preset's target is checked when the preset made the outputs; the user's own option text
  // replaces its codec settings, and then its limits say nothing about the result.
  if (!args.HasOptions) CheckFinishedOutputs(results, settings.Limits());
  if (!args.HasOptions) SayOvershoots(results, settings.Rows());
  results.insert(results.end(), setAside.begin(), setAside.end());
  PrintSummary(TableStream(args), results);
  if (runner.HeldBack()) PrintError("stopped after the current files (SIGUSR1); the others were not started");
  const int status = WithReport(args, results, ExitOf(results, runner.Stopped() || Interrupted().load() || runner.HeldBack()));
  finalResults = std::move(results);
  return status;
}

int RunCheck(const TCliArgs& args) {
  InstallInterruptHandler();
  TFFEncoder encoder;
  if (!PrepareEngine(encoder, args.LogLevel)) return ceUsage;
  TProfileCatalogue catalogue(CliPresetFolders(args.ProfileDir));
  TProfileSettings settings;
  const std::string preset = LoadBatchPreset(settings, catalogue, args.Profile);
  if (preset.empty()) return ceUsage;
  if (settings.Limits().Empty()) {
    PrintError(preset + ": the preset names no target limits (<limits>) to check against");
    return ceUsage;
  }
  int status = ceOk;
  for (const std::string& file : args.Files) {
    const TConformanceResult result = CheckFileConformance(file, settings.Limits(), &Interrupted());
    if (Interrupted().load()) return ceInterrupted;
    PrintConformance(file, result);
    status = std::max(status, !result.Error.empty() ? int(ceUsage) : result.Pass ? int(ceOk) : int(ceFailed));
  }
  return status;
}

}  // namespace tellamo

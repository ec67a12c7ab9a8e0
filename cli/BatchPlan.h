#pragma once
// What tellamo-cli converts: where the profiles are, which preset is meant, and the conversions
// (inputs, input options, output record) built from a preset with the option builder; which
// files may be inputs and which names the outputs get.
#include <cstdint>
#include <string>
#include <vector>

#include "cli/CliArgs.h"
#include "cli/ProgressDisplay.h"
#include "engine/TaskRecords.h"
#include "profiles/OptionBuilder.h"
#include "profiles/PassPlan.h"
#include "profiles/ProfileCatalogue.h"
#include "profiles/ProfileSettings.h"
#include "profiles/QualityGoals.h"
#include "profiles/SettingsRows.h"

namespace tellamo {

// One conversion: becomes one encoder task.
struct TCliJob {
  std::string Name;                 // shown in progress lines and the summary
  std::vector<std::string> Inputs;  // the first one is the task's, the others further inputs
  std::string InputOptions;         // option text of every input
  // Subtitle files beside the input: every one found (the builder may burn one in), and those
  // that follow the inputs as inputs of their own, each opened with its subtitle format.
  std::vector<std::string> SideSubtitleFiles;
  std::vector<TInputOptions> SubtitleInputs;
  TOutputOptions Output;
  std::string RequestedOutput;      // the output's name before the existing-output policy
  std::string PresetFile;           // the preset the option text was built from; empty for the user's text
  int64_t InputDuration = -1;       // the inputs' length in microseconds when probed, else -1
  // Two runs (PlanPasses; Kind One: one run), and the engine words added to the text after the
  // preset check: the pass words that tie the run to the statistics.
  TPassPlan Passes;
  std::string PassOptions;
  // What converting the job costs, as far as the probe tells: the inputs' duration times their
  // picture size in pixels (duration alone without video); -1 when a duration is unknown.
  double ExpectedWork = -1;
  // The quality floor and the size cap of the output (QualityTries.h).
  TQualityGoals Goals;
};

// The order in which the jobs start: the most expected work first, so that a long file does not
// start last and leave the other cores idle while it runs alone; jobs whose work is unknown come
// first of all (they may be the longest); equal ones keep their order. Indexes into `jobs`.
std::vector<size_t> StartOrder(const std::vector<TCliJob>& jobs);

// The preset folders of tellamo-cli: `profileDir` (--profile-dir) when given, then the user's
// folder and the shipped presets (PresetFolders). The working directory is none of them.
std::vector<std::string> CliPresetFolders(const std::string& profileDir);

// Loads a preset into `settings` and checks it against the preset grammar; raises TProfileError
// with the grammar's message ("<file>: videosettings/bitrate: ... is not a bit rate ...").
void LoadCheckedPreset(TProfileSettings& settings, const std::string& path);

// True when `wanted` names a preset file rather than a catalogue entry: a path that starts with
// "/", "./" or "../", one that ends in ".xml", or a name without "/" (a file in the working folder).
bool NamesPresetFile(const std::string& wanted);

// The preset file meant by `wanted`: a file it names (NamesPresetFile), or "Category/Name" where Name is a preset's
// name as the catalogue lists it or its file name without ".xml" (exact match first, then one that
// ignores letter case). False with a reason when there is none.
bool ResolvePreset(TProfileCatalogue& catalogue, const std::string& wanted, std::string& path, std::string& error);

// One line per preset: "Category/Name" and, when the preset has one, "  - description". A preset
// that cannot be read or breaks the preset grammar is left out and added to `problems`, as are
// the catalogue's own problems of every category.
std::vector<std::string> ProfileListing(TProfileCatalogue& catalogue, std::vector<TCatalogueProblem>& problems);

// The conversions of the batch form for the readable `files`: one per file, or one joining all
// of them with args.Join. Output names come from the option builder (destination folder, the
// preset's extension or args.Extension, never an input's path nor another output's; RequestedOutput is the name
// before any numbering); the option text is the builder's (then PresetFile is `presetFile`), or
// args.Options with the effects composed in (ComposeUserOptions) when given; args.HasCrop crops
// every file, with the preset's text or the user's. False with a reason when the preset's
// settings or the user's text cannot be used.
// args.Options when given; args.HasCrop crops every file. False with a reason when the preset's
// settings cannot be used.
// `facts` (optional) holds what the probe knows of each of `files`, in the same order.
bool BuildBatchJobs(const TSettingsRows& rows, const std::string& presetFile, const std::string& destination,
                    const std::vector<std::string>& files, const TCliArgs& args, std::vector<TCliJob>& jobs,
                    std::string& error, const std::vector<TSourceFacts>* facts = nullptr,
                    const TPresetLimits* limits = nullptr);

// The command line's overrides (--quality, --speed, --target-size, --audio, --subtitles,
// --loudness) put into the profile's rows; "" then, else why they cannot be (SpeedOverrideProblem).
std::string ApplyCliOverrides(TSettingsRows& rows, const TCliArgs& args);
// Why --speed `speed` does not fit the video encoder the rows choose ("--speed ultrafast: the
// profile's encoder AV1 takes the speeds 12, 10, ... (fastest first)"); "" when it does or when
// no speed is given. An encoder that numbers its speeds takes any whole number within its list.
std::string SpeedOverrideProblem(const TSettingsRows& rows, const std::string& speed);

// Plans the two runs of the preset jobs that need them (PlanPasses: the encoder's two passes, or
// a measuring first run for a size with an encoder that has none), from the jobs' option texts,
// output names and probed lengths. Call once the output names are final. A job whose private
// folder cannot be made leaves `jobs` and comes back as a failed result.
std::vector<TCliResult> PlanTwoPasses(std::vector<TCliJob>& jobs, const TSettingsRows& rows);
// The first runs of the two-run jobs, as jobs of their own (they write into the plan's private
// folder only).
std::vector<TCliJob> FirstPassJobs(const std::vector<TCliJob>& jobs);

// The FFmpeg encoder a job's video gets, as the engine picks it: the last -c:v / -codec:v / -c /
// -vcodec of the option text (a codec name stands for its default encoder), the codec a -target
// implies, else the default of the output's format (-f, else guessed from the file name). ""
// without video (-vn, a format without video) and for stream copy.
std::string JobVideoEncoder(const TCliJob& job);

// How many of `jobs` to convert at once on `cores` usable cores when the user leaves it to
// Tellamo: AutoJobCount of the heaviest job's video encoder, never more than there are jobs
// (at least 1).
int AutoJobsFor(const std::vector<TCliJob>& jobs, unsigned cores);

// The conversion of the single-job form.
TCliJob BuildSingleJob(const TCliArgs& args);

// The final output names under `policy`, decided from the disk (a name counts as taken when
// anything has it, a dangling link too) and from the names of the jobs before (two jobs never
// share one): Rename takes the first free "name (n).ext", Overwrite keeps the name (the engine
// replaces the file once the new one is complete), Skip keeps a free name and sets a job with a
// taken one aside as Exists ("skipped: exists"). A job whose output would replace one of
// `runInputs` (the same file: a hard link or a symlink of it counts) is set aside as Failed.
// Output.Existing is set on every job; the jobs set aside leave `jobs` and come back as results.
// Outputs that are no local file ("rtp://...", "pipe:") are left as they are.
std::vector<TCliResult> ChooseOutputNames(std::vector<TCliJob>& jobs, TExistingPolicy policy,
                                          const std::vector<std::string>& runInputs);

// "<output> is the same file as input <input>" when `output` names one of `inputs` (by device and
// inode, not by spelling), else "".
std::string OutputIsAnInput(const std::string& output, const std::vector<std::string>& inputs);

// The format an input option text names with "-f NAME" (the last one), or "".
std::string ForcedInputFormat(const std::string& inputOptions);
// Why `path` cannot be an input: "" for a regular file, "not a regular file" for a FIFO, device
// or folder, else the system's reason ("-" is judged by what the standard input is); "" for
// anything when the input options name a format or device (-f), as the user then asked for that
// input explicitly.
std::string InputProblem(const std::string& path, const std::string& inputOptions);

// "crop 99999x99999+0+0 is larger than the picture 320x240" when the crop does not fit into a
// picture of that size, else "" (also when the size is unknown: 0 or less).
std::string CropProblem(const TCliCrop& crop, int width, int height);

// "<preset file>: option -vhook is not allowed in a preset" when the job's option text came from
// a preset and carries an option or filter only the user's own option text may; else "".
std::string PresetOptionProblem(const TCliJob& job);

}  // namespace tellamo

#include "cli/BatchPlan.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <system_error>

#include "engine/FFEncode.h"
#include "engine/FFmpegException.h"
#include "engine/FFmpegOptions.h"
#include "engine/OptionTrust.h"
#include "profiles/OptionBuilder.h"
#include "profiles/OutputFormat.h"
#include "profiles/PresetDocument.h"
#include "profiles/PresetFolders.h"
#include "profiles/ProfileError.h"
#include "profiles/QueueRecords.h"
#include "runtime/AutoJobs.h"
#include "runtime/InputGuard.h"
#include "runtime/OutputFiles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace tellamo {

namespace fs = std::filesystem;

std::vector<std::string> CliPresetFolders(const std::string& profileDir) {
  std::vector<std::string> folders = PresetFolders();
  if (!profileDir.empty()) folders.insert(folders.begin(), profileDir);
  return folders;
}

void LoadCheckedPreset(TProfileSettings& settings, const std::string& path) {
  // Opening a preset checks it against the grammar (TPresetDocument::Open), so the document the
  // settings read is the one that was checked.
  settings.LoadPreset(path);
}

namespace {

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string FileStem(const std::string& path) { return fs::path(path).stem().string(); }

}  // namespace

bool NamesPresetFile(const std::string& wanted) {
  if (wanted.empty()) return false;
  const bool explicitPath = wanted[0] == '/' || wanted.rfind("./", 0) == 0 || wanted.rfind("../", 0) == 0;
  const std::string ext = fs::path(wanted).extension().string();
  return explicitPath || wanted.find('/') == std::string::npos || SameIgnoringCase(ext, ".xml");
}

bool ResolvePreset(TProfileCatalogue& catalogue, const std::string& wanted, std::string& path, std::string& error) {
  std::error_code ec;
  // "Category/Name" is looked up in the catalogue only: a file of that name in the working
  // folder is no preset unless it is named as a file ("./AVI/MPEG-4", "AVI/MPEG-4.xml").
  if (NamesPresetFile(wanted) && fs::is_regular_file(wanted, ec)) {
    path = wanted;
    return true;
  }
  const size_t slash = wanted.find('/');
  if (slash == std::string::npos) {
    error = "no profile file \"" + wanted + "\" (give a file or \"Category/Name\")";
    return false;
  }
  const std::string category = wanted.substr(0, slash);
  const std::string name = wanted.substr(slash + 1);
  const int selected = catalogue.SelectedCategory();
  const bool listed = selected >= 0 && catalogue.Categories()[static_cast<size_t>(selected)] == category;
  if (!listed && !catalogue.SelectCategory(std::string_view(category))) {
    error = "no profile category \"" + category + "\"";
    return false;
  }
  const auto& items = catalogue.PresetItems();
  const auto& files = catalogue.xmlfilelist();
  for (bool exact : {true, false}) {
    for (size_t i = 0; i < items.size() && i < files.size(); ++i) {
      const std::string listed = TProfileCatalogue::SplitPresetItem(items[i]).Name;
      const std::string stem = FileStem(files[i]);
      const bool match = exact ? (listed == name || stem == name)
                               : (SameIgnoringCase(listed, name) || SameIgnoringCase(stem, name));
      if (match) {
        path = files[i];
        return true;
      }
    }
  }
  error = "no profile \"" + name + "\" in category \"" + category + "\"";
  return false;
}

namespace {

void AddProblems(std::vector<TCatalogueProblem>& problems, const std::vector<TCatalogueProblem>& more) {
  for (const TCatalogueProblem& p : more)
    if (std::none_of(problems.begin(), problems.end(),
                     [&](const TCatalogueProblem& q) { return q.Path == p.Path && q.Message == p.Message; }))
      problems.push_back(p);
}

// "" when the preset file passes the grammar, else the reason.
std::string PresetGrammarProblem(const std::string& path) {
  try {
    TPresetDocument doc;
    doc.Open(path);  // checks the grammar
    return {};
  } catch (const TProfileError& e) {
    return e.what();
  }
}

}  // namespace

std::vector<std::string> ProfileListing(TProfileCatalogue& catalogue, std::vector<TCatalogueProblem>& problems) {
  std::vector<std::string> lines;
  problems.clear();
  AddProblems(problems, catalogue.Problems());  // those of the category folders
  const std::vector<std::string> categories = catalogue.Categories();
  for (size_t c = 0; c < categories.size(); ++c) {
    catalogue.SelectCategory(static_cast<int>(c));
    AddProblems(problems, catalogue.Problems());
    const auto& items = catalogue.PresetItems();
    const auto& files = catalogue.xmlfilelist();
    for (size_t i = 0; i < items.size() && i < files.size(); ++i) {
      if (std::string problem = PresetGrammarProblem(files[i]); !problem.empty()) {
        problems.push_back({files[i], std::move(problem)});
        continue;
      }
      const TPresetItemParts parts = TProfileCatalogue::SplitPresetItem(items[i]);
      std::string line = categories[c] + "/" + parts.Name;
      if (!parts.Description.empty()) line += "  - " + parts.Description;
      lines.push_back(line);
    }
  }
  return lines;
}

namespace {

// The option builder's queue of the entries, each cropped with args.Crop when given.
TQueue BatchQueue(const std::vector<std::string>& entries, const TCliArgs& args) {
  TQueue queue;
  for (const std::string& file : entries) {
    queue.Add(file);
    if (args.HasCrop) {
      FileEffects& effects = queue.effects.back();
      effects.hasCrop = true;
      effects.cropWidth = args.Crop.W;
      effects.cropHeight = args.Crop.H;
      effects.cropTopLeft = {args.Crop.X, args.Crop.Y};
    }
  }
  return queue;
}

// An MP4/MOV output of the user's own text is fast-start too, unless the text decides the
// container's flags or names another container itself.
std::string WithFastStart(const std::string& text, const std::string& extension) {
  const std::string words = FastStartPieces(extension);
  if (words.empty()) return text;
  std::vector<std::string> split;
  try {
    split = TFFmpegOptions::SplitOptionText(text);
  } catch (const FFmpegException&) {
    return text;  // the engine refuses the text and says why
  }
  for (const TOptionWord& option : OptionWords(split))
    if (option.Name == "movflags" || option.Name == "f") return text;
  return text + words;
}

}  // namespace

bool BuildBatchJobs(const TSettingsRows& rows, const std::string& presetFile, const std::string& destination,
                    const std::vector<std::string>& files, const TCliArgs& args, std::vector<TCliJob>& jobs,
                    std::string& error, const std::vector<TSourceFacts>* facts, const TPresetLimits* limits) {
  jobs.clear();
  // Joined files make one output, named after the first file.
  const std::vector<std::string> entries =
      args.Join && !files.empty() ? std::vector<std::string>{files.front()} : files;
  TQueue queue = BatchQueue(entries, args);
  // --extension names the container instead of the preset's "File Extensions".
  TSettingsRows outputRows = rows;
  if (!args.Extension.empty() && !outputRows.SetValue(rows::FileExtensions, args.Extension)) {
    error = "the profile does not take the extension " + args.Extension;
    return false;
  }
  // Joined files may bring sound of different codecs: it is encoded, not copied from the first.
  if (args.Join && files.size() > 1 && outputRows.Has(rows::AudioCopy)) outputRows.SetValue(rows::AudioCopy, "Never");
  std::string extension;
  TFormatSettings settings;
  std::vector<TSourceFacts> entryFacts;
  try {
    // Joined files: the first one's facts stand for the output (its length is the sum).
    if (facts && facts->size() >= entries.size()) {
      entryFacts.assign(facts->begin(), facts->begin() + static_cast<std::ptrdiff_t>(entries.size()));
      if (args.Join && !entryFacts.empty()) {
        entryFacts.front().SideSubtitles.clear();  // one output of many files: none of their own
        int64_t total = 0;
        for (const TSourceFacts& f : *facts) total = f.Duration < 0 || total < 0 ? -1 : total + f.Duration;
        entryFacts.front().Duration = total;
      }
    }
    if (!setformat(outputRows, destination, queue, LibraryHasEncoder, entryFacts.empty() ? nullptr : &entryFacts,
                   limits)) {
      error = "no destination folder";
      return false;
    }
    settings = ReadFormatSettings(outputRows);
    extension = settings.Extension;
  } catch (const TProfileError& e) {
    error = e.what();
    return false;
  }
  const std::string folder = DestinationFolder(destination);
  for (size_t i = 0; i < entries.size(); ++i) {
    TCliJob job;
    job.Name = fs::path(entries[i]).filename().string();
    job.Inputs = args.Join ? files : std::vector<std::string>{entries[i]};
    job.InputOptions = args.InputOptions;
    job.Output = queue.outputs[i];
    if (!args.HasOptions && !args.Join && i < entryFacts.size()) {
      for (const TSideSubtitle& side : entryFacts[i].SideSubtitles) job.SideSubtitleFiles.push_back(side.Path);
      for (const TSideSubtitle& side : SideSubtitleInputs(settings, &entryFacts[i])) {
        TInputOptions input;
        input.FileName = side.Path;
        input.Options = "-f " + side.Format;
        job.SubtitleInputs.push_back(input);
      }
    }
    job.RequestedOutput = fs::path(OutputFileName(folder, entries[i], extension)).lexically_normal().string();
    if (args.HasOptions) {
      // The user's text stands for the preset's settings, its picture settings too; the effects
      // still apply, and --crop auto is one.
      try {
        TPictureSettings borders;
        borders.AutoCrop = args.CropBorders == "on";
        const TPictureSurvey* survey = facts && i < facts->size() && (*facts)[i].Probed ? &(*facts)[i].Picture : nullptr;
        job.Output.Options =
            WithFastStart(ComposeUserOptions(args.Options, WithAutoCrop(queue.effects[i], borders, survey)), extension);
      } catch (const TProfileError& e) {
        error = std::string("--options: ") + e.what();
        jobs.clear();
        return false;
      }
    } else {
      job.PresetFile = presetFile;
    }
    job.Output.Join = args.Join && files.size() > 1;
    if (args.NullHook || !args.Watermarks.empty()) job.Output.VideoInputHook = true;
    jobs.push_back(std::move(job));
  }
  return true;
}

namespace {

// The encoder for a codec text of the options: an encoder's own name, else the default encoder
// of the codec so named ("h264" -> "libx264" where the library has it).
std::string EncoderOfCodecText(const std::string& codec) {
  if (codec.empty() || codec == "copy") return {};
  if (const AVCodec* encoder = avcodec_find_encoder_by_name(codec.c_str())) return encoder->name;
  if (const AVCodecDescriptor* descriptor = avcodec_descriptor_get_by_name(codec.c_str()))
    if (const AVCodec* encoder = avcodec_find_encoder(descriptor->id)) return encoder->name;
  return codec;  // unknown here: the engine will say so
}

// The codec a "-target" value ("pal-dvd", "ntsc-vcd", "film-svcd", "dv50") implies.
std::string TargetVideoEncoder(const std::string& target) {
  if (target.find("svcd") != std::string::npos || target.find("dvd") != std::string::npos) return "mpeg2video";
  if (target.find("vcd") != std::string::npos) return "mpeg1video";
  if (target.find("dv") != std::string::npos) return "dvvideo";
  return {};
}

}  // namespace

std::string JobVideoEncoder(const TCliJob& job) {
  std::vector<std::string> words;
  try {
    words = TFFmpegOptions::SplitOptionText(job.Output.Options);
  } catch (const FFmpegException&) {
    return {};  // the engine refuses the text anyway
  }
  std::string codec, format;
  bool named = false, disabled = false;
  for (const TOptionWord& option : OptionWords(words)) {
    const std::string& value = option.TakesValue ? words[option.Index + 1] : std::string();
    const bool video = option.Specifier.empty() || option.Specifier[0] == 'v';
    if (((option.Name == "c" || option.Name == "codec") && video) || option.Name == "vcodec") {
      codec = value;
      named = true;
    } else if (option.Name == "target") {
      codec = TargetVideoEncoder(value);
      named = !codec.empty() || named;
    } else if (option.Name == "vn") {
      disabled = true;
    } else if (option.Name == "f") {
      format = value;
    }
  }
  if (disabled) return {};
  if (named) return EncoderOfCodecText(codec);
  const std::string local = LocalOutputPath(job.Output.FileName);
  const AVOutputFormat* container =
      av_guess_format(format.empty() ? nullptr : format.c_str(),
                      local.empty() ? job.Output.FileName.c_str() : local.c_str(), nullptr);
  if (!container || container->video_codec == AV_CODEC_ID_NONE) return {};
  const AVCodec* encoder = avcodec_find_encoder(container->video_codec);
  return encoder ? encoder->name : std::string();
}

int AutoJobsFor(const std::vector<TCliJob>& jobs, unsigned cores) {
  unsigned count = std::max(cores, 1u);
  for (const TCliJob& job : jobs) count = std::min(count, AutoJobCount(JobVideoEncoder(job), cores));
  return static_cast<int>(std::max<size_t>(1, std::min<size_t>(count, jobs.size())));
}

namespace {

// Whether `speed` is one of the encoder's speeds: a name of the list, or for an encoder that
// numbers its speeds a whole number from the list's lowest to its highest.
bool EncoderTakesSpeed(const std::vector<std::string>& speeds, const std::string& speed) {
  if (std::find(speeds.begin(), speeds.end(), speed) != speeds.end()) return true;
  int value = 0;
  if (speeds.empty() || !ParseInt(speed, -1000, 1000, value)) return false;
  int low = 0, high = 0;
  for (size_t i = 0; i < speeds.size(); ++i) {
    int listed = 0;
    if (!ParseInt(speeds[i], -1000, 1000, listed)) return false;  // a list of names
    low = i == 0 ? listed : std::min(low, listed);
    high = i == 0 ? listed : std::max(high, listed);
  }
  return value >= low && value <= high;
}

std::string JoinedSpeeds(const std::vector<std::string>& speeds) {
  std::string text;
  for (const std::string& speed : speeds) text += (text.empty() ? "" : ", ") + speed;
  return text;
}

}  // namespace

std::string SpeedOverrideProblem(const TSettingsRows& rows, const std::string& speed) {
  if (speed.empty()) return {};
  std::string codecName;
  try {
    codecName = ReadFormatSettings(rows).VideoCodecName;
  } catch (const TProfileError&) {
    return {};  // the profile's own problem is reported where its options are built
  }
  const std::vector<std::string> speeds = VideoEncoderTraits(codecName).Speeds;
  if (EncoderTakesSpeed(speeds, speed)) return {};
  const std::string encoder = codecName.empty() ? std::string("the profile's video encoder") : "the profile's encoder " + codecName;
  if (speeds.empty()) return "--speed " + speed + ": " + encoder + " has no speed presets";
  return "--speed " + speed + ": " + encoder + " takes the speeds " + JoinedSpeeds(speeds) + " (fastest first)";
}

namespace {

// --deinterlace, --crop auto|none, --denoise, --deblock, --sharpen, --grayscale and --flip: the
// rows take any of their values (the lists offered are the preset's, which may be shorter).
void ApplyPictureOverrides(TSettingsRows& rows, const TCliArgs& args) {
  const auto choose = [&rows](std::string_view component, const std::string& value) {
    if (value.empty()) return;
    std::vector<std::string> items = rows.Items(component);
    if (std::find(items.begin(), items.end(), value) == items.end()) {
      items.push_back(value);
      rows.SetItems(component, std::move(items));
    }
    rows.SetValue(component, value);
  };
  choose(rows::Deinterlace, args.Deinterlace);
  choose(rows::Denoise, args.Denoise);
  choose(rows::Sharpen, args.Sharpen);
  choose(rows::Flip, args.Flip);
  if (!args.CropBorders.empty()) rows.SetChecked(rows::AutoCrop, args.CropBorders == "on");
  if (args.HasCrop) rows.SetChecked(rows::AutoCrop, false);  // the user's own crop instead
  if (args.Deblock) rows.SetChecked(rows::Deblock, true);
  if (args.Grayscale) rows.SetChecked(rows::Grayscale, true);
}

}  // namespace

std::string ApplyCliOverrides(TSettingsRows& rows, const TCliArgs& args) {
  if (std::string problem = SpeedOverrideProblem(rows, args.Speed); !problem.empty()) return problem;
  const auto set = [&rows](std::string_view component, const std::string& value) {
    if (!value.empty()) rows.SetValue(component, value);
  };
  if (!args.Quality.empty()) rows.SetValue(rows::RateControl, "Quality");
  if (!args.TargetSize.empty()) rows.SetValue(rows::RateControl, "Size");
  set(rows::Quality, args.Quality);
  set(rows::TargetSize, args.TargetSize);
  if (!args.Speed.empty() && (!rows.SetValue(rows::Speed, args.Speed) || rows.Value(rows::Speed) != args.Speed))
    return "--speed " + args.Speed + ": the profile's speed row does not take it";
  set(rows::AudioTracks, args.AudioTracks);
  set(rows::Language, args.Language);
  set(rows::Subtitles, args.Subtitles);
  if (!args.Loudness.empty()) rows.SetChecked(rows::Loudness, args.Loudness != "off");
  if (args.Loudness != "on" && args.Loudness != "off") set(rows::LoudnessTarget, args.Loudness);
  set(rows::AudioCopy, args.AudioCopy);
  ApplyPictureOverrides(rows, args);
  return {};
}

std::vector<TCliResult> PlanTwoPasses(std::vector<TCliJob>& jobs, const TSettingsRows& rows) {
  const TFormatSettings settings = ReadFormatSettings(rows);
  std::vector<TCliResult> failed;
  std::vector<TCliJob> kept;
  for (TCliJob& job : jobs) {
    // The user's own option text is run as it is.
    if (!job.PresetFile.empty()) job.Passes = PlanPasses(settings, job.Output.Options, job.Output.FileName, job.InputDuration);
    if (!job.Passes.Error.empty()) {
      TCliResult r;
      r.Name = job.Name;
      r.State = TCliResult::TState::Failed;
      r.Message = job.Passes.Error;
      r.RequestedOutput = job.RequestedOutput;
      if (!job.Inputs.empty()) r.Input = job.Inputs.front();
      failed.push_back(std::move(r));
      continue;
    }
    kept.push_back(std::move(job));
  }
  jobs = std::move(kept);
  return failed;
}

std::vector<TCliJob> FirstPassJobs(const std::vector<TCliJob>& jobs) {
  std::vector<TCliJob> first;
  for (const TCliJob& job : jobs) {
    if (job.Passes.Kind == TPassKind::One) continue;
    TCliJob pass = job;
    pass.Name = job.Name + " (pass 1)";
    pass.Output.Options = job.Passes.FirstOptions;
    pass.Output.FileName = job.Passes.FirstOutput;
    pass.Output.Existing = TExistingPolicy::Overwrite;
    pass.RequestedOutput = job.Passes.FirstOutput;
    pass.PassOptions = job.Passes.FirstWords;
    pass.Passes = TPassPlan();
    // The first run's file is no output: neither measured nor held to the output's cap.
    pass.Output.QualityCheck = false;
    pass.Output.MaxSize = 0;
    pass.Goals = TQualityGoals();
    first.push_back(std::move(pass));
  }
  return first;
}

std::vector<size_t> StartOrder(const std::vector<TCliJob>& jobs) {
  std::vector<size_t> order(jobs.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto key = [&jobs](size_t i) {
    const double work = jobs[i].ExpectedWork;
    return work < 0 ? std::numeric_limits<double>::infinity() : work;
  };
  std::stable_sort(order.begin(), order.end(), [&key](size_t a, size_t b) { return key(a) > key(b); });
  return order;
}

TCliJob BuildSingleJob(const TCliArgs& args) {
  TCliJob job;
  job.Name = fs::path(args.Output).filename().string();
  job.Inputs = args.Files;
  job.InputOptions = args.InputOptions;
  // The hook and join words of the text count as they do for the encoder's text form.
  job.Output = TCustomEncoder::OutputOptionsFromText(args.Options, "");
  job.Output.FileName = args.Output;
  job.RequestedOutput = args.Output;
  if (args.Join) job.Output.Join = true;
  if (args.NullHook || !args.Watermarks.empty()) job.Output.VideoInputHook = true;
  return job;
}

std::string OutputIsAnInput(const std::string& output, const std::vector<std::string>& inputs) {
  for (const std::string& input : inputs)
    if (IsSameFile(output, input)) return output + " is the same file as input " + input;
  return {};
}

namespace {

// Identity of a path for telling the jobs' names apart: resolved where it exists, normalised
// otherwise.
std::string PathKey(const std::string& path) {
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(fs::path(path), error);
  if (error) resolved = fs::absolute(fs::path(path), error).lexically_normal();
  return resolved.string();
}

// A job the policy sets aside, as its result.
TCliResult SetAside(const TCliJob& job, TCliResult::TState state, std::string message) {
  TCliResult r;
  r.Name = job.Name;
  r.State = state;
  r.Message = std::move(message);
  r.RequestedOutput = job.RequestedOutput;
  if (!job.Inputs.empty()) r.Input = job.Inputs.front();
  r.HasOptions = true;
  r.Options = job.Output.Options;
  return r;
}

// The inputs by device and inode, read once, so that telling whether an output would be one of
// them costs one look at the output however long the list is.
class TInputIdentities {
 public:
  explicit TInputIdentities(const std::vector<std::string>& inputs) {
    for (const std::string& input : inputs) {
      struct stat st {};
      if (::stat(input.c_str(), &st) == 0) FInputs.emplace(std::make_pair(st.st_dev, st.st_ino), input);
    }
  }
  // "<output> is the same file as input <input>" when `output` is one of the inputs, else "".
  std::string Problem(const std::string& output) const {
    struct stat st {};
    if (::stat(output.c_str(), &st) != 0) return {};
    const auto found = FInputs.find(std::make_pair(st.st_dev, st.st_ino));
    return found == FInputs.end() ? std::string() : output + " is the same file as input " + found->second;
  }

 private:
  std::map<std::pair<dev_t, ino_t>, std::string> FInputs;  // the first input of each file
};

}  // namespace

std::vector<TCliResult> ChooseOutputNames(std::vector<TCliJob>& jobs, TExistingPolicy policy,
                                          const std::vector<std::string>& runInputs) {
  std::vector<TCliResult> setAside;
  std::vector<TCliJob> kept;
  std::set<std::string> planned;  // the keys of the names given so far
  const TInputIdentities inputs(runInputs);
  for (TCliJob& job : jobs) {
    job.Output.Existing = policy;
    const std::string asked = job.RequestedOutput.empty() ? job.Output.FileName : job.RequestedOutput;
    const std::string local = LocalOutputPath(asked);
    if (local.empty()) {
      kept.push_back(std::move(job));
      continue;
    }
    const auto taken = [&](const std::string& name) {
      return planned.count(PathKey(name)) > 0 || (policy == TExistingPolicy::Rename && NameExists(name));
    };
    const std::string chosen = FirstFreeName(local, taken);
    // Skip writes nothing where a name is taken, whatever holds it (an input's link too).
    if (policy == TExistingPolicy::Skip && NameExists(chosen)) {
      setAside.push_back(SetAside(job, TCliResult::TState::Exists, "skipped: exists (" + chosen + ")"));
      continue;
    }
    if (std::string problem = inputs.Problem(chosen); !problem.empty()) {
      setAside.push_back(SetAside(job, TCliResult::TState::Failed, std::move(problem)));
      continue;
    }
    planned.insert(PathKey(chosen));
    // A URL form ("file:", "unicode:") keeps its prefix before the local path.
    job.Output.FileName = asked.substr(0, asked.size() - local.size()) + chosen;
    kept.push_back(std::move(job));
  }
  jobs = std::move(kept);
  return setAside;
}

std::string ForcedInputFormat(const std::string& inputOptions) { return NamedInputFormat(inputOptions); }

std::string InputProblem(const std::string& path, const std::string& inputOptions) {
  if (!ForcedInputFormat(inputOptions).empty()) return {};
  // "-" is the standard input: a file redirected into it is one.
  return InputFileProblem(path == "-" ? "/dev/stdin" : path);
}

std::string CropProblem(const TCliCrop& crop, int width, int height) {
  if (width <= 0 || height <= 0) return {};
  if (static_cast<int64_t>(crop.X) + crop.W <= width && static_cast<int64_t>(crop.Y) + crop.H <= height) return {};
  return "crop " + std::to_string(crop.W) + "x" + std::to_string(crop.H) + "+" + std::to_string(crop.X) + "+" +
         std::to_string(crop.Y) + " is larger than the picture " + std::to_string(width) + "x" + std::to_string(height);
}

std::string PresetOptionProblem(const TCliJob& job) {
  if (job.PresetFile.empty()) return {};
  const std::string option = FirstUntrustedPresetOption(
      job.Output.Options, job.Inputs.empty() ? std::string() : job.Inputs.front(), job.SideSubtitleFiles);
  if (option.empty()) return {};
  return job.PresetFile + ": option " + option + " is not allowed in a preset";
}

}  // namespace tellamo

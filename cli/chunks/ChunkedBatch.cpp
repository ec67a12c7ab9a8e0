#include "cli/chunks/ChunkedBatch.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <system_error>

#include "cli/TerminalText.h"
#include "cli/chunks/ChunkFolder.h"
#include "cli/chunks/ChunkJoin.h"
#include "cli/Interrupt.h"
#include "engine/FFmpegException.h"
#include "engine/FFmpegOptions.h"
#include "profiles/OptionBuilder.h"
#include "runtime/OutputFiles.h"

namespace tellamo {

namespace fs = std::filesystem;

namespace {

// How many cores one conversion keeps busy on a 480p picture, as bench/encoder_cores.sh estimates
// it for an idle 2-core machine: the encoders with frame threads fill the cores (0 here: they
// scale with them); VP9 with row threading keeps 1.7 busy; the older encoders about 1.75 (their
// own thread, and the decoder's and the muxer's beside it), on any number of cores.
struct TEncoderCores {
  const char* Encoder;
  double Cores;
};
constexpr TEncoderCores kMeasuredCores[] = {
    {"libx264", 0}, {"libx264rgb", 0}, {"libx265", 0}, {"libsvtav1", 0}, {"libaom-av1", 0},
    {"librav1e", 0}, {"libvpx-vp9", 1.7}, {"libvpx", 1.7},
};
constexpr double kSingleThreadedCores = 1.75;

// The option words of a text, or none when it does not split (the engine refuses it then).
std::vector<std::string> Words(const std::string& text) {
  try {
    return TFFmpegOptions::SplitOptionText(text);
  } catch (const FFmpegException&) {
    return {};
  }
}

// The value of the last option `name` of the text ("" when there is none).
std::string LastValue(const std::string& text, const std::string& name) {
  const std::vector<std::string> words = Words(text);
  std::string value;
  for (const TOptionWord& option : OptionWords(words))
    if (option.Name == name && option.TakesValue && option.Index + 1 < words.size()) value = words[option.Index + 1];
  return value;
}

// The first option of the text named in `names` ("" when none).
std::string FirstOf(const std::string& text, const std::set<std::string>& names) {
  for (const TOptionWord& option : OptionWords(Words(text)))
    if (names.count(option.Name)) return option.Name;
  return {};
}

// Filters whose pictures depend on their time in the file or on the pictures far before them.
std::string TimedFilter(const std::string& options) {
  static const char* const kTimed[] = {"fade",    "trim",   "setpts",  "select", "loop",         "reverse",
                                       "tpad",    "subtitles", "ass",  "drawtext", "minterpolate", "framestep",
                                       "thumbnail", "zoompan", "settb"};
  const std::vector<std::string> words = Words(options);
  for (const TOptionWord& option : OptionWords(words)) {
    if (option.Name != "vf" && option.Name != "filter") continue;
    if (!option.TakesValue || option.Index + 1 >= words.size()) continue;
    const std::string& graph = words[option.Index + 1];
    for (const char* name : kTimed) {
      const std::string filter(name);
      for (size_t at = graph.find(filter); at != std::string::npos; at = graph.find(filter, at + 1)) {
        const bool startsName = at == 0 || std::string(",;[] ").find(graph[at - 1]) != std::string::npos;
        const size_t end = at + filter.size();
        const bool endsName = end == graph.size() || std::string("=,;[ ").find(graph[end]) != std::string::npos;
        if (startsName && endsName) return filter;
      }
    }
  }
  return {};
}

std::string PartName(size_t part, size_t chunks, const std::string& extension) {
  if (part == chunks) return "rest" + extension;
  char name[32];
  std::snprintf(name, sizeof name, "chunk-%04zu", part + 1);
  return name + extension;
}

std::string ChunksJson(size_t total, size_t encoded, size_t reused, bool assembled) {
  return "{\"total\": " + std::to_string(total) + ", \"encoded\": " + std::to_string(encoded) +
         ", \"reused\": " + std::to_string(reused) + ", \"assembled\": " + (assembled ? "true" : "false") + "}";
}

// The lossless verdict of a file joined from parts with the given verdicts (the chunks first):
// "verified" when every chunk's was (and the rest's, when it has one), else the first other one
// ("not lossless: ..."; the chunks share their settings); "" for lossy video.
std::string JoinedLossless(const std::vector<std::string>& verdicts, size_t chunks) {
  for (const std::string& verdict : verdicts)
    if (!verdict.empty() && verdict != "verified") return verdict;
  for (size_t part = 0; part < chunks && part < verdicts.size(); ++part)
    if (verdicts[part] != "verified") return {};
  return "verified";
}

void Note(const std::string& text) { std::fprintf(stderr, "tellamo-cli: %s\n", TerminalText(text).c_str()); }

}  // namespace

bool EncoderLeavesCoresIdle(const std::string& videoEncoder, unsigned cores) {
  if (videoEncoder.empty() || cores < 2) return false;
  double busy = kSingleThreadedCores;
  for (const TEncoderCores& measured : kMeasuredCores)
    if (videoEncoder == measured.Encoder) busy = measured.Cores == 0 ? cores : measured.Cores;
  return busy < 0.9 * cores;
}

std::string ChunkHardRefusal(const TCliJob& job) {
  // A cap turns into a target size of the preset: it is named first.
  if (job.Goals.MaxSize > 0)
    return "a size cap (--max-size) is aimed at and checked on the whole file, not shared out between chunks; "
           "use --chunks off";
  if (job.Passes.Kind != TPassKind::One)
    return "a two-pass or target-size encode cannot be cut into chunks (each pass needs the whole file); "
           "use --chunks off";
  if (!FirstOf(job.Output.Options, {"pass", "passlogfile", "fs"}).empty())
    return "a two-pass or size-capped encode cannot be cut into chunks (each pass needs the whole file); "
           "use --chunks off";
  return {};
}

std::string ChunkRefusal(const TCliJob& job) {
  if (const std::string hard = ChunkHardRefusal(job); !hard.empty()) return hard;
  if (job.Inputs.size() != 1) return "its inputs are joined into one output";
  if (job.Goals.MinSsim > 0) return "its quality floor is measured and tried again on the whole file";
  if (LocalOutputPath(job.Output.FileName).empty()) return "its output is no file";
  if (job.Output.FrameMd5) return "--framemd5 checks a whole conversion's output";
  if (const std::string option =
          FirstOf(job.InputOptions, {"ss", "t", "to", "sseof", "itsoffset", "stream_loop", "f"});
      !option.empty())
    return "its input option -" + option + " decides which pictures are read";
  if (const std::string option = FirstOf(job.Output.Options, {"ss", "t", "to", "frames", "vframes", "map", "copyts",
                                                              "filter_complex", "lavfi", "shortest", "itsoffset"});
      !option.empty())
    return "its option -" + option + " decides which pictures go out";
  if (const std::string filter = TimedFilter(job.Output.Options); !filter.empty())
    return "its filter " + filter + " depends on the time of each picture";
  return {};
}

TCliJob ChunkJob(const TCliJob& job, const TChunkSpan& span, bool first, int64_t margin, const std::string& output) {
  TCliJob chunk = job;
  chunk.SideSubtitleFiles.clear();
  chunk.SubtitleInputs.clear();
  // The engine drops the decoded pictures before the start and ends the output a little before
  // the next chunk's first picture.
  if (!first) chunk.InputOptions += (chunk.InputOptions.empty() ? "" : " ") + std::string("-ss ") + SecondsText(span.Start);
  chunk.Output.Options += " -an -sn -dn";
  if (span.Next >= 0) chunk.Output.Options += " -t " + SecondsText(span.Next - span.Start - margin);
  chunk.Output.FileName = output;
  chunk.Output.Existing = TExistingPolicy::Overwrite;
  chunk.Output.FrameMd5 = false;
  chunk.RequestedOutput = output;
  chunk.Passes = {};
  chunk.PassOptions.clear();
  return chunk;
}

TCliJob RestJob(const TCliJob& job, const std::string& output) {
  TCliJob rest = job;
  rest.Output.Options += " -vn";
  rest.Output.FileName = output;
  rest.Output.Existing = TExistingPolicy::Overwrite;
  rest.Output.FrameMd5 = false;
  rest.Output.VideoInputHook = rest.Output.VideoOutputHook = false;
  rest.RequestedOutput = output;
  rest.Passes = {};
  rest.PassOptions.clear();
  return rest;
}

struct TChunkedBatch::TChunked {
  std::vector<TChunkSpan> Spans;
  int64_t Margin = 1;
  bool HasRest = false;
  std::vector<bool> Own;  // by part: the chunks, then the rest
  std::string Extension;
  size_t Parts() const { return Spans.size() + (HasRest ? 1 : 0); }
};

TChunkedBatch::TChunkedBatch(const TCliArgs& args, unsigned cores) : FArgs(args), FCores(cores) {
  if (FArgs.ShardCount > 0 && FArgs.ChunkLength >= 0)
    for (std::string& file : ShardFiles(FArgs.Files, FArgs.ShardIndex, FArgs.ShardCount)) FSlice.insert(std::move(file));
}

TChunkedBatch::~TChunkedBatch() = default;

bool TChunkedBatch::OwnsSetAside(const std::string& input) const {
  return FArgs.ShardCount == 0 || FArgs.ChunkLength < 0 || FSlice.count(input) != 0;
}

bool TChunkedBatch::Plan(std::vector<TCliJob>& jobs, int& atOnce, std::string& error) {
  FPlanned.assign(jobs.size(), nullptr);
  if (FArgs.ChunkLength < 0) return true;  // --chunks off (and --shard then deals out whole files)
  const bool automatic = FArgs.ChunkLength == 0;
  const int64_t length = automatic ? kAutoChunkLength : FArgs.ChunkLength;
  if (!automatic) {
    for (const TCliJob& job : jobs) {
      if (const std::string hard = ChunkHardRefusal(job); !hard.empty()) {
        error = "--chunks: " + job.Name + ": " + hard;
        return false;
      }
    }
  }
  double totalWork = 0;
  for (const TCliJob& job : jobs) totalWork += std::max(job.ExpectedWork, 0.0);
  bool idleEncoder = false;
  for (size_t j = 0; j < jobs.size(); ++j) {
    const TCliJob& job = jobs[j];
    if (const std::string refusal = ChunkRefusal(job); !refusal.empty()) {
      if (!automatic) Note(job.Name + ": converted whole: " + refusal);
      continue;
    }
    const bool idle = EncoderLeavesCoresIdle(JobVideoEncoder(job), FCores);
    if (automatic) {
      if (job.InputDuration < kAutoChunksAtLeast * length) continue;
      // A file with most of the batch's work would run alone at the end.
      const bool alone = atOnce > 1 && job.ExpectedWork > totalWork / atOnce;
      if (FArgs.ShardCount == 0 && !idle && !alone) continue;
    }
    TVideoFrameTimes times;
    std::string problem;
    if (!ReadVideoFrameTimes(job.Inputs.front(), times, problem)) {
      if (!automatic) Note(job.Name + ": converted whole: " + problem);
      continue;
    }
    auto chunked = std::make_unique<TChunked>();
    chunked->Spans = PlanChunks(times, length);
    if (chunked->Spans.size() < 2) continue;
    chunked->Margin = std::max<int64_t>(SmallestFrameGap(times) / 4, 1);
    // The rest carries the sound and subtitles unless the text leaves both out.
    chunked->HasRest = times.OtherStreams > 0 && FirstOf(job.Output.Options, {"an"}).empty();
    const std::string local = LocalOutputPath(job.Output.FileName);
    chunked->Extension = fs::path(local).extension().string();
    if (chunked->Extension.empty()) chunked->Extension = ".mkv";
    chunked->Own.assign(chunked->Parts(), true);
    idleEncoder = idleEncoder || idle;
    FPlanned[j] = chunked.get();
    FFiles.push_back(std::move(chunked));
  }

  // The work dealt out among the tasks, unit by unit in the order of the sorted file names; a
  // file that is no job (unreadable, set aside) is a unit too, so that without chunks the
  // slices are those of ShardFiles.
  std::vector<bool> keep(jobs.size(), true);
  if (FArgs.ShardCount > 0) {
    std::vector<std::string> files = FArgs.Files;
    std::sort(files.begin(), files.end());
    std::map<std::string, std::vector<size_t>> jobsOf;
    for (size_t j = 0; j < jobs.size(); ++j)
      if (!jobs[j].Inputs.empty()) jobsOf[jobs[j].Inputs.front()].push_back(j);
    size_t unit = 0;
    for (const std::string& file : files) {
      auto found = jobsOf.find(file);
      if (found == jobsOf.end() || found->second.empty()) {
        ++unit;
        continue;
      }
      const size_t j = found->second.front();
      found->second.erase(found->second.begin());
      if (TChunked* chunked = FPlanned[j]) {
        bool any = false;
        for (size_t part = 0; part < chunked->Parts(); ++part) {
          chunked->Own[part] = OwnUnit(unit++, FArgs.ShardIndex, FArgs.ShardCount);
          any = any || chunked->Own[part];
        }
        keep[j] = any;
      } else {
        keep[j] = OwnUnit(unit++, FArgs.ShardIndex, FArgs.ShardCount);
      }
    }
  }
  std::vector<TCliJob> kept;
  std::vector<TChunked*> planned;
  for (size_t j = 0; j < jobs.size(); ++j) {
    if (!keep[j]) continue;
    kept.push_back(std::move(jobs[j]));
    planned.push_back(FPlanned[j]);
  }
  jobs = std::move(kept);
  FPlanned = std::move(planned);
  // Chunks of an encoder that leaves cores idle run one per core.
  if (idleEncoder && FArgs.Jobs == 0) atOnce = std::max<int>(atOnce, static_cast<int>(FCores));
  return true;
}

std::vector<TCliResult> TChunkedBatch::Run(TCliRunner& runner, const std::vector<TCliJob>& jobs, int atOnce) {
  if (std::none_of(FPlanned.begin(), FPlanned.end(), [](const TChunked* c) { return c != nullptr; }))
    return runner.Run(jobs, atOnce);
  const auto started = std::chrono::steady_clock::now();
  std::vector<TCliResult> results(jobs.size());
  struct TPart {
    size_t Job;
    size_t Part;  // of the file's parts; for a whole job unused
    bool Whole;
  };
  std::vector<TCliJob> work;
  std::vector<TPart> parts;
  std::vector<std::unique_ptr<TChunkFolder>> folders(jobs.size());
  std::vector<size_t> encoded(jobs.size(), 0), reused(jobs.size(), 0);  // chunks, by job
  std::vector<std::string> failures(jobs.size());
  for (size_t j = 0; j < jobs.size(); ++j) {
    const TCliJob& job = jobs[j];
    TCliResult& r = results[j];
    r.Name = job.Name;
    r.Input = job.Inputs.empty() ? std::string() : job.Inputs.front();
    r.Output = job.Output.FileName;
    r.RequestedOutput = job.RequestedOutput;
    r.TotalDuration = job.InputDuration;
    r.HasOptions = true;
    r.Options = job.Output.Options;
    const TChunked* chunked = FPlanned[j];
    if (!chunked) {
      work.push_back(job);
      parts.push_back({j, 0, true});
      continue;
    }
    std::string cuts;
    for (const TChunkSpan& span : chunked->Spans) cuts += (cuts.empty() ? "" : " ") + SecondsText(span.Start);
    TChunkManifest manifest;
    std::string error;
    bool reusable = false;
    if (SourceManifest(job.Inputs.front(), job.InputOptions, job.Output.Options, cuts, manifest, error))
      folders[j] = TChunkFolder::Open(LocalOutputPath(job.Output.FileName), manifest, reusable, error);
    if (!folders[j]) {
      failures[j] = error;
      continue;
    }
    for (size_t part = 0; part < chunked->Parts(); ++part) {
      if (!chunked->Own[part]) continue;
      const std::string name = PartName(part, chunked->Spans.size(), chunked->Extension);
      if (reusable && folders[j]->Finished(name)) {
        if (part < chunked->Spans.size()) ++reused[j];
        continue;
      }
      const std::string path = folders[j]->FileIn(name);
      if (part == chunked->Spans.size()) {
        work.push_back(RestJob(job, path));
        work.back().Name = job.Name + " [sound]";
        work.back().ExpectedWork = job.ExpectedWork < 0 ? -1 : job.ExpectedWork / 50;
      } else {
        const TChunkSpan& span = chunked->Spans[part];
        work.push_back(ChunkJob(job, span, part == 0, chunked->Margin, path));
        work.back().Name = job.Name + " [" + std::to_string(part + 1) + "/" + std::to_string(chunked->Spans.size()) + "]";
        const double share = chunked->Spans.size() ? 1.0 / static_cast<double>(chunked->Spans.size()) : 1.0;
        work.back().ExpectedWork = job.ExpectedWork < 0 ? -1 : job.ExpectedWork * share;
      }
      parts.push_back({j, part, false});
    }
  }

  // A part is recorded as finished the moment its job ends, so that a kill loses only the parts
  // that were running.
  runner.SetOnJobEnded([&](size_t index, const TCliResult& r) {
    const TPart& part = parts[index];
    if (part.Whole || !folders[part.Job]) return;
    const TChunked* chunked = FPlanned[part.Job];
    if (r.State == TCliResult::TState::Finished &&
        folders[part.Job]->MarkFinished(PartName(part.Part, chunked->Spans.size(), chunked->Extension), r.Lossless)) {
      if (part.Part < chunked->Spans.size()) ++encoded[part.Job];  // the chunks; the rest is no chunk
    } else if (failures[part.Job].empty() && r.State != TCliResult::TState::Stopped) {
      failures[part.Job] = work[index].Name + ": " + (r.Message.empty() ? "conversion failed" : r.Message);
    }
  });
  const std::vector<TCliResult> ran = work.empty() ? std::vector<TCliResult>() : runner.Run(work, atOnce);
  runner.SetOnJobEnded(nullptr);
  // A stop, or a hold (no new jobs) that kept parts from starting.
  const bool stopped = runner.Stopped() || runner.HeldBack() || Interrupted().load();

  for (size_t index = 0; index < ran.size(); ++index)
    if (parts[index].Whole) results[parts[index].Job] = ran[index];
  for (size_t j = 0; j < jobs.size(); ++j) {
    const TChunked* chunked = FPlanned[j];
    if (!chunked) continue;
    TCliResult& r = results[j];
    r.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    r.Started = encoded[j] > 0 || reused[j] > 0;
    bool assembled = false;
    const size_t total = chunked->Parts();
    if (!failures[j].empty()) {
      r.State = TCliResult::TState::Failed;
      r.Message = failures[j];
    } else if (stopped) {
      r.State = TCliResult::TState::Stopped;
      r.Message = "stopped; the finished chunks are kept for the next run";
    } else {
      size_t finished = 0;
      std::vector<std::string> verdicts;
      for (size_t part = 0; part < total; ++part) {
        verdicts.emplace_back();
        if (folders[j]->Finished(PartName(part, chunked->Spans.size(), chunked->Extension), &verdicts.back()))
          ++finished;
      }
      r.State = TCliResult::TState::Finished;
      if (finished < total && FArgs.ShardCount == 0) {
        // Every part was this run's: one that is not finished failed without saying so.
        r.State = TCliResult::TState::Failed;
        r.Message = std::to_string(total - finished) + " of " + std::to_string(total) + " parts are not finished";
      } else if (finished < total) {
        r.Message = std::to_string(finished) + " of " + std::to_string(total) +
                    " parts are finished; the task that finishes the last one assembles the file";
      } else if (!folders[j]->LockAssembly()) {
        r.Message = "another task assembles the file";
      } else {
        TJoinRequest request;
        for (size_t part = 0; part < chunked->Spans.size(); ++part)
          request.Video.push_back({folders[j]->FileIn(PartName(part, chunked->Spans.size(), chunked->Extension)),
                                   chunked->Spans[part].Start - chunked->Spans.front().Start});
        if (chunked->HasRest)
          request.Rest = folders[j]->FileIn(PartName(chunked->Spans.size(), chunked->Spans.size(), chunked->Extension));
        request.Output = jobs[j].Output.FileName;
        request.Format = LastValue(jobs[j].Output.Options, "f");
        request.MuxerFlags = LastValue(jobs[j].Output.Options, "movflags");
        request.Existing = jobs[j].Output.Existing;
        request.Stop = &Interrupted();
        const TJoinResult joined = JoinChunks(request);
        if (joined.Published) {
          assembled = true;
          r.Lossless = JoinedLossless(verdicts, chunked->Spans.size());
          r.Output = joined.Path;
          r.Published = true;
          r.MediaDuration = jobs[j].InputDuration > 0 ? jobs[j].InputDuration : 0;
          std::error_code ec;
          r.OutputSize = static_cast<int64_t>(fs::file_size(joined.Path, ec));
          if (ec) r.OutputSize = -1;
          folders[j]->Remove();
        } else {
          r.State = Interrupted().load() ? TCliResult::TState::Stopped : TCliResult::TState::Failed;
          r.Message = "joining the chunks: " + joined.Error;
        }
      }
    }
    if (!assembled) r.Output.clear();
    r.ReportMembers.emplace_back("chunks", ChunksJson(chunked->Spans.size(), encoded[j], reused[j], assembled));
  }
  return results;
}

}  // namespace tellamo

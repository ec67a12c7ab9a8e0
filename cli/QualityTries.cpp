#include "cli/QualityTries.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <system_error>

#include "profiles/PassPlan.h"

namespace tellamo {

namespace fs = std::filesystem;

namespace {

TQualityTry TryOf(const TCliResult& r) {
  TQualityTry t;
  t.Quality = r.Quality;
  t.Bytes = r.WrittenSize;
  return t;
}

constexpr double kAssumedRate = 30;

bool OverCap(const TCliResult& r, const TQualityGoals& goals) {
  return goals.MaxSize > 0 && r.State == TCliResult::TState::Failed && r.WrittenSize > goals.MaxSize;
}

// The value after the last `key` in `text`, or "".
std::string ValueAfter(const std::string& text, const std::string& key) {
  const size_t at = text.rfind(key);
  if (at == std::string::npos) return {};
  const size_t start = at + key.size();
  const size_t end = text.find(' ', start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// A try's result in the place of the one before: the job's names stay, the times add up.
void TakeTry(TCliResult& result, TCliResult next) {
  next.Name = result.Name;
  next.RequestedOutput = result.RequestedOutput;
  next.Input = result.Input;
  next.Seconds += result.Seconds;
  result = std::move(next);
}

// Runs `attempt` into a hidden file beside the kept output `result` (TryFileName); when
// `better` says so of its result, the file takes the output's name and `result` the try's, else
// the file goes. True when it was taken.
bool TryBeside(TCliJob attempt, TCliResult& result, std::vector<TQualityTry>& tries, const TTryRun& runTry,
               const std::function<bool(const TCliResult&)>& better) {
  const std::string kept = result.Output;
  attempt.Output.FileName = TryFileName(kept, static_cast<int>(tries.size()) + 1);
  attempt.RequestedOutput = attempt.Output.FileName;
  attempt.Output.Existing = TExistingPolicy::Rename;
  TCliResult r = runTry(attempt);
  tries.push_back(TryOf(r));
  const bool done = r.State == TCliResult::TState::Finished && r.Published && !r.Output.empty();
  if (done && better(r) && std::rename(r.Output.c_str(), kept.c_str()) == 0) {
    r.Output = kept;
    TakeTry(result, std::move(r));
    return true;
  }
  if (r.Published && !r.Output.empty()) ::unlink(r.Output.c_str());
  result.Seconds += r.Seconds;
  return false;
}

// The cap's tries: while the output is over the cap (and so was not kept), again at the bit rate
// that its size calls for; then, while a kept output is well below the cap, beside it at a higher
// bit rate, a larger one that fits taking its place. Returns the index of the kept try.
size_t TriesUnderCap(const TCliJob& job, TCliJob& current, TCliResult& result, std::vector<TQualityTry>& tries,
                     const TTryRun& runTry, const std::atomic<bool>& interrupted) {
  const TQualityGoals& goals = job.Goals;
  const int64_t duration = job.InputDuration > 0 ? job.InputDuration : result.MediaDuration;
  const auto nextBitrate = [&](int64_t& video) {
    video = BitrateValue(VideoBitrateText(current.Output.Options));
    return BitrateTowardsCap(video, result.WrittenSize, goals.MaxSize, JobAudioBitrate(current), duration);
  };
  while (OverCap(result, goals) && static_cast<int>(tries.size()) < kCapTries && !interrupted.load()) {
    int64_t video = 0;
    const int64_t next = nextBitrate(video);
    if (next <= 0) {
      result.Message += video > 0 ? "; no video bit rate is left under the cap"
                                  : "; the option text has no video bit rate (-b:v) to lower";
      return tries.size();
    }
    current.Output.Options = WithVideoBitrate(current.Output.Options, next);
    TakeTry(result, runTry(current));
    tries.push_back(TryOf(result));
  }
  size_t kept = tries.size() - 1;
  const auto wellBelow = [&goals](const TCliResult& r) {
    return r.WrittenSize >= 0 && static_cast<double>(r.WrittenSize) < kCapFillWanted * static_cast<double>(goals.MaxSize);
  };
  while (goals.MaxSize > 0 && result.State == TCliResult::TState::Finished && result.Published && wellBelow(result) &&
         static_cast<int>(tries.size()) < kCapTries && !interrupted.load()) {
    int64_t video = 0;
    const int64_t next = nextBitrate(video);
    if (next <= video) break;
    TCliJob attempt = current;
    attempt.Output.Options = WithVideoBitrate(current.Output.Options, next);
    const int64_t before = result.WrittenSize;
    if (!TryBeside(attempt, result, tries, runTry,
                   [&](const TCliResult& r) { return r.WrittenSize > before && r.WrittenSize <= goals.MaxSize; }))
      break;  // over the cap or no larger: what was kept stays
    current.Output.Options = attempt.Output.Options;
    kept = tries.size() - 1;
  }
  return kept;
}

}  // namespace

void SetQualityGoals(std::vector<TCliJob>& jobs, const TQualityGoals& goals, bool qualityCheck) {
  for (TCliJob& job : jobs) {
    job.Goals = goals;
    job.Output.MaxSize = goals.MaxSize;
    job.Output.QualityCheck = qualityCheck || goals.MinSsim > 0;
  }
}

int64_t JobAudioBitrate(const TCliJob& job) {
  const std::string& text = job.Output.Options;
  if ((text + " ").find(" -an ") != std::string::npos) return 0;
  const int64_t given = BitrateValue(ValueAfter(text, " -b:a "));
  return given > 0 ? given : 128000;
}

std::vector<TCliResult> PlanSizeCaps(std::vector<TCliJob>& jobs, const std::map<std::string, TSourceFacts>& facts) {
  std::vector<TCliResult> refused;
  std::vector<TCliJob> kept;
  for (TCliJob& job : jobs) {
    const auto found = job.Inputs.empty() ? facts.end() : facts.find(job.Inputs.front());
    const int64_t duration = job.InputDuration > 0 ? job.InputDuration
                             : found != facts.end() ? found->second.Duration
                                                    : -1;
    if (job.Goals.MaxSize > 0 && duration > 0) {
      const TSourceFacts* f = found != facts.end() ? &found->second : nullptr;
      // The frame rate is not probed: 30 pictures a second stands for it.
      const int64_t lowest = f && f->Width > 0 ? LowestUsefulVideoBitrate(f->Width, f->Height, kAssumedRate) : 16000;
      const int64_t audio = f && f->Probed && f->Audio.empty() ? 0 : JobAudioBitrate(job);
      const int64_t smallest = SmallestSizeFor(duration, audio, lowest, kAssumedRate);
      if (smallest <= job.Goals.MaxSize) {
        // A text that gives the video a bit rate aims at the cap.
        const int64_t video = VideoBitrateForCap(job.Goals.MaxSize, duration, audio, kAssumedRate);
        if (!VideoBitrateText(job.Output.Options).empty())
          job.Output.Options = WithVideoBitrate(job.Output.Options, std::max(video, lowest));
      } else {
        TCliResult r;
        r.Name = job.Name;
        r.Input = job.Inputs.empty() ? std::string() : job.Inputs.front();
        r.RequestedOutput = job.RequestedOutput;
        r.State = TCliResult::TState::Failed;
        r.Message = ImpossibleCapText(r.Input, job.Goals.MaxSize, smallest);
        r.HasOptions = true;
        r.Options = job.Output.Options;
        refused.push_back(std::move(r));
        continue;
      }
    }
    kept.push_back(std::move(job));
  }
  jobs = std::move(kept);
  return refused;
}

std::string TryFileName(const std::string& published, int n) {
  const fs::path path(published);
  const std::string name = "." + path.stem().string() + ".tellamo-try" + std::to_string(n) + path.extension().string();
  return (path.parent_path() / name).string();
}

void PursueQualityGoals(const TCliJob& job, TCliResult& result, const TTryRun& runTry,
                        const std::atomic<bool>& interrupted) {
  const TQualityGoals& goals = job.Goals;
  if (goals.Empty()) return;
  std::vector<TQualityTry> tries{TryOf(result)};
  TCliJob current = job;
  size_t best = TriesUnderCap(job, current, result, tries, runTry, interrupted);

  const double floor = goals.MinSsim;
  const bool belowFloor = floor > 0 && result.State == TCliResult::TState::Finished && result.Published &&
                          result.Quality.Measured && result.Quality.Ssim < floor;
  if (belowFloor) {
    // The first output keeps its name; a better try takes it over, a worse one goes.
    double last = result.Quality.Ssim;
    while (static_cast<int>(tries.size()) < kFloorTries && result.Quality.Ssim < floor && !interrupted.load()) {
      const std::string options = HigherQualityOptions(current.Output.Options, last, floor);
      if (options.empty()) break;
      current.Output.Options = options;
      const double before = result.Quality.Ssim;
      const bool taken = TryBeside(current, result, tries, runTry, [before](const TCliResult& r) {
        return r.Quality.Measured && r.Quality.Ssim > before;
      });
      if (taken) best = tries.size() - 1;
      if (tries.back().Quality.Measured) last = tries.back().Quality.Ssim;
    }
    if (result.Quality.Ssim < floor) {
      result.BelowFloor = true;
      result.Message = BelowFloorText(result.Quality.Ssim, floor);
    }
  }
  if (result.State != TCliResult::TState::Finished) best = tries.size();  // none kept
  if (best < tries.size()) tries[best].Kept = true;
  result.Tries = std::move(tries);
}

}  // namespace tellamo

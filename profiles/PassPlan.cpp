/*
 * Plans output runs and adjusts the bit rate between them. PlanPasses picks the kind of run from
 * the settings and the final option text and, for Statistics or Measured, makes the private folder
 * the first run writes into. After that run, SecondPassOptions measures a Measured plan's first
 * file and uses VideoBitrateText, CorrectedBitrate and WithVideoBitrate to rewrite the final
 * text's bit rate. SizeOvershoot checks the finished file against the target size.
 * RemovePassFolder clears the folder once the output ends.
 */
#include "profiles/PassPlan.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "profiles/PrivateFolders.h"
#include "runtime/OutputFiles.h"

namespace tellamo {

namespace fs = std::filesystem;

// rfind makes the last " -b:v " win, and the value runs to the next space or to the end. For
// example, " -c:v libx264 -b:v 800k -maxrate 1M" gives "800k", and valueStart points at its '8'.
std::string VideoBitrateText(const std::string& text, size_t* valueStart) {
  const std::string key = " -b:v ";
  const size_t at = text.rfind(key);
  if (at == std::string::npos) return {};
  const size_t start = at + key.size();
  const size_t end = text.find(' ', start);
  if (valueStart) *valueStart = start;
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TPassPlan PlanPasses(const TFormatSettings& s, const std::string& finalOptions, const std::string& finalOutput,
                     int64_t durationUs) {
  TPassPlan plan;
  const std::string local = LocalOutputPath(finalOutput);
  // Without a local output or without video, the plan stays One with an empty Folder, so
  // RemovePassFolder has nothing to remove.
  if (local.empty() || s.NoVideo) return plan;
  const TEncoderTraits traits = VideoEncoderTraits(s.VideoCodecName);
  const int64_t aimed = BitrateValue(VideoBitrateText(finalOptions));
  TPassKind kind = TPassKind::One;
  // Statistics is checked before Measured. Measured needs a positive aim and a known length,
  // because SecondPassOptions divides by the length and CorrectedBitrate returns 0 for no aim.
  if (UsesTwoPasses(s))
    kind = TPassKind::Statistics;
  else if (s.RateControl == "Size" && traits.HasBitrate && !traits.TwoPass && aimed > 0 && durationUs > 0)
    kind = TPassKind::Measured;
  if (kind == TPassKind::One) return plan;

  // The folder is made before Kind is set, so a failure leaves Kind at One with the reason in
  // Error.
  plan.Folder = MakePrivateFolder(PassFolderKind(), plan.Error);
  if (plan.Folder.empty()) return plan;
  plan.Kind = kind;
  // The first run's file keeps the final output's extension, so it is written in the same
  // container.
  const std::string extension = fs::path(local).extension().string();
  if (kind == TPassKind::Statistics) {
    // Both passes get the same log prefix, so the second pass reads the statistics the first one
    // wrote.
    const std::string logPrefix = plan.Folder + "/stats";
    plan.FirstOptions = FirstPassText(finalOptions);
    plan.FirstWords = PassOptions(s, 1, logPrefix);
    plan.FirstOutput = plan.Folder + "/first-run" + extension;
    plan.SecondWords = PassOptions(s, 2, logPrefix);
  } else {
    // The video alone, in the final container, so that its size is what the second run's video
    // will take up give or take the encoder's stray.
    plan.FirstOptions = finalOptions + " -an -sn";
    plan.FirstOutput = plan.Folder + "/measured" + extension;
    plan.AimedBitrate = aimed;
    plan.Duration = durationUs;
  }
  return plan;
}

int64_t CorrectedBitrate(int64_t aimed, int64_t reached) {
  if (aimed <= 0) return 0;
  if (reached <= 0) return aimed;
  // The encoder's one-pass rate control strays by up to about a sixth either way on test
  // pictures, and keeps roughly the same stray at a nearby rate: dividing it out lands the
  // second run within a few percent of the aim; 2 % below keeps the file under the size.
  const double stray = std::clamp(static_cast<double>(reached) / static_cast<double>(aimed), 0.5, 2.0);
  // For example, with an aim of 1000000 that reached 1200000, the stray is 1.2 and the result is
  // 1000000 / 1.2 * 0.98 = 816666. If it reached 3000000, the clamp holds the stray at 2.0, giving
  // 490000.
  return static_cast<int64_t>(static_cast<double>(aimed) / stray * 0.98);
}

std::string WithVideoBitrate(const std::string& text, int64_t bitsPerSecond) {
  size_t start = 0;
  const std::string old = VideoBitrateText(text, &start);
  if (old.empty()) return text;
  std::string out = text;
  // The rate is written in whole kbit/s, truncated, with a floor of 1. For example, 816666 becomes
  // "816k" and 500 becomes "1k".
  out.replace(start, old.size(), std::to_string(std::max<int64_t>(bitsPerSecond / 1000, 1)) + "k");
  return out;
}

std::string SecondPassOptions(const TPassPlan& plan, const std::string& finalOptions, std::string& error) {
  switch (plan.Kind) {
    case TPassKind::One:
    case TPassKind::Statistics: return finalOptions;
    case TPassKind::Measured: break;
  }
  std::error_code ec;
  const auto bytes = fs::file_size(plan.FirstOutput, ec);
  // An empty file or a length of zero would make the reached rate zero or infinite.
  if (ec || bytes == 0 || plan.Duration <= 0) {
    error = "the first run left no video to measure (" + plan.FirstOutput + ")";
    return {};
  }
  const double seconds = static_cast<double>(plan.Duration) / 1e6;
  // The whole file counts, container overhead included. For example, 10000000 bytes over 100 s
  // gives 800000 bits per second.
  const auto reached = static_cast<int64_t>(static_cast<double>(bytes) * 8 / seconds);
  return WithVideoBitrate(finalOptions, CorrectedBitrate(plan.AimedBitrate, reached));
}

std::string SizeOvershoot(const TFormatSettings& s, int64_t bytes) {
  if (s.RateControl != "Size" || s.NoVideo || bytes < 0) return {};
  // TargetSize is read as decimal megabytes. Text that is not a number reads as 0, and the check
  // below turns that into "".
  const double megabytes = std::strtod(s.TargetSize.c_str(), nullptr);
  if (!(megabytes > 0)) return {};
  // For example, "10" gives a limit of 10000000 bytes. The 0.5 rounds to the nearest byte.
  const auto limit = static_cast<int64_t>(megabytes * 1e6 + 0.5);
  if (bytes <= limit) return {};
  return std::to_string(bytes) + " bytes is above the target size of " + std::to_string(limit) + " bytes";
}

int RemoveStalePassFolders(const std::string& temporaryFolder) {
  return RemoveStalePrivateFolders(PassFolderKind(), temporaryFolder);
}

void RemovePassFolder(const TPassPlan& plan) {
  if (plan.Folder.empty()) return;
  std::error_code ec;
  // Errors go into ec and are dropped, so removal never throws.
  fs::remove_all(plan.Folder, ec);
}

}  // namespace tellamo

// libFuzzer target: option texts through SplitOptionText, FirstUntrustedOption and ParseOptions,
// then the per-stream lookups that opening files would make. Any crash, leak, hang or exception
// other than FFmpegException is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/OptionTrust.h"
#include "fuzz/FuzzJob.h"

using namespace tellamo;

namespace {

// The split and the trust check that a text from a preset or a saved queue goes through.
void SplitAndCheckTrust(const std::string& text) {
  std::vector<std::string> tokens;
  try {
    tokens = TFFmpegOptions::SplitOptionText(text);
  } catch (const FFmpegException&) {
    return;  // a quote left open
  }
  if (tokens.empty() || !tokens.back().empty()) std::abort();  // the closing empty token
  (void)FirstUntrustedOption(tokens);
}

void LookUpPerStreamValues(TFuzzJob& job) {
  const AVFormatContext* ctx = job.Finput_files[0]->ctx.get();
  try {
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
      std::string codec;
      int rate = 0;
      int64_t frames = 0;
      double q = 0;
      float vol = 0;
      job.MatchPerStreamOption(job.FOptionsContext.codec_names, ctx, ctx->streams[i], codec);
      job.MatchPerStreamOption(job.FOptionsContext.audio_sample_rate, ctx, ctx->streams[i], rate);
      job.MatchPerStreamOption(job.FOptionsContext.max_frames, ctx, ctx->streams[i], frames);
      job.MatchPerStreamOption(job.FOptionsContext.qscale, ctx, ctx->streams[i], q);
      job.MatchPerStreamOption(job.FOptionsContext.rematrix_volume, ctx, ctx->streams[i], vol);
      (void)job.FilterCodecOpts(AV_CODEC_ID_MPEG4, true, ctx, ctx->streams[i], nullptr);
    }
  } catch (const FFmpegException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  QuietLibraries();
  const bool halt = data[0] & 1;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  SplitAndCheckTrust(text);
  // -vhook loads and runs shared objects named by the text: not something to parse here.
  if (text.find("vhook") != std::string::npos) return 0;

  TFuzzJob job;
  job.HaltOnInvalidOption = halt;
  try {
    job.ParseOptions(text);
  } catch (const FFmpegException&) {
  }
  // What input and output set-up would do with the collected values.
  LookUpPerStreamValues(job);
  job.ResetOptions(job.FOptionsContext, true);
  QuietLibraries();
  return 0;
}

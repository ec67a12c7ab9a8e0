#pragma once
// Shared helpers of the option, map, preset and hook tests: a job with its protected parts
// opened up, a log recorder, and hand-made format contexts with chosen streams.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/FFmpegOptions.h"
#include "runtime/FFLog.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

using namespace tellamo;

namespace tellamo::testing {

class TTestOptionsJob : public TFFmpegOptions {
 public:
  using TFFmpegOptions::FLastErrMsg;
  using TFFmpegOptions::SetOptionDefaults;

  int HookBitsCalls = 0;
  time_t FixedNow = 0;

  // Adds an input record for a context the test made (a hand-made one or an opened file).
  void AddInput(AVFormatContext* ctx) {
    auto file = std::make_unique<TInputFile>();
    file->ist_index = Fnb_input_streams();
    file->nb_streams = static_cast<int>(ctx->nb_streams);
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
      auto ist = std::make_unique<TInputStream>();
      ist->file_index = Fnb_input_files();
      ist->st = ctx->streams[i];
      Finput_streams.push_back(std::move(ist));
    }
    file->ctx.reset(ctx);
    Finput_files.push_back(std::move(file));
  }

 protected:
  void SetHookBitsPixel(int bits) override {
    ++HookBitsCalls;
    TFFmpegOptions::SetHookBitsPixel(bits);
  }
  time_t LocalNow() const override { return FixedNow ? FixedNow : TFFmpegOptions::LocalNow(); }
};

// Records the engine log for the life of the object.
class TLogRecorder {
 public:
  struct Line {
    TLogLevel level;
    std::string text;
  };
  TLogRecorder() {
    FPrevLevel = FFLogger().LogLevel();
    FFLogger().SetTriggerEventInMainThread(false);
    FFLogger().SetLogLevel(llDebug);
    FFLogger().SetOnLog([this](const void*, uint32_t, TLogLevel level, const std::string& msg) {
      lines.push_back({level, msg});
    });
  }
  ~TLogRecorder() {
    FFLogger().SetOnLog(nullptr);
    FFLogger().SetLogLevel(FPrevLevel);
  }
  bool Has(TLogLevel level, const std::string& part) const {
    for (const Line& l : lines)
      if (l.level == level && l.text.find(part) != std::string::npos) return true;
    return false;
  }
  bool HasText(const std::string& part) const {
    for (const Line& l : lines)
      if (l.text.find(part) != std::string::npos) return true;
    return false;
  }
  std::vector<Line> lines;

 private:
  TLogLevel FPrevLevel;
};

// Keeps the libraries' log level of the test's start and restores it.
class TAVLogLevelGuard {
 public:
  TAVLogLevelGuard() : FLevel(av_log_get_level()) {}
  ~TAVLogLevelGuard() { av_log_set_level(FLevel); }

 private:
  int FLevel;
};

// A format context with streams of the given types (no file behind it). Audio streams are
// stereo; video streams get `rate` as their frame rate.
inline AVFormatContext* MakeContext(const std::vector<AVMediaType>& types, AVRational rate = {25, 1}) {
  AVFormatContext* ctx = avformat_alloc_context();
  for (AVMediaType t : types) {
    AVStream* st = avformat_new_stream(ctx, nullptr);
    st->codecpar->codec_type = t;
    if (t == AVMEDIA_TYPE_AUDIO) av_channel_layout_default(&st->codecpar->ch_layout, 2);
    if (t == AVMEDIA_TYPE_VIDEO) {
      st->r_frame_rate = rate;
      st->avg_frame_rate = rate;
    }
  }
  return ctx;
}

struct TContextDeleter {
  void operator()(AVFormatContext* p) const { avformat_free_context(p); }
};
using TContextPtr = std::unique_ptr<AVFormatContext, TContextDeleter>;

}  // namespace tellamo::testing

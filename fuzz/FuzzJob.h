#pragma once
// The job the fuzz targets parse into: one hand-made input (video, two stereo audio streams,
// a subtitle stream and a program) so that maps and targets have something to look at.
#include "engine/FFmpegOptions.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

using namespace tellamo;

class TFuzzJob : public TFFmpegOptions {
 public:
  TFuzzJob() {
    AVFormatContext* ctx = avformat_alloc_context();
    const AVMediaType types[] = {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE};
    for (AVMediaType t : types) {
      AVStream* st = avformat_new_stream(ctx, nullptr);
      st->codecpar->codec_type = t;
      if (t == AVMEDIA_TYPE_AUDIO) av_channel_layout_default(&st->codecpar->ch_layout, 2);
      if (t == AVMEDIA_TYPE_VIDEO) st->r_frame_rate = AVRational{25, 1};
    }
    av_new_program(ctx, 1);
    av_program_add_stream_index(ctx, 1, 1);
    av_program_add_stream_index(ctx, 1, 0);
    auto file = std::make_unique<TInputFile>();
    file->nb_streams = static_cast<int>(ctx->nb_streams);
    file->ctx.reset(ctx);
    Finput_files.push_back(std::move(file));
  }
};

// Library messages would only slow the run down.
inline void QuietLibraries() {
  av_log_set_level(AV_LOG_QUIET);
}

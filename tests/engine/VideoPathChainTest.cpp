// The video path on a real file: decoding, the output's filter chain with a scale step and a
// native stage, encoding and the drain at the end; and chain set-up failures.
#include <gtest/gtest.h>

#include <cstring>

#include "PathTestSupport.h"
#include "common/Fixtures.h"
#include "engine/VideoPath.h"
#include "filters/FilterRegistry.h"

using namespace tellamo;

using namespace tellamo::testing;

namespace {

struct TDecodeRun {
  TFakePathHost host;
  TInputStream* ist = nullptr;
  TOutputStream* ost = nullptr;
  std::unique_ptr<TVideoPath> path;
  std::string error;
  int buildResult = 0;

  // Opens the 320x240 fixture and prepares a rawvideo yuv420p output of w x h with `filters`.
  TDecodeRun(int w, int h, const std::string& filters, const std::string& file = VideoOnlyMp4()) {
    // Registers the native filters before any chain is built, so that a name such as "nativeeq" in
    // `filters` can be resolved.
    RegisterNativeFilters();
    AVFormatContext* ctx = nullptr;
    EXPECT_EQ(avformat_open_input(&ctx, file.c_str(), nullptr, nullptr), 0);
    EXPECT_GE(avformat_find_stream_info(ctx, nullptr), 0);
    host.job.AddInput(ctx);
    ist = host.job.Finput_streams[0].get();
    ist->avdec = avcodec_find_decoder(ist->st->codecpar->codec_id);
    ist->dec_ctx.reset(avcodec_alloc_context3(ist->avdec));
    avcodec_parameters_to_context(ist->dec_ctx.get(), ist->st->codecpar);
    // The decoder reads packet timestamps in the stream's own time base.
    ist->dec_ctx->pkt_timebase = ist->st->time_base;
    EXPECT_GE(avcodec_open2(ist->dec_ctx.get(), ist->avdec, nullptr), 0);
    ist->decoding_needed = 1;
    ist->discard = 0;
    // Starts with no known next time, so the first decode call takes `ist->pts` as the picture's
    // time.
    ist->next_pts = AV_NOPTS_VALUE;
    ost = &host.AddOutput(
        *ist, "rawvideo",
        [&](AVCodecContext* c) {
          c->pix_fmt = AV_PIX_FMT_YUV420P;
          c->width = w;
          c->height = h;
          c->time_base = AVRational{1, 25};
        },
        false);
    ost->avfilter = filters;
    path = std::make_unique<TVideoPath>(host);
    // The encoder is opened only after the graph is built, because building sets the encoder's
    // width, height and sample aspect. A negative result leaves the encoder closed and `error`
    // filled, and `Run` must not be called then.
    buildResult = path->BuildVideoFilterGraph(*ist, *ost, error);
    if (buildResult >= 0) {
      EXPECT_GE(avcodec_open2(ost->enc_ctx.get(), ost->enc, nullptr), 0);
    }
  }

  // Runs every packet of the file through DecodeVideoPacket the way the loop does, then drains.
  void Run() {
    host.job.Fvideo_sync_method = 1;
    TPacketPtr pkt(av_packet_alloc());
    AVFormatContext* ctx = host.job.Finput_files[0]->ctx.get();
    // Mirrors the job loop. `ist->pts` advances from `next_pts` before each call. A real packet is
    // decoded once. A null packet is decoded again while `got` stays true, so every buffered frame
    // comes out.
    auto decode = [&](const AVPacket* p, int64_t pts, int64_t dts) {
      bool got = true;
      do {
        if (ist->next_pts == AV_NOPTS_VALUE) ist->next_pts = ist->pts;
        ist->pts = ist->next_pts;
        ASSERT_GE(path->DecodeVideoPacket(*ist, p, got, pts, dts), 0);
      } while (!p && got);
    };
    while (av_read_frame(ctx, pkt.get()) >= 0) {
      // Only the first stream is decoded; packets of other streams are still unreferenced.
      if (pkt->stream_index == 0) {
        // Times go from the stream's time base to microseconds, then shift by the file's start.
        // For example, a pts of 512 in 1/12800 gives 40000 µs.
        const int64_t dts = pkt->dts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE
                                                       : av_rescale_q(pkt->dts, ist->st->time_base, AV_TIME_BASE_Q);
        const int64_t pts = pkt->pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE
                                                       : av_rescale_q(pkt->pts, ist->st->time_base, AV_TIME_BASE_Q);
        // As the job's input offset does: the file starts at 0.
        const int64_t start = ctx->start_time == AV_NOPTS_VALUE ? 0 : ctx->start_time;
        decode(pkt.get(), pts == AV_NOPTS_VALUE ? pts : pts - start, dts == AV_NOPTS_VALUE ? dts : dts - start);
      }
      av_packet_unref(pkt.get());
    }
    // First the null packet drains the decoder, then the encoder is flushed, so the last pictures
    // reach `host.packets`.
    decode(nullptr, AV_NOPTS_VALUE, AV_NOPTS_VALUE);
    path->FlushVideoEncoder(host.File(), *ost);
  }

  // Averages the first width × height bytes of each packet, which is the Y plane of raw yuv420p.
  // It returns 0 when no packet was written.
  double MeanLuma() const {
    double sum = 0;
    size_t n = 0;
    const size_t lumaBytes = static_cast<size_t>(ost->enc_ctx->width) * ost->enc_ctx->height;
    for (const auto& p : host.packets) {
      for (size_t i = 0; i < lumaBytes; ++i) sum += p.data[i];
      n += lumaBytes;
    }
    return n ? sum / n : 0;
  }
};

// Without filters the chain holds one stage, the scale. With `nativeeq` that stage comes first. An
// 80x60 yuv420p picture is 4800 luma plus 2 × 1200 chroma, 7200 bytes. Packet times count 0 to 49
// in the encoder's 1/25 base.
TEST(VideoPathChain, ScaleAndNativeEqualizerOnADecodedFile) {
  TDecodeRun plain(80, 60, "");
  ASSERT_EQ(plain.buildResult, 0) << plain.error;
  ASSERT_NE(plain.path->FilterChain(*plain.ost), nullptr);
  EXPECT_EQ(plain.path->FilterChain(*plain.ost)->StageNames().size(), 1u);
  plain.Run();

  TDecodeRun bright(80, 60, "nativeeq=40:0");
  ASSERT_EQ(bright.buildResult, 0) << bright.error;
  const auto stages = bright.path->FilterChain(*bright.ost)->StageNames();
  ASSERT_EQ(stages.size(), 2u);
  EXPECT_NE(stages[0].find("scale=80:60"), std::string::npos) << stages[0];
  EXPECT_EQ(stages[1], "nativeeq");
  EXPECT_EQ(bright.ost->enc_ctx->width, 80);
  EXPECT_EQ(bright.ost->enc_ctx->height, 60);
  bright.Run();

  // 2 s at 25 fps into 25 fps: one packet per decoded frame, each a whole 80x60 picture.
  ASSERT_EQ(plain.host.packets.size(), 50u);
  ASSERT_EQ(bright.host.packets.size(), 50u);
  for (const auto& p : bright.host.packets) ASSERT_EQ(p.data.size(), 80u * 60 * 3 / 2);
  for (size_t i = 0; i < bright.host.packets.size(); ++i) EXPECT_EQ(bright.host.packets[i].pts, static_cast<int64_t>(i));
  EXPECT_GT(bright.MeanLuma(), plain.MeanLuma() + 10);
  EXPECT_EQ(bright.host.job.FState.Fnb_frames_drop, 0);
  EXPECT_EQ(bright.host.job.FState.Fnb_frames_dup, 0);
  EXPECT_EQ(bright.ist->frame_number, 50);
}

// 160x120 is a 4:3 picture. Showing it at 16:9 needs samples of (16/9) ÷ (4/3) = 4/3.
TEST(VideoPathChain, TheFrameAspectRatioSetsTheEncoderSampleAspect) {
  TDecodeRun wide(160, 120, "");
  ASSERT_EQ(wide.buildResult, 0);
  // Rebuild with a 16:9 frame on a 4:3 picture: the samples become 4:3 wide.
  wide.ost->frame_aspect_ratio = 16.0f / 9.0f;
  std::string error;
  ASSERT_EQ(wide.path->BuildVideoFilterGraph(*wide.ist, *wide.ost, error), 0);
  EXPECT_EQ(av_cmp_q(wide.ost->enc_ctx->sample_aspect_ratio, AVRational{4, 3}), 0);
}

TEST(VideoPathChain, AnUnknownFilterFailsWithTheFilterText) {
  TDecodeRun run(320, 240, "nosuchfilter=1");
  EXPECT_LT(run.buildResult, 0);
  // `rfind` at position 0 checks that the error text begins with this prefix. The failed build
  // keeps no chain.
  EXPECT_EQ(run.error.rfind("Error opening filters: ", 0), 0u) << run.error;
  EXPECT_EQ(run.path->FilterChain(*run.ost), nullptr);
}

TEST(VideoPathChain, TheInputHookDrawsIntoEveryDecodedPicture) {
  TDecodeRun run(320, 240, "");
  ASSERT_EQ(run.buildResult, 0);
  int calls = 0;
  // The hook gets each decoded picture with a count starting at 1. It paints a 40x40 white square
  // at 100–139 in the three-byte-per-pixel bitmap.
  run.host.videoHook[0] = [&](TBitmap& bmp, int number, int64_t, bool&, bool&) {
    EXPECT_EQ(number, ++calls);
    for (int y = 100; y < 140; ++y)
      for (int x = 100; x < 140; ++x) std::memset(bmp.Row(y) + x * 3, 255, 3);
  };
  run.Run();
  EXPECT_EQ(calls, 50);
  ASSERT_EQ(run.host.packets.size(), 50u);
  // Byte 120 × 320 + 120 is the luma at row 120, column 120, which lies inside the painted square.
  for (const auto& p : run.host.packets) EXPECT_GT(p.data[120 * 320 + 120], 200);
}

// A transport stream whose picture size changes from 160x120 to 96x64 after 0.4 s.
std::string SizeChangeTs() {
  // Joins two 0.4 s MPEG-TS files byte for byte. The second is offset by 0.4 s, so its times
  // continue the first's. At 25 fps that is about 10 + 10 pictures, and the test allows 18 to 22.
  const std::string dir = TempDir();
  const std::string a = dir + "/a.ts", b = dir + "/b.ts", ab = dir + "/ab.ts";
  const std::string common = " -c:v mpeg2video -g 5 -f mpegts ";
  EXPECT_EQ(RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -t 0.4" + common + ShellQuote(a)), 0);
  EXPECT_EQ(RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=96x64:rate=25 -t 0.4 -output_ts_offset 0.4" +
                       common + ShellQuote(b)),
            0);
  EXPECT_EQ(RunCommand("cat " + ShellQuote(a) + " " + ShellQuote(b) + " > " + ShellQuote(ab)), 0);
  return ab;
}

TEST(VideoPathChain, APictureSizeChangeKeepsTheEncoderSize) {
  // The recorder is created before the run so it catches the size-change message.
  TLogRecorder log;
  TDecodeRun run(160, 120, "nativeeq=10:0", SizeChangeTs());
  ASSERT_EQ(run.buildResult, 0) << run.error;
  run.Run();
  EXPECT_TRUE(log.Has(llInfo, "picture size changed from 160x120 to 96x64")) << "no size change seen";
  ASSERT_GE(run.host.packets.size(), 18u);
  EXPECT_LE(run.host.packets.size(), 22u);
  // Every packet keeps the first size, 160 × 120 × 3 / 2 = 28800 bytes, including those decoded
  // from the 96x64 part.
  for (const auto& p : run.host.packets) ASSERT_EQ(p.data.size(), 160u * 120 * 3 / 2);
}

}  // namespace

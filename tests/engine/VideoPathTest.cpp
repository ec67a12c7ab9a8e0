// The video path: frame-rate control, frame limits, forced key frames, the hook bitmap round
// trip, deinterlacing with input hooks, previews, the statistics file, pixel format choice.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "PathTestSupport.h"
#include "common/Fixtures.h"
#include "engine/VideoPath.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

using namespace tellamo;

using namespace tellamo::testing;

namespace {

// A yuv420p picture with luma `y` everywhere and neutral chroma.
TFramePtr MakePicture(int w, int h, int y, AVPixelFormat fmt = AV_PIX_FMT_YUV420P) {
  TFramePtr f(av_frame_alloc());
  f->format = fmt;
  f->width = w;
  f->height = h;
  // With alignment 0 the library chooses the row padding, so linesize may exceed w and every plane
  // has to be filled row by row through linesize rather than with one memset.
  EXPECT_GE(av_frame_get_buffer(f.get(), 0), 0);
  // Only the first w bytes of each luma row are set; any padding past them keeps whatever the
  // allocator left there.
  for (int r = 0; r < h; ++r) std::memset(f->data[0] + r * f->linesize[0], y, w);
  // Planes 1 and 2 are the half-size 4:2:0 chroma planes, sized by rounding up: 32x32 gives 16
  // rows of 16 bytes, and 33x33 would give 17 of 17. 128 is the neutral value, so the picture has
  // no colour.
  for (int p = 1; p < 3; ++p)
    for (int r = 0; r < (h + 1) / 2; ++r) std::memset(f->data[p] + r * f->linesize[p], 128, (w + 1) / 2);
  return f;
}

// Luma of (x, y) in a yuv420p rawvideo packet of width w.
int PacketLuma(const TFakePathHost::TWritten& p, int w, int x, int y) { return p.data[static_cast<size_t>(y) * w + x]; }

// One input stream and one output stream fed from it, both owned by the fake host, with a
// TVideoPath built over that host. The raw pointers point into the host, so they stay valid only
// while this setup lives.
struct TVideoSetup {
  TFakePathHost host;
  TInputStream* ist = nullptr;
  TOutputStream* ost = nullptr;
  std::unique_ptr<TVideoPath> path;

  TVideoSetup(AVRational inRate, AVRational encTb, const char* encoder = "rawvideo",
              const std::function<void(AVCodecContext*)>& more = nullptr, int w = 32, int h = 32) {
    // The input gets a 1/1000 time base and `inRate` as its frame rate. Tests then compare that
    // rate with the encoder time base `encTb` to get dups or drops.
    ist = &host.AddInput(AVMEDIA_TYPE_VIDEO, AVRational{1, 1000}, nullptr, inRate);
    // The callback fills the encoder context: yuv420p, the given size and the output time base.
    // `more` runs last, so a test can override any of these or add encoder options such as
    // max_b_frames.
    ost = &host.AddOutput(*ist, encoder, [&](AVCodecContext* c) {
      c->pix_fmt = AV_PIX_FMT_YUV420P;
      c->width = w;
      c->height = h;
      c->time_base = encTb;
      if (more) more(c);
    });
    // The path is made only after both streams exist on the host.
    path = std::make_unique<TVideoPath>(host);
  }
  // Encodes `picture` with the input clock at pts µs.
  int Encode(AVFrame* picture, int64_t pts) {
    // The path reads the input's clock from ist->pts, so it must be set before each call. Stepping
    // it by 40000 µs gives a 25 fps sequence.
    ist->pts = pts;
    int size = 0;
    // `size` is an out value that the path fills with the encoded size. It is 0 when nothing was
    // encoded.
    path->EncodeVideoFrame(host.File(), *ost, *ist, picture, size, 0);
    return size;
  }
};

// ---- frame-rate control ---------------------------------------------------------------------

TEST(VideoPathSync, FrameCountRules) {
  // Each row holds the sync method, the input time and duration in output ticks, the next output
  // pts before the call, the expected number of copies, and the output pts the function should
  // leave behind.
  struct TCase {
    int method;
    double ipts, duration;
    int64_t opts;
    int nb;
    int64_t optsAfter;
  };
  // Method 1 rounds ipts - opts + duration. Against 5, 8.6 gives 3.6 and 4 copies, 6.6 gives 2 and
  // 6.0 gives 1. A picture one whole frame behind (4.0), or 0.9 behind once its 0.3 duration
  // counts (3.8), is dropped, while 0.5 (4.5) or 0.4 behind (4.3 + 0.3) still gets one copy.
  // Method 2 writes at most one copy and moves opts up only when the picture is a frame ahead (6.0
  // makes opts 6, 5.5 leaves 5). Method 0 always writes one copy and sets opts to the rounded time
  // (7.4 gives 7, 2.6 gives 3).
  const TCase cases[] = {
      {2, 5.0, 0, 5, 1, 5},   {2, 5.5, 0, 5, 1, 5},  {2, 6.0, 0, 5, 1, 6}, {2, 4.3, 0, 5, 0, 5},
      {2, 3.8, 0, 5, 0, 5},   {2, 4.5, 0, 5, 1, 5},  {1, 7.0, 0, 5, 2, 5}, {1, 5.0, 2, 5, 2, 5},
      {1, 6.6, 0, 5, 2, 5},   {1, 3.0, 0, 5, 0, 5},  {1, 4.5, 0, 5, 1, 5}, {1, 6.0, 0, 5, 1, 5},
      {1, 4.0, 0, 5, 0, 5},   {1, 3.8, 0.3, 5, 0, 5}, {1, 4.3, 0.3, 5, 1, 5},
      {1, 8.6, 0, 5, 4, 5},   {0, 7.4, 0, 5, 1, 7},  {0, 2.6, 0, 5, 1, 3},
  };
  for (const TCase& c : cases) {
    // The function updates opts in place, so a copy is passed and then checked against optsAfter.
    int64_t opts = c.opts;
    EXPECT_EQ(VideoSyncFrameCount(c.method, c.ipts, c.duration, opts), c.nb)
        << "method " << c.method << " ipts " << c.ipts << " opts " << c.opts;
    EXPECT_EQ(opts, c.optsAfter) << "method " << c.method << " ipts " << c.ipts;
  }
}

TEST(VideoPathSync, TheGridLagIsMeasuredOnTheFirstPictureOnly) {
  // The first call measures the lag from its picture; later calls only subtract it. A time of 2.5
  // gives a lag of 0.5, its part after the tick, while 0.995 counts as timestamp rounding and a
  // negative time gives no lag.
  const struct {
    double first;     // the first picture's time, in ticks
    double lag;       // what every later time is moved back by
  } cases[] = {
      {0.5, 0.5}, {0.0, 0.0}, {0.25, 0.25}, {2.5, 0.5},
      {0.995, 0.0},  // rounding of the time stamps: no lag
      {-0.5, 0.0},   // before the output's start: no lag
  };
  for (const auto& c : cases) {
    // A fresh lag and flag for each case, because the lag is taken only while `set` is false.
    double lag = 0;
    bool set = false;
    EXPECT_DOUBLE_EQ(OutputGridTime(lag, set, c.first), c.first - c.lag) << c.first;
    EXPECT_TRUE(set);
    EXPECT_DOUBLE_EQ(lag, c.lag) << c.first;
    // The second call keeps the first picture's lag instead of measuring its own .25. For a first
    // time of 0.5 it returns 7.75 - 0.5 = 7.25.
    EXPECT_DOUBLE_EQ(OutputGridTime(lag, set, c.first + 7.25), c.first + 7.25 - c.lag) << c.first;
  }
}

TEST(VideoPathSync, PicturesHalfWayBetweenTicksGoOnTheGridWithoutHolesOrCopies) {
  // An output started (-ss 1) between two pictures: every picture lies half a frame after a tick.
  for (const int method : {1, 2}) {
    // Output start 1 s, pictures at 1.02 s + k × 40 ms. Relative to the start each picture lies 20
    // ms, half a 40 ms tick, past a tick. Subtracting that half-tick lag lands picture k exactly
    // on tick k, so neither method sees a gap or an overlap.
    TVideoSetup s({25, 1}, {1, 25});
    s.host.job.Fvideo_sync_method = method;
    s.host.File().start_time = 1000000;
    auto pic = MakePicture(32, 32, 50);
    for (int k = 0; k < 10; ++k) s.Encode(pic.get(), 1020000 + k * 40000LL);
    ASSERT_EQ(s.host.packets.size(), 10u) << "method " << method;
    for (int i = 0; i < 10; ++i) EXPECT_EQ(s.host.packets[i].pts, i) << "method " << method;
    EXPECT_EQ(s.host.job.FState.Fnb_frames_dup, 0) << "method " << method;
    EXPECT_EQ(s.host.job.FState.Fnb_frames_drop, 0) << "method " << method;
  }
  // Without a start the pictures keep their own times: the first one is not moved onto a tick.
  TVideoSetup plain({25, 1}, {1, 25});
  plain.host.job.Fvideo_sync_method = 2;
  auto pic = MakePicture(32, 32, 50);
  plain.Encode(pic.get(), 60000);  // 1.5 ticks
  ASSERT_EQ(plain.host.packets.size(), 1u);
  EXPECT_EQ(plain.host.packets[0].pts, 2);
}

TEST(VideoPathSync, TwentyFiveIntoFiftyWritesEveryFrameTwice) {
  // Each 40 ms picture covers two 20 ms output ticks, so method 1 writes it twice. Ten pictures
  // give 20 packets, 10 of them counted as dups.
  TVideoSetup s({25, 1}, {1, 50});
  s.host.job.Fvideo_sync_method = 1;
  TLogRecorder log;
  auto pic = MakePicture(32, 32, 50);
  // The returned size is one rawvideo yuv420p frame, 32 × 32 × 1.5 = 1536 bytes, even on calls
  // that write the picture twice.
  for (int k = 0; k < 10; ++k) EXPECT_EQ(s.Encode(pic.get(), k * 40000LL), 32 * 32 * 3 / 2);
  ASSERT_EQ(s.host.packets.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(s.host.packets[i].pts, i);
  EXPECT_EQ(s.host.job.FState.Fnb_frames_dup, 10);
  EXPECT_EQ(s.host.job.FState.Fnb_frames_drop, 0);
  EXPECT_TRUE(s.host.job.FState.FShowDupOrDrop);
  EXPECT_TRUE(log.Has(llVerbose, "*** 1 dup!"));
  // frame_number counts the frames written to the output, copies included.
  EXPECT_EQ(s.ost->frame_number, 20);
}

TEST(VideoPathSync, FiftyIntoTwentyFiveDropsEverySecondFrame) {
  // Each picture lasts half an output tick. Taking delta = ipts - opts + 0.5, pictures 0, 1 and 2
  // give 0.5, 0 and -0.5 and are all written. After that the odd pictures give -1 and are dropped,
  // and the even ones give -0.5 and are kept. That makes 9 drops among 20 pictures.
  TVideoSetup s({50, 1}, {1, 25});
  s.host.job.Fvideo_sync_method = 1;
  TLogRecorder log;
  auto pic = MakePicture(32, 32, 50);
  std::vector<int> written;
  for (int k = 0; k < 20; ++k) {
    const size_t before = s.host.packets.size();
    s.Encode(pic.get(), k * 20000LL);
    if (s.host.packets.size() > before) written.push_back(k);
  }
  // The output is never more than 0.6 of its frames ahead of the pictures it shows.
  EXPECT_EQ(written, (std::vector<int>{0, 1, 2, 4, 6, 8, 10, 12, 14, 16, 18}));
  EXPECT_EQ(s.host.job.FState.Fnb_frames_drop, 9);
  EXPECT_EQ(s.host.job.FState.Fnb_frames_dup, 0);
  EXPECT_TRUE(log.Has(llVerbose, "*** drop!"));
}

TEST(VideoPathSync, TheFrameLimitStopsEncoding) {
  TVideoSetup s({25, 1}, {1, 50});
  s.host.job.Fvideo_sync_method = 1;
  // Without the limit these ten pictures would give 20 frames at 50 fps. The copies stop at the
  // tenth frame.
  s.ost->max_frames = 10;
  auto pic = MakePicture(32, 32, 50);
  for (int k = 0; k < 10; ++k) s.Encode(pic.get(), k * 40000LL);
  EXPECT_EQ(s.host.packets.size(), 10u);
  EXPECT_EQ(s.ost->frame_number, 10);
}

TEST(VideoPathSync, AnEncoderOnItsOwnThreadGetsEveryCopyInOrderAndTheLimit) {
  // MPEG-4 runs on the encoder's thread: the packets come back after the pictures went in, and
  // the drain brings the rest.
  TVideoSetup s({25, 1}, {1, 50}, "mpeg4", [](AVCodecContext* c) { c->max_b_frames = 0; });
  s.host.job.Fvideo_sync_method = 1;
  s.ost->max_frames = 15;
  auto pic = MakePicture(32, 32, 50);
  for (int k = 0; k < 10; ++k) s.Encode(pic.get(), k * 40000LL);
  // frame_number reaches the limit as soon as the copies are handed over, before all packets have
  // come back from the encoder.
  EXPECT_EQ(s.ost->frame_number, 15);
  // The flush drains the packets still held by the encoder, which brings the count up to 15.
  s.path->FlushVideoEncoder(s.host.File(), *s.ost);
  ASSERT_EQ(s.host.packets.size(), 15u);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(s.host.packets[i].pts, i);
}

TEST(VideoPathSync, AStopRequestEndsTheDuplicates) {
  // At 1/100 each 25 fps picture would be written four times. With the host already marked broken,
  // not even the first copy is written.
  TVideoSetup s({25, 1}, {1, 100});
  s.host.job.Fvideo_sync_method = 1;
  auto pic = MakePicture(32, 32, 50);
  s.host.broken = true;
  s.Encode(pic.get(), 0);
  EXPECT_TRUE(s.host.packets.empty());
}

TEST(VideoPathSync, ForcedKeyFrames) {
  // A GOP of 250 means that, of these 12 frames, only frame 0 would be a key frame without
  // forcing.
  TVideoSetup s({25, 1}, {1, 25}, "mpeg4", [](AVCodecContext* c) {
    c->gop_size = 250;
    c->max_b_frames = 0;
  });
  s.host.job.Fvideo_sync_method = 0;
  // Forced key frame times are in encoder ticks. Method 0 gives picture k pts k, so pictures 5 and
  // 8 must come out as key frames.
  s.ost->forced_kf_pts = {5, 8};
  s.ost->forced_kf_count = 2;
  auto pic = MakePicture(32, 32, 80);
  for (int k = 0; k < 12; ++k) s.Encode(pic.get(), k * 40000LL);
  s.path->FlushVideoEncoder(s.host.File(), *s.ost);
  ASSERT_EQ(s.host.packets.size(), 12u);
  std::vector<int> keys;
  for (size_t i = 0; i < s.host.packets.size(); ++i)
    if (s.host.packets[i].flags & AV_PKT_FLAG_KEY) keys.push_back(static_cast<int>(i));
  EXPECT_EQ(keys, (std::vector<int>{0, 5, 8}));
  // The index stops at 2, the count of forced times used up.
  EXPECT_EQ(s.ost->forced_kf_index, 2);
}

// ---- hooks ----------------------------------------------------------------------------------

void PaintBlock(TBitmap& bmp, int x0, int y0, int size) {
  // Bytes per pixel come from the bitmap depth: 3 for the 24-bit bitmaps the hooks get. The square
  // is painted white in every channel.
  const int bpp = bmp.BitsPixel() / 8;
  for (int y = y0; y < y0 + size; ++y)
    for (int x = x0; x < x0 + size; ++x) std::memset(bmp.Row(y) + x * bpp, 255, bpp);
}

TEST(VideoPathHooks, OutputHookBitmapRoundTripReachesTheEncoder) {
  TVideoSetup s({25, 1}, {1, 25});
  s.host.job.Fvideo_sync_method = 0;
  std::vector<std::pair<int, int64_t>> calls;
  // Slot 1 holds the output-side hook; the input-side tests use slot 0. The handler is called with
  // update already true and stop false.
  s.host.videoHook[1] = [&](TBitmap& bmp, int number, int64_t pts, bool& update, bool& stop) {
    EXPECT_TRUE(update);
    EXPECT_FALSE(stop);
    EXPECT_EQ(bmp.Width(), 32);
    EXPECT_EQ(bmp.Height(), 32);
    // Luma 16 with neutral chroma is black, so the converted RGB bytes come out near 0.
    EXPECT_LT(bmp.Row(20)[20 * 3], 10) << "the picture is black";
    PaintBlock(bmp, 8, 8, 8);
    calls.emplace_back(number, pts);
  };
  auto pic = MakePicture(32, 32, 16);
  s.Encode(pic.get(), 0);
  s.Encode(pic.get(), 40000);
  ASSERT_EQ(s.host.packets.size(), 2u);
  for (const auto& p : s.host.packets) {
    // The white square covers pixels 8..15, so (11,11) is bright after the round trip back to
    // yuv420p and (24,24) stays black.
    EXPECT_GT(PacketLuma(p, 32, 11, 11), 200);
    EXPECT_LT(PacketLuma(p, 32, 24, 24), 24);
  }
  // Frame numbers start at 1, and pts is the input time in µs.
  EXPECT_EQ(calls, (std::vector<std::pair<int, int64_t>>{{1, 0}, {2, 40000}}));
  // The caller's picture is untouched: the hook drew into a copy.
  EXPECT_EQ(pic->data[0][11 * pic->linesize[0] + 11], 16);
}

TEST(VideoPathHooks, AStopRequestFromTheHookEndsItsCalls) {
  TVideoSetup s({25, 1}, {1, 25});
  s.host.job.Fvideo_sync_method = 0;
  int calls = 0;
  // Setting stop on the first call keeps the handler from being called again, yet all three
  // pictures are still encoded.
  s.host.videoHook[1] = [&](TBitmap&, int, int64_t, bool&, bool& stop) {
    ++calls;
    stop = true;
  };
  auto pic = MakePicture(32, 32, 16);
  for (int k = 0; k < 3; ++k) s.Encode(pic.get(), k * 40000LL);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(s.host.packets.size(), 3u);
}

TEST(VideoPathHooks, AHandlerExceptionIsLoggedAndTheFrameGoesOnUnchanged) {
  TVideoSetup s({25, 1}, {1, 25});
  s.host.job.Fvideo_sync_method = 0;
  TLogRecorder log;
  int calls = 0;
  // The first call paints and then throws; the second call paints and returns normally.
  s.host.videoHook[1] = [&](TBitmap& bmp, int, int64_t, bool&, bool&) {
    PaintBlock(bmp, 8, 8, 8);
    if (++calls == 1) throw std::runtime_error("boom");
  };
  auto pic = MakePicture(32, 32, 16);
  s.Encode(pic.get(), 0);
  s.Encode(pic.get(), 40000);
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(log.Has(llError, "Error occurs VideoHook event: boom"));
  ASSERT_EQ(s.host.packets.size(), 2u);
  // After the exception the painted bitmap is not written back, so packet 0 keeps the black pixel.
  // The handler is called again for the next frame, and its drawing reaches packet 1.
  EXPECT_LT(PacketLuma(s.host.packets[0], 32, 11, 11), 24) << "not written back";
  EXPECT_GT(PacketLuma(s.host.packets[1], 32, 11, 11), 200);
}

TEST(VideoPathHooks, OutputFrameHookChangesTheEncodedPixels) {
  TVideoSetup s({25, 1}, {1, 25});
  s.host.job.Fvideo_sync_method = 0;
  // The picture hook gets the frame in the encoder's format and size, numbered from 1, with pts in
  // input µs.
  s.host.frameHook[1] = [&](TPicture& pic, AVPixelFormat fmt, int number, int w, int h, int64_t pts) {
    EXPECT_EQ(fmt, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 32);
    EXPECT_EQ(number, 1);
    EXPECT_EQ(pts, 0);
    // A single luma byte at row 3, column 4 is changed. The neighbour at column 5 shows the change
    // does not spread.
    pic.data[0][3 * pic.linesize[0] + 4] = 200;
  };
  auto pic = MakePicture(32, 32, 16);
  s.Encode(pic.get(), 0);
  ASSERT_EQ(s.host.packets.size(), 1u);
  EXPECT_EQ(PacketLuma(s.host.packets[0], 32, 4, 3), 200);
  EXPECT_EQ(PacketLuma(s.host.packets[0], 32, 5, 3), 16);
}

TEST(VideoPathHooks, InputHooksSeeTheDeinterlacedCopy) {
  TFakePathHost host;
  TInputStream& ist = host.AddInput(AVMEDIA_TYPE_VIDEO, AVRational{1, 1000});
  // Deinterlacing is on, and the odd rows are made 235 against even rows of 16. Any blend of the
  // two fields then shows as a middle value.
  host.job.Fdo_deinterlace = 1;
  auto frame = MakePicture(32, 32, 16);
  for (int r = 1; r < 32; r += 2) std::memset(frame->data[0] + r * frame->linesize[0], 235, 32);
  TFramePtr original(av_frame_alloc());
  // The extra reference keeps the decoder's buffer alive and reachable, so the test can show that
  // it is not written to.
  ASSERT_GE(av_frame_ref(original.get(), frame.get()), 0);

  std::vector<int> rows;
  // Slot 0 is the input side. Column 5 is sampled on rows 4..7, two even rows and two odd rows.
  host.frameHook[0] = [&](TPicture& pic, AVPixelFormat, int number, int, int, int64_t) {
    EXPECT_EQ(number, 1);
    for (int r = 4; r < 8; ++r) rows.push_back(pic.data[0][r * pic.linesize[0] + 5]);
  };
  int bitmapCalls = 0;
  // Returning update = false keeps this bitmap from being written back; the frame carries only the
  // deinterlaced copy.
  host.videoHook[0] = [&](TBitmap& bmp, int, int64_t, bool& update, bool&) {
    ++bitmapCalls;
    const int v4 = bmp.Row(4)[15], v5 = bmp.Row(5)[15];
    EXPECT_NEAR(v4, v5, 2) << "fields blended";
    update = false;
  };
  TVideoPath path(host);
  path.pre_process_video_frame(ist, frame.get());
  EXPECT_EQ(bitmapCalls, 1);
  ASSERT_EQ(rows.size(), 4u);
  // A four-row blend gives (16 + 2 × 235 + 16 + 2) / 4 = 126 on an even row and (235 × 2 + 16 × 2)
  // / 4 = 125 on an odd one, hence the ±1 tolerance.
  for (int v : rows) EXPECT_NEAR(v, (16 + 2 * 235 + 16 + 2) / 4, 1) << "or (235 * 2 + 16 * 2) / 4";
  // The frame now carries the hooked copy; the decoder's picture is untouched.
  EXPECT_NE(frame->data[0], original->data[0]);
  EXPECT_NEAR(frame->data[0][4 * frame->linesize[0] + 5], 125, 2);
  EXPECT_EQ(original->data[0][4 * original->linesize[0] + 5], 16);
  EXPECT_EQ(original->data[0][5 * original->linesize[0] + 5], 235);
  // frame_number counts pictures that passed through this pre-processing, starting at 1.
  EXPECT_EQ(ist.frame_number, 1);
}

TEST(VideoPathHooks, WithoutHooksOrDeinterlacingNoCopyIsMade) {
  TFakePathHost host;
  TInputStream& ist = host.AddInput(AVMEDIA_TYPE_VIDEO, AVRational{1, 1000});
  auto frame = MakePicture(32, 32, 16);
  uint8_t* before = frame->data[0];
  TVideoPath path(host);
  path.pre_process_video_frame(ist, frame.get());
  // With nothing to run, the frame keeps the decoder's buffer: the same data pointer.
  EXPECT_EQ(frame->data[0], before);
}

TEST(VideoPathHooks, InputVideoHookWritesBackOnlyWhatTheHandlerChanged) {
  TFakePathHost host;
  TInputStream& ist = host.AddInput(AVMEDIA_TYPE_VIDEO, AVRational{1, 1000});
  const int w = 64, h = 96;
  auto frame = MakePicture(w, h, 16);
  for (int r = 0; r < h; ++r)
    for (int x = 0; x < w; ++x) frame->data[0][r * frame->linesize[0] + x] = static_cast<uint8_t>(20 + (x * 3 + r) % 200);
  TFramePtr original(av_frame_alloc());
  ASSERT_GE(av_frame_ref(original.get(), frame.get()), 0);
  // Compares the first w bytes of row r, the visible pixels, with the decoder's buffer and ignores
  // row padding.
  auto sameRow = [&](const AVFrame* a, int r) {
    return std::memcmp(a->data[0] + r * a->linesize[0], original->data[0] + r * original->linesize[0], w) == 0;
  };
  TVideoPath path(host);

  // A handler that draws nothing: the decoded picture goes on as it is, without a copy.
  int calls = 0;
  host.videoHook[0] = [&](TBitmap&, int, int64_t, bool& update, bool&) {
    ++calls;
    // The handler leaves update true but draws nothing. No copy is made, because the pixels did
    // not change.
    EXPECT_TRUE(update);
  };
  path.pre_process_video_frame(ist, frame.get());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(frame->data[0], original->data[0]);

  // A handler that draws on rows 40..43: the frame becomes a copy with those rows white; rows
  // far from them keep their exact pixels; the decoder's picture is untouched.
  host.videoHook[0] = [&](TBitmap& bmp, int, int64_t, bool&, bool&) {
    // Rows 40..43 are painted white across all w pixels, 3 bytes each.
    for (int r = 40; r < 44; ++r) std::memset(bmp.Row(r), 255, static_cast<size_t>(w) * 3);
  };
  path.pre_process_video_frame(ist, frame.get());
  ASSERT_NE(frame->data[0], original->data[0]);
  for (int r = 40; r < 44; ++r) EXPECT_GE(frame->data[0][r * frame->linesize[0] + 10], 230) << r;
  // Rows 31 and 48 still match exactly, so any band written back from the bitmap stays within rows
  // 32..47.
  for (int r : {0, 20, 31, 48, 70, 95}) EXPECT_TRUE(sameRow(frame.get(), r)) << "row " << r;
  for (int r : {0, 40, 95}) EXPECT_TRUE(sameRow(original.get(), r)) << "decoder picture row " << r;
  // Two calls through the input path, so the count is 2.
  EXPECT_EQ(ist.frame_number, 2);
}

// ---- previews -------------------------------------------------------------------------------

TEST(VideoPathPreview, PreviewBitmapsAreThrottledToTheInterval) {
  TVideoSetup s({25, 1}, {1, 25});
  s.host.job.Fvideo_sync_method = 0;
  s.host.postHooks = {phBitmap};
  // An hour between previews: within the test the time never passes by itself. The last
  // preview lies further back than that, so the first frame is shown.
  s.host.previewInterval = 3600LL * 1000000;
  s.host.postContext.preview_last_time = -2 * s.host.previewInterval;
  std::vector<int> numbers;
  s.host.previewBitmap = [&](TBitmap& bmp, int number, int64_t) {
    EXPECT_EQ(bmp.Width(), 32);
    numbers.push_back(number);
  };
  auto pic = MakePicture(32, 32, 16);
  for (int k = 0; k < 7; ++k) s.Encode(pic.get(), k * 40000LL);
  // Only frame 1 is shown among the seven, because the clock never moves an hour during the test.
  EXPECT_EQ(numbers, (std::vector<int>{1}));
  // As if the interval had passed since that preview: the next frame is shown, then none again.
  s.host.postContext.preview_last_time -= s.host.previewInterval + 1;
  for (int k = 7; k < 14; ++k) s.Encode(pic.get(), k * 40000LL);
  EXPECT_EQ(numbers, (std::vector<int>{1, 8}));
  // Previews never hold back encoding: all 14 pictures are written.
  EXPECT_EQ(s.host.packets.size(), 14u);
}

TEST(VideoPathPreview, AFailedPaintRemovesThePreview) {
  TVideoSetup s({25, 1}, {1, 25});
  s.host.job.Fvideo_sync_method = 0;
  s.host.postHooks = {phPreview};
  int paints = 0;
  // Returning false reports a failed paint.
  s.host.paintPreview = [&](TBitmap&, int, int64_t) {
    ++paints;
    return false;
  };
  auto pic = MakePicture(32, 32, 16);
  s.Encode(pic.get(), 0);
  s.Encode(pic.get(), 40000);
  EXPECT_EQ(paints, 1);
  // After the failure the preview hook is removed, the previewer is released once, and the second
  // frame is not painted.
  EXPECT_FALSE(s.host.postHooks.Contains(phPreview));
  EXPECT_EQ(s.host.releasePreviewerCalls, 1);
}

// ---- statistics file, pixel formats ---------------------------------------------------------

TEST(VideoPathStats, OneLinePerEncodedFrame) {
  TVideoSetup s({25, 1}, {1, 25}, "mpeg4", [](AVCodecContext* c) { c->max_b_frames = 0; });
  s.host.job.Fvideo_sync_method = 0;
  // Setting a file name turns the statistics on.
  s.host.job.Fvstats_filename = TempDir() + "/vstats.log";
  auto pic = MakePicture(32, 32, 80);
  for (int k = 0; k < 3; ++k) {
    const int size = s.Encode(pic.get(), k * 40000LL);
    ASSERT_GT(size, 0);
    // Each call appends one line for the frame just encoded, using its encoded size.
    s.path->WriteVideoStats(s.host.File(), *s.ost, size);
  }
  // Destroying the path closes the file, so it has to be gone before the file is read back.
  s.path.reset();  // closes the file
  std::ifstream in(s.host.job.Fvstats_filename);
  std::string line;
  const std::regex shape(
      "frame= +[0-9]+ q= [0-9]+\\.[0-9] f_size= +[0-9]+ s_size= +[0-9]+kB time= [0-9]+\\.[0-9]{3} "
      "br= +[0-9]+\\.[0-9]kbits/s avg_br= +[0-9]+\\.[0-9]kbits/s type= [IP]");
  int lines = 0;
  while (std::getline(in, line)) {
    EXPECT_TRUE(std::regex_match(line, shape)) << line;
    ++lines;
  }
  EXPECT_EQ(lines, 3);
}

TEST(VideoPathStats, AnUnwritableFileIsFatal) {
  TVideoSetup s({25, 1}, {1, 25});
  s.host.job.Fvstats_filename = TempDir() + "/no/such/folder/vstats.log";
  try {
    // The failure comes out of this call, as an FFmpegException naming the path.
    s.path->WriteVideoStats(s.host.File(), *s.ost, 10);
    FAIL() << "no error";
  } catch (const FFmpegException& e) {
    EXPECT_EQ(std::string(e.what()), "fopen fail: " + s.host.job.Fvstats_filename);
  }
}

TEST(VideoPathParameters, PixelFormatChoice) {
  TFakePathHost host;
  TLogRecorder log;
  const AVCodec* png = avcodec_find_encoder_by_name("png");
  TCodecContextPtr c(avcodec_alloc_context3(png));
  // PNG does not list yuv420p, so a listed format is chosen in its place and a warning names both.
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  ChoosePixelFormat(host.job, c.get(), png);
  bool listed = false;
  for (const AVPixelFormat* p = png->pix_fmts; *p != AV_PIX_FMT_NONE; ++p) listed |= *p == c->pix_fmt;
  EXPECT_TRUE(listed);
  EXPECT_TRUE(log.Has(llWarning, "Incompatible pixel format \"yuv420p\" for codec \"png\", auto-selecting format \""));
  // A listed format stays, silently.
  log.lines.clear();
  // RGBA is in PNG's list, so it is kept and nothing is logged.
  c->pix_fmt = AV_PIX_FMT_RGBA;
  ChoosePixelFormat(host.job, c.get(), png);
  EXPECT_EQ(c->pix_fmt, AV_PIX_FMT_RGBA);
  EXPECT_TRUE(log.lines.empty());
  // MJPEG at the unofficial strictness takes plain yuv420p as it is.
  const AVCodec* mjpeg = avcodec_find_encoder_by_name("mjpeg");
  TCodecContextPtr m(avcodec_alloc_context3(mjpeg));
  m->pix_fmt = AV_PIX_FMT_YUV420P;
  // At the unofficial strictness MJPEG accepts limited-range yuv420p unchanged.
  m->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
  ChoosePixelFormat(host.job, m.get(), mjpeg);
  EXPECT_EQ(m->pix_fmt, AV_PIX_FMT_YUV420P);
  // At the normal strictness it would refuse limited-range yuv420p: the full-range twin is chosen.
  for (const AVPixelFormat limited : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV444P}) {
    TCodecContextPtr n(avcodec_alloc_context3(mjpeg));
    n->pix_fmt = limited;
    ChoosePixelFormat(host.job, n.get(), mjpeg);
    const AVPixFmtDescriptor* chosen = av_pix_fmt_desc_get(n->pix_fmt);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(std::string(chosen->name).rfind("yuvj", 0), 0u) << chosen->name;
    EXPECT_EQ(chosen->log2_chroma_w, av_pix_fmt_desc_get(limited)->log2_chroma_w) << chosen->name;
    EXPECT_EQ(chosen->log2_chroma_h, av_pix_fmt_desc_get(limited)->log2_chroma_h) << chosen->name;
  }
  // At normal strictness the JPEG encoders get a full-range format they accept, and open with it.
  for (const char* name : {"mjpeg", "ljpeg"}) {
    SCOPED_TRACE(name);
    const AVCodec* jpeg = avcodec_find_encoder_by_name(name);
    TCodecContextPtr j(avcodec_alloc_context3(jpeg));
    j->pix_fmt = AV_PIX_FMT_YUV420P;
    ChoosePixelFormat(host.job, j.get(), jpeg);
    EXPECT_EQ(j->pix_fmt, AV_PIX_FMT_YUVJ420P);
    // Size and time base are set only so that avcodec_open2 can check the chosen format really
    // opens.
    j->width = 64;
    j->height = 48;
    j->time_base = AVRational{1, 25};
    EXPECT_EQ(avcodec_open2(j.get(), jpeg, nullptr), 0);
  }
}

}  // namespace

namespace {

TEST(VideoPathParameters, EncoderSetUpFromTheInput) {
  TFakePathHost host;
  TInputStream& ist = host.AddInput(AVMEDIA_TYPE_VIDEO, AVRational{1, 1000}, "rawvideo");
  ist.dec_ctx->width = 64;
  ist.dec_ctx->height = 48;
  ist.dec_ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  // pix_fmt NONE leaves the format to be taken from the input.
  TOutputStream& ost = host.AddOutput(ist, "mpeg4", [](AVCodecContext* c) { c->pix_fmt = AV_PIX_FMT_NONE; }, false);
  // Forced key frame times are given in µs here. At the chosen 25 fps, 1 s and 2 s become ticks 25
  // and 50.
  ost.forced_kf_pts = {1000000, 2000000};
  ost.forced_kf_count = 2;
  TVideoPath path(host);
  std::string error;
  // Returns 0 on success; on failure `error` holds the message.
  ASSERT_EQ(path.SetUpEncoder(ist, ost, av_guess_format("mp4", nullptr, nullptr), error), 0) << error;
  AVCodecContext* enc = ost.enc_ctx.get();
  EXPECT_EQ(enc->pix_fmt, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(enc->width, 64);
  EXPECT_EQ(enc->height, 48);
  // Same size and format as the decoder, so no resampling.
  EXPECT_EQ(ost.video_resample, 0);
  // The input gave no rate, and the output ends up at 25 fps with a matching 1/25 time base.
  EXPECT_EQ(av_cmp_q(ost.frame_rate, AVRational{25, 1}), 0);
  EXPECT_EQ(av_cmp_q(enc->time_base, AVRational{1, 25}), 0);
  EXPECT_EQ(ost.forced_kf_pts, (std::vector<int64_t>{25, 50}));
  // The filter chain exists after setup, and the encoder then opens with what setup chose.
  ASSERT_NE(path.FilterChain(ost), nullptr);
  EXPECT_GE(avcodec_open2(enc, ost.enc, nullptr), 0);
}

TEST(VideoPathParameters, ListedFrameRatesAndTheHighRateWarning) {
  TFakePathHost host;
  Logger::InstallAVLogCallback();
  TLogRecorder log;
  TInputStream& ist = host.AddInput(AVMEDIA_TYPE_VIDEO, AVRational{1, 1000}, "rawvideo");
  ist.dec_ctx->width = 64;
  ist.dec_ctx->height = 48;
  ist.dec_ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  TOutputStream& m1 = host.AddOutput(ist, "mpeg1video", [](AVCodecContext* c) { c->pix_fmt = AV_PIX_FMT_NONE; }, false);
  // MPEG-1 allows only listed rates; 26 is moved to 25. That adjustment raises no high-rate
  // warning.
  m1.frame_rate = AVRational{26, 1};
  TVideoPath path(host);
  std::string error;
  ASSERT_EQ(path.SetUpEncoder(ist, m1, nullptr, error), 0) << error;
  EXPECT_EQ(av_cmp_q(m1.frame_rate, AVRational{25, 1}), 0);
  EXPECT_FALSE(log.HasText("Frame rate very high"));

  // Method 1 with 2000 fps for MPEG-4 logs the high-rate warning.
  host.job.Fvideo_sync_method = 1;
  TOutputStream& fast = host.AddOutput(ist, "mpeg4", [](AVCodecContext* c) {
    c->pix_fmt = AV_PIX_FMT_NONE;
    c->width = 32;
    c->height = 24;
  }, false);
  fast.frame_rate = AVRational{2000, 1};
  ASSERT_EQ(path.SetUpEncoder(ist, fast, nullptr, error), 0) << error;
  EXPECT_TRUE(log.HasText("Frame rate very high for a muxer not effciciently supporting it."));
  // 32x24 differs from the decoder's 64x48, so the output is resampled and keeps its own width.
  EXPECT_EQ(fast.video_resample, 1);
  EXPECT_EQ(fast.enc_ctx->width, 32);
}

TEST(VideoPathParameters, AFailingChainGivesTheFilterError) {
  TFakePathHost host;
  TInputStream& ist = host.AddInput(AVMEDIA_TYPE_VIDEO, AVRational{1, 1000}, "rawvideo");
  ist.dec_ctx->width = 64;
  ist.dec_ctx->height = 48;
  ist.dec_ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  TOutputStream& ost = host.AddOutput(ist, "mpeg4", [](AVCodecContext* c) { c->pix_fmt = AV_PIX_FMT_NONE; }, false);
  // The crop filter cannot parse its width, so building the chain fails.
  ost.avfilter = "crop=w=notanumber";
  TVideoPath path(host);
  std::string error;
  EXPECT_LT(path.SetUpEncoder(ist, ost, nullptr, error), 0);
  // The filter error is prefixed with "Error opening filters: ".
  EXPECT_EQ(error.rfind("Error opening filters: ", 0), 0u) << error;
}

}  // namespace

namespace {

TEST(VideoPathHooks, VhookModulesProcessTheCopyUnlessABitmapHookIsSet) {
  TFakePathHost host;
  // The module path and two arguments are quoted as one -vhook value. The module receives three
  // arguments: its path, "a" and "b".
  host.job.ParseOptions("-vhook \"" + std::string(TELLAMO_TEST_HOOK) + " a b\"");
  ASSERT_TRUE(host.job.Fusing_vhook);
  TInputStream& ist = host.AddInput(AVMEDIA_TYPE_VIDEO, AVRational{1, 1000});
  TVideoPath path(host);

  auto frame = MakePicture(32, 32, 16);
  TFramePtr original(av_frame_alloc());
  ASSERT_GE(av_frame_ref(original.get(), frame.get()), 0);
  path.pre_process_video_frame(ist, frame.get());
  // The module fills the first luma row with its argument count (3: the path, "a", "b").
  for (int x = 0; x < 32; ++x) ASSERT_EQ(frame->data[0][x], 3) << x;
  // Only the first luma row changes; row 1 keeps its 16.
  EXPECT_EQ(frame->data[0][frame->linesize[0] + 1], 16);
  EXPECT_EQ(original->data[0][0], 16) << "the decoder's picture is untouched";

  // With a bitmap hook the modules stay out.
  int hookCalls = 0;
  // With a bitmap hook in slot 0 the modules do not run. update = false leaves the frame as
  // decoded.
  host.videoHook[0] = [&](TBitmap&, int, int64_t, bool& update, bool&) {
    ++hookCalls;
    update = false;
  };
  auto second = MakePicture(32, 32, 16);
  path.pre_process_video_frame(ist, second.get());
  EXPECT_EQ(hookCalls, 1);
  EXPECT_EQ(second->data[0][0], 16);
  // Releases the loaded hook modules before the host goes away.
  host.job.ReleaseFrameHooks();
}

TEST(VideoPathParameters, H264ProfileLimits) {
  // Each row holds a codec, a profile name, a format, and whether that profile accepts the format.
  struct TCase {
    AVCodecID codec;
    const char* profile;
    AVPixelFormat format;
    // Main takes only 8-bit 4:2:0, full-range included, and the profile name is matched
    // case-insensitively. Baseline and High refuse 4:2:2, 4:4:4, grey and RGB. High10 adds 10-bit
    // 4:2:0 only, and High422 takes 10-bit 4:2:2 but not 4:4:4.
    bool takes;
  } cases[] = {
      {AV_CODEC_ID_H264, "main", AV_PIX_FMT_YUV420P, true},
      {AV_CODEC_ID_H264, "Main", AV_PIX_FMT_YUVJ420P, true},
      {AV_CODEC_ID_H264, "main", AV_PIX_FMT_YUV420P10LE, false},
      {AV_CODEC_ID_H264, "baseline", AV_PIX_FMT_YUV422P, false},
      {AV_CODEC_ID_H264, "high", AV_PIX_FMT_YUV444P, false},
      {AV_CODEC_ID_H264, "high", AV_PIX_FMT_GRAY8, false},
      {AV_CODEC_ID_H264, "high", AV_PIX_FMT_RGB24, false},
      {AV_CODEC_ID_H264, "high10", AV_PIX_FMT_YUV420P10LE, true},
      {AV_CODEC_ID_H264, "high10", AV_PIX_FMT_YUV422P10LE, false},
      {AV_CODEC_ID_H264, "high422", AV_PIX_FMT_YUV422P10LE, true},
      {AV_CODEC_ID_H264, "high422", AV_PIX_FMT_YUV444P, false},
      // No limit: High 4:4:4, no profile, another codec.
      {AV_CODEC_ID_H264, "high444", AV_PIX_FMT_YUV444P10LE, true},
      {AV_CODEC_ID_H264, nullptr, AV_PIX_FMT_YUV420P10LE, true},
      {AV_CODEC_ID_HEVC, "main", AV_PIX_FMT_YUV420P10LE, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.profile ? c.profile : "(none)") + " " + av_get_pix_fmt_name(c.format));
    // A limit for a missing profile, for High 4:4:4 or for another codec accepts every format.
    EXPECT_EQ(ProfileTakesFormat(ProfileFormatLimit(c.codec, c.profile), c.format), c.takes);
  }
  EXPECT_EQ(ProfileFormatLimit(AV_CODEC_ID_H264, "main").Title, "H.264 Main");
  // Descriptions give the bit depth, then the chroma layout, or "grey" or "RGB".
  EXPECT_EQ(DescribePixelFormat(AV_PIX_FMT_YUV420P10LE), "10-bit 4:2:0");
  EXPECT_EQ(DescribePixelFormat(AV_PIX_FMT_YUV422P), "8-bit 4:2:2");
  EXPECT_EQ(DescribePixelFormat(AV_PIX_FMT_YUV444P12LE), "12-bit 4:4:4");
  EXPECT_EQ(DescribePixelFormat(AV_PIX_FMT_GRAY8), "8-bit grey");
  EXPECT_EQ(DescribePixelFormat(AV_PIX_FMT_RGB24), "8-bit RGB");
}

TEST(VideoPathParameters, PixelFormatFittedToTheH264Profile) {
  TFakePathHost host;
  const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
  // The test needs an FFmpeg build with libx264.
  ASSERT_NE(x264, nullptr);
  struct TCase {
    const char* profile;
    AVPixelFormat source;
    AVPixelFormat chosen;
  } cases[] = {
      {"main", AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV420P},   {"main", AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_YUV420P},
      {"high", AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV420P},        {"baseline", AV_PIX_FMT_GRAY8, AV_PIX_FMT_YUV420P},
      {"baseline", AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ420P},  {"high", AV_PIX_FMT_NV12, AV_PIX_FMT_NV12},
      {"high10", AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_YUV420P10LE}, {"main", AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.profile) + " " + av_get_pix_fmt_name(c.source));
    TCodecContextPtr ctx(avcodec_alloc_context3(x264));
    ctx->pix_fmt = c.source;
    std::string error;
    // false marks the format as not named in the options, so it may be changed; the call succeeds
    // with no message.
    EXPECT_TRUE(FitPixelFormatToProfile(host.job, ctx.get(), x264, ProfileFormatLimit(AV_CODEC_ID_H264, c.profile),
                                        false, error));
    EXPECT_EQ(ctx->pix_fmt, c.chosen) << av_get_pix_fmt_name(ctx->pix_fmt);
    EXPECT_EQ(error, "");
  }
  // A format the options name explicitly is not changed: the message says what the profile takes.
  TCodecContextPtr ctx(avcodec_alloc_context3(x264));
  ctx->pix_fmt = AV_PIX_FMT_YUV420P10LE;
  std::string error;
  // true marks an explicitly named format: it is kept, the call returns false, and the message
  // says what the profile takes and what the format is.
  EXPECT_FALSE(FitPixelFormatToProfile(host.job, ctx.get(), x264, ProfileFormatLimit(AV_CODEC_ID_H264, "main"),
                                       true, error));
  EXPECT_EQ(ctx->pix_fmt, AV_PIX_FMT_YUV420P10LE);
  EXPECT_EQ(error.rfind("H.264 Main profile takes 8-bit 4:2:0 video; -pix_fmt yuv420p10le is 10-bit 4:2:0.", 0), 0u)
      << error;
}

}  // namespace

// The filters that stand a picture up from its display matrix, for the turns and mirrors a
// player makes. av_display_rotation_set's angle is the clockwise turn of the player (what
// av_display_rotation_get reads back negated); the mirror is made after the turn.
TEST(UprightFilters, TurnsAndMirrorsOfTheDisplayMatrix) {
  // Each row holds the clockwise turn and mirrors written into the matrix, then the expected
  // filter text and the quarter turns reported.
  struct {
    double clockwise;
    bool hflip, vflip;
    const char* filters;
    int quarterTurns;
  } const cases[] = {
      {0, false, false, "", 0},
      {90, false, false, "transpose=clock", 1},
      {-90, false, false, "transpose=cclock", 3},
      {270, false, false, "transpose=cclock", 3},
      {180, false, false, "hflip,vflip", 2},
      {-180, false, false, "hflip,vflip", 2},
      {0, true, false, "hflip", 0},
      {0, false, true, "vflip", 0},
      {180, true, false, "vflip", 0},
      {90, true, false, "transpose=clock,hflip", 1},
      {-90, true, false, "transpose=cclock,hflip", 3},
  };
  for (const auto& c : cases) {
    int32_t matrix[9];
    av_display_rotation_set(matrix, c.clockwise);
    av_display_matrix_flip(matrix, c.hflip, c.vflip);
    // Starting at -1 shows the function always writes the count, even when no filter is needed.
    int quarterTurns = -1;
    EXPECT_EQ(UprightFilters(matrix, quarterTurns), c.filters) << c.clockwise << " " << c.hflip << c.vflip;
    EXPECT_EQ(quarterTurns, c.quarterTurns) << c.clockwise << " " << c.hflip << c.vflip;
  }
  // Off the quarter turns: rotate by the angle (clockwise, within half a turn either way).
  for (const double clockwise : {30.0, -45.0, 135.0}) {
    int32_t matrix[9];
    av_display_rotation_set(matrix, clockwise);
    int quarterTurns = -1;
    const std::string text = UprightFilters(matrix, quarterTurns);
    ASSERT_EQ(text.rfind("rotate=", 0), 0u) << text;
    ASSERT_NE(text.find("*PI/180"), std::string::npos) << text;
    // After "rotate=" (7 characters) the text starts with the angle in degrees, which is converted
    // to radians by the *PI/180 part.
    EXPECT_NEAR(std::atof(text.c_str() + 7), clockwise, 0.01) << text;
    EXPECT_EQ(quarterTurns, 0);
  }
  int quarterTurns = -1;
  // A null matrix needs no filter and reports 0 quarter turns.
  EXPECT_EQ(UprightFilters(nullptr, quarterTurns), "");
  EXPECT_EQ(quarterTurns, 0);
}

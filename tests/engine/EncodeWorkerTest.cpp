// An encoder's own thread: the packets and first-pass statistics are those the encoder makes on
// the caller's thread, a failure reaches the caller, and stopping early leaves the encoder to the
// caller. Then whole conversions: sound and pictures encoded on their own threads give the same
// file every time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "JobTestSupport.h"
#include "engine/EncodeWorker.h"

using namespace tellamo;

namespace tellamo::testing {
namespace {

constexpr size_t kWaiting = 8;

struct TCodecContextDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using TCodecContextPtr = std::unique_ptr<AVCodecContext, TCodecContextDeleter>;

// An MP2 encoder for 44.1 kHz stereo, opened.
TCodecContextPtr OpenMp2Encoder() {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MP2);
  if (!codec) return nullptr;
  TCodecContextPtr enc(avcodec_alloc_context3(codec));
  if (!enc) return nullptr;
  enc->sample_fmt = AV_SAMPLE_FMT_S16;
  enc->sample_rate = 44100;
  enc->bit_rate = 128000;
  enc->time_base = AVRational{1, 44100};
  av_channel_layout_default(&enc->ch_layout, 2);
  if (avcodec_open2(enc.get(), codec, nullptr) < 0) return nullptr;
  return enc;
}

// Frame `index` of a 440 Hz tone, `samples` long.
TFramePtr ToneFrame(const AVCodecContext& enc, int index, int samples) {
  TFramePtr f(av_frame_alloc());
  f->nb_samples = samples;
  f->format = enc.sample_fmt;
  f->sample_rate = enc.sample_rate;
  av_channel_layout_copy(&f->ch_layout, &enc.ch_layout);
  if (av_frame_get_buffer(f.get(), 0) < 0) return nullptr;
  auto* s = reinterpret_cast<int16_t*>(f->data[0]);
  for (int i = 0; i < samples; ++i) {
    const double t = static_cast<double>(index * enc.frame_size + i) / enc.sample_rate;
    s[2 * i] = s[2 * i + 1] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * t));
  }
  f->pts = static_cast<int64_t>(index) * enc.frame_size;
  return f;
}

struct TPacketRecord {
  int64_t pts;
  int64_t duration;
  std::string data;
  bool operator==(const TPacketRecord&) const = default;
};

TPacketRecord Record(const AVPacket& p) {
  return {p.pts, p.duration, std::string(reinterpret_cast<const char*>(p.data), static_cast<size_t>(p.size))};
}

// `frames` tone frames and the end, encoded on this thread.
std::vector<TPacketRecord> EncodeHere(AVCodecContext& enc, int frames) {
  std::vector<TPacketRecord> out;
  TPacketPtr pkt(av_packet_alloc());
  for (int i = 0; i <= frames; ++i) {
    TFramePtr f = i < frames ? ToneFrame(enc, i, enc.frame_size) : nullptr;
    EXPECT_GE(avcodec_send_frame(&enc, f.get()), 0);
    while (avcodec_receive_packet(&enc, pkt.get()) >= 0) {
      out.push_back(Record(*pkt));
      av_packet_unref(pkt.get());
    }
  }
  return out;
}

TEST(EncodeWorker, MakesThePacketsTheEncoderMakesOnTheCallersThread) {
  constexpr int kFrames = 60;  // far more than the queue holds, so Send has to wait
  TCodecContextPtr here = OpenMp2Encoder();
  TCodecContextPtr there = OpenMp2Encoder();
  ASSERT_TRUE(here && there);
  const std::vector<TPacketRecord> expected = EncodeHere(*here, kFrames);

  std::vector<TPacketRecord> got;
  {
    TEncodeWorker worker(there.get(), kWaiting);
    std::vector<TPacketPtr> packets;
    for (int i = 0; i < kFrames; ++i) {
      ASSERT_TRUE(worker.Send(ToneFrame(*there, i, there->frame_size)));
      ASSERT_TRUE(worker.Take(packets, false));
    }
    ASSERT_TRUE(worker.Send(nullptr));
    ASSERT_TRUE(worker.Take(packets, true));
    for (const TPacketPtr& p : packets) got.push_back(Record(*p));
    // The stream has ended: nothing more is taken.
    EXPECT_FALSE(worker.Send(ToneFrame(*there, 0, there->frame_size)));
  }
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_GE(got.size(), static_cast<size_t>(kFrames));
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << "packet " << i;
}

TEST(EncodeWorker, AFrameTheEncoderRefusesFailsTheCallerAndEndsTheWork) {
  TCodecContextPtr enc = OpenMp2Encoder();
  ASSERT_TRUE(enc);
  TEncodeWorker worker(enc.get(), kWaiting);
  std::vector<TPacketPtr> packets;
  ASSERT_TRUE(worker.Send(ToneFrame(*enc, 0, enc->frame_size)));
  // More samples than the encoder's frame size: the encoder refuses the frame.
  ASSERT_TRUE(worker.Send(ToneFrame(*enc, 1, enc->frame_size + 1)));
  EXPECT_FALSE(worker.Take(packets, true));
  EXPECT_FALSE(worker.Send(ToneFrame(*enc, 2, enc->frame_size)));
  EXPECT_FALSE(worker.Take(packets, false));
}

TEST(EncodeWorker, StoppedEarlyItLeavesTheEncoderToTheCaller) {
  TCodecContextPtr enc = OpenMp2Encoder();
  ASSERT_TRUE(enc);
  int handedOver = 0;
  {
    TEncodeWorker worker(enc.get(), kWaiting);
    for (; handedOver < static_cast<int>(kWaiting); ++handedOver)
      ASSERT_TRUE(worker.Send(ToneFrame(*enc, handedOver, enc->frame_size)));
  }  // frames may still wait: they are dropped, and the thread has ended when this returns
  // The caller drains the encoder itself; it made no more packets than it was given frames for
  // (the MP2 encoder holds none back).
  ASSERT_GE(avcodec_send_frame(enc.get(), nullptr), 0);
  TPacketPtr pkt(av_packet_alloc());
  int drained = 0;
  while (avcodec_receive_packet(enc.get(), pkt.get()) >= 0) {
    ++drained;
    av_packet_unref(pkt.get());
  }
  EXPECT_LE(drained, handedOver);
}

// An MPEG-4 encoder for 64x48 pictures making first-pass statistics.
TCodecContextPtr OpenFirstPassEncoder() {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  if (!codec) return nullptr;
  TCodecContextPtr enc(avcodec_alloc_context3(codec));
  if (!enc) return nullptr;
  enc->width = 64;
  enc->height = 48;
  enc->pix_fmt = AV_PIX_FMT_YUV420P;
  enc->time_base = AVRational{1, 25};
  enc->flags |= AV_CODEC_FLAG_PASS1;
  if (avcodec_open2(enc.get(), codec, nullptr) < 0) return nullptr;
  return enc;
}

// Picture `index`: a bar that moves across a grey field.
TFramePtr BarPicture(const AVCodecContext& enc, int index) {
  TFramePtr f(av_frame_alloc());
  f->width = enc.width;
  f->height = enc.height;
  f->format = enc.pix_fmt;
  if (av_frame_get_buffer(f.get(), 0) < 0) return nullptr;
  for (int y = 0; y < f->height; ++y)
    for (int x = 0; x < f->width; ++x) f->data[0][y * f->linesize[0] + x] = std::abs(x - 4 * index) < 6 ? 235 : 90;
  for (int p = 1; p < 3; ++p)
    for (int y = 0; y < f->height / 2; ++y) std::memset(f->data[p] + y * f->linesize[p], 128, f->width / 2);
  f->pts = index;
  return f;
}

TEST(EncodeWorker, KeepsTheFirstPassStatisticsTheEncoderMakes) {
  constexpr int kPictures = 12;
  TCodecContextPtr here = OpenFirstPassEncoder();
  TCodecContextPtr there = OpenFirstPassEncoder();
  ASSERT_TRUE(here && there);
  // On this thread: the statistics after each packet and at the end, each change once.
  std::string expected, last;
  auto keep = [&] {
    if (here->stats_out && last != here->stats_out) expected += last = here->stats_out;
  };
  TPacketPtr pkt(av_packet_alloc());
  for (int i = 0; i <= kPictures; ++i) {
    TFramePtr f = i < kPictures ? BarPicture(*here, i) : nullptr;
    ASSERT_GE(avcodec_send_frame(here.get(), f.get()), 0);
    for (;;) {
      const int ret = avcodec_receive_packet(here.get(), pkt.get());
      if (ret == AVERROR_EOF) keep();
      if (ret < 0) break;
      av_packet_unref(pkt.get());
      keep();
    }
  }
  ASSERT_FALSE(expected.empty());

  TEncodeWorker worker(there.get(), 2, true);
  std::vector<TPacketPtr> packets;
  std::string got;
  for (int i = 0; i < kPictures; ++i) {
    ASSERT_TRUE(worker.Send(BarPicture(*there, i)));
    ASSERT_TRUE(worker.Take(packets, false, &got));
  }
  ASSERT_TRUE(worker.Send(nullptr));
  ASSERT_TRUE(worker.Take(packets, true, &got));
  EXPECT_EQ(packets.size(), static_cast<size_t>(kPictures));
  EXPECT_EQ(got, expected);
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Conversions with sound and pictures encoded on their own threads, each made three times: the
// files are equal byte for byte, however far the encoders' threads ran ahead or behind.
class EncodeWorkerRuns : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(EncodeWorkerRuns, TheSameFileEveryTime) {
  const auto& [extension, options] = GetParam();
  std::string first;
  for (int run = 0; run < 3; ++run) {
    const std::string out = TempDir() + "/worker" + std::to_string(run) + "." + extension;
    TTestJob job;
    ASSERT_EQ(job.AddInput(VideoAudioMp4()), 0) << job.LastErrMsg();
    ASSERT_EQ(job.SetOutput(out, options), 0) << job.LastErrMsg();
    RunToEnd(job);
    ASSERT_TRUE(job.Finished()) << job.FatalMessage();
    const std::string bytes = FileBytes(out);
    ASSERT_GT(bytes.size(), 1000u);
    if (run == 0) {
      first = bytes;
      const ProbeResult p = Probe(out, true);
      ASSERT_TRUE(p.ok) << p.error;
      const ProbeStream* a = p.First("audio");
      ASSERT_NE(a, nullptr);
      EXPECT_NEAR(a->Num("duration"), 2.0, 0.1);
    } else {
      EXPECT_TRUE(bytes == first) << "run " << run << " differs from the first";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Containers, EncodeWorkerRuns,
    ::testing::Values(std::make_pair("avi", "-c:v mpeg4 -b:v 300k -c:a libmp3lame -b:a 128k"),
                      std::make_pair("mp4", "-c:v mpeg4 -b:v 300k -c:a aac -b:a 96k"),
                      std::make_pair("mov", "-c:v mpeg4 -b:v 300k -c:a ac3 -b:a 96k")));

}  // namespace
}  // namespace tellamo::testing

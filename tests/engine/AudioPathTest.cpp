// The audio path: volume arithmetic, planar input, resampling, encoder framing, audio sync and
// the encoder drain, on hand-made streams with real codecs.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "PathTestSupport.h"
#include "engine/AudioPath.h"

extern "C" {
#include <libavutil/opt.h>
}

using namespace tellamo;

using namespace tellamo::testing;

namespace {

// ---- volume -------------------------------------------------------------------------------------

struct TVolumeCase {
  AVSampleFormat fmt;
  int volume;
  double in;
  double expected;
};

// Writes c.in into a zeroed, 8-byte aligned buffer as one sample of c.fmt, scales that single
// sample with AdjustAudioVolume and reads it back as a double, so every format can be checked with
// one EXPECT_DOUBLE_EQ. The buffer fits the widest sample, a double. memcpy moves typed values in
// and out of the byte buffer without type-punning casts. A format with no case leaves the buffer
// zeroed and returns 0.
double ApplyOne(const TVolumeCase& c) {
  // Eight zero bytes: any bytes the chosen format does not fill stay 0.
  alignas(8) uint8_t buf[8] = {};
  switch (c.fmt) {
    case AV_SAMPLE_FMT_U8: buf[0] = static_cast<uint8_t>(c.in); break;
    case AV_SAMPLE_FMT_S16: { int16_t v = static_cast<int16_t>(c.in); std::memcpy(buf, &v, 2); break; }
    case AV_SAMPLE_FMT_S32: { int32_t v = static_cast<int32_t>(c.in); std::memcpy(buf, &v, 4); break; }
    case AV_SAMPLE_FMT_FLT: { float v = static_cast<float>(c.in); std::memcpy(buf, &v, 4); break; }
    case AV_SAMPLE_FMT_DBL: std::memcpy(buf, &c.in, 8); break;
    default: break;
  }
  // One sample and one channel. The result must be true for every format in the table below.
  EXPECT_TRUE(AdjustAudioVolume(buf, 1, c.fmt, c.volume));
  switch (c.fmt) {
    case AV_SAMPLE_FMT_U8: return buf[0];
    case AV_SAMPLE_FMT_S16: { int16_t v; std::memcpy(&v, buf, 2); return v; }
    case AV_SAMPLE_FMT_S32: { int32_t v; std::memcpy(&v, buf, 4); return v; }
    case AV_SAMPLE_FMT_FLT: { float v; std::memcpy(&v, buf, 4); return v; }
    case AV_SAMPLE_FMT_DBL: { double v; std::memcpy(&v, buf, 8); return v; }
    default: return 0;
  }
}

TEST(AudioPathVolume, ArithmeticPerSampleFormat) {
  // Volume counts in 256ths: 512 doubles, 128 halves, 768 triples, 0 mutes. The integer results
  // match adding 128 before an arithmetic shift right by 8. So 3 at 128 gives (384 + 128) >> 8 =
  // 2, -3 gives -1, and -1 gives 0. The integer formats clip at their type's limits. U8 scales
  // around 128, its silence, so 0 volume gives 128 and 200 at 512 clips to 255. Float and double
  // are multiplied and not clipped: 0.75 at 512 gives 1.5.
  const TVolumeCase cases[] = {
      {AV_SAMPLE_FMT_S16, 512, 100, 200},          {AV_SAMPLE_FMT_S16, 512, 20000, 32767},
      {AV_SAMPLE_FMT_S16, 512, -20000, -32768},    {AV_SAMPLE_FMT_S16, 128, 3, 2},
      {AV_SAMPLE_FMT_S16, 128, -3, -1},            {AV_SAMPLE_FMT_S16, 128, -1, 0},
      {AV_SAMPLE_FMT_S16, 0, 1234, 0},             {AV_SAMPLE_FMT_S16, 384, -101, -151},
      {AV_SAMPLE_FMT_U8, 0, 0, 128},               {AV_SAMPLE_FMT_U8, 0, 255, 128},
      {AV_SAMPLE_FMT_U8, 512, 200, 255},           {AV_SAMPLE_FMT_U8, 512, 10, 0},
      {AV_SAMPLE_FMT_U8, 128, 131, 130},           {AV_SAMPLE_FMT_U8, 128, 125, 127},
      {AV_SAMPLE_FMT_S32, 512, 2000000000, 2147483647}, {AV_SAMPLE_FMT_S32, 512, -2000000000, -2147483648.0},
      {AV_SAMPLE_FMT_S32, 128, -3, -1},            {AV_SAMPLE_FMT_S32, 768, 1000000, 3000000},
      {AV_SAMPLE_FMT_FLT, 128, 0.5, 0.25},         {AV_SAMPLE_FMT_FLT, 512, 0.75, 1.5},
      {AV_SAMPLE_FMT_DBL, 512, -0.25, -0.5},       {AV_SAMPLE_FMT_DBL, 64, 1.0, 0.25},
  };
  // The failure message names the format, volume and input, so a failing row can be told apart.
  for (const TVolumeCase& c : cases)
    EXPECT_DOUBLE_EQ(ApplyOne(c), c.expected)
        << av_get_sample_fmt_name(c.fmt) << " vol " << c.volume << " in " << c.in;
}

TEST(AudioPathVolume, FormatsWithoutARuleAreRefused) {
  uint8_t buf[16] = {};
  // No rule exists for 64-bit integers, so the call reports false and leaves it to the caller.
  EXPECT_FALSE(AdjustAudioVolume(buf, 1, AV_SAMPLE_FMT_S64, 512));
  // The planar S16 variant is refused although S16 works. The function expects interleaved
  // samples, and callers must convert planar data first.
  EXPECT_FALSE(AdjustAudioVolume(buf, 1, AV_SAMPLE_FMT_S16P, 512));
}

// ---- helpers ------------------------------------------------------------------------------------

void SetAudio(AVCodecContext* c, AVSampleFormat fmt, int rate, int channels) {
  c->sample_fmt = fmt;
  c->sample_rate = rate;
  av_channel_layout_default(&c->ch_layout, channels);
  // A time base of one over the rate makes one tick one sample. That is why packet times in these
  // tests are compared with sample counts.
  c->time_base = AVRational{1, rate};
}

// Interleaved s16 samples: channel c of sample i is base + i * (c + 1).
std::vector<int16_t> Ramp(int samples, int channels, int base = 0) {
  std::vector<int16_t> v(static_cast<size_t>(samples) * channels);
  for (int i = 0; i < samples; ++i)
    for (int c = 0; c < channels; ++c) v[static_cast<size_t>(i) * channels + c] = static_cast<int16_t>(base + i * (c + 1));
  return v;
}

size_t WrittenBytes(const TFakePathHost& host) {
  // Sums the payloads of every packet the fake host received. Divide by bytes per sample and
  // channel to get a sample count: 4 for stereo s16, 2 for mono.
  size_t n = 0;
  for (const auto& p : host.packets) n += p.data.size();
  return n;
}

// Builds one input and one output stream in a fake host, plus a TAudioPath over it. ist and ost
// point into host. path is declared after host, so it is destroyed before the streams it works on.
struct TAudioSetup {
  TFakePathHost host;
  TInputStream* ist = nullptr;
  TOutputStream* ost = nullptr;
  AVChannelLayout inLayout{};
  std::unique_ptr<TAudioPath> path;

  // A 44.1 kHz stereo s16 input into `encoder` with the given output parameters.
  TAudioSetup(const char* encoder, AVSampleFormat fmt, int rate, int channels, int inRate = 44100, int inChannels = 2) {
    // The input's time base is one over its rate, one tick per input sample.
    ist = &host.AddInput(AVMEDIA_TYPE_AUDIO, AVRational{1, inRate});
    ost = &host.AddOutput(*ist, encoder, [&](AVCodecContext* c) {
      SetAudio(c, fmt, rate, channels);
      // A bit rate, needed by lossy encoders such as mp2.
      c->bit_rate = 128000;
    });
    // inLayout describes the fed samples for every Feed. The destructor releases it.
    av_channel_layout_default(&inLayout, inChannels);
    // These fields record the format, rate and channel count the path treats as the current input.
    // Setting them to what Feed delivers makes the first block no change, so no resampler is
    // needed unless the output differs.
    ost->resample_sample_fmt = AV_SAMPLE_FMT_S16;
    ost->resample_sample_rate = inRate;
    ost->resample_channels = inChannels;
    // Made last, after the streams exist in the host.
    path = std::make_unique<TAudioPath>(host);
  }
  ~TAudioSetup() { av_channel_layout_uninit(&inLayout); }

  // Hands a block of interleaved s16 samples to do_audio_out with the input clock at pts µs.
  void Feed(std::vector<int16_t>& samples, int64_t pts, int rate = 44100) {
    // The input clock in microseconds. The sync tests use it to claim where a block starts.
    ist->pts = pts;
    TAudioInput in;
    in.data = reinterpret_cast<uint8_t*>(samples.data());
    // The sample count per channel comes from the vector size divided by the layout's channels.
    // samples is taken by non-const reference because the path receives a writable pointer into
    // it.
    in.nb_samples = static_cast<int>(samples.size() / inLayout.nb_channels);
    in.sample_fmt = AV_SAMPLE_FMT_S16;
    in.sample_rate = rate;
    in.ch_layout = &inLayout;
    path->do_audio_out(host.File(), *ost, *ist, in);
  }
};

// ---- decoding -------------------------------------------------------------------------------

TEST(AudioPathDecode, PlanarOutputIsInterleavedForTheHookAndTheVolume) {
  TFakePathHost host;
  // A planar decoder: the packet holds all left samples, then all right samples.
  TInputStream& ist = host.AddInput(AVMEDIA_TYPE_AUDIO, AVRational{1, 44100}, "pcm_s16le_planar");
  SetAudio(ist.dec_ctx.get(), AV_SAMPLE_FMT_S16P, 44100, 2);
  ASSERT_GE(avcodec_open2(ist.dec_ctx.get(), ist.avdec, nullptr), 0);
  TOutputStream& ost = host.AddOutput(ist, "pcm_s16le", [](AVCodecContext* c) { SetAudio(c, AV_SAMPLE_FMT_S16, 44100, 2); });
  ost.resample_sample_fmt = AV_SAMPLE_FMT_S16;
  ost.resample_sample_rate = 44100;
  ost.resample_channels = 2;
  // Doubles the decoded samples before encoding.
  host.job.Faudio_volume = 512;

  std::vector<int16_t> seen;
  int hookCalls = 0;
  // The hook receives the interleaved samples, their rate, channel count and format. size is in
  // bytes, hence the division by 2 for s16.
  host.audioHook = [&](int64_t, uint8_t* s, int size, int rate, int ch, AVSampleFormat fmt) {
    ++hookCalls;
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(ch, 2);
    EXPECT_EQ(fmt, AV_SAMPLE_FMT_S16);
    seen.assign(reinterpret_cast<int16_t*>(s), reinterpret_cast<int16_t*>(s) + size / 2);
  };
  // Planar packet: left 1 2 3 4, right 10 20 30 40.
  const int16_t planar[8] = {1, 2, 3, 4, 10, 20, 30, 40};
  TPacketPtr pkt(av_packet_alloc());
  ASSERT_GE(av_new_packet(pkt.get(), sizeof planar), 0);
  std::memcpy(pkt->data, planar, sizeof planar);
  pkt->pts = pkt->dts = 0;

  TAudioPath path(host);
  bool got = false;
  // The return value is the count of packet bytes consumed, here the whole 16-byte packet.
  EXPECT_EQ(path.DecodeAudioPacket(ist, pkt.get(), got), static_cast<int>(sizeof planar));
  EXPECT_TRUE(got);
  EXPECT_EQ(hookCalls, 1);
  EXPECT_EQ(seen, (std::vector<int16_t>{1, 10, 2, 20, 3, 30, 4, 40}));
  ASSERT_EQ(host.packets.size(), 1u);
  std::vector<int16_t> out(host.packets[0].data.size() / 2);
  std::memcpy(out.data(), host.packets[0].data.data(), host.packets[0].data.size());
  EXPECT_EQ(out, (std::vector<int16_t>{2, 20, 4, 40, 6, 60, 8, 80}));
  // The stream clock moves on by the decoded duration: 4 samples at 44100 Hz.
  EXPECT_EQ(ist.next_pts, 1000000LL * 4 / 44100);
  // A drained decoder gives nothing more.
  EXPECT_EQ(path.DecodeAudioPacket(ist, nullptr, got), 0);
  // With no packet and nothing buffered, no frame comes out.
  EXPECT_FALSE(got);
}

TEST(AudioPathDecode, TheStreamClockIsTheDecodedFramesOwnTime) {
  // The loop sets the clock from the packet just read; a decoder working on several packets at
  // once gives a frame of an earlier one. The frame's own time counts.
  TFakePathHost host;
  // An interleaved decoder whose output frame carries the packet's time.
  TInputStream& ist = host.AddInput(AVMEDIA_TYPE_AUDIO, AVRational{1, 44100}, "pcm_s16le");
  SetAudio(ist.dec_ctx.get(), AV_SAMPLE_FMT_S16, 44100, 2);
  ASSERT_GE(avcodec_open2(ist.dec_ctx.get(), ist.avdec, nullptr), 0);
  TOutputStream& ost = host.AddOutput(ist, "pcm_s16le", [](AVCodecContext* c) { SetAudio(c, AV_SAMPLE_FMT_S16, 44100, 2); });
  ost.resample_sample_fmt = AV_SAMPLE_FMT_S16;
  ost.resample_sample_rate = 44100;
  ost.resample_channels = 2;
  std::vector<int64_t> hookTimes;
  host.audioHook = [&](int64_t pts, uint8_t*, int, int, int, AVSampleFormat) { hookTimes.push_back(pts); };
  TAudioPath path(host);
  TPacketPtr pkt(av_packet_alloc());
  ASSERT_GE(av_new_packet(pkt.get(), 16), 0);
  std::memset(pkt->data, 0, 16);
  // 441 ticks of 1/44100 s are 10 ms.
  pkt->pts = pkt->dts = 441;  // 10 ms
  // A later packet's clock, which the decoded frame's time must replace.
  ist.pts = ist.next_pts = 5000000;  // the clock of a packet read later
  bool got = false;
  ASSERT_EQ(path.DecodeAudioPacket(ist, pkt.get(), got), 16);
  ASSERT_TRUE(got);
  // 10 ms in microseconds: the clock comes from the frame, not from the 5 s set before.
  EXPECT_EQ(ist.pts, 10000);
  // Plus the frame's 4 samples, 16 bytes of stereo s16: 4000000 / 44100 truncates to 90 µs.
  EXPECT_EQ(ist.next_pts, 10000 + 1000000LL * 4 / 44100);
  EXPECT_EQ(hookTimes, (std::vector<int64_t>{10000}));
  ASSERT_EQ(host.packets.size(), 1u);
  // 441 in the encoder's 1/44100 time base, the same instant as the frame.
  EXPECT_EQ(host.packets[0].pts, 441) << "the output is placed at the frame's time";
}

TEST(AudioPathDecode, APlanarDecoderFormatStoredAtSetUpIsNoChange) {
  TFakePathHost host;
  TInputStream& ist = host.AddInput(AVMEDIA_TYPE_AUDIO, AVRational{1, 44100}, "pcm_s16le_planar");
  SetAudio(ist.dec_ctx.get(), AV_SAMPLE_FMT_S16P, 44100, 2);
  ASSERT_GE(avcodec_open2(ist.dec_ctx.get(), ist.avdec, nullptr), 0);
  TOutputStream& ost = host.AddOutput(ist, "pcm_s16le", [](AVCodecContext* c) { SetAudio(c, AV_SAMPLE_FMT_S16, 44100, 2); });
  // The planar format the decoder reports. Because the path interleaves planar input, this counts
  // as the same input as s16. No change is logged and no resampler is built.
  ost.resample_sample_fmt = AV_SAMPLE_FMT_S16P;  // as the decoder context reports it
  ost.resample_sample_rate = 44100;
  ost.resample_channels = 2;
  TLogRecorder log;
  TPacketPtr pkt(av_packet_alloc());
  ASSERT_GE(av_new_packet(pkt.get(), 16), 0);
  std::memset(pkt->data, 0, 16);
  TAudioPath path(host);
  bool got = false;
  ASSERT_EQ(path.DecodeAudioPacket(ist, pkt.get(), got), 16);
  EXPECT_FALSE(log.HasText("frame changed"));
  EXPECT_FALSE(ost.swr);
  EXPECT_EQ(host.packets.size(), 1u);
}

TEST(AudioPathDecode, VolumeOnAFormatWithoutARuleIsFatal) {
  TFakePathHost host;
  TInputStream& ist = host.AddInput(AVMEDIA_TYPE_AUDIO, AVRational{1, 8000}, "pcm_s64le");
  SetAudio(ist.dec_ctx.get(), AV_SAMPLE_FMT_S64, 8000, 1);
  ASSERT_GE(avcodec_open2(ist.dec_ctx.get(), ist.avdec, nullptr), 0);
  // Any volume other than 256 asks for scaling, and s64 has no rule.
  host.job.Faudio_volume = 300;
  TPacketPtr pkt(av_packet_alloc());
  ASSERT_GE(av_new_packet(pkt.get(), 16), 0);
  std::memset(pkt->data, 0, 16);
  TAudioPath path(host);
  bool got = false;
  // The error must surface as FFmpegException with a message naming the format.
  try {
    path.DecodeAudioPacket(ist, pkt.get(), got);
    FAIL() << "no error";
  } catch (const FFmpegException& e) {
    EXPECT_STREQ(e.what(), "Audio volume adjustment on sample format s64 is not supported.");
  }
}

// ---- resampling -------------------------------------------------------------------------------

TEST(AudioPathResample, StereoAt44100IntoMonoAt22050KeepsTheDuration) {
  // Both the rate and the channel count change, so a resampler must be built.
  TAudioSetup s("pcm_s16le", AV_SAMPLE_FMT_S16, 22050, 1);
  TLogRecorder log;
  int64_t pts = 0;
  const int blocks = 10, perBlock = 1024;
  for (int b = 0; b < blocks; ++b) {
    auto samples = Ramp(perBlock, 2, b * 7);
    s.Feed(samples, pts);
    // Each block advances the clock by 1024 samples at 44.1 kHz, truncated to 23219 µs.
    pts += 1000000LL * perBlock / 44100;
  }
  ASSERT_TRUE(s.ost->swr);
  EXPECT_EQ(s.ost->audio_resample, 1);
  const int64_t written = static_cast<int64_t>(WrittenBytes(s.host) / 2);  // mono s16
  // Samples still held inside the resampler, counted at the output rate.
  const int64_t held = swr_get_delay(s.ost->swr.get(), 22050);
  // 10 blocks of 1024 input samples make 5120 output samples once the held ones are counted.
  // Rounding in the resampler allows one sample either way.
  EXPECT_NEAR(written + held, blocks * perBlock / 2, 1);
  // Without -async the output position is the count of samples written.
  EXPECT_EQ(s.ost->sync_opts, written);
  EXPECT_FALSE(log.HasText("frame changed"));
}

TEST(AudioPathResample, ARateChangeInTheMiddleIsLoggedOnceAndRebuildsTheResampler) {
  TAudioSetup s("pcm_s16le", AV_SAMPLE_FMT_S16, 44100, 2);
  TLogRecorder log;
  auto a = Ramp(1024, 2);
  // The first block matches the recorded input, and the output has the same rate, format and
  // channels.
  s.Feed(a, 0);
  EXPECT_FALSE(s.ost->swr) << "same format, rate and channels need no resampler";
  EXPECT_EQ(WrittenBytes(s.host), 1024u * 4);
  auto b = Ramp(960, 2);
  // 23220 µs is about the 1024 samples already sent. The block arrives at 48 kHz.
  s.Feed(b, 23220, 48000);
  auto c = Ramp(960, 2);
  s.Feed(c, 43220, 48000);
  int changes = 0;
  for (const auto& l : log.lines)
    if (l.text == "Input stream #0:0 frame changed from rate:44100 fmt:s16 ch:2 to rate:48000 fmt:s16 ch:2") ++changes;
  EXPECT_EQ(changes, 1);
  ASSERT_TRUE(s.ost->swr);
  EXPECT_EQ(s.ost->resample_sample_rate, 48000);
  // 1920 samples at 48 kHz are about 1764 at 44.1 kHz.
  const int64_t written = static_cast<int64_t>(WrittenBytes(s.host) / 4) - 1024;
  // 1920 samples at 48 kHz times 44100 / 48000 gives 1764, allowing 2 for rounding.
  EXPECT_NEAR(written + swr_get_delay(s.ost->swr.get(), 44100), 1764, 2);
}

TEST(AudioPathResample, OneMappedChannelOfStereoGivesMono) {
  TAudioSetup s("pcm_s16le", AV_SAMPLE_FMT_S16, 44100, 1);
  s.ost->audio_channels_mapped = 1;
  s.ost->audio_channels_map[0] = 1;  // the right channel
  // -1 marks a map slot as unused, so only one channel is taken.
  for (int i = 1; i < MAX_AUDIO_CHANNEL_MAP; ++i) s.ost->audio_channels_map[i] = -1;
  auto samples = Ramp(256, 2, 5);  // right channel: 5 + 2i
  s.Feed(samples, 0);
  ASSERT_TRUE(s.ost->swr);
  std::vector<int16_t> out(WrittenBytes(s.host) / 2);
  ASSERT_GE(out.size(), 200u);
  size_t off = 0;
  // Joins all packets into one sample run, since the encoder may split the output.
  for (const auto& p : s.host.packets) {
    std::memcpy(reinterpret_cast<uint8_t*>(out.data()) + off, p.data.data(), p.data.size());
    off += p.data.size();
  }
  // The rate is unchanged, so output sample i must be input sample i of the right channel.
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 5 + 2 * static_cast<int>(i)) << i;
}

// ---- framing ------------------------------------------------------------------------------------

TEST(AudioPathFraming, EncoderFramesOf1152SamplesAndTheRestWaitsInTheFifo) {
  // mp2 takes fixed frames of 1152 samples, so input that does not fill a frame has to wait.
  TAudioSetup s("mp2", AV_SAMPLE_FMT_S16, 44100, 2);
  ASSERT_EQ(s.ost->enc_ctx->frame_size, 1152);
  int64_t pts = 0;
  for (int b = 0; b < 5; ++b) {
    auto samples = Ramp(1000, 2, b);
    s.Feed(samples, pts);
    pts += 1000000LL * 1000 / 44100;
    // Only whole frames advance the position. After two blocks, 2000 samples make one frame, so
    // the position is 1152.
    EXPECT_EQ(s.ost->sync_opts, (b + 1) * 1000 / 1152 * 1152) << b;
    // The rest waits in the FIFO, 4 bytes per stereo sample. After two blocks that is 848 samples,
    // 3392 bytes.
    EXPECT_EQ(av_fifo_can_read(s.ost->fifo.get()), static_cast<size_t>((b + 1) * 1000 % 1152) * 4) << b;
  }
  // The encoder runs on its own thread: of the four whole frames any number may have come back
  // by now, the remainder in the FIFO none.
  const size_t beforeFlush = s.host.packets.size();
  EXPECT_LE(beforeFlush, 4u);
  s.path->FlushAudioEncoder(s.host.File(), *s.ost);
  EXPECT_EQ(av_fifo_can_read(s.ost->fifo.get()), 0u);
  // The 392 leftover samples are padded to a fifth frame.
  EXPECT_EQ(s.ost->sync_opts, 5 * 1152) << "the tail is padded to a whole frame";
  EXPECT_EQ(s.host.packets.size(), 5u);
  // Packet times are the sample positions of the frames (less the encoder's start padding).
  const int64_t padding = s.ost->enc_ctx->initial_padding;
  for (size_t i = 0; i < s.host.packets.size(); ++i)
    EXPECT_EQ(s.host.packets[i].pts, static_cast<int64_t>(i) * 1152 - padding);
}

TEST(AudioPathFraming, SampleBySampleEncoderTakesEverythingAtOnce) {
  // A PCM encoder has no fixed frame size, so each block becomes one packet of its own length.
  TAudioSetup s("pcm_s16le", AV_SAMPLE_FMT_S16, 44100, 2);
  auto a = Ramp(333, 2);
  s.Feed(a, 0);
  auto b = Ramp(77, 2);
  s.Feed(b, 1000000LL * 333 / 44100);
  ASSERT_EQ(s.host.packets.size(), 2u);
  EXPECT_EQ(s.host.packets[0].data.size(), 333u * 4);
  EXPECT_EQ(s.host.packets[1].data.size(), 77u * 4);
  // The second packet starts at sample 333, where the first ended.
  EXPECT_EQ(s.host.packets[1].pts, 333);
  // 333 + 77 samples written.
  EXPECT_EQ(s.ost->sync_opts, 410);
}

// ---- audio sync -----------------------------------------------------------------------------

TEST(AudioPathSync, AGapOfHalfASecondInsertsSilence) {
  TAudioSetup s("pcm_s16le", AV_SAMPLE_FMT_S16, 44100, 2);
  // Sync method 1 fills gaps and drops overlaps but does not stretch.
  s.host.job.Faudio_sync_method = 1;
  TLogRecorder log;
  auto a = Ramp(1024, 2, 1);
  s.Feed(a, 0);
  auto b = Ramp(1024, 2, 1);
  // The end of the first block, rounded up to whole microseconds, plus half a second. At 44.1 kHz
  // that gap is 22050 samples.
  s.Feed(b, (1000000LL * 1024 + 44099) / 44100 + 500000);
  EXPECT_TRUE(log.Has(llVerbose, "adding 22050 audio samples of silence"));
  ASSERT_EQ(s.host.packets.size(), 2u);
  const auto& second = s.host.packets[1].data;
  // The silence goes into the same packet, ahead of the 1024 real samples.
  ASSERT_EQ(second.size(), (22050u + 1024u) * 4);
  for (size_t i = 0; i < 22050u * 4; ++i) ASSERT_EQ(second[i], 0) << i;
  int16_t first;
  std::memcpy(&first, second.data() + 22050 * 4, 2);
  // Ramp with base 1 starts at 1 on channel 0, so the real samples follow the silence unshifted.
  EXPECT_EQ(first, 1);
  // After the correction the input is no longer treated as being at its start.
  EXPECT_EQ(s.ist->is_start, 0);
}

TEST(AudioPathSync, AnOverlapDropsSamples) {
  TAudioSetup s("pcm_s16le", AV_SAMPLE_FMT_S16, 44100, 2);
  s.host.job.Faudio_sync_method = 1;
  TLogRecorder log;
  auto a = Ramp(10000, 2);
  s.Feed(a, 0);
  // The next block claims to start 0.2 s before the end of the first.
  auto b = Ramp(10000, 2, 3);
  // 0.2 s at 44.1 kHz is 8820 samples. Microsecond rounding lets the count differ by one.
  s.Feed(b, 1000000LL * 10000 / 44100 - 200000);
  EXPECT_TRUE(log.HasText("discarding 8820 audio samples") || log.HasText("discarding 8819 audio samples") ||
              log.HasText("discarding 8821 audio samples"));
  ASSERT_EQ(s.host.packets.size(), 2u);
  // The second packet keeps what is left after the drop, about 1180 samples.
  EXPECT_NEAR(static_cast<double>(s.host.packets[1].data.size() / 4), 10000 - 8820, 1);
}

TEST(AudioPathSync, DriftsOf50SamplesOrLessAreLeftAlone) {
  TAudioSetup s("pcm_s16le", AV_SAMPLE_FMT_S16, 44100, 2);
  s.host.job.Faudio_sync_method = 1;
  TLogRecorder log;
  auto a = Ramp(1024, 2);
  s.Feed(a, 0);
  auto b = Ramp(1024, 2);
  // 45 samples late: below the threshold, so nothing is inserted or dropped.
  s.Feed(b, 1000000LL * (1024 + 45) / 44100);
  EXPECT_FALSE(log.HasText("silence"));
  EXPECT_FALSE(log.HasText("discarding"));
  EXPECT_EQ(WrittenBytes(s.host), 2048u * 4);
}

TEST(AudioPathSync, SmallDriftsAreStretchedUpToTheBound) {
  TAudioSetup s("pcm_s16le", AV_SAMPLE_FMT_S16, 44100, 2);
  // Above 1, the method value is the largest stretch applied at one time, here 100 samples.
  s.host.job.Faudio_sync_method = 100;
  TLogRecorder log;
  // First block: the start; nothing to correct.
  auto a = Ramp(4410, 2);
  s.Feed(a, 0);
  // With this method a resampler exists even when the rate, format and channels match, because it
  // does the stretching.
  ASSERT_TRUE(s.ost->swr) << "-async above 1 always resamples";
  // Without this, the second block would be handled as the start and not compensated.
  s.ist->is_start = 0;  // as after a first correction
  // Captures the measured drift and the applied compensation from the verbose log.
  const std::regex line("compensating audio timestamp drift:(-?[0-9.]+) compensation:(-?[0-9]+) in:44100");
  // Returns the compensation of the last matching line and stores its drift in delta. It fails the
  // test if no line matched.
  auto lastCompensation = [&](double& delta) {
    int comp = 0;
    bool found = false;
    for (const auto& l : log.lines) {
      std::smatch m;
      if (std::regex_match(l.text, m, line)) {
        delta = std::stod(m[1]);
        comp = std::stoi(m[2]);
        found = true;
      }
    }
    EXPECT_TRUE(found);
    return comp;
  };
  // 300 samples ahead of what was written (plus what the resampler holds): bounded to 100.
  const int64_t written = s.ost->sync_opts;
  auto b = Ramp(4410, 2);
  // 300 samples beyond the position, which exceeds the bound of 100.
  s.Feed(b, 1000000LL * (written + 300) / 44100);
  double delta = 0;
  EXPECT_EQ(lastCompensation(delta), 100);
  EXPECT_GT(delta, 290);
  // The drift includes what the resampler holds, so it is somewhat above 300 but well below a
  // tenth of the block.
  EXPECT_LT(delta, 4410 * 0.1);
  // 80 samples: stretched by exactly the (truncated) drift.
  log.lines.clear();
  const int64_t written2 = s.ost->sync_opts;
  auto c = Ramp(4410, 2);
  s.Feed(c, 1000000LL * (written2 + 80) / 44100);
  const int comp = lastCompensation(delta);
  // Within the bound, the compensation is the drift truncated to whole samples.
  EXPECT_EQ(comp, static_cast<int>(delta));
  EXPECT_GE(comp, 79);
  EXPECT_LE(comp, 100);
}

TEST(AudioPathSpan, SamplesWithinABlockToTheNearestSample) {
  // The extreme values stand for a span open at that end.
  constexpr int64_t kOpen = INT64_MIN, kEnd = INT64_MAX;
  // start is the block's first sample time in µs. from and to bound the span, and skip and keep
  // give the samples dropped from the front and the count kept.
  const struct {
    int64_t start;
    int count, rate;
    int64_t from, to;
    int skip, keep;
  } cases[] = {
      {0, 1024, 44100, kOpen, kEnd, 0, 1024},              // no bounds
      {-100000, 44100, 44100, 0, kEnd, 4410, 39690},       // a start 0.1 s into the block
      {-100000, 1024, 44100, 0, kEnd, 1024, 0},            // the block ends before the start
      {0, 1024, 48000, kOpen, 10000, 0, 480},              // an end 10 ms in
      {1000000, 1024, 48000, kOpen, 1000000, 0, 0},        // the block starts at the end
      {-10000, 1000, 100000, 0, 5000, 1000, 0},            // the span lies after the block: 0..5 ms
      {0, 1000, 1000, 200000, 700000, 200, 500},           // both bounds inside
      {0, 100, 44100, 11, kEnd, 0, 100},                   // 11 µs: nearer to sample 0 than to 1
      {0, 100, 44100, 12, kEnd, 1, 99},                    // 12 µs: nearer to sample 1
      {INT64_MAX - 10, 10, 44100, kOpen, kEnd, 0, 10},     // times near the ends do not overflow
      {0, 0, 44100, kOpen, kEnd, 0, 0},                    // an empty block
  };
  // Each row is traced in its comment. For example, a start 0.1 s into a 44100-sample block at
  // 44.1 kHz skips 4410 samples and keeps 39690. 12 µs is 0.53 of a sample, so it rounds to 1,
  // while 11 µs is 0.49 and rounds to 0.
  for (const auto& c : cases) {
    const TSampleWindow w = SamplesWithin(c.start, c.count, c.rate, c.from, c.to);
    EXPECT_EQ(w.skip, c.skip) << c.start << " " << c.count << " " << c.from << " " << c.to;
    EXPECT_EQ(w.keep, c.keep) << c.start << " " << c.count << " " << c.from << " " << c.to;
  }
}

TEST(AudioPathSync, WithoutSyncTheInputClockPlacesOnlyTheFirstBlock) {
  TAudioSetup s("mp2", AV_SAMPLE_FMT_S16, 44100, 2);
  auto a = Ramp(1000, 2);
  // The first block places the stream by its clock: 2 s at 44.1 kHz is 88200 samples. The 1000
  // samples are fewer than an mp2 frame, so all of them wait.
  s.Feed(a, 2000000);  // 2 s: 88200 samples, nothing in the FIFO yet
  EXPECT_EQ(s.ost->sync_opts, 88200);
  EXPECT_EQ(av_fifo_can_read(s.ost->fifo.get()), 1000u * 4);
  // Later blocks whose clock wanders (as that of a decoder working on several packets at once,
  // or time stamps rounded to milliseconds) neither move the position back nor forward: it
  // counts the samples handed to the encoder.
  const int64_t wander[] = {-30000, 0, 25000, -1000000, 400000, 3};
  int64_t clock = 2000000;
  for (int64_t w : wander) {
    clock += 1000000LL * 1000 / 44100;
    auto b = Ramp(1000, 2);
    s.Feed(b, clock + w);
  }
  // 7000 samples fed, of which 6 whole frames (6912) are encoded before the flush.
  EXPECT_EQ(s.ost->sync_opts, 88200 + 7000 / 1152 * 1152);
  s.path->FlushAudioEncoder(s.host.File(), *s.ost);
  // 6 frames plus the padded tail of 88 samples.
  ASSERT_EQ(s.host.packets.size(), 7u);
  const int64_t padding = s.ost->enc_ctx->initial_padding;
  for (size_t i = 0; i < s.host.packets.size(); ++i)
    EXPECT_EQ(s.host.packets[i].pts, 88200 + static_cast<int64_t>(i) * 1152 - padding) << i;
}

TEST(AudioPathSync, WithoutSyncAPositionAlreadyReachedIsNotSteppedBackFrom) {
  // As the next part of a joined output, which carries the position over from the part before.
  TAudioSetup s("mp2", AV_SAMPLE_FMT_S16, 44100, 2);
  // A position carried over, ahead of where the clock puts the block.
  s.ost->sync_opts = 100000;
  auto a = Ramp(1200, 2);
  // 2 s is 88200 samples, behind 100000, so the position is kept.
  s.Feed(a, 2000000);  // 88200 samples: behind the position
  // 1200 samples make one whole frame. The 48 left wait.
  EXPECT_EQ(s.ost->sync_opts, 100000 + 1152);
  s.path->FlushAudioEncoder(s.host.File(), *s.ost);
  // The whole frame plus the padded 48 samples.
  ASSERT_EQ(s.host.packets.size(), 2u);
  EXPECT_EQ(s.host.packets[0].pts, 100000 - s.ost->enc_ctx->initial_padding);
  // A clock ahead of it moves the stream there (the first block only).
  TAudioSetup later("mp2", AV_SAMPLE_FMT_S16, 44100, 2);
  later.ost->sync_opts = 100000;
  auto b = Ramp(1200, 2);
  // 3 s is 132300 samples, ahead of 100000, so the first block moves there.
  later.Feed(b, 3000000);
  EXPECT_EQ(later.ost->sync_opts, 132300 + 1152);
}

// ---- parameter helpers ----------------------------------------------------------------------

TEST(AudioPathParameters, SampleRateAndFormatChoice) {
  TFakePathHost host;
  TLogRecorder log;
  const AVCodec* mp2 = avcodec_find_encoder_by_name("mp2");
  TCodecContextPtr c(avcodec_alloc_context3(mp2));
  // mp2 does not list 44000 Hz. The closest rate it supports is chosen and a warning is logged.
  c->sample_rate = 44000;
  ChooseSampleRate(host.job, c.get(), mp2);
  EXPECT_EQ(c->sample_rate, 44100);
  EXPECT_TRUE(log.Has(llWarning, "Requested sampling rate unsupported using closest supported (44100)"));
  log.lines.clear();
  // A listed rate is kept without any log line.
  c->sample_rate = 48000;
  ChooseSampleRate(host.job, c.get(), mp2);
  EXPECT_EQ(c->sample_rate, 48000);
  EXPECT_TRUE(log.lines.empty());

  // mp2 lists only s16 here, so float is replaced with a warning naming both formats.
  c->sample_fmt = AV_SAMPLE_FMT_FLT;
  ChooseSampleFormat(host.job, c.get(), mp2);
  EXPECT_EQ(c->sample_fmt, AV_SAMPLE_FMT_S16);
  EXPECT_TRUE(log.Has(llWarning, "Incompatible sample format \"flt\" for codec \"mp2\", auto-selecting format \"s16\""));
}

// An input layout the encoder does not list becomes the listed one with the most channels in
// common; a layout it lists, or an encoder that lists none, is left as it is.
TEST(AudioPathParameters, ChannelLayoutChoice) {
  struct TCase {
    // The empty case builds a one-channel layout with unspecified order.
    const char* input;    // layout name, or "" for one unnamed channel
    const char* encoder;
    const char* expected;
    bool warns;
  };
  const TCase cases[] = {
      {"5.1(side)", "libmp3lame", "stereo", true},
      {"7.1", "libmp3lame", "stereo", true},
      {"7.1", "ac3", "5.1(side)", true},
      {"quad", "mp2", "stereo", true},
      {"mono", "libmp3lame", "mono", false},
      {"stereo", "aac", "stereo", false},
      {"", "mp2", "mono", false},
      {"5.1(side)", "pcm_s16le", "5.1(side)", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " into " + c.encoder);
    TFakePathHost host;
    TLogRecorder log;
    const AVCodec* codec = avcodec_find_encoder_by_name(c.encoder);
    ASSERT_NE(codec, nullptr);
    TCodecContextPtr ctx(avcodec_alloc_context3(codec));
    // A named input is parsed. Otherwise the layout is released first so the overwritten fields
    // leave nothing allocated.
    if (*c.input) {
      ASSERT_EQ(av_channel_layout_from_string(&ctx->ch_layout, c.input), 0);
    } else {
      av_channel_layout_uninit(&ctx->ch_layout);
      ctx->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
      ctx->ch_layout.nb_channels = 1;
    }
    // The choice rewrites ctx->ch_layout in place. The result is read back by its description.
    ChooseChannelLayout(host.job, ctx.get(), codec);
    char name[64] = "";
    av_channel_layout_describe(&ctx->ch_layout, name, sizeof name);
    EXPECT_STREQ(name, c.expected);
    // A warning is logged only when the layout was replaced.
    EXPECT_EQ(log.Has(llWarning, "Incompatible channel layout"), c.warns);
  }
}

}  // namespace

namespace {

TEST(AudioPathParameters, EncoderSetUpFromTheInput) {
  TFakePathHost host;
  // Input at 44000 Hz in planar float, which mp2 supports neither of.
  TInputStream& ist = host.AddInput(AVMEDIA_TYPE_AUDIO, AVRational{1, 44000}, "pcm_f32le");
  SetAudio(ist.dec_ctx.get(), AV_SAMPLE_FMT_FLTP, 44000, 2);
  TOutputStream& ost = host.AddOutput(ist, "mp2", [](AVCodecContext* c) {
    // No format is preset, so SetUpEncoder must choose one.
    c->sample_fmt = AV_SAMPLE_FMT_NONE;
    c->bit_rate = 128000;
  }, false);
  TAudioPath path(host);
  std::string error;
  ASSERT_EQ(path.SetUpEncoder(ist, ost, error), 0) << error;
  AVCodecContext* enc = ost.enc_ctx.get();
  // Rate, time base and format are taken from what mp2 supports, and the two channels come from
  // the input.
  EXPECT_EQ(enc->sample_rate, 44100);
  EXPECT_EQ(av_cmp_q(enc->time_base, AVRational{1, 44100}), 0);
  EXPECT_EQ(enc->sample_fmt, AV_SAMPLE_FMT_S16);
  EXPECT_EQ(enc->ch_layout.nb_channels, 2);
  EXPECT_EQ(ost.audio_resample, 1);
  // The recorded input format is the interleaved form of the decoder's planar one.
  EXPECT_EQ(ost.resample_sample_fmt, AV_SAMPLE_FMT_FLT) << "the path works on interleaved samples";
  EXPECT_EQ(ost.resample_sample_rate, 44000);
  EXPECT_EQ(ost.resample_channels, 2);
  ASSERT_TRUE(ost.fifo);
  // The chosen parameters must be accepted when the encoder is opened.
  EXPECT_GE(avcodec_open2(enc, ost.enc, nullptr), 0);
}

TEST(AudioPathParameters, MappedChannelsDecideTheChannelCount) {
  TFakePathHost host;
  TInputStream& ist = host.AddInput(AVMEDIA_TYPE_AUDIO, AVRational{1, 44100}, "pcm_s16le");
  SetAudio(ist.dec_ctx.get(), AV_SAMPLE_FMT_S16, 44100, 2);
  TOutputStream& ost = host.AddOutput(ist, "pcm_s16le", [](AVCodecContext* c) { c->sample_fmt = AV_SAMPLE_FMT_NONE; }, false);
  ost.audio_channels_mapped = 1;
  ost.audio_channels_map[0] = 1;
  // Slots past the mapped count are set to a channel number, and SetUpEncoder must reset them to
  // -1.
  for (int i = 1; i < MAX_AUDIO_CHANNEL_MAP; ++i) ost.audio_channels_map[i] = 7;
  TAudioPath path(host);
  std::string error;
  ASSERT_EQ(path.SetUpEncoder(ist, ost, error), 0) << error;
  // One mapped channel makes a mono encoder, so the channel picking needs the resampler.
  EXPECT_EQ(ost.enc_ctx->ch_layout.nb_channels, 1);
  EXPECT_EQ(ost.audio_channels_map[0], 1);
  for (int i = 1; i < MAX_AUDIO_CHANNEL_MAP; ++i) EXPECT_EQ(ost.audio_channels_map[i], -1);
  EXPECT_EQ(ost.audio_resample, 1);
  // Same rate, format and layout without -async: nothing to resample.
  TOutputStream& same = host.AddOutput(ist, "pcm_s16le", [](AVCodecContext* c) { c->sample_fmt = AV_SAMPLE_FMT_NONE; }, false);
  // A second output on the same host with the input's rate, format and layout.
  ASSERT_EQ(path.SetUpEncoder(ist, same, error), 0);
  EXPECT_EQ(same.audio_resample, 0);
}

}  // namespace

namespace {

TEST(AudioPathFraming, APlanarEncoderGetsItsPlanes) {
  TAudioSetup s("pcm_s16le_planar", AV_SAMPLE_FMT_S16P, 44100, 2);
  // Ramp with base 1 gives left 1 + i and right 1 + 2i.
  auto samples = Ramp(4, 2, 1);  // left 1 2 3 4, right 1 3 5 7
  s.Feed(samples, 0);
  ASSERT_EQ(s.host.packets.size(), 1u);
  std::vector<int16_t> out(s.host.packets[0].data.size() / 2);
  std::memcpy(out.data(), s.host.packets[0].data.data(), s.host.packets[0].data.size());
  // The packet holds the left plane, then the right one.
  EXPECT_EQ(out, (std::vector<int16_t>{1, 2, 3, 4, 1, 3, 5, 7}));
  EXPECT_FALSE(s.ost->swr) << "s16 and s16p differ only in layout";
}

}  // namespace

// The audio filter graph on its own: the format stage gives the encoder's form, the sink hands out
// frames of the encoder's size, and the end of the input brings out everything held back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/AudioFilterGraph.h"

using namespace tellamo;

namespace {

TAudioProps Props(AVSampleFormat format, int rate, int channels) {
  TAudioProps p;
  p.Format = format;
  p.SampleRate = rate;
  AVChannelLayout layout{};
  av_channel_layout_default(&layout, channels);
  p.Layout.Assign(layout);
  av_channel_layout_uninit(&layout);
  return p;
}

// A frame of `count` interleaved 16-bit stereo samples, all of `value`, starting at `pts`.
TFramePtr StereoFrame(int count, int16_t value, int64_t pts) {
  TFramePtr f(av_frame_alloc());
  f->format = AV_SAMPLE_FMT_S16;
  f->nb_samples = count;
  f->sample_rate = 48000;
  av_channel_layout_default(&f->ch_layout, 2);
  EXPECT_EQ(av_frame_get_buffer(f.get(), 0), 0);
  auto* s = reinterpret_cast<int16_t*>(f->data[0]);
  for (int i = 0; i < 2 * count; ++i) s[i] = value;
  f->pts = pts;
  return f;
}

TEST(AudioFilterGraph, FormatStageAndFrameSize) {
  TAudioFilterConfig config;
  config.Input = Props(AV_SAMPLE_FMT_S16, 48000, 2);
  config.Description = "volume=0.5";
  config.Output = Props(AV_SAMPLE_FMT_FLT, 48000, 1);
  config.FrameSize = 1024;
  TAudioFilterGraph graph;
  std::string error;
  ASSERT_EQ(graph.Configure(config, error), 0) << error;
  EXPECT_TRUE(graph.OutputProps() == config.Output);

  // 3000 samples in frames of 700: 2 whole frames of 1024 while the input lasts, then the
  // 952 left over once it ends.
  std::vector<int> sizes;
  TFramePtr out(av_frame_alloc());
  float level = 0;
  const auto pull = [&] {
    while (graph.Pull(out.get()) == 0) {
      EXPECT_EQ(out->format, AV_SAMPLE_FMT_FLT);
      EXPECT_EQ(out->ch_layout.nb_channels, 1);
      sizes.push_back(out->nb_samples);
      level = reinterpret_cast<const float*>(out->data[0])[0];
      av_frame_unref(out.get());
    }
  };
  int64_t pts = 0;
  for (int sent = 0; sent < 3000; sent += 700) {
    const int count = std::min(700, 3000 - sent);
    TFramePtr in = StereoFrame(count, 16384, pts);
    pts += count;
    ASSERT_EQ(graph.Push(in.get()), 0);
    pull();
  }
  EXPECT_EQ(sizes, (std::vector<int>{1024, 1024}));
  ASSERT_EQ(graph.Push(nullptr), 0);
  EXPECT_TRUE(graph.Ended());
  pull();
  EXPECT_EQ(sizes, (std::vector<int>{1024, 1024, 952}));
  // Half of 0.5 of full scale, the two channels mixed into one at -3 dB each: 0.25 * sqrt(2).
  EXPECT_NEAR(level, 0.25 * std::sqrt(2.0), 0.005);
  EXPECT_EQ(graph.Pull(out.get()), AVERROR_EOF);
}

TEST(AudioFilterGraph, FreeOutputFollowsTheFilters) {
  TAudioFilterConfig config;
  config.Input = Props(AV_SAMPLE_FMT_S16, 48000, 2);
  config.Description = "aresample=22050,pan=mono|c0=c0";
  TAudioFilterGraph graph;
  std::string error;
  ASSERT_EQ(graph.Configure(config, error), 0) << error;
  EXPECT_EQ(graph.OutputProps().SampleRate, 22050);
  EXPECT_EQ(graph.OutputProps().Layout.Channels(), 1);
}

TEST(AudioFilterGraph, NamesChecked) {
  EXPECT_EQ(CheckAudioFilterNames("volume=0.5,aresample=44100"), "");
  EXPECT_EQ(CheckAudioFilterNames("volume=0.5, nosuch = 3"), "no such filter \"nosuch\"");
  EXPECT_EQ(CheckAudioFilterNames("hflip"), "the filter \"hflip\" is not an audio filter");
  EXPECT_EQ(CheckAudioFilterNames("showwaves"), "the filter \"showwaves\" is not an audio filter");
  EXPECT_EQ(CheckAudioFilterNames("amix=inputs=1"), "");  // pads made at run time
}

}  // namespace

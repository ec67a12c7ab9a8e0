// -target conversions end to end: the norm guessed from the input's frame rate, and the
// container, codecs, size, rate, group of pictures, bit rates and packet size the target sets.
#include <filesystem>
#include <sstream>

#include "JobTestSupport.h"

using namespace tellamo;

namespace tellamo::testing {
namespace {

std::string Clip25() {
  return MakeMedia("e2e-av-25fps.mp4",
                   "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                   "-t 1 -ac 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest");
}

std::string Clip2997() {
  return MakeMedia("e2e-av-2997fps.mp4",
                   "-f lavfi -i testsrc=size=160x120:rate=30000/1001 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                   "-t 1 -ac 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest");
}

// The picture types of the first video stream, e.g. "IPPPPI...".
std::string PictureTypes(const std::string& path) {
  std::string out;
  RunCommand("ffprobe -v error -select_streams v:0 -show_entries frame=pict_type -of csv=p=0 " + ShellQuote(path),
             &out);
  std::string types;
  for (char c : out)
    if (c == 'I' || c == 'P' || c == 'B') types += c;
  return types;
}

struct TTargetCase {
  const char* name;
  std::string (*input)();
  const char* target;
  const char* videoCodec;
  int width, height;
  const char* rate;
  int gop;
  const char* audioCodec;
  int sampleRate;
  int64_t audioBitRate;
  int64_t videoBitRate;  // the sequence header's rate; -1: not checked
  int64_t maxBitRate;    // the stream's CPB properties; -1: not checked
  int packetSize;
};

class TranscodeTargetTest : public ::testing::TestWithParam<TTargetCase> {};

TEST_P(TranscodeTargetTest, OutputFollowsTheTarget) {
  const TTargetCase& c = GetParam();
  const std::string out = TempDir() + "/target.mpg";
  TTestJob job;
  ASSERT_EQ(job.AddInput(c.input()), 0) << job.LastErrMsg();
  ASSERT_EQ(job.SetOutput(out, std::string("-target ") + c.target), 0) << job.LastErrMsg();
  RunToEnd(job);
  ASSERT_TRUE(job.Finished()) << job.FatalMessage();

  const ProbeResult p = Probe(out);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.format.Str("format_name"), "mpeg");
  EXPECT_NEAR(p.Duration(), 1.0, 0.15);
  const ProbeStream* v = p.First("video");
  const ProbeStream* a = p.First("audio");
  ASSERT_NE(v, nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(v->Codec(), c.videoCodec);
  EXPECT_EQ(v->Int("width"), c.width);
  EXPECT_EQ(v->Int("height"), c.height);
  EXPECT_EQ(v->Str("r_frame_rate"), c.rate);
  EXPECT_EQ(v->Str("pix_fmt"), "yuv420p");
  if (c.videoBitRate >= 0) {
    EXPECT_EQ(v->Int("bit_rate"), c.videoBitRate);
  }
  if (c.maxBitRate >= 0) {
    EXPECT_EQ(v->Int("side_data_list.side_data.0.max_bitrate"), c.maxBitRate);
    EXPECT_EQ(v->Int("side_data_list.side_data.0.buffer_size"), 1835008);
  }
  EXPECT_EQ(a->Codec(), c.audioCodec);
  EXPECT_EQ(a->Int("sample_rate"), c.sampleRate);
  EXPECT_EQ(a->Int("channels"), 2);
  EXPECT_EQ(a->Int("bit_rate"), c.audioBitRate);

  // A key picture starts every group of `gop` pictures, and no other picture is one.
  const std::string types = PictureTypes(out);
  ASSERT_GT(types.size(), static_cast<size_t>(c.gop));
  for (size_t i = 0; i < types.size(); ++i)
    EXPECT_EQ(types[i] == 'I', i % static_cast<size_t>(c.gop) == 0) << "picture " << i << " of " << types;

  // The multiplexer writes whole packets of the target's size.
  const auto size = std::filesystem::file_size(out);
  EXPECT_EQ(size % static_cast<uintmax_t>(c.packetSize), 0u) << size;
  EXPECT_TRUE(DecodesCleanly(out));
}

std::string CaseName(const ::testing::TestParamInfo<TTargetCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(
    Cases, TranscodeTargetTest,
    ::testing::Values(
        TTargetCase{"VcdGuessedPal", Clip25, "vcd", "mpeg1video", 352, 288, "25/1", 15, "mp2", 44100, 224000, 1150000,
                    -1, 2324},
        TTargetCase{"VcdGuessedNtsc", Clip2997, "vcd", "mpeg1video", 352, 240, "30000/1001", 18, "mp2", 44100, 224000,
                    1150000, -1, 2324},
        TTargetCase{"DvdGuessedPal", Clip25, "dvd", "mpeg2video", 720, 576, "25/1", 15, "ac3", 48000, 448000, -1,
                    9000000, 2048},
        TTargetCase{"DvdGuessedNtsc", Clip2997, "dvd", "mpeg2video", 720, 480, "30000/1001", 18, "ac3", 48000, 448000,
                    -1, 9000000, 2048},
        TTargetCase{"DvdNtscFromPalInput", Clip25, "ntsc-dvd", "mpeg2video", 720, 480, "30000/1001", 18, "ac3", 48000,
                    448000, -1, 9000000, 2048}),
    CaseName);

}  // namespace
}  // namespace tellamo::testing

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

// DVD authoring reads the audio packs' times: each AC-3 frame (1536 samples, 2880 ticks of the
// 90 kHz clock at 48 kHz) must start where the one before ends, also when the source's sound is
// resampled from 44.1 kHz; frames that overlap make dvdauthor warn "Audio pts ... moves backwards".
TEST(DvdTarget, AudioFramesFollowOneAnother) {
  const std::string in = MakeMedia("e2e-av-44k-3s.mp4",
                                   "-f lavfi -i testsrc=size=176x144:rate=5 -f lavfi -i "
                                   "sine=frequency=440:sample_rate=44100 -t 3 -ac 2 -c:v libx264 -preset ultrafast "
                                   "-pix_fmt yuv420p -c:a aac -shortest");
  const std::string out = TempDir() + "/dvd.mpg";
  TTestJob job;
  ASSERT_EQ(job.AddInput(in), 0) << job.LastErrMsg();
  ASSERT_EQ(job.SetOutput(out, "-target pal-dvd"), 0) << job.LastErrMsg();
  RunToEnd(job);
  ASSERT_TRUE(job.Finished()) << job.FatalMessage();

  std::string text;
  ASSERT_EQ(RunCommand("ffprobe -v error -select_streams a:0 -show_entries packet=pts,duration -of csv=p=0 " +
                           ShellQuote(out),
                       &text),
            0)
      << text;
  std::istringstream lines(text);
  std::string line;
  int64_t samples = 0;
  int64_t expected = -1;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    const size_t comma = line.find(',');
    ASSERT_NE(comma, std::string::npos) << line;
    const int64_t pts = std::stoll(line.substr(0, comma));
    EXPECT_EQ(std::stoll(line.substr(comma + 1)), 2880) << line;
    if (expected >= 0) {
      EXPECT_EQ(pts, expected) << "audio packet " << samples / 1536;
    }
    expected = pts + 2880;
    samples += 1536;
  }
  EXPECT_NEAR(static_cast<double>(samples) / 48000, 3.0, 0.1);
}

struct TDvdShapeCase {
  const char* name;
  const char* size;    // the source's, in square pixels
  const char* extra;   // further options after -target
  const char* aspect;  // the output's display aspect ratio
};

class DvdPictureShape : public ::testing::TestWithParam<TDvdShapeCase> {};

// A DVD shows its picture at 4:3 or 16:9 only; without -aspect the nearer one to the source's shape.
TEST_P(DvdPictureShape, IsFourThreeOrSixteenNine) {
  const TDvdShapeCase& c = GetParam();
  const std::string in = MakeMedia(std::string("e2e-shape-") + c.size + ".mp4",
                                   std::string("-f lavfi -i testsrc=size=") + c.size +
                                       ":rate=25 -t 0.4 -c:v libx264 -preset ultrafast -pix_fmt yuv420p");
  const std::string out = TempDir() + "/dvd.mpg";
  TTestJob job;
  ASSERT_EQ(job.AddInput(in), 0) << job.LastErrMsg();
  ASSERT_EQ(job.SetOutput(out, std::string("-target pal-dvd ") + c.extra), 0) << job.LastErrMsg();
  RunToEnd(job);
  ASSERT_TRUE(job.Finished()) << job.FatalMessage();
  const ProbeResult p = Probe(out);
  ASSERT_TRUE(p.ok) << p.error;
  ASSERT_NE(p.First("video"), nullptr);
  EXPECT_EQ(p.First("video")->Str("display_aspect_ratio"), c.aspect);
}

INSTANTIATE_TEST_SUITE_P(Cases, DvdPictureShape,
                         ::testing::Values(TDvdShapeCase{"SquarePal", "720x576", "", "4:3"},
                                           TDvdShapeCase{"Cif", "176x144", "", "4:3"},
                                           TDvdShapeCase{"Hd", "1280x720", "", "16:9"},
                                           TDvdShapeCase{"Scope", "480x200", "", "16:9"},
                                           TDvdShapeCase{"AskedFor", "176x144", "-aspect 16:9", "16:9"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tellamo::testing

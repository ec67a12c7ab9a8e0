// Conversions that decode and encode, end to end through the video and audio paths.
#include "JobTestSupport.h"

using namespace tellamo;

namespace tellamo::testing {
namespace {

TEST(TranscodeEncodeTest, EncodesVideoAndAudioWithScaling) {
  const std::string out = TempDir() + "/enc.avi";
  TTestJob job;
  ASSERT_EQ(job.AddInput(VideoAudioMp4()), 0) << job.LastErrMsg();
  ASSERT_EQ(job.SetOutput(out, "-c:v mpeg4 -s 160x120 -b:v 200k -c:a mp2 -ar 22050 -ac 1"), 0) << job.LastErrMsg();
  int progressCalls = 0;
  int lastFileIndex = 0;
  job.OnProgress = [&](TCustomFFmpeg*, int fileIndex, int, int, float, float, int64_t, int64_t, int64_t total) {
    ++progressCalls;
    lastFileIndex = fileIndex;
    EXPECT_EQ(total, job.OutputDuration());
  };
  RunToEnd(job);
  EXPECT_FALSE(job.FatalException()) << job.FatalMessage();
  EXPECT_TRUE(job.Finished());
  EXPECT_GE(progressCalls, 1);
  EXPECT_EQ(lastFileIndex, -1);  // the last report
  const ProbeResult p = Probe(out, true);
  ASSERT_TRUE(p.ok) << p.error;
  const ProbeStream* v = p.First("video");
  const ProbeStream* a = p.First("audio");
  ASSERT_NE(v, nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(v->Codec(), "mpeg4");
  EXPECT_EQ(v->Int("width"), 160);
  EXPECT_EQ(v->Int("height"), 120);
  EXPECT_NEAR(v->Int("nb_read_frames"), 50, 1);
  EXPECT_EQ(a->Codec(), "mp2");
  EXPECT_EQ(a->Int("sample_rate"), 22050);
  EXPECT_EQ(a->Int("channels"), 1);
  EXPECT_NEAR(p.Duration(), 2.0, 0.15);
}

}  // namespace
}  // namespace tellamo::testing

namespace tellamo::testing {
namespace {

TEST(TranscodeEncodeTest, ProgressCarriesTheVideoEncodersQuantiser) {
  const std::string out = TempDir() + "/q.avi";
  TTestJob job;
  ASSERT_EQ(job.AddInput(VideoOnlyMp4()), 0);
  ASSERT_EQ(job.SetOutput(out, "-c:v mpeg4 -q:v 5"), 0) << job.LastErrMsg();
  float quality = 0;
  int frames = 0;
  job.OnProgress = [&](TCustomFFmpeg*, int, int frame, int, float q, float, int64_t, int64_t, int64_t) {
    quality = q;
    frames = frame;
  };
  RunToEnd(job);
  ASSERT_TRUE(job.Finished()) << job.FatalMessage();
  EXPECT_EQ(frames, 50);
  EXPECT_NEAR(quality, 5.0f, 0.01f);  // a fixed quantiser of 5
}

}  // namespace
}  // namespace tellamo::testing

namespace tellamo::testing {
namespace {

// Size, rate, aspect, stream choice and order, as ffprobe sees the output.
struct TOptionsCase {
  const char* options;
  const char* extension;
  const char* streams;  // codec types in output order, e.g. "audio,video"
  int width, height;    // of the first video stream
  const char* rate;     // its r_frame_rate
  const char* aspect;   // its display aspect ratio; nullptr: not checked
  int frames;           // its frame count (within one)
};

class TranscodeOptionsTest : public ::testing::TestWithParam<TOptionsCase> {};

TEST_P(TranscodeOptionsTest, OutputHasWhatTheOptionsAskFor) {
  const TOptionsCase& c = GetParam();
  const std::string out = TempDir() + "/opts." + c.extension;
  TTestJob job;
  ASSERT_EQ(job.AddInput(VideoAudioMp4()), 0);
  ASSERT_EQ(job.SetOutput(out, c.options), 0) << job.LastErrMsg();
  RunToEnd(job);
  ASSERT_TRUE(job.Finished()) << job.FatalMessage();
  const ProbeResult p = Probe(out, true);
  ASSERT_TRUE(p.ok) << p.error;
  std::string types;
  for (const ProbeStream& s : p.streams) types += (types.empty() ? "" : ",") + s.Type();
  EXPECT_EQ(types, c.streams) << c.options;
  EXPECT_NEAR(p.Duration(), 2.0, 0.25) << c.options;
  const ProbeStream* v = p.First("video");
  if (!v) return;
  EXPECT_EQ(v->Int("width"), c.width) << c.options;
  EXPECT_EQ(v->Int("height"), c.height) << c.options;
  EXPECT_EQ(v->Str("r_frame_rate"), c.rate) << c.options;
  if (c.aspect) {
    EXPECT_EQ(v->Str("display_aspect_ratio"), c.aspect) << c.options;
  }
  EXPECT_NEAR(v->Int("nb_read_frames"), c.frames, 1) << c.options;
  EXPECT_TRUE(DecodesCleanly(out)) << c.options;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TranscodeOptionsTest,
    ::testing::Values(
        // A constant-rate muxer: ten pictures a second of a 25 fps input, the 4:3 picture shown 16:9.
        TOptionsCase{"-c:v mpeg4 -s 96x72 -r 10 -aspect 16:9 -c:a mp2", "avi", "video,audio", 96, 72, "10/1", "16:9",
                     21},
        // Twice the input's rate: every picture is sent twice.
        TOptionsCase{"-c:v mpeg4 -r 50 -an", "avi", "video", 320, 240, "50/1", "4:3", 100},
        TOptionsCase{"-c:v mpeg4 -aspect 1.7777 -an", "mkv", "video", 320, 240, "25/1", "16:9", 50},
        TOptionsCase{"-vn -c:a mp2", "mkv", "audio", 0, 0, "", nullptr, 0},
        TOptionsCase{"-map 0:a -map 0:v -c:v mpeg4 -c:a mp2", "mkv", "audio,video", 320, 240, "25/1", nullptr, 50},
        TOptionsCase{"-map 0:v -map 0:a -map 0:v -c:v mpeg4 -s 160x120 -c:a mp2", "mkv", "video,audio,video", 160, 120,
                     "25/1", nullptr, 50}));

}  // namespace
}  // namespace tellamo::testing

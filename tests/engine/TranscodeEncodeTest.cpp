// Conversions that decode and encode, end to end through the video and audio paths.
#include "JobTestSupport.h"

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

// Stream copy from input to output, end to end, checked with ffprobe.
#include "JobTestSupport.h"

namespace tellamo::testing {
namespace {

TEST(TranscodeCopyTest, CopiesVideoAndAudioIntoMatroska) {
  const std::string out = TempDir() + "/copy.mkv";
  TTestJob job;
  ASSERT_EQ(job.AddInput(VideoAudioMp4()), 0) << job.LastErrMsg();
  ASSERT_EQ(job.SetOutput(out, "-c copy"), 0) << job.LastErrMsg();
  RunToEnd(job);
  EXPECT_FALSE(job.FatalException()) << job.FatalMessage();
  EXPECT_TRUE(job.Finished());
  EXPECT_EQ(job.TerminateCount(), 1);
  const ProbeResult p = Probe(out, true);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.format.Str("format_name"), "matroska,webm");
  ASSERT_NE(p.First("video"), nullptr);
  ASSERT_NE(p.First("audio"), nullptr);
  EXPECT_EQ(p.First("video")->Codec(), "h264");
  EXPECT_EQ(p.First("audio")->Codec(), "aac");
  EXPECT_EQ(p.First("video")->Int("nb_read_frames"), 50);
  EXPECT_NEAR(p.Duration(), 2.0, 0.1);
}

}  // namespace
}  // namespace tellamo::testing

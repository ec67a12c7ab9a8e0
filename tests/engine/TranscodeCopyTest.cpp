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

namespace tellamo::testing {
namespace {

TEST(TranscodeCopyTest, WideFileNamesThroughTheUnicodeProtocol) {
  const std::string dir = TempDir();
  const std::string in = dir + "/входной файл é.mp4";
  ASSERT_EQ(RunCommand("cp " + ShellQuote(VideoAudioMp4()) + " " + ShellQuote(in)), 0);
  const std::string out = dir + "/выход ü.mkv";
  TTestJob job;
  ASSERT_EQ(job.AddInput("unicode:1:" + in), 0) << job.LastErrMsg();
  ASSERT_EQ(job.SetOutput("unicode:2:" + out, "-c copy"), 0) << job.LastErrMsg();
  RunToEnd(job);
  ASSERT_TRUE(job.Finished()) << job.FatalMessage();
  const ProbeResult p = Probe(out, true);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.First("video")->Int("nb_read_frames"), 50);
}

}  // namespace
}  // namespace tellamo::testing

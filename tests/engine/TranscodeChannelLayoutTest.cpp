// Audio whose channel layout the encoder does not take (5.1 into MP3) is downmixed to a layout
// it lists, as the ffmpeg program does; a channel count the options ask for is not changed.
#include "JobTestSupport.h"

using namespace tellamo;

namespace tellamo::testing {
namespace {

std::string SurroundSource() {
  return MakeMedia("engine-surround-flac.mkv",
                   "-f lavfi -i testsrc=size=64x48:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                   "-t 1 -c:v libx264 -c:a flac -af aformat=channel_layouts=5.1");
}

TEST(TranscodeChannelLayoutTest, SurroundIntoAStereoOnlyEncoderIsDownmixedLikeTheOracle) {
  const std::string in = SurroundSource();
  struct TCase {
    const char* options;
    const char* extension;
  };
  const TCase cases[] = {{"-vn -c:a libmp3lame", "mp3"}, {"-c:v mpeg4 -c:a libmp3lame", "avi"}, {"-vn -c:a mp2", "mp2"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string out = TempDir() + "/surround-ours." + c.extension;
    const std::string ref = TempDir() + "/surround-ffmpeg." + c.extension;
    TTestJob job;
    ASSERT_EQ(job.AddInput(in), 0) << job.LastErrMsg();
    ASSERT_EQ(job.SetOutput(out, c.options), 0) << job.LastErrMsg();
    RunToEnd(job);
    ASSERT_TRUE(job.Finished()) << job.FatalMessage();
    ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -y -i " + ShellQuote(in) + " " + c.options + " " + ShellQuote(ref)), 0);
    const ProbeResult ours = Probe(out), theirs = Probe(ref);
    ASSERT_TRUE(ours.ok && theirs.ok) << ours.error << theirs.error;
    const ProbeStream* a = ours.First("audio");
    const ProbeStream* b = theirs.First("audio");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->Int("channels"), 2);
    EXPECT_EQ(a->Str("channel_layout"), b->Str("channel_layout"));
    EXPECT_NEAR(ours.Duration(), theirs.Duration(), 1152 / 48000.0);
    EXPECT_TRUE(DecodesCleanly(out));
  }
}

// -ac 6 asks for six channels: the MP3 encoder refuses them, for us as for the ffmpeg program.
TEST(TranscodeChannelLayoutTest, ARequestedCountTheEncoderRefusesStillFails) {
  const std::string in = SurroundSource();
  TTestJob job;
  ASSERT_EQ(job.AddInput(in), 0) << job.LastErrMsg();
  ASSERT_EQ(job.SetOutput(TempDir() + "/surround-six.mp3", "-vn -ac 6 -c:a libmp3lame"), 0) << job.LastErrMsg();
  EXPECT_EQ(job.StartConvert(false), nullptr);
  EXPECT_FALSE(job.Finished());
  EXPECT_TRUE(job.FatalException());
  EXPECT_NE(job.FatalMessage().find("Error while opening encoder for output stream #0:0"), std::string::npos)
      << job.FatalMessage();
  EXPECT_NE(RunCommand("ffmpeg -nostdin -v quiet -y -i " + ShellQuote(in) + " -vn -ac 6 -c:a libmp3lame " +
                       ShellQuote(TempDir() + "/surround-six-ffmpeg.mp3")),
            0);
}

}  // namespace
}  // namespace tellamo::testing

// A full-range source whose pictures reach the encoder unchanged (same pixel format and size, no
// filters) keeps its range tag, as with the ffmpeg program: a grey FFV1 source and a YUV source
// tagged full range would else be shown with their contrast stretched.
#include "JobTestSupport.h"

using namespace tellamo;

namespace tellamo::testing {
namespace {

TEST(TranscodeColourRangeTest, AnUntouchedFullRangePictureKeepsItsRange) {
  struct TCase {
    const char* name;
    const char* encoding;  // ffmpeg arguments that make the source from the lavfi picture
  };
  const TCase cases[] = {
      {"range-grey.mkv", "-c:v ffv1 -pix_fmt gray"},
      {"range-full-yuv.mkv", "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -color_range pc"},
  };
  const std::string options = "-c:v libx264 -preset ultrafast";
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in =
        MakeMedia(c.name, std::string("-f lavfi -i testsrc=size=64x48:rate=10 -t 0.5 ") + c.encoding);
    const ProbeResult source = Probe(in);
    ASSERT_TRUE(source.ok && source.First("video")) << source.error;
    ASSERT_EQ(source.First("video")->Str("color_range"), "pc") << "the source is not full range";
    const std::string out = TempDir() + "/ours-" + c.name + ".mp4";
    const std::string ref = TempDir() + "/ffmpeg-" + c.name + ".mp4";
    TTestJob job;
    ASSERT_EQ(job.AddInput(in), 0) << job.LastErrMsg();
    ASSERT_EQ(job.SetOutput(out, options), 0) << job.LastErrMsg();
    RunToEnd(job);
    ASSERT_TRUE(job.Finished()) << job.FatalMessage();
    ASSERT_EQ(RunCommand("ffmpeg -nostdin -v error -y -i " + ShellQuote(in) + " " + options + " " + ShellQuote(ref)), 0);
    const ProbeResult ours = Probe(out), theirs = Probe(ref);
    ASSERT_TRUE(ours.ok && theirs.ok && ours.First("video") && theirs.First("video"));
    EXPECT_EQ(ours.First("video")->Str("color_range"), "pc");
    EXPECT_EQ(ours.First("video")->Str("color_range"), theirs.First("video")->Str("color_range"));
  }
}

}  // namespace
}  // namespace tellamo::testing

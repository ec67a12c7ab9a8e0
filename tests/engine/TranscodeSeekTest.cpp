// An input started with "-ss": the output begins with the picture at the start, not with the
// pictures between the key frame the seek lands on and the start.
#include <cstdio>
#include <string>

#include "JobTestSupport.h"

using namespace tellamo;

namespace tellamo::testing {
namespace {

TEST(TranscodeSeekTest, TheOutputStartsWithThePictureAtTheSeekPoint) {
  // 10 pictures a second, a key frame every 3 s: every start below lands between key frames.
  const std::string input = MakeMedia("engine-seek-10fps.mp4",
                                      "-f lavfi -i testsrc=size=64x48:rate=10 -t 10 -c:v libx264 -preset ultrafast -g 30");
  const struct {
    const char* inputOptions;
    double start;    // the first picture of the output, in the input
    int frames;
  } cases[] = {
      {"-ss 2.5 -t 5", 2.5, 50},
      {"-ss 2.45 -t 5", 2.5, 50},  // between pictures: the next one
      {"-ss 4", 4.0, 60},
      {"-t 3", 0.0, 30},
  };
  for (const auto& c : cases) {
    const std::string out = TempDir() + "/seek.mkv";
    TTestJob job;
    ASSERT_EQ(job.AddInput(input, c.inputOptions), 0) << job.LastErrMsg();
    ASSERT_EQ(job.SetOutput(out, "-c:v ffv1 -an"), 0) << job.LastErrMsg();
    RunToEnd(job);
    ASSERT_TRUE(job.Finished()) << c.inputOptions << ": " << job.FatalMessage();
    const ProbeResult p = Probe(out, true);
    ASSERT_TRUE(p.ok && p.First("video")) << c.inputOptions << ": " << p.error;
    EXPECT_EQ(p.First("video")->Int("nb_read_frames"), c.frames) << c.inputOptions;
    const std::vector<uint8_t> first = DecodeFrame(out, 0.0, "gray");
    const std::vector<uint8_t> expected = DecodeFrame(input, c.start, "gray");
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(first == expected) << c.inputOptions << ": the first picture is not the one at " << c.start << " s";
  }
}

}  // namespace
}  // namespace tellamo::testing

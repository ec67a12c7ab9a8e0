// Frame-rate conversion: the output's video lasts as long as the input's, within one output frame.
#include <cmath>
#include <cstdio>
#include <string>

#include "JobTestSupport.h"

using namespace tellamo;

namespace tellamo::testing {
namespace {

// Each case builds its own input of a given rate and length, converts it with -r, and compares the
// output's frame count with seconds times the output rate.
TEST(TranscodeFrameRateTest, TheOutputLastsAsLongAsTheInputWithinOneFrame) {
  struct TCase {
    int inputRate;
    double seconds;
    int outputRate;
    const char* container;
  } cases[] = {
      {25, 5.0, 10, "avi"}, {30, 5.0, 24, "avi"}, {24, 5.0, 30, "avi"}, {25, 5.0, 25, "avi"},
      {50, 2.0, 10, "avi"}, {30, 1.0, 7, "avi"},  {24, 2.0, 30, "mp4"}, {30, 2.0, 24, "mp4"},
      {25, 5.0, 10, "mkv"},  // a muxer of variable rates: pictures are dropped, never repeated
  };
  for (const TCase& c : cases) {
    char name[64], args[160];
    // The name carries the rate and length, e.g. "engine-rate-25-5.0.avi", so cases with different
    // inputs get different files.
    std::snprintf(name, sizeof name, "engine-rate-%d-%.1f.avi", c.inputRate, c.seconds);
    std::snprintf(args, sizeof args, "-f lavfi -i testsrc=size=64x48:rate=%d -t %.1f -c:v mpeg4", c.inputRate,
                  c.seconds);
    const std::string input = MakeMedia(name, args);
    // Labels every failure with the input, the output rate and the container.
    const std::string what = std::string(name) + " -r " + std::to_string(c.outputRate) + " " + c.container;
    const std::string out = TempDir() + "/rate." + c.container;
    TTestJob job;
    ASSERT_EQ(job.AddInput(input), 0) << job.LastErrMsg();
    ASSERT_EQ(job.SetOutput(out, "-r " + std::to_string(c.outputRate) + " -c:v mpeg4"), 0) << job.LastErrMsg();
    RunToEnd(job);
    ASSERT_TRUE(job.Finished()) << what << ": " << job.FatalMessage();
    const ProbeResult p = Probe(out, true);
    ASSERT_TRUE(p.ok) << what << ": " << p.error;
    ASSERT_NE(p.First("video"), nullptr) << what;
    const int64_t frames = p.First("video")->Int("nb_read_frames");
    // For 5.0 s at 10 fps the expected count is 50, so any count from 49 to 51 passes here.
    const double expected = c.seconds * c.outputRate;
    EXPECT_LE(std::fabs(static_cast<double>(frames) - expected), 1.0) << what << ": " << frames << " frames";
    // This one case is held tighter: only 50 or 51 frames, never 49.
    if (c.inputRate == 25 && c.outputRate == 10 && c.seconds == 5.0) {
      EXPECT_TRUE(frames == 50 || frames == 51) << what << ": " << frames << " frames";
    }
  }
}

}  // namespace
}  // namespace tellamo::testing

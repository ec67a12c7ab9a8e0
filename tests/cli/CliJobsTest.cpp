// How many files tellamo-cli converts at once when left to it (--jobs auto, the default): by the
// video encoder each job gets, on a number of cores the test chooses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/BatchPlan.h"
#include "cli/CliArgs.h"
#include "common/Fixtures.h"
#include "profiles/ProfileSettings.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

using namespace tellamo;
using namespace tellamo::testing;

namespace {

TCliJob JobOf(const std::string& options, const std::string& output) {
  TCliJob job;
  job.Inputs = {"in.mp4"};
  job.Output.Options = options;
  job.Output.FileName = output;
  return job;
}

// The batch jobs of two files with the shipped preset `preset` (and the user's text when given).
std::vector<TCliJob> BatchJobs(const std::string& preset, const std::string& options = "", bool hasOptions = false) {
  TProfileSettings settings;
  settings.LoadPreset(SourceDir() + "/profile/" + preset);
  TCliArgs args;
  args.HasOptions = hasOptions;
  args.Options = options;
  std::vector<TCliJob> jobs;
  std::string error;
  EXPECT_TRUE(BuildBatchJobs(settings.Rows(), preset, TempDir(), {"/in/a.mp4", "/in/b.mp4"}, args, jobs, error))
      << error;
  return jobs;
}

}  // namespace

TEST(CliJobs, VideoEncoderOfAJob) {
  const bool x264 = avcodec_find_encoder_by_name("libx264") != nullptr;
  const struct {
    std::string options, output, encoder;
  } cases[] = {
      {"-c:v mpeg4 -c:a libmp3lame", "o.avi", "mpeg4"},
      {"-vcodec mpeg2video", "o.mpg", "mpeg2video"},
      {"-codec:v:0 mjpeg -c:a copy", "o.mov", "mjpeg"},
      {"-c:v mpeg4 -c:v libx264", "o.mkv", "libx264"},  // the last one counts
      {"-c:a mp2 -b:v 1M", "o.avi", "mpeg4"},           // AVI's default
      {"-f avi -b:v 1M", "o.unknown", "mpeg4"},         // the named format's default
      {"-target pal-dvd", "o.mpg", "mpeg2video"},
      {"-target ntsc-vcd", "o.mpg", "mpeg1video"},
      {"-c copy", "o.mkv", ""},  // stream copy: light
      {"-c:v copy -c:a aac", "o.mkv", ""},
      {"-vn -c:a libmp3lame", "o.avi", ""},           // no video
      {"-b:a 128k", "o.wav", ""},                     // a format without video
      {"-c:v h264", "o.mp4", x264 ? "libx264" : ""},  // a codec name: its default encoder
      {"-c:v \"mpeg4", "o.avi", ""},                  // an open quote: the engine refuses it
  };
  for (const auto& c : cases) {
    if (c.options == "-c:v h264" && !x264) continue;
    EXPECT_EQ(JobVideoEncoder(JobOf(c.options, c.output)), c.encoder) << c.options << " -> " << c.output;
  }
}

// On a 2-core machine: MPEG-4 (the AVI preset or the user's text) runs two files at once, x264
// one; never more files than there are, never fewer than one.
TEST(CliJobs, AutoCountFollowsTheEncoderAndTheCores) {
  const std::vector<TCliJob> mpeg4 = BatchJobs("AVI/MPEG-4.xml");
  ASSERT_EQ(mpeg4.size(), 2u);
  EXPECT_EQ(JobVideoEncoder(mpeg4[0]), "mpeg4");
  EXPECT_EQ(AutoJobsFor(mpeg4, 2), 2);
  EXPECT_EQ(AutoJobsFor(mpeg4, 8), 2);  // two files
  EXPECT_EQ(AutoJobsFor(mpeg4, 1), 1);
  EXPECT_EQ(AutoJobsFor({mpeg4[0]}, 2), 1);
  EXPECT_EQ(AutoJobsFor({}, 4), 1);

  const std::vector<TCliJob> user = BatchJobs("AVI/MPEG-4.xml", "-c:v mpeg4 -an", true);
  EXPECT_EQ(AutoJobsFor(user, 2), 2);

  if (avcodec_find_encoder_by_name("libx264")) {
    const std::vector<TCliJob> x264 = BatchJobs("AVI/MPEG-4.xml", "-c:v libx264 -an", true);
    EXPECT_EQ(AutoJobsFor(x264, 2), 1);
    EXPECT_EQ(AutoJobsFor(x264, 4), 2);
    // One heavy job among light ones decides for the batch.
    EXPECT_EQ(AutoJobsFor({user[0], x264[0], user[1]}, 4), 2);
  }
  const std::vector<TCliJob> copy = BatchJobs("AVI/MPEG-4.xml", "-c copy", true);
  EXPECT_EQ(AutoJobsFor(copy, 2), 2);
}

// The most work starts first, so that a long file does not run alone at the end; unknown work
// counts as the most; equal work keeps the list's order.
TEST(CliJobs, LongestJobsStartFirst) {
  const auto jobs = [](std::vector<double> work) {
    std::vector<TCliJob> list(work.size());
    for (size_t i = 0; i < work.size(); ++i) list[i].ExpectedWork = work[i];
    return list;
  };
  EXPECT_EQ(StartOrder(jobs({1, 5, 3})), (std::vector<size_t>{1, 2, 0}));
  EXPECT_EQ(StartOrder(jobs({2, 2, 2})), (std::vector<size_t>{0, 1, 2}));
  EXPECT_EQ(StartOrder(jobs({4, -1, 9, -1, 4})), (std::vector<size_t>{1, 3, 2, 0, 4}));
  EXPECT_EQ(StartOrder({}), std::vector<size_t>{});
}

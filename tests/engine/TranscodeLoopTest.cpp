// The transcode loop: limits, input choice, bitstream filters, stream mapping log, progress.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "JobTestSupport.h"
#include "OptionsTestSupport.h"

using namespace tellamo;

namespace tellamo::testing {
namespace {

// Returns -1 when the file is missing or unreadable instead of throwing, so a missing output still
// gives a comparable number.
int64_t FileSize(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? -1 : static_cast<int64_t>(size);
}

// One output limit to check: the options that set it, the container, and what the probe must then
// find.
struct TLimitCase {
  const char* options;
  const char* extension;
  double duration;      // expected output duration, seconds (tolerance 0.15)
  int64_t videoFrames;  // -1: not checked
};

class TranscodeLimitTest : public ::testing::TestWithParam<TLimitCase> {};

// Copies or encodes the shared input under one limit and checks the probed length and, unless
// videoFrames is -1, the counted video pictures to within one.
TEST_P(TranscodeLimitTest, OutputEndsWhereTheLimitSays) {
  const TLimitCase& c = GetParam();
  const std::string out = TempDir() + "/limit." + c.extension;
  TTestJob job;
  ASSERT_EQ(job.AddInput(VideoAudioMp4()), 0);
  ASSERT_EQ(job.SetOutput(out, c.options), 0) << job.LastErrMsg();
  RunToEnd(job);
  ASSERT_TRUE(job.Finished()) << job.FatalMessage();
  const ProbeResult p = Probe(out, true);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_NEAR(p.Duration(), c.duration, 0.15) << c.options;
  if (c.videoFrames >= 0) {
    ASSERT_NE(p.First("video"), nullptr);
    EXPECT_NEAR(p.First("video")->Int("nb_read_frames"), c.videoFrames, 1) << c.options;
  }
}

// The frame counts imply 25 pictures a second: -frames:v 10 gives 0.4 s, and -t 0.5 gives 12
// pictures. -ss 1 leaving 1 s and 25 pictures implies the input lasts 2 s.
INSTANTIATE_TEST_SUITE_P(Cases, TranscodeLimitTest,
                         ::testing::Values(TLimitCase{"-c copy -t 1", "mkv", 1.0, 25},
                                           TLimitCase{"-c:v mpeg4 -an -t 0.5", "avi", 0.5, 12},
                                           TLimitCase{"-c:v mpeg4 -an -frames:v 10", "avi", 0.4, 10},
                                           TLimitCase{"-c:v mpeg4 -c:a mp2 -ss 1", "mkv", 1.0, 25}));

// A full copy is written first as the yardstick, then the same copy with -fs 10000, which limits
// the output to about 10000 bytes.
TEST(TranscodeLoopTest, FileSizeLimitStopsChoosingTheOutput) {
  // MPEG-TS writes as it goes (Matroska would hold whole clusters back).
  const std::string full = TempDir() + "/full.ts";
  const std::string limited = TempDir() + "/limited.ts";
  {
    TTestJob job;
    ASSERT_EQ(job.AddInput(VideoAudioMp4()), 0);
    ASSERT_EQ(job.SetOutput(full, "-c copy"), 0);
    RunToEnd(job);
  }
  TTestJob job;
  ASSERT_EQ(job.AddInput(VideoAudioMp4()), 0);
  ASSERT_EQ(job.SetOutput(limited, "-c copy -fs 10000"), 0);
  RunToEnd(job);
  EXPECT_TRUE(job.Finished()) << job.FatalMessage();
  // With the full file above 30000 bytes, half of it is above 15000. A limited file that kept
  // growing past the limit would not fall under that.
  ASSERT_GT(FileSize(full), 30000);
  EXPECT_LT(FileSize(limited), FileSize(full) / 2);
  // The cut file must still open as a valid stream.
  EXPECT_TRUE(Probe(limited).ok);
}

// The half-second audio ends first, so -shortest must stop the copied video well before its 50
// pictures.
TEST(TranscodeLoopTest, ShortestEndsWithTheFirstInputToEnd) {
  const std::string shortAudio =
      MakeMedia("engine-sine-0.5s.wav", "-f lavfi -i sine=r=8000:frequency=440 -t 0.5 -c:a pcm_s16le");
  const std::string out = TempDir() + "/shortest.mkv";
  TTestJob job;
  ASSERT_EQ(job.AddInput(VideoOnlyMp4()), 0);
  ASSERT_EQ(job.AddInput(shortAudio), 1);
  ASSERT_EQ(job.SetOutput(out, "-map 0:v -map 1:a -c copy -shortest"), 0) << job.LastErrMsg();
  RunToEnd(job);
  ASSERT_TRUE(job.Finished()) << job.FatalMessage();
  const ProbeResult p = Probe(out, true);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_LT(p.First("video")->Int("nb_read_frames"), 30);  // of 50
}

// The filter must turn the copied stream's length-prefixed units into start-code units while
// keeping every picture.
TEST(TranscodeLoopTest, BitstreamFilterRewritesCopiedPackets) {
  const std::string out = TempDir() + "/annexb.h264";
  TTestJob job;
  ASSERT_EQ(job.AddInput(VideoOnlyMp4()), 0);
  ASSERT_EQ(job.SetOutput(out, "-c:v copy -bsf:v h264_mp4toannexb -f h264"), 0) << job.LastErrMsg();
  RunToEnd(job);
  ASSERT_TRUE(job.Finished()) << job.FatalMessage();
  FILE* f = std::fopen(out.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  unsigned char head[4] = {};
  ASSERT_EQ(std::fread(head, 1, 4, f), 4u);
  std::fclose(f);
  EXPECT_EQ(head[0], 0);  // an Annex B start code, not an MP4 length prefix
  EXPECT_EQ(head[1], 0);
  // Accepts both the three-byte start code (00 00 01) and the four-byte one (00 00 00 01).
  EXPECT_TRUE(head[2] == 1 || (head[2] == 0 && head[3] == 1));
  const ProbeResult p = Probe(out, true);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.First("video")->Int("nb_read_frames"), 50);
}

TEST(TranscodeLoopTest, StreamMappingAndFinalStatisticsInTheLog) {
  // The recorder captures log lines only while it exists, so it is created before the job runs.
  TLogRecorder log;
  const std::string out = TempDir() + "/mapping.mkv";
  TTestJob job;
  ASSERT_EQ(job.AddInput(VideoAudioMp4()), 0);
  ASSERT_EQ(job.SetOutput(out, "-c:v copy -c:a mp2"), 0);
  RunToEnd(job);
  ASSERT_TRUE(job.Finished()) << job.FatalMessage();
  EXPECT_TRUE(log.Has(llInfo, "Stream mapping:"));
  EXPECT_TRUE(log.Has(llInfo, "  Stream #0:0 -> #0:0 (copy) (Video)"));
  EXPECT_TRUE(log.Has(llInfo, "  Stream #0:1 -> #0:1 (aac -> mp2) (Audio)"));
  EXPECT_TRUE(log.Has(llInfo, "video:"));
  EXPECT_TRUE(log.Has(llInfo, "muxing overhead"));
  // This warning belongs only to a run that wrote nothing, as the next test shows.
  EXPECT_FALSE(log.HasText("Output file is empty"));
}

// With -an and -t 0, no packet reaches the output. The job must fail with its own message and
// remove both the output and its partial file.
TEST(TranscodeLoopTest, NothingEncodedWarnsAndFails) {
  TLogRecorder log;
  const std::string out = TempDir() + "/nothing.mkv";
  TTestJob job;
  ASSERT_EQ(job.AddInput(VideoAudioMp4()), 0);
  ASSERT_EQ(job.SetOutput(out, "-c copy -an -t 0"), 0);
  RunToEnd(job);
  EXPECT_TRUE(log.Has(llWarning, "Output file is empty, nothing was encoded"));
  EXPECT_FALSE(job.Finished());
  EXPECT_TRUE(job.FatalException());
  EXPECT_EQ(job.FatalMessage(), "nothing was encoded (the start is past the end of the input?)");
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_FALSE(std::filesystem::exists(PartialOutputPath(out)));
}

// An audio-only output reports no pictures, so the final report carries -1 for picture count and
// rate, and -1 as file index to mark it as the last.
TEST(TranscodeLoopTest, ProgressOfAnAudioOnlyOutput) {
  const std::string out = TempDir() + "/progress.wav";
  TTestJob job;
  ASSERT_EQ(job.AddInput(VideoAudioMp4()), 0);
  ASSERT_EQ(job.SetOutput(out, "-vn -c:a pcm_s16le"), 0);
  struct TReport {
    int fileIndex, frame, fps;
    int64_t size, current, total;
  };
  std::vector<TReport> reports;
  job.OnProgress = [&](TCustomFFmpeg* sender, int fileIndex, int frame, int fps, float, float, int64_t size,
                       int64_t current, int64_t total) {
    EXPECT_EQ(sender, &job);
    reports.push_back({fileIndex, frame, fps, size, current, total});
  };
  RunToEnd(job);
  ASSERT_TRUE(job.Finished()) << job.FatalMessage();
  ASSERT_FALSE(reports.empty());
  const TReport& last = reports.back();
  EXPECT_EQ(last.fileIndex, -1);
  EXPECT_EQ(last.frame, -1);
  EXPECT_EQ(last.fps, -1);
  // The final size is the finished file's size on disk.
  EXPECT_EQ(last.size, FileSize(out));
  // Current time is in microseconds: about 2 s of audio, within 0.1 s.
  EXPECT_NEAR(static_cast<double>(last.current), 2000000.0, 100000.0);
  EXPECT_EQ(last.total, job.InputDuration());
  EXPECT_EQ(job.OutputDuration(), job.InputDuration());
}

TEST(TranscodeLoopTest, PeriodicProgressAtTheNativeRate) {
  const std::string out = TempDir() + "/periodic.mkv";
  TTestJob job;
  // -re holds reading to the media's own pace, so one second of output takes at least about one
  // second of wall time.
  ASSERT_EQ(job.AddInput(VideoAudioMp4(), "-re"), 0);
  ASSERT_EQ(job.SetOutput(out, "-c copy -t 1"), 0);
  job.ReportInterval = 200000;
  std::vector<int> fileIndexes;
  std::vector<int> frames;
  job.OnProgress = [&](TCustomFFmpeg*, int fileIndex, int frame, int, float quality, float, int64_t, int64_t,
                       int64_t total) {
    fileIndexes.push_back(fileIndex);
    frames.push_back(frame);
    // Copied streams report a quality of -1.
    EXPECT_EQ(quality, -1.0f);  // copied streams have no quantiser
    // Total is the -t 1 limit in microseconds, not the input's length.
    EXPECT_EQ(total, 1000000);
  };
  const auto begin = std::chrono::steady_clock::now();
  RunToEnd(job);
  const int64_t elapsed =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begin).count();
  ASSERT_TRUE(job.Finished()) << job.FatalMessage();
  // Read at the native rate, the run cannot end before the second of media it writes has passed
  // (a slow machine only makes it longer).
  EXPECT_GE(elapsed, 900000) << "-re did not hold the reading back";
  // The periodic reports, then the last one. Periodic reports are more than ReportInterval apart
  // (and the first that far from the start): however long the run took, they number fewer than
  // the intervals that fit into it.
  ASSERT_GE(fileIndexes.size(), 2u);
  // Every report but the last is periodic. For example, a run of 1.1 s at a 200000 µs interval
  // allows at most 5 of them.
  const int64_t periodic = static_cast<int64_t>(fileIndexes.size()) - 1;
  EXPECT_LE(periodic, elapsed / job.ReportInterval) << "reports came more often than the interval allows";
  // The periodic reports all name the single input; only the final one carries -1.
  for (size_t i = 0; i + 1 < fileIndexes.size(); ++i) EXPECT_EQ(fileIndexes[i], 0);
  EXPECT_EQ(fileIndexes.back(), -1);
  // The last report counts the 25 pictures of one second, and the counts never fall between
  // reports.
  EXPECT_EQ(frames.back(), 25);
  for (size_t i = 1; i < frames.size(); ++i) EXPECT_GE(frames[i], frames[i - 1]);
}

}  // namespace
}  // namespace tellamo::testing

// Join mode: several inputs converted one after another into one output.
#include <filesystem>

#include "JobTestSupport.h"

using namespace tellamo;

namespace tellamo::testing {
namespace {

std::string Part(int i) {
  const std::string n = std::to_string(i);
  return MakeMedia("engine-join-part" + n + ".mkv",
                   "-f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=r=16000:frequency=" +
                       std::to_string(300 + 100 * i) + " -t 0.6 -c:v mpeg4 -g 5 -c:a pcm_s16le");
}

int DefineJoin(TTestJob& job, const std::string& out, const std::string& options, int inputs = 3) {
  for (int i = 0; i < inputs; ++i) EXPECT_EQ(job.AddInput(Part(i)), i);
  job.ParseOptions(options);
  const int r = job.OpenOutput(out, true);
  if (r < 0) return r;
  return job.SetupJoin();
}

TEST(TranscodeJoinTest, SetUpOneMuxerForAllInputs) {
  TTestJob job;
  ASSERT_EQ(DefineJoin(job, TempDir() + "/setup.mkv", "-c:v mpeg4 -c:a mp2"), 0) << job.LastErrMsg();
  ASSERT_EQ(job.Fnb_output_files(), 3);
  EXPECT_EQ(job.OutputContext(1), job.OutputContext(0));
  EXPECT_EQ(job.OutputContext(2), job.OutputContext(0));
  ASSERT_EQ(job.Fnb_output_streams(), 6);
  for (int i = 0; i < 6; ++i) {
    const TOutputStream& ost = *job.Foutput_streams[static_cast<size_t>(i)];
    EXPECT_EQ(ost.file_index, i / 2);
    EXPECT_EQ(ost.st, job.Foutput_streams[static_cast<size_t>(i % 2)]->st);
    // Each group takes its streams from its own input.
    EXPECT_EQ(job.Finput_streams[static_cast<size_t>(ost.source_index)]->file_index, i / 2);
  }
  EXPECT_EQ(job.Foutput_files[2]->ost_index, 4);
  int64_t sum = 0;
  for (const auto& f : job.Finput_files) sum += f->ctx->duration;
  EXPECT_EQ(job.OutputDuration(), sum);
}

TEST(TranscodeJoinTest, SecondOutputIsRefused) {
  TTestJob job;
  ASSERT_EQ(DefineJoin(job, TempDir() + "/first.mkv", "-c copy", 2), 0) << job.LastErrMsg();
  EXPECT_EQ(job.OpenOutput(TempDir() + "/second.mkv", false), -1);
  EXPECT_EQ(job.LastErrMsg(), "Cannot join more than one output file.");
}

struct TJoinCase {
  const char* options;
  const char* videoCodec;
};

class TranscodeJoinRunTest : public ::testing::TestWithParam<TJoinCase> {};

TEST_P(TranscodeJoinRunTest, OutputTimesContinueAcrossInputs) {
  const TJoinCase& c = GetParam();
  const std::string out = TempDir() + "/joined.mkv";
  TTestJob job;
  ASSERT_EQ(DefineJoin(job, out, c.options), 0) << job.LastErrMsg();
  std::vector<int> fileIndexes;
  job.ReportInterval = 0;  // every packet
  job.OnProgress = [&](TCustomFFmpeg*, int fileIndex, int, int, float, float, int64_t, int64_t, int64_t) {
    if (fileIndexes.empty() || fileIndexes.back() != fileIndex) fileIndexes.push_back(fileIndex);
  };
  RunToEnd(job);
  ASSERT_TRUE(job.Finished()) << job.FatalMessage();
  EXPECT_EQ(fileIndexes, (std::vector<int>{0, 1, 2, -1}));
  const ProbeResult p = Probe(out, true);
  ASSERT_TRUE(p.ok) << p.error;
  ASSERT_EQ(p.streams.size(), 2u);
  EXPECT_EQ(p.First("video")->Codec(), c.videoCodec);
  EXPECT_NEAR(p.First("video")->Int("nb_read_frames"), 18, 1);
  EXPECT_NEAR(p.Duration(), 1.8, 0.2);
}

INSTANTIATE_TEST_SUITE_P(Cases, TranscodeJoinRunTest,
                         ::testing::Values(TJoinCase{"-c:v mpeg4 -c:a mp2", "mpeg4"},
                                           TJoinCase{"-c copy", "mpeg4"},
                                           TJoinCase{"-c:v mpeg4 -s 32x24 -c:a copy", "mpeg4"},
                                           // each input's audio through a filter graph of its own
                                           TJoinCase{"-c:v mpeg4 -c:a mp2 -af volume=0.5", "mpeg4"}));

}  // namespace
}  // namespace tellamo::testing

namespace tellamo::testing {
namespace {

TEST(TranscodeJoinTest, MapsChooseTheStreamsOfEachInput) {
  const std::string out = TempDir() + "/mapped.mkv";
  TTestJob job;
  ASSERT_EQ(DefineJoin(job, out, "-map 0:v -map 1:v -map 2:v -c:v mpeg4"), 0) << job.LastErrMsg();
  ASSERT_EQ(job.Fnb_output_streams(), 3);  // one video stream per group
  for (int i = 0; i < 3; ++i) {
    const TOutputStream& ost = *job.Foutput_streams[static_cast<size_t>(i)];
    const TInputStream& src = *job.Finput_streams[static_cast<size_t>(ost.source_index)];
    EXPECT_EQ(src.file_index, i);
    EXPECT_EQ(src.st->codecpar->codec_type, AVMEDIA_TYPE_VIDEO);
  }
  RunToEnd(job);
  ASSERT_TRUE(job.Finished()) << job.FatalMessage();
  const ProbeResult p = Probe(out, true);
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.Count("audio"), 0);
  EXPECT_NEAR(p.First("video")->Int("nb_read_frames"), 18, 1);
}

TEST(TranscodeJoinTest, AJoinOfOneInputIsAnOrdinaryOutput) {
  TTestJob job;
  ASSERT_EQ(DefineJoin(job, TempDir() + "/single.mkv", "-c copy", 1), 0) << job.LastErrMsg();
  EXPECT_EQ(job.Fnb_output_files(), 1);
  RunToEnd(job);
  EXPECT_TRUE(job.Finished()) << job.FatalMessage();
}

}  // namespace
}  // namespace tellamo::testing

namespace tellamo::testing {
namespace {

// Three inputs unlike each other (container, codecs, size, rate, sample rate, start time) joined
// into one file: each stream's times keep rising and the length is the sum of the inputs'.
TEST(TranscodeJoinTest, TimesRiseAcrossUnlikeInputs) {
  const std::vector<std::string> inputs = {
      MakeMedia("e2e-join-a.mp4",
                "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 -t 1 -ac 2 "
                "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest"),
      MakeMedia("e2e-join-b.mkv",
                "-f lavfi -i testsrc=size=176x144:rate=30 -f lavfi -i sine=frequency=660:sample_rate=48000 -t 1 -ac 1 "
                "-c:v mpeg4 -c:a mp2"),
      MakeMedia("e2e-join-c.ts",
                "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=550:sample_rate=22050 -t 1 "
                "-c:v mpeg2video -c:a mp2 -f mpegts"),
  };
  for (const char* extension : {"mkv", "avi", "mp4"}) {
    SCOPED_TRACE(extension);
    const std::string out = TempDir() + "/joined3." + extension;
    TTestJob job;
    for (size_t i = 0; i < inputs.size(); ++i) ASSERT_EQ(job.AddInput(inputs[i]), static_cast<int>(i));
    job.ParseOptions("-c:v mpeg4 -s 160x120 -c:a mp2 -ar 44100 -ac 2");
    ASSERT_EQ(job.OpenOutput(out, true), 0) << job.LastErrMsg();
    ASSERT_EQ(job.SetupJoin(), 0) << job.LastErrMsg();
    RunToEnd(job);
    ASSERT_TRUE(job.Finished()) << job.FatalMessage();
    const ProbeResult p = Probe(out, true);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_NEAR(p.Duration(), 3.0, 0.2);
    // 25 + 30 (made 25 by the output's rate) + 25 pictures, give or take the rate control.
    EXPECT_NEAR(p.First("video")->Int("nb_read_frames"), 75, 4);
    for (const char* selector : {"v:0", "a:0"}) {
      const std::vector<double> times = PacketTimes(out, selector);
      ASSERT_GT(times.size(), 50u) << selector;
      for (size_t i = 1; i < times.size(); ++i) ASSERT_GT(times[i], times[i - 1]) << selector << " packet " << i;
      EXPECT_LT(times.front(), 0.1) << selector;
      EXPECT_NEAR(times.back(), 3.0, 0.2) << selector;
      // No hole where one input meets the next.
      for (size_t i = 1; i < times.size(); ++i) EXPECT_LT(times[i] - times[i - 1], 0.15) << selector << " packet " << i;
    }
    EXPECT_TRUE(DecodesCleanly(out));
  }
}

}  // namespace
}  // namespace tellamo::testing

namespace tellamo::testing {
namespace {

// The output's start (-ss) cuts the front of the joined output; the later inputs follow on
// without a step back in time (which the muxer refused: "Invalid argument").
struct TJoinStartCase {
  const char* options;
  double duration;
};

class TranscodeJoinStartTest : public ::testing::TestWithParam<TJoinStartCase> {};

TEST_P(TranscodeJoinStartTest, StartCutsOnlyTheFrontOfTheJoinedOutput) {
  const TJoinStartCase& c = GetParam();
  const std::string out = TempDir() + "/joined-ss.mkv";
  TTestJob job;
  ASSERT_EQ(DefineJoin(job, out, c.options), 0) << job.LastErrMsg();
  RunToEnd(job);
  ASSERT_TRUE(job.Finished()) << job.FatalMessage();
  const ProbeResult p = Probe(out, true);
  ASSERT_TRUE(p.ok) << p.error;
  // Each switch may start the next input up to one audio frame later (72 ms for mp2 at 16 kHz)
  // so that the reopened encoder's priming never steps back in time; -async fills that with silence.
  EXPECT_NEAR(p.Duration(), c.duration, 0.2) << c.options;
  for (const char* selector : {"v:0", "a:0"}) {
    const std::vector<double> times = PacketTimes(out, selector);
    ASSERT_GT(times.size(), 5u) << selector;
    for (size_t i = 1; i < times.size(); ++i) ASSERT_GT(times[i], times[i - 1]) << selector << " packet " << i;
    EXPECT_NEAR(times.back(), c.duration, 0.2) << selector;
  }
  EXPECT_TRUE(DecodesCleanly(out));
}

INSTANTIATE_TEST_SUITE_P(Cases, TranscodeJoinStartTest,
                         ::testing::Values(TJoinStartCase{"-c:v mpeg4 -c:a mp2 -ss 0.3", 1.5},
                                           TJoinStartCase{"-c:v mpeg4 -c:a pcm_s16le -ss 0.3", 1.5},
                                           TJoinStartCase{"-c:v mpeg4 -c:a mp2 -ss 0.3 -t 1", 1.0},
                                           TJoinStartCase{"-c:v mpeg4 -c:a mp2 -ss 0.3 -async 1", 1.5}));

}  // namespace
}  // namespace tellamo::testing

namespace tellamo::testing {
namespace {

// Copying joins packets into the stream the first input set up; another codec there fails the
// start instead of writing a file no player reads.
TEST(TranscodeJoinTest, CopyOfAnotherCodecFailsTheStart) {
  const std::string mpeg2 = MakeMedia("engine-join-mpeg2.mkv",
                                      "-f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i sine=r=16000 -t 0.6 "
                                      "-c:v mpeg2video -c:a pcm_s16le");
  const std::string out = TempDir() + "/mixed.mkv";
  TTestJob job;
  ASSERT_EQ(job.AddInput(Part(0)), 0);
  ASSERT_EQ(job.AddInput(mpeg2), 1);
  job.ParseOptions("-c copy");
  ASSERT_EQ(job.OpenOutput(out, true), 0) << job.LastErrMsg();
  ASSERT_EQ(job.SetupJoin(), 0) << job.LastErrMsg();
  RunToEnd(job);
  EXPECT_TRUE(job.FatalException());
  EXPECT_EQ(job.FatalMessage(),
            "Cannot join stream #1:0 (mpeg2video) by copying it into output stream #0:0 (mpeg4); the codecs must be "
            "the same, or the stream must be encoded");
  EXPECT_FALSE(std::filesystem::exists(out));
  // Copying the audio, which matches, while encoding the video is fine.
  TTestJob mixed;
  ASSERT_EQ(mixed.AddInput(Part(0)), 0);
  ASSERT_EQ(mixed.AddInput(mpeg2), 1);
  mixed.ParseOptions("-c:v mpeg4 -c:a copy");
  ASSERT_EQ(mixed.OpenOutput(out, true), 0) << mixed.LastErrMsg();
  ASSERT_EQ(mixed.SetupJoin(), 0) << mixed.LastErrMsg();
  RunToEnd(mixed);
  ASSERT_TRUE(mixed.Finished()) << mixed.FatalMessage();
  EXPECT_TRUE(DecodesCleanly(out));
}

}  // namespace
}  // namespace tellamo::testing

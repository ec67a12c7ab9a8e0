// The job's life: refused starts, double starts, threaded runs, pause, stop, main-thread
// delivery while stopping, clean-up of empty outputs and destruction right after the end.
#include <filesystem>

#include "JobTestSupport.h"

using namespace tellamo;

namespace tellamo::testing {
namespace {

TEST(JobLifecycleTest, DefaultsOfANewJob) {
  TTestJob job;
  EXPECT_FALSE(job.Converting());
  EXPECT_FALSE(job.Finished());
  EXPECT_FALSE(job.Terminated());
  EXPECT_FALSE(job.FatalException());
  EXPECT_EQ(job.OutputDuration(), -1);
  EXPECT_EQ(job.InputDuration(), -1);
  EXPECT_EQ(job.ReadTimeout(), 30000);
  EXPECT_EQ(job.WriteTimeout(), 30000);
  EXPECT_EQ(job.ReportInterval, 500000);
  EXPECT_EQ(job.PreviewInterval(), 100000);
  EXPECT_TRUE(job.HaltOnInvalidOption);
  EXPECT_EQ(job.FLastRead.load(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(job.FLastWrite.load(), std::numeric_limits<int64_t>::max());
}

struct TRefusedCase {
  bool withInput;
  bool withOutput;
  const char* message;
};

class JobRefusedStartTest : public ::testing::TestWithParam<TRefusedCase> {};

TEST_P(JobRefusedStartTest, RaisesTheTerminateEventWithTheMessage) {
  const TRefusedCase& c = GetParam();
  TTestJob job;
  if (c.withInput) {
    ASSERT_EQ(job.AddInput(AudioOnlyWav()), 0) << job.LastErrMsg();
  }
  if (c.withOutput) {
    ASSERT_EQ(job.SetOutput(TempDir() + "/refused.wav"), 0) << job.LastErrMsg();
  }
  EXPECT_EQ(job.StartConvert(true), nullptr);
  EXPECT_EQ(job.TerminateCount(), 1);
  EXPECT_TRUE(job.Terminated());
  EXPECT_FALSE(job.Converting());
  EXPECT_FALSE(job.Finished());
  EXPECT_TRUE(job.FatalException());
  EXPECT_EQ(job.FatalMessage(), c.message);
  // An ended job does not start again and raises nothing more.
  EXPECT_EQ(job.StartConvert(false), nullptr);
  EXPECT_EQ(job.TerminateCount(), 1);
  // The clean-up took the files away.
  EXPECT_EQ(job.Fnb_input_files(), 0);
  EXPECT_EQ(job.Fnb_output_files(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, JobRefusedStartTest,
                         ::testing::Values(TRefusedCase{true, false, "At least one output file must be specified"},
                                           TRefusedCase{false, false, "At least one output file must be specified"},
                                           TRefusedCase{false, true, "At least one input file must be specified"}));

TEST(JobLifecycleTest, SecondStartChangesNothing) {
  const std::string out = TempDir() + "/twice.mkv";
  TTestJob job;
  ASSERT_EQ(job.AddInput(VideoAudioMp4()), 0);
  ASSERT_EQ(job.SetOutput(out, "-c copy"), 0);
  TConvertThread* thread = job.StartConvert(true);
  ASSERT_NE(thread, nullptr);
  EXPECT_TRUE(job.Converting());
  EXPECT_EQ(job.StartConvert(true), nullptr);
  EXPECT_EQ(job.StartConvert(false), nullptr);
  EXPECT_EQ(job.Thread(), thread);
  thread->Start();
  ASSERT_TRUE(WaitFor([&] { return job.Terminated(); }));
  EXPECT_TRUE(job.Finished());
  EXPECT_EQ(job.TerminateCount(), 1);
  EXPECT_EQ(job.Thread(), nullptr);
  EXPECT_EQ(Probe(out).Count("video"), 1);
}

TEST(JobLifecycleTest, StopOfAPausedJobEndsItUnfinished) {
  const std::string out = TempDir() + "/paused.mkv";
  TTestJob job;
  ASSERT_EQ(job.AddInput(VideoAudioMp4(), "-re"), 0);  // read at the native rate: a 2 s run
  ASSERT_EQ(job.SetOutput(out, "-c copy"), 0);
  job.ReportInterval = 20000;
  std::atomic<int> reports{0};
  job.OnProgress = [&](TCustomFFmpeg*, int, int, int, float, float, int64_t, int64_t, int64_t) { reports++; };
  TConvertThread* thread = job.StartConvert(true);
  ASSERT_NE(thread, nullptr);
  thread->Start();
  ASSERT_TRUE(WaitFor([&] { return reports.load() >= 2; }));
  job.Pause();
  EXPECT_TRUE(job.Paused());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the pause takes hold within a packet
  const int atPause = reports.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(reports.load(), atPause) << "a paused job kept converting";
  EXPECT_TRUE(job.Converting());
  job.Stop(true);
  EXPECT_FALSE(job.Paused());
  EXPECT_TRUE(job.Terminated());
  EXPECT_FALSE(job.Converting());
  EXPECT_FALSE(job.Finished());
  EXPECT_FALSE(job.FatalException()) << job.FatalMessage();
  EXPECT_EQ(job.TerminateCount(), 1);
}

TEST(JobLifecycleTest, StoppedRunLeavesAPlayableShorterFile) {
  const std::string out = TempDir() + "/stopped.mkv";
  TTestJob job;
  ASSERT_EQ(job.AddInput(VideoAudioMp4(), "-re"), 0);
  ASSERT_EQ(job.SetOutput(out, "-c copy"), 0);
  TConvertThread* thread = job.StartConvert(true);
  ASSERT_NE(thread, nullptr);
  thread->Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  job.Stop(true);
  EXPECT_FALSE(job.Finished());
  EXPECT_FALSE(job.FatalException()) << job.FatalMessage();
  const ProbeResult p = Probe(out, true);
  ASSERT_TRUE(p.ok) << p.error;
  ASSERT_NE(p.First("video"), nullptr);
  const int64_t frames = p.First("video")->Int("nb_read_frames");
  EXPECT_GT(frames, 5);
  EXPECT_LT(frames, 50);
  EXPECT_GT(p.Duration(), 0.2);
  EXPECT_LT(p.Duration(), 1.9);
}

TEST(JobLifecycleTest, StopWaitingOnTheMainThreadRunsPendingMainThreadCalls) {
  SetMainThread();
  const std::string out = TempDir() + "/sync.mkv";
  TTestJob job;
  ASSERT_EQ(job.AddInput(VideoAudioMp4(), "-re"), 0);
  ASSERT_EQ(job.SetOutput(out, "-c copy"), 0);
  job.ReportInterval = 20000;
  std::atomic<bool> waiting{false};
  std::atomic<int> delivered{0};
  job.OnProgress = [&](TCustomFFmpeg*, int, int, int, float, float, int64_t, int64_t, int64_t) {
    waiting = true;  // from here on the worker waits for the main thread
    Synchronize([&] { delivered++; });
  };
  TConvertThread* thread = job.StartConvert(true);
  ASSERT_NE(thread, nullptr);
  thread->Start();
  // Do not serve the worker: it is now blocked in its delivery.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!waiting && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(waiting.load());
  EXPECT_EQ(delivered.load(), 0);
  job.Stop(true);  // must run the pending delivery while it waits
  EXPECT_TRUE(job.Terminated());
  EXPECT_GE(delivered.load(), 1);
}

TEST(JobLifecycleTest, FailedRunDeletesItsEmptyOutputFile) {
  const std::string out = TempDir() + "/empty.mkv";
  TTestJob job;
  ASSERT_EQ(job.AddInput(AudioOnlyWav()), 0);
  ASSERT_EQ(job.SetOutput(out, "-c:a copy -vol 512"), 0) << job.LastErrMsg();
  EXPECT_TRUE(std::filesystem::exists(out));  // created by the output set-up
  RunToEnd(job);
  EXPECT_TRUE(job.FatalException());
  EXPECT_EQ(job.FatalMessage(), "-acodec copy and -vol are incompatible (frames are not decoded)");
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(JobLifecycleTest, JobFreedFromItsTerminateEventWhileTheWorkerLeaves) {
  const std::string out = TempDir() + "/freed.mkv";
  auto* job = new TTestJob;
  ASSERT_EQ(job->AddInput(VideoAudioMp4()), 0);
  ASSERT_EQ(job->SetOutput(out, "-c copy"), 0);
  std::atomic<bool> ended{false};
  job->OnTerminate = [&](TCustomFFmpeg*) { ended = true; };
  TConvertThread* thread = job->StartConvert(true);
  ASSERT_NE(thread, nullptr);
  thread->Start();
  ASSERT_TRUE(WaitFor([&] { return ended.load(); }));
  delete job;  // the worker may still be inside Run
  EXPECT_TRUE(Probe(out).ok);
}

TEST(JobLifecycleTest, StopOrNotifyOfAJobNeverStartedRaisesTheTerminateEvent) {
  TTestJob job;
  ASSERT_EQ(job.AddInput(AudioOnlyWav()), 0);
  ASSERT_EQ(job.SetOutput(TempDir() + "/never.wav"), 0);
  job.StopOrNotify(true);
  EXPECT_TRUE(job.Terminated());
  EXPECT_EQ(job.TerminateCount(), 1);
  EXPECT_FALSE(job.Finished());
  EXPECT_FALSE(job.FatalException());
  job.StopOrNotify(true);  // an ended job is left alone
  EXPECT_EQ(job.TerminateCount(), 1);
}

TEST(JobLifecycleTest, InterruptCallbacksAbortOnStopAndOnTimeOut) {
  TTestJob job;
  EXPECT_EQ(TCustomFFmpeg::ReadInterruptCallback(&job), 0);  // no operation has started yet
  job.SetReadTimeout(50);
  job.StampRead();
  EXPECT_EQ(TCustomFFmpeg::ReadInterruptCallback(&job), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  EXPECT_EQ(TCustomFFmpeg::ReadInterruptCallback(&job), 1);
  job.SetReadTimeout(0);  // no time-out
  EXPECT_EQ(TCustomFFmpeg::ReadInterruptCallback(&job), 0);
  job.StampWrite();
  EXPECT_EQ(TCustomFFmpeg::WriteInterruptCallback(&job), 0);
  job.Stop(false);
  EXPECT_EQ(TCustomFFmpeg::ReadInterruptCallback(&job), 1);
  EXPECT_EQ(TCustomFFmpeg::WriteInterruptCallback(&job), 1);
}

}  // namespace
}  // namespace tellamo::testing

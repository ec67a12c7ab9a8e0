// The job's life: refused starts, double starts, threaded runs, pause, stop, main-thread
// delivery while stopping, clean-up of empty outputs and destruction right after the end.
#include <atomic>
#include <filesystem>
#include <string>

#include "JobTestSupport.h"

extern "C" {
#include <libavutil/time.h>
}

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

// A job that pauses itself at its second periodic report (every packet is reported): the pause
// takes hold at the next safe point, before anything else is converted.
struct TSelfPausingJob {
  TTestJob job;
  std::atomic<int> reports{0};
  TConvertThread* thread = nullptr;

  explicit TSelfPausingJob(const std::string& out) {
    EXPECT_EQ(job.AddInput(VideoAudioMp4()), 0);
    EXPECT_EQ(job.SetOutput(out, "-c copy"), 0);
    job.ReportInterval = 0;
    job.OnProgress = [this](TCustomFFmpeg*, int fileIndex, int, int, float, float, int64_t, int64_t, int64_t) {
      if (fileIndex >= 0 && ++reports == 2) job.Pause();
    };
  }
  // Starts the worker and waits until the pause holds it.
  bool StartAndWaitForThePause() {
    thread = job.StartConvert(true);
    if (!thread) return false;
    thread->Start();
    WaitFor([this] { return thread->Holding() || job.Terminated(); });
    return thread->Holding();
  }
};

TEST(JobLifecycleTest, PauseHoldsTheWorkerAndStopEndsItUnfinished) {
  TSelfPausingJob paused(TempDir() + "/paused.mkv");
  TTestJob& job = paused.job;
  ASSERT_TRUE(paused.StartAndWaitForThePause()) << "the pause never held the worker";
  EXPECT_TRUE(job.Paused());
  EXPECT_TRUE(job.Converting());
  EXPECT_EQ(paused.reports.load(), 2) << "the worker went on after the pause";
  job.Stop(true);
  EXPECT_FALSE(job.Paused());
  EXPECT_TRUE(job.Terminated());
  EXPECT_FALSE(job.Converting());
  EXPECT_FALSE(job.Finished());
  EXPECT_FALSE(job.FatalException()) << job.FatalMessage();
  EXPECT_EQ(job.TerminateCount(), 1);
}

TEST(JobLifecycleTest, ResumeLetsAPausedJobFinish) {
  const std::string out = TempDir() + "/resumed.mkv";
  TSelfPausingJob paused(out);
  TTestJob& job = paused.job;
  ASSERT_TRUE(paused.StartAndWaitForThePause()) << "the pause never held the worker";
  job.Resume();
  EXPECT_FALSE(job.Paused());
  ASSERT_TRUE(WaitFor([&] { return job.Terminated(); }));
  EXPECT_TRUE(job.Finished()) << job.FatalMessage();
  EXPECT_GT(paused.reports.load(), 2);
  const ProbeResult p = Probe(out, true);
  ASSERT_TRUE(p.ok) << p.error;
  ASSERT_NE(p.First("video"), nullptr);
  EXPECT_EQ(p.First("video")->Int("nb_read_frames"), 50);
}

TEST(JobLifecycleTest, StoppedRunLeavesAPlayableShorterFile) {
  const std::string out = TempDir() + "/stopped.mkv";
  TTestJob job;
  ASSERT_EQ(job.AddInput(VideoAudioMp4()), 0);
  ASSERT_EQ(job.SetOutput(out, "-c copy"), 0);
  // The stop is asked for once half a second of the 2 s input has been written.
  job.ReportInterval = 0;
  std::atomic<int64_t> stoppedAt{-1};
  job.OnProgress = [&](TCustomFFmpeg*, int fileIndex, int, int, float, float, int64_t, int64_t current, int64_t) {
    if (fileIndex < 0 || current < 500000 || stoppedAt.load() >= 0) return;
    stoppedAt = current;
    job.Stop(false);
  };
  TConvertThread* thread = job.StartConvert(true);
  ASSERT_NE(thread, nullptr);
  thread->Start();
  ASSERT_TRUE(WaitFor([&] { return job.Terminated(); }));
  ASSERT_GE(stoppedAt.load(), 500000) << "the run never reported half a second";
  EXPECT_FALSE(job.Finished());
  EXPECT_FALSE(job.FatalException()) << job.FatalMessage();
  // What was written before the stop, drained and closed: it plays and ends early.
  const ProbeResult p = Probe(out, true);
  ASSERT_TRUE(p.ok) << p.error;
  ASSERT_NE(p.First("video"), nullptr);
  const int64_t frames = p.First("video")->Int("nb_read_frames");
  EXPECT_GT(frames, 5);
  EXPECT_LT(frames, 50);
  EXPECT_GT(p.Duration(), 0.4);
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

TEST(JobLifecycleTest, FailedRunRemovesItsPartialOutputFile) {
  const std::string out = TempDir() + "/empty.mkv";
  TTestJob job;
  ASSERT_EQ(job.AddInput(AudioOnlyWav()), 0);
  ASSERT_EQ(job.SetOutput(out, "-c:a copy -vol 512"), 0) << job.LastErrMsg();
  // The output set-up creates the partial file, not the output itself.
  EXPECT_TRUE(std::filesystem::exists(PartialOutputPath(out)));
  EXPECT_FALSE(std::filesystem::exists(out));
  RunToEnd(job);
  EXPECT_TRUE(job.FatalException());
  EXPECT_EQ(job.FatalMessage(), "-acodec copy and -vol are incompatible (frames are not decoded)");
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_FALSE(std::filesystem::exists(PartialOutputPath(out)));
  EXPECT_EQ(job.PublishedFile(), "");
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
  EXPECT_EQ(TCustomFFmpeg::WriteInterruptCallback(&job), 0);
  job.SetReadTimeout(60000);
  job.SetWriteTimeout(60000);
  job.StampRead();
  job.StampWrite();
  EXPECT_EQ(TCustomFFmpeg::ReadInterruptCallback(&job), 0);
  EXPECT_EQ(TCustomFFmpeg::WriteInterruptCallback(&job), 0);
  // The last read and write ten seconds ago: past a one-second time-out, within a minute's.
  job.FLastRead = av_gettime() - 10000000;
  job.FLastWrite = av_gettime() - 10000000;
  EXPECT_EQ(TCustomFFmpeg::ReadInterruptCallback(&job), 0);
  EXPECT_EQ(TCustomFFmpeg::WriteInterruptCallback(&job), 0);
  job.SetReadTimeout(1000);
  EXPECT_EQ(TCustomFFmpeg::ReadInterruptCallback(&job), 1);
  EXPECT_EQ(TCustomFFmpeg::WriteInterruptCallback(&job), 0);
  job.SetWriteTimeout(1000);
  EXPECT_EQ(TCustomFFmpeg::WriteInterruptCallback(&job), 1);
  job.SetReadTimeout(0);  // no time-out
  EXPECT_EQ(TCustomFFmpeg::ReadInterruptCallback(&job), 0);
  job.StampWrite();  // a write just now starts the time-out afresh
  EXPECT_EQ(TCustomFFmpeg::WriteInterruptCallback(&job), 0);
  job.Stop(false);
  EXPECT_EQ(TCustomFFmpeg::ReadInterruptCallback(&job), 1);
  EXPECT_EQ(TCustomFFmpeg::WriteInterruptCallback(&job), 1);
}

}  // namespace
}  // namespace tellamo::testing

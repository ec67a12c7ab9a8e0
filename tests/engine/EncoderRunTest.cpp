// Running the encoder component's tasks: order and threads of the terminate notifications, one
// or several tasks at once, runs on the calling thread, stopping, guards.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "EncoderTestSupport.h"
#include "common/Probe.h"
#include "engine/FFmpeg.h"

using namespace tellamo;

namespace fs = std::filesystem;
using namespace tellamo::testing;

namespace {

// Probe must open the file and find exactly one video stream in it.
void ExpectPlayable(const std::string& path) {
  const ProbeResult probe = Probe(path);
  EXPECT_TRUE(probe.ok) << path << ": " << probe.error;
  EXPECT_EQ(probe.Count("video"), 1) << path;
}

}  // namespace

// Three copy tasks run on one job thread. Each terminate notification names its task, and a final
// notification with index -1 marks the end of the run. All of them arrive on this thread through
// PumpUntil.
TEST(EncoderRun, OneThreadRunsTasksInOrderThenEndsTheRun) {
  TFFEncoder encoder;
  TEventRecorder events(encoder);
  encoder.SetProgressInterval(100);
  const std::string dir = TempDir();
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(AddConversion(encoder, SmallVideo(), dir + "/seq" + std::to_string(i) + ".mp4", kCopyText), i);

  encoder.Start(1);
  // Working is true as soon as Start returns, because the run goes on on another thread.
  EXPECT_TRUE(encoder.Working());
  ASSERT_TRUE(PumpUntil([&] { return events.RunEnded(); }));

  const auto terminates = events.Terminates();
  // The notifications for tasks 0, 1 and 2 come in task order, and the run-ended notification (-1)
  // comes after them.
  ASSERT_EQ(events.TerminateIndexes(), (std::vector<int>{0, 1, 2, -1}));
  for (const auto& t : terminates) {
    EXPECT_TRUE(t.Info.Finished) << t.Info.TaskIndex;
    EXPECT_FALSE(t.Info.Exception) << t.Info.ExceptionMsg;
    EXPECT_TRUE(t.Info.ExceptionMsg.empty());
    EXPECT_EQ(t.Thread, std::this_thread::get_id());
  }
  // Strictly one after another: progress never goes back to an earlier task.
  const auto progress = events.ProgressTasks();
  // Progress task indexes in ascending order mean that no task's progress came after that of a
  // later task.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  for (auto id : events.ProgressThreads()) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_TRUE(encoder.Terminated());
  // Working stays true after the run has ended; only ClearTasks resets it.
  EXPECT_TRUE(encoder.Working());  // until ClearTasks
  for (int i = 0; i < 3; ++i) ExpectPlayable(dir + "/seq" + std::to_string(i) + ".mp4");

  // No second notification arrives later.
  CheckSynchronize(50);
  EXPECT_EQ(events.Terminates().size(), 4u);
}

// With SetTriggerEventInMainThread(false) the handlers run on the job threads. The test only
// sleeps, for at most 2000 x 5 ms, which is 10 s, and never runs the main queue.
TEST(EncoderRun, ThreadModeDeliversOnTheJobThreadsWhenAsked) {
  TFFEncoder encoder;
  encoder.SetTriggerEventInMainThread(false);
  TEventRecorder events(encoder);
  const std::string dir = TempDir();
  ASSERT_EQ(AddConversion(encoder, SmallVideo(), dir + "/t0.mp4", kCopyText), 0);
  ASSERT_EQ(AddConversion(encoder, SmallVideo(), dir + "/t1.mp4", kCopyText), 1);
  encoder.Start(1);
  // Nothing needs the main thread: wait without running its queue.
  for (int i = 0; i < 2000 && !events.RunEnded(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(events.TerminateIndexes(), (std::vector<int>{0, 1, -1}));
  // None of the notifications may arrive on the test's own thread.
  for (const auto& t : events.Terminates()) EXPECT_NE(t.Thread, std::this_thread::get_id());
}

// Start(0) converts on the calling thread, so every notification has arrived before Start returns.
TEST(EncoderRun, CallingThreadRunDeliversEverythingBeforeStartReturns) {
  TFFEncoder encoder;
  TEventRecorder events(encoder);
  encoder.SetProgressInterval(100);
  const std::string dir = TempDir();
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(AddConversion(encoder, SmallVideo(), dir + "/c" + std::to_string(i) + ".mp4", kCopyText), i);

  encoder.Start(0);
  // Nothing is pumped here: every event has run on this thread inside Start.
  ASSERT_EQ(events.TerminateIndexes(), (std::vector<int>{0, 1, 2, -1}));
  for (const auto& t : events.Terminates()) {
    EXPECT_TRUE(t.Info.Finished);
    EXPECT_EQ(t.Thread, std::this_thread::get_id());
  }
  EXPECT_TRUE(encoder.Terminated());
  for (int i = 0; i < 3; ++i) ExpectPlayable(dir + "/c" + std::to_string(i) + ".mp4");
}

// With no tasks the run ends at once for 0, 1 and 3 threads. Only the run-ended notification (-1)
// is sent, and it reports Finished.
TEST(EncoderRun, EmptyListEndsTheRunAtOnce) {
  for (int threads : {0, 1, 3}) {
    SCOPED_TRACE(threads);
    TFFEncoder encoder;
    TEventRecorder events(encoder);
    encoder.Start(threads);
    ASSERT_TRUE(PumpUntil([&] { return events.RunEnded(); }, 5000));
    ASSERT_EQ(events.TerminateIndexes(), (std::vector<int>{-1}));
    EXPECT_TRUE(events.Terminates()[0].Info.Finished);
    EXPECT_TRUE(encoder.Terminated());
    // The ended run is cleared like any other and the component is usable again.
    encoder.ClearTasks();
    EXPECT_FALSE(encoder.Working());
    EXPECT_GE(encoder.AddTask(SmallVideo()), 0);
  }
}

// After a run has ended and before ClearTasks, each call that would change the list throws
// std::logic_error. The message names the call, and for Start it names StartTask.
TEST(EncoderRun, GuardsRefuseChangesUntilTheListIsCleared) {
  TFFEncoder encoder;
  TEventRecorder events(encoder);
  const std::string dir = TempDir();
  ASSERT_EQ(AddConversion(encoder, SmallVideo(), dir + "/g.mp4", kCopyText), 0);
  encoder.Start(0);
  ASSERT_TRUE(encoder.Terminated());

  // The lambda returns what() of the logic_error it caught, or "no exception" when the call
  // returned normally.
  auto message = [](const std::function<void()>& call) {
    try {
      call();
    } catch (const std::logic_error& e) {
      return std::string(e.what());
    }
    return std::string("no exception");
  };
  EXPECT_EQ(message([&] { encoder.AddTask(SmallVideo()); }), "Cannot AddTask while working.");
  EXPECT_EQ(message([&] { encoder.AddInput(0, SmallVideo()); }), "Cannot AddInput while working.");
  EXPECT_EQ(message([&] { encoder.SetOutput(0, dir + "/h.mp4", kCopyText); }), "Cannot SetOutput while working.");
  EXPECT_EQ(message([&] { encoder.Start(1); }), "Cannot StartTask while working.");
  EXPECT_EQ(message([&] { encoder.Exchange(0, 0); }), "Cannot Exchange while working.");
  EXPECT_EQ(message([&] { encoder.RemoveTask(0); }), "Cannot RemoveTask while working.");
  // The task count is still 1, so the refused RemoveTask removed nothing.
  EXPECT_EQ(encoder.TasksCount(), 1);

  encoder.ClearTasks();
  EXPECT_EQ(encoder.TasksCount(), 0);
  // ClearTasks clears Terminated as well as the list.
  EXPECT_FALSE(encoder.Terminated());
  EXPECT_EQ(encoder.AddTask(SmallVideo()), 0);
}

// The hook keeps the job's worker busy until release is set. While the job is active, ClearTasks
// throws. Once the run has ended, the same call succeeds.
TEST(EncoderRun, ClearTasksWhileRunningIsRefused) {
  TFFEncoder encoder;
  TEventRecorder events(encoder);
  std::atomic<bool> inHook{false}, release{false};
  encoder.SetOnVideoInputHook([&](TCustomEncoder*, THookInfo*) {
    inHook = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  const std::string dir = TempDir();
  ASSERT_EQ(AddConversion(encoder, SmallVideo(), dir + "/r.mp4", std::string(kEncodeText) + " -VideoInputHook"), 0);
  encoder.Start(1);
  ASSERT_TRUE(PumpUntil([&] { return inHook.load(); }));
  EXPECT_THROW(encoder.ClearTasks(), std::logic_error);
  release = true;
  ASSERT_TRUE(PumpUntil([&] { return events.RunEnded(); }));
  encoder.ClearTasks();
  EXPECT_EQ(encoder.TasksCount(), 0);
}

TEST(EncoderRun, TwoThreadsRunTwoTasksAtOnceAndTheThirdAfterOneEnds) {
  TFFEncoder encoder;
  TEventRecorder events(encoder);
  // Tasks 0 and 1 each wait in their first hook call until the other one has reached its own:
  // that only happens when both run at the same time. The two kinds of hook have separate locks.
  std::atomic<bool> arrived[2] = {false, false};
  // metBoth turns false if a task's wait for the other one times out. That way a lack of
  // concurrency fails the test instead of hanging it.
  std::atomic<bool> metBoth{true};
  std::mutex timesLock;
  using TClock = std::chrono::steady_clock;
  // These record the first and last hook times of each task, so the start of task 2 can be
  // compared with the end of tasks 0 and 1.
  TClock::time_point lastHook[3], firstHook[3];
  bool seen[3] = {false, false, false};
  // The stamp is taken under timesLock because the hooks of different tasks call it from different
  // job threads.
  auto stamp = [&](int task) {
    std::lock_guard<std::mutex> guard(timesLock);
    const auto now = TClock::now();
    if (!seen[task]) firstHook[task] = now;
    seen[task] = true;
    lastHook[task] = now;
  };
  // exchange(true) lets only the first call of each task wait. The wait lasts until the other task
  // arrives or 10 s pass.
  auto meet = [&](int self) {
    if (arrived[self].exchange(true)) return;
    const auto end = TClock::now() + std::chrono::seconds(10);
    while (!arrived[1 - self] && TClock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!arrived[1 - self]) metBoth = false;
  };
  // Task 0 meets through the video input hook and task 1 through the frame input hook, so neither
  // of them waits while holding the other's hook lock.
  encoder.SetOnVideoInputHook([&](TCustomEncoder*, THookInfo* info) {
    stamp(info->TaskIndex);
    if (info->TaskIndex == 0) meet(0);
  });
  encoder.SetOnFrameInputHook([&](TCustomEncoder*, TFrameHookInfo* info) {
    stamp(info->TaskIndex);
    if (info->TaskIndex == 1) meet(1);
  });
  const std::string dir = TempDir();
  ASSERT_EQ(AddConversion(encoder, SmallVideo(), dir + "/p0.avi", std::string(kEncodeText) + " -VideoInputHook"), 0);
  ASSERT_EQ(AddConversion(encoder, SmallVideo(), dir + "/p1.avi", std::string(kEncodeText) + " -FrameInputHook"), 1);
  ASSERT_EQ(AddConversion(encoder, SmallVideo(), dir + "/p2.avi", std::string(kEncodeText) + " -VideoInputHook"), 2);

  encoder.Start(2);
  ASSERT_TRUE(PumpUntil([&] { return events.RunEnded(); }, 30000));
  EXPECT_TRUE(metBoth.load()) << "tasks 0 and 1 did not run at the same time";
  std::vector<int> indexes = events.TerminateIndexes();
  ASSERT_EQ(indexes.size(), 4u);
  EXPECT_EQ(indexes.back(), -1);
  // With two threads, tasks 0 and 1 may end in either order, so every index except the final -1 is
  // sorted before the comparison.
  std::sort(indexes.begin(), indexes.end() - 1);
  EXPECT_EQ(indexes, (std::vector<int>{0, 1, 2, -1}));
  for (const auto& t : events.Terminates()) EXPECT_TRUE(t.Info.Finished) << t.Info.ExceptionMsg;
  ASSERT_TRUE(seen[0] && seen[1] && seen[2]);
  // Task 2 started only when one of the first two had ended.
  EXPECT_GT(firstHook[2], std::min(lastHook[0], lastHook[1]));
  for (int i = 0; i < 3; ++i) ExpectPlayable(dir + "/p" + std::to_string(i) + ".avi");
}

// A run started one task at a time takes a larger count while it runs: the first task, once it
// converts, raises the count to two and waits in its first hook call for the second task to reach
// its own, which only a task started at once by the new count can do.
TEST(EncoderRun, ARaisedThreadCountStartsAWaitingTaskAtOnce) {
  // The run starts with one thread. Task 1 can reach its frame hook while task 0 is still waiting
  // only if raising the count started task 1 at once.
  TFFEncoder encoder;
  TEventRecorder events(encoder);
  std::atomic<bool> arrived[2] = {false, false};
  std::atomic<bool> metBoth{true};
  auto meet = [&](int self) {
    if (arrived[self].exchange(true)) return;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!arrived[1 - self] && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!arrived[1 - self]) metBoth = false;
  };
  encoder.SetOnVideoInputHook([&](TCustomEncoder*, THookInfo* info) {
    // Only the first call of task 0 raises the count and waits. meet sets arrived[0], so every
    // later call returns at once.
    if (info->TaskIndex != 0 || arrived[0].load()) return;
    encoder.SetThreadCount(2);
    meet(0);
  });
  encoder.SetOnFrameInputHook([&](TCustomEncoder*, TFrameHookInfo* info) {
    if (info->TaskIndex == 1) meet(1);
  });
  const std::string dir = TempDir();
  ASSERT_EQ(AddConversion(encoder, SmallVideo(), dir + "/r0.avi", std::string(kEncodeText) + " -VideoInputHook"), 0);
  ASSERT_EQ(AddConversion(encoder, SmallVideo(), dir + "/r1.avi", std::string(kEncodeText) + " -FrameInputHook"), 1);
  ASSERT_EQ(AddConversion(encoder, SmallVideo(), dir + "/r2.avi", kEncodeText), 2);

  encoder.Start(1);
  ASSERT_TRUE(PumpUntil([&] { return events.RunEnded(); }, 30000));
  EXPECT_TRUE(metBoth.load()) << "the raised count did not start task 1 while task 0 ran";
  std::vector<int> indexes = events.TerminateIndexes();
  ASSERT_EQ(indexes.size(), 4u);
  EXPECT_EQ(indexes.back(), -1);
  for (const auto& t : events.Terminates()) EXPECT_TRUE(t.Info.Finished) << t.Info.ExceptionMsg;
  for (int i = 0; i < 3; ++i) ExpectPlayable(dir + "/r" + std::to_string(i) + ".avi");
}

TEST(EncoderRun, StopWithTasksLeftEndsEachTaskUnfinished) {
  // HookJob gives the hook the job it runs in, so the hook can wait on that job's StopRequested.
  THookJobEncoder encoder;
  TEventRecorder events(encoder);
  std::atomic<bool> hooked{false};
  // Frames numbered below 3 pass through. The next one blocks the worker until Stop(true) asks the
  // job to stop, so task 0 is stopped partway and tasks 1 and 2 have not started.
  encoder.SetOnVideoInputHook([&](TCustomEncoder*, THookInfo* info) {
    // The first task goes no further than its third frame before the stop: two are written.
    if (info->FrameNumber < 3) return;
    hooked = true;
    TCustomFFmpeg* job = encoder.HookJob.load();
    while (!job->StopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  const std::string dir = TempDir();
  ASSERT_EQ(AddConversion(encoder, SmallVideo(), dir + "/s0.avi", std::string(kEncodeText) + " -VideoInputHook"), 0);
  ASSERT_EQ(AddConversion(encoder, SmallVideo(), dir + "/s1.avi", kEncodeText), 1);
  ASSERT_EQ(AddConversion(encoder, SmallVideo(), dir + "/s2.avi", kEncodeText), 2);

  encoder.Start(1);
  ASSERT_TRUE(PumpUntil([&] { return hooked.load(); }));
  encoder.Stop(true);
  ASSERT_TRUE(PumpUntil([&] { return events.RunEnded(); }));

  const auto terminates = events.Terminates();
  // Stopping still sends one notification per task, in order, and then the run-ended one.
  ASSERT_EQ(events.TerminateIndexes(), (std::vector<int>{0, 1, 2, -1}));
  for (int i = 0; i < 3; ++i) {
    // The three tasks report unfinished, and none reports an exception: a stop is not a failure.
    EXPECT_FALSE(terminates[i].Info.Finished) << i;
    EXPECT_FALSE(terminates[i].Info.Exception) << i << ": " << terminates[i].Info.ExceptionMsg;
  }
  // The run-ended notification (-1) reports Finished even though its tasks were stopped.
  EXPECT_TRUE(terminates[3].Info.Finished);
  EXPECT_TRUE(encoder.Terminated());
  // What the stopped task wrote is kept under the output's name and plays; tasks that never ran
  // leave no file behind (final or partial) once they are cleared.
  EXPECT_EQ(terminates[0].Info.PublishedFile, dir + "/s0.avi");
  // Task 1 never ran, so it published nothing.
  EXPECT_EQ(terminates[1].Info.PublishedFile, "");
  ExpectPlayable(dir + "/s0.avi");
  // After publishing, no partial file is left next to s0.avi.
  EXPECT_FALSE(fs::exists(PartialOutputPath(dir + "/s0.avi")));
  encoder.ClearTasks();
  for (const char* name : {"/s1.avi", "/s2.avi"}) {
    EXPECT_FALSE(fs::exists(dir + name)) << name;
    EXPECT_FALSE(fs::exists(PartialOutputPath(dir + name))) << name;
  }
}

// Task 0 has an input but no output, so its start is refused. The refusal arrives as task 0's
// terminate notification, with Exception and the message, and the run goes on to task 1.
TEST(EncoderRun, RefusedStartIsReportedAsAFailedTask) {
  TFFEncoder encoder;
  TEventRecorder events(encoder);
  const std::string dir = TempDir();
  ASSERT_EQ(encoder.AddTask(SmallVideo()), 0);  // no output
  ASSERT_EQ(AddConversion(encoder, SmallVideo(), dir + "/ok.mp4", kCopyText), 1);
  encoder.Start(1);
  ASSERT_TRUE(PumpUntil([&] { return events.RunEnded(); }));
  const auto terminates = events.Terminates();
  ASSERT_EQ(events.TerminateIndexes(), (std::vector<int>{0, 1, -1}));
  EXPECT_FALSE(terminates[0].Info.Finished);
  EXPECT_TRUE(terminates[0].Info.Exception);
  EXPECT_EQ(terminates[0].Info.ExceptionMsg, "At least one output file must be specified");
  EXPECT_TRUE(terminates[1].Info.Finished);
}

// The run-ended notification (-1) of a Start(0) run calls ClearTasks from inside the run. Once
// Start returns, the list is empty and Working is false.
TEST(EncoderRun, ClearTasksFromTheFinalNotificationOfACallingThreadRun) {
  TFFEncoder encoder;
  int finals = 0;
  encoder.SetOnTerminate([&](TCustomEncoder* sender, const TTerminateInfo& info) {
    EXPECT_EQ(sender, &encoder);
    if (info.TaskIndex != -1) return;
    ++finals;
    // The job that raised this is still on the stack below: it must outlive the clearing.
    encoder.ClearTasks();
  });
  const std::string dir = TempDir();
  ASSERT_EQ(AddConversion(encoder, SmallVideo(), dir + "/f.mp4", kCopyText), 0);
  encoder.Start(0);
  EXPECT_EQ(finals, 1);
  EXPECT_EQ(encoder.TasksCount(), 0);
  EXPECT_FALSE(encoder.Working());
  ExpectPlayable(dir + "/f.mp4");
}

// Pause with nothing running has no effect: Paused stays false.
TEST(EncoderRun, PauseAndResumeFollowTheRun) {
  THookJobEncoder encoder;
  TEventRecorder events(encoder);
  encoder.Pause();
  EXPECT_FALSE(encoder.Paused());  // nothing runs
  std::atomic<int> frames{0};
  std::atomic<bool> pauseAsked{false};
  // The first frame blocks until the test has called Pause, so the job cannot run to its end
  // before the pause is asked for.
  encoder.SetOnVideoInputHook([&](TCustomEncoder*, THookInfo*) {
    // The first frame waits for the pause, so that the run cannot end before it.
    if (++frames == 1)
      while (!pauseAsked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  const std::string dir = TempDir();
  ASSERT_EQ(AddConversion(encoder, SmallVideo(), dir + "/pa.avi", std::string(kEncodeText) + " -VideoInputHook"), 0);
  encoder.Start(1);
  ASSERT_TRUE(PumpUntil([&] { return frames.load() > 0; }));
  encoder.Pause();
  pauseAsked = true;
  EXPECT_TRUE(encoder.Paused());
  // The job's worker comes to rest at its next safe point and converts nothing while it is held.
  TCustomFFmpeg* job = encoder.HookJob.load();
  ASSERT_NE(job, nullptr);
  // The test pumps until the job's convert thread reports Holding. The run ending first counts as
  // a failure below, so the predicate also stops on it.
  const bool held = PumpUntil([&] {
    TConvertThread* thread = job->Thread();
    return (thread && thread->Holding()) || events.RunEnded();
  });
  ASSERT_TRUE(held);
  ASSERT_FALSE(events.RunEnded()) << "the job ran to its end through the pause";
  const int atRest = frames.load();
  // Fewer than all 25 frames have passed the hook while the job is held.
  EXPECT_LT(atRest, 25);
  encoder.Resume();
  EXPECT_FALSE(encoder.Paused());
  ASSERT_TRUE(PumpUntil([&] { return events.RunEnded(); }));
  // After Resume the held job continues and hooks the remaining frames, 25 in all.
  EXPECT_EQ(frames.load(), 25);
  EXPECT_TRUE(events.Terminates()[0].Info.Finished);
}

// The hook sleeps 15 ms per frame, so both jobs are still converting when the component is
// destroyed.
TEST(EncoderRun, DestroyingTheComponentDuringARunStopsItsJobs) {
  auto encoder = std::make_unique<TFFEncoder>();
  std::atomic<int> progress{0}, terminates{0};
  std::atomic<bool> hooked{false};
  encoder->SetProgressInterval(100);
  encoder->SetOnProgress([&](TCustomEncoder*, TProgressInfo*) { ++progress; });
  encoder->SetOnTerminate([&](TCustomEncoder*, const TTerminateInfo&) { ++terminates; });
  encoder->SetOnVideoInputHook([&](TCustomEncoder*, THookInfo*) {
    hooked = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  });
  const std::string dir = TempDir();
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(AddConversion(*encoder, SmallVideo(), dir + "/d" + std::to_string(i) + ".avi",
                            std::string(kEncodeText) + " -VideoInputHook"),
              i);
  encoder->Start(2);
  ASSERT_TRUE(PumpUntil([&] { return hooked.load() && progress.load() > 0; }));
  // Destroying the component while it runs stops its jobs, and no terminate handler runs
  // afterwards.
  encoder.reset();  // the jobs' threads are still converting and reporting to this thread
  EXPECT_EQ(terminates.load(), 0);  // handlers are gone before the jobs end
}

// Stop(true) is called from the first progress notification of a Start(0) run. The stopped flag
// makes sure it is called only once.
TEST(EncoderRun, StopFromAHandlerOfACallingThreadRun) {
  TFFEncoder encoder;
  encoder.SetProgressInterval(100);
  std::vector<TTerminateInfo> terminates;
  bool stopped = false;
  const auto self = std::this_thread::get_id();
  encoder.SetOnTerminate([&](TCustomEncoder*, const TTerminateInfo& info) {
    // In a calling-thread run every terminate notification arrives on this thread.
    EXPECT_EQ(std::this_thread::get_id(), self);
    terminates.push_back(info);
  });
  encoder.SetOnProgress([&](TCustomEncoder*, TProgressInfo*) {
    if (stopped) return;
    stopped = true;
    encoder.Stop(true);
  });
  encoder.SetOnVideoInputHook([&](TCustomEncoder*, THookInfo*) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  const std::string dir = TempDir();
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(AddConversion(encoder, SmallVideo(), dir + "/h" + std::to_string(i) + ".avi",
                            std::string(kEncodeText) + " -VideoInputHook"),
              i);
  encoder.Start(0);
  ASSERT_TRUE(stopped);
  // Every task ends once, unfinished, and the run-ended notification comes last, all before
  // Start returns.
  ASSERT_EQ(terminates.size(), 4u);
  std::vector<int> indexes;
  for (const auto& t : terminates) indexes.push_back(t.TaskIndex);
  EXPECT_EQ(indexes.back(), -1);
  // The task notifications are sorted before the comparison, so only the final -1 is checked by
  // position.
  std::sort(indexes.begin(), indexes.end());
  EXPECT_EQ(indexes, (std::vector<int>{-1, 0, 1, 2}));
  for (const auto& t : terminates) {
    if (t.TaskIndex >= 0) {
      EXPECT_FALSE(t.Finished) << t.TaskIndex;
    }
  }
  // The first task was stopped partway, yet its output plays.
  ExpectPlayable(dir + "/h0.avi");
}

// Pause comes right after Start(1). The short copy task 0 may still finish, but task 1 must not
// start converting until Resume.
TEST(EncoderRun, TaskStartedDuringAPauseWaitsForResume) {
  TFFEncoder encoder;
  TEventRecorder events(encoder);
  std::atomic<int> frames{0};
  encoder.SetOnVideoInputHook([&](TCustomEncoder*, THookInfo*) { ++frames; });
  const std::string dir = TempDir();
  // The first task is short: it may end right after the pause; the second must not run then.
  ASSERT_EQ(AddConversion(encoder, SmallVideo(), dir + "/first.mp4", kCopyText), 0);
  ASSERT_EQ(AddConversion(encoder, SmallVideo(), dir + "/second.avi", std::string(kEncodeText) + " -VideoInputHook"),
            1);
  encoder.Start(1);
  encoder.Pause();
  // The predicate is always false, so this only pumps the main queue for 300 ms, and the result is
  // ignored.
  PumpUntil([] { return false; }, 300);
  // No frame of task 1 has passed the hook, and the run has not ended.
  EXPECT_EQ(frames.load(), 0);
  EXPECT_FALSE(events.RunEnded());
  encoder.Resume();
  ASSERT_TRUE(PumpUntil([&] { return events.RunEnded(); }));
  EXPECT_EQ(frames.load(), 25);
  for (const auto& t : events.Terminates()) EXPECT_TRUE(t.Info.Finished) << t.Info.TaskIndex;
}

// Inputs opened ahead of their tasks (as tellamo-cli's probe does) are taken over by the tasks:
// each file is opened once, and the batch converts as with inputs the tasks open themselves.
TEST(EncoderPreparedInput, EachFileIsOpenedOnceAndTheBatchConverts) {
  TFFEncoder encoder;
  TEventRecorder events(encoder);
  const std::string dir = TempDir();
  const std::string clips[] = {
      SmallVideo(),
      MakeMedia("prep_b.mp4", "-f lavfi -i testsrc=size=176x144:rate=25 -t 2 -c:v libx264 -preset ultrafast "
                              "-pix_fmt yuv420p"),
      MakeMedia("prep_c.mp4", "-f lavfi -i testsrc=size=128x96:rate=10 -t 1 -c:v libx264 -preset ultrafast "
                              "-pix_fmt yuv420p"),
  };
  // InputOpenings is a counter on TCustomEncoder. The difference from this value counts the
  // openings made by this test.
  const int64_t before = TCustomEncoder::InputOpenings();
  std::vector<TPreparedInputPtr> prepared;
  for (const std::string& clip : clips) {
    TInputOptions options;
    options.Options = "-threads 1";
    std::string error;
    // PrepareInput opens the file without defining a task. A null result fails here, and error
    // says why.
    prepared.push_back(encoder.PrepareInput(clip, &options, error));
    ASSERT_TRUE(prepared.back()) << error;
    ASSERT_NE(prepared.back()->Context(), nullptr);
    EXPECT_EQ(prepared.back()->Options().FileName, clip);  // the record names the file
  }
  EXPECT_EQ(TCustomEncoder::InputOpenings() - before, 3);
  EXPECT_EQ(encoder.TasksCount(), 0) << "preparing defines no task";

  for (size_t i = 0; i < 3; ++i) {
    // AddTask takes the prepared input over by move, and the task index follows the order of the
    // calls.
    const int task = encoder.AddTask(std::move(prepared[i]));
    ASSERT_EQ(task, static_cast<int>(i)) << encoder.LastErrMsg();
    ASSERT_EQ(encoder.SetOutput(task, dir + "/prep" + std::to_string(i) + ".avi", kEncodeText), 0)
        << encoder.LastErrMsg();
  }
  encoder.Start(2);
  ASSERT_TRUE(PumpUntil([&] { return events.RunEnded(); }));
  // Running the batch opens no file again: the count is still 3, one per clip.
  EXPECT_EQ(TCustomEncoder::InputOpenings() - before, 3) << "no file was opened a second time";
  for (const auto& t : events.Terminates()) {
    EXPECT_TRUE(t.Info.Finished) << t.Info.TaskIndex;
    EXPECT_FALSE(t.Info.Exception) << t.Info.ExceptionMsg;
  }
  // The expected frame counts come from the clips' lengths and rates: 25 for SmallVideo, 2 s at 25
  // fps gives 50, and 1 s at 10 fps gives 10.
  const int frames[] = {25, 50, 10};
  for (int i = 0; i < 3; ++i) {
    const ProbeResult probe = Probe(dir + "/prep" + std::to_string(i) + ".avi", true);
    ASSERT_TRUE(probe.ok) << probe.error;
    ASSERT_NE(probe.First("video"), nullptr);
    EXPECT_EQ(probe.First("video")->Codec(), "mpeg4");
    EXPECT_EQ(probe.First("video")->Int("nb_read_frames"), frames[i]) << "task " << i;
    EXPECT_EQ(probe.First("video")->Int("width"), i == 0 ? 160 : i == 1 ? 176 : 128);
  }
  encoder.ClearTasks();
}

// A text file posing as .mp4 gives no prepared input. The error names the file, and the
// component's LastErrMsg stays empty.
TEST(EncoderPreparedInput, AFileThatCannotBeReadIsNoPreparedInput) {
  TFFEncoder encoder;
  const std::string dir = TempDir();
  const std::string text = dir + "/not_media.mp4";
  std::FILE* f = std::fopen(text.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("plain words\n", f);
  std::fclose(f);
  std::string error;
  EXPECT_EQ(encoder.PrepareInput(text, nullptr, error), nullptr);
  EXPECT_NE(error.find("not_media.mp4"), std::string::npos) << error;
  EXPECT_TRUE(encoder.LastErrMsg().empty()) << "the component's message is left alone";
  // A prepared input is taken once; an empty one defines no task, nor does one prepared by
  // another component (its job would report to that one).
  EXPECT_LT(encoder.AddTask(TPreparedInputPtr()), 0);
  TFFEncoder other;
  TPreparedInputPtr foreign = other.PrepareInput(SmallVideo(), nullptr, error);
  ASSERT_TRUE(foreign) << error;
  // A prepared input from another component is refused, and LastErrMsg mentions "another encoder".
  // No task is added.
  EXPECT_LT(encoder.AddTask(std::move(foreign)), 0);
  EXPECT_NE(encoder.LastErrMsg().find("another encoder"), std::string::npos) << encoder.LastErrMsg();
  EXPECT_EQ(encoder.TasksCount(), 0);
}

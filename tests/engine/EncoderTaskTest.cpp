// The encoder component without running: properties, the text and stream forms, task definition
// and the task list.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "EncoderTestSupport.h"
#include "engine/FFmpeg.h"

using namespace tellamo;

namespace fs = std::filesystem;
using namespace tellamo::testing;

// Pins the starting value of every property read here, so a change to any default shows up as a
// failure in this test.
TEST(EncoderProperties, DefaultsOfANewComponent) {
  TFFEncoder encoder;
  EXPECT_EQ(encoder.TasksCount(), 0);
  EXPECT_FALSE(encoder.Working());
  EXPECT_FALSE(encoder.Terminated());
  EXPECT_FALSE(encoder.Paused());
  EXPECT_TRUE(encoder.HaltOnInvalidOption());
  EXPECT_TRUE(encoder.TriggerEventInMainThread());
  EXPECT_FALSE(encoder.Preview());
  EXPECT_FALSE(encoder.PreviewBitmap());
  EXPECT_EQ(encoder.ProgressInterval(), 500);
  EXPECT_EQ(encoder.ThreadPriority(), tpNormal);
  EXPECT_EQ(encoder.ReadTimeout(), 30000);
  EXPECT_EQ(encoder.WriteTimeout(), 30000);
  EXPECT_EQ(encoder.UserData(), nullptr);
  EXPECT_TRUE(encoder.LastErrMsg().empty());
}

// Each case is a value written and the value then read back: anything below 100 is raised to 100,
// and 100 or more is kept. For example, 50 and -20 both read back as 100, while 101 stays 101.
TEST(EncoderProperties, ProgressIntervalNeverBelow100) {
  const struct {
    int set, read;
  } cases[] = {{50, 100}, {0, 100}, {-20, 100}, {99, 100}, {100, 100}, {101, 101}, {750, 750}};
  TFFEncoder encoder;
  for (const auto& c : cases) {
    encoder.SetProgressInterval(c.set);
    EXPECT_EQ(encoder.ProgressInterval(), c.read) << "set " << c.set;
  }
}

// Each row gives an option text and the six flags it should produce, in the order audio, video in,
// video out, frame in, frame out, join.
TEST(EncoderTextForm, HookAndJoinWordsSetTheirFlags) {
  struct {
    const char* text;
    bool audio, videoIn, videoOut, frameIn, frameOut, join;
  } cases[] = {
      {"-b:v 800k -VideoInputHook", false, true, false, false, false, false},
      {"-VideoInputHook -b:v 800k", false, true, false, false, false, false},
      {"-VideoInputHook", false, true, false, false, false, false},
      {"-b:v 800k", false, false, false, false, false, false},
      // Only the whole word counts.
      {"-VideoInputHooks -b:v 800k", false, false, false, false, false, false},
      {"-b:v 800k-VideoInputHook", false, false, false, false, false, false},
      {"-videoinputhook", false, false, false, false, false, false},
      {"-AudioHook -VideoOutputHook -FrameInputHook -FrameOutputHook -Join", true, false, true, true, true, true},
      {"-c copy -Join", false, false, false, false, false, true},
  };
  // Besides the flags, every case checks that the text is kept verbatim in Options, that the
  // second argument lands in Presets, that VideoHookBitsPixel is 24 and that FileName stays empty.
  for (const auto& c : cases) {
    const TOutputOptions o = TCustomEncoder::OutputOptionsFromText(c.text, "vb=1");
    SCOPED_TRACE(c.text);
    EXPECT_EQ(o.Options, c.text);
    EXPECT_EQ(o.Presets, "vb=1");
    EXPECT_EQ(o.AudioHook, c.audio);
    EXPECT_EQ(o.VideoInputHook, c.videoIn);
    EXPECT_EQ(o.VideoOutputHook, c.videoOut);
    EXPECT_EQ(o.FrameInputHook, c.frameIn);
    EXPECT_EQ(o.FrameOutputHook, c.frameOut);
    EXPECT_EQ(o.Join, c.join);
    EXPECT_EQ(o.VideoHookBitsPixel, 24);
    EXPECT_TRUE(o.FileName.empty());
  }
}

// The stream name is "stream:", then the address as a decimal integer, then ":", then the private
// data.
TEST(EncoderStreamForm, FileNameCarriesTheAddressAndPrivateData) {
  int object = 0;
  const std::string name = TCustomEncoder::StreamFileName(&object, "abc");
  EXPECT_EQ(name, "stream:" + std::to_string(reinterpret_cast<uintptr_t>(&object)) + ":abc");
  // A null address gives 0, and empty private data still leaves the trailing colon.
  EXPECT_EQ(TCustomEncoder::StreamFileName(nullptr, ""), "stream:0:");
}

// One good task is added first, so the test can show that the failed adds leave the count at 1
// rather than just at 0.
TEST(EncoderTasks, AddTaskWithAMissingFileLeavesTheListAsItWas) {
  TFFEncoder encoder;
  const std::string dir = TempDir();
  AddConversion(encoder, SmallVideo(), dir + "/a.mp4", kCopyText);
  ASSERT_EQ(encoder.TasksCount(), 1);

  const int r = encoder.AddTask(dir + "/no such file.mp4");
  EXPECT_LT(r, 0);
  EXPECT_EQ(encoder.TasksCount(), 1);
  // The error message must name the missing file.
  EXPECT_NE(encoder.LastErrMsg().find("no such file.mp4"), std::string::npos) << encoder.LastErrMsg();

  // The text and the stream forms fail the same way (no "stream" protocol is offered).
  EXPECT_LT(encoder.AddTask(dir + "/missing.avi", "-f avi", ""), 0);
  // A local int is enough here, because the add is expected to fail before anything is read from
  // the stream.
  int object = 0;
  EXPECT_LT(encoder.AddTask(&object, "x", nullptr), 0);
  EXPECT_EQ(encoder.TasksCount(), 1);
}

// The input option text is parsed while the task is added, so an unknown option fails the add
// itself and no task is created.
TEST(EncoderTasks, InvalidInputOptionFailsWithItsMessage) {
  TFFEncoder encoder;
  EXPECT_LT(encoder.AddTask(SmallVideo(), "-no_such_option 1", ""), 0);
  EXPECT_FALSE(encoder.LastErrMsg().empty());
  EXPECT_EQ(encoder.TasksCount(), 0);
}

// AddTask takes a record of input options, and AddInput returns the index of each input added to
// the task.
TEST(EncoderTasks, InputRecordIsCopiedWithItsFileName) {
  TFFEncoder encoder;
  TInputOptions in;
  in.Options = "-ss 0";
  in.Tag = 7;
  const int task = encoder.AddTask(SmallVideo(), &in);
  ASSERT_EQ(task, 0) << encoder.LastErrMsg();
  // An empty file name of the record is filled from the call.
  EXPECT_EQ(in.FileName, SmallVideo());
  // The second input of task 0 gets index 1.
  EXPECT_EQ(encoder.AddInput(task, SmallVideo(), "", ""), 1) << encoder.LastErrMsg();
  // A failed AddInput returns a negative value and does not take up an index, so the next good
  // input gets 2.
  EXPECT_LT(encoder.AddInput(task, TempDir() + "/missing.mp4"), 0);
  EXPECT_EQ(encoder.AddInput(task, SmallVideo()), 2) << encoder.LastErrMsg();
}

// A bad output returns a negative value, but a bad task index throws std::out_of_range instead.
TEST(EncoderTasks, SetOutputResultsAndFailures) {
  TFFEncoder encoder;
  const std::string dir = TempDir();
  const int task = encoder.AddTask(SmallVideo());
  ASSERT_EQ(task, 0);
  // An unknown output format is refused before any file is created at that path.
  EXPECT_LT(encoder.SetOutput(task, dir + "/x.nosuchformat", "-c copy"), 0);
  EXPECT_FALSE(encoder.LastErrMsg().empty());
  EXPECT_FALSE(fs::exists(dir + "/x.nosuchformat"));
  EXPECT_EQ(encoder.SetOutput(task, dir + "/x.mp4", "-c copy"), 0) << encoder.LastErrMsg();
  EXPECT_THROW(encoder.SetOutput(5, dir + "/y.mp4", "-c copy"), std::out_of_range);
  EXPECT_THROW(encoder.AddInput(-1, SmallVideo()), std::out_of_range);
}

// The jobs are collected through OnBeforeFindStreamInfo, which runs once for each AddTask; the
// ASSERT on size 3 relies on that, and index i then matches jobs[i].
TEST(EncoderTasks, ExchangeRemoveAndTaskIndexFollowTheJobs) {
  TFFEncoder encoder;
  std::vector<TCustomFFmpeg*> jobs;
  encoder.SetOnBeforeFindStreamInfo([&](TCustomFFmpeg* job, AVFormatContext* ctx) {
    EXPECT_NE(ctx, nullptr);
    jobs.push_back(job);
  });
  for (int i = 0; i < 3; ++i) ASSERT_EQ(encoder.AddTask(SmallVideo()), i);
  ASSERT_EQ(jobs.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(encoder.GetTaskIndex(jobs[i]), i);

  // Swapping tasks 0 and 2 moves jobs[0] to index 2 and jobs[2] to index 0, while jobs[1] stays at
  // index 1.
  encoder.Exchange(0, 2);
  EXPECT_EQ(encoder.GetTaskIndex(jobs[0]), 2);
  EXPECT_EQ(encoder.GetTaskIndex(jobs[2]), 0);
  EXPECT_EQ(encoder.GetTaskIndex(jobs[1]), 1);

  // Removing index 0 drops jobs[2], and the later tasks shift down by one.
  encoder.RemoveTask(0);  // job 2
  EXPECT_EQ(encoder.TasksCount(), 2);
  EXPECT_EQ(encoder.GetTaskIndex(jobs[2]), -1);
  EXPECT_EQ(encoder.GetTaskIndex(jobs[1]), 0);
  EXPECT_EQ(encoder.GetTaskIndex(jobs[0]), 1);
  // Only indexes 0 and 1 are left, so using 2 throws.
  EXPECT_THROW(encoder.RemoveTask(2), std::out_of_range);
  EXPECT_THROW(encoder.Exchange(0, 2), std::out_of_range);

  encoder.ClearTasks();
  EXPECT_EQ(encoder.TasksCount(), 0);
  // After ClearTasks, a job that was removed is no longer found and gives -1.
  EXPECT_EQ(encoder.GetTaskIndex(jobs[1]), -1);
}

// The preview flags are set on the encoder, and this checks that they change the PostHooks of jobs
// that already exist.
TEST(EncoderTasks, PreviewFlagsReachEveryJob) {
  TFFEncoder encoder;
  std::vector<TCustomFFmpeg*> jobs;
  encoder.SetOnBeforeFindStreamInfo([&](TCustomFFmpeg* job, AVFormatContext*) { jobs.push_back(job); });
  encoder.SetPreviewBitmap(true);
  ASSERT_EQ(encoder.AddTask(SmallVideo()), 0);
  ASSERT_EQ(encoder.AddTask(SmallVideo()), 1);
  for (auto* job : jobs) EXPECT_EQ(job->PostHooks(), TPostHooks{phBitmap});
  encoder.SetPreview(true);
  encoder.SetPreviewBitmap(false);
  // When Preview is on and PreviewBitmap is off, the jobs show phPreview alone.
  for (auto* job : jobs) EXPECT_EQ(job->PostHooks(), TPostHooks{phPreview});
}

// The second input gives the task two files to join into one output.
TEST(EncoderTasks, JoinSetUpResult) {
  TFFEncoder encoder;
  const std::string dir = TempDir();
  const int task = encoder.AddTask(SmallVideo());
  ASSERT_EQ(task, 0);
  ASSERT_EQ(encoder.AddInput(task, SmallVideo()), 1) << encoder.LastErrMsg();
  EXPECT_EQ(encoder.SetOutput(task, dir + "/joined.avi", std::string(kEncodeText) + " -Join"), 0)
      << encoder.LastErrMsg();
  // A joined task has exactly one output.
  EXPECT_EQ(encoder.SetOutput(task, dir + "/second.avi", std::string(kEncodeText) + " -Join"), -1);
  EXPECT_EQ(encoder.LastErrMsg(), "Cannot join more than one output file.");
}

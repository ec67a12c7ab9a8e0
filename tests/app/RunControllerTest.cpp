// The run controller against a fake encoder: task pairing, progress, the end of a run, Pause,
// Resume, Stop, shutdown and the input video hook.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QStatusBar>
#include <QTableWidget>
#include <chrono>
#include <cmath>

#include "AppTestSupport.h"
#include "app/RunController.h"
#include "decoder/Bitmap.h"
#include "engine/PictureDrawer.h"

using namespace tellamo;

namespace tellamo::app::testing {
namespace {

WatermarkLine Line(const std::string& text, int x, int y) {
  WatermarkLine r;
  r.text = text;
  r.font.Size = 14;
  r.font.Bold = true;
  r.font.Color = 0xFFFFFF;
  r.sourcePos = {x, y};
  return r;
}

// Counts bright pixels of a 24-bit bitmap inside a rectangle.
int BrightPixels(const TBitmap& b, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const uint8_t* p = b.Row(y) + x * 3;
      n += p[0] > 128 && p[1] > 128 && p[2] > 128;
    }
  return n;
}

TBitmap BlackBitmap(int w, int h) {
  TBitmap b;
  b.SetPixelFormat(pf24bit);
  b.SetSize(w, h);
  return b;
}

struct RunFixture : TWindowFixture {
  QStringList Clips = ThreeClips();
  RunFixture() {
    Form->AddFiles(Clips);
    Form->SetDestination(QString::fromStdString(tellamo::testing::TempDir()));
  }
};

TEST(RunController, CheckedRowsBecomeTasksInRowOrderAndReportIntoTheirRows) {
  RunFixture w;
  w.Form->SetRowChecked(1, false);
  w.Convert();
  ASSERT_EQ(w.Encoder.Tasks.size(), 2u);
  EXPECT_EQ(w.Encoder.Tasks[0].Input, w.Clips[0].toStdString());
  EXPECT_EQ(w.Encoder.Tasks[1].Input, w.Clips[2].toStdString());
  EXPECT_EQ(w.Form->Controller().rowOfTask(), (std::vector<int>{0, 2}));
  EXPECT_EQ(w.Encoder.StartCalls, 1);
  EXPECT_EQ(w.Encoder.LastThreadCount, 1);
  // The option builder filled the output records the tasks got.
  EXPECT_FALSE(w.Encoder.Tasks[1].Output.empty());
  EXPECT_EQ(w.Encoder.Tasks[1].Output, w.Form->Queue().outputs[2].FileName);
  EXPECT_FALSE(w.Encoder.Tasks[1].OutputOptions.Options.empty());

  EXPECT_EQ(w.Status(0), "0 %");
  EXPECT_EQ(w.Status(1), "");  // not part of the run
  w.Encoder.Progress(1, 1500000, 4000000);
  EXPECT_EQ(w.Process(2), 37);
  EXPECT_EQ(w.Status(2), "37 %");
  EXPECT_EQ(w.Process(0), 0);
  w.Encoder.Progress(0, 4000000, 4000000);
  EXPECT_EQ(w.Process(0), 100);
  w.Encoder.Progress(1, 10, 0);  // unknown length
  EXPECT_EQ(w.Process(2), TRunController::Busy);
  EXPECT_EQ(w.Status(2), "...");
  w.Encoder.Progress(7, 1, 2);  // no such task: nothing happens
  w.Encoder.FinishRun();
  EXPECT_EQ(w.Encoder.ClearCalls, 1);
  EXPECT_EQ(w.Form->Controller().RunsEnded(), 1);
  EXPECT_EQ(w.Process(2), 100);
  EXPECT_EQ(w.Status(2), "100 %");
  EXPECT_TRUE(w.Power.Requests.empty());
  EXPECT_TRUE(w.Messages.Shown.empty());
}

TEST(RunController, ProgressPercentTable) {
  const struct {
    int64_t cur, total;
    int percent;
  } cases[] = {{1500000, 4000000, 37}, {0, 4000000, 0}, {4000000, 4000000, 100}, {5000000, 4000000, 100},
               {-5, 4000000, 0},       {1, 0, TRunController::Busy}, {1, -1, TRunController::Busy},
               {INT64_MAX / 2, INT64_MAX, 49}};
  for (const auto& c : cases)
    EXPECT_EQ(TRunController::ProgressPercent(c.cur, c.total), c.percent) << c.cur << "/" << c.total;
}

TEST(RunController, ConvertWhileWorkingDoesNothingAndWhilePausedResumes) {
  RunFixture w;
  w.Convert();
  ASSERT_EQ(w.Encoder.AddTaskCalls, 3);
  w.Convert();  // working, not paused
  EXPECT_EQ(w.Encoder.AddTaskCalls, 3);
  EXPECT_EQ(w.Encoder.StartCalls, 1);
  EXPECT_EQ(w.Encoder.ResumeCalls, 0);
  w.Form->Pause();
  EXPECT_EQ(w.Encoder.PauseCalls, 1);
  EXPECT_TRUE(w.Form->statusBar()->findChild<QLabel*>("runStatus")->text().endsWith("  Paused"));
  w.Convert();
  EXPECT_EQ(w.Encoder.ResumeCalls, 1);
  EXPECT_FALSE(w.Form->statusBar()->findChild<QLabel*>("runStatus")->text().endsWith("  Paused"));
  EXPECT_FALSE(w.Encoder.IsPaused);
  EXPECT_EQ(w.Encoder.StartCalls, 1);
  // Pause while paused resumes ("  Pause  " reads "  Resume  " then).
  w.Form->Pause();
  w.Form->Pause();
  EXPECT_EQ(w.Encoder.PauseCalls, 2);
  EXPECT_EQ(w.Encoder.ResumeCalls, 2);
  EXPECT_FALSE(w.Encoder.IsPaused);
}

TEST(RunController, IdleCommandsAreIgnored) {
  RunFixture w;
  w.Form->Pause();
  w.Form->Stop();
  EXPECT_EQ(w.Encoder.PauseCalls, 0);
  EXPECT_EQ(w.Encoder.StopCalls, 0);
}

TEST(RunController, StopWaitsAndWithShutdownShowsTheMessageThenAsksForPowerOff) {
  RunFixture w;
  w.Form->ShutdownWhenDoneAction->setChecked(true);
  w.Form->ShutdownWhenDoneToggled();
  ASSERT_TRUE(w.Form->Controller().ShutdownWhenDone);
  size_t requestsWhenShown = 99;
  w.Messages.OnShown = [&](const TShownMessage&) { requestsWhenShown = w.Power.Requests.size(); };
  w.Convert();
  w.Form->Pause();
  w.Form->Stop();  // stop while paused
  EXPECT_EQ(w.Encoder.StopCalls, 1);
  EXPECT_TRUE(w.Encoder.LastStopWaited);
  EXPECT_EQ(w.Encoder.ClearCalls, 1);
  ASSERT_EQ(w.Messages.Count("shutdown"), 1);
  EXPECT_EQ(requestsWhenShown, 0u);  // the message comes first
  ASSERT_EQ(w.Power.Requests.size(), 1u);
  EXPECT_EQ(w.Power.Requests[0].Message, QString::fromUtf8("自动关机"));
  EXPECT_EQ(w.Power.Requests[0].Delay, 100);
  // Rows of stopped tasks are not marked as failed.
  for (int r = 0; r < 3; ++r) EXPECT_FALSE(w.Failed(r));
  EXPECT_EQ(w.Messages.Shown.size(), 1u);
}

TEST(RunController, EmptyDestinationShowsWrongPathAndStartsNothing) {
  RunFixture w;
  w.Form->SetDestination("");
  w.Convert();
  EXPECT_EQ(w.Messages.Count("Wrong Path!"), 1);
  EXPECT_TRUE(w.Encoder.Prepared.empty()) << "no file is opened for a run that cannot be made";
  EXPECT_EQ(w.Encoder.AddTaskCalls, 0);
  EXPECT_EQ(w.Encoder.StartCalls, 0);
}

// A row whose output or input the engine refuses fails with the engine's reason; its task is not
// left behind, the other rows run, and the run's end brings one message with every failure.
TEST(RunController, RowsWhoseTaskCannotBeSetUpFailAndTheRunStillStarts) {
  RunFixture w;
  w.Encoder.RefuseOutputs.insert(w.Clips[1].toStdString());
  w.Encoder.RefuseInputs.insert(w.Clips[2].toStdString());
  w.Convert();
  EXPECT_EQ(w.Encoder.RemoveCalls, 1);
  ASSERT_EQ(w.Encoder.Tasks.size(), 1u);
  EXPECT_EQ(w.Form->Controller().rowOfTask(), (std::vector<int>{0}));
  EXPECT_EQ(w.Encoder.StartCalls, 1);
  const std::string output1 = w.Form->Queue().outputs[1].FileName;
  EXPECT_TRUE(w.Failed(1));
  EXPECT_EQ(w.Status(1), QString::fromStdString("Failed: cannot create " + output1));
  EXPECT_EQ(w.Grid().item(1, MainWindow::ColProcess)->toolTip(), QString::fromStdString("cannot create " + output1));
  EXPECT_EQ(w.Status(2), "Failed: cannot open " + w.Clips[2]);
  EXPECT_TRUE(w.Messages.Shown.empty());  // not one message per file
  w.Encoder.Progress(0, 1, 2);
  EXPECT_EQ(w.Status(0), "50 %");
  EXPECT_EQ(w.Status(1), QString::fromStdString("Failed: cannot create " + output1));
  w.Encoder.FinishRun();
  ASSERT_EQ(w.Messages.Shown.size(), 1u);
  EXPECT_EQ(w.Messages.Shown[0].Kind, TMessageKind::Warning);
  EXPECT_EQ(w.Messages.Shown[0].Text, "2 files could not be converted:\n\n" + w.Clips[1] + ": cannot create " +
                                          QString::fromStdString(output1) + "\n" + w.Clips[2] + ": cannot open " +
                                          w.Clips[2]);
  // A later run starts without the old failures.
  w.Encoder.RefuseOutputs.clear();
  w.Encoder.RefuseInputs.clear();
  w.Convert();
  w.Encoder.FinishRun();
  EXPECT_EQ(w.Messages.Shown.size(), 1u);
  EXPECT_EQ(w.Status(1), "100 %");
}

TEST(RunController, WhenNoTaskCanBeSetUpTheMessageComesAtOnce) {
  RunFixture w;
  for (const QString& clip : w.Clips) w.Encoder.RefuseInputs.insert(clip.toStdString());
  w.Convert();
  EXPECT_EQ(w.Encoder.StartCalls, 0);
  ASSERT_EQ(w.Messages.Shown.size(), 1u);
  EXPECT_TRUE(w.Messages.Shown[0].Text.startsWith("3 files could not be converted:\n\n" + w.Clips[0] + ": cannot open"));
  for (int r = 0; r < 3; ++r) EXPECT_TRUE(w.Failed(r)) << r;
}

TEST(RunController, ATaskThatCannotBeAddedDoesNotShiftThePairing) {
  RunFixture w;
  w.Encoder.RefuseInputs.insert(w.Clips[0].toStdString());
  w.Convert();
  ASSERT_EQ(w.Encoder.Tasks.size(), 2u);
  EXPECT_EQ(w.Form->Controller().rowOfTask(), (std::vector<int>{1, 2}));
  EXPECT_TRUE(w.Failed(0));
  EXPECT_FALSE(w.Grid().item(0, MainWindow::ColProcess)->toolTip().isEmpty());
  w.Encoder.Progress(0, 1, 2);
  EXPECT_EQ(w.Process(1), 50);
  EXPECT_EQ(w.Process(2), 0);
}

TEST(RunController, NoTaskNoStart) {
  RunFixture w;
  w.Form->UncheckAll();
  w.Convert();
  EXPECT_EQ(w.Encoder.StartCalls, 0);
  w.Form->RemoveAll();
  w.Convert();
  EXPECT_EQ(w.Encoder.StartCalls, 0);
}

TEST(RunController, AFailedTaskShowsFailedWithTheMessage) {
  RunFixture w;
  w.Convert();
  w.Encoder.Terminate(1, false, "Could not write header\nmore details");
  EXPECT_TRUE(w.Failed(1));
  EXPECT_EQ(w.Status(1), "Failed: Could not write header");
  EXPECT_EQ(w.Grid().item(1, MainWindow::ColProcess)->toolTip(), "Could not write header\nmore details");
  EXPECT_FALSE(w.Failed(0));
  // The row leaves out the file name that a message starts with; the tool tip keeps it.
  const std::string output0 = w.Form->Queue().outputs[0].FileName;
  w.Encoder.Terminate(0, false, output0 + ": Is a directory");
  EXPECT_EQ(w.Status(0), "Failed: Is a directory");
  EXPECT_EQ(w.Grid().item(0, MainWindow::ColProcess)->toolTip(), QString::fromStdString(output0 + ": Is a directory"));
  // Progress rows that were removed meanwhile do not fail.
  w.Encoder.IsWorking = false;
  w.Form->RemoveAll();
  w.Encoder.IsWorking = true;
  w.Encoder.Progress(2, 1, 2);
  w.Encoder.Terminate(2, true);
  EXPECT_TRUE(w.Messages.Shown.empty());
  w.Encoder.Terminate(-1, true);
  EXPECT_EQ(w.Encoder.ClearCalls, 1);
  ASSERT_EQ(w.Messages.Shown.size(), 1u);
  EXPECT_EQ(w.Messages.Shown[0].Text, "2 files could not be converted:\n\n" + w.Clips[1] +
                                          ": Could not write header\nmore details\n" + w.Clips[0] + ": " +
                                          QString::fromStdString(output0) + ": Is a directory");
}

// A task that read to the end of a broken input finished, but the row and the run's message say
// it was damaged, and that its output stays.
TEST(RunController, ADamagedInputShowsFailedWithWhereItEnded) {
  RunFixture w;
  w.Convert();
  w.Encoder.Terminate(0, true);
  w.Encoder.Terminate(1, true, "", "damaged input: ended at 00:00:01.28 of 00:00:03.00");
  w.Encoder.Terminate(2, true);
  EXPECT_FALSE(w.Failed(0));
  EXPECT_TRUE(w.Failed(1));
  EXPECT_FALSE(w.Failed(2));
  EXPECT_EQ(w.Status(1), "Failed: damaged input: ended at 00:00:01.28 of 00:00:03.00 (the output is kept)");
  w.Encoder.Terminate(-1, true);
  ASSERT_EQ(w.Messages.Shown.size(), 1u);
  EXPECT_EQ(w.Messages.Shown[0].Text, "A file could not be converted:\n\n" + w.Clips[1] +
                                          ": damaged input: ended at 00:00:01.28 of 00:00:03.00 (the output is kept)");
}

THookInfo HookCall(int task, TBitmap& bitmap) {
  THookInfo hook;
  hook.TaskIndex = task;
  hook.Bitmap = &bitmap;
  return hook;
}

TEST(RunController, HookDrawsTheLinesOfTheTasksRowAsTheyWereWhenTheTaskStarted) {
  RunFixture w;
  TQueue& q = w.Form->Queue();
  q.effects[2].lines = {Line("WWWW", 100, 90)};
  q.effects[2].hasWatermarks = true;
  w.Form->SetRowChecked(1, false);
  w.Convert();
  ASSERT_EQ(w.Form->Controller().rowOfTask(), (std::vector<int>{0, 2}));
  EXPECT_TRUE(w.Encoder.Tasks[1].OutputOptions.VideoInputHook);
  EXPECT_FALSE(w.Encoder.Tasks[0].OutputOptions.VideoInputHook);
  // Changed by the editor before task 1 starts: the task draws the new lines.
  {
    const auto lock = w.Form->Controller().LockEffects();
    q.effects[2].lines = {Line("WWWW", 10, 20)};
  }
  TBitmap first = BlackBitmap(160, 120);
  THookInfo hook = HookCall(1, first);
  w.Encoder.OnVideoInputHook(hook);
  EXPECT_FALSE(hook.StopHook);
  EXPECT_TRUE(hook.Update);
  EXPECT_GT(BrightPixels(first, 10, 20, 80, 45), 20);
  EXPECT_EQ(BrightPixels(first, 0, 0, 160, 19), 0);  // nothing above the line's top
  EXPECT_EQ(BrightPixels(first, 0, 0, 9, 120), 0);   // nothing left of it
  EXPECT_EQ(BrightPixels(first, 95, 85, 160, 120), 0);

  // Changed while the task runs: the running task keeps the lines it started with.
  {
    const auto lock = w.Form->Controller().LockEffects();
    q.effects[2].lines = {Line("WWWW", 100, 90)};
  }
  TBitmap second = BlackBitmap(160, 120);
  THookInfo again = HookCall(1, second);
  w.Encoder.OnVideoInputHook(again);
  EXPECT_GT(BrightPixels(second, 10, 20, 80, 45), 20);
  EXPECT_EQ(BrightPixels(second, 95, 85, 160, 120), 0);

  // Task 0's entry has no lines: the hook asks not to be called again and draws nothing.
  TBitmap other = BlackBitmap(160, 120);
  THookInfo none = HookCall(0, other);
  w.Encoder.OnVideoInputHook(none);
  EXPECT_TRUE(none.StopHook);
  EXPECT_EQ(BrightPixels(other, 0, 0, 160, 120), 0);
}

TEST(RunController, HookOfAnEntryWhoseLinesWereRemovedBeforeItsTaskStartedStops) {
  RunFixture w;
  TQueue& q = w.Form->Queue();
  q.effects[0].lines = {Line("WWWW", 10, 20)};
  q.effects[0].hasWatermarks = true;
  w.Convert();
  EXPECT_TRUE(w.Encoder.Tasks[0].OutputOptions.VideoInputHook);
  {
    const auto lock = w.Form->Controller().LockEffects();
    q.effects[0].lines.clear();
    q.effects[0].hasWatermarks = false;
  }
  TBitmap bitmap = BlackBitmap(160, 120);
  THookInfo hook = HookCall(0, bitmap);
  w.Encoder.OnVideoInputHook(hook);
  EXPECT_TRUE(hook.StopHook);
  EXPECT_EQ(BrightPixels(bitmap, 0, 0, 160, 120), 0);
  // A task index the run does not have stops too.
  THookInfo stray = HookCall(9, bitmap);
  w.Encoder.OnVideoInputHook(stray);
  EXPECT_TRUE(stray.StopHook);
}

TEST(RunController, DrawerOfATaskDrawsItsLinesOnPicturesInTheirOwnFormat) {
  RunFixture w;
  TQueue& q = w.Form->Queue();
  q.effects[2].lines = {Line("WWWW", 10, 20)};
  q.effects[2].lines[0].font.Color = 0xFFFFFF;
  q.effects[2].hasWatermarks = true;
  w.Form->SetRowChecked(1, false);
  w.Convert();
  ASSERT_TRUE(w.Encoder.OnInputPictureDrawer);
  // Task 0's entry has no lines: no drawer, the bitmap hook stops itself.
  EXPECT_EQ(w.Encoder.OnInputPictureDrawer(0), nullptr);
  EXPECT_EQ(w.Encoder.OnInputPictureDrawer(7), nullptr);
  const std::shared_ptr<TPictureDrawer> drawer = w.Encoder.OnInputPictureDrawer(1);
  ASSERT_NE(drawer, nullptr);
  ASSERT_EQ(drawer->Prepare({AV_PIX_FMT_YUV420P, 160, 120}), TPictureDrawer::TAnswer::Draws);
  std::vector<uint8_t> luma(160 * 120, 16), chroma(2 * 80 * 60, 128);
  TPicture picture;
  picture.data[0] = luma.data();
  picture.data[1] = chroma.data();
  picture.data[2] = chroma.data() + 80 * 60;
  picture.linesize[0] = 160;
  picture.linesize[1] = picture.linesize[2] = 80;
  drawer->Draw(picture, 1, 0);
  auto bright = [&](int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += luma[static_cast<size_t>(y * 160 + x)] > 160;
    return n;
  };
  EXPECT_GT(bright(10, 20, 80, 45), 20);
  EXPECT_EQ(bright(0, 0, 160, 19), 0);
  EXPECT_EQ(bright(0, 0, 9, 120), 0);
}

// The status bar's estimate for a run of several files: the share done is the mean of the tasks'
// shares, so the files still to come count; the time left is the time so far scaled by what is
// left over what is done.
TEST(RunController, StatusTextEstimatesTheRestOfTheWholeRun) {
  using std::chrono::milliseconds;
  const struct {
    std::vector<double> tasks;
    int64_t elapsedMs;
    const char* text;
  } cases[] = {
      // The first of two files is done: as much again is left, not nothing.
      {{1.0, 0.0}, 60000, "Elapsed 00:01:00  Remaining 00:01:00"},
      // Three of four files to go, the running one half done: 3/8 done in 50 s, 5/8 left.
      {{1.0, 0.5, 0.0, 0.0}, 50000, "Elapsed 00:00:50  Remaining 00:01:23"},
      {{0.5}, 30000, "Elapsed 00:00:30  Remaining 00:00:30"},
      {{0.25, 0.25, 0.25}, 3600000, "Elapsed 01:00:00  Remaining 03:00:00"},
      // Every file at its end but the run not over yet (outputs being finished): no zero.
      {{1.0, 1.0, 1.0}, 90000, "Elapsed 00:01:30  Remaining finishing"},
      // Nearly done: at least a second while work remains.
      {{0.9999}, 90000, "Elapsed 00:01:30  Remaining 00:00:01"},
      // Below a fifth done the estimate is a range: two thirds to one and a half times it.
      {{0.1}, 10000, "Elapsed 00:00:10  Remaining 00:01:00 – 00:02:15"},
      {{0.2, 0.0}, 10000, "Elapsed 00:00:10  Remaining 00:01:00 – 00:02:15"},
      {{0.2}, 10000, "Elapsed 00:00:10  Remaining 00:00:40"},
      {{0.001}, 1, "Elapsed 00:00:00  Remaining 00:00:01 – 00:00:01"},
      // Nothing done yet: no estimate.
      {{0.0, 0.0}, 10000, "Elapsed 00:00:10"},
      {{}, 10000, "Elapsed 00:00:10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TRunController::StatusText(milliseconds(c.elapsedMs), TRunController::RunFraction(c.tasks)), c.text);
  }
  EXPECT_EQ(TRunController::StatusText(milliseconds(3000), std::nullopt), "Elapsed 00:00:03");
  // A share outside 0..1 gives no estimate rather than a negative or endless one.
  for (double fraction : {-0.5, 1.5, std::nan("")})
    EXPECT_FALSE(TRunController::RemainingTime(milliseconds(1000), fraction).has_value()) << fraction;
}

// The same through the window: the estimate in the status bar follows the run's tasks only (an
// unchecked row is not part of it), counts a finished task whole and the next one from zero, and
// holds still while a task of unknown length reports.
TEST(RunController, TheStatusBarEstimatesTheRunOverAllItsFiles) {
  using namespace std::chrono_literals;
  RunFixture w;
  const auto start = std::chrono::steady_clock::time_point(1000s);
  auto now = start;
  w.Form->Controller().SetClock([&now] { return now; });
  QLabel* status = w.Form->statusBar()->findChild<QLabel*>("runStatus");
  ASSERT_NE(status, nullptr);
  w.Form->AddFiles({QString::fromStdString(tellamo::testing::MakeMedia(
      "app_d.mp4", "-f lavfi -i testsrc=size=160x120:rate=25 -t 1 -c:v mpeg4"))});
  ASSERT_EQ(w.Form->RowCount(), 4);
  w.Form->SetRowChecked(3, false);  // three tasks: rows 0, 1, 2
  w.Convert();
  ASSERT_EQ(w.Form->Controller().rowOfTask(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(status->text(), "Elapsed 00:00:00");

  now = start + 30s;
  w.Encoder.Progress(0, 500000, 1000000);  // 1/6 of the run: 150 s at this pace, a range yet
  EXPECT_EQ(status->text(), "Elapsed 00:00:30  Remaining 00:01:40 – 00:03:45");
  now = start + 60s;
  w.Encoder.Progress(0, 1000000, 1000000);
  w.Encoder.Terminate(0, true);  // 1/3 of the run
  EXPECT_EQ(status->text(), "Elapsed 00:01:00  Remaining 00:02:00");
  now = start + 90s;
  w.Encoder.Progress(1, 1000000, 2000000);  // 1/2
  EXPECT_EQ(status->text(), "Elapsed 00:01:30  Remaining 00:01:30");
  now = start + 100s;
  w.Encoder.Progress(1, 5, 0);  // unknown length: the share stays
  EXPECT_EQ(status->text(), "Elapsed 00:01:40  Remaining 00:01:40");
  now = start + 120s;
  w.Encoder.Terminate(1, true);
  w.Encoder.Progress(2, 0, 3000000);  // 2/3: the last task starts from zero
  EXPECT_EQ(status->text(), "Elapsed 00:02:00  Remaining 00:01:00");
  now = start + 150s;
  w.Encoder.FinishRun();
  EXPECT_EQ(status->text(), "Elapsed 00:02:30  Done: 3 saved");
}

TEST(PowerControl, LogindRefusesWhileTesting) {
  ASSERT_TRUE(qEnvironmentVariableIsSet("TELLAMO_TESTING"));
  TLogindPowerControl logind;
  QString error;
  EXPECT_FALSE(logind.RequestPowerOff("test", 100, error));
  EXPECT_FALSE(error.isEmpty());
}

}  // namespace
}  // namespace tellamo::app::testing

namespace tellamo::app::testing {
namespace {

TEST(RunController, ClosingTheWindowDuringARunStopsItWithoutPowerOff) {
  RunFixture w;
  w.Form->ShutdownWhenDoneAction->setChecked(true);
  w.Form->ShutdownWhenDoneToggled();
  w.Convert();
  w.Form->show();
  w.Messages.Answers = {true};  // "Conversions are running. Stop them and quit?"
  w.Form->Exit();  // Exit
  EXPECT_EQ(w.Messages.Shown.size(), 1u);
  EXPECT_FALSE(w.Form->isVisible());
  EXPECT_EQ(w.Encoder.StopCalls, 1);
  EXPECT_EQ(w.Encoder.ClearCalls, 1);
  EXPECT_TRUE(w.Power.Requests.empty());
  EXPECT_EQ(w.Messages.Count("shutdown"), 0);
}

}  // namespace
}  // namespace tellamo::app::testing

namespace tellamo::app::testing {
namespace {

TEST(RunController, AnExceptionOfACommandIsReportedInAMessageBox) {
  RunFixture w;
  w.Encoder.ThrowOnAddTask = true;
  QAction* convert = nullptr;
  for (QAction* a : w.Form->findChildren<QAction*>())
    if (a->text() == "Convert Checked Item(s)") convert = a;
  ASSERT_NE(convert, nullptr);
  convert->trigger();
  // The tasks are defined once the files are prepared, after the command has returned.
  ASSERT_TRUE(WaitForPrepared(*w.Form));
  EXPECT_EQ(w.Messages.Count("Cannot AddTask while working."), 1);
  EXPECT_EQ(w.Encoder.StartCalls, 0);
}

}  // namespace
}  // namespace tellamo::app::testing

namespace tellamo::app::testing {
namespace {

// Share of bar-blue pixels in a horizontal band of the cell (its middle rows, away from the text).
double BlueShare(const QImage& img, const QRect& cell, int x0, int x1) {
  int blue = 0, total = 0;
  for (int y = cell.top() + 3; y < cell.top() + 6; ++y)
    for (int x = x0; x < x1; ++x) {
      const QColor c(img.pixel(x, y));
      blue += c.blue() > 180 && c.red() < 120;
      ++total;
    }
  return total ? static_cast<double>(blue) / total : 0;
}

TEST(RunController, TheProcessCellDrawsABarOfItsPercent) {
  RunFixture w;
  w.Form->resize(1280, 800);  // every column in sight
  w.Form->show();
  w.Convert();
  w.Encoder.Progress(0, 1, 2);  // 50
  w.Encoder.Progress(1, 0, 2);  // 0
  QApplication::processEvents();
  const QImage img = w.Grid().viewport()->grab().toImage();
  const QRect half = w.Grid().visualRect(w.Grid().model()->index(0, MainWindow::ColProcess));
  const QRect none = w.Grid().visualRect(w.Grid().model()->index(1, MainWindow::ColProcess));
  const int mid = half.left() + half.width() / 2;
  EXPECT_GT(BlueShare(img, half, half.left() + 5, mid - 5), 0.9);
  EXPECT_LT(BlueShare(img, half, mid + 5, half.right() - 5), 0.1);
  EXPECT_LT(BlueShare(img, none, none.left() + 5, none.right() - 5), 0.1);
}

}  // namespace
}  // namespace tellamo::app::testing

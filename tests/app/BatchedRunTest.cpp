// A long list is converted in batches: only one batch's inputs are open at a time, each batch is
// opened as the one before it ends, the run is still one run (its estimate, its summary, Stop).
#include <gtest/gtest.h>

#include <QLabel>
#include <QStatusBar>
#include <chrono>
#include <dirent.h>
#include <filesystem>
#include <sys/resource.h>

#include "AppTestSupport.h"
#include "RealWindow.h"
#include "app/RunController.h"
#include "profiles/SettingsRows.h"

using namespace tellamo;

namespace tellamo::app::testing {
namespace {

namespace fs = std::filesystem;

// `count` distinct files, copies of one short clip.
QStringList ManyClips(int count, const std::string& clip) {
  const std::string dir = tellamo::testing::TempDir();
  QStringList files;
  for (int i = 0; i < count; ++i) {
    const std::string file = dir + "/clip" + std::to_string(i) + ".mp4";
    fs::copy_file(clip, file);
    files << QString::fromStdString(file);
  }
  return files;
}

std::string TinyClip() {
  return tellamo::testing::MakeMedia("app_tiny_batch.mp4",
                                     "-f lavfi -i testsrc=size=64x48:rate=5 -t 0.4 -c:v mpeg4");
}

struct BatchFixture : TWindowFixture {
  explicit BatchFixture(int rows, int batch) {
    Form->AddFiles(ManyClips(rows, TinyClip()));
    EXPECT_TRUE(WaitForAddProbes(*Form));
    Form->SetDestination(QString::fromStdString(tellamo::testing::TempDir()));
    Form->Controller().InputsAtOnce = batch;
  }
  // Ends the engine run of the current batch with every task finished, and waits for the next
  // batch to be opened.
  void FinishBatch() {
    Encoder.FinishRun();
    EXPECT_TRUE(WaitForPrepared(*Form));
  }
  QString RunStatus() { return Form->statusBar()->findChild<QLabel*>("runStatus")->text(); }
};

TEST(BatchedRun, OnlyOneBatchOfInputsIsOpenAtATime) {
  const struct {
    int Rows, Batch, AtOnce;
    std::vector<size_t> TasksPerRun;
  } cases[] = {
      {10, 3, 1, {3, 3, 3, 1}},
      {7, 4, 2, {4, 3}},
      {5, 1, 2, {2, 2, 1}},  // a batch is never smaller than the conversions at once
      {4, 32, 1, {4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.Rows << " rows, batches of " << c.Batch << ", " << c.AtOnce << " at once");
    BatchFixture w(c.Rows, c.Batch);
    w.Form->SetConversionsAtOnce(c.AtOnce);
    w.Convert();
    std::vector<size_t> tasks;
    std::vector<int> rows;
    for (int run = 0; run < 10 && w.Encoder.Working(); ++run) {
      tasks.push_back(w.Encoder.Tasks.size());
      for (int row : w.Form->Controller().rowOfTask()) rows.push_back(row);
      w.FinishBatch();
    }
    EXPECT_EQ(tasks, c.TasksPerRun);
    std::vector<int> all(static_cast<size_t>(c.Rows));
    for (int r = 0; r < c.Rows; ++r) all[static_cast<size_t>(r)] = r;
    EXPECT_EQ(rows, all) << "every row once, in order";
    // A batch, and the file whose facts the opening reads meanwhile.
    EXPECT_LE(w.Encoder.MostOpenInputs.load(), std::max(c.Batch, c.AtOnce) + 1);
    EXPECT_EQ(w.Encoder.OpenInputs.load(), 0);
    EXPECT_EQ(w.Encoder.StartCalls, static_cast<int>(c.TasksPerRun.size()));
    EXPECT_EQ(w.Form->Controller().RunsEnded(), 1);
    for (int r = 0; r < c.Rows; ++r) EXPECT_EQ(w.Status(r), "100 %") << r;
    EXPECT_TRUE(w.RunStatus().endsWith(QString("  Done: %1 saved").arg(c.Rows))) << w.RunStatus().toStdString();
  }
}

// Rows aimed at a size run twice: every row's first run, batch by batch, then every row's second
// run, batch by batch; the bars reach 50 % with the first runs.
TEST(BatchedRun, RowsAimedAtASizeRunBothPassesBatchByBatch) {
  BatchFixture w(5, 2);
  TSettingsRows& rows = w.Form->Session().Rows();
  ASSERT_TRUE(rows.SetValue(rows::RateControl, "Size"));
  ASSERT_TRUE(rows.SetValue(rows::TargetSize, "10"));
  w.Convert();
  std::vector<std::vector<int>> runs;
  for (int run = 0; run < 12 && w.Encoder.Working(); ++run) {
    runs.push_back(w.Form->Controller().rowOfTask());
    if (run == 3) {
      EXPECT_EQ(w.Process(4), 50) << "the first runs are done";
    }
    w.FinishBatch();
  }
  EXPECT_EQ(runs, (std::vector<std::vector<int>>{{0, 1}, {2, 3}, {4}, {0, 1}, {2, 3}, {4}}));
  for (int r = 0; r < 5; ++r) EXPECT_EQ(w.Status(r), "100 %") << r;
  EXPECT_EQ(w.Form->Controller().RunsEnded(), 1);
  EXPECT_LE(w.Encoder.MostOpenInputs.load(), 3);
  EXPECT_EQ(w.Encoder.OpenInputs.load(), 0);
  EXPECT_TRUE(w.RunStatus().endsWith("  Done: 5 saved")) << w.RunStatus().toStdString();
}

// The estimate counts the rows of the batches that ended as done and those still waiting as not
// begun.
TEST(BatchedRun, TheEstimateCoversTheWholeList) {
  using namespace std::chrono_literals;
  BatchFixture w(6, 2);
  auto now = std::chrono::steady_clock::time_point(100s);
  w.Form->Controller().SetClock([&now] { return now; });
  w.Convert();
  now += 60s;
  w.FinishBatch();  // 2 of 6 in 60 s
  now += 30s;
  w.Encoder.Progress(0, 1, 2);  // 2.5 of 6 in 90 s: 3.5 more at that pace
  EXPECT_EQ(w.RunStatus(), "Elapsed 00:01:30  Remaining 00:02:06");
}

// Stop during a later batch: the running row is stopped, the rest of its batch and the batches
// still waiting are skipped; the run ends once. Stop while a batch is being opened skips its rows
// and the waiting ones too.
TEST(BatchedRun, StopEndsTheWaitingBatchesAsSkipped) {
  for (const bool whileOpening : {false, true}) {
    SCOPED_TRACE(whileOpening ? "while the next batch is opened" : "while a batch runs");
    BatchFixture w(7, 3);
    w.Convert();
    if (whileOpening) {
      w.Encoder.HoldPreparations();
      w.Encoder.FinishRun();
      ASSERT_TRUE(w.Form->Controller().Preparing());
      w.Form->Stop();
      w.Encoder.ReleasePreparations();
      // The stopped opening closes what it opened once it returns.
      for (int i = 0; i < 500 && w.Encoder.OpenInputs.load() != 0; ++i) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      for (int r = 3; r < 7; ++r) EXPECT_EQ(w.Status(r), "Skipped") << r;
      EXPECT_TRUE(w.RunStatus().endsWith("  Stopped: 3 saved, 4 skipped")) << w.RunStatus().toStdString();
    } else {
      w.FinishBatch();
      w.Encoder.Progress(0, 1, 2);
      w.Encoder.StopReports = {0};
      w.Form->Stop();
      EXPECT_TRUE(w.Status(3).startsWith("Stopped at ")) << w.Status(3).toStdString();
      for (int r = 4; r < 7; ++r) EXPECT_EQ(w.Status(r), "Skipped") << r;
      EXPECT_TRUE(w.RunStatus().endsWith("  Stopped: 3 saved, 1 stopped, 3 skipped")) << w.RunStatus().toStdString();
    }
    EXPECT_FALSE(w.Form->Controller().Preparing());
    EXPECT_FALSE(w.Encoder.Working());
    EXPECT_EQ(w.Form->Controller().RunsEnded(), 1);
    EXPECT_TRUE(w.Messages.Shown.empty());
    EXPECT_EQ(w.Encoder.OpenInputs.load(), 0);
  }
}

// The files the process has open now.
int OpenFileDescriptors() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir)) ++count;
    closedir(dir);
  }
  return count - 3;  // ".", ".." and the listing's own
}

// With the real engine and a soft limit of open files far below the length of the list, every
// file converts: the window never holds more than a batch of inputs.
TEST(BatchedRun, AListLongerThanTheOpenFileLimitConvertsEveryFile) {
  RealWindow w;
  const int rows = 60;
  w.Form->AddFiles(ManyClips(rows, TinyClip()));
  ASSERT_TRUE(WaitForAddProbes(*w.Form));
  w.Form->Controller().InputsAtOnce = 6;
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Room for what is open now and a batch, not for the whole list.
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(OpenFileDescriptors() + 30);
  ASSERT_LT(low.rlim_cur, saved.rlim_max);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  w.Convert();
  const bool idle = w.WaitForIdle(300000);
  setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(idle);
  for (const TShownMessage& m : w.Messages.Shown) ADD_FAILURE() << m.Text.toStdString().substr(0, 500);
  for (int r = 0; r < rows; ++r) {
    EXPECT_EQ(w.Process(r), 100) << r;
    EXPECT_TRUE(fs::exists(w.Output(r))) << w.Output(r);
  }
}

}  // namespace
}  // namespace tellamo::app::testing

namespace tellamo::app::testing {
namespace {

// Between two batches the run is under way: closing the window asks first, and No keeps it.
TEST(BatchedRun, ClosingWhileTheNextBatchIsOpenedAsksFirst) {
  BatchFixture w(4, 2);
  w.Form->show();
  w.Convert();
  w.Encoder.HoldPreparations();
  w.Encoder.FinishRun();
  ASSERT_TRUE(w.Form->Controller().Preparing());
  w.Messages.Answers = {false};
  w.Form->Exit();
  ASSERT_EQ(w.Messages.Shown.size(), 1u);
  EXPECT_EQ(w.Messages.Shown[0].Text, "Conversions are running. Stop them and quit?");
  EXPECT_TRUE(w.Form->isVisible());
  EXPECT_TRUE(w.Form->Controller().Preparing());
  w.Encoder.ReleasePreparations();
  ASSERT_TRUE(WaitForPrepared(*w.Form));
  EXPECT_EQ(w.Form->Controller().rowOfTask(), (std::vector<int>{2, 3}));
  w.Messages.Answers = {true};
  w.Form->Exit();
  EXPECT_FALSE(w.Form->isVisible());
}

}  // namespace
}  // namespace tellamo::app::testing

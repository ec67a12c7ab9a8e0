// Convert prepares the checked files on a worker: the window stays responsive with "Preparing…"
// in the status bar, Stop leaves the preparation, and what was found when the files were added
// is not probed again on the window's thread.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QStatusBar>
#include <thread>

#include "AppTestSupport.h"

using namespace tellamo;

namespace tellamo::app::testing {
namespace {

struct PreparingFixture : TWindowFixture {
  QStringList Clips = ThreeClips();
  PreparingFixture() {
    Form->AddFiles(Clips);
    Form->SetDestination(QString::fromStdString(tellamo::testing::TempDir()));
  }
  ~PreparingFixture() { Encoder.ReleasePreparations(); }  // a held worker would keep the window from closing
  QString StatusBar() { return Form->statusBar()->findChild<QLabel*>("runStatus")->text(); }
  bool Enabled(const MainWindow::TCommandActions& a) { return a.Tool->isEnabled() && a.Menu->isEnabled(); }
  // Runs the event loop until the worker has taken `count` files.
  bool WaitForPreparations(size_t count) {
    QElapsedTimer t;
    t.start();
    while (Encoder.PreparedCount() < count && t.elapsed() < 60000) QApplication::processEvents();
    return Encoder.PreparedCount() >= count;
  }
};

TEST(Preparing, ConvertReturnsAtOnceAndTheFilesAreOpenedOffTheWindowThreadWithoutProbingAgain) {
  PreparingFixture w;
  w.Form->SetRowChecked(1, false);
  ASSERT_TRUE(WaitForAddProbes(*w.Form));
  const int probes = w.Encoder.ProbeCalls;
  ASSERT_EQ(probes, 0) << "adding probes the files off the window's thread";
  w.Encoder.HoldPreparations();
  w.Form->Convert();
  // Convert has returned while the worker waits on the first file: nothing is defined yet.
  EXPECT_TRUE(w.Form->Controller().Preparing());
  EXPECT_TRUE(w.Encoder.Tasks.empty());
  EXPECT_EQ(w.Encoder.StartCalls, 0);
  EXPECT_TRUE(w.StatusBar().startsWith("Preparing")) << w.StatusBar().toStdString();
  EXPECT_FALSE(w.Enabled(w.Form->ConvertActions));
  EXPECT_FALSE(w.Enabled(w.Form->PauseActions));
  EXPECT_TRUE(w.Enabled(w.Form->StopActions));
  // A second Convert meanwhile starts nothing more.
  w.Form->Convert();
  w.Encoder.ReleasePreparations();
  ASSERT_TRUE(WaitForPrepared(*w.Form));

  EXPECT_EQ(w.Encoder.Prepared, (std::vector<std::string>{w.Clips[0].toStdString(), w.Clips[2].toStdString()}));
  for (const std::thread::id& id : w.Encoder.PreparedOn) EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_EQ(w.Encoder.ProbeCalls, probes) << "no probe on the window's thread";
  EXPECT_EQ(w.Encoder.StartCalls, 1);
  ASSERT_EQ(w.Encoder.Tasks.size(), 2u);
  EXPECT_EQ(w.Form->Controller().rowOfTask(), (std::vector<int>{0, 2}));
  EXPECT_FALSE(w.StatusBar().startsWith("Preparing")) << w.StatusBar().toStdString();
  EXPECT_TRUE(w.Enabled(w.Form->PauseActions));
  w.Encoder.FinishRun();
  EXPECT_EQ(w.Form->RowState(0), TQueueRowState::Finished);
  EXPECT_EQ(w.Form->RowState(2), TQueueRowState::Finished);
}

TEST(Preparing, StopWhilePreparingStartsNothingAndTheNextConvertRuns) {
  PreparingFixture w;
  w.Encoder.HoldPreparations();
  w.Form->Convert();
  ASSERT_TRUE(w.WaitForPreparations(1));
  // The rows cannot be removed from under the preparation.
  w.Form->RemoveAll();
  EXPECT_EQ(w.Form->RowCount(), 3);
  w.Form->StopActions.Tool->trigger();
  EXPECT_FALSE(w.Form->Controller().Preparing());
  EXPECT_EQ(w.StatusBar(), "Stopped");
  for (int row = 0; row < 3; ++row) EXPECT_EQ(w.Status(row), "Skipped") << row;
  EXPECT_TRUE(w.Enabled(w.Form->ConvertActions));
  EXPECT_FALSE(w.Enabled(w.Form->StopActions));
  // The worker goes on with the file it was opening; what it finds is not used.
  w.Encoder.ReleasePreparations();
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  EXPECT_EQ(w.Encoder.StartCalls, 0);
  EXPECT_TRUE(w.Encoder.Tasks.empty());

  w.Convert();
  EXPECT_EQ(w.Encoder.StartCalls, 1);
  EXPECT_EQ(w.Encoder.Tasks.size(), 3u);
  EXPECT_TRUE(w.Messages.Shown.empty()) << w.Messages.Shown.front().Text.toStdString();
}

TEST(Preparing, AFileGoneOrUnreadableFailsItsRowAndIsNeverFinished) {
  PreparingFixture w;
  // The second file is removed after it was added, the third replaced by something no player reads.
  const std::string dir = tellamo::testing::TempDir();
  const std::string gone = dir + "/gone.mp4", broken = dir + "/broken.mp4";
  std::filesystem::copy_file(w.Clips[1].toStdString(), gone);
  std::filesystem::copy_file(w.Clips[2].toStdString(), broken);
  w.Form->AddFiles({QString::fromStdString(gone), QString::fromStdString(broken)});
  ASSERT_EQ(w.Form->RowCount(), 5);
  std::filesystem::remove(gone);
  std::filesystem::resize_file(broken, 0);
  w.Convert();
  EXPECT_EQ(w.Form->Controller().rowOfTask(), (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(w.Failed(3));
  EXPECT_TRUE(w.Status(3).contains("no longer there")) << w.Status(3).toStdString();
  EXPECT_TRUE(w.Failed(4)) << w.Status(4).toStdString();
  w.Encoder.FinishRun();
  for (int row : {3, 4}) {
    EXPECT_EQ(w.Form->RowState(row), TQueueRowState::Failed) << row;
    EXPECT_NE(w.Process(row), 100) << row;
  }
  // The run's one message names both.
  ASSERT_EQ(w.Messages.Shown.size(), 1u);
  EXPECT_TRUE(w.Messages.Shown[0].Text.startsWith("2 files could not be converted:")) << w.Messages.Shown[0].Text.toStdString();
  EXPECT_TRUE(w.Messages.Shown[0].Text.contains(QString::fromStdString(gone)));
  EXPECT_TRUE(w.Messages.Shown[0].Text.contains(QString::fromStdString(broken)));
}

}  // namespace
}  // namespace tellamo::app::testing

// Unattended control of a running queue through the window and the real encoder: "Stop After
// Current File(s)", one row paused while the others go on, and a row taken out of the run.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QStatusBar>
#include <filesystem>

#include "RealWindow.h"
#include "app/RunChoicesMenu.h"
#include "common/Probe.h"

using namespace tellamo;

namespace tellamo::app::testing {
namespace {

namespace fs = std::filesystem;
using tellamo::testing::MakeMedia;

// A file whose conversion lasts long enough to act on it while it runs, on an idle machine too
// (the first progress report may come a second after the start).
QString LongClip() {
  return QString::fromStdString(
      MakeMedia("app_row_control_40s_720p.mp4",
                "-f lavfi -i testsrc=size=1280x720:rate=25 -t 40 -c:v mpeg4 -q:v 5"));
}

// Copies of the long clip under their own names (the window takes a file once).
QStringList LongClips(int count) {
  QStringList files;
  const std::string dir = tellamo::testing::TempDir() + "/sources";
  fs::create_directories(dir);
  for (int k = 0; k < count; ++k) {
    const std::string file = dir + "/clip" + std::to_string(k) + ".mp4";
    if (!fs::exists(file)) fs::copy_file(LongClip().toStdString(), file);
    files << QString::fromStdString(file);
  }
  return files;
}

int FilesIn(const QString& folder) {
  int n = 0;
  for (const auto& entry : fs::directory_iterator(folder.toStdString())) n += entry.is_regular_file();
  return n;
}

struct RowControl : RealWindow {
  explicit RowControl(int rows, int atOnce) {
    // The rows are converted whole by the window's own engine: in chunks a long file would go to
    // tellamo-cli, which has no per-row control.
    EXPECT_TRUE(Form->RunChoices->SetChunksText("off"));
    Form->AddFiles(LongClips(rows));
    EXPECT_TRUE(WaitForAddProbes(*Form));
    Form->SetConversionsAtOnce(atOnce);
  }
  // Converts, and holds the whole run as soon as the first row reports progress, so that what the
  // test asks for comes while the files the run started with are converting (the engine starts
  // as many as it converts at once, together).
  void ConvertAndHoldWhenConverting() {
    Convert();
    ASSERT_TRUE(Await([&] { return Process(0) > 0; }));
    Form->Pause();
    ASSERT_LT(Process(0), 100);
  }
  void ExpectComplete(int row) {
    EXPECT_EQ(Form->RowState(row), TQueueRowState::Finished) << "row " << row;
    const auto probe = tellamo::testing::Probe(Output(row));
    ASSERT_TRUE(probe.ok) << Output(row) << ": " << probe.error;
    EXPECT_NEAR(probe.Duration(), 40.0, 0.5) << "row " << row;
  }
  void ExpectUntouched(int row) {
    EXPECT_EQ(Form->RowState(row), TQueueRowState::Waiting) << "row " << row;
    EXPECT_EQ(Form->FileList->item(row, MainWindow::ColProcess)->text(), "") << "row " << row;
    EXPECT_FALSE(fs::exists(Output(row))) << Output(row);
  }
};

// The files converting when it is asked finish whole; the others do not start and leave nothing.
TEST(RowControl, StopAfterCurrentFinishesTheRunningFilesAndStartsNoOther) {
  for (const int atOnce : {1, 2}) {
    SCOPED_TRACE(atOnce);
    RowControl w(3, atOnce);
    w.Destination = QString::fromStdString(tellamo::testing::TempDir() + "/stop-after-" + std::to_string(atOnce));
    w.Form->SetDestination(w.Destination);
    w.ConvertAndHoldWhenConverting();
    w.Form->StopAfterCurrent();
    EXPECT_FALSE(w.Form->StopAfterCurrentAction->isEnabled());
    w.Form->Convert();  // Resume
    ASSERT_TRUE(w.WaitForIdle(120000));
    EXPECT_EQ(w.Form->Controller().RunsEnded(), 1);
    for (int row = 0; row < atOnce; ++row) w.ExpectComplete(row);
    for (int row = atOnce; row < 3; ++row) w.ExpectUntouched(row);
    EXPECT_EQ(FilesIn(w.Destination), atOnce);  // no partial file of the others
    EXPECT_TRUE(w.Form->RowChecked(2));  // still queued for the next Convert
    EXPECT_TRUE(w.Form->statusBar()->findChild<QLabel*>("runStatus")->text().contains("Stopped after the current file"));
    EXPECT_TRUE(w.Messages.Shown.empty());
  }
}

// One row paused on its own: the other converts to its end meanwhile; the paused one resumes
// and finishes whole.
TEST(RowControl, APausedRowWaitsWhileTheOtherFinishesThenResumesAndFinishes) {
  RowControl w(2, 2);
  w.ConvertAndHoldWhenConverting();
  ASSERT_TRUE(w.Form->ToggleRowPause(0));
  EXPECT_TRUE(w.Form->Controller().RowPaused(0));
  w.Form->Convert();  // Resume the run: row 0 stays paused
  ASSERT_TRUE(Await([&] { return w.Form->RowState(1) == TQueueRowState::Finished; }));
  const int paused = w.Process(0);
  EXPECT_LT(paused, 100);
  EXPECT_TRUE(w.Form->FileList->item(0, MainWindow::ColProcess)->text().endsWith("(paused)"));
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  QApplication::processEvents();
  CheckSynchronize(5);
  EXPECT_EQ(w.Process(0), paused);  // nothing moved while paused
  EXPECT_TRUE(w.Form->Encoder().Working());
  ASSERT_TRUE(w.Form->ToggleRowPause(0));
  ASSERT_TRUE(w.WaitForIdle(120000));
  w.ExpectComplete(0);
  w.ExpectComplete(1);
  EXPECT_EQ(w.Form->Controller().RunsEnded(), 1);
}

// A row that has not started is taken out of the run: the running one goes on, the rest of the
// run goes on without it.
TEST(RowControl, ARowTakenOutOfTheRunIsNotConverted) {
  RowControl w(3, 1);
  w.ConvertAndHoldWhenConverting();
  EXPECT_FALSE(w.Form->TakeRowOutOfRun(0));  // it is converting
  ASSERT_TRUE(w.Form->TakeRowOutOfRun(1));
  EXPECT_FALSE(w.Form->RowChecked(1));
  w.Form->Convert();  // Resume
  ASSERT_TRUE(w.WaitForIdle(120000));
  w.ExpectComplete(0);
  w.ExpectUntouched(1);
  w.ExpectComplete(2);
  EXPECT_EQ(w.Form->Controller().RunsEnded(), 1);
  EXPECT_TRUE(w.Messages.Shown.empty());
}

}  // namespace
}  // namespace tellamo::app::testing

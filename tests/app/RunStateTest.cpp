// What the window shows of a run: the run commands' enabled states and labels, their shortcuts, the
// rows of a stopped run, the destination folder made or refused, and Convert without any profile.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTest>
#include <filesystem>

#include "AppTestSupport.h"
#include "app/LogPanel.h"

using namespace tellamo;

namespace tellamo::app::testing {
namespace {

struct RunFixture : TWindowFixture {
  QStringList Clips = ThreeClips();
  QString Destination = QString::fromStdString(tellamo::testing::TempDir());
  RunFixture() {
    Form->AddFiles(Clips);
    Form->SetDestination(Destination);
  }
  QString StatusBar() { return Form->statusBar()->findChild<QLabel*>("runStatus")->text(); }
};

// Enabled states and texts of Convert, Pause and Stop, tool bar button and menu item alike.
struct TCommandState {
  bool ConvertEnabled, PauseEnabled, StopEnabled;
  const char* PauseTool;
  const char* PauseMenu;
};

void ExpectCommands(MainWindow& f, const TCommandState& s, const char* when) {
  SCOPED_TRACE(when);
  for (QAction* a : {f.ConvertActions.Tool, f.ConvertActions.Menu}) EXPECT_EQ(a->isEnabled(), s.ConvertEnabled);
  for (QAction* a : {f.PauseActions.Tool, f.PauseActions.Menu}) EXPECT_EQ(a->isEnabled(), s.PauseEnabled);
  for (QAction* a : {f.StopActions.Tool, f.StopActions.Menu}) EXPECT_EQ(a->isEnabled(), s.StopEnabled);
  EXPECT_EQ(f.PauseActions.Tool->text(), s.PauseTool);
  EXPECT_EQ(f.PauseActions.Menu->text(), s.PauseMenu);
}

const TCommandState kIdle{true, false, false, "  Pause  ", "Pause Checked Item(s)"};
const TCommandState kWorking{false, true, true, "  Pause  ", "Pause Checked Item(s)"};
const TCommandState kPaused{true, true, true, "  Resume  ", "Resume Checked Item(s)"};

TEST(RunState, PauseAndStopAreEnabledOnlyDuringARunAndPauseReadsResumeWhilePaused) {
  RunFixture w;
  MainWindow& f = *w.Form;
  ExpectCommands(f, kIdle, "before the run");
  w.Convert();
  ExpectCommands(f, kWorking, "running");
  f.PauseActions.Tool->trigger();
  EXPECT_TRUE(w.Encoder.IsPaused);
  ExpectCommands(f, kPaused, "paused");
  f.PauseActions.Menu->trigger();  // "Resume Checked Item(s)"
  EXPECT_FALSE(w.Encoder.IsPaused);
  EXPECT_EQ(w.Encoder.ResumeCalls, 1);
  ExpectCommands(f, kWorking, "resumed");
  f.PauseActions.Menu->trigger();
  f.ConvertActions.Tool->trigger();  // Convert resumes a paused run too
  EXPECT_EQ(w.Encoder.ResumeCalls, 2);
  ExpectCommands(f, kWorking, "resumed by Convert");
  w.Encoder.FinishRun();
  ExpectCommands(f, kIdle, "after the run");
  w.Convert();
  f.Pause();
  f.StopActions.Tool->trigger();
  ExpectCommands(f, kIdle, "after Stop");
}

TEST(RunState, TheMenusShowTheShortcuts) {
  TWindowFixture w;
  QStringList shown;
  for (QAction* m : w.Form->menuBar()->actions())
    for (QAction* a : m->menu()->actions())
      if (!a->shortcut().isEmpty()) shown << a->text() + "=" + a->shortcut().toString();
  EXPECT_EQ(shown, QStringList({"Add file(s)=Ctrl+O", "Remove Selected=Del", "Exit=Ctrl+Q",
                                "Convert Checked Item(s)=Ctrl+Return", "Pause Checked Item(s)=Space",
                                "Stop Checked Item(s)=Esc", "Stop After Current File(s)=Shift+Esc", "Help=F1"}));
}

TEST(RunState, SpacePausesAndResumesAndEscStopsARun) {
  RunFixture w;
  w.Form->show();
  w.Form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.Form.get()));
  w.Form->FileList->setFocus();
  QTest::keyClick(w.Form.get(), Qt::Key_Return, Qt::ControlModifier);
  ASSERT_TRUE(WaitForPrepared(*w.Form));
  ASSERT_EQ(w.Encoder.StartCalls, 1);
  QTest::keyClick(w.Form.get(), Qt::Key_Space);
  EXPECT_TRUE(w.Encoder.IsPaused);
  QTest::keyClick(w.Form.get(), Qt::Key_Space);
  EXPECT_FALSE(w.Encoder.IsPaused);
  QTest::keyClick(w.Form.get(), Qt::Key_Escape);
  EXPECT_EQ(w.Encoder.StopCalls, 1);
  EXPECT_TRUE(w.StatusBar().contains("  Stopped")) << w.StatusBar().toStdString();
}

// After Stop the task that ran shows "Stopped" and those that had not begun "Skipped", whether the
// engine reports the ends of tasks that never began or only the end of the run; the status bar
// says "Stopped".
TEST(RunState, StopLeavesStoppedAndSkippedRowsAndSaysStopped) {
  for (const bool everyTaskReports : {true, false}) {
    SCOPED_TRACE(everyTaskReports ? "every task reports its end" : "only the running task reports");
    RunFixture w;
    if (!everyTaskReports) w.Encoder.StopReports = {0};
    w.Form->AddFiles({QString::fromStdString(tellamo::testing::MakeMedia(
        "app_d.mp4", "-f lavfi -i testsrc=size=160x120:rate=25 -t 1 -c:v mpeg4"))});
    w.Form->SetRowChecked(1, false);
    w.Convert();
    ASSERT_EQ(w.Form->Controller().rowOfTask(), (std::vector<int>{0, 2, 3}));
    w.Encoder.Progress(0, 1, 4);
    w.Form->Stop();
    // Where it stopped; the fake engine kept nothing.
    EXPECT_EQ(w.Status(0), "Stopped at 00:00:00.0 of 00:00:00 — nothing kept");
    EXPECT_EQ(w.Process(0), 25);  // the bar keeps how far it got
    EXPECT_EQ(w.Status(1), "");   // unchecked: not part of the run
    EXPECT_EQ(w.Status(2), "Skipped");
    EXPECT_EQ(w.Status(3), "Skipped");
    for (int r = 0; r < 4; ++r) EXPECT_FALSE(w.Failed(r)) << r;
    EXPECT_TRUE(w.StatusBar().endsWith("  Stopped: 1 stopped, 2 skipped")) << w.StatusBar().toStdString();
    EXPECT_TRUE(w.Messages.Shown.empty());
    // The next run starts the rows afresh and ends "Done".
    w.Convert();
    EXPECT_EQ(w.Status(2), "0 %");
    w.Encoder.FinishRun();
    EXPECT_EQ(w.Status(2), "100 %");
    EXPECT_TRUE(w.StatusBar().endsWith("  Done: 3 saved")) << w.StatusBar().toStdString();
  }
}

TEST(RunState, AMissingDestinationIsCreatedAndTheLogSaysSo) {
  RunFixture w;
  const QString folder = w.Destination + "/new/deeper";
  w.Form->SetDestination(folder);
  w.Convert();
  EXPECT_TRUE(QFileInfo(folder).isDir());
  EXPECT_EQ(w.Encoder.StartCalls, 1);
  EXPECT_TRUE(w.Form->LogPanel->Text().contains("Created the destination folder " + folder))
      << w.Form->LogPanel->Text().toStdString();
  EXPECT_TRUE(w.Messages.Shown.empty());
}

// A destination that cannot be created fails every checked row with the reason and one message,
// and starts nothing.
TEST(RunState, ADestinationThatCannotBeCreatedFailsTheRowsWithTheReason) {
  RunFixture w;
  const QString file = w.Destination + "/a file";
  tellamo::testing::WriteText(file.toStdString(), "");
  w.Form->SetRowChecked(2, false);
  for (const QString& destination : {file, file + "/below"}) {
    SCOPED_TRACE(destination.toStdString());
    w.Messages.Shown.clear();
    w.Form->SetDestination(destination);
    w.Convert();
    EXPECT_EQ(w.Encoder.AddTaskCalls, 0);
    EXPECT_EQ(w.Encoder.StartCalls, 0);
    for (int r : {0, 1}) {
      EXPECT_EQ(w.Status(r), "Failed: Not a directory") << r;
      EXPECT_EQ(w.Grid().item(r, MainWindow::ColProcess)->toolTip(), "Not a directory");
    }
    EXPECT_EQ(w.Status(2), "");
    ASSERT_EQ(w.Messages.Shown.size(), 1u);
    EXPECT_EQ(w.Messages.Shown[0].Text, "Cannot create the destination folder \"" + destination + "\": Not a directory");
  }
}

TEST(RunState, ConvertWithoutAnyProfileSaysSo) {
  TWindowFixture w(false);
  w.Form->AddFiles({ThreeClips()[0]});
  w.Convert();
  EXPECT_EQ(w.Encoder.AddTaskCalls, 0);
  ASSERT_EQ(w.Messages.Shown.size(), 1u);
  const QString text = w.Messages.Shown[0].Text;
  EXPECT_TRUE(text.startsWith("There is no profile to convert with: no preset was found in\n\n    " +
                              w.Form->WorkingDir() + "/profile\n"))
      << text.toStdString();
  EXPECT_TRUE(text.contains("beside the program")) << text.toStdString();
  EXPECT_EQ(w.Status(0), "");
}

}  // namespace
}  // namespace tellamo::app::testing

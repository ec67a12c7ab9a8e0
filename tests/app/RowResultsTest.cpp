// What a row says of its conversion's result: where a stopped one stopped and what it kept, the
// name an output got, the output's column, the time left, the run's summary, and the commands on
// a converted row (open, show in folder) with their failures shown.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QLabel>
#include <QStatusBar>
#include <QTest>
#include <chrono>
#include <filesystem>

#include "AppTestSupport.h"
#include "app/PathDelegate.h"
#include "app/RunController.h"
#include "app/SettingsInspector.h"

using namespace tellamo;

namespace tellamo::app::testing {
namespace {

namespace fs = std::filesystem;

TEST(RowResults, AStoppedRowSaysWhereItStoppedAndWhatWasKept) {
  const struct {
    int64_t At, Total;
    const char* Kept;
    const char* Text;
  } cases[] = {
      {3'950'000, 6'000'000, "hd (2).m4v", "Stopped at 00:00:03.9 of 00:00:06 — kept as hd (2).m4v (partial)"},
      {3'900'000, 6'500'000, "hd.m4v", "Stopped at 00:00:03.9 of 00:00:06.5 — kept as hd.m4v (partial)"},
      {61'000'000, 3'600'000'000, "", "Stopped at 00:01:01.0 of 01:00:00 — nothing kept"},
      {1'000'000, -1, "", "Stopped at 00:00:01.0 — nothing kept"},
      {-1, -1, "", "Stopped"},
      {-1, -1, "a.avi", "Stopped — kept as a.avi (partial)"},
  };
  for (const auto& c : cases) EXPECT_EQ(TRunController::StoppedText(c.At, c.Total, c.Kept), c.Text) << c.Text;
}

struct ResultsFixture : TWindowFixture {
  QStringList Clips = ThreeClips();
  QString Destination = QString::fromStdString(tellamo::testing::TempDir());
  ResultsFixture() {
    Form->AddFiles(Clips);
    Form->SetDestination(Destination);
  }
  QLabel* RunStatus() { return Form->statusBar()->findChild<QLabel*>("runStatus"); }
};

// Stop keeps what the running conversion wrote under a free name: the row, the Output column and
// the run's summary name it and call it partial.
TEST(RowResults, StopNamesThePartialOutputInTheRowAndTheSummary) {
  ResultsFixture w;
  w.Convert();
  ASSERT_EQ(w.Encoder.Tasks.size(), 3u);
  const QString kept = QFileInfo(QString::fromStdString(w.Encoder.Tasks[1].Output)).absolutePath() + "/hd (2).m4v";
  tellamo::testing::WriteText(kept.toStdString(), std::string(2048, 'x'));
  w.Encoder.Progress(0, 1'000'000, 1'000'000);
  w.Encoder.Terminate(0, true, "", "", w.Encoder.Tasks[0].Output);
  w.Encoder.Progress(1, 3'950'000, 6'000'000);
  // The engine stops the running task, which keeps its part, and ends the run.
  w.Encoder.StopReports = {-1};
  w.Encoder.Terminate(1, false, "", "", kept.toStdString());
  w.Form->Stop();
  EXPECT_EQ(w.Status(1), "Stopped at 00:00:03.9 of 00:00:06 — kept as hd (2).m4v (partial)");
  EXPECT_EQ(w.Cell(1, MainWindow::ColOutput), "hd (2).m4v (partial) · 2.00 KB");
  EXPECT_TRUE(w.Grid().item(1, MainWindow::ColOutput)->data(MainWindow::OutputPartialRole).toBool());
  EXPECT_EQ(w.Form->RowOutputFile(1), kept);
  EXPECT_EQ(w.Status(2), "Skipped");
  EXPECT_EQ(w.Cell(2, MainWindow::ColOutput), "");
  EXPECT_TRUE(w.RunStatus()->text().endsWith("  Stopped: 1 saved, 1 kept partial (hd (2).m4v), 1 skipped"))
      << w.RunStatus()->text().toStdString();
  EXPECT_TRUE(w.Messages.Shown.empty()) << "a stop is no failure";
}

// An output that got a free name is named in its row, in the Output column and in the summary.
TEST(RowResults, ARenamedOutputIsNamedInItsRowAndTheSummary) {
  ResultsFixture w;
  w.Form->SetRowChecked(2, false);
  w.Convert();
  ASSERT_EQ(w.Encoder.Tasks.size(), 2u);
  const std::string planned = w.Encoder.Tasks[0].Output;
  const QString planned1 = QFileInfo(QString::fromStdString(w.Encoder.Tasks[1].Output)).fileName();
  const std::string renamed = QFileInfo(QString::fromStdString(planned)).absolutePath().toStdString() + "/grid (2).m4v";
  tellamo::testing::WriteText(renamed, "data");
  w.Encoder.Terminate(0, true, "", "", renamed);
  w.Encoder.Terminate(1, true, "", "", w.Encoder.Tasks[1].Output);
  w.Encoder.Terminate(-1, true);
  EXPECT_EQ(w.Status(0), "Saved as grid (2).m4v");
  EXPECT_EQ(w.Cell(0, MainWindow::ColOutput), "grid (2).m4v · 4 Byte(s)");
  EXPECT_EQ(w.Status(1), "100 %");
  // Its planned name (the fake engine wrote no file, so no size).
  EXPECT_EQ(w.Cell(1, MainWindow::ColOutput), planned1);
  EXPECT_TRUE(w.RunStatus()->text().endsWith("  Done: 2 saved (as grid (2).m4v)")) << w.RunStatus()->text().toStdString();
}

// The Time left column follows each running row at its own pace and empties when the row ends.
TEST(RowResults, EachRunningRowShowsItsTimeLeft) {
  using namespace std::chrono_literals;
  ResultsFixture w;
  auto now = std::chrono::steady_clock::time_point(500s);
  w.Form->Controller().SetClock([&now] { return now; });
  w.Form->SetConversionsAtOnce(2);
  w.Convert();
  w.Encoder.Progress(0, 0, 4'000'000);
  w.Encoder.Progress(1, 0, 4'000'000);
  EXPECT_EQ(w.Cell(0, MainWindow::ColTimeLeft), "");  // nothing to tell yet
  now += 10s;
  w.Encoder.Progress(0, 1'000'000, 4'000'000);  // a quarter in 10 s
  w.Encoder.Progress(1, 200'000, 4'000'000);    // a twentieth: a range
  EXPECT_EQ(w.Cell(0, MainWindow::ColTimeLeft), "00:00:30");
  EXPECT_EQ(w.Cell(1, MainWindow::ColTimeLeft), "00:02:06 – 00:04:45");
  EXPECT_EQ(w.Cell(2, MainWindow::ColTimeLeft), "");  // not begun
  now += 30s;
  w.Encoder.Progress(0, 4'000'000, 4'000'000);
  EXPECT_EQ(w.Cell(0, MainWindow::ColTimeLeft), "finishing");
  w.Encoder.Terminate(0, true);
  EXPECT_EQ(w.Cell(0, MainWindow::ColTimeLeft), "");
  EXPECT_EQ(w.Cell(1, MainWindow::ColTimeLeft), "00:02:06 – 00:04:45");
}

// A window whose desktop services are the test's.
struct DesktopFixture {
  TFakeEncoder Encoder;
  TFakePower Power;
  TMessageLog Messages;
  std::vector<QUrl> Opened;
  std::vector<QString> Shown;
  bool OpenWorks = true, ShowWorks = true;
  std::unique_ptr<MainWindow> Form;
  DesktopFixture() {
    MainWindowOptions o = FolderOptions(WorkingFolder(true));
    o.Encoder = &Encoder;
    o.Power = &Power;
    o.Messages = Messages.Function();
    o.OpenUrl = [this](const QUrl& url) {
      Opened.push_back(url);
      return OpenWorks;
    };
    o.ShowInFolder = [this](const QString& file) {
      Shown.push_back(file);
      return ShowWorks;
    };
    Form = std::make_unique<MainWindow>(o);
    Form->SetConversionsAtOnce(1);
    Form->AddFiles(ThreeClips());
    Form->SetDestination(QString::fromStdString(tellamo::testing::TempDir()));
  }
  // Converts the first row into a file on disk and ends the run; returns the output.
  QString ConvertFirstRow() {
    for (int r = 1; r < Form->RowCount(); ++r) Form->SetRowChecked(r, false);
    Form->Convert();
    EXPECT_TRUE(WaitForPrepared(*Form));
    const std::string output = Encoder.Tasks.at(0).Output;
    tellamo::testing::WriteText(output, "converted");
    Encoder.Terminate(0, true, "", "", output);
    Encoder.Terminate(-1, true);
    return QString::fromStdString(output);
  }
  void DoubleClick(int row, int column) {
    QTableWidget* grid = Form->FileList;
    const QRect cell = grid->visualRect(grid->model()->index(row, column));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
  }
};

// Open and Show in folder hand the output to the desktop; when the desktop cannot, a message says
// so and names the file. A row without an output has neither.
TEST(RowResults, OpenAndShowInFolderActOnTheOutputAndSayWhenTheyCannot) {
  DesktopFixture d;
  EXPECT_FALSE(d.Form->OpenOutput(0));
  EXPECT_FALSE(d.Form->ShowOutputInFolder(0));
  EXPECT_TRUE(d.Opened.empty() && d.Shown.empty() && d.Messages.Shown.empty());
  const QString output = d.ConvertFirstRow();
  ASSERT_EQ(d.Form->RowOutputFile(0), output);

  EXPECT_TRUE(d.Form->OpenOutput(0));
  ASSERT_EQ(d.Opened.size(), 1u);
  EXPECT_EQ(d.Opened[0].toLocalFile(), output);
  EXPECT_TRUE(d.Form->ShowOutputInFolder(0));
  EXPECT_EQ(d.Shown, std::vector<QString>{output});
  EXPECT_TRUE(d.Messages.Shown.empty());

  d.OpenWorks = d.ShowWorks = false;
  EXPECT_FALSE(d.Form->OpenOutput(0));
  EXPECT_FALSE(d.Form->ShowOutputInFolder(0));
  ASSERT_EQ(d.Messages.Shown.size(), 2u);
  EXPECT_TRUE(d.Messages.Shown[0].Text.startsWith("No player could be started for")) << d.Messages.Shown[0].Text.toStdString();
  EXPECT_TRUE(d.Messages.Shown[1].Text.startsWith("No file manager could be started")) << d.Messages.Shown[1].Text.toStdString();
  for (const TShownMessage& m : d.Messages.Shown) EXPECT_TRUE(m.Text.contains(output));

  // An output that is gone says so rather than asking the desktop.
  fs::remove(output.toStdString());
  d.OpenWorks = d.ShowWorks = true;
  EXPECT_FALSE(d.Form->OpenOutput(0));
  EXPECT_EQ(d.Messages.Shown.back().Text, output + " is no longer there.");
  EXPECT_EQ(d.Opened.size(), 2u) << "the desktop is not asked for a file that is gone";
}

// A double click on a converted row shows its output in the file manager; on a row not converted
// it opens the effects editor as before (here: no file manager is asked).
TEST(RowResults, DoubleClickOnAConvertedRowShowsItsOutput) {
  DesktopFixture d;
  d.Form->resize(1280, 800);
  d.Form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(d.Form.get()));
  const QString output = d.ConvertFirstRow();
  d.DoubleClick(0, MainWindow::ColFileName);
  EXPECT_EQ(d.Shown, std::vector<QString>{output});
  int editors = 0;
  TModalDialogs dialogs([&](QDialog&) { ++editors; });
  d.DoubleClick(1, MainWindow::ColFileName);
  EXPECT_EQ(d.Shown.size(), 1u);
  EXPECT_EQ(editors, 1);
}

}  // namespace
}  // namespace tellamo::app::testing

namespace tellamo::app::testing {
namespace {

// An output whose name was taken before the run (Tools > If the output exists: Rename) says
// which name it got, as one renamed when it was published does.
TEST(RowResults, AnOutputRenamedBeforeTheRunSaysItsName) {
  TForgetExistingOutputs forget;
  ResultsFixture w;
  w.Form->SetRowChecked(1, false);
  w.Form->SetRowChecked(2, false);
  w.Convert();
  ASSERT_EQ(w.Encoder.Tasks.size(), 1u);
  const QString planned = QString::fromStdString(w.Encoder.Tasks[0].Output);
  w.Encoder.FinishRun();
  // The same file again, with its first output now on disk.
  tellamo::testing::WriteText(planned.toStdString(), "first");
  w.Convert();
  ASSERT_EQ(w.Encoder.Tasks.size(), 1u);
  const QString renamed = QString::fromStdString(w.Encoder.Tasks[0].Output);
  ASSERT_NE(renamed, planned);
  w.Encoder.FinishRun();
  EXPECT_EQ(w.Status(0), "Saved as " + QFileInfo(renamed).fileName());
  EXPECT_TRUE(w.RunStatus()->text().endsWith("  Done: 1 saved (as " + QFileInfo(renamed).fileName() + ")"))
      << w.RunStatus()->text().toStdString();
}

// The Output column's text keeps the size whole while the name gives way.
TEST(RowResults, TheOutputsSizeStaysWholeWhenItsNameGivesWay) {
  const QFontMetrics metrics(QApplication::font());
  const QString text = "Holiday at the sea (2).m4v · 520.88 KB";
  const int width = metrics.horizontalAdvance("Holiday at · 520.88 KB");
  const QString shown = ElidedPath(text, metrics, width);
  EXPECT_TRUE(shown.endsWith(" · 520.88 KB")) << shown.toStdString();
  EXPECT_TRUE(shown.startsWith("Hol") && shown.contains(QStringLiteral("…"))) << shown.toStdString();
  EXPECT_LE(metrics.horizontalAdvance(shown), width);
  EXPECT_EQ(ElidedPath(text, metrics, metrics.horizontalAdvance(text)), text);
}

}  // namespace
}  // namespace tellamo::app::testing

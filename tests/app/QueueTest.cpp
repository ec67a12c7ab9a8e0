// The file list: adding (probe, duplicates, unreadable files), checking and removing entries.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QTest>
#include <QUrl>
#include <filesystem>

#include "AppTestSupport.h"
#include "app/FileListText.h"
#include "app/PathDelegate.h"
#include "app/SettingsInspector.h"
#include "profiles/SettingsRows.h"

using namespace tellamo;

namespace tellamo::app::testing {
namespace {

// A long path in a narrow column gives way in the middle of its folders: the file name stays
// whole, the path keeps its start, the whole path is in the cell's text and its tooltip.
TEST(Queue, ANarrowFileNameColumnKeepsTheFileNameInSight) {
  TWindowFixture w;
  const std::string dir = tellamo::testing::TempDir() + "/a rather long folder name/and another one below it";
  std::filesystem::create_directories(dir);
  const QString path = QString::fromStdString(dir + "/Holiday at the sea.mp4");
  std::filesystem::copy_file(ThreeClips()[0].toStdString(), path.toStdString());
  w.Form->AddFiles({path});
  ASSERT_EQ(w.Form->RowCount(), 1);
  EXPECT_EQ(w.Cell(0, MainWindow::ColFileName), path);
  EXPECT_EQ(w.Grid().item(0, MainWindow::ColFileName)->toolTip(), path);

  auto* delegate = dynamic_cast<TPathDelegate*>(w.Grid().itemDelegateForColumn(MainWindow::ColFileName));
  ASSERT_NE(delegate, nullptr);
  EXPECT_EQ(w.Grid().itemDelegateForColumn(MainWindow::ColOutput), delegate);
  QStyleOptionViewItem option;
  option.initFrom(w.Grid().viewport());
  const QFontMetrics& metrics = option.fontMetrics;
  const int nameWidth = metrics.horizontalAdvance("Holiday at the sea.mp4");
  for (const int width : {nameWidth + 60, nameWidth + 200, 191}) {
    SCOPED_TRACE(width);
    option.rect = QRect(0, 0, width, 20);
    delegate->initStyleOption(&option, w.Grid().model()->index(0, MainWindow::ColFileName));
    const QString shown = option.text;
    EXPECT_NE(shown, path);
    EXPECT_TRUE(shown.endsWith("/Holiday at the sea.mp4")) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(path.left(3))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("…"))) << shown.toStdString();
    EXPECT_LE(metrics.horizontalAdvance(shown), width);
  }
  // A cell that holds the whole path shows it whole.
  option.rect = QRect(0, 0, metrics.horizontalAdvance(path) + 40, 20);
  delegate->initStyleOption(&option, w.Grid().model()->index(0, MainWindow::ColFileName));
  EXPECT_EQ(option.text, path);
  // A name too long for the cell by itself keeps its start and its end.
  const QString name = ElidedPath("/x/" + QString(60, 'a') + "END.mp4", metrics, nameWidth);
  EXPECT_TRUE(name.startsWith("aaa") && name.endsWith("END.mp4")) << name.toStdString();
  EXPECT_LE(metrics.horizontalAdvance(name), nameWidth);
}

TEST(Queue, AddingProbesEachFileAndFillsItsRow) {
  TWindowFixture w;
  const QStringList clips = ThreeClips();
  w.Form->AddFiles(clips);
  ASSERT_TRUE(WaitForAddProbes(*w.Form));
  ASSERT_EQ(w.Form->RowCount(), 3);
  TQueue& q = w.Form->Queue();
  ASSERT_EQ(q.inputs.size(), 3u);
  EXPECT_EQ(q.outputs.size(), 3u);
  EXPECT_EQ(q.effects.size(), 3u);
  for (int r = 0; r < 3; ++r) {
    EXPECT_TRUE(w.Form->RowChecked(r));
    EXPECT_EQ(w.Cell(r, MainWindow::ColFileName), clips[r]);
    EXPECT_EQ(q.inputs[static_cast<size_t>(r)].FileName, clips[r].toStdString());
    EXPECT_TRUE(q.inputs[static_cast<size_t>(r)].Options.empty());
    EXPECT_FALSE(q.effects[static_cast<size_t>(r)].hasWatermarks);
    EXPECT_FALSE(q.effects[static_cast<size_t>(r)].hasCrop);
    EXPECT_EQ(w.Cell(r, MainWindow::ColSize), BytesToStr(static_cast<int64_t>(std::filesystem::file_size(clips[r].toStdString()))));
    EXPECT_EQ(w.Process(r), 0);
    EXPECT_FALSE(w.Grid().item(r, MainWindow::ColIcon)->icon().isNull());
  }
  EXPECT_EQ(w.Cell(0, MainWindow::ColDuration), "00:00:01");
  EXPECT_EQ(w.Cell(1, MainWindow::ColDuration), "00:00:02");
  EXPECT_EQ(w.Cell(2, MainWindow::ColDuration), "00:00:03");
  EXPECT_TRUE(w.Messages.Shown.empty());
}

// Adding does not wait for the probes: the rows are there when AddFiles returns, with the size
// and playing time blank (as restored rows are), and the window's own encoder is never asked to
// probe; the probes' results fill the rows in from the event loop.
TEST(Queue, AddingReturnsAtOnceAndTheProbesFillTheRowsInLater) {
  TWindowFixture w;
  const QStringList clips = ThreeClips();
  w.Form->AddFiles(clips);
  ASSERT_EQ(w.Form->RowCount(), 3);
  EXPECT_TRUE(w.Form->AddProbing());
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(w.Cell(r, MainWindow::ColSize), "") << r;
    EXPECT_EQ(w.Cell(r, MainWindow::ColDuration), "") << r;
    EXPECT_EQ(w.Grid().item(r, MainWindow::ColSize)->toolTip(), "Probing…") << r;
    EXPECT_TRUE(w.Form->RowChecked(r));
  }
  // The list file has the rows already.
  ASSERT_EQ(w.Form->Queue().inputs.size(), 3u);
  ASSERT_TRUE(WaitForAddProbes(*w.Form));
  EXPECT_EQ(w.Encoder.ProbeCalls, 0) << "the encoder's probe belongs to the window's thread";
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(w.Cell(r, MainWindow::ColSize), BytesToStr(static_cast<int64_t>(std::filesystem::file_size(clips[r].toStdString()))));
    EXPECT_EQ(w.Cell(r, MainWindow::ColDuration), QString("00:00:0%1").arg(r + 1));
    EXPECT_EQ(w.Grid().item(r, MainWindow::ColSize)->toolTip(), "") << r;
  }
  EXPECT_TRUE(w.Messages.Shown.empty());
}

// Rows removed while their files are still being probed: the other rows get their own file's
// results (found by the probe's token, not by a row number that moved), an unreadable file that
// is still in the list goes out of it again, and a second addition meanwhile fills its own row.
TEST(Queue, RowsRemovedWhileTheirProbesRunGiveOtherRowsNothingWrong) {
  TWindowFixture w;
  const QString dir = QString::fromStdString(tellamo::testing::TempDir());
  tellamo::testing::WriteText((dir + "/junk.mkv").toStdString(), "not a video\n");
  const QStringList clips = ThreeClips();  // 1, 2 and 3 seconds
  w.Form->AddFiles({clips[0], dir + "/junk.mkv", clips[1]});
  ASSERT_EQ(w.Form->RowCount(), 3);
  w.Grid().selectRow(0);
  w.Form->RemoveSelected();  // the 1-second clip, before its probe came back
  w.Form->AddFiles({clips[2]});
  ASSERT_EQ(w.Form->RowCount(), 3);
  ASSERT_TRUE(WaitForAddProbes(*w.Form));

  ASSERT_EQ(w.Form->RowCount(), 2);
  ASSERT_EQ(w.Form->Queue().inputs.size(), 2u);
  EXPECT_EQ(w.Cell(0, MainWindow::ColFileName), clips[1]);
  EXPECT_EQ(w.Cell(0, MainWindow::ColDuration), "00:00:02");
  EXPECT_EQ(w.Cell(1, MainWindow::ColFileName), clips[2]);
  EXPECT_EQ(w.Cell(1, MainWindow::ColDuration), "00:00:03");
  EXPECT_EQ(w.Form->Queue().inputs[1].FileName, clips[2].toStdString());
  ASSERT_EQ(w.Messages.Shown.size(), 1u);
  EXPECT_EQ(w.Messages.Shown[0].Kind, TMessageKind::Warning);
  EXPECT_TRUE(w.Messages.Shown[0].Text.startsWith(dir + "/junk.mkv: cannot be read: ")) << w.Messages.Shown[0].Text.toStdString();
  EXPECT_FALSE(w.Messages.Shown[0].Text.contains("\n"));

  // The unreadable file's row removed before its probe came back: no row is taken out in its
  // place and no message tells of it.
  w.Form->AddFiles({dir + "/junk.mkv", clips[0]});
  w.Grid().selectRow(2);
  w.Form->RemoveSelected();
  ASSERT_TRUE(WaitForAddProbes(*w.Form));
  ASSERT_EQ(w.Form->RowCount(), 3);
  EXPECT_EQ(w.Cell(2, MainWindow::ColFileName), clips[0]);
  EXPECT_EQ(w.Cell(2, MainWindow::ColDuration), "00:00:01");
  EXPECT_EQ(w.Messages.Shown.size(), 1u);
}

// A window closed while the files just added are being probed ends the probes first: nothing is
// delivered to a window that is gone, and the list it saved has the files.
TEST(Queue, AWindowClosedWhileAddedFilesAreProbedEndsTheProbes) {
  for (int i = 0; i < 3; ++i) {
    TWindowFixture w;
    w.Form->AddFiles(ThreeClips());
    EXPECT_TRUE(w.Form->AddProbing());
    const QString queueFile = w.Form->QueueFile();
    w.Form.reset();
    QApplication::processEvents();
    QFile saved(queueFile);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray text = saved.readAll();
    for (const QString& clip : ThreeClips()) EXPECT_TRUE(text.contains(clip.toUtf8())) << clip.toStdString();
    EXPECT_TRUE(w.Messages.Shown.empty());
  }
}

TEST(Queue, DuplicatesAreReportedOncePerDuplicateAndNotAdded) {
  TWindowFixture w;
  const QStringList clips = ThreeClips();
  // The same file twice in one choice, then again in a later one.
  w.Form->AddFiles({clips[0], clips[1], clips[0]});
  EXPECT_EQ(w.Form->RowCount(), 2);
  ASSERT_TRUE(WaitForAddProbes(*w.Form));
  w.Form->AddFiles({clips[1]});
  EXPECT_EQ(w.Form->RowCount(), 2);
  ASSERT_TRUE(WaitForAddProbes(*w.Form));
  ASSERT_EQ(w.Messages.Shown.size(), 2u);
  EXPECT_EQ(w.Messages.Shown[0].Text, clips[0] + " is already in the list!");
  EXPECT_EQ(w.Messages.Shown[1].Text, clips[1] + " is already in the list!");
  EXPECT_EQ(w.Form->Queue().inputs.size(), 2u);
}

// Files that cannot be read are not added; one message for the whole drop lists each of them with
// the reason, and the files already in the list too.
TEST(Queue, UnreadableFilesAreReportedInOneMessageForTheWholeDrop) {
  TWindowFixture w;
  const QString dir = QString::fromStdString(tellamo::testing::TempDir());
  tellamo::testing::WriteText((dir + "/notes.mp4").toStdString(), "this is not a video file\n");
  // A FIFO named like a video would keep a probe waiting for ever.
  ASSERT_EQ(::mkfifo((dir + "/pipe.mkv").toLocal8Bit().constData(), 0600), 0);
  const QStringList clips = ThreeClips();
  w.Form->AddFiles({clips[0]});
  ASSERT_TRUE(WaitForAddProbes(*w.Form));
  ASSERT_TRUE(w.Messages.Shown.empty());
  w.Form->AddDroppedUrls({QUrl::fromLocalFile(dir + "/notes.mp4"), QUrl::fromLocalFile(dir + "/missing.avi"),
                          QUrl::fromLocalFile(dir + "/pipe.mkv"),
                          QUrl::fromLocalFile(clips[0]), QUrl::fromLocalFile(clips[2])});
  // The rows show at once; the message waits for the probes, which take the unreadable ones out.
  EXPECT_EQ(w.Form->RowCount(), 5);
  EXPECT_TRUE(w.Messages.Shown.empty());
  ASSERT_TRUE(WaitForAddProbes(*w.Form));
  ASSERT_EQ(w.Form->RowCount(), 2);
  EXPECT_EQ(w.Cell(1, MainWindow::ColFileName), clips[2]);
  EXPECT_EQ(w.Form->Queue().effects.size(), 2u);
  ASSERT_EQ(w.Messages.Shown.size(), 1u);
  EXPECT_EQ(w.Messages.Shown[0].Kind, TMessageKind::Warning);
  const QStringList lines = w.Messages.Shown[0].Text.split('\n');
  ASSERT_EQ(lines.size(), 4) << w.Messages.Shown[0].Text.toStdString();
  EXPECT_EQ(lines[0], dir + "/notes.mp4: cannot be read: Invalid data found when processing input");
  EXPECT_EQ(lines[1], dir + "/missing.avi: cannot be read: No such file or directory");
  EXPECT_EQ(lines[2], dir + "/pipe.mkv: cannot be read: not a regular file");
  EXPECT_EQ(lines[3], clips[0] + " is already in the list!");
}

TEST(Queue, CheckUncheckAndInvert) {
  TWindowFixture w;
  w.Form->AddFiles(ThreeClips());
  w.Form->SetRowChecked(1, false);
  w.Form->InvertChecks();  // invert: checked, unchecked, checked -> unchecked, checked, unchecked
  EXPECT_FALSE(w.Form->RowChecked(0));
  EXPECT_TRUE(w.Form->RowChecked(1));
  EXPECT_FALSE(w.Form->RowChecked(2));
  w.Form->CheckAll();
  for (int r = 0; r < 3; ++r) EXPECT_TRUE(w.Form->RowChecked(r));
  w.Form->UncheckAll();
  for (int r = 0; r < 3; ++r) EXPECT_FALSE(w.Form->RowChecked(r));
}

TEST(Queue, RemovingTheMiddleEntryKeepsRowsAndRecordsTogether) {
  TWindowFixture w;
  const QStringList clips = ThreeClips();
  w.Form->AddFiles(clips);
  TQueue& q = w.Form->Queue();
  for (int r = 0; r < 3; ++r) q.effects[static_cast<size_t>(r)].cropWidth = 100 + r;  // marks
  // Nothing selected: nothing happens.
  w.Grid().clearSelection();
  w.Form->RemoveSelected();
  EXPECT_EQ(w.Form->RowCount(), 3);
  w.Select(1);
  w.Form->RemoveSelected();
  ASSERT_EQ(w.Form->RowCount(), 2);
  EXPECT_EQ(w.Cell(0, MainWindow::ColFileName), clips[0]);
  EXPECT_EQ(w.Cell(1, MainWindow::ColFileName), clips[2]);
  ASSERT_EQ(q.effects.size(), 2u);
  EXPECT_EQ(q.effects[0].cropWidth, 100);
  EXPECT_EQ(q.effects[1].cropWidth, 102);
  EXPECT_EQ(q.inputs[1].FileName, clips[2].toStdString());
  EXPECT_EQ(q.outputs.size(), 3u);  // rebuilt by the option builder only
}

TEST(Queue, RemovingIsRefusedWhileConverting) {
  TWindowFixture w;
  w.Form->AddFiles(ThreeClips());
  w.Encoder.IsWorking = true;
  w.Select(0);
  w.Form->RemoveSelected();
  w.Form->RemoveAll();
  EXPECT_EQ(w.Form->RowCount(), 3);
  EXPECT_EQ(w.Form->Queue().inputs.size(), 3u);
  w.Encoder.IsWorking = false;
  w.Form->RemoveAll();
  EXPECT_EQ(w.Form->RowCount(), 0);
  EXPECT_TRUE(w.Form->Queue().inputs.empty());
  EXPECT_TRUE(w.Form->Queue().effects.empty());
}

TEST(Queue, DroppedFoldersAddTheirVideoFiles) {
  TWindowFixture w;
  const QStringList clips = ThreeClips();
  const QString dir = QString::fromStdString(tellamo::testing::TempDir());
  QDir().mkpath(dir + "/sub");
  ASSERT_TRUE(QFile::copy(clips[0], dir + "/sub/b.mp4"));
  ASSERT_TRUE(QFile::copy(clips[1], dir + "/a.mkv"));
  tellamo::testing::WriteText((dir + "/readme.txt").toStdString(), "");
  w.Form->AddDroppedUrls({QUrl::fromLocalFile(dir), QUrl::fromLocalFile(clips[2])});
  ASSERT_EQ(w.Form->RowCount(), 3);
  EXPECT_EQ(w.Cell(0, MainWindow::ColFileName), dir + "/a.mkv");
  EXPECT_EQ(w.Cell(1, MainWindow::ColFileName), dir + "/sub/b.mp4");
  EXPECT_EQ(w.Cell(2, MainWindow::ColFileName), clips[2]);
}

}  // namespace
}  // namespace tellamo::app::testing

namespace tellamo::app::testing {
namespace {

TEST(Queue, DelInTheListRemovesTheSelectedEntry) {
  TWindowFixture w;
  w.Form->AddFiles(ThreeClips());
  w.Form->show();
  w.Form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.Form.get()));
  w.Select(0);
  w.Grid().setFocus();
  QTest::keyClick(&w.Grid(), Qt::Key_Delete);
  EXPECT_EQ(w.Form->RowCount(), 2);
  // Del in a text field of the window edits the text only.
  QComboBox* bitrate = w.Form->Inspector->ComboOf(std::string(rows::VideoBitrate));
  ASSERT_TRUE(bitrate && bitrate->isEditable());
  bitrate->lineEdit()->setFocus();
  bitrate->lineEdit()->setCursorPosition(0);
  QTest::keyClick(bitrate->lineEdit(), Qt::Key_Delete);
  EXPECT_EQ(w.Form->RowCount(), 2);
}

}  // namespace
}  // namespace tellamo::app::testing

// Whole conversions through the window and the real encoder component: progress, the end of the
// run, Pause/Resume, Stop with shutdown, and watermark lines drawn into the converted video.
#include <gtest/gtest.h>

#include <filesystem>

#include <QComboBox>
#include <QLabel>
#include <QStatusBar>

#include "RealWindow.h"
#include "app/SettingsInspector.h"
#include "common/Probe.h"
#include "engine/FFEncode.h"
#include "profiles/SettingsRows.h"

using namespace tellamo;

namespace tellamo::app::testing {
namespace {

using tellamo::testing::MakeMedia;

std::string LongClip() {
  return MakeMedia("app_long.mp4", "-f lavfi -i testsrc=size=320x240:rate=25 -t 20 -c:v mpeg4 -q:v 5");
}

TEST(Convert, TwoCheckedRowsOfThreeAreConvertedWithProgressTo100AndOneEndOfRun) {
  RealWindow w;
  w.Form->AddFiles(ThreeClips());
  ASSERT_EQ(w.Form->RowCount(), 3);
  w.Form->SetRowChecked(1, false);
  w.Convert();
  EXPECT_EQ(w.Form->Controller().rowOfTask(), (std::vector<int>{0, 2}));
  ASSERT_TRUE(w.WaitForIdle());
  EXPECT_EQ(w.Form->Controller().RunsEnded(), 1);
  EXPECT_TRUE(w.Messages.Shown.empty());
  EXPECT_EQ(w.Process(0), 100);
  EXPECT_EQ(w.Process(1), 0);
  EXPECT_EQ(w.Process(2), 100);
  for (int row : {0, 2}) {
    const auto probe = tellamo::testing::Probe(w.Output(row));
    ASSERT_TRUE(probe.ok) << w.Output(row) << ": " << probe.error;
    ASSERT_NE(probe.First("video"), nullptr);
    EXPECT_EQ(probe.First("video")->Codec(), "mpeg4");
    EXPECT_NEAR(probe.Duration(), row == 0 ? 1.0 : 3.0, 0.3);
  }
  EXPECT_FALSE(std::filesystem::exists(w.Output(1)));
  EXPECT_TRUE(w.Power.Requests.empty());
}

// Convert right after adding, before any probe came back: the run opens its files itself, the
// readable ones are converted, the unreadable one fails its row with the run's message alone (it
// stays in the list, where the run put its failure), and the probes still fill the rows in.
TEST(Convert, ConvertRightAfterAddingConvertsWhatCanBeReadAndFailsTheRest) {
  RealWindow w;
  const QString junk = QString::fromStdString(tellamo::testing::TempDir() + "/junk.mp4");
  tellamo::testing::WriteText(junk.toStdString(), "not a video\n");
  const QStringList clips = ThreeClips();
  w.Form->AddFiles({clips[0], junk, clips[2]});
  ASSERT_TRUE(w.Form->AddProbing());
  w.Convert();
  ASSERT_TRUE(w.WaitForIdle());
  ASSERT_TRUE(WaitForAddProbes(*w.Form));
  EXPECT_EQ(w.Form->Controller().RunsEnded(), 1);
  ASSERT_EQ(w.Form->RowCount(), 3);
  for (int row : {0, 2}) {
    EXPECT_EQ(w.Process(row), 100);
    const auto probe = tellamo::testing::Probe(w.Output(row));
    ASSERT_TRUE(probe.ok) << w.Output(row) << ": " << probe.error;
    EXPECT_NEAR(probe.Duration(), row == 0 ? 1.0 : 3.0, 0.3);
  }
  EXPECT_EQ(w.Form->FileList->item(0, MainWindow::ColDuration)->text(), "00:00:01");
  EXPECT_EQ(w.Form->FileList->item(2, MainWindow::ColDuration)->text(), "00:00:03");
  EXPECT_EQ(w.Form->RowState(1), TQueueRowState::Failed);
  EXPECT_EQ(w.Form->RowState(0), TQueueRowState::Finished);
  ASSERT_EQ(w.Messages.Shown.size(), 1u);
  EXPECT_TRUE(w.Messages.Shown[0].Text.startsWith("A file could not be converted:")) << w.Messages.Shown[0].Text.toStdString();
  EXPECT_TRUE(w.Messages.Shown[0].Text.contains(junk));
}

TEST(Convert, PauseHoldsTheRunAndConvertResumesIt) {
  RealWindow w;
  w.Form->AddFiles({QString::fromStdString(LongClip())});
  w.Convert();
  w.Form->Pause();
  EXPECT_TRUE(w.Form->Encoder().Paused());
  w.Convert();
  EXPECT_FALSE(w.Form->Encoder().Paused());
  ASSERT_TRUE(w.WaitForIdle());
  EXPECT_EQ(w.Form->Controller().RunsEnded(), 1);
  EXPECT_EQ(w.Process(0), 100);
  const auto probe = tellamo::testing::Probe(w.Output(0));
  ASSERT_TRUE(probe.ok) << probe.error;
  EXPECT_NEAR(probe.Duration(), 20.0, 0.5);
}

TEST(Convert, StopEndsTheRunAndWithShutdownAsksForPowerOffOnce) {
  RealWindow w;
  w.Form->AddFiles({QString::fromStdString(LongClip()), ThreeClips()[0]});
  w.Form->ShutdownWhenDoneAction->setChecked(true);
  w.Form->ShutdownWhenDoneToggled();
  w.Convert();
  ASSERT_TRUE(w.Form->Encoder().Working());
  w.Form->Stop();
  ASSERT_TRUE(w.WaitForIdle());
  EXPECT_EQ(w.Form->Controller().RunsEnded(), 1);
  EXPECT_EQ(w.Messages.Count("shutdown"), 1);
  ASSERT_EQ(w.Power.Requests.size(), 1u);
  EXPECT_EQ(w.Power.Requests[0].Delay, 100);
  EXPECT_LT(w.Process(0), 100);
  // The file that was converting shows "Stopped", the one after it "Skipped", the status bar
  // "Stopped"; a stop is not a failure.
  auto status = [&](int row) { return w.Form->FileList->item(row, MainWindow::ColProcess)->text(); };
  EXPECT_TRUE(status(0).startsWith("Stopped at 00:00:")) << status(0).toStdString();
  EXPECT_TRUE(status(0).contains(" of 00:00:")) << status(0).toStdString();
  EXPECT_EQ(status(1), "Skipped");
  EXPECT_TRUE(w.Form->statusBar()->findChild<QLabel*>("runStatus")->text().contains("  Stopped: "));
  EXPECT_EQ(w.Messages.Shown.size(), 1u);
}

TEST(Convert, WatermarkLinesAreDrawnIntoTheConvertedVideo) {
  RealWindow w;
  const std::string black =
      MakeMedia("app_black.mp4", "-f lavfi -i color=black:size=160x120:rate=25 -t 1 -c:v mpeg4 -q:v 2");
  w.Form->AddFiles({QString::fromStdString(black)});
  WatermarkLine line;
  line.text = "WW";
  line.font.Size = 20;
  line.font.Bold = true;
  line.font.Color = 0xFFFFFF;
  line.sourcePos = {80, 60};
  w.Form->Queue().effects[0].lines = {line};
  w.Form->Queue().effects[0].hasWatermarks = true;
  w.Convert();
  ASSERT_TRUE(w.WaitForIdle());
  int width = 0, height = 0;
  const std::vector<uint8_t> rgb = tellamo::testing::DecodeFrame(w.Output(0), 0.5, "gray", &width, &height);
  ASSERT_EQ(width, 160);
  ASSERT_EQ(height, 120);
  auto bright = [&](int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += rgb[static_cast<size_t>(y * width + x)] > 160;
    return n;
  };
  EXPECT_GT(bright(80, 60, 160, 100), 30);  // the text, from its top-left on
  EXPECT_EQ(bright(0, 0, 70, 120), 0);      // nothing left of it
  EXPECT_EQ(bright(0, 0, 160, 52), 0);      // nothing above it
}

TEST(Convert, AFileThatVanishedAfterAddingFailsAsNoLongerThere) {
  RealWindow w;
  const std::string dir = tellamo::testing::TempDir();
  std::filesystem::copy_file(ThreeClips()[0].toStdString(), dir + "/gone.mp4");
  w.Form->AddFiles({QString::fromStdString(dir + "/gone.mp4"), ThreeClips()[1]});
  ASSERT_TRUE(WaitForAddProbes(*w.Form));
  ASSERT_EQ(w.Form->RowCount(), 2);
  std::filesystem::remove(dir + "/gone.mp4");
  const int64_t openedBefore = TCustomEncoder::InputOpenings();
  w.Convert();
  EXPECT_EQ(w.Form->Controller().rowOfTask(), (std::vector<int>{1}));
  ASSERT_TRUE(w.WaitForIdle());
  // The file that is there was opened once, ahead of its task, which took it over.
  EXPECT_EQ(TCustomEncoder::InputOpenings() - openedBefore, 1);
  QTableWidgetItem* cell = w.Form->FileList->item(0, MainWindow::ColProcess);
  EXPECT_EQ(cell->data(TProgressDelegate::StateRole).toInt(), TProgressDelegate::Failed);
  EXPECT_EQ(w.Form->RowState(0), TQueueRowState::Failed);
  EXPECT_TRUE(cell->text().startsWith("Failed: ")) << cell->text().toStdString();
  EXPECT_TRUE(cell->toolTip().contains("is no longer there")) << cell->toolTip().toStdString();
  EXPECT_EQ(w.Process(1), 100);
  EXPECT_EQ(w.Form->Controller().RunsEnded(), 1);
  // One message at the end of the run names the file and the reason.
  ASSERT_EQ(w.Messages.Shown.size(), 1u);
  EXPECT_TRUE(w.Messages.Shown[0].Text.startsWith(QString::fromStdString("A file could not be converted:\n\n" + dir +
                                                                        "/gone.mp4: ")))
      << w.Messages.Shown[0].Text.toStdString();
}

// A DVD preset's output has what the inspector shows for it: AC3 audio and the PAL DVD size.
TEST(Convert, ADvdPresetGivesWhatTheInspectorShows) {
  RealWindow w;
  w.ChoosePreset("DVD", "/DVD PAL.xml");
  EXPECT_EQ(w.Form->Inspector->ComboOf(std::string(rows::AudioCodec))->currentText(), "AC3");
  EXPECT_EQ(w.Form->Inspector->ComboOf(std::string(rows::VideoSize))->currentText(), "720x576");
  EXPECT_EQ(w.Form->Inspector->ComboOf(std::string(rows::FrameRate))->currentText(), "25 fps");
  w.Form->AddFiles({QString::fromStdString(tellamo::testing::VideoAudioMp4())});
  w.Convert();
  ASSERT_TRUE(w.WaitForIdle());
  ASSERT_EQ(w.Process(0), 100) << w.Form->FileList->item(0, MainWindow::ColProcess)->toolTip().toStdString();
  const auto probe = tellamo::testing::Probe(w.Output(0));
  ASSERT_TRUE(probe.ok) << probe.error;
  ASSERT_NE(probe.First("audio"), nullptr);
  EXPECT_EQ(probe.First("audio")->Codec(), "ac3");
  ASSERT_NE(probe.First("video"), nullptr);
  EXPECT_EQ(probe.First("video")->Codec(), "mpeg2video");
  EXPECT_EQ(probe.First("video")->Int("width"), 720);
  EXPECT_EQ(probe.First("video")->Int("height"), 576);
}

}  // namespace
}  // namespace tellamo::app::testing

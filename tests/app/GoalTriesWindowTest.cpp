// A quality floor and a size cap in window runs: an output below the floor is encoded again on
// the window's engine until it reaches it (or the best try is kept and the row says so), an
// output over the cap again until it fits, and a cap that cannot be met fails the row before
// anything is encoded. The tries are listed in the log.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "RealWindow.h"
#include "app/LogPanel.h"
#include "app/RunChoicesMenu.h"
#include "common/Probe.h"
#include "profiles/SettingsRows.h"

using namespace tellamo;

namespace tellamo::app::testing {
namespace {

namespace fs = std::filesystem;
using tellamo::testing::HiddenFiles;
using tellamo::testing::MakeMedia;

// A lossless 2 s moving clip: what the encoder gets is the decoded source.
std::string MotionSource() {
  return MakeMedia("app-goals-motion.mkv", "-f lavfi -i testsrc2=size=320x240:rate=25 -t 2 -pix_fmt yuv420p -c:v ffv1");
}
// 3 s of noise with sound, as the command line's cap test uses.
std::string NoiseClip() {
  return MakeMedia("app-goals-noise.mp4",
                   "-f lavfi -i color=c=gray:size=320x240:rate=25,noise=alls=40:allf=t+u -f lavfi -i sine=frequency=440 "
                   "-t 3 -c:v libx264 -crf 10 -c:a aac");
}

// A window converting the motion clip with H.264 at CRF 44, a poor quality that a floor lifts.
struct PoorQualityWindow : RealWindow {
  PoorQualityWindow() {
    ChoosePreset("Matroska", "/MKV H.264 Opus.xml");
    TSettingsRows& rows = Form->Session().Rows();
    EXPECT_TRUE(rows.SetValue(rows::Quality, "44"));
    EXPECT_TRUE(rows.SetValue(rows::Speed, "veryfast"));
    Form->AddFiles({QString::fromStdString(MotionSource())});
  }
  double Ssim() { return Form->FileList->item(0, MainWindow::ColQuality)->text().toDouble(); }
  QString Status() { return Form->FileList->item(0, MainWindow::ColProcess)->text(); }
};

TEST(GoalTriesInTheWindow, AFloorIsReachedOnALaterTryOrTheBestTryIsKept) {
  double first = 0;
  {
    PoorQualityWindow w;
    w.Convert();
    ASSERT_TRUE(w.WaitForIdle(120000));
    ASSERT_EQ(w.Form->RowState(0), TQueueRowState::Finished);
    first = w.Ssim();
    ASSERT_GT(first, 0.3);
    ASSERT_LT(first, 0.97);
  }
  char reachable[32];
  std::snprintf(reachable, sizeof reachable, "%.3f", first + (1 - first) * 0.25);
  const struct {
    const char* Floor;
    bool Reached;
  } cases[] = {{reachable, true}, {"0.999", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Floor);
    PoorQualityWindow w;
    ASSERT_TRUE(w.Form->RunChoices->SetMinSsimText(c.Floor));
    w.Convert();
    ASSERT_TRUE(w.WaitForIdle(240000));
    const std::string output = w.Output(0);
    ASSERT_TRUE(fs::exists(output)) << w.Status().toStdString();
    const double kept = w.Ssim();
    EXPECT_GT(kept, first);
    EXPECT_NEAR(tellamo::testing::OracleSsim(output, MotionSource()), kept, 0.006);
    const QString log = w.Form->LogPanel->Text();
    EXPECT_TRUE(log.contains(" tries\n  try 1: SSIM ")) << log.toStdString();
    if (c.Reached) {
      EXPECT_EQ(w.Form->RowState(0), TQueueRowState::Finished) << w.Status().toStdString();
      EXPECT_GE(kept, std::atof(c.Floor));
    } else {
      char message[96];
      std::snprintf(message, sizeof message, "finished, but below the quality floor (SSIM %.3f < 0.999)", kept);
      EXPECT_EQ(w.Status().toStdString(), message);
      EXPECT_EQ(w.Form->RowState(0), TQueueRowState::Failed);
      EXPECT_TRUE(log.contains("3 tries")) << log.toStdString();
    }
    // No try is left beside the kept output.
    EXPECT_TRUE(HiddenFiles(fs::path(output).parent_path().string()).empty());
  }
}

TEST(GoalTriesInTheWindow, ACapHoldsAndAnImpossibleOneFailsBeforeEncoding) {
  const struct {
    const char* Cap;
    int64_t Bytes;
    bool Possible;
  } cases[] = {{"300K", 300000, true}, {"20K", 20000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Cap);
    RealWindow w;
    w.ChoosePreset("Web", "/Discord 10 MB.xml");
    ASSERT_TRUE(w.Form->Session().Rows().SetValue(rows::Speed, "veryfast"));
    ASSERT_TRUE(w.Form->RunChoices->SetMaxSizeText(c.Cap));
    w.Form->AddFiles({QString::fromStdString(NoiseClip())});
    w.Convert();
    ASSERT_TRUE(w.WaitForIdle(240000));
    const QString status = w.Form->FileList->item(0, MainWindow::ColProcess)->toolTip();
    if (c.Possible) {
      ASSERT_EQ(w.Form->RowState(0), TQueueRowState::Finished) << status.toStdString();
      const auto bytes = static_cast<int64_t>(fs::file_size(w.Output(0)));
      EXPECT_LE(bytes, c.Bytes);
      EXPECT_GE(bytes, c.Bytes * 3 / 4);
      EXPECT_TRUE(HiddenFiles(w.Destination.toStdString()).empty());
    } else {
      EXPECT_EQ(w.Form->RowState(0), TQueueRowState::Failed);
      EXPECT_TRUE(status.contains("a size cap of 20000 bytes cannot be met: the smallest size that could work is "))
          << status.toStdString();
      // Nothing was encoded: the destination holds no file at all.
      EXPECT_TRUE(!fs::exists(w.Destination.toStdString()) || fs::is_empty(w.Destination.toStdString()));
    }
  }
}

}  // namespace
}  // namespace tellamo::app::testing

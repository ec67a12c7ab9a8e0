// What the command line does for real sources, the window does too: a subtitle file beside the
// film goes into the output as a track of its own, and loudness normalisation measures each
// file's sound while the run prepares its files and brings the output to the target; the
// output's quality figure shows in its column.
#include <gtest/gtest.h>

#include <filesystem>

#include "RealWindow.h"
#include "common/Probe.h"
#include "profiles/SettingsRows.h"

using namespace tellamo;

namespace tellamo::app::testing {
namespace {

namespace fs = std::filesystem;
using tellamo::testing::MakeMedia;

// A film whose sound is far too quiet (-40 dB below full scale), 3 s.
std::string QuietFilm() {
  return MakeMedia("app_quiet_film.mp4",
                   "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=500:sample_rate=48000 -t 3 "
                   "-af volume=-40dB -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 96k -ac 2 -shortest");
}

TEST(SourcesInTheWindow, SubtitlesBesideTheFilmAndLoudnessReachTheOutput) {
  RealWindow w;
  w.ChoosePreset("Matroska", "/MKV H.264 Opus.xml");
  TSettingsRows& rows = w.Form->Session().Rows();
  rows.SetChecked(rows::Loudness, true);
  ASSERT_TRUE(rows.SetValue(rows::LoudnessTarget, "-16"));

  const std::string dir = tellamo::testing::TempDir();
  const std::string film = dir + "/evening film.mp4";
  fs::copy_file(QuietFilm(), film);
  tellamo::testing::WriteText(dir + "/evening film.en.srt",
                              "1\n00:00:00,500 --> 00:00:02,000\nGood evening.\n\n");
  const double before = tellamo::testing::IntegratedLoudness(film);
  ASSERT_LT(before, -45);

  w.Form->AddFiles({QString::fromStdString(film)});
  w.Convert();
  ASSERT_TRUE(w.WaitForIdle(120000));
  ASSERT_EQ(w.Form->RowState(0), TQueueRowState::Finished);
  const auto probe = tellamo::testing::Probe(w.Output(0));
  ASSERT_TRUE(probe.ok) << probe.error;
  ASSERT_EQ(probe.Count("subtitle"), 1);
  const auto* subtitle = probe.First("subtitle");
  EXPECT_EQ(subtitle->Codec(), "subrip");
  EXPECT_EQ(subtitle->tags.count("language") ? subtitle->tags.at("language") : std::string(), "eng");
  EXPECT_NEAR(tellamo::testing::IntegratedLoudness(w.Output(0)), -16.0, 1.0);
  // The quality figure of the output, in its own column.
  const QTableWidgetItem* quality = w.Form->FileList->item(0, MainWindow::ColQuality);
  ASSERT_NE(quality, nullptr);
  EXPECT_TRUE(quality->text().startsWith("0.9")) << quality->text().toStdString();
  EXPECT_EQ(quality->text().size(), 5) << quality->text().toStdString();
  EXPECT_TRUE(quality->toolTip().startsWith("SSIM " + quality->text() + ", PSNR ")) << quality->toolTip().toStdString();
  EXPECT_TRUE(quality->toolTip().contains(" dB\nWorst second: SSIM 0.")) << quality->toolTip().toStdString();
}

}  // namespace
}  // namespace tellamo::app::testing

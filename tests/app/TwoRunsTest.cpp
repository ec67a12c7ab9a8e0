// Outputs aimed at a size through the window: two runs per row (the encoder's two passes, or a
// measuring first run for AV1), one bar across both, the first run's files in a private folder
// that goes, and a stop or a failure of the first run leaves no output behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "RealWindow.h"
#include "app/LogPanel.h"
#include "common/Probe.h"
#include "profiles/SettingsRows.h"

namespace fs = std::filesystem;

namespace tellamo::app::testing {
namespace {

using tellamo::testing::MakeMedia;

// 20 s of a busy 720p picture with sound, enough for the encoders to spend a size of a megabyte
// or two.
std::string TwentySeconds() {
  return MakeMedia("app_size_720p_20s.mp4",
                   "-f lavfi -i testsrc2=size=1280x720:rate=10 -f lavfi -i sine=frequency=440:sample_rate=44100 "
                   "-t 20 -c:v libx264 -preset ultrafast -crf 30 -pix_fmt yuv420p -c:a aac -ac 2 -shortest");
}

// The program's temporary folder is the test's own while it lives, so that what the first runs
// leave there can be seen.
class TTemporaryFolder {
 public:
  TTemporaryFolder() : FPath(tellamo::testing::TempDir()) {
    if (const char* old = std::getenv("TMPDIR")) FOld = old, FHadOld = true;
    ::setenv("TMPDIR", FPath.c_str(), 1);
  }
  ~TTemporaryFolder() {
    if (FHadOld)
      ::setenv("TMPDIR", FOld.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }
  const std::string& Path() const { return FPath; }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(FPath)) names.push_back(entry.path().string());
    return names;
  }

 private:
  std::string FPath;
  std::string FOld;
  bool FHadOld = false;
};

std::vector<std::string> FilesIn(const QString& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.toStdString())) names.push_back(entry.path().filename().string());
  return names;
}

void AimAt(RealWindow& w, const char* megabytes) {
  TSettingsRows& rows = w.Form->Session().Rows();
  ASSERT_TRUE(rows.SetValue(rows::RateControl, "Size"));
  ASSERT_TRUE(rows.SetValue(rows::TargetSize, megabytes));
}

// Runs the event loop until the run has ended, noting every percent the row showed.
bool WaitNotingPercents(RealWindow& w, int row, std::vector<int>& seen) {
  const auto busy = [&w] { return w.Form->Encoder().Working() || w.Form->Controller().Preparing(); };
  for (int round = 0; round < 200000 && busy(); ++round) {
    CheckSynchronize(5);
    QApplication::processEvents();
    const int percent = w.Process(row);
    if (seen.empty() || seen.back() != percent) seen.push_back(percent);
  }
  const int percent = w.Process(row);
  if (seen.empty() || seen.back() != percent) seen.push_back(percent);
  return !busy();
}

struct TSizeCase {
  const char* name;
  const char* category;
  const char* preset;
  const char* megabytes;
  long long bytes;
};

void PrintTo(const TSizeCase& c, std::ostream* out) { *out << c.name; }

class WindowTargetSize : public ::testing::TestWithParam<TSizeCase> {};

TEST_P(WindowTargetSize, LandsBetween85And100PercentWithOneBarAcrossBothRuns) {
  const TSizeCase& c = GetParam();
  TTemporaryFolder temporary;
  RealWindow w;
  w.ChoosePreset(c.category, c.preset);
  AimAt(w, c.megabytes);
  w.Form->AddFiles({QString::fromStdString(TwentySeconds())});
  w.Convert();
  std::vector<int> seen;
  ASSERT_TRUE(WaitNotingPercents(w, 0, seen));
  EXPECT_EQ(w.Form->Controller().RunsEnded(), 1) << "the two runs are one run for the window";
  EXPECT_TRUE(w.Messages.Shown.empty()) << w.Messages.Shown.front().Text.toStdString();
  ASSERT_EQ(w.Process(0), 100) << w.Form->FileList->item(0, MainWindow::ColProcess)->toolTip().toStdString();
  // The bar never goes back: the second run starts where the first one ended.
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]) << "percents seen: " << i;

  const std::string out = w.Output(0);
  const auto bytes = static_cast<long long>(fs::file_size(out));
  EXPECT_LE(bytes, c.bytes);
  EXPECT_GE(bytes, c.bytes * 85 / 100);
  const auto probe = tellamo::testing::Probe(out);
  ASSERT_TRUE(probe.ok) << probe.error;
  EXPECT_NEAR(probe.Duration(), 20.0, 0.5);
  EXPECT_EQ(probe.Count("audio"), 1);
  // Only the output is left: no statistics beside it, nothing in the temporary folder.
  EXPECT_EQ(FilesIn(w.Destination), std::vector<std::string>{fs::path(out).filename().string()});
  EXPECT_TRUE(temporary.Entries().empty()) << temporary.Entries().front();
}

INSTANTIATE_TEST_SUITE_P(Presets, WindowTargetSize,
                         ::testing::Values(TSizeCase{"H264TwoPasses", "General", "/H.264 720p Fast.xml", "1.4", 1400000},
                                           TSizeCase{"Av1MeasuredFirstRun", "Matroska", "/MKV AV1 Opus.xml", "1.4",
                                                     1400000}),
                         [](const auto& info) { return std::string(info.param.name); });

// Stop while the first runs go: no output, no partial file, no statistics, and the row says
// Stopped, the one that had not begun Skipped.
TEST(WindowTwoRuns, StopDuringTheFirstRunLeavesNothing) {
  TTemporaryFolder temporary;
  RealWindow w;
  w.ChoosePreset("General", "/H.264 720p Fast.xml");
  AimAt(w, "1.4");
  w.Form->AddFiles({QString::fromStdString(TwentySeconds()), ThreeClips()[0]});
  w.Convert();
  ASSERT_TRUE(w.Form->Encoder().Working());
  w.Form->Stop();
  ASSERT_TRUE(w.WaitForIdle());
  EXPECT_EQ(w.Form->Controller().RunsEnded(), 1);
  auto status = [&](int row) { return w.Form->FileList->item(row, MainWindow::ColProcess)->text(); };
  EXPECT_EQ(status(0), "Stopped");
  EXPECT_EQ(status(1), "Skipped");
  EXPECT_TRUE(FilesIn(w.Destination).empty()) << FilesIn(w.Destination).front();
  EXPECT_TRUE(temporary.Entries().empty()) << temporary.Entries().front();
}

// Between the two runs the files are prepared again; Stop then ends the run: the rows whose first
// run was done say Stopped, nothing more starts and the private folders go.
TEST(WindowTwoRuns, StopWhileTheSecondRunsArePreparedEndsTheRun) {
  TTemporaryFolder temporary;
  TWindowFixture w;
  TSettingsRows& rows = w.Form->Session().Rows();
  auto& cat = w.Form->Session().Catalogue();
  ASSERT_TRUE(cat.SelectCategory("General"));
  for (size_t i = 0; i < cat.xmlfilelist().size(); ++i)
    if (cat.xmlfilelist()[i].ends_with("/H.264 720p Fast.xml")) w.Form->ChoosePreset(static_cast<int>(i));
  ASSERT_TRUE(rows.SetValue(rows::RateControl, "Size"));
  ASSERT_TRUE(rows.SetValue(rows::TargetSize, "1.4"));
  w.Form->AddFiles({ThreeClips()[0], ThreeClips()[1]});
  w.Form->SetDestination(QString::fromStdString(tellamo::testing::TempDir()));
  w.Convert();
  ASSERT_EQ(w.Encoder.Tasks.size(), 2u);
  EXPECT_FALSE(temporary.Entries().empty()) << "the first runs have their private folders";
  w.Encoder.HoldPreparations();
  w.Encoder.FinishRun();  // the first runs are done
  EXPECT_TRUE(w.Form->Controller().Preparing());
  EXPECT_EQ(w.Process(0), 50);
  w.Form->Stop();
  w.Encoder.ReleasePreparations();
  EXPECT_FALSE(w.Form->Controller().Preparing());
  EXPECT_EQ(w.Encoder.StartCalls, 1) << "no second run starts";
  EXPECT_EQ(w.Form->Controller().RunsEnded(), 1);
  EXPECT_EQ(w.Status(0), "Stopped");
  EXPECT_EQ(w.Status(1), "Stopped");
  EXPECT_NE(w.Form->RowState(0), TQueueRowState::Finished);
  EXPECT_TRUE(temporary.Entries().empty()) << temporary.Entries().front();
  EXPECT_TRUE(w.Messages.Shown.empty()) << w.Messages.Shown.front().Text.toStdString();
}

// A first run that fails fails its row with the reason; its output is never begun.
TEST(WindowTwoRuns, AFailedFirstRunFailsTheRow) {
  TTemporaryFolder temporary;
  RealWindow w;
  w.ChoosePreset("Matroska", "/MKV AV1 Opus.xml");
  AimAt(w, "1.4");
  w.Form->AddFiles({QString::fromStdString(TwentySeconds())});
  w.Convert();
  ASSERT_TRUE(w.Form->Encoder().Working());
  // The first run's private folder vanishes under it: it cannot write what it measures.
  for (const auto& entry : fs::directory_iterator(temporary.Path())) fs::remove_all(entry.path());
  ASSERT_TRUE(w.WaitForIdle());
  QTableWidgetItem* cell = w.Form->FileList->item(0, MainWindow::ColProcess);
  EXPECT_EQ(cell->data(TProgressDelegate::StateRole).toInt(), TProgressDelegate::Failed);
  EXPECT_TRUE(cell->toolTip().contains("first pass")) << cell->toolTip().toStdString();
  ASSERT_EQ(w.Messages.Shown.size(), 1u);
  EXPECT_TRUE(w.Messages.Shown[0].Text.contains("first pass")) << w.Messages.Shown[0].Text.toStdString();
  EXPECT_TRUE(FilesIn(w.Destination).empty()) << FilesIn(w.Destination).front();
  EXPECT_TRUE(temporary.Entries().empty());
}

// A size the output cannot keep to (nothing of it is left for the picture) is not passed over in
// silence: the output is kept and the log says it is above the size.
TEST(WindowTwoRuns, AnOutputAboveTheSizeIsSaidInTheLog) {
  RealWindow w;
  w.ChoosePreset("Matroska", "/MKV AV1 Opus.xml");
  AimAt(w, "0.1");
  ASSERT_TRUE(w.Form->Session().Rows().SetValue(rows::Speed, "12"));
  w.Form->AddFiles({QString::fromStdString(TwentySeconds())});
  w.Convert();
  ASSERT_TRUE(w.WaitForIdle());
  ASSERT_EQ(w.Process(0), 100) << w.Form->FileList->item(0, MainWindow::ColProcess)->toolTip().toStdString();
  const auto bytes = static_cast<long long>(fs::file_size(w.Output(0)));
  ASSERT_GT(bytes, 100000);
  const QString said = QString::fromStdString(w.Output(0) + ": " + std::to_string(bytes) +
                                              " bytes is above the target size of 100000 bytes");
  EXPECT_EQ(w.Form->LogPanel->Text().count(said), 1) << w.Form->LogPanel->Text().toStdString();
}

}  // namespace
}  // namespace tellamo::app::testing

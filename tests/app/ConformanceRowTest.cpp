// A finished row's output is checked against the preset's target after the conversion: the tool
// tip says whether it fits, a row whose output does not fit says so, and the output is kept.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QTableWidget>
#include <chrono>
#include <filesystem>
#include <thread>

#include "AppTestSupport.h"
#include "app/OutputCheck.h"
#include "app/RunController.h"

using namespace tellamo;

namespace tellamo::app::testing {
namespace {

namespace fs = std::filesystem;

// H.264 Main with 48 kHz AAC in MP4: within every limit of the shipped Apple TV 1080p preset.
std::string FittingClip() {
  return tellamo::testing::MakeMedia(
      "app_conformance_fit.mp4",
      "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 -ac 2 -c:v libx264 "
      "-preset veryfast -profile:v main -pix_fmt yuv420p -c:a aac -shortest");
}

// MPEG-4 Part 2 video, which that preset's target does not take.
std::string UnfitClip() {
  return tellamo::testing::MakeMedia("app_conformance_unfit.mp4",
                                     "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=sample_rate=48000 "
                                     "-t 1 -ac 2 -c:v mpeg4 -c:a aac -shortest");
}

// Serves the window's queued calls until `ready` holds (bounded, for a broken program).
bool ServeUntil(const std::function<bool()>& ready) {
  for (int i = 0; i < 1000 && !ready(); ++i) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ready();
}

TEST(ConformanceRow, FinishedRowsSayWhetherTheirOutputFitsAndKeepIt) {
  TWindowFixture w;
  const TPresetLimits limits = w.Form->Session().Settings().Limits();
  ASSERT_FALSE(limits.Empty()) << "the first shipped preset names its target";
  const QStringList clips = ThreeClips();
  w.Form->AddFiles(clips);
  w.Form->SetDestination(QString::fromStdString(tellamo::testing::TempDir()));
  w.Convert();
  ASSERT_EQ(w.Encoder.Tasks.size(), 3u);
  // What the conversions would have written; the third output never appears (nothing to check).
  const std::string fitting = w.Encoder.Tasks[0].Output, unfit = w.Encoder.Tasks[1].Output;
  fs::copy_file(FittingClip(), fitting);
  fs::copy_file(UnfitClip(), unfit);
  w.Encoder.FinishRun();  // the run's end takes the tasks away

  auto tip = [&](int row) { return w.Grid().item(row, MainWindow::ColProcess)->toolTip(); };
  ASSERT_TRUE(ServeUntil([&] { return !tip(0).isEmpty() && !tip(1).isEmpty(); })) << tip(0).toStdString();
  const QString target = QString::fromStdString(limits.Target);
  EXPECT_TRUE(tip(0).startsWith("fits " + target + ": H.264 Main@")) << tip(0).toStdString();
  EXPECT_TRUE(tip(0).endsWith("320x240, 25 fps \u2713")) << tip(0).toStdString();
  EXPECT_EQ(w.Status(0), "100 %");
  EXPECT_EQ(w.Status(1), "Done, does not fit " + target);
  EXPECT_TRUE(tip(1).startsWith("does not fit " + target + ": video codec mpeg4 is not h264")) << tip(1).toStdString();
  EXPECT_TRUE(tip(1).contains("The output is kept: " + QString::fromStdString(unfit)));
  EXPECT_FALSE(w.Failed(1));
  EXPECT_TRUE(fs::exists(unfit));
  EXPECT_EQ(w.Status(2), "100 %");
  EXPECT_EQ(tip(2), "");
  EXPECT_TRUE(w.Messages.Shown.empty());
  // The Fits column: the target, or the first limit broken; nothing for an output not checked.
  EXPECT_EQ(w.Cell(0, MainWindow::ColFits), "✓");
  EXPECT_EQ(w.Grid().item(0, MainWindow::ColFits)->toolTip(), tip(0));
  EXPECT_EQ(w.Cell(1, MainWindow::ColFits), "✗ video codec mpeg4 is not h264");
  EXPECT_EQ(w.Grid().item(1, MainWindow::ColFits)->toolTip(), tip(1).section('\n', 0, 0));
  EXPECT_EQ(w.Cell(2, MainWindow::ColFits), "");
  // The Output column names each output with its size once it is on disk.
  EXPECT_TRUE(w.Cell(1, MainWindow::ColOutput).startsWith(QFileInfo(QString::fromStdString(unfit)).fileName() + " · "))
      << w.Cell(1, MainWindow::ColOutput).toStdString();
  EXPECT_EQ(w.Form->RowOutputFile(1), QString::fromStdString(unfit));
}

TEST(ConformanceRow, ResultsArriveOnTheMainThreadAndNotAfterTheCheckerIsGone) {
  TPresetLimits limits;
  limits.Target = "T";
  limits.VideoCodecs = {"h264"};
  std::vector<std::function<void()>> posted;
  std::mutex lock;
  auto post = [&](std::function<void()> call) {
    std::lock_guard<std::mutex> guard(lock);
    posted.push_back(std::move(call));
  };
  auto take = [&] {
    std::lock_guard<std::mutex> guard(lock);
    return posted.size();
  };
  std::vector<std::string> seen;
  {
    TOutputChecker checker(post);
    checker.Check(FittingClip(), limits, [&](const TConformanceResult& r) { seen.push_back(r.Summary); });
    checker.Check(UnfitClip(), limits, [&](const TConformanceResult& r) { seen.push_back(r.Summary); });
    ASSERT_TRUE(ServeUntil([&] { return take() == 2; }));
    EXPECT_TRUE(seen.empty());  // nothing runs until the main thread serves the calls
    posted[0]();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].rfind("fits T: H.264", 0), 0u) << seen[0];
  }
  posted[1]();  // the checker is gone: its result is dropped
  EXPECT_EQ(seen.size(), 1u);

  // Without a way to post, the check runs at once.
  TOutputChecker direct(nullptr);
  direct.Check(UnfitClip(), limits, [&](const TConformanceResult& r) { seen.push_back(r.Summary); });
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], "does not fit T: video codec mpeg4 is not h264");
}

}  // namespace
}  // namespace tellamo::app::testing

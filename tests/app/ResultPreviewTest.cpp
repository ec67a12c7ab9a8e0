// "Preview result": five seconds from the middle converted into a temporary folder with the
// settings and effects, nothing in the destination, and the estimate of the whole file's size.
#include <gtest/gtest.h>

#include <filesystem>

#include "RealWindow.h"
#include "app/ResultPreview.h"
#include "common/Probe.h"

using namespace tellamo;

namespace tellamo::app::testing {
namespace {

namespace fs = std::filesystem;

TEST(ResultPreview, TheSpanAndTheEstimate) {
  const struct {
    int64_t FileUs, Start, Length;
  } spans[] = {{60'000'000, 27'500'000, 5'000'000}, {5'000'000, 0, 5'000'000}, {3'000'000, 0, 3'000'000},
               {8'000'000, 1'500'000, 5'000'000}, {-1, 0, 5'000'000}};
  for (const auto& c : spans) {
    int64_t start = -7, length = -7;
    ResultPreviewSpan(c.FileUs, start, length);
    EXPECT_EQ(start, c.Start) << c.FileUs;
    EXPECT_EQ(length, c.Length) << c.FileUs;
  }
  EXPECT_EQ(EstimatedOutputBytes(500'000, 5'000'000, 60'000'000), 6'000'000);
  EXPECT_EQ(EstimatedOutputBytes(123, 3'000'000, 3'000'000), 123);
  EXPECT_EQ(EstimatedOutputBytes(0, 5'000'000, 60'000'000), 0);
  EXPECT_EQ(EstimatedOutputBytes(100, 0, 60'000'000), 0);
  EXPECT_EQ(EstimatedOutputBytes(100, 5'000'000, -1), 0);
  EXPECT_EQ(EstimatedOutputBytes(INT64_MAX / 2, 1, 1'000'000), INT64_MAX);
}

TEST(ResultPreview, FiveSecondsFromTheMiddleGoToATemporaryFolderNotTheDestination) {
  RealWindow w;
  const std::string clip = tellamo::testing::MakeMedia(
      "preview_20s.mp4", "-f lavfi -i testsrc=size=320x240:rate=25 -t 20 -c:v mpeg4 -q:v 3");
  w.Form->AddFiles({QString::fromStdString(clip)});
  FileEffects& effects = w.Form->Queue().effects[0];
  effects.hasCrop = true;
  effects.cropTopLeft = {0, 0};
  effects.cropWidth = 160;
  effects.cropHeight = 120;
  const TResultPreview p = w.Form->PreviewResult(0);
  ASSERT_TRUE(p.Error.empty()) << p.Error;
  EXPECT_EQ(p.ClipStartUs, 7'500'000);
  EXPECT_EQ(p.ClipUs, 5'000'000);
  EXPECT_TRUE(p.Output.starts_with(p.Folder + "/")) << p.Output;
  EXPECT_FALSE(p.Output.starts_with(w.Destination.toStdString()));
  EXPECT_FALSE(fs::exists(w.Destination.toStdString()) && !fs::is_empty(w.Destination.toStdString()))
      << "something landed in the destination";
  const auto probe = tellamo::testing::Probe(p.Output);
  ASSERT_TRUE(probe.ok) << probe.error;
  EXPECT_NEAR(probe.Duration(), 5.0, 0.3);
  ASSERT_NE(probe.First("video"), nullptr);
  EXPECT_EQ(probe.First("video")->Int("width"), 160) << "the crop applies";
  ASSERT_EQ(w.Opened.size(), 1u);
  EXPECT_EQ(w.Opened[0].toLocalFile().toStdString(), p.Output);
  EXPECT_EQ(p.OutputBytes, static_cast<int64_t>(fs::file_size(p.Output)));
  EXPECT_EQ(p.EstimatedBytes, p.OutputBytes * 4);
  ASSERT_FALSE(w.Messages.Shown.empty());
  EXPECT_TRUE(w.Messages.Shown.back().Text.contains("Estimated output size for the whole file: "));
  // The temporary folder goes with the window.
  const std::string folder = p.Folder;
  w.Form.reset();
  EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
}  // namespace tellamo::app::testing

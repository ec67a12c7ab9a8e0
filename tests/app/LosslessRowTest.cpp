// A finished row of a lossless output says whether it was proven lossless; a row whose output
// differs from what its encoder got has failed, with the engine's message.
#include <gtest/gtest.h>

#include "AppTestSupport.h"

using namespace tellamo;

namespace tellamo::app::testing {
namespace {

TEST(LosslessRow, RowsSayTheLosslessResult) {
  TWindowFixture w;
  w.Form->AddFiles(ThreeClips());
  w.Form->SetDestination(QString::fromStdString(tellamo::testing::TempDir()));
  w.Convert();
  ASSERT_EQ(w.Encoder.Tasks.size(), 3u);
  const auto end = [&w](int task, const char* lossless, const std::string& failure) {
    TTerminateInfo info;
    info.TaskIndex = task;
    info.Finished = failure.empty();
    info.Exception = !failure.empty();
    info.ExceptionMsg = failure;
    info.Lossless = lossless;
    w.Encoder.OnTerminate(info);
  };
  end(0, "verified", "");
  end(1, "not lossless: cropped", "");
  end(2, "differs at frame 3", "out.mkv: not lossless: the output differs at frame 3 from what its encoder got");
  w.Encoder.Terminate(-1, true);

  const auto tip = [&](int row) { return w.Grid().item(row, MainWindow::ColProcess)->toolTip(); };
  EXPECT_EQ(w.Status(0), "Done, lossless: verified");
  EXPECT_TRUE(tip(0).contains("lossless: verified")) << tip(0).toStdString();
  EXPECT_FALSE(w.Failed(0));
  EXPECT_EQ(w.Status(1), "Done, not lossless: cropped");
  EXPECT_FALSE(w.Failed(1));
  EXPECT_TRUE(w.Failed(2));
  EXPECT_NE(w.Status(2).indexOf("Done"), 0);
}

}  // namespace
}  // namespace tellamo::app::testing

// "Join Checked Files into One" (tellamo-cli --join with the loaded preset) and "Start at…" (a run
// that starts at a time of day).
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QStatusBar>

#include "RealWindow.h"
#include "app/RunScheduler.h"
#include "common/Probe.h"

using namespace tellamo;

namespace tellamo::app::testing {
namespace {

TEST(Join, TheCheckedFilesBecomeOneOutput) {
  RealWindow w;
  w.Form->AddFiles(ThreeClips());
  ASSERT_TRUE(WaitForAddProbes(*w.Form));
  w.Form->SetRowChecked(1, false);
  w.Form->JoinChecked();
  ASSERT_TRUE(w.Form->Joining());
  ASSERT_TRUE(Await([&] { return !w.Form->Joining(); }));
  ASSERT_TRUE(w.Form->LastJoin.Converted) << w.Form->LastJoin.Message.toStdString();
  const std::string output = w.Form->LastJoin.Output.toStdString();
  EXPECT_EQ(output, w.Destination.toStdString() + "/app_a.avi");  // named after the first file
  const auto probe = tellamo::testing::Probe(output);
  ASSERT_TRUE(probe.ok) << probe.error;
  EXPECT_NEAR(probe.Duration(), 4.0, 0.3);  // 1 s and 3 s; the unchecked 2 s file is left out
  EXPECT_TRUE(w.Messages.Shown.empty());
  EXPECT_TRUE(w.Form->statusBar()->findChild<QLabel*>("runStatus")->text().startsWith("Joined into app_a.avi"));
}

TEST(Join, OneCheckedFileIsNoJoin) {
  RealWindow w;
  w.Form->AddFiles({ThreeClips()[0]});
  w.Form->JoinChecked();
  EXPECT_FALSE(w.Form->Joining());
  ASSERT_EQ(w.Messages.Shown.size(), 1u);
  EXPECT_TRUE(w.Messages.Shown[0].Text.contains("at least two"));
}

// A start two seconds ahead: nothing converts before it, the run starts then.
TEST(StartAt, TheRunStartsAtTheTime) {
  TWindowFixture w;
  w.Form->AddFiles(ThreeClips());
  ASSERT_TRUE(WaitForAddProbes(*w.Form));
  w.Form->SetDestination(QString::fromStdString(tellamo::testing::TempDir()));
  const QDateTime now = QDateTime::currentDateTime();
  if (now.time() > QTime(23, 59, 50)) GTEST_SKIP() << "too close to midnight for a start a few seconds ahead";
  w.Form->Scheduler->StartAt(now.time().addSecs(2));
  EXPECT_TRUE(w.Form->Scheduler->Scheduled());
  EXPECT_EQ(w.Form->statusBar()->findChild<QLabel*>("runStatus")->text(),
            "Starts at " + now.addSecs(2).toString("HH:mm"));
  QElapsedTimer t;
  t.start();
  ASSERT_TRUE(Await([&] { return w.Encoder.StartCalls == 1; }, 20000));
  EXPECT_GE(t.elapsed(), 1000);  // not at once
  EXPECT_FALSE(w.Form->Scheduler->Scheduled());
  EXPECT_EQ(w.Encoder.Tasks.size(), 3u);
}

// With a clock of the test's: a time already past today is tomorrow's; Cancel ends it.
TEST(StartAt, APastTimeIsTomorrowsAndCancelEndsIt) {
  int starts = 0;
  TRunScheduler scheduler([&] { ++starts; }, {});
  const QDateTime ten(QDate(2026, 3, 1), QTime(10, 0));
  scheduler.Now = [&] { return ten; };
  scheduler.StartAt(QTime(9, 30));
  EXPECT_EQ(scheduler.When(), QDateTime(QDate(2026, 3, 2), QTime(9, 30)));
  scheduler.StartAt(QTime(10, 45));
  EXPECT_EQ(scheduler.When(), QDateTime(QDate(2026, 3, 1), QTime(10, 45)));
  scheduler.Cancel();
  EXPECT_FALSE(scheduler.Scheduled());
  EXPECT_EQ(starts, 0);
}

}  // namespace
}  // namespace tellamo::app::testing

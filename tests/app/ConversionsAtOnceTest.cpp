// "Conversions at once": the setting in the Tools menu and the status bar, what a run starts with,
// a change during a run, Stop with several tasks running, and three real files two at a time.
#include <gtest/gtest.h>

#include <QAction>
#include <QSpinBox>
#include <QStatusBar>
#include <chrono>
#include <mutex>
#include <thread>

#include "AppTestSupport.h"
#include "RealWindow.h"
#include "common/Probe.h"
#include "runtime/AutoJobs.h"

using namespace tellamo;

namespace tellamo::app::testing {
namespace {

// Chooses the preset of `category` whose file ends in `fileSuffix`, as the drop-down does.
void Choose(MainWindow& form, std::string_view category, std::string_view fileSuffix) {
  auto& cat = form.Session().Catalogue();
  ASSERT_TRUE(cat.SelectCategory(category)) << category;
  int j = -1;
  for (size_t i = 0; i < cat.xmlfilelist().size(); ++i)
    if (cat.xmlfilelist()[i].ends_with(fileSuffix)) j = static_cast<int>(i);
  ASSERT_GE(j, 0) << fileSuffix;
  form.ChoosePreset(j);
}

QAction* CountAction(MainWindow& form, const QString& text) {
  for (QAction* a : form.ConversionsActions)
    if (a->text() == text) return a;
  return nullptr;
}

QStringList CheckedCounts(MainWindow& form) {
  QStringList checked;
  for (QAction* a : form.ConversionsActions)
    if (a->isChecked()) checked << a->text();
  return checked;
}

TEST(ConversionsAtOnce, TheMenuAndTheSpinBoxOfferAutoAndOneToTheCoresAndStayAlike) {
  TWindowFixture w;
  QStringList items;
  for (QAction* a : w.Form->ConversionsActions) items << a->text();
  QStringList expected{"Auto"};
  for (unsigned n = 1; n <= UsableCores(); ++n) expected << QString::number(n);
  EXPECT_EQ(items, expected);
  QSpinBox* box = w.Form->statusBar()->findChild<QSpinBox*>("conversionsAtOnce");
  ASSERT_EQ(box, w.Form->ConversionsBox);
  EXPECT_EQ(box->minimum(), 0);
  EXPECT_EQ(box->maximum(), static_cast<int>(UsableCores()));
  box->setValue(0);
  EXPECT_EQ(box->text(), "Auto");
  EXPECT_EQ(CheckedCounts(*w.Form), QStringList{"Auto"});
  // The menu item moves the spin box, the spin box the menu item.
  CountAction(*w.Form, "1")->trigger();
  EXPECT_EQ(box->value(), 1);
  EXPECT_EQ(w.Form->Controller().ConversionsAtOnce(), 1);
  box->setValue(0);
  EXPECT_EQ(CheckedCounts(*w.Form), QStringList{"Auto"});
  EXPECT_EQ(w.Form->Controller().ConversionsAtOnce(), 0);
  // Out of range: the nearest count there is.
  w.Form->SetConversionsAtOnce(1000);
  EXPECT_EQ(box->value(), static_cast<int>(UsableCores()));
  w.Form->SetConversionsAtOnce(-3);
  EXPECT_EQ(box->text(), "Auto");
}

TEST(ConversionsAtOnce, TheCountIsRememberedForTheNextWindow) {
  TFakeEncoder encoder;
  TFakePower power;
  TMessageLog messages;
  MainWindowOptions o = FolderOptions(WorkingFolder(true));
  o.Encoder = &encoder;
  o.Power = &power;
  o.Messages = messages.Function();
  {
    MainWindow first(o);
    EXPECT_EQ(first.ConversionsAtOnce(), 0) << "Auto without a remembered count";
    first.SetConversionsAtOnce(1);
  }
  MainWindow second(o);
  EXPECT_EQ(second.ConversionsAtOnce(), 1);
  EXPECT_EQ(CheckedCounts(second), QStringList{"1"});
  EXPECT_EQ(second.Controller().ConversionsAtOnce(), 1);
}

// Auto follows the profile's video encoder: half the cores for an encoder that threads well
// across a picture, all of them for one that does not.
TEST(ConversionsAtOnce, AutoGivesTheCountOfTheProfilesVideoEncoder) {
  TWindowFixture w;
  w.Form->SetConversionsAtOnce(0);
  const struct {
    const char* Category;
    const char* Preset;
    const char* Encoder;
    int OnEightCores;
  } cases[] = {
      {"AVI", "/H.264.xml", "libx264", 4},
      {"AVI", "/MPEG-4.xml", "mpeg4", 8},
      {"DVD", "/DVD PAL.xml", "mpeg2video", 8},
  };
  for (const auto& c : cases) {
    Choose(*w.Form, c.Category, c.Preset);
    EXPECT_EQ(TRunController::VideoEncoderName(w.Form->Session().Rows()), c.Encoder) << c.Preset;
    EXPECT_EQ(w.Form->Controller().TaskSlots(8), c.OnEightCores) << c.Preset;
    EXPECT_EQ(w.Form->Controller().TaskSlots(1), 1) << c.Preset;
  }
  // A chosen count is the count, whatever the encoder.
  w.Form->SetConversionsAtOnce(1);
  EXPECT_EQ(w.Form->Controller().TaskSlots(8), 1);
}

TEST(ConversionsAtOnce, ARunStartsWithTheCountAndAChangeDuringItReachesTheEngine) {
  TWindowFixture w;
  w.Form->AddFiles(ThreeClips());
  w.Form->SetDestination(QString::fromStdString(tellamo::testing::TempDir()));
  Choose(*w.Form, "AVI", "/MPEG-4.xml");
  w.Form->SetConversionsAtOnce(0);
  w.Form->SetConversionsAtOnce(1);  // before a run: nothing to tell the engine
  EXPECT_TRUE(w.Encoder.ThreadCounts.empty());
  w.Form->SetConversionsAtOnce(0);
  w.Convert();
  EXPECT_EQ(w.Encoder.LastThreadCount, static_cast<int>(AutoJobCount("mpeg4", UsableCores())));
  w.Form->SetConversionsAtOnce(1);
  w.Form->SetConversionsAtOnce(0);
  EXPECT_EQ(w.Encoder.ThreadCounts, (std::vector<int>{1, static_cast<int>(AutoJobCount("mpeg4", UsableCores()))}));
  w.Encoder.FinishRun();
  w.Form->SetConversionsAtOnce(1);  // after the run: nothing again
  EXPECT_EQ(w.Encoder.ThreadCounts.size(), 2u);
  w.Convert();
  EXPECT_EQ(w.Encoder.LastThreadCount, 1);
}

// Two tasks run; Stop shows both as stopped and the third, which never began, as skipped.
TEST(ConversionsAtOnce, StopWithTwoRunningStopsBothAndSkipsTheRest) {
  TWindowFixture w;
  w.Form->AddFiles(ThreeClips());
  w.Form->SetDestination(QString::fromStdString(tellamo::testing::TempDir()));
  w.Form->SetConversionsAtOnce(2);
  w.Convert();
  ASSERT_EQ(w.Encoder.LastThreadCount, 2);
  w.Encoder.Progress(0, 500000, 1000000);  // the second has not reported yet
  w.Form->Stop();
  EXPECT_EQ(w.Status(0), "Stopped at 00:00:00.5 of 00:00:01 — nothing kept");
  EXPECT_EQ(w.Status(1), "Stopped");  // no report: nothing known of where it was
  EXPECT_EQ(w.Status(2), "Skipped");
}

// The count changed during a run, then Stop: a row whose task the engine never started (it starts
// a task only while fewer than the count are running) is skipped, not stopped.
TEST(ConversionsAtOnce, StopAfterTheCountChangedStopsOnlyTheTasksThatStarted) {
  const struct {
    const char* Name;
    int First, Then;
    std::vector<int> EndedBeforeStop;  // tasks that finished before Stop ("100 %"), in order
    const char* Expected[3];
  } cases[] = {
      {"lowered, one ended", 2, 1, {0}, {"100 %", "Stopped", "Skipped"}},
      {"lowered, none ended", 2, 1, {}, {"Stopped", "Stopped", "Skipped"}},
      {"lowered, two ended", 2, 1, {0, 1}, {"100 %", "100 %", "Stopped"}},
      {"raised", 1, 2, {}, {"Stopped", "Stopped", "Skipped"}},
      {"raised, one ended", 1, 2, {0}, {"100 %", "Stopped", "Stopped"}},
      {"unchanged, one ended", 1, 1, {0}, {"100 %", "Stopped", "Skipped"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TWindowFixture w;
    w.Form->AddFiles(ThreeClips());
    w.Form->SetDestination(QString::fromStdString(tellamo::testing::TempDir()));
    w.Form->SetConversionsAtOnce(c.First);
    w.Convert();
    ASSERT_EQ(w.Encoder.LastThreadCount, c.First);
    w.Form->SetConversionsAtOnce(c.Then);
    for (int k : c.EndedBeforeStop) w.Encoder.Terminate(k, true);
    // The engine reports the end of the tasks still in its list that have not ended.
    w.Encoder.StopReports.clear();
    for (int k = 0; k < 3; ++k)
      if (std::find(c.EndedBeforeStop.begin(), c.EndedBeforeStop.end(), k) == c.EndedBeforeStop.end())
        w.Encoder.StopReports.insert(k);
    w.Form->Stop();
    for (int row = 0; row < 3; ++row) EXPECT_EQ(w.Status(row), c.Expected[row]) << "row " << row;
  }
}

// The window's encoder with the input video hook watched: the engine calls the hook of every task
// on that task's worker thread, one call at a time, so the order of the calls tells which tasks
// were converting together.
class TWatchedEncoder : public TEncoderPort {
 public:
  TWatchedEncoder() {
    FInner->OnProgress = [this](const TProgressInfo& info) {
      if (OnProgress) OnProgress(info);
    };
    FInner->OnTerminate = [this](const TTerminateInfo& info) {
      if (OnTerminate) OnTerminate(info);
    };
    FInner->OnVideoInputHook = [this](THookInfo& info) {
      Watch(info.TaskIndex);
      if (OnVideoInputHook) OnVideoInputHook(info);
    };
  }
  bool AVLibLoaded() override { return FInner->AVLibLoaded(); }
  bool LoadAVLib(const std::string& APath) override { return FInner->LoadAVLib(APath); }
  std::string LastErrMsg() override { return FInner->LastErrMsg(); }
  bool Probe(const std::string& fileName, TProbeInfo& info) override { return FInner->Probe(fileName, info); }
  int AddTask(const std::string& AFileName, TInputOptions* AOptions) override {
    return FInner->AddTask(AFileName, AOptions);
  }
  int SetOutput(int ATaskIndex, const std::string& AFileName, TOutputOptions* AOptions) override {
    return FInner->SetOutput(ATaskIndex, AFileName, AOptions);
  }
  int TasksCount() override { return FInner->TasksCount(); }
  void RemoveTask(int ATaskIndex) override { FInner->RemoveTask(ATaskIndex); }
  void Start(int AThreadCount) override { FInner->Start(AThreadCount); }
  void SetThreadCount(int AThreadCount) override { FInner->SetThreadCount(AThreadCount); }
  void Pause() override { FInner->Pause(); }
  void Resume() override { FInner->Resume(); }
  void Stop(bool AWaitForStop) override { FInner->Stop(AWaitForStop); }
  void HoldBack() override { FInner->HoldBack(); }
  bool PauseTask(int ATaskIndex) override { return FInner->PauseTask(ATaskIndex); }
  bool ResumeTask(int ATaskIndex) override { return FInner->ResumeTask(ATaskIndex); }
  void ClearTasks() override { FInner->ClearTasks(); }
  bool Working() override { return FInner->Working(); }
  bool Paused() override { return FInner->Paused(); }

  // The task of every hook call, in order.
  std::vector<int> Calls() {
    std::lock_guard<std::mutex> guard(FLock);
    return FCalls;
  }

 private:
  void Watch(int task) {
    bool secondSeen;
    {
      std::lock_guard<std::mutex> guard(FLock);
      FCalls.push_back(task);
      secondSeen = std::find(FCalls.begin(), FCalls.end(), 1) != FCalls.end();
    }
    // The first task goes slowly until the second has shown up, so that a second task that runs
    // at all is seen while the first still runs; this asserts nothing about time.
    if (task == 0 && !secondSeen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  std::unique_ptr<TEncoderPort> FInner = MakeEncoderPort();
  std::mutex FLock;
  std::vector<int> FCalls;
};

// Whether task 1 was called before task 0's last call: they were converting together.
bool FirstTwoOverlap(const std::vector<int>& calls) {
  const auto first1 = std::find(calls.begin(), calls.end(), 1);
  const auto last0 = std::find(calls.rbegin(), calls.rend(), 0);
  return first1 != calls.end() && last0 != calls.rend() && first1 < last0.base() - 1;
}

TEST(ConversionsAtOnce, ThreeFilesTwoAtATimeRunTwoTogetherAndAllFinish) {
  using tellamo::testing::MakeMedia;
  const QStringList clips{
      QString::fromStdString(MakeMedia("atonce_a.mp4", "-f lavfi -i testsrc=size=160x120:rate=25 -t 3 -c:v mpeg4")),
      QString::fromStdString(MakeMedia("atonce_b.mp4", "-f lavfi -i testsrc=size=160x120:rate=25 -t 2 -c:v mpeg4")),
      QString::fromStdString(MakeMedia("atonce_c.mp4", "-f lavfi -i testsrc=size=160x120:rate=25 -t 1 -c:v mpeg4"))};
  for (const int count : {1, 2}) {
    SCOPED_TRACE(count);
    TWatchedEncoder encoder;
    TFakePower power;
    TMessageLog messages;
    MainWindowOptions o = FolderOptions(WorkingFolder(true));
    o.Encoder = &encoder;
    o.Power = &power;
    o.Messages = messages.Function();
    MainWindow form(o);
    Choose(form, "AVI", "/MPEG-4.xml");
    form.SetDestination(QString::fromStdString(tellamo::testing::TempDir()));
    form.SetConversionsAtOnce(count);
    form.AddFiles(clips);
    ASSERT_EQ(form.RowCount(), 3);
    // A watermark line on every file keeps the hook called on every frame.
    for (FileEffects& e : form.Queue().effects) {
      WatermarkLine line;
      line.text = "T";
      line.sourcePos = {4, 4};
      e.lines = {line};
      e.hasWatermarks = true;
    }
    form.Convert();
    ASSERT_TRUE(RealWindow::WaitUntilIdle(form));
    ASSERT_FALSE(form.Encoder().Working());
    EXPECT_TRUE(messages.Shown.empty()) << messages.Shown.front().Text.toStdString();
    const std::vector<int> calls = encoder.Calls();
    EXPECT_EQ(FirstTwoOverlap(calls), count == 2);
    EXPECT_NE(std::find(calls.begin(), calls.end(), 2), calls.end()) << "the third task ran";
    for (int row = 0; row < 3; ++row) {
      EXPECT_EQ(form.FileList->item(row, MainWindow::ColProcess)->text(), "100 %") << row;
      const auto probe = tellamo::testing::Probe(form.Queue().outputs[static_cast<size_t>(row)].FileName);
      ASSERT_TRUE(probe.ok) << probe.error;
      EXPECT_NEAR(probe.Duration(), 3.0 - row, 0.2) << row;
    }
  }
}

}  // namespace
}  // namespace tellamo::app::testing

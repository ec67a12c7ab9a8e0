#pragma once
// Shared helpers of the window tests: a fake encoder, a fake power control, captured message
// boxes, a working folder with presets, and a window built from them.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QPointer>
#include <QSettings>
#include <QTableWidget>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/EncoderPort.h"
#include "app/PowerOff.h"
#include "app/ProgressDelegate.h"
#include "app/MainWindow.h"
#include "common/Fixtures.h"
#include "runtime/Synchronize.h"

using namespace tellamo;

namespace tellamo::app::testing {

// Records what the window asks of the encoder; probing is real (the program's own), tasks are
// not: the test raises the events itself.
class TFakeEncoder : public TEncoderPort {
 public:
  // Inputs held open, as the engine holds them: a prepared source keeps its input until a task
  // takes it over or it is dropped; a task holds its input until the tasks are cleared.
  std::atomic<int> OpenInputs{0}, MostOpenInputs{0};
  void InputOpened() {
    const int now = ++OpenInputs;
    int most = MostOpenInputs.load();
    while (now > most && !MostOpenInputs.compare_exchange_weak(most, now)) {
    }
  }
  struct TFakeOpened : TOpenedInput {
    explicit TFakeOpened(TFakeEncoder& owner) : Owner(owner) { Owner.InputOpened(); }
    ~TFakeOpened() override { --Owner.OpenInputs; }
    TFakeEncoder& Owner;
  };

  struct TTask {
    std::string Input;
    std::string Output;
    TOutputOptions OutputOptions;
  };

  bool Loaded = true;
  bool LoadResult = true;
  std::vector<std::string> LoadPaths;
  std::set<std::string> RefuseInputs;  // AddTask fails for these
  std::set<std::string> RefuseOutputs;  // SetOutput fails for outputs of these inputs
  bool ThrowOnAddTask = false;          // AddTask raises, as the engine's guard does
  std::vector<TTask> Tasks;
  int AddTaskCalls = 0, StartCalls = 0, LastThreadCount = -1, PauseCalls = 0, ResumeCalls = 0, StopCalls = 0,
      ClearCalls = 0, RemoveCalls = 0;
  bool LastStopWaited = false;
  bool IsWorking = false, IsPaused = false;

  bool AVLibLoaded() override { return Loaded; }
  bool LoadAVLib(const std::string& APath) override {
    LoadPaths.push_back(APath);
    Loaded = LoadResult;
    return LoadResult;
  }
  std::string LastErrMsg() override { return FLastErrMsg; }
  int ProbeCalls = 0;
  bool Probe(const std::string& fileName, TProbeInfo& info) override {
    ++ProbeCalls;
    return FProbe->Probe(fileName, info);
  }
  // The files prepared for runs and the threads that prepared them (the program's own checks and
  // probe). While Hold is set, each preparation waits until the test lets it go (Release).
  std::vector<std::string> Prepared;
  std::vector<std::thread::id> PreparedOn;
  TPreparedSource PrepareSource(const TInputOptions& options) override {
    {
      std::unique_lock<std::mutex> lock(FPrepareLock);
      Prepared.push_back(options.FileName);
      PreparedOn.push_back(std::this_thread::get_id());
      FPrepareGo.wait(lock, [this] { return !Hold; });
    }
    TPreparedSource source = TEncoderPort::PrepareSource(options);
    if (source.Error.empty()) source.Opened = std::make_unique<TFakeOpened>(*this);
    return source;
  }
  int AddPreparedTask(TPreparedSource& source, TInputOptions* AOptions) override {
    // The task takes the opened input over; AddTask counts it as the task's.
    source.Opened.reset();
    return AddTask(source.FileName, AOptions);
  }
  void HoldPreparations() {
    std::lock_guard<std::mutex> lock(FPrepareLock);
    Hold = true;
  }
  void ReleasePreparations() {
    {
      std::lock_guard<std::mutex> lock(FPrepareLock);
      Hold = false;
    }
    FPrepareGo.notify_all();
  }
  size_t PreparedCount() {
    std::lock_guard<std::mutex> lock(FPrepareLock);
    return Prepared.size();
  }
  int AddTask(const std::string& AFileName, TInputOptions*) override {
    ++AddTaskCalls;
    if (ThrowOnAddTask) throw std::runtime_error("Cannot AddTask while working.");
    if (RefuseInputs.count(AFileName)) {
      FLastErrMsg = "cannot open " + AFileName;
      return -1;
    }
    // An input opened here, or the prepared one taken over.
    InputOpened();
    Tasks.push_back({AFileName, "", {}});
    return static_cast<int>(Tasks.size()) - 1;
  }
  int SetOutput(int ATaskIndex, const std::string& AFileName, TOutputOptions* AOptions) override {
    TTask& t = Tasks.at(static_cast<size_t>(ATaskIndex));
    if (RefuseOutputs.count(t.Input)) {
      FLastErrMsg = "cannot create " + AFileName;
      return -1;
    }
    t.Output = AFileName;
    if (AOptions) t.OutputOptions = *AOptions;
    return 0;
  }
  int TasksCount() override { return static_cast<int>(Tasks.size()); }
  void RemoveTask(int ATaskIndex) override {
    ++RemoveCalls;
    --OpenInputs;
    Tasks.erase(Tasks.begin() + ATaskIndex);
  }
  void Start(int AThreadCount) override {
    ++StartCalls;
    LastThreadCount = AThreadCount;
    IsWorking = true;
  }
  std::vector<int> ThreadCounts;  // SetThreadCount calls
  void SetThreadCount(int AThreadCount) override { ThreadCounts.push_back(AThreadCount); }
  void Pause() override {
    ++PauseCalls;
    IsPaused = true;
  }
  void Resume() override {
    ++ResumeCalls;
    IsPaused = false;
  }
  // Tasks that report their end when stopped; the others (those not begun, for an engine that
  // says nothing of them) only end with the run. Empty: every task reports.
  std::set<int> StopReports;
  void Stop(bool AWaitForStop) override {
    ++StopCalls;
    LastStopWaited = AWaitForStop;
    // The tasks report their end (not finished) and then the run ends.
    for (size_t k = 0; k < Tasks.size(); ++k)
      if (StopReports.empty() || StopReports.count(static_cast<int>(k))) Terminate(static_cast<int>(k), false);
    Terminate(-1, true);
  }
  // "Stop after current" and the per-task pause: recorded; the test raises the ends itself.
  int HoldBackCalls = 0;
  void HoldBack() override { ++HoldBackCalls; }
  std::set<int> PausedTasks;
  bool PauseTask(int ATaskIndex) override {
    PausedTasks.insert(ATaskIndex);
    return true;
  }
  bool ResumeTask(int ATaskIndex) override {
    PausedTasks.erase(ATaskIndex);
    return true;
  }
  void ClearTasks() override {
    ++ClearCalls;
    OpenInputs -= static_cast<int>(Tasks.size());
    Tasks.clear();
    IsWorking = IsPaused = false;
  }
  bool Working() override { return IsWorking; }
  bool Paused() override { return IsPaused; }

  // Events as the engine raises them.
  void Progress(int task, int64_t current, int64_t total) {
    TProgressInfo info;
    info.TaskIndex = task;
    info.CurrentDuration = current;
    info.TotalDuration = total;
    OnProgress(info);
  }
  void Terminate(int task, bool finished, const std::string& exception = "", const std::string& damage = "",
                 const std::string& published = "") {
    TTerminateInfo info;
    info.PublishedFile = published;
    info.TaskIndex = task;
    info.Finished = finished;
    info.Exception = !exception.empty();
    info.ExceptionMsg = exception;
    info.Damage = damage;
    OnTerminate(info);
  }
  // Ends a run normally: every task finished, then the run.
  void FinishRun() {
    const size_t n = Tasks.size();
    for (size_t k = 0; k < n; ++k) Terminate(static_cast<int>(k), true);
    Terminate(-1, true);
  }

 private:
  std::unique_ptr<TEncoderPort> FProbe = MakeEncoderPort();  // the program's probe
  std::string FLastErrMsg;
  std::mutex FPrepareLock;
  std::condition_variable FPrepareGo;
  bool Hold = false;
};

// Runs the event loop until the probes of the files added to the window are done (the limit only
// keeps a broken build from hanging; it is no assertion on time).
inline bool WaitForAddProbes(MainWindow& form) {
  QElapsedTimer t;
  t.start();
  while (form.AddProbing() && t.elapsed() < 60000) QApplication::processEvents(QEventLoop::AllEvents, 20);
  return !form.AddProbing();
}

// Runs the event loop until the window has prepared the files of its run (the limit only keeps a
// broken build from hanging; it is no assertion on time).
inline bool WaitForPrepared(MainWindow& form) {
  QElapsedTimer t;
  t.start();
  while (form.Controller().Preparing() && t.elapsed() < 60000) {
    CheckSynchronize(5);
    QApplication::processEvents();
  }
  return !form.Controller().Preparing();
}

// Runs the event loop (and the engine's main-thread calls) until `done` holds; the limit only keeps
// a broken build from hanging, it is no assertion on time.
template <typename F>
bool Await(F done, int limitMs = 60000) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < limitMs) {
    CheckSynchronize(5);
    QApplication::processEvents();
  }
  return done();
}

class TFakePower : public TPowerControl {
 public:
  struct TRequest {
    QString Message;
    int Delay;
  };
  std::vector<TRequest> Requests;
  bool RequestPowerOff(const QString& message, int delaySeconds, QString&) override {
    Requests.push_back({message, delaySeconds});
    return true;
  }
  int Suspends = 0;
  bool RequestSuspend(QString&) override {
    ++Suspends;
    return true;
  }
};

struct TShownMessage {
  TMessageKind Kind;
  QString Caption;
  QString Text;
};

// Message boxes as a list; questions are answered from Answers (No when it is empty).
struct TMessageLog {
  std::vector<TShownMessage> Shown;
  std::deque<bool> Answers;
  // Called when a message is shown (e.g. to check an order of events).
  std::function<void(const TShownMessage&)> OnShown;

  TMessageFunction Function() {
    return [this](QWidget*, TMessageKind kind, const QString& caption, const QString& text) {
      Shown.push_back({kind, caption, text});
      if (OnShown) OnShown(Shown.back());
      if (kind != TMessageKind::Question) return true;
      if (Answers.empty()) return false;
      const bool answer = Answers.front();
      Answers.pop_front();
      return answer;
    };
  }
  int Count(const QString& text) const {
    int n = 0;
    for (const auto& m : Shown) n += m.Text == text;
    return n;
  }
};

// While it lives, runs `act` on each modal dialog that opens, from inside the dialog's own event
// loop (the first pass of it after the dialog was shown). A dialog `act` leaves open is rejected,
// so that a test never hangs on a dialog it did not expect.
class TModalDialogs : public QObject {
 public:
  explicit TModalDialogs(std::function<void(QDialog&)> act) : FAct(std::move(act)) {
    QApplication::instance()->installEventFilter(this);
  }
  ~TModalDialogs() override { QApplication::instance()->removeEventFilter(this); }
  // How many modal dialogs opened.
  int Opened() const { return FOpened; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* dialog = event->type() == QEvent::Show ? qobject_cast<QDialog*>(watched) : nullptr;
    if (dialog && dialog->isModal()) {
      ++FOpened;
      QMetaObject::invokeMethod(
          dialog,
          [this, guard = QPointer<QDialog>(dialog)] {
            if (guard) FAct(*guard);
            if (guard && guard->isVisible()) guard->reject();
          },
          Qt::QueuedConnection);
    }
    return false;
  }

 private:
  std::function<void(QDialog&)> FAct;
  int FOpened = 0;
};

// The remembered "If the output exists" setting is the application's, shared by every window of
// the test program: a test that changes it holds one of these, so that it starts without one
// and leaves none behind.
struct TForgetExistingOutputs {
  TForgetExistingOutputs() { Forget(); }
  ~TForgetExistingOutputs() { Forget(); }
  static void Forget() {
    QSettings settings(MainWindow::SettingsOrganisation, MainWindow::SettingsApplication);
    settings.remove(MainWindow::ExistingOutputsKey);
    settings.sync();
  }
};

// The Tools > "If the output exists" item with this text ("Rename", "Overwrite", "Skip").
inline QAction* ExistingAction(MainWindow& form, const QString& text) {
  for (QAction* a : form.ExistingOutputsActions)
    if (a->text() == text) return a;
  return nullptr;
}

// A working folder with a copy of the shipped presets (or without any).
inline QString WorkingFolder(bool withProfiles) {
  const std::string dir = tellamo::testing::TempDir();
  if (withProfiles)
    std::filesystem::copy(tellamo::testing::SourceDir() + "/profile", dir + "/profile",
                          std::filesystem::copy_options::recursive);
  return QString::fromStdString(dir);
}

// Every window of the test program shares the application's remembered settings: a window made
// from FolderOptions starts without those an earlier test left behind (but for "If the output
// exists", which its tests forget with TForgetExistingOutputs).
inline void ForgetRememberedSettings() {
  QSettings settings(MainWindow::SettingsOrganisation, MainWindow::SettingsApplication);
  for (const QString& key : settings.allKeys())
    if (key != MainWindow::ExistingOutputsKey) settings.remove(key);
  settings.sync();
}

// Window options for a working folder whose "profile" is the only preset folder (the user's),
// without remembered settings.
inline MainWindowOptions FolderOptions(const QString& workingDir) {
  ForgetRememberedSettings();
  MainWindowOptions o;
  o.WorkingDir = workingDir;
  o.QueueFile = workingDir + "/queue.xml";  // the window's own saved list
  o.PresetFolders = {workingDir.toStdString() + "/profile"};
  return o;
}

// A window over fakes.
struct TWindowFixture {
  TFakeEncoder Encoder;
  TFakePower Power;
  TMessageLog Messages;
  std::unique_ptr<MainWindow> Form;

  explicit TWindowFixture(bool withProfiles = true, const QString& folder = {}) {
    MainWindowOptions o = FolderOptions(folder.isEmpty() ? WorkingFolder(withProfiles) : folder);
    o.Encoder = &Encoder;
    o.Power = &Power;
    o.Messages = Messages.Function();
    Form = std::make_unique<MainWindow>(o);
    // One file at a time unless a test says otherwise (Auto depends on the machine).
    Form->SetConversionsAtOnce(1);
  }
  QTableWidget& Grid() { return *Form->FileList; }
  // "Convert", and the files of the run prepared (the tasks are defined then).
  void Convert() {
    Form->Convert();
    EXPECT_TRUE(WaitForPrepared(*Form));
  }
  QString Cell(int row, int col) {
    const QTableWidgetItem* item = Grid().item(row, col);
    return item ? item->text() : QString("<none>");
  }
  int Process(int row) { return Grid().item(row, MainWindow::ColProcess)->data(TProgressDelegate::ValueRole).toInt(); }
  bool Failed(int row) {
    return Grid().item(row, MainWindow::ColProcess)->data(TProgressDelegate::StateRole).toInt() ==
           TProgressDelegate::Failed;
  }
  // The text of the row's "Process" cell ("42 %", "Stopped", "Failed: ...").
  QString Status(int row) { return Cell(row, MainWindow::ColProcess); }
  void Select(int row) { Grid().selectRow(row); }
};

// Three distinct short clips.
inline QStringList ThreeClips() {
  using tellamo::testing::MakeMedia;
  return {QString::fromStdString(MakeMedia("app_a.mp4", "-f lavfi -i testsrc=size=160x120:rate=25 -t 1 -c:v mpeg4")),
          QString::fromStdString(MakeMedia("app_b.mp4", "-f lavfi -i testsrc=size=160x120:rate=25 -t 2 -c:v mpeg4")),
          QString::fromStdString(MakeMedia("app_c.mp4", "-f lavfi -i testsrc=size=160x120:rate=25 -t 3 -c:v mpeg4"))};
}

}  // namespace tellamo::app::testing

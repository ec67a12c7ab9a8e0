/*
 * Keeps the user's choice of what happens after a queue run as a group of exclusive, checkable
 * menu actions. An action's position in Actions is its TDoneAction value, which is how Action
 * reads the choice back. The choice and the program path are stored in QSettings, and suspend and
 * power-off are stored as "nothing". CarryOut acts on the choice. A timer checks programs it
 * started every 250 ms until each has ended, and reports failures and exit statuses through the
 * note callback.
 */
#include "app/DoneActionSetting.h"

#include <QAction>
#include <QActionGroup>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QSettings>
#include <QTimer>

#include "app/PowerOff.h"
#include "unattended/DoneNotice.h"

namespace tellamo {

namespace {

// The remembered choices as the settings file spells them.
const char* const kRememberedNames[] = {"nothing", "notify", "program"};

QSettings UserSettings() { return QSettings("tellamo", "tellamo"); }

}  // namespace

TDoneActionSetting::TDoneActionSetting(QWidget* window, TPowerControl& power, std::function<void(const QString&)> note)
    : QObject(nullptr), FWindow(window), FPower(power), FNote(std::move(note)) {
  FProgram = UserSettings().value(ProgramKey).toString();
  FReaper = new QTimer(this);
  FReaper->setInterval(250);
  connect(FReaper, &QTimer::timeout, this, [this] { ReapPrograms(); });
}

TDoneActionSetting::~TDoneActionSetting() = default;

void TDoneActionSetting::BuildMenu(QMenu* tools, QAction* shutDown) {
  QMenu* menu = tools->addMenu("When the queue is done");
  auto* group = new QActionGroup(menu);
  group->setExclusive(true);
  const char* const texts[] = {"Do nothing", "Show a desktop notification", "Run a program…", "Suspend"};
  for (int k = 0; k < 4; ++k) {
    QAction* action = menu->addAction(texts[k]);
    action->setCheckable(true);
    group->addAction(action);
    Actions.push_back(action);
    // The cast works because the four texts follow the first four TDoneAction values in order. The
    // shutdown item appended after them becomes ShutDown at index 4.
    const auto choice = static_cast<TDoneAction>(k);
    // The program item asks for its program each time it is chosen from the menu; a cancelled
    // dialog keeps the program chosen before, if there is one.
    connect(action, &QAction::triggered, this, [this, choice] {
      // If the dialog is cancelled and no program was chosen before, the choice falls back to
      // Nothing. This way the group never shows RunProgram without a program to run.
      if (choice == TDoneAction::RunProgram && !ChooseProgram() && FProgram.isEmpty()) {
        SetAction(TDoneAction::Nothing);
        return;
      }
      SetAction(choice);
    });
  }
  Actions[static_cast<int>(TDoneAction::RunProgram)]->setStatusTip(
      "Starts a program of yours with the saved files as its arguments (no shell)");
  if (!FProgram.isEmpty()) Actions[static_cast<int>(TDoneAction::RunProgram)]->setToolTip("Runs " + FProgram);
  menu->addAction(shutDown);
  shutDown->setCheckable(true);
  group->addAction(shutDown);
  Actions.push_back(shutDown);
  // The shutdown item also writes the setting; it stores "nothing", since it is not one of the
  // remembered names.
  connect(shutDown, &QAction::triggered, this, [this] { Remember(); });

  const QString remembered = UserSettings().value(ActionKey, "nothing").toString();
  TDoneAction start = TDoneAction::Nothing;
  for (int k = 0; k < 3; ++k)
    if (remembered == kRememberedNames[k]) start = static_cast<TDoneAction>(k);
  // An unknown or missing name leaves Nothing checked. A remembered program choice whose path has
  // been forgotten also drops back to Nothing.
  if (start == TDoneAction::RunProgram && FProgram.isEmpty()) start = TDoneAction::Nothing;
  Actions[static_cast<int>(start)]->setChecked(true);
}

TDoneAction TDoneActionSetting::Action() const {
  for (size_t k = 0; k < Actions.size(); ++k)
    if (Actions[k]->isChecked()) return static_cast<TDoneAction>(k);
  return TDoneAction::Nothing;
}

void TDoneActionSetting::SetAction(TDoneAction action) {
  if (action == TDoneAction::RunProgram && FProgram.isEmpty() && !ChooseProgram()) return;
  // Checking an item of the group unchecks the others; the power-off item tells the run
  // controller through its own toggled signal.
  Actions[static_cast<size_t>(action)]->setChecked(true);
  Remember();
}

void TDoneActionSetting::SetProgram(const QString& program) {
  FProgram = program;
  QSettings settings = UserSettings();
  if (program.isEmpty()) settings.remove(ProgramKey);
  else settings.setValue(ProgramKey, program);
  const QString tip = program.isEmpty() ? QString() : "Runs " + program;
  // Actions stays empty until BuildMenu has run, so an earlier call only stores the program.
  if (Actions.size() > static_cast<size_t>(TDoneAction::RunProgram))
    Actions[static_cast<size_t>(TDoneAction::RunProgram)]->setToolTip(tip);
}

bool TDoneActionSetting::ChooseProgram() {
  const QString start = FProgram.isEmpty() ? QString() : QFileInfo(FProgram).absolutePath();
  const QString chosen = AskProgram ? AskProgram(FWindow, start)
                                    : QFileDialog::getOpenFileName(FWindow, "Program to run when the queue is done", start);
  if (chosen.isEmpty()) return false;
  SetProgram(chosen);
  return true;
}

void TDoneActionSetting::Remember() const {
  const int action = static_cast<int>(Action());
  // Suspend and power-off are for this session: a later start must not put the machine to sleep.
  UserSettings().setValue(ActionKey, kRememberedNames[action < 3 ? action : 0]);
}

void TDoneActionSetting::CarryOut(const QString& summary, const QStringList& outputs) {
  if (FDisarmed) return;
  switch (Action()) {
    case TDoneAction::Nothing:
    case TDoneAction::ShutDown:
      return;
    case TDoneAction::Notify: {
      QStringList names;
      for (const QString& file : outputs) names << QFileInfo(file).fileName();
      if (!NotifyDesktop(("Tellamo: " + summary).toStdString(), names.join("\n").toStdString()))
        FNote("When the queue is done: no desktop notification service took the notice");
      return;
    }
    case TDoneAction::RunProgram: {
      std::vector<std::string> arguments;
      for (const QString& file : outputs) arguments.push_back(file.toStdString());
      std::string error;
      const pid_t pid = StartDoneProgram(FProgram.toStdString(), arguments, error);
      if (pid < 0) {
        FNote("When the queue is done: " + FProgram + " could not be started: " + QString::fromStdString(error));
        return;
      }
      FNote(QString("When the queue is done: started %1 with %2 file(s)").arg(FProgram).arg(outputs.size()));
      FRunning.push_back({pid, FProgram});
      FReaper->start();
      return;
    }
    case TDoneAction::Suspend: {
      QString error;
      if (!FPower.RequestSuspend(error)) FNote("When the queue is done: the suspend was refused: " + error);
      return;
    }
  }
}

void TDoneActionSetting::ReapPrograms() {
  for (auto it = FRunning.begin(); it != FRunning.end();) {
    std::string error;
    const int status = WaitDoneProgram(it->Pid, false, error);
    // A status of -2 keeps the entry for the next tick. A status of 0 drops the entry quietly. Any
    // other negative status drops it with the error text, and a positive one drops it with the
    // exit status.
    if (status == -2) {
      ++it;
      continue;
    }
    if (status != 0)
      FNote(status < 0 ? it->Program + ": " + QString::fromStdString(error)
                       : QString("When the queue is done: %1 ended with status %2").arg(it->Program).arg(status));
    it = FRunning.erase(it);
  }
  // The timer runs only while some started program has not yet been seen to end.
  if (FRunning.empty()) FReaper->stop();
}

}  // namespace tellamo

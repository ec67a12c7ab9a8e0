#pragma once
// Tools > "When the queue is done": what the window does once a run has ended. Nothing, a desktop
// notification, a program of the user's started with the run's outputs as its arguments (no
// shell; chosen in a file dialog and remembered), a suspend, or the power-off that "Shutdown when
// work done" asks for (the run controller's, as before). The first three are remembered in the
// user's settings; suspend and power-off hold for this session only.
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include <sys/types.h>

class QAction;
class QMenu;
class QTimer;
class QWidget;

namespace tellamo {

class TPowerControl;

enum class TDoneAction { Nothing, Notify, RunProgram, Suspend, ShutDown };

class TDoneActionSetting : public QObject {
 public:
  // `window` parents the file dialog; `note` writes a line to the log.
  TDoneActionSetting(QWidget* window, TPowerControl& power, std::function<void(const QString&)> note);
  ~TDoneActionSetting() override;

  // The submenu under `tools`, with `shutDown` (the window's "Shutdown when work done" item) as
  // its last choice; the remembered choice is checked.
  void BuildMenu(QMenu* tools, QAction* shutDown);
  // The item of each choice, in the order of TDoneAction.
  std::vector<QAction*> Actions;

  TDoneAction Action() const;
  // Checks the choice's item and remembers the choice (suspend and power-off are not remembered).
  // RunProgram without a program asks for one first and stays as it was when none is chosen.
  void SetAction(TDoneAction action);
  QString Program() const { return FProgram; }
  // Remembers `program` for RunProgram; "" forgets it.
  void SetProgram(const QString& program);
  // The file dialog that picks the program; true when one was chosen. Tests replace the dialog.
  bool ChooseProgram();
  std::function<QString(QWidget* parent, const QString& start)> AskProgram;

  // After a run that ended as `summary` says ("Done: 2 saved"), with `outputs` saved: does what
  // the choice says. Power-off is left to the run controller.
  void CarryOut(const QString& summary, const QStringList& outputs);
  // The window closes: the end of its run is no end of the work, and nothing is done for it.
  void Disarm() { FDisarmed = true; }
  // Programs started and not yet seen to end.
  int ProgramsRunning() const { return static_cast<int>(FRunning.size()); }

  static constexpr const char* ActionKey = "WhenDone/Action";
  static constexpr const char* ProgramKey = "WhenDone/Program";

 private:
  void Remember() const;
  void ReapPrograms();

  QWidget* FWindow;
  TPowerControl& FPower;
  std::function<void(const QString&)> FNote;
  QString FProgram;
  bool FDisarmed = false;
  struct TStarted {
    pid_t Pid;
    QString Program;
  };
  std::vector<TStarted> FRunning;
  QTimer* FReaper = nullptr;
};

}  // namespace tellamo

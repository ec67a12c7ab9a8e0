#pragma once
// The main window MainWindow: tool bar, menus, the file list NextGrid1, the "Profile:" box with the
// catalogue, the settings inspector, the destination folder, the log panel and the run commands.
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <string>

#include "app/EncoderPort.h"
#include "app/Messages.h"
#include "app/PowerOff.h"
#include "app/RunController.h"
#include "profiles/ProfileSession.h"
#include "profiles/QueueRecords.h"

class QAction;
class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;

namespace tellamo {
class Logger;
class TLogPanel;
class TOKRightDlg;
class TProfileBox;
class TProgressDelegate;
class TSettingsInspector;

// How the window is made; the defaults are the program's.
struct TForm1Options {
  QString WorkingDir;                 // empty: the current directory
  TEncoderPort* Encoder = nullptr;    // not owned; null: the window makes the real encoder
  TPowerControl* Power = nullptr;     // not owned; null: systemd-logind
  TMessageFunction Messages;          // empty: the toolkit's message boxes
  // Opens a document or folder with the desktop's handler; empty: QDesktopServices.
  std::function<bool(const QUrl&)> OpenUrl;
};

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainWindow(TForm1Options options = {}, QWidget* parent = nullptr);
  ~MainWindow() override;

  // Grid columns.
  enum TColumn { ColCheck = 0, ColIcon = 1, ColFileName = 2, ColSize = 3, ColDuration = 4, ColProcess = 5 };

  // Queue commands.
  void dxBarLargeButton1Click();  // "Add File(s)": the open-file dialog
  void AddFiles(const QStringList& paths);
  // Dropped files and folders: a folder adds its video files and those of its sub-folders.
  void AddDroppedUrls(const QList<QUrl>& urls);
  void dxBarLargeButton2Click();  // "Remove(Del)": the selected entry
  void dxBarButton5Click();       // "Remove All"
  void dxBarButton2Click();       // "Check All"
  void dxBarButton7Click();       // "Uncheck All"
  void dxBarButton6Click();       // "Invert Check"
  // Run commands.
  void dxBarLargeButton3Click();  // "  Convert  "
  void dxBarLargeButton4Click();  // "  Pause  "
  void dxBarLargeButton5Click();  // "  Stop  "
  void dxBarLargeButton6Click();  // " Effect "
  void dxBarButton12Click();      // "Shutdown when work done"
  void dxBarButton14Click();      // "Help"
  void cxButton1Click();          // "Open" the destination folder
  void dxBarButton3Click();       // "Exit"
  // Profile commands.
  void cxButton3Click();          // "New Profile"
  void cxButton4Click();          // "Save Profile"
  void ChoosePreset(int j);       // a preset of the drop-down was clicked

  // State, for the commands above and for tests.
  TQueue& Queue() { return FQueue; }
  TProfileSession& Session() { return *FSession; }
  TRunController& Controller() { return *FController; }
  TEncoderPort& Encoder() { return *FEncoder; }
  QTableWidget* NextGrid1 = nullptr;
  TProfileBox* ProfileBox = nullptr;
  TSettingsInspector* Inspector = nullptr;
  QComboBox* cxShellComboBox1 = nullptr;  // "Destination:"
  TOKRightDlg* OKRightDlg = nullptr;      // "Save Profile As"
  TLogPanel* LogPanel = nullptr;
  QAction* dxBarButton12 = nullptr;       // "Shutdown when work done"
  QString Destination() const;
  void SetDestination(const QString& folder);
  const QString& WorkingDir() const { return FWorkingDir; }
  bool RowChecked(int row) const;
  void SetRowChecked(int row, bool checked);
  int RowCount() const;
  // Whether start-up found the media libraries.
  bool LibrariesLoaded() const { return FLibrariesLoaded; }
  // The file that "Help" opens.
  static QString HelpFile();

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void FormCreate();
  void BuildActions();
  void BuildLayout();
  QWidget* BuildBottomPanel();
  void Message(TMessageKind kind, const QString& caption, const QString& text);
  // Runs a command handler; an exception it raises is shown in a message box.
  void Guarded(void (MainWindow::*handler)());
  bool ProbeAndAppend(const QString& path, bool duplicate);
  void SetProgress(int row, int percent);
  void SetFailed(int row, const QString& message);
  void UpdateCommands();
  void ProfileLoaded();

  TForm1Options FOptions;
  QString FWorkingDir;
  std::unique_ptr<Logger> FLogger;
  std::unique_ptr<TEncoderPort> FOwnEncoder;
  TEncoderPort* FEncoder = nullptr;
  std::unique_ptr<TPowerControl> FOwnPower;
  TPowerControl* FPower = nullptr;
  std::unique_ptr<TProfileSession> FSession;
  TQueue FQueue;
  std::unique_ptr<TRunController> FController;
  TProgressDelegate* FProgressDelegate = nullptr;
  QTimer* FBusyTimer = nullptr;
  QLabel* FStatus = nullptr;
  bool FLibrariesLoaded = false;
};

// Makes the window's main-thread deliveries (Synchronize) run from the Qt event loop.
void InstallSynchronizeWakeup();
// The encoder the program uses.
std::unique_ptr<TEncoderPort> MakeEncoderPort();

}  // namespace tellamo

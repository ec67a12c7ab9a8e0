#pragma once
// The main window: tool bar, menus, the file list, the "Profile:" box with the catalogue, the
// settings inspector, the destination folder, the log panel and the run commands.
#include <QIcon>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/EncoderPort.h"
#include "app/Messages.h"
#include "app/PowerOff.h"
#include "app/ResultPreview.h"
#include "app/RunController.h"
#include "app/WatchFolders.h"
#include "profiles/ProfileSession.h"
#include "profiles/QueueFile.h"
#include "profiles/QueueRecords.h"

class QAction;
class QComboBox;
class QDialog;
class QGridLayout;
class QLabel;
class QMenu;
class QProgressDialog;
class QPushButton;
class QSpinBox;
class QSplitter;
class QTableWidget;
class QTimer;

namespace tellamo {
class Logger;
class TLogPanel;
class TSaveProfileDialog;
class TProfileBox;
class TDoneActionSetting;
class TRunScheduler;
class TWatchRulesDialog;
class TProgressDelegate;
class TQueueProbe;
struct TQueueProbeResult;
class TResultPreviewDialog;
class TResultPreviewJob;
class TSettingsInspector;
class TRunChoicesMenu;

// How the window is made; the defaults are the program's.
struct MainWindowOptions {
  QString WorkingDir;                 // empty: the current directory
  // The preset folders of the catalogue, the user's first (presets are saved there); empty: the
  // program's (PresetFolders()).
  std::vector<std::string> PresetFolders;
  TEncoderPort* Encoder = nullptr;    // not owned; null: the window makes the real encoder
  TPowerControl* Power = nullptr;     // not owned; null: systemd-logind
  TMessageFunction Messages;          // empty: the toolkit's message boxes
  // Opens a document or folder with the desktop's handler; empty: QDesktopServices.
  std::function<bool(const QUrl&)> OpenUrl;
  // Shows a file selected in the desktop's file manager; empty: the file manager's D-Bus
  // service (org.freedesktop.FileManager1), else the folder through OpenUrl.
  std::function<bool(const QString& file)> ShowInFolder;
  // Where the file list is kept between sessions; empty: QueueFilePath().
  QString QueueFile;
  // The tellamo-cli program that converts the files of watched folders; empty: the one beside
  // this program.
  QString CliProgram;
};

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainWindow(MainWindowOptions options = {}, QWidget* parent = nullptr);
  ~MainWindow() override;

  // File list columns (FileListColumns gives their headings, widths and tips).
  enum TColumn {
    ColCheck = 0,
    ColIcon = 1,
    ColFileName = 2,
    ColSize = 3,
    ColDuration = 4,
    ColProcess = 5,
    ColOutput = 6,    // the output's name and size once it is on disk ("(partial)" for a stopped one)
    ColFits = 7,      // "✓ iPad" / "✗ <the first limit broken>" against the preset's target
    ColTimeLeft = 8,  // the running conversion's time left
    ColQuality = 9,   // the SSIM of a finished output against what its encoder got ("0.987")
  };
  struct TColumnInfo {
    TColumn Column;
    const char* Header;
    int Width;
    const char* Tip;
  };
  // Every column of the file list, in order: one more column is one more entry here and one
  // more value of TColumn.
  static const std::vector<TColumnInfo>& FileListColumns();
  // Item data of the "Output" cell: the output file's path and whether it is a stopped part.
  static constexpr int OutputFileRole = Qt::UserRole + 6;
  static constexpr int OutputPartialRole = Qt::UserRole + 7;
  // The row's output file on disk ("" before its conversion made one).
  QString RowOutputFile(int row) const;
  // "Show in folder" of a row's menu and a double click on a finished row: the output selected
  // in the file manager; a failure is shown in a message. "Open" of the row's menu opens the
  // output with the desktop's player. Both return false (after the message) when it could not be done.
  bool ShowOutputInFolder(int row);
  bool OpenOutput(int row);
  // The row the tool bar's "Preview" and "Effects" act on: the selected one; -1 without one.
  int CommandRow() const;
  // The tool bar's "Preview": PreviewResult(CommandRow()); without a selected row the status
  // bar says what to do.
  void PreviewSelected();
  // Item data of the "Process" cell besides the progress delegate's: the row's TQueueRowState and
  // whether its file was missing when the list was restored.
  static constexpr int RowStateRole = Qt::UserRole + 2;
  static constexpr int MissingRole = Qt::UserRole + 3;
  static constexpr int FailureRole = Qt::UserRole + 4;  // why the conversion failed
  // Of the "File Name" cell of a row whose file is still being probed.
  static constexpr int ProbeTokenRole = Qt::UserRole + 5;

  // Queue commands.
  void ChooseFiles();  // "Add File(s)": the open-file dialog
  // Adds the files in order and returns at once: their rows show with the size and playing time
  // blank, as restored rows do, and a worker probes the files and fills the rows in. Files already
  // in the list are not added; a file that turns out unreadable loses its row again (during a run
  // it stays, and shows the failure). Once the probes of this call are done, one message lists
  // both kinds.
  void AddFiles(const QStringList& paths);
  // Whether added files are still being probed.
  bool AddProbing() const;
  // Dropped files and folders: a folder adds its video files and those of its sub-folders.
  void AddDroppedUrls(const QList<QUrl>& urls);
  void RemoveSelected();  // "Remove(Del)": the selected entry
  void RemoveAll();       // "Remove All"
  void CheckAll();        // "Check All"
  void UncheckAll();      // "Uncheck All"
  void InvertChecks();    // "Invert Check"
  // Run commands.
  void Convert();                  // "  Convert  " (says so when there is no profile at all)
  void Pause();                    // "  Pause  ", or "  Resume  " while paused
  void Stop();                     // "  Stop  "
  // "Stop After Current File(s)": the files converting now finish, nothing else starts, the rows
  // not started stay waiting (TRunController::StopAfterCurrent).
  void StopAfterCurrent();
  QAction* StopAfterCurrentAction = nullptr;
  // The row menu during a run: "Pause this file" / "Resume this file" (the others go on) and
  // "Take out of this run" for a row not started; false when the row cannot.
  bool ToggleRowPause(int row);
  bool TakeRowOutOfRun(int row);
  // "Start at…": asks for a time (HH:MM) and converts the checked files then; while a start is
  // scheduled it offers to cancel it. The status bar says when.
  void AskStartAt();
  TRunScheduler* Scheduler = nullptr;
  // "Join Checked Files into One": the checked files, in list order, into one output in the
  // destination by tellamo-cli --join with the loaded preset as saved; the status bar and the log
  // tell the result, a failure shows a message. One join at a time.
  void JoinChecked();
  bool Joining() const { return FJoin != nullptr; }
  TCliConversion::TResult LastJoin;
  void EditEffects();              // " Effect ": the effects editor for the selected entry
  // "Preview result" of a row's context menu: five seconds from the middle of the row's file
  // converted with the current settings and effects into a temporary folder on a worker thread,
  // with a progress dialog whose Cancel stops it and leaves nothing behind; then the preview
  // window shows the clip beside the same seconds of the source, with the estimated output size
  // of the whole file. The temporary folders go with the window. Ignored while one is running.
  void PreviewResult(int row);
  // Stops a running preview; nothing is shown and its folder is removed.
  void CancelPreview();
  bool PreviewRunning() const;
  TResultPreviewJob* PreviewJob() const { return FPreviewJob; }
  // The facts of the last preview that ended (Error set when there was no clip).
  const TResultPreview& LastPreview() const { return FLastPreview; }
  QProgressDialog* PreviewProgress = nullptr;      // while a preview is made
  TResultPreviewDialog* ResultWindow = nullptr;    // the last preview shown
  void ShutdownWhenDoneToggled();  // "Shutdown when work done"
  // "Help": Help.html with the desktop's handler, or in the program's own viewer when there is none.
  void OpenHelp();
  // "Open": creates the destination folder when needed and shows it with the desktop's file
  // manager; without one, a message tells where the folder is.
  void OpenDestination();
  void Exit();                     // "Exit"
  // Profile commands.
  void NewProfile();        // "New Profile"
  void SaveProfile();       // "Save Profile"
  void ChoosePreset(int j);  // a preset of the drop-down was clicked
  // Presets menu: "Import preset…", "Export preset…", "Rename preset…" (dialogs, then the
  // functions below) and "Delete preset" (asks first). Rename and Delete act on the loaded preset
  // and only on the user's own: their items are disabled for a shipped one.
  void AskImportPreset();
  void AskExportPreset();
  void AskRenamePreset();
  void DeleteCurrentPreset();
  // Each returns false after a message when it could not be done; a new or renamed preset is
  // loaded and shown under "User Defined".
  bool ImportPresetFile(const QString& file);
  bool ExportPresetFile(const QString& target);
  bool RenameCurrentPreset(const QString& name);
  // Whether the loaded preset is one of the user's own (Rename and Delete apply).
  bool CurrentPresetIsUsers() const;
  QAction* RenamePresetAction = nullptr;
  QAction* DeletePresetAction = nullptr;

  // The list kept between sessions: saved on every change of its files, check boxes, effects and
  // ended conversions; restored at start, where files that vanished show "Missing".
  void SaveQueue();
  const QString& QueueFile() const { return FQueueFile; }
  // How the row's last conversion ended, as the saved list remembers it.
  TQueueRowState RowState(int row) const;
  bool RowMissing(int row) const;
  // Checked rows whose file is there and whose conversion has not finished (nor failed).
  std::vector<int> UnfinishedRows() const;
  // Whether the files of the restored list are still being probed (off the window's thread).
  bool RestoreProbing() const;
  // Asks whether to convert the unfinished rows of the restored list; yes checks just those and
  // converts them. Called once after start when there are any.
  void OfferUnfinishedRows();

  // State, for the commands above and for tests.
  TQueue& Queue() { return FQueue; }
  TProfileSession& Session() { return *FSession; }
  TRunController& Controller() { return *FController; }
  TEncoderPort& Encoder() { return *FEncoder; }
  QTableWidget* FileList = nullptr;
  TProfileBox* ProfileBox = nullptr;
  TSettingsInspector* Inspector = nullptr;
  QComboBox* DestinationBox = nullptr;                // "Destination:"
  TSaveProfileDialog* SaveProfileDialog = nullptr;   // "Save Profile As"
  TLogPanel* LogPanel = nullptr;
  QAction* ShutdownWhenDoneAction = nullptr;          // "Shutdown when work done"
  // Tools > "When the queue is done" (its last choice is ShutdownWhenDoneAction).
  TDoneActionSetting* DoneActions = nullptr;
  // Tools > "Watch folders…": the dialog of the rules; accepted rules are remembered and watched
  // from then on (and from the next start) while the window is open.
  void EditWatchFolders();
  TWatchFolders* WatchFolders = nullptr;
  // The preset choices of a watch rule: ("Category/Name", preset file), the loaded preset first.
  std::vector<std::pair<QString, QString>> WatchPresetChoices() const;
  // A converted (or failed) file of a watched folder as a row of the list, unchecked, with its
  // output and result.
  void ShowWatchedResult(const TWatchFolders::TResult& result);
  // Tools > "If the output exists": Rename, Overwrite, Skip (exclusive check items).
  std::vector<QAction*> ExistingOutputsActions;
  TExistingPolicy ExistingOutputs() const;
  // Checks the policy's item, remembers it in the user's settings and applies it to later runs.
  void SetExistingOutputs(TExistingPolicy policy);
  // "Conversions at once": Tools > "Conversions at once" (Auto, 1 … cores; exclusive check items)
  // and the spin box in the status bar ("Auto" at 0), kept alike.
  std::vector<QAction*> ConversionsActions;
  QSpinBox* ConversionsBox = nullptr;
  // 0: Auto. Updates the menu and the spin box, remembers the count in the user's settings and
  // hands it to the run controller (a running run applies it to the tasks not started yet).
  void SetConversionsAtOnce(int count);
  int ConversionsAtOnce() const;
  static constexpr const char* ConversionsAtOnceKey = "ConversionsAtOnce";
  // Tools > "Quality check", "Quality floor…", "Size cap…", "Chunks" (RunChoicesMenu.h).
  TRunChoicesMenu* RunChoices = nullptr;
  // What else the window remembers (written when it closes, the Add dialog's folder when the
  // dialog is accepted): geometry, the splitter, the preset file chosen last, the destination, the
  // log level and the last folder of "Add File(s)".
  static constexpr const char* GeometryKey = "Window/Geometry";
  static constexpr const char* SplitterKey = "Window/Splitter";
  static constexpr const char* ProfileKey = "Profile";
  static constexpr const char* DestinationKey = "Destination";
  static constexpr const char* LogLevelKey = "LogLevel";
  static constexpr const char* AddFolderKey = "AddFolder";
  // Writes the remembered settings of the window as it is now.
  void RememberSession();
  QSplitter* Splitter = nullptr;
  // The user's settings: QSettings(SettingsOrganisation, SettingsApplication).
  static constexpr const char* SettingsOrganisation = "tellamo";
  static constexpr const char* SettingsApplication = "tellamo";
  static constexpr const char* ExistingOutputsKey = "ExistingOutputs";
  // The policy remembered in the user's settings (Rename when none is).
  static TExistingPolicy RememberedExistingOutputs();
  // The run commands' tool bar buttons and menu items; Pause and Stop are enabled only during a
  // run, Convert not while a run works; Pause reads Resume while the run is paused.
  struct TCommandActions {
    QAction* Tool = nullptr;
    QAction* Menu = nullptr;
  };
  TCommandActions ConvertActions, PauseActions, StopActions;
  QDialog* HelpViewer = nullptr;  // the program's own help viewer, once it was needed
  QString Destination() const;
  void SetDestination(const QString& folder);
  const QString& WorkingDir() const { return FWorkingDir; }
  bool RowChecked(int row) const;
  void SetRowChecked(int row, bool checked);
  int RowCount() const;
  // Whether start-up found the media libraries.
  bool LibrariesLoaded() const { return FLibrariesLoaded; }
  // The size of a first window on a screen whose free area is `available`: 80 %, at least
  // 1100x680 where that fits.
  static QSize FirstStartSize(const QSize& available);
  // The file that "Help" opens: Help.html beside the program, else that of the installation
  // (<prefix>/share/tellamo/Help.html).
  static QString HelpFile();

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  using TCommand = void (MainWindow::*)();

  // Construction, in order.
  void TakeServices();
  void SizeForFirstStart();
  void BuildMenus();
  void BuildExistingOutputsMenu(QMenu* tools);
  void BuildConversionsMenu(QMenu* tools);
  void BuildToolBar();
  void BuildFileList();
  void ConnectFileListCommands();
  void BuildBusyAnimation();
  void BuildCentralArea();
  QWidget* BuildBottomPanel();
  void BuildProfileRow(QGridLayout* grid, QWidget* panel);
  void BuildDestinationRow(QGridLayout* grid, QWidget* panel);
  void BuildStatusBar();
  void MakeRunController();
  void LoadFirstPreset();
  void LoadMediaLibraries();
  void RestoreQueue();
  void ShowProbedRow(const TQueueProbeResult& result);
  // The row that a probe with `token` of `file` belongs to; -1 when it was removed meanwhile.
  int RowOfProbe(int64_t token, const std::string& file) const;
  // A new row whose file is to be probed: blank size and playing time, the probe's token.
  void MarkProbing(int row, int64_t token);
  void RestoreProbesEnded();
  // The remembered settings of the last window: geometry, splitter, preset, destination, log level.
  void RestoreSession();
  // Chooses the preset at `file` when the catalogue lists it; false otherwise.
  bool ChoosePresetFile(const std::string& file);
  // A restored row's look for its saved state.
  void ShowRestoredState(int row, const TQueueRow& saved);
  void SetRowState(int row, TQueueRowState state);

  // An action whose trigger runs `command` through Guarded.
  QAction* CommandAction(const QString& text, TCommand command);
  // Remembers the run commands' actions (tool bar or menu) in ConvertActions and its kin.
  void KeepRunAction(TCommand command, QAction* action, bool inToolBar);
  void Message(TMessageKind kind, const QString& caption, const QString& text);
  // Runs a command; an exception it raises is shown in a message box.
  void Guarded(TCommand command);
  // The files of one AddFiles call: its lines of the message in the order of the files (a file
  // being probed has its token and no text until its probe says it cannot be read).
  struct TAddBatch {
    struct TLine {
      int64_t Token = 0;
      QString Text;
    };
    std::vector<TLine> Lines;
    bool Unreadable = false;
    std::unique_ptr<TQueueProbe> Probe;
  };
  void ShowAddedProbe(int batch, const TQueueProbeResult& result);
  void AddProbesEnded(int batch);
  void AppendRow(const QString& path, const TProbeInfo& info);
  void SetProgress(int row, int percent);
  void SetEnded(int row, TTaskEnd end, const QString& message);
  void SetConformance(int row, const TConformanceResult& result, const QString& file);
  void SetOutputFile(int row, const QString& file, bool partial);
  void SetTimeLeft(int row, const QString& text);
  // The row's look before the run (its task did not start after all), and that of a paused row.
  void SetNotStarted(int row);
  void SetRowPausedLook(int row, bool paused);
  // The Quality cell of a finished row; the worst second in its tool tip.
  void SetQuality(int row, const TQualityFigures& quality);
  // A message in the status bar for a while, and in the log.
  void Notice(const QString& text);
  void SetLossless(int row, const QString& lossless);
  void UpdateBusyAnimation();
  void UpdateRunCommands();
  void ShowHelpViewer(const QString& file);
  QString NoProfileText() const;
  void ProfileLoaded();

  MainWindowOptions FOptions;
  QString FWorkingDir;
  std::vector<std::string> FPresetFolders;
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
  QString FQueueFile;
  std::vector<std::string> FPreviewFolders;  // made by PreviewResult, removed with the window
  // The preview being made; a child of the window, deleted later once it ended or was cancelled
  // (its signal may be the one that ended it).
  TResultPreviewJob* FPreviewJob = nullptr;
  TResultPreview FLastPreview;
  std::unique_ptr<TQueueProbe> FRestoreProbe;  // probing the restored list's files
  std::map<int, TAddBatch> FAddBatches;       // probing added files, by batch number
  int FLastAddBatch = 0;
  int64_t FLastProbeToken = 0;
  mutable int FNextProbeRow = 0;  // where RowOfProbe starts looking
  QIcon FRowIcon;                 // the film icon of the rows
  void ShowPreviewProgress(const QString& fileName);
  void PreviewDone();
  void CloseProgress();
  QString FCli;                        // the tellamo-cli program
  TCliConversion* FJoin = nullptr;     // the join under way
  int FQueueSaveHeld = 0;   // while above 0 (restoring, a command changing many rows) no save
  bool FQueueSaveFailed = false;  // the log told once that the list cannot be saved
};

// Selects `file` in the desktop's file manager (its D-Bus service); false when there is none.
bool ShowInFileManager(const QString& file);
// Makes the window's main-thread deliveries (Synchronize) run from the Qt event loop.
void InstallSynchronizeWakeup();
// The encoder the program uses.
std::unique_ptr<TEncoderPort> MakeEncoderPort();

}  // namespace tellamo

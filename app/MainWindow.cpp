/*
 * The program's main window: a file list of queued media beside a settings inspector, profile and
 * destination rows, a log panel and a status bar, wired to a run controller that converts the
 * checked rows. FQueue's inputs, outputs and effects are indexed by file-list row, and every
 * change to FQueue is made under the controller's effects lock. The controller reports through
 * TRunView callbacks that write the rows' cells, and each row's state lives in RowStateRole of its
 * process cell, which SaveQueue writes to the queue file. Probes and previews run on workers and
 * post back to this window through queued calls, matched to rows by tokens.
 */
#include "app/MainWindow.h"

#include "app/HandBrakePresets.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLineEdit>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTableWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>
#include <algorithm>
#include <filesystem>
#include <iterator>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "app/AppIcons.h"
#include "app/FileListText.h"
#include "app/DoneActionSetting.h"
#include "app/RunScheduler.h"
#include "app/WatchRulesDialog.h"
#include "app/LogPanel.h"
#include "app/PathDelegate.h"
#include "app/ProfileBox.h"
#include "app/ProgressDelegate.h"
#include "app/QueueProbe.h"
#include "app/ResultPreviewDialog.h"
#include "app/ResultPreviewJob.h"
#include "app/RunChoicesMenu.h"
#include "app/SaveProfileDialog.h"
#include "app/SettingsInspector.h"
#include "effects/ui/EffectsEditor.h"
#include "filters/FilterRegistry.h"
#include "profiles/PresetFolders.h"
#include "profiles/ProfileError.h"
#include "profiles/UserPresets.h"
#include "runtime/AutoJobs.h"
#include "runtime/FFLog.h"
#include "runtime/InputGuard.h"
#include "runtime/Synchronize.h"

namespace tellamo {

// Asks the desktop's file manager over the session D-Bus to select the file in its folder. The
// result is false when no such service is registered or when the call returns an error instead of
// a reply.
bool ShowInFileManager(const QString& file) {
  // The file managers' common service selects the file in its folder.
  QDBusInterface manager("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", QDBusConnection::sessionBus());
  if (!manager.isValid()) return false;
  const QDBusMessage reply =
      manager.call("ShowItems", QStringList{QUrl::fromLocalFile(file).toString()}, QString());
  return reply.type() == QDBusMessage::ReplyMessage;
}

// Marks the calling thread with SetMainThread and installs a wakeup that can be called from any
// thread: it queues CheckSynchronize on the application's event loop, and does nothing while no
// QCoreApplication exists.
void InstallSynchronizeWakeup() {
  SetMainThread();
  SetSynchronizeWakeup([] {
    if (QCoreApplication* app = QCoreApplication::instance())
      QMetaObject::invokeMethod(app, [] { CheckSynchronize(); }, Qt::QueuedConnection);
  });
}

// The order of the steps matters: TakeServices makes the session, power control and logger that
// the menus and widgets take; BuildMenus fills ConversionsActions before BuildStatusBar sizes its
// spin box from them; the run controller reads menu choices and writes into the file list, so it
// comes after the layout; RestoreQueue takes the controller's effects lock, so it comes after the
// controller.
MainWindow::MainWindow(MainWindowOptions options, QWidget* parent)
    : QMainWindow(parent), FOptions(std::move(options)) {
  InstallSynchronizeWakeup();
  TakeServices();
  setWindowTitle("Tellamo");
  setWindowIcon(AppIcon());
  setFont(QFont("Tahoma", 8));
  setAcceptDrops(true);
  BuildMenus();
  BuildToolBar();
  BuildCentralArea();
  BuildStatusBar();
  SaveProfileDialog = new TSaveProfileDialog(*FSession, FOptions.Messages, this);
  MakeRunController();
  LoadFirstPreset();
  LoadMediaLibraries();
  RestoreQueue();
  UpdateRunCommands();
  // Centres a default size first; RestoreSession then replaces it with the remembered geometry if
  // there is one.
  SizeForFirstStart();
  RestoreSession();
  // Without a program named in the options, the command-line converter is taken from beside this
  // program.
  FCli = FOptions.CliProgram.isEmpty() ? QCoreApplication::applicationDirPath() + "/tellamo-cli" : FOptions.CliProgram;
  // The first callback starts a guarded Convert at the chosen time. The second keeps the status
  // bar in step: it shows the start time while a start is scheduled and afterwards clears only its
  // own "Starts at" text, so other status text stays.
  Scheduler = new TRunScheduler([this] { Guarded(&MainWindow::Convert); },
                                [this] {
                                  if (Scheduler->Scheduled())
                                    FStatus->setText("Starts at " + Scheduler->When().toString("HH:mm"));
                                  else if (FStatus->text().startsWith("Starts at "))
                                    FStatus->clear();
                                },
                                this);
  // The watcher converts watched files through the command-line program; each result becomes a row
  // through ShowWatchedResult, and its notes go to the log.
  WatchFolders = new TWatchFolders(
      FCli, [this](const TWatchFolders::TResult& result) { ShowWatchedResult(result); },
      [this](const QString& text) { LogPanel->Append(llInfo, text); }, this);
  WatchFolders->SetRules(RememberedWatchRules());
}

MainWindow::~MainWindow() {
  delete FJoin;  // a join under way stops and leaves only its temporary file
  FJoin = nullptr;
  delete WatchFolders;  // a conversion of a watched file stops; its results came to this window
  WatchFolders = nullptr;
  FRestoreProbe.reset();  // its worker posts to this window: it ends first
  // Closing the window is not the end of the work that a power-off or done action waits for: both
  // are disarmed before a running engine is stopped.
  FController->ShutdownWhenDone = false;
  DoneActions->Disarm();
  if (FEncoder->Working()) FEncoder->Stop(true);
  // The controller goes before the widgets, because its view callbacks write into the file list
  // and the status bar.
  FController.reset();
  // A preview being made and those cancelled stop; their workers are waited for.
  FPreviewJob = nullptr;
  for (TResultPreviewJob* job : findChildren<TResultPreviewJob*>(Qt::FindDirectChildrenOnly)) delete job;
  // Widgets that hold references to the window's members go before the members do.
  delete ResultWindow;
  // The folders of finished previews are kept while a result window can still play their clips and
  // are removed only here; the error_code overload keeps a failed removal from throwing.
  for (const std::string& folder : FPreviewFolders) {
    std::error_code error;
    std::filesystem::remove_all(folder, error);
  }
  delete SaveProfileDialog;
  delete LogPanel;
  delete Inspector;
  delete ProfileBox;
}

// ---- start-up ----------------------------------------------------------------------------------

QSize MainWindow::FirstStartSize(const QSize& available) {
  // Four fifths of the screen, but not below a size where names and controls fit, as long as the
  // screen has room for that.
  const QSize least(std::min(1100, available.width()), std::min(680, available.height()));
  // Example: an available 1920×1040 gives 1536×832; 1280×720 gives 1024×576, raised to 1100×680;
  // 1000×600 gives 800×480, raised only to 1000×600 because the least size never exceeds the
  // screen.
  return (available * 0.8).expandedTo(least);
}

void MainWindow::SizeForFirstStart() {
  const QScreen* s = screen();
  // Without a screen the window keeps the size Qt gives it.
  if (!s) return;
  const QRect available = s->availableGeometry();
  resize(FirstStartSize(available.size()));
  move(available.center() - rect().center());
}

// The working folder, the logger, and the encoder, power control, message boxes, URL opener and
// preset folders given in the options or the program's own.
void MainWindow::TakeServices() {
  // A relative working folder from the options is made absolute; the media libraries, the default
  // destination and the folder dialog start from it.
  FWorkingDir = FOptions.WorkingDir.isEmpty() ? QDir::currentPath() : QDir(FOptions.WorkingDir).absolutePath();
  FLogger = std::make_unique<Logger>();
  // The log starts at errors only; RestoreSession can change this through the panel's level box,
  // which sets the logger's level.
  FLogger->SetLogLevel(llError);
  // An encoder or power control given in the options is used but not owned; otherwise the window
  // makes its own and keeps it in the FOwn member.
  if (FOptions.Encoder) {
    FEncoder = FOptions.Encoder;
  } else {
    FOwnEncoder = MakeEncoderPort();
    FEncoder = FOwnEncoder.get();
  }
  if (FOptions.Power) {
    FPower = FOptions.Power;
  } else {
    FOwnPower = std::make_unique<TLogindPowerControl>();
    FPower = FOwnPower.get();
  }
  if (!FOptions.Messages) FOptions.Messages = &ShowMessageBox;
  if (!FOptions.OpenUrl) FOptions.OpenUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  // The file manager is asked to select the file; failing that, its folder is opened with the
  // OpenUrl taken at this point.
  if (!FOptions.ShowInFolder)
    FOptions.ShowInFolder = [open = FOptions.OpenUrl](const QString& file) {
      return ShowInFileManager(file) || open(QUrl::fromLocalFile(QFileInfo(file).absolutePath()));
    };
  // The first preset folder is treated as the user's own: import, rename, delete and
  // CurrentPresetIsUsers all work on FPresetFolders.front().
  FPresetFolders = FOptions.PresetFolders.empty() ? PresetFolders() : FOptions.PresetFolders;
  FSession = std::make_unique<TProfileSession>(FPresetFolders);
  FQueueFile = FOptions.QueueFile.isEmpty() ? QString::fromStdString(QueueFilePath()) : FOptions.QueueFile;
}

// The run controller sees the window through the file list's rows and the status bar.
void MainWindow::MakeRunController() {
  TRunView view;
  view.RowCount = [this] { return RowCount(); };
  view.RowChecked = [this](int row) { return RowChecked(row); };
  view.SetProgress = [this](int row, int percent) { SetProgress(row, percent); };
  view.SetEnded = [this](int row, TTaskEnd end, const QString& message) { SetEnded(row, end, message); };
  // A finished row is saved at once, so the list on disk keeps it even if the program ends during
  // the rest of the run.
  view.SetFinished = [this](int row) {
    SetRowState(row, TQueueRowState::Finished);
    SaveQueue();
  };
  view.SetPublished = [this](int row, const QString& file) {
    if (QTableWidgetItem* item = FileList->item(row, ColProcess)) {
      // The planned name was taken: the row says which name the output got.
      item->setText("Saved as " + QFileInfo(file).fileName());
      item->setToolTip("Saved as " + file);
    }
  };
  view.SetLossless = [this](int row, const QString& lossless) { SetLossless(row, lossless); };
  view.SetOutputFile = [this](int row, const QString& file, bool partial) { SetOutputFile(row, file, partial); };
  view.SetQuality = [this](int row, const TQualityFigures& quality) { SetQuality(row, quality); };
  view.SetTimeLeft = [this](int row, const QString& text) { SetTimeLeft(row, text); };
  view.SetStatus = [this](const QString& text) { FStatus->setText(text); };
  view.Message = [this](TMessageKind kind, const QString& caption, const QString& text) {
    return FOptions.Messages(this, kind, caption, text);
  };
  view.Note = [this](const QString& text) { LogPanel->Append(llInfo, text); };
  view.RunStateChanged = [this] { UpdateRunCommands(); };
  view.SetNotStarted = [this](int row) { SetNotStarted(row); };
  view.SetRowPaused = [this](int row, bool paused) { SetRowPausedLook(row, paused); };
  view.PresetFile = [this] { return FSession->Settings().XMLDocument1().FileName(); };
  view.Limits = [this] { return FSession->Settings().Limits(); };
  view.PresetGoals = [this] { return FSession->Settings().Goals(); };
  view.SetConformance = [this](int row, const TConformanceResult& result, const QString& file) {
    SetConformance(row, result, file);
  };
  // Lets code on a worker thread run a call on the window's thread through the event queue.
  view.Post = [this](std::function<void()> call) { QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection); };
  view.RunDone = [this](const QString& summary) { DoneActions->CarryOut(summary, FController->SavedOutputs()); };
  FController = std::make_unique<TRunController>(
      *FEncoder, FQueue, FSession->Rows(), [this] { return Destination().toStdString(); }, *FPower, std::move(view));
  // The controller takes its first choices from the menus that BuildMenus made; later changes
  // reach it through their handlers.
  FController->ShutdownWhenDone = ShutdownWhenDoneAction->isChecked();
  FController->ExistingOutputs = ExistingOutputs();
  FController->Choices = RunChoices->Choices();
  const QSettings settings(SettingsOrganisation, SettingsApplication);
  // The remembered count, default 0 (Auto), goes through SetConversionsAtOnce now that the
  // controller exists to receive it.
  SetConversionsAtOnce(settings.value(ConversionsAtOnceKey, 0).toInt());
}

// The catalogue lists the presets and the first one is loaded into the inspector.
void MainWindow::LoadFirstPreset() {
  // A default destination under the working folder; RestoreSession replaces it with the remembered
  // one.
  SetDestination(FWorkingDir + "/Output");
  // The hook is set before Start so the session can select the inspector's first row when it loads
  // the first preset.
  FSession->OnSelectFirstRow = [this] { Inspector->SelectFirstRow(); };
  FSession->Start();
  ProfileLoaded();
}

// The media libraries: the rotate filter is hooked to the loader, which runs it with avfilter.
void MainWindow::LoadMediaLibraries() {
  RegisterFilterLoadServices();
  FLibrariesLoaded = FEncoder->AVLibLoaded();
  if (!FLibrariesLoaded) {
    // Libraries not yet loaded by the encoder are looked for in LibAV under the working folder;
    // the equalizer filters are registered only once the libraries are there.
    FLibrariesLoaded = FEncoder->LoadAVLib((FWorkingDir + "/LibAV").toStdString());
    if (!FLibrariesLoaded) Message(TMessageKind::Warning, "Tellamo", "load wrong!");
  }
  if (FLibrariesLoaded) RegisterEqualizerFilters();
}

void MainWindow::ProfileLoaded() {
  ProfileBox->SetText(QString::fromStdString(FSession->ProfileBoxText));
  ProfileBox->RefreshLists();
  Inspector->RefreshAll();
  // Rename and delete stay enabled only for a preset in the user's folder; the bundled ones get a
  // status tip that says why not.
  const bool own = CurrentPresetIsUsers();
  for (QAction* action : {RenamePresetAction, DeletePresetAction})
    if (action) {
      action->setEnabled(own);
      action->setStatusTip(own ? QString() : QString("The presets that come with Tellamo cannot be changed"));
    }
}

// ---- layout ------------------------------------------------------------------------------------

QAction* MainWindow::CommandAction(const QString& text, TCommand command) {
  // Every command runs through Guarded, so an exception from it ends in a warning box instead of
  // leaving the event loop.
  auto* action = new QAction(text, this);
  connect(action, &QAction::triggered, this, [this, command] { Guarded(command); });
  return action;
}

void MainWindow::KeepRunAction(TCommand command, QAction* action, bool inToolBar) {
  // Keeps the menu item and the tool button of Convert, Pause and Stop so that UpdateRunCommands
  // can enable both; any other command is not kept. UpdateRunCommands uses both halves of each
  // pair, so each of the three needs a menu item and a tool button.
  TCommandActions* kept = command == &MainWindow::Convert ? &ConvertActions
                          : command == &MainWindow::Pause ? &PauseActions
                          : command == &MainWindow::Stop  ? &StopActions
                                                          : nullptr;
  if (kept) (inToolBar ? kept->Tool : kept->Menu) = action;
}

// The menus; the keyboard shortcuts belong to the menu items, which show them.
void MainWindow::BuildMenus() {
  struct TMenuItem {
    const char* Text;  // null: a separator
    TCommand Command;
    QKeySequence Keys = {};
  };
  // An item with null text becomes a separator in the loop below.
  const TMenuItem separator{nullptr, nullptr};
  const struct {
    const char* Title;
    std::vector<TMenuItem> Items;
  } menus[] = {
      {"File",
       {{"Add file(s)", &MainWindow::ChooseFiles, QKeySequence(Qt::CTRL | Qt::Key_O)},
        {"Remove Selected", &MainWindow::RemoveSelected, QKeySequence(Qt::Key_Delete)},
        {"Remove All", &MainWindow::RemoveAll},
        separator,
        {"Exit", &MainWindow::Exit, QKeySequence(Qt::CTRL | Qt::Key_Q)}}},
      {"Edit",
       {{"Check All", &MainWindow::CheckAll},
        {"Uncheck All", &MainWindow::UncheckAll},
        {"Invert Check", &MainWindow::InvertChecks},
        separator,
        {"Effects", &MainWindow::EditEffects}}},
      {"Actions",
       {{"Convert Checked Item(s)", &MainWindow::Convert, QKeySequence(Qt::CTRL | Qt::Key_Return)},
        {"Pause Checked Item(s)", &MainWindow::Pause, QKeySequence(Qt::Key_Space)},
        {"Stop Checked Item(s)", &MainWindow::Stop, QKeySequence(Qt::Key_Escape)},
        {"Stop After Current File(s)", &MainWindow::StopAfterCurrent, QKeySequence(Qt::SHIFT | Qt::Key_Escape)},
        separator,
        {"Start at…", &MainWindow::AskStartAt},
        {"Join Checked Files into One", &MainWindow::JoinChecked}}},
      {"Tools", {{"Watch folders…", &MainWindow::EditWatchFolders}}},
      {"Presets",
       {{"Import preset…", &MainWindow::AskImportPreset},
        {"Export preset…", &MainWindow::AskExportPreset},
        separator,
        {"Rename preset…", &MainWindow::AskRenamePreset},
        {"Delete preset", &MainWindow::DeleteCurrentPreset}}},
      {"Help", {{"Help", &MainWindow::OpenHelp, QKeySequence(Qt::Key_F1)}}},
  };
  // The items added after the loop go into the menu titled "Tools", picked up here by its title.
  QMenu* tools = nullptr;
  for (const auto& m : menus) {
    QMenu* menu = menuBar()->addMenu(m.Title);
    if (QString(m.Title) == "Tools") tools = menu;
    for (const TMenuItem& item : m.Items) {
      if (!item.Text) {
        menu->addSeparator();
        continue;
      }
      QAction* action = CommandAction(item.Text, item.Command);
      action->setShortcut(item.Keys);
      menu->addAction(action);
      // These actions are kept for later enabling: rename and delete by ProfileLoaded,
      // stop-after-current by UpdateRunCommands.
      if (item.Command == &MainWindow::AskRenamePreset) RenamePresetAction = action;
      if (item.Command == &MainWindow::StopAfterCurrent) StopAfterCurrentAction = action;
      if (item.Command == &MainWindow::DeleteCurrentPreset) DeletePresetAction = action;
      KeepRunAction(item.Command, action, false);
    }
  }
  tools->addSeparator();
  // "When the queue is done", whose last choice is the power-off (a check item, unchecked at start).
  ShutdownWhenDoneAction = CommandAction("Shutdown when work done", &MainWindow::ShutdownWhenDoneToggled);
  // The note callback reads LogPanel only when called; the panel itself is made later, in
  // BuildCentralArea.
  DoneActions = new TDoneActionSetting(this, *FPower, [this](const QString& text) { LogPanel->Append(llInfo, text); });
  DoneActions->BuildMenu(tools, ShutdownWhenDoneAction);
  // Another choice of the group unchecks it without a trigger.
  connect(ShutdownWhenDoneAction, &QAction::toggled, this, [this](bool on) {
    if (FController) FController->ShutdownWhenDone = on;
  });
  BuildExistingOutputsMenu(tools);
  BuildConversionsMenu(tools);
  RunChoices = new TRunChoicesMenu(tools, this, [this](const TRunChoices& choices) {
    if (FController) FController->Choices = choices;
  });
}

// Tools > "Conversions at once": Auto, then 1 to the number of cores.
void MainWindow::BuildConversionsMenu(QMenu* tools) {
  // Action i stands for i conversions and 0 for Auto; with 8 usable cores the menu has 9 actions,
  // Auto and 1 to 8, so the highest count is the action count minus one.
  QMenu* menu = tools->addMenu("Conversions at once");
  auto* group = new QActionGroup(this);
  group->setExclusive(true);
  const int cores = static_cast<int>(UsableCores());
  for (int count = 0; count <= cores; ++count) {
    QAction* action = menu->addAction(count == 0 ? QString("Auto") : QString::number(count));
    action->setCheckable(true);
    action->setData(count);
    if (count == 0) action->setStatusTip("As many as suit the profile's video encoder on this machine");
    group->addAction(action);
    ConversionsActions.push_back(action);
    // All changes go through SetConversionsAtOnce, which keeps the menu, the spin box, the
    // settings and the controller in step.
    connect(action, &QAction::triggered, this, [this, count] { SetConversionsAtOnce(count); });
  }
}

// Before the status bar exists the answer is 0, Auto.
int MainWindow::ConversionsAtOnce() const { return ConversionsBox ? ConversionsBox->value() : 0; }

void MainWindow::SetConversionsAtOnce(int count) {
  // The Auto action is always there, so the upper bound is at least 0. A count remembered on a
  // larger machine is cut down: 12 on an 8-core machine becomes 8.
  count = std::clamp(count, 0, static_cast<int>(ConversionsActions.size()) - 1);
  for (QAction* action : ConversionsActions) action->setChecked(action->data().toInt() == count);
  if (ConversionsBox && ConversionsBox->value() != count) {
    // Without the blocker, setValue would emit valueChanged and call this method again.
    const QSignalBlocker quiet(ConversionsBox);
    ConversionsBox->setValue(count);
  }
  // For Auto the tool tip names the slots the controller would use for the current profile, or 1
  // before there is a controller.
  if (ConversionsBox)
    ConversionsBox->setToolTip(count == 0 ? QString("Conversions at once: Auto (%1 for this profile)")
                                                .arg(FController ? FController->TaskSlots() : 1)
                                          : QString("Conversions at once"));
  QSettings settings(SettingsOrganisation, SettingsApplication);
  settings.setValue(ConversionsAtOnceKey, count);
  if (FController) FController->SetConversionsAtOnce(count);
}

// Tools > "If the output exists": Rename, Overwrite or Skip, one of them checked; the choice is
// remembered in the user's settings.
void MainWindow::BuildExistingOutputsMenu(QMenu* tools) {
  tools->addSeparator();
  QMenu* menu = tools->addMenu("If the output exists");
  auto* group = new QActionGroup(this);
  group->setExclusive(true);
  // Rename is the choice when nothing has been remembered yet; the stored default text is
  // "rename".
  const TExistingPolicy remembered = RememberedExistingOutputs();
  const struct {
    const char* Text;
    TExistingPolicy Policy;
    const char* Tip;
  } choices[] = {
      {"Rename", TExistingPolicy::Rename, "The new output gets a free name such as \"clip (2).avi\""},
      {"Overwrite", TExistingPolicy::Overwrite, "The new output replaces the file once it is complete"},
      {"Skip", TExistingPolicy::Skip, "The file is not converted"},
  };
  for (const auto& c : choices) {
    QAction* action = menu->addAction(c.Text);
    action->setCheckable(true);
    action->setChecked(c.Policy == remembered);
    action->setStatusTip(c.Tip);
    // The policy's name is the action's data; ExistingOutputs and SetExistingOutputs find the
    // checked action by this name.
    action->setData(QString(ExistingPolicyName(c.Policy)));
    group->addAction(action);
    ExistingOutputsActions.push_back(action);
    connect(action, &QAction::triggered, this, [this, policy = c.Policy] { SetExistingOutputs(policy); });
  }
}

TExistingPolicy MainWindow::RememberedExistingOutputs() {
  TExistingPolicy policy = TExistingPolicy::Rename;
  const QSettings settings(SettingsOrganisation, SettingsApplication);
  ParseExistingPolicy(settings.value(ExistingOutputsKey, "rename").toString().toStdString(), policy);
  return policy;
}

// Takes the first checked action whose name parses as a policy, and falls back to Rename when none
// does.
TExistingPolicy MainWindow::ExistingOutputs() const {
  for (const QAction* action : ExistingOutputsActions) {
    TExistingPolicy policy = TExistingPolicy::Rename;
    if (action->isChecked() && ParseExistingPolicy(action->data().toString().toStdString(), policy)) return policy;
  }
  return TExistingPolicy::Rename;
}

// Checks exactly the action of this policy, remembers its name and passes the policy to the
// controller if there is one.
void MainWindow::SetExistingOutputs(TExistingPolicy policy) {
  const QString name = ExistingPolicyName(policy);
  for (QAction* action : ExistingOutputsActions) action->setChecked(action->data().toString() == name);
  QSettings settings(SettingsOrganisation, SettingsApplication);
  settings.setValue(ExistingOutputsKey, name);
  if (FController) FController->ExistingOutputs = policy;
}

// The tool bar; a button's tool tip names its shortcut.
void MainWindow::BuildToolBar() {
  const struct {
    TToolIcon Icon;
    const char* Text;
    TCommand Command;
    const char* Tip;
  } buttons[] = {
      {TToolIcon::AddFiles, "Add File(s)", &MainWindow::ChooseFiles, "Add video files to the list (Ctrl+O)"},
      {TToolIcon::Remove, "Remove(Del)", &MainWindow::RemoveSelected, "Remove the selected file from the list (Del)"},
      {TToolIcon::Convert, "  Convert  ", &MainWindow::Convert, "Convert the checked files (Ctrl+Return)"},
      {TToolIcon::Pause, "  Pause  ", &MainWindow::Pause, "Pause or resume the conversion (Space)"},
      {TToolIcon::Stop, "  Stop  ", &MainWindow::Stop, "Stop the conversion (Esc)"},
      {TToolIcon::Effect, " Effect ", &MainWindow::EditEffects, "Crop the selected file or lay text over it"},
      {TToolIcon::Preview, "Preview", &MainWindow::PreviewSelected,
       "Convert 5 seconds of the selected file with these settings and show them beside the source"},
  };
  QToolBar* bar = addToolBar("Tools");
  bar->setObjectName("toolBar");
  bar->setMovable(false);
  bar->setIconSize(QSize(48, 48));
  bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  for (const auto& b : buttons) {
    QAction* action = CommandAction(b.Text, b.Command);
    action->setIcon(ToolIcon(b.Icon));
    action->setToolTip(b.Tip);
    bar->addAction(action);
    // The tool buttons of Convert, Pause and Stop join their menu items in the kept pairs.
    KeepRunAction(b.Command, action, true);
  }
}

// Built once; the table gets one column per entry, and AppendRow gives an empty item to every
// column after ColProcess so that the later cell setters find one.
const std::vector<MainWindow::TColumnInfo>& MainWindow::FileListColumns() {
  static const std::vector<TColumnInfo> columns = {
      {ColCheck, "", 22, nullptr},
      {ColIcon, "", 20, nullptr},
      {ColFileName, "File Name", 220, nullptr},
      {ColSize, "Size", 76, nullptr},
      {ColDuration, "Duration", 60, nullptr},
      {ColProcess, "Process", 110, nullptr},
      {ColOutput, "Output", 180, "The converted file and its size; \"(partial)\" for the part a stop kept"},
      {ColFits, "Fits", 60, "Whether the output fits the preset's target device, or the first limit it breaks"},
      {ColTimeLeft, "Time left", 60, "How long the file's conversion still needs"},
      {ColQuality, "Quality", 54,
       "The SSIM of the output against the pictures its encoder was given (1.000: nothing lost); the "
       "tool tip has the PSNR and the worst second"},
  };
  return columns;
}

void MainWindow::BuildFileList() {
  const std::vector<TColumnInfo>& columns = FileListColumns();
  FileList = new QTableWidget(0, static_cast<int>(columns.size()), this);
  FileList->setObjectName("fileList");
  FileList->setSelectionBehavior(QAbstractItemView::SelectRows);
  // One row at most is selected, so CommandRow and RemoveSelected take the first range's top row.
  FileList->setSelectionMode(QAbstractItemView::SingleSelection);
  FileList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FileList->verticalHeader()->hide();
  FileList->verticalHeader()->setDefaultSectionSize(22);
  FileList->setShowGrid(true);
  FileList->setWordWrap(false);
  FileList->setTextElideMode(Qt::ElideMiddle);
  FileList->setIconSize(QSize(16, 16));
  QHeaderView* header = FileList->horizontalHeader();
  header->setMinimumSectionSize(20);
  for (const auto& c : columns) {
    // The check column's header shows an icon instead of a caption.
    auto* item = c.Column == ColCheck ? new QTableWidgetItem(QIcon(CheckHeaderIcon()), "")
                                      : new QTableWidgetItem(c.Header);
    if (c.Tip) item->setToolTip(c.Tip);
    FileList->setHorizontalHeaderItem(c.Column, item);
    FileList->setColumnWidth(c.Column, c.Width);
  }
  header->setSectionResizeMode(ColCheck, QHeaderView::Fixed);
  header->setSectionResizeMode(ColIcon, QHeaderView::Fixed);
  // The two names share what the other columns leave.
  header->setSectionResizeMode(ColFileName, QHeaderView::Stretch);
  header->setSectionResizeMode(ColOutput, QHeaderView::Stretch);
  // The process column is painted from ValueRole and StateRole by this delegate; its Phase moves
  // the block of a task of unknown length.
  FProgressDelegate = new TProgressDelegate(FileList);
  FileList->setItemDelegateForColumn(ColProcess, FProgressDelegate);
  auto* paths = new TPathDelegate(FileList);
  FileList->setItemDelegateForColumn(ColFileName, paths);
  FileList->setItemDelegateForColumn(ColOutput, paths);
  ConnectFileListCommands();
  BuildBusyAnimation();
}

// A double click outside the check column edits the row's effects. (Del is the shortcut of
// "Remove Selected"; text fields keep their own Del, as they take the key before the menu does.)
void MainWindow::ConnectFileListCommands() {
  FileList->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(FileList, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    // Outside any row, rowAt gives -1 and no menu opens.
    const int row = FileList->rowAt(at.y());
    if (row < 0) return;
    QMenu menu(this);
    QAction* open = menu.addAction("Open");
    QAction* show = menu.addAction("Show in folder");
    // Open and Show need the output file recorded in OutputFileRole, which only SetOutputFile
    // writes.
    const bool hasOutput = !RowOutputFile(row).isEmpty();
    for (QAction* a : {open, show}) {
      a->setEnabled(hasOutput);
      if (!hasOutput) a->setStatusTip("The file has no output yet");
    }
    menu.addSeparator();
    QAction* preview = menu.addAction("Preview result");
    preview->setEnabled(!RowMissing(row));
    QAction* pause = nullptr;
    QAction* takeOut = nullptr;
    // Pause and take-out are offered only while the encoder is working.
    if (FEncoder->Working()) {
      menu.addSeparator();
      pause = menu.addAction(FController->RowPaused(row) ? "Resume this file" : "Pause this file");
      takeOut = menu.addAction("Take out of this run");
    }
    // A dismissed menu returns null, and pause and take-out are null too when the encoder is idle,
    // so their tests first require a choice.
    QAction* chosen = menu.exec(FileList->viewport()->mapToGlobal(at));
    if (chosen && chosen == pause && !ToggleRowPause(row)) Notice("This file is not converting: there is nothing to pause");
    if (chosen && chosen == takeOut && !TakeRowOutOfRun(row))
      Notice("Only a file that has not started can be taken out of the run");
    if (chosen == preview) PreviewResult(row);
    if (chosen == open) OpenOutput(row);
    if (chosen == show) ShowOutputInFolder(row);
  });
  // A check box the user clicks changes the saved list.
  connect(FileList, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    // SetRowChecked also fires itemChanged; a command that changes many rows holds FQueueSaveHeld
    // so that this save is skipped and made once at its end.
    if (item && item->column() == ColCheck) SaveQueue();
  });
  // A finished row shows its output in the file manager; another one opens the effects editor.
  connect(FileList, &QTableWidget::cellDoubleClicked, this, [this](int row, int col) {
    if (col == ColCheck) return;
    if (RowState(row) == TQueueRowState::Finished && !RowOutputFile(row).isEmpty())
      ShowOutputInFolder(row);
    else
      EditEffects();
  });
}

// The timer that moves the block of a task of unknown length (started by UpdateBusyAnimation).
void MainWindow::BuildBusyAnimation() {
  // Every 80 ms the phase moves by 3 and the list repaints; UpdateBusyAnimation starts and stops
  // the timer.
  FBusyTimer = new QTimer(this);
  FBusyTimer->setInterval(80);
  connect(FBusyTimer, &QTimer::timeout, this, [this] {
    FProgressDelegate->Phase += 3;
    FileList->viewport()->update();
  });
}

// The file list beside the settings inspector, the profile and destination rows below them and
// the log panel at the bottom.
void MainWindow::BuildCentralArea() {
  BuildFileList();
  Inspector = new TSettingsInspector(FSession->Settings(), this);
  Inspector->setObjectName("settingsInspector");

  auto* split = Splitter = new QSplitter(Qt::Horizontal, this);
  split->addWidget(FileList);
  split->addWidget(Inspector);
  split->setStretchFactor(0, 1);
  split->setStretchFactor(1, 0);
  // The inspector shows its captions whole and room for the values; the list gets the rest.
  const int inspector = std::max(270, Inspector->PreferredWidth());
  split->setSizes({std::max(200, 715 - inspector), inspector});

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(4, 4, 4, 2);
  layout->setSpacing(4);
  layout->addWidget(split, 1);
  layout->addWidget(BuildBottomPanel());
  FLogger->SetTriggerEventInMainThread(true);
  // The panel installs its OnLog on this logger; the logger is told to deliver its events on the
  // main thread before that.
  LogPanel = new TLogPanel(*FLogger, central);
  layout->addWidget(LogPanel);
  setCentralWidget(central);
}

// The run's time on the left, "Conversions at once" on the right.
void MainWindow::BuildStatusBar() {
  FStatus = new QLabel(this);
  FStatus->setObjectName("runStatus");
  statusBar()->addWidget(FStatus, 1);
  auto* label = new QLabel("At once:", this);
  ConversionsBox = new QSpinBox(this);
  ConversionsBox->setObjectName("conversionsAtOnce");
  // The range follows the menu's actions, so BuildMenus must have run; the value 0 shows "Auto".
  ConversionsBox->setRange(0, static_cast<int>(ConversionsActions.size()) - 1);
  ConversionsBox->setSpecialValueText("Auto");
  ConversionsBox->setAccelerated(false);
  label->setBuddy(ConversionsBox);
  statusBar()->addPermanentWidget(label);
  statusBar()->addPermanentWidget(ConversionsBox);
  // Changes of the box go the same way as the menu's, so both show the same count.
  connect(ConversionsBox, &QSpinBox::valueChanged, this, [this](int count) { SetConversionsAtOnce(count); });
}

QWidget* MainWindow::BuildBottomPanel() {
  auto* panel = new QWidget(this);
  auto* grid = new QGridLayout(panel);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(4);
  BuildProfileRow(grid, panel);
  BuildDestinationRow(grid, panel);
  // Only the middle column grows, giving the profile box and the destination box the width.
  grid->setColumnStretch(1, 1);
  return panel;
}

// "Profile:" with the catalogue's box, "New Profile" and "Save Profile".
void MainWindow::BuildProfileRow(QGridLayout* grid, QWidget* panel) {
  grid->addWidget(new QLabel("Profile:", panel), 0, 0);
  ProfileBox = new TProfileBox(FSession->Catalogue(), panel);
  connect(ProfileBox, &TProfileBox::PresetChosen, this, &MainWindow::ChoosePreset);
  grid->addWidget(ProfileBox, 0, 1);
  auto* newProfile = new QPushButton("New Profile", panel);
  auto* saveProfile = new QPushButton("Save Profile", panel);
  connect(newProfile, &QPushButton::clicked, this, [this] { Guarded(&MainWindow::NewProfile); });
  connect(saveProfile, &QPushButton::clicked, this, [this] { Guarded(&MainWindow::SaveProfile); });
  grid->addWidget(newProfile, 0, 2);
  grid->addWidget(saveProfile, 0, 3);
}

// "Destination:" with the editable folder box (its last item browses for a folder) and "Open".
void MainWindow::BuildDestinationRow(QGridLayout* grid, QWidget* panel) {
  grid->addWidget(new QLabel("Destination:", panel), 1, 0);
  DestinationBox = new QComboBox(panel);
  DestinationBox->setObjectName("destinationBox");
  DestinationBox->setEditable(true);
  DestinationBox->setInsertPolicy(QComboBox::NoInsert);
  DestinationBox->view()->setMinimumWidth(350);
  // Only the "Browse..." item, recognised by its data, opens the folder dialog; a cancelled dialog
  // rebuilds the list with the first item's text, the folder that was shown.
  connect(DestinationBox, &QComboBox::activated, this, [this](int index) {
    if (DestinationBox->itemData(index).toString() != "browse") return;
    const QString chosen = QFileDialog::getExistingDirectory(this, "Destination", FWorkingDir);
    SetDestination(chosen.isEmpty() ? DestinationBox->itemText(0) : chosen);
  });
  grid->addWidget(DestinationBox, 1, 1, 1, 2);
  auto* open = new QPushButton("Open", panel);
  open->setToolTip("Show the destination folder");
  connect(open, &QPushButton::clicked, this, [this] { Guarded(&MainWindow::OpenDestination); });
  grid->addWidget(open, 1, 3);
}

// The edit text, so a folder typed into the box counts as the destination.
QString MainWindow::Destination() const { return DestinationBox->currentText(); }

// The list becomes the folder, the home folder unless it is the same text, then "Browse...".
// Signals are blocked while the items are replaced and the first is selected.
void MainWindow::SetDestination(const QString& folder) {
  const QSignalBlocker block(DestinationBox);
  DestinationBox->clear();
  DestinationBox->addItem(QDir::toNativeSeparators(folder));
  if (QDir::homePath() != folder) DestinationBox->addItem(QDir::homePath());
  DestinationBox->addItem("Browse...", "browse");
  DestinationBox->setCurrentIndex(0);
}

// Only std::exception is caught; the warning box shows its what() text.
void MainWindow::Guarded(TCommand command) {
  // What a command raises is reported in a message box, as the application's error report.
  try {
    (this->*command)();
  } catch (const std::exception& e) {
    Message(TMessageKind::Warning, "Tellamo", QString::fromStdString(e.what()));
  }
}

void MainWindow::Message(TMessageKind kind, const QString& caption, const QString& text) {
  FOptions.Messages(this, kind, caption, text);
}

// ---- queue ---------------------------------------------------------------------------------------

int MainWindow::RowCount() const { return FileList->rowCount(); }

bool MainWindow::RowChecked(int row) const {
  const QTableWidgetItem* item = FileList->item(row, ColCheck);
  // A row without a check item counts as unchecked.
  return item && item->checkState() == Qt::Checked;
}

void MainWindow::SetRowChecked(int row, bool checked) {
  if (QTableWidgetItem* item = FileList->item(row, ColCheck))
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

void MainWindow::ChooseFiles() {
  QFileDialog dialog(this, "Add File(s)");
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setOption(QFileDialog::ReadOnly, false);
  dialog.setSizeGripEnabled(true);
  dialog.setNameFilters(OpenDialogFilters());
  // The first name filter is preselected.
  dialog.selectNameFilter(OpenDialogFilters().front());
  QSettings settings(SettingsOrganisation, SettingsApplication);
  const QString folder = settings.value(AddFolderKey).toString();
  // The folder of the last added file is reused only while it still exists as a folder.
  if (!folder.isEmpty() && QFileInfo(folder).isDir()) dialog.setDirectory(folder);
  if (dialog.exec() != QDialog::Accepted) return;
  const QStringList files = dialog.selectedFiles();
  // The folder of the first chosen file is remembered for the next dialog.
  if (!files.isEmpty()) settings.setValue(AddFolderKey, QFileInfo(files.front()).absolutePath());
  AddFiles(files);
}

void MainWindow::AddFiles(const QStringList& paths) {
  // Each call is a numbered batch: its lines keep the order of the paths, and the batch's message
  // is shown only when all its probes have ended, in AddProbesEnded.
  const int batchNumber = ++FLastAddBatch;
  TAddBatch& batch = FAddBatches[batchNumber];
  std::vector<TQueueProbe::TRequest> requests;
  // The names in the list, looked up once per added file however long the list is.
  std::unordered_set<std::string> listed;
  // A path already in the list, or given twice in this call, fails the insert and gets a token-0
  // line with its text set; a new path gets a token and an empty text, filled only if its probe
  // fails.
  for (const TInputOptions& in : FQueue.inputs) listed.insert(in.FileName);
  // Each new row's check box would save the list: it is saved once, after the rows.
  ++FQueueSaveHeld;
  for (const QString& path : paths) {
    const std::string file = path.toStdString();
    if (!listed.insert(file).second) {
      batch.Lines.push_back({0, path + " is already in the list!"});
      continue;
    }
    {
      // FQueue is changed under the controller's effects lock, the lock that a starting task's
      // hook takes.
      const auto lock = FController->LockEffects();
      FQueue.Add(file);
    }
    // The row shows at once with empty size and duration; the probe fills them in.
    AppendRow(path, TProbeInfo{});
    const int64_t token = ++FLastProbeToken;
    MarkProbing(RowCount() - 1, token);
    batch.Lines.push_back({token, {}});
    requests.push_back({token, file});
  }
  --FQueueSaveHeld;
  SaveQueue();
  // With no new file there is no probe: the batch ends now, and its duplicate lines are shown.
  if (requests.empty()) {
    AddProbesEnded(batchNumber);
    return;
  }
  // The callbacks run on the probe's worker; each posts to the window with a queued call, so
  // results and the end arrive on the window's thread in the order they were posted.
  batch.Probe = std::make_unique<TQueueProbe>(
      std::move(requests),
      [this, batchNumber](TQueueProbeResult result) {
        QMetaObject::invokeMethod(
            this, [this, batchNumber, result = std::move(result)] { ShowAddedProbe(batchNumber, result); },
            Qt::QueuedConnection);
      },
      [this, batchNumber] {
        QMetaObject::invokeMethod(this, [this, batchNumber] { AddProbesEnded(batchNumber); }, Qt::QueuedConnection);
      });
}

bool MainWindow::AddProbing() const { return !FAddBatches.empty(); }

// What the probe of an added file found. A file that cannot be read goes out of the list again,
// with a line in the message. During a run the rows stay where the run expects them: a row the
// run converts (or converted) gets its failure from the run, another shows it as failed.
void MainWindow::ShowAddedProbe(int batchNumber, const TQueueProbeResult& result) {
  // -1 when the row was removed meanwhile or when the token's row now holds another file.
  const int r = RowOfProbe(result.Token, result.File);
  if (r < 0) return;  // removed meanwhile
  // The token is cleared so that the row is not matched again.
  FileList->item(r, ColFileName)->setData(ProbeTokenRole, QVariant());
  if (result.Readable) {
    FileList->item(r, ColSize)->setText(BytesToStr(result.Info.FileSize));
    FileList->item(r, ColDuration)->setText(PlayingTimeText(result.Info.Duration));
    FileList->item(r, ColSize)->setToolTip({});
    FileList->item(r, ColDuration)->setToolTip({});
    return;
  }
  const QString path = QString::fromStdString(result.File);
  // The probe's stated problem comes first, then the error of its media info.
  QString reason = QString::fromStdString(result.Problem.empty() ? result.Info.Error : result.Problem);
  // The probe's message starts with the file name, which the line shows already.
  if (reason.startsWith(path + ": ")) reason.remove(0, path.size() + 2);
  if (reason.isEmpty()) reason = "not a media file";
  // A run took the row before its probe came back: the run tells of the file itself, during the
  // run or after it.
  const bool inRun =
      ((FEncoder->Working() || FController->Preparing()) && RowChecked(r)) || RowState(r) != TQueueRowState::Waiting;
  const auto found = FAddBatches.find(batchNumber);
  // Only a failure outside a run goes into the batch's message; it also turns the message into a
  // warning.
  if (found != FAddBatches.end() && !inRun) {
    for (TAddBatch::TLine& line : found->second.Lines)
      if (line.Token == result.Token) line.Text = path + ": cannot be read: " + reason;
    found->second.Unreadable = true;
  }
  if (inRun) return;
  // During a run the unchecked row stays so that the run's row numbers still match FQueue; it is
  // only marked failed.
  if (FEncoder->Working() || FController->Preparing()) {
    SetEnded(r, TTaskEnd::Failed, reason);
    return;
  }
  {
    const auto lock = FController->LockEffects();
    // List row r and FQueue index r are the same file, so both are removed at the same index.
    FQueue.Remove(static_cast<size_t>(r));
  }
  FileList->removeRow(r);
  SaveQueue();
}

void MainWindow::AddProbesEnded(int batchNumber) {
  const auto found = FAddBatches.find(batchNumber);
  if (found == FAddBatches.end()) return;
  QStringList problems;
  for (const TAddBatch::TLine& line : found->second.Lines)
    if (!line.Text.isEmpty()) problems << line.Text;
  const bool unreadable = found->second.Unreadable;
  // The worker posted this as its last act; it is joined here.
  FAddBatches.erase(found);
  if (!problems.isEmpty())
    Message(unreadable ? TMessageKind::Warning : TMessageKind::Information, "Tellamo", problems.join("\n"));
}

// The file list's row of a new entry: checked, the film icon, the path, the size, the playing
// time and a process bar at 0.
void MainWindow::AppendRow(const QString& path, const TProbeInfo& info) {
  const int row = FileList->rowCount();
  FileList->insertRow(row);
  auto* check = new QTableWidgetItem;
  // Only the check cell is user-checkable; no cell is editable.
  check->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
  check->setCheckState(Qt::Checked);
  FileList->setItem(row, ColCheck, check);
  // One picture for every row: drawn once, not once per row.
  if (FRowIcon.isNull()) FRowIcon = QIcon(FileRowIcon());
  auto* icon = new QTableWidgetItem(FRowIcon, "");
  icon->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  FileList->setItem(row, ColIcon, icon);
  auto text = [](const QString& s) {
    auto* item = new QTableWidgetItem(s);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
  };
  QTableWidgetItem* name = text(path);
  name->setToolTip(path);
  FileList->setItem(row, ColFileName, name);
  FileList->setItem(row, ColSize, text(BytesToStr(info.FileSize)));
  FileList->setItem(row, ColDuration, text(PlayingTimeText(info.Duration)));
  QTableWidgetItem* process = text("");
  // A new row's process cell is idle at 0 until the run reports.
  process->setData(TProgressDelegate::ValueRole, 0);
  process->setData(TProgressDelegate::StateRole, TProgressDelegate::Idle);
  FileList->setItem(row, ColProcess, process);
  for (const TColumnInfo& c : FileListColumns())
    if (c.Column > ColProcess) FileList->setItem(row, c.Column, text(""));
}

void MainWindow::RemoveSelected() {
  // During a run the list is left alone, as the run addresses files by row number.
  if (FEncoder->Working() || FController->Preparing()) return;
  const QList<QTableWidgetSelectionRange> ranges = FileList->selectedRanges();
  if (ranges.isEmpty()) return;
  // With single selection the first range is the selected row.
  const int r = ranges.front().topRow();
  if (r < 0 || r >= RowCount()) return;
  FileList->removeRow(r);
  FQueue.Remove(static_cast<size_t>(r));
  SaveQueue();
}

void MainWindow::RemoveAll() {
  // Refused during a run like the removal of one entry: the run's rows must stay.
  if (FEncoder->Working() || FController->Preparing()) return;
  FileList->setRowCount(0);
  FQueue.RemoveAll();
  SaveQueue();
}

// The check commands change many rows: the list is saved once, after them.
void MainWindow::CheckAll() {
  ++FQueueSaveHeld;
  for (int r = 0; r < RowCount(); ++r) SetRowChecked(r, true);
  --FQueueSaveHeld;
  SaveQueue();
}

void MainWindow::UncheckAll() {
  ++FQueueSaveHeld;
  for (int r = 0; r < RowCount(); ++r) SetRowChecked(r, false);
  --FQueueSaveHeld;
  SaveQueue();
}

void MainWindow::InvertChecks() {
  ++FQueueSaveHeld;
  for (int r = 0; r < RowCount(); ++r) SetRowChecked(r, !RowChecked(r));
  --FQueueSaveHeld;
  SaveQueue();
}

void MainWindow::SetProgress(int row, int percent) {
  QTableWidgetItem* item = FileList->item(row, ColProcess);
  if (!item) return;
  item->setData(TProgressDelegate::StateRole, TProgressDelegate::Working);
  item->setData(TProgressDelegate::ValueRole, percent);
  item->setData(MissingRole, false);
  // Running: unfinished until it ends (a crash leaves it to convert again).
  if (percent < 100) item->setData(RowStateRole, static_cast<int>(TQueueRowState::Waiting));
  // TRunController::Busy marks a task of unknown length: the cell shows "..." and
  // UpdateBusyAnimation moves its block.
  item->setText(percent == TRunController::Busy ? QString("...") : QString("%1 %").arg(percent));
  item->setToolTip("");
  // The output the conversion writes, until it is on disk.
  if (QTableWidgetItem* output = FileList->item(row, ColOutput);
      output && output->data(OutputFileRole).toString().isEmpty() && static_cast<size_t>(row) < FQueue.outputs.size()) {
    const QString planned = QString::fromStdString(FQueue.outputs[static_cast<size_t>(row)].FileName);
    output->setText(QFileInfo(planned).fileName());
    output->setToolTip(planned);
  }
  UpdateBusyAnimation();
}

namespace {

// The first line of a failure message without the file name that the engine's messages start with
// ("/path/clip.m4v: Is a directory" gives "Is a directory" for the file /path/clip.m4v).
QString ShortReason(const QString& message, const QStringList& files) {
  // Only the first line counts, trimmed; the first file name that prefixes it with ": " is cut
  // off, and without such a prefix the line stays whole.
  QString line = message.section('\n', 0, 0).trimmed();
  for (const QString& file : files)
    if (!file.isEmpty() && line.startsWith(file + ": ")) return line.mid(file.size() + 2);
  return line;
}

}  // namespace

// "Failed: <reason>" (the whole message in the tool tip), "Stopped", "Skipped" or "Skipped: exists".
void MainWindow::SetEnded(int row, TTaskEnd end, const QString& message) {
  QTableWidgetItem* item = FileList->item(row, ColProcess);
  if (!item) return;
  switch (end) {
    case TTaskEnd::Failed: {
      QStringList files;
      const auto r = static_cast<size_t>(row);
      // The output name is tried before the input name.
      if (r < FQueue.outputs.size()) files << QString::fromStdString(FQueue.outputs[r].FileName);
      if (r < FQueue.inputs.size()) files << QString::fromStdString(FQueue.inputs[r].FileName);
      const QString reason = ShortReason(message, files);
      item->setData(TProgressDelegate::StateRole, TProgressDelegate::Failed);
      item->setText(reason.isEmpty() ? QString("Failed") : "Failed: " + reason);
      item->setToolTip(message.isEmpty() ? QString("Failed") : message);
      break;
    }
    // The message is shown as it is, without a "Failed" prefix.
    case TTaskEnd::BelowFloor:
      // Kept, but marked: it did not reach the floor.
      item->setData(TProgressDelegate::StateRole, TProgressDelegate::Failed);
      item->setText(message);
      item->setToolTip(message + "\nThe best try is kept (Tools > Quality floor; the log lists the tries).");
      break;
    case TTaskEnd::Stopped:
      item->setData(TProgressDelegate::StateRole, TProgressDelegate::Stopped);
      item->setText(message.isEmpty() ? QString("Stopped") : message);
      item->setToolTip(message.isEmpty() ? QString("Stopped before it was finished") : message);
      break;
    case TTaskEnd::Skipped:
      item->setData(TProgressDelegate::StateRole, TProgressDelegate::Skipped);
      // A skipped row's bar goes back to 0.
      item->setData(TProgressDelegate::ValueRole, 0);
      item->setText("Skipped");
      item->setToolTip("Not converted: the run was stopped before this file");
      break;
    case TTaskEnd::Exists:
      item->setData(TProgressDelegate::StateRole, TProgressDelegate::Skipped);
      item->setData(TProgressDelegate::ValueRole, 0);
      item->setText("Skipped: exists");
      item->setToolTip("Not converted: " + message + " exists (Tools > If the output exists)");
      break;
  }
  // Failed and BelowFloor are saved as Failed, Stopped as Stopped, Skipped and Exists as Skipped;
  // a failure also keeps its message in FailureRole for SaveQueue.
  const bool failed = end == TTaskEnd::Failed || end == TTaskEnd::BelowFloor;
  item->setData(RowStateRole, static_cast<int>(failed                      ? TQueueRowState::Failed
                                               : end == TTaskEnd::Stopped ? TQueueRowState::Stopped
                                                                          : TQueueRowState::Skipped));
  if (failed) item->setData(FailureRole, message);
  // The planned name goes when no file came of the conversion.
  if (QTableWidgetItem* output = FileList->item(row, ColOutput); output && output->data(OutputFileRole).toString().isEmpty()) {
    output->setText({});
    output->setToolTip({});
  }
  // Every end clears the time left, reconsiders the busy animation and saves the list.
  SetTimeLeft(row, {});
  UpdateBusyAnimation();
  SaveQueue();
}

// A finished row says in its tool tip whether its output fits the preset's target; one that does
// not fit (or could not be read back) says so in the row too. The output is kept either way.
void MainWindow::SetConformance(int row, const TConformanceResult& result, const QString& file) {
  QTableWidgetItem* item = FileList->item(row, ColProcess);
  if (!item) return;
  const QString summary = QString::fromStdString(result.Summary);
  const QString earlier = item->toolTip();
  // The summary is added under what the tool tip already says; the row's text changes only when
  // the check could not run or the output does not fit.
  QString tip = earlier.isEmpty() ? summary : earlier + "\n" + summary;
  const QString target = QString::fromStdString(result.Target);
  if (!result.Error.empty()) {
    item->setText("Done, not checked against " + target);
  } else if (!result.Pass) {
    item->setText("Done, does not fit " + target);
    tip += "\nThe output is kept: " + file;
  }
  item->setToolTip(tip);
  if (QTableWidgetItem* fits = FileList->item(row, ColFits)) {
    // "does not fit iPad: level 4.0 is above 3.1": the limit is what the column shows.
    const QString broken = summary.section(": ", 1);
    // Example: a summary "does not fit iPad: level 4.0 is above 3.1" shows "✗ level 4.0 is above
    // 3.1".
    fits->setText(!result.Error.empty() ? "? not checked" : result.Pass ? "✓" : "✗ " + broken);
    fits->setToolTip(summary);
  }
}

void MainWindow::SetOutputFile(int row, const QString& file, bool partial) {
  QTableWidgetItem* item = FileList->item(row, ColOutput);
  if (!item) return;
  // Recording the file enables Open and Show in the row menu and keeps the planned name from being
  // written over it.
  item->setData(OutputFileRole, file);
  item->setData(OutputPartialRole, partial);
  const QFileInfo info(file);
  QString text = info.fileName();
  if (partial) text += " (partial)";
  // The size is shown only for a file that is there; for example "clip.avi (partial) · 12 MB".
  if (info.exists()) text += " · " + BytesToStr(info.size()).simplified();
  item->setText(text);
  item->setToolTip(partial ? file + "\nOnly the part converted before Stop: it plays, but ends early" : file);
}

void MainWindow::SetQuality(int row, const TQualityFigures& quality) {
  QTableWidgetItem* item = FileList->item(row, ColQuality);
  if (!item) return;
  // Identical pictures give an infinite PSNR, shown as "∞ dB"; otherwise one decimal.
  const QString psnr = std::isinf(quality.Psnr) ? QString("\u221e dB") : QString::number(quality.Psnr, 'f', 1) + " dB";
  item->setText(QString::number(quality.Ssim, 'f', 3));
  item->setToolTip("SSIM " + QString::number(quality.Ssim, 'f', 3) + ", PSNR " + psnr + "\nWorst second: SSIM " +
                   QString::number(quality.WorstSsim, 'f', 3) + " from " +
                   PlayingTimeText(static_cast<int64_t>(quality.WorstAtSeconds * 1e6)) +
                   "\nSSIM 1.000 means the pictures came back unchanged; below 0.95 losses are often visible.");
}

void MainWindow::SetTimeLeft(int row, const QString& text) {
  if (QTableWidgetItem* item = FileList->item(row, ColTimeLeft)) item->setText(text);
}

QString MainWindow::RowOutputFile(int row) const {
  const QTableWidgetItem* item = FileList->item(row, ColOutput);
  return item ? item->data(OutputFileRole).toString() : QString();
}

int MainWindow::CommandRow() const {
  const QList<QTableWidgetSelectionRange> ranges = FileList->selectedRanges();
  // -1 when no row is selected.
  return ranges.isEmpty() ? -1 : ranges.front().topRow();
}

void MainWindow::PreviewSelected() {
  const int row = CommandRow();
  if (row < 0) {
    Notice(RowCount() == 0 ? QString("Add a file first: the preview converts 5 seconds of the selected file")
                           : QString("Select a file first: the preview converts 5 seconds of it"));
    return;
  }
  PreviewResult(row);
}

bool MainWindow::OpenOutput(int row) {
  const QString file = RowOutputFile(row);
  if (file.isEmpty()) return false;
  // A recorded output that was moved or deleted since gives a warning instead of a call to the
  // opener.
  if (!QFileInfo::exists(file)) {
    Message(TMessageKind::Warning, "Tellamo", file + " is no longer there.");
    return false;
  }
  if (FOptions.OpenUrl(QUrl::fromLocalFile(file))) return true;
  Message(TMessageKind::Warning, "Tellamo",
          "No player could be started for\n\n    " + file + "\n\nInstall a video player, or open the file from it.");
  return false;
}

bool MainWindow::ShowOutputInFolder(int row) {
  const QString file = RowOutputFile(row);
  if (file.isEmpty()) return false;
  if (!QFileInfo::exists(file)) {
    Message(TMessageKind::Warning, "Tellamo", file + " is no longer there.");
    return false;
  }
  if (FOptions.ShowInFolder(file)) {
    Notice("Shown in the file manager: " + file);
    return true;
  }
  Message(TMessageKind::Information, "Tellamo",
          "No file manager could be started to show the file. It is\n\n    " + file);
  return false;
}

void MainWindow::Notice(const QString& text) {
  // Shown for 8 seconds in the status bar and kept in the log.
  statusBar()->showMessage(text, 8000);
  if (LogPanel) LogPanel->Append(llInfo, text);
}

// A finished row of a lossless output says whether it was verified: "Done, lossless: verified",
// "Done, not lossless: cropped".
void MainWindow::SetLossless(int row, const QString& lossless) {
  QTableWidgetItem* item = FileList->item(row, ColProcess);
  if (!item) return;
  // A text that already starts with "not " is shown as it is; any other gets "lossless: " before
  // it.
  const QString line = lossless.startsWith("not ") ? lossless : "lossless: " + lossless;
  item->setText("Done, " + line);
  const QString earlier = item->toolTip();
  item->setToolTip(earlier.isEmpty() ? line : earlier + "\n" + line);
}

// The timer runs only while some row is Working with the Busy value and the encoder works; the
// loop stops at the first such row.
void MainWindow::UpdateBusyAnimation() {
  bool busy = false;
  for (int r = 0; r < RowCount() && !busy; ++r)
    if (const QTableWidgetItem* item = FileList->item(r, ColProcess))
      busy = item->data(TProgressDelegate::ValueRole).toInt() == TRunController::Busy &&
             item->data(TProgressDelegate::StateRole).toInt() == TProgressDelegate::Working && FEncoder->Working();
  if (busy && !FBusyTimer->isActive()) FBusyTimer->start();
  if (!busy && FBusyTimer->isActive()) FBusyTimer->stop();
}

// ---- run ---------------------------------------------------------------------------------------

void MainWindow::Convert() {
  // The missing-profile message stops only a Convert from idle; while working the call goes to the
  // controller, which the enabled Convert action also allows while paused.
  if (!FEncoder->Working() && !FSession->Settings().XMLDocument1().Active()) {
    Message(TMessageKind::Warning, "Tellamo", NoProfileText());
    return;
  }
  FController->Convert();
  UpdateBusyAnimation();
}

void MainWindow::Pause() {
  // One command for both: a paused engine resumes, anything else is asked to pause.
  if (FEncoder->Working() && FEncoder->Paused())
    FController->Resume();
  else
    FController->Pause();
}

void MainWindow::Stop() {
  FController->Stop();
  UpdateBusyAnimation();
}

void MainWindow::UpdateRunCommands() {
  const bool working = FEncoder->Working();
  const bool preparing = FController && FController->Preparing();
  const bool paused = working && FEncoder->Paused();
  // Convert is enabled when nothing runs or prepares, or when the run is paused.
  for (QAction* a : {ConvertActions.Tool, ConvertActions.Menu}) a->setEnabled((!working && !preparing) || paused);
  for (QAction* a : {PauseActions.Tool, PauseActions.Menu}) a->setEnabled(working);
  // Stop also leaves the preparation of a run's files.
  for (QAction* a : {StopActions.Tool, StopActions.Menu}) a->setEnabled(working || preparing);
  // Stop-after-current goes grey once it has been asked for.
  StopAfterCurrentAction->setEnabled((working || preparing) && !FController->StoppingAfterCurrent());
  // The pause tool button turns into Resume, with the Convert icon, while the engine is paused.
  PauseActions.Tool->setText(paused ? "  Resume  " : "  Pause  ");
  PauseActions.Tool->setIcon(ToolIcon(paused ? TToolIcon::Convert : TToolIcon::Pause));
  PauseActions.Menu->setText(paused ? "Resume Checked Item(s)" : "Pause Checked Item(s)");
}

// Where presets were looked for, for the message of a Convert without any profile.
QString MainWindow::NoProfileText() const {
  QString text = "There is no profile to convert with: no preset was found in\n";
  for (const std::string& folder : FPresetFolders) text += "\n    " + QString::fromStdString(folder);
  // The example path uses the first preset folder, the user's own.
  text += "\n\nA preset is an XML file in a category folder there, such as \"" +
          QString::fromStdString(FPresetFolders.front()) + "/AVI/My preset.xml\".";
  // The hint about bundled presets is added only when fewer than two folders were searched.
  if (FPresetFolders.size() < 2)
    text += " The presets that come with Tellamo belong in \"profile\" beside the program or in "
            "\"share/tellamo/profile\" of its installation.";
  return text;
}

void MainWindow::EditEffects() {
  const int row = CommandRow();
  // Without a selected row, or beyond the effects list, nothing opens.
  if (row < 0 || row >= static_cast<int>(FQueue.effects.size())) return;
  // The editor works on a copy; Apply stores it under the lock that a starting task's hook takes.
  FileEffects record = FQueue.effects[static_cast<size_t>(row)];
  // Without a crop of its own the file shows the black borders the conversion would cut.
  if (const TPictureSettings picture = ReadPictureSettings(FSession->Rows()); !record.hasCrop && picture.AutoCrop) {
    const TPictureSurvey survey = SurveyPicture(FQueue.inputs[static_cast<size_t>(row)].FileName);
    record = WithAutoCrop(record, picture, &survey);
  }
  tellamo::effects::ui::EffectsEditor editor(FQueue.inputs[static_cast<size_t>(row)].FileName, record, this);
  if (editor.exec() != QDialog::Accepted) return;
  {
    const auto lock = FController->LockEffects();
    FQueue.effects[static_cast<size_t>(row)] = std::move(record);
  }
  // The list is saved only after the editor was accepted.
  SaveQueue();
}

void MainWindow::ShutdownWhenDoneToggled() { FController->ShutdownWhenDone = ShutdownWhenDoneAction->isChecked(); }

QString MainWindow::HelpFile() {
  const QString program = QCoreApplication::applicationDirPath();
  const QString beside = program + "/Help.html";
  const QString installed = QDir::cleanPath(program + "/../share/tellamo/Help.html");
  // Help.html beside the program is preferred; the installed one is used only when it exists and
  // the one beside is missing. Otherwise the path beside is returned even if missing, and OpenHelp
  // reports that.
  return !QFileInfo::exists(beside) && QFileInfo::exists(installed) ? installed : beside;
}

void MainWindow::OpenHelp() {
  const QString file = HelpFile();
  if (!QFileInfo::exists(file)) {
    Message(TMessageKind::Warning, "Tellamo", "The help file " + file + " is missing.");
    return;
  }
  // When no handler opens the page, the built-in viewer shows it.
  if (!FOptions.OpenUrl(QUrl::fromLocalFile(file))) ShowHelpViewer(file);
}

// The help in a window of the program's own, for a desktop without a handler for web pages.
void MainWindow::ShowHelpViewer(const QString& file) {
  // The viewer is made once and reused; its page is set only when it is made.
  if (!HelpViewer) {
    HelpViewer = new QDialog(this);
    HelpViewer->setObjectName("helpViewer");
    HelpViewer->setWindowTitle("Tellamo Help");
    auto* layout = new QVBoxLayout(HelpViewer);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* browser = new QTextBrowser(HelpViewer);
    browser->setOpenExternalLinks(true);
    browser->setSource(QUrl::fromLocalFile(file));
    layout->addWidget(browser);
    HelpViewer->resize(640, 560);
  }
  HelpViewer->show();
  HelpViewer->raise();
  HelpViewer->activateWindow();
}

void MainWindow::OpenDestination() {
  if (Destination().isEmpty()) return;
  const QString folder = QFileInfo(Destination()).absoluteFilePath();
  // The destination is created on conversion; opening it before shows the empty folder.
  std::error_code error;
  // The error_code overload reports failure without throwing; a folder that exists already is no
  // error.
  std::filesystem::create_directories(folder.toStdString(), error);
  if (error || !QFileInfo(folder).isDir()) {
    // When the path exists but is no folder, the reason is the not-a-directory error's text.
    const QString reason =
        QString::fromStdString((error ? error : std::make_error_code(std::errc::not_a_directory)).message());
    Message(TMessageKind::Warning, "Tellamo", "Cannot create the destination folder \"" + folder + "\": " + reason);
    return;
  }
  // The status bar shows the folder for 5 seconds when a file manager opened it.
  if (FOptions.OpenUrl(QUrl::fromLocalFile(folder)))
    statusBar()->showMessage("Destination folder: " + folder, 5000);
  else
    Message(TMessageKind::Information, "Tellamo",
            "No file manager could be started to show the destination folder. It is\n\n    " + folder);
}

void MainWindow::Exit() { close(); }

void MainWindow::closeEvent(QCloseEvent* event) {
  // Files being prepared for a run that has not started: the run is simply not made. Between two
  // batches the run is under way, as while the engine works.
  const bool converting = FController->Converting();
  // A run still preparing its files and not yet converting is dropped without asking.
  if (FController->Preparing() && !converting) FController->Stop();
  if (converting &&
      !FOptions.Messages(this, TMessageKind::Question, "Tellamo", "Conversions are running. Stop them and quit?")) {
    event->ignore();
    return;
  }
  // After the user agreed to quit, a preparation under way is stopped as well.
  if (FController->Preparing()) FController->Stop();
  RememberSession();
  CancelPreview();
  // Leaving the program ends its run; that is not the end of the work the power-off waits for.
  FController->ShutdownWhenDone = false;
  DoneActions->Disarm();
  if (FEncoder->Working()) FEncoder->Stop(true);
  QMainWindow::closeEvent(event);
}

// ---- a look before the whole job --------------------------------------------------------------------

void MainWindow::PreviewResult(int row) {
  // One preview at a time: asking for another brings the running one's progress forward.
  if (FPreviewJob) {  // one at a time
    if (PreviewProgress) PreviewProgress->raise();
    return;
  }
  if (row < 0 || row >= static_cast<int>(FQueue.Count())) return;
  if (!FSession->Settings().XMLDocument1().Active()) {  // as Convert says
    Message(TMessageKind::Warning, "Tellamo", NoProfileText());
    return;
  }
  TResultPreviewJob::TRequest request;
  request.Input = FQueue.inputs[static_cast<size_t>(row)].FileName;
  {
    // The row's effects are copied under the lock that a starting task's hook takes.
    const auto lock = FController->LockEffects();
    request.Effects = FQueue.effects[static_cast<size_t>(row)];
  }
  request.Rows = FSession->Rows();
  const QString name = QFileInfo(QString::fromStdString(request.Input)).fileName();
  // The job is a child of the window, so the destructor deletes it if it still runs.
  FPreviewJob = new TResultPreviewJob(std::move(request), this);
  ShowPreviewProgress(name);
  connect(FPreviewJob, &TResultPreviewJob::Done, this, [this] { PreviewDone(); });
  FPreviewJob->Start();
}

// The progress dialog of the preview being made; its Cancel (or closing it) cancels.
void MainWindow::ShowPreviewProgress(const QString& name) {
  PreviewProgress = new QProgressDialog("Converting 5 seconds of " + name + "…", "Cancel", 0, 100, this);
  PreviewProgress->setObjectName("previewProgress");
  PreviewProgress->setWindowTitle("Preview result");
  // The dialog stays open at 100 % until PreviewDone closes it; a minimum duration of 0 shows it
  // at once.
  PreviewProgress->setAutoClose(false);
  PreviewProgress->setAutoReset(false);
  PreviewProgress->setMinimumDuration(0);
  PreviewProgress->setValue(0);
  // Not modal: the work is on a worker, the window goes on (a modal progress dialog would run the
  // event loop inside every progress report).
  PreviewProgress->setWindowModality(Qt::NonModal);
  QProgressDialog* progress = PreviewProgress;
  // With the dialog as context, the connection ends when the dialog is deleted.
  connect(FPreviewJob, &TResultPreviewJob::Progress, progress, [progress, name](int percent, const QString& stage) {
    progress->setLabelText(stage + ": 5 seconds of " + name + "…");
    progress->setValue(percent);
  });
  connect(PreviewProgress, &QProgressDialog::canceled, this, [this] { CancelPreview(); });
  PreviewProgress->show();
}

bool MainWindow::PreviewRunning() const { return FPreviewJob != nullptr; }

void MainWindow::CancelPreview() {
  if (!FPreviewJob) return;
  FPreviewJob->Cancel();
  // Disconnecting keeps its Done signal from reaching PreviewDone.
  FPreviewJob->disconnect(this);
  // Its deletion waits for the worker (which stops at its next picture) and removes its folder.
  FPreviewJob->deleteLater();
  FPreviewJob = nullptr;
  CloseProgress();
}

void MainWindow::CloseProgress() {
  if (!PreviewProgress) return;
  PreviewProgress->disconnect(this);  // closing it would cancel
  PreviewProgress->close();
  PreviewProgress->deleteLater();
  PreviewProgress = nullptr;
}

void MainWindow::PreviewDone() {
  if (!FPreviewJob) return;
  TResultPreviewJob* job = FPreviewJob;
  FPreviewJob = nullptr;
  job->deleteLater();  // this is its own signal
  CloseProgress();
  // A job cancelled after it had finished ends here without a result window.
  if (job->Cancelled()) return;  // its deletion removes its folder
  FLastPreview = job->Preview();
  // The preview folder is taken over by the window and removed by its destructor, so the clip
  // stays playable while its result window is open.
  if (!FLastPreview.Folder.empty()) FPreviewFolders.push_back(job->TakeFolder());
  if (!FLastPreview.Error.empty()) {
    Message(TMessageKind::Warning, "Tellamo", "No preview: " + QString::fromStdString(FLastPreview.Error));
    return;
  }
  // A new result replaces the previous result window.
  delete ResultWindow;
  const QUrl clip = QUrl::fromLocalFile(QString::fromStdString(FLastPreview.Output));
  ResultWindow = new TResultPreviewDialog(QFileInfo(QString::fromStdString(job->Input())).fileName(), FLastPreview,
                                          job->SourceFrames(), job->ResultFrames(),
                                          [this, clip] {
                                            if (!FOptions.OpenUrl(clip))
                                              Message(TMessageKind::Warning, "Tellamo",
                                                      "No player could be started for the preview clip\n\n    " +
                                                          clip.toLocalFile() + "\n\nInstall a video player, or open the clip from it.");
                                          },
                                          this);
  // Closing only hides the dialog; the window deletes it when it is replaced or in the destructor.
  ResultWindow->setAttribute(Qt::WA_DeleteOnClose, false);
  ResultWindow->show();
}

// ---- remembered settings ---------------------------------------------------------------------------

void MainWindow::RememberSession() {
  QSettings settings(SettingsOrganisation, SettingsApplication);
  settings.setValue(GeometryKey, saveGeometry());
  settings.setValue(SplitterKey, Splitter->saveState());
  // A session without a selected preset keeps the preset remembered before.
  if (!FSession->selectedfile.empty()) settings.setValue(ProfileKey, QString::fromStdString(FSession->selectedfile));
  settings.setValue(DestinationKey, Destination());
  // The level is stored by its name and found by that name on restore; an unknown name is ignored.
  settings.setValue(LogLevelKey, LogPanel->LevelBox->currentText());
  settings.sync();
}

void MainWindow::RestoreSession() {
  const QSettings settings(SettingsOrganisation, SettingsApplication);
  if (const QByteArray geometry = settings.value(GeometryKey).toByteArray(); !geometry.isEmpty())
    restoreGeometry(geometry);
  if (const QByteArray state = settings.value(SplitterKey).toByteArray(); !state.isEmpty())
    Splitter->restoreState(state);
  // Only a preset the catalogue lists: the remembered name is no way to open any other file.
  if (const QString file = settings.value(ProfileKey).toString(); !file.isEmpty())
    ChoosePresetFile(file.toStdString());
  if (const QString folder = settings.value(DestinationKey).toString(); !folder.trimmed().isEmpty())
    SetDestination(folder);
  if (const QString level = settings.value(LogLevelKey).toString(); !level.isEmpty())
    if (const int index = LogPanel->LevelBox->findText(level); index >= 0) LogPanel->LevelBox->setCurrentIndex(index);
}

// Walks every category; the first one that lists the file gets the preset chosen by its index
// there. A preset that fails to load is logged as a warning and gives false; a file no category
// lists also gives false, and the category shown before is selected again.
bool MainWindow::ChoosePresetFile(const std::string& file) {
  TProfileCatalogue& catalogue = FSession->Catalogue();
  const int shown = catalogue.SelectedCategory();
  const auto& categories = catalogue.Categories();
  for (size_t c = 0; c < categories.size(); ++c) {
    if (!catalogue.SelectCategory(static_cast<int>(c))) continue;
    const auto& files = catalogue.xmlfilelist();
    const auto found = std::find(files.begin(), files.end(), file);
    if (found == files.end()) continue;
    try {
      FSession->ChoosePreset(static_cast<int>(found - files.begin()));
    } catch (const std::exception& e) {
      LogPanel->Append(llWarning, QString::fromStdString(e.what()));
      return false;
    }
    ProfileLoaded();
    return true;
  }
  // Back to the category that was shown.
  if (shown >= 0) catalogue.SelectCategory(shown);
  ProfileBox->RefreshLists();
  return false;
}

// ---- the list between sessions ---------------------------------------------------------------------

TQueueRowState MainWindow::RowState(int row) const {
  const QTableWidgetItem* item = FileList->item(row, ColProcess);
  // A row without a process cell reads as 0; stored values outside the enum are moved to its
  // nearest end.
  const int state = item ? item->data(RowStateRole).toInt() : 0;
  return static_cast<TQueueRowState>(std::clamp(state, 0, static_cast<int>(TQueueRowState::Skipped)));
}

bool MainWindow::RowMissing(int row) const {
  const QTableWidgetItem* item = FileList->item(row, ColProcess);
  return item && item->data(MissingRole).toBool();
}

void MainWindow::StopAfterCurrent() { FController->StopAfterCurrent(); }

void MainWindow::AskStartAt() {
  // While a start is scheduled the command offers to cancel it instead of asking for a time.
  if (Scheduler->Scheduled()) {
    if (FOptions.Messages(this, TMessageKind::Question, "Tellamo",
                          "The run starts at " + Scheduler->When().toString("HH:mm") + ". Cancel that start?"))
      Scheduler->Cancel();
    return;
  }
  bool ok = false;
  // The proposed time is one hour from now.
  const QString text = QInputDialog::getText(this, "Start at", "Convert the checked files at (HH:MM):", QLineEdit::Normal,
                                             QTime::currentTime().addSecs(3600).toString("HH:mm"), &ok);
  if (!ok) return;
  // "H:mm" takes "23:30" and "9:05"; text such as "25:00" gives an invalid time and a warning.
  const QTime time = QTime::fromString(text.trimmed(), "H:mm");
  if (!time.isValid()) {
    Message(TMessageKind::Warning, "Tellamo", "\"" + text + "\" is no time of day such as 23:30.");
    return;
  }
  Scheduler->StartAt(time);
}

void MainWindow::JoinChecked() {
  // One join at a time.
  if (FJoin) return;
  QStringList arguments{"--join", "--profile", QString::fromStdString(FSession->Settings().XMLDocument1().FileName()),
                        "-o", Destination()};
  int files = 0;
  // Only checked rows whose files are not missing join, in list order; fewer than two gives a
  // message and no join.
  for (int row = 0; row < RowCount(); ++row)
    if (RowChecked(row) && !RowMissing(row)) {
      arguments << QString::fromStdString(FQueue.inputs[static_cast<size_t>(row)].FileName);
      ++files;
    }
  if (files < 2) {
    Message(TMessageKind::Information, "Tellamo", "Check at least two files to join them into one.");
    return;
  }
  FStatus->setText(QString("Joining %1 files…").arg(files));
  FJoin = new TCliConversion(
      FCli, arguments,
      [this](const TCliConversion::TResult& result) {
        // The join's object is deleted later because this callback runs from it; FJoin is cleared
        // first so another join can start.
        std::exchange(FJoin, nullptr)->deleteLater();
        LastJoin = result;
        if (result.Converted) {
          FStatus->setText("Joined into " + QFileInfo(result.Output).fileName());
          LogPanel->Append(llInfo, "Joined into " + result.Output);
        } else {
          FStatus->setText("Join failed");
          LogPanel->Append(llError, "Join failed: " + result.Message);
          Message(TMessageKind::Warning, "Tellamo", "The files could not be joined: " + result.Message);
        }
      },
      this);
}

// Every *.xml in each category folder of every preset folder, named "category/name", sorted by
// name per folder.
std::vector<std::pair<QString, QString>> MainWindow::WatchPresetChoices() const {
  std::vector<std::pair<QString, QString>> choices;
  const QString loaded = QString::fromStdString(FSession->Settings().XMLDocument1().FileName());
  for (const std::string& folder : FPresetFolders) {
    const QDir root(QString::fromStdString(folder));
    for (const QString& category : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
      for (const QFileInfo& preset : QDir(root.filePath(category)).entryInfoList({"*.xml"}, QDir::Files, QDir::Name))
        choices.emplace_back(category + "/" + preset.completeBaseName(), preset.absoluteFilePath());
  }
  const auto first = std::find_if(choices.begin(), choices.end(), [&](const auto& c) {
    return QFileInfo(c.second) == QFileInfo(loaded);
  });
  // The loaded preset moves to the front and the others keep their order: for [A, B, C] with C
  // loaded the list becomes [C, A, B].
  if (first != choices.end()) std::rotate(choices.begin(), first, first + 1);
  return choices;
}

void MainWindow::EditWatchFolders() {
  TWatchRulesDialog dialog(WatchPresetChoices(), this);
  dialog.SetRules(RememberedWatchRules());
  if (dialog.exec() != QDialog::Accepted) return;
  RememberWatchRules(dialog.Rules());
  // The rules are remembered in the settings and passed to the watcher.
  WatchFolders->SetRules(dialog.Rules());
}

void MainWindow::ShowWatchedResult(const TWatchFolders::TResult& result) {
  {
    const auto lock = FController->LockEffects();
    FQueue.Add(result.Source.toStdString());
  }
  TProbeInfo info;
  info.Duration = result.Duration;
  AppendRow(result.Source, info);
  const int row = RowCount() - 1;
  ++FQueueSaveHeld;
  // A watched file's row starts unchecked, so a later Convert does not convert it again; saves are
  // held so the row is written once.
  SetRowChecked(row, false);
  if (result.Converted) {
    // Progress 100 keeps the row from being set back to Waiting, and the Finished state follows.
    SetProgress(row, 100);
    SetRowState(row, TQueueRowState::Finished);
    if (!result.Output.isEmpty()) SetOutputFile(row, result.Output, false);
    FileList->item(row, ColProcess)->setToolTip("Converted from a watched folder" +
                                                (result.Message.isEmpty() ? QString() : "\n" + result.Message));
  } else {
    SetEnded(row, TTaskEnd::Failed, result.Message);
  }
  --FQueueSaveHeld;
  SaveQueue();
}

bool MainWindow::ToggleRowPause(int row) {
  // Pauses a converting row on its own or resumes it; false when the controller refuses.
  return FController->RowPaused(row) ? FController->ResumeRow(row) : FController->PauseRow(row);
}

bool MainWindow::TakeRowOutOfRun(int row) {
  if (!FController->DropRow(row)) return false;
  // Not converted in this run, nor by the next Convert unless checked again.
  SetRowChecked(row, false);
  return true;
}

void MainWindow::SetNotStarted(int row) {
  QTableWidgetItem* item = FileList->item(row, ColProcess);
  if (!item) return;
  // The row looks as if never started and is saved as Waiting; a planned output name goes, a
  // recorded output file stays.
  item->setData(TProgressDelegate::StateRole, TProgressDelegate::Idle);
  item->setData(TProgressDelegate::ValueRole, 0);
  item->setData(RowStateRole, static_cast<int>(TQueueRowState::Waiting));
  item->setText({});
  item->setToolTip({});
  if (QTableWidgetItem* output = FileList->item(row, ColOutput); output && output->data(OutputFileRole).toString().isEmpty()) {
    output->setText({});
    output->setToolTip({});
  }
  SetTimeLeft(row, {});
}

void MainWindow::SetRowPausedLook(int row, bool paused) {
  QTableWidgetItem* item = FileList->item(row, ColProcess);
  if (!item) return;
  const QString text = item->text();
  if (paused && !text.endsWith(" (paused)")) item->setText(text + " (paused)");
  // 9 is the length of " (paused)".
  if (!paused && text.endsWith(" (paused)")) item->setText(text.chopped(9));
  item->setToolTip(paused ? "Paused on its own: the other files go on (row menu: Resume this file)" : QString());
}

void MainWindow::SetRowState(int row, TQueueRowState state) {
  if (QTableWidgetItem* item = FileList->item(row, ColProcess)) item->setData(RowStateRole, static_cast<int>(state));
}

void MainWindow::SaveQueue() {
  // Held while a command changes many rows; the command saves once at its end.
  if (FQueueSaveHeld > 0) return;
  std::vector<TQueueRow> rows;
  // Only rows that both the table and FQueue have are written.
  const int count = std::min<int>(RowCount(), static_cast<int>(FQueue.Count()));
  rows.reserve(static_cast<size_t>(count));
  {
    // Before the controller exists no lock is taken; the default unique_lock holds nothing.
    const auto lock = FController ? FController->LockEffects() : std::unique_lock<std::mutex>();
    for (int r = 0; r < count; ++r) {
      TQueueRow row;
      row.File = FQueue.inputs[static_cast<size_t>(r)].FileName;
      row.Checked = RowChecked(r);
      row.State = RowState(r);
      if (row.State == TQueueRowState::Failed)
        row.Message = FileList->item(r, ColProcess)->data(FailureRole).toString().left(1000).toStdString();
      row.Effects = FQueue.effects[static_cast<size_t>(r)];
      rows.push_back(std::move(row));
    }
  }
  std::string error;
  if (SaveQueueFile(FQueueFile.toStdString(), rows, error)) {
    FQueueSaveFailed = false;
  } else if (!FQueueSaveFailed) {
    FQueueSaveFailed = true;
    if (LogPanel) LogPanel->Append(llError, "The file list cannot be saved: " + QString::fromStdString(error));
  }
}

// The saved list comes back; a file that cannot be read as a list gives one message and an
// empty list (the next change replaces it).
void MainWindow::RestoreQueue() {
  std::vector<TQueueRow> saved;
  std::string error;
  if (!LoadQueueFile(FQueueFile.toStdString(), saved, error)) {
    Message(TMessageKind::Warning, "Tellamo",
            "The file list of the last session (" + FQueueFile + ") cannot be read: " +
                QString::fromStdString(error) + ". The list starts empty.");
    return;
  }
  // The rows show at once with their saved state; their files are probed on a worker, and what
  // the probes find fills the rows in as they finish.
  std::vector<TQueueProbe::TRequest> requests;
  ++FQueueSaveHeld;
  for (const TQueueRow& row : saved) {
    {
      const auto lock = FController->LockEffects();
      FQueue.Add(row.File);
      // Add makes a new effects entry, which is then replaced by the saved effects.
      FQueue.effects.back() = row.Effects;
    }
    AppendRow(QString::fromStdString(row.File), TProbeInfo{});
    const int r = RowCount() - 1;
    SetRowChecked(r, row.Checked);
    // The saved state shows before the probe; saves stay held, as the state came from the file.
    ShowRestoredState(r, row);
    const int64_t token = ++FLastProbeToken;
    MarkProbing(r, token);
    requests.push_back({token, row.File});
  }
  --FQueueSaveHeld;
  // With an empty list no worker starts and no unfinished files are offered.
  if (requests.empty()) return;
  FRestoreProbe = std::make_unique<TQueueProbe>(
      std::move(requests),
      [this](TQueueProbeResult result) {
        QMetaObject::invokeMethod(this, [this, result = std::move(result)] { ShowProbedRow(result); },
                                  Qt::QueuedConnection);
      },
      [this] { QMetaObject::invokeMethod(this, [this] { RestoreProbesEnded(); }, Qt::QueuedConnection); });
}

bool MainWindow::RestoreProbing() const { return FRestoreProbe != nullptr; }

void MainWindow::MarkProbing(int row, int64_t token) {
  // Size and duration are blanked with a "Probing…" tip until the probe returns.
  for (const int column : {ColSize, ColDuration}) {
    FileList->item(row, column)->setText("");
    FileList->item(row, column)->setToolTip("Probing…");
  }
  // The token on the name cell is how RowOfProbe finds the row again.
  FileList->item(row, ColFileName)->setData(ProbeTokenRole, QVariant::fromValue<qlonglong>(token));
}

// The row of a probe is found by its token: the user may have removed rows or added others since.
// The probes come back in the order of their rows, so the search starts at the row after the last
// one found: a long list is not searched from its top for every probe.
int MainWindow::RowOfProbe(int64_t token, const std::string& file) const {
  const int count = RowCount();
  // Example: with 5 rows and the last match at row 2, the search runs 3, 4, 0, 1, 2.
  const int start = FNextProbeRow < count ? FNextProbeRow : 0;
  for (int i = 0; i < count; ++i) {
    const int r = (start + i) % count;
    if (FileList->item(r, ColFileName)->data(ProbeTokenRole).toLongLong() != token) continue;
    FNextProbeRow = r + 1;
    // A row with the token but another file counts as not found.
    return FQueue.inputs[static_cast<size_t>(r)].FileName == file ? r : -1;
  }
  return -1;
}

void MainWindow::ShowProbedRow(const TQueueProbeResult& result) {
  const int r = RowOfProbe(result.Token, result.File);
  if (r < 0) return;
  FileList->item(r, ColFileName)->setData(ProbeTokenRole, QVariant());
  for (const int column : {ColSize, ColDuration}) FileList->item(r, column)->setToolTip({});
  if (result.Readable) {
    FileList->item(r, ColSize)->setText(BytesToStr(result.Info.FileSize));
    FileList->item(r, ColDuration)->setText(PlayingTimeText(result.Info.Duration));
    return;
  }
  // A run that began meanwhile tells of its own rows itself.
  if ((FEncoder->Working() || FController->Preparing()) && RowChecked(r)) return;
  const TQueueRowState state = RowState(r);
  QTableWidgetItem* item = FileList->item(r, ColProcess);
  // A file that is gone is marked Missing; Convert of the unfinished rows, preview and join leave
  // such rows out.
  if (result.Missing) {
    item->setData(MissingRole, true);
    item->setData(TProgressDelegate::StateRole, TProgressDelegate::Skipped);
    item->setText("Missing");
    item->setToolTip(QString::fromStdString(result.File) + " is no longer there");
  } else {
    SetEnded(r, TTaskEnd::Failed,
             result.Problem.empty() ? QString("cannot be read") : QString::fromStdString(result.Problem));
    SetRowState(r, state);  // the saved list keeps what the row was
  }
}

void MainWindow::RestoreProbesEnded() {
  FRestoreProbe.reset();
  // The question comes from a zero timer, after the current queued call has returned.
  if (!UnfinishedRows().empty()) QTimer::singleShot(0, this, [this] { OfferUnfinishedRows(); });
}

void MainWindow::ShowRestoredState(int row, const TQueueRow& saved) {
  switch (saved.State) {
    case TQueueRowState::Waiting:
      break;
    case TQueueRowState::Finished: {
      QTableWidgetItem* item = FileList->item(row, ColProcess);
      // A finished row shows a full bar in the Idle state with "Finished".
      item->setData(TProgressDelegate::StateRole, TProgressDelegate::Idle);
      item->setData(TProgressDelegate::ValueRole, 100);
      item->setText("Finished");
      item->setToolTip("Converted in an earlier session");
      break;
    }
    case TQueueRowState::Failed:
      // SetEnded writes its own state too, but saves stay held during the restore, so the list
      // file is not rewritten.
      SetEnded(row, TTaskEnd::Failed, QString::fromStdString(saved.Message));
      break;
    case TQueueRowState::Stopped:
      SetEnded(row, TTaskEnd::Stopped, {});
      break;
    case TQueueRowState::Skipped:
      SetEnded(row, TTaskEnd::Skipped, {});
      break;
  }
  // The saved state is written back exactly, also for Waiting and Finished, which SetEnded does
  // not set.
  SetRowState(row, saved.State);
}

std::vector<int> MainWindow::UnfinishedRows() const {
  std::vector<int> rows;
  for (int r = 0; r < RowCount(); ++r) {
    const TQueueRowState state = RowState(r);
    // Waiting, Stopped and Skipped rows that are checked and whose file is there count as
    // unfinished.
    if (RowChecked(r) && !RowMissing(r) && state != TQueueRowState::Finished && state != TQueueRowState::Failed)
      rows.push_back(r);
  }
  return rows;
}

void MainWindow::OfferUnfinishedRows() {
  const std::vector<int> rows = UnfinishedRows();
  // Nothing is offered while a run already works or prepares.
  if (rows.empty() || FEncoder->Working() || FController->Preparing()) return;
  const QString text = rows.size() == 1 ? QString("1 file of the last session is not converted yet. Convert it now?")
                                        : QString("%1 files of the last session are not converted yet. Convert "
                                                  "them now?")
                                              .arg(rows.size());
  if (!FOptions.Messages(this, TMessageKind::Question, "Tellamo", text)) return;
  ++FQueueSaveHeld;
  // Exactly the unfinished rows end up checked, so Convert runs just those.
  for (int r = 0; r < RowCount(); ++r) SetRowChecked(r, std::find(rows.begin(), rows.end(), r) != rows.end());
  --FQueueSaveHeld;
  SaveQueue();
  Convert();
}

// ---- profiles ------------------------------------------------------------------------------------

void MainWindow::ChoosePreset(int j) {
  try {
    FSession->ChoosePreset(j);
  } catch (const std::exception& e) {
    Message(TMessageKind::Warning, "Tellamo", QString::fromStdString(e.what()));
    return;
  }
  ProfileLoaded();
}

void MainWindow::NewProfile() {
  try {
    // Only TProfileError is caught here; Guarded reports any other exception.
    FSession->NewProfile();
  } catch (const TProfileError& e) {
    Message(TMessageKind::Warning, "Tellamo", QString::fromStdString(e.what()));
    return;
  }
  Inspector->RefreshAll();
}

void MainWindow::SaveProfile() {
  if (SaveProfileDialog->exec() != QDialog::Accepted) return;
  // After saving, the session and the profile box are refreshed to list the saved preset.
  FSession->SavedProfile();
  ProfileBox->RefreshLists();
}

// ---- the user's presets ------------------------------------------------------------------------------

bool MainWindow::CurrentPresetIsUsers() const {
  // Only a selected file inside the user's folder counts.
  return !FSession->selectedfile.empty() && IsUserPreset(FPresetFolders.front(), FSession->selectedfile);
}

void MainWindow::AskImportPreset() {
  const QString file = QFileDialog::getOpenFileName(this, "Import preset", QDir::homePath(),
                                                    "Presets (*.xml *.json);;Tellamo presets (*.xml);;HandBrake presets (*.json)");
  if (!file.isEmpty()) ImportPresetFile(file);
}

void MainWindow::AskExportPreset() {
  if (FSession->selectedfile.empty()) return;
  const QString name = QFileInfo(QString::fromStdString(FSession->selectedfile)).fileName();
  const QString target =
      QFileDialog::getSaveFileName(this, "Export preset", QDir::homePath() + "/" + name, "Presets (*.xml)");
  if (!target.isEmpty()) ExportPresetFile(target);
}

void MainWindow::AskRenamePreset() {
  if (!CurrentPresetIsUsers()) return;
  bool ok = false;
  const QString name = QInputDialog::getText(this, "Rename preset", "New name:", QLineEdit::Normal,
                                             QString::fromStdString(FSession->ProfileBoxText), &ok);
  // An empty name or a cancelled dialog renames nothing.
  if (ok && !name.isEmpty()) RenameCurrentPreset(name);
}

bool MainWindow::ImportPresetFile(const QString& file) {
  // Yes replaces the user's preset of the same name; No imports under another name.
  const TConfirmReplace confirm = [this](const std::string& existing) {
    return FOptions.Messages(this, TMessageKind::Question, "Tellamo",
                             "Your preset \"" + QString::fromStdString(existing) +
                                 "\" exists. Replace it? (No imports the preset under another name.)");
  };
  std::string written;
  try {
    QFile start(file);
    // The first 256 bytes decide whether the file is a HandBrake preset file or a preset of ours.
    if (start.open(QIODevice::ReadOnly) && LooksLikeHandBrakePresets(start.read(256))) {
      const THandBrakeImport imported = ImportHandBrakePresetFile(FPresetFolders.front(), file.toStdString(), confirm);
      FSession->SavedProfile();
      // The first written preset is loaded; the message lists what was imported and what was left
      // out.
      ChoosePresetFile(imported.Written.front());
      LogPanel->Append(llInfo, QString::fromStdString(imported.Message));
      Message(TMessageKind::Information, "Tellamo", QString::fromStdString(imported.Message));
      return true;
    }
    written = tellamo::ImportPreset(FPresetFolders.front(), file.toStdString(), confirm);
  } catch (const TProfileError& e) {
    Message(TMessageKind::Warning, "Tellamo", "The preset was not imported: " + QString::fromStdString(e.what()));
    return false;
  }
  // The session is told of the new file before ChoosePresetFile looks it up in the catalogue.
  FSession->SavedProfile();
  ChoosePresetFile(written);
  Notice("Imported " + file + " as the preset \"" + QString::fromStdString(FSession->ProfileBoxText) + "\" (" +
         QString::fromStdString(written) + ")");
  return true;
}

bool MainWindow::ExportPresetFile(const QString& target) {
  try {
    tellamo::ExportPreset(FSession->selectedfile, target.toStdString());
  } catch (const TProfileError& e) {
    Message(TMessageKind::Warning, "Tellamo", "The preset was not exported: " + QString::fromStdString(e.what()));
    return false;
  }
  Notice("Exported the preset to " + target);
  return true;
}

bool MainWindow::RenameCurrentPreset(const QString& name) {
  std::string renamed;
  try {
    renamed = RenameUserPreset(FPresetFolders.front(), FSession->selectedfile, name.toStdString());
  } catch (const TProfileError& e) {
    Message(TMessageKind::Warning, "Tellamo", "The preset was not renamed: " + QString::fromStdString(e.what()));
    return false;
  }
  FSession->SavedProfile();
  // The renamed file is loaded again, so the profile box shows the new name.
  ChoosePresetFile(renamed);
  return true;
}

void MainWindow::DeleteCurrentPreset() {
  if (!CurrentPresetIsUsers()) return;
  const std::string file = FSession->selectedfile;
  if (!FOptions.Messages(this, TMessageKind::Question, "Tellamo",
                         "Delete your preset \"" + QString::fromStdString(FSession->ProfileBoxText) + "\"?"))
    return;
  try {
    DeleteUserPreset(FPresetFolders.front(), file);
  } catch (const TProfileError& e) {
    Message(TMessageKind::Warning, "Tellamo", "The preset was not deleted: " + QString::fromStdString(e.what()));
    return;
  }
  // With the selection cleared, Start loads the catalogue's first preset again.
  FSession->selectedfile.clear();
  FSession->Start();
  ProfileLoaded();
}

// ---- drag and drop -------------------------------------------------------------------------------

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (!event->mimeData()->hasUrls()) return;
  // Any local file among the URLs makes the drop acceptable.
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) {
      event->acceptProposedAction();
      return;
    }
}

void MainWindow::dropEvent(QDropEvent* event) {
  event->acceptProposedAction();
  AddDroppedUrls(event->mimeData()->urls());
}

void MainWindow::AddDroppedUrls(const QList<QUrl>& urls) {
  QStringList files;
  for (const QUrl& url : urls) {
    if (!url.isLocalFile()) continue;
    const QString path = url.toLocalFile();
    // A plain file is added whatever its suffix; its probe takes it out again when it cannot be
    // read.
    if (!QFileInfo(path).isDir()) {
      files << path;
      continue;
    }
    // A folder adds its video files, those of its sub-folders too, sorted by path.
    QStringList found;
    QDirIterator it(path, QDir::Files | QDir::Readable, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString f = it.next();
      // The suffix is compared in lower case, so "CLIP.MKV" counts as mkv.
      if (SupportedVideoExtensions().contains(QFileInfo(f).suffix().toLower())) found << f;
    }
    found.sort();
    files << found;
  }
  AddFiles(files);
}

}  // namespace tellamo

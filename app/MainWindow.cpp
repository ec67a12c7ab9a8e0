#include "app/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "app/AppIcons.h"
#include "app/FileListText.h"
#include "app/LogPanel.h"
#include "app/PathDelegate.h"
#include "app/ProfileBox.h"
#include "app/ProgressDelegate.h"
#include "app/SaveProfileDialog.h"
#include "app/SettingsInspector.h"
#include "effects/ui/EffectsEditor.h"
#include "filters/FilterRegistry.h"
#include "profiles/ProfileError.h"
#include "runtime/FFLog.h"
#include "runtime/Synchronize.h"

namespace tellamo {

void InstallSynchronizeWakeup() {
  SetMainThread();
  SetSynchronizeWakeup([] {
    if (QCoreApplication* app = QCoreApplication::instance())
      QMetaObject::invokeMethod(app, [] { CheckSynchronize(); }, Qt::QueuedConnection);
  });
}

MainWindow::MainWindow(TForm1Options options, QWidget* parent) : QMainWindow(parent), FOptions(std::move(options)) {
  InstallSynchronizeWakeup();
  FWorkingDir = FOptions.WorkingDir.isEmpty() ? QDir::currentPath() : QDir(FOptions.WorkingDir).absolutePath();
  FLogger = std::make_unique<Logger>();
  FLogger->SetLogLevel(llError);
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
  FSession = std::make_unique<TProfileSession>(FWorkingDir.toStdString());

  setWindowTitle("Tellamo");
  setWindowIcon(AppIcon());
  setFont(QFont("Tahoma", 8));
  setAcceptDrops(true);
  BuildActions();
  BuildLayout();

  TRunView view;
  view.RowCount = [this] { return RowCount(); };
  view.RowChecked = [this](int row) { return RowChecked(row); };
  view.SetProgress = [this](int row, int percent) { SetProgress(row, percent); };
  view.SetFailed = [this](int row, const QString& message) { SetFailed(row, message); };
  view.SetStatus = [this](const QString& text) { FStatus->setText(text); };
  view.Message = [this](TMessageKind kind, const QString& caption, const QString& text) {
    return FOptions.Messages(this, kind, caption, text);
  };
  FController = std::make_unique<TRunController>(
      *FEncoder, FQueue, FSession->Rows(), [this] { return Destination().toStdString(); }, *FPower, std::move(view));

  FormCreate();

  resize(721, 490);
  if (const QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
}

MainWindow::~MainWindow() {
  FController->shutdown = false;
  if (FEncoder->Working()) FEncoder->Stop(true);
  FController.reset();
  // Widgets that hold references to the window's members go before the members do.
  delete OKRightDlg;
  delete LogPanel;
  delete Inspector;
  delete ProfileBox;
}

void MainWindow::FormCreate() {
  FController->shutdown = dxBarButton12->isChecked();
  // The catalogue lists the presets and the first one is loaded into the inspector.
  SetDestination(FWorkingDir + "/Output");
  FSession->OnSelectFirstRow = [this] { Inspector->SelectFirstRow(); };
  FSession->Start();
  ProfileLoaded();
  // The media libraries: the rotate filter is hooked to the loader, which runs it with avfilter.
  RegisterFilterLoadServices();
  FLibrariesLoaded = FEncoder->AVLibLoaded();
  if (!FLibrariesLoaded) {
    FLibrariesLoaded = FEncoder->LoadAVLib((FWorkingDir + "/LibAV").toStdString());
    if (!FLibrariesLoaded) Message(TMessageKind::Warning, "Tellamo", "load wrong!");
  }
  if (FLibrariesLoaded) RegisterEqualizerFilters();
}

void MainWindow::ProfileLoaded() {
  ProfileBox->SetText(QString::fromStdString(FSession->ProfileBoxText));
  ProfileBox->RefreshLists();
  Inspector->RefreshAll();
}

// ---- layout ------------------------------------------------------------------------------------

void MainWindow::BuildActions() {
  auto action = [this](const QString& text, void (MainWindow::*handler)()) {
    auto* a = new QAction(text, this);
    connect(a, &QAction::triggered, this, [this, handler] { Guarded(handler); });
    return a;
  };
  QMenu* file = menuBar()->addMenu("File");
  file->addAction(action("Add file(s)", &MainWindow::dxBarLargeButton1Click));  // dxBarButton1Click
  file->addAction(action("Remove Selected", &MainWindow::dxBarLargeButton2Click));  // dxBarButton4Click
  file->addAction(action("Remove All", &MainWindow::dxBarButton5Click));
  file->addSeparator();
  file->addAction(action("Exit", &MainWindow::dxBarButton3Click));
  QMenu* edit = menuBar()->addMenu("Edit");
  edit->addAction(action("Check All", &MainWindow::dxBarButton2Click));
  edit->addAction(action("Uncheck All", &MainWindow::dxBarButton7Click));
  edit->addAction(action("Invert Check", &MainWindow::dxBarButton6Click));
  edit->addSeparator();
  edit->addAction(action("Effects", &MainWindow::dxBarLargeButton6Click));  // dxBarButton8Click
  QMenu* actions = menuBar()->addMenu("Actions");
  actions->addAction(action("Convert Checked Item(s)", &MainWindow::dxBarLargeButton3Click));  // dxBarButton9Click
  actions->addAction(action("Pause Checked Item(s)", &MainWindow::dxBarLargeButton4Click));    // dxBarButton10Click
  actions->addAction(action("Stop Checked Item(s)", &MainWindow::dxBarLargeButton5Click));     // dxBarButton11Click
  QMenu* tools = menuBar()->addMenu("Tools");
  dxBarButton12 = action("Shutdown when work done", &MainWindow::dxBarButton12Click);
  dxBarButton12->setCheckable(true);
  dxBarButton12->setChecked(false);
  tools->addAction(dxBarButton12);
  QMenu* help = menuBar()->addMenu("Help");
  help->addAction(action("Help", &MainWindow::dxBarButton14Click));

  QToolBar* bar = addToolBar("Tools");
  bar->setObjectName("dxBarManager1Bar1");
  bar->setMovable(false);
  bar->setIconSize(QSize(48, 48));
  bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  auto large = [&](TToolIcon icon, const QString& text, auto handler) {
    QAction* a = action(text, handler);
    a->setIcon(ToolIcon(icon));
    bar->addAction(a);
  };
  large(TToolIcon::AddFiles, "Add File(s)", &MainWindow::dxBarLargeButton1Click);
  large(TToolIcon::Remove, "Remove(Del)", &MainWindow::dxBarLargeButton2Click);
  large(TToolIcon::Convert, "  Convert  ", &MainWindow::dxBarLargeButton3Click);
  large(TToolIcon::Pause, "  Pause  ", &MainWindow::dxBarLargeButton4Click);
  large(TToolIcon::Stop, "  Stop  ", &MainWindow::dxBarLargeButton5Click);
  large(TToolIcon::Effect, " Effect ", &MainWindow::dxBarLargeButton6Click);
}

void MainWindow::BuildLayout() {
  NextGrid1 = new QTableWidget(0, 6, this);
  NextGrid1->setObjectName("NextGrid1");
  NextGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
  NextGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
  NextGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  NextGrid1->verticalHeader()->hide();
  NextGrid1->verticalHeader()->setDefaultSectionSize(22);
  NextGrid1->setShowGrid(true);
  NextGrid1->setWordWrap(false);
  NextGrid1->setTextElideMode(Qt::ElideMiddle);
  auto* checkHeader = new QTableWidgetItem(QIcon(CheckHeaderIcon()), "");
  NextGrid1->setHorizontalHeaderItem(ColCheck, checkHeader);
  NextGrid1->setHorizontalHeaderItem(ColIcon, new QTableWidgetItem(""));
  NextGrid1->setHorizontalHeaderItem(ColFileName, new QTableWidgetItem("File Name"));
  NextGrid1->setHorizontalHeaderItem(ColSize, new QTableWidgetItem("Size"));
  NextGrid1->setHorizontalHeaderItem(ColDuration, new QTableWidgetItem("Duration"));
  NextGrid1->setHorizontalHeaderItem(ColProcess, new QTableWidgetItem("Process"));
  QHeaderView* h = NextGrid1->horizontalHeader();
  h->setSectionResizeMode(ColCheck, QHeaderView::Fixed);
  h->setSectionResizeMode(ColIcon, QHeaderView::Fixed);
  h->setSectionResizeMode(ColFileName, QHeaderView::Stretch);
  h->setMinimumSectionSize(20);
  NextGrid1->setColumnWidth(ColCheck, 22);
  NextGrid1->setColumnWidth(ColIcon, 20);
  NextGrid1->setColumnWidth(ColFileName, 191);
  NextGrid1->setColumnWidth(ColSize, 80);
  NextGrid1->setColumnWidth(ColDuration, 62);
  NextGrid1->setColumnWidth(ColProcess, 90);
  NextGrid1->setIconSize(QSize(16, 16));
  FProgressDelegate = new TProgressDelegate(NextGrid1);
  NextGrid1->setItemDelegateForColumn(ColProcess, FProgressDelegate);
  NextGrid1->setItemDelegateForColumn(ColFileName, new TPathDelegate(NextGrid1));
  // Del in the file list removes the selected entry (and only there: text fields keep their Del).
  auto* del = new QAction(NextGrid1);
  del->setShortcut(QKeySequence::Delete);
  del->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  connect(del, &QAction::triggered, this, [this] { Guarded(&MainWindow::dxBarLargeButton2Click); });
  NextGrid1->addAction(del);
  connect(NextGrid1, &QTableWidget::cellDoubleClicked, this, [this](int, int col) {
    if (col != ColCheck) dxBarLargeButton6Click();
  });

  Inspector = new TSettingsInspector(FSession->Settings(), this);
  Inspector->setObjectName("NextInspector1");

  auto* split = new QSplitter(Qt::Horizontal, this);
  split->addWidget(NextGrid1);
  split->addWidget(Inspector);
  split->setStretchFactor(0, 1);
  split->setStretchFactor(1, 0);
  split->setSizes({445, 270});

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(4, 4, 4, 2);
  layout->setSpacing(4);
  layout->addWidget(split, 1);
  layout->addWidget(BuildBottomPanel());
  FLogger->SetTriggerEventInMainThread(true);
  LogPanel = new TLogPanel(*FLogger, central);
  layout->addWidget(LogPanel);
  setCentralWidget(central);

  FStatus = new QLabel(this);
  statusBar()->addWidget(FStatus, 1);

  FBusyTimer = new QTimer(this);
  FBusyTimer->setInterval(80);
  connect(FBusyTimer, &QTimer::timeout, this, [this] {
    FProgressDelegate->Phase += 3;
    NextGrid1->viewport()->update();
  });

  OKRightDlg = new TOKRightDlg(*FSession, FWorkingDir.toStdString(), FOptions.Messages, this);
}

QWidget* MainWindow::BuildBottomPanel() {
  auto* panel = new QWidget(this);
  auto* grid = new QGridLayout(panel);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(4);

  grid->addWidget(new QLabel("Profile:", panel), 0, 0);
  ProfileBox = new TProfileBox(FSession->Catalogue(), panel);
  connect(ProfileBox, &TProfileBox::PresetChosen, this, &MainWindow::ChoosePreset);
  grid->addWidget(ProfileBox, 0, 1);
  auto* newProfile = new QPushButton("New Profile", panel);
  auto* saveProfile = new QPushButton("Save Profile", panel);
  connect(newProfile, &QPushButton::clicked, this, [this] { Guarded(&MainWindow::cxButton3Click); });
  connect(saveProfile, &QPushButton::clicked, this, [this] { Guarded(&MainWindow::cxButton4Click); });
  grid->addWidget(newProfile, 0, 2);
  grid->addWidget(saveProfile, 0, 3);

  grid->addWidget(new QLabel("Destination:", panel), 1, 0);
  cxShellComboBox1 = new QComboBox(panel);
  cxShellComboBox1->setEditable(true);
  cxShellComboBox1->setInsertPolicy(QComboBox::NoInsert);
  cxShellComboBox1->view()->setMinimumWidth(350);
  connect(cxShellComboBox1, &QComboBox::activated, this, [this](int index) {
    if (cxShellComboBox1->itemData(index).toString() != "browse") return;
    const QString chosen = QFileDialog::getExistingDirectory(this, "Destination", FWorkingDir);
    SetDestination(chosen.isEmpty() ? cxShellComboBox1->itemText(0) : chosen);
  });
  grid->addWidget(cxShellComboBox1, 1, 1, 1, 2);
  auto* open = new QPushButton("Open", panel);
  connect(open, &QPushButton::clicked, this, [this] { Guarded(&MainWindow::cxButton1Click); });
  grid->addWidget(open, 1, 3);
  grid->setColumnStretch(1, 1);
  return panel;
}

QString MainWindow::Destination() const { return cxShellComboBox1->currentText(); }

void MainWindow::SetDestination(const QString& folder) {
  const QSignalBlocker block(cxShellComboBox1);
  cxShellComboBox1->clear();
  cxShellComboBox1->addItem(QDir::toNativeSeparators(folder));
  if (QDir::homePath() != folder) cxShellComboBox1->addItem(QDir::homePath());
  cxShellComboBox1->addItem("Browse...", "browse");
  cxShellComboBox1->setCurrentIndex(0);
}

void MainWindow::Guarded(void (MainWindow::*handler)()) {
  // What a command raises is reported in a message box, as the application's error report.
  try {
    (this->*handler)();
  } catch (const std::exception& e) {
    Message(TMessageKind::Warning, "Tellamo", QString::fromStdString(e.what()));
  }
}

void MainWindow::Message(TMessageKind kind, const QString& caption, const QString& text) {
  FOptions.Messages(this, kind, caption, text);
}

// ---- queue ---------------------------------------------------------------------------------------

int MainWindow::RowCount() const { return NextGrid1->rowCount(); }

bool MainWindow::RowChecked(int row) const {
  const QTableWidgetItem* item = NextGrid1->item(row, ColCheck);
  return item && item->checkState() == Qt::Checked;
}

void MainWindow::SetRowChecked(int row, bool checked) {
  if (QTableWidgetItem* item = NextGrid1->item(row, ColCheck)) item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

void MainWindow::dxBarLargeButton1Click() {
  QFileDialog dialog(this, "Add File(s)");
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setOption(QFileDialog::ReadOnly, false);
  dialog.setSizeGripEnabled(true);
  dialog.setNameFilters(OpenDialogFilters());
  dialog.selectNameFilter(OpenDialogFilters().front());
  if (dialog.exec() != QDialog::Accepted) return;
  AddFiles(dialog.selectedFiles());
}

void MainWindow::AddFiles(const QStringList& paths) {
  for (const QString& path : paths) {
    const std::string name = path.toStdString();
    bool duplicate = false;
    for (const TInputOptions& in : FQueue.inputs) {
      if (in.FileName == name) {
        Message(TMessageKind::Information, "Tellamo", path + " is already in the list!");
        duplicate = true;
        break;
      }
    }
    ProbeAndAppend(path, duplicate);
  }
}

bool MainWindow::ProbeAndAppend(const QString& path, bool duplicate) {
  TProbeInfo info;
  if (!FEncoder->Probe(path.toStdString(), info) || duplicate) return false;
  {
    const auto lock = FController->LockEffects();
    FQueue.Add(info.FileName);
  }
  const int row = NextGrid1->rowCount();
  NextGrid1->insertRow(row);
  auto* check = new QTableWidgetItem;
  check->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
  check->setCheckState(Qt::Checked);
  NextGrid1->setItem(row, ColCheck, check);
  auto* icon = new QTableWidgetItem(QIcon(FileRowIcon()), "");
  icon->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  NextGrid1->setItem(row, ColIcon, icon);
  auto text = [](const QString& s) {
    auto* item = new QTableWidgetItem(s);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
  };
  QTableWidgetItem* name = text(path);
  name->setToolTip(path);
  NextGrid1->setItem(row, ColFileName, name);
  NextGrid1->setItem(row, ColSize, text(BytesToStr(info.FileSize)));
  NextGrid1->setItem(row, ColDuration, text(PlayingTimeText(info.Duration)));
  QTableWidgetItem* process = text("");
  process->setData(TProgressDelegate::ValueRole, 0);
  NextGrid1->setItem(row, ColProcess, process);
  return true;
}

void MainWindow::dxBarLargeButton2Click() {
  if (FEncoder->Working()) return;
  const QList<QTableWidgetSelectionRange> ranges = NextGrid1->selectedRanges();
  if (ranges.isEmpty()) return;
  const int r = ranges.front().topRow();
  if (r < 0 || r >= RowCount()) return;
  NextGrid1->removeRow(r);
  FQueue.Remove(static_cast<size_t>(r));
}

void MainWindow::dxBarButton5Click() {
  // Refused during a run like the removal of one entry: the run's rows must stay.
  if (FEncoder->Working()) return;
  NextGrid1->setRowCount(0);
  FQueue.RemoveAll();
}

void MainWindow::dxBarButton2Click() {
  for (int r = 0; r < RowCount(); ++r) SetRowChecked(r, true);
}

void MainWindow::dxBarButton7Click() {
  for (int r = 0; r < RowCount(); ++r) SetRowChecked(r, false);
}

void MainWindow::dxBarButton6Click() {
  for (int r = 0; r < RowCount(); ++r) SetRowChecked(r, !RowChecked(r));
}

void MainWindow::SetProgress(int row, int percent) {
  QTableWidgetItem* item = NextGrid1->item(row, ColProcess);
  if (!item) return;
  item->setData(TProgressDelegate::FailedRole, false);
  item->setToolTip("");
  item->setData(TProgressDelegate::ValueRole, percent);
  UpdateCommands();
}

void MainWindow::SetFailed(int row, const QString& message) {
  QTableWidgetItem* item = NextGrid1->item(row, ColProcess);
  if (!item) return;
  item->setData(TProgressDelegate::FailedRole, true);
  item->setToolTip(message);
}

void MainWindow::UpdateCommands() {
  bool busy = false;
  for (int r = 0; r < RowCount() && !busy; ++r)
    if (const QTableWidgetItem* item = NextGrid1->item(r, ColProcess))
      busy = item->data(TProgressDelegate::ValueRole).toInt() == TRunController::Busy &&
             !item->data(TProgressDelegate::FailedRole).toBool() && FEncoder->Working();
  if (busy && !FBusyTimer->isActive()) FBusyTimer->start();
  if (!busy && FBusyTimer->isActive()) FBusyTimer->stop();
}

// ---- run ---------------------------------------------------------------------------------------

void MainWindow::dxBarLargeButton3Click() {
  FController->Convert();
  UpdateCommands();
}
void MainWindow::dxBarLargeButton4Click() { FController->Pause(); }
void MainWindow::dxBarLargeButton5Click() {
  FController->Stop();
  UpdateCommands();
}

void MainWindow::dxBarLargeButton6Click() {
  const QList<QTableWidgetSelectionRange> ranges = NextGrid1->selectedRanges();
  if (ranges.isEmpty()) return;
  const int row = ranges.front().topRow();
  if (row < 0 || row >= static_cast<int>(FQueue.effects.size())) return;
  // The editor works on a copy; Apply stores it under the lock that a starting task's hook takes.
  FileEffects record = FQueue.effects[static_cast<size_t>(row)];
  tellamo::effects::ui::EffectsEditor editor(FQueue.inputs[static_cast<size_t>(row)].FileName, record, this);
  if (editor.exec() != QDialog::Accepted) return;
  const auto lock = FController->LockEffects();
  FQueue.effects[static_cast<size_t>(row)] = std::move(record);
}

void MainWindow::dxBarButton12Click() { FController->shutdown = dxBarButton12->isChecked(); }

QString MainWindow::HelpFile() { return QCoreApplication::applicationDirPath() + "/Help.html"; }

void MainWindow::dxBarButton14Click() { FOptions.OpenUrl(QUrl::fromLocalFile(HelpFile())); }

void MainWindow::cxButton1Click() {
  const QString folder = Destination();
  if (folder.isEmpty()) return;
  // The destination is created on conversion; opening it before shows the empty folder.
  QDir().mkpath(folder);
  FOptions.OpenUrl(QUrl::fromLocalFile(folder));
}

void MainWindow::dxBarButton3Click() { close(); }

void MainWindow::closeEvent(QCloseEvent* event) {
  // Leaving the program ends its run; that is not the end of the work the power-off waits for.
  FController->shutdown = false;
  if (FEncoder->Working()) FEncoder->Stop(true);
  QMainWindow::closeEvent(event);
}

// ---- profiles ------------------------------------------------------------------------------------

void MainWindow::ChoosePreset(int j) {
  try {
    FSession->List1Click(j);
  } catch (const std::exception& e) {
    Message(TMessageKind::Warning, "Tellamo", QString::fromStdString(e.what()));
    return;
  }
  ProfileLoaded();
}

void MainWindow::cxButton3Click() {
  try {
    FSession->cxButton3Click();
  } catch (const TProfileError& e) {
    Message(TMessageKind::Warning, "Tellamo", QString::fromStdString(e.what()));
    return;
  }
  Inspector->RefreshAll();
}

void MainWindow::cxButton4Click() {
  if (OKRightDlg->exec() != QDialog::Accepted) return;
  FSession->SavedProfile();
  ProfileBox->RefreshLists();
}

// ---- drag and drop -------------------------------------------------------------------------------

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (!event->mimeData()->hasUrls()) return;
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
    if (!QFileInfo(path).isDir()) {
      files << path;
      continue;
    }
    // A folder adds its video files, those of its sub-folders too, sorted by path.
    QStringList found;
    QDirIterator it(path, QDir::Files | QDir::Readable, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString f = it.next();
      if (SupportedVideoExtensions().contains(QFileInfo(f).suffix().toLower())) found << f;
    }
    found.sort();
    files << found;
  }
  AddFiles(files);
}

}  // namespace tellamo

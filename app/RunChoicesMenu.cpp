/*
 * Adds the run-choice items to the Tools menu and keeps three things in step: FChoices, the parsed
 * values for the run; the texts as typed; and the saved settings. Each setter parses first and
 * changes nothing when the text does not parse. A successful setter, the constructor's restore and
 * a cancelled chunk dialog all end in Changed, which redraws the item texts and check marks,
 * writes the four keys and calls the apply callback. The dialog items ask again through AskText
 * until a value parses or the user cancels.
 */
#include "app/RunChoicesMenu.h"

#include <QAction>
#include <QActionGroup>
#include <QInputDialog>
#include <QMenu>
#include <QSettings>
#include <QWidget>

#include "cli/CliArgs.h"

namespace tellamo {

namespace {

// The window's settings (as MainWindow keeps them).
QSettings UserSettings() { return QSettings("tellamo", "tellamo"); }

// A floor or a cap as typed: "" is none (0); false for anything else that does not read.
bool ReadFloor(const std::string& text, double& floor) {
  // Zeroed first, so an empty text gives 0 and true without calling the parser.
  floor = 0;
  return text.empty() || ParseSsimFloor(text, floor);
}
bool ReadCap(const std::string& text, int64_t& bytes) {
  bytes = 0;
  return text.empty() || ParseSizeCap(text, bytes);
}

}  // namespace

TRunChoicesMenu::TRunChoicesMenu(QMenu* tools, QWidget* dialogParent, TApply apply)
    : QObject(dialogParent), FDialogParent(dialogParent), FApply(std::move(apply)) {
  tools->addSeparator();
  QualityCheckAction = tools->addAction("Quality check");
  QualityCheckAction->setCheckable(true);
  QualityCheckAction->setStatusTip("Measure the SSIM and PSNR of every output against what its encoder got");
  FloorAction = tools->addAction("Quality floor…");
  FloorAction->setStatusTip("Encode again at a higher quality when an output's SSIM is below this");
  CapAction = tools->addAction("Size cap…");
  CapAction->setStatusTip("Never keep an output larger than this; encode again at a lower bit rate until it fits");
  BuildChunksMenu(tools);
  connect(QualityCheckAction, &QAction::toggled, this, [this](bool on) { SetQualityCheck(on); });
  connect(FloorAction, &QAction::triggered, this, [this] { AskFloor(); });
  connect(CapAction, &QAction::triggered, this, [this] { AskCap(); });

  const QSettings settings = UserSettings();
  // The quality check is on when the key was never saved.
  FChoices.QualityCheck = settings.value(QualityCheckKey, true).toBool();
  // A remembered value that no longer reads is dropped.
  FMinSsimText = settings.value(MinSsimKey).toString().trimmed();
  if (!ReadFloor(FMinSsimText.toStdString(), FChoices.Goals.MinSsim)) FMinSsimText.clear();
  FMaxSizeText = settings.value(MaxSizeKey).toString().trimmed();
  if (!ReadCap(FMaxSizeText.toStdString(), FChoices.Goals.MaxSize)) FMaxSizeText.clear();
  FChunksText = settings.value(ChunksKey, "auto").toString().trimmed();
  // Unlike the floor and the cap, a chunks text that does not parse is reset to "auto" with length
  // 0, which Changed shows as the Auto item.
  if (!ParseChunkLength(FChunksText.toStdString(), FChoices.ChunkLength)) {
    FChunksText = "auto";
    FChoices.ChunkLength = 0;
  }
  // Runs once here: it sets the item texts and the check, rewrites the settings with the cleaned
  // values and applies them.
  Changed();
}

void TRunChoicesMenu::SetQualityCheck(bool on) {
  // Returns early only when both the choice and the check mark already match; a mark that differs
  // still goes through Changed to be put right.
  if (FChoices.QualityCheck == on && QualityCheckAction->isChecked() == on) return;
  FChoices.QualityCheck = on;
  Changed();
}

bool TRunChoicesMenu::SetMinSsimText(const QString& text) {
  // Trimmed before parsing and stored trimmed, so " 0.96 " is kept as "0.96".
  const std::string value = text.trimmed().toStdString();
  double floor = 0;
  // The early return leaves FChoices and the typed text as they were; AskText then asks again.
  if (!ReadFloor(value, floor)) return false;
  FChoices.Goals.MinSsim = floor;
  FMinSsimText = QString::fromStdString(value);
  Changed();
  return true;
}

bool TRunChoicesMenu::SetMaxSizeText(const QString& text) {
  const std::string value = text.trimmed().toStdString();
  int64_t bytes = 0;
  if (!ReadCap(value, bytes)) return false;
  FChoices.Goals.MaxSize = bytes;
  FMaxSizeText = QString::fromStdString(value);
  Changed();
  return true;
}

void TRunChoicesMenu::BuildChunksMenu(QMenu* tools) {
  QMenu* menu = tools->addMenu("Chunks");
  menu->setToolTipsVisible(true);
  // The group is exclusive, so checking one chunks item unchecks the others; Changed then sets the
  // marks from ChunkLength: 0 Auto, below 0 Off, above 0 Every.
  auto* group = new QActionGroup(this);
  group->setExclusive(true);
  ChunksAutoAction = menu->addAction("Auto");
  ChunksAutoAction->setToolTip("Long files whose video encoder leaves cores idle are encoded in chunks at once");
  ChunksOffAction = menu->addAction("Off");
  ChunksEveryAction = menu->addAction("Every N seconds…");
  ChunksEveryAction->setToolTip("The video of every file that can be is cut into chunks of about this length");
  for (QAction* action : {ChunksAutoAction, ChunksOffAction, ChunksEveryAction}) {
    action->setCheckable(true);
    group->addAction(action);
  }
  connect(ChunksAutoAction, &QAction::triggered, this, [this] { SetChunksText("auto"); });
  connect(ChunksOffAction, &QAction::triggered, this, [this] { SetChunksText("off"); });
  connect(ChunksEveryAction, &QAction::triggered, this, [this] { AskChunkLength(); });
}

bool TRunChoicesMenu::SetChunksText(const QString& text) {
  int64_t length = 0;
  const std::string value = text.trimmed().toStdString();
  if (!ParseChunkLength(value, length)) return false;
  FChunksText = QString::fromStdString(value);
  FChoices.ChunkLength = length;
  Changed();
  return true;
}

bool TRunChoicesMenu::AskText(const QString& caption, const QString& prompt, QString text,
                              const std::function<bool(const QString&)>& take) {
  // Each round shows the last text typed, so a refused value can be corrected rather than retyped.
  while (true) {
    bool ok = false;
    text = QInputDialog::getText(FDialogParent, caption, prompt, QLineEdit::Normal, text, &ok);
    if (!ok) return false;
    if (take(text)) return true;
  }
}

void TRunChoicesMenu::AskChunkLength() {
  const bool taken = AskText("Chunks", "Seconds of video in a chunk (2 to 3600):",
                             FChoices.ChunkLength > 0 ? FChunksText : QString("10"), [this](const QString& text) {
                               const QString value = text.trimmed();
                               // Only seconds are taken here: "auto" and "off" are refused so that
                               // they stay with their own items, and the dialog asks again.
                               return value != "auto" && value != "off" && SetChunksText(value);
                             });
  if (!taken) Changed();  // the check goes back to the choice in force
}

void TRunChoicesMenu::AskFloor() {
  AskText("Quality floor",
          "Lowest SSIM an output may have (0.5 to 0.999, e.g. 0.96);\nempty: the preset's floor, if it has one:",
          FMinSsimText, [this](const QString& text) { return SetMinSsimText(text); });
}

void TRunChoicesMenu::AskCap() {
  AskText("Size cap", "Most bytes an output may have (10M, 700K, 1.5G or bytes);\nempty: the preset's cap, if it has one:",
          FMaxSizeText, [this](const QString& text) { return SetMaxSizeText(text); });
}

void TRunChoicesMenu::Changed() {
  {
    // Blocks toggled while the check is synced, so SetQualityCheck is not entered again from here.
    const QSignalBlocker quiet(QualityCheckAction);
    QualityCheckAction->setChecked(FChoices.QualityCheck);
  }
  // The item texts show the typed values, e.g. "Quality floor (SSIM 0.96)…" or "Size cap (10M)…";
  // empty texts give the plain captions.
  FloorAction->setText(FMinSsimText.isEmpty() ? "Quality floor…" : "Quality floor (SSIM " + FMinSsimText + ")…");
  CapAction->setText(FMaxSizeText.isEmpty() ? "Size cap…" : "Size cap (" + FMaxSizeText + ")…");
  ChunksAutoAction->setChecked(FChoices.ChunkLength == 0);
  ChunksOffAction->setChecked(FChoices.ChunkLength < 0);
  ChunksEveryAction->setChecked(FChoices.ChunkLength > 0);
  // With 30 seconds in force the item reads "Every 30 seconds…".
  ChunksEveryAction->setText(FChoices.ChunkLength > 0 ? "Every " + FChunksText + " seconds…" : "Every N seconds…");
  // The settings are written on every call, the constructor's included, so cleaned or defaulted
  // values replace what was saved.
  QSettings settings = UserSettings();
  settings.setValue(QualityCheckKey, FChoices.QualityCheck);
  settings.setValue(MinSsimKey, FMinSsimText);
  settings.setValue(MaxSizeKey, FMaxSizeText);
  settings.setValue(ChunksKey, FChunksText);
  // The controller hears every change; the constructor's call hands it the restored choices.
  if (FApply) FApply(FChoices);
}

}  // namespace tellamo

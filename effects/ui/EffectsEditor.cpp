/*
 * A modal dialog that edits one queue entry's crop and watermark settings over a preview of the
 * file's video. The constructor builds every widget, then opens the decoder, sets up the frame
 * source and scrubber, decodes the first picture and creates the editor model from the record.
 * Only then are the controls connected, because their handlers reach into the model. Every user
 * change goes into the model, and DrawOverlay and the Sync methods write the model back into the
 * controls under signal blockers, so those writes never return as changes. Apply copies the model
 * into the record and accepts; Close rejects.
 */
#include "effects/ui/EffectsEditor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QApplication>
#include <QFontComboBox>
#include <QStringListModel>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "decoder/FFDecode.h"
#include "effects/ui/ColorPicker.h"
#include "effects/ui/DecoderFrameSource.h"
#include "effects/ui/EditorPreview.h"
#include "effects/ui/GridTextDelegate.h"
#include "effects/ui/SpinEdit.h"
#include "effects/ui/TrackBar.h"
#include "runtime/UnicodeProtocol.h"

namespace tellamo::effects::ui {

// Strips a trailing " [Maker]" from each family and keeps the first of any duplicates, in list
// order. For example, "Arial [Monotype]" followed by "Arial" gives the single entry "Arial".
QStringList PlainFamilyNames(const QStringList& families) {
  QStringList plain;
  for (const QString& family : families) {
    QString name = family;
    // "Family [Maker]": the bracket closes the name.
    if (name.endsWith(']')) {
      const qsizetype open = name.lastIndexOf(" [");
      // open > 0 keeps a name that starts with " [" whole, since cutting there would leave it
      // empty.
      if (open > 0) name.truncate(open);
    }
    if (!plain.contains(name)) plain << name;
  }
  return plain;
}

namespace {

// Column indices of the watermark grid, shared by the builder, RebuildGrid and the cell handlers.
constexpr int kCheckColumn = 0;
constexpr int kTextColumn = 1;

// Shows a model field in a spin box without reporting it back as a change.
void ShowSpin(QSpinBox* box, const TSpinValue& v) {
  // The blocker restores the box's signals when it goes out of scope at the end of the function.
  const QSignalBlocker block(box);
  // The range is set before the value, so the new value is not clamped to the old range.
  box->setRange(v.Min, v.Max);
  box->setValue(v.Value);
}

void ShowSpin(QSpinBox* box, int value, int max) {
  const QSignalBlocker block(box);
  // A negative max becomes 0, so the range is never inverted. For example, max -5 gives the range
  // 0..0 and the value shows as 0.
  box->setRange(0, std::max(0, max));
  box->setValue(value);
}

void ShowSlider(QSlider* bar, int value, int max) {
  const QSignalBlocker block(bar);
  bar->setRange(0, std::max(0, max));
  bar->setValue(value);
}

void ShowCheck(QCheckBox* box, bool on) {
  const QSignalBlocker block(box);
  box->setChecked(on);
}

TSpinEdit* NewSpin(const char* name) {
  auto* spin = new TSpinEdit;
  spin->setObjectName(name);
  spin->setMinimumWidth(72);
  return spin;
}

QCheckBox* NewCheck(const char* name, const QString& text) {
  auto* box = new QCheckBox(text);
  box->setObjectName(name);
  return box;
}

}  // namespace

// The widgets must exist before Open runs, because opening writes to the slider, the no-picture
// label and the preview.
EffectsEditor::EffectsEditor(const std::string& fileName, FileEffects& record, QWidget* parent)
    : QDialog(parent), FRecord(record), FDecoder(std::make_unique<TFFDecoder>()) {
  setObjectName("effectsEditor");
  setWindowTitle(tr("Effects \u2014 %1").arg(QFileInfo(QString::fromStdString(fileName)).fileName()));
  setModal(true);
  BuildLayout();
  Open(fileName);
}

EffectsEditor::~EffectsEditor() {
  // Hiding moves the focus away and the children go after this body: their last signals
  // (a field losing focus, say) must not reach the model, which goes first.
  hide();
  // This cuts every connection from a child to this dialog, including the lambdas whose context
  // object is this.
  for (QObject* child : findChildren<QObject*>()) QObject::disconnect(child, nullptr, this, nullptr);
  // FModel is a member and is destroyed before the base class deletes the preview, so the preview
  // must drop its pointer first.
  preview->SetModel(nullptr);
  // The scrubber and the frame source refer to the decoder: they go first.
  FScrubber.reset();
  FSource.reset();
  FDecoder.reset();
}

bool EffectsEditor::EditEntry(TQueue& queue, int row, QWidget* parent) {
  // The row must index both the inputs and the effects lists.
  if (row < 0 || static_cast<size_t>(row) >= queue.inputs.size() || static_cast<size_t>(row) >= queue.effects.size())
    return false;
  // The record is passed by reference, so Apply writes straight into queue.effects[row].
  EffectsEditor editor(queue.inputs[static_cast<size_t>(row)].FileName, queue.effects[static_cast<size_t>(row)],
                       parent);
  // Only Apply accepts the dialog, so true means the record was changed through the editor.
  return editor.exec() == QDialog::Accepted;
}

// Returns the preview as composed now: frame, crop and watermark overlay.
QImage EffectsEditor::PreviewImage() const { return preview->Composed(); }

// ---- opening -----------------------------------------------------------------------------------

void EffectsEditor::Open(const std::string& fileName) {
  // OpenDecoder runs first, as the argument, and sets the duration and stream index that
  // SetUpScrubbing reads.
  SetUpScrubbing(OpenDecoder(fileName));
  DecodeAndShow();
  // The first frame is shown before the model exists, so the no-picture label is not hidden at
  // this point.
  CreateModel();
  EnableCropControls();
  RebuildGrid();
  SyncWatermarkControls();
  // Connections come last: the handlers capture references into the model, and they must not fire
  // while the controls are being filled.
  ConnectCropTab();
  ConnectWatermarkTab();
  DrawOverlay();
}

bool EffectsEditor::OpenDecoder(const std::string& fileName) {
  // The libraries are loaded once per process; otherwise they are loaded from the LibAV folder
  // under the current directory.
  if (!TFFDecoder::AVLibLoaded() && !FDecoder->LoadAVLib(QDir::currentPath().toStdString() + "/LibAV")) {
    SetNoPicture("Load Wrong!");
  }
  // Exactly the file of that name: a name is never read as a protocol.
  if (!FDecoder->LoadFile(LocalFileURL(fileName))) {
    const QString why = QString::fromStdString(FDecoder->LastErrMsg());
    SetNoPicture(why.isEmpty() ? tr("the file cannot be opened.") : tr("the file cannot be opened (%1).").arg(why));
    return false;
  }
  // A negative index means the file has no stream of that kind.
  FVideoStreamIndex = FDecoder->FirstVideoStreamIndex();
  FAudioStreamIndex = FDecoder->FirstAudioStreamIndex();
  // The duration is kept even without video, and the scrubber gets it.
  FDuration = FDecoder->FileStreamInfo().Duration;
  if (FVideoStreamIndex < 0) {
    SetNoPicture(tr("the file has no video stream."));
    // The file did open, so this returns true; the frame source still gets index -1 and reports no
    // video.
    return true;
  }
  const TVideoStreamInfo info = FDecoder->GetVideoStreamInfo(FVideoStreamIndex);
  FVideoWidth = info.Width;
  FVideoHeight = info.Height;
  return true;
}

// The frame source, the scrubber and the frame slider's range, steps and position.
void EffectsEditor::SetUpScrubbing(bool opened) {
  // Counted before the source is created, from the duration and stream index that OpenDecoder set.
  const int steps = CountFrameSteps();
  FSource = std::make_unique<TDecoderFrameSource>(*FDecoder, opened ? FVideoStreamIndex : -1,
                                                  [this](const QImage& frame) { ShowDecodedFrame(frame); });
  // The scrubber holds a raw pointer to the source, which is why the destructor resets it before
  // the source.
  FScrubber = std::make_unique<TFrameScrubber>(FSource.get(), FDuration);
  FScrubber->Setup(steps);
  // The blocker keeps the slider setup from emitting valueChanged, which later drives ScrubTo.
  const QSignalBlocker block(frameSlider);
  // A negative scrubber maximum becomes an empty 0..0 range.
  frameSlider->setRange(0, std::max(0, FScrubber->Max()));
  frameSlider->setTickInterval(FScrubber->TickInterval());
  frameSlider->setPageStep(FScrubber->PageSize());
  frameSlider->setValue(FScrubber->Position());
  // Without video, the slider stays disabled and cannot scrub.
  frameSlider->setEnabled(FSource->HasVideo());
}

int EffectsEditor::CountFrameSteps() {
  TFrameStepsInput in;
  in.containerDuration = FDuration;
  if (FVideoStreamIndex >= 0) {
    const TVideoStreamInfo info = FDecoder->GetVideoStreamInfo(FVideoStreamIndex);
    // A zero denominator marks the frame rate as unknown to FrameSteps.
    in.hasVideoRate = info.FrameRate.den > 0;
    in.rateNum = info.FrameRate.num;
    in.rateDen = info.FrameRate.den;
    in.durationScaled = info.DurationScaled;
  }
  return FrameSteps(in);
}

// Success is judged by FFrame, which only a non-null shown image sets. A failed decode and a
// conversion to a null image both end in the message.
void EffectsEditor::DecodeAndShow() {
  if (!FSource->HasVideo()) return;
  if (FSource->DecodeNext()) FSource->ShowDecoded();
  if (FFrame.isNull()) {
    const QString why = QString::fromStdString(FDecoder->LastErrMsg());
    SetNoPicture(why.isEmpty() ? tr("the first picture cannot be decoded.")
                               : tr("the first picture cannot be decoded (%1).").arg(why));
  }
}

void EffectsEditor::ShowDecodedFrame(const QImage& frame) {
  // A null image comes from an empty bitmap or an unsupported pixel layout; the last good frame
  // stays on screen.
  if (frame.isNull()) return;
  FFrame = frame;
  preview->SetPicture(frame);
  // The label is hidden only once the model knows the picture size; a frame alone does not cancel
  // "size not known".
  if (FModel && FModel->HasPicture()) {
    FNoPictureText.clear();
    noPictureLabel->hide();
  }
}

void EffectsEditor::SetNoPicture(const QString& reason) {
  // The first reason is the one that matters; what follows from it is not repeated.
  if (!FNoPictureText.isEmpty()) return;
  // FNoPictureText is cleared only in ShowDecodedFrame, which lets a later reason be shown again.
  FNoPictureText = tr("No picture: %1").arg(reason);
  noPictureLabel->setText(FNoPictureText);
  noPictureLabel->show();
}

void EffectsEditor::CreateModel() {
  // Without lines the font list shows its first face.
  const std::string face = fontCombo->count() > 0 ? fontCombo->itemText(0).toStdString()
                                                  : fontCombo->currentFont().family().toStdString();
  // The model starts from the record's current settings and the video size read when the file was
  // opened.
  FModel = std::make_unique<TEffectsEditorModel>(FVideoWidth, FVideoHeight, FRecord, face);
  // Tellamo's output formats keep colour at half resolution: the sizes a drag leaves are even.
  FModel->Crop().SetSizeStep(kOutputSizeStep);
  // SetNoPicture keeps the first reason, so a file that failed to open still shows that failure
  // instead.
  if (!FModel->HasPicture()) SetNoPicture(tr("the size of the video is not known."));
  preview->SetModel(FModel.get());
  // Ticks every tenth of the range, at least 1. For example, MaxX 1919 gives 191 and MaxX 5 gives
  // 1.
  lineXSlider->setTickInterval(std::max(1, FModel->Watermark().MaxX() / 10));
  lineYSlider->setTickInterval(std::max(1, FModel->Watermark().MaxY() / 10));
}

void EffectsEditor::EnableCropControls() {
  // Without a picture the crop geometry means nothing: the crop controls stay off.
  const bool crop = FModel->HasPicture();
  for (QWidget* w : std::initializer_list<QWidget*>{cropWidthEdit, cropHeightEdit, cropLeftEdit, cropTopEdit,
                                                    keepAspectCheck})
    w->setEnabled(crop);
  // A preset only applies while the aspect ratio is kept, so it needs both conditions.
  aspectPresetCombo->setEnabled(crop && keepAspectCheck->isChecked());
  originalSizeLabel->setText(crop ? QString::fromStdString(FModel->OriginalSizeText()) : QString("-"));
}

// ---- layout ------------------------------------------------------------------------------------

void EffectsEditor::BuildLayout() {
  tabs = new QTabWidget;
  tabs->setObjectName("tabs");
  tabs->setTabPosition(QTabWidget::West);
  // The tab order matters: ShowTab treats index 1 as the watermark mode and every other index as
  // crop.
  tabs->addTab(BuildCropTab(), "Crop");
  tabs->addTab(BuildWatermarkTab(), "Watermark");

  auto* body = new QHBoxLayout;
  body->addWidget(BuildPreviewColumn(), 0, Qt::AlignTop);
  body->addWidget(tabs, 1);

  auto* top = new QVBoxLayout(this);
  top->addLayout(body, 1);
  top->addWidget(BuildButtons());
}

QWidget* EffectsEditor::BuildPreviewColumn() {
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);

  auto* panel = new QFrame;
  panel->setObjectName("previewPanel");
  panel->setFrameShape(QFrame::StyledPanel);
  auto* panelLayout = new QVBoxLayout(panel);
  panelLayout->setContentsMargins(1, 1, 1, 1);
  // Its constructor fixes the default preview size, which gives the slider and the label below
  // their widths.
  preview = new TEditorPreview;
  preview->setObjectName("preview");
  panelLayout->addWidget(preview);
  layout->addWidget(panel, 0, Qt::AlignHCenter);

  frameSlider = new QSlider(Qt::Horizontal);
  frameSlider->setObjectName("frameSlider");
  frameSlider->setTickPosition(QSlider::TicksBelow);
  frameSlider->setFixedWidth(preview->width());
  layout->addWidget(frameSlider, 0, Qt::AlignHCenter);

  noPictureLabel = new QLabel;
  noPictureLabel->setObjectName("noPictureLabel");
  noPictureLabel->setWordWrap(true);
  noPictureLabel->setFixedWidth(preview->width());
  // Shown only by SetNoPicture.
  noPictureLabel->hide();
  layout->addWidget(noPictureLabel);
  layout->addStretch(1);
  return column;
}

QWidget* EffectsEditor::BuildCropTab() {
  auto* page = new QWidget;
  page->setObjectName("cropPage");
  auto* layout = new QVBoxLayout(page);
  layout->addLayout(BuildCropSizeRows());
  layout->addWidget(BuildCropPositionBox());
  layout->addStretch(1);
  return page;
}

// Original size, crop size, "Keep Aspect Ratio" and the presets.
QLayout* EffectsEditor::BuildCropSizeRows() {
  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel("Original Size:"), 0, 0);
  originalSizeLabel = new QLabel;
  originalSizeLabel->setObjectName("originalSizeLabel");
  grid->addWidget(originalSizeLabel, 0, 1, 1, 3);

  grid->addWidget(new QLabel("Crop Area Size:"), 1, 0);
  cropWidthEdit = NewSpin("cropWidthEdit");
  cropHeightEdit = NewSpin("cropHeightEdit");
  grid->addWidget(cropWidthEdit, 1, 1);
  grid->addWidget(new QLabel("X"), 1, 2, Qt::AlignCenter);
  grid->addWidget(cropHeightEdit, 1, 3);

  keepAspectCheck = NewCheck("keepAspectCheck", "Keep Aspect Ratio");
  // This only sets a start state; SyncCropControls later shows the model's value.
  keepAspectCheck->setChecked(true);
  aspectPresetCombo = new QComboBox;
  aspectPresetCombo->setObjectName("aspectPresetCombo");
  for (const char* name : kAspectPresetNames) aspectPresetCombo->addItem(name);
  // Combo indices follow TAspectPreset values; ChoosePreset and SyncCropControls cast between
  // them.
  aspectPresetCombo->setCurrentIndex(static_cast<int>(TAspectPreset::Original));
  grid->addWidget(keepAspectCheck, 2, 0, 1, 2);
  grid->addWidget(aspectPresetCombo, 2, 3);
  return grid;
}

QWidget* EffectsEditor::BuildCropPositionBox() {
  auto* position = new QGroupBox("Position of Crop Area:");
  auto* form = new QGridLayout(position);
  cropLeftEdit = NewSpin("cropLeftEdit");
  cropTopEdit = NewSpin("cropTopEdit");
  form->addWidget(new QLabel("Left Margin:"), 0, 0);
  form->addWidget(cropLeftEdit, 0, 1);
  form->addWidget(new QLabel("Top Margin:"), 1, 0);
  form->addWidget(cropTopEdit, 1, 1);
  form->setColumnStretch(2, 1);
  return position;
}

QWidget* EffectsEditor::BuildWatermarkTab() {
  auto* page = new QWidget;
  page->setObjectName("watermarkPage");
  auto* layout = new QVBoxLayout(page);
  layout->addLayout(BuildLineButtons());
  layout->addWidget(BuildWatermarkGrid(), 1);
  AddPositionRows(layout);
  layout->addLayout(BuildFontRows());
  layout->addLayout(BuildStyleChecks());
  return page;
}

QLayout* EffectsEditor::BuildLineButtons() {
  auto* buttons = new QHBoxLayout;
  addLineButton = new QPushButton("Add");
  addLineButton->setObjectName("addLineButton");
  deleteLineButton = new QPushButton("Delete");
  deleteLineButton->setObjectName("deleteLineButton");
  // Return in a field (the size box, say) commits the field; it must not add or delete a line.
  for (QPushButton* b : {addLineButton, deleteLineButton}) b->setAutoDefault(false);
  buttons->addWidget(addLineButton);
  buttons->addWidget(deleteLineButton);
  buttons->addStretch(1);
  return buttons;
}

// The lines: a check box (shown in the preview) and the text, edited after a double click.
QWidget* EffectsEditor::BuildWatermarkGrid() {
  watermarkGrid = new QTableWidget(0, 2);
  watermarkGrid->setObjectName("watermarkGrid");
  auto* checkHeader = new QTableWidgetItem(style()->standardIcon(QStyle::SP_DialogApplyButton), QString());
  watermarkGrid->setHorizontalHeaderItem(kCheckColumn, checkHeader);
  watermarkGrid->setHorizontalHeaderItem(kTextColumn, new QTableWidgetItem("Input Watermark Text..."));
  watermarkGrid->horizontalHeader()->setSectionResizeMode(kCheckColumn, QHeaderView::Fixed);
  // The check column stays 22 px wide while the text column takes the rest of the width.
  watermarkGrid->setColumnWidth(kCheckColumn, 22);
  watermarkGrid->setColumnWidth(kTextColumn, 150);
  watermarkGrid->horizontalHeader()->setStretchLastSection(true);
  watermarkGrid->verticalHeader()->hide();
  watermarkGrid->verticalHeader()->setDefaultSectionSize(20);
  watermarkGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
  watermarkGrid->setSelectionMode(QAbstractItemView::SingleSelection);
  // Editing starts only through BeginLineEdit on a double click, so the model hears of the edit
  // before the editor opens.
  watermarkGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  watermarkGrid->setMinimumHeight(90);
  // The delegate's callback goes to LineTextTyped, which puts the row's text into the model and
  // repaints the preview.
  watermarkGrid->setItemDelegateForColumn(
      kTextColumn,
      new TGridTextDelegate([this](int row, const QString& text) { LineTextTyped(row, text); }, watermarkGrid));
  return watermarkGrid;
}

// The selected line's anchor: a field and a slider each for x (the vertical guide line's position)
// and y (the horizontal one's), in source pixels.
void EffectsEditor::AddPositionRows(QVBoxLayout* layout) {
  lineXEdit = NewSpin("lineXEdit");
  lineXSlider = new TTrackBar;
  lineXSlider->setObjectName("lineXSlider");
  lineYEdit = NewSpin("lineYEdit");
  lineYSlider = new TTrackBar;
  lineYSlider->setObjectName("lineYSlider");
  // Each caption names the guide line that its controls move; the field's suffix and tool tip
  // name the axis along which that line moves, which is what a user looks for.
  const struct {
    const char* Caption;
    std::pair<TSpinEdit*, TTrackBar*> Controls;
    const char* Suffix;
    const char* Tip;
  } positions[] = {
      {"Vertical Position:", {lineXEdit, lineXSlider}, " X",
       "X: moves the text sideways (the vertical guide line), in pixels from the left of the video"},
      {"Horizontal Position:", {lineYEdit, lineYSlider}, " Y",
       "Y: moves the text up and down (the horizontal guide line), in pixels from the top of the video"}};
  for (const auto& [label, controls, suffix, tip] : positions) {
    controls.first->setSuffix(suffix);
    controls.first->setToolTip(tip);
    controls.second->setToolTip(tip);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(label));
    row->addWidget(controls.first);
    row->addStretch(1);
    layout->addLayout(row);
    layout->addWidget(controls.second);
  }
}

QLayout* EffectsEditor::BuildFontRows() {
  auto* font = new QFormLayout;
  fontCombo = new QFontComboBox;
  fontCombo->setObjectName("fontCombo");
  // qobject_cast gives null if the model is not a string list; the names then stay as the combo
  // lists them.
  if (auto* names = qobject_cast<QStringListModel*>(fontCombo->model()))
    names->setStringList(PlainFamilyNames(names->stringList()));
  fontCombo->setMaximumWidth(200);
  font->addRow("Font:", fontCombo);
  colorPicker = new TColorPicker;
  colorPicker->setObjectName("colorPicker");
  font->addRow("Color:", colorPicker);
  fontSizeCombo = new QComboBox;
  fontSizeCombo->setObjectName("fontSizeCombo");
  fontSizeCombo->setEditable(true);
  fontSizeCombo->setInsertPolicy(QComboBox::NoInsert);
  // The validator accepts only integers from kMinWatermarkSize to kMaxWatermarkSize.
  fontSizeCombo->setValidator(new QIntValidator(kMinWatermarkSize, kMaxWatermarkSize, fontSizeCombo));
  // A typed size is taken as typed: no completion towards a listed size.
  fontSizeCombo->setCompleter(nullptr);
  fontSizeCombo->setToolTip(tr("Height of the text in pixels of the video"));
  for (int size : kWatermarkSizes) fontSizeCombo->addItem(QString::number(size));
  // This only sets a start value; SyncWatermarkControls later writes the model's size text.
  fontSizeCombo->setCurrentText("12");
  fontSizeCombo->setMaximumWidth(90);
  font->addRow("Size (px):", fontSizeCombo);
  return font;
}

QLayout* EffectsEditor::BuildStyleChecks() {
  auto* styles = new QHBoxLayout;
  boldCheck = NewCheck("boldCheck", "Bold");
  italicCheck = NewCheck("italicCheck", "Italic");
  underlineCheck = NewCheck("underlineCheck", "Underline");
  strikeOutCheck = NewCheck("strikeOutCheck", "StrikeOut");
  for (QCheckBox* box : {boldCheck, italicCheck, underlineCheck, strikeOutCheck}) styles->addWidget(box);
  styles->addStretch(1);
  return styles;
}

QWidget* EffectsEditor::BuildButtons() {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  applyButton = new QPushButton("Apply");
  applyButton->setObjectName("applyButton");
  closeButton = new QPushButton("Close");
  closeButton->setObjectName("closeButton");
  // Return in a field must not close the editor.
  for (QPushButton* b : {applyButton, closeButton}) {
    b->setAutoDefault(false);
    b->setDefault(false);
  }
  layout->addStretch(1);
  layout->addWidget(applyButton);
  layout->addWidget(closeButton);
  // Apply writes the model into the record before accepting; Close rejects and writes nothing.
  connect(applyButton, &QPushButton::clicked, this, &EffectsEditor::ApplyAndClose);
  connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);
  return row;
}

void EffectsEditor::ConnectCropTab() {
  TCropModel& crop = FModel->Crop();
  connect(frameSlider, &QSlider::valueChanged, this, &EffectsEditor::ScrubTo);
  connect(tabs, &QTabWidget::currentChanged, this, &EffectsEditor::ShowTab);
  // A mouse edit in the preview writes the changed crop and anchor values back into the fields.
  connect(preview, &TEditorPreview::Edited, this, &EffectsEditor::DrawOverlay);
  connect(keepAspectCheck, &QCheckBox::toggled, this, &EffectsEditor::SetKeepAspect);
  connect(aspectPresetCombo, &QComboBox::currentIndexChanged, this, &EffectsEditor::ChoosePreset);

  // A typed or stepped value is the crop's, exactly; the controls show the model without
  // signals, so every change that arrives here is the user's.
  const std::pair<TSpinEdit*, void (TCropModel::*)(int)> fields[] = {
      {cropWidthEdit, &TCropModel::ChangeWidthField},
      {cropHeightEdit, &TCropModel::ChangeHeightField},
      {cropLeftEdit, &TCropModel::ChangeLeftField},
      {cropTopEdit, &TCropModel::ChangeTopField},
  };
  // crop is captured by reference, so it must stay valid as long as the connection; the destructor
  // disconnects before the model goes.
  for (const auto& [edit, change] : fields)
    connect(edit, &QSpinBox::valueChanged, this, [this, &crop, change = change](int v) {
      (crop.*change)(v);
      DrawOverlay();
    });
}

void EffectsEditor::ConnectWatermarkTab() {
  connect(addLineButton, &QPushButton::clicked, this, &EffectsEditor::AddWatermarkLine);
  connect(deleteLineButton, &QPushButton::clicked, this, &EffectsEditor::DeleteWatermarkLine);
  ConnectWatermarkGrid();
  ConnectFontControls();
  ConnectPositionControls();
}

void EffectsEditor::ConnectWatermarkGrid() {
  connect(watermarkGrid, &QTableWidget::cellDoubleClicked, this, &EffectsEditor::BeginLineEdit);
  // closeEditor fires when the editor closes, whether it commits or cancels, so EndLineEdit always
  // follows BeginTextEdit.
  connect(watermarkGrid->itemDelegateForColumn(kTextColumn), &QAbstractItemDelegate::closeEditor, this,
          &EffectsEditor::EndLineEdit);
  // itemChanged also fires when a check box is toggled; RebuildGrid blocks the grid's signals, so
  // filling the grid does not arrive here.
  connect(watermarkGrid, &QTableWidget::itemChanged, this,
          [this](QTableWidgetItem* item) { LineCellChanged(item->row(), item->column()); });
  // currentCellChanged also fires on a column move inside one row; only a row change selects a
  // line.
  connect(watermarkGrid, &QTableWidget::currentCellChanged, this, [this](int row, int, int previousRow, int) {
    if (row != previousRow) SelectLine(row);
  });
}

// Font controls change the selected line.
void EffectsEditor::ConnectFontControls() {
  // mark refers into the model, so these lambdas depend on FModel living as long as the
  // connections.
  TWatermarkModel& mark = FModel->Watermark();
  connect(fontCombo, &QFontComboBox::currentFontChanged, this,
          [this, &mark](const QFont& f) { mark.SetFace(f.family().toStdString()); DrawOverlay(); });
  connect(colorPicker, &TColorPicker::Changed, this,
          [this, &mark](const QString& text) { mark.SetColorText(text.toStdString()); DrawOverlay(); });
  connect(fontSizeCombo, &QComboBox::currentTextChanged, this,
          [this, &mark](const QString& text) { mark.SetSizeText(text.toStdString()); DrawOverlay(); });
  const std::pair<QCheckBox*, TFontStyle> styles[] = {{boldCheck, TFontStyle::Bold},
                                                      {italicCheck, TFontStyle::Italic},
                                                      {underlineCheck, TFontStyle::Underline},
                                                      {strikeOutCheck, TFontStyle::StrikeOut}};
  for (const auto& [box, style] : styles)
    connect(box, &QCheckBox::toggled, this, [this, &mark, s = style](bool on) { mark.SetStyle(s, on); DrawOverlay(); });
}

// Position: sliders and fields follow each other through the model.
void EffectsEditor::ConnectPositionControls() {
  TWatermarkModel& mark = FModel->Watermark();
  // The slider and the field call different model setters. DrawOverlay then writes the model's
  // TrackX and FieldX back into both controls, which is how they follow each other.
  connect(lineXSlider, &QSlider::valueChanged, this, [this, &mark](int v) { mark.ChangeTrackX(v); DrawOverlay(); });
  connect(lineYSlider, &QSlider::valueChanged, this, [this, &mark](int v) { mark.ChangeTrackY(v); DrawOverlay(); });
  for (TTrackBar* bar : {lineXSlider, lineYSlider}) {
    // Press and release bracket a slider drag for the model.
    connect(bar, &TTrackBar::Pressed, this, [&mark] { mark.PressTrack(); });
    connect(bar, &TTrackBar::Released, this, [&mark] { mark.ReleaseTrack(); });
  }
  connect(lineXEdit, &QSpinBox::valueChanged, this, [this, &mark](int v) { mark.ChangeFieldX(v); DrawOverlay(); });
  connect(lineYEdit, &QSpinBox::valueChanged, this, [this, &mark](int v) { mark.ChangeFieldY(v); DrawOverlay(); });
  for (TSpinEdit* field : {lineXEdit, lineYEdit}) {
    // Entered and Exited bracket the field's focus for the model.
    connect(field, &TSpinEdit::Entered, this, [&mark] { mark.FocusField(); });
    connect(field, &TSpinEdit::Exited, this, [&mark] { mark.UnfocusField(); });
  }
  // While a position control has the focus, the guide line it moves is highlighted.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    // The x controls move the vertical guide and the y controls the horizontal one; focus anywhere
    // else clears the highlight.
    const TGuideAxis axis = now == lineXEdit || now == lineXSlider   ? TGuideAxis::Vertical
                            : now == lineYEdit || now == lineYSlider ? TGuideAxis::Horizontal
                                                                     : TGuideAxis::None;
    // Repaints only when the highlighted guide actually changes.
    if (axis == FModel->HighlightedGuide()) return;
    FModel->HighlightGuide(axis);
    preview->update();
  });
}

// ---- showing the model -------------------------------------------------------------------------

void EffectsEditor::DrawOverlay() {
  // Every control write below is signal-blocked, so syncing never feeds back into the handlers.
  SyncCropControls();
  const TWatermarkModel& mark = FModel->Watermark();
  // The slider shows the model's track value and the field shows its field value; both share the
  // same maximum.
  ShowSlider(lineXSlider, mark.TrackX(), mark.MaxX());
  ShowSlider(lineYSlider, mark.TrackY(), mark.MaxY());
  ShowSpin(lineXEdit, mark.FieldX(), mark.MaxX());
  ShowSpin(lineYEdit, mark.FieldY(), mark.MaxY());
  preview->update();
}

// Overrides the even size step set in CreateModel.
void EffectsEditor::SetCropSizeStep(int step) { FModel->Crop().SetSizeStep(step); }

void EffectsEditor::SyncCropControls() {
  const TCropModel& crop = FModel->Crop();
  if (crop.HasPicture()) {
    ShowSpin(cropWidthEdit, crop.WidthField());
    ShowSpin(cropHeightEdit, crop.HeightField());
    ShowSpin(cropLeftEdit, crop.LeftField());
    ShowSpin(cropTopEdit, crop.TopField());
  } else {
    // Nothing to crop: the fields read 0.
    for (QSpinBox* box : {cropWidthEdit, cropHeightEdit, cropLeftEdit, cropTopEdit}) ShowSpin(box, TSpinValue{});
  }
  ShowCheck(keepAspectCheck, crop.KeepAspect());
  // The blocker keeps ChoosePreset from running on this write.
  const QSignalBlocker block(aspectPresetCombo);
  aspectPresetCombo->setCurrentIndex(static_cast<int>(crop.Preset()));
}

void EffectsEditor::SyncWatermarkControls() {
  const TWatermarkModel& mark = FModel->Watermark();
  {
    const QSignalBlocker block(fontCombo);
    // The font is looked up by the family name the model holds.
    fontCombo->setCurrentFont(QFont(QString::fromStdString(mark.FaceText())));
  }
  colorPicker->SetText(QString::fromStdString(mark.ColorText()));
  {
    const QSignalBlocker block(fontSizeCombo);
    fontSizeCombo->setCurrentText(QString::fromStdString(mark.SizeText()));
  }
  ShowCheck(boldCheck, mark.Style(TFontStyle::Bold));
  ShowCheck(italicCheck, mark.Style(TFontStyle::Italic));
  ShowCheck(underlineCheck, mark.Style(TFontStyle::Underline));
  ShowCheck(strikeOutCheck, mark.Style(TFontStyle::StrikeOut));
  // One model flag switches every position, font and style control on or off together.
  const bool on = mark.ControlsEnabled();
  for (QWidget* w : std::initializer_list<QWidget*>{lineXSlider, lineYSlider, lineXEdit, lineYEdit, fontCombo,
                                                    colorPicker, fontSizeCombo, boldCheck, italicCheck,
                                                    underlineCheck, strikeOutCheck})
    w->setEnabled(on);
  // Delete needs at least one line; DeleteWatermarkLine also checks for a selection.
  deleteLineButton->setEnabled(mark.HasLines());
}

void EffectsEditor::RebuildGrid() {
  const TWatermarkModel& mark = FModel->Watermark();
  // With signals blocked, the new items reach neither LineCellChanged nor the current-cell
  // handler.
  const QSignalBlocker block(watermarkGrid);
  // setRowCount drops rows beyond the count, and setItem replaces any item already in the cell.
  watermarkGrid->setRowCount(mark.Count());
  for (int row = 0; row < mark.Count(); ++row) {
    const TWatermarkLine& line = mark.Line(row);
    auto* check = new QTableWidgetItem;
    check->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    check->setCheckState(line.Shown ? Qt::Checked : Qt::Unchecked);
    watermarkGrid->setItem(row, kCheckColumn, check);
    auto* text = new QTableWidgetItem(QString::fromStdString(line.Text));
    text->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
    watermarkGrid->setItem(row, kTextColumn, text);
  }
  // setCurrentCell runs under the blocker, so the grid follows the model's selection without
  // calling SelectLine.
  if (mark.HasSelection()) watermarkGrid->setCurrentCell(mark.SelectedRow(), kTextColumn);
}

// ---- handlers ----------------------------------------------------------------------------------

void EffectsEditor::ScrubTo(int position) { FScrubber->Change(position); }

void EffectsEditor::ShowTab(int index) {
  // Index 1 is the watermark tab built in BuildLayout; every other index is crop.
  FModel->SetMode(index == 1 ? TEditorMode::Watermark : TEditorMode::Crop);
  DrawOverlay();
}

void EffectsEditor::SetKeepAspect(bool checked) {
  FModel->Crop().SetKeepAspect(checked);
  // Same rule as EnableCropControls: presets need a kept aspect ratio and a picture.
  aspectPresetCombo->setEnabled(checked && FModel->HasPicture());
  DrawOverlay();
}

void EffectsEditor::ChoosePreset(int index) {
  // currentIndexChanged reports -1 when the combo has no current item, and out-of-range indices
  // are ignored.
  if (index < 0 || index >= static_cast<int>(kAspectPresetNames.size())) return;
  FModel->Crop().SetPreset(static_cast<TAspectPreset>(index));
  DrawOverlay();
}

void EffectsEditor::AddWatermarkLine() {
  FModel->AddWatermarkLine();
  RebuildGrid();
  SyncWatermarkControls();
  DrawOverlay();
}

void EffectsEditor::DeleteWatermarkLine() {
  // Without a selection there is no line to delete.
  if (!FModel->Watermark().HasSelection()) return;
  FModel->Watermark().Delete();
  RebuildGrid();
  SyncWatermarkControls();
  DrawOverlay();
}

void EffectsEditor::BeginLineEdit(int row, int column) {
  // Double clicks on the check column, and an invalid row, start no edit.
  if (column != kTextColumn || row < 0) return;
  FModel->Watermark().BeginTextEdit();
  // Opens the delegate's editor on the row's text cell, which the NoEditTriggers setting would not
  // do by itself.
  watermarkGrid->editItem(watermarkGrid->item(row, kTextColumn));
}

void EffectsEditor::LineTextTyped(int row, const QString& text) {
  FModel->Watermark().SetText(row, text.toStdString());
  // Only the preview is repainted; the controls are not re-synced on each keystroke.
  preview->update();
}

// Runs for both a committed and a cancelled edit.
void EffectsEditor::EndLineEdit() { FModel->Watermark().EndTextEdit(); }

void EffectsEditor::SelectLine(int row) {
  TWatermarkModel& mark = FModel->Watermark();
  // A row outside the model's lines, such as -1 when the grid empties, is ignored.
  if (row < 0 || row >= mark.Count()) return;
  mark.Select(row);
  SyncWatermarkControls();
  DrawOverlay();
}

void EffectsEditor::LineCellChanged(int row, int column) {
  // The cell may have no item; nothing is changed then.
  QTableWidgetItem* item = watermarkGrid->item(row, column);
  if (item == nullptr) return;
  TWatermarkModel& mark = FModel->Watermark();
  if (column == kCheckColumn)
    mark.SetShown(row, item->checkState() == Qt::Checked);
  else if (column == kTextColumn)
    mark.SetText(row, item->text().toStdString());
  DrawOverlay();
}

void EffectsEditor::ApplyAndClose() {
  // The record changes only here; accept makes exec return Accepted to EditEntry.
  FModel->ApplyTo(FRecord);
  accept();
}

}  // namespace tellamo::effects::ui

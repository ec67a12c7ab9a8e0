#include "effects/ui/EffectsEditor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFontComboBox>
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

namespace tellamo::effects::ui {

namespace {

constexpr int kCheckColumn = 0;
constexpr int kTextColumn = 1;

// Shows a model field in a spin box without reporting it back as a change.
void ShowSpin(QSpinBox* box, const TSpinValue& v) {
  const QSignalBlocker block(box);
  box->setRange(v.Min, v.Max);
  box->setValue(v.Value);
}

void ShowSpin(QSpinBox* box, int value, int max) {
  const QSignalBlocker block(box);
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

TSpinEdit* NewSpin(const char* name, bool typing) {
  auto* spin = new TSpinEdit;
  spin->setObjectName(name);
  spin->SetTypingEnabled(typing);
  spin->setMinimumWidth(72);
  return spin;
}

QCheckBox* NewCheck(const char* name, const QString& text) {
  auto* box = new QCheckBox(text);
  box->setObjectName(name);
  return box;
}

}  // namespace

EffectsEditor::EffectsEditor(const std::string& fileName, FileEffects& record, QWidget* parent)
    : QDialog(parent), FRecord(record), FFDecoder1(std::make_unique<TFFDecoder>()) {
  setObjectName("Form3");
  setWindowTitle("Form3");
  setModal(true);
  BuildLayout();
  FormCreate(fileName);
}

EffectsEditor::~EffectsEditor() {
  // Hiding moves the focus away and the children go after this body: their last signals
  // (a field losing focus, say) must not reach the model, which goes first.
  hide();
  for (QObject* child : findChildren<QObject*>()) QObject::disconnect(child, nullptr, this, nullptr);
  Image3->SetModel(nullptr);
  // The scrubber and the frame source refer to the decoder: they go first.
  FScrubber.reset();
  FSource.reset();
  FFDecoder1.reset();
}

bool EffectsEditor::EditEntry(TQueue& queue, int row, QWidget* parent) {
  if (row < 0 || static_cast<size_t>(row) >= queue.inputs.size() || static_cast<size_t>(row) >= queue.effects.size())
    return false;
  EffectsEditor form(queue.inputs[static_cast<size_t>(row)].FileName, queue.effects[static_cast<size_t>(row)], parent);
  return form.exec() == QDialog::Accepted;
}

QImage EffectsEditor::PreviewImage() const { return Image3->Composed(); }

// ---- opening -----------------------------------------------------------------------------------

void EffectsEditor::FormCreate(const std::string& fileName) {
  const bool opened = OpenDecoder(fileName);
  FFrames = FrameCount();
  FSource = std::make_unique<TDecoderFrameSource>(*FFDecoder1, opened ? FVideoStreamIndex : -1,
                                                  [this](const QImage& frame) { ShowDecodedFrame(frame); });
  FScrubber = std::make_unique<TFrameScrubber>(FSource.get(), FDuration);
  SetupFrameTrackBar();
  DecodeAndShow();

  // Without lines the font list shows its first face.
  const std::string face = cxFontNameComboBox1->count() > 0
                               ? cxFontNameComboBox1->itemText(0).toStdString()
                               : cxFontNameComboBox1->currentFont().family().toStdString();
  FModel = std::make_unique<TEffectsEditorModel>(FW, FH, FRecord, face);
  if (!FModel->HasPicture()) SetNoPicture(tr("the size of the video is not known."));
  Image3->SetModel(FModel.get());

  // Without a picture the crop geometry means nothing: the crop controls stay off.
  const bool crop = FModel->HasPicture();
  for (QWidget* w : {static_cast<QWidget*>(cxSpinEdit1), static_cast<QWidget*>(cxSpinEdit2),
                     static_cast<QWidget*>(cxSpinEdit3), static_cast<QWidget*>(cxSpinEdit4),
                     static_cast<QWidget*>(cxCheckBox1)})
    w->setEnabled(crop);
  cxComboBox1->setEnabled(crop && cxCheckBox1->isChecked());
  TrackBar1->setEnabled(FSource->HasVideo());
  Label2->setText(crop ? QString::fromStdString(FModel->OriginalSizeText()) : QString("-"));

  cxTrackBar2->setTickInterval(std::max(1, FModel->Watermark().MaxX() / 10));
  cxTrackBar3->setTickInterval(std::max(1, FModel->Watermark().MaxY() / 10));
  RebuildGrid();
  SyncWatermarkControls();
  ConnectCropTab();
  ConnectWatermarkTab();
  DrawOverlay();
}

bool EffectsEditor::OpenDecoder(const std::string& fileName) {
  if (!TFFDecoder::AVLibLoaded() && !FFDecoder1->LoadAVLib(QDir::currentPath().toStdString() + "/LibAV")) {
    SetNoPicture("Load Wrong!");
  }
  if (!FFDecoder1->LoadFile(fileName)) {
    const QString why = QString::fromStdString(FFDecoder1->LastErrMsg());
    SetNoPicture(why.isEmpty() ? tr("the file cannot be opened.") : tr("the file cannot be opened (%1).").arg(why));
    return false;
  }
  FVideoStreamIndex = FFDecoder1->FirstVideoStreamIndex();
  FAudioStreamIndex = FFDecoder1->FirstAudioStreamIndex();
  FDuration = FFDecoder1->FileStreamInfo().Duration;
  if (FVideoStreamIndex < 0) {
    SetNoPicture(tr("the file has no video stream."));
    return true;
  }
  const TVideoStreamInfo info = FFDecoder1->GetVideoStreamInfo(FVideoStreamIndex);
  FW = info.Width;
  FH = info.Height;
  return true;
}

int EffectsEditor::FrameCount() {
  TFrameStepsInput in;
  in.containerDuration = FDuration;
  if (FVideoStreamIndex >= 0) {
    const TVideoStreamInfo info = FFDecoder1->GetVideoStreamInfo(FVideoStreamIndex);
    in.hasVideoRate = info.FrameRate.den > 0;
    in.rateNum = info.FrameRate.num;
    in.rateDen = info.FrameRate.den;
    in.durationScaled = info.DurationScaled;
  }
  return FrameSteps(in);
}

void EffectsEditor::SetupFrameTrackBar() {
  FScrubber->Setup(FFrames);
  const QSignalBlocker block(TrackBar1);
  TrackBar1->setRange(0, std::max(0, FScrubber->Max()));
  TrackBar1->setTickInterval(FScrubber->TickInterval());
  TrackBar1->setPageStep(FScrubber->PageSize());
  TrackBar1->setValue(FScrubber->Position());
}

void EffectsEditor::DecodeAndShow() {
  if (!FSource->HasVideo()) return;
  if (FSource->DecodeNext()) FSource->ShowDecoded();
  if (FFrame.isNull()) {
    const QString why = QString::fromStdString(FFDecoder1->LastErrMsg());
    SetNoPicture(why.isEmpty() ? tr("the first picture cannot be decoded.")
                               : tr("the first picture cannot be decoded (%1).").arg(why));
  }
}

void EffectsEditor::ShowDecodedFrame(const QImage& frame) {
  if (frame.isNull()) return;
  FFrame = frame;
  Image3->SetPicture(frame);
  if (FModel && FModel->HasPicture()) {
    FNoPictureText.clear();
    NoPictureLabel->hide();
  }
}

void EffectsEditor::SetNoPicture(const QString& reason) {
  // The first reason is the one that matters; what follows from it is not repeated.
  if (!FNoPictureText.isEmpty()) return;
  FNoPictureText = tr("No picture: %1").arg(reason);
  NoPictureLabel->setText(FNoPictureText);
  NoPictureLabel->show();
}

// ---- layout ------------------------------------------------------------------------------------

void EffectsEditor::BuildLayout() {
  cxPageControl1 = new QTabWidget;
  cxPageControl1->setObjectName("cxPageControl1");
  cxPageControl1->setTabPosition(QTabWidget::West);
  cxPageControl1->addTab(BuildCropTab(), "Crop");
  cxPageControl1->addTab(BuildWatermarkTab(), "Watermark");

  auto* body = new QHBoxLayout;
  body->addWidget(BuildPreviewColumn(), 0, Qt::AlignTop);
  body->addWidget(cxPageControl1, 1);

  auto* top = new QVBoxLayout(this);
  top->addLayout(body, 1);
  top->addWidget(BuildButtons());
}

QWidget* EffectsEditor::BuildPreviewColumn() {
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);

  auto* panel = new QFrame;
  panel->setObjectName("Panel1");
  panel->setFrameShape(QFrame::StyledPanel);
  auto* panelLayout = new QVBoxLayout(panel);
  panelLayout->setContentsMargins(1, 1, 1, 1);
  Image3 = new TEditorPreview;
  Image3->setObjectName("Image3");
  panelLayout->addWidget(Image3);
  layout->addWidget(panel, 0, Qt::AlignHCenter);

  TrackBar1 = new QSlider(Qt::Horizontal);
  TrackBar1->setObjectName("TrackBar1");
  TrackBar1->setTickPosition(QSlider::TicksBelow);
  TrackBar1->setFixedWidth(Image3->width());
  layout->addWidget(TrackBar1, 0, Qt::AlignHCenter);

  NoPictureLabel = new QLabel;
  NoPictureLabel->setObjectName("NoPictureLabel");
  NoPictureLabel->setWordWrap(true);
  NoPictureLabel->setFixedWidth(Image3->width());
  NoPictureLabel->hide();
  layout->addWidget(NoPictureLabel);
  layout->addStretch(1);
  return column;
}

QWidget* EffectsEditor::BuildCropTab() {
  auto* page = new QWidget;
  page->setObjectName("cxTabSheet1");
  auto* grid = new QGridLayout;

  grid->addWidget(new QLabel("Original Size:"), 0, 0);
  Label2 = new QLabel;
  Label2->setObjectName("Label2");
  grid->addWidget(Label2, 0, 1, 1, 3);

  grid->addWidget(new QLabel("Crop Area Size:"), 1, 0);
  cxSpinEdit1 = NewSpin("cxSpinEdit1", false);
  cxSpinEdit2 = NewSpin("cxSpinEdit2", false);
  grid->addWidget(cxSpinEdit1, 1, 1);
  grid->addWidget(new QLabel("X"), 1, 2, Qt::AlignCenter);
  grid->addWidget(cxSpinEdit2, 1, 3);

  cxCheckBox1 = NewCheck("cxCheckBox1", "Keep Aspect Ratio");
  cxCheckBox1->setChecked(true);
  cxComboBox1 = new QComboBox;
  cxComboBox1->setObjectName("cxComboBox1");
  for (const char* name : kAspectPresetNames) cxComboBox1->addItem(name);
  cxComboBox1->setCurrentIndex(static_cast<int>(TAspectPreset::Original));
  grid->addWidget(cxCheckBox1, 2, 0, 1, 2);
  grid->addWidget(cxComboBox1, 2, 3);

  auto* position = new QGroupBox("Position of Crop Area:");
  auto* form = new QGridLayout(position);
  cxSpinEdit3 = NewSpin("cxSpinEdit3", false);
  cxSpinEdit4 = NewSpin("cxSpinEdit4", true);
  form->addWidget(new QLabel("Left Margin:"), 0, 0);
  form->addWidget(cxSpinEdit3, 0, 1);
  form->addWidget(new QLabel("Top Margin:"), 1, 0);
  form->addWidget(cxSpinEdit4, 1, 1);
  form->setColumnStretch(2, 1);

  auto* layout = new QVBoxLayout(page);
  layout->addLayout(grid);
  layout->addWidget(position);
  layout->addStretch(1);
  return page;
}

QWidget* EffectsEditor::BuildWatermarkTab() {
  auto* page = new QWidget;
  page->setObjectName("cxTabSheet2");
  auto* layout = new QVBoxLayout(page);

  auto* buttons = new QHBoxLayout;
  Button1 = new QPushButton("Add");
  Button1->setObjectName("Button1");
  Button2 = new QPushButton("Delete");
  Button2->setObjectName("Button2");
  buttons->addWidget(Button1);
  buttons->addWidget(Button2);
  buttons->addStretch(1);
  layout->addLayout(buttons);

  NextGrid1 = new QTableWidget(0, 2);
  NextGrid1->setObjectName("NextGrid1");
  auto* checkHeader = new QTableWidgetItem(style()->standardIcon(QStyle::SP_DialogApplyButton), QString());
  NextGrid1->setHorizontalHeaderItem(kCheckColumn, checkHeader);
  NextGrid1->setHorizontalHeaderItem(kTextColumn, new QTableWidgetItem("Input Watermark Text..."));
  NextGrid1->horizontalHeader()->setSectionResizeMode(kCheckColumn, QHeaderView::Fixed);
  NextGrid1->setColumnWidth(kCheckColumn, 22);
  NextGrid1->setColumnWidth(kTextColumn, 150);
  NextGrid1->horizontalHeader()->setStretchLastSection(true);
  NextGrid1->verticalHeader()->hide();
  NextGrid1->verticalHeader()->setDefaultSectionSize(20);
  NextGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
  NextGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
  NextGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  NextGrid1->setMinimumHeight(90);
  NextGrid1->setItemDelegateForColumn(
      kTextColumn, new TGridTextDelegate([this](int row, const QString& text) { NextGrid1Edit(row, text); }, NextGrid1));
  layout->addWidget(NextGrid1, 1);

  cxSpinEdit8 = NewSpin("cxSpinEdit8", true);
  cxTrackBar2 = new TTrackBar;
  cxTrackBar2->setObjectName("cxTrackBar2");
  cxSpinEdit9 = NewSpin("cxSpinEdit9", true);
  cxTrackBar3 = new TTrackBar;
  cxTrackBar3->setObjectName("cxTrackBar3");
  const std::pair<const char*, std::pair<TSpinEdit*, TTrackBar*>> positions[] = {
      {"Vertical Position:", {cxSpinEdit8, cxTrackBar2}}, {"Horizontal Position:", {cxSpinEdit9, cxTrackBar3}}};
  for (const auto& [label, controls] : positions) {
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(label));
    row->addWidget(controls.first);
    row->addStretch(1);
    layout->addLayout(row);
    layout->addWidget(controls.second);
  }

  auto* font = new QFormLayout;
  cxFontNameComboBox1 = new QFontComboBox;
  cxFontNameComboBox1->setObjectName("cxFontNameComboBox1");
  cxFontNameComboBox1->setMaximumWidth(200);
  font->addRow("Font:", cxFontNameComboBox1);
  NxColorPicker1 = new TColorPicker;
  NxColorPicker1->setObjectName("NxColorPicker1");
  font->addRow("Color:", NxColorPicker1);
  NxComboBox1 = new QComboBox;
  NxComboBox1->setObjectName("NxComboBox1");
  NxComboBox1->setEditable(true);
  NxComboBox1->setInsertPolicy(QComboBox::NoInsert);
  NxComboBox1->setValidator(new QIntValidator(1, 9999, NxComboBox1));
  for (int size : kWatermarkSizes) NxComboBox1->addItem(QString::number(size));
  NxComboBox1->setCurrentText("12");
  NxComboBox1->setMaximumWidth(90);
  font->addRow("Size:", NxComboBox1);
  layout->addLayout(font);

  auto* styles = new QHBoxLayout;
  cxCheckBox2 = NewCheck("cxCheckBox2", "Bold");
  cxCheckBox3 = NewCheck("cxCheckBox3", "Italic");
  cxCheckBox4 = NewCheck("cxCheckBox4", "Underline");
  cxCheckBox5 = NewCheck("cxCheckBox5", "StrikeOut");
  for (QCheckBox* box : {cxCheckBox2, cxCheckBox3, cxCheckBox4, cxCheckBox5}) styles->addWidget(box);
  styles->addStretch(1);
  layout->addLayout(styles);
  return page;
}

QWidget* EffectsEditor::BuildButtons() {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  Apply = new QPushButton("Apply");
  Apply->setObjectName("Apply");
  TcxButtom2 = new QPushButton("Close");
  TcxButtom2->setObjectName("TcxButtom2");
  // Return in a field must not close the editor.
  for (QPushButton* b : {Apply, TcxButtom2}) {
    b->setAutoDefault(false);
    b->setDefault(false);
  }
  layout->addStretch(1);
  layout->addWidget(Apply);
  layout->addWidget(TcxButtom2);
  connect(Apply, &QPushButton::clicked, this, &EffectsEditor::ApplyClick);
  connect(TcxButtom2, &QPushButton::clicked, this, &EffectsEditor::TcxButtom2Click);
  return row;
}

void EffectsEditor::ConnectCropTab() {
  TCropModel& crop = FModel->Crop();
  connect(TrackBar1, &QSlider::valueChanged, this, &EffectsEditor::TrackBar1Change);
  connect(cxPageControl1, &QTabWidget::currentChanged, this, &EffectsEditor::cxPageControl1PageChanging);
  connect(Image3, &TEditorPreview::Edited, this, &EffectsEditor::DrawOverlay);
  connect(cxCheckBox1, &QCheckBox::toggled, this, &EffectsEditor::cxCheckBox1Click);
  connect(cxComboBox1, &QComboBox::currentIndexChanged, this, &EffectsEditor::cxComboBox1PropertiesChange);

  // Width and height: focus or a press marks the field as the user's and ties the maxima.
  auto pressWidth = [this, &crop] { crop.PressWidthField(); SyncCropControls(); };
  auto pressHeight = [this, &crop] { crop.PressHeightField(); SyncCropControls(); };
  connect(cxSpinEdit1, &TSpinEdit::Entered, this, pressWidth);
  connect(cxSpinEdit1, &TSpinEdit::Pressed, this, pressWidth);
  connect(cxSpinEdit1, &TSpinEdit::Exited, this, [&crop] { crop.ExitWidthField(); });
  connect(cxSpinEdit1, &QSpinBox::valueChanged, this, [this, &crop](int v) { crop.ChangeWidthField(v); DrawOverlay(); });
  connect(cxSpinEdit2, &TSpinEdit::Entered, this, pressHeight);
  connect(cxSpinEdit2, &TSpinEdit::Pressed, this, pressHeight);
  connect(cxSpinEdit2, &TSpinEdit::Exited, this, [&crop] { crop.ExitHeightField(); });
  connect(cxSpinEdit2, &QSpinBox::valueChanged, this, [this, &crop](int v) { crop.ChangeHeightField(v); DrawOverlay(); });

  // Left and top move the frame.
  connect(cxSpinEdit3, &TSpinEdit::Entered, this, [this, &crop] { crop.EnterLeftField(); SyncCropControls(); });
  connect(cxSpinEdit3, &TSpinEdit::Pressed, this, [&crop] { crop.PressLeftField(); });
  connect(cxSpinEdit3, &TSpinEdit::Exited, this, [&crop] { crop.ExitLeftField(); });
  connect(cxSpinEdit3, &QSpinBox::valueChanged, this, [this, &crop](int v) { crop.ChangeLeftField(v); DrawOverlay(); });
  connect(cxSpinEdit4, &TSpinEdit::Entered, this, [this, &crop] { crop.EnterTopField(); SyncCropControls(); });
  connect(cxSpinEdit4, &TSpinEdit::Pressed, this, [&crop] {
    crop.PressTopField();
    crop.ClickTopField();
  });
  connect(cxSpinEdit4, &TSpinEdit::Exited, this, [&crop] { crop.ExitTopField(); });
  connect(cxSpinEdit4, &QSpinBox::valueChanged, this, [this, &crop](int v) { crop.ChangeTopField(v); DrawOverlay(); });
}

void EffectsEditor::ConnectWatermarkTab() {
  TWatermarkModel& mark = FModel->Watermark();
  connect(Button1, &QPushButton::clicked, this, &EffectsEditor::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &EffectsEditor::Button2Click);
  connect(NextGrid1, &QTableWidget::cellDoubleClicked, this, &EffectsEditor::NextGrid1DblClick);
  connect(NextGrid1->itemDelegateForColumn(kTextColumn), &QAbstractItemDelegate::closeEditor, this,
          &EffectsEditor::NextGrid1AfterEdit);
  connect(NextGrid1, &QTableWidget::itemChanged, this,
          [this](QTableWidgetItem* item) { NextGrid1ItemChanged(item->row(), item->column()); });
  connect(NextGrid1, &QTableWidget::currentCellChanged, this,
          [this](int row, int, int previousRow, int) {
            if (row != previousRow) NextGrid1SelectCell(row);
          });

  // Font controls change the selected line.
  connect(cxFontNameComboBox1, &QFontComboBox::currentFontChanged, this,
          [this, &mark](const QFont& f) { mark.SetFace(f.family().toStdString()); DrawOverlay(); });
  connect(NxColorPicker1, &TColorPicker::Changed, this,
          [this, &mark](const QString& text) { mark.SetColorText(text.toStdString()); DrawOverlay(); });
  connect(NxComboBox1, &QComboBox::currentTextChanged, this,
          [this, &mark](const QString& text) { mark.SetSizeText(text.toStdString()); DrawOverlay(); });
  const std::pair<QCheckBox*, TFontStyle> styles[] = {{cxCheckBox2, TFontStyle::Bold},
                                                      {cxCheckBox3, TFontStyle::Italic},
                                                      {cxCheckBox4, TFontStyle::Underline},
                                                      {cxCheckBox5, TFontStyle::StrikeOut}};
  for (const auto& [box, style] : styles)
    connect(box, &QCheckBox::toggled, this, [this, &mark, s = style](bool on) { mark.SetStyle(s, on); DrawOverlay(); });

  // Position: track bars and fields follow each other through the model.
  connect(cxTrackBar2, &QSlider::valueChanged, this, [this, &mark](int v) { mark.ChangeTrackX(v); DrawOverlay(); });
  connect(cxTrackBar3, &QSlider::valueChanged, this, [this, &mark](int v) { mark.ChangeTrackY(v); DrawOverlay(); });
  for (TTrackBar* bar : {cxTrackBar2, cxTrackBar3}) {
    connect(bar, &TTrackBar::Pressed, this, [&mark] { mark.PressTrack(); });
    connect(bar, &TTrackBar::Released, this, [&mark] { mark.ReleaseTrack(); });
  }
  connect(cxSpinEdit8, &QSpinBox::valueChanged, this, [this, &mark](int v) { mark.ChangeFieldX(v); DrawOverlay(); });
  connect(cxSpinEdit9, &QSpinBox::valueChanged, this, [this, &mark](int v) { mark.ChangeFieldY(v); DrawOverlay(); });
  for (TSpinEdit* field : {cxSpinEdit8, cxSpinEdit9}) {
    connect(field, &TSpinEdit::Entered, this, [&mark] { mark.FocusField(); });
    connect(field, &TSpinEdit::Exited, this, [&mark] { mark.UnfocusField(); });
  }
}

// ---- showing the model -------------------------------------------------------------------------

void EffectsEditor::DrawOverlay() {
  SyncCropControls();
  const TWatermarkModel& mark = FModel->Watermark();
  ShowSlider(cxTrackBar2, mark.TrackX(), mark.MaxX());
  ShowSlider(cxTrackBar3, mark.TrackY(), mark.MaxY());
  ShowSpin(cxSpinEdit8, mark.FieldX(), mark.MaxX());
  ShowSpin(cxSpinEdit9, mark.FieldY(), mark.MaxY());
  Image3->update();
}

void EffectsEditor::SyncCropControls() {
  const TCropModel& crop = FModel->Crop();
  if (crop.HasPicture()) {
    ShowSpin(cxSpinEdit1, crop.WidthField());
    ShowSpin(cxSpinEdit2, crop.HeightField());
    ShowSpin(cxSpinEdit3, crop.LeftField());
    ShowSpin(cxSpinEdit4, crop.TopField());
  } else {
    // Nothing to crop: the fields read 0.
    for (QSpinBox* box : {cxSpinEdit1, cxSpinEdit2, cxSpinEdit3, cxSpinEdit4}) ShowSpin(box, TSpinValue{});
  }
  ShowCheck(cxCheckBox1, crop.KeepAspect());
  const QSignalBlocker block(cxComboBox1);
  cxComboBox1->setCurrentIndex(static_cast<int>(crop.Preset()));
}

void EffectsEditor::SyncWatermarkControls() {
  const TWatermarkModel& mark = FModel->Watermark();
  {
    const QSignalBlocker block(cxFontNameComboBox1);
    cxFontNameComboBox1->setCurrentFont(QFont(QString::fromStdString(mark.FaceText())));
  }
  NxColorPicker1->SetText(QString::fromStdString(mark.ColorText()));
  {
    const QSignalBlocker block(NxComboBox1);
    NxComboBox1->setCurrentText(QString::fromStdString(mark.SizeText()));
  }
  ShowCheck(cxCheckBox2, mark.Style(TFontStyle::Bold));
  ShowCheck(cxCheckBox3, mark.Style(TFontStyle::Italic));
  ShowCheck(cxCheckBox4, mark.Style(TFontStyle::Underline));
  ShowCheck(cxCheckBox5, mark.Style(TFontStyle::StrikeOut));
  const bool on = mark.ControlsEnabled();
  for (QWidget* w : std::initializer_list<QWidget*>{cxTrackBar2, cxTrackBar3, cxSpinEdit8, cxSpinEdit9,
                                                    cxFontNameComboBox1, NxColorPicker1, NxComboBox1,
                                                    cxCheckBox2, cxCheckBox3, cxCheckBox4, cxCheckBox5})
    w->setEnabled(on);
  Button2->setEnabled(mark.HaveText());
}

void EffectsEditor::RebuildGrid() {
  const TWatermarkModel& mark = FModel->Watermark();
  const QSignalBlocker block(NextGrid1);
  NextGrid1->setRowCount(mark.Count());
  for (int row = 0; row < mark.Count(); ++row) {
    const TWatermarkLine& line = mark.Line(row);
    auto* check = new QTableWidgetItem;
    check->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    check->setCheckState(line.Shown ? Qt::Checked : Qt::Unchecked);
    NextGrid1->setItem(row, kCheckColumn, check);
    auto* text = new QTableWidgetItem(QString::fromStdString(line.Text));
    text->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
    NextGrid1->setItem(row, kTextColumn, text);
  }
  if (mark.HasSelection()) NextGrid1->setCurrentCell(mark.PointIndex(), kTextColumn);
}

// ---- handlers ----------------------------------------------------------------------------------

void EffectsEditor::TrackBar1Change(int position) { FScrubber->Change(position); }

void EffectsEditor::cxPageControl1PageChanging(int index) {
  FModel->SetMode(index == 1 ? TEditorMode::Watermark : TEditorMode::Crop);
  DrawOverlay();
}

void EffectsEditor::cxCheckBox1Click(bool checked) {
  FModel->Crop().SetKeepAspect(checked);
  cxComboBox1->setEnabled(checked && FModel->HasPicture());
  DrawOverlay();
}

void EffectsEditor::cxComboBox1PropertiesChange(int index) {
  if (index < 0 || index >= static_cast<int>(kAspectPresetNames.size())) return;
  FModel->Crop().SetPreset(static_cast<TAspectPreset>(index));
  DrawOverlay();
}

void EffectsEditor::Button1Click() {
  FModel->Watermark().Add();
  RebuildGrid();
  SyncWatermarkControls();
  DrawOverlay();
}

void EffectsEditor::Button2Click() {
  if (!FModel->Watermark().HasSelection()) return;
  FModel->Watermark().Delete();
  RebuildGrid();
  SyncWatermarkControls();
  DrawOverlay();
}

void EffectsEditor::NextGrid1DblClick(int row, int column) {
  if (column != kTextColumn || row < 0) return;
  FModel->Watermark().BeginTextEdit();
  NextGrid1->editItem(NextGrid1->item(row, kTextColumn));
}

void EffectsEditor::NextGrid1Edit(int row, const QString& text) {
  FModel->Watermark().SetText(row, text.toStdString());
  Image3->update();
}

void EffectsEditor::NextGrid1AfterEdit() { FModel->Watermark().EndTextEdit(); }

void EffectsEditor::NextGrid1SelectCell(int row) {
  TWatermarkModel& mark = FModel->Watermark();
  if (row < 0 || row >= mark.Count()) return;
  mark.Select(row);
  SyncWatermarkControls();
  DrawOverlay();
}

void EffectsEditor::NextGrid1ItemChanged(int row, int column) {
  QTableWidgetItem* item = NextGrid1->item(row, column);
  if (item == nullptr) return;
  TWatermarkModel& mark = FModel->Watermark();
  if (column == kCheckColumn)
    mark.SetShown(row, item->checkState() == Qt::Checked);
  else if (column == kTextColumn)
    mark.SetText(row, item->text().toStdString());
  DrawOverlay();
}

void EffectsEditor::ApplyClick() {
  FModel->ApplyTo(FRecord);
  accept();
}

void EffectsEditor::TcxButtom2Click() { reject(); }

}  // namespace tellamo::effects::ui

#pragma once
// The effects editor: a modal dialog for one queue entry with a preview of the file's
// video, frame scrubbing, the "Crop" tab and the "Watermark" tab. It drives the editor model
// (effects/EffectsEditorModel.h) and shows what the model holds; "Apply" writes the model into
// the entry's effects record and closes, "Close" closes and keeps the record as it was. Its
// title is "Effects — " and the file's name.
//
// Opening it for entry `row` of the window's queue:
//
//   EffectsEditor::EditEntry(queue, row, this);      // modal; true when Apply stored the effects
//
// or, for a file and its record directly:
//
//   EffectsEditor editor(fileName, record, this);
//   editor.exec();
#include <QDialog>
#include <QStringList>
#include <QImage>
#include <memory>
#include <string>

#include "effects/EffectsEditorModel.h"
#include "effects/FrameScrubber.h"
#include "profiles/QueueRecords.h"

class QCheckBox;
class QComboBox;
class QFontComboBox;
class QLabel;
class QLayout;
class QPushButton;
class QSlider;
class QTabWidget;
class QTableWidget;
class QVBoxLayout;

namespace tellamo {
class TFFDecoder;
}

namespace tellamo::effects::ui {

class TColorPicker;
class TDecoderFrameSource;
class TEditorPreview;
class TSpinEdit;
class TTrackBar;

// The font list's names as a user knows them: the font database tells two makers of one family
// apart with " [maker]" ("C059 [UKWN]"); the family name alone is kept, once, in the order given.
QStringList PlainFamilyNames(const QStringList& families);

class EffectsEditor : public QDialog {
  Q_OBJECT
 public:
  // fileName: the entry's input file; record: its effects record, which must outlive the dialog
  // and is written only by Apply.
  EffectsEditor(const std::string& fileName, FileEffects& record, QWidget* parent = nullptr);
  ~EffectsEditor() override;

  // Opens the editor modally for queue entry `row` (its input file and effects record).
  // Returns true when Apply stored the effects; false for Close or a row out of range.
  static bool EditEntry(TQueue& queue, int row, QWidget* parent = nullptr);

  // Sizes a mouse drag leaves in the crop are multiples of this; the editor starts with
  // kOutputSizeStep. Typed values are taken as typed.
  static constexpr int kOutputSizeStep = 2;
  void SetCropSizeStep(int step);

  // The model behind the controls.
  const TEffectsEditorModel& Model() const { return *FModel; }
  // A video picture is on screen.
  bool HasPicture() const { return !FFrame.isNull(); }
  // Why there is no picture ("No picture: ..."), empty when there is one.
  QString NoPictureText() const { return FNoPictureText; }
  // The frame on screen and the preview as painted (frame and overlay).
  const QImage& Frame() const { return FFrame; }
  QImage PreviewImage() const;

 private:
  // Opening.
  void Open(const std::string& fileName);
  bool OpenDecoder(const std::string& fileName);
  void SetUpScrubbing(bool opened);
  int CountFrameSteps();
  void DecodeAndShow();
  void ShowDecodedFrame(const QImage& frame);
  void SetNoPicture(const QString& reason);
  void CreateModel();
  void EnableCropControls();

  // Layout.
  void BuildLayout();
  QWidget* BuildPreviewColumn();
  QWidget* BuildCropTab();
  QLayout* BuildCropSizeRows();
  QWidget* BuildCropPositionBox();
  QWidget* BuildWatermarkTab();
  QLayout* BuildLineButtons();
  QWidget* BuildWatermarkGrid();
  void AddPositionRows(QVBoxLayout* layout);
  QLayout* BuildFontRows();
  QLayout* BuildStyleChecks();
  QWidget* BuildButtons();
  void ConnectCropTab();
  void ConnectWatermarkTab();
  void ConnectWatermarkGrid();
  void ConnectFontControls();
  void ConnectPositionControls();

  // Showing the model.
  void DrawOverlay();  // repaints the preview and brings every control up to date
  void SyncCropControls();
  void SyncWatermarkControls();
  void RebuildGrid();

  // Handlers.
  void ScrubTo(int position);
  void ShowTab(int index);
  void SetKeepAspect(bool checked);
  void ChoosePreset(int index);
  void AddWatermarkLine();
  void DeleteWatermarkLine();
  void BeginLineEdit(int row, int column);
  void LineTextTyped(int row, const QString& text);
  void EndLineEdit();
  void SelectLine(int row);
  void LineCellChanged(int row, int column);
  void ApplyAndClose();

  FileEffects& FRecord;
  std::unique_ptr<TFFDecoder> FDecoder;
  std::unique_ptr<TDecoderFrameSource> FSource;
  std::unique_ptr<TFrameScrubber> FScrubber;
  std::unique_ptr<TEffectsEditorModel> FModel;
  int FVideoStreamIndex = -1;
  int FAudioStreamIndex = -1;
  int64_t FDuration = -1;
  int FVideoWidth = -1, FVideoHeight = -1;
  QImage FFrame;
  QString FNoPictureText;

  // Controls; each has its member's name as its object name.
  QTabWidget* tabs = nullptr;
  TEditorPreview* preview = nullptr;
  QSlider* frameSlider = nullptr;
  QLabel* noPictureLabel = nullptr;
  // Crop tab.
  QLabel* originalSizeLabel = nullptr;
  TSpinEdit* cropWidthEdit = nullptr;
  TSpinEdit* cropHeightEdit = nullptr;
  QCheckBox* keepAspectCheck = nullptr;
  QComboBox* aspectPresetCombo = nullptr;
  TSpinEdit* cropLeftEdit = nullptr;
  TSpinEdit* cropTopEdit = nullptr;
  // Watermark tab.
  QPushButton* addLineButton = nullptr;
  QPushButton* deleteLineButton = nullptr;
  QTableWidget* watermarkGrid = nullptr;
  TSpinEdit* lineXEdit = nullptr;
  TTrackBar* lineXSlider = nullptr;
  TSpinEdit* lineYEdit = nullptr;
  TTrackBar* lineYSlider = nullptr;
  QFontComboBox* fontCombo = nullptr;
  TColorPicker* colorPicker = nullptr;
  QComboBox* fontSizeCombo = nullptr;
  QCheckBox* boldCheck = nullptr;
  QCheckBox* italicCheck = nullptr;
  QCheckBox* underlineCheck = nullptr;
  QCheckBox* strikeOutCheck = nullptr;
  // Buttons.
  QPushButton* applyButton = nullptr;
  QPushButton* closeButton = nullptr;
};

}  // namespace tellamo::effects::ui

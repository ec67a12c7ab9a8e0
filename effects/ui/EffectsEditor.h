#pragma once
// The effects editor EffectsEditor: a modal dialog for one queue entry with a preview of the file's
// video, frame scrubbing, the "Crop" tab and the "Watermark" tab. It drives the editor model
// (effects/EffectsEditorModel.h) and shows what the model holds; "Apply" writes the model into
// the entry's effects record and closes, "Close" closes and keeps the record as it was.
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
class QPushButton;
class QSlider;
class QTabWidget;
class QTableWidget;

namespace tellamo {
class TFFDecoder;
}

namespace tellamo::effects::ui {

class TColorPicker;
class TDecoderFrameSource;
class TEditorPreview;
class TSpinEdit;
class TTrackBar;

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
  void FormCreate(const std::string& fileName);
  bool OpenDecoder(const std::string& fileName);
  int FrameCount();
  void SetupFrameTrackBar();
  void DecodeAndShow();
  void ShowDecodedFrame(const QImage& frame);
  void SetNoPicture(const QString& reason);

  // Layout.
  void BuildLayout();
  QWidget* BuildPreviewColumn();
  QWidget* BuildCropTab();
  QWidget* BuildWatermarkTab();
  QWidget* BuildButtons();
  void ConnectCropTab();
  void ConnectWatermarkTab();

  // Showing the model.
  void DrawOverlay();  // repaints the preview and brings every control up to date
  void SyncCropControls();
  void SyncWatermarkControls();
  void RebuildGrid();

  // Handlers.
  void TrackBar1Change(int position);
  void cxPageControl1PageChanging(int index);
  void cxCheckBox1Click(bool checked);
  void cxComboBox1PropertiesChange(int index);
  void Button1Click();
  void Button2Click();
  void NextGrid1DblClick(int row, int column);
  void NextGrid1Edit(int row, const QString& text);
  void NextGrid1AfterEdit();
  void NextGrid1SelectCell(int row);
  void NextGrid1ItemChanged(int row, int column);
  void ApplyClick();
  void TcxButtom2Click();

  FileEffects& FRecord;
  std::unique_ptr<TFFDecoder> FFDecoder1;
  std::unique_ptr<TDecoderFrameSource> FSource;
  std::unique_ptr<TFrameScrubber> FScrubber;
  std::unique_ptr<TEffectsEditorModel> FModel;
  int FVideoStreamIndex = -1;
  int FAudioStreamIndex = -1;
  int64_t FDuration = -1;
  int FFrames = 0;
  int FW = -1, FH = -1;
  QImage FFrame;
  QString FNoPictureText;

  // Controls, named after their layout names.
  QTabWidget* cxPageControl1 = nullptr;
  TEditorPreview* Image3 = nullptr;
  QSlider* TrackBar1 = nullptr;
  QLabel* NoPictureLabel = nullptr;
  QLabel* Label2 = nullptr;
  TSpinEdit* cxSpinEdit1 = nullptr;
  TSpinEdit* cxSpinEdit2 = nullptr;
  QCheckBox* cxCheckBox1 = nullptr;
  QComboBox* cxComboBox1 = nullptr;
  TSpinEdit* cxSpinEdit3 = nullptr;
  TSpinEdit* cxSpinEdit4 = nullptr;
  QPushButton* Button1 = nullptr;
  QPushButton* Button2 = nullptr;
  QTableWidget* NextGrid1 = nullptr;
  TSpinEdit* cxSpinEdit8 = nullptr;
  TTrackBar* cxTrackBar2 = nullptr;
  TSpinEdit* cxSpinEdit9 = nullptr;
  TTrackBar* cxTrackBar3 = nullptr;
  QFontComboBox* cxFontNameComboBox1 = nullptr;
  TColorPicker* NxColorPicker1 = nullptr;
  QComboBox* NxComboBox1 = nullptr;
  QCheckBox* cxCheckBox2 = nullptr;
  QCheckBox* cxCheckBox3 = nullptr;
  QCheckBox* cxCheckBox4 = nullptr;
  QCheckBox* cxCheckBox5 = nullptr;
  QPushButton* Apply = nullptr;
  QPushButton* TcxButtom2 = nullptr;
  bool FSyncing = false;
};

}  // namespace tellamo::effects::ui

// Opens the effects editor on a clip, sets a crop frame with the mouse and adds a watermark
// line as a user would, and grabs the dialog into a PNG.
//
//   editor_screenshot CLIP OUT.png [crop|watermark]
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <cstdio>

#include "decoder/FFDecode.h"
#include "effects/ui/EditorPreview.h"
#include "effects/ui/EffectsEditor.h"
#include "runtime/FFLoad.h"

using namespace tellamo;

namespace {

using tellamo::effects::ui::TEditorPreview;
using tellamo::effects::ui::EffectsEditor;

void SendMouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons) {
  const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &e);
}

// Drags from one preview point to another in a few steps.
void Drag(QWidget* preview, QPoint from, QPoint to) {
  SendMouse(preview, QEvent::MouseButtonPress, from, Qt::LeftButton);
  for (int i = 1; i <= 4; ++i)
    SendMouse(preview, QEvent::MouseMove, from + (to - from) * i / 4, Qt::LeftButton);
  SendMouse(preview, QEvent::MouseButtonRelease, to, Qt::NoButton);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s CLIP OUT.png [crop|watermark]\n", argv[0]);
    return 2;
  }
  QApplication app(argc, argv);
  if (!FFLoader().Load(DecoderLibraries)) {
    std::fprintf(stderr, "%s\n", FFLoader().LastErrMsg().c_str());
    return 1;
  }
  const bool watermarkTab = argc > 3 && QString(argv[3]) == "watermark";

  FileEffects record;
  EffectsEditor editor(argv[1], record);
  editor.show();
  QApplication::processEvents();

  auto* preview = editor.findChild<TEditorPreview*>("preview");
  auto* pages = editor.findChild<QTabWidget*>("tabs");
  auto* add = editor.findChild<QPushButton*>("addLineButton");
  auto* grid = editor.findChild<QTableWidget*>("watermarkGrid");
  if (!preview || !pages || !add || !grid) return 1;

  // A crop frame pulled in from the top-left corner and the bottom-right, then a line of text
  // 96 pixels of the video high, in yellow, inside the crop.
  const auto frame = editor.Model().Crop().Frame();
  Drag(preview, QPoint(frame.topLeft.X + 2, frame.topLeft.Y + 2), QPoint(frame.topLeft.X + 30, frame.topLeft.Y + 24));
  Drag(preview, QPoint(frame.bottomRight.X - 2, frame.bottomRight.Y - 2),
       QPoint(frame.bottomRight.X - 24, frame.bottomRight.Y - 14));
  pages->setCurrentIndex(1);
  add->click();
  if (QTableWidgetItem* item = grid->item(0, 1)) item->setText("Tellamo");
  if (auto* size = editor.findChild<QComboBox*>("fontSizeCombo")) size->setCurrentText("96");
  if (auto* colour = editor.findChild<QLineEdit*>("colorText")) {
    colour->setText("#FFD000");
    emit colour->textEdited(colour->text());
  }
  if (auto* bold = editor.findChild<QCheckBox*>("boldCheck")) bold->setChecked(true);
  if (!watermarkTab) pages->setCurrentIndex(0);
  QApplication::processEvents();

  if (!editor.grab().save(argv[2])) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  std::printf("%s: %s\n", argv[2], editor.NoPictureText().isEmpty() ? "picture shown" : qPrintable(editor.NoPictureText()));
  return 0;
}

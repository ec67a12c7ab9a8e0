#pragma once
// Shared helpers of the editor dialog tests: clips, finding controls, mouse events on the
// preview.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QTest>
#include <string>

#include "common/Fixtures.h"
#include "effects/ui/EditorPreview.h"
#include "effects/ui/EffectsEditor.h"

using namespace tellamo;

namespace tellamo::effects::ui::testing {

// 2 s of 1280x720 at 25 fps (source pixels per preview pixel 4.5714..., picture top 46 in the preview).
inline std::string Clip1280() {
  return tellamo::testing::MakeMedia(
      "editor_1280x720.mp4",
      "-f lavfi -i testsrc2=size=1280x720:rate=25 -t 2 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 10");
}

template <typename T>
T* Find(const QWidget& parent, const char* name) {
  T* w = parent.findChild<T*>(name);
  EXPECT_NE(w, nullptr) << "no control " << name;
  return w;
}

inline int SpinValue(const QWidget& form, const char* name) {
  const QSpinBox* s = Find<QSpinBox>(form, name);
  return s ? s->value() : -1;
}

inline TEditorPreview* Preview(const QWidget& form) { return Find<TEditorPreview>(form, "preview"); }

// A mouse move without a button (hovering); QTest moves the real cursor instead.
inline void Hover(QWidget* w, QPoint pos) {
  QMouseEvent e(QEvent::MouseMove, QPointF(pos), QPointF(w->mapToGlobal(pos)), Qt::NoButton, Qt::NoButton,
                Qt::NoModifier);
  QCoreApplication::sendEvent(w, &e);
}

// Press at `from`, move in steps with the left button, release at `to`.
inline void DragMouse(QWidget* w, QPoint from, QPoint to, int steps = 4) {
  QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, from);
  for (int i = 1; i <= steps; ++i) QTest::mouseMove(w, from + (to - from) * i / steps);
  QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, to);
}

// Press and release on a spin box's down arrow.
inline void ClickDownArrow(QSpinBox* spin) {
  QStyleOptionSpinBox opt;
  opt.initFrom(spin);
  opt.rect = spin->rect();
  opt.subControls = QStyle::SC_All;
  opt.buttonSymbols = spin->buttonSymbols();
  opt.frame = true;
  const QRect down = spin->style()->subControlRect(QStyle::CC_SpinBox, &opt, QStyle::SC_SpinBoxDown, spin);
  QTest::mouseClick(spin, Qt::LeftButton, Qt::NoModifier, down.center());
}

inline QRgb PixelAt(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xFFFFFF; }
inline constexpr QRgb kLightBlue = 0xA6CAF0;

}  // namespace tellamo::effects::ui::testing

/*
 * Emits Pressed and Released around mouse and key operation of a horizontal slider with ticks
 * below.
 */
#include "effects/ui/TrackBar.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace tellamo::effects::ui {

TTrackBar::TTrackBar(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
  setTickPosition(QSlider::TicksBelow);
  setFocusPolicy(Qt::StrongFocus);
}

void TTrackBar::mousePressEvent(QMouseEvent* event) {
  // Pressed goes out before the base handler moves the value.
  emit Pressed();
  QSlider::mousePressEvent(event);
}

void TTrackBar::mouseReleaseEvent(QMouseEvent* event) {
  QSlider::mouseReleaseEvent(event);
  emit Released();
}

void TTrackBar::keyPressEvent(QKeyEvent* event) {
  emit Pressed();
  QSlider::keyPressEvent(event);
}

void TTrackBar::keyReleaseEvent(QKeyEvent* event) {
  QSlider::keyReleaseEvent(event);
  // Held keys repeat; only the real release ends the operation.
  if (!event->isAutoRepeat()) emit Released();
}

}  // namespace tellamo::effects::ui

#include "effects/ui/SpinEdit.h"

#include <QLineEdit>

namespace tellamo::effects::ui {

TSpinEdit::TSpinEdit(QWidget* parent) : QSpinBox(parent) {
  // Steps come from the arrows, the keys and the mouse wheel only while the box has focus.
  setFocusPolicy(Qt::StrongFocus);
  setKeyboardTracking(true);
}

void TSpinEdit::SetTypingEnabled(bool enabled) { lineEdit()->setReadOnly(!enabled); }

bool TSpinEdit::TypingEnabled() const { return !lineEdit()->isReadOnly(); }

void TSpinEdit::focusInEvent(QFocusEvent* event) {
  QSpinBox::focusInEvent(event);
  emit Entered();
}

void TSpinEdit::focusOutEvent(QFocusEvent* event) {
  QSpinBox::focusOutEvent(event);
  emit Exited();
}

void TSpinEdit::mousePressEvent(QMouseEvent* event) {
  emit Pressed();
  QSpinBox::mousePressEvent(event);
}

}  // namespace tellamo::effects::ui

#include "effects/ui/SpinEdit.h"

namespace tellamo::effects::ui {

TSpinEdit::TSpinEdit(QWidget* parent) : QSpinBox(parent) {
  // Steps come from the arrows, the keys and the mouse wheel only while the box has focus; a
  // typed value counts as it is typed.
  setFocusPolicy(Qt::StrongFocus);
  setKeyboardTracking(true);
}

void TSpinEdit::focusInEvent(QFocusEvent* event) {
  QSpinBox::focusInEvent(event);
  emit Entered();
}

void TSpinEdit::focusOutEvent(QFocusEvent* event) {
  QSpinBox::focusOutEvent(event);
  emit Exited();
}

}  // namespace tellamo::effects::ui

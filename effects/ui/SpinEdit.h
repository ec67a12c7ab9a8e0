#pragma once
// A spin box that tells when it gains or loses focus and when it is pressed with the mouse
// (before the press steps its value), and whose text can be made read-only while the arrows
// and keys still step the value.
#include <QSpinBox>

namespace tellamo::effects::ui {

class TSpinEdit : public QSpinBox {
  Q_OBJECT
 public:
  explicit TSpinEdit(QWidget* parent = nullptr);

  // False: the value can only be stepped, not typed.
  void SetTypingEnabled(bool enabled);
  bool TypingEnabled() const;

 signals:
  void Entered();  // focus gained
  void Exited();   // focus lost
  void Pressed();  // mouse press anywhere on the box, before it steps the value

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
};

}  // namespace tellamo::effects::ui

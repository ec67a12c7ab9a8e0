#pragma once
// A spin box that tells when it gains or loses focus.
#include <QSpinBox>

namespace tellamo::effects::ui {

class TSpinEdit : public QSpinBox {
  Q_OBJECT
 public:
  explicit TSpinEdit(QWidget* parent = nullptr);

 signals:
  void Entered();  // focus gained
  void Exited();   // focus lost

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
};

}  // namespace tellamo::effects::ui

#pragma once
// A horizontal track bar that tells when the user starts and stops operating it, with the mouse
// or the keyboard.
#include <QSlider>

namespace tellamo::effects::ui {

class TTrackBar : public QSlider {
  Q_OBJECT
 public:
  explicit TTrackBar(QWidget* parent = nullptr);

 signals:
  void Pressed();   // mouse or key press
  void Released();  // its release

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
};

}  // namespace tellamo::effects::ui

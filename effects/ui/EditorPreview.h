#pragma once
// The editor's preview: the decoded frame fitted into the preview area with the overlay of the
// editor model above it. Mouse hovering, presses, drags and releases go to the model.
#include <QImage>
#include <QWidget>

#include "effects/EditorTypes.h"

namespace tellamo::effects {
class TEffectsEditorModel;
}

namespace tellamo::effects::ui {

Qt::CursorShape CursorShapeOf(TEditorCursor c);

class TEditorPreview : public QWidget {
  Q_OBJECT
 public:
  explicit TEditorPreview(QWidget* parent = nullptr);

  // The model whose overlay is shown and who gets the mouse; not owned, may be null.
  void SetModel(TEffectsEditorModel* model);
  // The decoded frame (a null image: no picture).
  void SetPicture(const QImage& frame);
  const QImage& Picture() const { return FPicture; }
  // What is on screen: the frame, fitted, with the overlay above it.
  QImage Composed() const;

 signals:
  void Edited();  // a press, drag or release changed the model

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void Compose(QPainter& p) const;

  TEffectsEditorModel* FModel = nullptr;
  QImage FPicture;
};

}  // namespace tellamo::effects::ui

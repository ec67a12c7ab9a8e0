/*
 * A fixed-size widget that paints the decoded frame with the editor model's overlay on top and
 * passes left-button presses, drags and releases to the model. Compose serves both paintEvent and
 * Composed, so a grabbed image matches the screen. Each press, drag step and release repaints and
 * emits Edited. Hovering only sets the cursor the model asks for.
 */
#include "effects/ui/EditorPreview.h"

#include <QMouseEvent>
#include <QPainter>

#include "effects/EffectsEditorModel.h"
#include "effects/ui/OverlayPainter.h"

namespace tellamo::effects::ui {

namespace {

const QColor kPanelColor(32, 32, 32);

TPoint ToPoint(const QMouseEvent* e) {
  // The event position is a floating-point point in widget coordinates; toPoint rounds it to whole
  // pixels.
  const QPoint p = e->position().toPoint();
  return {p.x(), p.y()};
}

}  // namespace

// Default and any value not listed fall through to the arrow cursor.
Qt::CursorShape CursorShapeOf(TEditorCursor c) {
  switch (c) {
    case TEditorCursor::SizeNWSE: return Qt::SizeFDiagCursor;
    case TEditorCursor::SizeNESW: return Qt::SizeBDiagCursor;
    case TEditorCursor::SizeNS: return Qt::SizeVerCursor;
    case TEditorCursor::SizeWE: return Qt::SizeHorCursor;
    case TEditorCursor::Hand: return Qt::PointingHandCursor;
    case TEditorCursor::Default: break;
  }
  return Qt::ArrowCursor;
}

TEditorPreview::TEditorPreview(QWidget* parent) : QWidget(parent) {
  setFixedSize(TPreviewGeometry::DefaultPreviewWidth, TPreviewGeometry::DefaultPreviewHeight);
  setMouseTracking(true);
  // Compose fills the whole rectangle first, so Qt need not clear the background before each
  // paint.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TEditorPreview::SetModel(TEffectsEditorModel* model) {
  FModel = model;
  // The widget takes the model's preview size; a null model keeps the size it had.
  if (FModel) setFixedSize(FModel->Geometry().previewWidth, FModel->Geometry().previewHeight);
  update();
}

void TEditorPreview::SetPicture(const QImage& frame) {
  FPicture = frame;
  update();
}

void TEditorPreview::Compose(QPainter& p) const {
  p.fillRect(rect(), kPanelColor);
  if (!FPicture.isNull()) {
    // The picture goes where the model's geometry puts it, so the frame, the guides and the
    // texts drawn over it line up with it to the pixel.
    const TPreviewGeometry* g = FModel && FModel->HasPicture() ? &FModel->Geometry() : nullptr;
    // Without a model, or when the model has no picture size, the frame is fitted into the whole
    // widget keeping its proportions.
    const TRectI r = g ? TRectI{g->pictureLeft, g->pictureTop, g->PictureRight(), g->PictureBottom()}
                       : FittedRect({0, 0, width(), height()}, FPicture.width(), FPicture.height());
    // A zero or negative width or height would be an empty target, so the frame is not drawn at
    // all.
    if (r.Width() > 0 && r.Height() > 0) {
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      p.drawImage(QRect(r.Left, r.Top, r.Width(), r.Height()), FPicture);
    }
  }
  // The overlay is rendered over the whole widget from the origin, after the frame, so it lies on
  // top of it.
  if (FModel) p.drawImage(QPoint(0, 0), RenderOverlay(FModel->Overlay()));
}

QImage TEditorPreview::Composed() const {
  // An opaque format is enough because Compose paints every pixel of the image.
  QImage image(size(), QImage::Format_RGB32);
  QPainter p(&image);
  Compose(p);
  return image;
}

void TEditorPreview::paintEvent(QPaintEvent*) {
  QPainter p(this);
  Compose(p);
}

void TEditorPreview::mousePressEvent(QMouseEvent* event) {
  if (!FModel || event->button() != Qt::LeftButton) return;
  FModel->MouseDown(ToPoint(event));
  update();
  emit Edited();
}

void TEditorPreview::mouseMoveEvent(QMouseEvent* event) {
  if (!FModel) return;
  // During a move, button() reports no button; buttons() tells whether the left button is still
  // held, which marks a drag.
  const bool left = event->buttons().testFlag(Qt::LeftButton);
  setCursor(CursorShapeOf(FModel->MouseMove(ToPoint(event), left)));
  if (!left) return;  // hovering changes nothing on screen
  update();
  emit Edited();
}

void TEditorPreview::mouseReleaseEvent(QMouseEvent* event) {
  if (!FModel || event->button() != Qt::LeftButton) return;
  FModel->MouseUp(ToPoint(event));
  update();
  emit Edited();
}

}  // namespace tellamo::effects::ui

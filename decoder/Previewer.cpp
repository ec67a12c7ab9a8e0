/*
 * Shows frames in a floating tool window, always on the main thread. PaintFrame stores the bitmap
 * pointer, frame number and time, then runs ShowFrame directly or through Synchronize. ShowFrame
 * copies the bitmap into a QImage, creates and centres the window on the first frame, and sets the
 * caption and image. The window's close event sets FClosed, so later PaintFrame calls return
 * false. The destructor frees the window on the main thread the same way.
 */
#include "decoder/Previewer.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <functional>

#include "decoder/FFDecode.h"
#include "runtime/Synchronize.h"

namespace tellamo {

namespace {

// A copy of a bitmap as a toolkit image; null for a layout without a toolkit format.
QImage ImageOf(const TBitmap& b) {
  QImage::Format format = QImage::Format_Invalid;
  switch (b.PixelFormat()) {
    case pf24bit: format = QImage::Format_BGR888; break;
    case pf32bit: format = QImage::Format_RGB32; break;
    case pf16bit: format = QImage::Format_RGB16; break;
    case pf15bit: format = QImage::Format_RGB555; break;
    // An 8-bit bitmap has no matching image format, so it yields a null image and the window shows
    // only black.
    case pf8bit: break;
  }
  if (b.Empty() || format == QImage::Format_Invalid) return {};
  // The copy detaches the image from the bitmap's memory, which the caller only guarantees until
  // PaintFrame returns.
  return QImage(b.Data(), b.Width(), b.Height(), b.Stride(), format).copy();
}

}  // namespace

class TPreviewer::TPreviewForm : public QWidget {
 public:
  explicit TPreviewForm(std::function<void()> onClose)
      : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
        FOnClose(std::move(onClose)) {
    // paintEvent fills the whole rectangle itself, so the toolkit need not clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  void SetImage(QImage image) {
    FImage = std::move(image);
    update();
  }
  const QImage& Image() const { return FImage; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (!FImage.isNull()) p.drawImage(0, 0, FImage);
  }
  void closeEvent(QCloseEvent* e) override {
    FOnClose();
    e->accept();
  }
  // Dragging anywhere in the window moves it.
  void mousePressEvent(QMouseEvent* e) override {
    // FGrab is the pointer's offset from the frame's corner: pressing at (500,300) with the frame
    // at (400,250) gives (100,50); dragging to (600,320) then moves it to (500,270).
    if (e->button() == Qt::LeftButton) FGrab = e->globalPosition().toPoint() - frameGeometry().topLeft();
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (e->buttons() & Qt::LeftButton) move(e->globalPosition().toPoint() - FGrab);
  }

 private:
  std::function<void()> FOnClose;
  QImage FImage;
  QPoint FGrab;
};

TPreviewer::TPreviewer() = default;

TPreviewer::~TPreviewer() {
  if (!FForm) return;
  if (IsMainThread())
    FForm.reset();
  else
    Synchronize([this] { FForm.reset(); });
}

QWidget* TPreviewer::Form() const { return FForm.get(); }

bool TPreviewer::PaintFrame(const TBitmap* ABitmap, int AFrameNumber, int64_t APTS) {
  if (FClosed) return false;
  FBitmap = ABitmap;
  FFrameNumber = AFrameNumber;
  FPTS = APTS;
  if (IsMainThread())
    ShowFrame();
  else
    Synchronize([this] { ShowFrame(); });
  // Read again, since the window may have been closed while the frame was shown.
  return !FClosed;
}

void TPreviewer::ShowFrame() {
  if (FClosed || !FBitmap) return;
  QImage image = ImageOf(*FBitmap);
  if (!FForm) {
    FBitmap = nullptr;
    CreatePreviewForm();
    // A null image leaves the window at its default size.
    if (!image.isNull()) FForm->resize(image.size());
    if (const QScreen* s = QGuiApplication::primaryScreen())
      FForm->move(s->availableGeometry().center() - QPoint(FForm->width() / 2, FForm->height() / 2));
    FForm->show();
  }
  FForm->setWindowTitle(QString::fromStdString(ffinfo::TimeText(FPTS)));
  FForm->SetImage(std::move(image));
  FBitmap = nullptr;
}

void TPreviewer::CreatePreviewForm() {
  FForm = std::make_unique<TPreviewForm>([this] { FClosed = true; });
}

}  // namespace tellamo

/*
 * Registers a painter factory with the engine; each painter it makes owns its own TPreviewer and
 * passes every frame it is given, with its number and timestamp, to it.
 */
#include "app/PreviewWindow.h"

#include <memory>

#include "decoder/Previewer.h"
#include "engine/FFmpeg.h"

namespace tellamo {

namespace {

class TPreviewerPainter : public TPreviewPainter {
 public:
  void Paint(const TBitmap& bitmap, int frameNumber, int64_t pts) override {
    FPreviewer.PaintFrame(&bitmap, frameNumber, pts);
  }

 private:
  TPreviewer FPreviewer;
};

}  // namespace

void InstallPreviewWindow() {
  SetPreviewPainterFactory([] { return std::make_unique<TPreviewerPainter>(); });
}

}  // namespace tellamo

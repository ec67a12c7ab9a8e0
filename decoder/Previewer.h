#pragma once
// TPreviewer: a small floating window in which converted frames are shown during a conversion.
// It stays on top, has a tool-window frame, is centred on the screen with the client area of the
// first frame's size, shows the frame's time in its caption and is moved by dragging anywhere in
// it. Closing it tells the caller to stop previewing.
#include <atomic>
#include <cstdint>
#include <memory>

#include "decoder/Bitmap.h"

class QWidget;

namespace tellamo {

class TPreviewer {
 public:
  TPreviewer();
  // Frees the window on the main thread.
  ~TPreviewer();
  TPreviewer(const TPreviewer&) = delete;
  TPreviewer& operator=(const TPreviewer&) = delete;

  // Shows `ABitmap` (not owned; read before the call returns) with its frame number and time in
  // microseconds, on the main thread (waiting for it when called from another thread). Returns
  // false once the user has closed the window; the caller then stops previewing.
  bool PaintFrame(const TBitmap* ABitmap, int AFrameNumber, int64_t APTS);

  bool Closed() const { return FClosed.load(); }
  // The window, once a frame was shown (tests).
  QWidget* Form() const;
  int FrameNumber() const { return FFrameNumber; }

 private:
  class TPreviewForm;
  void ShowFrame();
  void CreatePreviewForm();

  std::unique_ptr<TPreviewForm> FForm;
  std::atomic<bool> FClosed{false};
  const TBitmap* FBitmap = nullptr;
  int FFrameNumber = 0;
  int64_t FPTS = 0;
};

}  // namespace tellamo

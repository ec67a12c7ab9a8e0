#pragma once
// The "Preview result" window: the same moment of the source and of the converted clip side by
// side, a position slider, Play/Pause and single-frame steps, the clip's length and size, the
// estimated size of the whole file's output, and "Open in player" for the clip itself.
#include <QDialog>
#include <QElapsedTimer>
#include <QImage>
#include <QString>
#include <cstdint>
#include <functional>

#include "app/ResultPreview.h"
#include "app/SpanFrames.h"

class QLabel;
class QPushButton;
class QSlider;
class QTimer;

namespace tellamo {

// One side: its picture fitted into the pane with its shape kept, or why there is none.
class TPicturePane : public QWidget {
  Q_OBJECT
 public:
  explicit TPicturePane(QWidget* parent = nullptr);
  void Show(const QImage& picture, int64_t us);
  void ShowNothing(const QString& why);
  const QImage& Picture() const { return FPicture; }
  int64_t PictureUs() const { return FUs; }  // the shown picture's time in the span, -1 none
  // Where the picture is drawn inside the pane.
  QRect PictureRect() const;
  QSize sizeHint() const override { return {360, 270}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage FPicture;
  int64_t FUs = -1;
  QString FWhy;
};

class TResultPreviewDialog : public QDialog {
  Q_OBJECT
 public:
  // `source` and `result` hold the pictures of the span; `openInPlayer` opens the clip with the
  // desktop's player.
  TResultPreviewDialog(const QString& fileName, const TResultPreview& preview, TSpanFrames source, TSpanFrames result,
                       std::function<void()> openInPlayer, QWidget* parent = nullptr);

  // Shows both sides at `us` from the span's start (clamped to the span).
  void ShowAt(int64_t us);
  int64_t PositionUs() const { return FPositionUs; }
  // The next or the previous picture of the source (of the clip when the source has none).
  void StepForward();
  void StepBack();
  void Play();
  void Pause();
  bool Playing() const;

  TPicturePane* SourcePane = nullptr;
  TPicturePane* ResultPane = nullptr;
  QSlider* Position = nullptr;  // milliseconds of the span
  QPushButton* PlayButton = nullptr;
  QPushButton* StepBackButton = nullptr;
  QPushButton* StepForwardButton = nullptr;
  QPushButton* OpenButton = nullptr;
  QLabel* TimeLabel = nullptr;
  QLabel* ClipLabel = nullptr;      // the clip's length and size
  QLabel* EstimateLabel = nullptr;  // "Estimated output size for the whole file: …"

 private:
  QWidget* BuildPanes();
  QWidget* BuildControls();
  QWidget* BuildFacts(const TResultPreview& preview);
  // The pictures that the steps walk through.
  const TSpanFrames& Steps() const { return FSource.Frames.empty() ? FResult : FSource; }
  void PlayTick();

  TSpanFrames FSource, FResult;
  int64_t FSpanUs = 0;
  int64_t FPositionUs = 0;
  std::function<void()> FOpenInPlayer;
  QTimer* FPlayTimer = nullptr;
  QElapsedTimer FPlayClock;
  int64_t FPlayFromUs = 0;
};

}  // namespace tellamo

#pragma once
// The pictures of a few seconds of a file decoded ahead into memory, each scaled to the shape it
// is displayed with (its sample aspect honoured) and small enough for a preview pane, so that a
// slider or a play button shows any moment without seeking in the file again.
#include <QImage>
#include <QSize>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tellamo {

struct TSpanFrame {
  int64_t Us = 0;  // the picture's time from the span's first picture
  QImage Picture;  // display-shaped, at most the bound's size
};

struct TSpanFrames {
  std::vector<TSpanFrame> Frames;  // in time order
  int CodedWidth = 0, CodedHeight = 0;
  double DisplayAspect = 0;  // width over height as displayed
  int64_t FrameUs = 40000;   // one frame's length at the stream's rate
  std::string Error;         // why there are no pictures
};

// The size a picture of `coded` size shown at `displayAspect` is kept in: its display size, made
// to fit `bound`, and smaller still when `frames` of it would take more than `budgetBytes` (3 bytes
// a pixel). Never empty for a picture that is not.
QSize SpanFrameSize(QSize coded, double displayAspect, QSize bound, int64_t frames, int64_t budgetBytes);

// The index of the picture shown at `us` (the last that starts at or before it, the first before
// the first one starts); -1 when there is none.
int SpanFrameAt(const std::vector<TSpanFrame>& frames, int64_t us);

// Decodes the first video stream of `file` from `startUs` (time from the file's start) for
// `lengthUs`: the pictures that start within [startUs, startUs + lengthUs), timed from the first
// of them, as a conversion started there (input -ss) places them. `keepGoing` is asked with the
// share done (0 … 100) after every picture; false stops the decoding (Error "cancelled"). False
// with the reason in out.Error when no picture came.
bool DecodeSpanFrames(const std::string& file, int64_t startUs, int64_t lengthUs, QSize bound, int64_t budgetBytes,
                      TSpanFrames& out, const std::function<bool(int percent)>& keepGoing = {});

}  // namespace tellamo

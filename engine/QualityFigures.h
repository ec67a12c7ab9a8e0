#pragma once
// The arithmetic of the quality figure: SSIM and PSNR of a picture against the one it was made
// from, and the figures of a whole stream from its frames. SSIM is the usual one on 8x8 windows
// placed every 4 pixels (the windows' sums come from 4x4 blocks), a plane's SSIM the mean of its
// windows'; PSNR comes from the mean squared error. A frame's figure weights its planes by their
// sample counts, so a 4:2:0 picture counts luma four times as much as each chroma plane.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/TaskRecords.h"

struct AVFrame;

namespace tellamo {

// One plane of samples: 1 byte each, or 2 (native-endian 16-bit words) for deeper formats.
struct TPlaneView {
  const uint8_t* Data = nullptr;
  ptrdiff_t Stride = 0;  // bytes from one row to the next
  int Width = 0, Height = 0;
  int BytesPerSample = 1;
};

// Both figures of plane `b` against `a` (same size and sample width) in one pass: the SSIM (1 for
// a plane smaller than 8x8, which has no window) and the sum of the squared differences. 16-bit
// samples go up to `maxValue`, 8-bit ones up to 255.
struct TPlaneScore {
  double Ssim = 1;
  double SquaredError = 0;
};
TPlaneScore ScorePlane(const TPlaneView& a, const TPlaneView& b, int maxValue);
// The SSIM of plane `b` against `a` (same size and sample width), for samples up to `maxValue`.
// A plane smaller than 8x8 has no window: 1 then.
double PlaneSsim(const TPlaneView& a, const TPlaneView& b, int maxValue);
// The sum of the squared differences of the samples.
double PlaneSquaredError(const TPlaneView& a, const TPlaneView& b);

// One frame compared: its SSIM and its mean squared error, both weighted over the planes.
struct TFrameScore {
  double Ssim = 1;
  double Mse = 0;
};

// Whether ScoreFrames can compare frames of this format directly: planar, without a palette,
// 8 to 16 bits a sample, no bits packed together.
bool ScorablePixelFormat(int pixelFormat);
// Compares `decoded` with `reference`: same size and a scorable format (the same one). The
// score's maximum value is that of the format's depth.
TFrameScore ScoreFrames(const AVFrame& reference, const AVFrame& decoded);

// The figures of a stream from the scores of its frames, given in display order with their
// times (seconds).
class TQualityTally {
 public:
  // `maxValue`: the largest sample value, for the PSNR.
  explicit TQualityTally(int maxValue = 255) : FMaxValue(maxValue) {}
  void Add(const TFrameScore& score, double seconds);
  int Frames() const { return static_cast<int>(FFrames.size()); }
  // Measured is false without a frame.
  TQualityFigures Figures() const;

 private:
  struct TTimedScore {
    double Seconds;
    double Ssim;
  };
  int FMaxValue;
  double FSsimSum = 0, FMseSum = 0;
  // Per frame: 16 bytes, so an hour at 60 fps holds 3.5 MB.
  std::vector<TTimedScore> FFrames;
};

// PSNR in dB of a mean squared error for samples up to `maxValue`; infinite for 0.
double PsnrOf(double mse, int maxValue);

}  // namespace tellamo

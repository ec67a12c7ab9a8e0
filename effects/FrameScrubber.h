#pragma once
// The preview's frame scrubbing: the track bar's range and what a position change asks of the
// frame decoder (the next or previous picture, or a seek and a decode up to the target time).
// The decoder is reached through TFrameSource so the rules can be exercised without media.
#include <cstdint>
#include <limits>

namespace tellamo::effects {

// The libraries' "no time stamp" value.
inline constexpr int64_t kNoPts = std::numeric_limits<int64_t>::min();

enum class TScrubSeek { Plain, Backward, Any };

// What the scrubber needs from the preview decoder.
class TFrameSource {
 public:
  virtual ~TFrameSource() = default;
  virtual bool HasVideo() const = 0;
  virtual bool DecodeNext() = 0;                                  // next picture
  virtual bool DecodePrevious() = 0;                              // previous picture
  virtual bool Seek(int64_t targetUs, TScrubSeek how) = 0;        // true on success
  virtual int64_t DecodedPts() const = 0;  // PTS of the last picture, µs, or kNoPts
  virtual void ShowDecoded() = 0;                                 // bitmap copy and drawing
};

// Number of scrub steps of a file: one per frame when the first video stream has a frame rate,
// otherwise ten per second of the container duration.
struct TFrameStepsInput {
  bool hasVideoRate = false;       // a video stream whose frame rate denominator is above 0
  int rateNum = 0, rateDen = 0;
  int64_t durationScaled = 0;      // the stream's duration, µs (used when above 0)
  int64_t containerDuration = -1;  // µs, -1 when unknown
};
int FrameSteps(const TFrameStepsInput& in);

class TFrameScrubber {
 public:
  // source may be null (no decoder); it must outlive the scrubber. durationUs: -1 when unknown.
  TFrameScrubber(TFrameSource* source, int64_t durationUs);

  // Takes the number of steps (kept when not above 0), keeps the relative position and sets the
  // frame slider's tick interval and page size.
  void Setup(int frames);
  // The frame slider moved to position.
  void Change(int position);

  int Max() const { return FMax; }
  int Position() const { return FPosition; }
  int TickInterval() const { return FTickInterval; }
  int PageSize() const { return FPageSize; }
  int LastPosition() const { return FLastPosition; }
  int64_t TargetTime(int position) const;  // µs

 private:
  bool SeekAndDecode(int64_t target);

  TFrameSource* FSource;  // not owned
  int64_t FDuration;
  int FMax = 10, FPosition = 0, FTickInterval = 1, FPageSize = 2, FLastPosition = 0;
};

}  // namespace tellamo::effects

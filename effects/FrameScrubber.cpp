#include "effects/FrameScrubber.h"

#include <algorithm>

#include "effects/Rounding.h"

namespace tellamo::effects {

int FrameSteps(const TFrameStepsInput& in) {
  if (in.hasVideoRate && in.rateDen > 0) {
    const int64_t d = in.durationScaled > 0 ? in.durationScaled : in.containerDuration;
    return static_cast<int>(RoundHalfEven64(static_cast<double>(d) / 1000000.0 * in.rateNum /
                                            in.rateDen));
  }
  return static_cast<int>(RoundHalfEven64(static_cast<double>(in.containerDuration) / 1000000.0 * 10));
}

TFrameScrubber::TFrameScrubber(TFrameSource* source, int64_t durationUs)
    : FSource(source), FDuration(durationUs) {}

void TFrameScrubber::Setup(int frames) {
  const double relative = FMax < 1 ? 0.0 : static_cast<double>(FPosition) / FMax;
  if (frames > 0) FMax = frames;
  FTickInterval = FMax < 11 ? 1 : FMax / 10;
  if (FMax <= 9)
    FPageSize = 2;
  else if (FMax <= 99)
    FPageSize = 5;
  else
    FPageSize = FMax / 20;
  FPosition = std::clamp(RoundHalfEven(relative * FMax), 0, std::max(FMax, 0));
  FLastPosition = FPosition;
}

int64_t TFrameScrubber::TargetTime(int position) const {
  if (FMax < 1) return 0;
  return RoundHalfEven64(static_cast<double>(position) / FMax * static_cast<double>(FDuration));
}

bool TFrameScrubber::SeekAndDecode(int64_t target) {
  const TScrubSeek attempts[] = {TScrubSeek::Plain, TScrubSeek::Backward, TScrubSeek::Any};
  bool sought = false;
  for (TScrubSeek how : attempts) {
    if (FSource->Seek(target, how)) {
      sought = true;
      break;
    }
  }
  if (!sought) return false;
  // From the key frame the seek reached, decode up to the first picture at or after the target.
  // A picture without a time stamp cannot be placed and is taken as it is, rather than
  // decoding on to the end of the file.
  for (;;) {
    if (!FSource->DecodeNext()) return false;
    const int64_t pts = FSource->DecodedPts();
    if (target <= 0 || pts == kNoPts || pts >= target) break;
  }
  return true;
}

void TFrameScrubber::Change(int position) {
  position = std::clamp(position, 0, std::max(FMax, 0));
  FPosition = position;
  if (FSource != nullptr && FSource->HasVideo()) {
    bool shown;
    if (position == FLastPosition + 1)
      shown = FSource->DecodeNext();
    else if (position == FLastPosition - 1)
      shown = FSource->DecodePrevious();
    else
      shown = SeekAndDecode(TargetTime(position));
    if (shown) FSource->ShowDecoded();
  }
  FLastPosition = position;
}

}  // namespace tellamo::effects

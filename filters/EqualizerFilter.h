#pragma once
// What nativeeq and nativehue share: the "a:b:c:d" arguments, two values in -100..100 that may
// be steered through value cells, their checking and logging, and the choice between pass-through
// and the pixel step.
#include <memory>

#include "filters/FilterValueCells.h"
#include "filters/NativeFilter.h"

namespace tellamo {

class TEqualizerFilter : public TNativeFilter {
 public:
  struct TNames {
    const char* First;   // "brightness" / "hue"
    const char* Second;  // "contrast" / "saturation"
  };

  int Init(const char* args) override;
  std::span<const AVPixelFormat> PixelFormats() const override;
  int Filter(TFramePtr& frame) override;

  // Whether the pixel step is installed (otherwise every picture passes untouched).
  bool HasPixelStep() const { return FPixelStep; }

 protected:
  TEqualizerFilter(const AVClass* logClass, TNames names) : TNativeFilter(logClass), FNames(names) {}
  // Changes rows [y, y + h) of `frame` with the two current values (not both 0).
  virtual void ProcessSlice(AVFrame& frame, int y, int h, int first, int second) = 0;

 private:
  struct TValue {
    int32_t Own = 0;
    std::shared_ptr<TFilterValueCell> Cell;  // set when redirected
    int32_t Last = 0;                        // last value logged
    int32_t Read() const { return Cell ? Cell->Get() : Own; }
  };
  int ParseArgs(const char* args);
  // Reads the value once, clamps it to -100..100 (writing the limit back and logging) and
  // returns the value to use.
  int32_t Check(TValue& value, const char* name, bool clampedBecomesLast);
  void LogValues(int32_t first, int32_t second);

  TNames FNames;
  TValue FFirst, FSecond;
  bool FPixelStep = false;
};

}  // namespace tellamo

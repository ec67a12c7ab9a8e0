#pragma once
// An optional companion of the input video hook: a drawing that can be made on the decoded
// picture itself, in the picture's own pixel format, so that the picture does not make the round
// trip to an RGB bitmap and back. The job asks for a drawer once, before the input video hook's
// first picture; without one (or for pictures the drawer refuses) the bitmap hook runs as before.
// For the pictures a drawer accepts, it replaces the bitmap hook's event.
#include <cstdint>

#include "engine/TaskRecords.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace tellamo {

// What a drawer needs to know of the pictures it draws on.
struct TPictureFormat {
  AVPixelFormat PixFmt = AV_PIX_FMT_NONE;
  int Width = 0;
  int Height = 0;
  AVColorSpace ColorSpace = AVCOL_SPC_UNSPECIFIED;  // the matrix of the YUV values
  AVColorRange Range = AVCOL_RANGE_UNSPECIFIED;

  friend bool operator==(const TPictureFormat&, const TPictureFormat&) = default;
};

class TPictureDrawer {
 public:
  enum class TAnswer {
    Draws,         // Draw changes pictures of this format
    DrawsNothing,  // pictures of this format stay as they are (nothing falls inside them)
    Refuses,       // the bitmap hook has to handle pictures of this format
  };
  virtual ~TPictureDrawer() = default;
  // Asked on the job's thread before the first picture and again whenever the format, the size
  // or the colours of the pictures change.
  virtual TAnswer Prepare(const TPictureFormat& format) = 0;
  // Draws on a writable picture of the format Prepare last answered Draws for.
  virtual void Draw(TPicture& picture, int frameNumber, int64_t pts) = 0;
};

}  // namespace tellamo

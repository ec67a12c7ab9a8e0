#pragma once
// The watermark lines of one conversion as the engine's input hook draws them: on pictures in
// their own YUV format through planar overlays (each line rendered once), or on the hook's RGB
// bitmap for the formats the overlays do not take.
#include <vector>

#include "effects/render/PlanarOverlay.h"
#include "effects/render/WatermarkRender.h"
#include "engine/PictureDrawer.h"

namespace tellamo {

class TWatermarkDrawer : public TPictureDrawer {
 public:
  explicit TWatermarkDrawer(std::vector<TWatermarkText> texts);

  TAnswer Prepare(const TPictureFormat& format) override;
  void Draw(TPicture& picture, int frameNumber, int64_t pts) override;

  // The bitmap hook's drawing, for pictures Prepare refused.
  bool DrawOnBitmap(TBitmap& bitmap) const { return DrawWatermarkTexts(bitmap, FTexts); }
  const std::vector<TWatermarkText>& Texts() const { return FTexts; }

 private:
  std::vector<TWatermarkText> FTexts;
  std::vector<TPlanarOverlay> FOverlays;  // for the format Prepare last answered Draws for
};

}  // namespace tellamo

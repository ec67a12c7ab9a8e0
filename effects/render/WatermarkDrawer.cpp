/*
 * Draws the watermark lines into pictures in their own YUV format. Prepare, called per picture
 * format, renders each line once at that size and keeps a planar overlay for each line that lands
 * on the picture; Draw blends them all into every picture, ignoring frame number and timestamp.
 */
#include "effects/render/WatermarkDrawer.h"

#include <utility>

namespace tellamo {

TWatermarkDrawer::TWatermarkDrawer(std::vector<TWatermarkText> texts) : FTexts(std::move(texts)) {}

TPictureDrawer::TAnswer TWatermarkDrawer::Prepare(const TPictureFormat& format) {
  // Cleared first so that a refused format leaves Draw nothing from an earlier format.
  FOverlays.clear();
  if (!PlanarOverlayTakes(format.PixFmt) || format.Width <= 0 || format.Height <= 0) return TAnswer::Refuses;
  for (const TWatermarkText& text : FTexts) {
    const TWatermarkRaster raster = RenderWatermark(text, format.Width, format.Height);
    if (raster.Image.isNull()) continue;
    TPlanarOverlay overlay(reinterpret_cast<const uint32_t*>(raster.Image.constBits()),
                           static_cast<int>(raster.Image.bytesPerLine()), raster.Image.width(),
                           raster.Image.height(), raster.Left, raster.Top, format);
    if (!overlay.Empty()) FOverlays.push_back(std::move(overlay));
  }
  return FOverlays.empty() ? TAnswer::DrawsNothing : TAnswer::Draws;
}

void TWatermarkDrawer::Draw(TPicture& picture, int, int64_t) {
  for (const TPlanarOverlay& overlay : FOverlays) overlay.Blend(picture);
}

}  // namespace tellamo

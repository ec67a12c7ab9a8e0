#pragma once
// A premultiplied ARGB patch blended into YUV pictures in their own pixel format: the patch is
// converted once into every plane's values and coverage (chroma at the chroma planes'
// resolution), and each picture then only has the patch's box blended in.
#include <cstdint>
#include <vector>

#include "engine/PictureDrawer.h"
#include "engine/TaskRecords.h"

namespace tellamo {

// Planar and semi-planar YUV of 8 to 16 bits in native byte order, three components (yuv420p,
// yuvj420p, yuv422p, yuv444p, nv12, nv21, yuv420p10le, p010le, ...). Others need the RGB bitmap.
bool PlanarOverlayTakes(AVPixelFormat pixFmt);

// The matrix coefficients of the luma (Kr, Kb) a picture's values are meant with: the frame's own
// matrix, or, when unspecified, BT.709 for HD pictures (wider than 1024 or taller than 576) and
// BT.601 for the others.
struct TLumaCoefficients {
  double Kr = 0.299, Kb = 0.114;
};
TLumaCoefficients LumaCoefficientsOf(const TPictureFormat& format);

// Full range for AVCOL_RANGE_JPEG and the yuvj formats, else limited (studio) range.
bool FullRangeOf(const TPictureFormat& format);

// Y, Cb, Cr of an RGB colour (0..255 each) in the format's matrix, range and bit depth, unrounded.
void RgbToYuv(const TPictureFormat& format, double r, double g, double b, double yuv[3]);

class TPlanarOverlay {
 public:
  TPlanarOverlay() = default;
  // `argb`: rows of premultiplied 0xAARRGGBB words (`stride` bytes apart), `width` x `height`,
  // whose top-left falls at (left, top) of the picture; parts outside the picture are left out.
  // The format must be one PlanarOverlayTakes.
  TPlanarOverlay(const uint32_t* argb, int stride, int width, int height, int left, int top,
                 const TPictureFormat& format);

  // Whether any of the patch lies on the picture.
  bool Empty() const { return FParts.empty(); }
  // Blends the patch into a writable picture of the format given at construction.
  void Blend(TPicture& picture) const;

 private:
  // One component's patch: coverage A and premultiplied value P, both in 1/4096 units, for the
  // samples x0 .. x0 + w - 1, y0 .. y0 + h - 1 of the component (already clipped to the plane).
  struct TPart {
    int Plane = 0, Step = 1, Offset = 0, Shift = 0, Bytes = 1;
    uint32_t Max = 255;  // the largest value of the component's depth
    int X0 = 0, Y0 = 0, W = 0, H = 0;
    std::vector<uint16_t> A;
    std::vector<uint32_t> P;
    std::vector<int> First, End;  // per row: the covered samples lie in [First, End)
  };
  // The ARGB patch as given to the constructor.
  struct TPatch {
    const uint32_t* Argb;
    int Stride, Width, Height, Left, Top;
  };
  // Y, Cb, Cr are affine in R, G, B: value(colour) = Black + Slope . colour, so the premultiplied
  // value of a pixel is alpha * Black + Slope . (its premultiplied colour).
  struct TColourMap {
    double Black[3];
    double Slope[3][3];
  };
  static TColourMap ColourMapOf(const TPictureFormat& format);
  // Fills the part's coverage and values for component c (subsampled by 2^sx x 2^sy); false when
  // none of its samples is covered.
  static bool FillPart(TPart& part, const TPatch& patch, const TColourMap& colours, int c, int sx, int sy);

  std::vector<TPart> FParts;
};

}  // namespace tellamo

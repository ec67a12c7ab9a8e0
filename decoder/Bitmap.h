#pragma once
// The RGB bitmap that the picture converter fills and the video hooks draw on.
// Rows are top first, each padded to a multiple of 4 bytes, like a device-independent bitmap.
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace tellamo {

enum TBMPPixelFormat { pf8bit = 3, pf15bit = 4, pf16bit = 5, pf24bit = 6, pf32bit = 7 };

class TBitmap {
 public:
  TBitmap() = default;

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  int Stride() const { return FStride; }                // bytes per row
  int BitsPixel() const { return FBitsPixel; }          // 8, 16, 24 or 32
  TBMPPixelFormat PixelFormat() const { return FPixelFormat; }
  AVPixelFormat AVPixFmt() const { return FAVPixFmt; }  // BGR8, BGR555LE, BGR565LE, BGR24, BGRA
  uint8_t* Data() { return FData.data(); }
  const uint8_t* Data() const { return FData.data(); }
  uint8_t* Row(int y) { return FData.data() + static_cast<std::size_t>(y) * FStride; }
  const uint8_t* Row(int y) const { return FData.data() + static_cast<std::size_t>(y) * FStride; }
  bool Empty() const { return FWidth <= 0 || FHeight <= 0; }

  // Chooses the pixel layout; the picture is kept only when the layout stays the same.
  void SetPixelFormat(TBMPPixelFormat fmt) {
    if (fmt == FPixelFormat) return;
    FPixelFormat = fmt;
    switch (fmt) {
      case pf8bit: FBitsPixel = 8; FAVPixFmt = AV_PIX_FMT_BGR8; break;
      case pf15bit: FBitsPixel = 16; FAVPixFmt = AV_PIX_FMT_BGR555LE; break;
      case pf16bit: FBitsPixel = 16; FAVPixFmt = AV_PIX_FMT_BGR565LE; break;
      case pf24bit: FBitsPixel = 24; FAVPixFmt = AV_PIX_FMT_BGR24; break;
      case pf32bit: FBitsPixel = 32; FAVPixFmt = AV_PIX_FMT_BGRA; break;
    }
    Resize(FWidth, FHeight, true);
  }

  // Sizes the bitmap; the pixels are kept only when nothing changed.
  void SetSize(int w, int h) { Resize(w, h, false); }

  // Row size in bytes for a width: width × bits per pixel, rounded up to 32 bits.
  static int RowBytes(int width, int bitsPixel) { return ((width * bitsPixel + 31) / 32) * 4; }

 private:
  void Resize(int w, int h, bool force) {
    if (!force && w == FWidth && h == FHeight) return;
    FWidth = w < 0 ? 0 : w;
    FHeight = h < 0 ? 0 : h;
    FStride = RowBytes(FWidth, FBitsPixel);
    FData.assign(static_cast<std::size_t>(FStride) * FHeight, 0);
  }

  int FWidth = 0, FHeight = 0, FStride = 0;
  int FBitsPixel = 24;
  TBMPPixelFormat FPixelFormat = pf24bit;
  AVPixelFormat FAVPixFmt = AV_PIX_FMT_BGR24;
  std::vector<uint8_t> FData;
};

}  // namespace tellamo

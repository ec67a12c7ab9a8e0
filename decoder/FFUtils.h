#pragma once
// TFormatConverter: moves pictures between the libraries' layouts (planes + line sizes) and the
// engine's RGB bitmap, in both directions, with one cached scaler per direction.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "decoder/Bitmap.h"
#include "runtime/FFPointers.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

struct SwsContext;

namespace tellamo {

// A picture as the libraries lay it out: four plane pointers and four line sizes.
// AVFrame::data / AVFrame::linesize have this shape; the first four entries are used.
struct TAVPicture {
  uint8_t* data[4] = {nullptr, nullptr, nullptr, nullptr};
  int linesize[4] = {0, 0, 0, 0};
};

// What describes the RGB picture in use, like a device-independent bitmap header.
struct TDIB {
  int bmType = 0;
  int bmWidth = 0;
  int bmHeight = 0;
  int bmWidthBytes = 0;
  int bmPlanes = 0;
  int bmBitsPixel = 0;
  uint8_t* bmBits = nullptr;  // top row first
};


class TBandWorkers;

// Bits per pixel and library pixel format of a bitmap layout; false for a value outside the table.
bool BMPPixelFormatInfo(TBMPPixelFormat fmt, int* bitsPixel, AVPixelFormat* avPixFmt);

class TFormatConverter {
 public:
  TFormatConverter();
  ~TFormatConverter();
  TFormatConverter(const TFormatConverter&) = delete;
  TFormatConverter& operator=(const TFormatConverter&) = delete;

  int BitsPixel() const { return FBitsPixel; }
  // 8, 15, 16, 24 or 32; anything else throws std::invalid_argument("Invalid BitsPixel %d").
  void SetBitsPixel(int value);
  TBMPPixelFormat BMPPixFmt() const { return FBMPPixFmt; }
  // pf8bit..pf32bit; anything else throws std::invalid_argument("Invalid PixelFormat %d").
  void SetBMPPixFmt(TBMPPixelFormat value);
  AVPixelFormat AVPixFmt() const { return FAVPixFmt; }

  TBitmap& Bitmap() { return FBitmap; }
  const TBitmap& Bitmap() const { return FBitmap; }
  const TDIB* DIB() const { return &FDIB; }
  const TAVPicture* RGBPicture() const { return &FRGBPicture; }
  // The RGB picture in use: the converter's own, or the caller's picture when it already had the
  // bitmap's layout; null before the first conversion and after a layout change.
  const TAVPicture* RGBPictureRef() const { return FRGBPictureRef; }
  const std::string& LastErrMsg() const { return FLastErrMsg; }

  // How many horizontal bands a conversion into the RGB picture is split into, each converted on
  // its own thread: 1 (the default) converts on the calling thread only, 0 picks one band per
  // processor (at most 4). Only conversions that treat rows on their own are split (8-bit 4:2:0
  // and 4:2:2 YUV, packed RGB), so the pixels are those of a conversion in one piece; others,
  // and pictures too small to split, are converted in one piece.
  int Threads() const { return FThreads; }
  void SetThreads(int value);

  // Turns the picture into the RGB picture in use; with copyToBitmap also fills Bitmap().
  bool PictureToRGB(const TAVPicture& picture, AVPixelFormat pixFmt, int width, int height, bool copyToBitmap);
  // The planes are used in place when no conversion is needed, so BitmapToRGB may write into them.
  bool PictureToRGB(uint8_t* const data[4], const int linesize[4], AVPixelFormat pixFmt, int width, int height,
                    bool copyToBitmap);
  // Row copies between the RGB picture in use and the bitmap. Without an RGB picture in use they
  // throw std::logic_error.
  void RGBToBitmap();
  void BitmapToRGB();
  // Scales the RGB picture in use back into the target picture.
  bool RGBToPicture(TAVPicture& picture, AVPixelFormat pixFmt, int width, int height);
  bool RGBToPicture(uint8_t* const data[4], const int linesize[4], AVPixelFormat pixFmt, int width, int height);
  // As RGBToPicture, for the rows firstRow .. firstRow + rows - 1 only. The range is widened to
  // whole blocks of 16 rows so that subsampled chroma rows are written whole; the other rows of
  // the target picture are left as they are.
  bool RGBRowsToPicture(uint8_t* const data[4], const int linesize[4], AVPixelFormat pixFmt, int width, int height,
                        int firstRow, int rows);
  // The rows where the bitmap differs from the RGB picture in use (within the meaningful bytes of
  // a row): false when none does, else the first and the last of them.
  bool ChangedBitmapRows(int& firstRow, int& lastRow) const;

 private:
  void ApplyPixelFormat();
  void RequireRGBPicture(const char* what) const;
  // PictureToRGB's steps: the conversion into the converter's own RGB picture (false when the
  // picture cannot be converted) and making a picture the one in use, described by FDIB.
  bool ConvertToOwnRGB(uint8_t* const data[4], const int linesize[4], AVPixelFormat pixFmt, int width, int height);
  void UseRGBPicture(TAVPicture* picture, int width, int height);
  // Converts rows y0 .. y1 - 1 of src into the same rows of dst (both width wide), in bands of
  // their own scaler each. False when a scaler cannot be set up.
  bool ConvertRows(std::vector<TSwsPtr>& scalers, const uint8_t* const src[4], const int srcLinesize[4],
                   AVPixelFormat srcFmt, uint8_t* const dst[4], const int dstLinesize[4], AVPixelFormat dstFmt,
                   int width, int y0, int y1);

  int FBitsPixel = 24;
  AVPixelFormat FAVPixFmt = AV_PIX_FMT_BGR24;
  TBMPPixelFormat FBMPPixFmt = pf24bit;
  TBitmap FBitmap;
  TDIB FDIB;
  std::vector<uint8_t> FRGBBuffer;  // only grows
  TAVPicture FRGBPicture;
  TAVPicture FCallerPicture;        // the caller's picture when it is used in place
  TAVPicture* FRGBPictureRef = nullptr;
  int FRGBWidth = 0, FRGBHeight = 0;
  std::vector<TSwsPtr> FtoRGB_convert_ctx;    // one per band
  std::vector<TSwsPtr> FfromRGB_convert_ctx;  // one per band
  int FThreads = 1;
  std::unique_ptr<TBandWorkers> FWorkers;
  std::string FLastErrMsg;
};

}  // namespace tellamo

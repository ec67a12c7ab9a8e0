#include "decoder/FFUtils.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int kScaleFlags = SWS_BICUBIC;  // 4
// Line sizes of the RGB picture follow the bitmap's rule: rows padded to 32 bits.
constexpr int kRGBRowAlign = 4;
// Extra room after the RGB picture: the scaler may touch a few bytes past the last row.
constexpr size_t kRGBPadding = 64;

std::string FormatText(const char* fmt, int value) {
  char buf[64];
  snprintf(buf, sizeof buf, fmt, value);
  return buf;
}

void CopyRows(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int rowBytes, int rows) {
  for (int y = 0; y < rows; ++y)
    memcpy(dst + static_cast<ptrdiff_t>(y) * dstStride, src + static_cast<ptrdiff_t>(y) * srcStride, rowBytes);
}

}  // namespace


bool BMPPixelFormatInfo(TBMPPixelFormat fmt, int* bitsPixel, AVPixelFormat* avPixFmt) {
  int bits = 0;
  AVPixelFormat pix = AV_PIX_FMT_NONE;
  switch (fmt) {
    case pf8bit: bits = 8; pix = AV_PIX_FMT_BGR8; break;
    case pf15bit: bits = 16; pix = AV_PIX_FMT_BGR555LE; break;
    case pf16bit: bits = 16; pix = AV_PIX_FMT_BGR565LE; break;
    case pf24bit: bits = 24; pix = AV_PIX_FMT_BGR24; break;
    case pf32bit: bits = 32; pix = AV_PIX_FMT_BGRA; break;
    default: return false;
  }
  if (bitsPixel) *bitsPixel = bits;
  if (avPixFmt) *avPixFmt = pix;
  return true;
}

TFormatConverter::TFormatConverter() { ApplyPixelFormat(); }

TFormatConverter::~TFormatConverter() = default;

void TFormatConverter::SetBitsPixel(int value) {
  if (value == FBitsPixel) return;
  switch (value) {
    case 8: FBMPPixFmt = pf8bit; break;
    case 15: FBMPPixFmt = pf15bit; break;
    case 16: FBMPPixFmt = pf16bit; break;
    case 24: FBMPPixFmt = pf24bit; break;
    case 32: FBMPPixFmt = pf32bit; break;
    default: throw std::invalid_argument(FormatText("Invalid BitsPixel %d", value));
  }
  ApplyPixelFormat();
}

void TFormatConverter::SetBMPPixFmt(TBMPPixelFormat value) {
  if (value == FBMPPixFmt) return;
  if (!BMPPixelFormatInfo(value, nullptr, nullptr))
    throw std::invalid_argument(FormatText("Invalid PixelFormat %d", static_cast<int>(value)));
  FBMPPixFmt = value;
  ApplyPixelFormat();
}

void TFormatConverter::ApplyPixelFormat() {
  FDIB = TDIB();
  FRGBPicture = TAVPicture();
  FCallerPicture = TAVPicture();
  FRGBPictureRef = nullptr;
  FRGBWidth = FRGBHeight = 0;
  BMPPixelFormatInfo(FBMPPixFmt, &FBitsPixel, &FAVPixFmt);
  FBitmap.SetPixelFormat(FBMPPixFmt);
}

bool TFormatConverter::PictureToRGB(const TAVPicture& picture, AVPixelFormat pixFmt, int width, int height,
                                    bool copyToBitmap) {
  return PictureToRGB(picture.data, picture.linesize, pixFmt, width, height, copyToBitmap);
}

bool TFormatConverter::PictureToRGB(uint8_t* const data[4], const int linesize[4], AVPixelFormat pixFmt, int width,
                                    int height, bool copyToBitmap) {
  FBitmap.SetSize(width, height);
  const bool needConvert = pixFmt != FAVPixFmt || (width & 1) != 0 || (height & 1) != 0 ||
                           linesize[0] != TBitmap::RowBytes(width, FBitsPixel);
  TAVPicture* inUse = nullptr;
  if (!needConvert) {
    for (int i = 0; i < 4; ++i) {
      FCallerPicture.data[i] = data[i];
      FCallerPicture.linesize[i] = linesize[i];
    }
    inUse = &FCallerPicture;
  } else {
    const int size = width > 0 && height > 0 ? av_image_get_buffer_size(FAVPixFmt, width, height, kRGBRowAlign) : -1;
    SwsContext* ctx = nullptr;
    // The scaler aborts on formats it does not know, so those are refused first.
    if (size > 0 && sws_isSupportedInput(pixFmt) > 0) {
      if (FRGBBuffer.size() < static_cast<size_t>(size) + kRGBPadding) FRGBBuffer.resize(size + kRGBPadding);
      av_image_fill_arrays(FRGBPicture.data, FRGBPicture.linesize, FRGBBuffer.data(), FAVPixFmt, width, height,
                           kRGBRowAlign);
      ctx = sws_getCachedContext(FtoRGB_convert_ctx.release(), width, height, pixFmt, width, height, FAVPixFmt,
                                 kScaleFlags, nullptr, nullptr, nullptr);
      FtoRGB_convert_ctx.reset(ctx);
    }
    if (!ctx) {
      FRGBPictureRef = nullptr;
      FLastErrMsg = "Cannot initialize the toRGB conversion context";
      return false;
    }
    sws_scale(ctx, data, linesize, 0, height, FRGBPicture.data, FRGBPicture.linesize);
    inUse = &FRGBPicture;
  }
  FRGBPictureRef = inUse;
  FRGBWidth = width;
  FRGBHeight = height;
  FDIB.bmType = 0;
  FDIB.bmWidth = width;
  FDIB.bmHeight = height;
  FDIB.bmWidthBytes = inUse->linesize[0];
  FDIB.bmPlanes = 1;
  FDIB.bmBitsPixel = FBitsPixel;
  FDIB.bmBits = inUse->data[0];
  if (copyToBitmap) RGBToBitmap();
  return true;
}

void TFormatConverter::RequireRGBPicture(const char* what) const {
  if (!FRGBPictureRef) throw std::logic_error(std::string(what) + " without an RGB picture");
}

void TFormatConverter::RGBToBitmap() {
  RequireRGBPicture("RGBToBitmap");
  // The meaningful bytes of a row; both sides are addressed with their own stride.
  const int rowBytes = std::min(FRGBPictureRef->linesize[0], FBitmap.Stride());
  const int rows = std::min(FRGBHeight, FBitmap.Height());
  CopyRows(FBitmap.Data(), FBitmap.Stride(), FRGBPictureRef->data[0], FRGBPictureRef->linesize[0], rowBytes, rows);
}

void TFormatConverter::BitmapToRGB() {
  RequireRGBPicture("BitmapToRGB");
  const int rowBytes = std::min(FRGBPictureRef->linesize[0], FBitmap.Stride());
  const int rows = std::min(FRGBHeight, FBitmap.Height());
  CopyRows(FRGBPictureRef->data[0], FRGBPictureRef->linesize[0], FBitmap.Data(), FBitmap.Stride(), rowBytes, rows);
}

bool TFormatConverter::RGBToPicture(TAVPicture& picture, AVPixelFormat pixFmt, int width, int height) {
  return RGBToPicture(picture.data, picture.linesize, pixFmt, width, height);
}

bool TFormatConverter::RGBToPicture(uint8_t* const data[4], const int linesize[4], AVPixelFormat pixFmt, int width,
                                    int height) {
  RequireRGBPicture("RGBToPicture");
  SwsContext* ctx = nullptr;
  // The RGB picture in use has its own size; scaling another size from it would read past it.
  if (width > 0 && height > 0 && width == FRGBWidth && height == FRGBHeight && sws_isSupportedOutput(pixFmt) > 0) {
    ctx = sws_getCachedContext(FfromRGB_convert_ctx.release(), width, height, FAVPixFmt, width, height, pixFmt,
                               kScaleFlags, nullptr, nullptr, nullptr);
    FfromRGB_convert_ctx.reset(ctx);
  }
  if (!ctx) {
    FLastErrMsg = "Cannot initialize the fromRGB conversion context";
    return false;
  }
  sws_scale(ctx, FRGBPictureRef->data, FRGBPictureRef->linesize, 0, height, data, linesize);
  return true;
}

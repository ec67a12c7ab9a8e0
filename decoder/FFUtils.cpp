#include "decoder/FFUtils.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "runtime/TextFormat.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace tellamo {

namespace {

constexpr int kScaleFlags = SWS_BICUBIC;  // 4
// Line sizes of the RGB picture follow the bitmap's rule: rows padded to 32 bits.
constexpr int kRGBRowAlign = 4;
// Extra room after the RGB picture: the scaler may touch a few bytes past the last row.
constexpr size_t kRGBPadding = 64;

void CopyRows(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int rowBytes, int rows) {
  for (int y = 0; y < rows; ++y)
    memcpy(dst + static_cast<ptrdiff_t>(y) * dstStride, src + static_cast<ptrdiff_t>(y) * srcStride, rowBytes);
}

// Bands start on multiples of this many rows: every chroma subsampling keeps whole chroma rows
// and ordered dither patterns stay in step.
constexpr int kBandAlign = 16;
// A band is worth a thread from this many rows on.
constexpr int kMinBandRows = 64;
constexpr int kMaxBands = 4;

// Formats whose rows can be addressed one band at a time: no palette, no bit-packed rows, and
// at least 8 bits per component (no dithering carried from row to row).
bool RowsAddressable(AVPixelFormat fmt) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(fmt);
  if (!desc || (desc->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL))) return false;
  for (int i = 0; i < desc->nb_components; ++i)
    if (desc->comp[i].depth < 8) return false;
  return true;
}

// Conversions that treat every row (or pair of rows) on its own, so bands give exactly the
// pixels of one conversion of the whole picture: 8-bit planar YUV into packed RGB, and packed
// 8-bit RGB layouts among themselves. Conversions that filter across rows (chroma subsampling
// into 4:2:0, for one) are done in one piece.
bool RowWiseConversion(AVPixelFormat src, AVPixelFormat dst) {
  const AVPixFmtDescriptor* s = av_pix_fmt_desc_get(src);
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(dst);
  if (!s || !d || !RowsAddressable(src) || !RowsAddressable(dst)) return false;
  const bool packedRGB8 = (d->flags & AV_PIX_FMT_FLAG_RGB) && !(d->flags & AV_PIX_FMT_FLAG_PLANAR) &&
                          d->comp[0].depth == 8;
  if (!packedRGB8) return false;
  switch (src) {
    case AV_PIX_FMT_YUV420P: case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUV422P: case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_RGB24: case AV_PIX_FMT_BGR24:
    case AV_PIX_FMT_RGBA: case AV_PIX_FMT_BGRA: case AV_PIX_FMT_ARGB: case AV_PIX_FMT_ABGR:
      return true;
    default:
      return false;
  }
}

// The planes of a picture moved down to row y (a multiple of the chroma subsampling).
void PlanesAtRow(const AVPixFmtDescriptor* desc, uint8_t* const data[4], const int linesize[4], int y,
                 uint8_t* out[4]) {
  for (int p = 0; p < 4; ++p) {
    const int shift = (p == 1 || p == 2) ? desc->log2_chroma_h : 0;
    out[p] = data[p] ? data[p] + static_cast<ptrdiff_t>(y >> shift) * linesize[p] : nullptr;
  }
}

}  // namespace

// Helper threads for the bands of a conversion: band 0 runs on the calling thread, band i on
// helper i - 1. The threads wait between conversions and end with the converter.
class TBandWorkers {
 public:
  explicit TBandWorkers(int helpers) {
    for (int i = 0; i < helpers; ++i) FThreads.emplace_back([this, i] { Loop(i + 1); });
  }
  ~TBandWorkers() {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FQuit = true;
    }
    FStart.notify_all();
    for (auto& t : FThreads) t.join();
  }
  int Helpers() const { return static_cast<int>(FThreads.size()); }

  // Runs job(0) .. job(count - 1) and returns when all have run; count is at most Helpers() + 1.
  void Run(int count, const std::function<void(int)>& job) {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FJob = &job;
      FCount = count;
      FPending = static_cast<int>(FThreads.size());
      ++FGeneration;
    }
    FStart.notify_all();
    job(0);
    std::unique_lock<std::mutex> lock(FLock);
    FDone.wait(lock, [this] { return FPending == 0; });
    FJob = nullptr;
  }

 private:
  void Loop(int band) {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(FLock);
    for (;;) {
      FStart.wait(lock, [&] { return FQuit || FGeneration != seen; });
      if (FQuit) return;
      seen = FGeneration;
      const std::function<void(int)>* job = FJob;
      const bool mine = band < FCount;
      lock.unlock();
      if (mine) (*job)(band);
      lock.lock();
      if (--FPending == 0) FDone.notify_one();
    }
  }

  std::mutex FLock;
  std::condition_variable FStart, FDone;
  const std::function<void(int)>* FJob = nullptr;
  int FCount = 0;
  int FPending = 0;
  uint64_t FGeneration = 0;
  bool FQuit = false;
  std::vector<std::thread> FThreads;
};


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

void TFormatConverter::SetThreads(int value) {
  if (value < 0) value = 1;
  if (value == 0) value = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMaxBands);
  value = std::min(value, kMaxBands);
  if (value == FThreads) return;
  FThreads = value;
  FWorkers.reset();
}

namespace {

// Splits rows y0 .. y1 - 1 into `bands` bands: edges[b] .. edges[b + 1] - 1 is band b. The inner
// edges are y0 (a multiple of kBandAlign or 0) plus whole multiples of kBandAlign.
void BandEdges(int y0, int y1, int bands, int edges[kMaxBands + 1]) {
  const int rows = y1 - y0;
  edges[0] = y0;
  for (int b = 1; b < bands; ++b) {
    int e = y0 + (static_cast<int64_t>(rows) * b / bands) / kBandAlign * kBandAlign;
    edges[b] = std::max(e, edges[b - 1]);
  }
  edges[bands] = y1;
}

// One scaler per band of its height (an empty band keeps its scaler as it is). False when one
// cannot be set up.
bool PrepareBandScalers(std::vector<TSwsPtr>& scalers, const int edges[], int bands, int width, AVPixelFormat srcFmt,
                        AVPixelFormat dstFmt) {
  if (scalers.size() < static_cast<size_t>(bands)) scalers.resize(static_cast<size_t>(bands));
  for (int b = 0; b < bands; ++b) {
    const int h = edges[b + 1] - edges[b];
    if (h <= 0) continue;
    SwsContext* ctx = sws_getCachedContext(scalers[static_cast<size_t>(b)].release(), width, h, srcFmt, width, h,
                                           dstFmt, kScaleFlags, nullptr, nullptr, nullptr);
    scalers[static_cast<size_t>(b)].reset(ctx);
    if (!ctx) return false;
  }
  return true;
}

}  // namespace

bool TFormatConverter::ConvertRows(std::vector<TSwsPtr>& scalers, const uint8_t* const src[4],
                                   const int srcLinesize[4], AVPixelFormat srcFmt, uint8_t* const dst[4],
                                   const int dstLinesize[4], AVPixelFormat dstFmt, int width, int y0, int y1) {
  const int rows = y1 - y0;
  if (rows <= 0) return true;
  int bands = 1;
  if (FThreads > 1 && RowWiseConversion(srcFmt, dstFmt))
    bands = std::clamp(rows / kMinBandRows, 1, FThreads);
  int edges[kMaxBands + 1];
  BandEdges(y0, y1, bands, edges);
  if (!PrepareBandScalers(scalers, edges, bands, width, srcFmt, dstFmt)) return false;
  const AVPixFmtDescriptor* srcDesc = av_pix_fmt_desc_get(srcFmt);
  const AVPixFmtDescriptor* dstDesc = av_pix_fmt_desc_get(dstFmt);
  if (!srcDesc || !dstDesc) return false;
  const std::function<void(int)> job = [&](int b) {
    const int h = edges[b + 1] - edges[b];
    if (h <= 0) return;
    uint8_t* s[4];
    uint8_t* d[4];
    PlanesAtRow(srcDesc, const_cast<uint8_t* const*>(src), srcLinesize, edges[b], s);
    PlanesAtRow(dstDesc, dst, dstLinesize, edges[b], d);
    sws_scale(scalers[static_cast<size_t>(b)].get(), s, srcLinesize, 0, h, d, dstLinesize);
  };
  if (bands == 1) {
    job(0);
    return true;
  }
  if (!FWorkers || FWorkers->Helpers() < bands - 1) FWorkers = std::make_unique<TBandWorkers>(FThreads - 1);
  FWorkers->Run(bands, job);
  return true;
}

TFormatConverter::~TFormatConverter() = default;

void TFormatConverter::SetBitsPixel(int value) {
  if (value == FBitsPixel) return;
  switch (value) {
    case 8: FBMPPixFmt = pf8bit; break;
    case 15: FBMPPixFmt = pf15bit; break;
    case 16: FBMPPixFmt = pf16bit; break;
    case 24: FBMPPixFmt = pf24bit; break;
    case 32: FBMPPixFmt = pf32bit; break;
    default: throw std::invalid_argument(Format("Invalid BitsPixel %d", value));
  }
  ApplyPixelFormat();
}

void TFormatConverter::SetBMPPixFmt(TBMPPixelFormat value) {
  if (value == FBMPPixFmt) return;
  if (!BMPPixelFormatInfo(value, nullptr, nullptr))
    throw std::invalid_argument(Format("Invalid PixelFormat %d", static_cast<int>(value)));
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
    // The caller's picture has the bitmap's layout already: it is used in place.
    for (int i = 0; i < 4; ++i) {
      FCallerPicture.data[i] = data[i];
      FCallerPicture.linesize[i] = linesize[i];
    }
    inUse = &FCallerPicture;
  } else if (ConvertToOwnRGB(data, linesize, pixFmt, width, height)) {
    inUse = &FRGBPicture;
  } else {
    FRGBPictureRef = nullptr;
    FLastErrMsg = "Cannot initialize the toRGB conversion context";
    return false;
  }
  UseRGBPicture(inUse, width, height);
  if (copyToBitmap) RGBToBitmap();
  return true;
}

bool TFormatConverter::ConvertToOwnRGB(uint8_t* const data[4], const int linesize[4], AVPixelFormat pixFmt, int width,
                                       int height) {
  const int size = width > 0 && height > 0 ? av_image_get_buffer_size(FAVPixFmt, width, height, kRGBRowAlign) : -1;
  // The scaler aborts on formats it does not know, so those are refused first.
  if (size <= 0 || sws_isSupportedInput(pixFmt) <= 0) return false;
  if (FRGBBuffer.size() < static_cast<size_t>(size) + kRGBPadding) FRGBBuffer.resize(size + kRGBPadding);
  av_image_fill_arrays(FRGBPicture.data, FRGBPicture.linesize, FRGBBuffer.data(), FAVPixFmt, width, height,
                       kRGBRowAlign);
  return ConvertRows(FtoRGB_convert_ctx, data, linesize, pixFmt, FRGBPicture.data, FRGBPicture.linesize, FAVPixFmt,
                     width, 0, height);
}

void TFormatConverter::UseRGBPicture(TAVPicture* picture, int width, int height) {
  FRGBPictureRef = picture;
  FRGBWidth = width;
  FRGBHeight = height;
  FDIB.bmType = 0;
  FDIB.bmWidth = width;
  FDIB.bmHeight = height;
  FDIB.bmWidthBytes = picture->linesize[0];
  FDIB.bmPlanes = 1;
  FDIB.bmBitsPixel = FBitsPixel;
  FDIB.bmBits = picture->data[0];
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
  return RGBRowsToPicture(data, linesize, pixFmt, width, height, 0, height);
}

bool TFormatConverter::RGBRowsToPicture(uint8_t* const data[4], const int linesize[4], AVPixelFormat pixFmt, int width,
                                        int height, int firstRow, int rows) {
  RequireRGBPicture("RGBToPicture");
  // The RGB picture in use has its own size; scaling another size from it would read past it.
  bool converted = false;
  if (width > 0 && height > 0 && width == FRGBWidth && height == FRGBHeight && sws_isSupportedOutput(pixFmt) > 0) {
    int y0 = 0, y1 = height;
    if (RowsAddressable(pixFmt) && RowsAddressable(FAVPixFmt)) {
      y0 = std::clamp(firstRow, 0, height) / kBandAlign * kBandAlign;
      const int end = std::clamp(firstRow + std::max(rows, 0), 0, height);
      y1 = std::min(height, (end + kBandAlign - 1) / kBandAlign * kBandAlign);
    }
    converted = ConvertRows(FfromRGB_convert_ctx, FRGBPictureRef->data, FRGBPictureRef->linesize, FAVPixFmt, data,
                            linesize, pixFmt, width, y0, y1);
  }
  if (!converted) {
    FLastErrMsg = "Cannot initialize the fromRGB conversion context";
    return false;
  }
  return true;
}

bool TFormatConverter::ChangedBitmapRows(int& firstRow, int& lastRow) const {
  RequireRGBPicture("ChangedBitmapRows");
  const int rowBytes = std::min(FRGBPictureRef->linesize[0], FBitmap.Stride());
  const int rows = std::min(FRGBHeight, FBitmap.Height());
  auto differs = [&](int y) {
    return memcmp(FBitmap.Row(y), FRGBPictureRef->data[0] + static_cast<ptrdiff_t>(y) * FRGBPictureRef->linesize[0],
                  static_cast<size_t>(rowBytes)) != 0;
  };
  int first = 0;
  while (first < rows && !differs(first)) ++first;
  if (first == rows) return false;
  int last = rows - 1;
  while (last > first && !differs(last)) --last;
  firstRow = first;
  lastRow = last;
  return true;
}

}  // namespace tellamo

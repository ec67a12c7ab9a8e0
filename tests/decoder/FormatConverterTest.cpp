// The picture converter: layouts, the in-place fast path, stride-correct rows, round trips.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "decoder/FFUtils.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

using namespace tellamo;

namespace {

// A picture with its own storage, laid out with a chosen row alignment.
struct OwnedPicture {
  std::vector<uint8_t> buffer;
  TAVPicture pic;
  AVPixelFormat fmt;
  int width, height;
  OwnedPicture(AVPixelFormat f, int w, int h, int align = 1) : fmt(f), width(w), height(h) {
    buffer.resize(av_image_get_buffer_size(f, w, h, align) + 64);
    av_image_fill_arrays(pic.data, pic.linesize, buffer.data(), f, w, h, align);
  }
  uint8_t* Row(int plane, int y) { return pic.data[plane] + static_cast<ptrdiff_t>(y) * pic.linesize[plane]; }
};

// A pattern in which every row differs from its neighbours, so a shear shows up at once.
void FillPattern(OwnedPicture& p, int bytesPerPixel) {
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width * bytesPerPixel; ++x) p.Row(0, y)[x] = static_cast<uint8_t>((x * 7 + y * 13) & 0xff);
}

std::string ThrownText(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

}  // namespace

TEST(FormatConverter, DefaultsTo24BitBitmap) {
  TFormatConverter conv;
  EXPECT_EQ(conv.BitsPixel(), 24);
  EXPECT_EQ(conv.BMPPixFmt(), pf24bit);
  EXPECT_EQ(conv.AVPixFmt(), AV_PIX_FMT_BGR24);
  EXPECT_EQ(conv.RGBPictureRef(), nullptr);
}

TEST(FormatConverter, MatchingPictureIsUsedInPlaceWithoutScaling) {
  OwnedPicture src(AV_PIX_FMT_BGR24, 640, 480);
  ASSERT_EQ(src.pic.linesize[0], 1920);
  FillPattern(src, 3);
  TFormatConverter conv;
  ASSERT_TRUE(conv.PictureToRGB(src.pic, src.fmt, 640, 480, true));
  ASSERT_NE(conv.RGBPictureRef(), nullptr);
  EXPECT_EQ(conv.RGBPictureRef()->data[0], src.pic.data[0]) << "the caller's picture should be used as is";
  EXPECT_NE(conv.RGBPictureRef(), conv.RGBPicture());
  EXPECT_EQ(conv.DIB()->bmBits, src.pic.data[0]);
  EXPECT_EQ(conv.DIB()->bmWidthBytes, 1920);
  EXPECT_EQ(conv.DIB()->bmWidth, 640);
  EXPECT_EQ(conv.DIB()->bmHeight, 480);
  EXPECT_EQ(conv.DIB()->bmBitsPixel, 24);
  EXPECT_EQ(conv.DIB()->bmPlanes, 1);
  const TBitmap& bmp = conv.Bitmap();
  ASSERT_EQ(bmp.Width(), 640);
  ASSERT_EQ(bmp.Height(), 480);
  for (int y = 0; y < 480; ++y) ASSERT_EQ(memcmp(bmp.Row(y), src.Row(0, y), 1920), 0) << "row " << y;

  // With nothing converted, drawing on the bitmap goes straight back into the caller's picture.
  conv.Bitmap().Row(10)[30] = 0xAB;
  conv.BitmapToRGB();
  EXPECT_EQ(src.Row(0, 10)[30], 0xAB);
}

TEST(FormatConverter, ConversionIsNeededForOddSizesOtherFormatsAndOtherRowSizes) {
  struct Case {
    const char* what;
    AVPixelFormat fmt;
    int w, h, align;
  } cases[] = {
      {"odd width", AV_PIX_FMT_BGR24, 641, 480, 1},
      {"odd height", AV_PIX_FMT_BGR24, 640, 481, 1},
      {"other format", AV_PIX_FMT_RGB24, 640, 480, 1},
      {"padded rows", AV_PIX_FMT_BGR24, 642, 480, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OwnedPicture src(c.fmt, c.w, c.h, c.align);
    FillPattern(src, 3);
    TFormatConverter conv;
    ASSERT_TRUE(conv.PictureToRGB(src.pic, src.fmt, c.w, c.h, true));
    EXPECT_EQ(conv.RGBPictureRef(), conv.RGBPicture());
    EXPECT_NE(conv.DIB()->bmBits, src.pic.data[0]);
    EXPECT_EQ(conv.Bitmap().Width(), c.w);
    EXPECT_EQ(conv.Bitmap().Height(), c.h);
    if (c.fmt == AV_PIX_FMT_BGR24) {
      // Same size and format: the scaler copies, so every pixel arrives unchanged.
      for (int y = 0; y < c.h; ++y) ASSERT_EQ(memcmp(conv.Bitmap().Row(y), src.Row(0, y), c.w * 3), 0) << y;
    } else {
      // RGB24 -> BGR24 swaps the outer bytes of each pixel.
      for (int y = 0; y < c.h; y += 37)
        for (int x = 0; x < c.w; x += 53) {
          const uint8_t* s = src.Row(0, y) + x * 3;
          const uint8_t* d = conv.Bitmap().Row(y) + x * 3;
          ASSERT_EQ(d[0], s[2]);
          ASSERT_EQ(d[1], s[1]);
          ASSERT_EQ(d[2], s[0]);
        }
    }
  }
}

TEST(FormatConverter, RowsOf854WidePictureLandWithoutShear) {
  OwnedPicture src(AV_PIX_FMT_BGR24, 854, 480);
  ASSERT_EQ(src.pic.linesize[0], 2562);
  FillPattern(src, 3);
  TFormatConverter conv;
  ASSERT_TRUE(conv.PictureToRGB(src.pic, src.fmt, 854, 480, true));
  EXPECT_EQ(conv.RGBPictureRef(), conv.RGBPicture()) << "2562-byte rows differ from the bitmap's 2564";
  const TBitmap& bmp = conv.Bitmap();
  ASSERT_EQ(bmp.Stride(), 2564);
  for (int y = 0; y < 480; ++y) ASSERT_EQ(memcmp(bmp.Row(y), src.Row(0, y), 2562), 0) << "row " << y;
}

TEST(FormatConverter, InvalidBitsPixelAndPixelFormatRaise) {
  TFormatConverter conv;
  EXPECT_EQ(ThrownText([&] { conv.SetBitsPixel(12); }), "Invalid BitsPixel 12");
  EXPECT_EQ(ThrownText([&] { conv.SetBMPPixFmt(static_cast<TBMPPixelFormat>(9)); }), "Invalid PixelFormat 9");
  EXPECT_EQ(conv.BitsPixel(), 24);
  EXPECT_EQ(conv.BMPPixFmt(), pf24bit);
}

TEST(FormatConverter, BitsPixelSelectsTheLayoutTable) {
  struct Case {
    int set;
    int reads;
    TBMPPixelFormat pf;
    AVPixelFormat av;
  } cases[] = {
      {8, 8, pf8bit, AV_PIX_FMT_BGR8},       {15, 16, pf15bit, AV_PIX_FMT_BGR555LE},
      {16, 16, pf16bit, AV_PIX_FMT_BGR565LE}, {24, 24, pf24bit, AV_PIX_FMT_BGR24},
      {32, 32, pf32bit, AV_PIX_FMT_BGRA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    TFormatConverter conv;
    conv.SetBitsPixel(c.set == 24 ? 32 : 24);  // start elsewhere so that the change takes effect
    conv.SetBitsPixel(c.set);
    EXPECT_EQ(conv.BitsPixel(), c.reads);
    EXPECT_EQ(conv.BMPPixFmt(), c.pf);
    EXPECT_EQ(conv.AVPixFmt(), c.av);
    EXPECT_EQ(conv.Bitmap().BitsPixel(), c.reads);
  }
}

TEST(FormatConverter, PureRedInEveryLayout) {
  // A red picture whose width leaves padding at the end of the 8- and 24-bit rows. (The
  // scaler leaves the very last pixel of 15-bit pictures of odd width unwritten, so the
  // width is even.)
  struct Case {
    TBMPPixelFormat pf;
    std::vector<uint8_t> red;  // bytes of one pixel
  } cases[] = {
      {pf8bit, {0x07}},                  // (msb) 2B 3G 3R (lsb)
      {pf15bit, {0x1F, 0x00}},           // (msb) 1X 5B 5G 5R (lsb), little endian
      {pf16bit, {0x1F, 0x00}},           // (msb) 5B 6G 5R (lsb), little endian
      {pf24bit, {0x00, 0x00, 0xFF}},     // B G R
      {pf32bit, {0x00, 0x00, 0xFF, 0xFF}},  // B G R A
  };
  const int w = 14, h = 6;
  OwnedPicture src(AV_PIX_FMT_RGB24, w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      src.Row(0, y)[x * 3] = 255;
      src.Row(0, y)[x * 3 + 1] = 0;
      src.Row(0, y)[x * 3 + 2] = 0;
    }
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.pf));
    TFormatConverter conv;
    conv.SetBMPPixFmt(c.pf);
    ASSERT_TRUE(conv.PictureToRGB(src.pic, src.fmt, w, h, true));
    const TBitmap& bmp = conv.Bitmap();
    EXPECT_EQ(bmp.Stride(), TBitmap::RowBytes(w, conv.BitsPixel()));
    EXPECT_EQ(bmp.Stride() % 4, 0);
    const size_t bpp = c.red.size();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(std::vector<uint8_t>(bmp.Row(y) + x * bpp, bmp.Row(y) + (x + 1) * bpp), c.red)
            << "pixel " << x << "," << y;
  }
}

TEST(FormatConverter, RoundTripThroughBitmapKeepsPixels) {
  // RGB24 -> BGR24 bitmap -> RGB24 only moves bytes, so the picture must come back exactly.
  const int w = 101, h = 37;
  OwnedPicture frame(AV_PIX_FMT_RGB24, w, h, 32);
  FillPattern(frame, 3);
  const std::vector<uint8_t> before = frame.buffer;
  TFormatConverter conv;
  ASSERT_TRUE(conv.PictureToRGB(frame.pic, frame.fmt, w, h, true));
  conv.BitmapToRGB();
  ASSERT_TRUE(conv.RGBToPicture(frame.pic, frame.fmt, w, h));
  EXPECT_EQ(frame.buffer, before);

  // A drawn pixel arrives in the picture.
  uint8_t* px = conv.Bitmap().Row(5) + 7 * 3;
  px[0] = 1;    // B
  px[1] = 2;    // G
  px[2] = 250;  // R
  conv.BitmapToRGB();
  ASSERT_TRUE(conv.RGBToPicture(frame.pic, frame.fmt, w, h));
  EXPECT_EQ(frame.Row(0, 5)[7 * 3], 250);
  EXPECT_EQ(frame.Row(0, 5)[7 * 3 + 1], 2);
  EXPECT_EQ(frame.Row(0, 5)[7 * 3 + 2], 1);
}

TEST(FormatConverter, YuvRoundTripStaysClose) {
  const int w = 64, h = 48;
  OwnedPicture frame(AV_PIX_FMT_YUV444P, w, h, 16);
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        frame.Row(p, y)[x] = static_cast<uint8_t>(p == 0 ? 40 + (x + y) * 1 : 110 + ((x * 3 + y * p) % 30));
  OwnedPicture copy(AV_PIX_FMT_YUV444P, w, h, 16);
  TFormatConverter conv;
  ASSERT_TRUE(conv.PictureToRGB(frame.pic, frame.fmt, w, h, true));
  conv.BitmapToRGB();
  ASSERT_TRUE(conv.RGBToPicture(copy.pic, copy.fmt, w, h));
  int worst = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) worst = std::max(worst, std::abs(frame.Row(0, y)[x] - copy.Row(0, y)[x]));
  EXPECT_LE(worst, 3) << "luma should survive YUV -> RGB -> YUV almost unchanged";
}

TEST(FormatConverter, ScalerFailuresLeaveTheirTexts) {
  TFormatConverter conv;
  OwnedPicture src(AV_PIX_FMT_RGB24, 16, 16);
  EXPECT_FALSE(conv.PictureToRGB(src.pic, AV_PIX_FMT_NONE, 16, 16, true));
  EXPECT_EQ(conv.LastErrMsg(), "Cannot initialize the toRGB conversion context");
  EXPECT_EQ(conv.RGBPictureRef(), nullptr);
  EXPECT_EQ(conv.Bitmap().Width(), 16) << "the bitmap keeps its new size";

  ASSERT_TRUE(conv.PictureToRGB(src.pic, src.fmt, 16, 16, true));
  EXPECT_FALSE(conv.RGBToPicture(src.pic, AV_PIX_FMT_NONE, 16, 16));
  EXPECT_EQ(conv.LastErrMsg(), "Cannot initialize the fromRGB conversion context");
  // Asking for a larger picture than the RGB one would read past its end.
  OwnedPicture bigger(AV_PIX_FMT_RGB24, 32, 32);
  EXPECT_FALSE(conv.RGBToPicture(bigger.pic, bigger.fmt, 32, 32));
}

TEST(FormatConverter, RowCopiesNeedAnRGBPicture) {
  TFormatConverter conv;
  EXPECT_THROW(conv.RGBToBitmap(), std::logic_error);
  EXPECT_THROW(conv.BitmapToRGB(), std::logic_error);
  OwnedPicture src(AV_PIX_FMT_BGR24, 8, 8);
  ASSERT_TRUE(conv.PictureToRGB(src.pic, src.fmt, 8, 8, false));
  EXPECT_NO_THROW(conv.RGBToBitmap());
  conv.SetBitsPixel(32);  // a layout change starts afresh
  EXPECT_EQ(conv.RGBPictureRef(), nullptr);
  EXPECT_THROW(conv.RGBToBitmap(), std::logic_error);
}

TEST(FormatConverter, CachedScalerFollowsSizeChanges) {
  TFormatConverter conv;
  for (int w : {33, 65, 17, 65}) {
    SCOPED_TRACE(w);
    OwnedPicture src(AV_PIX_FMT_RGB24, w, 9);
    FillPattern(src, 3);
    ASSERT_TRUE(conv.PictureToRGB(src.pic, src.fmt, w, 9, true));
    ASSERT_EQ(conv.Bitmap().Width(), w);
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(conv.Bitmap().Row(y)[x * 3 + 2], src.Row(0, y)[x * 3]);
  }
}

TEST(FormatConverter, HookRoundTripOnAnAVFrame) {
  // What the engine's video hook does: frame -> bitmap, draw, bitmap -> frame.
  std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = 640;
  frame->height = 480;
  ASSERT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
  for (int p = 0; p < 3; ++p) {
    const int h = p == 0 ? 480 : 240;
    for (int y = 0; y < h; ++y) memset(frame->data[p] + y * frame->linesize[p], p == 0 ? 16 : 128, p == 0 ? 640 : 320);
  }
  TFormatConverter conv;
  ASSERT_TRUE(conv.PictureToRGB(frame->data, frame->linesize, AV_PIX_FMT_YUV420P, 640, 480, true));
  EXPECT_EQ(conv.RGBPictureRef(), conv.RGBPicture());
  EXPECT_LE(conv.Bitmap().Row(100)[300], 2) << "black comes through as black";
  // A white box at (100..139, 200..259).
  for (int y = 200; y < 260; ++y) memset(conv.Bitmap().Row(y) + 100 * 3, 255, 40 * 3);
  conv.BitmapToRGB();
  ASSERT_TRUE(conv.RGBToPicture(frame->data, frame->linesize, AV_PIX_FMT_YUV420P, 640, 480));
  auto luma = [&](int x, int y) { return frame->data[0][y * frame->linesize[0] + x]; };
  EXPECT_GE(luma(120, 230), 230) << "inside the box";
  EXPECT_LE(luma(20, 20), 20) << "outside the box";
  EXPECT_LE(luma(120, 300), 20) << "below the box";
}

namespace {

// A yuv420p picture whose every row, column and plane differs, so a band in the wrong place or
// a lost row shows up.
OwnedPicture GradientYuv420(int w, int h) {
  OwnedPicture p(AV_PIX_FMT_YUV420P, w, h, 32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.Row(0, y)[x] = static_cast<uint8_t>(16 + (x * 3 + y * 5) % 220);
  for (int c = 1; c < 3; ++c)
    for (int y = 0; y < (h + 1) / 2; ++y)
      for (int x = 0; x < (w + 1) / 2; ++x) p.Row(c, y)[x] = static_cast<uint8_t>(60 + (x * c + y * 2) % 140);
  return p;
}

std::vector<uint8_t> BitmapBytes(const TBitmap& b) { return {b.Data(), b.Data() + static_cast<size_t>(b.Stride()) * b.Height()}; }

}  // namespace

TEST(FormatConverter, BandedConversionsEqualTheOnePieceOnes) {
  // Heights that split evenly, unevenly and not at all (too few rows for a second band); the
  // way back (4:2:0 chroma filtered across rows) is never split.
  for (int h : {256, 250, 60}) {
    SCOPED_TRACE(h);
    const int w = 320;
    OwnedPicture src = GradientYuv420(w, h);
    TFormatConverter one, banded;
    banded.SetThreads(3);
    EXPECT_EQ(banded.Threads(), 3);
    ASSERT_TRUE(one.PictureToRGB(src.pic, src.fmt, w, h, true));
    ASSERT_TRUE(banded.PictureToRGB(src.pic, src.fmt, w, h, true));
    EXPECT_EQ(BitmapBytes(one.Bitmap()), BitmapBytes(banded.Bitmap()));

    OwnedPicture back1(AV_PIX_FMT_YUV420P, w, h, 32), back2(AV_PIX_FMT_YUV420P, w, h, 32);
    ASSERT_TRUE(one.RGBToPicture(back1.pic, back1.fmt, w, h));
    ASSERT_TRUE(banded.RGBToPicture(back2.pic, back2.fmt, w, h));
    EXPECT_EQ(back1.buffer, back2.buffer);
  }
  // Other sources split into bands, and one that is not split, give the same bitmaps too.
  for (AVPixelFormat fmt : {AV_PIX_FMT_YUV422P, AV_PIX_FMT_RGB24, AV_PIX_FMT_BGRA, AV_PIX_FMT_YUV444P, AV_PIX_FMT_NV12}) {
    SCOPED_TRACE(av_get_pix_fmt_name(fmt));
    const int w = 200, h = 300;
    OwnedPicture src(fmt, w, h, 32);
    for (size_t i = 0; i < src.buffer.size(); ++i) src.buffer[i] = static_cast<uint8_t>((i * 7 + i / 997 * 13) & 0xff);
    TFormatConverter one, banded;
    banded.SetThreads(2);
    ASSERT_TRUE(one.PictureToRGB(src.pic, fmt, w, h, true));
    ASSERT_TRUE(banded.PictureToRGB(src.pic, fmt, w, h, true));
    EXPECT_EQ(BitmapBytes(one.Bitmap()), BitmapBytes(banded.Bitmap()));
  }
  TFormatConverter automatic;
  automatic.SetThreads(0);
  EXPECT_GE(automatic.Threads(), 1);
  EXPECT_LE(automatic.Threads(), 4);
}

TEST(FormatConverter, ChangedRowsAreFoundAndOnlyTheirBlocksWrittenBack) {
  const int w = 96, h = 100;
  OwnedPicture src = GradientYuv420(w, h);
  TFormatConverter conv;
  int first = -1, last = -1;
  ASSERT_TRUE(conv.PictureToRGB(src.pic, src.fmt, w, h, true));
  EXPECT_FALSE(conv.ChangedBitmapRows(first, last)) << "nothing drawn yet";

  conv.Bitmap().Row(37)[5] ^= 0xff;
  conv.Bitmap().Row(41)[w * 3 - 1] ^= 0xff;  // the last byte of a row counts
  ASSERT_TRUE(conv.ChangedBitmapRows(first, last));
  EXPECT_EQ(first, 37);
  EXPECT_EQ(last, 41);

  // Rows 37..41 lie in the block of rows 32..47: exactly those rows (and their chroma rows) are
  // written, everything else in the target keeps its bytes.
  OwnedPicture target(AV_PIX_FMT_YUV420P, w, h, 32);
  std::fill(target.buffer.begin(), target.buffer.end(), 7);
  conv.BitmapToRGB();
  ASSERT_TRUE(conv.RGBRowsToPicture(target.pic.data, target.pic.linesize, target.fmt, w, h, first, last - first + 1));
  for (int y = 0; y < h; ++y) {
    const bool inBlock = y >= 32 && y < 48;
    int sevens = 0;
    for (int x = 0; x < w; ++x) sevens += target.Row(0, y)[x] == 7;
    if (inBlock) EXPECT_LT(sevens, w / 2) << "row " << y << " was written";
    else EXPECT_EQ(sevens, w) << "row " << y << " was left alone";
  }
  for (int y = 0; y < h / 2; ++y) {
    const bool inBlock = y >= 16 && y < 24;
    EXPECT_EQ(target.Row(1, y)[3] == 7 && target.Row(2, y)[3] == 7, !inBlock) << "chroma row " << y;
  }
  // The last block may be short: rows 96..99 of a 100-row picture.
  OwnedPicture tail(AV_PIX_FMT_YUV420P, w, h, 32);
  std::fill(tail.buffer.begin(), tail.buffer.end(), 7);
  ASSERT_TRUE(conv.RGBRowsToPicture(tail.pic.data, tail.pic.linesize, tail.fmt, w, h, 99, 1));
  EXPECT_NE(tail.Row(0, 99)[0], 7);
  EXPECT_NE(tail.Row(0, 96)[0], 7);
  EXPECT_EQ(tail.Row(0, 95)[0], 7);
}

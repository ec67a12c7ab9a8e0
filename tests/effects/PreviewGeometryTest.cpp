/*
 * Checks how a source picture maps onto the 280 by 250 preview area. It covers half-even rounding,
 * the fitted picture box centred on its shorter side, point conversion in both directions, the
 * fallback when there is no picture, and FittedRect's letterboxing of any canvas. previewScale is
 * the larger of width / 280 and height / 250, and each expected number below follows from it.
 */
#include <gtest/gtest.h>

#include "effects/PreviewGeometry.h"
#include "effects/Rounding.h"
#include "Printers.h"

using namespace tellamo;

using namespace tellamo::effects;

// Exact halves go to the even neighbour for both signs. Anything off the half rounds to the
// nearest integer, so 2.4999 gives 2 and 2.5001 gives 3.
TEST(EffectsRounding, HalvesGoToEven) {
  struct Case { double v; int expected; };
  const Case cases[] = {{0.5, 0},   {1.5, 2},    {2.5, 2},     {-0.5, 0}, {-1.5, -2},
                        {157.5, 158}, {46.5, 46}, {2.4999, 2}, {2.5001, 3}, {-2.6, -3}};
  for (const Case& c : cases) EXPECT_EQ(RoundHalfEven(c.v), c.expected) << c.v;
}

TEST(EffectsPreviewGeometry, Hd720FillsTheWidth) {
  // 1280 / 280 = 4.571 is larger than 720 / 250 = 2.88, so the width fills. The height is 720 /
  // 4.571 = 157.5, and the top is (250 - 158) / 2 = 46.
  const TPreviewGeometry g = TPreviewGeometry::Make(1280, 720);
  ASSERT_TRUE(g.hasPicture);
  EXPECT_NEAR(g.previewScale, 4.5714286, 1e-6);
  EXPECT_NEAR(g.aspectRatio, 1.7777778, 1e-6);
  EXPECT_EQ(g.pictureHeight, 158);  // 157.5 rounds to even
  EXPECT_EQ(g.pictureWidth, 280);
  EXPECT_EQ(g.pictureTop, 46);
  EXPECT_EQ(g.PictureBottom(), 204);
  EXPECT_EQ(g.pictureLeft, 0);
  EXPECT_EQ(g.PictureRight(), 280);
  EXPECT_EQ(g.SourceWidth(), 1280);
  EXPECT_EQ(g.SourceHeight(), 720);
}

TEST(EffectsPreviewGeometry, OddPictureHeightRoundsTheTopToEven) {
  // 718 * 280 / 1280 = 157.06 -> 157; (250 - 157) / 2 = 46.5 -> 46.
  const TPreviewGeometry g = TPreviewGeometry::Make(1280, 718);
  EXPECT_EQ(g.pictureHeight, 157);
  EXPECT_EQ(g.pictureTop, 46);
  EXPECT_EQ(g.PictureBottom(), 203);
}

TEST(EffectsPreviewGeometry, PictureTallerThanThePreviewFillsTheHeight) {
  // Here 1280 / 250 = 5.12 beats 720 / 280 = 2.57, so the height fills and the picture is centred
  // across the width.
  const TPreviewGeometry g = TPreviewGeometry::Make(720, 1280);
  ASSERT_TRUE(g.hasPicture);
  EXPECT_NEAR(g.previewScale, 5.12, 1e-6);
  EXPECT_EQ(g.pictureTop, 0);
  EXPECT_EQ(g.pictureHeight, 250);
  EXPECT_EQ(g.pictureWidth, 141);  // 140.625
  EXPECT_EQ(g.pictureLeft, 70);    // 69.5 -> 70
  EXPECT_EQ(g.PictureRight(), 211);
  // The picture's left edge is source x 0, its right edge about the video's width.
  EXPECT_EQ(g.SourceX(70), 0);
  // (211 - 70) * 5.12 = 721.9, so the right edge lands within a few source pixels of 720 rather
  // than exactly on it.
  EXPECT_NEAR(g.SourceX(211), 720, 3);
  EXPECT_EQ(g.SourceY(250), 1280);
}

TEST(EffectsPreviewGeometry, PreviewAndSourcePointsMapBothWays) {
  const TPreviewGeometry g = TPreviewGeometry::Make(1280, 720);
  // ToSource takes off the picture's top-left and multiplies by the scale: 20 * 4.571 = 91.43, and
  // (46 - 46) * 4.571 = 0.
  EXPECT_EQ(g.ToSource({20, 46}), (TPoint{91, 0}));      // 91.43
  EXPECT_EQ(g.ToSource({280, 204}), (TPoint{1280, 722}));  // the rounded preview height
  // ToPreview divides by the scale and adds the offset: 1275 / 4.571 = 278.9 gives 279, and y 0
  // lands on the picture's top, 46.
  EXPECT_EQ(g.ToPreview({1275, 0}), (TPoint{279, 46}));
  EXPECT_EQ(g.ToPreview({0, 360}), (TPoint{0, 125}));  // 78.75 -> 79
}

TEST(EffectsPreviewGeometry, NoPictureIsInvalidButSafe) {
  // Negative, zero and zero-height sizes all fall back to the same geometry.
  for (auto [w, h] : {std::pair{-1, -1}, std::pair{0, 0}, std::pair{640, 0}}) {
    const TPreviewGeometry g = TPreviewGeometry::Make(w, h);
    EXPECT_FALSE(g.hasPicture) << w << "x" << h;
    EXPECT_GT(g.previewScale, 0.0f);
    EXPECT_EQ(g.pictureLeft, 0);
    EXPECT_EQ(g.PictureRight(), 280);
    EXPECT_EQ(g.pictureTop, 0);
    EXPECT_EQ(g.PictureBottom(), 250);
    // The preview area stands in for the picture, one preview pixel per source pixel.
    EXPECT_EQ(g.SourceWidth(), 280);
    EXPECT_EQ(g.SourceHeight(), 250);
    EXPECT_EQ(g.SourceX(100), 100);
  }
}

TEST(EffectsFittedRect, FitsByWidthOrHeight) {
  const TRectI canvas{0, 0, 280, 250};
  // With an empty canvas or an empty source size the result is the empty rect.
  EXPECT_EQ(FittedRect(canvas, 1280, 720), (TRectI{0, 46, 280, 204}));  // margin 46.25
  EXPECT_EQ(FittedRect(canvas, 720, 1280), (TRectI{70, 0, 210, 250}));  // margin 69.69
  EXPECT_EQ(FittedRect(canvas, 280, 250), canvas);
  // An offset canvas keeps its origin. 640x480 scaled to 280 wide is 210 high, which leaves 20
  // rows above and below inside rows 20 to 270.
  EXPECT_EQ(FittedRect(TRectI{10, 20, 290, 270}, 640, 480), (TRectI{10, 40, 290, 250}));
  EXPECT_EQ(FittedRect(canvas, 0, 0), TRectI{});
  EXPECT_EQ(FittedRect(TRectI{}, 640, 480), TRectI{});
}

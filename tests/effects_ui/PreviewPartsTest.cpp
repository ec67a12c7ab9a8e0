// The preview's parts on their own: bitmaps as images, the overlay painting, the cursor map,
// scrubbing through the decoder, and opening the editor for a queue entry.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <cmath>

#include "EditorTestSupport.h"
#include "effects/ui/DecoderFrameSource.h"
#include "effects/ui/OverlayPainter.h"

using namespace tellamo;

namespace tellamo::effects::ui::testing {
namespace {

TEST(EditorPreviewParts, BitmapsBecomeImagesWithTheirChannelsInPlace) {
  const struct {
    TBMPPixelFormat format;
    QRgb expected;
  } cases[] = {{pf24bit, qRgb(0x30, 0x20, 0x10)}, {pf32bit, qRgb(0x30, 0x20, 0x10)}};
  for (const auto& c : cases) {
    TBitmap bmp;
    bmp.SetPixelFormat(c.format);
    bmp.SetSize(3, 2);  // rows padded to 4 bytes
    const int bytes = bmp.BitsPixel() / 8;
    uint8_t* px = bmp.Row(1) + 2 * bytes;  // (2, 1): blue, green, red in memory order
    px[0] = 0x10, px[1] = 0x20, px[2] = 0x30;
    const QImage image = BitmapToImage(bmp);
    ASSERT_EQ(image.size(), QSize(3, 2));
    EXPECT_EQ(image.pixel(2, 1) & 0xFFFFFF, c.expected & 0xFFFFFF) << c.format;
    EXPECT_EQ(image.pixel(0, 0) & 0xFFFFFF, 0u) << c.format;
  }
  EXPECT_TRUE(BitmapToImage(TBitmap()).isNull());
}

TEST(EditorPreviewParts, OverlayLeavesTheCropWindowTransparentAndPaintsTheMarks) {
  TOverlayPlan plan;
  plan.Width = 280;
  plan.Height = 250;
  plan.Window = {10, 46, 200, 204};
  plan.Handles = {{{10, 46}, {19, 46}}, {{199, 203}, {199, 194}}};
  plan.Guides = TGuideLines{100, 120};
  const QImage image = RenderOverlay(plan);
  ASSERT_EQ(image.size(), QSize(280, 250));
  EXPECT_EQ(qAlpha(image.pixel(5, 100)), 255);
  EXPECT_EQ(image.pixel(5, 100) & 0xFFFFFF, kLightBlue);
  EXPECT_EQ(qAlpha(image.pixel(50, 100)), 0);     // inside the window
  EXPECT_EQ(qAlpha(image.pixel(199, 203)), 255);  // the right and bottom edges stay inside
  EXPECT_EQ(image.pixel(199, 203) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(qAlpha(image.pixel(200, 150)), 255);  // the right edge itself is outside
  EXPECT_EQ(image.pixel(19, 46) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(qAlpha(image.pixel(20, 47)), 0);
  EXPECT_EQ(image.pixel(100, 249) & 0xFFFFFF, 0xFF0000u);  // guides cross the whole preview
  EXPECT_EQ(image.pixel(0, 120) & 0xFFFFFF, 0xFF0000u);

  // A black line of text is visible over the picture: black is not see-through.
  TOverlayPlan text = plan;
  text.Handles.clear();
  text.Guides.reset();
  text.Texts = {{"WWWW", TFontValue{"DejaVu Sans", 20, 0x000000, true}, {40, 80}}};
  const QImage written = RenderOverlay(text);
  int dark = 0;
  for (int y = 80; y < 120; ++y)
    for (int x = 40; x < 160; ++x)
      if (qAlpha(written.pixel(x, y)) == 255 && (written.pixel(x, y) & 0xFFFFFF) == 0) ++dark;
  EXPECT_GT(dark, 50);
}

TEST(EditorPreviewParts, CursorShapes) {
  EXPECT_EQ(CursorShapeOf(TEditorCursor::Default), Qt::ArrowCursor);
  EXPECT_EQ(CursorShapeOf(TEditorCursor::SizeNWSE), Qt::SizeFDiagCursor);
  EXPECT_EQ(CursorShapeOf(TEditorCursor::SizeNESW), Qt::SizeBDiagCursor);
  EXPECT_EQ(CursorShapeOf(TEditorCursor::SizeNS), Qt::SizeVerCursor);
  EXPECT_EQ(CursorShapeOf(TEditorCursor::SizeWE), Qt::SizeHorCursor);
  EXPECT_EQ(CursorShapeOf(TEditorCursor::Hand), Qt::PointingHandCursor);
}

// 2 s at 25 fps whose frame n is a flat grey of luma 16 + 4n, a key frame every 10 frames.
std::string CounterClip() {
  return tellamo::testing::MakeMedia(
      "editor_counter.mp4",
      "-f lavfi -i \"color=c=black:size=320x240:rate=25:duration=2,geq=lum='16+4*N':cb=128:cr=128\" "
      "-c:v libx264 -preset ultrafast -g 10 -keyint_min 10 -sc_threshold 0 -pix_fmt yuv420p");
}

// The frame number a counter picture shows: its grey is about 4.656 per frame.
int FrameNumber(const QImage& shown) {
  if (shown.isNull()) return -1;
  const QRgb p = shown.pixel(shown.width() / 2, shown.height() / 2);
  return static_cast<int>(std::lround(qGreen(p) / (4.0 * 255.0 / 219.0)));
}

TEST(EditorPreviewParts, ScrubbingShowsTheFrameAtTheTrackBarPosition) {
  FileEffects rec;
  EffectsEditor form(CounterClip(), rec);
  auto* scrub = Find<QSlider>(form, "frameSlider");
  ASSERT_EQ(scrub->maximum(), 50);
  EXPECT_EQ(FrameNumber(form.Frame()), 0);

  // A jump seeks: the picture shown is the first one at or after the target that decoding
  // from a key frame reaches (key frames every 10 frames).
  scrub->setValue(25);
  const int atJump = FrameNumber(form.Frame());
  EXPECT_GE(atJump, 25);
  EXPECT_LE(atJump, 30);
  // One step either way is the next or the previous picture.
  scrub->setValue(26);
  EXPECT_EQ(FrameNumber(form.Frame()), atJump + 1);
  scrub->setValue(25);
  EXPECT_EQ(FrameNumber(form.Frame()), atJump);
  scrub->setValue(24);
  EXPECT_EQ(FrameNumber(form.Frame()), atJump - 1);
  // Back to the start.
  scrub->setValue(0);
  EXPECT_EQ(FrameNumber(form.Frame()), 0);
  scrub->setValue(12);
  EXPECT_GE(FrameNumber(form.Frame()), 12);
  EXPECT_LE(FrameNumber(form.Frame()), 20);
}

TEST(EditorPreviewParts, EditEntryOpensTheRowsFileAndWritesOnlyItsRecord) {
  TQueue queue;
  queue.Add(tellamo::testing::AudioOnlyM4a());
  queue.Add(Clip1280());
  EXPECT_FALSE(EffectsEditor::EditEntry(queue, 2));
  EXPECT_FALSE(EffectsEditor::EditEntry(queue, -1));

  // The dialog is modal: apply it from the event loop once it is up.
  QString seenPicture;
  QTimer::singleShot(0, [&seenPicture] {
    auto* form = qobject_cast<EffectsEditor*>(QApplication::activeModalWidget());
    if (form == nullptr) return;
    seenPicture = form->HasPicture() ? "picture" : form->NoPictureText();
    form->findChild<QPushButton*>("applyButton")->click();
  });
  EXPECT_TRUE(EffectsEditor::EditEntry(queue, 1));
  EXPECT_EQ(seenPicture, "picture");
  EXPECT_EQ(queue.effects[1].cropWidth, 1280);
  EXPECT_EQ(queue.effects[1].cropHeight, 720);
  EXPECT_EQ(queue.effects[0], FileEffects{});

  QTimer::singleShot(0, [] {
    if (auto* form = qobject_cast<EffectsEditor*>(QApplication::activeModalWidget()))
      form->findChild<QPushButton*>("closeButton")->click();
  });
  EXPECT_FALSE(EffectsEditor::EditEntry(queue, 0));
  EXPECT_EQ(queue.effects[0], FileEffects{});
}

}  // namespace
}  // namespace tellamo::effects::ui::testing

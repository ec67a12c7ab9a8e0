/*
 * Tests the editor model that puts the crop model and the watermark lines behind one set of mouse
 * calls and one overlay plan. Each test builds a model from a source size, a stored FileEffects
 * record and a font name. It then drives the model through SetMode, the mouse calls or its Crop
 * and Watermark parts, and checks the TOverlayPlan handed to the view or the record ApplyTo
 * writes. Mouse input reaches only the tab that Mode names. Crop mode draws handle strokes and no
 * guides, watermark mode draws guides and no handles, and both modes show the line texts.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Printers.h"
#include "effects/EffectsEditorModel.h"

using namespace tellamo;

using namespace tellamo::effects;

namespace {

// Linear search that uses TStroke's own equality, so each expected stroke must match From and To
// exactly.
bool HasStroke(const std::vector<TStroke>& strokes, TStroke s) {
  return std::find(strokes.begin(), strokes.end(), s) != strokes.end();
}

// Every pixel of a stroke, both ends included.
int StrokeLength(const TStroke& s) {
  // Strokes are horizontal or vertical, so the longer span plus one counts the pixels: {0, 46} to
  // {9, 46} gives 9 + 1 = 10.
  return std::max(std::abs(s.To.X - s.From.X), std::abs(s.To.Y - s.From.Y)) + 1;
}

}  // namespace

// The preview is 280 x 250. A 1280 x 720 picture fills its width at scale 280 / 1280 and takes
// 157.5 -> 158 rows, centred from row 46, which makes the Window 0..280 by 46..204.
TEST(EffectsEditor, OpensOnTheCropTabWithTheWholePicture) {
  const TEffectsEditorModel m(1280, 720, FileEffects{}, "DejaVu Sans");
  EXPECT_TRUE(m.HasPicture());
  EXPECT_EQ(m.Mode(), TEditorMode::Crop);
  EXPECT_EQ(m.OriginalSizeText(), "1280X720");
  const TOverlayPlan plan = m.Overlay();
  EXPECT_EQ(plan.Width, 280);
  EXPECT_EQ(plan.Height, 250);
  EXPECT_EQ(plan.Window, (TRectI{0, 46, 280, 204}));
  EXPECT_FALSE(plan.Guides.has_value());
  EXPECT_TRUE(plan.Texts.empty());
}

TEST(EffectsEditor, HandleStrokesSitInsideTheFrame) {
  const TEffectsEditorModel m(1280, 720, FileEffects{}, "DejaVu Sans");
  const std::vector<TStroke> s = m.Overlay().Handles;
  // Two 10-pixel strokes for each of the four corners, plus six 20-pixel strokes: four edge
  // middles and the two arms of the centre cross.
  ASSERT_EQ(s.size(), 14u);
  for (const TStroke& st : s) {
    // Each stroke is axis-aligned and stays within columns 0..279 and rows 46..203, one short of
    // the Window's right and bottom values.
    EXPECT_TRUE(st.From.X == st.To.X || st.From.Y == st.To.Y);
    EXPECT_GE(std::min(st.From.X, st.To.X), 0);
    EXPECT_LE(std::max(st.From.X, st.To.X), 279);
    EXPECT_GE(std::min(st.From.Y, st.To.Y), 46);
    EXPECT_LE(std::max(st.From.Y, st.To.Y), 203);
  }
  // Corners: 10-pixel strokes into the frame; right and bottom edges one pixel inside.
  EXPECT_TRUE(HasStroke(s, {{0, 46}, {9, 46}}));
  EXPECT_TRUE(HasStroke(s, {{0, 46}, {0, 55}}));
  EXPECT_TRUE(HasStroke(s, {{279, 203}, {270, 203}}));
  EXPECT_TRUE(HasStroke(s, {{279, 203}, {279, 194}}));
  EXPECT_TRUE(HasStroke(s, {{279, 46}, {279, 55}}));
  EXPECT_TRUE(HasStroke(s, {{0, 203}, {0, 194}}));
  // Edge middles and the centre cross: 20 pixels.
  EXPECT_TRUE(HasStroke(s, {{130, 46}, {149, 46}}));
  EXPECT_TRUE(HasStroke(s, {{130, 203}, {149, 203}}));
  EXPECT_TRUE(HasStroke(s, {{0, 115}, {0, 134}}));
  EXPECT_TRUE(HasStroke(s, {{279, 115}, {279, 134}}));
  EXPECT_TRUE(HasStroke(s, {{130, 125}, {149, 125}}));
  EXPECT_TRUE(HasStroke(s, {{140, 115}, {140, 134}}));
  // Anything not 10 long counts as a twenty here, so the tally also relies on the exact strokes
  // checked above.
  int tens = 0, twenties = 0;
  for (const TStroke& st : s) (StrokeLength(st) == 10 ? tens : twenties) += 1;
  EXPECT_EQ(tens, 8);
  EXPECT_EQ(twenties, 6);
}

TEST(EffectsEditor, MouseGoesToTheActiveTab) {
  TEffectsEditorModel m(1280, 720, FileEffects{}, "DejaVu Sans");
  // The line is added while the crop is still the whole picture, so it starts a twentieth in, at
  // source (64, 36). That is preview (14, 54), where the vertical guide is hovered below.
  m.Watermark().Add();
  EXPECT_EQ(m.MouseMove({0, 46}, false), TEditorCursor::SizeNWSE);  // top-left handle
  m.MouseDown({0, 46});
  m.MouseMove({100, 100}, true);
  m.MouseUp({100, 100});
  EXPECT_EQ(m.Crop().Frame().Left(), 100);

  EXPECT_EQ(m.Crop().Source(), (TRectI{457, 247, 1280, 720}));  // 100 * 4.571, 54 * 4.571

  // In watermark mode the same press, drag and release catch the line's vertical guide and move
  // only its X.
  m.SetMode(TEditorMode::Watermark);
  EXPECT_EQ(m.MouseMove({14, 150}, false), TEditorCursor::SizeWE);  // the vertical guide
  m.MouseDown({14, 150});
  m.MouseMove({200, 150}, true);
  m.MouseUp({200, 150});
  EXPECT_EQ(m.Crop().Frame().Left(), 100);  // the crop frame did not move
  EXPECT_EQ(m.Crop().Source(), (TRectI{457, 247, 1280, 720}));
  EXPECT_EQ(m.Watermark().Line(0).Position.X, 914);  // 200 * 4.571 on whole source pixels

  const TOverlayPlan plan = m.Overlay();
  EXPECT_TRUE(plan.Handles.empty());
  ASSERT_TRUE(plan.Guides.has_value());
  // The guides follow the line. X is where the drag ended, and Y stays at 46 + 36 * 0.21875 =
  // 53.875 -> 54 because the drag was horizontal.
  EXPECT_EQ(plan.Guides->X, 200);
  EXPECT_EQ(plan.Guides->Y, 54);
  ASSERT_EQ(plan.Texts.size(), 1u);
  // Texts stay in source pixels; the view maps them into the picture's place.
  EXPECT_EQ(plan.Texts[0].TopLeft, (TPoint{914, 36}));
  EXPECT_EQ(plan.View.Left, 0);
  EXPECT_EQ(plan.View.Top, 46);
  EXPECT_DOUBLE_EQ(plan.View.Scale, 280.0 / 1280.0);
  // The Window is now the cropped frame, in preview pixels.
  EXPECT_EQ(plan.Window, (TRectI{100, 100, 280, 204}));

  m.SetMode(TEditorMode::Crop);
  EXPECT_EQ(m.Overlay().Texts.size(), 1u);  // lines show on both tabs
  EXPECT_FALSE(m.Overlay().Guides.has_value());
}

// With no lines, hasWatermarks stays false. The record still gets the full picture size as its
// crop, with hasCrop false.
TEST(EffectsEditor, ApplyWithoutChangesStoresTheFullPictureAndNoLines) {
  const TEffectsEditorModel m(1280, 720, FileEffects{}, "DejaVu Sans");
  FileEffects rec;
  m.ApplyTo(rec);
  EXPECT_FALSE(rec.hasCrop);
  EXPECT_EQ(rec.cropWidth, 1280);
  EXPECT_EQ(rec.cropHeight, 720);
  EXPECT_EQ(rec.cropTopLeft, (TPoint{0, 0}));
  EXPECT_FALSE(rec.hasWatermarks);
  EXPECT_TRUE(rec.lines.empty());
}

// Round trip: the 16:9 preset on 640 x 480 gives 640 x 360. Loading that record must rebuild the
// frame, whose bottom is 20 + 157.5 -> 178, and ApplyTo must then write a record equal to the
// first one.
TEST(EffectsEditor, ReopeningAnEntryRestoresCropAndLines) {
  FileEffects rec;
  {
    TEffectsEditorModel m(640, 480, FileEffects{}, "DejaVu Sans");
    m.Crop().SetPreset(TAspectPreset::Wide16x9);
    m.Watermark().Add();
    m.Watermark().SetText(0, "Tellamo");
    m.ApplyTo(rec);
  }
  ASSERT_TRUE(rec.hasCrop);
  EXPECT_EQ(rec.cropWidth, 640);
  EXPECT_EQ(rec.cropHeight, 360);
  ASSERT_TRUE(rec.hasWatermarks);
  TEffectsEditorModel again(640, 480, rec, "DejaVu Sans");
  EXPECT_EQ(again.Crop().Frame().Bottom(), 178);
  EXPECT_EQ(again.Crop().HeightField().Value, 360);
  ASSERT_EQ(again.Watermark().Count(), 1);
  EXPECT_EQ(again.Watermark().Line(0).Text, "Tellamo");
  FileEffects second;
  again.ApplyTo(second);
  EXPECT_EQ(second, rec);
}

// Without a picture, the size text shows the raw values, the mouse calls change nothing, and
// ApplyTo leaves the stored crop and its handles as they were.
TEST(EffectsEditor, WithoutAPictureApplyKeepsTheStoredCrop) {
  FileEffects rec;
  rec.hasCrop = true;
  rec.cropWidth = 640;
  rec.cropHeight = 360;
  rec.cropTopLeft = {0, 60};
  TEffectsEditorModel m(-1, -1, rec, "DejaVu Sans");
  EXPECT_FALSE(m.HasPicture());
  EXPECT_EQ(m.OriginalSizeText(), "-1X-1");
  EXPECT_TRUE(m.Overlay().Handles.empty());
  m.MouseMove({0, 0}, false);
  m.MouseDown({0, 0});
  m.MouseMove({100, 100}, true);
  m.MouseUp({100, 100});
  FileEffects out = rec;
  m.ApplyTo(out);
  EXPECT_TRUE(out.hasCrop);
  EXPECT_EQ(out.cropWidth, 640);
  EXPECT_EQ(out.cropHeight, 360);
  EXPECT_EQ(out.cropTopLeft, (TPoint{0, 60}));
  EXPECT_EQ(out.cropHandles.topLeft, rec.cropHandles.topLeft);
}

TEST(EffectsEditor, APortraitPictureIsCentredAndCroppedWithinItsColumns) {
  // 720 x 1280: the picture fills the preview's height, columns 70..211.
  TEffectsEditorModel m(720, 1280, FileEffects{}, "DejaVu Sans");
  // Scale 250 / 1280 gives 140.6 -> 141 columns. (280 - 141) / 2 = 69.5 -> 70 places them at
  // 70..211.
  EXPECT_EQ(m.Overlay().Window, (TRectI{70, 0, 211, 250}));
  FileEffects untouched;
  m.ApplyTo(untouched);
  EXPECT_FALSE(untouched.hasCrop);
  EXPECT_EQ(untouched.cropWidth, 720);
  EXPECT_EQ(untouched.cropHeight, 1280);
  EXPECT_EQ(untouched.cropTopLeft, (TPoint{0, 0}));

  m.MouseMove({70, 125}, false);  // left middle handle
  m.MouseDown({70, 125});
  m.MouseMove({0, 125}, true);
  // The drag is clamped at the picture's column 70, not the preview's column 0. Moving on to 100
  // is then 30 preview pixels in.
  EXPECT_EQ(m.Crop().Frame().Left(), 70);  // stops at the picture's left edge
  m.MouseMove({100, 125}, true);
  m.MouseUp({100, 125});
  FileEffects rec;
  m.ApplyTo(rec);
  EXPECT_TRUE(rec.hasCrop);
  EXPECT_EQ(rec.cropTopLeft, (TPoint{154, 0}));  // 30 * 5.12 = 153.6
  EXPECT_LE(rec.cropTopLeft.X + rec.cropWidth, 720);
  EXPECT_EQ(rec.cropHeight, 1280);

  // A new line starts inside the crop: a twentieth of its size in from its top-left.
  m.AddWatermarkLine();
  // The crop is 720 - 154 = 566 wide and 1280 high. 566 / 20 = 28.3 -> 28 and 1280 / 20 = 64.
  EXPECT_EQ(m.Watermark().Line(0).Position, (TPoint{154 + 28, 64}));
  m.ApplyTo(rec);
  // The record keeps both the source position and the matching preview position of each line.
  EXPECT_EQ(rec.lines[0].sourcePos, (TPoint{182, 64}));
  EXPECT_EQ(rec.lines[0].previewPos, (TPoint{106, 12}));  // 70 + 35.5, 12.5: halves to even
}

// In watermark mode with no lines, the plan already has guides. Add places the new line where
// those guides are, so the guides stay put afterwards.
TEST(EffectsEditor, NewLinesAndTheirGuidesStartInsideTheCrop) {
  // Crops of several shapes (odd values too): the guides before the first line and the line
  // that Add makes sit inside the crop, in the source and in the preview.
  const struct {
    int w, h;
    int x, y, cw, ch;
  } cases[] = {{1280, 720, 640, 360, 640, 360}, {640, 480, 161, 121, 99, 77}, {360, 640, 0, 500, 360, 140},
               {1280, 720, 0, 0, 1280, 720}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " crop " << c.cw << "x" << c.ch << "+" << c.x << "+" << c.y);
    FileEffects rec;
    rec.hasCrop = true;
    rec.cropTopLeft = {c.x, c.y};
    rec.cropWidth = c.cw;
    rec.cropHeight = c.ch;
    TEffectsEditorModel m(c.w, c.h, rec, "DejaVu Sans");
    m.SetMode(TEditorMode::Watermark);
    const TOverlayPlan before = m.Overlay();
    ASSERT_TRUE(before.Guides.has_value());
    EXPECT_GE(before.Guides->X, before.Window.Left);
    EXPECT_LT(before.Guides->X, before.Window.Right);
    EXPECT_GE(before.Guides->Y, before.Window.Top);
    EXPECT_LT(before.Guides->Y, before.Window.Bottom);
    m.AddWatermarkLine();
    const TPoint p = m.Watermark().Line(0).Position;
    EXPECT_GE(p.X, c.x);
    EXPECT_LT(p.X, c.x + c.cw);
    EXPECT_GE(p.Y, c.y);
    EXPECT_LT(p.Y, c.y + c.ch);
    const TOverlayPlan after = m.Overlay();
    EXPECT_EQ(after.Guides->X, before.Guides->X);
    EXPECT_EQ(after.Guides->Y, before.Guides->Y);
  }
}

#include <gtest/gtest.h>

#include "Printers.h"
#include "effects/WatermarkModel.h"

using namespace tellamo;

using namespace tellamo::effects;

namespace {

TWatermarkModel Hd720() { return TWatermarkModel(TPreviewGeometry::Make(1280, 720), "DejaVu Sans"); }

WatermarkLine StoredLine(const std::string& text, TPoint x, TPoint rp, int size, uint32_t color) {
  WatermarkLine r;
  r.text = text;
  r.previewPos = x;
  r.sourcePos = rp;
  r.font.Name = "Liberation Serif";
  r.font.Size = size;
  r.font.Color = color;
  r.font.Italic = true;
  return r;
}

}  // namespace

TEST(EffectsWatermarkColor, PickerTextBothWays) {
  struct Case { const char* text; uint32_t rgb; };
  const Case cases[] = {{"$00FFFFFF", 0xFFFFFF}, {"$00000000", 0x000000}, {"$000000FF", 0xFF0000},
                        {"$0000FF00", 0x00FF00}, {"$00FF0000", 0x0000FF}, {"$00123456", 0x563412}};
  for (const Case& c : cases) {
    EXPECT_EQ(ParseColorText(c.text), c.rgb) << c.text;
    EXPECT_EQ(ColorText(c.rgb), c.text);
  }
  // The two digits after "$" are skipped; lower case reads too.
  EXPECT_EQ(ParseColorText("$01abcdef"), 0xEFCDABu);
}

TEST(EffectsWatermarkColor, TextsThatAreNotColoursAreRefused) {
  for (const char* bad : {"", "clNone", "$FFFFFF", "$00GG0000", "00FFFFFF0", "$00FFFFFF0", "$00 FFFFF"})
    EXPECT_FALSE(ParseColorText(bad).has_value()) << bad;
}

TEST(EffectsWatermark, AnEntryWithoutLinesOpensWithDefaults) {
  const TWatermarkModel m = Hd720();
  EXPECT_EQ(m.Count(), 0);
  EXPECT_FALSE(m.HasLines());
  EXPECT_FALSE(m.ControlsEnabled());
  EXPECT_EQ(m.ColorText(), "$00FFFFFF");
  EXPECT_EQ(m.SizeText(), "24");
  EXPECT_EQ(m.FaceText(), "DejaVu Sans");
  EXPECT_FALSE(m.Style(TFontStyle::Bold));
  EXPECT_EQ(m.TrackX(), 91);  // 20 * 4.571
  EXPECT_EQ(m.TrackY(), 0);
  EXPECT_EQ(m.FieldX(), 91);
  EXPECT_EQ(m.MaxX(), 1280);
  EXPECT_EQ(m.MaxY(), 720);
  EXPECT_TRUE(m.TrackInUse());
  EXPECT_TRUE(m.FieldInUse());
  // Guide lines at the new-line anchor, nothing to draw.
  ASSERT_TRUE(m.GuideLines().has_value());
  EXPECT_EQ(m.GuideLines()->X, 20);
  EXPECT_EQ(m.GuideLines()->Y, 46);
  EXPECT_TRUE(m.TextDrawings().empty());
}

TEST(EffectsWatermark, AddCreatesALineFromTheControls) {
  TWatermarkModel m = Hd720();
  m.Add();
  ASSERT_EQ(m.Count(), 1);
  EXPECT_TRUE(m.ControlsEnabled());
  EXPECT_EQ(m.SelectedRow(), 0);
  const TWatermarkLine& line = m.Line(0);
  EXPECT_EQ(line.Text, "");
  EXPECT_EQ(line.Anchor, (TPoint{20, 46}));
  EXPECT_EQ(line.Font.Size, 5);  // 24 / 4.571 = 5.25
  EXPECT_EQ(line.Font.Color, 0xFFFFFFu);
  EXPECT_EQ(line.Font.Name, "DejaVu Sans");
  EXPECT_TRUE(line.Shown);

  FileEffects rec;
  m.ApplyTo(rec);
  EXPECT_TRUE(rec.hasWatermarks);
  ASSERT_EQ(rec.lines.size(), 1u);
  EXPECT_EQ(rec.lines[0].previewPos, (TPoint{20, 46}));
  EXPECT_EQ(rec.lines[0].sourcePos, (TPoint{91, 0}));
  EXPECT_EQ(rec.lines[0].font.Size, 5);
}

TEST(EffectsWatermark, SizeIsStoredInPreviewPoints) {
  TWatermarkModel m = Hd720();
  m.Add();
  ASSERT_TRUE(m.SetSizeText("36"));
  EXPECT_EQ(m.Line(0).Font.Size, 8);  // 36 / 4.571 = 7.875
  m.Add();
  m.Select(0);
  EXPECT_EQ(m.SizeText(), "37");  // 8 * 4.571 = 36.57
  EXPECT_FALSE(m.SetSizeText("abc"));
  EXPECT_FALSE(m.SetSizeText("0"));
  EXPECT_EQ(m.Line(0).Font.Size, 8);
  EXPECT_EQ(m.SizeText(), "37");
}

TEST(EffectsWatermark, SmallSizesOnLargeVideosKeepOnePoint) {
  TWatermarkModel m(TPreviewGeometry::Make(3840, 2160), "DejaVu Sans");
  m.SetSizeText("6");  // 6 / 13.7 would round to 0
  m.Add();
  EXPECT_EQ(m.Line(0).Font.Size, 1);
}

TEST(EffectsWatermark, FontControlsChangeTheSelectedLine) {
  TWatermarkModel m = Hd720();
  m.Add();
  m.Add();
  m.Select(0);
  m.SetFace("Liberation Mono");
  EXPECT_TRUE(m.SetColorText("$000000FF"));
  m.SetStyle(TFontStyle::Bold, true);
  m.SetStyle(TFontStyle::StrikeOut, true);
  m.SetStyle(TFontStyle::StrikeOut, false);
  const TFontValue& f = m.Line(0).Font;
  EXPECT_EQ(f.Name, "Liberation Mono");
  EXPECT_EQ(f.Color, 0xFF0000u);
  EXPECT_TRUE(f.Bold);
  EXPECT_FALSE(f.StrikeOut);
  // The other line is untouched.
  EXPECT_EQ(m.Line(1).Font.Name, "DejaVu Sans");
  EXPECT_FALSE(m.Line(1).Font.Bold);
  // A text that is not a colour leaves the line's colour.
  EXPECT_FALSE(m.SetColorText("clNone"));
  EXPECT_EQ(m.Line(0).Font.Color, 0xFF0000u);
  // Selecting shows the line's font.
  m.Select(1);
  EXPECT_FALSE(m.Style(TFontStyle::Bold));
  EXPECT_EQ(m.ColorText(), "$00FFFFFF");
  m.Select(0);
  EXPECT_TRUE(m.Style(TFontStyle::Bold));
  EXPECT_EQ(m.ColorText(), "$000000FF");
  EXPECT_EQ(m.FaceText(), "Liberation Mono");
}

TEST(EffectsWatermark, DeleteSelectsTheRowThatTakesItsPlace) {
  TWatermarkModel m = Hd720();
  for (const char* t : {"a", "b", "c"}) {
    m.Add();
    m.SetText(m.SelectedRow(), t);
  }
  m.Select(1);
  m.Delete();
  ASSERT_EQ(m.Count(), 2);
  EXPECT_EQ(m.Line(0).Text, "a");
  EXPECT_EQ(m.Line(1).Text, "c");
  EXPECT_EQ(m.SelectedRow(), 1);
  m.Delete();  // the last row: the new last row is selected
  ASSERT_EQ(m.Count(), 1);
  EXPECT_EQ(m.SelectedRow(), 0);
  EXPECT_EQ(m.Line(0).Text, "a");
}

TEST(EffectsWatermark, DeletingTheOnlyLineResetsTheTab) {
  TWatermarkModel m = Hd720();
  m.Add();
  m.ChangeTrackX(640);  // anchors follow track bar changes
  m.Delete();
  EXPECT_EQ(m.Count(), 0);
  EXPECT_FALSE(m.HasLines());
  EXPECT_FALSE(m.ControlsEnabled());
  EXPECT_EQ(m.GuideLines()->X, 20);
  m.Delete();  // nothing selected: nothing happens
  EXPECT_EQ(m.Count(), 0);
  FileEffects rec;
  rec.hasWatermarks = true;
  rec.lines.resize(2);
  m.ApplyTo(rec);
  EXPECT_FALSE(rec.hasWatermarks);
  EXPECT_TRUE(rec.lines.empty());
  // A new line starts at the new-line anchor again.
  m.Add();
  EXPECT_EQ(m.Line(0).Anchor, (TPoint{20, 46}));
}

TEST(EffectsWatermark, FontChangesWithoutLinesChangeOnlyTheControls) {
  TWatermarkModel m = Hd720();
  m.SetStyle(TFontStyle::Italic, true);
  m.SetSizeText("48");
  m.SetColorText("$0000FF00");
  m.Add();  // the controls' state becomes the new line's font
  EXPECT_TRUE(m.Line(0).Font.Italic);
  EXPECT_EQ(m.Line(0).Font.Size, 10);  // 48 / 4.571 = 10.5 -> 10
  EXPECT_EQ(m.Line(0).Font.Color, 0x00FF00u);
}

TEST(EffectsWatermark, TheCheckBoxOnlyAffectsThePreview) {
  TWatermarkModel m = Hd720();
  m.Add();
  m.SetText(0, "first");
  m.Add();
  m.SetText(1, "second");
  m.ChangeTrackX(640);
  m.SetShown(1, false);
  const auto drawn = m.TextDrawings();
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn[0].Text, "first");
  EXPECT_EQ(drawn[0].TopLeft, (TPoint{23, 47}));  // anchor + (3, 1)
  EXPECT_FALSE(m.GuideLines().has_value());      // the selected line is hidden
  FileEffects rec;
  m.ApplyTo(rec);
  ASSERT_EQ(rec.lines.size(), 2u);
  EXPECT_EQ(rec.lines[1].text, "second");
  EXPECT_EQ(rec.lines[1].previewPos, (TPoint{140, 46}));
  EXPECT_EQ(rec.lines[1].sourcePos, (TPoint{640, 0}));
}

TEST(EffectsWatermark, TrackBarsAndFieldsFollowEachOther) {
  TWatermarkModel m = Hd720();
  m.Add();
  // Right after opening both flags are set: neither control updates the other.
  m.ChangeFieldX(100);
  EXPECT_EQ(m.TrackX(), 91);
  EXPECT_EQ(m.Line(0).Anchor.X, 20);

  m.PressTrack();
  EXPECT_TRUE(m.TrackInUse());
  EXPECT_FALSE(m.FieldInUse());
  m.ChangeTrackX(640);
  EXPECT_EQ(m.Line(0).Anchor.X, 140);
  EXPECT_EQ(m.FieldX(), 640);
  m.ChangeTrackY(360);
  EXPECT_EQ(m.Line(0).Anchor.Y, 125);  // 78.75 -> 79, + 46
  EXPECT_EQ(m.FieldY(), 360);
  m.ChangeFieldX(10);  // while the track bar is held the field does not drive it
  EXPECT_EQ(m.TrackX(), 640);
  m.ReleaseTrack();
  EXPECT_FALSE(m.TrackInUse());

  m.FocusField();
  EXPECT_TRUE(m.FieldInUse());
  EXPECT_FALSE(m.TrackInUse());
  m.ChangeFieldX(320);
  EXPECT_EQ(m.TrackX(), 320);
  EXPECT_EQ(m.Line(0).Anchor.X, 70);
  m.ChangeFieldY(720);
  EXPECT_EQ(m.TrackY(), 720);
  EXPECT_EQ(m.Line(0).Anchor.Y, 203);  // 720 / 4.5714288f = 157.49999 -> 157, + 46
  m.ChangeFieldY(5000);
  EXPECT_EQ(m.FieldY(), 720);
  m.UnfocusField();
  EXPECT_FALSE(m.FieldInUse());
}

TEST(EffectsWatermark, SelectingShowsTheLinesPositionWithoutMovingIt) {
  TWatermarkModel m(TPreviewGeometry::Make(160, 120), "DejaVu Sans");  // previewScale 0.571
  m.Add();
  m.Add();
  m.PressTrack();
  m.ChangeTrackX(100);
  const TPoint a1 = m.Line(1).Anchor;
  m.Select(0);
  EXPECT_EQ(m.TrackX(), m.Geometry().SourceX(m.Line(0).Anchor.X));
  m.Select(1);
  EXPECT_EQ(m.Line(1).Anchor, a1);
  EXPECT_EQ(m.Line(0).Anchor, (TPoint{20, m.Geometry().pictureTop}));
}

TEST(EffectsWatermark, HoverCursorsAroundTheSelectedAnchor) {
  TWatermarkModel m = Hd720();
  EXPECT_EQ(m.Hover({20, 46}), TEditorCursor::Default);  // no rows
  m.Add();
  struct Case { TPoint p; TEditorCursor c; };
  const Case cases[] = {
      {{20, 46}, TEditorCursor::SizeNWSE}, {{21, 45}, TEditorCursor::SizeNWSE},
      {{19, 47}, TEditorCursor::SizeNWSE}, {{21, 100}, TEditorCursor::SizeWE},
      {{19, 0}, TEditorCursor::SizeWE},    {{100, 45}, TEditorCursor::SizeNS},
      {{22, 47}, TEditorCursor::SizeNS},   {{22, 48}, TEditorCursor::Default},
      {{100, 100}, TEditorCursor::Default},
  };
  for (const Case& c : cases) EXPECT_EQ(m.Hover(c.p), c.c) << c.p.X << "," << c.p.Y;
}

TEST(EffectsWatermark, DraggingTheVerticalGuidePastTheBorder) {
  TWatermarkModel m = Hd720();
  m.Add();
  ASSERT_EQ(m.Hover({20, 100}), TEditorCursor::SizeWE);
  m.Drag({400, 100});
  EXPECT_EQ(m.TrackX(), 1275);  // (280 - 1) * 4.571 = 1275.4
  EXPECT_EQ(m.FieldX(), 1275);
  EXPECT_EQ(m.Line(0).Anchor, (TPoint{279, 46}));
  m.Drag({-40, 300});  // the y of a horizontal drag does not matter
  EXPECT_EQ(m.TrackX(), 0);
  EXPECT_EQ(m.Line(0).Anchor, (TPoint{0, 46}));
}

TEST(EffectsWatermark, DraggingTheHorizontalGuideStaysOnThePicture) {
  TWatermarkModel m = Hd720();
  m.Add();
  ASSERT_EQ(m.Hover({200, 46}), TEditorCursor::SizeNS);
  m.Drag({200, 125});
  EXPECT_EQ(m.TrackY(), 361);  // 79 * 4.571
  EXPECT_EQ(m.FieldY(), 361);
  EXPECT_EQ(m.Line(0).Anchor, (TPoint{20, 125}));
  m.Drag({200, 0});
  EXPECT_EQ(m.TrackY(), 0);
  EXPECT_EQ(m.Line(0).Anchor.Y, 46);
  m.Drag({200, 249});
  EXPECT_EQ(m.TrackY(), 720);
  EXPECT_EQ(m.Line(0).Anchor.Y, 203);  // previewScale is a 32-bit float: 157.49999 -> 157
}

TEST(EffectsWatermark, DiagonalDragMovesBothGuides) {
  TWatermarkModel m = Hd720();
  m.Add();
  ASSERT_EQ(m.Hover({20, 46}), TEditorCursor::SizeNWSE);
  m.Drag({140, 125});
  EXPECT_EQ(m.Line(0).Anchor, (TPoint{140, 125}));
  EXPECT_EQ(m.TrackX(), 640);
  EXPECT_EQ(m.TrackY(), 361);
  ASSERT_TRUE(m.GuideLines().has_value());
  EXPECT_EQ(m.GuideLines()->X, 140);
  EXPECT_EQ(m.GuideLines()->Y, 125);
}

TEST(EffectsWatermark, ReopeningShowsTheStoredLines) {
  FileEffects rec;
  rec.hasWatermarks = true;
  rec.lines.push_back(StoredLine("one", {20, 46}, {91, 0}, 5, 0xFF0000));
  rec.lines.push_back(StoredLine("two", {140, 125}, {640, 361}, 8, 0x0000FF));
  TWatermarkModel m = Hd720();
  m.Load(rec);
  ASSERT_EQ(m.Count(), 2);
  EXPECT_TRUE(m.ControlsEnabled());
  EXPECT_EQ(m.SelectedRow(), 1);
  EXPECT_EQ(m.Line(0).Text, "one");
  EXPECT_EQ(m.Line(1).Anchor, (TPoint{140, 125}));
  EXPECT_TRUE(m.Line(0).Shown);
  EXPECT_TRUE(m.Line(1).Shown);
  EXPECT_EQ(m.TrackX(), 640);
  EXPECT_EQ(m.TrackY(), 361);
  EXPECT_EQ(m.FieldX(), 640);
  EXPECT_EQ(m.SizeText(), "37");
  EXPECT_EQ(m.ColorText(), "$00FF0000");
  EXPECT_EQ(m.FaceText(), "Liberation Serif");
  EXPECT_TRUE(m.Style(TFontStyle::Italic));
  EXPECT_TRUE(m.TrackInUse());
  EXPECT_TRUE(m.FieldInUse());

  // Applying again without changes gives back the same lines.
  FileEffects again;
  m.ApplyTo(again);
  EXPECT_EQ(again.lines, rec.lines);
  EXPECT_TRUE(again.hasWatermarks);
}

TEST(EffectsWatermark, TextColumnIsEditableOnlyBetweenDoubleClickAndEditEnd) {
  TWatermarkModel m = Hd720();
  m.Add();
  EXPECT_FALSE(m.TextEditable());
  m.BeginTextEdit();
  EXPECT_TRUE(m.TextEditable());
  m.SetText(0, "T");
  m.SetText(0, "Te");
  m.EndTextEdit();
  EXPECT_FALSE(m.TextEditable());
  EXPECT_EQ(m.Line(0).Text, "Te");
  EXPECT_EQ(m.TextDrawings().at(0).Text, "Te");
  m.SetText(5, "ignored");  // no such row
  EXPECT_EQ(m.Count(), 1);
}

/*
 * Drives TWatermarkModel, the editing state behind the watermark tab, over a 1280x720 picture in
 * the preview. The tests cover the font and colour controls, adding, selecting and deleting lines,
 * the paired track bars and number fields, hovering over and dragging the guide lines, and loading
 * from and applying to a FileEffects record. Each line keeps a source Position, and Anchor gives
 * that point in preview pixels through the 4.571 scale and the picture's top offset of 46. The
 * controls mirror the selected line; with no lines they hold the font a new line starts with.
 */
#include <gtest/gtest.h>

#include "Printers.h"
#include "effects/WatermarkModel.h"

using namespace tellamo;

using namespace tellamo::effects;

namespace {

// Every test that uses this starts from the same geometry, so the preview and source numbers below
// can be checked with scale 4.571 and picture top 46.
TWatermarkModel Hd720() { return TWatermarkModel(TPreviewGeometry::Make(1280, 720), "DejaVu Sans"); }

// Builds a line as a stored entry holds it, with both positions given and an italic serif font, so
// that reopening is checked against values other than the defaults.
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

// ParseColorText and ColorText are inverses on a '#' followed by six hex digits.
TEST(EffectsWatermarkColor, HashTextBothWays) {
  struct Case { const char* text; uint32_t rgb; };
  const Case cases[] = {{"#FFFFFF", 0xFFFFFF}, {"#000000", 0x000000}, {"#FF0000", 0xFF0000},
                        {"#00FF00", 0x00FF00}, {"#0000FF", 0x0000FF}, {"#123456", 0x123456}};
  for (const Case& c : cases) {
    EXPECT_EQ(ParseColorText(c.text), c.rgb) << c.text;
    EXPECT_EQ(ColorText(c.rgb), c.text);
  }
  // Lower case reads too; only the colour's 24 bits are shown.
  EXPECT_EQ(ParseColorText("#abcdef"), 0xABCDEFu);
  // ColorText masks off the top byte, so 0xFF there does not show.
  EXPECT_EQ(ColorText(0xFF123456), "#123456");
}

TEST(EffectsWatermarkColor, TextsThatAreNotColoursAreRefused) {
  // Refused inputs are empty text, a name, a '$' prefix, five or seven digits, non-hex digits, a
  // missing '#', and a space or sign among the digits. Each one gives an empty optional.
  for (const char* bad : {"", "clNone", "$00FFFFFF", "#FFFFF", "#GG0000", "FFFFFF", "#FFFFFF0", "# FFFFF", "#-12345"})
    EXPECT_FALSE(ParseColorText(bad).has_value()) << bad;
}

TEST(EffectsWatermark, AnEntryWithoutLinesOpensWithDefaults) {
  const TWatermarkModel m = Hd720();
  EXPECT_EQ(m.Count(), 0);
  EXPECT_FALSE(m.HasLines());
  EXPECT_FALSE(m.ControlsEnabled());
  EXPECT_EQ(m.ColorText(), "#FFFFFF");
  EXPECT_EQ(m.SizeText(), "24");
  EXPECT_EQ(m.FaceText(), "DejaVu Sans");
  EXPECT_FALSE(m.Style(TFontStyle::Bold));
  EXPECT_EQ(m.TrackX(), 64);  // 1280 / 20
  EXPECT_EQ(m.TrackY(), 36);  // 720 / 20
  EXPECT_EQ(m.FieldX(), 64);
  EXPECT_EQ(m.MaxX(), 1280);
  EXPECT_EQ(m.MaxY(), 720);
  // Both in-use flags start set. This keeps the track bars and the fields from updating each other
  // until one of them is pressed or focused.
  EXPECT_TRUE(m.TrackInUse());
  EXPECT_TRUE(m.FieldInUse());
  // Guide lines where a new line would start: (64, 36) is preview (14, 46 + 8); nothing to draw.
  ASSERT_TRUE(m.GuideLines().has_value());
  EXPECT_EQ(m.GuideLines()->X, 14);
  EXPECT_EQ(m.GuideLines()->Y, 54);
  // TextDrawings holds only lines, so it stays empty until Add.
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
  // Add with no visible area starts the line a twentieth of the source size in from the top-left.
  EXPECT_EQ(line.Position, (TPoint{64, 36}));
  EXPECT_EQ(m.Anchor(0), (TPoint{14, 54}));
  EXPECT_EQ(line.Font.Size, 24);  // pixels of the video, as the size box says
  EXPECT_EQ(line.Font.Color, 0xFFFFFFu);
  EXPECT_EQ(line.Font.Name, "DejaVu Sans");
  EXPECT_TRUE(line.Shown);

  // ApplyTo writes each line back with both its preview anchor and its source position.
  FileEffects rec;
  m.ApplyTo(rec);
  EXPECT_TRUE(rec.hasWatermarks);
  ASSERT_EQ(rec.lines.size(), 1u);
  EXPECT_EQ(rec.lines[0].previewPos, (TPoint{14, 54}));
  EXPECT_EQ(rec.lines[0].sourcePos, (TPoint{64, 36}));
  EXPECT_EQ(rec.lines[0].font.Size, 24);
}

TEST(EffectsWatermark, NewLinesStartInsideTheVisibleArea) {
  TWatermarkModel m = Hd720();
  // The areas are the whole picture, its lower-right quarter, a narrow strip near the top-right
  // and a thin one at the bottom-left. Each new line must fall inside its own area.
  const TRectI visible[] = {{0, 0, 1280, 720}, {640, 360, 1280, 720}, {1001, 3, 1279, 101}, {0, 700, 40, 720}};
  for (const TRectI& v : visible) {
    m.Add(v);
    const TPoint p = m.Line(m.SelectedRow()).Position;
    EXPECT_GE(p.X, v.Left);
    EXPECT_LT(p.X, v.Right);
    EXPECT_GE(p.Y, v.Top);
    EXPECT_LT(p.Y, v.Bottom);
    // The position controls show where it is.
    EXPECT_EQ(m.TrackX(), p.X);
    EXPECT_EQ(m.TrackY(), p.Y);
  }
  // For the second area, 640 + 640 / 20 = 672 and 360 + 360 / 20 = 378.
  EXPECT_EQ(m.Line(1).Position, (TPoint{672, 378}));  // a twentieth in from the crop's corner
}

TEST(EffectsWatermark, SizesAreTakenAsTyped) {
  // Sizes are pixels of the video, whatever the preview's scale: nothing snaps (48 once came
  // back as 46 and 30 as 32).
  for (auto [w, h] : {std::pair{1280, 720}, std::pair{3840, 2160}, std::pair{176, 144}}) {
    // These three sizes give preview scales from 0.63 (176 / 280) to 13.7 (3840 / 280), and the
    // typed size must come back unchanged at each.
    TWatermarkModel m(TPreviewGeometry::Make(w, h), "DejaVu Sans");
    m.Add();
    m.Add();
    for (const char* typed : {"48", "30", "1", "999", "37", "6"}) {
      m.Select(0);
      ASSERT_TRUE(m.SetSizeText(typed)) << typed;
      EXPECT_EQ(m.Line(0).Font.Size, std::stoi(typed));
      // Selecting another row and then this one again reloads the size box from the stored line.
      m.Select(1);
      m.Select(0);  // shown again as stored
      EXPECT_EQ(m.SizeText(), typed);
    }
    // Accepted sizes are whole numbers from 1 to 999. Zero, 1000, fractions, signs, inner spaces
    // and empty text are refused, and the line keeps its last size, 6.
    for (const char* bad : {"abc", "0", "1000", "", "12.5", "-3", "4 8"}) {
      EXPECT_FALSE(m.SetSizeText(bad)) << bad;
      EXPECT_EQ(m.Line(0).Font.Size, 6);
    }
  }
}

TEST(EffectsWatermark, FontControlsChangeTheSelectedLine) {
  TWatermarkModel m = Hd720();
  m.Add();
  m.Add();
  m.Select(0);
  // SetFace, SetColorText and SetStyle act on the selected row only.
  m.SetFace("Liberation Mono");
  EXPECT_TRUE(m.SetColorText("#FF0000"));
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
  EXPECT_EQ(m.ColorText(), "#FFFFFF");
  m.Select(0);
  EXPECT_TRUE(m.Style(TFontStyle::Bold));
  EXPECT_EQ(m.ColorText(), "#FF0000");
  EXPECT_EQ(m.FaceText(), "Liberation Mono");
}

TEST(EffectsWatermark, DeleteSelectsTheRowThatTakesItsPlace) {
  TWatermarkModel m = Hd720();
  // The texts a, b and c make the row order visible after a delete.
  for (const char* t : {"a", "b", "c"}) {
    m.Add();
    m.SetText(m.SelectedRow(), t);
  }
  m.Select(1);
  // Deleting row 1 moves "c" into index 1, and the selection stays on that index.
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
  // Moving the line first shows that after the last delete the guide falls back to the new-line
  // position, not to the moved one.
  m.ChangeTrackX(640);  // anchors follow track bar changes
  m.Delete();
  EXPECT_EQ(m.Count(), 0);
  EXPECT_FALSE(m.HasLines());
  EXPECT_FALSE(m.ControlsEnabled());
  EXPECT_EQ(m.GuideLines()->X, 14);
  m.Delete();  // nothing selected: nothing happens
  EXPECT_EQ(m.Count(), 0);
  FileEffects rec;
  rec.hasWatermarks = true;
  // The record starts with stale lines and its flag set, and ApplyTo with no lines clears both.
  rec.lines.resize(2);
  m.ApplyTo(rec);
  EXPECT_FALSE(rec.hasWatermarks);
  EXPECT_TRUE(rec.lines.empty());
  // A new line starts at the new-line position again.
  m.Add();
  EXPECT_EQ(m.Line(0).Position, (TPoint{64, 36}));
}

TEST(EffectsWatermark, FontChangesWithoutLinesChangeOnlyTheControls) {
  TWatermarkModel m = Hd720();
  // With no lines these calls change only the controls, and the next Add picks them up.
  m.SetStyle(TFontStyle::Italic, true);
  m.SetSizeText("48");
  m.SetColorText("#00FF00");
  m.Add();  // the controls' state becomes the new line's font
  EXPECT_TRUE(m.Line(0).Font.Italic);
  EXPECT_EQ(m.Line(0).Font.Size, 48);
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
  EXPECT_EQ(drawn[0].TopLeft, (TPoint{64, 36}));  // the line's source position
  EXPECT_FALSE(m.GuideLines().has_value());      // the selected line is hidden
  FileEffects rec;
  m.ApplyTo(rec);
  ASSERT_EQ(rec.lines.size(), 2u);
  EXPECT_EQ(rec.lines[1].text, "second");
  // The moved line's anchor x is 640 / 4.571 = 140, and its y stays at 54.
  EXPECT_EQ(rec.lines[1].previewPos, (TPoint{140, 54}));
  EXPECT_EQ(rec.lines[1].sourcePos, (TPoint{640, 36}));
}

TEST(EffectsWatermark, TrackBarsAndFieldsFollowEachOther) {
  TWatermarkModel m = Hd720();
  m.Add();
  // Right after opening both flags are set: neither control updates the other.
  m.ChangeFieldX(100);
  EXPECT_EQ(m.TrackX(), 64);
  EXPECT_EQ(m.Line(0).Position.X, 64);

  // PressTrack makes the track bar the driver: its changes move the line, its anchor and the
  // field. Field changes are ignored until ReleaseTrack.
  m.PressTrack();
  EXPECT_TRUE(m.TrackInUse());
  EXPECT_FALSE(m.FieldInUse());
  m.ChangeTrackX(640);
  EXPECT_EQ(m.Line(0).Position.X, 640);
  EXPECT_EQ(m.Anchor(0).X, 140);
  EXPECT_EQ(m.FieldX(), 640);
  m.ChangeTrackY(360);
  EXPECT_EQ(m.Line(0).Position.Y, 360);
  EXPECT_EQ(m.Anchor(0).Y, 125);  // 78.75 -> 79, + 46
  EXPECT_EQ(m.FieldY(), 360);
  m.ChangeFieldX(10);  // while the track bar is held the field does not drive it
  EXPECT_EQ(m.TrackX(), 640);
  m.ReleaseTrack();
  EXPECT_FALSE(m.TrackInUse());

  // FocusField swaps the roles, so field changes now move the track bar and the line.
  m.FocusField();
  EXPECT_TRUE(m.FieldInUse());
  EXPECT_FALSE(m.TrackInUse());
  m.ChangeFieldX(320);
  EXPECT_EQ(m.TrackX(), 320);
  EXPECT_EQ(m.Line(0).Position.X, 320);
  m.ChangeFieldY(719);
  EXPECT_EQ(m.TrackY(), 719);
  EXPECT_EQ(m.Line(0).Position.Y, 719);
  // The field clamps to the source size, so 5000 shows as the height, 720.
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
  const TPoint p1 = m.Line(1).Position;
  EXPECT_EQ(p1.X, 100);
  m.Select(0);
  EXPECT_EQ(m.TrackX(), m.Line(0).Position.X);
  m.Select(1);
  EXPECT_EQ(m.Line(1).Position, p1);
  EXPECT_EQ(m.Line(0).Position, (TPoint{8, 6}));
}

TEST(EffectsWatermark, HoverCursorsAroundTheSelectedAnchor) {
  TWatermarkModel m = Hd720();
  EXPECT_EQ(m.Hover({14, 54}), TEditorCursor::Default);  // no rows
  m.Add();  // at preview (14, 54)
  struct Case { TPoint p; TEditorCursor c; };
  // A point within one preview pixel of both guides gets the diagonal cursor. Within one pixel of
  // only the vertical guide (x 14) it gets the east-west cursor, and within one pixel of only the
  // horizontal guide (y 54) the north-south cursor. Two pixels off both gives Default.
  const Case cases[] = {
      {{14, 54}, TEditorCursor::SizeNWSE}, {{15, 53}, TEditorCursor::SizeNWSE},
      {{13, 55}, TEditorCursor::SizeNWSE}, {{15, 100}, TEditorCursor::SizeWE},
      {{13, 0}, TEditorCursor::SizeWE},    {{100, 53}, TEditorCursor::SizeNS},
      {{16, 55}, TEditorCursor::SizeNS},   {{16, 56}, TEditorCursor::Default},
      {{100, 100}, TEditorCursor::Default},
  };
  for (const Case& c : cases) EXPECT_EQ(m.Hover(c.p), c.c) << c.p.X << "," << c.p.Y;
}

TEST(EffectsWatermark, DraggingTheVerticalGuidePastTheBorder) {
  TWatermarkModel m = Hd720();
  m.Add();
  ASSERT_EQ(m.Hover({14, 100}), TEditorCursor::SizeWE);
  // Drag moves the guide that Hover picked. An x beyond the picture's edges clamps to them, which
  // is 0 and 1280 in source pixels.
  m.Drag({200, 100});
  EXPECT_EQ(m.TrackX(), 914);  // 200 * 4.571 = 914.3: a whole source pixel
  EXPECT_EQ(m.Line(0).Position, (TPoint{914, 36}));
  m.Drag({400, 100});  // past the border: the picture's right edge
  EXPECT_EQ(m.TrackX(), 1280);
  EXPECT_EQ(m.FieldX(), 1280);
  EXPECT_EQ(m.Anchor(0), (TPoint{280, 54}));
  m.Drag({-40, 300});  // the y of a horizontal drag does not matter
  EXPECT_EQ(m.TrackX(), 0);
  EXPECT_EQ(m.Line(0).Position, (TPoint{0, 36}));
}

TEST(EffectsWatermark, DraggingTheHorizontalGuideStaysOnThePicture) {
  TWatermarkModel m = Hd720();
  m.Add();
  ASSERT_EQ(m.Hover({200, 54}), TEditorCursor::SizeNS);
  // (125 - 46) * 4.571 = 361.1 gives 361, because y is measured from the picture's top, not the
  // preview's.
  m.Drag({200, 125});
  EXPECT_EQ(m.TrackY(), 361);  // 79 * 4.571
  EXPECT_EQ(m.FieldY(), 361);
  EXPECT_EQ(m.Line(0).Position, (TPoint{64, 361}));
  EXPECT_EQ(m.Anchor(0), (TPoint{14, 125}));
  // Rows 0 and 249 lie above and below the picture (rows 46 to 204), so they clamp to the source's
  // top, 0, and its bottom, 720.
  m.Drag({200, 0});
  EXPECT_EQ(m.TrackY(), 0);
  EXPECT_EQ(m.Anchor(0).Y, 46);
  m.Drag({200, 249});
  EXPECT_EQ(m.TrackY(), 720);
  EXPECT_EQ(m.Anchor(0).Y, 204);
}

TEST(EffectsWatermark, DiagonalDragMovesBothGuides) {
  TWatermarkModel m = Hd720();
  m.Add();
  ASSERT_EQ(m.Hover({14, 54}), TEditorCursor::SizeNWSE);
  // 140 * 4.571 = 640 exactly, and the y gives the same 361 as the horizontal drag.
  m.Drag({140, 125});
  EXPECT_EQ(m.Anchor(0), (TPoint{140, 125}));
  EXPECT_EQ(m.TrackX(), 640);
  EXPECT_EQ(m.TrackY(), 361);
  ASSERT_TRUE(m.GuideLines().has_value());
  EXPECT_EQ(m.GuideLines()->X, 140);
  EXPECT_EQ(m.GuideLines()->Y, 125);
}

TEST(EffectsWatermark, ReopeningShowsTheStoredLines) {
  FileEffects rec;
  rec.hasWatermarks = true;
  // The stored preview positions agree with the source ones: 91 / 4.571 = 19.9 gives 20, and (640,
  // 361) gives (140, 125).
  rec.lines.push_back(StoredLine("one", {20, 46}, {91, 0}, 5, 0xFF0000));
  rec.lines.push_back(StoredLine("two", {140, 125}, {640, 361}, 8, 0x0000FF));
  TWatermarkModel m = Hd720();
  m.Load(rec);
  ASSERT_EQ(m.Count(), 2);
  EXPECT_TRUE(m.ControlsEnabled());
  // Load selects the last row, and the controls show that row's position and font.
  EXPECT_EQ(m.SelectedRow(), 1);
  EXPECT_EQ(m.Line(0).Text, "one");
  EXPECT_EQ(m.Line(1).Position, (TPoint{640, 361}));
  EXPECT_EQ(m.Anchor(1), (TPoint{140, 125}));
  EXPECT_TRUE(m.Line(0).Shown);
  EXPECT_TRUE(m.Line(1).Shown);
  EXPECT_EQ(m.TrackX(), 640);
  EXPECT_EQ(m.TrackY(), 361);
  EXPECT_EQ(m.FieldX(), 640);
  EXPECT_EQ(m.SizeText(), "8");  // the stored pixel height, as it is
  EXPECT_EQ(m.ColorText(), "#0000FF");
  EXPECT_EQ(m.FaceText(), "Liberation Serif");
  EXPECT_TRUE(m.Style(TFontStyle::Italic));
  // Both in-use flags are set, as they are after opening an entry without lines.
  EXPECT_TRUE(m.TrackInUse());
  EXPECT_TRUE(m.FieldInUse());

  // Applying again without changes gives back the same lines.
  FileEffects again;
  m.ApplyTo(again);
  // Comparing whole line records checks that Load followed by ApplyTo gives back the text, both
  // positions and the font.
  EXPECT_EQ(again.lines, rec.lines);
  EXPECT_TRUE(again.hasWatermarks);
}

TEST(EffectsWatermark, TextColumnIsEditableOnlyBetweenDoubleClickAndEditEnd) {
  TWatermarkModel m = Hd720();
  m.Add();
  // TextEditable only tracks the state between BeginTextEdit and EndTextEdit. SetText changes the
  // line either way, as the other tests call it with no edit begun.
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

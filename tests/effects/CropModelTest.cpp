#include <gtest/gtest.h>

#include "Printers.h"
#include "effects/CropModel.h"

using namespace tellamo;

using namespace tellamo::effects;

namespace {

using H = TCropHandle;

TCropModel Hd720() { return TCropModel(TPreviewGeometry::Make(1280, 720)); }

// A drag of the handle under `from` to `to`, as the dialog sends it.
void DragHandle(TCropModel& m, TPoint from, TPoint to) {
  m.Hover(from);
  m.Press(from);
  m.Drag(to);
  m.Release();
}

struct Edges { int L, T, R, B; };
Edges EdgesOf(const TCropModel& m) {
  const TCropFrame& f = m.Frame();
  return {f.Left(), f.Top(), f.Right(), f.Bottom()};
}
void ExpectEdges(const TCropModel& m, Edges e) {
  const Edges got = EdgesOf(m);
  EXPECT_EQ(got.L, e.L);
  EXPECT_EQ(got.T, e.T);
  EXPECT_EQ(got.R, e.R);
  EXPECT_EQ(got.B, e.B);
}

// The nine points always form a frame: shared columns and rows, middles between the edges.
void ExpectConsistent(const TCropFrame& f) {
  EXPECT_EQ(f.middleLeft.X, f.topLeft.X);
  EXPECT_EQ(f.bottomLeft.X, f.topLeft.X);
  EXPECT_EQ(f.middleRight.X, f.topRight.X);
  EXPECT_EQ(f.bottomRight.X, f.topRight.X);
  EXPECT_EQ(f.topMiddle.Y, f.topLeft.Y);
  EXPECT_EQ(f.topRight.Y, f.topLeft.Y);
  EXPECT_EQ(f.bottomMiddle.Y, f.bottomLeft.Y);
  EXPECT_EQ(f.bottomRight.Y, f.bottomLeft.Y);
  EXPECT_EQ(f.centre.X, f.topMiddle.X);
  EXPECT_EQ(f.bottomMiddle.X, f.topMiddle.X);
  EXPECT_EQ(f.centre.Y, f.middleLeft.Y);
  EXPECT_EQ(f.middleRight.Y, f.middleLeft.Y);
  EXPECT_LE(std::abs(2 * f.topMiddle.X - (f.topLeft.X + f.topRight.X)), 1);
  EXPECT_LE(std::abs(2 * f.middleLeft.Y - (f.topLeft.Y + f.bottomLeft.Y)), 1);
}

}  // namespace

TEST(EffectsCrop, OpensWithTheWholePicture) {
  const TCropModel m = Hd720();
  ExpectEdges(m, {0, 46, 280, 204});
  EXPECT_EQ(m.Frame().centre, (TPoint{140, 125}));
  ExpectConsistent(m.Frame());
  EXPECT_EQ(m.WidthField().Value, 1280);
  EXPECT_EQ(m.WidthField().Max, 1280);
  EXPECT_EQ(m.HeightField().Value, 720);
  EXPECT_EQ(m.HeightField().Max, 720);
  EXPECT_EQ(m.LeftField().Value, 0);
  EXPECT_EQ(m.TopField().Value, 0);
  EXPECT_FALSE(m.HasCrop());
}

TEST(EffectsCrop, ApplyWithoutChangesStoresNoCropAndTheFullSize) {
  const TCropModel m = Hd720();
  FileEffects rec;
  m.ApplyTo(rec);
  EXPECT_FALSE(rec.hasCrop);
  EXPECT_EQ(rec.cropWidth, 1280);
  EXPECT_EQ(rec.cropHeight, 720);
  EXPECT_EQ(rec.cropTopLeft, (TPoint{0, 0}));
  EXPECT_EQ(rec.cropHandles.topLeft, (TPoint{0, 46}));
  EXPECT_EQ(rec.cropHandles.bottomRight, (TPoint{280, 204}));
}

TEST(EffectsCrop, HitTestFollowsTheHandleTable) {
  // Whole-picture frame of a 1280x720 file: L 0, T 46, R 280, B 204, middles at (140, 125).
  const TCropFrame f = Hd720().Frame();
  struct Case { TPoint p; TCropHandle expected; };
  const Case cases[] = {
      {{0, 46}, H::TopLeft},         {{10, 56}, H::TopLeft},         {{11, 46}, H::Move},   {{0, 57}, H::Move},
      {{130, 45}, H::TopMiddle},     {{150, 47}, H::TopMiddle},      {{151, 46}, H::Move},  {{140, 48}, H::Move},
      {{270, 46}, H::TopRight},      {{280, 56}, H::TopRight},       {{269, 46}, H::Move},  {{280, 57}, H::Move},
      {{-1, 115}, H::MiddleLeft},    {{1, 135}, H::MiddleLeft},      {{2, 125}, H::Move},   {{0, 136}, H::Move},
      {{279, 115}, H::MiddleRight},  {{281, 135}, H::MiddleRight},   {{278, 125}, H::Move},
      {{0, 193}, H::BottomLeft},     {{10, 204}, H::BottomLeft},     {{0, 192}, H::Move},   {{11, 204}, H::Move},
      {{130, 202}, H::BottomMiddle}, {{150, 204}, H::BottomMiddle},  {{140, 201}, H::Move}, {{140, 205}, H::Move},
      {{270, 193}, H::BottomRight},  {{280, 204}, H::BottomRight},   {{269, 204}, H::Move}, {{280, 192}, H::Move},
      {{140, 125}, H::Move},         {{-50, -50}, H::Move},          {{400, 300}, H::Move},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HitTestCropHandle(f, c.p), c.expected) << "at (" << c.p.X << ", " << c.p.Y << ")";
}

TEST(EffectsCrop, HitTestTakesTheFirstMatchWhereHandlesOverlap) {
  // A 40 x 40 frame: the top-left and top-middle ranges overlap at x 10.
  const TCropFrame f = TCropFrame::FromEdges(0, 46, 40, 86, TCropFrame::TMid::Halve);
  struct Case { TPoint p; TCropHandle expected; };
  const Case cases[] = {
      {{10, 46}, H::TopLeft},       // top-left 0..10 before top middle 10..30
      {{11, 46}, H::TopMiddle},
      {{30, 46}, H::TopMiddle},     // top middle before top-right 30..40
      {{31, 46}, H::TopRight},
      {{10, 86}, H::BottomLeft},    // bottom-left before bottom middle
      {{30, 86}, H::BottomMiddle},  // bottom middle before bottom-right
      {{31, 86}, H::BottomRight},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HitTestCropHandle(f, c.p), c.expected) << "at (" << c.p.X << ", " << c.p.Y << ")";
}

TEST(EffectsCrop, CursorPerHandle) {
  struct Case { TCropHandle handle; TEditorCursor c; };
  const Case cases[] = {{H::TopLeft, TEditorCursor::SizeNWSE},    {H::TopMiddle, TEditorCursor::SizeNS},
                        {H::TopRight, TEditorCursor::SizeNESW},   {H::MiddleLeft, TEditorCursor::SizeWE},
                        {H::Move, TEditorCursor::Hand},           {H::MiddleRight, TEditorCursor::SizeWE},
                        {H::BottomLeft, TEditorCursor::SizeNESW}, {H::BottomMiddle, TEditorCursor::SizeNS},
                        {H::BottomRight, TEditorCursor::SizeNWSE}, {H::None, TEditorCursor::Default}};
  for (const Case& c : cases) EXPECT_EQ(CropHandleCursor(c.handle), c.c) << static_cast<int>(c.handle);
  TCropModel m = Hd720();
  EXPECT_EQ(m.Hover({0, 46}), TEditorCursor::SizeNWSE);
  EXPECT_EQ(m.Handle(), H::TopLeft);
  EXPECT_EQ(m.Hover({100, 100}), TEditorCursor::Hand);
  EXPECT_EQ(m.Handle(), H::Move);
}

TEST(EffectsCrop, TopLeftDraggedToTheRightEdgeStops40PixelsShort) {
  TCropModel m = Hd720();
  DragHandle(m, {0, 46}, {280, 46});
  ExpectEdges(m, {240, 46, 280, 204});
  ExpectConsistent(m.Frame());
  EXPECT_EQ(m.Frame().topMiddle.X, 260);
  EXPECT_EQ(m.WidthField().Value, 183);  // 40 * 4.571 = 182.86
  EXPECT_EQ(m.LeftField().Value, 1097);  // 240 * 4.571 = 1097.14
  EXPECT_EQ(m.LeftField().Max, 1280 - 183);
  EXPECT_EQ(m.TopField().Max, 0);
}

TEST(EffectsCrop, CornerDragsStopAtTheMinimumSizeAndTheBorders) {
  TCropModel m = Hd720();
  m.Hover({0, 46});
  m.Press({0, 46});
  m.Drag({300, 300});  // past both minimum limits
  ExpectEdges(m, {240, 164, 280, 204});
  m.Drag({-30, -30});  // past the picture's top-left
  ExpectEdges(m, {0, 46, 280, 204});
  m.Release();

  DragHandle(m, {280, 204}, {10, 10});  // bottom-right towards the top-left
  ExpectEdges(m, {0, 46, 40, 86});
  DragHandle(m, {40, 86}, {500, 500});  // and out past the bottom-right
  ExpectEdges(m, {0, 46, 280, 204});
}

TEST(EffectsCrop, EdgeHandlesMoveOneEdge) {
  struct Case { TPoint from, to; Edges expected; };
  const Case cases[] = {
      {{140, 46}, {140, 0}, {0, 46, 280, 204}},      // top, above the picture
      {{140, 46}, {60, 100}, {0, 100, 280, 204}},    // top; x is ignored
      {{140, 46}, {140, 190}, {0, 164, 280, 204}},   // top, 40 above the bottom
      {{140, 204}, {140, 230}, {0, 46, 280, 204}},   // bottom, below the picture
      {{140, 204}, {140, 60}, {0, 46, 280, 86}},     // bottom, 40 below the top
      {{0, 125}, {-10, 125}, {0, 46, 280, 204}},     // left, past the border
      {{0, 125}, {100, 10}, {100, 46, 280, 204}},    // left; y is ignored
      {{280, 125}, {20, 125}, {0, 46, 40, 204}},     // right, 40 right of the left
      {{280, 125}, {300, 125}, {0, 46, 280, 204}},   // right, past the border
  };
  for (const Case& c : cases) {
    TCropModel m = Hd720();
    DragHandle(m, c.from, c.to);
    SCOPED_TRACE(testing::Message() << "drag from (" << c.from.X << ", " << c.from.Y << ") to ("
                                    << c.to.X << ", " << c.to.Y << ")");
    ExpectEdges(m, c.expected);
    ExpectConsistent(m.Frame());
  }
}

TEST(EffectsCrop, MovingTheFrameStopsAtTheLimits) {
  TCropModel m = Hd720();
  DragHandle(m, {280, 204}, {140, 125});  // frame (0,46)-(140,125)
  ExpectEdges(m, {0, 46, 140, 125});

  m.Hover({70, 85});
  ASSERT_EQ(m.Handle(), H::Move);
  m.Press({70, 85});
  m.Drag({70, 0});  // up: stops with its top at the picture's top
  ExpectEdges(m, {0, 46, 140, 125});
  m.Drag({70, 300});  // down: placed against the bottom limit
  ExpectEdges(m, {0, 125, 140, 204});
  m.Drag({100, 85});  // right by 30
  ExpectEdges(m, {30, 46, 170, 125});
  m.Drag({50, 85});  // left by 20 would cross the border: stays at the previous step
  ExpectEdges(m, {30, 46, 170, 125});
  m.Drag({250, 90});  // right by 180 would cross too; the vertical part still applies
  ExpectEdges(m, {30, 51, 170, 130});
  m.Drag({210, 85});  // right by 140: exactly to the border
  ExpectEdges(m, {140, 46, 280, 125});
  ExpectConsistent(m.Frame());
  m.Release();
  EXPECT_EQ(m.WidthField().Value, 640);
  EXPECT_EQ(m.LeftField().Value, 640);
}

TEST(EffectsCrop, MovingStartsAnywhereEvenOutsideTheFrame) {
  TCropModel m = Hd720();
  DragHandle(m, {280, 204}, {140, 125});  // frame (0,46)-(140,125)
  m.Hover({250, 180});
  EXPECT_EQ(m.Handle(), H::Move);
  m.Press({250, 180});
  m.Drag({270, 190});
  ExpectEdges(m, {20, 56, 160, 135});
}

TEST(EffectsCrop, FieldsNeverDescribeAnAreaOutsideThePicture) {
  // 157 preview rows are 717.7 source rows and the top is 4.6: rounded separately they
  // would reach row 723 of 720.
  TCropModel m = Hd720();
  DragHandle(m, {140, 46}, {140, 47});
  ExpectEdges(m, {0, 47, 280, 204});
  EXPECT_EQ(m.TopField().Value, 5);
  EXPECT_LE(m.TopField().Value + m.HeightField().Value, 720);
  FileEffects rec;
  m.ApplyTo(rec);
  EXPECT_TRUE(rec.hasCrop);
  EXPECT_EQ(rec.cropTopLeft, (TPoint{0, 5}));
  EXPECT_EQ(rec.cropHeight, 715);
  EXPECT_EQ(rec.cropWidth, 1280);
}

TEST(EffectsCrop, Preset16x9OnA4x3FileSetsTheHeight) {
  TCropModel m(TPreviewGeometry::Make(640, 480));
  ExpectEdges(m, {0, 20, 280, 230});
  m.SetPreset(TAspectPreset::Wide16x9);
  ExpectEdges(m, {0, 20, 280, 178});  // 280 * 9 / 16 = 157.5 -> 158
  ExpectConsistent(m.Frame());
  EXPECT_EQ(m.HeightField().Value, 361);  // 158 * 2.2857
  EXPECT_EQ(m.WidthField().Value, 640);
  EXPECT_TRUE(m.HasCrop());
}

TEST(EffectsCrop, Preset16x9NearTheBottomNarrowsTheFrameInstead) {
  TCropModel m(TPreviewGeometry::Make(640, 480));
  DragHandle(m, {140, 20}, {140, 215});  // top stops at 230 - 40
  ExpectEdges(m, {0, 190, 280, 230});
  m.SetPreset(TAspectPreset::Wide16x9);
  ExpectEdges(m, {0, 190, 71, 230});  // 40 / 0.5625 = 71.1
  EXPECT_EQ(m.WidthField().Value, 162);
  EXPECT_EQ(m.HeightField().Value, 91);
}

TEST(EffectsCrop, Preset4x3OnAWideFileIsLimitedByTheBottom) {
  TCropModel m = Hd720();
  m.SetPreset(TAspectPreset::Standard4x3);
  ExpectEdges(m, {0, 46, 211, 204});  // 210 would not fit; 158 / 0.75 = 210.67
  EXPECT_EQ(m.WidthField().Value, 965);
}

TEST(EffectsCrop, OriginalAndCropAreaPresetsDoNotMoveTheFrame) {
  TCropModel m = Hd720();
  DragHandle(m, {280, 204}, {140, 150});
  const Edges before = EdgesOf(m);
  m.SetPreset(TAspectPreset::CropArea);
  EXPECT_FLOAT_EQ(m.CropAreaRatio(), static_cast<float>(m.HeightField().Value) / m.WidthField().Value);
  m.SetPreset(TAspectPreset::Original);
  ExpectEdges(m, before);
  EXPECT_NEAR(m.Ratio(), 0.5625, 1e-6);
}

TEST(EffectsCrop, ReleaseTakesTheCropAreaRatio) {
  TCropModel m = Hd720();
  DragHandle(m, {280, 204}, {140, 150});  // 640 x 475
  EXPECT_EQ(m.WidthField().Value, 640);
  EXPECT_EQ(m.HeightField().Value, 475);
  EXPECT_FLOAT_EQ(m.CropAreaRatio(), 475.0f / 640.0f);
  m.SetPreset(TAspectPreset::CropArea);
  EXPECT_NEAR(m.Ratio(), 475.0 / 640.0, 1e-6);
}

TEST(EffectsCrop, SpinLimitsTieTheWidthToTheHeight) {
  TCropModel m = Hd720();
  DragHandle(m, {280, 204}, {140, 125});  // (0,46)-(140,125): 640 x 361
  m.SetPreset(TAspectPreset::Standard4x3);  // (0,46)-(140,151): 640 x 480
  ExpectEdges(m, {0, 46, 140, 151});
  EXPECT_EQ(m.HeightField().Value, 480);
  m.PressHeightField();
  EXPECT_TRUE(m.EditingHeight());
  EXPECT_EQ(m.HeightField().Max, 720);
  EXPECT_EQ(m.WidthField().Max, 960);  // 720 / 0.75
}

TEST(EffectsCrop, SpinLimitsTieTheHeightToTheWidth) {
  TCropModel m = Hd720();
  DragHandle(m, {0, 125}, {140, 125});  // (140,46)-(280,204)
  m.SetPreset(TAspectPreset::Standard4x3);
  ExpectEdges(m, {140, 46, 280, 151});
  m.PressWidthField();
  EXPECT_TRUE(m.EditingWidth());
  EXPECT_EQ(m.WidthField().Max, 640);   // 1280 - 640
  EXPECT_EQ(m.HeightField().Max, 480);  // 640 * 0.75
}

TEST(EffectsCrop, SpinLimitsNeverCutTheShownValue) {
  TCropModel m = Hd720();
  m.SetPreset(TAspectPreset::CropArea);  // nb from the fields: 720 / 1280
  DragHandle(m, {0, 46}, {140, 46});    // (140,46)-(280,204): 640 wide, 720 high
  m.SetPreset(TAspectPreset::Wide16x9);
  m.PressWidthField();
  // The tie asks for less than the frame has: the range keeps the value.
  EXPECT_GE(m.HeightField().Max, m.HeightField().Value);
  EXPECT_GE(m.WidthField().Max, m.WidthField().Value);
  EXPECT_LE(m.HeightField().Min, m.HeightField().Value);
}

TEST(EffectsCrop, WidthChangeKeepsTheAspectRatio) {
  TCropModel m = Hd720();
  m.PressWidthField();
  m.ChangeWidthField(640);
  ExpectEdges(m, {0, 46, 140, 125});  // bottom 46 + 78.75
  EXPECT_EQ(m.Frame().topMiddle.X, 70);
  EXPECT_EQ(m.WidthField().Value, 640);
  EXPECT_EQ(m.HeightField().Value, 361);  // 79 * 4.571
  ExpectConsistent(m.Frame());
}

TEST(EffectsCrop, HeightChangeKeepsTheAspectRatio) {
  TCropModel m = Hd720();
  m.PressHeightField();
  m.ChangeHeightField(360);
  ExpectEdges(m, {0, 46, 140, 125});
  EXPECT_EQ(m.HeightField().Value, 360);
  EXPECT_EQ(m.WidthField().Value, 640);
}

TEST(EffectsCrop, WithoutKeepAspectRatioOnlyTheHeightChanges) {
  TCropModel m = Hd720();
  m.SetKeepAspect(false);
  m.PressHeightField();
  m.ChangeHeightField(360);
  ExpectEdges(m, {0, 46, 280, 125});
  EXPECT_EQ(m.WidthField().Value, 1280);
  EXPECT_EQ(m.HeightField().Value, 360);

  m.PressWidthField();
  m.ChangeWidthField(640);
  ExpectEdges(m, {0, 46, 140, 125});
  EXPECT_EQ(m.HeightField().Value, 360);
}

TEST(EffectsCrop, FieldChangesAreIgnoredUnlessTheUserIsChangingThem) {
  TCropModel m = Hd720();
  m.ChangeWidthField(640);
  m.ChangeHeightField(360);
  ExpectEdges(m, {0, 46, 280, 204});
  m.PressWidthField();
  m.Press({10, 10});  // a press on the preview clears the flags
  EXPECT_FALSE(m.EditingWidth());
  m.ChangeWidthField(320);
  ExpectEdges(m, {0, 46, 280, 204});
}

TEST(EffectsCrop, SizeFieldsStayAboveZero) {
  TCropModel m = Hd720();
  m.PressWidthField();
  m.ChangeWidthField(0);
  EXPECT_GE(m.WidthField().Value, 1);
  FileEffects rec;
  m.ApplyTo(rec);
  EXPECT_GE(rec.cropWidth, 1);
  EXPECT_GE(rec.cropHeight, 1);
}

TEST(EffectsCrop, LeftFieldMovesTheFrameFromItsAnchor) {
  TCropModel m = Hd720();
  DragHandle(m, {280, 204}, {140, 125});  // (0,46)-(140,125), left max 640
  EXPECT_EQ(m.LeftField().Max, 640);
  m.EnterLeftField();
  m.PressLeftField();
  m.ChangeLeftField(1);  // first change after focus: re-anchors, moves nothing
  ExpectEdges(m, {0, 46, 140, 125});
  m.PressLeftField();
  m.ChangeLeftField(2);  // 1 source pixel: 0.22 preview pixels
  ExpectEdges(m, {0, 46, 140, 125});
  m.PressLeftField();
  m.ChangeLeftField(10);  // 9 from the anchor value 1: 1.97 -> 2
  ExpectEdges(m, {2, 46, 142, 125});
  EXPECT_EQ(m.Frame().centre.X, 72);
  m.PressLeftField();
  m.ChangeLeftField(9);  // direction reversed: re-anchors at 9
  ExpectEdges(m, {2, 46, 142, 125});
  m.PressLeftField();
  m.ChangeLeftField(0);  // 9 back: -1.97 -> -2
  ExpectEdges(m, {0, 46, 140, 125});
  EXPECT_EQ(m.WidthField().Value, 640);
  ExpectConsistent(m.Frame());
}

TEST(EffectsCrop, LeftFieldNeverPushesTheFrameOutOfThePicture) {
  TCropModel m = Hd720();
  DragHandle(m, {280, 204}, {140, 125});
  m.EnterLeftField();
  m.PressLeftField();
  m.ChangeLeftField(1);
  m.PressLeftField();
  m.ChangeLeftField(640);  // 639 / 4.571 = 139.8 -> 140
  ExpectEdges(m, {140, 46, 280, 125});
  m.ChangeLeftField(5000);  // clipped to the field's maximum
  EXPECT_EQ(m.LeftField().Value, 640);
  EXPECT_LE(m.Frame().Right(), 280);
}

TEST(EffectsCrop, TopFieldMovesTheFrameAndStopsAtTheBottom) {
  TCropModel m = Hd720();
  DragHandle(m, {280, 204}, {140, 125});  // height 361: top max 359
  EXPECT_EQ(m.TopField().Max, 359);
  m.EnterTopField();
  m.PressTopField();
  m.ChangeTopField(1);
  ExpectEdges(m, {0, 46, 140, 125});
  m.PressTopField();
  m.ChangeTopField(359);  // 358 / 4.571 = 78.3 -> 78
  ExpectEdges(m, {0, 124, 140, 203});
  ExpectConsistent(m.Frame());
  EXPECT_EQ(m.Frame().middleLeft.Y, 163);  // the frame keeps its shape: 85 + 78
}

TEST(EffectsCrop, PositionFieldsMoveOnlyWhileFocused) {
  TCropModel m = Hd720();
  DragHandle(m, {280, 204}, {140, 125});
  m.ChangeLeftField(100);
  m.ChangeLeftField(200);
  ExpectEdges(m, {0, 46, 140, 125});
  m.EnterLeftField();
  m.EnterTopField();
  m.ClickTopField();  // clears every flag but the top field's
  EXPECT_FALSE(m.EditingLeft());
  EXPECT_TRUE(m.EditingTop());
  m.ExitTopField();
  EXPECT_FALSE(m.EditingTop());
}

TEST(EffectsCrop, ReopeningShowsTheStoredFrameAndFields) {
  TCropModel m = Hd720();
  DragHandle(m, {0, 46}, {100, 80});
  FileEffects rec;
  m.ApplyTo(rec);
  ASSERT_TRUE(rec.hasCrop);
  EXPECT_EQ(rec.cropTopLeft, (TPoint{457, 155}));  // 100 * 4.571, 34 * 4.571
  EXPECT_EQ(rec.cropWidth, 823);                 // 180 * 4.571
  EXPECT_EQ(rec.cropHeight, 565);                 // 124 * 4.571 = 566.9, kept within 720 - 155

  TCropModel again = Hd720();
  again.Load(rec);
  EXPECT_EQ(again.Frame(), m.Frame());
  EXPECT_EQ(again.WidthField().Value, rec.cropWidth);
  EXPECT_EQ(again.HeightField().Value, rec.cropHeight);
  EXPECT_EQ(again.LeftField().Value, 457);
  EXPECT_EQ(again.TopField().Value, 155);
  EXPECT_EQ(again.WidthField().Max, 1280);
  EXPECT_EQ(again.HeightField().Max, 720);
  EXPECT_TRUE(again.HasCrop());
}

TEST(EffectsCrop, AStoredFrameThatDoesNotFitIsDropped) {
  FileEffects rec;
  rec.hasCrop = true;  // with all points at (0, 0)
  rec.cropWidth = 100;
  rec.cropHeight = 100;
  TCropModel m = Hd720();
  m.Load(rec);
  ExpectEdges(m, {0, 46, 280, 204});
  EXPECT_EQ(m.WidthField().Value, 1280);
}

TEST(EffectsCrop, WithoutAPictureNothingIsEditedOrStored) {
  TCropModel m(TPreviewGeometry::Make(-1, -1));
  EXPECT_FALSE(m.HasPicture());
  EXPECT_EQ(m.Hover({0, 0}), TEditorCursor::Default);
  const TCropFrame before = m.Frame();
  m.Press({0, 0});
  m.Drag({100, 100});
  m.SetPreset(TAspectPreset::Wide16x9);
  m.PressWidthField();
  m.ChangeWidthField(10);
  EXPECT_EQ(m.Frame(), before);

  FileEffects rec;
  rec.hasCrop = true;
  rec.cropWidth = 640;
  rec.cropHeight = 360;
  rec.cropTopLeft = {0, 60};
  rec.cropHandles.topLeft = {1, 2};
  const FileEffects stored = rec;
  m.ApplyTo(rec);
  EXPECT_EQ(rec, stored);
}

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
  const TCropFrame f = m.Frame();
  return {f.Left(), f.Top(), f.Right(), f.Bottom()};
}
// The frame in the preview.
void ExpectEdges(const TCropModel& m, Edges e) {
  const Edges got = EdgesOf(m);
  EXPECT_EQ(got.L, e.L);
  EXPECT_EQ(got.T, e.T);
  EXPECT_EQ(got.R, e.R);
  EXPECT_EQ(got.B, e.B);
}

// The crop in source pixels as left, top, width, height: the fields, the model's rectangle and
// what Apply writes (the option text's crop=W:H:X:Y) all say the same.
struct Crop { int X, Y, W, H; };
void ExpectCrop(const TCropModel& m, Crop c) {
  EXPECT_EQ(m.LeftField().Value, c.X);
  EXPECT_EQ(m.TopField().Value, c.Y);
  EXPECT_EQ(m.WidthField().Value, c.W);
  EXPECT_EQ(m.HeightField().Value, c.H);
  EXPECT_EQ(m.Source(), (TRectI{c.X, c.Y, c.X + c.W, c.Y + c.H}));
  FileEffects rec;
  m.ApplyTo(rec);
  EXPECT_EQ(rec.cropTopLeft, (TPoint{c.X, c.Y}));
  EXPECT_EQ(rec.cropWidth, c.W);
  EXPECT_EQ(rec.cropHeight, c.H);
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
  ExpectCrop(m, {0, 0, 1280, 720});
  EXPECT_EQ(m.WidthField().Max, 1280);
  EXPECT_EQ(m.HeightField().Max, 720);
  EXPECT_EQ(m.LeftField().Max, 0);
  EXPECT_EQ(m.TopField().Max, 0);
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

TEST(EffectsCrop, TypedValuesAreTheCropExactly) {
  // Typed values go into the crop as they are, whatever the preview's scale: no value goes
  // through preview pixels (160 once came out as 150 that way).
  const struct {
    int videoW, videoH;
    Crop typed;
  } cases[] = {
      {640, 480, {160, 120, 320, 240}},    // 2.2857 source pixels per preview pixel
      {1280, 720, {160, 90, 961, 541}},    // odd sizes
      {1280, 720, {1, 1, 1279, 719}},      // one pixel in from the top-left
      {720, 1280, {13, 7, 333, 101}},      // portrait, odd everything
      {176, 144, {3, 5, 170, 139}},        // smaller than the preview: 0.63 per preview pixel
      {3840, 2160, {1001, 999, 2001, 1}},  // one row high
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.videoW << "x" << c.videoH);
    TCropModel m(TPreviewGeometry::Make(c.videoW, c.videoH));
    m.SetKeepAspect(false);
    m.ChangeWidthField(c.typed.W);
    m.ChangeHeightField(c.typed.H);
    m.ChangeLeftField(c.typed.X);
    m.ChangeTopField(c.typed.Y);
    ExpectCrop(m, c.typed);
    EXPECT_TRUE(m.HasCrop());
    // Reopening shows the same numbers.
    FileEffects rec;
    m.ApplyTo(rec);
    TCropModel again(TPreviewGeometry::Make(c.videoW, c.videoH));
    again.Load(rec);
    ExpectCrop(again, c.typed);
    EXPECT_EQ(again.Frame(), m.Frame());
  }
}

TEST(EffectsCrop, SteppingMovesOneSourcePixelAtATime) {
  TCropModel m(TPreviewGeometry::Make(640, 480));
  m.SetKeepAspect(false);
  m.ChangeWidthField(320);
  m.ChangeHeightField(240);
  // The arrow keys, 160 times right and 120 times down: every step is one source pixel.
  for (int v = 1; v <= 160; ++v) {
    m.ChangeLeftField(m.LeftField().Value + 1);
    ASSERT_EQ(m.LeftField().Value, v);
  }
  for (int v = 1; v <= 120; ++v) m.ChangeTopField(m.TopField().Value + 1);
  ExpectCrop(m, {160, 120, 320, 240});
  // The frame shows it: 160 / 2.2857 = 70, 120 / 2.2857 = 52.5 -> 52 and 360 / 2.2857 = 157.5
  // -> 158 (halves to even), below the picture's top at 20.
  ExpectEdges(m, {70, 72, 210, 178});
  for (int v = 159; v >= 150; --v) m.ChangeLeftField(m.LeftField().Value - 1);
  ExpectCrop(m, {150, 120, 320, 240});
}

TEST(EffectsCrop, KeepAspectRoundsToTheNearestPixelOfTheShape) {
  const struct {
    int videoW, videoH;
    TAspectPreset preset;
    bool typeWidth;
    int typed, other;
  } cases[] = {
      {1280, 720, TAspectPreset::Original, true, 960, 540},
      {1280, 720, TAspectPreset::Original, true, 961, 541},    // 540.56
      {1280, 720, TAspectPreset::Original, false, 541, 962},   // 961.78
      {640, 480, TAspectPreset::Original, true, 161, 121},     // 120.75
      {1920, 1080, TAspectPreset::Original, true, 1001, 563},  // 563.06
      {640, 480, TAspectPreset::Wide16x9, true, 400, 225},
      {640, 480, TAspectPreset::Standard4x3, false, 100, 133}, // 133.33
      {720, 1280, TAspectPreset::Original, true, 405, 720},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.videoW << "x" << c.videoH << " typed " << c.typed);
    TCropModel m(TPreviewGeometry::Make(c.videoW, c.videoH));
    m.SetPreset(c.preset);
    // A preset fits the crop to its shape first; the typed value starts from there.
    m.ChangeLeftField(0);
    if (c.typeWidth) {
      m.ChangeWidthField(c.typed);
      EXPECT_EQ(m.WidthField().Value, c.typed);
      EXPECT_EQ(m.HeightField().Value, c.other);
    } else {
      m.ChangeHeightField(c.typed);
      EXPECT_EQ(m.HeightField().Value, c.typed);
      EXPECT_EQ(m.WidthField().Value, c.other);
    }
  }
}

TEST(EffectsCrop, WithoutKeepAspectRatioOnlyTheTypedSizeChanges) {
  TCropModel m = Hd720();
  m.SetKeepAspect(false);
  m.ChangeHeightField(360);
  ExpectCrop(m, {0, 0, 1280, 360});
  m.ChangeWidthField(640);
  ExpectCrop(m, {0, 0, 640, 360});
  ExpectEdges(m, {0, 46, 140, 125});  // 360 / 4.5714 = 78.75 -> 79
}

TEST(EffectsCrop, FieldRangesKeepTheCropInsideThePicture) {
  TCropModel m = Hd720();
  m.SetKeepAspect(false);
  m.ChangeWidthField(1000);
  m.ChangeHeightField(500);
  m.ChangeLeftField(200);
  m.ChangeTopField(100);
  EXPECT_EQ(m.WidthField().Max, 1080);  // 1280 - 200
  EXPECT_EQ(m.HeightField().Max, 620);  // 720 - 100
  EXPECT_EQ(m.LeftField().Max, 280);    // 1280 - 1000
  EXPECT_EQ(m.TopField().Max, 220);     // 720 - 500
  EXPECT_EQ(m.WidthField().Min, 1);
  // Values past the range are clamped, as the spin box would.
  m.ChangeLeftField(5000);
  m.ChangeTopField(-3);
  m.ChangeWidthField(0);
  ExpectCrop(m, {280, 0, 1, 500});
  // With Keep Aspect Ratio the width is also held by the room below: 620 rows of 16:9.
  m.ChangeLeftField(0);
  m.ChangeTopField(100);
  m.SetKeepAspect(true);
  EXPECT_EQ(m.WidthField().Max, 1103);  // 1103 * 9 / 16 = 620.4 -> 620 rows; 1104 would need 621
  m.ChangeWidthField(5000);
  EXPECT_LE(m.Source().Bottom, 720);
  EXPECT_LE(m.Source().Right, 1280);
}

TEST(EffectsCrop, DraggingLandsOnWholeSourcePixelsAndEvenSizes) {
  // The top-left handle of a 1280x720 crop dragged to preview (72, 88): source (329.1, 192).
  const struct {
    int step;
    Crop expected;
  } cases[] = {{1, {329, 192, 951, 528}}, {2, {328, 192, 952, 528}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    TCropModel m = Hd720();
    m.SetSizeStep(c.step);
    DragHandle(m, {0, 46}, {72, 88});
    ExpectCrop(m, c.expected);
    // The bottom-right handle to preview (200, 170): source (914.3, 566.9). The left and top
    // stay; 914 - 328 = 586 columns are even already, 567 - 192 = 375 rows become 376.
    DragHandle(m, {280, 204}, {200, 170});
    const TRectI s = m.Source();
    EXPECT_EQ(s.Left, c.expected.X);
    EXPECT_EQ(s.Top, c.expected.Y);
    EXPECT_EQ(s.Right, 914);
    EXPECT_EQ(s.Bottom, c.step == 1 ? 567 : 568);
    EXPECT_EQ(s.Width() % c.step, 0);
    EXPECT_EQ(s.Height() % c.step, 0);
  }
}

TEST(EffectsCrop, DraggedEdgesStopAtTheMinimumSizeAndTheBorders) {
  TCropModel m = Hd720();
  m.SetSizeStep(2);
  // 40 preview pixels are 182.9 source pixels: 184 on even sizes.
  m.Hover({0, 46});
  m.Press({0, 46});
  m.Drag({300, 300});  // past both minimum limits
  ExpectCrop(m, {1096, 536, 184, 184});
  m.Drag({-30, -30});  // past the picture's top-left
  ExpectCrop(m, {0, 0, 1280, 720});
  m.Release();

  DragHandle(m, {280, 204}, {10, 10});  // bottom-right towards the top-left
  ExpectCrop(m, {0, 0, 184, 184});
  DragHandle(m, {40, 86}, {500, 500});  // and out past the bottom-right
  ExpectCrop(m, {0, 0, 1280, 720});
}

TEST(EffectsCrop, EdgeHandlesMoveOneEdge) {
  struct Case { TPoint from, to; Crop expected; };
  const Case cases[] = {
      {{140, 46}, {140, 0}, {0, 0, 1280, 720}},      // top, above the picture
      {{140, 46}, {60, 100}, {0, 247, 1280, 473}},   // top; x is ignored; 54 * 4.5714 = 246.9
      {{140, 46}, {140, 190}, {0, 537, 1280, 183}},  // top, the minimum size above the bottom
      {{140, 204}, {140, 230}, {0, 0, 1280, 720}},   // bottom, below the picture
      {{140, 204}, {140, 60}, {0, 0, 1280, 183}},    // bottom, the minimum size below the top
      {{0, 125}, {-10, 125}, {0, 0, 1280, 720}},     // left, past the border
      {{0, 125}, {100, 10}, {457, 0, 823, 720}},     // left; y is ignored
      {{280, 125}, {20, 125}, {0, 0, 183, 720}},     // right, the minimum size right of the left
      {{280, 125}, {300, 125}, {0, 0, 1280, 720}},   // right, past the border
  };
  for (const Case& c : cases) {
    TCropModel m = Hd720();
    DragHandle(m, c.from, c.to);
    SCOPED_TRACE(testing::Message() << "drag from (" << c.from.X << ", " << c.from.Y << ") to ("
                                    << c.to.X << ", " << c.to.Y << ")");
    ExpectCrop(m, c.expected);
    ExpectConsistent(m.Frame());
  }
}

TEST(EffectsCrop, MovingTheCropKeepsItsSizeAndStopsAtTheBorders) {
  TCropModel m = Hd720();
  m.SetKeepAspect(false);
  m.ChangeWidthField(640);
  m.ChangeHeightField(360);
  m.Hover({70, 85});
  ASSERT_EQ(m.Handle(), H::Move);
  m.Press({70, 85});
  m.Drag({70, 0});  // up: stays at the picture's top
  ExpectCrop(m, {0, 0, 640, 360});
  m.Drag({70, 300});  // down: against the bottom
  ExpectCrop(m, {0, 360, 640, 360});
  m.Drag({100, 85});  // right by 30 preview pixels: 137.1 source pixels
  ExpectCrop(m, {137, 0, 640, 360});
  m.Drag({500, 90});  // far right: against the right border
  ExpectCrop(m, {640, 23, 640, 360});
  m.Release();
  ExpectConsistent(m.Frame());
}

TEST(EffectsCrop, MovingStartsAnywhereEvenOutsideTheFrame) {
  TCropModel m = Hd720();
  m.SetKeepAspect(false);
  m.ChangeWidthField(640);
  m.ChangeHeightField(360);
  m.Hover({250, 180});
  EXPECT_EQ(m.Handle(), H::Move);
  m.Press({250, 180});
  m.Drag({270, 190});
  ExpectCrop(m, {91, 46, 640, 360});  // 20 and 10 preview pixels
}

TEST(EffectsCrop, Preset16x9OnA4x3FileSetsTheHeight) {
  TCropModel m(TPreviewGeometry::Make(640, 480));
  ExpectEdges(m, {0, 20, 280, 230});
  m.SetPreset(TAspectPreset::Wide16x9);
  ExpectCrop(m, {0, 0, 640, 360});
  ExpectEdges(m, {0, 20, 280, 178});  // 360 / 2.2857 = 157.5 -> 158
  ExpectConsistent(m.Frame());
  EXPECT_TRUE(m.HasCrop());
}

TEST(EffectsCrop, Preset16x9NearTheBottomNarrowsTheCropInstead) {
  TCropModel m(TPreviewGeometry::Make(640, 480));
  m.SetKeepAspect(false);
  m.ChangeHeightField(90);
  m.ChangeTopField(390);
  m.SetPreset(TAspectPreset::Wide16x9);
  ExpectCrop(m, {0, 390, 160, 90});
}

TEST(EffectsCrop, Preset4x3OnAWideFileIsLimitedByTheBottom) {
  TCropModel m = Hd720();
  m.SetPreset(TAspectPreset::Standard4x3);
  ExpectCrop(m, {0, 0, 960, 720});
}

TEST(EffectsCrop, OriginalAndCropAreaPresetsDoNotMoveTheCrop) {
  TCropModel m = Hd720();
  DragHandle(m, {280, 204}, {140, 150});
  const TRectI before = m.Source();
  m.SetPreset(TAspectPreset::CropArea);
  EXPECT_DOUBLE_EQ(m.CropAreaRatio(), static_cast<double>(before.Height()) / before.Width());
  m.SetPreset(TAspectPreset::Original);
  EXPECT_EQ(m.Source(), before);
  EXPECT_DOUBLE_EQ(m.Ratio(), 0.5625);
}

TEST(EffectsCrop, ReleaseTakesTheCropAreaShape) {
  TCropModel m = Hd720();
  DragHandle(m, {280, 204}, {140, 150});  // 640 x 475
  ExpectCrop(m, {0, 0, 640, 475});
  EXPECT_DOUBLE_EQ(m.CropAreaRatio(), 475.0 / 640.0);
  m.SetPreset(TAspectPreset::CropArea);
  m.ChangeWidthField(320);
  EXPECT_EQ(m.HeightField().Value, 238);  // 237.5 -> 238
}

TEST(EffectsCrop, AStoredCropThatDoesNotFitIsDropped) {
  const struct {
    int x, y, w, h;
  } cases[] = {{0, 0, 0, 100}, {0, 0, 1281, 720}, {-1, 0, 100, 100}, {1200, 0, 100, 100}, {0, 700, 100, 21}};
  for (const auto& c : cases) {
    FileEffects rec;
    rec.hasCrop = true;
    rec.cropTopLeft = {c.x, c.y};
    rec.cropWidth = c.w;
    rec.cropHeight = c.h;
    TCropModel m = Hd720();
    m.Load(rec);
    ExpectCrop(m, {0, 0, 1280, 720});
  }
}

TEST(EffectsCrop, WithoutAPictureNothingIsEditedOrStored) {
  TCropModel m(TPreviewGeometry::Make(-1, -1));
  EXPECT_FALSE(m.HasPicture());
  EXPECT_EQ(m.Hover({0, 0}), TEditorCursor::Default);
  const TCropFrame before = m.Frame();
  m.Press({0, 0});
  m.Drag({100, 100});
  m.SetPreset(TAspectPreset::Wide16x9);
  m.ChangeWidthField(10);
  m.ChangeLeftField(10);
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

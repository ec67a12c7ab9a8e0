// Long mixed sequences of mouse and field operations on several picture sizes: whatever the
// user does, the frame stays on the picture, Apply describes an area inside the video and the
// fields show exactly what Apply stores.
#include <gtest/gtest.h>

#include <random>

#include "Printers.h"
#include "effects/CropModel.h"

using namespace tellamo;

using namespace tellamo::effects;

namespace {

// A spin field is consistent when Min <= Value <= Max.
void ExpectSpinValid(const TSpinValue& s, const char* name) {
  EXPECT_LE(s.Min, s.Value) << name;
  EXPECT_LE(s.Value, s.Max) << name;
}

// After each step the frame lies on the picture in preview coordinates and is not inverted, every
// field is in range, and the applied crop starts at 0 or more, is at least 1x1, ends inside the
// video size and equals the four field values.
void CheckInvariants(const TCropModel& m) {
  const TPreviewGeometry& g = m.Geometry();
  const TCropFrame& f = m.Frame();
  EXPECT_GE(f.Left(), g.pictureLeft);
  EXPECT_LE(f.Right(), g.PictureRight());
  EXPECT_GE(f.Top(), g.pictureTop);
  EXPECT_LE(f.Bottom(), g.PictureBottom());
  EXPECT_LE(f.Left(), f.Right());
  EXPECT_LE(f.Top(), f.Bottom());
  ExpectSpinValid(m.WidthField(), "width");
  ExpectSpinValid(m.HeightField(), "height");
  ExpectSpinValid(m.LeftField(), "left");
  ExpectSpinValid(m.TopField(), "top");
  FileEffects rec;
  m.ApplyTo(rec);
  EXPECT_GE(rec.cropTopLeft.X, 0);
  EXPECT_GE(rec.cropTopLeft.Y, 0);
  EXPECT_GE(rec.cropWidth, 1);
  EXPECT_GE(rec.cropHeight, 1);
  EXPECT_LE(rec.cropTopLeft.X + rec.cropWidth, g.videoWidth);
  EXPECT_LE(rec.cropTopLeft.Y + rec.cropHeight, g.videoHeight);
  EXPECT_EQ(rec.cropTopLeft.X, m.LeftField().Value);
  EXPECT_EQ(rec.cropTopLeft.Y, m.TopField().Value);
  EXPECT_EQ(rec.cropWidth, m.WidthField().Value);
  EXPECT_EQ(rec.cropHeight, m.HeightField().Value);
}

}  // namespace

TEST(EffectsCropInvariants, RandomEditingKeepsTheCropInsideThePicture) {
  const std::pair<int, int> sizes[] = {{1280, 720}, {640, 480}, {720, 1280}, {1920, 1080},
                                       {176, 144},  {1280, 718}, {3840, 2160}};
  for (auto [w, h] : sizes) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    // Seeded from the size, so each size replays the same steps on every run; 1280x720 seeds
    // 40400.
    std::mt19937 rng(static_cast<unsigned>(w * 31 + h));
    auto uni = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    TCropModel m(TPreviewGeometry::Make(w, h));
    // Step 1 or 2 by parity: 1280+720 is even and gives 1, 1280+718 is odd and gives 2.
    m.SetSizeStep(1 + (w + h) % 2);
    // Stops at the first failure so one broken invariant does not flood the output.
    for (int step = 0; step < 400 && !testing::Test::HasFailure(); ++step) {
      switch (uni(0, 9)) {
        case 0:
        case 1:
        case 2: {  // a drag from a handle or from anywhere
          const TCropFrame f = m.Frame();
          const TPoint handles[] = {f.topLeft,     f.topMiddle,  f.topRight,     f.middleLeft,
                                    f.centre,      f.middleRight, f.bottomLeft,  f.bottomMiddle,
                                    f.bottomRight, {uni(-20, 300), uni(-20, 270)}};
          const TPoint from = handles[uni(0, 9)];
          m.Hover(from);
          m.Press(from);
          // Drag targets reach past the preview on every side so clamping is exercised.
          for (int k = uni(1, 4); k > 0; --k) m.Drag({uni(-50, 330), uni(-50, 300)});
          m.Release();
          break;
        }
        case 3: m.SetPreset(static_cast<TAspectPreset>(uni(0, 3))); break;
        case 4: m.SetKeepAspect(uni(0, 1) == 1); break;
        case 5: {  // a typed width: taken as it is when the range has it
          const TSpinValue before = m.WidthField();
          const int v = uni(-10, w + 10);
          m.ChangeWidthField(v);
          // A value must stick only when it was inside the range shown before the change; others
          // may be clamped.
          if (v >= before.Min && v <= before.Max) {
            EXPECT_EQ(m.WidthField().Value, v);
          }
          break;
        }
        case 6: {
          const TSpinValue before = m.HeightField();
          const int v = uni(-10, h + 10);
          m.ChangeHeightField(v);
          if (v >= before.Min && v <= before.Max) {
            EXPECT_EQ(m.HeightField().Value, v);
          }
          break;
        }
        case 7:
          for (int k = uni(1, 5); k > 0; --k) {
            const TSpinValue before = m.LeftField();
            // Moves by up to a quarter of the picture width either way from the current value.
            const int v = m.LeftField().Value + uni(-w / 4, w / 4);
            m.ChangeLeftField(v);
            if (v >= before.Min && v <= before.Max) {
              EXPECT_EQ(m.LeftField().Value, v);
            }
          }
          break;
        case 8:
          for (int k = uni(1, 5); k > 0; --k) {
            const TSpinValue before = m.TopField();
            const int v = m.TopField().Value + uni(-h / 4, h / 4);
            m.ChangeTopField(v);
            if (v >= before.Min && v <= before.Max) {
              EXPECT_EQ(m.TopField().Value, v);
            }
          }
          break;
        case 9: {  // the user steps a field one by one: every step is one source pixel
          const int dir = uni(0, 1) ? 1 : -1;
          for (int k = 0; k < 30; ++k) {
            const int before = m.LeftField().Value;
            m.ChangeLeftField(before + dir);
            // Compared with Max read after the change; steps out of range are covered only by the
            // invariants.
            if (before + dir >= 0 && before + dir <= m.LeftField().Max) {
              EXPECT_EQ(m.LeftField().Value, before + dir);
            }
          }
          break;
        }
      }
      CheckInvariants(m);
    }
  }
}

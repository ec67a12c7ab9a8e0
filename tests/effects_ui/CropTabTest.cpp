// The effects editor dialog on a 1280x720 clip: opening, the crop fields, dragging handles with
// the mouse, Apply, Close and reopening.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTableWidget>

#include "EditorTestSupport.h"

using namespace tellamo;

namespace tellamo::effects::ui::testing {
namespace {

struct FieldValues {
  int w, h, left, top;
};

FieldValues Fields(const EffectsEditor& form) {
  return {SpinValue(form, "cropWidthEdit"), SpinValue(form, "cropHeightEdit"), SpinValue(form, "cropLeftEdit"),
          SpinValue(form, "cropTopEdit")};
}

TEST(EditorCropTab, OpensWithTheFirstPictureAndTheWholeFrame) {
  FileEffects rec;
  EffectsEditor form(Clip1280(), rec);
  EXPECT_TRUE(form.HasPicture());
  EXPECT_TRUE(form.NoPictureText().isEmpty());
  EXPECT_FALSE(Find<QLabel>(form, "noPictureLabel")->isVisibleTo(&form));
  EXPECT_EQ(form.Frame().size(), QSize(1280, 720));
  EXPECT_EQ(Find<QLabel>(form, "originalSizeLabel")->text(), "1280X720");
  // The title names the file without its folder.
  EXPECT_EQ(form.windowTitle(), QStringLiteral(u"Effects \u2014 editor_1280x720.mp4"));

  const FieldValues f = Fields(form);
  EXPECT_EQ(f.w, 1280);
  EXPECT_EQ(f.h, 720);
  EXPECT_EQ(f.left, 0);
  EXPECT_EQ(f.top, 0);
  EXPECT_EQ(Find<QSpinBox>(form, "cropWidthEdit")->maximum(), 1280);
  EXPECT_EQ(Find<QSpinBox>(form, "cropHeightEdit")->maximum(), 720);
  EXPECT_TRUE(Find<QCheckBox>(form, "keepAspectCheck")->isChecked());
  EXPECT_EQ(Find<QComboBox>(form, "aspectPresetCombo")->currentText(), "Original");
  EXPECT_EQ(Find<QComboBox>(form, "aspectPresetCombo")->count(), 4);

  // Scrubbing: one step per frame of the 2 s clip.
  auto* scrub = Find<QSlider>(form, "frameSlider");
  EXPECT_EQ(scrub->maximum(), 50);
  EXPECT_EQ(scrub->value(), 0);
  EXPECT_TRUE(scrub->isEnabled());

  // The picture spans the preview's width from y 46 to 204; above it the overlay is light blue.
  const QImage shown = form.PreviewImage();
  EXPECT_EQ(shown.size(), QSize(280, 250));
  EXPECT_EQ(PixelAt(shown, 140, 20), kLightBlue);
  EXPECT_EQ(PixelAt(shown, 140, 230), kLightBlue);
  EXPECT_NE(PixelAt(shown, 60, 150), kLightBlue);
  // The top-left handle is red.
  EXPECT_EQ(PixelAt(shown, 3, 46), 0xFF0000u);
}

TEST(EditorCropTab, ApplyWithoutChangesStoresNoCropAndTheFullSize) {
  FileEffects rec;
  EffectsEditor form(Clip1280(), rec);
  form.show();
  QTest::mouseClick(Find<QPushButton>(form, "applyButton"), Qt::LeftButton);
  EXPECT_EQ(form.result(), QDialog::Accepted);
  EXPECT_FALSE(form.isVisible());
  EXPECT_FALSE(rec.hasCrop);
  EXPECT_EQ(rec.cropWidth, 1280);
  EXPECT_EQ(rec.cropHeight, 720);
  EXPECT_EQ(rec.cropTopLeft, (TPoint{0, 0}));
  EXPECT_EQ(rec.cropHandles.topLeft, (TPoint{0, 46}));
  EXPECT_EQ(rec.cropHandles.bottomRight, (TPoint{280, 204}));
  EXPECT_FALSE(rec.hasWatermarks);
  EXPECT_TRUE(rec.lines.empty());
}

TEST(EditorCropTab, ApplyWithoutChangesStoresTheWholePictureOfAnyShape) {
  const struct {
    std::string clip;
    int w, h;
  } cases[] = {
      {tellamo::testing::MakeMedia("editor_portrait.mp4",
                                   "-f lavfi -i testsrc2=size=240x320:rate=25 -t 1 -c:v libx264 -preset ultrafast "
                                   "-pix_fmt yuv420p"),
       240, 320},
      {tellamo::testing::OddSizeMp4(), 161, 97},
      {tellamo::testing::VideoAudioMp4(), 320, 240},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clip);
    FileEffects rec;
    EffectsEditor form(c.clip, rec);
    EXPECT_TRUE(form.HasPicture());
    EXPECT_EQ(Find<QLabel>(form, "originalSizeLabel")->text(), QString("%1X%2").arg(c.w).arg(c.h));
    EXPECT_EQ(Fields(form).w, c.w);
    EXPECT_EQ(Fields(form).h, c.h);
    Find<QPushButton>(form, "applyButton")->click();
    EXPECT_FALSE(rec.hasCrop);
    EXPECT_EQ(rec.cropWidth, c.w);
    EXPECT_EQ(rec.cropHeight, c.h);
    EXPECT_EQ(rec.cropTopLeft, (TPoint{0, 0}));
  }
}

// The picture fills exactly the place the crop frame and the texts are mapped to: a 720x1280
// picture is 140.6 preview pixels wide, columns 70 to 210 (211 exclusive), the last one too.
TEST(EditorCropTab, ThePictureFillsTheFramesPlaceToThePixel) {
  const std::string clip = tellamo::testing::MakeMedia(
      "editor_portrait_720x1280.mp4",
      "-f lavfi -i color=white:size=720x1280:rate=10 -t 1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p");
  FileEffects rec;
  EffectsEditor form(clip, rec);
  ASSERT_TRUE(form.HasPicture());
  const TPreviewGeometry& g = form.Model().Geometry();
  ASSERT_EQ(g.pictureLeft, 70);
  ASSERT_EQ(g.PictureRight(), 211);
  const QImage shown = form.PreviewImage();
  // Row 60 is clear of the red handles.
  for (int x : {70, 140, 210}) EXPECT_GT(qGray(shown.pixel(x, 60)), 200) << x;  // the white picture
  for (int x : {69, 211}) EXPECT_EQ(PixelAt(shown, x, 60), kLightBlue) << x;      // outside the frame
}

TEST(EditorCropTab, HoverShowsTheHandleCursor) {
  FileEffects rec;
  EffectsEditor form(Clip1280(), rec);
  TEditorPreview* preview = Preview(form);
  const struct {
    QPoint at;
    Qt::CursorShape cursor;
  } cases[] = {
      {{2, 48}, Qt::SizeFDiagCursor},     // top-left
      {{140, 46}, Qt::SizeVerCursor},     // top middle
      {{275, 50}, Qt::SizeBDiagCursor},   // top-right
      {{0, 125}, Qt::SizeHorCursor},      // left middle
      {{280, 125}, Qt::SizeHorCursor},    // right middle
      {{3, 200}, Qt::SizeBDiagCursor},    // bottom-left
      {{140, 203}, Qt::SizeVerCursor},    // bottom middle
      {{278, 200}, Qt::SizeFDiagCursor},  // bottom-right
      {{140, 125}, Qt::PointingHandCursor},
      {{100, 10}, Qt::PointingHandCursor},  // outside the frame the whole frame moves
  };
  for (const auto& c : cases) {
    Hover(preview, c.at);
    EXPECT_EQ(preview->cursor().shape(), c.cursor) << c.at.x() << "," << c.at.y();
  }
}

TEST(EditorCropTab, DraggingTheTopLeftHandleChangesTheFieldsAndApplyStoresThem) {
  FileEffects rec;
  EffectsEditor form(Clip1280(), rec);
  DragMouse(Preview(form), {2, 48}, {72, 88});
  // Left edge 72, top edge 88 in the preview: source pixels are 4.5714... per preview pixel, so
  // the pointer is at source (329.1, 192). The crop keeps the right and bottom edges of the
  // picture and takes even sizes: 1280 - 329 = 951 columns become 952.
  const FieldValues f = Fields(form);
  EXPECT_EQ(f.left, 328);
  EXPECT_EQ(f.top, 192);
  EXPECT_EQ(f.w, 952);
  EXPECT_EQ(f.h, 528);
  // The picture now shows only inside the frame.
  const QImage shown = form.PreviewImage();
  EXPECT_EQ(PixelAt(shown, 60, 150), kLightBlue);
  EXPECT_NE(PixelAt(shown, 100, 150), kLightBlue);

  QTest::mouseClick(Find<QPushButton>(form, "applyButton"), Qt::LeftButton);
  EXPECT_TRUE(rec.hasCrop);
  EXPECT_EQ(rec.cropWidth, 952);
  EXPECT_EQ(rec.cropHeight, 528);
  EXPECT_EQ(rec.cropTopLeft, (TPoint{328, 192}));
  EXPECT_EQ(rec.cropHandles.topLeft, (TPoint{72, 88}));
  EXPECT_EQ(rec.cropHandles.bottomRight, (TPoint{280, 204}));
}

TEST(EditorCropTab, TheFrameStopsAtTheLimits) {
  FileEffects rec;
  EffectsEditor form(Clip1280(), rec);
  TEditorPreview* preview = Preview(form);
  // The top-left corner dragged past the bottom-right stops 40 preview pixels short of it:
  // 182.9 source pixels, 184 on even sizes.
  DragMouse(preview, {2, 48}, {279, 240});
  EXPECT_EQ(form.Model().Crop().Frame().topLeft, (TPoint{240, 163}));
  EXPECT_EQ(Fields(form).w, 184);
  EXPECT_EQ(Fields(form).h, 184);
  // Moving the whole frame upwards stops at the picture's top.
  DragMouse(preview, {260, 184}, {260, 20});
  EXPECT_EQ(form.Model().Crop().Frame().Top(), 46);
  EXPECT_EQ(Fields(form).top, 0);
}

TEST(EditorCropTab, WidthArrowFollowsKeepAspectRatio) {
  const struct {
    bool keep;
    int height;
    int bottom;
  } cases[] = {{true, 360, 125}, {false, 720, 204}};
  for (const auto& c : cases) {
    FileEffects rec;
    EffectsEditor form(Clip1280(), rec);
    Find<QCheckBox>(form, "keepAspectCheck")->setChecked(c.keep);
    EXPECT_EQ(Find<QComboBox>(form, "aspectPresetCombo")->isEnabled(), c.keep);
    auto* width = Find<QSpinBox>(form, "cropWidthEdit");
    ClickDownArrow(width);  // marks the field as the user's
    EXPECT_EQ(width->value(), 1279);
    EXPECT_EQ(SpinValue(form, "cropHeightEdit"), c.keep ? 719 : 720);  // 719.4
    width->setValue(640);
    const TCropFrame& f = form.Model().Crop().Frame();
    EXPECT_EQ(f.Right(), 140) << c.keep;
    EXPECT_EQ(f.Bottom(), c.bottom) << c.keep;
    EXPECT_EQ(SpinValue(form, "cropHeightEdit"), c.height) << c.keep;
  }
}

TEST(EditorCropTab, SixteenByNinePresetOnTheFullFrame) {
  FileEffects rec;
  EffectsEditor form(Clip1280(), rec);
  Find<QComboBox>(form, "aspectPresetCombo")->setCurrentIndex(2);  // "16:9"
  const TCropFrame& f = form.Model().Crop().Frame();
  EXPECT_EQ(f.Bottom() - f.Top(), 158);  // round(280 * 9 / 16)
  EXPECT_EQ(SpinValue(form, "cropWidthEdit"), 1280);
}

TEST(EditorCropTab, CloseKeepsTheOldRecord) {
  FileEffects rec;
  rec.hasCrop = true;
  CropHandles& h = rec.cropHandles;
  h.topLeft = {20, 60}, h.topMiddle = {140, 60}, h.topRight = {260, 60};
  h.middleLeft = {20, 120}, h.centre = {140, 120}, h.middleRight = {260, 120};
  h.bottomLeft = {20, 180}, h.bottomMiddle = {140, 180}, h.bottomRight = {260, 180};
  rec.cropWidth = 1097, rec.cropHeight = 549, rec.cropTopLeft = {91, 64};
  WatermarkLine line;
  line.text = "kept";
  line.font.Size = 5;
  line.previewPos = {30, 50};
  line.sourcePos = {137, 18};
  rec.lines.push_back(line);
  rec.hasWatermarks = true;
  const FileEffects before = rec;

  // Close, the window's close and Escape all leave the record as it was.
  for (int how = 0; how < 3; ++how) {
    EffectsEditor form(Clip1280(), rec);
    form.show();
    DragMouse(Preview(form), {140, 120}, {100, 100});
    Find<QPushButton>(form, "addLineButton")->click();
    Find<QPushButton>(form, "deleteLineButton")->click();
    EXPECT_NE(form.Model().Crop().Frame().topLeft, before.cropHandles.topLeft);
    if (how == 0)
      QTest::mouseClick(Find<QPushButton>(form, "closeButton"), Qt::LeftButton);
    else if (how == 1)
      form.close();
    else
      QTest::keyClick(&form, Qt::Key_Escape);
    EXPECT_EQ(form.result(), QDialog::Rejected) << how;
    EXPECT_FALSE(form.isVisible()) << how;
    EXPECT_EQ(rec, before) << how;
  }
}

TEST(EditorCropTab, ReopeningShowsTheStoredFrameFieldsAndLines) {
  FileEffects rec;
  {
    EffectsEditor form(Clip1280(), rec);
    DragMouse(Preview(form), {2, 48}, {72, 88});
    Find<QTabWidget>(form, "tabs")->setCurrentIndex(1);
    Find<QPushButton>(form, "addLineButton")->click();
    Find<QTableWidget>(form, "watermarkGrid")->item(0, 1)->setText("first");
    Find<QPushButton>(form, "addLineButton")->click();
    Find<QTableWidget>(form, "watermarkGrid")->item(1, 1)->setText("second");
    Find<QSlider>(form, "lineYSlider")->setValue(320);
    Find<QPushButton>(form, "applyButton")->click();
  }
  ASSERT_TRUE(rec.hasCrop);
  ASSERT_EQ(rec.lines.size(), 2u);

  EffectsEditor form(Clip1280(), rec);
  EXPECT_EQ(form.Model().Crop().Frame().topLeft, (TPoint{72, 88}));
  const FieldValues f = Fields(form);
  EXPECT_EQ(f.w, 952);
  EXPECT_EQ(f.h, 528);
  EXPECT_EQ(f.left, 328);
  EXPECT_EQ(f.top, 192);
  const QImage shown = form.PreviewImage();
  EXPECT_EQ(PixelAt(shown, 70, 150), kLightBlue);
  EXPECT_NE(PixelAt(shown, 74, 150), kLightBlue);

  auto* grid = Find<QTableWidget>(form, "watermarkGrid");
  ASSERT_EQ(grid->rowCount(), 2);
  EXPECT_EQ(grid->item(0, 1)->text(), "first");
  EXPECT_EQ(grid->item(1, 1)->text(), "second");
  EXPECT_EQ(grid->item(0, 0)->checkState(), Qt::Checked);
  EXPECT_EQ(grid->item(1, 0)->checkState(), Qt::Checked);
  // The last line is selected and its position shows in the fields.
  EXPECT_EQ(grid->currentRow(), 1);
  EXPECT_EQ(SpinValue(form, "lineYEdit"), rec.lines[1].sourcePos.Y);
  EXPECT_EQ(SpinValue(form, "lineXEdit"), rec.lines[1].sourcePos.X);
  EXPECT_TRUE(Find<QSlider>(form, "lineXSlider")->isEnabled());

  // Applying again without changes stores the same record.
  const FileEffects before = rec;
  Find<QPushButton>(form, "applyButton")->click();
  EXPECT_EQ(rec, before);
}

}  // namespace
}  // namespace tellamo::effects::ui::testing

namespace tellamo::effects::ui::testing {
namespace {

// Replaces a field's text as a user does: select it, type, Return.
void TypeInto(QSpinBox* box, int value) {
  box->setFocus();
  box->selectAll();
  QTest::keyClicks(box, QString::number(value));
  QTest::keyClick(box, Qt::Key_Return);
}

// All four fields take typing, and what is typed or stepped is the crop, exactly: once Left 160
// (arrow keys) and Top 120 (typed) came out as 150 and 118.
TEST(EditorCropTab, TypedAndSteppedValuesAreTheCropExactly) {
  FileEffects rec;
  EffectsEditor form(Clip1280(), rec);
  form.show();
  QApplication::setActiveWindow(&form);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));

  // Keep Aspect Ratio: 960 of 1280x720 gives 540.
  auto* width = Find<QSpinBox>(form, "cropWidthEdit");
  TypeInto(width, 960);
  EXPECT_EQ(Fields(form).w, 960);
  EXPECT_EQ(Fields(form).h, 540);

  Find<QCheckBox>(form, "keepAspectCheck")->setChecked(false);
  TypeInto(width, 961);
  TypeInto(Find<QSpinBox>(form, "cropHeightEdit"), 541);
  // Left by the arrow keys: 16 pages of ten, one step back and one forward.
  auto* left = Find<QSpinBox>(form, "cropLeftEdit");
  left->setFocus();
  for (int i = 0; i < 16; ++i) QTest::keyClick(left, Qt::Key_PageUp);
  QTest::keyClick(left, Qt::Key_Down);
  QTest::keyClick(left, Qt::Key_Up);
  TypeInto(Find<QSpinBox>(form, "cropTopEdit"), 90);
  const FieldValues f = Fields(form);
  EXPECT_EQ(f.w, 961);
  EXPECT_EQ(f.h, 541);
  EXPECT_EQ(f.left, 160);
  EXPECT_EQ(f.top, 90);
  // The frame in the preview shows it: 160 / 4.5714 = 35, 46 + 90 / 4.5714 = 65.7.
  EXPECT_EQ(form.Model().Crop().Frame().topLeft, (TPoint{35, 66}));

  QTest::mouseClick(Find<QPushButton>(form, "applyButton"), Qt::LeftButton);
  EXPECT_TRUE(rec.hasCrop);
  EXPECT_EQ(rec.cropWidth, 961);
  EXPECT_EQ(rec.cropHeight, 541);
  EXPECT_EQ(rec.cropTopLeft, (TPoint{160, 90}));

  // Reopened, the fields show the same numbers.
  EffectsEditor again(Clip1280(), rec);
  const FieldValues g = Fields(again);
  EXPECT_EQ(g.w, 961);
  EXPECT_EQ(g.h, 541);
  EXPECT_EQ(g.left, 160);
  EXPECT_EQ(g.top, 90);
}

}  // namespace
}  // namespace tellamo::effects::ui::testing

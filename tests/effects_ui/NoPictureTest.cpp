// Files the editor cannot show a picture of: it opens all the same, says why, keeps the crop
// controls off and stores no crop.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>
#include <fstream>

#include "EditorTestSupport.h"

using namespace tellamo;

namespace tellamo::effects::ui::testing {
namespace {

std::string TextFile() {
  const std::string path = tellamo::testing::TempDir() + "/notes.mp4";
  std::ofstream(path) << "these are notes, not a video\n";
  return path;
}

TEST(EditorNoPicture, OpensWithoutAPictureAndSaysWhy) {
  const struct {
    std::string file;
    const char* reason;
    const char16_t* title;  // the file's name without its folder
  } cases[] = {
      {tellamo::testing::AudioOnlyM4a(), "no video stream", u"Effects \u2014 audio.m4a"},
      {TextFile(), "cannot be opened", u"Effects \u2014 notes.mp4"},
      {tellamo::testing::TempDir() + "/missing.mp4", "cannot be opened", u"Effects \u2014 missing.mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    FileEffects rec;
    EffectsEditor form(c.file, rec);
    EXPECT_FALSE(form.HasPicture());
    EXPECT_TRUE(form.NoPictureText().startsWith("No picture: ")) << form.NoPictureText().toStdString();
    EXPECT_TRUE(form.NoPictureText().contains(c.reason)) << form.NoPictureText().toStdString();
    // The title names the file even when it cannot be shown.
    EXPECT_EQ(form.windowTitle(), QString::fromUtf16(c.title));
    auto* label = Find<QLabel>(form, "noPictureLabel");
    EXPECT_TRUE(label->isVisibleTo(&form));
    EXPECT_EQ(label->text(), form.NoPictureText());
    // No geometry to show: the crop fields are off and read 0, the original size is unknown.
    for (const char* name : {"cropWidthEdit", "cropHeightEdit", "cropLeftEdit", "cropTopEdit", "keepAspectCheck"})
      EXPECT_FALSE(Find<QWidget>(form, name)->isEnabled()) << name;
    EXPECT_EQ(SpinValue(form, "cropWidthEdit"), 0);
    EXPECT_EQ(Find<QLabel>(form, "originalSizeLabel")->text(), "-");
    EXPECT_FALSE(Find<QSlider>(form, "frameSlider")->isEnabled());
    // The preview has no red handles to grab and no cursor offers a drag.
    const QImage shown = form.PreviewImage();
    for (int y = 0; y < shown.height(); y += 3)
      for (int x = 0; x < shown.width(); x += 3) ASSERT_NE(PixelAt(shown, x, y), 0xFF0000u) << x << "," << y;
    Hover(Preview(form), {0, 0});
    EXPECT_EQ(Preview(form)->cursor().shape(), Qt::ArrowCursor);
  }
}

TEST(EditorNoPicture, ApplyStoresNoCropButKeepsTheLines) {
  FileEffects rec;
  EffectsEditor form(tellamo::testing::AudioOnlyM4a(), rec);
  DragMouse(Preview(form), {2, 2}, {80, 80});
  Find<QPushButton>(form, "addLineButton")->click();
  Find<QTableWidget>(form, "watermarkGrid")->item(0, 1)->setText("radio");
  Find<QPushButton>(form, "applyButton")->click();
  EXPECT_FALSE(rec.hasCrop);
  EXPECT_EQ(rec.cropWidth, 0);
  EXPECT_EQ(rec.cropHeight, 0);
  EXPECT_EQ(rec.cropHandles.topLeft, (TPoint{0, 0}));
  ASSERT_EQ(rec.lines.size(), 1u);
  EXPECT_EQ(rec.lines[0].text, "radio");
}

TEST(EditorNoPicture, AStoredCropSurvivesAFileThatCannotBeOpenedAnyMore) {
  FileEffects rec;
  rec.hasCrop = true;
  rec.cropHandles.topLeft = {20, 60};
  rec.cropHandles.bottomRight = {260, 180};
  rec.cropWidth = 1097, rec.cropHeight = 549, rec.cropTopLeft = {91, 64};
  const FileEffects before = rec;
  EffectsEditor form(tellamo::testing::TempDir() + "/gone.mp4", rec);
  Find<QPushButton>(form, "applyButton")->click();
  EXPECT_EQ(rec, before);
}

}  // namespace
}  // namespace tellamo::effects::ui::testing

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
  } cases[] = {
      {tellamo::testing::AudioOnlyM4a(), "no video stream"},
      {TextFile(), "cannot be opened"},
      {tellamo::testing::TempDir() + "/missing.mp4", "cannot be opened"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    FileEffects rec;
    EffectsEditor form(c.file, rec);
    EXPECT_FALSE(form.HasPicture());
    EXPECT_TRUE(form.NoPictureText().startsWith("No picture: ")) << form.NoPictureText().toStdString();
    EXPECT_TRUE(form.NoPictureText().contains(c.reason)) << form.NoPictureText().toStdString();
    auto* label = Find<QLabel>(form, "NoPictureLabel");
    EXPECT_TRUE(label->isVisibleTo(&form));
    EXPECT_EQ(label->text(), form.NoPictureText());
    // No geometry to show: the crop fields are off and read 0, the original size is unknown.
    for (const char* name : {"cxSpinEdit1", "cxSpinEdit2", "cxSpinEdit3", "cxSpinEdit4", "cxCheckBox1"})
      EXPECT_FALSE(Find<QWidget>(form, name)->isEnabled()) << name;
    EXPECT_EQ(SpinValue(form, "cxSpinEdit1"), 0);
    EXPECT_EQ(Find<QLabel>(form, "Label2")->text(), "-");
    EXPECT_FALSE(Find<QSlider>(form, "TrackBar1")->isEnabled());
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
  Find<QPushButton>(form, "Button1")->click();
  Find<QTableWidget>(form, "NextGrid1")->item(0, 1)->setText("radio");
  Find<QPushButton>(form, "Apply")->click();
  EXPECT_FALSE(rec.havecrop);
  EXPECT_EQ(rec.w, 0);
  EXPECT_EQ(rec.h, 0);
  EXPECT_EQ(rec.topl, (TPoint{0, 0}));
  ASSERT_EQ(rec.tr.size(), 1u);
  EXPECT_EQ(rec.tr[0].s, "radio");
}

TEST(EditorNoPicture, AStoredCropSurvivesAFileThatCannotBeOpenedAnyMore) {
  FileEffects rec;
  rec.havecrop = true;
  rec.topl = {20, 60};
  rec.bottomr = {260, 180};
  rec.w = 1097, rec.h = 549, rec.p = {91, 64};
  const FileEffects before = rec;
  EffectsEditor form(tellamo::testing::TempDir() + "/gone.mp4", rec);
  Find<QPushButton>(form, "Apply")->click();
  EXPECT_EQ(rec, before);
}

}  // namespace
}  // namespace tellamo::effects::ui::testing

// From the editor to the converted file: a crop and a watermark line set in the effects editor
// opened with the window's " Effect " command, converted with the real encoder.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTableWidget>

#include "RealWindow.h"
#include "common/Probe.h"
#include "effects_ui/EditorTestSupport.h"

using namespace tellamo;

namespace tellamo::app::testing {
namespace {

using tellamo::effects::ui::TEditorPreview;
using tellamo::effects::ui::EffectsEditor;
using namespace tellamo::effects::ui::testing;

// 1120x630 (16:9): the editor's preview is 280 pixels wide, so one preview pixel is exactly 4
// source pixels and the values a user sets land on source pixels without rounding. Black, with
// white bands outside the crop 640:360:0:60 (above it, right of it, below it): a crop in the wrong
// place shows them.
std::string BandedClip() {
  return tellamo::testing::MakeMedia(
      "app_banded_1120x630.mp4",
      "-f lavfi -i color=black:size=1120x630:rate=10 -t 1 "
      "-vf drawbox=x=0:y=0:w=1120:h=50:color=white:t=fill,drawbox=x=660:y=0:w=460:h=630:color=white:t=fill,"
      "drawbox=x=0:y=440:w=1120:h=190:color=white:t=fill "
      "-c:v mpeg4 -q:v 2");
}

// What a user does in the editor: the bottom-right handle dragged to a 640x360 frame, the frame
// dragged down by 60 source rows, then one bold white line "TELLAMO" 24 pixels high placed at
// source (200, 160) with the position track bars; Apply.
void EditCropAndOneLine(EffectsEditor& form) {
  TEditorPreview* preview = Preview(form);
  Hover(preview, {277, 200});
  EXPECT_EQ(preview->cursor().shape(), Qt::SizeFDiagCursor);
  DragMouse(preview, {277, 200}, {160, 136});
  DragMouse(preview, {80, 100}, {80, 115});
  EXPECT_EQ(SpinValue(form, "cropWidthEdit"), 640);
  EXPECT_EQ(SpinValue(form, "cropHeightEdit"), 360);
  EXPECT_EQ(SpinValue(form, "cropLeftEdit"), 0);
  EXPECT_EQ(SpinValue(form, "cropTopEdit"), 60);

  Find<QTabWidget>(form, "tabs")->setCurrentIndex(1);
  QTest::mouseClick(Find<QPushButton>(form, "addLineButton"), Qt::LeftButton);
  auto* grid = Find<QTableWidget>(form, "watermarkGrid");
  const QRect cell = grid->visualItemRect(grid->item(0, 1));
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
  QTest::mouseDClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
  if (auto* editor = grid->findChild<QLineEdit*>("gridTextEditor")) {
    QTest::keyClicks(editor, "TELLAMO");
    QTest::keyClick(editor, Qt::Key_Return);
  } else {
    ADD_FAILURE() << "the double click opened no editor";
  }
  Find<QComboBox>(form, "fontSizeCombo")->setCurrentText("24");
  Find<QCheckBox>(form, "boldCheck")->setChecked(true);
  for (const auto& [name, value] : {std::pair{"lineXSlider", 200}, std::pair{"lineYSlider", 160}}) {
    auto* track = Find<QSlider>(form, name);
    QTest::keyPress(track, Qt::Key_Home);  // held as a user holds the slider
    track->setValue(value);
    QTest::keyRelease(track, Qt::Key_Home);
  }
  EXPECT_EQ(SpinValue(form, "lineXEdit"), 200);
  EXPECT_EQ(SpinValue(form, "lineYEdit"), 160);
  QTest::mouseClick(Find<QPushButton>(form, "applyButton"), Qt::LeftButton);
}

// Bright pixels of a gray picture inside [x0, x1) x [y0, y1).
int Bright(const std::vector<uint8_t>& gray, int width, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) n += gray[static_cast<size_t>(y * width + x)] > 128;
  return n;
}

TEST(EffectsConvert, CropAndLineSetInTheEditorShapeTheConvertedVideo) {
  RealWindow w;
  w.Form->AddFiles({QString::fromStdString(BandedClip())});
  ASSERT_EQ(w.Form->RowCount(), 1);
  w.Form->FileList->selectRow(0);

  // " Effect " opens the editor modally; the user works in it while it runs.
  bool edited = false;
  {
    TModalDialogs editors([&](QDialog& dialog) {
      auto* form = qobject_cast<EffectsEditor*>(&dialog);
      ASSERT_NE(form, nullptr) << dialog.windowTitle().toStdString();
      edited = true;
      EXPECT_TRUE(form->HasPicture());
      EditCropAndOneLine(*form);
    });
    w.Form->EditEffects();
  }
  ASSERT_TRUE(edited) << "the editor did not open";

  const FileEffects& rec = w.Form->Queue().effects[0];
  ASSERT_TRUE(rec.hasCrop);
  EXPECT_EQ(rec.cropWidth, 640);
  EXPECT_EQ(rec.cropHeight, 360);
  EXPECT_EQ(rec.cropTopLeft, (TPoint{0, 60}));
  ASSERT_TRUE(rec.hasWatermarks);
  ASSERT_EQ(rec.lines.size(), 1u);
  EXPECT_EQ(rec.lines[0].text, "TELLAMO");
  EXPECT_EQ(rec.lines[0].sourcePos, (TPoint{200, 160}));
  EXPECT_EQ(rec.lines[0].font.Size, 24);  // pixels of the video, as typed

  // A preset that keeps the size gives the crop's size; a frame size is a bound the crop is fitted
  // into (never enlarged: 854x480 keeps the 640x360 crop, 320x240 halves it). The line sits at its
  // source position less the crop's top-left, scaled likewise.
  const struct {
    const char* category;
    const char* preset;
    int width, height;
  } cases[] = {{"AVI", "/MPEG-4.xml", 640, 360},
               {"Apple TV", "/Apple TV 480p.xml", 640, 360},
               {"iPod", "/iPod classic 320x240.xml", 320, 180}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preset);
    w.ChoosePreset(c.category, c.preset);
    w.Form->SetDestination(QString::fromStdString(tellamo::testing::TempDir()));
    w.Convert();
    ASSERT_TRUE(w.WaitForIdle());
    EXPECT_TRUE(w.Messages.Shown.empty());
    EXPECT_NE(w.Form->Queue().outputs[0].Options.find(" -vf crop=640:360:0:60"), std::string::npos)
        << w.Form->Queue().outputs[0].Options;
    EXPECT_EQ(w.Process(0), 100);

    const auto probe = tellamo::testing::Probe(w.Output(0));
    ASSERT_TRUE(probe.ok) << w.Output(0) << ": " << probe.error;
    ASSERT_NE(probe.First("video"), nullptr);
    EXPECT_EQ(probe.First("video")->Num("width"), c.width);
    EXPECT_EQ(probe.First("video")->Num("height"), c.height);

    int width = 0, height = 0;
    const std::vector<uint8_t> gray = tellamo::testing::DecodeFrame(w.Output(0), 0.5, "gray", &width, &height);
    ASSERT_EQ(width, c.width);
    ASSERT_EQ(height, c.height);
    const double sx = c.width / 640.0, sy = c.height / 360.0;
    auto X = [&](int x) { return static_cast<int>(x * sx); };
    auto Y = [&](int y) { return static_cast<int>(y * sy); };
    // The text: 24 pixels high, from (200, 100) of the cropped picture on.
    const int text = Bright(gray, width, X(200), Y(100), X(400), Y(132));
    EXPECT_GT(text, 100 * sx * sy);  // the text's area shrinks with the picture
    // Nothing bright elsewhere: no band outside the crop came along, no text anywhere else.
    const int all = Bright(gray, width, 0, 0, width, height);
    EXPECT_EQ(all - Bright(gray, width, X(196), Y(96), X(420), Y(136)), 0);
    EXPECT_EQ(Bright(gray, width, 0, 0, width, Y(96)), 0);
    EXPECT_EQ(Bright(gray, width, 0, 0, X(196), height), 0);
  }
}

}  // namespace
}  // namespace tellamo::app::testing

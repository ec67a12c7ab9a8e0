// The watermark tab of the effects editor dialog: adding, typing, font controls, positions,
// guide lines, deleting and what Apply stores.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFontComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>
#include <QTableWidget>

#include "EditorTestSupport.h"
#include "effects/ui/ColorPicker.h"

#include <QToolButton>

using namespace tellamo;

namespace tellamo::effects::ui::testing {
namespace {

void ShowWatermarkTab(EffectsEditor& form) { Find<QTabWidget>(form, "tabs")->setCurrentIndex(1); }

// Double-clicks a line's text cell, types into the cell editor and ends the edit with Return.
void TypeLineText(EffectsEditor& form, int row, const QString& text) {
  auto* grid = Find<QTableWidget>(form, "watermarkGrid");
  const QRect cell = grid->visualItemRect(grid->item(row, 1));
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
  QTest::mouseDClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
  auto* editor = grid->findChild<QLineEdit*>("gridTextEditor");
  ASSERT_NE(editor, nullptr) << "the double click opened no editor";
  editor->selectAll();
  QTest::keyClicks(editor, text);
  // Every keystroke already reached the line.
  EXPECT_EQ(form.Model().Watermark().Line(row).Text, text.toStdString());
  QTest::keyClick(editor, Qt::Key_Return);
  QApplication::processEvents();  // the view commits and closes the editor from its event loop
  EXPECT_FALSE(form.Model().Watermark().TextEditable());
}

TEST(EditorWatermarkTab, AnEntryWithoutLinesOpensWithTheControlsOff) {
  FileEffects rec;
  EffectsEditor form(Clip1280(), rec);
  ShowWatermarkTab(form);
  EXPECT_EQ(Find<QTableWidget>(form, "watermarkGrid")->rowCount(), 0);
  for (const char* name : {"lineXSlider", "lineYSlider", "lineXEdit", "lineYEdit", "fontCombo",
                           "colorPicker", "fontSizeCombo", "boldCheck", "italicCheck", "underlineCheck",
                           "strikeOutCheck"})
    EXPECT_FALSE(Find<QWidget>(form, name)->isEnabled()) << name;
  EXPECT_EQ(Find<TColorPicker>(form, "colorPicker")->Text(), "#FFFFFF");
  EXPECT_EQ(Find<QComboBox>(form, "fontSizeCombo")->currentText(), "24");
  EXPECT_EQ(Find<QFontComboBox>(form, "fontCombo")->currentFont().family(),
            Find<QFontComboBox>(form, "fontCombo")->itemText(0));
  EXPECT_EQ(Find<QSlider>(form, "lineXSlider")->maximum(), 1280);
  EXPECT_EQ(Find<QSlider>(form, "lineYSlider")->maximum(), 720);
  EXPECT_EQ(Find<QSlider>(form, "lineXSlider")->value(), 64);  // a twentieth of 1280

  // Guide lines in red where a new line starts: source (64, 36), preview (14, 54).
  const QImage shown = form.PreviewImage();
  EXPECT_EQ(PixelAt(shown, 14, 5), 0xFF0000u);
  EXPECT_EQ(PixelAt(shown, 5, 54), 0xFF0000u);
  // Back on the crop tab the handles replace them.
  Find<QTabWidget>(form, "tabs")->setCurrentIndex(0);
  EXPECT_EQ(PixelAt(form.PreviewImage(), 14, 5), kLightBlue);
}

TEST(EditorWatermarkTab, AnAddedLineLandsInTheRecordWithItsFontAndPosition) {
  FileEffects rec;
  EffectsEditor form(Clip1280(), rec);
  form.show();
  ShowWatermarkTab(form);
  const QImage before = form.PreviewImage();
  QTest::mouseClick(Find<QPushButton>(form, "addLineButton"), Qt::LeftButton);
  ASSERT_EQ(Find<QTableWidget>(form, "watermarkGrid")->rowCount(), 1);
  EXPECT_EQ(Find<QTableWidget>(form, "watermarkGrid")->item(0, 0)->checkState(), Qt::Checked);
  EXPECT_TRUE(Find<QSlider>(form, "lineXSlider")->isEnabled());

  TypeLineText(form, 0, "Hello");
  EXPECT_EQ(Find<QTableWidget>(form, "watermarkGrid")->item(0, 1)->text(), "Hello");

  // Red text, 36 pixels of the video high, bold.
  auto* colorText = Find<QLineEdit>(form, "colorText");
  colorText->selectAll();
  QTest::keyClicks(colorText, "#ff0000");
  EXPECT_EQ(colorText->text(), "#FF0000");
  Find<QComboBox>(form, "fontSizeCombo")->setCurrentText("36");
  Find<QCheckBox>(form, "boldCheck")->setChecked(true);
  // The vertical guide to source x 640, the track bar held as a user would.
  auto* track = Find<QSlider>(form, "lineXSlider");
  QTest::keyPress(track, Qt::Key_Home);
  track->setValue(640);
  QTest::keyRelease(track, Qt::Key_Home);
  EXPECT_EQ(SpinValue(form, "lineXEdit"), 640);

  // The text is drawn in the preview now.
  EXPECT_NE(form.PreviewImage(), before);

  QTest::mouseClick(Find<QPushButton>(form, "applyButton"), Qt::LeftButton);
  ASSERT_TRUE(rec.hasWatermarks);
  ASSERT_EQ(rec.lines.size(), 1u);
  const WatermarkLine& line = rec.lines[0];
  EXPECT_EQ(line.text, "Hello");
  EXPECT_EQ(line.font.Color, 0xFF0000u);
  EXPECT_EQ(line.font.Size, 36);
  EXPECT_TRUE(line.font.Bold);
  EXPECT_FALSE(line.font.Italic);
  EXPECT_EQ(line.previewPos, (TPoint{140, 54}));
  EXPECT_EQ(line.sourcePos, (TPoint{640, 36}));
  // No crop was drawn: the crop part says so.
  EXPECT_FALSE(rec.hasCrop);
}

TEST(EditorWatermarkTab, DraggingTheGuideLinesMovesTheSelectedLine) {
  FileEffects rec;
  EffectsEditor form(Clip1280(), rec);
  ShowWatermarkTab(form);
  Find<QPushButton>(form, "addLineButton")->click();
  TEditorPreview* preview = Preview(form);
  // On the crossing both lines move; past the right border the vertical line stops at the
  // picture's edge.
  Hover(preview, {14, 54});
  EXPECT_EQ(preview->cursor().shape(), Qt::SizeFDiagCursor);
  DragMouse(preview, {14, 54}, {400, 100});
  EXPECT_EQ(form.Model().Watermark().Anchor(0), (TPoint{280, 100}));
  EXPECT_EQ(SpinValue(form, "lineXEdit"), 1280);
  EXPECT_EQ(SpinValue(form, "lineYEdit"), 247);  // round((100 - 46) * 4.5714)
  EXPECT_EQ(Find<QSlider>(form, "lineXSlider")->value(), 1280);

  // Away from the guide lines nothing is dragged.
  Hover(preview, {150, 200});
  EXPECT_EQ(preview->cursor().shape(), Qt::ArrowCursor);
}

TEST(EditorWatermarkTab, HiddenLinesStayInTheRecordAndDeletingTheLastLineClearsIt) {
  FileEffects rec;
  EffectsEditor form(Clip1280(), rec);
  ShowWatermarkTab(form);
  auto* grid = Find<QTableWidget>(form, "watermarkGrid");
  Find<QPushButton>(form, "addLineButton")->click();
  grid->item(0, 1)->setText("shown");
  Find<QPushButton>(form, "addLineButton")->click();
  grid->item(1, 1)->setText("hidden");
  grid->item(1, 0)->setCheckState(Qt::Unchecked);
  EXPECT_FALSE(form.Model().Watermark().Line(1).Shown);
  ASSERT_EQ(form.Model().Watermark().TextDrawings().size(), 1u);

  FileEffects applied = rec;
  form.Model().ApplyTo(applied);
  ASSERT_EQ(applied.lines.size(), 2u);
  EXPECT_EQ(applied.lines[1].text, "hidden");

  // Selecting the first row and deleting twice leaves no line and turns the controls off.
  grid->setCurrentCell(0, 1);
  EXPECT_EQ(form.Model().Watermark().SelectedRow(), 0);
  Find<QPushButton>(form, "deleteLineButton")->click();
  ASSERT_EQ(grid->rowCount(), 1);
  EXPECT_EQ(grid->item(0, 1)->text(), "hidden");
  Find<QPushButton>(form, "deleteLineButton")->click();
  EXPECT_EQ(grid->rowCount(), 0);
  EXPECT_FALSE(Find<QSlider>(form, "lineXSlider")->isEnabled());
  EXPECT_FALSE(Find<QPushButton>(form, "deleteLineButton")->isEnabled());
  Find<QPushButton>(form, "applyButton")->click();
  EXPECT_FALSE(rec.hasWatermarks);
  EXPECT_TRUE(rec.lines.empty());
}

TEST(EditorWatermarkTab, TheColourButtonTakesTheChosenColour) {
  FileEffects rec;
  EffectsEditor form(Clip1280(), rec);
  ShowWatermarkTab(form);
  Find<QPushButton>(form, "addLineButton")->click();
  auto* picker = Find<TColorPicker>(form, "colorPicker");
  QColor offered;
  picker->SetChooser([&offered](const QColor& current, QWidget*) -> std::optional<QColor> {
    offered = current;
    return QColor(0x12, 0x34, 0x56);
  });
  picker->Choose();
  EXPECT_EQ(offered, QColor(Qt::white));
  EXPECT_EQ(picker->Text(), "#123456");
  EXPECT_EQ(form.Model().Watermark().Line(0).Font.Color, 0x123456u);

  // Cancelling the dialog keeps the colour; an unreadable text keeps it too.
  picker->SetChooser([](const QColor&, QWidget*) -> std::optional<QColor> { return std::nullopt; });
  picker->Choose();
  EXPECT_EQ(picker->Text(), "#123456");
  auto* colorText = Find<QLineEdit>(form, "colorText");
  colorText->selectAll();
  QTest::keyClicks(colorText, "#XYZ");
  EXPECT_EQ(form.Model().Watermark().Line(0).Font.Color, 0x123456u);
}

TEST(EditorWatermarkTab, SelectingALineShowsItsFont) {
  FileEffects rec;
  WatermarkLine a;
  a.text = "a";
  a.font = {"DejaVu Serif", 8, 0x00FF00, false, true, false, true};
  a.previewPos = {30, 60};
  a.sourcePos = {137, 64};
  WatermarkLine b;
  b.text = "b";
  b.font = {"DejaVu Sans", 4, 0x0000FF, true, false, true, false};
  b.previewPos = {100, 150};
  b.sourcePos = {457, 475};
  rec.lines = {a, b};
  rec.hasWatermarks = true;
  EffectsEditor form(Clip1280(), rec);
  ShowWatermarkTab(form);
  auto* grid = Find<QTableWidget>(form, "watermarkGrid");
  EXPECT_EQ(grid->currentRow(), 1);
  EXPECT_EQ(Find<QComboBox>(form, "fontSizeCombo")->currentText(), "4");  // pixels, as stored
  EXPECT_TRUE(Find<QCheckBox>(form, "boldCheck")->isChecked());
  EXPECT_TRUE(Find<QCheckBox>(form, "underlineCheck")->isChecked());

  grid->setCurrentCell(0, 1);
  EXPECT_EQ(Find<QComboBox>(form, "fontSizeCombo")->currentText(), "8");
  EXPECT_EQ(Find<TColorPicker>(form, "colorPicker")->Text(), "#00FF00");
  EXPECT_FALSE(Find<QCheckBox>(form, "boldCheck")->isChecked());
  EXPECT_TRUE(Find<QCheckBox>(form, "italicCheck")->isChecked());
  EXPECT_TRUE(Find<QCheckBox>(form, "strikeOutCheck")->isChecked());
  EXPECT_EQ(SpinValue(form, "lineXEdit"), 137);
  EXPECT_EQ(SpinValue(form, "lineYEdit"), 64);
  // Selecting moves nothing: Apply stores the lines as they came.
  const std::vector<WatermarkLine> before = rec.lines;
  Find<QPushButton>(form, "applyButton")->click();
  EXPECT_EQ(rec.lines, before);
  EXPECT_TRUE(rec.hasWatermarks);
}

// The colour shows as a swatch on the button and as "#RRGGBB".
TEST(EditorWatermarkTab, TheColourShowsAsASwatchAndItsHashText) {
  FileEffects rec;
  EffectsEditor form(Clip1280(), rec);
  ShowWatermarkTab(form);
  Find<QPushButton>(form, "addLineButton")->click();
  auto* colorText = Find<QLineEdit>(form, "colorText");
  auto* button = Find<QToolButton>(form, "colorButton");
  for (const auto& [typed, rgb] : {std::pair{"#FF8000", 0xFF8000u}, std::pair{"#0a0b0c", 0x0A0B0Cu}}) {
    colorText->selectAll();
    QTest::keyClicks(colorText, typed);
    EXPECT_EQ(form.Model().Watermark().Line(0).Font.Color, rgb) << typed;
    const QImage swatch = button->icon().pixmap(button->iconSize()).toImage();
    ASSERT_FALSE(swatch.isNull());
    EXPECT_EQ(swatch.pixel(swatch.width() / 2, swatch.height() / 2) & 0xFFFFFF, rgb) << typed;
  }
}

// Return in the size box takes the size and adds no line; sizes stay as typed.
TEST(EditorWatermarkTab, ReturnInTheSizeBoxCommitsTheTypedSize) {
  FileEffects rec;
  EffectsEditor form(Clip1280(), rec);
  form.show();
  QApplication::setActiveWindow(&form);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  ShowWatermarkTab(form);
  QTest::mouseClick(Find<QPushButton>(form, "addLineButton"), Qt::LeftButton);
  auto* size = Find<QComboBox>(form, "fontSizeCombo");
  for (const char* typed : {"48", "30", "999", "1", "137"}) {
    size->lineEdit()->setFocus();
    size->lineEdit()->selectAll();
    QTest::keyClicks(size->lineEdit(), typed);
    QTest::keyClick(size->lineEdit(), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(form.Model().Watermark().Count(), 1) << typed;
    EXPECT_EQ(form.Model().Watermark().Line(0).Font.Size, std::stoi(typed)) << typed;
    EXPECT_EQ(size->currentText(), typed);
    EXPECT_TRUE(form.isVisible());
  }
  // 1000 cannot be typed: the box keeps 100 of it.
  size->lineEdit()->selectAll();
  QTest::keyClicks(size->lineEdit(), "1000");
  EXPECT_EQ(form.Model().Watermark().Line(0).Font.Size, 100);
  Find<QPushButton>(form, "applyButton")->click();
  ASSERT_EQ(rec.lines.size(), 1u);
  EXPECT_EQ(rec.lines[0].font.Size, 100);
}

}  // namespace
}  // namespace tellamo::effects::ui::testing

namespace tellamo::effects::ui::testing {
namespace {

// The guide line that a position control moves stands out while that control has the focus: the
// X controls move the vertical line, the Y controls the horizontal one; the fields name their axis.
TEST(EditorWatermarkTab, TheFocusedPositionControlHighlightsTheGuideLineItMoves) {
  FileEffects rec;
  EffectsEditor form(Clip1280(), rec);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  ShowWatermarkTab(form);
  QTest::mouseClick(Find<QPushButton>(form, "addLineButton"), Qt::LeftButton);
  EXPECT_TRUE(Find<QSpinBox>(form, "lineXEdit")->text().endsWith(" X"));
  EXPECT_TRUE(Find<QSpinBox>(form, "lineYEdit")->text().endsWith(" Y"));
  // A new line's guides cross at preview (14, 54); away from the crossing each line is alone.
  const QRgb inUse = kOverlayGuideInUse, plain = kOverlayMarks;
  const struct {
    const char* Control;
    TGuideAxis Axis;
    QRgb Vertical, Horizontal, BesideVertical;
  } cases[] = {
      {"lineXEdit", TGuideAxis::Vertical, inUse, plain, inUse},
      {"lineXSlider", TGuideAxis::Vertical, inUse, plain, inUse},
      {"lineYEdit", TGuideAxis::Horizontal, plain, inUse, kLightBlue},
      {"lineYSlider", TGuideAxis::Horizontal, plain, inUse, kLightBlue},
      {"fontSizeCombo", TGuideAxis::None, plain, plain, kLightBlue},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Control);
    QWidget* control = Find<QWidget>(form, c.Control);
    control->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), control);
    EXPECT_EQ(form.Model().HighlightedGuide(), c.Axis);
    const QImage shown = form.PreviewImage();
    EXPECT_EQ(PixelAt(shown, 14, 5), c.Vertical);
    EXPECT_EQ(PixelAt(shown, 5, 54), c.Horizontal);
    EXPECT_EQ(PixelAt(shown, 15, 5), c.BesideVertical);  // the highlighted line is wider
  }
}

TEST(EditorFontList, NamesLoseTheMakerThatTellsTwoOfOneFamilyApart) {
  const struct {
    QStringList Families, Shown;
  } cases[] = {
      {{"C059 [UKWN]", "C059 [URW]", "DejaVu Sans"}, {"C059", "DejaVu Sans"}},
      {{"Noto Sans", "Serif [x] [URW]"}, {"Noto Sans", "Serif [x]"}},
      {{"[Bracketed]", "Plain ]"}, {"[Bracketed]", "Plain ]"}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(PlainFamilyNames(c.Families), c.Shown) << c.Families.join(", ").toStdString();
}

}  // namespace
}  // namespace tellamo::effects::ui::testing

// The window as a new user meets it: its first size, nothing collapsed on a small screen, a
// settings panel that shows only what applies (the volume in percent of the original), the tool
// bar's Preview, and a help page that covers every command.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QSlider>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QTreeWidgetItem>
#include <fstream>
#include <sstream>

#include "AppTestSupport.h"
#include "app/ProfileBox.h"
#include "app/SettingsInspector.h"
#include "profiles/SettingsRows.h"

using namespace tellamo;

namespace tellamo::app::testing {
namespace {

TEST(WindowLayout, TheFirstWindowTakesFourFifthsOfTheScreenButNotLessThanItNeeds) {
  const struct {
    QSize Screen, Window;
  } cases[] = {
      {{1600, 1000}, {1280, 800}},
      {{2560, 1440}, {2048, 1152}},
      {{1280, 800}, {1100, 680}},   // 80 % would be 1024x640: the least that fits
      {{1024, 700}, {1024, 680}},   // the least, as wide as the screen allows
      {{800, 600}, {800, 600}},     // a screen below the least: all of it
  };
  for (const auto& c : cases)
    EXPECT_EQ(MainWindow::FirstStartSize(c.Screen), c.Window) << c.Screen.width() << "x" << c.Screen.height();
}

// Chooses the shipped preset whose file ends in `suffix` in `category`.
void ChooseShipped(MainWindow& form, std::string_view category, std::string_view suffix) {
  auto& cat = form.Session().Catalogue();
  ASSERT_TRUE(cat.SelectCategory(category)) << category;
  for (size_t i = 0; i < cat.xmlfilelist().size(); ++i)
    if (cat.xmlfilelist()[i].ends_with(suffix)) {
      form.ChoosePreset(static_cast<int>(i));
      return;
    }
  FAIL() << "no preset " << suffix;
}

// At 1024x700 the quality slider keeps a usable length, its words show whole, and the boxes of
// the bottom rows keep their room.
TEST(WindowLayout, NoControlCollapsesAt1024x700) {
  TWindowFixture w;
  ChooseShipped(*w.Form, "General", "/H.264 1080p HQ.xml");
  w.Form->AddFiles({ThreeClips()[0]});
  w.Form->resize(1024, 700);
  w.Form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.Form.get()));
  QApplication::processEvents();
  TSettingsInspector& inspector = *w.Form->Inspector;
  ASSERT_FALSE(inspector.ItemOf(std::string(rows::Quality))->isHidden()) << "a quality preset shows its slider";
  QSlider* slider = inspector.QualitySlider();
  QLabel* words = inspector.QualityWords();
  EXPECT_TRUE(words->text().endsWith("lower is better")) << words->text().toStdString();
  EXPECT_GE(slider->width(), 50);
  EXPECT_GE(words->width(), words->fontMetrics().horizontalAdvance(words->text()));
  // The slider's row lies within the inspector's viewport.
  const QRect row = inspector.visualItemRect(inspector.ItemOf(std::string(rows::Quality)));
  const QPoint wordsEnd = words->mapTo(inspector.viewport(), QPoint(words->width(), 0));
  EXPECT_LE(wordsEnd.x(), inspector.viewport()->width()) << "the words run out of the panel";
  EXPECT_GT(row.height(), 0);
  EXPECT_GE(w.Form->ProfileBox->width(), 200);
  EXPECT_GE(w.Form->DestinationBox->width(), 200);
  EXPECT_GE(w.Form->FileList->width(), 400);
  // Every column of the list is in sight, the names with room to read.
  QTableWidget& list = *w.Form->FileList;
  for (const MainWindow::TColumnInfo& c : MainWindow::FileListColumns()) {
    const QRect cell = list.visualRect(list.model()->index(0, c.Column));
    EXPECT_LE(cell.right(), list.viewport()->width()) << c.Header;
    EXPECT_GE(cell.width(), c.Column == MainWindow::ColFileName || c.Column == MainWindow::ColOutput ? 80 : c.Width - 1)
        << c.Header;
  }
}

// A preset whose quality decides the rate shows neither a bit rate nor an encode mode; the rows
// come back with a bit rate. No shown drop-down is empty.
TEST(WindowLayout, TheInspectorShowsOnlyTheRowsThatApply) {
  TWindowFixture w;
  ChooseShipped(*w.Form, "General", "/H.264 1080p HQ.xml");
  TSettingsInspector& inspector = *w.Form->Inspector;
  const auto hidden = [&](std::string_view component) { return inspector.ItemOf(std::string(component))->isHidden(); };
  ASSERT_EQ(w.Form->Session().Rows().Value(rows::RateControl), "Quality");
  for (std::string_view ruled : {rows::VideoBitrate, rows::EncodeMode}) EXPECT_TRUE(hidden(ruled)) << ruled;
  EXPECT_FALSE(hidden(rows::Quality));
  EXPECT_FALSE(hidden(rows::RateControl));

  const auto& rate = w.Form->Session().Rows().Row(rows::RateControl);
  const auto bitrate = std::find(rate.Items.begin(), rate.Items.end(), "Bitrate");
  ASSERT_NE(bitrate, rate.Items.end());
  QComboBox* rateBox = inspector.ComboOf(std::string(rows::RateControl));
  rateBox->setCurrentIndex(static_cast<int>(bitrate - rate.Items.begin()));
  emit rateBox->activated(rateBox->currentIndex());  // as a pick in the list does
  EXPECT_FALSE(hidden(rows::VideoBitrate));
  EXPECT_FALSE(hidden(rows::EncodeMode));
  EXPECT_TRUE(hidden(rows::Quality));

  // Every shown drop-down has something to show, or says the preset leaves it open.
  for (const char* category : {"General", "AVI", "Production"}) {
    auto& cat = w.Form->Session().Catalogue();
    ASSERT_TRUE(cat.SelectCategory(category));
    for (size_t i = 0; i < cat.xmlfilelist().size(); ++i) {
      w.Form->ChoosePreset(static_cast<int>(i));
      for (const TSettingsRow& row : w.Form->Session().Rows().Rows()) {
        QComboBox* box = inspector.ComboOf(row.Component);
        if (!box || inspector.ItemOf(row.Component)->isHidden()) continue;
        EXPECT_TRUE(box->count() > 0 || !box->currentText().isEmpty())
            << cat.xmlfilelist()[i] << ": " << row.Component;
        // What the box shows when it has no current item: its placeholder, in the line edit
        // for an editable box.
        if (box->currentText().isEmpty()) {
          const QString shown = box->isEditable() ? box->lineEdit()->placeholderText() : box->placeholderText();
          EXPECT_EQ(shown, "Default") << cat.xmlfilelist()[i] << ": " << row.Component;
        }
      }
    }
  }
}

// The volume reads in percent of the original; what is chosen or typed is stored on the engine's
// scale, as the preset files keep it.
TEST(WindowLayout, TheVolumeReadsInPercentOfTheOriginal) {
  const struct {
    const char* Stored;
    const char* Shown;
  } cases[] = {{"256%", "100%"}, {"128%", "50%"}, {"512%", "200%"}, {"384%", "150%"}, {"0%", "0%"}, {"loud", "loud"}};
  for (const auto& c : cases) {
    EXPECT_EQ(ShownVolume(c.Stored), c.Shown) << c.Stored;
    if (std::string(c.Stored) != "loud") {
      EXPECT_EQ(StoredVolume(c.Shown), c.Stored) << c.Shown;
    }
  }
  EXPECT_EQ(StoredVolume("75"), "192%");

  TWindowFixture w;
  ChooseShipped(*w.Form, "AVI", "/MPEG-4.xml");
  QComboBox* volume = w.Form->Inspector->ComboOf(std::string(rows::Volume));
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(volume->currentText(), "100%");
  QStringList items;
  for (int i = 0; i < volume->count(); ++i) items << volume->itemText(i);
  EXPECT_EQ(items, QStringList({"50%", "75%", "100%", "150%", "200%"}));
  EXPECT_EQ(w.Form->Session().Rows().Value(rows::Volume), "256%");
  if (volume->isEditable()) {
    volume->lineEdit()->setText("150%");
    emit volume->lineEdit()->editingFinished();
    EXPECT_EQ(w.Form->Session().Rows().Value(rows::Volume), "384%");
    EXPECT_EQ(volume->currentText(), "150%");
  }
}

// The tool bar's Preview converts the selected row's five seconds; without a selection the status
// bar says what to do.
TEST(WindowLayout, ThePreviewButtonActsOnTheSelectedRow) {
  TWindowFixture w;
  QAction* preview = nullptr;
  for (QAction* a : w.Form->findChild<QToolBar*>("toolBar")->actions())
    if (a->text() == "Preview") preview = a;
  ASSERT_NE(preview, nullptr);
  preview->trigger();
  EXPECT_FALSE(w.Form->PreviewRunning());
  EXPECT_TRUE(w.Form->statusBar()->currentMessage().startsWith("Add a file first"));
  w.Form->AddFiles(ThreeClips());
  ASSERT_TRUE(WaitForAddProbes(*w.Form));
  w.Form->FileList->clearSelection();
  preview->trigger();
  EXPECT_FALSE(w.Form->PreviewRunning());
  EXPECT_TRUE(w.Form->statusBar()->currentMessage().startsWith("Select a file first"));
  w.Form->FileList->selectRow(2);
  preview->trigger();
  ASSERT_TRUE(w.Form->PreviewRunning());
  w.Form->CancelPreview();
}

// Help (F1) names every command of the menus and the tool bar, every column and the features
// that have no menu item of their own.
TEST(WindowLayout, TheHelpNamesEveryCommandAndColumn) {
  std::ifstream file(tellamo::testing::SourceDir() + "/app/Help.html");
  std::stringstream text;
  text << file.rdbuf();
  const QString help = QString::fromStdString(text.str()).simplified();
  ASSERT_FALSE(help.isEmpty());
  TWindowFixture w;
  QStringList names;
  for (QAction* menu : w.Form->menuBar()->actions())
    for (QAction* a : menu->menu()->actions())
      if (!a->isSeparator() && a->menu() == nullptr) names << a->text();
  for (QAction* a : w.Form->findChild<QToolBar*>("toolBar")->actions()) names << a->text();
  for (const MainWindow::TColumnInfo& c : MainWindow::FileListColumns())
    if (*c.Header) names << c.Header;
  names << "Conversions at once" << "If the output exists" << "Show in folder" << "Open in player" << "partial"
        << "Fits";
  int checked = 0;
  for (QString name : names) {
    name = name.trimmed();
    name.remove(QStringLiteral("…"));
    name.remove("(Del)");
    if (name.endsWith(" Checked Item(s)")) name = name.section(' ', 0, 0);  // "Convert Checked Item(s)"
    if (name.isEmpty() || name.size() < 3) continue;
    ++checked;
    EXPECT_TRUE(help.contains(name, Qt::CaseInsensitive)) << "Help.html does not mention " << name.toStdString();
  }
  EXPECT_GT(checked, 25);
}

}  // namespace
}  // namespace tellamo::app::testing

// The settings inspector at the window's default size: every row's caption shows whole, and the
// values keep room beside the captions.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QHeaderView>
#include <QStyle>
#include <QTreeWidget>

#include "AppTestSupport.h"
#include "app/SettingsInspector.h"
#include "profiles/SettingsRows.h"

using namespace tellamo;

namespace tellamo::app::testing {
namespace {

TEST(InspectorCaptions, EveryCaptionFitsItsColumnAtTheDefaultSize) {
  TWindowFixture w;
  w.Form->show();
  QApplication::processEvents();
  TSettingsInspector& inspector = *w.Form->Inspector;
  // The style's text margin on each side of an item's text.
  const int margin = inspector.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &inspector) + 1;
  const int column = inspector.columnWidth(0);
  int rows = 0, shown = 0;
  bool loudness = false;
  for (const TSettingsRow& row : w.Form->Session().Rows().Rows()) {
    QTreeWidgetItem* item = inspector.ItemOf(row.Component);
    ASSERT_NE(item, nullptr) << row.Component;
    const QString caption = item->text(0);
    const int text = QFontMetrics(item->font(0)).horizontalAdvance(caption);
    ++rows;
    loudness = loudness || caption == "Loudness Normalisation";
    // Rows hidden now are shown for other presets: they must fit as well. A row sits one level
    // below its group, which has the root's decoration.
    EXPECT_LE(text + 2 * margin + 2 * inspector.indentation(), column) << caption.toStdString();
    if (item->isHidden()) continue;
    ++shown;
    QTreeWidgetItem* group = item->parent();
    ASSERT_NE(group, nullptr);
    const QModelIndex index = inspector.model()->index(group->indexOfChild(item), 0,
                                                       inspector.model()->index(inspector.indexOfTopLevelItem(group), 0));
    ASSERT_EQ(index.data().toString(), caption);
    // The caption's cell as the list shows it, after the indentation.
    EXPECT_GE(inspector.visualRect(index).width() - 2 * margin, text) << caption.toStdString() << " is cut in the shown list";
  }
  EXPECT_GT(rows, 20);
  EXPECT_GT(shown, 10);
  EXPECT_TRUE(loudness) << "the longest caption is among the rows";
  // The values keep room beside the captions in the window's default layout.
  EXPECT_GE(inspector.viewport()->width() - column, 100);
  EXPECT_EQ(inspector.header()->sectionSize(0), column);
}

}  // namespace
}  // namespace tellamo::app::testing

/*
 * Shows the logger's messages in a read-only text box under a bar with a Log toggle and a level
 * box. The constructor installs a callback as the logger's OnLog that feeds Append, and the
 * destructor removes it, so the logger stops calling into the panel once the panel is gone. The
 * level box index and TLogLevel share one numbering through kLevelNames.
 */
#include "app/LogPanel.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace tellamo {

namespace {
// Indexed by TLogLevel's numeric value, both to fill the level box and to prefix each line, so the
// order has to follow that enum.
const char* const kLevelNames[] = {"Quiet", "Panic", "Fatal", "Error", "Warning", "Info", "Verbose", "Debug"};
}

TLogPanel::TLogPanel(Logger& logger, QWidget* parent) : QWidget(parent), FLogger(logger) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  auto* bar = new QHBoxLayout;
  FToggle = new QToolButton(this);
  FToggle->setText("Log");
  FToggle->setCheckable(true);
  FToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  FToggle->setArrowType(Qt::RightArrow);
  FToggle->setAutoRaise(true);
  bar->addWidget(FToggle);
  bar->addStretch(1);
  bar->addWidget(new QLabel("Level:", this));
  LevelBox = new QComboBox(this);
  for (const char* name : kLevelNames) LevelBox->addItem(name);
  // The box opens at the logger's current level; choosing an entry sets the level with the same
  // index.
  LevelBox->setCurrentIndex(static_cast<int>(FLogger.LogLevel()));
  bar->addWidget(LevelBox);
  layout->addLayout(bar);
  FText = new QPlainTextEdit(this);
  FText->setReadOnly(true);
  // At most 2000 lines are kept; older lines are dropped from the top.
  FText->setMaximumBlockCount(2000);
  FText->setLineWrapMode(QPlainTextEdit::NoWrap);
  FText->setFixedHeight(110);
  layout->addWidget(FText);
  connect(FToggle, &QToolButton::toggled, this, &TLogPanel::SetExpanded);
  connect(LevelBox, &QComboBox::currentIndexChanged, this,
          [this](int index) { FLogger.SetLogLevel(static_cast<TLogLevel>(index)); });
  // The sender and the number the logger passes are not used; only the level and the text are
  // shown.
  FLogger.SetOnLog([this](const void*, uint32_t, TLogLevel level, const std::string& msg) {
    Append(level, QString::fromStdString(msg));
  });
  // The panel starts collapsed: only the bar shows.
  SetExpanded(false);
}

TLogPanel::~TLogPanel() { FLogger.SetOnLog(nullptr); }

void TLogPanel::SetExpanded(bool expanded) {
  FToggle->setChecked(expanded);
  FToggle->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
  FText->setVisible(expanded);
}

// A widget inside a hidden window reports itself as not visible, so the checked toggle also counts
// as expanded.
bool TLogPanel::Expanded() const { return FText->isVisible() || FToggle->isChecked(); }

void TLogPanel::Append(TLogLevel level, const QString& text) {
  QString line = text;
  while (line.endsWith('\n')) line.chop(1);
  FText->appendPlainText(QString("[%1] %2").arg(kLevelNames[static_cast<int>(level)], line));
}

QString TLogPanel::Text() const { return FText->toPlainText(); }

}  // namespace tellamo

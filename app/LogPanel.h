#pragma once
// A collapsible panel at the bottom of the window that shows the log (Logger) with a level
// chooser. Collapsed it is one line high.
#include <QWidget>

#include "runtime/FFLog.h"

class QComboBox;
class QPlainTextEdit;
class QToolButton;

namespace tellamo {

class TLogPanel : public QWidget {
  Q_OBJECT
 public:
  // The panel listens to `logger` (sets its OnLog) until it is destroyed.
  TLogPanel(Logger& logger, QWidget* parent = nullptr);
  ~TLogPanel() override;

  void SetExpanded(bool expanded);
  bool Expanded() const;
  // Appends one line as the logger delivers it.
  void Append(TLogLevel level, const QString& text);
  QString Text() const;

  QComboBox* LevelBox = nullptr;

 private:
  Logger& FLogger;
  QToolButton* FToggle = nullptr;
  QPlainTextEdit* FText = nullptr;
};

}  // namespace tellamo

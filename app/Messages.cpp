/*
 * Shows the toolkit message box for each message kind: information and warning boxes always return
 * true, and a question uses a Yes/No warning box.
 */
#include "app/Messages.h"

#include <QMessageBox>

namespace tellamo {

bool ShowMessageBox(QWidget* parent, TMessageKind kind, const QString& caption, const QString& text) {
  switch (kind) {
    case TMessageKind::Information:
      QMessageBox::information(parent, caption, text);
      return true;
    case TMessageKind::Warning:
      QMessageBox::warning(parent, caption, text);
      return true;
    // No is the default button, and only a Yes answer returns true.
    case TMessageKind::Question:
      return QMessageBox::warning(parent, caption, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
             QMessageBox::Yes;
  }
  // Reached only for a value outside the enum, which answers false.
  return false;
}

}  // namespace tellamo

#pragma once
// Every message box of the main window goes through one function, so that tests can capture the
// messages and answer the questions.
#include <QString>
#include <functional>

class QWidget;

namespace tellamo {

enum class TMessageKind {
  Information,  // OK only
  Warning,      // OK only
  Question,     // Yes and No, No the default; the answer is true for Yes
};

using TMessageFunction =
    std::function<bool(QWidget* parent, TMessageKind kind, const QString& caption, const QString& text)>;

// The toolkit's message boxes.
bool ShowMessageBox(QWidget* parent, TMessageKind kind, const QString& caption, const QString& text);

}  // namespace tellamo

#pragma once
// The watermark colour picker: a swatch button that shows the colour and opens the colour
// dialog, and the colour's text "#RRGGBB" in upper case, which can also be typed.
#include <QColor>
#include <QWidget>
#include <functional>
#include <optional>

class QLineEdit;
class QToolButton;

namespace tellamo::effects::ui {

// The picker text of a colour and the colour of a picker text (nothing when it is not one).
QString ColorToPickerText(const QColor& c);
std::optional<QColor> PickerTextToColor(const QString& text);

class TColorPicker : public QWidget {
  Q_OBJECT
 public:
  // Asks the user for a colour, starting at the current one; nothing when cancelled.
  using TChooser = std::function<std::optional<QColor>(const QColor& current, QWidget* parent)>;

  explicit TColorPicker(QWidget* parent = nullptr);

  QString Text() const;
  // Shows a text without announcing a change.
  void SetText(const QString& text);
  // Replaces the colour dialog (tests).
  void SetChooser(TChooser chooser) { FChooser = std::move(chooser); }
  // What the swatch button does: ask for a colour and take it.
  void Choose();

 signals:
  void Changed(const QString& text);  // the user chose or typed a colour text

 private:
  void TextTyped(const QString& typed);
  void UpdateSwatch();

  QToolButton* FButton;
  QLineEdit* FEdit;
  TChooser FChooser;
};

}  // namespace tellamo::effects::ui

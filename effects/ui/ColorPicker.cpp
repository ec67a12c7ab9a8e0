/*
 * Widget pairing a swatch button with a hex text field for a colour. Typed edits are upper-cased
 * and announced through Changed; the button runs the replaceable chooser, the colour dialog by
 * default, and announces its pick; SetText shows a text silently. Every path refreshes the swatch
 * from the current text.
 */
#include "effects/ui/ColorPicker.h"

#include <QColorDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPixmap>
#include <QToolButton>

#include "effects/WatermarkModel.h"

namespace tellamo::effects::ui {

QString ColorToPickerText(const QColor& c) {
  // Alpha is dropped: only red, green and blue are packed as 0xRRGGBB.
  const uint32_t rgb = (static_cast<uint32_t>(c.red()) << 16) |
                       (static_cast<uint32_t>(c.green()) << 8) | static_cast<uint32_t>(c.blue());
  return QString::fromStdString(tellamo::effects::ColorText(rgb));
}

std::optional<QColor> PickerTextToColor(const QString& text) {
  const std::optional<uint32_t> rgb = ParseColorText(text.toStdString());
  if (!rgb) return std::nullopt;
  return QColor::fromRgb(static_cast<QRgb>(*rgb));
}

TColorPicker::TColorPicker(QWidget* parent)
    : QWidget(parent), FButton(new QToolButton(this)), FEdit(new QLineEdit(this)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  FButton->setObjectName("colorButton");
  FButton->setToolTip(tr("Choose a colour"));
  FButton->setIconSize(QSize(28, 14));
  FEdit->setObjectName("colorText");
  // Seven characters: '#' and six hex digits.
  FEdit->setMaxLength(7);
  FEdit->setMinimumWidth(FEdit->fontMetrics().horizontalAdvance("#FFFFFF") + 16);
  FEdit->setText("#FFFFFF");
  layout->addWidget(FButton);
  layout->addWidget(FEdit, 1);
  // The dialog returns an invalid colour when cancelled, reported as nothing.
  FChooser = [](const QColor& current, QWidget* p) -> std::optional<QColor> {
    const QColor c = QColorDialog::getColor(current, p, tr("Color"));
    if (!c.isValid()) return std::nullopt;
    return c;
  };
  connect(FButton, &QToolButton::clicked, this, &TColorPicker::Choose);
  connect(FEdit, &QLineEdit::textEdited, this, &TColorPicker::TextTyped);
  UpdateSwatch();
}

// Typed colour texts read in upper case, as chosen ones do.
void TColorPicker::TextTyped(const QString& typed) {
  const QString upper = typed.toUpper();
  if (upper != typed) {
    // setText moves the cursor to the end, so the typing position is put back.
    const int cursor = FEdit->cursorPosition();
    FEdit->setText(upper);
    FEdit->setCursorPosition(cursor);
  }
  UpdateSwatch();
  emit Changed(upper);
}

QString TColorPicker::Text() const { return FEdit->text(); }

// Only user edits fire textEdited, so this emits neither it nor Changed.
void TColorPicker::SetText(const QString& text) {
  if (FEdit->text() != text) FEdit->setText(text);
  UpdateSwatch();
}

void TColorPicker::Choose() {
  // A text that is no colour starts the dialog at white; a cancelled choice changes nothing.
  const QColor current = PickerTextToColor(Text()).value_or(QColor(Qt::white));
  const std::optional<QColor> chosen = FChooser(current, this);
  if (!chosen) return;
  SetText(ColorToPickerText(*chosen));
  emit Changed(Text());
}

void TColorPicker::UpdateSwatch() {
  QPixmap swatch(FButton->iconSize());
  const std::optional<QColor> c = PickerTextToColor(Text());
  // A text that is no colour shows a transparent swatch.
  swatch.fill(c.value_or(QColor(Qt::transparent)));
  FButton->setIcon(QIcon(swatch));
}

}  // namespace tellamo::effects::ui

#pragma once
// Paints the editor's overlay plan: light blue around the crop window, which stays
// transparent, the red handles or guide lines, and the watermark texts (laid out in source
// pixels and scaled into the preview).
#include <QFont>
#include <QImage>
#include <QPainter>
#include <string>

#include "effects/EffectsEditorModel.h"
#include "profiles/QueueRecords.h"

namespace tellamo::effects::ui {

// The toolkit font of a watermark font (face, pixel height, styles).
QFont FontOf(const TFontValue& f);
QColor ColorOf(uint32_t rgb);

// One watermark line as the preview and the output draw it: the glyphs only, in the font's
// colour, the text box's top-left at `topLeft` in the painter's coordinates.
void DrawTextLine(QPainter& p, const std::string& text, const TFontValue& font, TPoint topLeft);

// The overlay as an image of the plan's size, with an alpha channel. Fonts are laid out at
// 96 dots per inch, whatever the screen.
QImage RenderOverlay(const TOverlayPlan& plan);

}  // namespace tellamo::effects::ui

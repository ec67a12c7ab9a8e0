#pragma once
// Paints the editor's overlay plan: light blue around the crop window, which stays
// transparent, the red handles or guide lines, and the watermark texts.
#include <QFont>
#include <QImage>

#include "effects/EffectsEditorModel.h"
#include "profiles/QueueRecords.h"

namespace tellamo::effects::ui {

// The toolkit font of a watermark font (face, points, styles).
QFont FontOf(const TFontValue& f);
QColor ColorOf(uint32_t rgb);

// The overlay as an image of the plan's size, with an alpha channel. Fonts are laid out at
// 96 dots per inch, whatever the screen.
QImage RenderOverlay(const TOverlayPlan& plan);

}  // namespace tellamo::effects::ui

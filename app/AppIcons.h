#pragma once
// Tellamo's own pictures, painted in code: the six tool-bar icons (48×48), the grid's small icon,
// the catalogue's 16×16 category icons and its 50 preset icons of 48×48.
#include <QIcon>
#include <QPixmap>

namespace tellamo {

enum class TToolIcon { AddFiles, Remove, Convert, Pause, Stop, Effect, Preview };

QIcon ToolIcon(TToolIcon which);
// The file list's icon 0 (a film frame) and the check column's header icon.
QPixmap FileRowIcon();
QPixmap CheckHeaderIcon();
// Small icon list of the category list: 0 TV, 1 AVI film, 2 phone, 3 disc.
QPixmap CategorySmallIcon(int index);
// Large icon list of the preset list (indexes 0..49; others draw nothing).
QPixmap PresetLargeIcon(int index);
// The window icon.
QIcon AppIcon();

}  // namespace tellamo

#pragma once
// Sizes, offsets, colours and texts of the profile drop-down and the "Save Profile As" dialog,
// kept here so that the window draws them from one place.
#include <cstdint>

namespace tellamo {

namespace profile_look {

struct TRGB {
  uint8_t R, G, B;
};

// Drop-down panel of the "Profile:" box.
inline constexpr int PanelWidth = 600;
inline constexpr int PanelHeight = 392;
inline constexpr int LeftPanelWidth = 200;    // category list; the preset list takes the rest
inline constexpr int CategoryItemHeight = 25;
inline constexpr int PresetItemHeight = 48;

// Item drawing.
inline constexpr TRGB ItemFill = {255, 255, 255};
inline constexpr TRGB ItemText = {0, 0, 0};
inline constexpr TRGB SelectedFill = {181, 178, 255};
inline constexpr TRGB SelectedFrame = {21, 19, 19};      // rectangle inset by one pixel
inline constexpr TRGB SelectedText = {0, 0, 255};
inline constexpr TRGB UnselectedTextBackground = {247, 247, 255};
inline constexpr int SelectedFrameInset = 1;

inline constexpr int SmallIconSize = 16;
inline constexpr int LargeIconSize = 48;
inline constexpr int LargeIconCount = 50;

inline constexpr int CategoryIconLeft = 5;
inline constexpr int CategoryTextLeft = 28;
inline constexpr int CategoryTextTop = 5;
inline constexpr int PresetIconLeft = 5;
inline constexpr int PresetNameLeft = 55;
inline constexpr int PresetNameTop = 5;
inline constexpr int PresetDescriptionLeft = 55;
inline constexpr int PresetDescriptionTop = 22;

// Icons are centred vertically: the item height minus the icon height, halved toward zero.
constexpr int IconTop(int itemHeight, int iconHeight) { return (itemHeight - iconHeight) / 2; }

// "Save Profile As" dialog.
inline constexpr const char* SaveCaption = "Save Profile As";
inline constexpr int SaveDialogWidth = 297;
inline constexpr int SaveDialogHeight = 180;
inline constexpr const char* SaveNameLabel = "Please enter name:";
inline constexpr const char* SaveDescriptionLabel = "description:";
inline constexpr const char* SaveCancel = "Cancel";
inline constexpr const char* SaveOK = "OK";
inline constexpr const char* OverwriteCaption = "warning!";
inline constexpr const char* OverwriteText = "have";

}  // namespace profile_look

}  // namespace tellamo

#pragma once
// The effects editor as a whole, without widgets: the preview geometry of one file, its crop
// frame and watermark lines, the active tab, the mouse over the preview and the overlay that
// the dialog paints over the picture. Apply writes the entry's effects record.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "effects/CropModel.h"
#include "effects/PreviewGeometry.h"
#include "effects/WatermarkModel.h"
#include "profiles/QueueRecords.h"

namespace tellamo::effects {

enum class TEditorMode { Crop = 0, Watermark = 1 };

// Overlay colours, 0xRRGGBB. Black is the overlay's transparent colour.
inline constexpr uint32_t kOverlayBackground = 0xA6CAF0;  // light blue: outside the crop frame
inline constexpr uint32_t kOverlayTransparent = 0x000000;
inline constexpr uint32_t kOverlayMarks = 0xFF0000;       // handles and guide lines
inline constexpr uint32_t kOverlayGuideInUse = 0xFFE000;  // the guide line a position control moves
inline constexpr int kGuideInUseWidth = 3;                // its width in preview pixels

// A straight stroke between two pixels, both included.
struct TStroke {
  TPoint From, To;
  friend bool operator==(const TStroke&, const TStroke&) = default;
};

// The red marks of the crop frame: an L of two 10-pixel strokes into the frame at each corner,
// 20-pixel strokes at the four edge middles and a 20-pixel cross at the centre; strokes on the
// right and bottom edges sit one pixel inside.
std::vector<TStroke> CropHandleStrokes(const TCropFrame& f);

// How source pixels show in the preview: a source point (x, y) is drawn at
// (Left + x * Scale, Top + y * Scale), and a font of pixel height s at s * Scale.
struct TSourceView {
  int Left = 0, Top = 0;
  double Scale = 1.0;
};

// Everything the overlay shows, in painting order: the background, the transparent crop
// window, the handles (Crop tab) or guide lines (Watermark tab), then the texts.
struct TOverlayPlan {
  int Width = 0, Height = 0;
  TRectI Window;                     // the crop frame, transparent
  std::vector<TStroke> Handles;      // Crop tab
  std::optional<TGuideLines> Guides; // Watermark tab: vertical line at X, horizontal at Y
  std::vector<TTextDrawing> Texts;   // in source pixels, drawn through View
  TSourceView View;
};

class TEffectsEditorModel {
 public:
  // videoWidth x videoHeight: the first video stream's size as probed (-1 x -1 or 0 x 0 without
  // a picture). rec: the entry's effects record as stored; defaultFace: the font list's first face.
  TEffectsEditorModel(int videoWidth, int videoHeight, const FileEffects& rec, std::string defaultFace,
                      int previewWidth = TPreviewGeometry::DefaultPreviewWidth,
                      int previewHeight = TPreviewGeometry::DefaultPreviewHeight);

  const TPreviewGeometry& Geometry() const { return FGeom; }
  bool HasPicture() const { return FGeom.hasPicture; }
  TCropModel& Crop() { return FCrop; }
  const TCropModel& Crop() const { return FCrop; }
  TWatermarkModel& Watermark() { return FWatermark; }
  const TWatermarkModel& Watermark() const { return FWatermark; }

  // The guide line that the focused position control moves; the overlay draws it apart.
  void HighlightGuide(TGuideAxis axis) { FHighlightedGuide = axis; }
  TGuideAxis HighlightedGuide() const { return FHighlightedGuide; }

  // A new watermark line, starting inside the crop.
  void AddWatermarkLine() { FWatermark.Add(FCrop.Source()); }

  TEditorMode Mode() const { return FMode; }
  void SetMode(TEditorMode m) { FMode = m; }

  // Mouse over the preview. Returns the cursor to show.
  TEditorCursor MouseMove(TPoint p, bool leftButton);
  void MouseDown(TPoint p);
  void MouseUp(TPoint p);

  TOverlayPlan Overlay() const;
  // The "Original Size:" text, as "1280X720".
  std::string OriginalSizeText() const;

  // Apply: crop (nothing without a picture) and watermark lines into rec.
  void ApplyTo(FileEffects& rec) const;

 private:
  TPreviewGeometry FGeom;
  TCropModel FCrop;
  TWatermarkModel FWatermark;
  TEditorMode FMode = TEditorMode::Crop;
  TEditorCursor FCursor = TEditorCursor::Default;
  TGuideAxis FHighlightedGuide = TGuideAxis::None;
};

}  // namespace tellamo::effects

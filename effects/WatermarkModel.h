#pragma once
// The watermark tab of the effects editor: text lines with their fonts and positions, the font
// and position controls, the guide lines and what the preview draws. Plain C++; the dialog
// forwards its events here and shows what the model holds.
//
// A line lives in source pixels, as the output draws it: its position is the top-left of the
// text on the decoded picture (before crop and scale) and its size is the font's pixel height
// there. The preview draws the same text at the same place scaled by the preview's factor, so
// the text covers the same part of the picture in both.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "effects/EditorTypes.h"
#include "effects/PreviewGeometry.h"
#include "profiles/QueueRecords.h"

namespace tellamo::effects {

// The size list's items (pixel heights), in order; any size from kMinWatermarkSize to
// kMaxWatermarkSize may be typed.
inline constexpr std::array<int, 18> kWatermarkSizes = {6,  7,  8,  9,  10, 11, 12, 14, 16,
                                                        18, 20, 22, 24, 26, 28, 36, 48, 72};
inline constexpr int kDefaultWatermarkSize = 24;
inline constexpr int kMinWatermarkSize = 1;
inline constexpr int kMaxWatermarkSize = 999;
// A new line starts this fraction of the visible area's width and height in from its top-left.
inline constexpr int kNewLineInset = 20;  // 1/20

// Colour text "#RRGGBB" for a 0xRRGGBB colour, upper case.
std::string ColorText(uint32_t rgb);
// The 0xRRGGBB colour of a text "#RRGGBB" (either case). Nothing for a text of another form.
std::optional<uint32_t> ParseColorText(const std::string& text);

enum class TFontStyle { Bold, Italic, Underline, StrikeOut };

struct TWatermarkLine {
  std::string Text;
  TFontValue Font;   // Size: pixel height in source pixels
  TPoint Position;   // top-left of the text, source pixels
  bool Shown = true; // the grid's check box: drawn in the preview (not stored)
};

// A line to be drawn: its font (pixel height in source pixels), the text and the top-left of the
// text in source pixels. The preview maps it into the picture's place; the output draws it as is.
struct TTextDrawing {
  std::string Text;
  TFontValue Font;
  TPoint TopLeft;
};

// The guide lines through the selected anchor: a vertical line at X over the whole preview
// height and a horizontal line at Y over the whole width.
// Which of them the position control in use moves (it is drawn so that the user sees it).
enum class TGuideAxis { None, Vertical, Horizontal };
struct TGuideLines {
  int X = 0;
  int Y = 0;
  TGuideAxis Highlighted = TGuideAxis::None;
};

class TWatermarkModel {
 public:
  // defaultFace: the first face of the font list, chosen when the entry has no lines.
  TWatermarkModel(const TPreviewGeometry& g, std::string defaultFace);

  // Lines and controls from an effects record (its lines when it has any).
  void Load(const FileEffects& rec);

  const TPreviewGeometry& Geometry() const { return FGeom; }
  int Count() const { return static_cast<int>(FLines.size()); }
  const TWatermarkLine& Line(int i) const { return FLines.at(static_cast<size_t>(i)); }
  const std::vector<TWatermarkLine>& Lines() const { return FLines; }
  int SelectedRow() const { return FSelected; }
  bool HasSelection() const { return FSelected >= 0 && FSelected < Count(); }
  bool HasLines() const { return !FLines.empty(); }
  bool ControlsEnabled() const { return FEnabled; }
  // Where a new line starts inside `visible` (source pixels): the visible part of the picture,
  // the crop when one is set.
  TPoint NewLinePosition(const TRectI& visible) const;
  TRectI WholePicture() const { return {0, 0, FGeom.SourceWidth(), FGeom.SourceHeight()}; }
  // A line's position as a preview point (its guide lines cross there).
  TPoint Anchor(int row) const { return FGeom.ToPreview(Line(row).Position); }

  // Grid: Add, Delete, editing a text, the check box, selecting a row. A new line takes the font
  // controls' font and starts inside `visible`.
  void Add(const TRectI& visible);
  void Add() { Add(WholePicture()); }
  void Delete();
  // A double click makes the text column editable until the edit ends; every edit of a cell
  // stores its text.
  void BeginTextEdit() { FTextEditable = true; }
  void EndTextEdit() { FTextEditable = false; }
  bool TextEditable() const { return FTextEditable; }
  void SetText(int row, const std::string& text);
  void SetShown(int row, bool shown);
  void Select(int row);

  // Font controls, as shown, and their changes (applied to the selected line).
  const std::string& FaceText() const { return FFace; }
  const std::string& ColorText() const { return FColorText; }
  const std::string& SizeText() const { return FSizeText; }
  bool Style(TFontStyle s) const { return FStyles[static_cast<size_t>(s)]; }
  void SetFace(const std::string& face);
  // False when the text is not a colour; the line then keeps its colour.
  bool SetColorText(const std::string& text);
  // The size as typed: a whole number of pixels from kMinWatermarkSize to kMaxWatermarkSize,
  // taken as it is. False for anything else; nothing changes then.
  bool SetSizeText(const std::string& text);
  void SetStyle(TFontStyle s, bool on);

  // Position controls: track bars and fields in source pixels, 0 up to the source width or height.
  int TrackX() const { return FTrackX; }
  int TrackY() const { return FTrackY; }
  int FieldX() const { return FFieldX; }
  int FieldY() const { return FFieldY; }
  int MaxX() const { return FGeom.SourceWidth(); }
  int MaxY() const { return FGeom.SourceHeight(); }
  void ChangeTrackX(int pos);
  void ChangeTrackY(int pos);
  void ChangeFieldX(int v);
  void ChangeFieldY(int v);
  void PressTrack();      // key or mouse press on either track bar
  void ReleaseTrack();    // its release
  void FocusField();      // a position field gains focus
  void UnfocusField();    // and loses it
  // A control in use is not moved by the other one. Both count as in use right after opening, so
  // that neither follows the other until the user takes one of them.
  bool TrackInUse() const { return FTrackInUse; }
  bool FieldInUse() const { return FFieldInUse; }

  // Mouse over the preview on the Watermark tab.
  TEditorCursor Hover(TPoint p);
  void Drag(TPoint p);  // move with the left button, by the cursor shown at the last hover

  // What the preview draws: the guide lines (Watermark tab only; without lines they cross where a
  // new line inside `visible` would start) and the shown lines.
  std::optional<TGuideLines> GuideLines(const TRectI& visible) const;
  std::optional<TGuideLines> GuideLines() const { return GuideLines(WholePicture()); }
  std::vector<TTextDrawing> TextDrawings() const;

  // Writes the record's lines and hasWatermarks.
  void ApplyTo(FileEffects& rec) const;

 private:
  TFontValue FontFromControls() const;
  void ShowLineInControls(int row);
  void ShowFontInControls(const TFontValue& f);
  void ResetControls();
  TWatermarkLine& SelectedLine() { return FLines[static_cast<size_t>(FSelected)]; }
  const TWatermarkLine& SelectedLine() const { return FLines[static_cast<size_t>(FSelected)]; }
  bool& StyleControl(TFontStyle s) { return FStyles[static_cast<size_t>(s)]; }

  TPreviewGeometry FGeom;
  std::string FDefaultFace;
  std::vector<TWatermarkLine> FLines;
  int FSelected = 0;  // the selected row
  bool FEnabled = false;
  bool FTextEditable = false;

  std::string FFace;
  std::string FColorText = "#FFFFFF";
  uint32_t FColor = 0xFFFFFF;  // last colour read from the picker text
  std::string FSizeText = "24";
  int FSize = kDefaultWatermarkSize;
  std::array<bool, 4> FStyles{};  // by TFontStyle

  int FTrackX = 0, FTrackY = 0, FFieldX = 0, FFieldY = 0;
  bool FTrackInUse = false, FFieldInUse = false;
  TEditorCursor FHoverCursor = TEditorCursor::Default;
};

}  // namespace tellamo::effects

/*
 * Holds the watermark lines and mirrors the font and position controls for the selected line. A
 * control change writes through to the selected line when there is one. Selecting, adding or
 * loading copies that line's font and position back into the controls. Positions are source pixels
 * clamped to 0..MaxX and 0..MaxY; the geometry copy converts them to the preview for hover, guides
 * and the stored preview point. The track and field in-use flags decide which position control
 * follows the other.
 */
#include "effects/WatermarkModel.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cmath>


namespace tellamo::effects {

std::string ColorText(uint32_t rgb) {
  char buf[16];
  // Only the low 24 bits are kept, so 0x1FF8000 prints as "#FF8000".
  std::snprintf(buf, sizeof buf, "#%06X", static_cast<unsigned>(rgb & 0xFFFFFF));
  return buf;
}

std::optional<uint32_t> ParseColorText(const std::string& text) {
  // Only exactly '#' plus six hex digits passes, so "#fff" is rejected and the parsed value can
  // never exceed 0xFFFFFF.
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  for (size_t i = 1; i < text.size(); ++i)
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
  return static_cast<uint32_t>(std::strtoul(text.c_str() + 1, nullptr, 16));
}

namespace {

constexpr TFontStyle kFontStyles[] = {TFontStyle::Bold, TFontStyle::Italic, TFontStyle::Underline,
                                      TFontStyle::StrikeOut};

// The style flag of a font (TFont: TFontValue or const TFontValue).
template <typename TFont>
auto& FontStyle(TFont& f, TFontStyle s) {
  // Returns a reference, so the same helper reads and writes a flag; for a const font it deduces a
  // const reference.
  switch (s) {
    case TFontStyle::Bold: return f.Bold;
    case TFontStyle::Italic: return f.Italic;
    case TFontStyle::Underline: return f.Underline;
    case TFontStyle::StrikeOut: break;
  }
  return f.StrikeOut;
}

}  // namespace

TWatermarkModel::TWatermarkModel(const TPreviewGeometry& g, std::string defaultFace)
    : FGeom(g), FDefaultFace(std::move(defaultFace)) {
  ResetControls();
  FTrackInUse = FFieldInUse = true;
}

TPoint TWatermarkModel::NewLinePosition(const TRectI& visible) const {
  // Integer division: a whole 1280x720 picture gives (64, 36); a crop at left 100 and 1000 wide
  // gives X = 100 + 50 = 150.
  return {visible.Left + visible.Width() / kNewLineInset, visible.Top + visible.Height() / kNewLineInset};
}

void TWatermarkModel::ResetControls() {
  FEnabled = false;
  FStyles.fill(false);
  FColor = 0xFFFFFF;
  FColorText = tellamo::effects::ColorText(FColor);
  FFace = FDefaultFace;
  FSize = kDefaultWatermarkSize;
  FSizeText = std::to_string(FSize);
  FSelected = 0;
  const TPoint a = NewLinePosition(WholePicture());
  // Both controls start at the new-line point of the whole picture, kept inside 0..MaxX and
  // 0..MaxY.
  FTrackX = FFieldX = std::clamp(a.X, 0, MaxX());
  FTrackY = FFieldY = std::clamp(a.Y, 0, MaxY());
}

void TWatermarkModel::Load(const FileEffects& rec) {
  FLines.clear();
  ResetControls();
  // Stored lines are ignored unless hasWatermarks is set. Loaded lines are shown, and the last one
  // is selected with its position and font in the controls.
  if (rec.hasWatermarks && !rec.lines.empty()) {
    for (const WatermarkLine& stored : rec.lines) FLines.push_back({stored.text, stored.font, stored.sourcePos, true});
    FEnabled = true;
    FSelected = Count() - 1;
    const WatermarkLine& last = rec.lines.back();
    FTrackX = FFieldX = std::clamp(last.sourcePos.X, 0, MaxX());
    FTrackY = FFieldY = std::clamp(last.sourcePos.Y, 0, MaxY());
    ShowFontInControls(last.font);
  }
  // ResetControls leaves the in-use flags alone, so they are set here; until the user takes a
  // control, neither one follows the other.
  FTrackInUse = FFieldInUse = true;
}

void TWatermarkModel::ShowFontInControls(const TFontValue& f) {
  FFace = f.Name;
  FColor = f.Color;
  FColorText = tellamo::effects::ColorText(f.Color);
  FSize = f.Size;
  FSizeText = std::to_string(FSize);
  for (TFontStyle s : kFontStyles) StyleControl(s) = FontStyle(f, s);
}

void TWatermarkModel::ShowLineInControls(int row) {
  const TWatermarkLine& line = FLines.at(static_cast<size_t>(row));
  // Selecting shows the line's position; it does not move the line.
  FTrackX = FFieldX = std::clamp(line.Position.X, 0, MaxX());
  FTrackY = FFieldY = std::clamp(line.Position.Y, 0, MaxY());
  ShowFontInControls(line.Font);
}

TFontValue TWatermarkModel::FontFromControls() const {
  TFontValue f;
  f.Name = FFace;
  f.Color = FColor;
  f.Size = FSize;
  for (TFontStyle s : kFontStyles) FontStyle(f, s) = Style(s);
  return f;
}

void TWatermarkModel::Add(const TRectI& visible) {
  TWatermarkLine line;
  // A new line takes the current control font, so repeated adds share one font until the controls
  // change.
  line.Font = FontFromControls();
  line.Position = NewLinePosition(visible);
  FLines.push_back(std::move(line));
  FSelected = Count() - 1;
  FEnabled = true;
  ShowLineInControls(FSelected);
}

void TWatermarkModel::Delete() {
  // After the last line is gone FSelected is 0 with no lines, so HasSelection is false and nothing
  // is erased.
  if (!HasSelection()) return;
  FLines.erase(FLines.begin() + FSelected);
  if (FLines.empty()) {
    FSelected = 0;
    FEnabled = false;
    return;
  }
  // The row that takes the deleted one's place is selected, or the last row.
  FSelected = std::min(FSelected, Count() - 1);
  ShowLineInControls(FSelected);
}

void TWatermarkModel::SetText(int row, const std::string& text) {
  if (row < 0 || row >= Count()) return;
  FLines[static_cast<size_t>(row)].Text = text;
}

void TWatermarkModel::SetShown(int row, bool shown) {
  if (row < 0 || row >= Count()) return;
  FLines[static_cast<size_t>(row)].Shown = shown;
}

void TWatermarkModel::Select(int row) {
  if (row < 0 || row >= Count()) return;
  FSelected = row;
  ShowLineInControls(row);
}

void TWatermarkModel::SetFace(const std::string& face) {
  FFace = face;
  // The control changes even without a selection, so the next Add picks the new face up.
  if (HasSelection()) SelectedLine().Font.Name = face;
}

bool TWatermarkModel::SetColorText(const std::string& text) {
  // The text is kept even when it is not a colour, so the field shows what was typed while FColor
  // and the line keep the last valid colour.
  FColorText = text;
  const std::optional<uint32_t> c = ParseColorText(text);
  if (!c) return false;
  FColor = *c;
  if (HasSelection()) SelectedLine().Font.Color = *c;
  return true;
}

bool TWatermarkModel::SetSizeText(const std::string& text) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  // The whole text must be digits: "12px" fails on *end and "" fails outright, while strtol skips
  // leading blanks, so " 12" is accepted; 0 and 1000 are out of range.
  if (text.empty() || end == nullptr || *end != '\0' || v < kMinWatermarkSize || v > kMaxWatermarkSize) return false;
  FSizeText = text;
  FSize = static_cast<int>(v);
  if (HasSelection()) SelectedLine().Font.Size = FSize;
  return true;
}

void TWatermarkModel::SetStyle(TFontStyle s, bool on) {
  StyleControl(s) = on;
  if (HasSelection()) FontStyle(SelectedLine().Font, s) = on;
}

void TWatermarkModel::ChangeTrackX(int pos) {
  FTrackX = std::clamp(pos, 0, MaxX());
  if (HasSelection()) SelectedLine().Position.X = FTrackX;
  // The field copies the track only while the field is not in use.
  if (!FFieldInUse) FFieldX = FTrackX;
}

void TWatermarkModel::ChangeTrackY(int pos) {
  FTrackY = std::clamp(pos, 0, MaxY());
  if (HasSelection()) SelectedLine().Position.Y = FTrackY;
  if (!FFieldInUse) FFieldY = FTrackY;
}

void TWatermarkModel::ChangeFieldX(int v) {
  FFieldX = std::clamp(v, 0, MaxX());
  // With the track idle, typing in the field also moves the track and the selected line.
  if (!FTrackInUse) ChangeTrackX(FFieldX);
}

void TWatermarkModel::ChangeFieldY(int v) {
  FFieldY = std::clamp(v, 0, MaxY());
  if (!FTrackInUse) ChangeTrackY(FFieldY);
}

void TWatermarkModel::PressTrack() {
  FTrackInUse = true;
  FFieldInUse = false;
}

void TWatermarkModel::ReleaseTrack() { FTrackInUse = false; }

void TWatermarkModel::FocusField() {
  FFieldInUse = true;
  FTrackInUse = false;
}

void TWatermarkModel::UnfocusField() { FFieldInUse = false; }

TEditorCursor TWatermarkModel::Hover(TPoint p) {
  FHoverCursor = TEditorCursor::Default;
  if (HasSelection()) {
    const TPoint a = FGeom.ToPreview(SelectedLine().Position);
    // Within one preview pixel of both guides the diagonal cursor appears and a drag moves both
    // axes.
    const bool nearX = std::abs(p.X - a.X) <= 1;
    const bool nearY = std::abs(p.Y - a.Y) <= 1;
    if (nearX && nearY)
      FHoverCursor = TEditorCursor::SizeNWSE;
    else if (nearX)
      FHoverCursor = TEditorCursor::SizeWE;
    else if (nearY)
      FHoverCursor = TEditorCursor::SizeNS;
  }
  return FHoverCursor;
}

void TWatermarkModel::Drag(TPoint p) {
  if (!HasSelection()) return;
  // A drag that starts away from the guides leaves the hover cursor at Default and moves nothing.
  const bool moveX = FHoverCursor == TEditorCursor::SizeWE || FHoverCursor == TEditorCursor::SizeNWSE;
  const bool moveY = FHoverCursor == TEditorCursor::SizeNS || FHoverCursor == TEditorCursor::SizeNWSE;
  // The pointer's place on whole source pixels, kept on the picture.
  if (moveX) {
    const int pos = std::clamp(FGeom.SourceX(p.X), 0, MaxX());
    // Both controls are set, so both show the dragged position whatever the in-use flags say.
    ChangeTrackX(pos);
    ChangeFieldX(pos);
  }
  if (moveY) {
    const int pos = std::clamp(FGeom.SourceY(p.Y), 0, MaxY());
    ChangeTrackY(pos);
    ChangeFieldY(pos);
  }
}

std::optional<TGuideLines> TWatermarkModel::GuideLines(const TRectI& visible) const {
  // With no lines, the guides show where Add would place a line inside visible.
  if (FLines.empty()) {
    const TPoint a = FGeom.ToPreview(NewLinePosition(visible));
    return TGuideLines{a.X, a.Y};
  }
  if (!HasSelection()) return std::nullopt;
  const TWatermarkLine& line = SelectedLine();
  // A hidden selected line gets no guides.
  if (!line.Shown) return std::nullopt;
  const TPoint a = FGeom.ToPreview(line.Position);
  return TGuideLines{a.X, a.Y};
}

std::vector<TTextDrawing> TWatermarkModel::TextDrawings() const {
  std::vector<TTextDrawing> out;
  for (const TWatermarkLine& line : FLines) {
    if (!line.Shown) continue;
    out.push_back({line.Text, line.Font, line.Position});
  }
  return out;
}

void TWatermarkModel::ApplyTo(FileEffects& rec) const {
  rec.lines.clear();
  for (const TWatermarkLine& line : FLines)
    rec.lines.push_back({line.Text, line.Font, line.Position, FGeom.ToPreview(line.Position)});
  rec.hasWatermarks = !rec.lines.empty();
}

}  // namespace tellamo::effects

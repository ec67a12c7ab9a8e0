#include "effects/WatermarkModel.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cmath>

#include "effects/Rounding.h"

namespace tellamo::effects {

std::string ColorText(uint32_t rgb) {
  const unsigned r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  char buf[16];
  std::snprintf(buf, sizeof buf, "$00%02X%02X%02X", b, g, r);
  return buf;
}

std::optional<uint32_t> ParseColorText(const std::string& text) {
  if (text.size() != 9 || text[0] != '$') return std::nullopt;
  for (size_t i = 1; i < text.size(); ++i)
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
  // The two digits after "$" are dropped; the rest is 0xBBGGRR.
  const unsigned long bgr = std::strtoul(text.c_str() + 3, nullptr, 16);
  const uint32_t r = bgr & 0xFF, g = (bgr >> 8) & 0xFF, b = (bgr >> 16) & 0xFF;
  return (r << 16) | (g << 8) | b;
}

TWatermarkModel::TWatermarkModel(const TPreviewGeometry& g, std::string defaultFace)
    : FGeom(g), FDefaultFace(std::move(defaultFace)) {
  ResetControls();
  Ftrackclick = FSpinEditclick = true;
}

TPoint TWatermarkModel::DefaultAnchor() const {
  return {FGeom.limleft + kNewLineOffsetX, FGeom.topp};
}

int TWatermarkModel::PreviewFontSize(int shownSize) const {
  // A very large video would round small sizes to 0 points, which no font has.
  return std::max(1, RoundHalfEven(shownSize / static_cast<double>(FGeom.bili)));
}

int TWatermarkModel::ShownFontSize(int fontSize) const {
  return RoundHalfEven(fontSize * static_cast<double>(FGeom.bili));
}

void TWatermarkModel::ResetControls() {
  FEnabled = false;
  FBold = FItalic = FUnderline = FStrikeOut = false;
  FColor = 0xFFFFFF;
  FColorText = tellamo::effects::ColorText(FColor);
  FFace = FDefaultFace;
  FSize = kDefaultWatermarkSize;
  FSizeText = std::to_string(FSize);
  FPointIndex = 0;
  const TPoint a = DefaultAnchor();
  FTrackX = FFieldX = std::clamp(FGeom.SourceX(a.X), 0, MaxX());
  FTrackY = FFieldY = 0;
}

void TWatermarkModel::Load(const FileEffects& rec) {
  FLines.clear();
  ResetControls();
  if (rec.hasWatermarks && !rec.tr.empty()) {
    for (const WatermarkLine& r : rec.tr) FLines.push_back({r.s, r.f, r.x, true});
    FEnabled = true;
    FPointIndex = Count() - 1;
    const WatermarkLine& last = rec.tr.back();
    FTrackX = FFieldX = std::clamp(last.rp.X, 0, MaxX());
    FTrackY = FFieldY = std::clamp(last.rp.Y, 0, MaxY());
    ShowFontInControls(last.f);
  }
  Ftrackclick = FSpinEditclick = true;
}

void TWatermarkModel::ShowFontInControls(const TFontValue& f) {
  FFace = f.Name;
  FColor = f.Color;
  FColorText = tellamo::effects::ColorText(f.Color);
  FSize = ShownFontSize(f.Size);
  FSizeText = std::to_string(FSize);
  FBold = f.Bold;
  FItalic = f.Italic;
  FUnderline = f.Underline;
  FStrikeOut = f.StrikeOut;
}

void TWatermarkModel::ShowLineInControls(int row) {
  const TWatermarkLine& line = FLines.at(static_cast<size_t>(row));
  // Selecting shows the line's position; it does not move the line.
  FTrackX = FFieldX = std::clamp(FGeom.SourceX(line.Anchor.X), 0, MaxX());
  FTrackY = FFieldY = std::clamp(FGeom.SourceY(line.Anchor.Y), 0, MaxY());
  ShowFontInControls(line.Font);
}

TFontValue TWatermarkModel::FontFromControls() const {
  TFontValue f;
  f.Name = FFace;
  f.Color = FColor;
  f.Size = PreviewFontSize(FSize);
  f.Bold = FBold;
  f.Italic = FItalic;
  f.Underline = FUnderline;
  f.StrikeOut = FStrikeOut;
  return f;
}

void TWatermarkModel::Add() {
  TWatermarkLine line;
  line.Font = FontFromControls();
  line.Anchor = DefaultAnchor();
  FLines.push_back(std::move(line));
  FPointIndex = Count() - 1;
  FEnabled = true;
  ShowLineInControls(FPointIndex);
}

void TWatermarkModel::Delete() {
  if (!HasSelection()) return;
  FLines.erase(FLines.begin() + FPointIndex);
  if (FLines.empty()) {
    FPointIndex = 0;
    FEnabled = false;
    return;
  }
  // The row that takes the deleted one's place is selected, or the last row.
  FPointIndex = std::min(FPointIndex, Count() - 1);
  ShowLineInControls(FPointIndex);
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
  FPointIndex = row;
  ShowLineInControls(row);
}

bool TWatermarkModel::Style(TFontStyle s) const {
  switch (s) {
    case TFontStyle::Bold: return FBold;
    case TFontStyle::Italic: return FItalic;
    case TFontStyle::Underline: return FUnderline;
    case TFontStyle::StrikeOut: return FStrikeOut;
  }
  return false;
}

void TWatermarkModel::SetFace(const std::string& face) {
  FFace = face;
  if (HasSelection()) FLines[static_cast<size_t>(FPointIndex)].Font.Name = face;
}

bool TWatermarkModel::SetColorText(const std::string& text) {
  FColorText = text;
  const std::optional<uint32_t> c = ParseColorText(text);
  if (!c) return false;
  FColor = *c;
  if (HasSelection()) FLines[static_cast<size_t>(FPointIndex)].Font.Color = *c;
  return true;
}

bool TWatermarkModel::SetSizeText(const std::string& text) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || end == nullptr || *end != '\0' || v <= 0 || v > 10000) return false;
  FSizeText = text;
  FSize = static_cast<int>(v);
  if (HasSelection()) FLines[static_cast<size_t>(FPointIndex)].Font.Size = PreviewFontSize(FSize);
  return true;
}

void TWatermarkModel::SetStyle(TFontStyle s, bool on) {
  bool* control = nullptr;
  switch (s) {
    case TFontStyle::Bold: control = &FBold; break;
    case TFontStyle::Italic: control = &FItalic; break;
    case TFontStyle::Underline: control = &FUnderline; break;
    case TFontStyle::StrikeOut: control = &FStrikeOut; break;
  }
  *control = on;
  if (!HasSelection()) return;
  TFontValue& f = FLines[static_cast<size_t>(FPointIndex)].Font;
  switch (s) {
    case TFontStyle::Bold: f.Bold = on; break;
    case TFontStyle::Italic: f.Italic = on; break;
    case TFontStyle::Underline: f.Underline = on; break;
    case TFontStyle::StrikeOut: f.StrikeOut = on; break;
  }
}

void TWatermarkModel::ChangeTrackX(int pos) {
  FTrackX = std::clamp(pos, 0, MaxX());
  if (HasSelection()) FLines[static_cast<size_t>(FPointIndex)].Anchor.X = FGeom.PreviewX(FTrackX);
  if (!FSpinEditclick) FFieldX = FTrackX;
}

void TWatermarkModel::ChangeTrackY(int pos) {
  FTrackY = std::clamp(pos, 0, MaxY());
  if (HasSelection()) FLines[static_cast<size_t>(FPointIndex)].Anchor.Y = FGeom.PreviewY(FTrackY);
  if (!FSpinEditclick) FFieldY = FTrackY;
}

void TWatermarkModel::ChangeFieldX(int v) {
  FFieldX = std::clamp(v, 0, MaxX());
  if (!Ftrackclick) ChangeTrackX(FFieldX);
}

void TWatermarkModel::ChangeFieldY(int v) {
  FFieldY = std::clamp(v, 0, MaxY());
  if (!Ftrackclick) ChangeTrackY(FFieldY);
}

void TWatermarkModel::PressTrack() {
  Ftrackclick = true;
  FSpinEditclick = false;
}

void TWatermarkModel::ReleaseTrack() { Ftrackclick = false; }

void TWatermarkModel::FocusField() {
  FSpinEditclick = true;
  Ftrackclick = false;
}

void TWatermarkModel::UnfocusField() { FSpinEditclick = false; }

TEditorCursor TWatermarkModel::Hover(TPoint p) {
  FHoverCursor = TEditorCursor::Default;
  if (HasSelection()) {
    const TPoint a = FLines[static_cast<size_t>(FPointIndex)].Anchor;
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
  const bool moveX = FHoverCursor == TEditorCursor::SizeWE || FHoverCursor == TEditorCursor::SizeNWSE;
  const bool moveY = FHoverCursor == TEditorCursor::SizeNS || FHoverCursor == TEditorCursor::SizeNWSE;
  if (moveX) {
    const int x0 = std::clamp(p.X, FGeom.limleft, FGeom.limright - 1);
    const int pos = std::clamp(FGeom.SourceX(x0), 0, MaxX());
    ChangeTrackX(pos);
    ChangeFieldX(pos);
  }
  if (moveY) {
    int y0 = p.Y;
    if (y0 < FGeom.topp) y0 = FGeom.topp;
    if (y0 >= FGeom.limbottom) y0 = FGeom.limbottom;
    const int pos = std::clamp(FGeom.SourceY(y0), 0, MaxY());
    ChangeTrackY(pos);
    ChangeFieldY(pos);
  }
}

std::optional<TGuideLines> TWatermarkModel::GuideLines() const {
  if (FLines.empty()) {
    const TPoint a = DefaultAnchor();
    return TGuideLines{a.X, a.Y};
  }
  if (!HasSelection()) return std::nullopt;
  const TWatermarkLine& line = FLines[static_cast<size_t>(FPointIndex)];
  if (!line.Shown) return std::nullopt;
  return TGuideLines{line.Anchor.X, line.Anchor.Y};
}

std::vector<TTextDrawing> TWatermarkModel::TextDrawings() const {
  std::vector<TTextDrawing> out;
  for (const TWatermarkLine& line : FLines) {
    if (!line.Shown) continue;
    out.push_back({line.Text, line.Font,
                   {line.Anchor.X + kTextOffset.X, line.Anchor.Y + kTextOffset.Y}});
  }
  return out;
}

void TWatermarkModel::ApplyTo(FileEffects& rec) const {
  rec.tr.clear();
  for (const TWatermarkLine& line : FLines) {
    WatermarkLine r;
    r.s = line.Text;
    r.f = line.Font;
    r.x = line.Anchor;
    r.rp = FGeom.ToSource(line.Anchor);
    rec.tr.push_back(std::move(r));
  }
  rec.hasWatermarks = !rec.tr.empty();
}

}  // namespace tellamo::effects

#pragma once
// Small value types shared by the crop and watermark models and the dialog that shows them.

namespace tellamo::effects {

// Mouse cursors the preview asks for; the dialog maps them onto its toolkit's cursors.
enum class TEditorCursor {
  Default,
  SizeNWSE,  // diagonal, north-west / south-east
  SizeNESW,  // diagonal, north-east / south-west
  SizeNS,    // vertical
  SizeWE,    // horizontal
  Hand,
};

// The value and range of a spin field. The models keep Min <= Value <= Max: a value computed
// from the frame is never clipped by a stale range, the range is widened instead.
struct TSpinValue {
  int Value = 0;
  int Min = 0;
  int Max = 0;
  friend bool operator==(const TSpinValue&, const TSpinValue&) = default;
};

// Sets the range; a current value outside it widens it again.
inline void SetSpinRange(TSpinValue& s, int min, int max) {
  s.Min = min;
  s.Max = max < min ? min : max;
  if (s.Value > s.Max) s.Max = s.Value;
  if (s.Value < s.Min) s.Min = s.Value;
}

// A value typed or stepped by the user, kept inside the range as a spin box does.
inline int ClampToSpin(const TSpinValue& s, int v) { return v < s.Min ? s.Min : (v > s.Max ? s.Max : v); }

}  // namespace tellamo::effects

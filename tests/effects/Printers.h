/*
 * gtest prints failing values of TPoint, TRectI, TCropHandle and TSpinValue through these PrintTo
 * overloads: a point, two corners, the handle's integer value, and a value with its range.
 */
#pragma once
// Readable gtest output for the model's small value types.
#include <ostream>

#include "effects/CropModel.h"
#include "effects/EditorTypes.h"
#include "effects/PreviewGeometry.h"
#include "profiles/QueueRecords.h"

using namespace tellamo;

inline void PrintTo(const TPoint& p, std::ostream* os) { *os << "(" << p.X << ", " << p.Y << ")"; }

namespace tellamo::effects {
inline void PrintTo(const TRectI& r, std::ostream* os) {
  *os << "(" << r.Left << ", " << r.Top << ")-(" << r.Right << ", " << r.Bottom << ")";
}
inline void PrintTo(TCropHandle h, std::ostream* os) { *os << "handle " << static_cast<int>(h); }
inline void PrintTo(const TSpinValue& s, std::ostream* os) {
  *os << s.Value << " [" << s.Min << ".." << s.Max << "]";
}
}  // namespace tellamo::effects

// What an assignment stores in a number property: every writer that acts for a script (an
// assignment, a tween) stores its numbers through this, so they hold the same values.
#pragma once

#include <cmath>

#include "object/class_registry.h"

namespace vorn {

/// The number an assignment stores in `property`: an Int truncated toward zero, a Float
/// rounded to single precision, any other kind unchanged.
inline double assignedNumber(const PropertyDescriptor& property, double d) noexcept {
  if (property.kind == PropKind::Int) return std::trunc(d);
  if (property.kind == PropKind::Float) return static_cast<double>(detail::roundToFloat(d));
  return d;
}

}  // namespace vorn

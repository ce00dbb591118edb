// Payloads of Ray, Region3 and TweenInfo and the math they need.
#pragma once

#include <cstdint>

#include "object/math.h"

namespace vorn {

struct EnumItemDesc;

/// A half-line: origin and an unnormalised direction of any length.
struct Ray {
  Vector3 origin;
  Vector3 direction;

  /// The point of the ray nearest to p, never behind the origin; a zero direction gives NaN.
  static Vector3 closestPoint(const Ray& ray, const Vector3& p) noexcept;
  /// Length of p - closestPoint(p).
  static float distance(const Ray& ray, const Vector3& p) noexcept;
  /// The same origin with the direction divided by its length.
  Ray unit() const noexcept;
};

/// An axis-aligned box by two corners, stored unordered.
struct Region3 {
  Vector3 min;
  Vector3 max;

  /// Identity rotation at the midpoint of the corners.
  CFrame cframe() const noexcept;
  /// max - min.
  Vector3 size() const noexcept;
  /// Corners floored and ceiled to multiples of r (no check on r).
  Region3 expandToGrid(float r) const noexcept;
};

/// The timing and easing of a tween; the two items are never null.
struct TweenInfo {
  double time = 1;
  const EnumItemDesc* easingStyle = nullptr;
  const EnumItemDesc* easingDirection = nullptr;
  int32_t repeatCount = 0;
  bool reverses = false;
  double delayTime = 0;
};

}  // namespace vorn

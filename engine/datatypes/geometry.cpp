/*
 * Implements the ray projections and the box centre, size and grid expansion, all computed from
 * the stored values without changing them.
 */
#include "datatypes/geometry.h"

#include <cmath>

namespace vorn {

Vector3 Ray::closestPoint(const Ray& ray, const Vector3& p) noexcept {
  const Vector3 u = ray.direction.unit();
  // The projection is clamped at 0, so a point behind the ray maps to the origin.
  const float t = std::fmax(0.0f, (p - ray.origin).dot(u));
  return ray.origin + u * t;
}

float Ray::distance(const Ray& ray, const Vector3& p) noexcept {
  return (p - closestPoint(ray, p)).magnitude();
}

Ray Ray::unit() const noexcept { return {origin, direction.unit()}; }

CFrame Region3::cframe() const noexcept {
  return CFrame::fromPosition((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f,
                              (min.z + max.z) * 0.5f);
}

Vector3 Region3::size() const noexcept { return max - min; }

Region3 Region3::expandToGrid(float r) const noexcept {
  // With r = 4, a range from -1 to 5 grows to -4 to 8.
  return {{std::floor(min.x / r) * r, std::floor(min.y / r) * r, std::floor(min.z / r) * r},
          {std::ceil(max.x / r) * r, std::ceil(max.y / r) * r, std::ceil(max.z / r) * r}};
}

}  // namespace vorn

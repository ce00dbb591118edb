// Collision shapes of parts: one leaf shape per part, in the part's own frame, made from its
// shape name and Size only.
#pragma once

#include <memory>
#include <string>

#include "object/math.h"

class btCollisionShape;
class btConvexShape;

namespace vorn {
class BasePart;
class Instance;
}  // namespace vorn

namespace vorn::physics {

/// The kinds of leaf shape a part can have.
enum class ShapeKind : uint8_t { Block, Ball, Cylinder, Wedge, CornerWedge };

/// "Wedge" for WedgePart, "CornerWedge" for CornerWedgePart, else the item name of the
/// "Shape" property, else "Block". The renderer follows the same name.
std::string shapeName(const Instance& part);
/// The kind of leaf shape a name gives; unknown names are blocks.
ShapeKind shapeKindOf(std::string_view name) noexcept;

/// A leaf shape and its solid volume (what density multiplies).
struct PartShape {
  std::unique_ptr<btConvexShape> shape;
  ShapeKind kind = ShapeKind::Block;
  float volume = 0;
};

/// How a solid of one kind and size carries its mass, per unit of density: its volume, its
/// centroid in the part's frame and its inertia tensor about the centroid in the part's axes
/// (xx, yy, zz, xy, xz, yz).
struct ShapeMass {
  float volume = 0;
  Vector3 centroid;
  float inertia[6] = {0, 0, 0, 0, 0, 0};
};

/// The mass properties of a leaf of `kind` and `size` (finite and positive), as `makeShape`
/// builds it: a wedge's centroid lies off the part's origin.
ShapeMass shapeMass(ShapeKind kind, const Vector3& size);

/// The collision shape of a part of `kind` and `size`, with its user pointer set to
/// `part`; no shape for a non-finite or non-positive size. Margins lie inside the size.
PartShape makeShape(ShapeKind kind, const Vector3& size, BasePart* part);
/// The same for a part, from its shape name and Size.
PartShape makeShape(BasePart& part);

}  // namespace vorn::physics

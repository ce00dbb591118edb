#include "physics/shapes.h"

#include <btBulletCollisionCommon.h>
#include <LinearMath/btConvexHullComputer.h>

#include <algorithm>
#include <cmath>

#include "object/class_registry.h"
#include "object/instance.h"
#include "object/value.h"
#include "enums/enum_registry.h"
#include "world/base_part.h"

namespace vorn::physics {
namespace {

constexpr float pi = 3.14159265358979f;

// Bullet keeps collision margins outside convex cores; a margin of at most a quarter of the
// thinnest dimension keeps thin parts solid.
float marginFor(float smallestHalf) { return std::min(0.5f * smallestHalf, 0.04f); }

std::unique_ptr<btConvexShape> makeBox(const btVector3& half, float margin) {
  auto box = std::make_unique<btBoxShape>(half);
  box->setMargin(margin);  // keeps the outer half extents
  return box;
}

// A hull whose outer surface is exactly the given points: the planes are moved inward by
// the margin, which Bullet adds back around the core.
std::unique_ptr<btConvexShape> makeHull(const btVector3* points, int count, float margin) {
  btConvexHullComputer computer;
  const btScalar shrunk = computer.compute(&points[0].x(), sizeof(btVector3), count, margin, 0.0f);
  if (shrunk < 0 || computer.vertices.size() < 4) return nullptr;
  auto hull = std::make_unique<btConvexHullShape>();
  for (int i = 0; i < computer.vertices.size(); ++i) hull->addPoint(computer.vertices[i], false);
  hull->recalcLocalAabb();
  hull->setMargin(shrunk);
  return hull;
}

}  // namespace

std::string shapeName(const Instance& part) {
  if (part.isA("WedgePart")) return "Wedge";
  if (part.isA("CornerWedgePart")) return "CornerWedge";
  if (const PropertyDescriptor* p = part.classDescriptor()->findProperty("Shape")) {
    if (p->getter) {
      const Value v = p->getter(part);
      if (const auto* item = v.asIf<ValueKind::EnumItem>(); item && *item) return (*item)->name;
    }
  }
  return "Block";
}

ShapeKind shapeKindOf(std::string_view name) noexcept {
  if (name == "Ball") return ShapeKind::Ball;
  if (name == "Cylinder") return ShapeKind::Cylinder;
  if (name == "Wedge") return ShapeKind::Wedge;
  if (name == "CornerWedge") return ShapeKind::CornerWedge;
  return ShapeKind::Block;
}

PartShape makeShape(ShapeKind kind, const Vector3& size, BasePart* part) {
  PartShape out;
  if (!(std::isfinite(size.x) && std::isfinite(size.y) && std::isfinite(size.z))) return out;
  if (!(size.x > 0 && size.y > 0 && size.z > 0)) return out;
  const float hx = size.x * 0.5f, hy = size.y * 0.5f, hz = size.z * 0.5f;
  const float m = std::min({hx, hy, hz});
  const float box = size.x * size.y * size.z;
  out.kind = kind;
  switch (kind) {
    case ShapeKind::Ball:
      out.shape = std::make_unique<btSphereShape>(m);
      out.volume = 4.0f / 3.0f * pi * m * m * m;
      break;
    case ShapeKind::Cylinder: {
      const float r = std::min(hz, hy);
      auto cylinder = std::make_unique<btCylinderShapeX>(btVector3(hx, r, r));
      cylinder->setMargin(marginFor(m));
      out.shape = std::move(cylinder);
      out.volume = pi * r * r * size.x;
      break;
    }
    case ShapeKind::Wedge: {
      const btVector3 points[6] = {{-hx, -hy, -hz}, {-hx, -hy, hz}, {hx, -hy, -hz},
                                   {hx, -hy, hz},   {-hx, hy, hz},  {hx, hy, hz}};
      out.shape = makeHull(points, 6, marginFor(m));
      out.volume = box * 0.5f;
      break;
    }
    case ShapeKind::CornerWedge: {
      const btVector3 points[5] = {
          {-hx, -hy, -hz}, {-hx, -hy, hz}, {hx, -hy, -hz}, {hx, -hy, hz}, {hx, hy, -hz}};
      out.shape = makeHull(points, 5, marginFor(m));
      out.volume = box / 3.0f;
      break;
    }
    case ShapeKind::Block:
      break;
  }
  if (!out.shape) {  // blocks, and hulls too flat to build
    out.kind = ShapeKind::Block;
    out.shape = makeBox(btVector3(hx, hy, hz), marginFor(m));
    out.volume = box;
  }
  out.shape->setUserPointer(part);
  return out;
}

PartShape makeShape(BasePart& part) {
  return makeShape(shapeKindOf(shapeName(part)), part.size, &part);
}

}  // namespace vorn::physics

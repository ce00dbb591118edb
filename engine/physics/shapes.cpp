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

// The second moments of a solid tetrahedron about the origin, added to `m` (xx, yy, zz, xy,
// xz, yz of the integral of x x^T), with its volume and first moment.
void addTetrahedron(const Vector3 (&v)[4], double& volume, double (&first)[3], double (&m)[6]) {
  const Vector3 a = v[1] - v[0], b = v[2] - v[0], c = v[3] - v[0];
  const double six = std::fabs(static_cast<double>(a.dot(b.cross(c))));
  const double vol = six / 6;
  double sum[3] = {0, 0, 0};
  double squares[6] = {0, 0, 0, 0, 0, 0};
  for (const Vector3& p : v) {
    const double x = p.x, y = p.y, z = p.z;
    sum[0] += x, sum[1] += y, sum[2] += z;
    squares[0] += x * x, squares[1] += y * y, squares[2] += z * z;
    squares[3] += x * y, squares[4] += x * z, squares[5] += y * z;
  }
  // The integral of x x^T over a tetrahedron is V/20 (sum of v v^T + (sum of v)(sum of v)^T).
  const double s[6] = {sum[0] * sum[0], sum[1] * sum[1], sum[2] * sum[2],
                       sum[0] * sum[1], sum[0] * sum[2], sum[1] * sum[2]};
  for (int i = 0; i < 6; ++i) m[i] += vol / 20 * (squares[i] + s[i]);
  for (int i = 0; i < 3; ++i) first[i] += vol * sum[i] / 4;
  volume += vol;
}

// The mass properties of a solid made of tetrahedra.
template <std::size_t N>
ShapeMass solidMass(const Vector3 (&tetrahedra)[N][4]) {
  double volume = 0, first[3] = {0, 0, 0}, m[6] = {0, 0, 0, 0, 0, 0};
  for (const auto& t : tetrahedra) addTetrahedron(t, volume, first, m);
  ShapeMass out;
  if (!(volume > 0)) return out;
  const double c[3] = {first[0] / volume, first[1] / volume, first[2] / volume};
  // Second moments about the centroid, per unit mass.
  const double xx = m[0] / volume - c[0] * c[0], yy = m[1] / volume - c[1] * c[1],
               zz = m[2] / volume - c[2] * c[2];
  const double xy = m[3] / volume - c[0] * c[1], xz = m[4] / volume - c[0] * c[2],
               yz = m[5] / volume - c[1] * c[2];
  out.volume = static_cast<float>(volume);
  out.centroid = {static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2])};
  const double inertia[6] = {yy + zz, xx + zz, xx + yy, -xy, -xz, -yz};
  for (int i = 0; i < 6; ++i) out.inertia[i] = static_cast<float>(inertia[i]);
  return out;
}

}  // namespace

ShapeMass shapeMass(ShapeKind kind, const Vector3& size) {
  const float hx = size.x * 0.5f, hy = size.y * 0.5f, hz = size.z * 0.5f;
  ShapeMass out;
  switch (kind) {
    case ShapeKind::Ball: {
      const float r = std::min({hx, hy, hz});
      out.volume = 4.0f / 3.0f * pi * r * r * r;
      out.inertia[0] = out.inertia[1] = out.inertia[2] = 0.4f * r * r;
      return out;
    }
    case ShapeKind::Cylinder: {
      const float r = std::min(hz, hy);
      out.volume = pi * r * r * size.x;
      out.inertia[0] = 0.5f * r * r;
      out.inertia[1] = out.inertia[2] = (3 * r * r + size.x * size.x) / 12;
      return out;
    }
    case ShapeKind::Wedge: {
      // A prism over the triangle (-y, -z), (-y, +z), (+y, +z), along X.
      const Vector3 a0{-hx, -hy, -hz}, a1{-hx, -hy, hz}, a2{-hx, hy, hz};
      const Vector3 b0{hx, -hy, -hz}, b1{hx, -hy, hz}, b2{hx, hy, hz};
      const Vector3 prism[3][4] = {{a0, a1, a2, b0}, {a1, a2, b0, b1}, {a2, b0, b1, b2}};
      return solidMass(prism);
    }
    case ShapeKind::CornerWedge: {
      // A pyramid over the bottom face with its apex above (+X, -Z).
      const Vector3 apex{hx, hy, -hz};
      const Vector3 nn{-hx, -hy, -hz}, np{-hx, -hy, hz}, pn{hx, -hy, -hz}, pp{hx, -hy, hz};
      const Vector3 pyramid[2][4] = {{nn, np, pp, apex}, {nn, pp, pn, apex}};
      return solidMass(pyramid);
    }
    case ShapeKind::Block:
      break;
  }
  out.volume = size.x * size.y * size.z;
  out.inertia[0] = (size.y * size.y + size.z * size.z) / 12;
  out.inertia[1] = (size.x * size.x + size.z * size.z) / 12;
  out.inertia[2] = (size.x * size.x + size.y * size.y) / 12;
  return out;
}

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

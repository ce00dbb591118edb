// Unit meshes of the five part shapes, built once on the CPU and uploaded by the renderer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "object/math.h"

namespace vorn::render {

/// `MeshVertex::plane` of a vertex on a curved surface: no face plane to cull by.
inline constexpr float kCurvedSurface = -3.0e38f;

/// One mesh vertex as the part pipelines read it (28 bytes).
struct MeshVertex {
  Vector3 position;
  Vector3 normal;
  /// dot(normal, p) for every point p of the vertex's flat face, one value for the whole
  /// face so that its vertices agree bit for bit; kCurvedSurface on curved surfaces.
  float plane = kCurvedSurface;
};
static_assert(sizeof(MeshVertex) == 28);
static_assert(offsetof(MeshVertex, plane) == offsetof(MeshVertex, normal) + 12);

/// First index and index count of one shape inside the shared index list.
struct MeshRange {
  uint32_t first = 0;
  uint32_t count = 0;

  bool operator==(const MeshRange&) const = default;
};

/// Shape indices of the part meshes.
enum PartShape : int32_t {
  BlockShape = 0,
  WedgeShape = 1,
  CornerWedgeShape = 2,
  BallShape = 3,
  CylinderShape = 4,
};
/// Number of part shapes.
inline constexpr int partShapeCount = 5;

/// Appends counter-clockwise triangles (seen from outside) into one vertex and one index
/// list: a flat polygon's triangles share its corners, curved surfaces' triangles do not.
struct MeshBuilder {
  std::vector<MeshVertex> vertices;
  std::vector<uint32_t> indices;

  /// One flat convex polygon whose normal points away from `interior`.
  void addPolygon(std::span<const Vector3> points, const Vector3& interior);
  /// The unit cube.
  MeshRange addBlock();
  /// Full height at +Z, sloping down to the bottom edge at -Z.
  MeshRange addWedge();
  /// Apex over the corner at +X, -Z.
  MeshRange addCornerWedge();
  /// Sphere of radius 0.5, 16 bands by 32 segments, smooth normals.
  MeshRange addBall();
  /// Cylinder along X, radius 0.5, 32 segments, smooth side and flat caps.
  MeshRange addCylinder();

 private:
  void addTriangle(const MeshVertex& a, const MeshVertex& b, const MeshVertex& c,
                   const Vector3& reference);
};

/// The five unit meshes in shape order, with their ranges.
struct PartMeshes {
  MeshBuilder builder;
  std::array<MeshRange, partShapeCount> ranges{};
};

/// Builds Block, Wedge, CornerWedge, Ball and Cylinder in that order.
PartMeshes buildPartMeshes();

}  // namespace vorn::render

// Unit meshes of the five part shapes, built once on the CPU and uploaded by the renderer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "object/math.h"
#include "render/gpu_records.h"

namespace vorn::render {

/// `MeshVertex::plane` of a vertex on a curved surface: no face plane to cull by.
inline constexpr float kCurvedSurface = -3.0e38f;

/// One mesh vertex as the part pipelines read it (32 bytes).
struct MeshVertex {
  Vector3 position;
  Vector3 normal;
  /// dot(normal, p) for every point p of the vertex's flat face, one value for the whole
  /// face so that its vertices agree bit for bit; kCurvedSurface on curved surfaces.
  float plane = kCurvedSurface;
  /// 1 for the second copy of a paired mesh: the vertex reads its instance's second record.
  float second = 0.0f;
};
static_assert(sizeof(MeshVertex) == 32);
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
  /// The faces of the unit cube in the set `faces` (blockFaceSets) in the order addBlock
  /// adds them, each with the vertices and triangles addBlock gives it.
  MeshRange addBlockFaces(uint32_t faces);
  /// The triangles of `single` twice: as they are, then on copies of their vertices marked
  /// as reading the instance's second record. One instance then draws two records.
  MeshRange addPair(const MeshRange& single);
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

/// Sets of block faces, as masks: bit 2a the face at -0.5 on axis a, bit 2a + 1 the face
/// at +0.5.
inline constexpr uint32_t blockFaceSets = 64;

/// The faces of a block record that may face `eye`: all of them unless its rows are a
/// proper rotation (size w 1); then those whose plane the eye is not clearly behind, by the
/// part program's margin, so a face nearly edge-on is kept and left to the rasteriser. An
/// eye inside the block sees none.
uint32_t blockFacesSeen(const PartInstance& record, const Vector3& eye) noexcept;

/// The five unit meshes in shape order, with their ranges, then the block by face set.
struct PartMeshes {
  MeshBuilder builder;
  std::array<MeshRange, partShapeCount> ranges{};
  /// Each shape's mesh paired (addPair): two parts to an instance.
  std::array<MeshRange, partShapeCount> pairs{};
  /// The faces of each set as the Block range has them (set 0 empty, set 63 all six).
  std::array<MeshRange, blockFaceSets> blockFaces{};
  /// Each set's faces paired (addPair): two blocks to an instance.
  std::array<MeshRange, blockFaceSets> blockFacePairs{};
};

/// Builds Block, Wedge, CornerWedge, Ball and Cylinder in that order, then the block's faces
/// for every set in set order, then the pairs of the shapes and of the sets.
PartMeshes buildPartMeshes();

}  // namespace vorn::render

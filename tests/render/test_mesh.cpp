// Part meshes: ranges, winding as seen from outside, normals and shape landmarks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <string>
#include <vector>

#include "render/mesh.h"

namespace vorn::render {
namespace {

// Checks the vertex and index buffers that buildPartMeshes returns, then the polygon builder on
// its own. A table lists, for each shape, the run of indices it should own and a point inside it.
// The tests walk those runs three indices at a time and look each vertex up through the index
// buffer, so they see triangles as they would be drawn. The mesh tests share one set of meshes,
// built on first use and only read afterwards, so they can run in any order. The builder tests
// each fill a builder of their own.
struct ShapeCase {
  const char* name;
  int shape;
  MeshRange range;
  Vector3 interior;  // a point inside the (convex) solid
};

// Rows must follow the order of the buffers: each range starts where the last one ends (0 + 36 =
// 36, 36 + 24 = 60, up to 2958 + 384 = 3342), and the vertex run check carries its position from
// row to row. FlatShapesCarryTheirFaceNormal also indexes this table by shape constant to name a
// failure. An interior point must lie strictly inside, since one on the plane of a face would fail
// the winding check.
const ShapeCase kShapes[] = {
    {"Block", BlockShape, {0, 36}, {0.0f, 0.0f, 0.0f}},
    {"Wedge", WedgeShape, {36, 24}, {0.0f, -0.2f, 0.2f}},
    {"CornerWedge", CornerWedgeShape, {60, 18}, {0.2f, -0.3f, -0.2f}},
    {"Ball", BallShape, {78, 2880}, {0.0f, 0.0f, 0.0f}},
    {"Cylinder", CylinderShape, {2958, 384}, {0.0f, 0.0f, 0.0f}},
};

float length(const Vector3& v) { return std::sqrt(v.dot(v)); }

// The static local is built by the first test that asks and then kept, so the references and
// ranges the tests take from it stay valid.
const PartMeshes& meshes() {
  static const PartMeshes built = buildPartMeshes();
  return built;
}

// The vertex of index position `i`.
const MeshVertex& vertexAt(const PartMeshes& m, uint32_t i) {
  return m.builder.vertices[m.builder.indices[i]];
}

TEST(PartMeshes, RangesCountsAndVerticesSharedOnlyWithinAShape) {
  const PartMeshes& m = meshes();
  for (const ShapeCase& c : kShapes) {
    EXPECT_EQ(m.ranges[c.shape], c.range) << c.name;
  }
  // Flat faces share their corners (4 + 4 + 4 + 3 + 3 for the wedge); curved surfaces do not.
  // The block's face sets follow, each face in 32 of the 64, then the pairs of all.
  ASSERT_EQ(m.builder.vertices.size(), 2u * (24u + 18u + 16u + 2880u + 384u + 32u * 6u * 4u));
  // Indices triple where vertices only double. The single meshes take 3342 + 1152 = 4494 and their
  // pairs twice that, 13482 in all, while the vertices need just one extra set of copies for the
  // second half of each pair.
  ASSERT_EQ(m.builder.indices.size(), 3u * (3342u + 32u * 6u * 6u));
  // Each shape's indices point into its own run of vertices, which follows the previous one's.
  uint32_t firstVertex = 0;
  // With the counts above, the block must use vertices 0 to 23, the wedge 24 to 41, the corner
  // wedge 42 to 57, the ball 58 to 2937 and the cylinder 2938 to 3321.
  for (const ShapeCase& c : kShapes) {
    uint32_t low = UINT32_MAX;
    uint32_t high = 0;
    for (uint32_t i = c.range.first; i < c.range.first + c.range.count; ++i) {
      low = std::min(low, m.builder.indices[i]);
      high = std::max(high, m.builder.indices[i]);
    }
    // An exact match catches both a gap between two runs and a vertex borrowed from the previous
    // shape.
    EXPECT_EQ(low, firstVertex) << c.name;
    firstVertex = high + 1;
  }
  EXPECT_EQ(firstVertex, 3322u);
}

// A face set draws the very triangles of the Block range that belong to its faces, in the
// same order and with the same vertices bit for bit: a block drawn by its faces shows the
// picture it showed with all six.
TEST(PartMeshes, BlockFaceSetsAreTheBlocksOwnTriangles) {
  const PartMeshes& m = meshes();
  const MeshRange block = m.ranges[BlockShape];
  ASSERT_EQ(block.count, 36u);
  for (uint32_t faces = 0; faces < blockFaceSets; ++faces) {
    const MeshRange r = m.blockFaces[faces];
    // A cursor through the set's indices that moves only for faces in the set. Set 37 (bits 0, 2
    // and 5) advances it by 18; set 0 never moves it, so its range must be empty.
    uint32_t t = r.first;
    for (uint32_t face = 0; face < 6; ++face) {
      if ((faces >> face & 1u) == 0) continue;
      // Face `face` of the block: the face at -0.5 (even) or +0.5 (odd) on axis face / 2.
      const uint32_t own = block.first + face * 6;
      // One corner is enough to tell which face this is, as only the coordinate on the face's own
      // axis is compared. Face 5, for example, must have z = +0.5.
      const MeshVertex& first = m.builder.vertices[m.builder.indices[own]];
      const float side = face % 2 ? 0.5f : -0.5f;
      const float coords[3] = {first.position.x, first.position.y, first.position.z};
      EXPECT_EQ(coords[face / 2], side) << "face " << face;
      for (uint32_t k = 0; k < 6; ++k, ++t) {
        // Stops before reading indices that belong to the next set when this one is too short; the
        // check after the loop catches one that is too long.
        ASSERT_LT(t, r.first + r.count) << "set " << faces;
        const MeshVertex& want = m.builder.vertices[m.builder.indices[own + k]];
        const MeshVertex& got = m.builder.vertices[m.builder.indices[t]];
        // Compares vertices, not index values, because a set may have its own copies of the
        // block's corners.
        EXPECT_EQ(std::memcmp(&want, &got, sizeof want), 0) << "set " << faces << " face " << face;
      }
    }
    EXPECT_EQ(t, r.first + r.count) << "set " << faces << " has no other triangles";
  }
}

// A pair draws its mesh's triangles, then the same again on copies of their vertices that
// read the instance's second record, bit for bit otherwise: two parts to an instance show
// what two instances showed.
TEST(PartMeshes, PairsAreTheirMeshTwiceTheSecondCopyReadingTheSecondRecord) {
  const PartMeshes& m = meshes();
  // Entry k of the single mesh is checked against entries k and count + k of the pair. For the
  // block's 36 indices, k = 5 is compared with the pair's entries 5 and 41. An empty face set
  // passes with a count of 0.
  auto expectPair = [&](const MeshRange& single, const MeshRange& pair, const std::string& name) {
    ASSERT_EQ(pair.count, 2 * single.count) << name;
    for (uint32_t k = 0; k < single.count; ++k) {
      const MeshVertex& own = m.builder.vertices[m.builder.indices[single.first + k]];
      const MeshVertex& first = m.builder.vertices[m.builder.indices[pair.first + k]];
      // The expected second vertex is the original with only its record selector changed, so a
      // difference in any other field fails the comparison.
      MeshVertex copy = own;
      copy.second = 1.0f;
      const MeshVertex& second = m.builder.vertices[m.builder.indices[pair.first + single.count + k]];
      EXPECT_EQ(own.second, 0.0f) << name;
      EXPECT_EQ(std::memcmp(&own, &first, sizeof own), 0) << name << " index " << k;
      EXPECT_EQ(std::memcmp(&copy, &second, sizeof copy), 0) << name << " index " << k;
    }
  };
  for (const ShapeCase& c : kShapes) expectPair(m.ranges[c.shape], m.pairs[c.shape], c.name);
  for (uint32_t faces = 0; faces < blockFaceSets; ++faces) {
    expectPair(m.blockFaces[faces], m.blockFacePairs[faces], "set " + std::to_string(faces));
  }
}

// Which faces an eye may see: never one it is in front of, and those it is clearly behind
// only for a proper rotation.
TEST(PartMeshes, BlockFacesSeenKeepsEveryFaceTheEyeIsNotClearlyBehind) {
  // Each row holds a row of the rotation followed by one component of the position. The fourth
  // size component is the proper rotation flag, set by the case itself here so that both answers
  // can be tried on the same frame.
  auto block = [](const CFrame& f, const Vector3& size, float proper) {
    return PartInstance{{f.r00, f.r01, f.r02, f.x},
                        {f.r10, f.r11, f.r12, f.y},
                        {f.r20, f.r21, f.r22, f.z},
                        {size.x, size.y, size.z, proper},
                        {1.0f, 1.0f, 1.0f, 1.0f}};
  };
  // Bit n stands for face n as in the block face sets: twice the axis, plus one for the positive
  // side. A mask such as mx | py | mz is 1 + 8 + 16 = 25.
  constexpr uint32_t mx = 1, px = 2, my = 4, py = 8, mz = 16, pz = 32, all = 63;
  const CFrame at = CFrame::fromPosition(10.0f, 0.0f, 0.0f);
  // Half sides are 1, 2 and 3, so the x faces lie at 9 and 11. An eye at x = 10.995 is only 0.005
  // behind +x and keeps it, while one at 10.5 is 0.5 behind and loses it. In the plate 0.005
  // thick, the centre is 0.0025 behind both x faces, so both stay.
  const Vector3 size{2.0f, 4.0f, 6.0f};
  const float nan = std::nanf("");
  const struct {
    const char* name;
    PartInstance record;
    Vector3 eye;
    uint32_t faces;
  } cases[] = {
      {"ahead of +x", block(at, size, 1), {20.0f, 0.0f, 0.0f}, px},
      {"beyond -y and +z", block(at, size, 1), {10.0f, -9.0f, 9.0f}, my | pz},
      {"off a corner", block(at, size, 1), {0.0f, 9.0f, -9.0f}, mx | py | mz},
      {"inside", block(at, size, 1), {10.5f, 1.0f, -2.0f}, 0},
      {"in the plane of +x", block(at, size, 1), {11.0f, 0.0f, 50.0f}, px | pz},
      {"a hair behind +x: edge-on, kept", block(at, size, 1), {10.995f, 0.0f, 50.0f}, px | pz},
      {"inside a thin plate: both sides kept", block(at, {0.005f, 4.0f, 6.0f}, 1),
       {10.0f, 0.0f, 50.0f}, mx | px | pz},
      {"turned a quarter about y: local +x faces world -z",
       block(CFrame::fromPosition(10.0f, 0.0f, 0.0f) * CFrame::fromEulerAnglesXYZ(0.0f, 1.5707964f, 0.0f),
             size, 1),
       {10.0f, 0.0f, -20.0f}, px},
      {"not a proper rotation: all", block(at, size, 0), {20.0f, 0.0f, 0.0f}, all},
      {"an eye not finite: all", block(at, size, 1), {nan, 0.0f, 0.0f}, all},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(blockFacesSeen(c.record, c.eye), c.faces) << c.name;
  }
}

// Every triangle must face away from the solid (the pipelines cull clockwise faces) and its
// vertex normals must lean the same way as the face.
TEST(PartMeshes, EveryTriangleIsCounterClockwiseFromOutside) {
  const PartMeshes& m = meshes();
  for (const ShapeCase& c : kShapes) {
    for (uint32_t t = c.range.first; t < c.range.first + c.range.count; t += 3) {
      const MeshVertex& a = vertexAt(m, t);
      const MeshVertex& b = vertexAt(m, t + 1);
      const MeshVertex& d = vertexAt(m, t + 2);
      // The cross product of two edges points to the side from which the corners run
      // counter-clockwise. In a convex solid, the way from an inside point to a face's centre
      // leans to that same side if the winding is right. A triangle without area gives zero and
      // fails as well.
      const Vector3 face = (b.position - a.position).cross(d.position - a.position);
      const Vector3 centre = (a.position + b.position + d.position) * (1.0f / 3.0f);
      ASSERT_GT(face.dot(centre - c.interior), 0.0f) << c.name << " triangle " << t / 3;
      // Only the sign matters here, so normals need not have unit length; those on the cylinder's
      // caps are 0.5 long.
      ASSERT_GT(face.dot(a.normal + b.normal + d.normal), 0.0f) << c.name << " " << t / 3;
      for (const MeshVertex* v : {&a, &b, &d}) {
        for (float coord : {v->position.x, v->position.y, v->position.z}) {
          // Meshes fill a cube of side 1 about the origin; the small allowance is for rounding.
          ASSERT_LE(std::fabs(coord), 0.5f + 1e-6f) << c.name;
        }
      }
    }
  }
}

// Unlike the winding test, which accepts any normal leaning outwards, this one wants each corner's
// normal to be the face's own direction at unit length, so a normal averaged across an edge fails.
TEST(PartMeshes, FlatShapesCarryTheirFaceNormal) {
  const PartMeshes& m = meshes();
  for (int shape : {int{BlockShape}, int{WedgeShape}, int{CornerWedgeShape}}) {
    const MeshRange r = m.ranges[shape];
    for (uint32_t t = r.first; t < r.first + r.count; t += 3) {
      const MeshVertex& a = vertexAt(m, t);
      const Vector3 face = (vertexAt(m, t + 1).position - a.position)
                               .cross(vertexAt(m, t + 2).position - a.position);
      const Vector3 unit = face * (1.0f / length(face));
      for (uint32_t k = 0; k < 3; ++k) {
        const Vector3& n = vertexAt(m, t + k).normal;
        EXPECT_NEAR(length(n), 1.0f, 1e-5f) << kShapes[shape].name;
        EXPECT_NEAR(n.dot(unit), 1.0f, 1e-5f) << kShapes[shape].name << " " << t / 3;
      }
    }
  }
}

TEST(PartMeshes, WedgeSlopeAndCornerWedgeApex) {
  const PartMeshes& m = meshes();
  const float s = 1.0f / std::sqrt(2.0f);
  int slopeVertices = 0;
  // Ends at the corner wedge's first index, which works because the two ranges touch: 36 up to 60.
  for (uint32_t i = m.ranges[WedgeShape].first; i < m.ranges[CornerWedgeShape].first; ++i) {
    const Vector3& n = vertexAt(m, i).normal;
    if (std::fabs(n.x) < 1e-6f && std::fabs(n.y - s) < 1e-6f && std::fabs(n.z + s) < 1e-6f) {
      ++slopeVertices;
    }
  }
  // Counted by index, not by vertex: the slope is two triangles, so its four shared corners are
  // met six times.
  EXPECT_EQ(slopeVertices, 6) << "the slope faces up and towards -Z";

  const MeshRange corner = m.ranges[CornerWedgeShape];
  for (uint32_t i = corner.first; i < corner.first + corner.count; ++i) {
    const Vector3& p = vertexAt(m, i).position;
    // Vertices at or below the middle are passed over; whatever rises above it must be the apex.
    if (p.y > 0.0f) {
      EXPECT_EQ(p, Vector3(0.5f, 0.5f, -0.5f)) << "the only top vertex";
    }
  }
}

TEST(PartMeshes, BallIsSmoothWithoutDegenerateTriangles) {
  const PartMeshes& m = meshes();
  const MeshRange r = m.ranges[BallShape];
  for (uint32_t t = r.first; t < r.first + r.count; t += 3) {
    for (uint32_t k = 0; k < 3; ++k) {
      const MeshVertex& v = vertexAt(m, t + k);
      ASSERT_NEAR(length(v.normal), 1.0f, 1e-5f);
      // On a sphere of radius 0.5 about the origin, twice the position is the unit normal.
      // Triangles that meet at a point therefore agree on its normal, which makes the shading
      // smooth although no vertices are shared.
      ASSERT_NEAR(length(v.position * 2.0f - v.normal), 0.0f, 1e-6f);
    }
    const Vector3& a = vertexAt(m, t).position;
    const Vector3& b = vertexAt(m, t + 1).position;
    const Vector3& c = vertexAt(m, t + 2).position;
    // Positions are compared rather than indices, since two separate vertices at the same place,
    // as could happen at a pole, would still collapse the triangle.
    ASSERT_FALSE(a == b || b == c || a == c) << "triangle " << (t - r.first) / 3;
  }
}

TEST(PartMeshes, CylinderRunsAlongXWithFlatCaps) {
  const PartMeshes& m = meshes();
  const MeshRange r = m.ranges[CylinderShape];
  int caps = 0;
  for (uint32_t i = r.first; i < r.first + r.count; ++i) {
    const MeshVertex& v = vertexAt(m, i);
    // Tells caps from the curved side, whose normals must have an x of exactly zero.
    if (v.normal.x != 0.0f) {
      ++caps;
      // The cap normal is the x position itself, so it has length 0.5 and is not a unit vector.
      // Code that reads it must normalize it first.
      EXPECT_EQ(v.normal, Vector3(v.position.x, 0.0f, 0.0f)) << "cap normal (+-0.5, 0, 0)";
      EXPECT_EQ(std::fabs(v.position.x), 0.5f);
    } else {
      EXPECT_NEAR(length(v.normal), 1.0f, 1e-5f);
      EXPECT_NEAR(v.normal.y * 0.5f, v.position.y, 1e-6f);
      EXPECT_NEAR(v.normal.z * 0.5f, v.position.z, 1e-6f);
    }
  }
  // Two caps of 32 triangles take 192 of the 384 indices; the other 192 leave two triangles for
  // each of the 32 side segments.
  EXPECT_EQ(caps, 2 * 32 * 3);
}

TEST(MeshBuilder, PolygonFacesAwayFromTheInteriorWhateverThePointOrder) {
  const std::vector<Vector3> square = {
      {-1.0f, 0.0f, -1.0f}, {1.0f, 0.0f, -1.0f}, {1.0f, 0.0f, 1.0f}, {-1.0f, 0.0f, 1.0f}};
  const std::vector<Vector3> reversed(square.rbegin(), square.rend());
  for (const auto* points : {&square, &reversed}) {
    // Both point orders meet an interior point on either side, so the builder has to turn the
    // triangles by the interior point and cannot rely on the order given.
    for (const Vector3 interior : {Vector3(0.0f, -1.0f, 0.0f), Vector3(0.0f, 1.0f, 0.0f)}) {
      MeshBuilder b;
      b.addPolygon(*points, interior);
      ASSERT_EQ(b.vertices.size(), 4u) << "the triangles share the corners";
      ASSERT_EQ(b.indices.size(), 6u);
      auto at = [&b](std::size_t i) -> const MeshVertex& { return b.vertices[b.indices[i]]; };
      for (std::size_t t = 0; t < 6; t += 3) {
        const Vector3 face =
            (at(t + 1).position - at(t).position).cross(at(t + 2).position - at(t).position);
        // The square's plane passes through the origin, so the interior point also serves as the
        // direction to the inside, and an outward face must point against it.
        EXPECT_LT(face.dot(interior), 0.0f);
        EXPECT_EQ(at(t).normal, Vector3(0.0f, -interior.y, 0.0f));
        EXPECT_EQ(at(t).plane, 0.0f) << "the square lies in y = 0";
      }
    }
  }
}

// Two points and an empty list both span no triangle, and the builder must stay empty rather than
// keep stray vertices without indices.
TEST(MeshBuilder, TooFewPointsAddNothing) {
  MeshBuilder b;
  const Vector3 two[] = {{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}};
  b.addPolygon(two, {0.0f, 1.0f, 0.0f});
  b.addPolygon({}, {0.0f, 1.0f, 0.0f});
  EXPECT_TRUE(b.vertices.empty());
  EXPECT_TRUE(b.indices.empty());
}

}  // namespace
}  // namespace vorn::render

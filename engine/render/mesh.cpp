/*
 * Generates the triangles of five unit shapes into one shared vertex list and one shared index
 * list, and works out which faces of a placed block an eye may see. The flat-sided shapes go
 * through addPolygon, the ball and cylinder through addTriangle; both append and settle the
 * winding themselves. A shape method notes the index count on entry and returns the span it added,
 * so earlier ranges stay valid as the lists grow. buildPartMeshes runs addPair last, since it
 * reads back ranges already built. The mask from blockFacesSeen uses the bits addBlockFaces tests,
 * so it can index the block's face sets.
 */
#include "render/mesh.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vorn::render {

namespace {

constexpr float kTwoPi = 6.2831855f;

// A zero vector comes back unchanged instead of being divided by its zero length.
Vector3 normalized(const Vector3& v) {
  const float length = std::sqrt(v.dot(v));
  return length > 0.0f ? v * (1.0f / length) : v;
}

}  // namespace

// The cross product of the edges gives the side the triangle faces as passed. If that points
// against `reference`, b and c trade places, so callers may pass corners in either order. Only the
// direction of `reference` counts, not its length. Three new vertices are stored per call, even
// where neighbours coincide.
void MeshBuilder::addTriangle(const MeshVertex& a, const MeshVertex& b, const MeshVertex& c,
                              const Vector3& reference) {
  const Vector3 geometric = (b.position - a.position).cross(c.position - a.position);
  const bool swap = geometric.dot(reference) < 0.0f;
  const auto base = static_cast<uint32_t>(vertices.size());
  vertices.push_back(a);
  vertices.push_back(swap ? c : b);
  vertices.push_back(swap ? b : c);
  indices.push_back(base);
  indices.push_back(base + 1);
  indices.push_back(base + 2);
}

// The points must run in order around a convex outline, and the first three must not lie on one
// line, because they alone give the normal. Fewer than three points add nothing.
void MeshBuilder::addPolygon(std::span<const Vector3> points, const Vector3& interior) {
  const std::size_t n = points.size();
  if (n < 3) return;
  Vector3 centroid{};
  for (const Vector3& p : points) centroid = centroid + p;
  centroid = centroid * (1.0f / static_cast<float>(n));
  Vector3 normal = normalized((points[1] - points[0]).cross(points[2] - points[0]));
  // `interior` has to lie strictly off the face's plane: on it the dot product is zero and the
  // normal keeps whatever direction the point order gave.
  if ((centroid - interior).dot(normal) < 0.0f) normal = -normal;
  const float plane = normal.dot(points[0]);
  // The face's corners are shared by its triangles: a software rasteriser shades each
  // vertex of a draw once, on the calling thread.
  const bool reversed =
      (points[1] - points[0]).cross(points[2] - points[0]).dot(normal) < 0.0f;
  const auto base = static_cast<uint32_t>(vertices.size());
  for (const Vector3& p : points) vertices.push_back({p, normal, plane});
  // A fan from the first corner. A quad gives (0,1,2) and (0,2,3), or (0,2,1) and (0,3,2) when the
  // normal had to be flipped.
  for (uint32_t i = 1; i + 1 < n; ++i) {
    indices.push_back(base);
    indices.push_back(base + (reversed ? i + 1 : i));
    indices.push_back(base + (reversed ? i : i + 1));
  }
}

MeshRange MeshBuilder::addBlock() { return addBlockFaces(blockFaceSets - 1); }

MeshRange MeshBuilder::addBlockFaces(uint32_t faces) {
  const auto first = static_cast<uint32_t>(indices.size());
  static constexpr float corners[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f},
                                          {-0.5f, 0.5f}};
  for (int axis = 0; axis < 3; ++axis) {
    for (const int sign : {0, 1}) {
      // Faces come in the order -X, +X, -Y, +Y, -Z, +Z. For example, `faces` = 33 has bits 0 and 5
      // set, so it adds -X and +Z: 8 vertices and 12 indices.
      if ((faces >> (2 * axis + sign) & 1u) == 0) continue;
      const float side = sign ? 0.5f : -0.5f;
      std::array<Vector3, 4> quad;
      for (int k = 0; k < 4; ++k) {
        float c[3];
        c[axis] = side;
        // Taking the other two axes cyclically makes the corners run counter-clockwise seen from
        // the positive side. For the face at -0.5 addPolygon finds the normal pointing inwards and
        // reverses the fan.
        c[(axis + 1) % 3] = corners[k][0];
        c[(axis + 2) % 3] = corners[k][1];
        quad[k] = {c[0], c[1], c[2]};
      }
      addPolygon(quad, {0.0f, 0.0f, 0.0f});
    }
  }
  return {first, static_cast<uint32_t>(indices.size()) - first};
}

uint32_t blockFacesSeen(const PartInstance& r, const Vector3& eye) noexcept {
  constexpr uint32_t all = blockFaceSets - 1;
  // Negated so that a NaN flag also returns every face. The transpose used below undoes the
  // rotation only when the rows are orthonormal.
  if (!(r.size[3] > 0.5f)) return all;
  const float t[3] = {eye.x - r.row0[3], eye.y - r.row1[3], eye.z - r.row2[3]};
  // The part program's margin, in world units: a face is dropped only when the eye lies
  // behind its plane by more than 0.01 + 0.001 of its distance.
  const float margin = 0.01f + 0.001f * std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
  if (!std::isfinite(margin)) return all;
  uint32_t faces = 0;
  for (int a = 0; a < 3; ++a) {
    // The eye's offset along the block's own axis a: the dot product with column a of the
    // rotation, which is the transpose applied to t.
    const float local = r.row0[a] * t[0] + r.row1[a] * t[1] + r.row2[a] * t[2];
    const float half = 0.5f * r.size[a];
    // With an unrotated block of side 2 and the eye 5 units out along +X, the margin is 0.015. On
    // X, 5 + 1 exceeds it and drops -X, while 1 - 5 does not and keeps +X. On Y and Z, 1 exceeds
    // it both ways, so the mask is 2. The negated tests keep a face when a value is NaN.
    if (!(local + half > margin)) faces |= 1u << (2 * a);       // not clearly behind -a
    if (!(half - local > margin)) faces |= 1u << (2 * a + 1);   // not clearly behind +a
  }
  return faces;
}

// Copies the whole vertex span from the lowest to the highest index used, so the vertices of
// `single` should be contiguous, as the shape methods leave them; anything else in between would
// be copied too.
MeshRange MeshBuilder::addPair(const MeshRange& single) {
  const auto first = static_cast<uint32_t>(indices.size());
  if (single.count == 0) return {first, 0};
  uint32_t low = UINT32_MAX, high = 0;
  for (uint32_t i = single.first; i < single.first + single.count; ++i) {
    low = std::min(low, indices[i]);
    high = std::max(high, indices[i]);
  }
  const auto copies = static_cast<uint32_t>(vertices.size());
  for (uint32_t v = low; v <= high; ++v) {
    MeshVertex copy = vertices[v];
    copy.second = 1.0f;
    vertices.push_back(copy);
  }
  for (uint32_t i = single.first; i < single.first + single.count; ++i) {
    const uint32_t index = indices[i];
    indices.push_back(index);
  }
  for (uint32_t i = single.first; i < single.first + single.count; ++i) {
    // Shifts the index from the original span to the copies: the vertex at `low` maps to `copies`,
    // the next to `copies` + 1.
    const uint32_t index = indices[i] - low + copies;
    indices.push_back(index);
  }
  return {first, static_cast<uint32_t>(indices.size()) - first};
}

MeshRange MeshBuilder::addWedge() {
  const auto first = static_cast<uint32_t>(indices.size());
  // The cube's centre would not do here: it lies on the slope (the plane y = z) and is that face's
  // centroid, so it could not tell outside from inside.
  const Vector3 interior{0.0f, -0.2f, 0.2f};
  const Vector3 bottom[] = {{-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, 0.5f},
                            {-0.5f, -0.5f, 0.5f}};
  const Vector3 back[] = {{-0.5f, -0.5f, 0.5f}, {0.5f, -0.5f, 0.5f}, {0.5f, 0.5f, 0.5f},
                          {-0.5f, 0.5f, 0.5f}};
  const Vector3 slope[] = {{-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f},
                           {-0.5f, 0.5f, 0.5f}};
  const Vector3 left[] = {{-0.5f, -0.5f, -0.5f}, {-0.5f, -0.5f, 0.5f}, {-0.5f, 0.5f, 0.5f}};
  const Vector3 right[] = {{0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}};
  addPolygon(bottom, interior);
  addPolygon(back, interior);
  addPolygon(slope, interior);
  addPolygon(left, interior);
  addPolygon(right, interior);
  return {first, static_cast<uint32_t>(indices.size()) - first};
}

MeshRange MeshBuilder::addCornerWedge() {
  const auto first = static_cast<uint32_t>(indices.size());
  // Both slopes, y = x and y = -z, pass through the origin, so the reference point is moved
  // towards the solid corner below the apex.
  const Vector3 interior{0.2f, -0.3f, -0.2f};
  const Vector3 apex{0.5f, 0.5f, -0.5f};
  const Vector3 bottom[] = {{-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, 0.5f},
                            {-0.5f, -0.5f, 0.5f}};
  const Vector3 right[] = {{0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, 0.5f}, apex};
  const Vector3 front[] = {{-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}, apex};
  const Vector3 leftSlope[] = {{-0.5f, -0.5f, -0.5f}, {-0.5f, -0.5f, 0.5f}, apex};
  const Vector3 backSlope[] = {{-0.5f, -0.5f, 0.5f}, {0.5f, -0.5f, 0.5f}, apex};
  addPolygon(bottom, interior);
  addPolygon(right, interior);
  addPolygon(front, interior);
  addPolygon(leftSlope, interior);
  addPolygon(backSlope, interior);
  return {first, static_cast<uint32_t>(indices.size()) - first};
}

MeshRange MeshBuilder::addBall() {
  const auto first = static_cast<uint32_t>(indices.size());
  auto vertex = [](int i, int j) {
    // theta runs from 0 at +Y to pi at -Y in steps of pi/16; phi goes round the Y axis in steps of
    // a 32nd of a turn.
    const float theta = static_cast<float>(i) * std::numbers::pi_v<float> * 0.0625f;
    const float phi = static_cast<float>(j) * kTwoPi * 0.03125f;
    const Vector3 d{std::sin(theta) * std::cos(phi), std::cos(theta),
                    std::sin(theta) * std::sin(phi)};
    return MeshVertex{d * 0.5f, d};
  };
  for (int i = 0; i < 16; ++i) {
    for (int j = 0; j < 32; ++j) {
      const MeshVertex a = vertex(i, j);
      const MeshVertex b = vertex(i, j + 1);
      const MeshVertex c = vertex(i + 1, j + 1);
      const MeshVertex d = vertex(i + 1, j);
      // The first triangle collapses at the north pole and the second at the south pole.
      if (i != 0) addTriangle(a, b, c, a.normal + b.normal + c.normal);
      // Leaving out the collapsed triangles gives 16 * 32 * 2 - 64 = 960 triangles, or 2880
      // vertices and as many indices.
      if (i != 15) addTriangle(a, c, d, a.normal + c.normal + d.normal);
    }
  }
  return {first, static_cast<uint32_t>(indices.size()) - first};
}

MeshRange MeshBuilder::addCylinder() {
  const auto first = static_cast<uint32_t>(indices.size());
  auto angle = [](int i) { return static_cast<float>(i) * kTwoPi * 0.03125f; };
  auto rim = [&](float x, int i) {
    return Vector3{x, 0.5f * std::cos(angle(i)), 0.5f * std::sin(angle(i))};
  };
  // Unit normals straight out from the X axis. The side vertices set no plane and so keep
  // kCurvedSurface, unlike the cap vertices below.
  auto side = [&](int i) { return Vector3{0.0f, std::cos(angle(i)), std::sin(angle(i))}; };
  const Vector3 leftCap{-0.5f, 0.0f, 0.0f};
  const Vector3 rightCap{0.5f, 0.0f, 0.0f};
  for (int i = 0; i < 32; ++i) {
    const MeshVertex s0{rim(-0.5f, i), side(i)};
    const MeshVertex s1{rim(0.5f, i), side(i)};
    const MeshVertex s2{rim(0.5f, i + 1), side(i + 1)};
    const MeshVertex s3{rim(-0.5f, i + 1), side(i + 1)};
    addTriangle(s0, s1, s2, s0.normal + s1.normal + s2.normal);
    addTriangle(s0, s2, s3, s0.normal + s2.normal + s3.normal);
    // Cap normals are the cap centres, so dot(normal, p) is 0.25 all over a cap.
    const float cap = leftCap.dot(leftCap);
    // The reference is the sum of the three equal cap normals; it turns each cap triangle outwards
    // along X.
    addTriangle({leftCap, leftCap, cap}, {rim(-0.5f, i), leftCap, cap},
                {rim(-0.5f, i + 1), leftCap, cap}, leftCap * 3.0f);
    addTriangle({rightCap, rightCap, cap}, {rim(0.5f, i), rightCap, cap},
                {rim(0.5f, i + 1), rightCap, cap}, rightCap * 3.0f);
  }
  return {first, static_cast<uint32_t>(indices.size()) - first};
}

PartMeshes buildPartMeshes() {
  PartMeshes meshes;
  // Each face lies in half the 64 sets: 192 faces of 4 vertices and 6 indices. Then the
  // pairs of everything.
  meshes.builder.vertices.reserve(2 * (3322 + 768));
  // Indices are 36 + 24 + 18 + 2880 + 384 = 3342 for the shapes and 192 * 6 = 1152 for the sets. A
  // pair holds its source's indices twice, so the total is three times that.
  meshes.builder.indices.reserve(3 * (3342 + 1152));
  meshes.ranges[BlockShape] = meshes.builder.addBlock();
  meshes.ranges[WedgeShape] = meshes.builder.addWedge();
  meshes.ranges[CornerWedgeShape] = meshes.builder.addCornerWedge();
  meshes.ranges[BallShape] = meshes.builder.addBall();
  meshes.ranges[CylinderShape] = meshes.builder.addCylinder();
  for (uint32_t faces = 0; faces < blockFaceSets; ++faces) {
    meshes.blockFaces[faces] = meshes.builder.addBlockFaces(faces);
  }
  for (int shape = 0; shape < partShapeCount; ++shape) {
    meshes.pairs[shape] = meshes.builder.addPair(meshes.ranges[shape]);
  }
  // Set 0 has an empty range, and addPair gives it an empty pair.
  for (uint32_t faces = 0; faces < blockFaceSets; ++faces) {
    meshes.blockFacePairs[faces] = meshes.builder.addPair(meshes.blockFaces[faces]);
  }
  return meshes;
}

}  // namespace vorn::render

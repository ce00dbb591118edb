#include "physics/face_contacts.h"

#include <btBulletCollisionCommon.h>
#include <BulletCollision/CollisionDispatch/btActivatingCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btCollisionObjectWrapper.h>
#include <BulletCollision/CollisionDispatch/btConvexConvexAlgorithm.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkEpaPenetrationDepthSolver.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace vorn::physics {
namespace {

// Points within this much of the lowest one count as one resting face or edge.
constexpr btScalar band = 0.02f;
constexpr int maxPoints = 10;

// Contact points of a hull or a cylinder resting on a box face, in the box's frame.
struct FacePoints {
  btVector3 normal;  // out of the box face, box frame
  btVector3 at[maxPoints];  // on the other shape's surface
  btScalar depth[maxPoints];  // signed distance from the face, negative when inside
  int count = 0;
};

// The candidate points of a shape's surface that may lie lowest along `down` (box frame):
// every hull vertex; a cylinder's two rim points under its axis and four on each cap.
int candidates(const btConvexShape& shape, const btTransform& at, const btVector3& down,
               btVector3 (&out)[maxPoints]) {
  const btScalar margin = shape.getMargin();
  if (shape.getShapeType() == CONVEX_HULL_SHAPE_PROXYTYPE) {
    const auto& hull = static_cast<const btConvexHullShape&>(shape);
    if (hull.getNumPoints() > maxPoints) return 0;
    for (int i = 0; i < hull.getNumPoints(); ++i) out[i] = at * hull.getUnscaledPoints()[i] + down * margin;
    return hull.getNumPoints();
  }
  const auto& cylinder = static_cast<const btCylinderShape&>(shape);
  const int axisIndex = cylinder.getUpAxis();
  const btVector3 core = cylinder.getHalfExtentsWithoutMargin();
  const btScalar half = core[axisIndex];
  const btScalar radius = core[(axisIndex + 1) % 3];
  const btVector3 axis = at.getBasis().getColumn(axisIndex);
  // u: the way down across the axis (any way across when the axis points down).
  btVector3 u = down - axis * axis.dot(down);
  if (u.length2() < btScalar(1e-12)) {
    btVector3 across;
    btPlaneSpace1(axis, u, across);
  }
  u.normalize();
  const btVector3 v = axis.cross(u);
  int n = 0;
  for (btScalar end : {btScalar(-1), btScalar(1)}) {
    const btVector3 cap = at.getOrigin() + axis * (end * half);
    for (const btVector3& rim : {u, -u, v, -v}) out[n++] = cap + rim * radius + down * margin;
  }
  return n;
}

// The points by which `shape` (at `at`, box frame) rests on one face of a box of half
// extents `half`: the face the shape overlaps least, and at least two of the shape's lowest
// points above that face. None when the shape touches by a vertex or an edge of the box.
bool restingPoints(const btConvexShape& shape, const btTransform& at, const btVector3& half,
                   btScalar threshold, FacePoints& face) {
  // The box face the shape reaches least far through: its normal is the contact normal.
  btScalar best = -BT_LARGE_FLOAT;
  btVector3 normal(0, 1, 0);
  int axisIndex = 1;
  for (int k = 0; k < 3; ++k) {
    for (btScalar side : {btScalar(-1), btScalar(1)}) {
      btVector3 n(0, 0, 0);
      n[k] = side;
      const btVector3 lowest = at(shape.localGetSupportingVertex(-n * at.getBasis()));
      const btScalar distance = lowest.dot(n) - half[k];
      if (distance > best) best = distance, normal = n, axisIndex = k;
    }
  }
  if (best > threshold) return false;  // apart
  btVector3 points[maxPoints];
  const int n = candidates(shape, at, -normal, points);
  if (n == 0) return false;
  btScalar lowest = BT_LARGE_FLOAT;
  for (int i = 0; i < n; ++i) lowest = std::min(lowest, points[i].dot(normal) - half[axisIndex]);
  face.normal = normal;
  face.count = 0;
  for (int i = 0; i < n; ++i) {
    const btScalar distance = points[i].dot(normal) - half[axisIndex];
    if (distance > lowest + band || distance > threshold) continue;
    // Over the face itself; a point beyond its edges does not rest on it.
    bool over = true;
    for (int j = 0; j < 3; ++j) over = over && (j == axisIndex || std::fabs(points[i][j]) <= half[j]);
    if (!over) continue;
    face.at[face.count] = points[i];
    face.depth[face.count++] = distance;
  }
  return face.count >= 2;
}

// Hull or cylinder against a box: a shape resting on a box face gets a point at every corner
// of its resting face or at both ends of its resting line, so it lies still instead of rocking
// on the one point a convex pass finds. Other contacts go to the usual convex algorithm.
class FaceAlgorithm final : public btActivatingCollisionAlgorithm {
 public:
  FaceAlgorithm(const btCollisionAlgorithmConstructionInfo& ci, const btCollisionObjectWrapper* a,
                const btCollisionObjectWrapper* b, btConvexPenetrationDepthSolver* solver)
      : btActivatingCollisionAlgorithm(ci, a, b) {
    manifold = ci.m_manifold;
    if (!manifold) {
      manifold = m_dispatcher->getNewManifold(a->getCollisionObject(), b->getCollisionObject());
      ownManifold = true;
    }
    void* memory = m_dispatcher->allocateCollisionAlgorithm(sizeof(btConvexConvexAlgorithm));
    convex = new (memory) btConvexConvexAlgorithm(manifold, ci, a, b, solver, 0, 0);
  }
  ~FaceAlgorithm() override {
    convex->~btConvexConvexAlgorithm();
    m_dispatcher->freeCollisionAlgorithm(convex);
    if (ownManifold) m_dispatcher->releaseManifold(manifold);
  }

  void processCollision(const btCollisionObjectWrapper* a, const btCollisionObjectWrapper* b,
                        const btDispatcherInfo& info, btManifoldResult* result) override {
    const bool boxIsB = b->getCollisionShape()->getShapeType() == BOX_SHAPE_PROXYTYPE;
    const btCollisionObjectWrapper* box = boxIsB ? b : a;
    const btCollisionObjectWrapper* other = boxIsB ? a : b;
    const auto* boxShape = static_cast<const btBoxShape*>(box->getCollisionShape());
    const auto* shape = static_cast<const btConvexShape*>(other->getCollisionShape());
    const btTransform& boxAt = box->getWorldTransform();
    const btTransform at = boxAt.inverseTimes(other->getWorldTransform());
    FacePoints face;
    if (!restingPoints(*shape, at, boxShape->getHalfExtentsWithMargin(),
                       manifold->getContactBreakingThreshold(), face)) {
      convex->processCollision(a, b, info, result);
      return;
    }
    result->setPersistentManifold(manifold);
    const btVector3 normal = boxAt.getBasis() * face.normal;  // out of the box
    for (int i = 0; i < face.count; ++i) {
      const btVector3 point = boxAt * face.at[i];
      // Bullet's points: the normal points from B to A and the point lies on B.
      if (boxIsB) result->addContactPoint(normal, point - normal * face.depth[i], face.depth[i]);
      else result->addContactPoint(-normal, point, face.depth[i]);
    }
    if (ownManifold) result->refreshContactPoints();
  }

  btScalar calculateTimeOfImpact(btCollisionObject* a, btCollisionObject* b, const btDispatcherInfo& info,
                                 btManifoldResult* result) override {
    return convex->calculateTimeOfImpact(a, b, info, result);
  }

  void getAllContactManifolds(btManifoldArray& manifolds) override {
    if (manifold && ownManifold) manifolds.push_back(manifold);
  }

  struct CreateFunc final : btCollisionAlgorithmCreateFunc {
    btGjkEpaPenetrationDepthSolver solver;
    btCollisionAlgorithm* CreateCollisionAlgorithm(btCollisionAlgorithmConstructionInfo& ci,
                                                   const btCollisionObjectWrapper* a,
                                                   const btCollisionObjectWrapper* b) override {
      // Larger than the pooled algorithms: from the heap, once per pair (the dispatcher frees
      // what its pool did not give).
      return new (btAlignedAlloc(sizeof(FaceAlgorithm), 16)) FaceAlgorithm(ci, a, b, &solver);
    }
  };

 private:
  btPersistentManifold* manifold = nullptr;
  bool ownManifold = false;
  btConvexConvexAlgorithm* convex = nullptr;
};

}  // namespace

std::unique_ptr<btCollisionAlgorithmCreateFunc> registerFaceContacts(btCollisionDispatcher& dispatcher) {
  auto create = std::make_unique<FaceAlgorithm::CreateFunc>();
  for (int shape : {CONVEX_HULL_SHAPE_PROXYTYPE, CYLINDER_SHAPE_PROXYTYPE}) {
    dispatcher.registerCollisionCreateFunc(shape, BOX_SHAPE_PROXYTYPE, create.get());
    dispatcher.registerCollisionCreateFunc(BOX_SHAPE_PROXYTYPE, shape, create.get());
  }
  return create;
}

}  // namespace vorn::physics

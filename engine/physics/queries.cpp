// Spatial queries against the bodies: ray and shape casts, part overlaps and box and radius
// searches. Hits are mapped back to parts through the leaf shapes.
#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "physics/bullet_convert.h"
#include "physics/part_props.h"
#include "physics/bullet_world.h"
#include "services/collision_groups.h"
#include "world/assemblies.h"
#include "world/base_part.h"

namespace vorn::physics {
namespace {

// Whether a point lies inside a part of that shape, for rays that start inside one.
bool startsInside(const BasePart& part, ShapeKind kind, const Vector3& point);

// The nearest accepted hit along a ray or sweep. Bullet only offers hits nearer than the
// best so far, so rejected hits cost one filter test and accepted ones narrow the search.
template <class Base, class Result>
struct NearestHit final : Base {
  NearestHit(const BulletWorld& world, const QueryFilter& filter) : world(world), filter(filter) {}
  btScalar addSingleResult(Result& r, bool normalInWorld) override {
    const btCollisionObject* object = objectOf(r);
    // Bullet fills the shape info for a child of a compound, with the child's index as the
    // triangle index. A body of a single plain shape has none and is looked up as -1.
    const int child = r.m_localShapeInfo ? r.m_localShapeInfo->m_triangleIndex : -1;
    // Returning the unchanged best fraction turns the hit away without narrowing the search. The
    // range test comes first because it needs no leaf lookup.
    if (!accept(r.m_hitFraction)) return this->m_closestHitFraction;
    const Leaf* found = world.leafAt(object, child);
    if (!found || refuses(*found)) return this->m_closestHitFraction;
    // A normal given in the body's frame is rotated by the body's basis, so the stored normal is
    // in world space either way.
    take(*found, r.m_hitFraction,
         normalInWorld ? r.m_hitNormalLocal : object->getWorldTransform().getBasis() * r.m_hitNormalLocal,
         pointOf(r));
    return r.m_hitFraction;
  }
  // A hit that passed accept and refuses, nearer than the best so far.
  void take(const Leaf& found, btScalar fraction, const btVector3& worldNormal, const btVector3& at) {
    // Only the pointer is kept, so the leaf must stay in place until the cast has read its part
    // and kind.
    leaf = &found;
    normal = worldNormal;
    point = at;
    // This is the value Bullet compares later hits with. Leaving it out would let a farther hit
    // replace a nearer one.
    this->m_closestHitFraction = fraction;
  }
  static const btCollisionObject* objectOf(const btCollisionWorld::LocalRayResult& r) { return r.m_collisionObject; }
  static const btCollisionObject* objectOf(const btCollisionWorld::LocalConvexResult& r) { return r.m_hitCollisionObject; }
  // Rays keep no point: castRay works the position out from the fraction or from the block's own
  // faces.
  static btVector3 pointOf(const btCollisionWorld::LocalRayResult&) { return btVector3(0, 0, 0); }
  static btVector3 pointOf(const btCollisionWorld::LocalConvexResult& r) { return r.m_hitPointLocal; }
  // Whether every hit on this leaf is turned away.
  bool refuses(const Leaf& l) const {
    // The pointer test comes first and the filter last, as the filter may fetch a group name and
    // climb the part's ancestors. Sweeps have no rayOrigin, so the inside test is skipped for
    // them.
    return l.part == leaveOut || (rayOrigin && startsInside(*l.part, l.kind, *rayOrigin)) ||
           !filter.accepts(*l.part);
  }
  bool accept(float fraction) const {
    // A ray may hit at fraction 0 but not at its very end. A sweep must also move a little first:
    // over 100 studs, contacts within the first 0.0001 are ignored, so a shape already touching a
    // wall can slide away from it.
    return rayOrigin ? fraction < 0.999999f : (fraction > 0.000001f && fraction < 1);
  }

  const BulletWorld& world;
  const QueryFilter& filter;
  const Vector3* rayOrigin = nullptr;  // set for rays; sweeps skip what they start touching
  const BasePart* leaveOut = nullptr;
  // Stays null until a hit is taken, which is how the casts tell a miss.
  const Leaf* leaf = nullptr;
  btVector3 normal{0, 1, 0};
  btVector3 point{0, 0, 0};
};

using RayHit = NearestHit<btCollisionWorld::RayResultCallback, btCollisionWorld::LocalRayResult>;
using SweepHit = NearestHit<btCollisionWorld::ConvexResultCallback, btCollisionWorld::LocalConvexResult>;

// Where a ray from `from` along `delta` enters a box of half extents `half` placed by `box`,
// as a fraction of `delta`, and the entered face's outward normal. A ray that starts inside
// enters nothing.
bool rayEntersBox(const btTransform& box, const btVector3& half, const btVector3& from,
                  const btVector3& delta, btScalar& fraction, btVector3& normal) {
  const btMatrix3x3& basis = box.getBasis();
  // A vector on the left of a Bullet matrix is multiplied by the transpose, which for a rotation
  // is the inverse.
  const btVector3 start = (from - box.getOrigin()) * basis;  // in the box's frame
  const btVector3 d = delta * basis;
  // The part of the ray still inside all slabs seen so far. With half extent 2, start -10 and
  // delta 20 on one axis, the slab spans 8/20 = 0.4 to 12/20 = 0.6.
  double tmin = 0, tmax = 1;
  int entered = -1;
  for (int i = 0; i < 3; ++i) {
    const double h = half[i], m = start[i], di = d[i];
    // A ray parallel to the slab never crosses its faces: it misses if it starts outside them,
    // otherwise this axis sets no limit. This also avoids dividing by zero.
    if (std::fabs(di) < 1e-12) {
      if (std::fabs(m) > h) return false;
      continue;
    }
    double t1 = (-h - m) / di, t2 = (h - m) / di;
    if (t1 > t2) std::swap(t1, t2);
    // A start inside the box gives a negative t1 on each axis it moves along, so entered stays -1.
    // With >=, a start exactly on a face and heading inwards enters at 0.
    if (t1 >= tmin) {
      tmin = t1;
      entered = i;
    }
    tmax = std::min(tmax, t2);
    if (tmin > tmax) return false;
  }
  if (entered < 0) return false;
  fraction = static_cast<btScalar>(tmin);
  btVector3 local(0, 0, 0);
  // The entered face looks against the ray: moving towards +x enters through the -x face.
  local[entered] = d[entered] > 0 ? -1 : 1;
  normal = basis * local;
  return true;
}

// Bullet's walk of a ray over the broadphase, with two shortcuts: a body whose every leaf
// the query turns away is not tested at all (a character's probes start inside its own
// root), and a body of one box is entered with slabs, exactly and many times faster than
// Bullet's generic convex cast, which strays by up to a tenth of a stud near edges.
struct RayWalk final : btBroadphaseRayCallback {
  RayWalk(const BulletWorld& world, RayHit& nearest, const btVector3& from, const btVector3& to)
      : world(world), nearest(nearest), from(from), to(to) {
    btVector3 direction = to - from;
    direction.normalize();
    for (int i = 0; i < 3; ++i) {
      // The broadphase multiplies by these inverses in its own slab test, so a zero component gets
      // a huge finite number instead of a division by zero. The signs pick the near and far bound
      // of each axis.
      m_rayDirectionInverse[i] = direction[i] == 0 ? btScalar(BT_LARGE_FLOAT) : 1 / direction[i];
      m_signs[i] = m_rayDirectionInverse[i] < 0;
    }
    // The direction has unit length here, so this is the ray's length in studs. It is not
    // shortened as hits are found, so bodies behind the best hit may still be offered.
    m_lambda_max = direction.dot(to - from);
  }

  bool process(const btBroadphaseProxy* proxy) override {
    // Nothing can be nearer than a hit at the origin itself.
    if (nearest.m_closestHitFraction == 0) return false;
    auto* object = static_cast<btCollisionObject*>(proxy->m_clientObject);
    if (!nearest.needsCollision(object->getBroadphaseHandle())) return true;
    const BodyRecord* record = world.recordOf(object);
    if (!record) return true;  // not a body: no part to report
    // all_of is true for an empty list, so a body without leaves is skipped too. If even one leaf
    // is acceptable the whole body is tested, and addSingleResult refuses the others one by one.
    if (record->leaves.size() <= kLeavesChecked &&
        std::all_of(record->leaves.begin(), record->leaves.end(),
                    [this](const Leaf& leaf) { return nearest.refuses(leaf); })) {
      return true;
    }
    const btCollisionShape* shape = object->getCollisionShape();
    // A lone box shape sits exactly at the body's transform, so no child offset has to be applied.
    if (record->leaves.size() == 1 && shape->getShapeType() == BOX_SHAPE_PROXYTYPE) {
      // The one leaf was not refused above: an entry that Bullet would offer is taken.
      btScalar fraction;
      btVector3 normal;
      const auto* box = static_cast<const btBoxShape*>(shape);
      // Bullet keeps a box's half extents shrunk by the collision margin; adding the margin back
      // gives the outer faces. The fraction is then held to the same limits as a hit from Bullet,
      // and on a tie the earlier hit stays.
      if (rayEntersBox(object->getWorldTransform(), box->getHalfExtentsWithMargin(), from, to - from,
                       fraction, normal) &&
          fraction < nearest.m_closestHitFraction && nearest.accept(fraction)) {
        nearest.take(record->leaves[0], fraction, normal, btVector3(0, 0, 0));
      }
      // The walk goes on after a hit because bodies are not offered in order of distance.
      return true;
    }
    btTransform start, end;
    start.setIdentity();
    start.setOrigin(from);
    end.setIdentity();
    end.setOrigin(to);
    // Hits come back through nearest.addSingleResult, which compares them with the best so far
    // from all bodies, boxes included.
    btCollisionWorld::rayTestSingle(start, end, object, shape, object->getWorldTransform(), nearest);
    return true;
  }

  // Bodies of more leaves go to Bullet, which walks their children itself.
  static constexpr std::size_t kLeavesChecked = 16;
  const BulletWorld& world;
  RayHit& nearest;
  btVector3 from, to;
};

// Collects the objects whose bounds meet the searched box, so that the exact tests run after the
// broadphase walk has ended.
struct BoxCandidates final : btBroadphaseAabbCallback {
  bool process(const btBroadphaseProxy* proxy) override {
    objects.push_back(static_cast<const btCollisionObject*>(proxy->m_clientObject));
    return true;
  }
  std::vector<const btCollisionObject*> objects;
};

// Notes which children of one body come within the separation of the probe. A child is listed once
// for each contact point, so repeats are normal.
struct Touching final : btCollisionWorld::ContactResultCallback {
  Touching(const btCollisionObject* other, float separation) : other(other), separation(separation) {
    // Without this threshold Bullet would not look for pairs that are apart but still within the
    // separation.
    m_closestDistanceThreshold = separation;
  }
  btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* a, int, int indexA,
                           const btCollisionObjectWrapper* b, int, int indexB) override {
    // The distance is negative when the shapes penetrate, so a separation of 0 keeps touching and
    // penetrating points only.
    if (cp.getDistance() > separation) return 0;
    // Bullet may hand the pair over in either order, so the index is taken from the side that is
    // the other body.
    children.push_back(b->getCollisionObject() == other ? indexB : (a->getCollisionObject() == other ? indexA : -1));
    return 0;
  }
  const btCollisionObject* other;
  float separation;
  std::vector<int> children;
};

bool startsInside(const BasePart& part, ShapeKind kind, const Vector3& point) {
  const Vector3 local = part.cframe.pointToObjectSpace(point);
  const Vector3 h = part.size * 0.5f;
  if (kind == ShapeKind::Ball) {
    // A ball is as wide as the smallest side: a size of 4, 6, 8 gives radius 2. The comparisons
    // here are strict, so a point on the surface is not inside.
    const float r = std::min({h.x, h.y, h.z});
    return local.dot(local) < r * r;
  }
  return std::fabs(local.x) < h.x && std::fabs(local.y) < h.y && std::fabs(local.z) < h.z;
}

}  // namespace

}  // namespace vorn::physics

namespace vorn {

bool QueryFilter::accepts(const BasePart& part) const {
  if (!part.canQuery) return false;
  if (respectCanCollide && !part.canCollide) return false;
  // When all groups collide the answer is known, and the part's group name need not be fetched.
  if (!collisionGroupsAllCollide() &&
      !collisionGroupsCollide(collisionGroup, physics::collisionGroupOf(part))) {
    return false;
  }
  bool matched = false;
  if (sorted) {
    // Climbs from the part itself through its ancestors, so a listed instance covers everything
    // below it. The list must be in std::less pointer order, or the binary search misses entries.
    for (const Instance* a = &part; a && !matched; a = a->parent()) {
      matched = std::binary_search(instances.begin(), instances.end(), a, std::less<const Instance*>());
    }
  } else {
    for (const Instance* i : instances) {
      // Same rule as the sorted branch, for a list in any order; null entries are skipped.
      if (i && (i == &part || part.isDescendantOf(i))) {
        matched = true;
        break;
      }
    }
  }
  // With type 0 the list excludes, otherwise it is the only thing let through. An empty list
  // therefore accepts every part that got this far under type 0, and none under another type.
  return filterType != 0 ? matched : !matched;
}

}  // namespace vorn

namespace vorn::physics {

// Slab test against the part's own frame and size, in doubles. Unlike rayEntersBox, an origin
// inside the block succeeds with t = 0. On a miss t is left as it was.
bool rayBlockEntry(const BasePart& part, const Vector3& origin, const Vector3& direction,
                   double& t) {
  const CFrame& c = part.cframe;
  const double axes[3][3] = {{c.r00, c.r10, c.r20}, {c.r01, c.r11, c.r21}, {c.r02, c.r12, c.r22}};
  const double size[3] = {part.size.x, part.size.y, part.size.z};
  // Subtracting in double before rotating keeps the small offsets exact when both points are far
  // from the world's origin.
  const double rel[3] = {double(origin.x) - c.x, double(origin.y) - c.y, double(origin.z) - c.z};
  double tmin = 0, tmax = 1;
  for (int i = 0; i < 3; ++i) {
    const double d = direction.x * axes[i][0] + direction.y * axes[i][1] + direction.z * axes[i][2];
    const double m = rel[0] * axes[i][0] + rel[1] * axes[i][1] + rel[2] * axes[i][2];
    const double h = size[i] * 0.5;
    if (std::fabs(d) < 1e-12) {
      if (std::fabs(m) > h) return false;
      continue;
    }
    double t1 = (-h - m) / d, t2 = (h - m) / d;
    if (t1 > t2) std::swap(t1, t2);
    tmin = std::max(tmin, t1);
    tmax = std::min(tmax, t2);
  }
  if (tmin > tmax) return false;
  t = tmin;
  return true;
}

// Separating axis test: two boxes are apart exactly when their shadows are apart on one of 15
// axes, the three face normals of each and the nine cross products of their edges. Boxes that just
// touch overlap. Only the first box may be infinite.
bool boxesOverlap(const CFrame& a, const Vector3& sizeA, const CFrame& b, const Vector3& sizeB) {
  const Vector3 ax[3] = {{a.r00, a.r10, a.r20}, {a.r01, a.r11, a.r21}, {a.r02, a.r12, a.r22}};
  const Vector3 bx[3] = {{b.r00, b.r10, b.r20}, {b.r01, b.r11, b.r21}, {b.r02, b.r12, b.r22}};
  const float ha[3] = {sizeA.x * 0.5f, sizeA.y * 0.5f, sizeA.z * 0.5f};
  const float hb[3] = {sizeB.x * 0.5f, sizeB.y * 0.5f, sizeB.z * 0.5f};
  const Vector3 t = b.position() - a.position();
  // A box may be infinite (a query of unbounded size): an extent across an axis it does not
  // reach along is 0, not infinity times 0, so its own axes and those it is crossed with
  // leave out what is perpendicular by construction.
  const auto reach = [](float half, float cosine) { return cosine == 0 ? 0.0f : half * std::fabs(cosine); };
  const auto separated = [&](const Vector3& l, int ownAxis, int crossedAxis) {
    // Parallel edges give a cross product near zero, which has no usable direction; the face
    // normals already cover that case.
    if (l.dot(l) < 1e-10f) return false;
    float ra = 0, rb = 0;
    for (int i = 0; i < 3; ++i) {
      // On one of its own axes the first box reaches exactly its half size. Rounding could make
      // the other two cosines tiny but not zero, which times infinity would swallow every gap.
      if (ownAxis >= 0) ra += i == ownAxis ? ha[i] : 0;
      else if (i != crossedAxis) ra += reach(ha[i], ax[i].dot(l));
      rb += reach(hb[i], bx[i].dot(l));
    }
    // The axis need not have unit length, as both sides scale with it. Half sizes 2 and 1 with
    // centres 3 apart touch; at 3.5 they are separated.
    return std::fabs(t.dot(l)) > ra + rb;
  };
  for (int i = 0; i < 3; ++i) {
    if (separated(ax[i], i, -1) || separated(bx[i], -1, -1)) return false;
  }
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      const Vector3& u = ax[i];
      const Vector3& v = bx[j];
      if (separated(Vector3{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x}, -1, i)) {
        return false;
      }
    }
  }
  return true;
}

PartRayHit BulletWorld::castRay(const Vector3& origin, const Vector3& direction,
                                const QueryFilter& filter) {
  PartRayHit out;
  // Written as !(x > 0) so that a NaN length is turned away along with zero.
  if (!isFinite(origin) || !isFinite(direction) || !(direction.magnitude() > 0)) return out;
  // Must come before the walk, which reads the bodies and keeps a pointer to one of their leaves.
  sync();
  RayHit nearest(*this, filter);
  nearest.rayOrigin = &origin;
  RayWalk walk(*this, nearest, toBt(origin), toBt(origin + direction));
  world->getBroadphase()->rayTest(walk.from, walk.to, walk);
  if (!nearest.leaf) return out;
  BasePart& part = *nearest.leaf->part;
  const float fraction = nearest.m_closestHitFraction;
  out.part = &part;
  out.hit = true;
  out.normal = fromBt(nearest.normal.length2() > 0 ? nearest.normal.normalized() : btVector3(0, 1, 0));
  double t = 0;
  // For a block the position is worked out again in doubles from the part itself. If that test
  // misses, as it can at a grazed edge, the fraction of the walk is used instead.
  if (nearest.leaf->kind == ShapeKind::Block && rayBlockEntry(part, origin, direction, t)) {
    const double px = origin.x + direction.x * t, py = origin.y + direction.y * t,
                 pz = origin.z + direction.z * t;
    out.position = Vector3{float(px), float(py), float(pz)};
    out.distance = (out.position - origin).magnitude();
  } else {
    out.position = origin + direction * fraction;
    // The fraction is of the whole direction: 0.2 of a 50 stud ray is 10 studs.
    out.distance = direction.magnitude() * fraction;
  }
  return out;
}

// Common end of the three sweeps. It does not sync, so the caller must do so first, and the shape
// must be convex because the cast below is unchecked.
PartRayHit BulletWorld::castShape(btCollisionShape& shape, const CFrame& start,
                                  const Vector3& direction, const QueryFilter& filter,
                                  const BasePart* leaveOut) {
  PartRayHit out;
  if (!isFinite(start) || !isFinite(direction) || !(direction.magnitude() > 0)) return out;
  const btTransform from = toBt(start);
  // Copying the start keeps the rotation, so the shape slides without turning.
  btTransform to = from;
  to.setOrigin(from.getOrigin() + toBt(direction));
  SweepHit nearest(*this, filter);
  nearest.leaveOut = leaveOut;
  world->convexSweepTest(static_cast<btConvexShape*>(&shape), from, to, nearest, 0);
  if (!nearest.leaf) return out;
  out.part = nearest.leaf->part;
  out.hit = true;
  out.position = fromBt(nearest.point);
  out.normal = nearest.normal.length2() > 0 ? fromBt(nearest.normal.normalized()) : Vector3{0, 1, 0};
  // How far the shape travels, not how far the hit point is: a sphere of radius 1 swept 10 studs
  // at a wall 5 from its centre stops at 4.
  out.distance = direction.magnitude() * nearest.m_closestHitFraction;
  return out;
}

PartRayHit BulletWorld::blockcast(const CFrame& start, const Vector3& size,
                                  const Vector3& direction, const QueryFilter& filter) {
  if (!isFinite(size)) return {};
  sync();
  // Zero and negative sides become a thin box instead of a degenerate shape.
  const Vector3 clamped{std::max(size.x, 0.001f), std::max(size.y, 0.001f), std::max(size.z, 0.001f)};
  PartShape box = makeShape(ShapeKind::Block, clamped, nullptr);
  if (!box.shape) return {};
  return castShape(*box.shape, start, direction, filter, nullptr);
}

PartRayHit BulletWorld::spherecast(const Vector3& centre, float radius, const Vector3& direction,
                                   const QueryFilter& filter) {
  if (!(radius > 0) || !std::isfinite(radius) || !isFinite(centre)) return {};
  sync();
  btSphereShape sphere(radius);
  return castShape(sphere, CFrame::fromPosition(centre), direction, filter, nullptr);
}

// Sweeps the part's own shape from where it stands. Only the part itself is left out; others in
// its assembly can be hit unless the filter turns them away.
PartRayHit BulletWorld::shapecast(BasePart& part, const Vector3& direction,
                                  const QueryFilter& filter) {
  sync();
  PartShape shape = makeShape(part);
  if (!shape.shape) return {};
  return castShape(*shape.shape, part.cframe, direction, filter, &part);
}

// Finds the parts whose shapes come within the separation of this part's shape. The caller syncs
// first, and passes the result to finishPartList because a part appears once per contact point. A
// null filter accepts all.
std::vector<BasePart*> BulletWorld::overlap(BasePart& part, float separation,
                                            const QueryFilter* filter) {
  std::vector<BasePart*> found;
  if (!isFinite(part.cframe)) return found;
  PartShape shape = makeShape(part);
  if (!shape.shape) return found;
  // A temporary object that is never added to the world, so the part's real body is not disturbed.
  btCollisionObject probe;
  probe.setCollisionShape(shape.shape.get());
  probe.setWorldTransform(toBt(part.cframe));
  btVector3 min, max;
  shape.shape->getAabb(probe.getWorldTransform(), min, max);
  // The bounds grow by the separation, or the broadphase would leave out bodies that are near but
  // not touching.
  const btVector3 grow(separation, separation, separation);
  BoxCandidates candidates;
  broadphaseQuery(min - grow, max + grow, candidates);
  for (const btCollisionObject* object : candidates.objects) {
    if (!recordOf(object)) continue;
    Touching touching(object, separation);
    world->contactPairTest(&probe, const_cast<btCollisionObject*>(object), touching);
    for (int child : touching.children) {
      const Leaf* leaf = leafAt(object, child);
      // The probe lies on top of the part's own body, so the part finds itself and has to be
      // dropped.
      if (!leaf || leaf->part == &part) continue;
      if (filter && !filter->accepts(*leaf->part)) continue;
      found.push_back(leaf->part);
    }
  }
  return found;
}

// A coarse list: each body whose bounds meet the box gives all of its parts, even those far from
// the box. Callers test each part themselves.
std::vector<BasePart*> BulletWorld::partsInBox(const btVector3& min, const btVector3& max) {
  std::vector<BasePart*> parts;
  BoxCandidates candidates;
  broadphaseQuery(min, max, candidates);
  for (const btCollisionObject* object : candidates.objects) {
    if (const BodyRecord* r = recordOf(object)) parts.insert(parts.end(), r->parts.begin(), r->parts.end());
  }
  return parts;
}

void BulletWorld::finishPartList(std::vector<BasePart*>& list, const QueryFilter& filter) const {
  // Sorting by address brings repeats together for unique. When the list is then cut to maxParts,
  // the ones kept are those with the lowest addresses, not the nearest.
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  // A maxParts of 0 or less means no limit; testing the sign first keeps a negative from becoming
  // a huge unsigned size.
  if (filter.maxParts > 0 && list.size() > std::size_t(filter.maxParts)) list.resize(filter.maxParts);
}

std::vector<BasePart*> BulletWorld::partsInPart(BasePart& part, const QueryFilter& filter) {
  sync();
  // Compares real shapes with a separation of 0, unlike the two bounds searches below, which take
  // each part as its full box.
  std::vector<BasePart*> list = overlap(part, 0, &filter);
  finishPartList(list, filter);
  return list;
}

std::vector<BasePart*> BulletWorld::partBoundsInBox(const CFrame& cframe, const Vector3& size,
                                                    const QueryFilter& filter) {
  // An infinite size is a box that reaches everywhere along that axis; NaN finds nothing.
  if (!isFinite(cframe) || std::isnan(size.x) || std::isnan(size.y) || std::isnan(size.z)) return {};
  sync();
  const Vector3 h = size * 0.5f;
  // The zero case keeps an infinite side from giving 0 times infinity, which is NaN.
  const auto reach = [](float cosine, float half) { return cosine == 0 ? 0.0f : std::fabs(cosine) * half; };
  // World half extents of the turned box. A size of 4, 2, 2 turned 45 degrees about Y reaches
  // 0.707 * 2 + 0.707 * 1, about 2.12, along x.
  const Vector3 extent{
      reach(cframe.r00, h.x) + reach(cframe.r01, h.y) + reach(cframe.r02, h.z),
      reach(cframe.r10, h.x) + reach(cframe.r11, h.y) + reach(cframe.r12, h.z),
      reach(cframe.r20, h.x) + reach(cframe.r21, h.y) + reach(cframe.r22, h.z)};
  std::vector<BasePart*> list = partsInBox(toBt(cframe.position() - extent), toBt(cframe.position() + extent));
  std::erase_if(list, [&](BasePart* p) {
    return !filter.accepts(*p) || !boxesOverlap(cframe, size, p->cframe, p->size);
  });
  finishPartList(list, filter);
  return list;
}

std::vector<BasePart*> BulletWorld::partBoundsInRadius(const Vector3& centre, float radius,
                                                       const QueryFilter& filter) {
  // A radius of infinity reaches every part; NaN reaches none.
  if (!isFinite(centre) || std::isnan(radius)) return {};
  sync();
  const Vector3 r{radius, radius, radius};
  std::vector<BasePart*> list = partsInBox(toBt(centre - r), toBt(centre + r));
  std::erase_if(list, [&](BasePart* p) {
    if (!filter.accepts(*p)) return true;
    const Vector3 q = p->cframe.pointToObjectSpace(centre);
    const Vector3 h = p->size * 0.5f;
    // Clamping the centre to the box gives the box's nearest point, or the centre itself when it
    // is inside. For a cube of side 4 and a centre at local x = 5 that is x = 2, so a radius of 3
    // just reaches it.
    const Vector3 clamped{std::clamp(q.x, -h.x, h.x), std::clamp(q.y, -h.y, h.y), std::clamp(q.z, -h.z, h.z)};
    // The negated >= also removes a part whose distance is NaN, and a negative radius matches
    // nothing.
    return !(radius >= (q - clamped).magnitude());
  });
  finishPartList(list, filter);
  return list;
}

std::vector<BasePart*> BulletWorld::touchingParts(BasePart& part) {
  if (!inWorkspace(part)) return {};
  sync();
  // Parts of the same assembly do not count as touching. A part without a body record stands
  // alone.
  std::vector<BasePart*> assembly{&part};
  if (const BodyRecord* r = recordOf(part)) assembly = r->parts;
  // The small gap lets parts that rest against each other count although their surfaces do not
  // quite meet. No filter is passed, so canQuery plays no role here.
  std::vector<BasePart*> list = overlap(part, 0.02f, nullptr);
  std::erase_if(list, [&](BasePart* p) {
    return std::find(assembly.begin(), assembly.end(), p) != assembly.end() ||
           !(p->canCollide || p->canTouch);
  });
  // Only maxParts of the filter is read here.
  finishPartList(list, QueryFilter{});
  return list;
}

}  // namespace vorn::physics

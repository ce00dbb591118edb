#include "physics/bullet_world.h"

#include <btBulletDynamicsCommon.h>
#include <BulletCollision/CollisionDispatch/btCompoundCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btCompoundCompoundCollisionAlgorithm.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkEpaPenetrationDepthSolver.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkPairDetector.h>
#include <BulletCollision/NarrowPhaseCollision/btPointCollector.h>
#include <BulletCollision/NarrowPhaseCollision/btVoronoiSimplexSolver.h>

#include <algorithm>
#include <cmath>

#include "object/class_registry.h"
#include "object/data_model.h"
#include "object/instance.h"
#include "object/value.h"
#include "physics/bullet_convert.h"
#include "physics/constraints.h"
#include "physics/face_contacts.h"
#include "physics/part_props.h"
#include "services/collision_groups.h"
#include "world/assemblies.h"
#include "world/base_part.h"
#include "world/characters.h"

namespace vorn::physics {
namespace {

constexpr int movingGroup = 1;
constexpr int staticGroup = 2;
constexpr float maxLinearSpeed = 10000.0f;
constexpr float maxAngularSpeed = 0.25f * 3.14159265358979f * 60.0f;
constexpr float tinyDensity = 0.0001f;
constexpr float sleepThreshold = 0.1f;
// Two parts whose contact points went stay touching while their shapes are this close: a
// contact at rest or re-posed in place does not end and begin again over rounding.
constexpr float touchGap = 0.02f;

// Bullet's compound child callbacks are process-wide; the one world answers them.
BulletWorld* activeWorld = nullptr;

// The density a leaf is built with: never zero, negative or NaN, so a body always has mass.
float leafDensity(const BasePart& part, bool massless, bool allMassless) {
  if (massless && !allMassless) return tinyDensity;
  const float d = partPhysicalProperties(part).density;
  return d > tinyDensity && std::isfinite(d) ? d : tinyDensity;
}

// Weighted mean of two parts' values, the plain mean when the weights add to nothing.
float combine(float a, float wa, float b, float wb) {
  const float w = wa + wb;
  return w > 0 ? (a * wa + b * wb) / w : (a + b) * 0.5f;
}

// The body frame of a compound in its root's frame (origin at the centre of mass, axes along
// the principal axes) and the inertia about those axes, from each leaf's own mass properties:
// Bullet's own sum would put a wedge's mass at its part's origin and give it a box's inertia.
btTransform principalAxes(const btCompoundShape& compound, const std::vector<Leaf>& leaves,
                          const std::vector<btScalar>& masses, btVector3& inertia) {
  btTransform principal;
  principal.setIdentity();
  inertia.setValue(0, 0, 0);
  // Each leaf's solid is worked out twice rather than kept: re-posing a rig runs this every
  // frame and allocates nothing for it.
  const int n = compound.getNumChildShapes();
  btScalar total = 0;
  btVector3 centre(0, 0, 0);
  for (int i = 0; i < n; ++i) {
    const ShapeMass solid = shapeMass(leaves[i].kind, leaves[i].size);
    centre += masses[i] * (compound.getChildTransform(i) * toBt(solid.centroid));
    total += masses[i];
  }
  if (!(total > 0)) return principal;
  centre /= total;
  btScalar tensor[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  for (int i = 0; i < n; ++i) {
    const btTransform& at = compound.getChildTransform(i);
    const ShapeMass solid = shapeMass(leaves[i].kind, leaves[i].size);
    const float* j = solid.inertia;
    const btMatrix3x3 local(j[0], j[3], j[4], j[3], j[1], j[5], j[4], j[5], j[2]);
    const btMatrix3x3 turned = at.getBasis() * local * at.getBasis().transpose();
    // Moved from the leaf's centroid to the body's centre (parallel axes).
    const btVector3 d = at * toBt(solid.centroid) - centre;
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) {
        const btScalar shift = (r == c ? d.length2() : 0) - d[r] * d[c];
        tensor[r][c] += masses[i] * (turned[r][c] + shift);
      }
    }
  }
  btMatrix3x3 diagonal(tensor[0][0], tensor[0][1], tensor[0][2], tensor[1][0], tensor[1][1],
                       tensor[1][2], tensor[2][0], tensor[2][1], tensor[2][2]);
  principal.setOrigin(centre);
  diagonal.diagonalize(principal.getBasis(), btScalar(0.00001), 20);
  inertia.setValue(diagonal[0][0], diagonal[1][1], diagonal[2][2]);
  return principal;
}

}  // namespace

// Bullet's collision objects, in construction order, and the callbacks that reach the world.
struct BulletWorld::Internals {
  static bool childPairs(const btCollisionShape* a, const btCollisionShape* b) {
    if (!activeWorld) return true;
    const Leaf* la = activeWorld->leafOfShape(a);
    const Leaf* lb = activeWorld->leafOfShape(b);
    return !la || !lb || activeWorld->leavesMayTouch(*la, *lb);
  }

  static void preTick(btDynamicsWorld* world, btScalar timeStep) {
    static_cast<BulletWorld*>(world->getWorldUserInfo())->preTick(timeStep);
  }

  struct Dispatcher final : btCollisionDispatcher {
    Dispatcher(btCollisionConfiguration* config, BulletWorld& owner)
        : btCollisionDispatcher(config), owner(owner) {}
    // Whole-body filter: exact for single-leaf bodies; compound children go through the
    // child-pair callbacks. CCD sweeps ask here too, so they obey the same rules.
    bool needsCollision(const btCollisionObject* a, const btCollisionObject* b) override {
      if (!btCollisionDispatcher::needsCollision(a, b)) return false;
      const Leaf* la = owner.soleLeaf(a);
      const Leaf* lb = owner.soleLeaf(b);
      return !la || !lb || owner.leavesMayTouch(*la, *lb);
    }
    bool needsResponse(const btCollisionObject* a, const btCollisionObject* b) override {
      if (!btCollisionDispatcher::needsResponse(a, b)) return false;
      const Leaf* la = owner.soleLeaf(a);
      const Leaf* lb = owner.soleLeaf(b);
      return !la || !lb || (la->part->canCollide && lb->part->canCollide);
    }
    BulletWorld& owner;
  };

  struct Dynamics final : btDiscreteDynamicsWorld {
    Dynamics(btDispatcher* d, btBroadphaseInterface* b, btConstraintSolver* s,
             btCollisionConfiguration* c, BulletWorld& owner)
        : btDiscreteDynamicsWorld(d, b, s, c), owner(owner) {}
    // Contacts are settled after each substep's collision pass, before the solver runs.
    void performDiscreteCollisionDetection() override {
      auto& broadphase = static_cast<btDbvtBroadphase&>(*getBroadphase());
      // Proxies that stood still for a whole stage move to the tree of resting ones now.
      const int next = (broadphase.m_stageCurrent + 1) % btDbvtBroadphase::STAGECOUNT;
      int settling = 0;
      for (const btDbvtProxy* p = broadphase.m_stageRoots[next]; p; p = p->links[1]) ++settling;
      btDiscreteDynamicsWorld::performDiscreteCollisionDetection();
      tendRestingTree(broadphase, settling);
      owner.scanContacts();
    }
    // Left to itself, the broadphase re-inserts 1 % of all resting proxies each step for the
    // next 100 steps whenever any proxy comes to rest: with 50,000 anchored parts, one door
    // that opens costs every step of the next two seconds 1 ms. Each proxy that comes to
    // rest buys a few re-insertions instead, paid a bounded number per step. A whole batch
    // comes to rest spread out (addNewStatics) and needs no more than a few steps' worth.
    void tendRestingTree(btDbvtBroadphase& broadphase, int settling) {
      constexpr int64_t kPassesPerSettled = 8, kPassesPerStep = 128, kMostOwed = 1024;
      btDbvt& resting = broadphase.m_sets[1];
      const int64_t most = std::min<int64_t>(kMostOwed, resting.m_leaves);
      owed = std::min(owed + kPassesPerSettled * settling, most);
      if (const int passes = static_cast<int>(std::min(owed, kPassesPerStep)); passes > 0) {
        resting.optimizeIncremental(passes);
        owed -= passes;
      }
      broadphase.m_fixedleft = 0;
    }
    int64_t owed = 0;
    // Anchored bodies live in the broadphase alone, outside the world's object list: Bullet's
    // per-step walks over that list (kinematic state, activation, bounds, islands) then cost
    // nothing for them. Pairs, contacts, queries and constraints reach them through their
    // proxies and bodies as before; a static body has no island and is never stepped.
    void addStatic(btRigidBody& body, int group, int mask) {
      btVector3 min, max;
      body.getCollisionShape()->getAabb(body.getWorldTransform(), min, max);
      body.setIslandTag(-1);
      body.setActivationState(ISLAND_SLEEPING);
      body.setBroadphaseHandle(getBroadphase()->createProxy(
          min, max, body.getCollisionShape()->getShapeType(), &body, group, mask, getDispatcher()));
    }
    void removeStatic(btRigidBody& body) {
      btBroadphaseProxy* proxy = body.getBroadphaseHandle();
      if (!proxy) return;
      getBroadphase()->getOverlappingPairCache()->cleanProxyFromPairs(proxy, getDispatcher());
      getBroadphase()->destroyProxy(proxy, getDispatcher());
      body.setBroadphaseHandle(nullptr);
    }
    BulletWorld& owner;
  };

  explicit Internals(BulletWorld& owner)
      : config(poolSizes()),
        dispatcher(&config, owner),
        dynamics(&dispatcher, &broadphase, &solver, &config, owner) {
    // Convex pairs other than box on box get one contact point per pass by default: a wedge
    // or a cylinder lying on a face would rock, roll and slide on it.
    faceContacts = registerFaceContacts(dispatcher);
  }

  // Manifolds and pair algorithms come from fixed pools sized for busy scenes, so a pile of
  // parts does not fall back to the heap for every new contact.
  static btDefaultCollisionConstructionInfo poolSizes() {
    btDefaultCollisionConstructionInfo info;
    info.m_defaultMaxPersistentManifoldPoolSize = 16384;
    info.m_defaultMaxCollisionAlgorithmPoolSize = 16384;
    return info;
  }

  btDefaultCollisionConfiguration config;
  std::unique_ptr<btCollisionAlgorithmCreateFunc> faceContacts;  // outlives the dispatcher
  Dispatcher dispatcher;
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  Dynamics dynamics;
  std::vector<BodyRecord*> dynamicBodies;  // write-back and clamps visit only these
  btManifoldArray manifolds;                // reused by the pair scans
};

std::size_t BulletWorld::ContactKeyHash::operator()(const ContactKey& k) const noexcept {
  uint64_t h = (uint64_t(k.a.slot) << 32) ^ k.a.generation;
  h = h * 0x9E3779B97F4A7C15ull ^ ((uint64_t(k.b.slot) << 32) | k.b.generation);
  h = h * 0x9E3779B97F4A7C15ull ^ ((uint64_t(uint32_t(k.childA)) << 32) | uint32_t(k.childB));
  return std::size_t(h ^ (h >> 29));
}

BulletWorld::BulletWorld(Instance* workspace)
    : workspace(workspace), internals(std::make_unique<Internals>(*this)) {
  world = &internals->dynamics;
  // New overlaps are found once per step, tree against tree, instead of one tree query per
  // moved body as it moves: a pile of moving bodies costs less.
  internals->broadphase.m_deferedcollide = true;
  internals->broadphase.m_fupdates = 0;  // the resting tree is tended by Dynamics instead
  world->setForceUpdateAllAabbs(false);
  world->setGravity(btVector3(0, gravity, 0));
  world->getSolverInfo().m_restitutionVelocityThreshold = 10.0f;
  world->setInternalTickCallback(&Internals::preTick, this, true);
  activeWorld = this;
  setConstraintDropHook([](Constraint& c) { constraints::dropConstraint(c); });
  gCompoundChildShapePairCallback = &Internals::childPairs;
  gCompoundCompoundChildShapePairCallback = &Internals::childPairs;
  slots.reserve(1024);
  touchCounts.reserve(1024);
  freeSlots.reserve(1024);
  contactParts.reserve(1024);
  began.reserve(64);
  ended.reserve(64);
}

BulletWorld::~BulletWorld() {
  // Constraints leave first (they hold their bodies), then bodies, and the world goes last.
  constraints::worldGone(*this);
  for (Slot& slot : slots) {
    if (slot.record && slot.record->body) {
      if (slot.record->motion == Motion::Static) internals->dynamics.removeStatic(*slot.record->body);
      else world->removeRigidBody(slot.record->body.get());
    }
  }
  partBodies.clear();
  slots.clear();
  internals.reset();
  if (activeWorld == this) {
    activeWorld = nullptr;
    gCompoundChildShapePairCallback = nullptr;
    gCompoundCompoundChildShapePairCallback = nullptr;
  }
}

std::unique_ptr<PhysicsWorld> BulletWorld::make(Instance& workspace) {
  auto made = std::make_unique<BulletWorld>(&workspace);
  made->queueWorkspace();
  made->sync();
  return made;
}

// ---- lookups

const BodyRecord* BulletWorld::record(BodyId id) const {
  if (id.slot >= slots.size()) return nullptr;
  const Slot& slot = slots[id.slot];
  return slot.generation == id.generation ? slot.record.get() : nullptr;
}

const BodyRecord* BulletWorld::recordOf(const BasePart& part) const {
  const auto it = partBodies.find(&part);
  return it == partBodies.end() ? nullptr : it->second;
}

BodyRecord* BulletWorld::mutableRecordOf(const BasePart& part) {
  return const_cast<BodyRecord*>(recordOf(part));
}

const BodyRecord* BulletWorld::recordOf(const btCollisionObject* object) const {
  const int slot = object->getUserIndex();
  if (slot < 0) return nullptr;
  return record(BodyId{uint32_t(slot), uint32_t(object->getUserIndex2())});
}

const Leaf* BulletWorld::soleLeaf(const btCollisionObject* object) const {
  const BodyRecord* r = recordOf(object);
  return r && r->leaves.size() == 1 ? &r->leaves[0] : nullptr;
}

const Leaf* BulletWorld::leafAt(const btCollisionObject* object, int child) const {
  const BodyRecord* r = recordOf(object);
  if (!r) return nullptr;
  if (r->leaves.size() == 1) return &r->leaves[0];
  return child >= 0 && std::size_t(child) < r->leaves.size() ? &r->leaves[child] : nullptr;
}

const Leaf* BulletWorld::leafOfShape(const btCollisionShape* shape) const {
  const int slot = shape->getUserIndex();
  const int leaf = shape->getUserIndex2();
  if (slot < 0 || leaf < 0 || std::size_t(slot) >= slots.size()) return nullptr;
  const BodyRecord* r = slots[slot].record.get();
  return r && std::size_t(leaf) < r->leaves.size() ? &r->leaves[leaf] : nullptr;
}

bool BulletWorld::leavesMayTouch(const Leaf& a, const Leaf& b) const {
  if (!(a.part->canCollide || a.canTouch) || !(b.part->canCollide || b.canTouch)) return false;
  if (!collisionGroupIdsCollide(a.groupId, b.groupId)) return false;
  return !constraints::isNoCollisionPair(a.part, b.part);
}

bool BulletWorld::inWorkspace(const BasePart& part) const {
  return workspace && part.isDescendantOf(workspace);
}

bool BulletWorld::isAwake(const BasePart& part) const {
  const BodyRecord* r = recordOf(part);
  return r && r->body->isActive();
}

std::optional<BodyRef> BulletWorld::bodyRefOf(const BasePart& part) const {
  const BodyRecord* r = recordOf(part);
  if (!r) return std::nullopt;
  const auto at = std::find(r->parts.begin(), r->parts.end(), &part) - r->parts.begin();
  return BodyRef{r->id, r->offsets[at], r->motion == Motion::Dynamic, r->motion == Motion::Static};
}

// ---- pending changes

void BulletWorld::partChanged(BasePart& part, PartChange change) {
  switch (change) {
    case PartChange::Moved:
      // The whole body follows the moved part at the next sync, so the parts that a pivot or
      // a server's message did not drag catch up then. A part without a body (parked on a
      // non-finite CFrame) tries again from its new place.
      if (recordOf(part)) moveSet.insert(&part);
      else rebuildSet.insert(&part);
      break;
    case PartChange::Velocity:
      velocitySet.insert(&part);
      break;
    case PartChange::Shape:
      rebuildSet.insert(&part);
      break;
    case PartChange::Filter:
      filterSet.insert(&part);
      break;
  }
}

void BulletWorld::queueWorkspace() {
  if (!workspace) return;
  for (const auto& d : workspace->descendants()) {
    if (auto* part = dynamic_cast<BasePart*>(d.get())) rebuildSet.insert(part);
  }
}

void BulletWorld::forgetPart(BasePart& part) {
  rebuildSet.erase(&part);
  moveSet.erase(&part);
  velocitySet.erase(&part);
  filterSet.erase(&part);
  removeBody(part);
  // Its contact records go in one sweep before they are next read: a model of many parts
  // leaving costs one pass over the contacts, not one per part.
  if (!contactParts.empty()) forgottenParts.insert(&part);
  const auto drop = [&part](auto& list) {
    std::erase_if(list, [&part](const auto& p) { return p.first.get() == &part || p.second.get() == &part; });
  };
  drop(began);
  drop(ended);
}

void BulletWorld::dropForgottenContacts() {
  if (forgottenParts.empty()) return;
  const auto forgotten = [this](const BasePart* a, const BasePart* b) {
    return forgottenParts.count(a) || forgottenParts.count(b);
  };
  std::erase_if(contactParts, [&](const auto& entry) { return forgotten(entry.second.a, entry.second.b); });
  std::erase_if(touchCounts, [&](const auto& entry) { return forgotten(entry.first.first, entry.first.second); });
  forgottenParts.clear();
}

// ---- bodies

namespace {

// The parts a body is built for, the root first.
std::vector<BasePart*> assemblyParts(BasePart& part) {
  Assembly assembly = assemblyOf(part);
  auto at = std::find(assembly.parts.begin(), assembly.parts.end(), assembly.root);
  std::rotate(assembly.parts.begin(), at, at + 1);
  return assembly.parts;
}

}  // namespace

void BulletWorld::buildBody(BasePart& part) {
  const std::vector<BasePart*> parts = assemblyParts(part);
  for (BasePart* p : parts) removeBody(*p);
  BasePart* root = parts.front();
  const CFrame rootFrame = root->cframe;
  if (!isFinite(rootFrame)) return;  // parked until its CFrame is finite again

  bool anchored = false;
  bool allMassless = true;
  std::vector<bool> massless(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    anchored = anchored || parts[i]->anchored;
    massless[i] = parts[i]->massless;
    allMassless = allMassless && massless[i];
  }

  uint32_t slot;
  if (!freeSlots.empty()) {
    slot = freeSlots.back();
    freeSlots.pop_back();
  } else {
    slot = uint32_t(slots.size());
    slots.emplace_back();
  }
  auto owned = std::make_unique<BodyRecord>();
  BodyRecord& r = *owned;
  r.id = BodyId{slot, slots[slot].generation};
  r.root = root;
  r.parts = parts;
  r.motion = anchored ? Motion::Static : (isLocallyOwned(*root) ? Motion::Dynamic : Motion::Kinematic);
  const CFrame toRoot = rootFrame.inverse();

  std::vector<btScalar> masses;
  std::vector<float> volumes;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    BasePart& p = *parts[i];
    r.offsets.push_back(i == 0 ? CFrame{} : toRoot * p.cframe);
    PartShape shape = makeShape(p);
    if (!shape.shape || !isFinite(r.offsets.back())) {
      r.leafOf.push_back(-1);
      continue;
    }
    const float density =
        parts.size() == 1 ? leafDensity(p, false, true) : leafDensity(p, massless[i], allMassless);
    shape.shape->setUserIndex(int(slot));
    shape.shape->setUserIndex2(int(r.leaves.size()));
    r.leafOf.push_back(int(r.leaves.size()));
    std::string group = collisionGroupOf(p);
    const int groupId = collisionGroupId(group);
    r.leaves.push_back(Leaf{&p, p.canTouch, std::move(group), groupId, partPhysicalProperties(p),
                            shape.kind, p.size, density});
    masses.push_back(density * shape.volume);
    volumes.push_back(shape.volume);
    r.shapes.push_back(std::move(shape.shape));
  }
  if (r.leaves.empty()) {
    freeSlots.push_back(slot);
    return;
  }

  btCollisionShape* bodyShape = nullptr;
  btVector3 inertia(0, 0, 0);
  btScalar mass = 0;
  for (btScalar m : masses) mass += m;
  // A lone box, ball or cylinder has its centre of mass at the part's origin; hulls and
  // several parts go into a compound shifted onto the centre of mass.
  const bool plainLeaf = parts.size() == 1 && r.leaves.size() == 1 &&
                         r.leaves[0].kind != ShapeKind::Wedge &&
                         r.leaves[0].kind != ShapeKind::CornerWedge;
  if (plainLeaf) {
    bodyShape = r.shapes[0].get();
    r.centerOfMass = CFrame{};
    bodyShape->calculateLocalInertia(mass, inertia);
  } else {
    r.compound = std::make_unique<btCompoundShape>(false, int(r.leaves.size()));
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (r.leafOf[i] < 0) continue;
      r.compound->addChildShape(toBt(r.offsets[i]), r.shapes[r.leafOf[i]].get());
    }
    btTransform principal = principalAxes(*r.compound, r.leaves, masses, inertia);
    if (!(isFinite(fromBt(principal)))) principal.setIdentity();
    const btTransform shift = principal.inverse();
    for (int i = 0; i < r.compound->getNumChildShapes(); ++i) {
      r.compound->updateChildTransform(i, shift * r.compound->getChildTransform(i), false);
    }
    r.compound->recalculateLocalAabb();
    r.centerOfMass = fromBt(principal);
    bodyShape = r.compound.get();
  }
  if (!(mass > 0) || !std::isfinite(mass)) mass = tinyDensity;
  if (!isFinite(fromBt(inertia))) inertia = btVector3(0, 0, 0);

  const bool dynamic = r.motion == Motion::Dynamic;
  btRigidBody::btRigidBodyConstructionInfo info(dynamic ? mass : 0, nullptr, bodyShape,
                                                dynamic ? inertia : btVector3(0, 0, 0));
  info.m_friction = 0.3f;
  info.m_restitution = 0.5f;
  info.m_linearDamping = 0;
  info.m_angularDamping = 0;
  info.m_linearSleepingThreshold = sleepThreshold;
  info.m_angularSleepingThreshold = sleepThreshold;
  info.m_startWorldTransform = toBt(rootFrame) * toBt(r.centerOfMass);
  r.body = std::make_unique<btRigidBody>(info);
  btRigidBody& body = *r.body;
  body.setUserIndex(int(slot));
  body.setUserIndex2(int(r.id.generation));
  body.setUserPointer(&r);
  if (r.motion == Motion::Kinematic) {
    body.setCollisionFlags(body.getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
  }
  if (dynamic) {
    // Continuous collision for motion beyond half the thinnest leaf per substep.
    float thinnest = 1e30f;
    for (const Leaf& leaf : r.leaves) thinnest = std::min({thinnest, leaf.size.x, leaf.size.y, leaf.size.z});
    body.setCcdMotionThreshold(thinnest * 0.5f);
    body.setCcdSweptSphereRadius(thinnest * 0.4f);
    if (isFinite(root->assemblyLinearVelocity)) body.setLinearVelocity(toBt(root->assemblyLinearVelocity));
    if (isFinite(root->assemblyAngularVelocity)) body.setAngularVelocity(toBt(root->assemblyAngularVelocity));
  }
  if (r.motion == Motion::Static) {
    // Golden-ratio steps through the batch: its neighbours enter the broadphase far apart.
    newStatics.push_back({static_cast<uint32_t>(newStatics.size()) * 2654435761u, r.id, &r});
  } else {
    world->addRigidBody(&body, movingGroup, movingGroup | staticGroup);
  }
  if (r.motion != Motion::Static) body.setGravity(btVector3(0, gravity, 0));
  if (dynamic) {
    body.activate(true);
    r.dynamicIndex = static_cast<int>(internals->dynamicBodies.size());
    internals->dynamicBodies.push_back(&r);
    dynamicRootList.push_back(r.root);
  } else {
    body.setActivationState(ISLAND_SLEEPING);
  }
  for (BasePart* p : parts) partBodies[p] = &r;
  slots[slot].record = std::move(owned);
  ++liveBodies;
}

void BulletWorld::addNewStatics() {
  // The broadphase builds its tree by insertion. Parts in placement order (the rows of a
  // grid) would grow it into a chain a row deep that every insertion and query walks: a place
  // of 50,000 parts then took a second to load. Spread out, they make a shallow tree.
  std::sort(newStatics.begin(), newStatics.end(),
            [](const NewStatic& a, const NewStatic& b) { return a.order < b.order; });
  for (const NewStatic& added : newStatics) {
    if (record(added.id) != added.record) continue;  // removed again in the same batch
    internals->dynamics.addStatic(*added.record->body, staticGroup, movingGroup);
    wakeAround(*added.record, 0.1f);
  }
  newStatics.clear();
}

BulletWorld::AnchoredTree BulletWorld::anchoredTree() const {
  const btDbvt& tree = internals->broadphase.m_sets[1];
  AnchoredTree figures{tree.m_leaves, 0, tree.m_opath};
  std::vector<std::pair<const btDbvtNode*, int>> stack;
  if (tree.m_root) stack.emplace_back(tree.m_root, 1);
  while (!stack.empty()) {
    const auto [node, depth] = stack.back();
    stack.pop_back();
    figures.depth = std::max(figures.depth, depth);
    if (node->isinternal()) {
      stack.emplace_back(node->childs[0], depth + 1);
      stack.emplace_back(node->childs[1], depth + 1);
    }
  }
  return figures;
}

void BulletWorld::removeBody(BasePart& part) {
  const auto it = partBodies.find(&part);
  if (it == partBodies.end()) return;
  BodyRecord& r = *it->second;
  btVector3 min, max;
  const bool wasStatic = r.motion == Motion::Static;
  if (wasStatic) r.body->getCollisionShape()->getAabb(r.body->getWorldTransform(), min, max);
  for (BasePart* p : r.parts) partBodies.erase(p);
  constraints::forgetBody(*this, r.id);  // constraints hold the body: they go first
  if (wasStatic) internals->dynamics.removeStatic(*r.body);
  else world->removeRigidBody(r.body.get());
  if (r.dynamicIndex >= 0) {  // swap with the last: removing many bodies stays linear
    auto& bodies = internals->dynamicBodies;
    const auto at = static_cast<std::size_t>(r.dynamicIndex);
    bodies[at] = bodies.back();
    bodies[at]->dynamicIndex = r.dynamicIndex;
    dynamicRootList[at] = dynamicRootList.back();
    bodies.pop_back();
    dynamicRootList.pop_back();
    r.dynamicIndex = -1;
  }
  const uint32_t slot = r.id.slot;
  slots[slot].record.reset();
  ++slots[slot].generation;
  freeSlots.push_back(slot);
  --liveBodies;
  if (wasStatic) wakeBox(min, max);
}

namespace {

struct WakeCallback final : btBroadphaseAabbCallback {
  bool process(const btBroadphaseProxy* proxy) override {
    auto* object = static_cast<btCollisionObject*>(proxy->m_clientObject);
    if (!object->isStaticObject()) object->activate(true);
    return true;
  }
};

}  // namespace

void BulletWorld::wakeBox(const btVector3& min, const btVector3& max) {
  WakeCallback wake;
  internals->broadphase.aabbTest(min, max, wake);
}

void BulletWorld::broadphaseQuery(const btVector3& min, const btVector3& max,
                                  btBroadphaseAabbCallback& callback) {
  internals->broadphase.aabbTest(min, max, callback);
}

void BulletWorld::wakeAround(const BodyRecord& r, float grow) {
  btVector3 min, max;
  r.body->getCollisionShape()->getAabb(r.body->getWorldTransform(), min, max);
  const btVector3 g(grow, grow, grow);
  wakeBox(min - g, max + g);
}

bool BulletWorld::bodiesMayTouch(const BodyRecord& a, const BodyRecord& b) const {
  for (const Leaf& x : a.leaves) {
    for (const Leaf& y : b.leaves) {
      if (leavesMayTouch(x, y)) return true;
    }
  }
  return false;
}

void BulletWorld::wakePairsTheRulesChanged() {
  // A sleeping body is never tested against its neighbours: one whose pairs the new rules
  // join or part must wake, or it would hover over a floor it now falls through, or never
  // touch again the floor it rests on.
  btBroadphasePairArray& pairs = internals->broadphase.getOverlappingPairCache()->getOverlappingPairArray();
  btManifoldArray& manifolds = internals->manifolds;
  for (int i = 0; i < pairs.size(); ++i) {
    btBroadphasePair& pair = pairs[i];
    auto* x = static_cast<btCollisionObject*>(pair.m_pProxy0->m_clientObject);
    auto* y = static_cast<btCollisionObject*>(pair.m_pProxy1->m_clientObject);
    // A pair with an awake body is tested this step anyway.
    if (x->isActive() || y->isActive()) continue;
    const auto dynamic = [](const btCollisionObject* o) { return !o->isStaticOrKinematicObject(); };
    if (!dynamic(x) && !dynamic(y)) continue;
    const BodyRecord* rx = recordOf(x);
    const BodyRecord* ry = recordOf(y);
    if (!rx || !ry) continue;
    bool touching = false;
    manifolds.resize(0);
    if (pair.m_algorithm) pair.m_algorithm->getAllContactManifolds(manifolds);
    for (int j = 0; j < manifolds.size() && !touching; ++j) touching = manifolds[j]->getNumContacts() > 0;
    if (touching == bodiesMayTouch(*rx, *ry)) continue;
    if (dynamic(x)) x->activate(true);
    if (dynamic(y)) y->activate(true);
  }
}

void BulletWorld::refreshFilter(BodyRecord& r) {
  for (Leaf& leaf : r.leaves) {
    leaf.canTouch = leaf.part->canTouch;
    leaf.group = collisionGroupOf(*leaf.part);
    leaf.groupId = collisionGroupId(leaf.group);
  }
  // Bullet decides pairs when they are made: drop this body's pairs so the new filter rules.
  if (btBroadphaseProxy* proxy = r.body->getBroadphaseHandle()) {
    internals->broadphase.getOverlappingPairCache()->cleanProxyFromPairs(proxy,
                                                                         &internals->dispatcher);
  }
}

// Re-poses a body whose parts and shapes are unchanged (a rig re-posed by its motors):
// children move in place, mass and centre are recomputed, velocity and contacts are kept.
bool BulletWorld::reposeInPlace(BodyRecord& r, const std::vector<BasePart*>& parts,
                                BasePart* root) {
  if (!r.compound || root != r.root || parts.size() != r.parts.size()) return false;
  // The same parts, in whatever order the walk found them this time: the record keeps its own.
  for (BasePart* p : parts) {
    if (recordOf(*p) != &r) return false;
  }
  bool anchored = false;
  for (BasePart* p : parts) anchored = anchored || p->anchored;
  const Motion motion = anchored ? Motion::Static : (isLocallyOwned(*root) ? Motion::Dynamic : Motion::Kinematic);
  if (motion != r.motion || !isFinite(root->cframe) || !inWorkspace(*root)) return false;
  for (std::size_t i = 0; i < r.parts.size(); ++i) {
    if (r.leafOf[i] < 0) continue;
    const Leaf& leaf = r.leaves[r.leafOf[i]];
    if (!(leaf.size == r.parts[i]->size) ||
        leaf.kind != shapeKindOf(shapeName(*r.parts[i]))) return false;
  }
  const CFrame toRoot = root->cframe.inverse();
  std::vector<btScalar> masses;
  masses.reserve(r.leaves.size());
  bool reposed = false;
  for (std::size_t i = 0; i < r.parts.size(); ++i) {
    const CFrame offset = i == 0 ? CFrame{} : toRoot * r.parts[i]->cframe;
    reposed = reposed || !(offset == r.offsets[i]);
    r.offsets[i] = offset;
    if (r.leafOf[i] < 0) continue;
    if (!isFinite(r.offsets[i])) return false;
  }
  int child = 0;
  for (std::size_t i = 0; i < r.parts.size(); ++i) {
    if (r.leafOf[i] < 0) continue;
    r.compound->updateChildTransform(child++, toBt(r.offsets[i]), false);
  }
  for (const Leaf& leaf : r.leaves) {
    const PartShape probe = makeShape(leaf.kind, leaf.size, nullptr);
    masses.push_back(leaf.density * probe.volume);
  }
  btVector3 inertia;
  btTransform principal = principalAxes(*r.compound, r.leaves, masses, inertia);
  if (!isFinite(fromBt(principal))) principal.setIdentity();
  const btTransform shift = principal.inverse();
  for (int i = 0; i < r.compound->getNumChildShapes(); ++i) {
    r.compound->updateChildTransform(i, shift * r.compound->getChildTransform(i), false);
  }
  r.compound->recalculateLocalAabb();
  r.centerOfMass = fromBt(principal);
  // Constraint frames are fixed in the body: parts that moved inside it need them remade.
  if (reposed) constraints::forgetBody(*this, r.id);
  btRigidBody& body = *r.body;
  if (r.motion == Motion::Dynamic) {
    btScalar mass = 0;
    for (btScalar m : masses) mass += m;
    if (!(mass > 0) || !std::isfinite(mass)) mass = tinyDensity;
    const btVector3 linear = body.getLinearVelocity();
    const btVector3 angular = body.getAngularVelocity();
    body.setMassProps(mass, inertia);
    body.updateInertiaTensor();
    body.setLinearVelocity(linear);
    body.setAngularVelocity(angular);
  }
  const btTransform t = toBt(root->cframe) * principal;
  body.setWorldTransform(t);
  body.setInterpolationWorldTransform(t);
  world->updateSingleAabb(&body);
  if (r.motion != Motion::Static) body.activate(true);
  return true;
}

// ---- sync

// A part that a server's message or a pivot placed apart from its jointed parts takes them
// along through its body at the move phase. A body made now is made from where its parts
// stand, so where there is none yet, or it is built again, they catch up with it first.
void BulletWorld::catchUpPlacedApart() {
  takePlacedApart(placedApart);
  if (placedApart.empty()) return;
  rebuiltBodies.clear();
  for (BasePart* p : rebuildSet) {
    if (const BodyRecord* r = recordOf(*p)) rebuiltBodies.push_back(r);
  }
  std::sort(rebuiltBodies.begin(), rebuiltBodies.end());
  std::erase_if(placedApart, [&](BasePart* p) {
    const BodyRecord* r = recordOf(*p);
    return r && !std::binary_search(rebuiltBodies.begin(), rebuiltBodies.end(), r);
  });
  carryFromPlaced(placedApart);
}

void BulletWorld::sync() {
  settlePoses();  // bodies are built from posed assemblies
  catchUpPlacedApart();
  dropForgottenContacts();
  // Group ids move when groups are registered, removed or renamed: look them up again. The
  // pairs they now keep apart are dropped by the contact scan; the collide matrix is read live.
  if (const uint64_t generation = collisionGroupsGeneration(); generation != groupGeneration) {
    groupGeneration = generation;
    for (Slot& slot : slots) {
      if (!slot.record) continue;
      for (Leaf& leaf : slot.record->leaves) leaf.groupId = collisionGroupId(leaf.group);
    }
    wakePairsTheRulesChanged();
  }
  if (!rebuildSet.empty()) {
    std::vector<BasePart*> list(rebuildSet.begin(), rebuildSet.end());
    rebuildSet.clear();
    const std::size_t queued = list.size();
    std::unordered_set<const BodyRecord*> whole;  // each body adds its parts once
    for (std::size_t i = 0; i < queued; ++i) {
      if (const BodyRecord* r = recordOf(*list[i]); r && whole.insert(r).second) {
        for (BasePart* p : r->parts) {
          if (p != list[i]) list.push_back(p);
        }
      }
    }
    // Bodies whose assembly is the same set of unchanged shapes are re-posed in place.
    std::unordered_set<BodyRecord*> seen, kept;
    for (BasePart* p : list) {
      BodyRecord* r = mutableRecordOf(*p);
      if (!r || !seen.insert(r).second) continue;
      const std::vector<BasePart*> parts = assemblyParts(*r->root);
      if (reposeInPlace(*r, parts, parts.front())) kept.insert(r);
    }
    for (BasePart* p : list) {
      BodyRecord* r = mutableRecordOf(*p);
      if (r && !kept.count(r)) removeBody(*p);
    }
    for (BasePart* p : list) {
      if (partBodies.count(p)) continue;
      // A part that left the Workspace ends its touches silently.
      if (!inWorkspace(*p)) {
        forgetPart(*p);
        continue;
      }
      if (!p->isA("Terrain")) buildBody(*p);
    }
    // Moving bodies go in as they come: rebuild their tree after a big batch, before the
    // anchored ones join it.
    if (list.size() > 256) internals->broadphase.m_sets[0].optimizeTopDown();
    addNewStatics();
  }

  if (!moveSet.empty()) {
    for (BasePart* p : moveSet) {
      BodyRecord* r = mutableRecordOf(*p);
      if (!r) continue;
      const auto at = std::find(r->parts.begin(), r->parts.end(), p) - r->parts.begin();
      const CFrame frame = p->cframe * r->offsets[at].inverse();
      if (!isFinite(frame)) {  // parked without a body until a finite move rebuilds it
        removeBody(*p);
        continue;
      }
      for (std::size_t j = 0; j < r->parts.size(); ++j) {
        if (r->parts[j] == p) continue;
        const CFrame c = frame * r->offsets[j];
        if (!(c == r->parts[j]->cframe)) r->parts[j]->cframe = c;
      }
      btRigidBody& body = *r->body;
      const btTransform t = toBt(frame) * toBt(r->centerOfMass);
      body.setWorldTransform(t);
      body.setInterpolationWorldTransform(t);  // a jump gives a kinematic body no velocity
      world->updateSingleAabb(&body);
      // A static body stays asleep (an awake one would keep its sleeping neighbours tested);
      // the bodies around it wake instead.
      if (r->motion == Motion::Static) wakeAround(*r, 0.1f);
      else body.activate(true);
    }
    moveSet.clear();
  }

  if (!velocitySet.empty()) {
    for (BasePart* p : velocitySet) {
      BodyRecord* r = mutableRecordOf(*p);
      if (!r || r->motion != Motion::Dynamic) continue;
      if (isFinite(p->assemblyLinearVelocity)) r->body->setLinearVelocity(toBt(p->assemblyLinearVelocity));
      if (isFinite(p->assemblyAngularVelocity)) r->body->setAngularVelocity(toBt(p->assemblyAngularVelocity));
      r->body->activate(true);
    }
    velocitySet.clear();
  }

  if (!filterSet.empty()) {
    for (BasePart* p : filterSet) {
      BodyRecord* r = mutableRecordOf(*p);
      if (!r) continue;
      refreshFilter(*r);
      if (r->motion == Motion::Dynamic) r->body->activate(true);
      else wakeAround(*r, 0.1f);
    }
    filterSet.clear();
  }
}

// ---- step

void BulletWorld::step(double dt) {
  stepMotors(dt);
  sync();
  if (workspace) {
    if (const PropertyDescriptor* p = workspace->classDescriptor()->findProperty("Gravity")) {
      const Value v = p->getter(*workspace);
      if (const double* g = v.asIf<ValueKind::Number>(); g && std::isfinite(*g)) {
        const float want = -static_cast<float>(*g);
        if (want != gravity) {
          gravity = want;
          world->setGravity(btVector3(0, gravity, 0));
          // Bullet only updates awake bodies; sleepers must wake with the new gravity too.
          btCollisionObjectArray& objects = world->getCollisionObjectArray();
          for (int i = 0; i < objects.size(); ++i) {
            if (btRigidBody* body = btRigidBody::upcast(objects[i]); body && !body->isStaticObject()) {
              body->setGravity(btVector3(0, gravity, 0));
            }
          }
        }
      }
    }
  }
  characters::stepHumanoids(dt);
  const bool runs = dt > 0 && std::isfinite(dt);
  const int n = runs ? std::max(1, static_cast<int>(std::ceil(dt * 60 - 1e-6))) : 0;
  const double sub = runs ? dt / n : dt;
  constraints::step(*this, dt, sub);
  for (int i = 0; i < n; ++i) world->stepSimulation(static_cast<btScalar>(sub), 0);
  constraints::endStep();
  writeBack();
  dispatchTouches();
}

void BulletWorld::preTick(float timeStep) {
  // Forces are cleared after every substep, so movers push again each one.
  constraints::applyForces(*this, timeStep);
  if (applyMovers) applyMovers();
  for (BodyRecord* r : internals->dynamicBodies) {
    btRigidBody& body = *r->body;
    if (!body.isActive()) continue;
    const btVector3 v = body.getLinearVelocity();
    const btScalar speed = v.length();
    if (speed > maxLinearSpeed) body.setLinearVelocity(v * (maxLinearSpeed / speed));
    const btVector3 w = body.getAngularVelocity();
    const btScalar spin = w.length();
    if (spin > maxAngularSpeed) body.setAngularVelocity(w * (maxAngularSpeed / spin));
  }
}

void BulletWorld::writeBack() {
  for (BodyRecord* r : internals->dynamicBodies) {
    const btRigidBody& body = *r->body;
    if (!body.isActive()) continue;
    const CFrame frame = fromBt(body.getWorldTransform()) * r->centerOfMass.inverse();
    const Vector3 linear = fromBt(body.getLinearVelocity());
    const Vector3 angular = fromBt(body.getAngularVelocity());
    for (std::size_t j = 0; j < r->parts.size(); ++j) {
      BasePart& p = *r->parts[j];
      const CFrame c = frame * r->offsets[j];
      if (!(c == p.cframe)) p.cframe = c;
      if (!(p.assemblyLinearVelocity == linear && p.assemblyAngularVelocity == angular)) {
        p.assemblyLinearVelocity = linear;
        p.assemblyAngularVelocity = angular;
      }
    }
  }
}

void BulletWorld::driveBody(BasePart& part, const Vector3& linear, const CFrame& target,
                            double dt) {
  BodyRecord* r = mutableRecordOf(part);
  if (!r || r->motion != Motion::Dynamic || !isFinite(linear) || !isFinite(target)) return;
  const auto at = std::find(r->parts.begin(), r->parts.end(), &part) - r->parts.begin();
  const CFrame frame = target * r->offsets[at].inverse() * r->centerOfMass;
  float q[4];
  toQuat(frame, q);
  const btQuaternion qt(q[0], q[1], q[2], q[3]);
  const btQuaternion qc = r->body->getWorldTransform().getRotation();
  btQuaternion d = (qt * qc.inverse()).normalized();
  if (d.w() < 0) d = btQuaternion(-d.x(), -d.y(), -d.z(), -d.w());
  btVector3 angular(0, 0, 0);
  if (d.w() < 1) {
    const float angle = 2 * std::acos(std::min(1.0f, static_cast<float>(d.w())));
    btVector3 axis(d.x(), d.y(), d.z());
    const btScalar len2 = axis.length2();
    axis = len2 > 1.1754944e-38f ? axis / std::sqrt(len2) : btVector3(0, 0, 0);
    if (angle > 1e-6f && dt > 0) angular = axis * (angle / static_cast<float>(dt));
  }
  btRigidBody& body = *r->body;
  // A driven body turns only as told (the gyroscopic term would tip a walking root) and never
  // sleeps: a hovering root is slow enough to be put to sleep and would then sink or drift.
  body.setFlags(body.getFlags() & ~BT_ENABLE_GYROSCOPIC_FORCE_IMPLICIT_BODY);
  if (body.getActivationState() != DISABLE_DEACTIVATION) body.forceActivationState(DISABLE_DEACTIVATION);
  body.setLinearVelocity(toBt(linear));
  body.setAngularVelocity(angular);
  body.activate(true);
}

// ---- contacts

void BulletWorld::scanContacts() {
  dropForgottenContacts();  // parts forgotten inside the step (a rebuild leaving the Workspace)
  ++tick;
  btDispatcher& dispatcher = internals->dispatcher;
  const int count = dispatcher.getNumManifolds();
  for (int i = 0; i < count; ++i) {
    btPersistentManifold* m = dispatcher.getManifoldByIndexInternal(i);
    const int points = m->getNumContacts();
    if (points == 0) continue;
    const BodyRecord* ra = recordOf(m->getBody0());
    const BodyRecord* rb = recordOf(m->getBody1());
    if (!ra || !rb) continue;
    const btManifoldPoint& first = m->getContactPoint(0);
    const Leaf* la = leafAt(m->getBody0(), first.m_index0);
    const Leaf* lb = leafAt(m->getBody1(), first.m_index1);
    if (!la || !lb) continue;
    if (!leavesMayTouch(*la, *lb)) {  // a pair made before its filter changed
      m->clearManifold();
      continue;
    }
    // A pair with a CanCollide-false part is reported but the solver skips its points.
    const bool solid = la->part->canCollide && lb->part->canCollide;
    m->setContactProcessingThreshold(solid ? BT_LARGE_FLOAT : -BT_LARGE_FLOAT);
    const PhysicalProperties& pa = la->physics;
    const PhysicalProperties& pb = lb->physics;
    const float friction = combine(pa.friction, pa.frictionWeight, pb.friction, pb.frictionWeight);
    const float restitution =
        combine(pa.elasticity, pa.elasticityWeight, pb.elasticity, pb.elasticityWeight);
    for (int j = 0; j < points; ++j) {
      btManifoldPoint& p = m->getContactPoint(j);
      p.m_combinedFriction = friction;
      p.m_combinedRestitution = restitution;
    }
    const int ca = ra->leaves.size() == 1 ? 0 : first.m_index0;
    const int cb = rb->leaves.size() == 1 ? 0 : first.m_index1;
    ContactKey key{ra->id, rb->id, ca, cb};
    BasePart* a = la->part;
    BasePart* b = lb->part;
    if (std::tie(key.b.slot, key.b.generation, key.childB) <
        std::tie(key.a.slot, key.a.generation, key.childA)) {
      std::swap(key.a, key.b);
      std::swap(key.childA, key.childB);
    }
    const auto [it, added] = contactParts.try_emplace(key, ContactEntry{a, b, tick});
    if (!added) {
      it->second.seen = tick;
      continue;
    }
    const PartPair pair = a < b ? PartPair{a, b} : PartPair{b, a};
    if (++touchCounts[pair] == 1) began.emplace_back(a->shared_from_this(), b->shared_from_this());
  }
  for (auto it = contactParts.begin(); it != contactParts.end();) {
    if (it->second.seen == tick || leavesStillClose(it->first)) {
      it->second.seen = tick;
      ++it;
      continue;
    }
    BasePart* a = it->second.a;
    BasePart* b = it->second.b;
    it = contactParts.erase(it);
    const PartPair pair = a < b ? PartPair{a, b} : PartPair{b, a};
    const auto count = touchCounts.find(pair);
    if (count == touchCounts.end()) continue;
    if (--count->second == 0) {
      touchCounts.erase(count);
      ended.emplace_back(a->shared_from_this(), b->shared_from_this());
    }
  }
}

bool BulletWorld::leavesStillClose(const ContactKey& key) const {
  const BodyRecord* ra = record(key.a);
  const BodyRecord* rb = record(key.b);
  if (!ra || !rb) return false;  // a body rebuilt: its new contacts were counted already
  const auto leaf = [](const BodyRecord& r, int child) -> const Leaf* {
    return child >= 0 && std::size_t(child) < r.leaves.size() ? &r.leaves[child] : nullptr;
  };
  const Leaf* la = leaf(*ra, key.childA);
  const Leaf* lb = leaf(*rb, key.childB);
  if (!la || !lb || !leavesMayTouch(*la, *lb)) return false;
  const auto shape = [](const BodyRecord& r, int child, btTransform& at) -> const btConvexShape* {
    at = r.body->getWorldTransform();
    const btCollisionShape* s = r.body->getCollisionShape();
    if (r.compound) {
      at = at * r.compound->getChildTransform(child);
      s = r.compound->getChildShape(child);
    }
    return s->isConvex() ? static_cast<const btConvexShape*>(s) : nullptr;
  };
  btTransform ta, tb;
  const btConvexShape* sa = shape(*ra, key.childA, ta);
  const btConvexShape* sb = shape(*rb, key.childB, tb);
  if (!sa || !sb) return false;
  // Two blocks, the common case in a pile, by separating axes with one grown by the gap on
  // every side; other shapes by their closest points.
  if (la->kind == ShapeKind::Block && lb->kind == ShapeKind::Block) {
    const float grow = 2 * touchGap;
    return boxesOverlap(fromBt(ta), la->size + Vector3{grow, grow, grow}, fromBt(tb), lb->size);
  }
  btVoronoiSimplexSolver simplex;
  btGjkEpaPenetrationDepthSolver depth;
  btGjkPairDetector gjk(sa, sb, &simplex, &depth);
  btGjkPairDetector::ClosestPointInput input;
  input.m_transformA = ta;
  input.m_transformB = tb;
  btPointCollector closest;
  gjk.getClosestPoints(input, closest, nullptr);
  return closest.m_hasResult && closest.m_distance <= touchGap;
}

void BulletWorld::dispatchTouches() {
  if (began.empty() && ended.empty()) return;
  const auto fire = [](const char* event, auto& pairs) {
    for (const auto& [x, y] : pairs) {
      auto* a = static_cast<BasePart*>(x.get());
      auto* b = static_cast<BasePart*>(y.get());
      if (!a->canTouch || !b->canTouch) continue;
      a->fire(event, {Value(y)});
      b->fire(event, {Value(x)});
    }
    pairs.clear();
  };
  fire("Touched", began);
  fire("TouchEnded", ended);
}

// ---- free helpers

void toQuat(const CFrame& cframe, float q[4]) {
  cframe.toQuaternion(q[0], q[1], q[2], q[3]);
  const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  for (int i = 0; i < 4; ++i) q[i] /= length;
}

bool isLocallyOwned(const BasePart& root) {
  Instance* game = root.rootDataModel();
  if (!game) return false;
  Instance* players = findService(*game, "Players");
  if (!players) return false;
  const PropertyDescriptor* p = players->classDescriptor()->findProperty("LocalPlayer");
  if (!p || !p->getter) return false;
  const Value local = p->getter(*players);
  const auto* player = local.asIf<ValueKind::Instance>();
  if (!player || !*player) return false;
  return characters::playerFromCharacter(const_cast<BasePart&>(root)) == player->get();
}

}  // namespace vorn::physics

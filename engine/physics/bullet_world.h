// The rigid-body world on Bullet: one body per assembly of parts under the Workspace, stepped
// once per frame, written back into the parts' data members, with touch events and spatial
// queries. Private to the physics area; the rest of the program reaches it through
// world/physics_world.h.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "datatypes/query_types.h"
#include "object/math.h"
#include "physics/shapes.h"
#include "world/physics_world.h"

class btCollisionConfiguration;
class btCollisionDispatcher;
class btBroadphaseInterface;
class btConstraintSolver;
class btDiscreteDynamicsWorld;
class btCompoundShape;
class btRigidBody;
class btCollisionObject;
class btCollisionShape;
class btDynamicsWorld;
class btVector3;
struct btBroadphaseAabbCallback;

namespace vorn {
class BasePart;
class Instance;
}  // namespace vorn

namespace vorn::physics {

enum class Motion : uint8_t { Static = 0, Kinematic = 1, Dynamic = 2 };

/// One collision leaf of a body: the part it was made for and what the pair filter and the
/// contact settings need of it, taken when the body was built (filters refresh on change).
struct Leaf {
  BasePart* part = nullptr;
  bool canTouch = true;
  std::string group;
  int groupId = 0;  ///< the group's id as of BulletWorld::groupGeneration
  PhysicalProperties physics;
  ShapeKind kind = ShapeKind::Block;
  Vector3 size;
  float density = 0;
};

/// One body and the parts it carries.
struct BodyRecord {
  BodyId id;
  BasePart* root = nullptr;
  std::vector<BasePart*> parts;   ///< the assembly, root included, in walk order
  std::vector<CFrame> offsets;    ///< each part in the root's frame
  std::vector<int> leafOf;        ///< each part's leaf index, -1 for a part without a shape
  Motion motion = Motion::Static;
  std::vector<Leaf> leaves;
  std::vector<std::unique_ptr<btCollisionShape>> shapes;  ///< leaf shapes, owned
  std::unique_ptr<btCompoundShape> compound;              ///< only for several leaves or hulls
  std::unique_ptr<btRigidBody> body;
  CFrame centerOfMass;  ///< the body transform in the root's frame (Bullet bodies sit at COM)
  int dynamicIndex = -1;  ///< place in the world's list of Dynamic bodies, -1 when not Dynamic
};

class BulletWorld final : public PhysicsWorld {
 public:
  /// An empty world; `workspace` (may be null) is where parts must live to get bodies.
  explicit BulletWorld(Instance* workspace);
  ~BulletWorld() override;
  BulletWorld(const BulletWorld&) = delete;
  BulletWorld& operator=(const BulletWorld&) = delete;

  /// The world of the program: every part of the Workspace gets its body at once.
  static std::unique_ptr<PhysicsWorld> make(Instance& workspace);

  // PhysicsWorld.
  void partChanged(BasePart& part, PartChange change) override;
  void queueRebuild(BasePart& part) override { rebuildSet.insert(&part); }
  void forgetPart(BasePart& part) override;
  void step(double dt) override;
  /// The roots of the Dynamic bodies, in body order (kept as bodies come and go).
  const std::vector<BasePart*>& dynamicRootParts() const override { return dynamicRootList; }
  std::optional<BodyRef> bodyRefOf(const BasePart& part) const override;
  void driveBody(BasePart& part, const Vector3& linear, const CFrame& target, double dt) override;
  // Queries; each syncs first.
  PartRayHit castRay(const Vector3& origin, const Vector3& direction, const QueryFilter& filter) override;
  PartRayHit blockcast(const CFrame& start, const Vector3& size, const Vector3& direction,
                       const QueryFilter& filter) override;
  PartRayHit spherecast(const Vector3& centre, float radius, const Vector3& direction,
                        const QueryFilter& filter) override;
  PartRayHit shapecast(BasePart& part, const Vector3& direction, const QueryFilter& filter) override;
  std::vector<BasePart*> partsInPart(BasePart& part, const QueryFilter& filter) override;
  std::vector<BasePart*> partBoundsInBox(const CFrame& cframe, const Vector3& size,
                                         const QueryFilter& filter) override;
  std::vector<BasePart*> partBoundsInRadius(const Vector3& centre, float radius,
                                            const QueryFilter& filter) override;
  std::vector<BasePart*> touchingParts(BasePart& part) override;

  /// Applies the pending changes to the bodies.
  void sync();

  const BodyRecord* recordOf(const BasePart& part) const;
  const BodyRecord* record(BodyId id) const;
  bool isAwake(const BasePart& part) const;
  /// The broadphase tree of anchored bodies: its leaves, its depth, and the re-insertions
  /// spent keeping it shallow since the world began.
  struct AnchoredTree {
    int leaves = 0;
    int depth = 0;
    unsigned passes = 0;
  };
  AnchoredTree anchoredTree() const;

  /// Number of part pairs touching now.
  std::size_t touchingPairs() {
    dropForgottenContacts();
    return touchCounts.size();
  }

  /// Forces of movers, applied before every substep (Bullet clears forces after each).
  std::function<void()> applyMovers;

  btDiscreteDynamicsWorld& dynamics() noexcept { return *world; }

  /// The record a Bullet body belongs to, or null for objects that are not bodies.
  const BodyRecord* recordOf(const btCollisionObject* object) const;
  /// A body's leaf by Bullet's child index (-1 for a non-compound shape).
  const Leaf* leafAt(const btCollisionObject* object, int child) const;
  /// The pair filter: groups, CanCollide/CanTouch and the no-collision pairs.
  bool leavesMayTouch(const Leaf& a, const Leaf& b) const;

 private:
  // Bullet's objects and callbacks, which reach the members below.
  struct Internals;
  /// The only leaf of a single-leaf body, else null.
  const Leaf* soleLeaf(const btCollisionObject* object) const;
  /// The leaf a body's leaf shape was made for.
  const Leaf* leafOfShape(const btCollisionShape* shape) const;
  void scanContacts();
  void preTick(float timeStep);

  /// Queues every part of the workspace for building.
  void queueWorkspace();
  /// Copies the awake dynamic bodies into their parts.
  void writeBack();
  void buildBody(BasePart& part);
  void removeBody(BasePart& part);
  /// Puts the anchored bodies built since the last call into the broadphase.
  void addNewStatics();

  struct ContactKey {
    BodyId a, b;
    int32_t childA = 0, childB = 0;
    bool operator==(const ContactKey&) const = default;
  };
  struct ContactKeyHash {
    std::size_t operator()(const ContactKey& k) const noexcept;
  };
  struct ContactEntry {
    BasePart* a;
    BasePart* b;
    uint64_t seen;
  };
  struct Slot {
    uint32_t generation = 0;
    std::unique_ptr<BodyRecord> record;
  };
  using PartPair = std::pair<BasePart*, BasePart*>;
  struct PartPairHash {
    std::size_t operator()(const PartPair& p) const noexcept {
      const auto a = reinterpret_cast<std::uintptr_t>(p.first);
      const auto b = reinterpret_cast<std::uintptr_t>(p.second);
      return std::size_t((a * 0x9E3779B97F4A7C15ull) ^ (b + (a >> 7)));
    }
  };

  /// Whether the two leaves of a contact whose points went are still within touching distance.
  bool leavesStillClose(const ContactKey& key) const;
  BodyRecord* mutableRecordOf(const BasePart& part);
  bool reposeInPlace(BodyRecord& record, const std::vector<BasePart*>& parts, BasePart* root);
  void wakeBox(const btVector3& min, const btVector3& max);
  void broadphaseQuery(const btVector3& min, const btVector3& max, btBroadphaseAabbCallback& callback);
  void wakeAround(const BodyRecord& record, float grow);
  void refreshFilter(BodyRecord& record);
  bool bodiesMayTouch(const BodyRecord& a, const BodyRecord& b) const;
  /// Wakes the sleepers whose contacts the collision-group rules now allow or forbid.
  void wakePairsTheRulesChanged();
  void dispatchTouches();
  /// Drops the contact and touch records of the parts forgotten since the last sweep.
  void dropForgottenContacts();
  void catchUpPlacedApart();
  bool inWorkspace(const BasePart& part) const;
  std::vector<BasePart*> partsInBox(const btVector3& min, const btVector3& max);
  PartRayHit castShape(btCollisionShape& shape, const CFrame& start, const Vector3& direction,
                       const QueryFilter& filter, const BasePart* leaveOut);
  std::vector<BasePart*> overlap(BasePart& part, float separation, const QueryFilter* filter);
  void finishPartList(std::vector<BasePart*>& list, const QueryFilter& filter) const;

  Instance* workspace;
  std::unique_ptr<Internals> internals;
  // Pending changes, applied by the next sync.
  std::unordered_set<BasePart*> rebuildSet, moveSet, velocitySet, filterSet;
  std::vector<BasePart*> placedApart;  ///< sync's scratch: parts placed apart from their joints
  std::vector<const BodyRecord*> rebuiltBodies;  ///< sync's scratch: bodies built again now
  btDiscreteDynamicsWorld* world = nullptr;  // owned by internals

  std::vector<Slot> slots;
  std::vector<uint32_t> freeSlots;
  struct NewStatic {
    uint32_t order;
    BodyId id;
    BodyRecord* record;
  };
  std::vector<NewStatic> newStatics;
  std::size_t liveBodies = 0;
  std::unordered_map<const BasePart*, BodyRecord*> partBodies;
  std::vector<BasePart*> dynamicRootList;  ///< the root of each Dynamic body, same order

  std::unordered_map<ContactKey, ContactEntry, ContactKeyHash> contactParts;
  std::unordered_map<PartPair, int32_t, PartPairHash> touchCounts;
  std::unordered_set<const BasePart*> forgottenParts;  ///< contact records still to drop
  std::vector<std::pair<std::shared_ptr<Instance>, std::shared_ptr<Instance>>> began, ended;
  uint64_t tick = 0;
  uint64_t groupGeneration = 0;
  float gravity = -196.2f;
};

/// The unit quaternion (x, y, z, w) of a CFrame's rotation.
void toQuat(const CFrame& cframe, float q[4]);
/// The exact entry of the segment origin..origin+direction into a part's box: t in [0, 1].
bool rayBlockEntry(const BasePart& part, const Vector3& origin, const Vector3& direction,
                   double& t);
/// Separating-axis test of two oriented boxes; touching counts as overlapping.
bool boxesOverlap(const CFrame& a, const Vector3& sizeA, const CFrame& b, const Vector3& sizeB);
/// Whether this client simulates the assembly whose root is `root`: its root lies in the
/// local player's character.
bool isLocallyOwned(const BasePart& root);

}  // namespace vorn::physics

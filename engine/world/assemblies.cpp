// Joint registry, assemblies, carry, the direct-move counter and the part hooks: the half of
// the physics side that needs no rigid-body world.
#include "world/assemblies.h"

#include <algorithm>
#include <deque>
#include <utility>

#include "datatypes/material_physics.h"
#include "enums/enum_registry.h"
#include "object/data_model.h"
#include "object/instance.h"
#include "object/reparent_hook.h"
#include "world/base_part.h"
#include "world/joints.h"
#include "world/physics_world.h"
#include "world/property_lookup.h"

namespace vorn::physics {
namespace {

int directMoves = 0;
bool carrying = false;

bool worldLive() noexcept { return worldHolder() != nullptr; }

// The Workspace of the current data model, or null; never creates one.
const Instance* currentWorkspace() noexcept {
  DataModel* game = currentDataModel();
  return game ? findService(*game, "Workspace") : nullptr;
}

// What the joint code reads of one joint class, looked up once per class.
struct JointClass {
  const ClassDescriptor* cls = nullptr;
  bool jointInstance = false;  // C0, C1 (and a Motor's angle) give the offset
  bool motor = false;
  bool motor6d = false;
  const PropertyDescriptor* part0 = nullptr;
  const PropertyDescriptor* part1 = nullptr;
  const PropertyDescriptor* enabled = nullptr;
  const PropertyDescriptor* c0 = nullptr;
  const PropertyDescriptor* c1 = nullptr;
  const PropertyDescriptor* transform = nullptr;
  const PropertyDescriptor* currentAngle = nullptr;
};

const JointClass& jointClass(const Joint& joint) {
  static std::deque<JointClass> known;  // a handful of classes; a scan beats a hash
  const ClassDescriptor* cls = joint.classDescriptor();
  for (const JointClass& entry : known) {
    if (entry.cls == cls) return entry;
  }
  JointClass entry;
  entry.cls = cls;
  entry.jointInstance = isA(cls, "JointInstance");
  entry.motor = isA(cls, "Motor");
  entry.motor6d = isA(cls, "Motor6D");
  entry.part0 = cls->findProperty("Part0");
  entry.part1 = cls->findProperty("Part1");
  entry.enabled = cls->findProperty("Enabled");
  entry.c0 = cls->findProperty("C0");
  entry.c1 = cls->findProperty("C1");
  entry.transform = cls->findProperty("Transform");
  entry.currentAngle = cls->findProperty("CurrentAngle");
  // A class read before the registry is finalized is looked up again next time.
  if (cls->propertyMap.empty()) {
    static JointClass blank;
    blank = entry;
    return blank;
  }
  known.push_back(entry);
  return known.back();
}

Value readWith(const PropertyDescriptor* property, const Instance& instance) {
  return property ? property->getter(instance) : Value();
}

BasePart* partOf(const Value& value) noexcept {
  const auto* held = value.asIf<ValueKind::Instance>();
  return held ? dynamic_cast<BasePart*>(held->get()) : nullptr;
}

CFrame cframeOf(const PropertyDescriptor* property, const Joint& joint) {
  const Value value = readWith(property, joint);
  const auto* cf = value.asIf<ValueKind::CFrame>();
  return cf ? *cf : CFrame();
}

// Whether the joint would tie `part0` and `part1`: two different parts, Enabled not false,
// and the joint and both parts under the Workspace.
bool tiesParts(Joint& joint, BasePart* part0, BasePart* part1, const Instance* workspace) {
  if (!part0 || !part1 || part0 == part1) return false;
  const JointClass& info = jointClass(joint);
  if (info.enabled) {
    const Value enabled = info.enabled->getter(joint);
    if (const bool* flag = enabled.asIf<ValueKind::Boolean>(); flag && !*flag) return false;
  }
  if (!workspace) return false;
  return joint.isDescendantOf(workspace) && part0->isDescendantOf(workspace) &&
         part1->isDescendantOf(workspace);
}

// A joint whose refresh unties its parts while earlier re-poses are settled: it still ties
// them as it did, whatever its Enabled now says.
const Joint* untying = nullptr;

bool activeIn(Joint& joint, const Instance* workspace) {
  const auto& links = JointRegistry::links();
  const auto it = links.find(&joint);
  if (it == links.end()) return false;
  const JointLink& link = it->second;
  if (&joint == untying) {
    return link.part0 && link.part1 && link.part0 != link.part1 && workspace &&
           link.part0->isDescendantOf(workspace) && link.part1->isDescendantOf(workspace);
  }
  return tiesParts(joint, link.part0, link.part1, workspace);
}

const std::vector<Joint*>* jointsOf(BasePart* part) {
  const auto& table = JointRegistry::partJoints();
  const auto it = table.find(part);
  return it == table.end() ? nullptr : &it->second;
}

void linkJoint(Joint& joint, BasePart* part) {
  if (!part) return;
  std::vector<Joint*>& list = JointRegistry::partJoints()[part];
  if (std::find(list.begin(), list.end(), &joint) == list.end()) list.push_back(&joint);
}

float volumeOf(const BasePart& part) noexcept { return (part.size.x * part.size.y) * part.size.z; }

int32_t rootPriorityOf(const BasePart& part) {
  static const PropertyLookup rootPriority("RootPriority");
  const Value value = rootPriority.read(part);
  const double* number = value.asIf<ValueKind::Number>();
  // Stored as a double: NaN, infinities and huge values saturate instead of overflowing.
  return number ? truncToInt32(*number) : 0;
}

// The parts one assembly walk has reached: an open-addressed set of pointers whose slots
// carry the walk's generation, so a new walk starts empty without clearing and reading an
// assembly allocates nothing once the set has grown to the largest assembly seen.
class VisitedParts {
 public:
  void reset() noexcept {
    count_ = 0;
    if (++generation_ == 0) {  // wrapped: forget every old stamp
      for (Slot& slot : slots_) slot.generation = 0;
      generation_ = 1;
    }
  }

  // False when `part` was already reached in this walk.
  bool insert(BasePart* part) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    Slot& slot = find(part);
    if (slot.generation == generation_) return false;
    slot = {part, generation_};
    ++count_;
    return true;
  }

 private:
  struct Slot {
    BasePart* part = nullptr;
    uint32_t generation = 0;
  };

  Slot& find(BasePart* part) noexcept {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = (reinterpret_cast<std::uintptr_t>(part) >> 4) * 0x9E3779B97F4A7C15ull >> 20;
    for (;; ++i) {
      Slot& slot = slots_[i & mask];
      if (slot.generation != generation_ || slot.part == part) return slot;
    }
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    for (const Slot& slot : old) {
      if (slot.generation == generation_) find(slot.part) = slot;
    }
  }

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
  uint32_t generation_ = 1;
};

// Clears the carry flag on every path out.
struct CarryFlag {
  CarryFlag() noexcept { carrying = true; }
  ~CarryFlag() { carrying = false; }
  CarryFlag(const CarryFlag&) = delete;
  CarryFlag& operator=(const CarryFlag&) = delete;
};

// Assemblies waiting to be re-posed, each by a part of it (the Part0 of a refreshed joint),
// in refresh order; a destroyed part leaves `waitingParts`, so its stale entry is skipped.
std::vector<BasePart*> waitingOrder;
std::unordered_set<BasePart*> waitingParts;
// Whether a waiting re-pose may move parts. A WeldConstraint takes its offset from where its
// parts stand, so re-posing after it alone moves nothing; the C0 and C1 of a Weld or a Motor,
// a marked pose and a part placed without dragging need not match where the parts stand.
bool waitingMayMove = false;
bool settling = false;

// Parts a direct move placed while they had joints, since the world last took them; a
// destroyed part leaves a null. Each is listed once, at BasePart::placedApartAt.
std::vector<BasePart*> placedApart;

void rememberPlacedApart(BasePart& part) {
  if (part.placedApartAt >= 0) return;
  part.placedApartAt = static_cast<int32_t>(placedApart.size());
  placedApart.push_back(&part);
}

// Before anything under the Workspace moves in the tree: parts and joints that leave must be
// posed as they were tied.
void settleBeforeReparent(Instance& moving) {
  if (detail::posesWaiting && inWorkspace(moving)) detail::settleWaitingPoses();
}

void waitForRepose(BasePart& part, bool mayMove) {
  reparentHook = &settleBeforeReparent;
  if (waitingParts.insert(&part).second) waitingOrder.push_back(&part);
  detail::posesWaiting = true;
  waitingMayMove = waitingMayMove || mayMove;
}

}  // namespace

namespace detail {

bool posesWaiting = false;

void settleWaitingPoses() {
  if (settling) return;
  settling = true;
  struct Done {
    ~Done() { settling = false; }
  } done;
  // Taken before any re-pose, so the lists are consistent whatever happens below.
  std::vector<BasePart*> order;
  order.swap(waitingOrder);
  std::unordered_set<BasePart*> live;
  live.swap(waitingParts);
  posesWaiting = false;
  waitingMayMove = false;
  static VisitedParts placed;
  placed.reset();
  for (BasePart* part : order) {
    if (!live.count(part) || !placed.insert(part)) continue;
    for (BasePart* reached : reposeAssembly(*part)) placed.insert(reached);
  }
  if (waitingOrder.empty()) {  // keep the storage for the next batch
    order.clear();
    waitingOrder.swap(order);
    live.clear();
    waitingParts.swap(live);
  }
}

void settleWaitingPosesOf(const BasePart& part) {
  if (jointsOf(const_cast<BasePart*>(&part))) settleWaitingPoses();
}

}  // namespace detail

// -- Registry ----------------------------------------------------------------------------------

std::unordered_map<Joint*, JointLink>& JointRegistry::links() {
  static std::unordered_map<Joint*, JointLink> table;
  return table;
}

std::unordered_map<BasePart*, std::vector<Joint*>>& JointRegistry::partJoints() {
  static std::unordered_map<BasePart*, std::vector<Joint*>> table;
  return table;
}

std::vector<Joint*>& JointRegistry::pendingPose() {
  static std::vector<Joint*> list;
  return list;
}

// -- Assemblies --------------------------------------------------------------------------------

Assembly assemblyOf(BasePart& part) {
  Assembly assembly;
  assemblyOf(part, assembly);
  return assembly;
}

void assemblyOf(BasePart& part, Assembly& assembly) {
  assembly.parts.clear();
  assembly.anchored = false;
  assembly.parts.push_back(&part);
  const Instance* workspace = currentWorkspace();
  if (workspace && part.isDescendantOf(workspace)) {
    static thread_local VisitedParts visited;
    visited.reset();
    visited.insert(&part);
    for (std::size_t i = 0; i < assembly.parts.size(); ++i) {
      const std::vector<Joint*>* joints = jointsOf(assembly.parts[i]);
      if (!joints) continue;
      for (Joint* joint : *joints) {
        if (!activeIn(*joint, workspace)) continue;
        const JointLink& link = JointRegistry::links().at(joint);
        for (BasePart* end : {link.part0, link.part1}) {
          if (visited.insert(end)) assembly.parts.push_back(end);
        }
      }
    }
  }
  BasePart* root = assembly.parts.front();
  for (BasePart* candidate : assembly.parts) {
    if (candidate != root && outranksRoot(*candidate, *root)) root = candidate;
  }
  assembly.root = root;
  float mass = 0.0f;
  Vector3 weighted;
  for (BasePart* p : assembly.parts) {
    if (p->anchored) assembly.anchored = true;
    if (p->massless) continue;
    const float m = partMass(*p);
    mass += m;
    weighted = weighted + p->cframe.position() * m;
  }
  if (!(mass > 0.0f)) {
    mass = partMass(*root);
    weighted = root->cframe.position() * mass;
  }
  assembly.mass = mass;
  assembly.centerOfMass = mass > 0.0f ? weighted * (1.0f / mass) : root->cframe.position();
}

std::vector<BasePart*> carryJointed(BasePart& part, bool leaveAnchored) {
  std::vector<BasePart*> moved{&part};
  const Instance* workspace = currentWorkspace();
  if (!workspace || !part.isDescendantOf(workspace)) return moved;
  std::unordered_set<BasePart*> visited{&part};
  CarryFlag flag;
  for (std::size_t i = 0; i < moved.size(); ++i) {
    BasePart* a = moved[i];
    const std::vector<Joint*>* joints = jointsOf(a);
    if (!joints) continue;
    // Writing CFrame members directly changes no list; the copy guards against a hook anyway.
    const std::vector<Joint*> list = *joints;
    for (Joint* joint : list) {
      if (!activeIn(*joint, workspace)) continue;
      const JointLink& link = JointRegistry::links().at(joint);
      const bool fromPart0 = link.part0 == a;
      BasePart* other = fromPart0 ? link.part1 : link.part0;
      if (!visited.insert(other).second) continue;
      moved.push_back(other);
      if (leaveAnchored && other->anchored) continue;
      const CFrame offset = jointOffset(*joint, link);
      const CFrame target = fromPart0 ? a->cframe * offset : a->cframe * offset.inverse();
      if (!(other->cframe == target)) {
        other->cframe = target;
        logPartChange(*other);  // no propertyChanged: readers of the log learn of it here
      }
    }
  }
  return moved;
}

std::vector<BasePart*> reposeAssembly(BasePart& part) {
  BasePart* root = assemblyOf(part).root;
  std::vector<BasePart*> moved = carryJointed(*root, true);
  if (worldLive()) {
    for (BasePart* p : moved) queueRebuild(p);
  }
  return moved;
}

void dragJointed(BasePart& part) {
  if (carrying || !jointsOf(&part)) return;
  if (directMoves == 0) {
    carryJointed(part, false);
    return;
  }
  waitingMayMove = true;  // placed apart from its joints: a re-pose may move it
  rememberPlacedApart(part);
}

void takePlacedApart(std::vector<BasePart*>& out) {
  out.clear();
  out.swap(placedApart);
  std::erase(out, nullptr);
  for (BasePart* part : out) part->placedApartAt = -1;
}

void carryFromPlaced(const std::vector<BasePart*>& placed) {
  const Instance* workspace = currentWorkspace();
  if (!workspace || placed.empty()) return;
  static VisitedParts visited;
  static std::vector<BasePart*> reached;
  visited.reset();
  for (BasePart* part : placed) visited.insert(part);  // where they were put, they stay
  CarryFlag flag;
  for (BasePart* start : placed) {
    if (!start->isDescendantOf(workspace)) continue;
    reached.assign(1, start);
    for (std::size_t i = 0; i < reached.size(); ++i) {
      BasePart* a = reached[i];
      const std::vector<Joint*>* joints = jointsOf(a);
      if (!joints) continue;
      for (Joint* joint : *joints) {  // direct member writes change no joint list
        if (!activeIn(*joint, workspace)) continue;
        const JointLink& link = JointRegistry::links().at(joint);
        const bool fromPart0 = link.part0 == a;
        BasePart* other = fromPart0 ? link.part1 : link.part0;
        if (!visited.insert(other)) continue;
        reached.push_back(other);
        const CFrame offset = jointOffset(*joint, link);
        const CFrame target = fromPart0 ? a->cframe * offset : a->cframe * offset.inverse();
        if (!(other->cframe == target)) {
          other->cframe = target;
          logPartChange(*other);
        }
      }
    }
  }
}

// -- Direct moves ------------------------------------------------------------------------------

void beginDirectMoves() noexcept { ++directMoves; }

void endDirectMoves() noexcept {
  if (directMoves > 0) --directMoves;
}

int directMoveDepth() noexcept { return directMoves; }

bool carryRunning() noexcept { return carrying; }

// -- Roots and mass ----------------------------------------------------------------------------

bool inWorkspace(const Instance& instance) {
  const Instance* workspace = currentWorkspace();
  return workspace && instance.isDescendantOf(workspace);
}

bool isActiveJoint(Joint& joint) { return activeIn(joint, currentWorkspace()); }

bool outranksRoot(const BasePart& candidate, const BasePart& root) {
  if (candidate.anchored != root.anchored) return candidate.anchored;
  const int32_t a = rootPriorityOf(candidate);
  const int32_t b = rootPriorityOf(root);
  if (a != b) return a > b;
  if (candidate.massless != root.massless) return !candidate.massless;
  return volumeOf(candidate) > volumeOf(root);
}

float partMass(const BasePart& part) noexcept {
  float density = 0.7f;
  if (part.hasCustomPhysicalProperties) {
    density = part.customPhysicalProperties.density;
  } else if (part.material) {
    if (const MaterialPhysicsRow* row = materialPhysicsRow(part.material->name)) {
      density = row->density;
    }
  }
  return ((density * part.size.x) * part.size.y) * part.size.z;
}

PhysicalProperties partPhysicalProperties(const BasePart& part) noexcept {
  if (part.hasCustomPhysicalProperties) return part.customPhysicalProperties;
  return materialPhysicalProperties(part.material);
}

// -- Joints ------------------------------------------------------------------------------------

void refreshJoint(Joint& joint) {
  JointLink& link = JointRegistry::links()[&joint];
  BasePart* const old0 = link.part0;
  BasePart* const old1 = link.part1;
  const JointClass& info = jointClass(joint);
  BasePart* const new0 = partOf(readWith(info.part0, joint));
  BasePart* const new1 = partOf(readWith(info.part1, joint));
  const bool active = tiesParts(joint, new0, new1, currentWorkspace());
  if (detail::posesWaiting) {
    // Waiting re-poses go first where they could change this refresh: a WeldConstraint takes
    // its offset from where its parts stand, and parts this joint stops tying must first be
    // posed as it tied them.
    const bool unties = joint.tied && (new0 != old0 || new1 != old1 || !active);
    const bool captures = !info.jointInstance && new0 && new1 && waitingMayMove;
    if (unties || captures) {
      const Joint* const was = untying;
      untying = unties ? &joint : nullptr;
      struct Restore {
        const Joint* was;
        ~Restore() { untying = was; }
      } restore{was};
      detail::settleWaitingPoses();
    }
  }
  link.part0 = new0;
  link.part1 = new1;
  link.weldOffset = CFrame();
  if (new0 && new1) link.weldOffset = new0->cframe.inverse() * new1->cframe;
  if (new0 != old0 || new1 != old1) {
    unlinkJoint(joint, old0);
    unlinkJoint(joint, old1);
    linkJoint(joint, new0);
    linkJoint(joint, new1);
  }
  if (worldLive()) {
    for (BasePart* p : {old0, old1, new0, new1}) queueRebuild(p);
  }
  joint.tied = active;
  if (active) waitForRepose(*new0, info.jointInstance);
}

void forgetJoint(Joint& joint) {
  if (joint.poseMarked) {
    std::erase(JointRegistry::pendingPose(), &joint);
    joint.poseMarked = false;
  }
  auto& links = JointRegistry::links();
  const auto it = links.find(&joint);
  if (it == links.end()) return;
  BasePart* const part0 = it->second.part0;
  BasePart* const part1 = it->second.part1;
  unlinkJoint(joint, part0);
  unlinkJoint(joint, part1);
  links.erase(it);
  queueRebuild(part0);
  queueRebuild(part1);
}

void unlinkJoint(Joint& joint, BasePart* part) {
  if (!part) return;
  auto& table = JointRegistry::partJoints();
  const auto it = table.find(part);
  if (it == table.end()) return;
  std::vector<Joint*>& list = it->second;
  list.erase(std::remove(list.begin(), list.end(), &joint), list.end());
  if (list.empty()) table.erase(it);
}

void markJointPose(Joint& joint) {
  waitingMayMove = true;  // a re-pose of its assembly before the motor step applies the pose
  if (joint.poseMarked) return;
  joint.poseMarked = true;
  JointRegistry::pendingPose().push_back(&joint);
}

void takeMarkedJointPoses(std::vector<Joint*>& out) {
  std::vector<Joint*>& pending = JointRegistry::pendingPose();
  out.clear();
  out.swap(pending);
  for (Joint* joint : out) joint->poseMarked = false;
}

CFrame jointOffset(Joint& joint, const JointLink& link) {
  const JointClass& info = jointClass(joint);
  if (!info.jointInstance) return link.weldOffset;
  CFrame t;
  if (info.motor6d) t = cframeOf(info.transform, joint);
  if (info.motor) {
    const Value angle = readWith(info.currentAngle, joint);
    const double* radians = angle.asIf<ValueKind::Number>();
    const float a = radians ? static_cast<float>(*radians) : 0.0f;
    t = t * CFrame::fromEulerAnglesXYZ(0.0f, 0.0f, a);
  }
  return cframeOf(info.c0, joint) * t * cframeOf(info.c1, joint).inverse();
}

// -- Part hooks --------------------------------------------------------------------------------

void partDestroyed(BasePart& part) {
  forgetPart(part);
  if (detail::posesWaiting) waitingParts.erase(&part);
  if (part.placedApartAt >= 0) placedApart[static_cast<std::size_t>(part.placedApartAt)] = nullptr;
  auto& table = JointRegistry::partJoints();
  const auto it = table.find(&part);
  if (it == table.end()) return;
  auto& links = JointRegistry::links();
  for (Joint* joint : it->second) {
    const auto link = links.find(joint);
    if (link == links.end()) continue;
    if (link->second.part0 == &part) link->second.part0 = nullptr;
    if (link->second.part1 == &part) link->second.part1 = nullptr;
  }
  table.erase(it);
}

void partAncestryChanged(BasePart& part) {
  if (!worldLive()) return;
  // The jointed parts' assemblies change with this part's place.
  if (const std::vector<Joint*>* joints = jointsOf(&part)) {
    for (Joint* joint : *joints) {
      const auto link = JointRegistry::links().find(joint);
      if (link == JointRegistry::links().end()) continue;
      queueRebuild(link->second.part0);
      queueRebuild(link->second.part1);
    }
  }
  // A part that left the Workspace leaves the world at once, its touches ended silently.
  if (inWorkspace(part)) queueRebuild(&part);
  else forgetPart(part);
}

}  // namespace vorn::physics

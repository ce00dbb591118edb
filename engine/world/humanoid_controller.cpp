// The humanoid controller: once per physics step, for every humanoid this client simulates,
// picks the state (running, landed, free fall, jumping, climbing, platform-standing; seated
// ones get the seat step) and drives the root body's velocity and turn. Gravity then acts in
// the rigid-body update; the world's write-back moves the parts.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "datatypes/query_types.h"
#include "enums/enum_registry.h"
#include "object/data_model.h"
#include "object/instance.h"
#include "world/base_part.h"
#include "world/characters.h"
#include "world/physics_world.h"
#include "world/property_lookup.h"

namespace vorn::characters {
namespace {

// The descriptors read every step, looked up once per class.
const PropertyLookup gravityProperty("Gravity");
const PropertyLookup localPlayerProperty("LocalPlayer");
const PropertyLookup platformStandProperty("PlatformStand");
const PropertyLookup walkSpeedProperty("WalkSpeed");
const PropertyLookup rigTypeProperty("RigType");
const PropertyLookup hipHeightProperty("HipHeight");
const PropertyLookup autoRotateProperty("AutoRotate");
const PropertyLookup jumpProperty("Jump");
const PropertyLookup useJumpPowerProperty("UseJumpPower");
const PropertyLookup jumpPowerProperty("JumpPower");
const PropertyLookup jumpHeightProperty("JumpHeight");
const PropertyLookup floorMaterialProperty("FloorMaterial");

constexpr double defaultGravity = 196.2;
constexpr float tiny = 0.0001f;

double number(const PropertyLookup& lookup, const Instance& instance, double otherwise) {
  const Value value = lookup.read(instance);
  const auto* n = value.asIf<ValueKind::Number>();
  return n ? *n : otherwise;
}

bool flag(const PropertyLookup& lookup, const Instance& instance) {
  const Value value = lookup.read(instance);
  const auto* b = value.asIf<ValueKind::Boolean>();
  return b && *b;
}

float horizontalLength(const Vector3& v) noexcept { return std::sqrt(v.x * v.x + v.z * v.z); }

// The local player's character is stepped even while its root has no dynamic body, so that
// at least its seat is looked after.
bool isLocalCharacter(BasePart& root) {
  DataModel* game = currentDataModel();
  if (!game) return false;
  const Instance* players = findService(*game, "Players");
  if (!players) return false;
  const Value local = localPlayerProperty.read(*players);
  const auto* held = local.asIf<ValueKind::Instance>();
  if (!held || !*held) return false;
  return playerFromCharacter(root) == held->get();
}

void writeFloor(Humanoid& humanoid, const EnumItemDesc* material) {
  if (const PropertyDescriptor* property = floorMaterialProperty.find(humanoid)) {
    writeStoredProperty(humanoid, *property, Value(material));
  }
}

struct States {
  const EnumItemDesc* jumping = stateItem("Jumping");
  const EnumItemDesc* freefall = stateItem("Freefall");
  const EnumItemDesc* landed = stateItem("Landed");
  const EnumItemDesc* running = stateItem("Running");
  const EnumItemDesc* climbing = stateItem("Climbing");
  const EnumItemDesc* seated = stateItem("Seated");
  const EnumItemDesc* platformStanding = stateItem("PlatformStanding");
  const EnumItemDesc* dead = stateItem("Dead");
  const EnumItemDesc* physics = stateItem("Physics");
  const EnumItemDesc* r6 = enumItem("HumanoidRigType", "R6");
  const EnumItemDesc* air = enumItem("Material", "Air");
};

const States& states() {
  static const States made;
  return made;
}

}  // namespace

PartRayHit probeTruss(const BasePart& root, const Vector3& direction, const QueryFilter& filter) {
  const Vector3 local = root.cframe.vectorToObjectSpace(direction);
  const float reach = (std::fabs(local.x) * root.size.x + std::fabs(local.y) * root.size.y +
                       std::fabs(local.z) * root.size.z) *
                          0.5f +
                      1.5f;
  PartRayHit hit = physics::castRay(root.cframe.position(), direction * reach, filter);
  if (hit.hit && !hit.part->isA("TrussPart")) return PartRayHit{};
  return hit;
}

void stepHumanoid(Humanoid& h, double dt, double g) {
  const States& s = states();
  BasePart* rootPart = rootPartOf(h);
  if (!rootPart) return;
  BasePart& root = *rootPart;
  const bool dynamic = physics::hasDynamicBody(root);
  if (!dynamic && !isLocalCharacter(root)) return;
  if (h.state == s.dead || h.state == s.physics) return;
  if (h.state == s.seated) {
    stepSeated(h, root);
    return;
  }
  if (!dynamic) return;
  if (flag(platformStandProperty, h)) {
    setState(h, s.platformStanding);
    return;
  }

  // Ground probe: straight down from the root's centre, half a stud past the hip.
  const float walkSpeed = static_cast<float>(number(walkSpeedProperty, h, 16.0));
  const Value rig = rigTypeProperty.read(h);
  const auto* rigItem = rig.asIf<ValueKind::EnumItem>();
  const bool r6 = rigItem && *rigItem == s.r6;
  const float hip = root.size.y * 0.5f + static_cast<float>(number(hipHeightProperty, h, 0.0)) +
                    (r6 ? 2.0f : 0.0f);
  const Vector3 origin = root.cframe.position();
  const float vy0 = root.assemblyLinearVelocity.y;
  const EnumItemDesc* startState = h.state;
  const bool airborne = startState == s.jumping || startState == s.freefall;

  // One filter for every probe: the character and everything in it stay out of the way.
  static QueryFilter filter = [] {
    QueryFilter f;
    f.instances.resize(1);
    f.respectCanCollide = true;
    return f;
  }();
  filter.instances[0] = h.parent();
  const PartRayHit ground = physics::castRay(origin, Vector3{0, -(hip + 0.5f), 0}, filter);
  const bool grounded = ground.hit && !(airborne && vy0 > 0) && !h.jumpRequested;

  // Move direction and facing.
  const Vector3 md = updateMoveTo(h, root);
  Vector3 walk = md * walkSpeed;
  Vector3 facing = flag(autoRotateProperty, h) ? md : Vector3{};

  // Climbing.
  bool climbing = false;
  if (startState == s.climbing) {
    climbing = probeTruss(root, -h.climbNormal, filter).hit;
  } else if (horizontalLength(md) > tiny && h.isStateEnabled(s.climbing)) {
    const PartRayHit truss = probeTruss(root, md, filter);
    if (truss.hit) {
      const Vector3 n{truss.normal.x, 0.0f, truss.normal.z};
      const float length = horizontalLength(n);
      if (length > tiny) {
        h.climbNormal = Vector3{n.x / length, 0.0f, n.z / length};
        setState(h, s.climbing);
        climbing = true;
      }
    }
  }

  // Jump decision. A held Jump in the air stays set and jumps on landing.
  const bool requested = h.jumpRequested;
  bool jump = requested;
  if (flag(jumpProperty, h) && (grounded || climbing)) {
    if (const PropertyDescriptor* p = jumpProperty.find(h); p && p->setter) p->setter(h, Value(false));
    jump = h.isStateEnabled(s.jumping);
  }
  h.jumpRequested = false;

  Vector3 velocity;
  if (jump) {
    setState(h, s.jumping);
    double takeOff;
    if (flag(useJumpPowerProperty, h)) {
      takeOff = number(jumpPowerProperty, h, 50.0) * 1.068;
    } else {
      // A negative height or gravity would take the root of a negative number.
      takeOff = std::sqrt(std::max(0.0, 2.0 * g * number(jumpHeightProperty, h, 7.2)));
    }
    velocity = Vector3{walk.x, static_cast<float>(takeOff - 0.5 * dt * g + dt * g), walk.z};
    writeFloor(h, s.air);
  } else if (climbing) {
    facing = -h.climbNormal;
    const float speed = md.dot(-h.climbNormal) * (walkSpeed * 0.7f);
    reportSpeed(h, "Climbing", speed);
    velocity = Vector3{0.0f, static_cast<float>(dt * g + speed), 0.0f};
  } else if (grounded) {
    if (startState == s.freefall || startState == s.jumping) {
      setState(h, s.landed);
    } else if (startState != s.running) {
      setState(h, s.running);
    }
    const float gap = ground.position.y + hip - origin.y;
    const float vy = static_cast<float>(gap / dt + dt * g);
    Vector3 carried = ground.part->assemblyLinearVelocity;
    carried.y = 0.0f;
    walk = walk + carried;
    writeFloor(h, ground.part->material);
    if (h.state == s.running) reportSpeed(h, "Running", md.magnitude() * walkSpeed);
    velocity = Vector3{walk.x, vy, walk.z};
  } else {
    setState(h, s.freefall);
    writeFloor(h, s.air);
    velocity = Vector3{walk.x, vy0, walk.z};
  }

  // Facing: the move direction, else where the root looks on the horizontal plane.
  const CFrame& r = root.cframe;
  if (facing.magnitude() < tiny) facing = Vector3{-r.r02, 0.0f, -r.r22};
  if (facing.magnitude() < tiny) facing = Vector3{r.r01, 0.0f, r.r21};
  if (facing.magnitude() < tiny) facing = Vector3{0.0f, 0.0f, -1.0f};
  const CFrame target =
      CFrame::lookAt(origin, origin + facing * (1.0f / facing.magnitude()), Vector3{0, 1, 0});
  physics::driveBody(root, velocity, target, dt);
}

void stepHumanoids(double dt) {
  std::unordered_set<Humanoid*>& live = liveHumanoids();
  if (live.empty()) return;
  double g = defaultGravity;
  if (DataModel* game = currentDataModel()) {
    if (const Instance* ws = workspace(*game)) g = number(gravityProperty, *ws, g);
  }
  // Strong references for the whole pass; the vector keeps its capacity between steps.
  static std::vector<std::shared_ptr<Humanoid>> snapshot;
  snapshot.clear();
  for (Humanoid* h : live) {
    if (h->destroyed() || !h->parent()) continue;
    snapshot.push_back(std::static_pointer_cast<Humanoid>(h->shared_from_this()));
  }
  for (const auto& h : snapshot) stepHumanoid(*h, dt, g);
  snapshot.clear();
}

}  // namespace vorn::characters

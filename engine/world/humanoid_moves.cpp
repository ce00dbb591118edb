// Humanoid:Move and Humanoid:MoveTo, and the controller's per-step MoveTo steering.
#include <cmath>

#include "object/data_model.h"
#include "object/instance.h"
#include "world/base_part.h"
#include "world/characters.h"
#include "world/property_lookup.h"

namespace vorn::characters {
namespace {

// Keeps one stored direction per humanoid, which scripts set through move() and the controller
// reads back as its walk direction. moveTo() only records a goal and a start time; updateMoveTo(),
// called by stepHumanoid each step, then aims at that goal until it is reached or times out. Both
// routes write the same property, so while a goal is active the next step replaces whatever move()
// stored.
const PropertyLookup moveDirection("MoveDirection");
const PropertyLookup walkToPoint("WalkToPoint");
const PropertyLookup walkToPart("WalkToPart");

void storeMoveDirection(Humanoid& humanoid, const Vector3& direction) {
  // A non-finite direction never compares equal, so it would report a change every step
  // and reach the body; it walks nowhere instead.
  const Vector3 stored = isFinite(direction) ? direction : Vector3{};
  if (const PropertyDescriptor* property = moveDirection.find(humanoid)) {
    // Scripts move with the same direction frame after frame: compare in place first,
    // without making a Value of either side.
    if (const Value* current = humanoid.findStoredValue(property)) {
      const auto* held = current->asIf<ValueKind::Vector3>();
      if (held && *held == stored) return;
    }
    writeStoredProperty(humanoid, *property, Value(stored));
  }
}

// With no running game both the start and the current time read 0, so a MoveTo cannot time out.
double gameTime() noexcept {
  const GameContext* game = currentGame();
  return game ? game->time : 0.0;
}

}  // namespace

void move(Humanoid& humanoid, Vector3 direction, bool relativeToCamera) {
  DataModel* game = relativeToCamera ? currentDataModel() : nullptr;
  if (game) {
    static const PropertyLookup currentCamera("CurrentCamera");
    static const PropertyLookup cameraFrame("CFrame");
    const Value camera = currentCamera.read(*workspace(*game));
    if (const auto* held = camera.asIf<ValueKind::Instance>(); held && *held) {
      const Value frame = cameraFrame.read(**held);
      if (const auto* cf = frame.asIf<ValueKind::CFrame>()) {
        direction = cf->vectorToWorldSpace(direction);
      }
    }
  }
  // The camera's full rotation was applied above, so flattening shortens the vector: with the
  // camera pitched down 60 degrees, forward (0, 0, -1) keeps a horizontal length of 0.5 and walks
  // at half speed.
  direction.y = 0.0f;
  const float length = std::sqrt(direction.x * direction.x + direction.z * direction.z);
  // Shorter vectors stay as they are for slower walking; (3, 0, 4) becomes (0.6, 0, 0.8).
  if (length > 1.0f) {
    direction.x /= length;
    direction.z /= length;
  }
  storeMoveDirection(humanoid, direction);
}

void moveTo(Humanoid& humanoid, const Vector3& point, BasePart* part) {
  if (const PropertyDescriptor* property = walkToPoint.find(humanoid); property && property->setter) {
    property->setter(humanoid, Value(point));
  }
  // An empty Value clears the part of an earlier call, which would otherwise turn the new point
  // into an offset from that part.
  if (const PropertyDescriptor* property = walkToPart.find(humanoid); property && property->setter) {
    property->setter(humanoid, part ? Value(part->shared_from_this()) : Value());
  }
  humanoid.moveToActive = true;
  humanoid.moveToStart = gameTime();
}

Vector3 updateMoveTo(Humanoid& humanoid, const BasePart& root) {
  if (humanoid.moveToActive) {
    const Value pointValue = walkToPoint.read(humanoid);
    const auto* point = pointValue.asIf<ValueKind::Vector3>();
    Vector3 target = point ? *point : Vector3{};
    const Value partValue = walkToPart.read(humanoid);
    if (const auto* held = partValue.asIf<ValueKind::Instance>(); held && *held) {
      if (const auto* part = dynamic_cast<const BasePart*>(held->get())) {
        // With a part, the point is in the part's own space and is converted again each step, so
        // the goal follows a moving part.
        target = part->cframe.pointToWorldSpace(target);
      }
    }
    // Height is left out, so a goal straight overhead counts as reached.
    const float dx = target.x - root.cframe.x;
    const float dz = target.z - root.cframe.z;
    const float dist = std::sqrt(dx * dx + dz * dz);
    if (dist < 1.0f) {
      finishMoveTo(humanoid, true);
    } else if (gameTime() - humanoid.moveToStart > 8.0) {
      finishMoveTo(humanoid, false);
    } else {
      // dist is at least 1 here, so the division cannot meet zero.
      storeMoveDirection(humanoid, Vector3{dx / dist, 0.0f, dz / dist});
    }
  }
  // Read after the steering above, so the step that finishes a MoveTo already gets the zero
  // direction.
  const Value current = moveDirection.read(humanoid);
  const auto* direction = current.asIf<ValueKind::Vector3>();
  return direction ? *direction : Vector3{};
}

void finishMoveTo(Humanoid& humanoid, bool reached) {
  // The goal and direction are cleared before the event fires, so a new MoveTo started by a
  // listener is not wiped out here.
  humanoid.moveToActive = false;
  storeMoveDirection(humanoid, Vector3{});
  humanoid.fire("MoveToFinished", {Value(reached)});
}

}  // namespace vorn::characters

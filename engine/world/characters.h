// The character side of the world: finding a character's player, the humanoid's states and
// their events, Move and MoveTo, seats, and the controller step that drives the local
// character's root body. Main thread only; every event goes through Instance::fire and is
// delivered after the code that fired it returns.
#pragma once

#include <string_view>

#include "object/math.h"
#include "object/value.h"
#include "world/player.h"

namespace vorn {
struct PartRayHit;
struct QueryFilter;
class BasePart;
class Humanoid;
class Instance;
struct EnumItemDesc;
struct PropertyDescriptor;
}  // namespace vorn

namespace vorn::characters {

// -- Lookup ----------------------------------------------------------------------------------

/// The first Player among the children of Players whose "Character" is `instance` or one of
/// its ancestors, else null. Walks the players on every call; no cache to go stale.
Player* playerFromCharacter(Instance& instance);

/// Called by the Health setter on each death. Respawning is the server's work, so a client
/// does nothing here.
void humanoidDied(Humanoid& humanoid);

/// The character's "HumanoidRootPart" (a direct child that is a part), else null.
BasePart* rootPartOf(const Humanoid& humanoid);

// -- Stored properties scripts cannot write --------------------------------------------------

/// Stores `value` under the property, bypassing its setter, and reports the change; nothing
/// when the getter already answers an equal value or the class has no such property.
void writeStoredProperty(Instance& instance, std::string_view name, const Value& value);
/// The same with the property record already found.
void writeStoredProperty(Instance& instance, const PropertyDescriptor& property,
                         const Value& value);

// -- States ----------------------------------------------------------------------------------

/// The HumanoidStateType item of that name (aborts on a name the enum lacks).
const EnumItemDesc* stateItem(std::string_view name);
/// The boolean event of a state ("Jumping", "FreeFalling", ...), or null.
const char* stateEventName(const EnumItemDesc* state);
/// Enters `state`: "StateChanged"(old, new), the speed memory reset, the old state's boolean
/// event with false and the new one's with true. Nothing when it is the current state.
void setState(Humanoid& humanoid, const EnumItemDesc* state);
/// Humanoid:ChangeState: Jumping only as a jump request when enabled; leaving a seat first.
void changeState(Humanoid& humanoid, const EnumItemDesc* state);
/// Fires the speed event `name` unless `speed` is within 0.001 of the last one fired.
void reportSpeed(Humanoid& humanoid, const char* name, float speed);

// -- Move and MoveTo -------------------------------------------------------------------------

/// Humanoid:Move. A direction with a non-finite component walks nowhere.
void move(Humanoid& humanoid, Vector3 direction, bool relativeToCamera);
/// Humanoid:MoveTo: the target (an offset in `part`'s frame when given) and the start time.
void moveTo(Humanoid& humanoid, const Vector3& point, BasePart* part);
/// Advances a MoveTo in progress from the root's position; answers MoveDirection.
Vector3 updateMoveTo(Humanoid& humanoid, const BasePart& root);
/// Ends the MoveTo: direction zero, then "MoveToFinished"(reached).
void finishMoveTo(Humanoid& humanoid, bool reached);

// -- Seats -----------------------------------------------------------------------------------

/// Seat:Sit: places the root on the seat, welds it there and enters Seated. Refusals are
/// silent.
void sit(BasePart& seat, Humanoid& humanoid);
/// Leaves the seat (weld destroyed, Occupant, SeatPart and Sit cleared) without touching the
/// state.
void unseat(Humanoid& humanoid);
/// The controller's step for a seated humanoid: stays while welded, Sit true and Jump false;
/// otherwise leaves into Jumping or Freefall.
void stepSeated(Humanoid& humanoid, const BasePart& root);

// -- Controller ------------------------------------------------------------------------------

/// The humanoid controller's step, run by the world step after gravity is set and before
/// the constraints: every live humanoid with a parent, on a snapshot, in the set's order.
void stepHumanoids(double dt);
/// One humanoid's step; `gravity` is the positive magnitude g.
void stepHumanoid(Humanoid& humanoid, double dt, double gravity);
/// A ray from the root's centre along `direction`, reaching 1.5 studs past the root's box;
/// a hit counts only on a TrussPart.
PartRayHit probeTruss(const BasePart& root, const Vector3& direction, const QueryFilter& filter);

}  // namespace vorn::characters

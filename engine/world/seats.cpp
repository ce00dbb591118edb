// Seats: Sit welds the character's root on top of the seat; the controller's seat step keeps
// the humanoid there until the weld goes, Sit turns false or Jump turns true.
#include <memory>
#include <vector>

#include "object/class_registry.h"
#include "object/instance.h"
#include "world/base_part.h"
#include "world/characters.h"
#include "world/assemblies.h"
#include "world/property_lookup.h"

namespace vorn::characters {
namespace {

// Joins a character to a seat and parts them again, using a weld and properties read by name.
// sit() places the root, welds it and records the pair as SeatPart on the humanoid and Occupant on
// the seat. stepSeated() tests the weld, Sit and Jump, and once the character should leave it
// calls unseat() to undo the pairing, then picks the next state. The lookups here are shared by
// these functions and remember the last class they saw, so the code must stay on the main thread.
const PropertyLookup disabledProperty("Disabled");
const PropertyLookup occupantProperty("Occupant");
const PropertyLookup seatPartProperty("SeatPart");
const PropertyLookup sitProperty("Sit");
const PropertyLookup seatedJumpProperty("Jump");
const PropertyLookup part1Property("Part1");

// A missing property, nil or a value that is not a boolean reads as false.
bool truthOf(const PropertyLookup& lookup, const Instance& instance) {
  const Value value = lookup.read(instance);
  const auto* flag = value.asIf<ValueKind::Boolean>();
  return flag && *flag;
}

// The pointer owns nothing once `value` is gone, so it suits a quick test; use heldBy when the
// instance must outlive a change to the property.
Instance* instanceOf(const PropertyLookup& lookup, const Instance& instance) {
  const Value value = lookup.read(instance);
  const auto* held = value.asIf<ValueKind::Instance>();
  return held ? held->get() : nullptr;
}

std::shared_ptr<Instance> heldBy(const PropertyLookup& lookup, const Instance& instance) {
  const Value value = lookup.read(instance);
  const auto* held = value.asIf<ValueKind::Instance>();
  return held ? *held : nullptr;
}

void set(const PropertyLookup& lookup, Instance& instance, const Value& value) {
  const PropertyDescriptor* property = lookup.find(instance);
  if (property && property->setter) property->setter(instance, value);
}

// Unlike set(), this does not ask for a setter: the value goes to writeStoredProperty as long as
// the class has the property.
void write(const PropertyLookup& lookup, Instance& instance, const Value& value) {
  if (const PropertyDescriptor* property = lookup.find(instance)) {
    writeStoredProperty(instance, *property, value);
  }
}

void setByName(Instance& instance, std::string_view name, const Value& value) {
  const PropertyDescriptor* property = instance.classDescriptor()->findProperty(name);
  if (property && property->setter) property->setter(instance, value);
}

// A child named SeatWeld that holds the root as Part1 (its class is not examined).
bool weldedTo(const Instance& seat, const BasePart& root) {
  for (const auto& child : seat.children()) {
    if (child->name() == "SeatWeld" && instanceOf(part1Property, *child) == &root) return true;
  }
  return false;
}

}  // namespace

void sit(BasePart& seat, Humanoid& humanoid) {
  static const EnumItemDesc* const seated = stateItem("Seated");
  static const EnumItemDesc* const dead = stateItem("Dead");
  BasePart* root = rootPartOf(humanoid);
  if (!root) return;
  if (truthOf(disabledProperty, seat)) return;
  // An occupied seat refuses a second character. These checks come before anything is changed, so
  // a refused call leaves no trace.
  if (instanceOf(occupantProperty, seat)) return;
  if (humanoid.state == seated || humanoid.state == dead) return;

  // Half of each height puts the root's underside on the seat's top: heights 1 and 2 give 0.5 + 1
  // = 1.5 between centres. The offset is in the seat's own frame, so it follows a tilted seat.
  const CFrame offset = CFrame::fromPosition(0.0f, seat.size.y * 0.5f + root->size.y * 0.5f, 0.0f);
  // A waiting re-pose of the seat must land first, or the next line would place the root from an
  // old cframe.
  physics::settlePoses(seat);
  root->setCFrame(seat.cframe * offset);

  const ClassDescriptor* weldClass = findClass("Weld");
  // Without a Weld class the seating is still recorded, but the next stepSeated finds no weld and
  // ends it.
  if (weldClass && weldClass->factory) {
    const std::shared_ptr<Instance> weld = weldClass->factory();
    weld->setName("SeatWeld");
    setByName(*weld, "Part0", Value(seat.shared_from_this()));
    setByName(*weld, "Part1", Value(root->shared_from_this()));
    setByName(*weld, "C0", Value(offset));
    // Parented last, so the weld enters the tree with both parts and its offset already set.
    weld->setParent(&seat);
  }
  write(seatPartProperty, humanoid, Value(seat.shared_from_this()));
  set(sitProperty, humanoid, Value(true));
  write(occupantProperty, seat, Value(humanoid.shared_from_this()));
  setState(humanoid, seated);
  // Fired last, so listeners find the properties and the state already updated.
  humanoid.fire("Seated", {Value(true), Value(seat.shared_from_this())});
}

void unseat(Humanoid& humanoid) {
  const BasePart* root = rootPartOf(humanoid);
  // Held here: clearing SeatPart may drop the last reference to a seat already destroyed.
  const std::shared_ptr<Instance> seat = heldBy(seatPartProperty, humanoid);
  if (seat) {
    if (root) {
      // A copy, because destroying a child changes the seat's own list during the loop.
      const std::vector<std::shared_ptr<Instance>> children = seat->children();
      for (const auto& child : children) {
        if (child->name() == "SeatWeld" && child->isA("Weld") &&
            instanceOf(part1Property, *child) == root) {
          child->destroy();
        }
      }
    }
    write(occupantProperty, *seat, Value());
  }
  // Reached without a seat as well, so the humanoid is cleared and the event fires in either case.
  write(seatPartProperty, humanoid, Value());
  set(sitProperty, humanoid, Value(false));
  humanoid.fire("Seated", {Value(false), Value()});
}

void stepSeated(Humanoid& humanoid, const BasePart& root) {
  static const EnumItemDesc* const jumping = stateItem("Jumping");
  static const EnumItemDesc* const freefall = stateItem("Freefall");
  const Instance* seat = instanceOf(seatPartProperty, humanoid);
  const bool welded = seat && weldedTo(*seat, root);
  // Read before unseating, because Jump is cleared below and the choice of the next state still
  // needs it.
  const bool jump = truthOf(seatedJumpProperty, humanoid);
  if (!jump && welded && truthOf(sitProperty, humanoid)) return;
  unseat(humanoid);
  set(seatedJumpProperty, humanoid, Value(false));
  // A jump while Jumping is disabled ends in Freefall, as does a lost weld or a cleared Sit
  // without a jump.
  if (jump && humanoid.isStateEnabled(jumping)) {
    humanoid.jumpRequested = true;
    setState(humanoid, jumping);
  } else {
    humanoid.jumpRequested = false;
    setState(humanoid, freefall);
  }
}

}  // namespace vorn::characters

// PVInstance, BasePart and the part classes: properties, events and methods.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <type_traits>
#include <utility>

#include "datatypes/brick_palette.h"
#include "enums/enum_registry.h"
#include "lua/bridge.h"
#include "object/class_registry.h"
#include "world/base_part.h"
#include "world/define_helpers.h"
#include "world/assemblies.h"
#include "world/part_methods.h"
#include "world/physics_world.h"
#include "world/query_methods.h"
#include "world/world_classes.h"

namespace vorn {

namespace {

// The assembly of `p` for a property read, in storage reused by every read on this thread.
const physics::Assembly& assemblyRead(const BasePart& p) {
  // The next call on this thread overwrites the result, so a getter takes the one field it needs
  // and keeps no reference to the assembly.
  static thread_local physics::Assembly scratch;
  physics::assemblyOf(const_cast<BasePart&>(p), scratch);
  return scratch;
}

// Radians per degree and back, as single-precision constants.

const BasePart* partOf(const Instance& instance) noexcept {
  return detail::asOwner<BasePart>(instance);
}

// A property of BasePart computed from the members; `get` gets a part, `set` a part and the
// checked value. An empty `set` makes it read-only.
template <class Get, class Set>
PropertyDescriptor& own(ClassDescriptor& cls, const char* name, PropKind kind, Get get, Set set) {
  PropertyDescriptor& desc = cls.addProperty(
      name, kind,
      [get](const Instance& instance) -> Value {
        const BasePart* part = partOf(instance);
        if (!part) return Value();
        physics::settlePoses(*part);  // computed from CFrame and the assembly: posed first
        return get(*part);
      },
      nullptr);
  if constexpr (!std::is_same_v<Set, std::nullptr_t>) {
    // The setter is stored in the descriptor it points back to, so the descriptor must stay at
    // this address for as long as the property can be written.
    PropertyDescriptor* self = &desc;
    desc.setter = [self, set](Instance& instance, const Value& v) {
      // The set functions below unpack v with as<> without testing for a wrong kind, so the check
      // has to run before them.
      self->check(v);
      BasePart* part = detail::asOwner<BasePart>(instance);
      if (!part) detail::throwNotMemberOwner(*self, instance);
      // Position, Orientation and Rotation keep the other half of the current CFrame, so a waiting
      // pose must land before set reads it.
      physics::settlePoses(*part);
      set(*part, v);
    };
    // Writable properties start out copied. Those that are only another view of a member, such as
    // Position beside CFrame or BrickColor beside Color, clear the flag again.
    desc.copied = true;
  }
  return desc;
}

// The change report of a property the simulation reads as `change`.
template <physics::PartChange change>
void reportAs(Instance& instance, const PropertyDescriptor& property) {
  if (BasePart* part = detail::asOwner<BasePart>(instance)) part->propertyChanged(property.name, change);
  else instance.propertyChanged(property.name);
}

constexpr define::ChangeReport velocity = &reportAs<physics::PartChange::Velocity>;
// Shape reaches beyond geometry: Anchored, Massless, Material, RootPriority and
// CustomPhysicalProperties report it too. Anchored, Massless and RootPriority help decide which
// part becomes the assembly's root.
constexpr define::ChangeReport shape = &reportAs<physics::PartChange::Shape>;
constexpr define::ChangeReport filter = &reportAs<physics::PartChange::Filter>;

Vector3 degrees(float x, float y, float z) { return {x * radToDeg, y * radToDeg, z * radToDeg}; }

// Values that need work on a read or write go through own, and plain members through
// define::field. The four pose properties all write through setCFrame instead of assigning
// p.cframe.
void definePartProperties(ClassDescriptor& base) {
  own(base, "CFrame", PropKind::CFrame, [](const BasePart& p) { return Value(p.cframe); },
      [](BasePart& p, const Value& v) { p.setCFrame(v.as<ValueKind::CFrame>()); });
  own(base, "Position", PropKind::Vector3,
      [](const BasePart& p) { return Value(p.cframe.position()); },
      [](BasePart& p, const Value& v) {
        const Vector3& to = v.as<ValueKind::Vector3>();
        // Starting from the whole frame keeps the rotation: a part turned 90 degrees at (1, 2, 3)
        // and given Position (0, 5, 0) ends up at (0, 5, 0), still turned 90 degrees.
        CFrame moved = p.cframe;
        moved.x = to.x;
        moved.y = to.y;
        moved.z = to.z;
        p.setCFrame(moved);
      })
      .copied = false;
  // Orientation reads the turn in Y-X-Z order and Rotation in X-Y-Z order, so one CFrame can give
  // two different triples. Both are in degrees.
  own(base, "Orientation", PropKind::Vector3,
      [](const BasePart& p) {
        float x, y, z;
        p.cframe.toEulerAnglesYXZ(x, y, z);
        return Value(degrees(x, y, z));
      },
      [](BasePart& p, const Value& v) {
        p.setCFrame(CFrame::fromOrientation(p.cframe.position(), v.as<ValueKind::Vector3>()));
      })
      .copied = false;
  own(base, "Rotation", PropKind::Vector3,
      [](const BasePart& p) {
        float x, y, z;
        p.cframe.toEulerAnglesXYZ(x, y, z);
        return Value(degrees(x, y, z));
      },
      [](BasePart& p, const Value& v) {
        const Vector3& d = v.as<ValueKind::Vector3>();
        // No position goes into this frame, so the old one is copied over it below, or the part
        // would leave its place. Rotation (0, 90, 0) on a part at (4, 5, 6) becomes about 1.571
        // radians around Y, still at (4, 5, 6).
        CFrame turned = CFrame::fromEulerAnglesXYZ(d.x * degToRad, d.y * degToRad, d.z * degToRad);
        turned.x = p.cframe.x;
        turned.y = p.cframe.y;
        turned.z = p.cframe.z;
        p.setCFrame(turned);
      })
      .copied = false;
  own(base, "Size", PropKind::Vector3, [](const BasePart& p) { return Value(p.size); },
      [](BasePart& p, const Value& v) {
        const Vector3& to = v.as<ValueKind::Vector3>();
        // fmaxf takes the number over a NaN, so NaN also becomes the minimum.
        const Vector3 size{std::fmax(to.x, 0.001f), std::fmax(to.y, 0.001f),
                           std::fmax(to.z, 0.001f)};
        // The comparison follows the clamp: Size (0, 2, 2) is stored as (0.001, 2, 2), and writing
        // (0, 2, 2) again yields an equal size and reports nothing.
        if (size == p.size) return;
        p.size = size;
        p.propertyChanged("Size", physics::PartChange::Shape);
      });
  define::field(base, "Anchored", &BasePart::anchored, PropKind::Bool, shape);
  define::field(base, "CanCollide", &BasePart::canCollide, PropKind::Bool, filter);
  define::field(base, "CanTouch", &BasePart::canTouch, PropKind::Bool, filter);
  define::field(base, "CanQuery", &BasePart::canQuery, PropKind::Bool);
  define::field(base, "Massless", &BasePart::massless, PropKind::Bool, shape);
  define::field(base, "PivotOffset", &BasePart::pivotOffset, PropKind::CFrame);
  define::field(base, "Transparency", &BasePart::transparency, PropKind::Float);
  define::field(base, "Color", &BasePart::color, PropKind::Color3);
  // Nothing is stored for BrickColor itself. A read finds the palette entry nearest to Color, so a
  // colour between entries reads as a neighbour, and writing that value back moves Color onto the
  // entry.
  own(base, "BrickColor", PropKind::BrickColor,
      [](const BasePart& p) { return Value(BrickColor{nearestBrickColor(p.color)->number}); },
      [](BasePart& p, const Value& v) {
        const BrickColorEntry* entry = brickColorByNumber(v.as<ValueKind::BrickColor>().number);
        if (!entry) entry = defaultBrickColor();
        const Color3 color{static_cast<float>(entry->r) / 255.0f,
                           static_cast<float>(entry->g) / 255.0f,
                           static_cast<float>(entry->b) / 255.0f};
        if (color == p.color) return;
        p.color = color;
        p.propertyChanged("Color");
        p.propertyChanged("BrickColor");
      })
      .copied = false;
  define::field(base, "Material", &BasePart::material, PropKind::Enum, shape).enumType =
      findEnum("Material");
  define::field(base, "AssemblyLinearVelocity", &BasePart::assemblyLinearVelocity,
                PropKind::Vector3, velocity);
  define::field(base, "AssemblyAngularVelocity", &BasePart::assemblyAngularVelocity,
                PropKind::Vector3, velocity);
  // The old names point at the same members as the two properties above, so a write through either
  // name is seen through the other.
  for (const auto& [name, member] : {std::pair{"Velocity", &BasePart::assemblyLinearVelocity},
                                     std::pair{"RotVelocity", &BasePart::assemblyAngularVelocity}}) {
    PropertyDescriptor& legacy = define::field(base, name, member, PropKind::Vector3, velocity);
    legacy.copied = false;
    legacy.deprecated = true;
  }
  own(base, "AssemblyCenterOfMass", PropKind::Vector3,
      [](const BasePart& p) {
        return Value(assemblyRead(p).centerOfMass);
      },
      nullptr);
  PropertyDescriptor& root = own(
      base, "AssemblyRootPart", PropKind::Object,
      [](const BasePart& p) {
        BasePart* r = assemblyRead(p).root;
        return Value(r->shared_from_this());
      },
      nullptr);
  root.requiredClass = "BasePart";
  own(base, "Mass", PropKind::Float, [](const BasePart& p) { return Value(physics::partMass(p)); },
      nullptr);
  own(base, "AssemblyMass", PropKind::Float,
      [](const BasePart& p) {
        return Value(assemblyRead(p).mass);
      },
      nullptr);
  PropertyDescriptor& custom = own(
      base, "CustomPhysicalProperties", PropKind::PhysicalProperties,
      [](const BasePart& p) {
        return p.hasCustomPhysicalProperties ? Value(p.customPhysicalProperties) : Value();
      },
      [](BasePart& p, const Value& v) {
        // Clearing only lowers the flag and leaves the old properties in the member, which is why
        // the comparison below tests the flag first. After writing A, then nil, then A again, the
        // member still equals A, yet the last write must go through to raise the flag.
        if (v.isNil()) {
          if (!p.hasCustomPhysicalProperties) return;
          p.hasCustomPhysicalProperties = false;
        } else {
          const PhysicalProperties& to = v.as<ValueKind::PhysicalProperties>();
          if (p.hasCustomPhysicalProperties && to == p.customPhysicalProperties) return;
          p.hasCustomPhysicalProperties = true;
          p.customPhysicalProperties = to;
        }
        p.propertyChanged("CustomPhysicalProperties", physics::PartChange::Shape);
      });
  // The setter's check goes through the descriptor pointer, so it sees this flag although it is
  // set after own returns.
  custom.nullable = true;
  define::stored(base, "Locked", PropKind::Bool, Value(false));
  define::stored(base, "CastShadow", PropKind::Bool, Value(true));
  define::stored(base, "Reflectance", PropKind::Float, Value(0.0));
  define::stored(base, "CollisionGroup", PropKind::String, Value("Default"), filter);
  define::stored(base, "RootPriority", PropKind::Int, Value(0.0), shape);
  define::stored(base, "EnableFluidForces", PropKind::Bool, Value(true));
  define::stored(base, "AudioCanCollide", PropKind::Bool, Value(true));
  for (const char* surface : {"TopSurface", "BottomSurface", "LeftSurface", "RightSurface",
                              "FrontSurface", "BackSurface"}) {
    define::storedEnum(base, surface, "SurfaceType", "Smooth");
  }
}

void definePartMethods(ClassDescriptor& pv, ClassDescriptor& base) {
  pv.addMethod("GetPivot", getPivot);
  pv.addMethod("PivotTo", pivotTo);
  base.addMethod("GetMass", getMass);
  base.addMethod("GetNetworkOwner", getNetworkOwner);
  base.addMethod("GetNetworkOwnershipAuto", getNetworkOwnershipAuto);
  base.addMethod("SetNetworkOwner", setNetworkOwner);
  base.addMethod("SetNetworkOwnershipAuto", setNetworkOwnershipAuto);
  base.addMethod("CanSetNetworkOwnership", canSetNetworkOwnership);
  base.addMethod("GetConnectedParts", getConnectedParts);
  registerTouchingParts(base);
  base.addMethod("GetJoints", lua::returnEmptyTable);
  base.addMethod("BreakJoints", breakJoints, true);
  base.addMethod("MakeJoints", lua::checkInstanceOnly, true);
  base.addMethod("makeJoints", lua::checkInstanceOnly, true);
  base.addEvent("Touched");
  base.addEvent("TouchEnded");
}

// A part class whose TopSurface and BottomSurface start as Studs and Inlet: its own two
// properties hide BasePart's Smooth ones, so a new part stores nothing (classes derived from
// Part inherit Part's).
ClassDescriptor& surfaced(const char* name, const char* base) {
  ClassDescriptor& cls = define::cls<BasePart>(name, base, true);
  // string_view compares the text, where == on two char pointers would compare addresses.
  // SpawnLocation and Seat pass "Part" and inherit its surfaces; TrussPart passes "BasePart" and
  // gets its own pair.
  if (std::string_view(base) != "Part") {
    define::storedEnum(cls, "TopSurface", "SurfaceType", "Studs");
    define::storedEnum(cls, "BottomSurface", "SurfaceType", "Inlet");
  }
  return cls;
}

}  // namespace

// Adds a second, deprecated name that forwards reads and writes to target. The target must already
// be in cls.properties when this runs; a missing one is a mistake in the class definitions and
// ends the program.
void alias(ClassDescriptor& cls, const char* name, const char* target) {
  PropertyDescriptor* found = nullptr;
  for (const auto& p : cls.properties) {
    if (p->name == target) found = p.get();
  }
  if (!found) {
    std::fprintf(stderr, "internal error: alias %s of missing property %s\n", name, target);
    std::abort();
  }
  // found is the descriptor itself, not its slot in the list, so it stays valid when addProperty
  // makes the list grow. Reads and writes run the target's own getter and setter, with whatever
  // checks and reports those make.
  PropertyDescriptor& desc = cls.addProperty(
      name, found->kind, [found](const Instance& i) { return found->getter(i); },
      [found](Instance& i, const Value& v) { found->setter(i, v); });
  desc.copied = false;
  desc.deprecated = true;
}

// Adds a read-only number computed on each read. Unlike own, it settles no poses, so a compute
// function that depends on a CFrame has to do that itself.
void reading(ClassDescriptor& cls, const char* name, double (*compute)(const Instance&)) {
  cls.addProperty(name, PropKind::Float,
                  [compute](const Instance& i) { return Value(compute(i)); }, nullptr);
}

// Classes are defined after the base they name, and an addition should keep that order: BasePart
// before FormFactorPart, Part before SpawnLocation and Seat.
void registerParts() {
  ClassDescriptor& pv = defineClass("PVInstance", "Instance");
  ClassDescriptor& base = defineClass("BasePart", "PVInstance");
  definePartProperties(base);
  definePartMethods(pv, base);
  defineClass("FormFactorPart", "BasePart");
  // Of the properties declared on the derived classes here, Shape is the one that reports a
  // physics change; Style, the mesh ids and the seat settings pass no report.
  define::storedEnum(surfaced("Part", "FormFactorPart"), "Shape", "PartType", "Block", shape);
  define::storedEnum(surfaced("TrussPart", "BasePart"), "Style", "Style",
                     "AlternatingSupports");
  surfaced("WedgePart", "FormFactorPart");
  surfaced("CornerWedgePart", "BasePart");
  defineClass("TriangleMeshPart", "BasePart");
  ClassDescriptor& mesh = define::cls<BasePart>("MeshPart", "TriangleMeshPart", true);
  define::stored(mesh, "MeshId", PropKind::String, Value(""));
  define::stored(mesh, "TextureID", PropKind::String, Value(""));
  ClassDescriptor& operation = define::cls<BasePart>("PartOperation", "TriangleMeshPart", false);
  define::stored(operation, "UsePartColor", PropKind::Bool, Value(false));
  define::cls<BasePart>("UnionOperation", "PartOperation", true);
  define::cls<BasePart>("NegateOperation", "PartOperation", true);

  // VehicleSeat bypasses surfaced and so keeps BasePart's Smooth surfaces. It does not share a
  // seat base with Seat, so Disabled, Occupant and Sit are declared again for Seat below, and
  // seatSit accepts both classes.
  ClassDescriptor& vehicle = define::cls<BasePart>("VehicleSeat", "BasePart", true);
  define::stored(vehicle, "Disabled", PropKind::Bool, Value(false));
  define::stored(vehicle, "MaxSpeed", PropKind::Float, Value(25.0));
  define::stored(vehicle, "Torque", PropKind::Float, Value(10.0));
  define::stored(vehicle, "TurnSpeed", PropKind::Float, Value(1.0));
  define::stored(vehicle, "Throttle", PropKind::Int, Value(0.0));
  define::stored(vehicle, "Steer", PropKind::Int, Value(0.0));
  define::stored(vehicle, "HeadsUpDisplay", PropKind::Bool, Value(true));
  define::readOnly(define::storedObject(vehicle, "Occupant", "Humanoid"));
  vehicle.addMethod("Sit", seatSit);

  ClassDescriptor& spawn = surfaced("SpawnLocation", "Part");
  define::stored(spawn, "Duration", PropKind::Int, Value(10.0));
  define::stored(spawn, "Neutral", PropKind::Bool, Value(true));
  define::stored(spawn, "AllowTeamChangeOnTouch", PropKind::Bool, Value(false));
  define::stored(spawn, "Enabled", PropKind::Bool, Value(true));
  define::stored(spawn, "TeamColor", PropKind::BrickColor, Value(BrickColor{194}));

  ClassDescriptor& seat = surfaced("Seat", "Part");
  define::stored(seat, "Disabled", PropKind::Bool, Value(false));
  define::readOnly(define::storedObject(seat, "Occupant", "Humanoid"));
  seat.addMethod("Sit", seatSit);
}

}  // namespace vorn

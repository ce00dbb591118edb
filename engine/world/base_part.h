// The engine types behind the world classes. Only hot state lives in data members: the
// renderer, the network client and the physics world read a part's placement, size, flags,
// colour, material and velocities directly; everything else is a stored property.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_set>

#include "object/instance.h"
#include "object/math.h"

namespace vorn::physics {
enum class PartChange : uint8_t;
}  // namespace vorn::physics

namespace vorn {

struct EnumItemDesc;

/// An instance with a pivot. A plain PVInstance (a Camera) pivots at the identity and
/// ignores pivotTo.
class PVInstance : public Instance {
 public:
  using Instance::Instance;

  /// The pivot in world space.
  virtual CFrame pivot() const;
  /// Moves the instance so that its pivot becomes `target`.
  virtual void pivotTo(const CFrame& target);
};

/// The engine type of every part class.
class BasePart : public PVInstance {
 public:
  /// A part with every member at its default (Plastic, 4 x 1.2 x 2, medium stone grey).
  explicit BasePart(const ClassDescriptor& cls);
  /// Leaves the physics world and the joint registry first.
  ~BasePart() override;

  /// Reports a change the simulation reads nothing of (to scripts and the change log).
  void propertyChanged(std::string_view name) override;
  /// Reports the change, then tells the simulation what it means; the setters of the
  /// properties the simulation reads call this one.
  void propertyChanged(std::string_view name, physics::PartChange change);
  /// Tells the physics side that the part moved in the tree.
  void ancestryChanged() override;
  /// cframe * pivotOffset.
  CFrame pivot() const override;
  /// setCFrame so that the pivot lands on `target`.
  void pivotTo(const CFrame& target) override;

  /// The one way a CFrame write reaches the member: nothing when equal in all 12 floats,
  /// else stores it and announces the move (announceMove).
  void setCFrame(const CFrame& next);
  /// Announces a new `cframe`: CFrame, Position, AssemblyCenterOfMass, Orientation and
  /// Rotation to scripts, in that order; the simulation hears one move, right after CFrame.
  void announceMove();

  CFrame cframe;                                          ///< "CFrame"
  CFrame pivotOffset;                                     ///< "PivotOffset"
  Vector3 size{4.0f, 1.2f, 2.0f};                         ///< "Size"
  bool anchored = false;                                  ///< "Anchored"
  bool canCollide = true;                                 ///< "CanCollide"
  bool canTouch = true;                                   ///< "CanTouch"
  bool canQuery = true;                                   ///< "CanQuery"
  bool massless = false;                                  ///< "Massless"
  float transparency = 0.0f;                              ///< "Transparency"
  Color3 color{163.0f / 255.0f, 162.0f / 255.0f, 165.0f / 255.0f};  ///< "Color"
  const EnumItemDesc* material = nullptr;                 ///< "Material"; Plastic once made
  Vector3 assemblyLinearVelocity;                         ///< "AssemblyLinearVelocity"
  Vector3 assemblyAngularVelocity;                        ///< "AssemblyAngularVelocity"
  bool hasCustomPhysicalProperties = false;  ///< "CustomPhysicalProperties" is not nil
  PhysicalProperties customPhysicalProperties;  ///< read only while the flag is set
  bool networkOwnershipAuto = true;             ///< GetNetworkOwnershipAuto
  int32_t placedApartAt = -1;  ///< its place among the parts placed apart from their joints
  std::weak_ptr<Instance> networkOwner;         ///< owner while ownership is not automatic
};

/// The parts that reported a change (a property through BasePart::propertyChanged, or a
/// CFrame written by a carry of jointed parts), oldest first: a ring of the last ringSize
/// reports with the number ever made, so a reader that kept the count finds what changed
/// since, or learns that it fell behind. A part reporting again right after itself is not
/// logged twice. The pointers are for lookup only: a logged part may be gone since.
struct PartChangeLog {
  static constexpr std::size_t ringSize = 8192;
  std::array<const BasePart*, ringSize> parts{};
  uint64_t count = 0;

  /// The part of report `index` (count - ringSize <= index < count).
  const BasePart* at(uint64_t index) const noexcept { return parts[index % ringSize]; }
};

/// The process-wide log.
const PartChangeLog& partChangeLog() noexcept;
/// Logs a change of `part` that raised no propertyChanged.
void logPartChange(const BasePart& part) noexcept;

/// The engine type of Model, WorldRoot, Workspace and Tool.
class Model : public PVInstance {
 public:
  using PVInstance::PVInstance;

  /// The primary part's pivot when it is a part, else worldPivot.
  CFrame pivot() const override;
  /// Moves every descendant part by the same delta without dragging jointed parts.
  void pivotTo(const CFrame& target) override;

  std::shared_ptr<Instance> primaryPart;  ///< "PrimaryPart" (held strongly)
  CFrame worldPivot;                      ///< "WorldPivot"
};

/// The engine type of class "Humanoid". Besides its properties it keeps the controller's
/// own state, which scripts never see directly.
class Humanoid final : public Instance {
 public:
  /// A humanoid in state None with every state enabled; joins liveHumanoids.
  explicit Humanoid(const ClassDescriptor& cls);
  /// Leaves liveHumanoids.
  ~Humanoid() override;

  /// Once destroyed, lets go of its seat: the seat's Occupant points back at the humanoid,
  /// and the pair would otherwise keep each other alive.
  void ancestryChanged() override;

  /// Enables or disables a HumanoidStateType item (bit value mod 32 of disabledStates).
  void setStateEnabled(const EnumItemDesc* item, bool enabled) noexcept;
  /// Whether the item's bit is clear.
  bool isStateEnabled(const EnumItemDesc* item) const noexcept;

  const EnumItemDesc* state = nullptr;  ///< current HumanoidStateType item; never null once made
  uint32_t disabledStates = 0;          ///< bit (state value mod 32) set: that state is disabled
  bool moveToActive = false;            ///< a MoveTo is in progress
  double moveToStart = 0;               ///< game time when that MoveTo began
  bool jumpRequested = false;           ///< one-shot jump for the next controller step
  float lastSpeed = -1.0f;              ///< last value fired by a speed event
  Vector3 climbNormal;                  ///< horizontal unit normal of the truss being climbed
};

/// Every live humanoid, in the data model or not (the controller tests parents itself).
std::unordered_set<Humanoid*>& liveHumanoids();

/// Defines Humanoid as a creatable class of type vorn::Humanoid.
ClassDescriptor& defineHumanoidClass();

}  // namespace vorn

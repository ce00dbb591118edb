// The tags of every userdata the engine makes: the host's own and the value types'. The one
// list; the value-type bindings name their tags from it.
#pragma once

#include "vuvu/vuvu.h"

namespace vorn::lua {

/// Tags of the userdata the engine creates; 0 and 27 are not assigned.
enum class UserdataTag : int {
  Instance = 1,
  VAZScriptSignal = 2,
  VAZScriptConnection = 3,
  Vector2 = 4,
  Vector3 = 5,
  Vector3int16 = 6,
  CFrame = 7,
  Color3 = 8,
  UDim = 9,
  UDim2 = 10,
  Rect = 11,
  NumberRange = 12,
  NumberSequence = 13,
  NumberSequenceKeypoint = 14,
  ColorSequence = 15,
  ColorSequenceKeypoint = 16,
  PhysicalProperties = 17,
  BrickColor = 18,
  EnumItem = 19,
  Enum = 20,
  Enums = 21,
  Ray = 22,
  Region3 = 23,
  TweenInfo = 24,
  RandomState = 25,
  DateTime = 26,
  RaycastParams = 28,
  OverlapParams = 29,
  RaycastResult = 30,
};

/// One more than the highest tag; per-tag tables are this long.
inline constexpr int userdataTagCount = 31;
static_assert(userdataTagCount <= LUA_UTAG_LIMIT, "the VM keeps fewer tags than the engine uses");

/// The tag as the int the Vuvu interface takes.
constexpr int tagOf(UserdataTag tag) noexcept { return static_cast<int>(tag); }

}  // namespace vorn::lua

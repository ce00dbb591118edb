// Collision groups: PhysicsService's named groups and the pairs of them that do not collide.
//
// The physics world asks collisionGroupsCollide about every candidate pair. That path does
// no string work once a body knows its group id: ids and the 32x32 collide matrix are kept
// current on every change, and the generation counter tells a body when to look its id up
// again (a group registered, removed or renamed, or the service entering or leaving).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "object/instance.h"

struct lua_State;

namespace vorn {

/// The engine type behind class "PhysicsService".
class PhysicsServiceObject : public Instance {
 public:
  static constexpr int maxGroups = 32;

  explicit PhysicsServiceObject(const ClassDescriptor& cls);
  ~PhysicsServiceObject() override;
  void ancestryChanged() override;

  /// The name itself when registered, else "Default".
  std::string groupOrDefault(std::string_view name) const;
  /// Lowest id of that name, or -1.
  int findGroup(std::string_view name) const noexcept;
  /// Re-derives the id masks from the names and pairs; call after every change.
  void rebuild();

  std::vector<std::string> groupNames{"Default"};
  std::set<std::pair<std::string, std::string>> nonCollidable;
  /// Bit j of masks[i]: groups i and j collide.
  uint32_t masks[maxGroups] = {};
};

/// The pair with the smaller name first.
std::pair<std::string, std::string> orderedGroupPair(std::string_view a, std::string_view b);

/// Whether parts of the two named groups may collide (true without a PhysicsService).
bool collisionGroupsCollide(std::string_view groupA, std::string_view groupB);
/// Whether every pair of groups collides, so that no part's group needs looking up.
bool collisionGroupsAllCollide() noexcept;

/// Changes whenever an id lookup may answer differently; bodies cache ids against it.
uint64_t collisionGroupsGeneration() noexcept;
/// The id a part of that group counts as now (0, "Default", when unregistered or no service).
int collisionGroupId(std::string_view name);
/// Whether groups of these ids collide; ids from collisionGroupId of the same generation.
bool collisionGroupIdsCollide(int a, int b) noexcept;

/// Reads argument `index` as a group name and returns its id, or raises.
int checkCollisionGroup(lua_State* L, const PhysicsServiceObject& service, int index);

// Script functions.
int physicsRegisterCollisionGroup(lua_State* L);
int physicsCreateCollisionGroup(lua_State* L);
int physicsUnregisterCollisionGroup(lua_State* L);
int physicsRenameCollisionGroup(lua_State* L);
int physicsIsCollisionGroupRegistered(lua_State* L);
int physicsCollisionGroupSetCollidable(lua_State* L);
int physicsCollisionGroupsAreCollidable(lua_State* L);
int physicsGetCollisionGroupId(lua_State* L);
int physicsGetCollisionGroupName(lua_State* L);
int physicsGetMaxCollisionGroups(lua_State* L);
int physicsGetRegisteredCollisionGroups(lua_State* L);

}  // namespace vorn

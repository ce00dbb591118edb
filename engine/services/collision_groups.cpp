/*
 * Keeps the table of named collision groups and answers whether two of them collide. Script
 * functions edit the group names and the set of non-colliding name pairs, then call rebuild(),
 * which turns both into one bit mask per group and raises a global generation counter. Queries
 * reach the table through activeService(), which caches the current data model's service, and read
 * the masks by group id. A group's id is its position in groupNames, and id 0 is the Default
 * group.
 */
#include "services/collision_groups.h"

#include <cmath>
#include <cstring>

#include "lua/bridge.h"
#include "object/data_model.h"
#include "object/math.h"
#include "vuvu/vuvu.h"

namespace vorn {

namespace {

// Raised whenever groups, pairs or the service's place in the tree change. It starts above the
// cache's 0, so the first lookup misses.
uint64_t generation = 1;
// Lets activeService() answer null without a search while no service exists.
int liveServices = 0;

struct ActiveCache {
  uint64_t generation = 0;
  const Instance* game = nullptr;
  PhysicsServiceObject* service = nullptr;
};
ActiveCache cache;

// The data model's PhysicsService as the physics world sees it, cached until something
// that could change the answer happens.
PhysicsServiceObject* activeService() noexcept {
  if (liveServices == 0) return nullptr;
  Instance* game = currentDataModel();
  if (!game) return nullptr;
  // A cached null is an answer too: creating or parenting a service raises the generation and so
  // ends it. The generation is tested first because the destructor raises it, which keeps a
  // destroyed service from being dereferenced for its parent.
  if (cache.generation == generation && cache.game == game &&
      (!cache.service || cache.service->parent() == game)) {
    return cache.service;
  }
  cache.generation = generation;
  cache.game = game;
  cache.service = dynamic_cast<PhysicsServiceObject*>(findService(*game, "PhysicsService"));
  return cache.service;
}

std::string checkGroupName(lua_State* L, int index) {
  size_t len = 0;
  const char* s = luaL_checklstring(L, index, &len);
  return std::string(s, len);
}

PhysicsServiceObject& checkService(lua_State* L) {
  auto* service = dynamic_cast<PhysicsServiceObject*>(lua::checkInstance(L, 1));
  if (!service) luaL_argerror(L, 1, "unexpected class");
  return *service;
}

}  // namespace

PhysicsServiceObject::PhysicsServiceObject(const ClassDescriptor& cls) : Instance(cls) {
  ++liveServices;
  rebuild();
}

PhysicsServiceObject::~PhysicsServiceObject() {
  --liveServices;
  ++generation;
}

void PhysicsServiceObject::ancestryChanged() {
  Instance::ancestryChanged();
  ++generation;
}

std::string PhysicsServiceObject::groupOrDefault(std::string_view name) const {
  return findGroup(name) >= 0 ? std::string(name) : std::string("Default");
}

// The index is both the group's id and its bit in every mask; -1 means unknown.
int PhysicsServiceObject::findGroup(std::string_view name) const noexcept {
  for (std::size_t i = 0; i < groupNames.size(); ++i) {
    if (groupNames[i] == name) return static_cast<int>(i);
  }
  return -1;
}

// Bit j of masks[i] is set when groups i and j collide. With three groups and only the pair of 1
// and 2 excluded, the masks are 7, 3 and 5. Slots past the last group become 0. A mask has 32
// bits, so ids must stay below 32.
void PhysicsServiceObject::rebuild() {
  const std::size_t n = groupNames.size();
  for (std::size_t i = 0; i < static_cast<std::size_t>(maxGroups); ++i) {
    uint32_t mask = 0;
    for (std::size_t j = 0; j < n && i < n; ++j) {
      if (!nonCollidable.contains(orderedGroupPair(groupNames[i], groupNames[j]))) {
        mask |= uint32_t{1} << j;
      }
    }
    masks[i] = mask;
  }
  ++generation;
}

// Sorting gives both argument orders one key: ("Wall", "Ball") and ("Ball", "Wall") both become
// ("Ball", "Wall").
std::pair<std::string, std::string> orderedGroupPair(std::string_view a, std::string_view b) {
  if (b < a) return {std::string(b), std::string(a)};
  return {std::string(a), std::string(b)};
}

bool collisionGroupsCollide(std::string_view groupA, std::string_view groupB) {
  const PhysicsServiceObject* service = activeService();
  if (!service || service->nonCollidable.empty()) return true;
  const int a = service->findGroup(groupA);
  const int b = service->findGroup(groupB);
  // An unknown name is treated as group 0, so it collides as Default does.
  return (service->masks[a < 0 ? 0 : a] >> (b < 0 ? 0 : b)) & 1u;
}

bool collisionGroupsAllCollide() noexcept {
  const PhysicsServiceObject* service = activeService();
  return !service || service->nonCollidable.empty();
}

uint64_t collisionGroupsGeneration() noexcept {
  // A new runtime or data model must also invalidate the ids cached by bodies.
  activeService();
  // The shift leaves the low 20 bits to the counter alone.
  return generation ^ (reinterpret_cast<uintptr_t>(cache.game) << 20);
}

int collisionGroupId(std::string_view name) {
  const PhysicsServiceObject* service = activeService();
  if (!service) return 0;
  const int id = service->findGroup(name);
  return id < 0 ? 0 : id;
}

bool collisionGroupIdsCollide(int a, int b) noexcept {
  const PhysicsServiceObject* service = activeService();
  if (!service || service->nonCollidable.empty()) return true;
  // Ids outside the mask table count as colliding, which also keeps the index and the shift in
  // range.
  if (a < 0 || b < 0 || a >= PhysicsServiceObject::maxGroups ||
      b >= PhysicsServiceObject::maxGroups) {
    return true;
  }
  return (service->masks[a] >> b) & 1u;
}

// For script calls that need an existing group: an unknown name is an error here, not group 0.
int checkCollisionGroup(lua_State* L, const PhysicsServiceObject& service, int index) {
  const std::string name = checkGroupName(L, index);
  const int id = service.findGroup(name);
  if (id < 0) luaL_error(L, "Collision group \"%s\" does not exist", name.c_str());
  return id;
}

int physicsRegisterCollisionGroup(lua_State* L) {
  PhysicsServiceObject& service = checkService(L);
  std::string name = checkGroupName(L, 2);
  // Tested before the limit, so registering a known name again succeeds even when the table is
  // full.
  if (service.findGroup(name) >= 0) return 0;
  if (service.groupNames.size() >= PhysicsServiceObject::maxGroups) {
    luaL_error(L, "Cannot register more than %d collision groups", PhysicsServiceObject::maxGroups);
  }
  service.groupNames.push_back(std::move(name));
  service.rebuild();
  return 0;
}

int physicsCreateCollisionGroup(lua_State* L) {
  // An existing name is left alone, so the id pushed below is then the old one.
  physicsRegisterCollisionGroup(L);
  const PhysicsServiceObject& service = checkService(L);
  lua_pushnumber(L, service.findGroup(checkGroupName(L, 2)));
  return 1;
}

int physicsUnregisterCollisionGroup(lua_State* L) {
  PhysicsServiceObject& service = checkService(L);
  const std::string name = checkGroupName(L, 2);
  const int id = service.findGroup(name);
  if (id < 0) return 0;
  if (id == 0) luaL_error(L, "Cannot remove the Default collision group");
  // Later groups move down one id: removing 1 turns 2 into 1 and 3 into 2. Pairs are stored by
  // name, so they survive this, but the masks must be rebuilt.
  service.groupNames.erase(service.groupNames.begin() + id);
  // Without this, a group registered later under the same name would inherit the old exclusions.
  std::erase_if(service.nonCollidable,
                [&](const auto& pair) { return pair.first == name || pair.second == name; });
  service.rebuild();
  return 0;
}

int physicsRenameCollisionGroup(lua_State* L) {
  PhysicsServiceObject& service = checkService(L);
  const int id = checkCollisionGroup(L, service, 2);
  std::string to = checkGroupName(L, 3);
  if (id == 0) luaL_error(L, "Cannot rename the Default collision group");
  const std::string from = service.groupNames[static_cast<std::size_t>(id)];
  // Keys must be sorted again: renaming "B" to "Z" turns ("B", "C") into ("C", "Z"). The loop
  // reads the new name, so it is moved into groupNames only afterwards.
  std::set<std::pair<std::string, std::string>> rebuilt;
  for (const auto& [a, b] : service.nonCollidable) {
    rebuilt.insert(orderedGroupPair(a == from ? to : a, b == from ? to : b));
  }
  service.groupNames[static_cast<std::size_t>(id)] = std::move(to);
  service.nonCollidable = std::move(rebuilt);
  service.rebuild();
  return 0;
}

int physicsIsCollisionGroupRegistered(lua_State* L) {
  const std::string name = checkGroupName(L, 2);
  const PhysicsServiceObject& service = checkService(L);
  lua_pushboolean(L, service.findGroup(name) >= 0);
  return 1;
}

int physicsCollisionGroupSetCollidable(lua_State* L) {
  PhysicsServiceObject& service = checkService(L);
  const int a = checkCollisionGroup(L, service, 2);
  const int b = checkCollisionGroup(L, service, 3);
  const bool collidable = luaL_checkboolean(L, 4);
  auto pair = orderedGroupPair(service.groupNames[static_cast<std::size_t>(a)],
                               service.groupNames[static_cast<std::size_t>(b)]);
  // Setting a pair to the state it already has changes nothing, so the rebuild is skipped and ids
  // cached under the current generation stay valid.
  const bool changed = collidable ? service.nonCollidable.erase(pair) > 0
                                  : service.nonCollidable.insert(std::move(pair)).second;
  if (changed) service.rebuild();
  return 0;
}

int physicsCollisionGroupsAreCollidable(lua_State* L) {
  const PhysicsServiceObject& service = checkService(L);
  const int a = checkCollisionGroup(L, service, 2);
  const int b = checkCollisionGroup(L, service, 3);
  lua_pushboolean(L, !service.nonCollidable.contains(orderedGroupPair(
                         service.groupNames[static_cast<std::size_t>(a)],
                         service.groupNames[static_cast<std::size_t>(b)])));
  return 1;
}

int physicsGetCollisionGroupId(lua_State* L) {
  const PhysicsServiceObject& service = checkService(L);
  lua_pushnumber(L, checkCollisionGroup(L, service, 2));
  return 1;
}

int physicsGetCollisionGroupName(lua_State* L) {
  const PhysicsServiceObject& service = checkService(L);
  const double id = luaL_checknumber(L, 2);
  const double count = static_cast<double>(service.groupNames.size());
  // The range is tested before truncation: with three groups, 2.9 passes and names group 2, while
  // -0.5 is refused.
  if (id < 0 || id >= count) {
    // Truncated toward zero and saturated: no unchecked double-to-int conversion.
    luaL_error(L, "Collision group id %d does not exist", static_cast<int>(truncToInt32(id)));
  }
  // NaN fails both tests above and names group 0.
  const std::size_t index = std::isnan(id) ? 0 : static_cast<std::size_t>(id);
  const std::string& name = service.groupNames[index];
  lua_pushlstring(L, name.data(), name.size());
  return 1;
}

int physicsGetMaxCollisionGroups(lua_State* L) {
  lua_pushnumber(L, PhysicsServiceObject::maxGroups);
  return 1;
}

int physicsGetRegisteredCollisionGroups(lua_State* L) {
  const PhysicsServiceObject& service = checkService(L);
  const std::size_t n = service.groupNames.size();
  lua_createtable(L, static_cast<int>(n), 0);
  for (std::size_t i = 0; i < n; ++i) {
    lua_createtable(L, 0, 3);
    lua_pushnumber(L, static_cast<double>(i));
    lua_setfield(L, -2, "id");
    lua_pushnumber(L, static_cast<double>(service.masks[i]));
    lua_setfield(L, -2, "mask");
    lua_pushlstring(L, service.groupNames[i].data(), service.groupNames[i].size());
    lua_setfield(L, -2, "name");
    // Ids start at 0 but the array at 1, so group 0 is element 1.
    lua_rawseti(L, -2, static_cast<int>(i) + 1);
  }
  return 1;
}

}  // namespace vorn

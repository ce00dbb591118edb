// The WorldRoot query methods, BasePart:GetTouchingParts and the script side of the query
// results. Arguments are read from the last to the first before any query runs.
#include "world/query_methods.h"

#include "datatypes/bind/data_types_lua.h"
#include "datatypes/geometry.h"
#include "enums/enum_registry.h"
#include "lua/bridge.h"
#include "object/class_registry.h"
#include "world/base_part.h"
#include "world/physics_world.h"

namespace vorn {

using namespace lua;
namespace {

// Lets scripts run the spatial queries: a bound method reads its arguments, calls the matching
// physics function and turns the answer into Lua values. Casts end in pushRaycastResult, part
// lists in pushPartArray, and the FindPartOnRay family in findPartOnRay, which gives four loose
// values instead of one object. The int that a bound method returns is the number of values it
// leaves for the script. A failed check raises a Lua error and does not come back, which is why
// checkPart and checkCFrame can dereference their pointer right after it.
BasePart& checkPart(lua_State* L, int index) {
  Instance* instance = checkInstance(L, index);
  auto* part = dynamic_cast<BasePart*>(instance);
  if (!part) luaL_argerror(L, index, "unexpected class");
  return *part;
}

// The reference points into the Lua userdata and lasts only as long as that value does; the
// callers here copy it into a local.
const CFrame& checkCFrame(lua_State* L, int index) {
  const auto* cf = static_cast<const CFrame*>(lua_touserdatatagged(L, index, tagOf(UserdataTag::CFrame)));
  if (!cf) luaL_typeerror(L, index, "CFrame");
  return *cf;
}

// WorldRoot:Raycast(origin, direction, params)
int raycast(lua_State* L) {
  // Index 1 is the object the method was called on, so script arguments start at 2. It is checked
  // to be an Instance but not passed on, since the query goes to the one world.
  checkInstance(L, 1);
  const QueryFilter filter = readRaycastParams(L, 4);
  const Vector3 direction = checkVector3(L, 3);
  const Vector3 origin = checkVector3(L, 2);
  return pushRaycastResult(L, physics::castRay(origin, direction, filter));
}

// WorldRoot:Blockcast(cframe, size, direction, params)
int blockcast(lua_State* L) {
  checkInstance(L, 1);
  const QueryFilter filter = readRaycastParams(L, 5);
  const Vector3 direction = checkVector3(L, 4);
  const Vector3 size = checkVector3(L, 3);
  const CFrame start = checkCFrame(L, 2);
  return pushRaycastResult(L, physics::blockcast(start, size, direction, filter));
}

// WorldRoot:Spherecast(centre, radius, direction, params)
int spherecast(lua_State* L) {
  checkInstance(L, 1);
  const QueryFilter filter = readRaycastParams(L, 5);
  const Vector3 direction = checkVector3(L, 4);
  // Lua numbers are doubles, while the sphere query takes a float radius, so precision beyond a
  // float is lost here.
  const float radius = static_cast<float>(luaL_checknumber(L, 3));
  const Vector3 centre = checkVector3(L, 2);
  return pushRaycastResult(L, physics::spherecast(centre, radius, direction, filter));
}

// WorldRoot:Shapecast(part, direction, params)
int shapecast(lua_State* L) {
  checkInstance(L, 1);
  const QueryFilter filter = readRaycastParams(L, 4);
  const Vector3 direction = checkVector3(L, 3);
  BasePart& part = checkPart(L, 2);
  return pushRaycastResult(L, physics::shapecast(part, direction, filter));
}

// WorldRoot:GetPartBoundsInBox(cframe, size, params)
int partBoundsInBox(lua_State* L) {
  checkInstance(L, 1);
  const QueryFilter filter = readOverlapParams(L, 4);
  const Vector3 size = checkVector3(L, 3);
  const CFrame cframe = checkCFrame(L, 2);
  return pushPartArray(L, physics::partBoundsInBox(cframe, size, filter));
}

// WorldRoot:GetPartBoundsInRadius(centre, radius, params)
int partBoundsInRadius(lua_State* L) {
  checkInstance(L, 1);
  const QueryFilter filter = readOverlapParams(L, 4);
  const float radius = static_cast<float>(luaL_checknumber(L, 3));
  const Vector3 centre = checkVector3(L, 2);
  return pushPartArray(L, physics::partBoundsInRadius(centre, radius, filter));
}

// WorldRoot:GetPartsInPart(part, params)
int partsInPart(lua_State* L) {
  checkInstance(L, 1);
  const QueryFilter filter = readOverlapParams(L, 3);
  BasePart& part = checkPart(L, 2);
  return pushPartArray(L, physics::partsInPart(part, filter));
}

// WorldRoot:FindPartOnRay(ray, ignore) and its aliases
int findPartOnRayExcluding(lua_State* L) {
  checkInstance(L, 1);
  // The filter at index 3 is read first; findPartOnRay then reads the ray at index 2 itself. The 0
  // is the only difference from findPartOnRayIncluding, which passes 1.
  return findPartOnRay(L, readInstanceFilter(L, 3, 0));
}

// WorldRoot:FindPartOnRayWithWhitelist(ray, list)
int findPartOnRayIncluding(lua_State* L) {
  checkInstance(L, 1);
  return findPartOnRay(L, readInstanceFilter(L, 3, 1));
}

// BasePart:GetTouchingParts()
int getTouchingParts(lua_State* L) {
  // The part is the object the method was called on, hence index 1, and there is no filter to
  // read.
  BasePart& part = checkPart(L, 1);
  return pushPartArray(L, physics::touchingParts(part));
}

}  // namespace

int pushRaycastResult(lua_State* L, const PartRayHit& hit) {
  // A hit without a part counts as a miss too, because the result below is filled from the part.
  if (!hit.hit || !hit.part) {
    lua_pushnil(L);
    return 1;
  }
  // Lua hands out raw memory, so the placement new must construct the result before its members
  // are assigned.
  auto* result = new (lua_newuserdatatagged(L, sizeof(RaycastResult), tagOf(UserdataTag::RaycastResult)))
      RaycastResult();
  result->instance = hit.part->shared_from_this();
  result->position = hit.position;
  result->normal = hit.normal;
  result->distance = hit.distance;
  // Taken at the time of the query, so a later change to the part's material does not show in the
  // result.
  result->material = hit.part->material;
  return 1;
}

int pushPartArray(lua_State* L, const std::vector<BasePart*>& parts) {
  // The size only reserves room. An empty list still gives the script an empty table, not nil, so
  // it can loop without a check.
  lua_createtable(L, static_cast<int>(parts.size()), 0);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    pushInstance(L, parts[i]);
    // Lua arrays start at 1, so parts[0] goes to slot 1. The table sits at -2 under the value just
    // pushed, and rawseti pops that value, leaving the table on top for the next round.
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
  return 1;
}

int findPartOnRay(lua_State* L, const QueryFilter& filter) {
  // Points into the userdata at index 2, which stays on the stack during the cast, so the miss
  // branch can still read the ray.
  const auto* ray = static_cast<const Ray*>(lua_touserdatatagged(L, 2, tagOf(UserdataTag::Ray)));
  if (!ray) luaL_typeerror(L, 2, "Ray");
  const PartRayHit hit = physics::castRay(ray->origin, ray->direction, filter);
  if (hit.hit && hit.part) {
    pushInstance(L, hit.part);
    pushVector3(L, hit.position);
    pushVector3(L, hit.normal);
    pushEnumItem(L, hit.part->material);
  } else {
    lua_pushnil(L);
    // With origin (0, 10, 0) and direction (0, -5, 0), a miss reports (0, 5, 0).
    pushVector3(L, ray->origin + ray->direction);
    pushVector3(L, Vector3{});
    static const EnumItemDesc* const air = enumItem("Material", "Air");
    pushEnumItem(L, air);
  }
  // Both branches push four values in the same order, and must keep doing so to match this count.
  return 4;
}

void registerQueryMethods(ClassDescriptor& worldRoot) {
  worldRoot.addMethod("Raycast", raycast);
  worldRoot.addMethod("Blockcast", blockcast);
  worldRoot.addMethod("Spherecast", spherecast);
  worldRoot.addMethod("Shapecast", shapecast);
  worldRoot.addMethod("GetPartBoundsInBox", partBoundsInBox);
  worldRoot.addMethod("GetPartBoundsInRadius", partBoundsInRadius);
  worldRoot.addMethod("GetPartsInPart", partsInPart);
  // Three names share this function, so a change to it alters them together.
  worldRoot.addMethod("FindPartOnRay", findPartOnRayExcluding, true);
  worldRoot.addMethod("findPartOnRay", findPartOnRayExcluding, true);
  worldRoot.addMethod("FindPartOnRayWithIgnoreList", findPartOnRayExcluding, true);
  worldRoot.addMethod("FindPartOnRayWithWhitelist", findPartOnRayIncluding, true);
}

void registerTouchingParts(ClassDescriptor& basePart) { basePart.addMethod("GetTouchingParts", getTouchingParts); }

}  // namespace vorn

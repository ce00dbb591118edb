// RaycastParams, OverlapParams and RaycastResult.
#include <cstring>

#include "datatypes/bind/binding.h"
#include "enums/enum_registry.h"
#include "lua/bridge.h"
#include "object/instance.h"

namespace vorn::lua {

using namespace bind;

namespace {

// One set of accessors serves both parameter types, which share the QueryParams payload. The tag
// picks the name and, through raycast, the one property that differs: IgnoreWater or MaxParts.
template <int TagValue>
struct ParamsTraits {
  using Payload = QueryParams;
  static constexpr int tag = TagValue;
  static constexpr const char* name = TagValue == kRaycastParams ? "RaycastParams" : "OverlapParams";
  static constexpr bool raycast = TagValue == kRaycastParams;

  static bool property(lua_State* L, const QueryParams& p, std::string_view k) {
    if (k == "FilterType") {
      // Zero is Exclude and any other value is Include, the reverse of the mapping in
      // paramsNewIndex.
      pushEnumItem(L, enumItem("RaycastFilterType", p.filterType ? "Include" : "Exclude"));
    } else if (k == "CollisionGroup") {
      lua_pushlstring(L, p.collisionGroup.data(), p.collisionGroup.size());
    } else if (k == "RespectCanCollide") {
      lua_pushboolean(L, p.respectCanCollide);
    } else if (k == "BruteForceAllSlow") {
      lua_pushboolean(L, p.bruteForceAllSlow);
    } else if (raycast && k == "IgnoreWater") {
      // For OverlapParams this key falls through to false, just as MaxParts does for
      // RaycastParams.
      lua_pushboolean(L, p.ignoreWater);
    } else if (!raycast && k == "MaxParts") {
      lua_pushnumber(L, p.maxParts);
    } else if (k == "FilterDescendantsInstances") {
      const int n = static_cast<int>(p.filterDescendantsInstances.size());
      // Each read builds a new table, so a script that edits the result does not change the
      // filter. It has to assign the table back or call AddToFilter.
      lua_createtable(L, n, 0);
      for (int i = 0; i < n; ++i) {
        pushInstance(L, p.filterDescendantsInstances[static_cast<std::size_t>(i)].get());
        // Lua arrays start at 1, hence i + 1. The call also pops the Instance just pushed, leaving
        // the table on top for the next round.
        lua_rawseti(L, -2, i + 1);
      }
    } else {
      return false;
    }
    return true;
  }
};

template <class Tr>
QueryParams& params(lua_State* L) {
  return check<QueryParams>(L, 1, Tr::tag, Tr::name);
}

template <class Tr>
int paramsNew(lua_State* L) {
  // Lua supplies raw memory, so placement new has to construct the object before use. Its strings
  // and references are released later by destroyQueryParams, which is registered for the tag.
  new (lua_newuserdatatagged(L, sizeof(QueryParams), Tr::tag)) QueryParams();
  return 1;
}

template <class Tr>
int paramsAddToFilter(lua_State* L) {
  // Appends to the current list, whereas assigning FilterDescendantsInstances replaces it.
  addToFilter(L, params<Tr>(L), 2);
  return 0;
}

// Lua calls __newindex with the userdata at 1, the key at 2 and the new value at 3. Each branch
// checks its own value type, and an unknown key ends in memberError.
template <class Tr>
int paramsNewIndex(lua_State* L) {
  QueryParams& p = params<Tr>(L);
  const char* keyText = luaL_checklstring(L, 2, nullptr);
  const std::string_view k(keyText, std::strlen(keyText));
  if (k == "FilterType") {
    // The result of findEnum is dereferenced directly, so RaycastFilterType must be registered
    // before a script can get here.
    const EnumItemDesc* item = checkEnumItem(L, 3, *findEnum("RaycastFilterType"));
    p.filterType = item->name == "Include" ? 1 : 0;
  } else if (k == "CollisionGroup") {
    const char* s = luaL_checklstring(L, 3, nullptr);
    // Copies the text, since the Lua string may be collected later. strlen ends the copy at the
    // first zero byte.
    p.collisionGroup.assign(s, std::strlen(s));
  } else if (k == "RespectCanCollide") {
    // Follows Lua truth: nil and false turn the flag off, and anything else turns it on, even 0.
    // The other flags here work the same way.
    p.respectCanCollide = lua_toboolean(L, 3) != 0;
  } else if (k == "BruteForceAllSlow") {
    p.bruteForceAllSlow = lua_toboolean(L, 3) != 0;
  } else if (Tr::raycast && k == "IgnoreWater") {
    p.ignoreWater = lua_toboolean(L, 3) != 0;
  } else if (!Tr::raycast && k == "MaxParts") {
    const int32_t v = luaL_checkinteger(L, 3);
    // Raised before the store, so a refused value leaves the old limit in place. Zero passes.
    if (v < 0) luaL_errorL(L, "MaxParts must be positive");
    p.maxParts = v;
  } else if (k == "FilterDescendantsInstances") {
    // Clearing first makes assignment replace the list, since addToFilter only appends.
    p.filterDescendantsInstances.clear();
    addToFilter(L, p, 3);
  } else {
    memberError(L, keyText, Tr::name);
  }
  return 0;
}

template <class Tr>
int paramsToString(lua_State* L) {
  // Called only for its type check; the returned reference is not needed.
  params<Tr>(L);
  lua_pushstring(L, Tr::name);
  return 1;
}

using RaycastTraits = ParamsTraits<kRaycastParams>;
using OverlapTraits = ParamsTraits<kOverlapParams>;

// ---- RaycastResult ----

struct ResultTraits {
  using Payload = RaycastResult;
  static constexpr int tag = kRaycastResult;
  static constexpr const char* name = "RaycastResult";
  // Results are read-only to scripts: there is a getter here but no __newindex is registered for
  // the tag.
  static bool property(lua_State* L, const RaycastResult& r, std::string_view k) {
    if (k == "Instance") pushInstance(L, r.instance.get());
    else if (k == "Position") push(L, kVector3, r.position);
    else if (k == "Normal") push(L, kVector3, r.normal);
    else if (k == "Distance") lua_pushnumber(L, r.distance);
    else if (k == "Material") pushEnumItem(L, r.material);
    else return false;
    return true;
  }
};

// Produces RaycastResult{name @ x, y, z}, with nil in place of the name when there is no instance.
int resultToString(lua_State* L) {
  const auto& r = check<RaycastResult>(L, 1, kRaycastResult, "RaycastResult");
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  luaL_addstring(&b, "RaycastResult{");
  if (r.instance) luaL_addlstring(&b, r.instance->name().data(), r.instance->name().size());
  else luaL_addstring(&b, "nil");
  luaL_addstring(&b, " @ ");
  // Each number has two spare bytes, six in all. Two separators use four of them and the closing
  // brace one, so five are needed.
  char buf[3 * (kFloatTextSize + 2)];
  char* out = buf;
  const float v[3] = {r.position.x, r.position.y, r.position.z};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      *out++ = ',';
      *out++ = ' ';
    }
    out = appendFloat(out, v[i]);
  }
  *out++ = '}';
  luaL_addlstring(&b, buf, static_cast<size_t>(out - buf));
  luaL_pushresult(&b);
  return 1;
}

}  // namespace

// Runs the destructor without delete, because the memory belongs to Lua. Both parameter tags use
// it.
void destroyQueryParams(lua_State*, void* payload) { static_cast<QueryParams*>(payload)->~QueryParams(); }

void destroyRaycastResult(lua_State*, void* payload) {
  static_cast<RaycastResult*>(payload)->~RaycastResult();
}

void pushRaycastParams(lua_State* L, QueryParams&& p) {
  // The target is constructed before the move assignment, because assigning into raw memory would
  // be undefined.
  auto* dst = new (lua_newuserdatatagged(L, sizeof(QueryParams), kRaycastParams)) QueryParams();
  *dst = std::move(p);
  // A moved-from container is valid but its contents are unspecified, so clearing is what
  // guarantees that the caller's list and group end up empty.
  p.filterDescendantsInstances.clear();
  p.collisionGroup.clear();
}

void pushOverlapParams(lua_State* L, QueryParams&& p) {
  auto* dst = new (lua_newuserdatatagged(L, sizeof(QueryParams), kOverlapParams)) QueryParams();
  *dst = std::move(p);
  p.filterDescendantsInstances.clear();
  p.collisionGroup.clear();
}

void addToFilter(lua_State* L, QueryParams& p, int index) {
  if (Instance* one = toInstance(L, index)) {
    // Stores a shared pointer, so the filter keeps the Instance alive. This requires the Instance
    // to be owned by a shared_ptr already. Duplicates are not removed.
    p.filterDescendantsInstances.push_back(one->shared_from_this());
    return;
  }
  // Anything that is neither an Instance nor a table raises an argument error, nil included.
  luaL_checktype(L, index, LUA_TTABLE);
  const std::size_t n = lua_objlen(L, index);
  // The upper bound keeps the cast to int valid for lua_rawgeti.
  for (std::size_t i = 1; i <= n && i <= 0x7fffffff; ++i) {
    lua_rawgeti(L, index, static_cast<int>(i));
    // Elements that are not Instances are skipped without an error, so a mixed table adds just its
    // Instances.
    if (Instance* inst = toInstance(L, -1)) p.filterDescendantsInstances.push_back(inst->shared_from_this());
    // Popping in every round keeps the stack level, so a negative index still refers to the table
    // on the next pass.
    lua_pop(L, 1);
  }
}

namespace {

QueryFilter filterOf(const QueryParams& p) {
  QueryFilter f;
  f.instances.reserve(p.filterDescendantsInstances.size());
  // The filter holds plain pointers and does not extend lifetimes. Use it only while the params
  // object or another owner keeps the Instances alive.
  for (const auto& i : p.filterDescendantsInstances) f.instances.push_back(i.get());
  f.filterType = p.filterType;
  f.collisionGroup = p.collisionGroup;
  f.respectCanCollide = p.respectCanCollide;
  f.maxParts = p.maxParts;
  // Sorting has to follow the last insertion; an Instance added afterwards would break the order.
  f.sortInstances();
  return f;
}

QueryFilter readParams(lua_State* L, int index, int tag, const char* name) {
  if (lua_isnoneornil(L, index)) return QueryFilter{};
  // The result is null for any other tag, so an OverlapParams passed where RaycastParams is
  // expected is a type error even though the payload type is the same.
  const auto* p = static_cast<const QueryParams*>(lua_touserdatatagged(L, index, tag));
  if (!p) luaL_typeerror(L, index, name);
  return filterOf(*p);
}

}  // namespace

QueryFilter readRaycastParams(lua_State* L, int index) {
  return readParams(L, index, kRaycastParams, "RaycastParams");
}

QueryFilter readOverlapParams(lua_State* L, int index) {
  return readParams(L, index, kOverlapParams, "OverlapParams");
}

// More lenient than addToFilter: a value of the wrong type leaves the list empty and raises
// nothing. The pointers here are also non-owning.
QueryFilter readInstanceFilter(lua_State* L, int index, uint8_t filterType) {
  QueryFilter f;
  f.filterType = filterType;
  if (Instance* one = toInstance(L, index)) {
    f.instances.push_back(one);
  } else if (lua_istable(L, index)) {
    const std::size_t n = lua_objlen(L, index);
    for (std::size_t i = 1; i <= n && i <= 0x7fffffff; ++i) {
      lua_rawgeti(L, index, static_cast<int>(i));
      if (Instance* inst = toInstance(L, -1)) f.instances.push_back(inst);
      lua_pop(L, 1);
    }
  }
  // Runs on every path, so callers get a sorted list whether it came from one Instance, a table or
  // nothing.
  f.sortInstances();
  return f;
}

void registerQueryTypes(lua_State* L) {
  installType(L, kRaycastParams, "RaycastParams", indexOf<RaycastTraits>,
              namecallOf<RaycastTraits>, {{"AddToFilter", paramsAddToFilter<RaycastTraits>}},
              {{"__newindex", paramsNewIndex<RaycastTraits>},
               {"__tostring", paramsToString<RaycastTraits>}},
              destroyQueryParams);
  beginGlobal(L, {{"new", paramsNew<RaycastTraits>}});
  publishGlobal(L, "RaycastParams");

  installType(L, kOverlapParams, "OverlapParams", indexOf<OverlapTraits>,
              namecallOf<OverlapTraits>, {{"AddToFilter", paramsAddToFilter<OverlapTraits>}},
              {{"__newindex", paramsNewIndex<OverlapTraits>},
               {"__tostring", paramsToString<OverlapTraits>}},
              destroyQueryParams);
  beginGlobal(L, {{"new", paramsNew<OverlapTraits>}});
  publishGlobal(L, "OverlapParams");

  // No global table follows, so scripts have no constructor and receive results only from native
  // code. The destructor is still needed, as the payload holds a reference to its instance.
  installType(L, kRaycastResult, "RaycastResult", indexOf<ResultTraits>, namecallOf<ResultTraits>,
              {}, {{"__tostring", resultToString}}, destroyRaycastResult);
}

}  // namespace vorn::lua

// Shared machinery of the value-type bindings: making and taking payloads, the __index and
// __namecall families and the registration recipe.
#pragma once

#include <cstring>
#include <initializer_list>
#include <new>
#include <string_view>
#include <type_traits>

#include "datatypes/bind/data_types_lua.h"
#include "datatypes/format.h"
#include "lua/userdata_tags.h"
#include "vuvu/vuvu.h"

namespace vorn::lua::bind {

/// Tags of the value types, named from the engine's one list.
inline constexpr int kVector2 = tagOf(UserdataTag::Vector2);
inline constexpr int kVector3 = tagOf(UserdataTag::Vector3);
inline constexpr int kVector3int16 = tagOf(UserdataTag::Vector3int16);
inline constexpr int kCFrame = tagOf(UserdataTag::CFrame);
inline constexpr int kColor3 = tagOf(UserdataTag::Color3);
inline constexpr int kUDim = tagOf(UserdataTag::UDim);
inline constexpr int kUDim2 = tagOf(UserdataTag::UDim2);
inline constexpr int kRect = tagOf(UserdataTag::Rect);
inline constexpr int kNumberRange = tagOf(UserdataTag::NumberRange);
inline constexpr int kNumberSequence = tagOf(UserdataTag::NumberSequence);
inline constexpr int kNumberSequenceKeypoint = tagOf(UserdataTag::NumberSequenceKeypoint);
inline constexpr int kColorSequence = tagOf(UserdataTag::ColorSequence);
inline constexpr int kColorSequenceKeypoint = tagOf(UserdataTag::ColorSequenceKeypoint);
inline constexpr int kPhysicalProperties = tagOf(UserdataTag::PhysicalProperties);
inline constexpr int kBrickColor = tagOf(UserdataTag::BrickColor);
inline constexpr int kRay = tagOf(UserdataTag::Ray);
inline constexpr int kRegion3 = tagOf(UserdataTag::Region3);
inline constexpr int kTweenInfo = tagOf(UserdataTag::TweenInfo);
inline constexpr int kRandomState = tagOf(UserdataTag::RandomState);
inline constexpr int kDateTime = tagOf(UserdataTag::DateTime);
inline constexpr int kRaycastParams = tagOf(UserdataTag::RaycastParams);
inline constexpr int kOverlapParams = tagOf(UserdataTag::OverlapParams);
inline constexpr int kRaycastResult = tagOf(UserdataTag::RaycastResult);

/// A new userdata of the tag holding a copy of v, left on the stack.
template <class T>
inline T* push(lua_State* L, int tag, const T& v) {
  return new (lua_newuserdatatagged(L, sizeof(T), tag)) T(v);
}

/// The payload at idx when it has the tag, else null; never raises.
template <class T>
inline T* to(lua_State* L, int idx, int tag) {
  return static_cast<T*>(lua_touserdatatagged(L, idx, tag));
}

/// The payload at idx, or the argument error naming the type.
template <class T>
inline T& check(lua_State* L, int idx, int tag, const char* name) {
  T* p = to<T>(L, idx, tag);
  if (!p) luaL_typeerrorL(L, idx, name);
  return *p;
}

/// A required number narrowed to float.
inline float checkFloat(lua_State* L, int idx) { return static_cast<float>(luaL_checknumber(L, idx)); }
/// An optional number narrowed to float.
inline float optFloat(lua_State* L, int idx, double def) {
  return static_cast<float>(luaL_optnumber(L, idx, def));
}

/// The key at idx as a view (numbers converted to their text).
inline std::string_view checkKey(lua_State* L, int idx) {
  size_t len = 0;
  const char* s = luaL_checklstring(L, idx, &len);
  return {s, len};
}

/// Raises "%s is not a valid member of %s".
[[noreturn]] void memberError(lua_State* L, const char* key, const char* typeName);

/// Pushes the text of the floats joined by ", ".
void pushFloatList(lua_State* L, std::initializer_list<float> values);

/// Appends the text of x to a buffer of at least kFloatTextSize free bytes; returns the end.
inline char* appendFloat(char* out, float x) {
  char buf[kFloatTextSize];
  const int n = formatFloatTo(buf, x);
  for (int i = 0; i < n; ++i) *out++ = buf[i];
  return out;
}

/// __eq of a type: both of its tag and equal payloads.
template <class Tr>
int eqOf(lua_State* L) {
  const auto* a = to<typename Tr::Payload>(L, 1, Tr::tag);
  const auto* b = to<typename Tr::Payload>(L, 2, Tr::tag);
  lua_pushboolean(L, a && b && *a == *b);
  return 1;
}

/// __index of a type: properties (Tr::property) first, then a closure of a method.
template <class Tr>
int indexOf(lua_State* L) {
  auto* self = to<typename Tr::Payload>(L, 1, Tr::tag);
  if (!self) luaL_typeerrorL(L, 1, Tr::name);
  const std::string_view key = checkKey(L, 2);
  if (Tr::property(L, *self, key)) return 1;
  const auto& methods = methodTable(Tr::tag);
  if (auto it = methods.find(key); it != methods.end()) {
    lua_pushcclosurek(L, it->second, key.data(), 0, nullptr);
    return 1;
  }
  memberError(L, key.data(), Tr::name);
}

/// __namecall of a tag: the method of the call's name on the same stack.
template <class Tr>
int namecallOf(lua_State* L) {
  // The last method found, by the address of the interned name; the bytes are compared too,
  // since a collected name's address can come back holding other text.
  static const char* lastAtom = nullptr;
  static const char* lastKey = nullptr;
  static lua_CFunction lastFn = nullptr;
  const char* name = lua_namecallatom(L, nullptr);
  if (name) {
    if (name == lastAtom && std::strcmp(name, lastKey) == 0) return lastFn(L);
    const auto& methods = methodTable(Tr::tag);
    if (auto it = methods.find(std::string_view(name)); it != methods.end()) {
      lastAtom = name;
      lastKey = it->first.data();
      lastFn = it->second;
      return lastFn(L);
    }
  }
  memberError(L, name ? name : "?", Tr::name);
}

/// A named C function.
struct Entry {
  const char* name;
  lua_CFunction fn;
};

/// Fills the tag's method table, builds the metatable ("__type", "__metatable", "__index",
/// "__namecall", then `metamethods` in order) and installs it with the destructor.
void installType(lua_State* L, int tag, const char* typeName, lua_CFunction index,
                 lua_CFunction namecall, std::initializer_list<Entry> methods,
                 std::initializer_list<Entry> metamethods, lua_Destructor destructor = nullptr);

/// Pushes a new global table holding the functions in order (constants are added by the
/// caller before publishGlobal).
void beginGlobal(lua_State* L, std::initializer_list<Entry> functions);
/// Makes the table on top read-only and stores it as the global `name`.
void publishGlobal(lua_State* L, const char* name);

}  // namespace vorn::lua::bind

/*
 * Holds the shared machinery that turns C++ value types into Lua userdata types with a global
 * constructor table. A register function first calls installType, which files methods in a per-tag
 * C++ map and builds the locked metatable. It then calls beginGlobal, which leaves a new table on
 * the stack, and publishGlobal, which freezes that table and stores it under its global name.
 * Nothing else may be left on top of the stack between those last two calls.
 */
#include <array>
#include <cstring>

#include "datatypes/bind/binding.h"
#include "datatypes/bind/data_types_lua.h"
#include "lua/bridge.h"

namespace vorn::lua {

// The maps are built on first use and shared by every Lua state in the process. The tag is not
// range-checked, and the string_view keys do not own their text, so names must outlive the maps;
// string literals do.
std::unordered_map<std::string_view, lua_CFunction>& methodTable(int tag) {
  static std::array<std::unordered_map<std::string_view, lua_CFunction>, userdataTagCount> tables;
  return tables[static_cast<std::size_t>(tag)];
}

const Vector3& checkVector3(lua_State* L, int index) {
  return bind::check<Vector3>(L, index, bind::kVector3, "Vector3");
}

void pushVector3(lua_State* L, const Vector3& v) { bind::push(L, bind::kVector3, v); }

void pushCFrame(lua_State* L, const CFrame& cf) { bind::push(L, bind::kCFrame, cf); }

void registerDataTypes(lua_State* L) {
  // Restoring this height at the end drops whatever the register functions leave on the stack.
  const int top = lua_gettop(L);
  registerVector3(L);
  registerVector2(L);
  registerVector3int16(L);
  registerCFrame(L);
  registerColor3(L);
  registerUDimTypes(L);
  registerSequenceTypes(L);
  registerBrickColor(L);
  // Also registers the query types, so they have no call of their own here.
  registerRayTypes(L);
  registerRandom(L);
  registerDateTime(L);
  lua_settop(L, top);
}

}  // namespace vorn::lua

namespace vorn::lua::bind {

void memberError(lua_State* L, const char* key, const char* typeName) {
  luaL_errorL(L, "%s is not a valid member of %s", key, typeName);
}

void pushFloatList(lua_State* L, std::initializer_list<float> values) {
  // Room for 24 numbers, each with a two-character separator. The count is not checked, so a
  // longer list needs a larger buffer. An empty list gives an empty string.
  char buf[24 * (kFloatTextSize + 2)];
  char* out = buf;
  bool first = true;
  for (float v : values) {
    if (!first) {
      *out++ = ',';
      *out++ = ' ';
    }
    first = false;
    out = appendFloat(out, v);
  }
  lua_pushlstring(L, buf, static_cast<size_t>(out - buf));
}

void installType(lua_State* L, int tag, const char* typeName, lua_CFunction index,
                 lua_CFunction namecall, std::initializer_list<Entry> methods,
                 std::initializer_list<Entry> metamethods, lua_Destructor destructor) {
  auto& table = methodTable(tag);
  for (const Entry& m : methods) table[m.name] = m.fn;
  lua_createtable(L, 0, 0);
  lua_pushstring(L, typeName);
  lua_setfield(L, -2, "__type");
  // Lua's getmetatable returns this string in place of the table, and setmetatable refuses to
  // replace a metatable that has this field.
  lua_pushstring(L, "The metatable is locked");
  lua_setfield(L, -2, "__metatable");
  lua_pushcclosurek(L, index, "__index", 0, nullptr);
  lua_setfield(L, -2, "__index");
  lua_pushcclosurek(L, namecall, "__namecall", 0, nullptr);
  lua_setfield(L, -2, "__namecall");
  for (const Entry& m : metamethods) {
    lua_pushcclosurek(L, m.fn, m.name, 0, nullptr);
    lua_setfield(L, -2, m.name);
  }
  installUserdataType(L, tag, destructor);
}

void beginGlobal(lua_State* L, std::initializer_list<Entry> functions) {
  lua_createtable(L, 0, 0);
  for (const Entry& f : functions) {
    lua_pushcclosurek(L, f.fn, f.name, 0, nullptr);
    lua_setfield(L, -2, f.name);
  }
}

void publishGlobal(lua_State* L, const char* name) {
  // Freezing comes first because lua_setfield pops the table, after which index -1 would no longer
  // refer to it.
  lua_setreadonly(L, -1, 1);
  lua_setfield(L, LUA_GLOBALSINDEX, name);
}

}  // namespace vorn::lua::bind

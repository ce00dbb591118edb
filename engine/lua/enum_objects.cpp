// The script Enum tree. Type objects are cached one per EnumDesc in a registry table; item
// objects come from the bridge's item cache. `Enum.KeyCode.W` is read every frame by control
// scripts, so the same registry table also remembers the answers of the two name lookups:
// under a type name's string its type object, and under a type object a table from item
// names to item objects. Raw lookups with interned strings cost far less than hashing the
// text again, and only names without NUL bytes are remembered, so the table stays bounded.
#include "lua/enum_objects.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>

#include "enums/enum_registry.h"
#include "lua/bridge.h"
#include "lua/signals.h"

namespace vorn::lua {

namespace {

constexpr const char* lockedText = "The metatable is locked";

// Registry reference of the enum-type cache; -1 until the first pushEnum.
int enumCacheRef = -1;

// Pushes the cache table. The parenthesised calls are the plain raw accessors: the cache is
// never read-only.
void pushCache(lua_State* L) {
  if (enumCacheRef == -1) {
    lua_createtable(L, 0, 0);
    enumCacheRef = lua_ref(L, -1);
  } else {
    (lua_rawgeti)(L, LUA_REGISTRYINDEX, enumCacheRef);
  }
}

// Looks the string at `key` up in the table at `table` (absolute); pushes the hit and
// returns true, or pushes nothing and returns false.
bool rawLookup(lua_State* L, int table, int key) {
  lua_pushvalue(L, key);
  (lua_rawget)(L, table);
  if (!lua_isnil(L, -1)) return true;
  lua_pop(L, 1);
  return false;
}

struct ItemKey {
  const EnumDesc* type;
  std::string_view name;
  bool operator==(const ItemKey&) const = default;
};

struct ItemKeyHash {
  std::size_t operator()(const ItemKey& k) const noexcept {
    return std::hash<std::string_view>{}(k.name) ^ (reinterpret_cast<std::uintptr_t>(k.type) >> 4);
  }
};

// Every item of every type under (type, name); the first item of a name wins, as in
// EnumDesc::itemByName. Built once: the registry never changes.
const std::unordered_map<ItemKey, const EnumItemDesc*, ItemKeyHash>& itemIndex() {
  static const auto index = [] {
    std::unordered_map<ItemKey, const EnumItemDesc*, ItemKeyHash> map;
    for (const EnumDesc* type : allEnums()) {
      for (const auto& item : type->items) map.try_emplace(ItemKey{type, item->name}, item.get());
    }
    return map;
  }();
  return index;
}

const EnumItemDesc* itemNamed(const EnumDesc& type, std::string_view name) {
  const auto& index = itemIndex();
  auto it = index.find(ItemKey{&type, name});
  return it == index.end() ? nullptr : it->second;
}

// A string argument cut at its first NUL byte; numbers count in their text form.
std::string_view checkText(lua_State* L, int index) {
  size_t len = 0;
  const char* s = luaL_checklstring(L, index, &len);
  return std::string_view(s, ::strnlen(s, len));
}

const EnumDesc* checkEnum(lua_State* L, int index) {
  const EnumDesc* desc = toEnum(L, index);
  if (!desc) luaL_typeerror(L, index, "Enum");
  return desc;
}

const EnumItemDesc* checkItem(lua_State* L, int index) {
  const EnumItemDesc* item = toEnumItem(L, index);
  if (!item) luaL_typeerror(L, index, "EnumItem");
  return item;
}

// -- Enums (the global Enum) -----------------------------------------------------------

int enumsGetEnums(lua_State* L) {
  const auto& list = allEnums();
  lua_createtable(L, static_cast<int>(list.size()), 0);
  int i = 1;
  for (const EnumDesc* desc : list) {
    pushEnum(L, desc);
    lua_rawseti(L, -2, i++);
  }
  return 1;
}

int enumsIndex(lua_State* L) {
  size_t len = 0;
  luaL_checklstring(L, 2, &len);
  lua_settop(L, 2);
  pushCache(L);  // at 3
  if (rawLookup(L, 3, 2)) return 1;
  const std::string_view key = checkText(L, 2);
  if (const EnumDesc* desc = findEnum(key)) {
    pushEnum(L, desc);
    if (key.size() == len) {
      lua_pushvalue(L, 2);
      lua_pushvalue(L, -2);
      (lua_rawset)(L, 3);
    }
    return 1;
  }
  if (key == "GetEnums") {
    lua_pushcfunction(L, guard<enumsGetEnums>, "GetEnums");
    return 1;
  }
  luaL_error(L, "%.*s is not a valid member of \"Enum\"", static_cast<int>(key.size()),
             key.data());
}

int enumsTostring(lua_State* L) {
  lua_pushliteral(L, "Enums");
  return 1;
}

// -- Enum (one enum type) --------------------------------------------------------------

int enumGetEnumItems(lua_State* L) {
  const EnumDesc* desc = checkEnum(L, 1);
  lua_createtable(L, static_cast<int>(desc->items.size()), 0);
  int i = 1;
  for (const auto& item : desc->items) {
    pushEnumItem(L, item.get());
    lua_rawseti(L, -2, i++);
  }
  return 1;
}

int enumFromName(lua_State* L) {
  const EnumDesc* desc = checkEnum(L, 1);
  pushEnumItem(L, itemNamed(*desc, checkText(L, 2)));
  return 1;
}

int enumFromValue(lua_State* L) {
  const EnumDesc* desc = checkEnum(L, 1);
  // NaN, infinities and values outside 32 bits match no item rather than a clamped one.
  int32_t value = 0;
  const bool exact = toInt32Exact(luaL_checknumber(L, 2), value);
  pushEnumItem(L, exact ? desc->itemByValue(value) : nullptr);
  return 1;
}

struct Method {
  const char* name;
  lua_CFunction function;
};

constexpr Method enumMethods[] = {
    {"GetEnumItems", guard<enumGetEnumItems>},
    {"FromName", guard<enumFromName>},
    {"FromValue", guard<enumFromValue>},
};

int enumIndex(lua_State* L) {
  const EnumDesc* desc = checkEnum(L, 1);
  size_t len = 0;
  luaL_checklstring(L, 2, &len);
  lua_settop(L, 2);
  pushCache(L);  // at 3
  if (rawLookup(L, 3, 1)) {
    if (rawLookup(L, 4, 2)) return 1;
  } else {
    lua_createtable(L, 0, 0);
    lua_pushvalue(L, 1);
    lua_pushvalue(L, -2);
    (lua_rawset)(L, 3);
  }
  // The type's name table is at 4.
  const std::string_view key = checkText(L, 2);
  if (const EnumItemDesc* item = itemNamed(*desc, key)) {
    pushEnumItem(L, item);
    if (key.size() == len) {
      lua_pushvalue(L, 2);
      lua_pushvalue(L, -2);
      (lua_rawset)(L, 4);
    }
    return 1;
  }
  for (const Method& m : enumMethods) {
    if (key == m.name) {
      lua_pushcfunction(L, m.function, m.name);
      return 1;
    }
  }
  luaL_error(L, "%.*s is not a valid member of \"Enum.%s\"", static_cast<int>(key.size()),
             key.data(), desc->name.c_str());
}

int enumNamecall(lua_State* L) {
  const char* name = lua_namecallatom(L, nullptr);
  if (name) {
    for (const Method& m : enumMethods) {
      if (std::strcmp(name, m.name) == 0) return m.function(L);
    }
  }
  luaL_error(L, "%s is not a valid member of Enum", name ? name : "?");
}

int enumTostring(lua_State* L) {
  const EnumDesc* desc = checkEnum(L, 1);
  lua_pushlstring(L, desc->name.data(), desc->name.size());
  return 1;
}

// -- EnumItem --------------------------------------------------------------------------

int itemIsA(lua_State* L) {
  const EnumItemDesc* item = checkItem(L, 1);
  lua_pushboolean(L, checkText(L, 2) == item->enumType->name);
  return 1;
}

int itemIndex(lua_State* L) {
  const EnumItemDesc* item = checkItem(L, 1);
  const std::string_view key = checkText(L, 2);
  if (key == "Name") {
    lua_pushlstring(L, item->name.data(), item->name.size());
  } else if (key == "Value") {
    lua_pushnumber(L, item->value);
  } else if (key == "EnumType") {
    pushEnum(L, item->enumType);
  } else if (key == "IsA") {
    lua_pushcfunction(L, guard<itemIsA>, "IsA");
  } else {
    luaL_error(L, "%.*s is not a valid member of \"Enum.%s.%s\"", static_cast<int>(key.size()),
               key.data(), item->enumType->name.c_str(), item->name.c_str());
  }
  return 1;
}

int itemNamecall(lua_State* L) {
  const char* name = lua_namecallatom(L, nullptr);
  if (name && std::strcmp(name, "IsA") == 0) return guard<itemIsA>(L);
  luaL_error(L, "%s is not a valid member of EnumItem", name ? name : "?");
}

int itemTostring(lua_State* L) {
  const EnumItemDesc* item = checkItem(L, 1);
  std::string text;
  text.reserve(6 + item->enumType->name.size() + item->name.size());
  text += "Enum.";
  text += item->enumType->name;
  text += '.';
  text += item->name;
  lua_pushlstring(L, text.data(), text.size());
  return 1;
}

// Pushes a metatable with its type name, the lock and the metamethods, in that order.
void pushMetatable(lua_State* L, const char* typeName, std::initializer_list<Method> methods) {
  lua_createtable(L, 0, 5);
  lua_pushstring(L, typeName);
  lua_setfield(L, -2, "__type");
  lua_pushstring(L, lockedText);
  lua_setfield(L, -2, "__metatable");
  for (const Method& m : methods) {
    lua_pushcfunction(L, m.function, m.name);
    lua_setfield(L, -2, m.name);
  }
}

}  // namespace

void registerEnumMetatables(lua_State* L) {
  pushMetatable(L, "Enums",
                {{"__index", guard<enumsIndex>}, {"__tostring", guard<enumsTostring>}});
  installUserdataType(L, tagOf(UserdataTag::Enums), nullptr);
  pushMetatable(L, "Enum",
                {{"__index", guard<enumIndex>},
                 {"__namecall", guard<enumNamecall>},
                 {"__tostring", guard<enumTostring>}});
  installUserdataType(L, tagOf(UserdataTag::Enum), nullptr);
  pushMetatable(L, "EnumItem",
                {{"__index", guard<itemIndex>},
                 {"__namecall", guard<itemNamecall>},
                 {"__tostring", guard<itemTostring>}});
  installUserdataType(L, tagOf(UserdataTag::EnumItem), nullptr);

  void* payload = lua_newuserdatatagged(L, 1, tagOf(UserdataTag::Enums));
  *static_cast<unsigned char*>(payload) = 0;
  lua_setfield(L, LUA_GLOBALSINDEX, "Enum");
}

void pushEnum(lua_State* L, const EnumDesc* desc) {
  if (!desc) {
    lua_pushnil(L);
    return;
  }
  pushCache(L);
  lua_pushlightuserdata(L, const_cast<EnumDesc*>(desc));
  (lua_rawget)(L, -2);
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    void* p = lua_newuserdatatagged(L, sizeof desc, tagOf(UserdataTag::Enum));
    std::memcpy(p, &desc, sizeof desc);
    lua_pushlightuserdata(L, const_cast<EnumDesc*>(desc));
    lua_pushvalue(L, -2);
    (lua_rawset)(L, -4);
  }
  lua_remove(L, -2);
}

const EnumDesc* toEnum(lua_State* L, int index) noexcept {
  const auto* held =
      static_cast<const EnumDesc* const*>(lua_touserdatatagged(L, index, tagOf(UserdataTag::Enum)));
  return held ? *held : nullptr;
}

void resetEnumCache() noexcept { enumCacheRef = -1; }

}  // namespace vorn::lua

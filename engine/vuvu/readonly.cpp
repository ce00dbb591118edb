// Read-only tables and the table functions that must respect them.
//
// A read-only table keeps its identity but hands its contents to a hidden store
// table; its own metatable then reads from the store and refuses every write, so
// writes to existing keys are caught as well as new ones. Everything that reads a
// table raw (next, pairs, ipairs, rawget, #, the table library) reads the store, which
// none of them hands out.
#include "vuvu/internal.h"

#include <cmath>
#include <cstring>
#include <string>

namespace vorn::vuvu {

namespace {

// Keys kept in the table itself as well, so that a read-only table still works as a metatable.
constexpr const char* kMetaKeys[] = {"__index", "__newindex", "__call",   "__concat", "__unm",  "__add",
                                     "__sub",   "__mul",      "__div",    "__idiv",   "__mod",  "__pow",
                                     "__tostring", "__metatable", "__eq", "__lt",     "__le",   "__mode",
                                     "__len",   "__iter",     "__namecall", "__type", "__gc"};

// The largest buffer kept for the next call of a text-building library function.
constexpr size_t kKeptText = size_t(1) << 20;

int refuseWrite(lua_State* L) { readOnlyError(L); }

// __index of a read-only table whose own metatable had an __index function: calls it with the table.
int forwardIndex(lua_State* L) {
  checkCStack(L);
  lua_pushvalue(L, lua_upvalueindex(2));
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_pushvalue(L, 2);
  lua_call(L, 2, 1);
  return 1;
}

bool isReadOnlyTable(lua_State* L, int idx) {
  if (!pushReadOnlyStore(L, idx)) return false;
  lua_pop(L, 1);
  return true;
}

int checkTable(lua_State* L, int narg) {
  if (lua_type(L, narg) != LUA_TTABLE) luaL_typeerrorL(L, narg, "table");
  return narg;
}

// Replaces a read-only table at narg with its store (for reading functions).
void useStore(lua_State* L, int narg) {
  if (lua_type(L, narg) == LUA_TTABLE && pushReadOnlyStore(L, narg)) lua_replace(L, narg);
}

// pairs and ipairs of anything but a table: their Lua forms take tables themselves.
int pairsOfNonTable(lua_State* L) { luaL_typeerrorL(L, 1, "table"); }

int baseNext(lua_State* L) {
  checkTable(L, 1);
  lua_settop(L, 2);
  useStore(L, 1);
  if ((lua_next)(L, 1)) return 2;
  lua_pushnil(L);
  return 1;
}

int baseRawget(lua_State* L) {
  checkTable(L, 1);
  vuvu_checkany(L, 2);
  lua_settop(L, 2);
  useStore(L, 1);
  (lua_rawget)(L, 1);
  return 1;
}

int baseRawset(lua_State* L) {
  checkTable(L, 1);
  vuvu_checkany(L, 2);
  vuvu_checkany(L, 3);
  if (isReadOnlyTable(L, 1)) readOnlyError(L);
  checkTableKey(L, 2);
  lua_settop(L, 3);
  (lua_rawset)(L, 1);
  return 1;
}

int baseRawlen(lua_State* L) {
  int t = lua_type(L, 1);
  if (t != LUA_TTABLE && t != LUA_TSTRING) luaL_argerrorL(L, 1, "table or string expected");
  lua_pushinteger(L, lua_Integer(vuvu_objlen(L, 1)));
  return 1;
}

int baseGetmetatable(lua_State* L) {
  vuvu_checkany(L, 1);
  if (!lua_getmetatable(L, 1)) {
    lua_pushnil(L);
    return 1;
  }
  lua_pushlightuserdata(L, &kReadOnlyKey);
  (lua_rawget)(L, -2);
  bool ro = !lua_isnil(L, -1);
  lua_pop(L, 1);
  if (ro) {
    lua_pushlightuserdata(L, &kUserMetaKey);
    (lua_rawget)(L, -2);
    if (lua_isnil(L, -1)) return 1;
    lua_remove(L, -2);
  }
  lua_pushliteral(L, "__metatable");
  (lua_rawget)(L, -2);
  if (lua_isnil(L, -1)) lua_pop(L, 1);
  return 1;
}

int baseSetmetatable(lua_State* L) {
  checkTable(L, 1);
  int t = lua_type(L, 2);
  if (t != LUA_TNIL && t != LUA_TTABLE) luaL_typeerrorL(L, 2, "nil or table");
  if (isReadOnlyTable(L, 1)) readOnlyError(L);
  if (lua_getmetatable(L, 1)) {
    lua_pushliteral(L, "__metatable");
    (lua_rawget)(L, -2);
    if (!lua_isnil(L, -1)) luaL_errorL(L, "cannot change a protected metatable");
    lua_pop(L, 2);
  }
  lua_settop(L, 2);
  lua_setmetatable(L, 1);
  return 1;
}

int tableUnpack(lua_State* L) {
  checkTable(L, 1);
  useStore(L, 1);
  int i = vuvu_optinteger(L, 2, 1);
  int e = lua_isnoneornil(L, 3) ? int((lua_objlen)(L, 1)) : vuvu_checkinteger(L, 3);
  if (i > e) return 0;
  long long n = static_cast<long long>(e) - i + 1;
  if (n >= 8000000 || !lua_checkstack(L, int(n))) luaL_errorL(L, "too many results to unpack");
  for (int k = i;; ++k) {
    (lua_rawgeti)(L, 1, k);
    if (k == e) break;
  }
  return int(n);
}

// table.concat with the Vuvu text of numbers. The text is gathered in the state's kept
// buffer and interned once (a Lua buffer interns every full block and joins them again; a
// fresh buffer of a large text is fresh pages to fault in on every call).
int tableConcat(lua_State* L) {
  checkTable(L, 1);
  size_t seplen;
  const char* sep = vuvu_optlstring(L, 2, "", &seplen);
  useStore(L, 1);
  int i = vuvu_optinteger(L, 3, 1);
  int last = lua_isnoneornil(L, 4) ? int((lua_objlen)(L, 1)) : vuvu_checkinteger(L, 4);
  StateData& sd = state(L);
  const size_t limit = size_t(sd.memoryLimit);
  std::string& out = sd.text;
  out.clear();
  struct Trim {  // also when an error leaves
    std::string& text;
    ~Trim() {
      if (text.capacity() > kKeptText) std::string().swap(text);
    }
  } trim{out};
  // The text becomes a script string: it may not outgrow the script memory budget.
  const auto put = [&](const char* s, size_t n) {
    if (n > limit - out.size()) luaL_errorL(L, "not enough memory");
    out.append(s, n);
  };
  // Values are fetched a batch at a time: one stack reset per batch instead of per value.
  constexpr int kBatch = 32;
  luaL_checkstack(L, kBatch, "table too large");
  const int base = lua_gettop(L);
  for (long long k = i; k <= last;) {
    const int n = int(last - k + 1 < kBatch ? last - k + 1 : kBatch);
    for (int j = 0; j < n; ++j) (lua_rawgeti)(L, 1, int(k + j));
    for (int j = 1; j <= n; ++j, ++k) {
      const int t = lua_type(L, base + j);
      if (t == LUA_TSTRING) {
        size_t len;
        const char* s = (lua_tolstring)(L, base + j, &len);
        put(s, len);
      } else if (t == LUA_TNUMBER) {
        char buf[40];
        put(buf, vuvu_formatnumber(lua_tonumber(L, base + j), buf));
      } else {
        luaL_errorL(L, "invalid value (at index %lld) in table for 'concat'", k);
      }
      if (k != last) put(sep, seplen);
    }
    lua_settop(L, base);
  }
  lua_pushlstring(L, out.data(), out.size());
  return 1;
}

int tablePack(lua_State* L) {
  int n = lua_gettop(L);
  lua_createtable(L, n, 1);
  lua_insert(L, 1);
  for (int i = n; i >= 1; --i) (lua_rawseti)(L, 1, i);
  lua_pushinteger(L, n);
  lua_setfield(L, 1, "n");
  return 1;
}

int tableFind(lua_State* L) {
  checkTable(L, 1);
  vuvu_checkany(L, 2);
  int init = vuvu_optinteger(L, 3, 1);
  if (init < 1) luaL_argerrorL(L, 3, "index out of range");
  useStore(L, 1);
  for (int i = init;; ++i) {
    (lua_rawgeti)(L, 1, i);
    if (lua_isnil(L, -1)) return 1;
    if (lua_rawequal(L, -1, 2)) {
      lua_pushinteger(L, i);
      return 1;
    }
    lua_pop(L, 1);
  }
}

int tableClear(lua_State* L) {
  checkTable(L, 1);
  if (isReadOnlyTable(L, 1)) readOnlyError(L);
  lua_pushnil(L);
  while ((lua_next)(L, 1)) {
    lua_pop(L, 1);
    lua_pushvalue(L, -1);
    lua_pushnil(L);
    (lua_rawset)(L, 1);
  }
  return 0;
}

int tableCreate(lua_State* L) {
  int n = vuvu_checkinteger(L, 1);
  if (n < 0) luaL_argerrorL(L, 1, "size out of range");
  if (n > (1 << 26)) luaL_errorL(L, "table overflow");
  const bool fill = !lua_isnoneornil(L, 2);  // read before the new table takes slot 2
  lua_createtable(L, n, 0);
  if (fill)
    for (int i = 1; i <= n; ++i) {
      lua_pushvalue(L, 2);
      (lua_rawseti)(L, -2, i);
    }
  return 1;
}

int tableFreeze(lua_State* L) {
  checkTable(L, 1);
  if (!isReadOnlyTable(L, 1) && lua_getmetatable(L, 1)) {
    lua_pushliteral(L, "__metatable");
    (lua_rawget)(L, -2);
    if (!lua_isnil(L, -1)) luaL_argerrorL(L, 1, "table has a protected metatable");
    lua_pop(L, 2);
  }
  lua_setreadonly(L, 1, 1);
  lua_settop(L, 1);
  return 1;
}

int tableIsfrozen(lua_State* L) {
  checkTable(L, 1);
  lua_pushboolean(L, lua_getreadonly(L, 1));
  return 1;
}

int tableClone(lua_State* L) {
  checkTable(L, 1);
  if (lua_getmetatable(L, 1)) {
    lua_pushliteral(L, "__metatable");
    (lua_rawget)(L, -2);
    bool locked = !lua_isnil(L, -1);
    lua_pop(L, 2);
    if (locked && !isReadOnlyTable(L, 1)) luaL_argerrorL(L, 1, "table has a protected metatable");
  }
  lua_settop(L, 1);
  bool ro = pushReadOnlyStore(L, 1);
  int src = ro ? 2 : 1;
  lua_newtable(L);
  int dst = lua_gettop(L);
  lua_pushnil(L);
  while ((lua_next)(L, src)) {
    lua_pushvalue(L, -2);
    lua_insert(L, -2);
    (lua_rawset)(L, dst);
  }
  // The clone gets the table's own metatable, never the read-only machinery.
  if (lua_getmetatable(L, 1)) {
    if (ro) {
      lua_pushlightuserdata(L, &kUserMetaKey);
      (lua_rawget)(L, -2);
      lua_remove(L, -2);
    }
    if (lua_istable(L, -1)) lua_setmetatable(L, dst);
    else lua_pop(L, 1);
  }
  lua_pushvalue(L, dst);
  return 1;
}

int tableMove(lua_State* L) {
  checkTable(L, 1);
  int f = vuvu_checkinteger(L, 2);
  int e = vuvu_checkinteger(L, 3);
  int t = vuvu_checkinteger(L, 4);
  int dst = lua_isnoneornil(L, 5) ? 1 : checkTable(L, 5);
  if (isReadOnlyTable(L, dst)) readOnlyError(L);
  lua_settop(L, 5);
  lua_pushvalue(L, dst);
  bool sameTable = lua_rawequal(L, 1, 6);
  useStore(L, 1);
  if (e >= f) {
    if (!(f > 0 || e < INT32_MAX + f)) luaL_argerrorL(L, 3, "too many elements to move");
    if (t > INT32_MAX - (e - f)) luaL_argerrorL(L, 4, "destination wrap around");
    if (t > e || t <= f || !sameTable) {
      for (int i = 0; i <= e - f; ++i) {
        if ((i & 0xFFFF) == 0xFFFF) checkTimeBudget(L);  // a move of 2^31 slots is not a frame's work
        (lua_rawgeti)(L, 1, f + i);
        (lua_rawseti)(L, 6, t + i);
      }
    } else {
      for (int i = e - f; i >= 0; --i) {
        if ((i & 0xFFFF) == 0xFFFF) checkTimeBudget(L);
        (lua_rawgeti)(L, 1, f + i);
        (lua_rawseti)(L, 6, t + i);
      }
    }
  }
  lua_pushvalue(L, 6);
  return 1;
}

}  // namespace

void readOnlyError(lua_State* L) { luaL_errorL(L, "attempt to modify a readonly table"); }

void checkTableKey(lua_State* L, int idx) {
  if (lua_isnil(L, idx)) luaL_errorL(L, "table index is nil");
  if (lua_type(L, idx) == LUA_TNUMBER && std::isnan(lua_tonumber(L, idx))) luaL_errorL(L, "table index is NaN");
}

bool pushReadOnlyStore(lua_State* L, int idx) {
  if (!lua_getmetatable(L, idx)) return false;
  lua_pushlightuserdata(L, &kReadOnlyKey);
  (lua_rawget)(L, -2);
  if (lua_isnil(L, -1)) {
    lua_pop(L, 2);
    return false;
  }
  lua_remove(L, -2);
  return true;
}

namespace {

// pairs, ipairs, next, rawget, rawset and getmetatable of a table, in Lua: compiled code runs
// them in place, where the call of a C function ended the trace (at the start of every loop
// over a table: a loop of four entries took 2.8 times raw LuaJIT's; rawget and getmetatable in
// a loop 12 to 16 times). Anything else goes to the C function, which words the error.
constexpr const char kIterationSource[] = R"LUA(
local aux, next, cpairs, cipairs, cnext, crawget, crawset, cgetmt, cunpack, type, select, getmt, rawget, rawset, ROKEY,
  unpack = ...
-- The metatable of a read-only table holds its store and never a __metatable field, so
-- LuaJIT's getmetatable, which compiled code reads in place, gives it as it is.
local function store(t)
  local mt = getmt(t)
  if type(mt) ~= "table" then return nil end
  return rawget(mt, ROKEY)
end
-- What reading the table raw reads: a read-only table's store.
local function contents(t) return store(t) or t end
-- A store never leaves this chunk: a script holding one could rewrite a library for every
-- script. A read-only table is iterated with steps that take the table and read its store.
local function nextOf(...)
  local t, k = ...
  if type(t) == "table" then return next(contents(t), k) end
  return cnext(...)
end
local function ipairsStep(t, i) return aux(contents(t), i) end
return function(...)
  local t = ...
  if type(t) == "table" then
    -- The VM's next for any other table: LuaJIT compiles loops over it specially.
    if store(t) == nil then return next, t, nil end
    return nextOf, t, nil
  end
  return cpairs(...)
end, function(...)
  local t = ...
  if type(t) == "table" then
    if store(t) == nil then return aux, t, 0 end
    return ipairsStep, t, 0
  end
  return cipairs(...)
end, nextOf, function(...)
  local t, k = ...
  if type(t) == "table" and select("#", ...) >= 2 then return rawget(contents(t), k) end
  return crawget(...)
end, function(...)
  local t, k, v = ...
  if type(t) == "table" and k ~= nil and k == k and select("#", ...) >= 3 and store(t) == nil then
    return rawset(t, k, v)
  end
  return crawset(...)
end, function(...)
  local x = ...
  local mt = getmt(x)
  if mt == nil then
    if select("#", ...) ~= 0 then return nil end
  elseif type(mt) ~= "table" or rawget(mt, ROKEY) == nil then
    return mt
  end
  return cgetmt(...)
end, function(...)
  -- LuaJIT's own for a range it takes as the language does: bounds of 32 bits (both truncate
  -- the same), and a range well within the limit of about 8000 values, which the two count apart.
  local t, i, j = ...
  if type(t) == "table" then
    t = contents(t)
    if i == nil then i = 1 end
    if j == nil then j = #t end
    if type(i) == "number" and type(j) == "number" and i >= -2147483648 and i <= 2147483647
        and j >= -2147483648 and j <= 2147483647 and j - i < 7900 then
      return unpack(t, i, j)
    end
  end
  return cunpack(...)
end
)LUA";

}  // namespace

// Installs the read-aware base functions and the table library additions.
void openReadOnlyLibs(lua_State* L, int originals) {
  originals = absIndex(L, originals);
  if (luaL_loadbuffer(L, kIterationSource, sizeof kIterationSource - 1, kHiddenChunk) != 0) lua_error(L);
  lua_getglobal(L, "ipairs");
  lua_newtable(L);
  lua_call(L, 1, 1);  // the real ipairs iterator
  lua_getglobal(L, "next");  // the real next
  pushNamed(L, pairsOfNonTable, "pairs");
  pushNamed(L, pairsOfNonTable, "ipairs");
  pushNamed(L, baseNext, "next");
  pushNamed(L, baseRawget, "rawget");
  pushNamed(L, baseRawset, "rawset");
  pushNamed(L, baseGetmetatable, "getmetatable");
  pushNamed(L, tableUnpack, "unpack");
  lua_getfield(L, originals, "type");
  lua_getglobal(L, "select");
  lua_getfield(L, originals, "fastgetmetatable");
  lua_getfield(L, originals, "rawget");
  lua_getglobal(L, "rawset");
  lua_pushlightuserdata(L, &kReadOnlyKey);
  lua_getglobal(L, "unpack");  // the VM's own
  lua_call(L, 16, 7);
  lua_getglobal(L, "table");
  lua_pushvalue(L, -2);
  lua_setfield(L, -2, "unpack");
  lua_pop(L, 1);
  for (const char* name : {"unpack", "getmetatable", "rawset", "rawget", "next", "ipairs", "pairs"}) lua_setglobal(L, name);
  struct Entry {
    const char* name;
    lua_CFunction fn;
  };
  for (Entry e : {Entry{"rawlen", baseRawlen}, Entry{"setmetatable", baseSetmetatable}}) {
    pushNamed(L, e.fn, e.name);
    lua_setglobal(L, e.name);
  }
  lua_getglobal(L, "table");
  int table = lua_gettop(L);
  for (Entry e : {Entry{"concat", budgeted<tableConcat>}, Entry{"pack", tablePack}, Entry{"find", budgeted<tableFind>},
                  Entry{"clear", budgeted<tableClear>}, Entry{"create", budgeted<tableCreate>},
                  Entry{"freeze", tableFreeze}, Entry{"isfrozen", tableIsfrozen}, Entry{"clone", budgeted<tableClone>},
                  Entry{"move", tableMove}}) {
    pushNamed(L, e.fn, e.name);
    lua_setfield(L, table, e.name);
  }
  lua_pop(L, 1);
}

}  // namespace vorn::vuvu

using namespace vorn::vuvu;

int lua_getreadonly(lua_State* L, int idx) {
  return lua_type(L, idx) == LUA_TTABLE && isReadOnlyTable(L, idx);
}

void lua_setreadonly(lua_State* L, int idx, int enabled) {
  idx = absIndex(L, idx);
  if (lua_type(L, idx) != LUA_TTABLE) return;
  lua_pushvalue(L, idx);  // works for pseudo-indices too
  int t = lua_gettop(L);
  bool ro = pushReadOnlyStore(L, t);
  if (bool(enabled) == ro) {
    lua_settop(L, t - 1);
    return;
  }
  if (enabled) {
    lua_createtable(L, int((lua_objlen)(L, t)), 0);
    int store = lua_gettop(L);
    lua_pushnil(L);
    while ((lua_next)(L, t)) {
      lua_pushvalue(L, -2);
      lua_insert(L, -2);
      (lua_rawset)(L, store);
      lua_pushvalue(L, -1);
      lua_pushnil(L);
      (lua_rawset)(L, t);
    }
    lua_createtable(L, 0, 8);
    int meta = lua_gettop(L);
    if (lua_getmetatable(L, t)) {
      int user = lua_gettop(L);
      lua_pushnil(L);
      while ((lua_next)(L, user)) {  // the user's metamethods keep working
        if (lua_type(L, -2) == LUA_TSTRING && !std::strcmp(lua_tostring(L, -2), "__metatable")) {
          lua_pop(L, 1);  // getmetatable answers from the user's metatable itself
          continue;
        }
        lua_pushvalue(L, -2);
        lua_insert(L, -2);
        (lua_rawset)(L, meta);
      }
      lua_pushlightuserdata(L, &kUserMetaKey);
      lua_pushvalue(L, user);
      (lua_rawset)(L, meta);
      lua_pushliteral(L, "__index");
      (lua_rawget)(L, user);
      if (!lua_isnil(L, -1)) {
        lua_createtable(L, 0, 1);
        if (lua_isfunction(L, -2)) {
          lua_pushvalue(L, t);
          lua_pushvalue(L, -3);
          pushNamed(L, forwardIndex, "__index", 2);
        } else {
          lua_pushvalue(L, -2);
        }
        lua_setfield(L, -2, "__index");
        lua_setmetatable(L, store);
      }
      lua_settop(L, meta);
    }
    lua_pushlightuserdata(L, &kReadOnlyKey);
    lua_pushvalue(L, store);
    (lua_rawset)(L, meta);
    lua_pushvalue(L, store);
    lua_setfield(L, meta, "__index");
    lua_pushcfunction(L, refuseWrite);
    lua_setfield(L, meta, "__newindex");
    for (const char* key : kMetaKeys) {
      lua_pushstring(L, key);
      lua_pushvalue(L, -1);
      (lua_rawget)(L, store);  // raw: the store's own __index must not run here
      if (lua_isnil(L, -1)) {
        lua_pop(L, 2);
        continue;
      }
      (lua_rawset)(L, t);
    }
    lua_pushvalue(L, meta);
    lua_setmetatable(L, t);
  } else {
    forgetAllImports(L);
    int store = lua_gettop(L);
    lua_getmetatable(L, t);
    lua_pushlightuserdata(L, &kUserMetaKey);
    (lua_rawget)(L, -2);
    int user = lua_gettop(L);
    lua_pushnil(L);
    lua_setmetatable(L, t);
    for (const char* key : kMetaKeys) {
      lua_pushstring(L, key);
      lua_pushnil(L);
      (lua_rawset)(L, t);
    }
    lua_pushnil(L);
    while ((lua_next)(L, store)) {
      lua_pushvalue(L, -2);
      lua_insert(L, -2);
      (lua_rawset)(L, t);
    }
    // Script globals read the store directly (see luaL_sandboxthread): the emptied store
    // now reads the table, so they see every later change.
    lua_pushnil(L);
    while ((lua_next)(L, store)) {
      lua_pop(L, 1);
      lua_pushvalue(L, -1);
      lua_pushnil(L);
      (lua_rawset)(L, store);
    }
    lua_createtable(L, 0, 1);
    lua_pushvalue(L, t);
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, store);
    if (lua_istable(L, user)) {
      lua_pushvalue(L, user);
      lua_setmetatable(L, t);
    }
  }
  lua_settop(L, t - 1);
}

// ---- raw access that sees through read-only tables ----

int vuvu_next(lua_State* L, int idx) {
  idx = absIndex(L, idx);
  if (!pushReadOnlyStore(L, idx)) return (lua_next)(L, idx);
  lua_insert(L, -2);  // store below the key
  int more = (lua_next)(L, -2);
  lua_remove(L, more ? -3 : -1);
  return more;
}

size_t vuvu_objlen(lua_State* L, int idx) {
  if (lua_type(L, idx) != LUA_TTABLE || !pushReadOnlyStore(L, idx)) return (lua_objlen)(L, idx);
  size_t n = (lua_objlen)(L, -1);
  lua_pop(L, 1);
  return n;
}

void vuvu_rawget(lua_State* L, int idx) {
  idx = absIndex(L, idx);
  if (idx == LUA_REGISTRYINDEX || !pushReadOnlyStore(L, idx)) return (lua_rawget)(L, idx);
  lua_insert(L, -2);
  (lua_rawget)(L, -2);
  lua_remove(L, -2);
}

void vuvu_rawgeti(lua_State* L, int idx, int n) {
  if (idx == LUA_REGISTRYINDEX) {
    if (n > 0) (lua_rawgeti)(L, idx, n);
    else lua_pushnil(L);  // slot 0 is the reference free list, never a value
    return;
  }
  idx = absIndex(L, idx);
  if (!pushReadOnlyStore(L, idx)) return (lua_rawgeti)(L, idx, n);
  (lua_rawgeti)(L, -1, n);
  lua_remove(L, -2);
}

void vuvu_rawset(lua_State* L, int idx) {
  idx = absIndex(L, idx);
  if (idx != LUA_REGISTRYINDEX && pushReadOnlyStore(L, idx)) readOnlyError(L);
  (lua_rawset)(L, idx);
}

void vuvu_rawseti(lua_State* L, int idx, int n) {
  idx = absIndex(L, idx);
  if (idx != LUA_REGISTRYINDEX && pushReadOnlyStore(L, idx)) readOnlyError(L);
  (lua_rawseti)(L, idx, n);
}

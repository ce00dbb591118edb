// Read-only and frozen tables: every write refused with one error, reads unchanged.
#include "vuvu/vuvu_fixture.h"

namespace vorn::vuvu::test {
namespace {

class ReadOnly : public VuvuTest {};

// Each write runs against a fresh read-only table t = {1, 2, 3, x = 1}; afterwards t must be unchanged.
TEST_F(ReadOnly, EveryWriteIsRefusedAndChangesNothing) {
  const char* writes[] = {
      "t.x = 2",
      "t.y = 1",
      "t[1] = 9",
      "t[4] = 4",
      "rawset(t, 'x', 5)",
      "rawset(t, 'new', 5)",
      "table.insert(t, 4)",
      "table.insert(t, 1, 0)",
      "table.remove(t)",
      "table.sort(t, function(a, b) return a > b end)",
      "table.clear(t)",
      "table.move({7, 8}, 1, 2, 1, t)",
      "setmetatable(t, {})",
      "t.__index = 1",
  };
  for (const char* write : writes) {
    Outcome r = run(std::string("local t = table.freeze({1, 2, 3, x = 1})\n"
                                "local ok, err = pcall(function() ") +
                    write +
                    " end)\n"
                    "local same = t.x == 1 and t[1] == 1 and t[2] == 2 and t[3] == 3 and t[4] == nil and t.y == nil"
                    " and t.new == nil and getmetatable(t) == nil and rawget(t, '__index') == nil\n"
                    "if ok then error('write succeeded') end\n"
                    "if not same then error('table changed') end\n"
                    "error(err, 0)");
    EXPECT_EQ(r.error, "Script:2: attempt to modify a readonly table") << write;
  }
}

TEST_F(ReadOnly, ReadsBehaveAsForAPlainTable) {
  EXPECT_EQ(eval("local t = {10, 20, 30, x = 'a'}\n"
                 "local same = table.freeze(t) == t\n"
                 "local n = 0\n"
                 "for k, v in pairs(t) do n = n + 1 end\n"
                 "local s = ''\n"
                 "for i, v in ipairs(t) do s = s .. v .. ',' end\n"
                 "local k1 = next(t)\n"
                 "local parts = {tostring(same), n, s, __vuvu_len(t), rawget(t, 'x'), t.x,"
                 " table.concat(t, '-'), select('#', unpack(t)), table.find(t, 30), tostring(k1 ~= nil),"
                 " tostring(table.isfrozen(t)), tostring(table.isfrozen(table.clone(t))), rawlen(t),"
                 " tostring(rawequal(t, t))}\n"
                 "local out = ''\n"
                 "for i = 1, #parts do out = out .. tostring(parts[i]) .. ' ' end\n"
                 "return out"),
            "true 4 10,20,30, 3 a a 10-20-30 3 3 true true false 3 true ");
  EXPECT_EQ(eval("local t = table.freeze({1, 2})\n"
                 "local n = 0\n"
                 "for k, v in __vuvu_iter(t) do n = n + v end\n"
                 "return tostring(n)"),
            "3");
}

// Every form of loop lists a library's and a frozen table's contents, in compiled loops too, and
// in a function that iterates plain and read-only tables in turn.
TEST_F(ReadOnly, EveryLoopFormListsTheContents) {
  sandbox();
  int entries = 0;  // of math, as the C interface sees them
  lua_getglobal(L, "math");
  for (lua_pushnil(L); lua_next(L, -2); lua_pop(L, 1)) ++entries;
  lua_pop(L, 1);
  ASSERT_GT(entries, 20);
  const struct {
    const char* loop;  // counts the entries of t in n; ok stays true while each value is t's
    bool arrayOnly;
  } cases[] = {
      {"for k, v in pairs(t) do n += 1; ok = ok and t[k] == v end", false},
      {"for k, v in t do n += 1; ok = ok and t[k] == v end", false},
      {"for k, v in next, t do n += 1; ok = ok and t[k] == v end", false},
      {"local k, v = next(t)\nwhile k ~= nil do n += 1; ok = ok and t[k] == v; k, v = next(t, k) end", false},
      {"local f, s, c = pairs(t)\nfor k, v in f, s, c do n += 1; ok = ok and t[k] == v end", false},
      {"for i, v in ipairs(t) do n += 1; ok = ok and t[i] == v end", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.loop);
    // 150 passes over each table of {1, 2, 3, x = 4}: 3 or 4 entries a pass.
    const std::string expected = c.arrayOnly ? "900 0" : "1200 " + std::to_string(entries);
    EXPECT_EQ(evalSource(std::string("local function count(t)\nlocal n, ok = 0, true\n") + c.loop +
                         "\nreturn if ok then n else -1\nend\n"
                         "local frozen, plain, total = table.freeze({1, 2, 3, x = 4}), {1, 2, 3, x = 4}, 0\n"
                         "for i = 1, 300 do total += count(if i % 2 == 0 then frozen else plain) end\n"
                         "return total .. ' ' .. count(math)"),
              expected);
  }
}

TEST_F(ReadOnly, FrozenTableKeepsWorkingAsMetatableAndKeepsItsOwn) {
  EXPECT_EQ(eval("local Class = {}\n"
                 "Class.__index = Class\n"
                 "function Class.get(self) return self.v end\n"
                 "Class.__tostring = function() return 'obj' end\n"
                 "table.freeze(Class)\n"
                 "local o = setmetatable({v = 5}, Class)\n"
                 "local base = setmetatable({}, {__index = function(_, k) return k .. '!' end})\n"
                 "table.freeze(base)\n"
                 "return __vuvu_nc(o, 'get') .. tostring(o) .. base.hi .. tostring(getmetatable(base) ~= nil)"),
            "5objhi!true");
  // Freezing reads the table raw: an __index function is not called for the metamethod keys.
  EXPECT_EQ(eval("local calls = 0\n"
                 "local t = setmetatable({}, {__index = function(_, k) calls = calls + 1 end})\n"
                 "table.freeze(t)\n"
                 "return tostring(calls)"),
            "0");
  Outcome r = run("local t = table.freeze(setmetatable({}, {__metatable = 'locked'}))\nreturn t");
  EXPECT_EQ(r.error, "Script:1: invalid argument #1 to 'freeze' (table has a protected metatable)");
}

TEST_F(ReadOnly, CApiSeesThroughAndRefusesWrites) {
  lua_createtable(L, 2, 1);
  lua_pushnumber(L, 1);
  lua_rawseti(L, -2, 1);
  lua_pushnumber(L, 2);
  lua_rawseti(L, -2, 2);
  lua_pushstring(L, "v");
  lua_setfield(L, -2, "k");
  lua_setreadonly(L, -1, 1);
  EXPECT_TRUE(lua_getreadonly(L, -1));
  EXPECT_EQ(lua_objlen(L, -1), 2u);
  lua_rawgeti(L, -1, 2);
  EXPECT_EQ(lua_tonumber(L, -1), 2);
  lua_pop(L, 1);
  lua_pushstring(L, "k");
  lua_rawget(L, -2);
  EXPECT_STREQ(lua_tostring(L, -1), "v");
  lua_pop(L, 1);
  int count = 0;
  lua_pushnil(L);
  while (lua_next(L, -2)) {
    ++count;
    lua_pop(L, 1);
  }
  EXPECT_EQ(count, 3);
  // Writes from C raise the same error (caught here by a protected call).
  lua_pushcfunction(L, [](lua_State* L) -> int {
    lua_pushnumber(L, 3);
    lua_rawseti(L, 1, 3);
    return 0;
  }, "write");
  lua_pushvalue(L, -2);
  EXPECT_NE(lua_pcall(L, 1, 0, 0), 0);
  EXPECT_STREQ(lua_tostring(L, -1), "attempt to modify a readonly table");
  lua_pop(L, 1);
  lua_setreadonly(L, -1, 0);  // writable again, contents and metatable restored
  EXPECT_FALSE(lua_getreadonly(L, -1));
  EXPECT_FALSE(lua_getmetatable(L, -1));
  lua_pushnumber(L, 3);
  lua_rawseti(L, -2, 3);
  EXPECT_EQ(lua_objlen(L, -1), 3u);
  lua_getfield(L, -1, "k");
  EXPECT_STREQ(lua_tostring(L, -1), "v");
}

TEST_F(ReadOnly, GlobalsAndLibrariesAfterSandbox) {
  sandbox();
  Outcome r = run("math.floor = nil");
  EXPECT_EQ(r.error, "Script:1: attempt to modify a readonly table");
  r = run("string.myfunc = print");
  EXPECT_EQ(r.error, "Script:1: attempt to modify a readonly table");
  // Reading a missing field of a library is plain nil; script globals stay writable.
  EXPECT_EQ(eval("x = 5; return tostring(math.foo) .. x .. tostring(getmetatable(math))"), "nil5nil");
  // The runtime's step: globals made writable, _G replaced, read-only again.
  lua_getglobal(L, "_G");
  EXPECT_TRUE(lua_istable(L, -1));
  EXPECT_FALSE(lua_getreadonly(L, -1));
  EXPECT_TRUE(lua_getreadonly(L, LUA_GLOBALSINDEX));
}

}  // namespace
}  // namespace vorn::vuvu::test

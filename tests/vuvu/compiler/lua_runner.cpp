/*
 * Translates a Vuvu program, runs it in a fresh LuaJIT state and collects what it prints. The
 * translated chunk is called with the helpers that a plain-Lua prelude returns, and gives back the
 * function that is the program itself. The flags of the result are set stage by stage, so the
 * first one still false tells where a run stopped, with the message in `error`. Each call opens
 * and closes its own state, so runs share no globals.
 */
#include "lua_runner.h"

#include <lua.hpp>

#include <cstdio>

#include "vuvu/compiler/compile.h"

namespace vorn::vuvu::testing {
namespace {

// Plain-Lua helpers with the meanings the VM layer gives them.
constexpr const char* kPrelude = R"(
local function nc(o, k, ...)
  local f = o[k]
  if f == nil then error("method '" .. k .. "' missing", 2) end
  return f(o, ...)
end
-- Fixed-arity forms drop what lies past their arguments, as the runtime's do.
local function nc0(o, k) return nc(o, k) end
local function nc1(o, k, a) return nc(o, k, a) end
local function nc2(o, k, a, b) return nc(o, k, a, b) end
local function nc3(o, k, a, b, c) return nc(o, k, a, b, c) end
local function mf(o, k)
  local f = o[k]
  if f == nil then error("method '" .. k .. "' missing", 2) end
  return f
end
local function idiv(a, b) return math.floor(a / b) end
local function iter(a, ...)
  if type(a) == "table" then
    local mt = getmetatable(a)
    if not (mt and mt.__call) then return next, a end
  end
  return a, ...
end
local function len(x) return #x end
local function cs(x) if type(x) == "number" then return string.format("%.14g", x) end return x end
local function stop() error("stopped") end
-- Indexed by a callee: whether `return f(x)` keeps its frame (C functions).
local ret = setmetatable({}, {__index = function(t, f)
    local keep = type(f) ~= "function" or not pcall(string.dump, f)
    if type(f) == "function" then rawset(t, f, keep) end
    return keep
  end})
ret[1] = setmetatable  -- what compiled code compares a callee named setmetatable with
-- The flag and scratch bytes of the test of functions that return calls of themselves.
local ffi = require("ffi")
local loopbytes = ffi.new("uint8_t[16]")
local loopread = ffi.cast("uint8_t *", loopbytes)
local sf, sd = {s = 0}, {s = 0}
-- Their table, whose entry for the function-entry flag makes the loop test's copy.
-- No library stores: reads of a library's fields take the global.
local lib = {}
local helpers = {nc, idiv, iter, len, cs, tostring, ret, nc0, nc1, nc2, nc3, sf, sd, stop, function() sd.s = sf.s end,
  mf, select, loopread, loopread + 8, lib}
-- Whether a numeric for from a to b by c may run more than 16 passes (kFewPassesLocal).
function helpers.manypasses(a, b, c)
  c = c or 1
  if type(a) == "number" and type(b) == "number" and type(c) == "number" and math.abs(a) < 2^40
      and math.abs(b) < 2^40 and math.abs(c) >= 2^-10 then
    return not ((b - a) / c < 16)
  end
  return true
end
return nc, idiv, iter, len, cs, tostring, ret, nc0, nc1, nc2, nc3, sf, sd, stop, false, mf, select,
  loopread, loopread + 8, lib, helpers
)";
// Used both as the prelude's result count and as the chunk's argument count. Lua pads or cuts to
// it silently, so a value added to the prelude's return without raising it would be dropped.
constexpr int kHelpers = 21;  // the values the prelude returns, as the prologue names them

// Stands in for print: upvalue 1 points to the string written to, which must outlive the state.
// print(1, 2) appends "1\t2\n", and print() just the newline.
int capture_print(lua_State* L) {
  std::string* out = static_cast<std::string*>(lua_touserdata(L, lua_upvalueindex(1)));
  int n = lua_gettop(L);
  lua_getglobal(L, "tostring");
  for (int i = 1; i <= n; ++i) {
    // Each pass needs `tostring` on top of the stack; the pop at its end removes the converted
    // text and uncovers it again.
    lua_pushvalue(L, -1);
    lua_pushvalue(L, i);
    lua_call(L, 1, 1);
    size_t len = 0;
    // The length keeps text with zero bytes whole.
    const char* s = lua_tolstring(L, -1, &len);
    if (i > 1) *out += '\t';
    if (s) out->append(s, len);
    lua_pop(L, 1);
  }
  *out += '\n';
  return 0;
}

std::string pop_error(lua_State* L) {
  const char* s = lua_tostring(L, -1);
  // Copied before the pop, after which Lua may free the text. An error value such as a table has
  // no text and gives the placeholder.
  std::string e = s ? s : "(non-string error)";
  lua_pop(L, 1);
  return e;
}

}  // namespace

RunResult run_vuvu(std::string_view src) {
  RunResult r;
  TranslateResult t = translate(src);
  if (!t.ok) {
    char head[24];  // formatted apart: GCC 12 misreports string concatenation here (-Wrestrict)
    std::snprintf(head, sizeof head, ":%d: ", t.line);
    r.error = head;
    r.error += t.error;
    return r;
  }
  r.compiled = true;
  r.lua = t.lua;
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  lua_pushlightuserdata(L, &r.output);
  lua_pushcclosure(L, capture_print, 1);
  // Must follow luaL_openlibs, which would put the library's print back.
  lua_setglobal(L, "print");
  if (luaL_loadbuffer(L, t.lua.data(), t.lua.size(), "=t") != 0) {
    r.error = pop_error(L);
    lua_close(L);
    return r;
  }
  r.loaded = true;
  // The translated chunk already lies on the stack, below the prelude. The first call replaces the
  // prelude with its helpers, the second passes them to the chunk and leaves one function, and the
  // third runs that. A failing step skips the rest and leaves its message on top for `pop_error`.
  if (luaL_loadbuffer(L, kPrelude, std::char_traits<char>::length(kPrelude), "=prelude") != 0 ||
      lua_pcall(L, 0, kHelpers, 0) != 0 || lua_pcall(L, kHelpers, 1, 0) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
    r.error = pop_error(L);
  } else {
    r.ran = true;
  }
  lua_close(L);
  return r;
}

std::string load_lua(std::string_view lua) {
  lua_State* L = luaL_newstate();
  std::string err;
  if (luaL_loadbuffer(L, lua.data(), lua.size(), "=t") != 0) err = pop_error(L);
  lua_close(L);
  return err;
}

void expectPrints(const RunCase& c) {
  RunResult r = run_vuvu(c.src);
  // A failed run ends here, so its partial output is not compared as well.
  ASSERT_TRUE(r.ran) << r.error << "\n--- emitted ---\n" << r.lua;
  EXPECT_EQ(r.output, c.out) << r.lua;
}

}  // namespace vorn::vuvu::testing

// vuvu_load and the helpers that compiled scripts call.
#include "vuvu/internal.h"

#include <cmath>
#include <string>
#include <string_view>

namespace vorn::vuvu {

namespace {

// Registry key of the few-passes helper while the helpers are being put together.
char kManyPassesKey;


// The helpers that may call script code are Lua, so that scripts can yield through
// them; they run under the hidden chunk name, whose frames errors and tracebacks skip.
// Operators with no VM metamethod call theirs through a local named `metamethod`, which
// tells vuvu_isyieldable that the callee runs as one.
constexpr const char kHelperSource[] = R"LUA(
local type, getmt, rawget, raise, floor, next, tonumber, tostr, typeof, NCKEY, ROKEY, cocreate, coresume, err,
  fastgetmt, tablelib, rawpcall, rawxpcall, fixmsg, nextshim, STOPF, STOPD, stop, select, tinsert, rawsetmt,
  strlib, rawformat, fmtmask, rawfind, hasspecials, ffi, FMTNUM, rawconcat, ccheck, MKEY, makemethod, LOOPFLAG,
  roomfor = ...

-- The number formatter as a C function compiled code calls directly (a plain C function
-- would end the trace around every call), writing into one buffer.
local fmtbuf = ffi.new("char[40]")
local fmtcall = ffi.cast("int (*)(double, char *)", FMTNUM)
local fstring = ffi.string
local function fmtnumjit(x) return fstring(fmtbuf, fmtcall(x, fmtbuf)) end

-- fastgetmt is the base getmetatable (compiled by the JIT): it answers "no metatable"
-- fast; otherwise getmt (raw) gives the real one, whatever "__metatable" says.
local function storeOf(t)
  if fastgetmt(t) == nil then return nil end
  return rawget(getmt(t), ROKEY)
end

-- A library function whose work grows with its arguments tests the time budget once that work
-- passes BIG (as it starts where its arguments tell, else as it ends: `if #result > BIG then
-- tested() end`), so a run of such calls, written one after another
-- or reached through callbacks, meets a test between any two. The copy is the loops' test:
-- compiled code can neither hoist it nor merge two of them. Work under BIG bytes or slots
-- counts as plain code.
local BIG = 256
local function tested() STOPD.s = STOPF.s end
local function sized(s)
  if #s > BIG then tested() end
  return s
end

-- `return select(1, f(...))`: the helper's frame stays while f runs, so tracebacks can
-- name the method. select is a builtin the JIT records in place: no Lua frame of its own.

local function callOther(o, k, f, ...)
  local tf = type(f)
  if tf == "table" or tf == "userdata" then
    local mt = getmt(f)
    if mt and rawget(mt, "__call") ~= nil then return select(1, f(o, ...)) end
  end
  if f == nil then raise(2, k, typeof(o)) end
  raise(3, k, typeof(f))
end

@NAMECALL@
-- What a compiled `o:k(...)` calls, which it then calls with o and the arguments from the
-- script's own frame (a method runs as a plain call, which the JIT follows as well as the
-- VM's own method call): a table's or a string's member, and for an object whose type has
-- __namecall the method that runs its handler with k as the name.
local function callable(o, k, f)
  local tf = type(f)
  if tf == "table" or tf == "userdata" then
    local mt = getmt(f)
    if mt and rawget(mt, "__call") ~= nil then return f end
  end
  if f == nil then raise(2, k, typeof(o)) end
  raise(3, k, typeof(f))
end

local function mf(o, k)
  local t = type(o)
  if t == "table" then
    local f = o[k]
    if type(f) == "function" then return f end
    return callable(o, k, f)
  elseif t == "userdata" then
    local mt = getmt(o)
    if mt then
      local methods = rawget(mt, MKEY)
      if methods then return rawget(methods, k) or makemethod(o, k) end
      if rawget(mt, "__index") == nil then raise(1, typeof(o), k) end
    else
      raise(1, typeof(o), k)
    end
  elseif t ~= "string" then
    raise(1, typeof(o), k)
  end
  local f = o[k]
  if type(f) == "function" then return f end
  return callable(o, k, f)
end

local function idiv(a, b)
  local ta, tb = type(a), type(b)
  if ta == "number" and tb == "number" then return floor(a / b) end
  local metamethod
  if ta == "table" or ta == "userdata" then
    local mt = getmt(a)
    metamethod = mt and rawget(mt, "__idiv")
  end
  if metamethod == nil and (tb == "table" or tb == "userdata") then
    local mt = getmt(b)
    metamethod = mt and rawget(mt, "__idiv")
  end
  if metamethod ~= nil then return (metamethod(a, b)) end
  local na = (ta == "number" or ta == "string") and tonumber(a)
  local nb = (tb == "number" or tb == "string") and tonumber(b)
  if na and nb then return floor(na / nb) end
  raise(4, typeof(a), typeof(b))
end

local function iter(f, s, c)
  local t = type(f)
  if t == "function" then
    -- `in pairs(t)`, `in next, t`: the VM's next over the table or its store. A store goes
    -- only into the loop's hidden slots, which no script can read; the loop's site keeps the
    -- VM's fast form of a walk with next.
    if f == nextshim and type(s) == "table" then return next, storeOf(s) or s, c end
    return f, s, c
  end
  if t == "table" or t == "userdata" then
    local mt = getmt(f)
    if mt then
      local metamethod = rawget(mt, "__iter")
      if metamethod ~= nil then return select(1, metamethod(f)) end
      local store = rawget(mt, ROKEY)
      if store ~= nil then return next, store, nil end
      if rawget(mt, "__call") ~= nil then return f, s, c end
    end
    if t == "table" then return next, f, nil end
  end
  raise(5, typeof(f))
end

local function len(x)
  local t = type(x)
  if t == "string" then return #x end
  if t == "table" then
    if fastgetmt(x) == nil then return #x end
    local mt = getmt(x)
    local metamethod = rawget(mt, "__len")
    if metamethod ~= nil then return (metamethod(x)) end
    local store = rawget(mt, ROKEY)
    if store ~= nil then return #store end
    return #x
  end
  if t == "userdata" then
    local mt = getmt(x)
    local metamethod = mt and rawget(mt, "__len")
    if metamethod ~= nil then return (metamethod(x)) end
  end
  raise(6, typeof(x))
end

-- Every operand of '..' but a literal passes through cs, and each text part through ts: one
-- longer than LONG tests first, as the concatenation that follows copies it (levels of
-- parentheses, each a longer text, ran seconds between the tests the compiler counts). Under
-- LONG the test would cost more than a tenth of a percent of the copy. A call's result comes
-- with `untested` (see the compiler's cat_operand).
local LONG = 65536

-- Integers below 1e14 have the same text in LuaJIT's own conversion: let `..` do it. The
-- rest take the formatter, called directly from compiled code (trying LuaJIT's 14-digit
-- text first and reading it back costs more than the formatter does).
local function cs(x, untested)
  if type(x) == "number" and not (x == floor(x) and x < 1e14 and x > -1e14) then
    -- Multiples of 1/16 below 2^33 have at most 14 significant digits, which LuaJIT's own
    -- conversion writes exactly, and an exact text that short is the shortest one.
    local y = x * 16
    if y == floor(y) and x < 8589934592 and x > -8589934592 then return x end
    return fmtnumjit(x)
  end
  if not untested and type(x) == "string" and #x > LONG then tested() end
  return x
end

-- tostring of a string or a number stays in compiled code (LuaJIT's own text where it is
-- the language's, as for `..`); anything else takes the C one (metamethods, addresses).
local function ts(x, untested)
  local t = type(x)
  if t == "string" then
    if not untested and #x > LONG then tested() end
    return x
  end
  if t == "number" then
    local s = cs(x)
    if s == x then return x .. "" end
    return s
  end
  return tostr(x)
end

local function tostring(...)
  local x = ...
  local t = type(x)
  if t == "string" or t == "number" then return ts(x, true) end  -- a text is not copied
  return tostr(...)  -- all of them: no argument at all is an error
end

local function wrapResult(ok, ...)
  if ok then return ... end
  err((...), 0)  -- coroutine.resume worded it while the coroutine's frames were there
end

local function wrap(...)
  local f = ...
  if type(f) ~= "function" then  -- named as the script knows it, not as this helper does
    if select("#", ...) == 0 then raise(15, "wrap") end
    raise(14, "wrap", typeof(f))
  end
  local co = cocreate(f)
  return function(...) return wrapResult(coresume(co, ...)) end
end

-- The table library refuses read-only tables and reads their store; Lua wrappers keep
-- the JIT's fast paths for insert and friends.
-- Those that call script code from C (`calls`) first make sure the C stack has room.
-- A sort or a removal from the middle moves as many slots as the table holds: tested first.
local function writer(name, fn, calls)
  return function(t, ...)
    if type(t) ~= "table" then raise(8, name, typeof(t)) end
    if storeOf(t) ~= nil then raise(7) end
    if calls then ccheck() end
    if (calls or select("#", ...) > 0) and #t > BIG then tested() end
    return fn(t, ...)
  end
end

-- Those that walk the whole table test first.
local function reader(name, fn, calls, walks)
  return function(t, ...)
    if type(t) ~= "table" then raise(8, name, typeof(t)) end
    if calls then ccheck() end
    if walks then tested() end
    local store = storeOf(t)
    if store ~= nil then return fn(store, ...) end
    return fn(t, ...)
  end
end

local CALLSBACK = {sort = true, foreach = true, foreachi = true}
for _, name in next, {"remove", "sort"} do
  local fn = rawget(tablelib, name)
  if fn then tablelib[name] = writer(name, fn, CALLSBACK[name]) end
end
for _, name in next, {"foreach", "foreachi", "getn", "maxn"} do
  local fn = rawget(tablelib, name)
  if fn then tablelib[name] = reader(name, fn, CALLSBACK[name], name ~= "getn") end
end

-- A Lua wrapper keeps setmetatable a fast function the JIT records.
local function setmt(t, ...)
  local mt = ...
  if type(t) ~= "table" then raise(8, "setmetatable", typeof(t)) end
  local tm = type(mt)
  if tm ~= "table" and tm ~= "nil" then raise(11, typeof(mt)) end
  if tm == "nil" and select("#", ...) == 0 then raise(12) end
  if fastgetmt(t) ~= nil then
    local real = getmt(t)
    if rawget(real, ROKEY) ~= nil then raise(7) end
    if rawget(real, "__metatable") ~= nil then raise(13) end
  end
  -- Not a tail call: the JIT counts those against its loop unroll limit, and a script
  -- that makes objects in a loop ends in one per object already (its own `return`).
  rawsetmt(t, mt)
  return t
end

-- A position must name a slot of the array or the one after it: a NaN or huge one would
-- otherwise make the VM shift billions of slots.
local function insertAt(t, pos, v, ...)
  if select("#", ...) > 0 then raise(10, "insert") end
  local p = tonumber(pos)
  if p == nil then raise(8, "insert", typeof(pos), 2) end
  local n = #t
  if not (p >= 1 and p <= n + 1) then raise(9, "insert", 2) end
  if n > BIG then tested() end
  return tinsert(t, p, v)
end

do
  local name = "insert"
  tablelib.insert = function(t, ...)
    if type(t) ~= "table" then raise(8, name, typeof(t)) end
    if storeOf(t) ~= nil then raise(7) end
    if select("#", ...) == 1 then return tinsert(t, ...) end
    return insertAt(t, ...)
  end
end

-- What compute(s) gives for a string s, kept for 256 strings at most (scripts may build
-- them), then forgotten all at once.
local function memo(compute)
  local known, count = {}, 0
  return function(s)
    local v = known[s]
    if v == nil then
      v = compute(s)
      if count >= 256 then known, count = {}, 0 end
      known[s], count = v, count + 1
    end
    return v
  end
end

-- string.format is LuaJIT's own, which the JIT records, given "%s" values as the language
-- writes them: strings and numbers whose text LuaJIT writes the same way pass as they are,
-- anything else is turned into text first. Which values a format writes with "%s" is kept
-- per format string (a bounded cache: scripts may build formats), the last one's in front
-- of it (a table lookup in the loop costs the JIT far more than a compare).
-- Without a table or userdata among the values, formatting runs no script code, so the text
-- is made first and checked after: a test ahead of the call keeps every argument's text
-- alive for the trace's exit, which LuaJIT's format would otherwise write straight into its
-- buffer. The rare text with a number LuaJIT writes otherwise is made again.
do
  local fmtargs = rawget(strlib, "format")
  local maskOf = memo(fmtmask)
  local format = rawformat
  local lastFormat, lastMask
  local function same(x)
    local t = type(x)
    return t == "string" or (t == "number" and cs(x) == x)
  end
  local function plain(x)
    local t = type(x)
    return t ~= "table" and t ~= "userdata"
  end
  local function sameText(fmt, a, b, c, d, e, f)
    local m = lastMask
    if fmt ~= lastFormat then
      m = maskOf(fmt)
      lastFormat, lastMask = fmt, m
    end
    return m == 0 or (m < 64 and (m % 2 < 1 or same(a)) and (m % 4 < 2 or same(b)) and (m % 8 < 4 or same(c))
      and (m % 16 < 8 or same(d)) and (m % 32 < 16 or same(e)) and (m < 32 or same(f)))
  end
  strlib.format = function(...)
    local fmt, a, b, c, d, e, f = ...
    if type(fmt) == "string" then
      if select("#", ...) <= 7 and plain(a) and plain(b) and plain(c) and plain(d) and plain(e) and plain(f) then
        local text = format(...)  -- named so for the errors LuaJIT's format raises
        if sameText(fmt, a, b, c, d, e, f) then return sized(text) end
      elseif sameText(fmt, a, b, c, d, e, f) then
        return sized(format(...))
      end
    end
    return sized(format(fmtargs(...)))
  end
end

-- string.find of a short plain text is LuaJIT's own, which the JIT records; it finds what
-- the matcher here finds for positions that are whole numbers up to one past the end (a
-- later one it would move back to the end). Longer texts (LuaJIT compares at every
-- occurrence of the first character) and patterns take the matcher, which keeps to the time
-- budget. Whether a text has pattern characters is kept per text, as for format.
do
  local cfind = rawget(strlib, "find")
  local specialIn = memo(hasspecials)
  strlib.find = function(...)
    local s, p, init, plain = ...
    if type(s) == "string" and type(p) == "string" and #p <= 64
        and (init == nil or (type(init) == "number" and init == floor(init) and init <= #s + 1
          and init >= -2147483648)) then
      if not plain and specialIn(p) then return cfind(...) end
      if #s > BIG then tested() end
      return rawfind(...)
    end
    return cfind(...)
  end
end

-- table.concat of up to 1024 strings alone is LuaJIT's own, which the JIT records. Numbers
-- (LuaJIT writes some of them otherwise), bad values (its error names them otherwise), tables
-- with a metatable (a read-only one reads its store), arguments other than whole numbers and
-- longer lists take the C one: a long text made in LuaJIT's shared buffer slows the string
-- building that follows it. Up to eight strings are looked at without a loop: a loop that
-- short gets a trace of its own, which the caller's trace leaves and enters at every call.
do
  local cconcat = rawget(tablelib, "concat")
  local function str(t, k) return type(t[k]) == "string" end
  tablelib.concat = function(t, sep, i, j)
    if type(t) == "table" and fastgetmt(t) == nil and (sep == nil or type(sep) == "string") then
      local first, last = i, j
      if first == nil then first = 1 end
      if last == nil then last = #t end
      if type(first) == "number" and type(last) == "number" and first == floor(first) and last == floor(last)
          and first >= -2147483648 and first <= 2147483647 and last >= -2147483648 and last <= 2147483647
          and last - first < 1024 then
        local n = last - first
        if n < 8 then
          if n >= 0 and not str(t, first) or n >= 1 and not str(t, first + 1) or n >= 2 and not str(t, first + 2)
              or n >= 3 and not str(t, first + 3) or n >= 4 and not str(t, first + 4)
              or n >= 5 and not str(t, first + 5) or n >= 6 and not str(t, first + 6)
              or n >= 7 and not str(t, first + 7) then
            return cconcat(t, sep, i, j)
          end
        else
          for k = first, last do
            if not str(t, k) then return cconcat(t, sep, i, j) end
          end
        end
        return sized(rawconcat(t, sep, first, last))
      end
    end
    return cconcat(t, sep, i, j)
  end
end

-- The string functions that make a string as long as their work are LuaJIT's own, which the
-- JIT records, behind the budget's test; tonumber reads all of a long text. They test by
-- what they are given, not by what they make: a test of the result keeps it alive for the
-- trace's exit, so compiled code has to make a string it would otherwise write straight into
-- the next concatenation (text formatting took a sixth longer).
do
  local sub, rep, upper, lower, reverse = strlib.sub, strlib.rep, strlib.upper, strlib.lower, strlib.reverse
  local function long(s) return type(s) == "string" and #s > BIG end
  strlib.sub = function(...) if long(...) then tested() end return sub(...) end
  -- rep's result, known from its arguments, may pass any memory budget in one call: room for a
  -- long one is asked first, from C, since inside compiled code LuaJIT raises a failed
  -- allocation from a stale frame (see watchedAlloc in budget.cpp).
  strlib.rep = function(...)
    local s, n, sep = ...
    local len = BIG + 1  -- arguments rep reads otherwise, or refuses: tested
    if type(n) == "number" and n < 2147483648 then
      if type(s) == "number" then s = tostr(s) end
      if type(sep) == "number" then sep = tostr(sep) end
      if type(s) == "string" and (sep == nil or type(sep) == "string") then
        len = 0
        if n >= 1 then len = #s * floor(n) + (sep and #sep * (floor(n) - 1) or 0) end
      end
    end
    if len > BIG then
      tested()
      if len > 65536 and n >= 2 then roomfor(len) end
    end
    return rep(...)
  end
  strlib.upper = function(...) if long(...) then tested() end return upper(...) end
  strlib.lower = function(...) if long(...) then tested() end return lower(...) end
  strlib.reverse = function(...) if long(...) then tested() end return reverse(...) end
end

local function readnumber(...)
  local x = ...
  if type(x) == "string" and #x > BIG then tested() end
  return tonumber(...)
end

-- Whether a numeric for from a to b by c may run more than 16 passes or never end (the
-- compiler's few_passes_of, for bounds only known as the loop starts): then each pass tests.
local function manypasses(a, b, c)
  if c == nil then c = 1 end
  if type(a) == "number" and type(b) == "number" and type(c) == "number" and a < 1099511627776
      and a > -1099511627776 and b < 1099511627776 and b > -1099511627776
      and (c >= 0.0009765625 or c <= -0.0009765625) then
    return not ((b - a) / c < 16)
  end
  return true
end

-- Caught errors are worded as uncaught ones; fixmsg runs where the error was raised,
-- while the failing frames are still there. A script stopped for running too long stays
-- stopped: the timeout passes through every pcall, whatever error the pcall caught.
local function caught(ok, ...)
  if not ok and rawget(STOPF, "s") ~= 0 then stop() end
  return ok, ...
end

local function pcall(f, ...)
  return caught(rawxpcall(f, fixmsg, ...))
end

local function xpcall(f, handler, ...)
  -- A stopped script's handler would only be stopped in turn: the timeout passes by it.
  return caught(rawxpcall(f, function(e)
    if rawget(STOPF, "s") ~= 0 and stop(true) then return e end
    return handler(fixmsg(e))
  end, ...))
end

-- The test of a function that returns a call of itself (see kSelfLoopCheck): the watchdog's
-- byte, read through one pointer and copied through another into the byte beside it. The
-- JIT cannot tell the two pointers apart, so each pass of a compiled loop reads it again.
local loopread = ffi.cast("uint8_t *", LOOPFLAG)
local loopwrite = loopread + 8

return nc, idiv, iter, len, cs, ts, select, nc0, nc1, nc2, nc3, mf, wrap, pcall, xpcall, setmt, tostring,
  readnumber, manypasses, loopread, loopwrite
)LUA";

// The namecall helper, made once with a vararg list (`nc`) and once for each small fixed
// number of arguments (`nc0` ...): a vararg frame costs the JIT more than the call itself.
// NAME and ARGS stand for the name and the arguments after the method name.
constexpr const char kNamecallTemplate[] = R"LUA(
local function NAME(o, k ARGS)
  local t = type(o)
  if t == "table" then
    local f = o[k]
    if type(f) == "function" then return select(1, f(o ARGS)) end
    return callOther(o, k, f ARGS)
  elseif t == "userdata" then
    local mt = getmt(o)
    if mt then
      local h = rawget(mt, NCKEY)
      if h then return select(1, h(o, k ARGS)) end
      if rawget(mt, "__index") == nil then raise(1, typeof(o), k) end
    else
      raise(1, typeof(o), k)
    end
  elseif t ~= "string" then
    raise(1, typeof(o), k)
  end
  local f = o[k]
  if type(f) == "function" then return select(1, f(o ARGS)) end
  return callOther(o, k, f ARGS)
end
)LUA";

// The helper chunk with every form of the namecall helper in place.
std::string helperSource() {
  auto replaceAll = [](std::string text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement that contained the pattern
    // would not be replaced again. With an empty replacement the position stays put, but the
    // pattern there is gone, so the loop still ends.
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
    return text;
  };
  std::string forms;
  // Each entry carries its own leading comma, and the pattern replaced is " ARGS" with its space,
  // so the argument list closes up cleanly: `(o, k ARGS)` becomes `(o, k)` for the empty entry and
  // `(o, k, a1)` for the third. The same text lands in the definition and in the calls `f(o ARGS)`
  // and `h(o, k ARGS)`, which keeps parameters and passed arguments in step.
  const char* const kArgs[] = {", ...", "", ", a1", ", a1, a2", ", a1, a2, a3"};
  for (int i = 0; i < 5; ++i) {
    // The entry's place gives the name: 0 is the vararg `nc`, 1 is `nc0` with no arguments, and 4
    // is `nc3` with a1 to a3. The return list of the helper chunk names these five, so a longer
    // kArgs needs its new name added there and in the prologue.
    std::string name = i == 0 ? "nc" : "nc" + std::to_string(i - 1);
    forms += replaceAll(replaceAll(kNamecallTemplate, "NAME", name), " ARGS", kArgs[i]);
  }
  std::string src = kHelperSource;
  // The marker is ten characters long, hence the 10. It stands after callOther and before the
  // chunk's return, and the forms have to stay between the two: they call callOther, and a Lua
  // local is visible only below its declaration. Without the marker, find gives npos and replace
  // throws std::out_of_range.
  src.replace(src.find("@NAMECALL@"), 10, forms);
  return src;
}

// The helpers of the compiled prologue: the six operation helpers, __vuvu_ret (see
// pushReturnHelper), the fixed-arity namecall helpers, then the loop test's flag table,
// scratch table and stop function, the function-entry flag (the loaded chunk's upvalue is
// joined to the shared one; the value here is what a function that cannot reach that upvalue
// calls instead, see kEntryCheck), the method finder of compiled method calls, select (which
// passes a returned call's results on from a kept frame), and the two pointers of the test
// of functions that return calls of themselves, and the table of the globals the chunk's
// environment imports (an empty table here; the loader passes the environment's own, pushImports).
// The prologue's last is their table itself.
constexpr int kHelperCount = 20;
// The prologue's names are matched to the helpers by position: twenty array slots plus the table
// itself make twenty-one. A new helper therefore changes three places together: the name list,
// kHelperCount, and the order in which installHelpers stacks the values. This check catches only a
// wrong number of names, not a wrong order.
static_assert(std::size(kPrologueHelpers) == kHelperCount + 1);

// The entry test of a compiled function with no room for the function-entry flag among its
// upvalues: the loop test's copy, from the flag table into the scratch one.
constexpr char kEntryCheck[] = "local sf, sd = ... return function() sd.s = sf.s end";

// The index is the number the Lua helpers pass as raise's first argument, so an entry put in the
// middle would renumber the ones after it and every raise call that uses them. Entry 0 is a
// filler, since helperRaise turns kinds below 1 into 1.
constexpr const char* kRaiseFormats[] = {
    "",
    "attempt to index %s with '%s'",
    "attempt to call missing method '%s' of %s",
    "attempt to call a %s value (method '%s')",
    "attempt to perform arithmetic (idiv) on %s and %s",
    "attempt to iterate over a %s value",
    "attempt to get length of a %s value",
    "attempt to modify a readonly table",
    "invalid argument #1 to '%s' (table expected, got %s)",
    "invalid argument #%s to '%s' (position out of bounds)",
    "wrong number of arguments to '%s'",
    "invalid argument #2 to 'setmetatable' (nil or table expected, got %s)",
    "missing argument #2 to 'setmetatable' (nil or table expected)",
    "cannot change a protected metatable",
    "invalid argument #1 to '%s' (function expected, got %s)",
    "missing argument #1 to '%s' (function expected)",
};

// The helpers' `raise(kind, a, b [, position])`. It ends in an error instead of returning, and the
// Lua code relies on that: callOther, idiv, iter and len have nothing after their last raise, and
// insertAt goes on to compare p with numbers because a nil p has already raised.
int helperRaise(lua_State* L) {
  int kind = int(lua_tonumber(L, 1));
  if (kind < 1 || kind >= int(std::size(kRaiseFormats))) kind = 1;
  // A missing or nil argument gives a null pointer, which the calls below print as "?". A number
  // is turned into its text, so the 2 of `raise(9, "insert", 2)` can fill a %s.
  const char* a = (lua_tolstring)(L, 2, nullptr);
  const char* b = (lua_tolstring)(L, 3, nullptr);
  if (kind == 7) readOnlyError(L);
  // Kind 8 has two wordings. With three arguments it is the table's format about argument #1, as
  // in `raise(8, "sort", "nil")`. A fourth argument is the position of a value that should have
  // been a number: `raise(8, "insert", "nil", 2)` gives "invalid argument #2 to 'insert' (number
  // expected, got nil)".
  if (kind == 8 && lua_gettop(L) >= 4) {
    luaL_errorL(L, "invalid argument #%d to '%s' (number expected, got %s)", int(lua_tonumber(L, 4)), a ? a : "?",
                b ? b : "?");
  }
  // These two formats name their second argument first. `raise(3, "run", "number")` has to read
  // "attempt to call a number value (method 'run')", and `raise(9, "insert", 2)` has to read
  // "invalid argument #2 to 'insert' (position out of bounds)".
  if (kind == 9 || kind == 3) luaL_errorL(L, kRaiseFormats[kind], b ? b : "?", a ? a : "?");
  // Both strings are passed whatever the format holds. One with a single %s, such as kind 5,
  // ignores the second, and kinds 12 and 13 ignore both.
  luaL_errorL(L, kRaiseFormats[kind], a ? a : "?", b ? b : "?");
}

// fixmsg(e [, co]): the frames are those of the coroutine co when given.
int helperFixMessage(lua_State* L) {
  // The second argument has to be read before lua_settop drops it. Used as the message handler in
  // pcall, this gets the message alone, and the frames are then those of L, the thread that
  // failed.
  lua_State* errL = lua_type(L, 2) == LUA_TTHREAD ? lua_tothread(L, 2) : L;
  lua_settop(L, 1);
  fixErrorMessage(L, errL);
  return 1;
}

// __index of __vuvu_ret (f): whether a compiled `return f(x)` keeps the returning frame
// while f runs. A script function is tail-called; a native one, the layer's own Lua and
// anything callable that is no function keep it, so that their errors name the calling line.
// The answer is kept for functions and objects (weakly). [1] holds the layer's setmetatable,
// which compiled code compares a callee of that name with first (a true answer for the
// number 1 as well, which keeps the frame as any value that is no function does).
int keepsReturningFrame(lua_State* L) {
  // Called as an __index handler: argument 1 is the __vuvu_ret table and argument 2 the value
  // about to be called. It runs only for a key the table does not hold yet.
  const int t = lua_type(L, 2);
  bool keep = true;
  if (t == LUA_TFUNCTION && !lua_iscfunction(L, 2)) {
    lua_Debug ar;
    lua_pushvalue(L, 2);
    // With ">" lua_getinfo takes the function from the top of the stack, so the copy pushed above
    // is used up and nothing has to be popped. The && leaves ar.source unread if the query fails,
    // and the frame is then not kept.
    keep = (lua_getinfo)(L, ">S", &ar) && isHiddenSource(ar.source);
  }
  // Only these types are stored. A nil key would make lua_rawset raise an error, and a string or
  // number is not collected from a weak table, so such keys would pile up. Other values get their
  // answer worked out again at each lookup.
  if (t == LUA_TFUNCTION || t == LUA_TTABLE || t == LUA_TUSERDATA) {
    lua_pushvalue(L, 2);
    // A stored false counts as present, because only nil makes Lua go to __index. Script
    // functions, whose answer is false, are therefore also looked up without another call here.
    lua_pushboolean(L, keep);
    lua_rawset(L, 1);
  }
  lua_pushboolean(L, keep);
  return 1;
}

// Pushes __vuvu_ret: indexed by a function it tells keepsReturningFrame's answer.
void pushReturnHelper(lua_State* L) {
  lua_createtable(L, 1, 0);
  // This has to run after installHelpers has set the global to the Lua wrapper; read earlier, slot
  // 1 would hold the function the wrapper replaces, and a comparison with the callee of that name
  // would fail.
  lua_getglobal(L, "setmetatable");  // the layer's, set by installHelpers
  (lua_rawseti)(L, -2, 1);
  // One metatable does both jobs: weak keys, so that a remembered answer does not keep a function
  // or object alive, and the handler that works out a missing answer. Slot 1 is unaffected by the
  // weak mode, as its key is a number and the values are held strongly.
  lua_createtable(L, 0, 2);
  lua_pushliteral(L, "k");
  (lua_setfield)(L, -2, "__mode");
  (lua_pushcclosure)(L, keepsReturningFrame, 0);  // unnamed: hidden from tracebacks
  (lua_setfield)(L, -2, "__index");
  lua_setmetatable(L, -2);
}

// vuvu_formatnumber for the helpers' direct calls.
int formatNumberInto(double n, char* buf) { return int(vuvu_formatnumber(n, buf)); }

}  // namespace

// Compiles and runs the helper chunk, sets the globals it replaces, and leaves in the registry the
// table vuvu_load reads. `originals` is a table of library functions as they were before the layer
// changed them; values read with lua_getglobal are the layer's current ones. The globals tostring,
// pcall, xpcall, error, typeof and select, and the coroutine, table and string libraries, must be
// in place already. The stack ends at the height it started with.
void installHelpers(lua_State* L, int originals) {
  // A relative index would point at another value as soon as the first push is made, and
  // `original` uses it between pushes.
  originals = absIndex(L, originals);
  // The text depends on nothing in the state, so it is put together once per process and shared;
  // each state still compiles its own functions from it.
  static const std::string source = helperSource();
  if (luaL_loadbuffer(L, source.data(), source.size(), kHiddenChunk) != 0) lua_error(L);
  // From here to the lua_call each push fills the next name in the helper chunk's `local type,
  // getmt, ... = ...` list. The order of the pushes is the only link between the two, so a line
  // added or moved here needs the same change there, and a new value also needs the argument count
  // raised.
  auto original = [&](const char* name) { lua_getfield(L, originals, name); };
  original("type");
  original("getmetatable");  // raw: the debug library's
  original("rawget");
  (lua_pushcclosure)(L, helperRaise, 0);  // unnamed: hidden from tracebacks
  original("floor");
  original("next");
  original("tonumber");
  // Read while the global is still the one from before this function. The chunk's own tostring
  // replaces it further down and hands what it cannot do to this one; taken after the replacement,
  // the two would call each other without end. The same goes for pcall and xpcall below.
  lua_getglobal(L, "tostring");
  lua_getglobal(L, "typeof");
  lua_pushlightuserdata(L, &kNamecallKey);
  lua_pushlightuserdata(L, &kReadOnlyKey);
  lua_getglobal(L, "coroutine");
  lua_getfield(L, -1, "create");
  lua_getfield(L, -2, "resume");
  // Create and resume were read through the coroutine table at -3; taking it out leaves just the
  // two functions, in the order of the names cocreate and coresume.
  lua_remove(L, -3);
  lua_getglobal(L, "error");
  original("fastgetmetatable");
  // The library table itself is passed, not its functions: the chunk replaces insert, remove,
  // sort, concat and others inside it, so these do not appear among the results. The string table
  // further down is treated the same way.
  lua_getglobal(L, "table");
  lua_getglobal(L, "pcall");
  lua_getglobal(L, "xpcall");
  (lua_pushcclosure)(L, helperFixMessage, 0);
  // This is the layer's next, which iter compares a loop's function with. The original one, pushed
  // sixth-in-line as `next`, is what iter then hands to the loop, together with the store of a
  // read-only table.
  lua_getglobal(L, "next");
  pushStopTables(L);
  (lua_pushcclosure)(L, stopScript, 0);
  lua_getglobal(L, "select");
  lua_getglobal(L, "table");
  // Taken as a value before the chunk runs, because the chunk puts its own insert into the table
  // and calls this one from it.
  lua_getfield(L, -1, "insert");
  lua_remove(L, -2);
  original("setmetatable");
  lua_getglobal(L, "string");
  original("format");
  pushFormatMask(L);
  original("find");
  pushHasSpecials(L);
  original("ffi");
  // The helper chunk casts this address to `int (*)(double, char *)`. Nothing checks that against
  // formatNumberInto, so a change to its parameters or result has to be made in the cast too. The
  // text must also fit the chunk's 40-byte buffer.
  lua_pushlightuserdata(L, reinterpret_cast<void*>(&formatNumberInto));
  original("concat");
  (lua_pushcclosure)(L, checkCStackFn, 0);  // unnamed: hidden from tracebacks
  lua_pushlightuserdata(L, &kMethodsKey);
  (lua_pushcclosure)(L, makeMethod, 0);  // unnamed: hidden from tracebacks
  StateData& sd = state(L);
  // The chunk turns this address into two pointers, eight bytes apart, that live as long as the
  // helpers do. The block behind it must therefore stay where it is and hold at least nine bytes.
  lua_pushlightuserdata(L, sd.loopFlag);
  (lua_pushcclosure)(L, roomForFn, 0);  // unnamed: hidden from tracebacks
  // 39 is the number of names in the chunk's parameter list and 21 the number of values it
  // returns. Lua pads or drops silently when counts differ, so a wrong number here shows up only
  // later, as a nil or as values shifted by one.
  lua_call(L, 39, 21);
  // The two pointers go last among the prologue's helpers: kept aside until then.
  lua_insert(L, -21);
  // The insert before this sank loopwrite, the last result, below the rest; this one sinks
  // loopread below that. The order is then loopread, loopwrite, nc and so on up to manypasses at
  // the top.
  lua_insert(L, -21);
  // Of the 21 values the lowest is 20 below the top: with the top at 25, loopread is at 5 and
  // loopwrite at 6. The index counts from the bottom, so it holds while values above it come and
  // go.
  const int pointers = lua_gettop(L) - 20;
  // manypasses goes into the helpers' table, made below.
  lua_pushlightuserdata(L, &kManyPassesKey);
  // lua_rawset wants the key below the value. Parking manypasses in the registry also uncovers
  // readnumber, the next value to be taken off.
  lua_insert(L, -2);
  (lua_rawset)(L, LUA_REGISTRYINDEX);
  // Each lua_setglobal pops the top value, so these five follow the chunk's return list backwards:
  // readnumber, tostring, setmt, xpcall, pcall. Swapping two lines would give two globals each
  // other's function.
  lua_setglobal(L, "tonumber");
  lua_setglobal(L, "tostring");
  lua_setglobal(L, "setmetatable");
  lua_setglobal(L, "xpcall");
  lua_setglobal(L, "pcall");
  lua_getglobal(L, "coroutine");
  // The wrap helper was on top; the library table goes under it so that lua_setfield can take the
  // function off as the field's value.
  lua_insert(L, -2);
  lua_setfield(L, -2, "wrap");
  lua_pop(L, 1);
  // The twelve values left are the prologue's first eleven helpers and its sixteenth.
  pushStopTables(L);
  (lua_pushcclosure)(L, stopScript, 0);
  // The size leaves out the terminating zero of the array, which is not part of the Lua text.
  if (luaL_loadbuffer(L, kEntryCheck, sizeof kEntryCheck - 1, kHiddenChunk) != 0) lua_error(L);
  lua_pushvalue(L, -4);  // the two stop tables
  // The same -4 as above, yet another table: the first push moved everything down by one, so this
  // copies the scratch table after the flag table, in the order `sf, sd`.
  lua_pushvalue(L, -4);
  lua_call(L, 2, 1);
  // The method finder is still twelfth, below the two stop tables, the stop function and the entry
  // test. Copying it to the top and removing the old one moves it to sixteenth and the four others
  // to 12 through 15, as the prologue expects.
  lua_pushvalue(L, -5);
  lua_remove(L, -6);
  lua_getglobal(L, "select");
  lua_pushvalue(L, pointers);
  lua_pushvalue(L, pointers + 1);
  lua_newtable(L);  // __vuvu_lib of an environment without imports: every read takes the global
  lua_createtable(L, kHelperCount, 0);
  // The new table goes below the twenty values. In the loop, i values still lie above it, which
  // puts it at -(i + 1): the top value goes to slot 20 with the table at -21, and the last one to
  // slot 1 with the table at -2.
  lua_insert(L, -(kHelperCount + 1));
  for (int i = kHelperCount; i >= 1; --i) (lua_rawseti)(L, -(i + 1), i);
  // Both pointers were copied into slots 18 and 19, so the originals can go. After the first
  // removal loopwrite slides down to the same index, which is why the line appears twice.
  lua_remove(L, pointers);
  lua_remove(L, pointers);
  // Slot 7 so far holds the select the chunk returned in seventh place, which only kept the
  // numbering right; the return helper takes its place.
  pushReturnHelper(L);
  (lua_rawseti)(L, -2, 7);
  // idiv, iter and len, the prologue's second to fourth helpers.
  for (int i = 0; i < kMetamethodCallers; ++i) {
    (lua_rawgeti)(L, -1, 2 + i);
    // Only the addresses are kept, for comparing. They stay valid because the helpers' table, held
    // by the registry, keeps the functions alive; replacing slots 2 to 4 later would leave these
    // addresses stale.
    sd.metamethodCallers[i] = lua_topointer(L, -1);
    lua_pop(L, 1);
  }
  lua_pushlightuserdata(L, &kManyPassesKey);
  (lua_rawget)(L, LUA_REGISTRYINDEX);
  (lua_setfield)(L, -2, "manypasses");
  // With the helper now in the table under a string key, which does not count towards the twenty
  // array slots, the temporary registry entry is cleared.
  lua_pushlightuserdata(L, &kManyPassesKey);
  lua_pushnil(L);
  (lua_rawset)(L, LUA_REGISTRYINDEX);
  lua_pushlightuserdata(L, &kHelpersKey);
  lua_insert(L, -2);
  (lua_rawset)(L, LUA_REGISTRYINDEX);
}

}  // namespace vorn::vuvu

using namespace vorn::vuvu;

// Turns the compiler's output into a function. The first byte of `data` tells what follows: 0
// means Lua text, 1 an error message. Either way one value is added to the stack: the script's
// function when the result is 0, a message when it is 1. The text's outer function is run here, to
// receive the helpers; the script function it returns is not. An `env` of 0, which is no valid
// stack index, stands for the globals.
int vuvu_load(lua_State* L, const char* chunkname, const char* data, size_t size, int env) {
  if (env) env = absIndex(L, env);
  std::string shown = displayChunk(chunkname ? chunkname : "?");
  // Text only: LuaJIT bytecode (it starts with ESC) is never accepted.
  if (size == 0 || (data[0] != 0 && data[0] != 1) || (data[0] == 0 && size > 1 && data[1] == '\x1b')) {
    lua_pushfstringL(L, "%s: bytecode is not from the Vuvu compiler", shown.c_str());
    return 1;
  }
  if (data[0] == 1) {
    // Nothing is put between the chunk's name and the message, so any separator has to come from
    // the data. The length is passed on explicitly, so a zero byte in the message does not cut it
    // short.
    shown.append(data + 1, size - 1);
    lua_pushlstring(L, shown.data(), shown.size());
    return 1;
  }
  rememberLongChunk(L, chunkname);
  // The marker byte is skipped. Mode "t" makes LuaJIT itself refuse anything but text, in addition
  // to the check of the first bytes above.
  if (luaL_loadbufferx(L, data + 1, size - 1, chunkname, "t") != 0) {
    fixErrorChunkName(L);
    return 1;
  }
  pushRegistryTable(L, &kHelpersKey);
  // The table is filled by installHelpers in one go, so a short one means that has not run for
  // this state. Both the table and the loaded chunk are dropped, leaving only the message.
  if ((lua_objlen)(L, -1) < size_t(kHelperCount)) {
    lua_pop(L, 2);
    lua_pushfstringL(L, "%s: the libraries are not open (vuvu_openlibs)", shown.c_str());
    return 1;
  }
  int helpers = lua_gettop(L);
  const int chunk = helpers - 1;
  for (int i = 1; i <= kHelperCount; ++i) (lua_rawgeti)(L, helpers, i);
  // If the environment has a table of imports, it takes the place of the empty one in the
  // twentieth position. Only the copy on the stack is overwritten; the helpers' table stays the
  // same for other environments.
  if (pushImports(L, env ? env : LUA_GLOBALSINDEX)) lua_replace(L, -2);
  lua_pushvalue(L, -1);
  // With the chunk at 5, the helpers' table is at 6 and the helpers at 7 to 26. Inserting the copy
  // at 5 moves them to 6, 7 and 8 to 27. The table is then copied to the top and removed from 7,
  // so the chunk at 6 is followed directly by its 21 arguments, and its results will start at 6,
  // which is chunk + 1.
  lua_insert(L, chunk);  // kept below the chunk: filled once it has named its imports
  lua_pushvalue(L, helpers + 1);  // the last: their table
  lua_remove(L, helpers + 1);
  if (lua_pcall(L, kHelperCount + 1, LUA_MULTRET, 0) != 0) {
    // The error value replaced the chunk and its arguments; with the kept imports table gone from
    // below it, it is the one value left for the caller.
    lua_remove(L, chunk);
    return 1;
  }
  // A chunk that returned nothing leaves this index above the top, which lua_isfunction reports as
  // no function, so that case ends here too.
  if (!lua_isfunction(L, chunk + 1)) {
    lua_settop(L, chunk - 1);
    lua_pushfstringL(L, "%s: compiled chunk did not give a function", shown.c_str());
    return 1;
  }
  // The results after the first, if there are any, go to fillImports as a range. With the function
  // alone the range starts past the top and is empty. They are needed until this call is done, so
  // the stack is cut back only afterwards.
  fillImports(L, chunk, env ? env : LUA_GLOBALSINDEX, chunk + 2, lua_gettop(L));
  lua_settop(L, chunk + 1);
  lua_remove(L, chunk);
  // Every function the chunk makes inherits this upvalue: share the watchdog's.
  if (const int n = upvalueNamed(L, -1, "__vuvu_f")) {
    pushCallFlagOwner(L);
    // Joining makes the two closures share one variable, where copying the value would leave the
    // function with a flag that later changes do not reach. It has to happen before the function
    // runs, since the closures it makes capture whatever variable it holds at that time.
    lua_upvaluejoin(L, -2, n, -1, 1);
    lua_pop(L, 1);
  }
  if (env) {
    lua_pushvalue(L, env);
    // In LuaJIT a new closure takes the environment of the function that makes it, so setting it
    // on this one, before it runs, covers the functions inside it as well.
    lua_setfenv(L, -2);
  }
  return 0;
}

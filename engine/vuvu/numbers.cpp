// The math, bit32 and os libraries' additions: math.clamp, sign, round, log and noise,
// bit32, and os pruned to its dates and the monotonic clock.
#include "vuvu/internal.h"

#include <cmath>
#include <cstdint>

namespace vorn::vuvu {

namespace {

// Keeps only the listed fields of the table on top.
void keepOnly(lua_State* L, std::initializer_list<const char*> keep) {
  // The new table sits above the old one, so inside the loop -2 is the old table for the read and,
  // with the value on top, the new one for the write. A field the old table lacks reads as nil,
  // and storing nil adds no entry.
  lua_newtable(L);
  for (const char* k : keep) {
    lua_getfield(L, -2, k);
    lua_setfield(L, -2, k);
  }
  // Moves the new table into the old one's slot, so the stack height stays as it was. The old
  // table itself is not changed: whoever else refers to it still sees all its fields.
  lua_replace(L, -2);
}

// ---- os ----

// The monotonic clock, as elapsedTime: C's clock() counts the processor time of every
// thread of the process, which is neither wall time nor the script's own.
int osClock(lua_State* L) {
  lua_pushnumber(L, lua_clock());
  return 1;
}

// ---- math ----

int mathClamp(lua_State* L) {
  // A NaN value fails both comparisons below and comes back as NaN, and a NaN bound passes the
  // order check because lo > hi is false for it. Equal bounds are allowed: clamp(5, 3, 3) gives 3.
  double v = vuvu_checknumber(L, 1), lo = vuvu_checknumber(L, 2), hi = vuvu_checknumber(L, 3);
  if (lo > hi) luaL_errorL(L, "max must be greater than or equal to min");
  lua_pushnumber(L, v < lo ? lo : v > hi ? hi : v);
  return 1;
}

// Zero, negative zero and NaN all fail both comparisons and give 0.
int mathSign(lua_State* L) {
  double v = vuvu_checknumber(L, 1);
  lua_pushnumber(L, v > 0 ? 1 : v < 0 ? -1 : 0);
  return 1;
}

// std::round takes halves away from zero, whatever the rounding mode: 2.5 gives 3 and -2.5 gives
// -3.
int mathRound(lua_State* L) {
  lua_pushnumber(L, std::round(vuvu_checknumber(L, 1)));
  return 1;
}

// An explicit nil base counts as none and gives the natural logarithm. Bases 2 and 10 have their
// own functions because the quotient of two rounded logarithms can miss a whole result: log(1000)
// / log(10) comes out just under 3, where log10 gives 3.
int mathLog(lua_State* L) {
  double x = vuvu_checknumber(L, 1);
  if (lua_isnoneornil(L, 2)) {
    lua_pushnumber(L, std::log(x));
  } else {
    double base = vuvu_checknumber(L, 2);
    lua_pushnumber(L, base == 2 ? std::log2(x) : base == 10 ? std::log10(x) : std::log(x) / std::log(base));
  }
  return 1;
}

// Improved gradient noise with the classic permutation; 0 at integer points, in [-1, 1].
constexpr unsigned char kPerm[256] = {
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103, 30,  69,  142,
    8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,  197, 62,  94,  252, 219, 203,
    117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174, 20,  125, 136, 171, 168, 68,  175, 74,  165,
    71,  134, 139, 48,  27,  166, 77,  146, 158, 231, 83,  111, 229, 122, 60,  211, 133, 230, 220, 105, 92,  41,
    55,  46,  245, 40,  244, 102, 143, 54,  65,  25,  63,  161, 1,   216, 80,  73,  209, 76,  132, 187, 208, 89,
    18,  169, 200, 196, 135, 130, 116, 188, 159, 86,  164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250,
    124, 123, 5,   202, 38,  147, 118, 126, 255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,  182, 189,
    28,  42,  223, 183, 170, 213, 119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101, 155, 167, 43,  172, 9,
    129, 22,  39,  253, 19,  98,  108, 110, 79,  113, 224, 232, 178, 185, 112, 104, 218, 246, 97,  228, 251, 34,
    242, 193, 238, 210, 144, 12,  191, 179, 162, 241, 81,  51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,
    181, 199, 106, 157, 184, 84,  204, 176, 115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,  222, 114,
    67,  29,  24,  72,  243, 141, 128, 195, 78,  66,  215, 61,  156, 180};

// Runs from 0 at t = 0 to 1 at t = 1, with 0.5 at the middle (0.125 * 4). Its slope is zero at
// both ends, which keeps the noise smooth where two cells meet.
double fade(double t) { return t * t * t * (t * (t * 6 - 15) + 10); }
double lerp(double t, double a, double b) { return a + t * (b - a); }
// The dot product of the offset (x, y, z) with a gradient that the low four bits of the hash pick.
// Two different axes take part, and bits 0 and 1 give their signs: hash 0 yields x + y, hash 14
// yields y - x. A zero offset therefore yields 0 for any hash.
double grad(int hash, double x, double y, double z) {
  int h = hash & 15;
  double u = h < 8 ? x : y, v = h < 4 ? y : (h == 12 || h == 14) ? x : z;
  return ((h & 1) ? -u : u) + ((h & 2) ? -v : v);
}

// Finds the unit cell that holds the point, hashes its eight corners to gradients and blends their
// contributions. The pattern repeats every 256 units along each axis, as the cell numbers are
// reduced to 0..255.
double noise3(double x, double y, double z) {
  // The mask wraps the index, which the sums below need: a hash of 255 plus a coordinate of 255
  // plus 1 reaches 511, past the table's 256 entries.
  auto p = [](int i) { return int(kPerm[i & 255]); };
  // Floor, not truncation, so that negative points get the cell to their left: -0.25 lies in cell
  // -1 with offset 0.75. The mask then turns -1 into 255, the neighbour of cell 0 in the repeating
  // pattern.
  double fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
  // Reduce in floating point first: huge inputs must not overflow an int conversion.
  int X = int(std::fmod(fx, 256.0)) & 255, Y = int(std::fmod(fy, 256.0)) & 255, Z = int(std::fmod(fz, 256.0)) & 255;
  // From here x, y and z are offsets inside the cell; the cell numbers had to be taken before
  // this.
  x -= fx;
  y -= fy;
  z -= fz;
  double u = fade(x), v = fade(y), w = fade(z);
  // The hash is chained one axis at a time: A and B stand for the two x sides, the second letter
  // for the two y sides, and the + 1 in the lookups below for the far z side. Cells that share a
  // corner reach the same hash for it, so the noise has no seams.
  int A = p(X) + Y, AA = p(A) + Z, AB = p(A + 1) + Z, B = p(X + 1) + Y, BA = p(B) + Z, BB = p(B + 1) + Z;
  // Blends along x, then y, then z. Each gradient gets the offset from its own corner, hence the -
  // 1 on the far sides. At an integer point u, v and w are 0, so the near corner alone counts, and
  // its offset is zero.
  return lerp(w,
              lerp(v, lerp(u, grad(p(AA), x, y, z), grad(p(BA), x - 1, y, z)),
                   lerp(u, grad(p(AB), x, y - 1, z), grad(p(BB), x - 1, y - 1, z))),
              lerp(v, lerp(u, grad(p(AA + 1), x, y, z - 1), grad(p(BA + 1), x - 1, y, z - 1)),
                   lerp(u, grad(p(AB + 1), x, y - 1, z - 1), grad(p(BB + 1), x - 1, y - 1, z - 1))));
}

// Missing y and z count as 0, so noise of one or two arguments is a slice through the same
// three-dimensional field.
int mathNoise(lua_State* L) {
  double x = vuvu_checknumber(L, 1), y = vuvu_optnumber(L, 2, 0), z = vuvu_optnumber(L, 3, 0);
  // The floor and fmod of such a value would be NaN or leave NaN offsets, and converting NaN to
  // int is undefined, so these inputs get 0 before noise3 sees them.
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) {
    lua_pushnumber(L, 0);
    return 1;
  }
  lua_pushnumber(L, noise3(x, y, z));
  return 1;
}

// ---- bit32 ----

uint32_t checkU32(lua_State* L, int narg) {
  // Cuts the number towards zero and takes it modulo 2^32: 4294967297 gives 1, and -1.5 gives
  // 4294967295. NaN and the infinities give 0.
  double d = vuvu_checknumber(L, narg);
  if (!std::isfinite(d)) return 0;
  d = std::fmod(std::trunc(d), 4294967296.0);
  // fmod keeps the sign of its first operand, so a negative remainder is lifted by 2^32. Without
  // that the conversion to an unsigned integer would be undefined for it.
  if (d < 0) d += 4294967296.0;
  return uint32_t(d);
}

// A double holds every 32-bit value exactly, so scripts see results from 0 to 4294967295, never
// negative. Returns the result count, which lets callers return this call directly.
int pushU32(lua_State* L, uint32_t v) {
  lua_pushnumber(L, double(v));
  return 1;
}

// Starts from all ones, the neutral value for "and", so a call with no arguments gives 4294967295.
int bitAnd(lua_State* L) {
  uint32_t r = ~0u;
  for (int i = 1, n = lua_gettop(L); i <= n; ++i) r &= checkU32(L, i);
  return pushU32(L, r);
}
int bitOr(lua_State* L) {
  uint32_t r = 0;
  for (int i = 1, n = lua_gettop(L); i <= n; ++i) r |= checkU32(L, i);
  return pushU32(L, r);
}
int bitXor(lua_State* L) {
  uint32_t r = 0;
  for (int i = 1, n = lua_gettop(L); i <= n; ++i) r ^= checkU32(L, i);
  return pushU32(L, r);
}
// True if the arguments share at least one set bit. With no arguments the starting value of all
// ones remains, and the result is true.
int bitTest(lua_State* L) {
  uint32_t r = ~0u;
  for (int i = 1, n = lua_gettop(L); i <= n; ++i) r &= checkU32(L, i);
  lua_pushboolean(L, r != 0);
  return 1;
}
int bitNot(lua_State* L) { return pushU32(L, ~checkU32(L, 1)); }

// A positive displacement shifts left, a negative one right: shifted(1, 4) is 16 and shifted(16,
// -4) is 1. Distances of 32 or more are answered first, since C++ leaves such shifts undefined;
// that also keeps the negation from overflowing.
uint32_t shifted(uint32_t v, int disp) {
  if (disp <= -32 || disp >= 32) return 0;
  return disp >= 0 ? v << disp : v >> -disp;
}
int bitLshift(lua_State* L) {
  uint32_t v = checkU32(L, 1);
  return pushU32(L, shifted(v, vuvu_checkinteger(L, 2)));
}
int bitRshift(lua_State* L) {
  uint32_t v = checkU32(L, 1);
  int d = vuvu_checkinteger(L, 2);
  // INT32_MIN has no positive counterpart in an int, so negating it would overflow. Any distance
  // of 32 or more gives 0, so 32 stands in for it.
  return pushU32(L, shifted(v, d == INT32_MIN ? 32 : -d));
}
int bitArshift(lua_State* L) {
  uint32_t v = checkU32(L, 1);
  int d = vuvu_checkinteger(L, 2);
  // A negative count is a left shift, and with the sign bit clear an arithmetic right shift equals
  // the logical one, so both cases go through shifted.
  if (d < 0 || !(v & 0x80000000u)) return pushU32(L, shifted(v, d == INT32_MIN ? 32 : -d));
  if (d >= 32) return pushU32(L, ~0u);
  // The second operand sets the top d bits, copying the sign downwards: 0x80000000 by 4 gives
  // 0x08000000 | 0xF0000000, or 0xF8000000. Here d is 0 to 31, so both shifts are defined.
  return pushU32(L, (v >> d) | ~(~0u >> d));
}
// The mask brings any count, negative ones too, into 0..31: -1 becomes 31, one place to the right.
// Zero is handled apart because v >> 32 would be undefined.
uint32_t rotated(uint32_t v, int d) {
  d &= 31;
  return d ? (v << d) | (v >> (32 - d)) : v;
}
int bitLrotate(lua_State* L) {
  uint32_t v = checkU32(L, 1);
  return pushU32(L, rotated(v, vuvu_checkinteger(L, 2)));
}
int bitRrotate(lua_State* L) {
  uint32_t v = checkU32(L, 1);
  // Masked before it is negated, so INT32_MIN cannot overflow. A right turn by 4 becomes -4, which
  // rotated reads as a left turn by 28.
  return pushU32(L, rotated(v, -(vuvu_checkinteger(L, 2) & 31)));
}
// Reads a field position and an optional width, 1 by default, and raises an error unless the field
// fits in the word. On return f is 0 to 31, w is 1 to 32 and f + w is at most 32, which the shifts
// in bitExtract and bitReplace rely on.
void fieldArgs(lua_State* L, int farg, int& f, int& w) {
  f = vuvu_checkinteger(L, farg);
  w = vuvu_optinteger(L, farg + 1, 1);
  if (f < 0) luaL_argerrorL(L, farg, "field cannot be negative");
  if (w <= 0) luaL_argerrorL(L, farg + 1, "width must be positive");
  // Added in 64 bits, as a large position plus a large width would overflow an int and could slip
  // under the limit.
  if (static_cast<long long>(f) + w > 32) luaL_errorL(L, "trying to access non-existent bits");
}
// The lowest w bits set: 3 gives 7. A full width is answered apart, since 1u << 32 is undefined.
uint32_t maskOf(int w) { return w >= 32 ? ~0u : (1u << w) - 1; }
// For example, extract(0xABCD, 4, 8) shifts down to 0xABC and keeps the low eight bits, 0xBC.
int bitExtract(lua_State* L) {
  uint32_t v = checkU32(L, 1);
  int f, w;
  fieldArgs(L, 2, f, w);
  return pushU32(L, (v >> f) & maskOf(w));
}
int bitReplace(lua_State* L) {
  uint32_t v = checkU32(L, 1), x = checkU32(L, 2);
  int f, w;
  fieldArgs(L, 3, f, w);
  uint32_t m = maskOf(w);
  // Clears the field in v, then puts the low w bits of x there; masking x keeps its higher bits
  // from spilling into the neighbours. With v = 0xABCD, x = 0x12, f = 4 and w = 4 the result is
  // 0xAB2D.
  return pushU32(L, (v & ~(m << f)) | ((x & m) << f));
}
int bitCountlz(lua_State* L) {
  uint32_t v = checkU32(L, 1);
  // The builtin's result is undefined for 0, so zero is answered here with the full width, 32;
  // bitCountrz does the same.
  return pushU32(L, v ? uint32_t(__builtin_clz(v)) : 32u);
}
int bitCountrz(lua_State* L) {
  uint32_t v = checkU32(L, 1);
  return pushU32(L, v ? uint32_t(__builtin_ctz(v)) : 32u);
}
int bitByteswap(lua_State* L) { return pushU32(L, __builtin_bswap32(checkU32(L, 1))); }

}  // namespace

// math.clamp and math.sign of numbers, in Lua: compiled code runs them in place, where the
// call of a C function ended the trace (clamp in a loop took 12 times math.max). Anything else
// goes to the C function, which words the error.
constexpr const char kMathSource[] = R"LUA(
local cclamp, csign, type = ...
return function(...)
  local v, lo, hi = ...
  if type(v) == "number" and type(lo) == "number" and type(hi) == "number" and lo <= hi then
    if v < lo then return lo end
    if v > hi then return hi end
    return v
  end
  return cclamp(...)
end, function(...)
  local v = ...
  if type(v) == "number" then
    if v > 0 then return 1 end
    if v < 0 then return -1 end
    return 0
  end
  return csign(...)
end
)LUA";

void openMathLibs(lua_State* L) {
  // math
  lua_getglobal(L, "math");
  // An absolute index, which still names the math table while more values are pushed above it.
  const int math = lua_gettop(L);
  // Storing nil removes the field.
  lua_pushnil(L);
  lua_setfield(L, math, "mod");
  setFunctions(L, math,
               {{"clamp", mathClamp}, {"sign", mathSign}, {"round", mathRound}, {"noise", mathNoise},
                {"log", mathLog}});
  // The - 1 leaves the string's closing zero byte out of the chunk. On failure the message is on
  // top of the stack, where lua_error takes it.
  if (luaL_loadbuffer(L, kMathSource, sizeof kMathSource - 1, kHiddenChunk) != 0) lua_error(L);
  // The three arguments follow the order of the chunk's first line. The C functions must be read
  // before the Lua forms replace them below, as those keep them for their fallback calls.
  lua_getfield(L, math, "clamp");
  lua_getfield(L, math, "sign");
  lua_getglobal(L, "type");
  lua_call(L, 3, 2);
  // The chunk returns clamp first and sign second, so sign is on top and must be stored first.
  lua_setfield(L, math, "sign");
  lua_setfield(L, math, "clamp");
  lua_pop(L, 1);

  // os
  lua_getglobal(L, "os");
  // Leaves a new table on the stack rather than a pruned original, so it has to be stored as the
  // global again below. The clock is added afterwards because the pruning drops the one that was
  // there.
  keepOnly(L, {"time", "date", "difftime"});
  setFunctions(L, -1, {{"clock", osClock}});
  lua_setglobal(L, "os");
}

// The C functions above give bit32's results for every argument; calling one ends a
// compiled trace, though, and code that calls them in a loop then ran in many small traces
// (tens of times slower than the VM's own bit operations, which compile to single
// instructions). These Lua forms use the VM's operations on the words bit32 takes, which the
// JIT compiles in place, and pass anything else (strings, huge numbers, odd argument counts,
// errors) to the C function, as the call that it was.
constexpr const char kBit32Source[] = R"LUA(
local bit32, bit, type, floor, select, ffi = ...
local band, bor, bxor, bnot, lshift, rshift, arshift, rol, ror, bswap, tobit =
  bit.band, bit.bor, bit.bxor, bit.bnot, bit.lshift, bit.rshift, bit.arshift, bit.rol, bit.ror, bit.bswap, bit.tobit
local c = {}
for k, f in next, bit32 do c[k] = f end

-- bit32 takes a number cut towards zero, modulo 2^32. Stored into a uint32_t, any number
-- below 2^63 in size comes back so, interpreted and compiled alike (the VM's operations would
-- round a fraction instead); NaN and the infinities come back as 0, as bit32 has them. A larger
-- number comes back as 0 as well, which is its word only from 2^84 on. The VM's own words of it
-- and of its negation (`tobit`, rounded) are then both 0 only where bit32's is too (one alone is
-- 0 for some numbers just below a power of two), so a word that agrees with the VM's on both is
-- bit32's, and only one that does not is asked its size. Of a result of bit32 the words compared
-- are the same integers: compiled code folds both comparisons away and keeps no test at all.
local u32 = ffi.new("uint32_t[1]")
local function word(x)
  if type(x) == "number" then
    u32[0] = x
    local w = u32[0]
    if tobit(w) == tobit(x) and tobit(-w) == tobit(-x) or (x < 9223372036854775808 and x > -9223372036854775808) then
      return w
    end
  end
end
-- A shift or field position from 0 to 31. (One test, which compiled code drops for a literal
-- and keeps to one comparison for a loop counter.)
local function small(n) return type(n) == "number" and band(n, 31) == n end
-- The VM's operations give signed 32-bit results; bit32's are unsigned. Read back through a
-- uint32_t, the result is one compiled code knows to be a whole number below 2^32: the next
-- operation takes it as the integer it was, with no rounding or conversion between the two
-- (adding 2^32 when the sign bit was set cost a xorshift loop five times the time). The integer
-- itself, where it is below 2^31, would spare a table index its conversion, but only a test of
-- the sign tells, and where that test goes both ways (the mask first, band(255, x), or a band
-- of two words) compiled code leaves its trace each time it fails: xorshift took five times.
-- band is the one exception below.
local function U(r) u32[0] = r return u32[0] end

-- Each function below counts its arguments (bit32 refuses `band(1, 2, nil)`), so it takes
-- `...`, and LuaJIT starts no trace at the entry of such a function: a caller the JIT left
-- to the interpreter runs it interpreted. Its test and operation are therefore one function
-- of fixed arguments, which gets a trace of its own and is entered once a call (three
-- entries a call, one for each test and the result, took twice the time); it answers nil
-- for what the C function must take.
local function folded(op, cf, two)
  local function one(a) local x = word(a) if x then return U(op(x)) end end
  two = two or function(a, b) local x, y = word(a), word(b) if x and y then return U(op(x, y)) end end
  local function three(a, b, z)
    local x, y, w = word(a), word(b), word(z)
    if x and y and w then return U(op(x, y, w)) end
  end
  return function(...)
    local a, b, x = ...
    local n, r = select("#", ...), nil
    if n == 2 then r = two(a, b) elseif n == 3 then r = three(a, b, x) elseif n == 1 then r = one(a) end
    if r ~= nil then return r end
    return cf(...)
  end
end
-- band's result is no larger than either word. Where one is below 2^16 (a mask, most often a
-- literal, whose test compiled code drops), the result is the VM's integer as it stands, which
-- a table index and the next operation take with no conversion (CRC-32's lookup ran at twice
-- raw LuaJIT's time through the uint32_t). The bound lies far below the sign bit so that a band
-- of two data words keeps one form: were the test the sign, it would go both ways there, and
-- each time compiled code left its trace (four times the time). A loop whose masks cross 2^16
-- from pass to pass pays that instead (masks of 1 to 31 bits from a table: 2.7 times). rshift
-- and extract keep one form, as their counts and widths cross such a bound far more often (a
-- loop over the 32 shifts of a word took four times).
bit32.band = folded(band, c.band, function(a, b)
  local x, y = word(a), word(b)
  if x and y then
    local r = band(x, y)
    if y < 65536 or x < 65536 then return r end
    return U(r)
  end
end)
bit32.bor = folded(bor, c.bor)
bit32.bxor = folded(bxor, c.bxor)

local cbtest = c.btest
local function btest(a, b) local x, y = word(a), word(b) if x and y then return band(x, y) ~= 0 end end
bit32.btest = function(...)
  local a, b = ...
  if select("#", ...) == 2 then
    local r = btest(a, b)
    if r ~= nil then return r end
  end
  return cbtest(...)
end

local function unary(op, cf)
  local function one(a) local x = word(a) if x then return U(op(x)) end end
  return function(...)
    local a = ...
    if select("#", ...) == 1 then
      local r = one(a)
      if r ~= nil then return r end
    end
    return cf(...)
  end
end
bit32.bnot = unary(bnot, c.bnot)
bit32.byteswap = unary(bswap, c.byteswap)

-- A rotation's count, which bit32 takes modulo 32 as the VM's rotations do (a sieve rotates by
-- the index it strikes out).
local function turn(n) return type(n) == "number" and tobit(n) == n end
local function shift(op, cf, count)
  local function two(a, n) local x = word(a) if x and count(n) then return U(op(x, n)) end end
  return function(...)
    local a, n = ...
    if select("#", ...) == 2 then
      local r = two(a, n)
      if r ~= nil then return r end
    end
    return cf(...)
  end
end
bit32.lshift = shift(lshift, c.lshift, small)
bit32.rshift = shift(rshift, c.rshift, small)
bit32.arshift = shift(arshift, c.arshift, small)
bit32.lrotate = shift(rol, c.lrotate, turn)
bit32.rrotate = shift(ror, c.rrotate, turn)

local cextract = c.extract
local function extract(a, f, w)
  local x = word(a)
  if x and small(f) and type(w) == "number" and w == floor(w) and w >= 1 and f + w <= 32 then
    return U(band(rshift(x, f), rshift(-1, 32 - w)))
  end
end
bit32.extract = function(...)
  local a, f, w = ...
  local n = select("#", ...)
  if n == 2 then w = 1 elseif n ~= 3 then return cextract(...) end
  local r = extract(a, f, w)
  if r ~= nil then return r end
  return cextract(...)
end

local creplace = c.replace
local function replace(a, v, f, w)
  local x, y = word(a), word(v)
  if x and y and small(f) and type(w) == "number" and w == floor(w) and w >= 1 and f + w <= 32 then
    local m = rshift(-1, 32 - w)
    return U(bor(band(x, bnot(lshift(m, f))), lshift(band(y, m), f)))
  end
end
bit32.replace = function(...)
  local a, v, f, w = ...
  local n = select("#", ...)
  if n == 3 then w = 1 elseif n ~= 4 then return creplace(...) end
  local r = replace(a, v, f, w)
  if r ~= nil then return r end
  return creplace(...)
end
)LUA";

// Fills a table with the C functions, then lets the Lua chunk put its faster forms over them;
// countlz and countrz have no Lua form and stay in C. The index originals must not be relative to
// the top, since it is used after several pushes.
void openBit32Lib(lua_State* L, int originals) {
  lua_newtable(L);
  setFunctions(L, -1,
               {{"band", bitAnd},         {"bor", bitOr},           {"bxor", bitXor},         {"btest", bitTest},
                {"bnot", bitNot},         {"lshift", bitLshift},    {"rshift", bitRshift},    {"arshift", bitArshift},
                {"lrotate", bitLrotate},  {"rrotate", bitRrotate},  {"extract", bitExtract},  {"replace", bitReplace},
                {"countlz", bitCountlz},  {"countrz", bitCountrz},  {"byteswap", bitByteswap}});
  if (luaL_loadbuffer(L, kBit32Source, sizeof kBit32Source - 1, kHiddenChunk) != 0) lua_error(L);
  // A second reference to the table becomes the chunk's first argument, while the one below
  // survives the call and becomes the global at the end.
  lua_pushvalue(L, -2);
  // The VM's own library, for the helpers only: it makes no global.
  (lua_pushcclosure)(L, luaopen_bit, 0);
  lua_call(L, 0, 1);
  // Opening the library also sets a global of this name; clearing it leaves the library table on
  // the stack as the chunk's second argument.
  lua_pushnil(L);
  lua_setglobal(L, "bit");
  lua_getglobal(L, "type");
  lua_getglobal(L, "math");
  lua_getfield(L, -1, "floor");
  // Drops the math table from under floor, so that the arguments stay in the order the chunk
  // unpacks them.
  lua_remove(L, -2);
  lua_getglobal(L, "select");
  lua_getfield(L, originals, "ffi");
  // The six arguments are bit32, bit, type, floor, select and ffi. The chunk keeps them as locals,
  // so a script that later reassigns those globals does not affect the helpers. It edits the table
  // in place and returns nothing.
  lua_call(L, 6, 0);
  lua_setglobal(L, "bit32");
}

}  // namespace vorn::vuvu

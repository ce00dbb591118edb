// The benchmark programs, written in the part of the language that Vuvu, Lua 5.1 and
// Lua 5.4 share, so that the same text runs on all three engines.
#include <string>
#include <string_view>

#include "vuvu/runners.h"

namespace vorn::vuvu::bench {

namespace {

const char kFib[] = R"LUA(
local function fib(n)
  if n < 2 then return n end
  return fib(n - 1) + fib(n - 2)
end
return function() return fib(27) end
)LUA";

// Ackermann: most calls are returned calls, which must not grow the stack.
const char kAckermann[] = R"LUA(
local function ack(m, n)
  if m == 0 then return n + 1 end
  if n == 0 then return ack(m - 1, 1) end
  return ack(m - 1, ack(m, n - 1))
end
return function() return ack(3, 7) end
)LUA";

const char kBinaryTrees[] = R"LUA(
local function bottomUp(depth)
  if depth == 0 then return {} end
  depth = depth - 1
  return {bottomUp(depth), bottomUp(depth)}
end
local function check(tree)
  if tree[1] then return 1 + check(tree[1]) + check(tree[2]) end
  return 1
end
return function()
  local maxDepth = 12
  local total = check(bottomUp(maxDepth + 1))
  local longLived = bottomUp(maxDepth)
  for depth = 4, maxDepth, 2 do
    local iterations = math.floor(2 ^ (maxDepth - depth + 4))
    for i = 1, iterations do total = total + check(bottomUp(depth)) end
  end
  return total + check(longLived)
end
)LUA";

const char kNBody[] = R"LUA(
local sqrt = math.sqrt
local PI = math.pi
local SOLAR_MASS = 4 * PI * PI
local DAYS = 365.24
local function makeBodies()
  return {
    {x = 0, y = 0, z = 0, vx = 0, vy = 0, vz = 0, mass = SOLAR_MASS},
    {x = 4.84143144246472090e+00, y = -1.16032004402742839e+00, z = -1.03622044471123109e-01,
     vx = 1.66007664274403694e-03 * DAYS, vy = 7.69901118419740425e-03 * DAYS, vz = -6.90460016972063023e-05 * DAYS,
     mass = 9.54791938424326609e-04 * SOLAR_MASS},
    {x = 8.34336671824457987e+00, y = 4.12479856412430479e+00, z = -4.03523417114321381e-01,
     vx = -2.76742510726862411e-03 * DAYS, vy = 4.99852801234917238e-03 * DAYS, vz = 2.30417297573763929e-05 * DAYS,
     mass = 2.85885980666130812e-04 * SOLAR_MASS},
    {x = 1.28943695621391310e+01, y = -1.51111514016986312e+01, z = -2.23307578892655734e-01,
     vx = 2.96460137564761618e-03 * DAYS, vy = 2.37847173959480950e-03 * DAYS, vz = -2.96589568540237556e-05 * DAYS,
     mass = 4.36624404335156298e-05 * SOLAR_MASS},
    {x = 1.53796971148509165e+01, y = -2.59193146099879641e+01, z = 1.79258772950371181e-01,
     vx = 2.68067772490389322e-03 * DAYS, vy = 1.62824170038242295e-03 * DAYS, vz = -9.51592254519715870e-05 * DAYS,
     mass = 5.15138902046611451e-05 * SOLAR_MASS},
  }
end
local function advance(bodies, n, dt)
  for i = 1, n do
    local bi = bodies[i]
    local bix, biy, biz, bimass = bi.x, bi.y, bi.z, bi.mass
    local bivx, bivy, bivz = bi.vx, bi.vy, bi.vz
    for j = i + 1, n do
      local bj = bodies[j]
      local dx, dy, dz = bix - bj.x, biy - bj.y, biz - bj.z
      local d2 = dx * dx + dy * dy + dz * dz
      local mag = dt / (d2 * sqrt(d2))
      local bm = bj.mass * mag
      bivx = bivx - dx * bm
      bivy = bivy - dy * bm
      bivz = bivz - dz * bm
      bm = bimass * mag
      bj.vx = bj.vx + dx * bm
      bj.vy = bj.vy + dy * bm
      bj.vz = bj.vz + dz * bm
    end
    bi.vx = bivx
    bi.vy = bivy
    bi.vz = bivz
    bi.x = bix + dt * bivx
    bi.y = biy + dt * bivy
    bi.z = biz + dt * bivz
  end
end
return function()
  local bodies = makeBodies()
  for step = 1, 20000 do advance(bodies, 5, 0.01) end
  return bodies[1].x
end
)LUA";

const char kSpectralNorm[] = R"LUA(
local function A(i, j)
  local ij = i + j - 1
  return 1.0 / (ij * (ij - 1) * 0.5 + i)
end
local function Av(x, y, N)
  for i = 1, N do
    local a = 0
    for j = 1, N do a = a + x[j] * A(i, j) end
    y[i] = a
  end
end
local function Atv(x, y, N)
  for i = 1, N do
    local a = 0
    for j = 1, N do a = a + x[j] * A(j, i) end
    y[i] = a
  end
end
local function AtAv(x, y, t, N)
  Av(x, t, N)
  Atv(t, y, N)
end
return function()
  local N = 100
  local u, v, t = {}, {}, {}
  for i = 1, N do u[i] = 1 end
  for i = 1, 10 do AtAv(u, v, t, N) AtAv(v, u, t, N) end
  local vBv, vv = 0, 0
  for i = 1, N do
    local ui, vi = u[i], v[i]
    vBv = vBv + ui * vi
    vv = vv + vi * vi
  end
  return math.sqrt(vBv / vv)
end
)LUA";

const char kFannkuch[] = R"LUA(
local function fannkuch(n)
  local p, q, s, sign, maxflips, sum = {}, {}, {}, 1, 0, 0
  for i = 1, n do p[i] = i; q[i] = i; s[i] = i end
  while true do
    local q1 = p[1]
    if q1 ~= 1 then
      for i = 2, n do q[i] = p[i] end
      local flips = 1
      while true do
        local qq = q[q1]
        if qq == 1 then
          sum = sum + sign * flips
          if flips > maxflips then maxflips = flips end
          break
        end
        q[q1] = q1
        if q1 >= 4 then
          local i, j = 2, q1 - 1
          repeat q[i], q[j] = q[j], q[i]; i = i + 1; j = j - 1 until i >= j
        end
        q1 = qq
        flips = flips + 1
      end
    end
    if sign == 1 then
      p[2], p[1] = p[1], p[2]
      sign = -1
    else
      p[2], p[3] = p[3], p[2]
      sign = 1
      for i = 3, n do
        local sx = s[i]
        if sx ~= 1 then s[i] = sx - 1; break end
        if i == n then return sum, maxflips end
        s[i] = i
        local t = p[1]
        for j = 1, i do p[j] = p[j + 1] end
        p[i + 1] = t
      end
    end
  end
end
return function()
  local sum, flips = fannkuch(8)
  return sum + flips
end
)LUA";

const char kStrings[] = R"LUA(
return function()
  local parts = {}
  for i = 1, 20000 do
    parts[#parts + 1] = "item" .. i .. ":" .. (i * 0.5)
  end
  local s = table.concat(parts, ",")
  local acc = ""
  for i = 1, 3000 do acc = acc .. "x" end
  local n = 0
  for word in string.gmatch(s, "item%d+") do n = n + 1 end
  return #s + #acc + n + #string.format("%d %s", 5, "x")
end
)LUA";

const char kTables[] = R"LUA(
return function()
  local t = {}
  local seed = 42
  for i = 1, 20000 do
    seed = (seed * 16807) % 2147483647
    table.insert(t, seed)
  end
  table.sort(t)
  local u = {}
  for i = 1, #t do u[i] = t[i] end
  table.sort(u, function(a, b) return a > b end)
  local removed = 0
  for i = 1, 1000 do removed = removed + table.remove(u) end
  return t[1] + u[1] + removed
end
)LUA";

const char kMethods[] = R"LUA(
local Account = {}
Account.__index = Account
function Account.new(balance) return setmetatable({balance = balance, count = 0}, Account) end
function Account:deposit(v) self.balance = self.balance + v; self.count = self.count + 1 end
function Account:withdraw(v) self.balance = self.balance - v; self.count = self.count + 1 end
function Account:get() return self.balance end
return function()
  local a = Account.new(0)
  for i = 1, 1000000 do
    a:deposit(i)
    a:withdraw(1)
  end
  return a:get() + a.count
end
)LUA";

const char kClosures[] = R"LUA(
local function counter()
  local n = 0
  return function(step) n = n + step; return n end
end
local function compose(f, g) return function(x) return f(g(x)) end end
return function()
  local total = 0
  for i = 1, 20000 do
    local c = counter()
    c(i)
    total = total + c(1)
  end
  local inc = function(x) return x + 1 end
  local dbl = function(x) return x * 2 end
  local h = compose(inc, dbl)
  for i = 1, 500000 do total = total + h(i) end
  return total
end
)LUA";


// A ring of coroutines passing a token: create, resume and yield in a tight loop.
const char kCoroutineRing[] = R"LUA(
local create, resume, yield = coroutine.create, coroutine.resume, coroutine.yield
local function member(nextId)
  return function(token)
    while true do token = yield(token + nextId * 0) end
  end
end
return function()
  local ring = {}
  local size = 64
  for i = 1, size do
    local co = create(member(i % size + 1))
    resume(co, 0)
    ring[i] = co
  end
  local token, at = 0, 1
  for step = 1, 200000 do
    local _, value = resume(ring[at], token + 1)
    token = value
    at = at % size + 1
  end
  local spawned = 0
  for i = 1, 20000 do
    local co = create(function(a, b) local c = yield(a + b) return c * 2 end)
    local _, s = resume(co, i, 1)
    local _, d = resume(co, s)
    spawned = spawned + d
  end
  return token + spawned
end
)LUA";

// A small ray tracer over metatable objects: method calls and multiple returns.
const char kRayTracer[] = R"LUA(
local sqrt = math.sqrt
local Vec = {}
Vec.__index = Vec
local function vec(x, y, z) return setmetatable({x = x, y = y, z = z}, Vec) end
function Vec:add(o) return vec(self.x + o.x, self.y + o.y, self.z + o.z) end
function Vec:sub(o) return vec(self.x - o.x, self.y - o.y, self.z - o.z) end
function Vec:scale(k) return vec(self.x * k, self.y * k, self.z * k) end
function Vec:dot(o) return self.x * o.x + self.y * o.y + self.z * o.z end
function Vec:unit() local l = sqrt(self:dot(self)) return vec(self.x / l, self.y / l, self.z / l) end
function Vec:parts() return self.x, self.y, self.z end

local Sphere = {}
Sphere.__index = Sphere
local function sphere(center, radius, shade)
  return setmetatable({center = center, radius = radius, shade = shade}, Sphere)
end
-- Distance along the ray and whether it was hit, as two results.
function Sphere:hit(origin, dir)
  local oc = origin:sub(self.center)
  local b = oc:dot(dir)
  local c = oc:dot(oc) - self.radius * self.radius
  local disc = b * b - c
  if disc < 0 then return false, 0 end
  local t = -b - sqrt(disc)
  if t < 1e-4 then return false, 0 end
  return true, t
end
function Sphere:normal(p) return p:sub(self.center):unit() end

local scene = {
  sphere(vec(0, -1000, 0), 999, 0.3),
  sphere(vec(0, 0, 5), 1, 0.9),
  sphere(vec(-2, 0.5, 6), 1.5, 0.7),
  sphere(vec(2, -0.25, 4), 0.75, 0.5),
}
local light = vec(-1, 2, -1):unit()

local function closest(origin, dir)
  local best, bestT = nil, 1e30
  for i = 1, #scene do
    local s = scene[i]
    local hit, t = s:hit(origin, dir)
    if hit and t < bestT then best, bestT = s, t end
  end
  return best, bestT
end

local function trace(origin, dir)
  local s, t = closest(origin, dir)
  if not s then return 0.1 end
  local p = origin:add(dir:scale(t))
  local n = s:normal(p)
  local lambert = n:dot(light)
  if lambert <= 0 then return 0 end
  local shadow = closest(p, light)
  if shadow then return 0.05 end
  return s.shade * lambert
end

return function()
  local width, height = 96, 72
  local eye = vec(0, 0, 0)
  local sum = 0
  for y = 1, height do
    for x = 1, width do
      local dir = vec((x - width / 2) / width, (height / 2 - y) / height, 1):unit()
      local r, g, b = dir:scale(trace(eye, dir)):parts()
      sum = sum + r + g + b
    end
  end
  return sum
end
)LUA";

// Binary trees as nodes with named fields: many small short-lived tables.
const char kTreeNodes[] = R"LUA(
local function make(depth)
  if depth == 0 then return {left = false, right = false} end
  depth = depth - 1
  return {left = make(depth), right = make(depth)}
end
local function count(node)
  if not node.left then return 1 end
  return 1 + count(node.left) + count(node.right)
end
return function()
  local minDepth, maxDepth = 4, 12
  local total = count(make(maxDepth + 1))
  local keep = make(maxDepth)
  for depth = minDepth, maxDepth, 2 do
    local rounds = 2 ^ (maxDepth - depth + minDepth)
    local sum = 0
    for i = 1, rounds do sum = sum + count(make(depth)) end
    total = total + sum
  end
  return total + count(keep)
end
)LUA";

// A scoreboard as a GUI shows it: a text line per record from string.format, padded and
// cut with rep and sub, names capitalized, all lines joined, every frame.
const char kScoreboard[] = R"LUA(
local records = {}
for i = 1, 300 do
  records[i] = {name = "player_" .. i * 7919 % 100003, score = i * 37 % 1000, ratio = i / 7,
                level = i % 50 + 1, online = i % 3 == 0}
end
local function pad(s, width)
  if #s >= width then return string.sub(s, 1, width - 1) .. "~" end
  return s .. string.rep(" ", width - #s)
end
return function()
  local total = 0
  for frame = 1, 30 do
    local out = {}
    out[1] = string.rep("=", 48)
    out[2] = string.format("%-14s %6s %8s %5s  %s", "NAME", "SCORE", "RATIO", "LEVEL", "RANK")
    for i = 1, #records do
      local r = records[i]
      local name = pad(r.name, 14)
      if r.online then name = string.upper(string.sub(name, 1, 1)) .. string.sub(name, 2) end
      local stars = math.floor(r.level / 5)
      local bar = string.rep("#", stars) .. string.rep(".", 10 - stars)
      out[#out + 1] = string.format("%s %6d %8.2f %5d  [%s] %s", name, r.score, r.ratio, r.level, bar,
        r.online and "online" or string.lower("OFFLINE"))
    end
    out[#out + 1] = string.format("%d players, best %s", #records, records[1].score)
    total = total + #table.concat(out, "\n")
  end
  return total
end
)LUA";

// A large value kept for the whole run (16 MB of numbers in one table) and garbage made on
// top of it, as a script holding a big map does: small tables and strings that live for a
// few iterations. Every collection walks the kept table.
const char kGcChurn[] = R"LUA(
local kept = {}
for i = 1, 2 * 1024 * 1024 do kept[i] = i end
return function()
  local recent, names = {}, {}
  local total = 0
  for i = 1, 200000 do
    local t = {i, i + 1, i + 2}
    recent[i % 64 + 1] = {t, i}
    names[i % 16 + 1] = "item" .. i
    total = total + t[2] + #t
  end
  return total + #kept + #names[1] + #recent
end
)LUA";

}  // namespace

// The sieve of Eratosthenes over a table of flags, three sizes.
const char kNSieve[] = R"LUA(
local function nsieve(m)
  local isPrime = {}
  for i = 2, m do isPrime[i] = true end
  local count = 0
  for i = 2, m do
    if isPrime[i] then
      for k = i + i, m, i do isPrime[k] = false end
      count = count + 1
    end
  end
  return count
end
return function()
  local s = 0
  for n = 0, 2 do s = s + nsieve(40000 * (n + 1)) end
  return s
end
)LUA";

// Points of a 200 x 200 grid inside the Mandelbrot set, at most 50 iterations each.
const char kMandelbrot[] = R"LUA(
local function mandelbrot(n)
  local count = 0
  for y = 0, n - 1 do
    local ci = 2 * y / n - 1
    for x = 0, n - 1 do
      local cr = 2 * x / n - 1.5
      local zr, zi, zrq, ziq = 0, 0, 0, 0
      local escaped = false
      for i = 1, 50 do
        zi = 2 * zr * zi + ci
        zr = zrq - ziq + cr
        zrq = zr * zr
        ziq = zi * zi
        if zrq + ziq > 4 then
          escaped = true
          break
        end
      end
      if not escaped then count = count + 1 end
    end
  end
  return count
end
return function() return mandelbrot(200) end
)LUA";

// Bit operations as programs written for both libraries use them: bit32 where there is one,
// LuaJIT's bit otherwise (signed results: the programs keep to the bits both give alike).
// PUC Lua 5.4 has neither; it gets them from its operators, which the others cannot parse.
#define BIT_LIBRARY                                                                      \
  "local bit = bit32 or bit or load([[return {\n"                                        \
  "  band = function(a, b) return a & b & 0xFFFFFFFF end,\n"                             \
  "  bxor = function(a, b) return (a ~ b) & 0xFFFFFFFF end,\n"                           \
  "  lshift = function(a, n) return (a << n) & 0xFFFFFFFF end,\n"                        \
  "  rshift = function(a, n) return (a & 0xFFFFFFFF) >> n end,\n"                       \
  "  lrotate = function(a, n) n = n % 32 a = a & 0xFFFFFFFF\n"                           \
  "    return ((a << n) | (a >> (32 - n))) & 0xFFFFFFFF end}]])()\n"

// A xorshift generator: nothing but bit operations, each result the next one's argument;
// then the same in a loop the JIT leaves to the interpreter (each pass makes a closure).
#define XORSHIFT(passes, lastX)                                               \
  BIT_LIBRARY                                                                 \
  "local band, bxor, lshift, rshift = bit.band, bit.bxor, bit.lshift, bit.rshift\n" \
  "return function()\n"                                                      \
  "  local x, sum = 2463534242, 0\n"                                         \
  "  for _ = 1, " passes " do\n"                                             \
  "    x = bxor(x, lshift(x, 13))\n"                                         \
  "    x = bxor(x, rshift(x, 17))\n"                                         \
  "    x = bxor(x, lshift(x, 5))\n"                                          \
  "    sum = sum + band(" lastX ", 255)\n"                                   \
  "  end\n"                                                                  \
  "  return sum\n"                                                           \
  "end\n"
const char kXorshift[] = XORSHIFT("200000", "x");
const char kXorshiftInterpreted[] = XORSHIFT("20000", "(function() return x end)()");
#undef XORSHIFT

// CRC-32 of 16 KB, a table lookup between the operations.
const char kCrc32[] = BIT_LIBRARY R"LUA(
local band, bxor, rshift = bit.band, bit.bxor, bit.rshift
local crcTable = {}
for i = 0, 255 do
  local c = i
  for _ = 1, 8 do
    if band(c, 1) == 1 then c = bxor(rshift(c, 1), 0xEDB88320) else c = rshift(c, 1) end
  end
  crcTable[i] = c
end
local data = {}
for i = 1, 16384 do data[i] = (i * 7919) % 256 end
return function()
  local crc = 0xFFFFFFFF
  for i = 1, #data do
    crc = bxor(rshift(crc, 8), crcTable[band(bxor(crc, data[i]), 0xFF)])
  end
  return band(crc, 0xFFFF)
end
)LUA";

// A sieve of bits, 32 numbers a word: shifts by a counter's low bits, rotations that strike a
// bit out, a word index kept in a local.
const char kNSieveBits[] = BIT_LIBRARY R"LUA(
local band, rshift, lrotate = bit.band, bit.rshift, bit.lrotate or bit.rol
local function nsieve(p, m)
  local count = 0
  for i = 0, rshift(m, 5) do p[i] = 0xFFFFFFFF end
  for i = 2, m do
    if band(rshift(p[rshift(i, 5)], band(i, 31)), 1) ~= 0 then
      count = count + 1
      for j = i + i, m, i do
        local jx = rshift(j, 5)
        p[jx] = band(p[jx], lrotate(0xFFFFFFFE, band(j, 31)))
      end
    end
  end
  return count
end
return function() return nsieve({}, 40000) end
)LUA";

// The longest Collatz chain below 20000, halving with a shift and testing parity with a mask.
const char kCollatzBits[] = BIT_LIBRARY R"LUA(
local band, rshift = bit.band, bit.rshift
return function()
  local cache, best, at = {1}, 1, 1
  for i = 2, 20000 do
    local j, len = i, 0
    while j >= i do
      j = band(j, 1) == 1 and 3 * j + 1 or rshift(j, 1)
      len = len + 1
    end
    local l = len + cache[j]
    cache[i] = l
    if l > best then best, at = l, i end
  end
  return at
end
)LUA";
#undef BIT_LIBRARY

// Library functions read through their globals, as handlers and game scripts call them: in a
// loop the JIT leaves to the interpreter (each pass makes a closure), and around a coroutine
// whose traces end at each resume and yield.
const char kLibraryGlobals[] = R"LUA(
return function()
  local sum = 0
  for i = 1, 20000 do
    local f = function() return i end
    sum = sum + math.floor(f() / 3) + math.max(i % 7, 2) + math.abs(-i) % 5
      + string.byte("abcdef", i % 6 + 1) + #string.sub("abcdef", 2, 4)
  end
  local co = coroutine.create(function()
    local n = 0
    while true do n = n + 1 coroutine.yield(n) end
  end)
  for _ = 1, 20000 do
    local _, v = coroutine.resume(co)
    sum = sum + v % 3
  end
  return sum
end
)LUA";

const Program kPrograms[] = {
    {"fib", kFib},           {"binary_trees", kBinaryTrees}, {"n_body", kNBody},
    {"spectral_norm", kSpectralNorm}, {"fannkuch", kFannkuch}, {"string_building", kStrings},
    {"table_insert_sort", kTables},   {"method_calls", kMethods}, {"closures", kClosures},
    {"coroutine_ring", kCoroutineRing}, {"ray_tracer", kRayTracer}, {"tree_nodes", kTreeNodes},
    {"scoreboard_text", kScoreboard}, {"gc_churn", kGcChurn},     {"ackermann", kAckermann},
    {"nsieve", kNSieve},              {"mandelbrot", kMandelbrot},    {"xorshift", kXorshift},
    {"xorshift_interpreted", kXorshiftInterpreted}, {"crc32", kCrc32}, {"nsieve_bits", kNSieveBits},
    {"collatz_bits", kCollatzBits}, {"library_globals", kLibraryGlobals},
};
const size_t kProgramCount = sizeof kPrograms / sizeof kPrograms[0];

// What the chunk's layout once changed: the slots and names ahead of the program's functions
// and what is made of their code, a vararg function beside them, the entry call's result
// passed on as an argument (as `print(string.format("%d", fib(n)))` does).
const Shape kShapes[] = {
    {"plain", "", false},
    {"3locals", "local a, b, c = 1, 2, 3\n", false},
    {"10locals", "local a, b, c, d, e, f, g, h, i, j = 1, 2, 3, 4, 5, 6, 7, 8, 9, 10\n", false},
    {"vararg", "local function count(...) return select(\"#\", ...) end\n", false},
    {"argument", "", true},
    {"mixed", "local a, b, c = 1, 2, 3\nlocal function count(...) return select(\"#\", ...) end\n", true},
};
const size_t kShapeCount = sizeof kShapes / sizeof kShapes[0];

std::string shaped(const Program& program, const Shape& shape) {
  std::string text = std::string(shape.before) + program.source;
  if (!shape.asArgument) return text;
  // Every program ends in `return function() ... end`: a one-line entry's own call becomes the
  // argument, a longer entry is named and its call is.
  static constexpr std::string_view kEntry = "\nreturn function()";
  const size_t entry = text.rfind(kEntry);
  const std::string_view oneLine = " return ";
  const size_t end = text.rfind(" end\n");
  if (text.compare(entry + kEntry.size(), oneLine.size(), oneLine) == 0 && end != std::string::npos &&
      text.find('\n', entry + 1) == end + 4) {
    const size_t call = entry + kEntry.size() + oneLine.size();
    return text.substr(0, call) + "tonumber(string.format(\"%.17g\", " + text.substr(call, end - call) + "))" +
           text.substr(end);
  }
  return text.substr(0, entry) + "\nlocal run = function()" + text.substr(entry + kEntry.size()) +
         "return function() return tonumber(string.format(\"%.17g\", run())) end\n";
}

std::string makeLargeScript(size_t bytes) {
  std::string out = "local M = {}\n";
  for (int i = 0; out.size() < bytes; ++i) {
    std::string n = std::to_string(i);
    out += "M.f" + n + " = function(a, b, c)\n"
           "  local x = a * 2 + b - c / 3\n"
           "  local t = {x, a, b, c, name = \"f" + n + "\", [1 + 1] = x}\n"
           "  if x > 10 then\n"
           "    for i = 1, 10 do x = x + i * t[1] end\n"
           "  elseif x < -10 then\n"
           "    while x < 0 do x = x + 7 end\n"
           "  else\n"
           "    x = math.floor(x) .. \"s\" .. #t\n"
           "    t.obj:method(x, \"arg\")\n"
           "  end\n"
           "  return x, t.name, #t\n"
           "end\n";
  }
  out += "return M\n";
  return out;
}

}  // namespace vorn::vuvu::bench

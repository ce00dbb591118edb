// The library additions scripts get on top of Lua 5.1.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "vuvu/vuvu_fixture.h"

namespace vorn::vuvu::test {
namespace {

// Fixture for the tests below, each of which gets a fresh object with its own set-up. A test
// passes Lua source to the inherited helpers and compares the text or the error that comes back,
// so an expectation covers the value and also how Lua prints it.
class Libs : public VuvuTest {
 protected:
  // GoogleTest calls this before each test. The override replaces the base version, so the base
  // has to be called by name, and it comes before sandbox() because that call works on what the
  // base set up.
  void SetUp() override {
    VuvuTest::SetUp();
    sandbox();
  }
};

// The tests share this pair but fill it differently. The first uses it as the comments on the
// fields say; the test of calls named band or rshift puts a whole script in expr and either a
// result or a full error in text; the error tests leave the "Script:1: " position out of text and
// add it when comparing.
struct Case {
  const char* expr;  // a Lua expression whose value is turned into text
  const char* text;
};

TEST_F(Libs, AdditionsGiveTheirResults) {
  // Several rows join results without a separator, so read them piece by piece: "301.5" is 3, 0
  // and 1.5, and "3-32" is 3, -3 and 2, which shows that round takes halves away from zero.
  // extract(0xABCD, 4, 8) drops the low four bits and keeps eight, 0xBC or 188; replace(0, 5, 4,
  // 3) puts 5 at bit 4, giving 80. In the last two rows "[C]-10true" is source [C], line -1, 0
  // parameters and variadic true.
  const Case cases[] = {
      // table
      {"table.find({'a', 'b', 'c'}, 'b')", "2"},
      {"table.find({'a', 'b', 'a'}, 'a', 2)", "3"},
      {"table.find({'a'}, 'z')", "nil"},
      {"(function() local t = {1, 2, x = 3}; table.clear(t); return next(t) end)()", "nil"},
      {"#table.create(3, 'v') .. table.create(3, 'v')[3]", "3v"},
      {"table.pack(1, nil, 3).n", "3"},
      {"select('#', table.unpack({1, 2, 3}, 2))", "2"},
      {"table.concat(table.move({1, 2, 3}, 1, 3, 2), ',')", "1,1,2,3"},
      {"table.concat(table.move({1, 2, 3}, 2, 3, 1), ',')", "2,3,3"},
      {"(function() local t = table.move({1, 2}, 1, 2, 3, {9}); return t[1] .. tostring(t[2]) .. t[3] .. t[4] end)()",
       "9nil12"},
      {"(function() local a = {1, {2}}; local b = table.clone(a); return tostring(a ~= b and a[2] == b[2]) end)()",
       "true"},
      {"tostring(table.isfrozen({}))", "false"},
      // string
      {"table.concat(string.split('a,b,,c', ','), '|')", "a|b||c"},
      {"table.concat(string.split('a--b', '--'), '|')", "a|b"},
      {"table.concat(string.split('abc', ''), '|')", "a|b|c"},
      {"#string.split('', ',') .. string.split('', ',')[1] .. '.'", "1."},
      {"('x'):rep(3, '-')", "x-x-x"},
      // math
      {"math.clamp(5, 1, 3) .. math.clamp(-1, 0, 2) .. math.clamp(1.5, 1, 2)", "301.5"},
      {"math.sign(-2) .. math.sign(0) .. math.sign(3)", "-101"},
      {"math.round(2.5) .. math.round(-2.5) .. math.round(2.4)", "3-32"},
      {"math.log(8, 2) .. ' ' .. math.log(100, 10) .. ' ' .. math.log(1)", "3 2 0"},
      {"math.noise(1, 2, 3) .. ' ' .. tostring(math.abs(math.noise(0.5, 0.3, 0.1)) <= 1)", "0 true"},
      {"math.noise(1e300, -1e300, 0/0)", "0"},
      // bit32: unsigned results
      {"bit32.band(-1, 0xFF) .. ' ' .. bit32.bor(1, 2, 4) .. ' ' .. bit32.bxor(5, 1)", "255 7 4"},
      {"bit32.bnot(0)", "4294967295"},
      {"bit32.lshift(1, 31) .. ' ' .. bit32.rshift(-1, 28) .. ' ' .. bit32.arshift(-16, 2)", "2147483648 15 4294967292"},
      {"bit32.lshift(1, 32) .. ' ' .. bit32.lrotate(0x80000001, 1) .. ' ' .. bit32.rrotate(1, 1)", "0 3 2147483648"},
      {"bit32.extract(0xABCD, 4, 8) .. ' ' .. bit32.replace(0, 5, 4, 3)", "188 80"},
      {"bit32.countlz(1) .. ' ' .. bit32.countrz(8) .. ' ' .. bit32.countlz(0) .. ' ' .. bit32.byteswap(0x01020304)",
       "31 3 32 67305985"},
      {"tostring(bit32.btest(6, 2)) .. tostring(bit32.btest(4, 2))", "truefalse"},
      // utf8
      {"utf8.char(72, 233, 8364, 128512)", "H\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"utf8.len('H\xC3\xA9\xE2\x82\xAC')", "3"},
      {"select(2, utf8.len('a\\xFFb'))", "2"},
      {"table.concat({utf8.codepoint('H\xC3\xA9\xE2\x82\xAC', 1, -1)}, ',')", "72,233,8364"},
      {"utf8.offset('H\xC3\xA9\xE2\x82\xAC', 3) .. ' ' .. utf8.offset('H\xC3\xA9\xE2\x82\xAC', -1)", "4 4"},
      {"(function() local s = '' for p, c in utf8.codes('a\xC3\xA9') do s = s .. p .. ':' .. c .. ' ' end return s end)()",
       "1:97 2:233 "},
      {"#utf8.charpattern", "14"},
      {"(function() local f, s = utf8.codes('ab'); return select('#', f(s, 0/0)) + select('#', f(s, 1e300)) end)()",
       "0"},
      // coroutine, typeof, os
      {"typeof(coroutine.running()) .. tostring(coroutine.isyieldable())", "threadtrue"},
      {"typeof(1) .. typeof(nil) .. typeof({}) .. typeof('')", "numbernil" "tablestring"},
      {"type(os.clock()) .. type(os.time()) .. type(os.date('%Y')) .. os.difftime(5, 2)", "numbernumberstring3"},
      {"collectgarbage('count') > 0", "true"},
      {"select('#', debug.info(1, 'sln')) .. debug.info(1, 's') .. debug.info(1, 'l')", "3Script1"},
      // The library functions the layer writes in Lua show as the native ones they stand for.
      {"(function(s, l, n, v) return s .. l .. n .. tostring(v) end)(debug.info(pairs, 'sla'))", "[C]-10true"},
      {"(function(s, l, n, v) return s .. l .. n .. tostring(v) end)(debug.info(bit32.band, 'sla'))", "[C]-10true"},
  };
  for (const Case& c : cases) {
    // The expression becomes the argument of tostring, which looks at its first value only, so an
    // expression with several results is judged by the first. A row about the number of results
    // therefore has to count them itself with select('#', ...).
    EXPECT_EQ(eval(std::string("return tostring(") + c.expr + ")"), c.text) << c.expr;
  }
}

// os.clock is the monotonic clock of lua_clock (elapsedTime): it never goes back, its steps
// are finer than a microsecond (C's clock() counts whole microseconds of processor time),
// and it reads the same clock as the engine.
TEST_F(Libs, OsClockIsTheMonotonicClock) {
  // Read before and after the script, so that the script's first reading must lie between the two.
  // That holds only if os.clock and lua_clock share both their origin and their unit.
  const double before = lua_clock();
  // Equal neighbouring readings are skipped when the finest step is sought; otherwise a step of
  // zero would satisfy the limit of 1e-6 on a coarse clock as well. The first reading is printed
  // with %.17g, enough digits to give back the same double, so rounding cannot push it outside the
  // bounds read in C++.
  const std::string reading = eval(
      "local first = os.clock()\n"
      "local last, finest, back = first, math.huge, false\n"
      "for i = 1, 200000 do\n"
      "  local now = os.clock()\n"
      "  if now < last then back = true end\n"
      "  if now > last and now - last < finest then finest = now - last end\n"
      "  last = now\n"
      "end\n"
      "return string.format('%.17g %s %s', first, tostring(back), tostring(finest < 1e-6))");
  const double after = lua_clock();
  // stod stops at the first space, so it takes the clock reading and leaves the two flags for the
  // last check.
  const double first = std::stod(reading);
  EXPECT_GE(first, before);
  EXPECT_LE(first, after);
  // The rest after the first space holds the two flags: "false" for never having gone back, "true"
  // for a finest step below a microsecond.
  EXPECT_EQ(reading.substr(reading.find(' ') + 1), "false true");
}

// bit32 takes its arguments modulo 2^32 after cutting fractions towards zero, and gives
// unsigned results. Whole numbers the VM's own bit operations take exactly use those,
// compiled in place; every other argument must still give bit32's result. Each function
// runs over the same values three times in one loop, so that the last passes run compiled.
TEST_F(Libs, Bit32GivesItsResultsCompiledOrNot) {
  // The same value twice: once as Lua source and once for the C++ model that works out the
  // expected result. The two must agree, or the test fails for a reason that has nothing to do
  // with bit32.
  struct Value {
    // Pasted unquoted into a Lua table constructor, so a string argument carries its own quotes,
    // as '12' does, and a formula such as 2^63 is worked out by the script.
    const char* text;  // as the script writes it
    double number;
  };
  // The list gathers both sides of the limits where number conversions change: 2^16, 2^31, 2^32,
  // 2^51, 2^53 and 2^63 upwards, with fractions, infinities, NaN and numeric strings.
  // 9007199254740993 has no double of its own; both languages round it to 2^53, whose low 32 bits
  // are 0. For the operations not marked byShift the list serves as both x and y, so each value
  // meets every other and itself.
  const std::vector<Value> values = {
      {"0", 0},          {"1", 1},           {"-1", -1},        {"255", 255},
      {"0xFFFF", 65535}, {"0x10000", 65536},  {"65535.5", 65535.5},
      {"0x7FFFFFFF", 2147483647.0},          {"0x80000000", 2147483648.0},
      {"0xFFFFFFFF", 4294967295.0},          {"4294967296", 4294967296.0},
      {"4294967301", 4294967301.0},          {"-2147483649", -2147483649.0},
      {"123.75", 123.75}, {"-123.75", -123.75}, {"0.5", 0.5},   {"-0.5", -0.5},
      {"2251799813685247", 2251799813685247.0}, {"2251799813685248", 2251799813685248.0},
      {"-2251799813685249", -2251799813685249.0}, {"9007199254740993", 9007199254740993.0},
      {"1e300", 1e300},  {"-1e300", -1e300},  {"math.huge", INFINITY}, {"-math.huge", -INFINITY},
      // Past 2^63 in size a uint32_t gives 0, which is their word only from 2^84 on; just below
      // 2^64 the VM's own word is 0 too, that of the negation is not.
      {"2^63", std::ldexp(1, 63)},           {"2^63 + 2048", std::ldexp(1, 63) + 2048},
      {"2^64 - 2048", std::ldexp(1, 64) - 2048}, {"2^70 - 2^18", std::ldexp(1, 70) - std::ldexp(1, 18)},
      {"-(2^63 + 2048)", -(std::ldexp(1, 63) + 2048)}, {"2^75 + 2^30", std::ldexp(1, 75) + std::ldexp(1, 30)},
      {"-(2^83 + 2^31)", -(std::ldexp(1, 83) + std::ldexp(1, 31))}, {"2^84", std::ldexp(1, 84)},
      {"0/0", NAN},      {"'12'", 12},        {"' 0x10 '", 16},
  };
  // Counts below zero, at zero, and on both sides of 32. Here number is the count after its
  // fraction is cut, so "7.9" stands beside 7, while '4' checks that a string is taken as a count.
  const std::vector<Value> shifts = {{"-33", -33}, {"-1", -1}, {"0", 0}, {"1", 1}, {"7.9", 7}, {"31", 31}, {"32", 32},
                          {"33", 33}, {"'4'", 4}};
  // The model of how bit32 reads an argument: cut the fraction towards zero, reduce modulo 2^32,
  // and move a negative remainder up by 2^32. So -123.75 becomes -123 and then 4294967173, and
  // 4294967301 becomes 5.
  auto u32 = [](double d) -> uint32_t {
    // Infinities and NaN have no remainder: fmod would give NaN, and converting that to an integer
    // is undefined in C++. The expected word for them is 0.
    if (!std::isfinite(d)) return 0;
    // fmod is exact, so even 1e300 gives its true remainder. The result keeps the sign of d, which
    // is why the next step has to deal with negative values.
    d = std::fmod(std::trunc(d), 4294967296.0);
    return uint32_t(d < 0 ? d + 4294967296.0 : d);
  };
  // Shifts left for a positive d and right for a negative one, filling with zeros. A right shift
  // by n is asked for as shifted(x, -n), so rshift with -1 turns into a left shift by 1.
  auto shifted = [](uint32_t v, int d) -> uint32_t {
    // C++ leaves a shift of a 32-bit value by 32 or more undefined, whereas bit32 pushes out every
    // bit and gives 0.
    if (d <= -32 || d >= 32) return 0;
    return d >= 0 ? v << d : v >> -d;
  };
  auto rotated = [](uint32_t v, int d) -> uint32_t {
    // Masking brings negative counts into 0 to 31 too: -1 becomes 31, so one step right is done as
    // 31 steps left, and 33 becomes 1. Zero is set apart on the next line because v >> 32 would be
    // undefined.
    d &= 31;
    return d ? (v << d) | (v >> (32 - d)) : v;
  };
  // The values joined as the inside of a Lua table. Their order must stay that of the C++ loops
  // below, since results are matched by position alone.
  std::string list;
  for (const Value& v : values) list += std::string(list.empty() ? "" : ", ") + v.text;
  std::string shiftList;
  for (const Value& v : shifts) shiftList += std::string(shiftList.empty() ? "" : ", ") + v.text;

  // One operation to check, with the means of working out its result in C++.
  struct Op {
    const char* call;  // of x and y (a value) or n (a shift)
    // Chooses the second operand's list: the shift counts when true, the values when false.
    bool byShift;
    // Receives the second operand in two forms, y as an unsigned word and n as a signed count.
    // Only lambdas that capture nothing convert to such a pointer, so entries that need the local
    // helpers shifted and rotated leave it null and are worked out from the name in the loop
    // below.
    uint32_t (*expect)(uint32_t x, uint32_t y, int n);
  };
  // The first group calls the functions plainly. The later groups place the same calls where the
  // result is used directly, as a table key, an operand or another call's count, because each such
  // place may be compiled differently. The offsets around the keys, as in - 5 and + 5, cancel out,
  // so the expected value stays that of the bare call.
  const Op ops[] = {
      {"bit32.band(x, y)", false, [](uint32_t x, uint32_t y, int) { return x & y; }},
      {"bit32.bor(x, y)", false, [](uint32_t x, uint32_t y, int) { return x | y; }},
      {"bit32.bxor(x, y)", false, [](uint32_t x, uint32_t y, int) { return x ^ y; }},
      {"bit32.bxor(x, y, 0x5A5A5A5A)", false, [](uint32_t x, uint32_t y, int) { return x ^ y ^ 0x5A5A5A5Au; }},
      {"bit32.band(x)", false, [](uint32_t x, uint32_t, int) { return x; }},
      {"bit32.btest(x, y) and 1 or 0", false, [](uint32_t x, uint32_t y, int) { return uint32_t((x & y) != 0); }},
      {"bit32.bnot(x)", false, [](uint32_t x, uint32_t, int) { return ~x; }},
      {"bit32.byteswap(x)", false, [](uint32_t x, uint32_t, int) { return __builtin_bswap32(x); }},
      {"bit32.lshift(x, n)", true, nullptr},
      {"bit32.rshift(x, n)", true, nullptr},
      {"bit32.arshift(x, n)", true, nullptr},
      {"bit32.lrotate(x, n)", true, nullptr},
      {"bit32.rrotate(x, n)", true, nullptr},
      {"bit32.extract(x, math.floor(tonumber(n)) % 32, 32 - math.floor(tonumber(n)) % 32)", true, nullptr},
      {"bit32.replace(x, 0xABCDEF, math.floor(tonumber(n)) % 32, 32 - math.floor(tonumber(n)) % 32)", true, nullptr},
      // As a table's key (I gives its key back).
      {"I[bit32.band(x, 0xFF)]", false, [](uint32_t x, uint32_t, int) { return x & 0xFF; }},
      {"I[band(0x7FFFFFFF, x) + 1] - 1", false, [](uint32_t x, uint32_t, int) { return x & 0x7FFFFFFF; }},
      {"I[band(x, 0)]", false, [](uint32_t, uint32_t, int) { return 0u; }},
      {"I[rshift(x, 1)]", false, [](uint32_t x, uint32_t, int) { return x >> 1; }},
      {"I[bit32.rshift(x, 31) - 5] + 5", false, [](uint32_t x, uint32_t, int) { return x >> 31; }},
      // As the value assigned, and as an operand.
      {"band(x, 0xFF)", false, [](uint32_t x, uint32_t, int) { return x & 0xFF; }},
      {"0 + bit32.band(0x7FFFFFFF, x)", false, [](uint32_t x, uint32_t, int) { return x & 0x7FFFFFFF; }},
      {"rshift(x, 7) * 2 - rshift(x, 7)", false, [](uint32_t x, uint32_t, int) { return x >> 7; }},
      // As the count of a shift or a rotation.
      {"bit32.lrotate(x, band(n, 31))", true,
       [](uint32_t x, uint32_t y, int) { return (y & 31) ? (x << (y & 31)) | (x >> (32 - (y & 31))) : x; }},
      {"bit32.lshift(x, rshift(n, 27))", true, [](uint32_t x, uint32_t y, int) { return x << (y >> 27); }},
  };
  for (const Op& op : ops) {
    std::string expected;
    for (const Value& a : values) {
      // The first operand comes from the outer loop and the second from the inner one, as i and j
      // do in the script, so both sides list the results in the same order.
      for (const Value& b : op.byShift ? shifts : values) {
        const uint32_t x = u32(a.number), y = u32(b.number);
        const int n = int(b.number);
        const std::string name = op.call;
        uint32_t r = 0;
        // Without a function the name decides, and the order of the checks matters: "arshift"
        // contains "rshift", so it must be looked for first. For a negative x, arshift fills the
        // vacated top bits with ones: 0x80000000 by 1 is 0x40000000 | 0x80000000 = 0xC0000000, and
        // a count of 32 or more leaves all ones. A negative count shifts left instead.
        if (op.expect) r = op.expect(x, y, n);
        else if (name.find("lshift") != std::string::npos) r = shifted(x, n);
        else if (name.find("arshift") != std::string::npos)
          r = (n < 0 || !(x & 0x80000000u)) ? shifted(x, -n) : n >= 32 ? ~0u : (x >> n) | ~(~0u >> n);
        else if (name.find("rshift") != std::string::npos) r = shifted(x, -n);
        else if (name.find("lrotate") != std::string::npos) r = rotated(x, n);
        else if (name.find("rrotate") != std::string::npos) r = rotated(x, -(n & 31));
        else {
          // What remains is extract and replace. The position is the count wrapped into 0 to 31,
          // matching Lua's %, which rounds down where C++ rounds towards zero: -33 gives -1 in
          // C++, then 31 after adding 32. The width is the rest of the word, so position plus
          // width is exactly 32 and the field never runs past the top bit.
          const int f = ((n % 32) + 32) % 32, w = 32 - f;
          // A position of 0 gives a width of 32, for which 1u << w would be undefined, so the full
          // mask is chosen directly.
          const uint32_t m = w >= 32 ? ~0u : (1u << w) - 1;
          // extract moves the field down and masks it; replace clears the field in x and puts in
          // the low w bits of 0xABCDEF. With a count of 31, f is 31 and w is 1, so x = 0 becomes
          // 0x80000000, or 2147483648.
          r = name.find("extract") != std::string::npos ? (x >> f) & m : (x & ~(m << f)) | ((0xABCDEFu & m) << f);
        }
        // Each result is followed by a space, the last one included. The script adds a space after
        // its joined results for the same reason.
        expected += std::to_string(r) + " ";
      }
    }
    const std::string script = std::string("local I = setmetatable({}, {__index = function(_, k) return k end})\n"
                                           "local band, rshift = bit32.band, bit32.rshift\n"
                                           "local V = {") + list + "}\nlocal S = {" +
                               (op.byShift ? shiftList : list) +
                               "}\n"
                               "local texts = {}\n"
                               "for pass = 1, 3 do\n"
                               "  local out = {}\n"
                               "  for i = 1, #V do for j = 1, #S do\n"
                               "    local x, y, n = V[i], S[j], S[j]\n"
                               "    out[#out + 1] = " +
                               op.call +
                               "\n"
                               "  end end\n"
                               "  texts[pass] = table.concat(out, ' ') .. ' '\n"
                               "end\n"
                               "if texts[1] ~= texts[2] or texts[2] ~= texts[3] then return 'passes differ' end\n"
                               "return texts[3]";
    EXPECT_EQ(evalSource(script), expected) << op.call;
  }
}

// A numeric for's counter, which compiled code may hold as an integer, gives bit32's word of
// the number: over counters of every kind, each pass interpreted and compiled, the results
// are those of the word taken with math.fmod (exact) and plain arithmetic.
TEST_F(Libs, Bit32CallsOfLoopCountersGiveTheLibrarysResult) {
  // On success the script returns how many counters it checked, so a loop that runs too few or too
  // many steps fails as well: the ranges hold 11+7+7+4+6+3+4+5+1+4 = 52 counters, and 40 passes
  // make 2080. On failure it returns the counters that went wrong. For i = -1 the word w is
  // 4294967295, so band(i, 255) must be 255, the key rshift(i, 31) must be 1, and the rotation
  // must give 2^31.
  EXPECT_EQ(evalSource("local band, rshift = bit32.band, bit32.rshift\n"
                       "local ranges = {{-5, 5, 1}, {2^31 - 3, 2^31 + 3, 1}, {-2^31 - 3, -2^31 + 3, 1},\n"
                       "  {0.25, 3, 0.75}, {-3.5, -1, 0.5}, {2^53 - 4, 2^53 - 2, 1},\n"
                       "  {2^64 - 8192, 2^64 - 2048, 2048}, {-2^70, -2^70 + 2^20, 2^18}, {1e300, 1e300, 1e290},\n"
                       "  {4294967290, 4294967300, 3}}\n"
                       "local bad, n = {}, 0\n"
                       "for _, r in ranges do\n"
                       "  for pass = 1, 40 do\n"
                       "    for i = r[1], r[2], r[3] do\n"
                       "      n = n + 1\n"
                       "      local w = math.fmod(i < 0 and math.ceil(i) or math.floor(i), 2^32)\n"
                       "      if w < 0 then w = w + 2^32 end\n"
                       "      local a, b, c = band(i, 255), band(0x7FFFFFFF, i), rshift(i, 3)\n"
                       "      local t = {[rshift(i, 31)] = 1}\n"
                       "      local d = bit32.lrotate(1, band(i, 31))\n"
                       "      if a ~= w % 256 or b ~= w % 2^31 or c ~= math.floor(w / 8)\n"
                       "        or t[math.floor(w / 2^31)] ~= 1 or d ~= 2^(w % 32) then\n"
                       "        bad[#bad + 1] = string.format('%.17g', i)\n"
                       "      end\n"
                       "    end\n"
                       "  end\n"
                       "end\n"
                       "return #bad == 0 and n or table.concat(bad, ' ')"),
            "2080");
}

// A call of a function named band or rshift calls what the script names, its arguments read
// once, and a missing one fails as the call would. Where all its values are used, each of them
// still arrives.
TEST_F(Libs, CallsNamedAsBit32sCallWhatTheScriptNames) {
  // Most rows replace band, rshift or bit32 with something whose result differs from the
  // library's, so a call wrongly taken for bit32's shows at once. The functions that return a, b
  // test how many values arrive: one where a single value is assigned, both at the end of a list,
  // an argument list or a return. The rows with f count its calls in n, so reading an argument
  // twice would show as 2.
  const Case cases[] = {
      {"local function band(a, b) return a, b end local x = band(1, 255) return x", "1"},
      {"local function band(a, b) return a, b end local x, y = band(1, 255) return x .. ' ' .. y", "1 255"},
      {"local function band(a, b) return a, b end local x, y x, y = 0, band(1, 255) return x .. y", "01"},
      {"local function band(a, b) return a, b end return select('#', band(1, 255))", "2"},
      {"local function band(a, b) return a, b end return #{band(1, 255)}", "2"},
      {"local function band(a, b) return a, b end local function f() return band(1, 255) end "
       "return select('#', f())",
       "2"},
      {"local function rshift(a, n) return a .. n end return rshift(1, 3) .. '!'", "13!"},
      {"local function band(a, b) return a * b end local s = 1 s += band(2, 3) return s", "7"},
      {"local bit32 = {band = function() return 5 end} return 1 + bit32.band(1, 255)", "6"},
      {"local n = 0 local function f() n = n + 1 return n end local x = bit32.band(f(), 255) "
       "return n .. ' ' .. x",
       "1 1"},
      {"local band return 1 + band(1, 255)", "Script:1: attempt to call a nil value (local 'band')"},
      {"local x = bit32.rshift({}, 3) return x",
       "Script:1: invalid argument #1 to 'rshift' (number expected, got table)"},
      {"local function band(a, b) return a + b end return ({[256] = 'own'})[band(1, 255)]", "own"},
      {"local o = {rshift = function(a, n) return a * n end} return ({[3] = 'field'})[o.rshift(1, 3)]", "field"},
      {"local bit32 = {band = function() return 'k' end} return ({k = 'shadowed'})[bit32.band(1, 255)]", "shadowed"},
      {"local n, t = 0, {} local function f() n = n + 1 return n end t[bit32.band(f(), 255) + 1] = n "
       "return n .. ' ' .. t[2]",
       "1 1"},
      {"local band return ({})[band(1, 255)]", "Script:1: attempt to call a nil value (local 'band')"},
      {"return ({})[bit32.band({}, 255)]", "Script:1: invalid argument #1 to 'band' (number expected, got table)"},
      {"return ({})[bit32.rshift('x', 3)]", "Script:1: invalid argument #1 to 'rshift' (number expected, got string)"},
      // The count of a shift or a rotation, where every value of the call counts.
      {"local function band(a, b) return a, b end local function lshift(...) return select('#', ...) end "
       "return lshift(1, band(2, 31))",
       "3"},
      {"local function rshift() end local function lrotate(...) return select('#', ...) end "
       "return lrotate(1, rshift(2, 5))",
       "1"},
      {"local band = bit32.band local n = 0 local function f() n = n + 1 return n end "
       "local x = bit32.lrotate(1, band(f(), 31)) return n .. ' ' .. x",
       "1 2"},
      {"local band return bit32.lshift(1, band(1, 31))", "Script:1: attempt to call a nil value (local 'band')"},
      {"return bit32.rrotate(1, bit32.band({}, 31))",
       "Script:1: invalid argument #1 to 'band' (number expected, got table)"},
  };
  for (const Case& c : cases) {
    const Outcome r = runSource(c.expr);
    // lua_tostring gives null for a value that is neither a string nor a number, and building a
    // std::string from null is undefined, hence the replacement text below. A row can thus expect
    // either a result or an error, depending on how the script ended.
    const char* result = r.status == 0 ? lua_tostring(last, -1) : nullptr;
    EXPECT_EQ(r.status == 0 ? std::string(result ? result : "<not a string>") : r.error, c.text) << c.expr;
  }
}

// unpack hands plain ranges to the VM's own function, which takes its bounds otherwise past
// 32 bits and NaN and refuses ranges the language takes: every case interpreted and compiled.
TEST_F(Libs, UnpackTakesItsRangeCompiledOrNot) {
  // The rows pin down how bounds are read: 2.7 counts as 2, '2' as a number, nil as the default,
  // and an end before the start gives no values. A start of 0/0 acts as 0, hence four values
  // beginning with the nil at index 0. With 2^40 and 2^41 a single nil comes back, not a huge
  // range.
  const struct {
    const char* table;
    const char* args;  // after the table
    const char* text;  // the count, then the values (the first and last past ten)
  } cases[] = {
      {"{1, 2, 3}", "", "3 1 2 3"},
      {"{1, 2, 3}", ", 2", "2 2 3"},
      {"{1, 2, 3}", ", 2.7", "2 2 3"},
      {"{1, 2, 3}", ", -1, 1", "3 nil nil 1"},
      {"{1, nil, 3}", ", 1, 3", "3 1 nil 3"},
      {"{1, 2, 3}", ", 3, 2", "0"},
      {"{1, 2, 3}", ", nil, 2", "2 1 2"},
      {"{1, 2, 3}", ", '2'", "2 2 3"},
      {"{1, 2, 3}", ", 0/0", "4 nil 1 2 3"},
      {"{1, 2, 3}", ", 2^31", "0"},
      {"{1, 2, 3}", ", 2^40, 2^41", "1 nil"},
      {"{1, 2, 3}", ", 1, -2^40", "0"},
      {"{1, 2, 3}", ", -2^31, -2^31 + 1", "2 nil nil"},
      {"table.freeze({4, 5})", "", "2 4 5"},
      {"table.create(7899, 1)", "", "7899 1 1"},
      {"table.create(7899, 1)", ", 1, 7990", "7990 1 nil"},
  };
  for (const auto& c : cases) {
    // text counts with select('#', ...), because #{...} is unreliable when nils are among the
    // values. The parentheses around select(i, ...) cut it to one value. The loop keeps the text
    // of the first pass and compares it with that of the 300th, so the result before and after
    // many calls must be the same.
    const std::string script = std::string("local t = ") + c.table +
                               "\n"
                               "local function text(...)\n"
                               "  local n = select('#', ...)\n"
                               "  local out = {n}\n"
                               "  for i = 1, n do\n"
                               "    if n <= 10 or i == 1 or i == n then out[#out + 1] = tostring((select(i, ...))) end\n"
                               "  end\n"
                               "  return table.concat(out, ' ')\n"
                               "end\n"
                               "local first, last\n"
                               "for pass = 1, 300 do\n"
                               "  last = text(unpack(t" +
                               c.args +
                               "))\n"
                               "  first = first or last\n"
                               "end\n"
                               "if first ~= last then return 'passes differ: ' .. first .. ' / ' .. last end\n"
                               "return last";
    EXPECT_EQ(evalSource(script), c.text) << c.table << c.args;
  }
}

TEST_F(Libs, ErrorsHaveClearTexts) {
  // The wording tells an absent argument from a nil one: bit32.lshift(1) is "missing argument #2",
  // while bit32.bxor(1, 2, nil) "got nil". extract with 2147483647 as both position and width
  // guards the range check against overflow: their sum wraps to -2 in 32 signed bits, which would
  // pass a plain test against 32.
  const Case cases[] = {
      {"math.clamp(1, 3, 2)", "max must be greater than or equal to min"},
      {"math.clamp('a', 1, 2)", "invalid argument #1 to 'clamp' (number expected, got string)"},
      {"table.find(nil, 1)", "invalid argument #1 to 'find' (table expected, got nil)"},
      {"table.create(-1)", "invalid argument #1 to 'create' (size out of range)"},
      {"table.create(1e9)", "table overflow"},
      {"bit32.extract(1, 30, 4)", "trying to access non-existent bits"},
      {"bit32.extract(1, 2147483647, 2147483647)", "trying to access non-existent bits"},
      {"bit32.band(1, {})", "invalid argument #2 to 'band' (number expected, got table)"},
      {"bit32.bxor(1, 2, nil)", "invalid argument #3 to 'bxor' (number expected, got nil)"},
      {"bit32.lshift(1)", "missing argument #2 to 'lshift' (number expected)"},
      {"bit32.replace(1, 2, -1)", "invalid argument #3 to 'replace' (field cannot be negative)"},
      {"utf8.char(-1)", "invalid argument #1 to 'char' (value out of range)"},
      {"utf8.codepoint('\\xFF')", "invalid UTF-8 code"},
      {"coroutine.close(coroutine.running())", "cannot close running coroutine"},
      {"collectgarbage('collect')", "collectgarbage must be called with 'count'"},
      {"pairs(nil)", "invalid argument #1 to 'pairs' (table expected, got nil)"},
      {"ipairs()", "missing argument #1 to 'ipairs' (table expected)"},
      {"next(5)", "invalid argument #1 to 'next' (table expected, got number)"},
      {"rawget(5, 1)", "invalid argument #1 to 'rawget' (table expected, got number)"},
      {"rawset(table.freeze({}), 'k', 1)", "attempt to modify a readonly table"},
      {"setmetatable({}, 1)", "invalid argument #2 to 'setmetatable' (nil or table expected, got number)"},
      {"table.unpack({}, 1, 1e8)", "too many results to unpack"},
      {"unpack(5)", "invalid argument #1 to 'unpack' (table expected, got number)"},
      {"table.unpack({}, {})", "invalid argument #2 to 'unpack' (number expected, got table)"},
      {"unpack({}, 1, {})", "invalid argument #3 to 'unpack' (number expected, got table)"},
      {"table.unpack()", "missing argument #1 to 'unpack' (table expected)"},
      {"table.insert(nil, 1)", "invalid argument #1 to 'insert' (table expected, got nil)"},
      {"table.concat(5)", "invalid argument #1 to 'concat' (table expected, got number)"},
      {"table.concat({1, {}, 3})", "invalid value (at index 2) in table for 'concat'"},
  };
  for (const Case& c : cases) {
    // A bare expression is not a Lua statement, so it is assigned to a local. Everything sits on
    // the first line, which is why the same "Script:1: " prefix fits every row.
    Outcome r = run(std::string("local x = ") + c.expr);
    EXPECT_EQ(r.error, std::string("Script:1: ") + c.text) << c.expr;
  }
}

// setmetatable's errors are worded from the arguments it was given, wherever it was called
// from and however caught (compiled code included).
TEST_F(Libs, SetmetatableErrorsNameWhatItWasGiven) {
  // Each expr is only the argument list. The row that passes the string 'nil or table expected'
  // repeats words of the message itself, so it checks that the message reports the argument's type
  // whatever its content. The frozen tables come both with and without a metatable already set.
  const Case calls[] = {
      {"{}", "missing argument #2 to 'setmetatable' (nil or table expected)"},
      {"{}, 5", "invalid argument #2 to 'setmetatable' (nil or table expected, got number)"},
      {"{}, 'nil or table expected'", "invalid argument #2 to 'setmetatable' (nil or table expected, got string)"},
      {"5, {}", "invalid argument #1 to 'setmetatable' (table expected, got number)"},
      {"", "invalid argument #1 to 'setmetatable' (table expected, got nil)"},
      {"setmetatable({}, {__metatable = 1}), {}", "cannot change a protected metatable"},
      {"table.freeze({}), {}", "attempt to modify a readonly table"},
      {"table.freeze(setmetatable({}, {})), nil", "attempt to modify a readonly table"},
  };
  // Source to put around an argument list, and the position the error should then carry.
  struct Way {
    const char* before;
    const char* after;
    const char* position;
  };
  // The ways that catch the error raise it again with level 0, which adds no position, so the text
  // checked is the one first raised. When pcall calls setmetatable directly, no script line is the
  // caller and the position is empty. The loop makes 299 valid calls before the failing one, so
  // that the error can come from compiled code.
  const Way ways[] = {
      {"setmetatable(", ")", "Script:1: "},
      {"local sm = setmetatable sm(", ")", "Script:1: "},
      {"error(select(2, pcall(function() setmetatable(", ") end)), 0)", "Script:1: "},
      {"error(select(2, pcall(setmetatable", ")), 0)", ""},
      {"error(select(2, coroutine.resume(coroutine.create(function() setmetatable(", ") end))), 0)",
       "Script:1: "},
      {"coroutine.wrap(function() setmetatable(", ") end)()", "Script:1: "},
      {"for i = 1, 300 do if i == 300 then setmetatable(", ") else setmetatable({}, {}) end end",
       "Script:1: "},
  };
  for (const Way& way : ways) {
    for (const Case& c : calls) {
      // Called by pcall, the arguments follow the function in pcall's own list.
      const bool listed = std::string_view(way.before).ends_with("setmetatable") && *c.expr;
      const std::string source = std::string(way.before) + (listed ? ", " : "") + c.expr + way.after;
      EXPECT_EQ(run(source).error, std::string(way.position) + c.text) << source;
    }
  }
  // The calls that succeed: setmetatable returns the very table it was given, and nil as the
  // second argument removes the metatable.
  EXPECT_EQ(eval("local t = setmetatable({}, {__index = {a = 1}})\n"
                 "return tostring(setmetatable(t, nil) == t and getmetatable(t) == nil)"),
            "true");
}

}  // namespace
}  // namespace vorn::vuvu::test

// Number text: shortest round-trip form everywhere scripts and the engine turn numbers into text.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

#include "vuvu/vuvu_fixture.h"

namespace vorn::vuvu::test {
namespace {

// Checks the text of numbers at two levels: the C formatter on its own, then the script and C API
// conversions that must give the same text. The fixed table below drives both the direct test and
// the test of conversion paths. Random doubles go first against printf, and later tests then take
// the formatter's output as the expected text. Script tests receive their numbers through globals
// set from C, so no number literal has to be parsed on the way in.
struct NumberCase {
  double value;
  const char* text;
};

// Whole numbers keep plain digits below 1e17 and switch to an exponent from there:
// 99999999999999984 is written out, 1e17 is not. Negative zero keeps its sign, while NaN loses it.
const NumberCase kNumbers[] = {
    {0, "0"},
    {-0.0, "-0"},
    {1, "1"},
    {-7, "-7"},
    {123456789, "123456789"},
    {0.1, "0.1"},
    {1.0 / 3, "0.3333333333333333"},
    {0.1 + 0.2, "0.30000000000000004"},
    {2.5, "2.5"},
    {9007199254740992.0, "9007199254740992"},  // 2^53
    {1e15, "1000000000000000"},
    {1e16, "10000000000000000"},
    {99999999999999984.0, "99999999999999984"},
    {1e17, "1e+17"},
    {1e20, "1e+20"},
    {1.5e300, "1.5e+300"},
    {1e-5, "1e-05"},
    {0.0001, "0.0001"},
    {123.456, "123.456"},
    {0.0625, "0.0625"},
    {1234567.25, "1234567.25"},
    {-8589934591.5, "-8589934591.5"},
    {8589934592.5, "8589934592.5"},
    {99999999999.9375, "99999999999.9375"},
    {5e-324, "5e-324"},
    {1.7976931348623157e308, "1.7976931348623157e+308"},
    {std::numeric_limits<double>::quiet_NaN(), "nan"},
    {-std::numeric_limits<double>::quiet_NaN(), "nan"},
    {std::numeric_limits<double>::infinity(), "inf"},
    {-std::numeric_limits<double>::infinity(), "-inf"},
};

class Text : public VuvuTest {};

TEST_F(Text, FormatNumberIsShortestAndReadsBack) {
  for (const NumberCase& c : kNumbers) {
    char buf[40];
    size_t n = vuvu_formatnumber(c.value, buf);
    EXPECT_EQ(std::string(buf, n), c.text) << c.value;
    // NaN compares unequal even to itself, so only finite values are read back. Negative zero
    // equals zero here, which leaves its sign to the text comparison above.
    if (std::isfinite(c.value)) {
      EXPECT_EQ(std::strtod(buf, nullptr), c.value) << buf;
    }
  }
}

// Against an independent oracle: the fewest "%.*g" digits that read back, for many doubles.
TEST_F(Text, MatchesTheShortestPrintfFormOnRandomDoubles) {
  // The fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    double d;
    uint64_t bits = rng();
    std::memcpy(&d, &bits, sizeof d);
    if (i % 3 == 0) d = double(int64_t(rng() % 2000000)) / double(1 + rng() % 1000);
    // When i is a multiple of 15 this replaces the quotient made just above.
    if (i % 5 == 0) d = std::ldexp(double(rng() % 1000), int(rng() % 40) - 20);
    // Whole numbers below 1e17 are skipped because %g differs there by design: 100 reads back from
    // one digit as "1e+02", where the formatter writes "100".
    if (!std::isfinite(d) || (d == std::trunc(d) && std::fabs(d) < 1e17)) continue;
    char expect[64];
    // Seventeen significant digits are enough for any double, so the loop always leaves a text
    // that reads back. For 0.1 + 0.2, "0.3" fails and only the seventeenth digit gives
    // 0.30000000000000004.
    for (int precision = 1; precision <= 17; ++precision) {
      std::snprintf(expect, sizeof expect, "%.*g", precision, d);
      if (std::strtod(expect, nullptr) == d) break;
    }
    char buf[40];
    size_t n = vuvu_formatnumber(d, buf);
    ASSERT_EQ(std::string(buf, n), expect) << std::hexfloat << d;
  }
}

TEST_F(Text, EveryConversionPathUsesIt) {
  for (const NumberCase& c : kNumbers) {
    lua_pushnumber(L, c.value);
    lua_setglobal(L, "n");
    std::string t = c.text;
    // tostring, the `..` operand helper, interpolation, string.format %s and the C conversions.
    EXPECT_EQ(eval("return tostring(n)"), t);
    EXPECT_EQ(eval("return 'v' .. __vuvu_cs(n)"), "v" + t);
    EXPECT_EQ(eval("return __vuvu_ts(n)"), t);
    EXPECT_EQ(eval("return string.format('%s|%5s', n, 'x')"), t + "|    x");
    EXPECT_EQ(eval("return table.concat({n, 'x', n}, ',')"), t + ",x," + t);
    // The number is pushed afresh because lua_setglobal popped the first one.
    lua_pushnumber(L, c.value);
    EXPECT_EQ(std::string(lua_tostring(L, -1)), t);
    EXPECT_EQ(lua_type(L, -1), LUA_TSTRING);  // converted in place
    lua_pop(L, 1);
    lua_pushnumber(L, c.value);
    EXPECT_EQ(std::string(luaL_tolstring(L, -1, nullptr)), t);
    // luaL_tolstring leaves the number in place and pushes its text above it, hence two pops.
    lua_pop(L, 2);
  }
}

// The `..` helper takes shortcuts through LuaJIT's own conversion; they must agree with the
// formatter everywhere, fractions of powers of two and subnormals included.
TEST_F(Text, ConcatHelperAgreesWithTheFormatter) {
  std::mt19937_64 rng(11);
  for (int i = 0; i < 4000; ++i) {
    double d;
    uint64_t bits = rng();
    std::memcpy(&d, &bits, sizeof d);
    if (i % 2 == 0) d = double(int64_t(rng() % 40000000000) - 20000000000) / double(1u << (rng() % 8));
    // Exponents run from -1100 to -1021, across the subnormals; the smallest products round to
    // zero.
    if (i % 7 == 0) d = std::ldexp(double(rng() % 1000), int(rng() % 80) - 1100);
    lua_pushnumber(L, d);
    lua_setglobal(L, "n");
    char buf[40];
    size_t len = vuvu_formatnumber(d, buf);
    ASSERT_EQ(eval("return 'v' .. __vuvu_cs(n)"), "v" + std::string(buf, len)) << std::hexfloat << d;
  }
}

TEST_F(Text, ConcatHelperLeavesOtherValuesAlone) {
  EXPECT_EQ(eval("local t = {}\n"
                 "local same = __vuvu_cs(t) == t and __vuvu_cs('s') == 's' and __vuvu_cs(nil) == nil\n"
                 "return tostring(same) .. __vuvu_ts(nil) .. __vuvu_ts(false) .. __vuvu_ts(setmetatable({}, "
                 "{__tostring = function() return 'T' end}))"),
            "truenilfalseT");
  // The helper hands the table back unchanged, so the concatenation itself raises the error and
  // names both types.
  Outcome r = run("local s = 'a' .. __vuvu_cs({})");
  EXPECT_EQ(r.error, "Script:1: attempt to concatenate string with table");
}

// tostring, interpolation, `..` and string.format take LuaJIT's own conversion where its text
// is the language's; inside compiled loops, over every kind of number, they all agree with
// the formatter.
TEST_F(Text, CompiledConversionsAgreeWithTheFormatter) {
  std::mt19937_64 rng(5);
  lua_createtable(L, 0, 0);
  lua_createtable(L, 0, 0);
  const int count = 3000;
  for (int i = 1; i <= count; ++i) {
    double d;
    // Each kind of number recurs every six iterations, so one compiled loop meets them all
    // interleaved.
    switch (i % 6) {
      case 0: d = double(int64_t(rng() % 2000000) - 1000000); break;
      case 1: d = double(int64_t(rng() % 4000000)) / 16; break;
      case 2: d = double(int64_t(rng() % 1000000)) / double(1 + rng() % 999); break;
      case 3: d = std::ldexp(double(rng() % 100000), int(rng() % 120) - 60); break;
      case 4: d = double(int64_t(rng() % 100)) * 1e14 + double(rng() % 1000); break;
      default: {
        uint64_t bits = rng();
        std::memcpy(&d, &bits, sizeof d);
        if (!std::isfinite(d)) d = 0.5;
      }
    }
    char buf[40];
    size_t n = vuvu_formatnumber(d, buf);
    // With the number on top, texts is at -2 and values at -3; each store pops what it pushed, so
    // the two tables are back on top for the next pass.
    lua_pushnumber(L, d);
    (lua_rawseti)(L, -3, i);
    lua_pushlstring(L, buf, n);
    (lua_rawseti)(L, -2, i);
  }
  // The table created last is on top, so texts must be named before values.
  lua_setglobal(L, "texts");
  lua_setglobal(L, "values");
  // Three rounds over 3000 values make the loop hot enough to compile. Each disagreement adds its
  // expected text to bad, so an empty result means none.
  EXPECT_EQ(evalSource("local bad = {}\nfor round = 1, 3 do\n  for i = 1, " + std::to_string(count) +
                       " do\n    local v, t = values[i], texts[i]\n"
                       "    if tostring(v) ~= t or `{v}` ~= t or '' .. v ~= t or string.format('%s', v) ~= t then\n"
                       "      bad[#bad + 1] = t\n    end\n  end\nend\nreturn table.concat(bad, ' ')"),
            "");
  EXPECT_EQ(evalSource("return tostring('s') .. tostring(nil) .. tostring(true, 1) .. "
                       "tostring(setmetatable({}, {__tostring = function() return 'T' end}))"),
            "snilt" "rueT");
  // A missing argument is an error, unlike an explicit nil, which gives "nil".
  EXPECT_EQ(runSource("local s = tostring()").error, "Script:1: missing argument #1");
}

TEST_F(Text, PrintJoinsWithSpaces) {
  // Capture must begin before the script runs, and reading the output ends it.
  testing::internal::CaptureStdout();
  Outcome r = run("print(1/3, nil, true, 'x', 2^53)\nprint()");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.status, 0) << r.error;
  EXPECT_EQ(out, "0.3333333333333333 nil true x 9007199254740992\n\n");
}

}  // namespace
}  // namespace vorn::vuvu::test

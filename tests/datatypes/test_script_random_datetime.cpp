// Random and DateTime from scripts.
#include <string>

#include "datatypes/random.h"
#include "datatypes/script_fixture.h"

namespace vorn::datatypes::test {
namespace {

using RandomScript = ScriptTest;
using DateTimeScript = ScriptTest;

// Formats a number with the script engine's own routine, so that values computed in C++ can be
// compared with script output character by character. The returned length bounds the string, so no
// terminator is needed.
std::string numberText(double v) {
  char buf[64];
  const size_t n = vuvu_formatnumber(v, buf);
  return std::string(buf, n);
}

// Draws from RandomState directly and through a script with the same seed. The two must agree both
// in values and in how many outputs each draw takes.
TEST_F(RandomScript, FixedSeedsReproduceThePcg32Stream) {
  // The full 32-bit interval exposes the raw outputs: min + r.
  uint64_t state = RandomState::seed(7);
  std::string expected;
  for (int i = 0; i < 4; ++i) {
    // Matches the separator that eval puts between returned values.
    if (i) expected += " | ";
    // Shifts an unsigned 32-bit output to the interval the script asks for: 0 becomes -2147483648
    // and 4294967295 becomes 2147483647. A double holds these values exactly, so the texts can be
    // compared.
    expected += numberText(static_cast<double>(RandomState::next(state)) - 2147483648.0);
  }
  EXPECT_EQ(eval("local r = Random.new(7) local a, b = -2147483648, 2147483647 "
                 "return r:NextInteger(a, b), r:NextInteger(a, b), r:NextInteger(a, b), r:NextInteger(a, b)"),
            expected);
  // A separate state is needed because the loop above has already advanced the first one by four
  // outputs.
  uint64_t s2 = RandomState::seed(42);
  const double u = RandomState::nextDouble(s2);
  EXPECT_EQ(eval("return Random.new(42):NextNumber()"), numberText(u));
  // Reversed bounds are accepted and interpolated from the first to the second. An output of 0
  // gives 3 and 0.25 gives 2.5, moving toward 1 as the output grows.
  EXPECT_EQ(eval("return Random.new(42):NextNumber(3, 1)"), numberText(u * (1 - 3) + 3));
}

TEST_F(RandomScript, SeedsClonesAndDraws) {
  // Seeds lose their fraction, so 7.9 equals 7, and a numeric string works like the number. NaN
  // and -1e300 end up with the same seed. Most later rows compare two generators to count draws.
  // After one draw r no longer matches a new Random.new(9), yet it matches s, which also drew
  // once, so the refused interval took nothing. Shuffling five elements must cost four outputs,
  // matching the four draws made on s, and the sort afterwards shows that no element was lost or
  // doubled.
  const Case cases[] = {
      {"local a, b = Random.new(7), Random.new(7.9) return a:NextNumber() == b:NextNumber()", "true"},
      {"local a, b = Random.new(0/0), Random.new(-1e300) return a:NextNumber() == b:NextNumber()", "true"},
      {"local a, b = Random.new('5'), Random.new(5) return a:NextInteger(1, 1e6) == b:NextInteger(1, 1e6)", "true"},
      {"local r = Random.new() local s = Random.new(nil) return typeof(r), typeof(s)", "RandomState | RandomState"},
      {"local r = Random.new(3) r:NextNumber() r:NextNumber() local c = r:Clone() "
       "return r:NextNumber() == c:NextNumber(), r:NextInteger(1, 10) == c:NextInteger(1, 10)",
       "true | true"},
      // NextInteger(5, 5) consumes one output; a refused interval consumes none.
      {"local r, s = Random.new(9), Random.new(9) local v = r:NextInteger(5, 5) s:NextNumber(0, 0) "
       "pcall(r.NextInteger, r, 6, 5) return v, r:NextInteger(1, 1e9) == Random.new(9):NextInteger(1, 1e9)",
       "5 | false"},
      {"local r, s = Random.new(9), Random.new(9) r:NextInteger(5, 5) pcall(r.NextInteger, r, 6, 5) "
       "s:NextInteger(1, 2) return r:NextInteger(1, 1e9) == s:NextInteger(1, 1e9)",
       "true"},
      {"local r = Random.new(1) for i = 1, 200 do local v = r:NextNumber(3, 1) "
       "if v < 1 or v > 3 then return v end end return 'ok'",
       "ok"},
      {"local r = Random.new(1) for i = 1, 200 do local v = r:NextInteger(-3, 3) "
       "if v < -3 or v > 3 or v % 1 ~= 0 then return v end end return 'ok'",
       "ok"},
      {"local v = Random.new(4):NextUnitVector() return typeof(v), math.abs(v.Magnitude - 1) < 1e-6",
       "Vector3 | true"},
      // Shuffle draws n - 1 outputs: none for tables of 0 or 1 elements.
      {"local r, s = Random.new(2), Random.new(2) r:Shuffle({}) r:Shuffle({'x'}) "
       "local t = {1, 2, 3, 4, 5} r:Shuffle(t) for i = 1, 4 do s:NextInteger(1, 2) end "
       "table.sort(t) return table.concat(t, ','), r:NextNumber() == s:NextNumber()",
       "1,2,3,4,5 | true"},
  };
  EXPECT_RESULTS(cases);
  // Methods count the generator as argument #1, so the first value after the colon is #2.
  // Random.new is called with a dot and counts from 1.
  const Case errors[] = {
      {"return Random.new(1):NextInteger(6, 5)", "invalid argument #2 to 'NextInteger' (interval is empty)"},
      {"return Random.new(1):NextInteger(1)", "missing argument #3 to 'NextInteger' (number expected)"},
      {"return Random.new(1):NextNumber('x')", "invalid argument #2 to 'NextNumber' (number expected, got string)"},
      {"return Random.new(1):Shuffle(5)", "invalid argument #2 to 'Shuffle' (table expected, got number)"},
      {"return Random.new(1):Shuffle(table.freeze({1, 2}))", "attempt to modify a readonly table"},
      {"return Random.new({})", "invalid argument #1 to 'new' (number expected, got table)"},
      {"return Random.new(1).NextNumber(5)", "invalid argument #1 to 'NextNumber' (RandomState expected, got number)"},
      {"return Random.new(1).Seed", "Seed is not a valid member of RandomState"},
  };
  EXPECT_ERRORS(errors);
  // The text is the type name with an address. Equality goes by identity, so two generators with
  // the same seed still compare unequal.
  EXPECT_EQ(eval("return tostring(Random.new(1)):match('^RandomState: 0x%x+$') ~= nil, Random.new(1) == Random.new(1)"),
            "true | false");
}

// Rounding differs by route. -1 ms gives UnixTimestamp -1, rounded down, but prints as 0, and
// -1999 ms prints as -1, both cut toward zero. Likewise -0.00025 seconds is -0.25 ms and becomes
// -1, while -0.25 passed as milliseconds becomes 0. NaN and 1e300 both land on the lowest 64-bit
// integer.
TEST_F(DateTimeScript, ConstructorsAndProperties) {
  // Calendar fields outside their range carry over: month 13 of 2020 is January 2021, and hour 24
  // is the next day. ISO text leaves the fraction out when the milliseconds are 0 and otherwise
  // prints three digits, so .5 becomes .500 and .123456 is cut to .123. An incomplete ISO date
  // returns nil instead of raising an error. In format strings hour 0 prints as 12 AM, and letters
  // that form no token stay as they are, so 'YYY dd' turns into '24Y dd'.
  const Case cases[] = {
      {"local d = DateTime.fromUnixTimestampMillis(-1) return d:ToIsoDate(), d.UnixTimestamp, tostring(d), "
       "d.UnixTimestampMillis",
       "1969-12-31T23:59:59.999Z | -1 | 0 | -1"},
      {"local d = DateTime.fromUnixTimestampMillis(0) return d:ToIsoDate(), d:FormatUniversalTime('dddd ddd', 'en-us')",
       "1970-01-01T00:00:00Z | Thursday Thu"},
      {"return DateTime.fromUnixTimestamp(-0.00025).UnixTimestampMillis, "
       "DateTime.fromUnixTimestampMillis(-0.25).UnixTimestampMillis, DateTime.fromUnixTimestamp().UnixTimestampMillis",
       "-1 | 0 | 0"},
      {"return DateTime.fromUnixTimestamp(0/0).UnixTimestampMillis, DateTime.fromUnixTimestampMillis(1e300).UnixTimestampMillis",
       "-9.223372036854776e+18 | -9.223372036854776e+18"},
      {"return DateTime.fromUnixTimestamp(1.5) == DateTime.fromUnixTimestampMillis(1500), "
       "DateTime.fromUnixTimestamp(1) == DateTime.fromUnixTimestamp(2), "
       "DateTime.fromUnixTimestamp(1) == Vector3.new()",
       "true | false | false"},
      {"return DateTime.fromIsoDate('2020-02'), DateTime.fromIsoDate('2020-02-29'):ToIsoDate()",
       "nil | 2020-02-29T00:00:00Z"},
      {"return DateTime.fromIsoDate('2024-01-01T10:20:30.5Z'):ToIsoDate(), "
       "DateTime.fromIsoDate('2024-01-01T10:20:30.123456Z'):ToIsoDate()",
       "2024-01-01T10:20:30.500Z | 2024-01-01T10:20:30.123Z"},
      {"return DateTime.fromUniversalTime(2020, 13, 1) == DateTime.fromUniversalTime(2021, 1, 1), "
       "DateTime.fromUniversalTime(2020, 1, 1, 24):ToIsoDate(), DateTime.fromUniversalTime():ToIsoDate(), "
       "DateTime.fromUniversalTime(2024, 3, 5, 13, 4, 9, 7.9):ToIsoDate()",
       "true | 2020-01-02T00:00:00Z | 1970-01-01T00:00:00Z | 2024-03-05T13:04:09.007Z"},
      {"return DateTime.fromLocalTime(2001, 2, 3) == DateTime.fromUniversalTime(2001, 2, 3), "
       // Far-out years saturate at the last representable millisecond.
       "DateTime.fromUniversalTime(1e300, 0/0):ToIsoDate()",
       "true | 292278994-08-17T07:12:55.807Z"},
      {"local t = DateTime.fromUniversalTime(2024, 3, 5, 13, 4, 9, 7):ToUniversalTime() "
       "return t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second, t.Millisecond",
       "2024 | 3 | 5 | 13 | 4 | 9 | 7"},
      {"local d = DateTime.fromUniversalTime(2024, 3, 5, 13, 4, 9, 7) "
       "local u, l = d:ToUniversalTime(), d:ToLocalTime() return u.Hour == l.Hour, "
       "d:FormatLocalTime('hh a', 'x') == d:FormatUniversalTime('hh a', 'y'), d:FormatUniversalTime('hh a')",
       "true | true | 01 pm"},
      {"local d = DateTime.fromUniversalTime(2024, 1, 1, 0, 5) return d:FormatUniversalTime('h:mm A'), "
       "d:FormatUniversalTime('YYY dd')",
       "12:05 AM | 24Y dd"},
      {"return math.abs(DateTime.now().UnixTimestamp - os.time()) <= 2", "true"},
      {"return tostring(DateTime.fromUnixTimestampMillis(-1999)), tostring(DateTime.fromUnixTimestamp(1e9))",
       "-1 | 1000000000"},
  };
  // The rows that compare local with universal time hold only where the local zone has no offset
  // from UTC on those dates.
  EXPECT_RESULTS(cases);
  // fromIsoDate raises an error only for a missing or wrongly typed argument; text it cannot read
  // gives nil, as checked above. FormatUniversalTime needs its format, while the locale after it
  // may be left out.
  const Case errors[] = {
      {"return DateTime.fromIsoDate()", "missing argument #1 to 'fromIsoDate' (string expected)"},
      {"return DateTime.fromIsoDate({})", "invalid argument #1 to 'fromIsoDate' (string expected, got table)"},
      {"return DateTime.fromUnixTimestamp('x')", "invalid argument #1 to 'fromUnixTimestamp' (number expected, got string)"},
      {"return DateTime.fromUniversalTime(2020, {})", "invalid argument #2 to 'fromUniversalTime' (number expected, got table)"},
      {"return DateTime.now():FormatUniversalTime()", "missing argument #2 to 'FormatUniversalTime' (string expected)"},
      {"return DateTime.now().ToIsoDate(5)", "invalid argument #1 to 'ToIsoDate' (DateTime expected, got number)"},
      {"return DateTime.now().Year", "Year is not a valid member of DateTime"},
  };
  EXPECT_ERRORS(errors);
}

}  // namespace
}  // namespace vorn::datatypes::test

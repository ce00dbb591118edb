/*
 * Checks the conversions between Unix milliseconds and calendar fields, the reading and writing of
 * ISO dates, token formatting, and the step from seconds to milliseconds. Known dates pin the
 * split and the join to literal numbers first; later tests then use unixMillisFromCivil to build
 * inputs and expected values, so a fault in it can show up in several of them. Much of the rest
 * concerns the edges: times before 1970, fields outside their usual ranges, and values at the
 * limits of 64 bits.
 */
#include "datatypes/date_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace vorn {
namespace {

// Besides being the lowest time, this is what unixMillisFromSeconds returns for a number it cannot
// convert.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(DateTimeCore, KnownDates) {
  // Weekdays are numbered so that Monday is 1, Thursday 4 and Saturday 6. The row for -1 demands
  // flooring: one millisecond before the epoch is the last one of 1969, not a negative field in
  // 1970.
  const struct {
    int64_t ms;
    int64_t year;
    int month, day, hour, minute, second, milli, weekday;
  } cases[] = {
      {0, 1970, 1, 1, 0, 0, 0, 0, 4},
      {-1, 1969, 12, 31, 23, 59, 59, 999, 3},
      {1709643849007, 2024, 3, 5, 13, 4, 9, 7, 2},
      {951782400000, 2000, 2, 29, 0, 0, 0, 0, 2},
      {1582934400000, 2020, 2, 29, 0, 0, 0, 0, 6},
      {-62135596800000, 1, 1, 1, 0, 0, 0, 0, 1},
      {-11670912000000, 1600, 3, 1, 0, 0, 0, 0, 3},
  };
  for (const auto& c : cases) {
    const DateTimeParts p = civilFromUnixMillis(c.ms);
    EXPECT_EQ(p.year, c.year) << c.ms;
    EXPECT_EQ(p.month, c.month) << c.ms;
    EXPECT_EQ(p.day, c.day) << c.ms;
    EXPECT_EQ(p.hour, c.hour) << c.ms;
    EXPECT_EQ(p.minute, c.minute) << c.ms;
    EXPECT_EQ(p.second, c.second) << c.ms;
    EXPECT_EQ(p.millisecond, c.milli) << c.ms;
    EXPECT_EQ(p.weekday, c.weekday) << c.ms;
    // The weekday is not passed back, as it follows from the date.
    EXPECT_EQ(unixMillisFromCivil(c.year, c.month, c.day, c.hour, c.minute, c.second, c.milli),
              c.ms);
  }
}

TEST(DateTimeCore, SplitAndJoinAreInverseAcrossEras) {
  // A million days either way spans roughly the years -768 to 4707, across many 400-year cycles of
  // the calendar.
  for (int64_t day = -1'000'000; day <= 1'000'000; day += 997) {
    // The second term varies the time of day. The remainder takes the sign of day, so for negative
    // days it moves back into an earlier date: day -1000000 gets -56600000 ms, nearly 16 hours
    // before its midnight.
    const int64_t ms = day * 86'400'000 + (day * 7919) % 86'400'000;
    const DateTimeParts p = civilFromUnixMillis(ms);
    ASSERT_EQ(unixMillisFromCivil(p.year, p.month, p.day, p.hour, p.minute, p.second,
                                  p.millisecond),
              ms);
  }
  // The day that contains kMin begins before kMin, so multiplying the day out first would overflow
  // on the way. The join must still return the exact value.
  for (int64_t ms : {kMin, kMin + 1, kMax, kMax - 1}) {
    const DateTimeParts p = civilFromUnixMillis(ms);
    EXPECT_EQ(unixMillisFromCivil(p.year, p.month, p.day, p.hour, p.minute, p.second,
                                  p.millisecond),
              ms);
  }
}

TEST(DateTimeCore, FieldsOutsideTheirRangesExtendTheCalendar) {
  const auto at = [](int64_t y, int mo, int d, int h = 0) { return unixMillisFromCivil(y, mo, d, h, 0, 0, 0); };
  // Month 13 carries into the next year and month 0 is the December before; likewise day 0 of
  // March is the last of February, the 29th in 2020.
  EXPECT_EQ(at(2020, 13, 1), at(2021, 1, 1));
  EXPECT_EQ(at(2020, 0, 1), at(2019, 12, 1));
  EXPECT_EQ(at(2020, 1, 1, 24), at(2020, 1, 2));
  EXPECT_EQ(at(2020, 3, 0), at(2020, 2, 29));
  EXPECT_EQ(unixMillisFromCivil(1970, 1, 1, 0, 0, 0, -1), -1);
  // Script integers reach every field unchecked: no overflow, the result saturates.
  const int32_t big = std::numeric_limits<int32_t>::max();
  const int32_t small = std::numeric_limits<int32_t>::min();
  EXPECT_EQ(unixMillisFromCivil(kMax, big, big, big, big, big, big), kMax);
  EXPECT_EQ(unixMillisFromCivil(kMin, small, small, small, small, small, small), kMin);
  EXPECT_EQ(unixMillisFromCivil(kMin, 1, 1, 0, 0, 0, 0), kMin);
  // 2^31 days are about 5.9 million years, well inside the 64-bit range, so this result is a real
  // date and does not saturate.
  EXPECT_GT(unixMillisFromCivil(2020, 1, big, 0, 0, 0, 0), at(2020, 1, 1));
  EXPECT_LT(unixMillisFromCivil(2020, small, 1, 0, 0, 0, 0), at(2020, 1, 1));
}

TEST(DateTimeCore, IsoDateInput) {
  const int64_t day = 1582934400000;  // 2020-02-29
  // The date is required in full, while the time may stop after the hour: T10 adds 36000000 ms.
  // With a lower-case t the time is not read. 10:20:30 comes to 37230000 ms, and a +02:00 after it
  // does not shift the result.
  const struct {
    const char* text;
    std::optional<int64_t> ms;
  } cases[] = {
      {"2020-02", std::nullopt},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"2020/02/29", std::nullopt},
      {"2020-02-29", day},
      {"  2020-02-29", day},
      {"+2020-02-29", day},
      {"2020-02-29Z", day},
      {"2020-02-29t10:00:00", day},
      {"2020-02-29T10", day + 36'000'000},
      {"2020-02-29T10:20:30Z", day + 37'230'000},
      {"2020-02-29T10:20:30+02:00", day + 37'230'000},
      // A fraction is a fraction of a second, cut to milliseconds.
      {"2020-02-29T10:20:30.5Z", day + 37'230'500},
      {"2020-02-29T10:20:30.05Z", day + 37'230'050},
      {"2020-02-29T10:20:30.123456Z", day + 37'230'123},
      {"2020-02-29T10:20:30.999999999999999Z", day + 37'230'999},
      {"2020-02-29T10:20:30.Z", day + 37'230'000},
      {"2020-02-29T10:20:30.-5", day + 37'230'000},
      {"1969-12-31T23:59:59.999Z", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(parseIsoDate(c.text), c.ms) << c.text;
  // Numbers too long for 32 bits saturate instead of overflowing.
  EXPECT_EQ(parseIsoDate("99999999999999999999-01-01"),
            unixMillisFromCivil(std::numeric_limits<int32_t>::max(), 1, 1, 0, 0, 0, 0));
  // Here the day field is what saturates, at the 32-bit maximum; the join then carries those days
  // into later years.
  EXPECT_EQ(parseIsoDate("2020-01-99999999999999"),
            unixMillisFromCivil(2020, 1, std::numeric_limits<int32_t>::max(), 0, 0, 0, 0));
}

TEST(DateTimeCore, IsoDateOutput) {
  // Milliseconds are written only when they are not zero. The year is padded to four characters
  // with the sign counted among them, so -1 gives -001, and a longer year is written whole.
  const struct {
    int64_t ms;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {1709643849007, "2024-03-05T13:04:09.007Z"},
      {-62167219200000, "0000-01-01T00:00:00Z"},
      {unixMillisFromCivil(-1, 1, 1, 0, 0, 0, 0), "-001-01-01T00:00:00Z"},
      {unixMillisFromCivil(12345, 6, 7, 0, 0, 0, 0), "12345-06-07T00:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatIsoDate(civilFromUnixMillis(c.ms)), c.text);
  // The extremes print without fault.
  EXPECT_FALSE(formatIsoDate(civilFromUnixMillis(kMin)).empty());
  EXPECT_FALSE(formatIsoDate(civilFromUnixMillis(kMax)).empty());
}

TEST(DateTimeCore, FormatTokens) {
  const DateTimeParts p = civilFromUnixMillis(1709643849007);  // Tue 2024-03-05 13:04:09.007
  // The longest token at each position wins and the rest is read afresh: YYY is YY and a plain Y,
  // MMMMM is MMMM and M. Letters that form no token, such as dd or SS, are copied, and brackets do
  // not quote.
  const struct {
    const char* format;
    const char* text;
  } cases[] = {
      {"", ""},          {"YYYY", "2024"},    {"YY", "24"},      {"YYY", "24Y"},
      {"Y", "Y"},        {"MMMM", "March"},   {"MMM", "Mar"},    {"MM", "03"},
      {"M", "3"},        {"DD", "05"},        {"D", "5"},        {"dddd", "Tuesday"},
      {"ddd", "Tue"},    {"dd", "dd"},        {"d", "d"},        {"HH", "13"},
      {"H", "13"},       {"hh", "01"},        {"h", "1"},        {"mm", "04"},
      {"m", "4"},        {"ss", "09"},        {"s", "9"},        {"SSS", "007"},
      {"SS", "SS"},      {"S", "S"},          {"A", "PM"},       {"a", "pm"},
      {"MMMMM", "March3"}, {"YYYY-MM-DD HH:mm:ss.SSS", "2024-03-05 13:04:09.007"},
      {"[x] %d", "[x] %d"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDateTime(p, c.format), c.text) << c.format;

  // On the 12-hour clock both hour 0 and hour 12 print as 12, with AM and PM telling them apart.
  const DateTimeParts midnight = civilFromUnixMillis(5 * 60'000);  // 00:05 Thursday
  EXPECT_EQ(formatDateTime(midnight, "h:mm A"), "12:05 AM");
  EXPECT_EQ(formatDateTime(midnight, "dddd ddd"), "Thursday Thu");
  const DateTimeParts noon = civilFromUnixMillis(12 * 3'600'000);
  EXPECT_EQ(formatDateTime(noon, "hh a"), "12 pm");
  // The two-digit year is a remainder that keeps its sign, hence -24.
  const DateTimeParts bc = civilFromUnixMillis(unixMillisFromCivil(-2024, 1, 1, 0, 0, 0, 0));
  EXPECT_EQ(formatDateTime(bc, "YYYY YY"), "-2024 -24");
}

TEST(DateTimeCore, SecondsToMillisecondsFloorsAndRefusesNonNumbers) {
  // -0.25 ms must floor to -1, where a plain cast would give 0.
  EXPECT_EQ(unixMillisFromSeconds(-0.00025), -1);
  EXPECT_EQ(unixMillisFromSeconds(1.5), 1500);
  // Converting NaN or an out-of-range double to an integer is undefined in C++, so these must be
  // caught before the cast.
  EXPECT_EQ(unixMillisFromSeconds(std::nan("")), kMin);
  EXPECT_EQ(unixMillisFromSeconds(1e300), kMin);
}

}  // namespace
}  // namespace vorn

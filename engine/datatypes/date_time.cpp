/*
 * Converts between Unix milliseconds, calendar fields and text. Parsing scans numbers and hands
 * them to unixMillisFromCivil; both formatters take a DateTimeParts, which civilFromUnixMillis
 * produces. The two calendar conversions count years from 1 March, so that a leap day falls at the
 * end of a year and the days before a month follow one formula. Totals beyond the int64 range
 * saturate.
 */
#include "datatypes/date_time.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "datatypes/random.h"

namespace vorn {

namespace {

using Wide = __int128;

constexpr int64_t kMillisPerDay = 86'400'000;

const char* const kMonths[12] = {"January", "February", "March",     "April",
                                 "May",     "June",     "July",      "August",
                                 "September", "October", "November", "December"};
const char* const kWeekdays[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                  "Thursday", "Friday", "Saturday"};

// Rounds toward minus infinity, where plain division rounds toward zero. For -1 / 86400000 the
// quotient is 0 with a remainder and the signs differ, so the result is day -1.
Wide floorDiv(Wide a, Wide b) {
  Wide q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

int64_t saturate64(Wide v) {
  if (v > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (v < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One "%d" conversion: blanks, an optional sign, at least one digit; saturates to 32 bits.
bool scanInt(std::string_view text, std::size_t& pos, int32_t& out) {
  std::size_t p = pos;
  while (p < text.size() && isBlank(text[p])) ++p;
  bool negative = false;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
  const std::size_t digits = p;
  int64_t v = 0;
  while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
    // Accumulation stops once v passes the 32-bit maximum, so no digit count can overflow 64 bits;
    // v is then already large enough to be clamped below, and the remaining digits are still
    // consumed.
    if (v <= std::numeric_limits<int32_t>::max()) v = v * 10 + (text[p] - '0');
    ++p;
  }
  if (p == digits) return false;
  if (negative) v = -v;
  if (v > std::numeric_limits<int32_t>::max()) v = std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) v = std::numeric_limits<int32_t>::min();
  out = static_cast<int32_t>(v);
  pos = p;
  return true;
}

bool literal(std::string_view text, std::size_t& pos, char c) {
  if (pos < text.size() && text[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

int hour12(int32_t hour) {
  const int h = hour % 12;
  return h == 0 ? 12 : h;
}

}  // namespace

DateTimeParts civilFromUnixMillis(int64_t unixMillis) noexcept {
  DateTimeParts r;
  const int64_t days = static_cast<int64_t>(floorDiv(unixMillis, kMillisPerDay));
  // The second remainder lifts a negative one into the day: -1 gives 86399999, which reads
  // 23:59:59.999.
  const int64_t msOfDay = (unixMillis % kMillisPerDay + kMillisPerDay) % kMillisPerDay;
  r.weekday = static_cast<int32_t>(((days + 4) % 7 + 7) % 7);
  // Recounts the days from 1 March of year 0, then splits them into 400-year eras of 146097 days,
  // the day within the era, the year of the era and the day of that year. For day 0: era 4, doe
  // 135080, yoe 369, doy 306 and mp 10, hence day 1, month 1 and year 369 + 1600 + 1 = 1970.
  const int64_t z = days + 719468;
  const int64_t era = static_cast<int64_t>(floorDiv(z, 146097));
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp counts months from March as 0. Five months from March hold 153 days, so (153 * mp + 2) / 5
  // is the number of days before month mp.
  const int64_t mp = (5 * doy + 2) / 153;
  r.day = static_cast<int32_t>(doy - (153 * mp + 2) / 5 + 1);
  r.month = static_cast<int32_t>(mp < 10 ? mp + 3 : mp - 9);
  r.year = yoe + era * 400 + (r.month <= 2 ? 1 : 0);
  r.hour = static_cast<int32_t>(msOfDay / 3'600'000);
  r.minute = static_cast<int32_t>(msOfDay % 3'600'000 / 60'000);
  r.second = static_cast<int32_t>(msOfDay % 60'000 / 1000);
  r.millisecond = static_cast<int32_t>(msOfDay % 1000);
  return r;
}

int64_t unixMillisFromCivil(int64_t year, int32_t month, int32_t day, int32_t hour,
                            int32_t minute, int32_t second, int32_t millisecond) noexcept {
  // 128-bit throughout: script integers reach every field unchecked.
  const Wide y = static_cast<Wide>(year) - (month <= 2 ? 1 : 0);
  const Wide era = floorDiv(y, 400);
  const Wide yoe = y - 400 * era;
  const Wide mp = month > 2 ? static_cast<Wide>(month) - 3 : static_cast<Wide>(month) + 9;
  const Wide doy = (153 * mp + 2) / 5 + day - 1;
  const Wide doe = 365 * yoe + yoe / 4 - yoe / 100 + doy;
  const Wide days = 146097 * era + doe - 719468;
  const Wide ms = (((days * 24 + hour) * 60 + minute) * 60 + second) * 1000 + millisecond;
  return saturate64(ms);
}

std::optional<int64_t> parseIsoDate(std::string_view text) noexcept {
  int32_t f[6] = {0, 0, 0, 0, 0, 0};
  static constexpr char kSeparators[6] = {0, '-', '-', 'T', ':', ':'};
  int count = 0;
  std::size_t pos = 0;
  for (; count < 6; ++count) {
    // The separator is consumed first, so the hyphen in "2024-05" is not read as the month's minus
    // sign.
    if (count > 0 && !literal(text, pos, kSeparators[count])) break;
    if (!scanInt(text, pos, f[count])) break;
  }
  // Time fields that were not read stay 0, so "2024-05-06" means midnight.
  if (count < 3) return std::nullopt;
  int32_t millis = 0;
  if (count == 6 && literal(text, pos, '.')) {
    // A fraction of a second: ".5" is 500 ms, digits past the third are dropped.
    int32_t scale = 100;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      millis += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
  }
  return unixMillisFromCivil(f[0], f[1], f[2], f[3], f[4], f[5], millis);
}

std::string formatIsoDate(const DateTimeParts& p) {
  // The longest text is 93 characters plus the terminator: 20 for the year, 11 for each of six
  // int32 fields and 7 fixed ones.
  char buf[96];
  int n;
  if (p.millisecond != 0) {
    n = std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d.%03dZ",
                      static_cast<long long>(p.year), p.month, p.day, p.hour, p.minute, p.second,
                      p.millisecond);
  } else {
    n = std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02dZ",
                      static_cast<long long>(p.year), p.month, p.day, p.hour, p.minute, p.second);
  }
  return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

int64_t unixMillisFromSeconds(double seconds) noexcept {
  // Flooring comes before the cast so that times before the epoch round down: -0.0005 gives -0.5
  // and then -1, where truncation would give 0.
  return truncToInt64OrMin(std::floor(seconds * 1000));
}

std::string formatDateTime(const DateTimeParts& p, std::string_view format) {
  std::string out;
  out.reserve(format.size() + 16);
  char buf[32];
  auto put = [&](const char* fmt, auto v) {
    const int n = std::snprintf(buf, sizeof buf, fmt, v);
    if (n > 0) out.append(buf, static_cast<std::size_t>(n));
  };
  // Keeps the table index in range: month 13 wraps to index 0, and a negative remainder, as for
  // month 0, also selects index 0.
  const std::string_view month = kMonths[(p.month - 1) % 12 < 0 ? 0 : (p.month - 1) % 12];
  const std::string_view weekday = kWeekdays[p.weekday % 7 < 0 ? 0 : p.weekday % 7];
  std::size_t i = 0;
  while (i < format.size()) {
    const std::string_view rest = format.substr(i);
    auto is = [&](std::string_view token) {
      if (!rest.starts_with(token)) return false;
      i += token.size();
      return true;
    };
    // A match advances i, so a longer token must be tested before its own prefix; with "M" first,
    // "MM" would print the month twice. Letters inside plain words count as tokens too.
    if (is("YYYY")) put("%04lld", static_cast<long long>(p.year));
    else if (is("YY")) put("%02lld", static_cast<long long>(p.year % 100));
    else if (is("MMMM")) out.append(month);
    else if (is("MMM")) out.append(month.substr(0, 3));
    else if (is("MM")) put("%02d", p.month);
    else if (is("M")) put("%d", p.month);
    else if (is("DD")) put("%02d", p.day);
    else if (is("D")) put("%d", p.day);
    else if (is("dddd")) out.append(weekday);
    else if (is("ddd")) out.append(weekday.substr(0, 3));
    else if (is("HH")) put("%02d", p.hour);
    else if (is("H")) put("%d", p.hour);
    else if (is("hh")) put("%02d", hour12(p.hour));
    else if (is("h")) put("%d", hour12(p.hour));
    else if (is("mm")) put("%02d", p.minute);
    else if (is("m")) put("%d", p.minute);
    else if (is("ss")) put("%02d", p.second);
    else if (is("s")) put("%d", p.second);
    else if (is("SSS")) put("%03d", p.millisecond);
    else if (is("A")) out.append(p.hour < 12 ? "AM" : "PM");
    else if (is("a")) out.append(p.hour < 12 ? "am" : "pm");
    else out.push_back(format[i++]);
  }
  return out;
}

}  // namespace vorn

// DateTime: Unix milliseconds on the proleptic Gregorian calendar, universal time only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

/// Payload of a DateTime userdata.
struct DateTime {
  /// Milliseconds since 1970-01-01T00:00:00Z; any value is accepted.
  int64_t unixMillis = 0;
};

/// The calendar split of a DateTime.
struct DateTimeParts {
  int64_t year = 1970;
  int32_t month = 1;        ///< 1 to 12
  int32_t day = 1;          ///< 1 to 31
  int32_t hour = 0;         ///< 0 to 23
  int32_t minute = 0;       ///< 0 to 59
  int32_t second = 0;       ///< 0 to 59
  int32_t millisecond = 0;  ///< 0 to 999
  int32_t weekday = 4;      ///< 0 = Sunday
};

/// Splits a millisecond count into calendar fields (floor division for negative counts).
DateTimeParts civilFromUnixMillis(int64_t unixMillis) noexcept;

/// Milliseconds of a calendar date; fields are not normalised (month 13 is next January,
/// hour 24 the next midnight). Computed in 128 bits and saturated to the int64 range.
int64_t unixMillisFromCivil(int64_t year, int32_t month, int32_t day, int32_t hour,
                            int32_t minute, int32_t second, int32_t millisecond) noexcept;

/// Reads "Y-M-DTh:m:s.f" the way a "%d" scan does (leading blanks and a sign per number,
/// an upper-case T); the fraction is a fraction of a second, cut to milliseconds. Numbers
/// saturate to 32 bits. Empty when fewer than three fields are read; text after the last
/// field (a zone, an offset) is ignored.
std::optional<int64_t> parseIsoDate(std::string_view text) noexcept;

/// "YYYY-MM-DDThh:mm:ss[.mmm]Z"; the milliseconds only when not 0.
std::string formatIsoDate(const DateTimeParts& parts);

/// floor(seconds * 1000); NaN and out-of-range values give -2^63.
int64_t unixMillisFromSeconds(double seconds) noexcept;

/// Expands the format tokens (YYYY, YY, MMMM, MMM, MM, M, DD, D, dddd, ddd, HH, H, hh, h,
/// mm, m, ss, s, SSS, A, a) left to right, longest listed first; other characters are copied.
std::string formatDateTime(const DateTimeParts& parts, std::string_view format);

}  // namespace vorn

// Random and DateTime.
#include <chrono>
#include <cstring>

#include "datatypes/bind/binding.h"
#include "datatypes/date_time.h"
#include "datatypes/random.h"

namespace vorn::lua {

using namespace bind;

namespace {

// ---- Random ----

struct RandomTraits {
  using Payload = RandomState;
  static constexpr int tag = kRandomState;
  static constexpr const char* name = "RandomState";
  // Random objects expose no readable properties, so every key is refused and scripts reach them
  // through methods alone.
  static bool property(lua_State*, const RandomState&, std::string_view) { return false; }
};

// Returns a reference on purpose: the drawing methods pass r.state on to be advanced in place.
// Working on a copy would make every call start from the same state.
RandomState& rng(lua_State* L) { return check<RandomState>(L, 1, kRandomState, "RandomState"); }

// Without a seed, or with nil, the monotonic clock's nanosecond count is used, so generators made
// at different moments normally start differently. A given number is converted to a 64-bit integer
// first.
int randomNew(lua_State* L) {
  int64_t seed;
  if (lua_isnoneornil(L, 1)) {
    seed = std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
               .count();
  } else {
    seed = truncToInt64OrMin(luaL_checknumber(L, 1));
  }
  push(L, kRandomState, RandomState{RandomState::seed(seed)});
  return 1;
}

int randomNextInteger(lua_State* L) {
  RandomState& r = rng(L);
  const int32_t min = luaL_checkinteger(L, 2);
  const int32_t max = luaL_checkinteger(L, 3);
  // Equal bounds are allowed and leave one possible value; only max below min is refused.
  if (max < min) luaL_argerrorL(L, 2, "interval is empty");
  // A double holds each 32-bit integer exactly, so the conversion loses nothing.
  lua_pushnumber(L, static_cast<double>(RandomState::nextInteger(r.state, min, max)));
  return 1;
}

int randomNextNumber(lua_State* L) {
  RandomState& r = rng(L);
  const double min = luaL_optnumber(L, 2, 0);
  const double max = luaL_optnumber(L, 3, 1);
  // Scales the draw onto the interval: a draw of 0.25 with bounds 10 and 20 gives 0.25 * 10 + 10 =
  // 12.5. Bounds are not compared, so 20 and 10 also work and the same draw gives 17.5.
  lua_pushnumber(L, RandomState::nextDouble(r.state) * (max - min) + min);
  return 1;
}

int randomNextUnitVector(lua_State* L) {
  RandomState& r = rng(L);
  push(L, kVector3, RandomState::nextUnitVector(r.state));
  return 1;
}

// Shuffles the array part of the caller's table in place and returns nothing. Tables with fewer
// than two elements skip the loop and draw no random numbers.
int randomShuffle(lua_State* L) {
  RandomState& r = rng(L);
  luaL_checktype(L, 2, LUA_TTABLE);
  const std::size_t len = lua_objlen(L, 2);
  // lua_rawgeti and lua_rawseti take an int index, so the length is capped at the largest int
  // before the cast.
  const int n = len > 0x7fffffff ? 0x7fffffff : static_cast<int>(len);
  for (int i = n; i >= 2; --i) {
    const int j = static_cast<int>(RandomState::shuffleIndex(r.state, static_cast<uint64_t>(i)));
    // Swaps two slots through the stack. After both reads t[j] is on top, so the first write
    // stores it in slot i and the second stores the old t[i] in slot j. Swapping the two writes
    // would put each value back where it came from.
    lua_rawgeti(L, 2, i);
    lua_rawgeti(L, 2, j);
    lua_rawseti(L, 2, i);
    lua_rawseti(L, 2, j);
  }
  return 0;
}

int randomClone(lua_State* L) {
  // Taking the state by value gives the clone its own position: it continues from the same point,
  // and later draws on one do not move the other.
  const RandomState copy = rng(L);
  push(L, kRandomState, copy);
  return 1;
}

// ---- DateTime ----

struct DateTraits {
  using Payload = DateTime;
  static constexpr int tag = kDateTime;
  static constexpr const char* name = "DateTime";
  static bool property(lua_State* L, const DateTime& d, std::string_view k) {
    if (k == "UnixTimestamp") {
      // Integer division rounds toward zero, so a negative remainder needs one second less to
      // round down. For -1500 ms, q is -1 and the remainder -500, giving -2; for -2000 ms the
      // remainder is 0 and q stays -2.
      const int64_t q = d.unixMillis / 1000;
      lua_pushnumber(L, static_cast<double>(d.unixMillis % 1000 < 0 ? q - 1 : q));
    } else if (k == "UnixTimestampMillis") {
      lua_pushnumber(L, static_cast<double>(d.unixMillis));
    } else {
      return false;
    }
    return true;
  }
};

const DateTime& date(lua_State* L) { return check<DateTime>(L, 1, kDateTime, "DateTime"); }

void pushDate(lua_State* L, int64_t ms) { push(L, kDateTime, DateTime{ms}); }

int dateNow(lua_State* L) {
  pushDate(L, std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count());
  return 1;
}

// A missing argument counts as 0, the Unix epoch. The seconds are turned into the milliseconds
// that DateTime stores.
int dateFromUnixTimestamp(lua_State* L) {
  pushDate(L, unixMillisFromSeconds(luaL_optnumber(L, 1, 0)));
  return 1;
}

int dateFromUnixTimestampMillis(lua_State* L) {
  pushDate(L, truncToInt64OrMin(luaL_optnumber(L, 1, 0)));
  return 1;
}

// Omitted fields default to the start of 1970-01-01, so a call may give just a year, or a year and
// a month. Values are handed on as received, without a range check here.
int dateFromUniversalTime(lua_State* L) {
  const int32_t year = luaL_optinteger(L, 1, 1970);
  const int32_t month = luaL_optinteger(L, 2, 1);
  const int32_t day = luaL_optinteger(L, 3, 1);
  const int32_t hour = luaL_optinteger(L, 4, 0);
  const int32_t minute = luaL_optinteger(L, 5, 0);
  const int32_t second = luaL_optinteger(L, 6, 0);
  const int32_t ms = luaL_optinteger(L, 7, 0);
  pushDate(L, unixMillisFromCivil(year, month, day, hour, minute, second, ms));
  return 1;
}

int dateFromIsoDate(lua_State* L) {
  const char* text = luaL_checklstring(L, 1, nullptr);
  // The length comes from strlen, so parsing stops at the first zero byte even if the Lua string
  // goes on.
  const auto ms = parseIsoDate(std::string_view(text, std::strlen(text)));
  // Text that cannot be parsed yields nil instead of an error, so scripts can test the result.
  if (ms) pushDate(L, *ms);
  else lua_pushnil(L);
  return 1;
}

int dateToIsoDate(lua_State* L) {
  const std::string text = formatIsoDate(civilFromUnixMillis(date(L).unixMillis));
  lua_pushlstring(L, text.data(), text.size());
  return 1;
}

int dateToUniversalTime(lua_State* L) {
  const DateTimeParts p = civilFromUnixMillis(date(L).unixMillis);
  // Seven hash slots are reserved to match the seven fields below; adding a field means raising
  // this hint to avoid a rehash.
  lua_createtable(L, 0, 7);
  const struct {
    const char* key;
    double value;
  } fields[] = {{"Year", static_cast<double>(p.year)}, {"Month", double(p.month)},
                {"Day", double(p.day)},                {"Hour", double(p.hour)},
                {"Minute", double(p.minute)},          {"Second", double(p.second)},
                {"Millisecond", double(p.millisecond)}};
  for (const auto& f : fields) {
    lua_pushnumber(L, f.value);
    // lua_setfield pops the number, which leaves the result table on top for the next field and
    // for the return.
    lua_setfield(L, -2, f.key);
  }
  return 1;
}

int dateFormat(lua_State* L) {
  // The receiver is split into calendar parts first, then the pattern in argument 2 decides how
  // they are written.
  const DateTimeParts p = civilFromUnixMillis(date(L).unixMillis);
  const char* format = luaL_checklstring(L, 2, nullptr);
  const std::string text = formatDateTime(p, std::string_view(format, std::strlen(format)));
  lua_pushlstring(L, text.data(), text.size());
  return 1;
}

// Uses to instead of check, so comparing with something that is not a DateTime gives false and
// raises nothing.
int dateEq(lua_State* L) {
  const auto* a = to<DateTime>(L, 1, kDateTime);
  const auto* b = to<DateTime>(L, 2, kDateTime);
  lua_pushboolean(L, a && b && a->unixMillis == b->unixMillis);
  return 1;
}

int dateToString(lua_State* L) {
  lua_pushnumber(L, static_cast<double>(date(L).unixMillis / 1000));
  // lua_tolstring converts the number in its stack slot, so the one value returned is already a
  // string.
  lua_tolstring(L, -1, nullptr);
  return 1;
}

}  // namespace

// The userdata type is called RandomState in type checks, while scripts see the constructor table
// as Random.
void registerRandom(lua_State* L) {
  installType(L, kRandomState, "RandomState", indexOf<RandomTraits>, namecallOf<RandomTraits>,
              {{"NextInteger", randomNextInteger},
               {"NextNumber", randomNextNumber},
               {"NextUnitVector", randomNextUnitVector},
               {"Shuffle", randomShuffle},
               {"Clone", randomClone}},
              {});
  beginGlobal(L, {{"new", randomNew}});
  publishGlobal(L, "Random");
}

// Local and universal names are bound to the same functions, so both give the same result for a
// given DateTime.
void registerDateTime(lua_State* L) {
  installType(L, kDateTime, "DateTime", indexOf<DateTraits>, namecallOf<DateTraits>,
              {{"ToIsoDate", dateToIsoDate},
               {"ToUniversalTime", dateToUniversalTime},
               {"ToLocalTime", dateToUniversalTime},
               {"FormatUniversalTime", dateFormat},
               {"FormatLocalTime", dateFormat}},
              {{"__eq", dateEq}, {"__tostring", dateToString}});
  beginGlobal(L, {{"now", dateNow},
                  {"fromUnixTimestamp", dateFromUnixTimestamp},
                  {"fromUnixTimestampMillis", dateFromUnixTimestampMillis},
                  {"fromUniversalTime", dateFromUniversalTime},
                  {"fromLocalTime", dateFromUniversalTime},
                  {"fromIsoDate", dateFromIsoDate}});
  publishGlobal(L, "DateTime");
}

}  // namespace vorn::lua

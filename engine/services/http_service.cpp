/*
 * Serves the HttpService calls that need no network and raises an error for those that do. The
 * script functions check the receiver, then pass their arguments to the JSON writer and reader, to
 * appendUrlEncoded or to formatGuid. The only state kept here is the random generator, which
 * successive GUIDs draw from.
 */
#include "services/http_service.h"

#include <chrono>
#include <random>

#include "lua/bridge.h"
#include "services/json_lua.h"
#include "vuvu/vuvu.h"

namespace vorn {

namespace {

// Seeded once, on first use; the clock is mixed in so that the seed still varies where
// random_device is deterministic.
std::mt19937_64& guidGenerator() {
  static std::mt19937_64 generator = [] {
    std::random_device device;
    const uint64_t clock = static_cast<uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    return std::mt19937_64(static_cast<uint64_t>(device()) ^ clock);
  }();
  return generator;
}

}  // namespace

void appendUrlEncoded(std::string& out, std::string_view bytes) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (const char ch : bytes) {
    // A plain char may be signed, and a byte such as 0xC3 would then give a negative index into
    // hex.
    const auto c = static_cast<unsigned char>(ch);
    // Explicit ranges: the answer must not depend on a locale.
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      out.push_back(ch);
    } else {
      const char esc[3] = {'%', hex[c >> 4], hex[c & 15]};
      out.append(esc, 3);
    }
  }
}

std::string formatGuid(uint64_t first, uint64_t second, bool braces) {
  unsigned char bytes[16];
  for (int i = 0; i < 8; ++i) {
    // Low byte first by shifting, so the text does not depend on the host's byte order.
    bytes[i] = static_cast<unsigned char>(first >> (8 * i));
    bytes[8 + i] = static_cast<unsigned char>(second >> (8 * i));
  }
  // Version and variant bits: 0xFF becomes 0x4F here and 0xBF in byte 8, whose first digit is thus
  // 8, 9, a or b.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(38);
  if (braces) out.push_back('{');
  for (int i = 0; i < 16; ++i) {
    // Breaks the 32 digits into groups of 8-4-4-4-12.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(hex[bytes[i] >> 4]);
    out.push_back(hex[bytes[i] & 15]);
  }
  if (braces) out.push_back('}');
  return out;
}

int httpJsonEncode(lua_State* L) {
  lua::checkInstance(L, 1);
  // With the flag false, a non-finite number is written as a tagged object and an unsupported type
  // as null, instead of raising.
  pushJson(L, 2, false);
  return 1;
}

int httpJsonDecode(lua_State* L) {
  lua::checkInstance(L, 1);
  size_t len = 0;
  const char* s = luaL_checklstring(L, 2, &len);
  if (!pushJsonValue(L, std::string_view(s, len))) luaL_error(L, "Can't parse JSON");
  return 1;
}

int httpGenerateGuid(lua_State* L) {
  lua::checkInstance(L, 1);
  // Only an explicit false drops the braces; in Lua even 0 is true.
  const bool braces = lua_isnoneornil(L, 2) || lua_toboolean(L, 2);
  std::mt19937_64& generator = guidGenerator();
  // Two statements fix the order of the draws, which function arguments would not.
  const uint64_t first = generator();
  const uint64_t second = generator();
  const std::string guid = formatGuid(first, second, braces);
  lua_pushlstring(L, guid.data(), guid.size());
  return 1;
}

int httpUrlEncode(lua_State* L) {
  lua::checkInstance(L, 1);
  size_t len = 0;
  const char* s = luaL_checklstring(L, 2, &len);
  std::string out;
  // Worst case, each byte becomes three, so the string never regrows.
  out.reserve(len * 3);
  appendUrlEncoded(out, std::string_view(s, len));
  lua_pushlstring(L, out.data(), out.size());
  return 1;
}

int httpRefuse(lua_State* L) {
  lua::checkInstance(L, 1);
  luaL_error(L, "Http requests can only be executed by game server");
}

}  // namespace vorn

// The check of the JSON fuzz target, shared with the corpus replay of the ordinary test build:
// arbitrary bytes go through the reader and the script-value builder; whatever builds must
// write back as text the reader takes again.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "object/json.h"
#include "services/json_lua.h"
#include "vuvu/vuvu.h"

namespace vorn::fuzz {

namespace detail {

inline int buildAndWrite(lua_State* L) {
  const auto* text = static_cast<const std::string_view*>(lua_touserdata(L, 1));
  lua_settop(L, 0);
  if (!pushJsonValue(L, *text)) {
    bool parses = true;
    try {
      parseJson(*text);
    } catch (const std::exception&) {
      parses = false;
    }
    if (parses) {
      std::fprintf(stderr, "pushJsonValue refused a document the reader takes\n");
      std::abort();
    }
    return 0;
  }
  if (lua_gettop(L) != 1) {
    std::fprintf(stderr, "pushJsonValue pushed %d values\n", lua_gettop(L));
    std::abort();
  }
  // The writer may refuse what the reader took (deeper nesting, raw non-UTF-8 bytes); that
  // raises here and ends this input.
  const std::string written = luaToJson(L, 1, false);
  try {
    parseJson(written);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "written text does not read back: %s\n%s\n", e.what(), written.c_str());
    std::abort();
  }
  return 0;
}

}  // namespace detail

/// A state kept for the whole run; each input starts from an empty stack.
inline lua_State* jsonState() {
  static lua_State* const L = luaL_newstate();
  return L;
}

inline void checkJson(const uint8_t* data, size_t size) {
  lua_State* L = jsonState();
  std::string_view text(reinterpret_cast<const char*>(data), size);
  lua_settop(L, 0);
  lua_pushcfunction(L, detail::buildAndWrite, "buildAndWrite");
  lua_pushlightuserdata(L, &text);
  lua_pcall(L, 1, 0, 0);  // a script-visible error is an accepted outcome
  lua_settop(L, 0);
  lua_gc(L, LUA_GCCOLLECT, 0);
}

}  // namespace vorn::fuzz

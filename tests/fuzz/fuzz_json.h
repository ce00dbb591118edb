// The check of the JSON fuzz target, shared with the corpus replay of the ordinary test build:
// arbitrary bytes go through the reader twice, once building the tree and once building script
// values as JSONDecode does; both must accept the same texts, the script value must be what the
// tree says it is, and whatever builds must write back as text the reader takes again.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <map>
#include <string_view>

#include "object/json.h"
#include "services/json_lua.h"
#include "vuvu/vuvu.h"

namespace vorn::fuzz {

namespace detail {

inline bool sameNumber(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
}

inline int entriesOf(lua_State* L, int table) {
  int entries = 0;
  lua_pushnil(L);
  while ((lua_next)(L, table)) {
    ++entries;
    lua_pop(L, 1);
  }
  return entries;
}

// Whether the script value at `index` is what the tree says a decode gives: arrays with holes
// for nulls, objects with the last member of each name (a null one removing it), the writer's
// form of a non-finite number as that number, plain tables only.
inline bool matchesTree(lua_State* L, int index, const JsonValue& v) {
  if (!lua_checkstack(L, 4)) return false;
  if (index < 0) index = lua_gettop(L) + index + 1;
  switch (v.type) {
    case JsonType::Null:
      return lua_isnil(L, index);
    case JsonType::Bool:
      return lua_isboolean(L, index) && (lua_toboolean(L, index) != 0) == v.boolean;
    case JsonType::Number:
      return lua_type(L, index) == LUA_TNUMBER && sameNumber(lua_tonumber(L, index), v.number);
    case JsonType::String: {
      if (lua_type(L, index) != LUA_TSTRING) return false;
      size_t len = 0;
      const char* s = (lua_tolstring)(L, index, &len);
      return std::string_view(s, len) == v.text;
    }
    case JsonType::Array: {
      if (lua_type(L, index) != LUA_TTABLE || lua_getmetatable(L, index)) return false;
      int present = 0;
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        (lua_rawgeti)(L, index, static_cast<int>(i + 1));
        const bool same = matchesTree(L, -1, v.items[i]);
        lua_pop(L, 1);
        if (!same) return false;
        present += v.items[i].type != JsonType::Null;
      }
      return entriesOf(L, index) == present;
    }
    case JsonType::Object: {
      const JsonValue* t = v.find("t");
      const JsonValue* form = v.find("v");
      if (t && form && t->type == JsonType::String && t->text == "numeric" &&
          form->type == JsonType::String &&
          (form->text == "nan" || form->text == "inf" || form->text == "-inf")) {
        const double expected = form->text == "nan" ? std::nan("") : form->text == "inf" ? HUGE_VAL : -HUGE_VAL;
        return lua_type(L, index) == LUA_TNUMBER && sameNumber(lua_tonumber(L, index), expected);
      }
      if (lua_type(L, index) != LUA_TTABLE || lua_getmetatable(L, index)) return false;
      std::map<std::string_view, const JsonValue*> last;
      for (const auto& [name, member] : v.members) {
        if (member.type == JsonType::Null) {
          last.erase(name);
        } else {
          last[name] = &member;
        }
      }
      for (const auto& [name, member] : last) {
        lua_pushlstring(L, name.data(), name.size());
        (lua_rawget)(L, index);
        const bool same = matchesTree(L, -1, *member);
        lua_pop(L, 1);
        if (!same) return false;
      }
      return entriesOf(L, index) == static_cast<int>(last.size());
    }
  }
  return false;
}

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
  JsonValue tree;
  try {
    tree = parseJson(*text);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pushJsonValue took a document the reader refuses: %s\n", e.what());
    std::abort();
  }
  if (!matchesTree(L, 1, tree)) {
    std::fprintf(stderr, "the script value differs from the parsed document\n");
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

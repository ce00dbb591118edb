#include "services/json_lua.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>

#include "object/json.h"
#include "object/math.h"
#include "vuvu/vuvu.h"

namespace vorn {

namespace {

// Deepest table chain the writer follows: a top-level table and 256 below it.
constexpr std::size_t maxTables = 257;

void needStack(lua_State* L, int slots) {
  if (!lua_checkstack(L, slots)) luaL_error(L, "stack overflow");
}

void writeKey(lua_State* L, int keyIndex, std::string& out) {
  switch (lua_type(L, keyIndex)) {
    case LUA_TSTRING: {
      size_t len = 0;
      const char* s = (lua_tolstring)(L, keyIndex, &len);  // a string key is never converted
      const std::string_view key(s, len);
      if (!appendPlainJsonString(out, key)) escapeJsonString(out, key.substr(0, ::strnlen(s, len)));
      break;
    }
    case LUA_TNUMBER: {
      // Truncated toward zero and saturated: no unchecked double-to-integer conversion.
      const double d = lua_tonumber(L, keyIndex);
      int64_t k = 0;
      if (std::isnan(d)) {
        k = 0;
      } else if (d >= 9223372036854775807.0) {
        k = INT64_MAX;
      } else if (d <= -9223372036854775808.0) {
        k = INT64_MIN;
      } else {
        k = static_cast<int64_t>(d);
      }
      char digits[24];
      const auto r = std::to_chars(digits, digits + sizeof digits, k);
      out.push_back('"');
      out.append(digits, r.ptr);
      out.push_back('"');
      break;
    }
    default:
      luaL_error(L, "Invalid table key type used");
  }
}

// The value on top of the stack, at absolute index `top`; popped.
void writeTop(lua_State* L, int top, std::string& out, std::vector<const void*>& tables,
              bool dataStoreRules) {
  writeJsonValue(L, top, out, tables, dataStoreRules);
  lua_settop(L, top - 1);
}

void writeTable(lua_State* L, int index, std::string& out, std::vector<const void*>& tables,
                bool dataStoreRules) {
  const void* identity = lua_topointer(L, index);
  for (const void* t : tables) {
    if (t == identity) luaL_error(L, "tables cannot be cyclic");
  }
  if (tables.size() >= maxTables) luaL_error(L, "table nesting is too deep");
  tables.push_back(identity);
  needStack(L, 4);
  // A table without a metatable is read with the VM's raw calls; only one with a metatable
  // can be read-only and needs the calls that read its hidden contents.
  const bool plain = !lua_getmetatable(L, index);
  if (!plain) lua_pop(L, 1);
  const int top = lua_gettop(L) + 1;  // where each member's value lands
  const int n = static_cast<int>(plain ? (lua_objlen)(L, index) : lua_objlen(L, index));
  if (n > 0) {
    out.push_back('[');
    for (int i = 1; i <= n; ++i) {
      if (i > 1) out.push_back(',');
      if (plain) {
        (lua_rawgeti)(L, index, i);
      } else {
        lua_rawgeti(L, index, i);
      }
      writeTop(L, top, out, tables, dataStoreRules);
    }
    out.push_back(']');
  } else {
    bool first = true;
    lua_pushnil(L);
    while (plain ? (lua_next)(L, index) : lua_next(L, index)) {
      out.push_back(first ? '{' : ',');
      first = false;
      writeKey(L, top, out);
      out.push_back(':');
      writeTop(L, top + 1, out, tables, dataStoreRules);
    }
    out += first ? "[]" : "}";  // an empty table is an empty array
  }
  tables.pop_back();
}

}  // namespace

void writeJsonValue(lua_State* L, int index, std::string& out, std::vector<const void*>& tables,
                    bool dataStoreRules) {
  if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(L) + index + 1;
  switch (lua_type(L, index)) {
    case LUA_TNIL:
    case LUA_TNONE:
      out += "null";
      return;
    case LUA_TBOOLEAN:
      out += lua_toboolean(L, index) ? "true" : "false";
      return;
    case LUA_TNUMBER: {
      const double d = lua_tonumber(L, index);
      if (std::isfinite(d)) {
        appendJsonNumber(out, d);
        return;
      }
      if (dataStoreRules) luaL_error(L, "Cannot store a non-finite number in data store");
      out += R"({"m":null,"t":"numeric","v":")";
      out += std::isnan(d) ? "nan" : (d > 0 ? "inf" : "-inf");
      out += "\"}";
      return;
    }
    case LUA_TSTRING: {
      size_t len = 0;
      const char* s = (lua_tolstring)(L, index, &len);  // a string: no number conversion
      const std::string_view bytes(s, len);
      if (appendPlainJsonString(out, bytes)) return;
      if (!isJsonUtf8(bytes)) luaL_error(L, "Can't convert to JSON");
      escapeJsonString(out, bytes);
      return;
    }
    case LUA_TTABLE:
      writeTable(L, index, out, tables, dataStoreRules);
      return;
    default:
      if (dataStoreRules) {
        luaL_error(L, "Cannot store %s in data store. Data stores can only accept valid UTF-8 characters.",
                   vuvu_typename(L, index));
      }
      out += "null";
      return;
  }
}

namespace {

// Larger buffers are given back after use rather than kept for the next call.
constexpr std::size_t kScratchKeep = std::size_t{4} << 20;

// The whole text in one buffer kept between calls, so that a large document does not grow a
// fresh buffer (and fault in fresh pages) every time. The text reaches a caller only when
// every value was written. Main thread only; the writer runs no script code, so it never
// re-enters itself.
struct Scratch {
  std::string text;
  std::vector<const void*> tables;

  const std::string& write(lua_State* L, int index, bool dataStoreRules) {
    text.clear();
    tables.clear();
    writeJsonValue(L, index, text, tables, dataStoreRules);
    return text;
  }
  void trim() {
    if (text.capacity() > kScratchKeep) std::string().swap(text);
  }
};

Scratch& scratch() {
  static Scratch buffer;
  return buffer;
}

}  // namespace

std::string luaToJson(lua_State* L, int index, bool dataStoreRules) {
  Scratch& buffer = scratch();
  std::string text = buffer.write(L, index, dataStoreRules);
  buffer.trim();
  return text;
}

void pushJson(lua_State* L, int index, bool dataStoreRules) {
  Scratch& buffer = scratch();
  const std::string& text = buffer.write(L, index, dataStoreRules);
  lua_pushlstring(L, text.data(), text.size());
  buffer.trim();
}

namespace {

void pushNode(lua_State* L, const JsonValue& v) {
  needStack(L, 4);
  switch (v.type) {
    case JsonType::Null:
      lua_pushnil(L);
      return;
    case JsonType::Bool:
      lua_pushboolean(L, v.boolean);
      return;
    case JsonType::Number:
      lua_pushnumber(L, v.number);
      return;
    case JsonType::String:
      lua_pushlstring(L, v.text.data(), v.text.size());
      return;
    case JsonType::Array: {
      lua_createtable(L, static_cast<int>(std::min<std::size_t>(v.items.size(), INT32_MAX)), 0);
      int i = 0;
      for (const JsonValue& item : v.items) {
        ++i;
        if (item.type == JsonType::Null) continue;  // leaves a hole
        pushNode(L, item);
        (lua_rawseti)(L, -2, i);  // a new plain table: the VM's own raw store
      }
      return;
    }
    case JsonType::Object: {
      const JsonValue* t = v.find("t");
      const JsonValue* value = v.find("v");
      if (t && value && t->type == JsonType::String && t->text == "numeric" &&
          value->type == JsonType::String) {
        if (value->text == "nan") {
          lua_pushnumber(L, std::nan(""));
          return;
        }
        if (value->text == "inf" || value->text == "-inf") {
          lua_pushnumber(L, value->text == "inf" ? HUGE_VAL : -HUGE_VAL);
          return;
        }
      }
      lua_createtable(L, 0, static_cast<int>(std::min<std::size_t>(v.members.size(), INT32_MAX)));
      for (const auto& [name, member] : v.members) {
        lua_pushlstring(L, name.data(), name.size());
        pushNode(L, member);
        (lua_rawset)(L, -3);
      }
      return;
    }
  }
  lua_pushnil(L);
}

}  // namespace

bool pushJsonValue(lua_State* L, std::string_view text) {
  JsonValue document;
  try {
    document = parseJson(text);
  } catch (const std::exception&) {
    return false;
  }
  pushNode(L, document);
  return true;
}

}  // namespace vorn

/*
 * Turns the JSON text held by a LocalizationTable into script tables and back. Reading parses the
 * whole text first, then builds one table per array element. Writing gathers the whole text in
 * memory and calls the property's setter as its last step, so an error raised by a late entry
 * leaves the old text in place. Both directions use the property's descriptor directly.
 */
#include "services/localization.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "lua/bridge.h"
#include "object/class_registry.h"
#include "object/instance.h"
#include "object/json.h"
#include "services/json_lua.h"
#include "vuvu/vuvu.h"

namespace vorn {

namespace {

// Script field and JSON member: the member is the field with a lower-case first letter.
struct EntryField {
  const char* field;
  const char* member;
};

// The order SetEntries writes them in, and the order GetEntries fills them in.
constexpr EntryField kWrittenFields[] = {
    {"Key", "key"}, {"Context", "context"}, {"Example", "example"}, {"Source", "source"}};
constexpr EntryField kReadFields[] = {
    {"Key", "key"}, {"Source", "source"}, {"Context", "context"}, {"Example", "example"}};

// With no zero byte find gives npos, and min turns that into the full length: "ab\0c" gives "ab",
// "abc" stays whole.
std::string_view upToZero(std::string_view s) {
  return s.substr(0, std::min(s.size(), s.find('\0')));
}

void pushString(lua_State* L, std::string_view s) { lua_pushlstring(L, s.data(), s.size()); }

// Leaves one new table on the stack. A text field that is absent or not a string becomes "", and
// Values is a table even when the JSON has none, so scripts find all five keys.
void pushEntry(lua_State* L, const JsonValue& element) {
  // Four slots at the deepest point: the entry, its Values table, a locale and its text.
  if (!lua_checkstack(L, 4)) luaL_error(L, "stack overflow");
  lua_createtable(L, 0, 5);
  for (const EntryField& f : kReadFields) {
    const JsonValue* value = element.find(f.member);
    if (value && value->type == JsonType::String) {
      pushString(L, upToZero(value->text));
    } else {
      lua_pushliteral(L, "");
    }
    lua_setfield(L, -2, f.field);
  }
  const JsonValue* values = element.find("values");
  lua_createtable(L, 0, values ? static_cast<int>(std::min<std::size_t>(values->members.size(), INT_MAX)) : 0);
  if (values) {
    for (const auto& [locale, text] : values->members) {
      // Locale names are cut at a zero byte but their texts are not. Names that become equal this
      // way share one key, and the later text wins.
      pushString(L, upToZero(locale));
      if (text.type == JsonType::String) {
        pushString(L, text.text);
      } else {
        lua_pushliteral(L, "");
      }
      lua_rawset(L, -3);
    }
  }
  lua_setfield(L, -2, "Values");
}

}  // namespace

int localizationGetEntries(lua_State* L) {
  Instance* table = lua::checkInstance(L, 1);
  JsonValue document;
  const PropertyDescriptor* contents = table->classDescriptor()->findProperty("Contents");
  if (contents && contents->getter) {
    const Value text = contents->getter(*table);
    if (const std::string* s = text.asIf<ValueKind::String>()) {
      try {
        document = parseJson(*s);
      } catch (const std::exception&) {
        document = JsonValue();  // unreadable text counts as no entries
      }
    }
  }
  const std::vector<JsonValue>& elements = document.items;  // empty unless an array
  lua_createtable(L, static_cast<int>(std::min<std::size_t>(elements.size(), INT_MAX)), 0);
  int index = 0;
  for (const JsonValue& element : elements) {
    pushEntry(L, element);
    lua_rawseti(L, -2, ++index);
  }
  return 1;
}

int localizationSetEntries(lua_State* L) {
  Instance* table = lua::checkInstance(L, 1);
  const PropertyDescriptor* contents = table->classDescriptor()->findProperty("Contents");
  if (!contents || !contents->setter) luaL_argerror(L, 1, "unexpected class");
  luaL_checktype(L, 2, LUA_TTABLE);
  const int count = static_cast<int>(lua_objlen(L, 2));

  std::string text = "[";
  std::string entry;
  std::vector<const void*> tables;
  for (int i = 1; i <= count; ++i) {
    lua_rawgeti(L, 2, i);
    if (!lua_istable(L, -1)) luaL_typeerror(L, -1, "table");
    entry.assign("{");
    for (const EntryField& f : kWrittenFields) {
      lua_getfield(L, -1, f.field);  // an ordinary read: __index is honoured
      // Tests the actual type, so a number is left out, not converted. Empty strings are left out
      // too and read back as "".
      if (lua_type(L, -1) == LUA_TSTRING) {
        size_t length = 0;
        const char* s = lua_tolstring(L, -1, &length);
        if (length > 0) {
          escapeJsonString(entry, f.member);
          entry.push_back(':');
          escapeJsonString(entry, upToZero(std::string_view(s, length)));
          entry.push_back(',');
        }
      }
      lua_pop(L, 1);
    }
    // Written last and for each entry, so the comma after an earlier member is always followed by
    // another member: Key "a" with Values {en = "b"} gives {"key":"a","values":{"en":"b"}}.
    entry += "\"values\":";
    lua_getfield(L, -1, "Values");
    if (lua_istable(L, -1)) {
      tables.clear();
      writeJsonValue(L, -1, entry, tables, true);
    } else {
      entry += "{}";
    }
    // Drops Values and the entry, so the stack is level again for the next index.
    lua_pop(L, 2);
    // The writer gives an empty table as "[]"; the entry's values are an object.
    if (entry.ends_with("[]")) entry.replace(entry.size() - 2, 2, "{}");
    if (i > 1) text.push_back(',');
    text += entry;
    text.push_back('}');
  }
  text.push_back(']');

  // A ScriptError from the setter is a C++ exception; it is passed on as a script error.
  try {
    contents->setter(*table, Value(std::move(text)));
  } catch (const ScriptError& e) {
    lua::raiseError(L, e.what());
  }
  return 0;
}

}  // namespace vorn

#include "services/json_lua.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <utility>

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

// One name of an open object, seen by the counting pass.
struct SeenName {
  const char* data;
  std::uint32_t size;  // a script string is shorter than 2 GiB
  std::uint32_t hash;  // set once the object has too many names to compare one by one
  std::string_view view() const noexcept { return {data, size}; }
};

// What the counting pass keeps, reused from call to call so that a document of thousands of
// entries does not map and fault in fresh pages for them each time; large buffers are given
// back after use.
struct CountScratch {
  static constexpr std::size_t kKeep = std::size_t{256} << 10;  // bytes kept of each kind

  std::vector<std::uint32_t> counts;
  std::vector<SeenName> names;                       // the names of the open objects, outermost first
  std::vector<std::vector<std::uint32_t>> indexes;  // per depth, for objects of many names

  void clear() {
    counts.clear();
    names.clear();
  }
  // Gives back what is larger than kept: the names when the counting ends, before any
  // table is made, and the counts when the tables are built.
  void trimNames() {
    if (names.capacity() * sizeof(SeenName) > kKeep) std::vector<SeenName>().swap(names);
    std::size_t indexBytes = 0;
    for (auto& index : indexes) {
      indexBytes += index.capacity() * sizeof(std::uint32_t);
      if (indexBytes > kKeep) std::vector<std::uint32_t>().swap(index);
    }
  }
  void trimCounts() {
    if (counts.capacity() * sizeof(std::uint32_t) > kKeep) std::vector<std::uint32_t>().swap(counts);
  }
};

// The first pass over a text: it checks the whole text, so that nothing is built from one
// that fails, and counts the entries of every container in the order they open (an array's
// items, an object's distinct names), so that the second pass makes each table at its final
// size. A name given again overwrites the same entry, so a long object of few names gets a
// table of few entries.
class EntryCounter {
 public:
  EntryCounter(std::string_view text, CountScratch& scratch) noexcept
      : text_(text), counts_(scratch.counts), names_(scratch.names), indexes_(scratch.indexes) {}

  void null() {}
  void boolean(bool) {}
  void number(double) {}
  void string(std::string_view) {}
  void beginArray() { open(); }
  void endArray(std::size_t items) { close(items); }
  void beginObject() {
    open();
    frames_[depth_ - 1].firstName = names_.size();
  }
  void key(std::string_view name) {
    const Frame& f = frames_[depth_ - 1];
    const std::size_t known = names_.size() - f.firstName;
    if (known <= kScanNames) {
      // A record's few names: compared one by one.
      for (std::size_t i = f.firstName; i < names_.size(); ++i) {
        if (names_[i].view() == name) return;
      }
      addName(name, 0);
      if (known + 1 > kScanNames) buildIndex(f);
      return;
    }
    const auto hash = static_cast<std::uint32_t>(std::hash<std::string_view>{}(name));
    std::vector<std::uint32_t>& index = indexes_[depth_ - 1];
    const std::size_t mask = index.size() - 1;
    std::size_t at = hash & mask;
    for (; index[at] != kFree; at = (at + 1) & mask) {
      const SeenName& other = names_[f.firstName + index[at]];
      if (other.hash == hash && other.view() == name) return;
    }
    index[at] = static_cast<std::uint32_t>(known);
    addName(name, hash);
    if ((known + 1) * 2 > index.size()) buildIndex(f);
  }
  void endObject(std::size_t) {
    const std::size_t distinct = names_.size() - frames_[depth_ - 1].firstName;
    names_.resize(frames_[depth_ - 1].firstName);
    close(distinct);
  }

 private:
  static constexpr std::size_t kScanNames = 8;
  static constexpr std::uint32_t kFree = UINT32_MAX;
  static constexpr std::size_t kBlock = 4096;

  struct Frame {
    std::size_t count;      // where the container's count goes
    std::size_t firstName;  // an object's first name in names_
  };

  void open() {
    frames_[depth_++].count = counts_.size();
    counts_.push_back(0);
  }
  void close(std::size_t entries) {
    counts_[frames_[--depth_].count] = static_cast<std::uint32_t>(std::min<std::size_t>(entries, INT32_MAX));
  }

  // A name without escapes is a view of the text; a decoded one is copied, since the reader
  // reuses its buffer.
  void addName(std::string_view name, std::uint32_t hash) {
    const char* data = name.data();
    const auto at = reinterpret_cast<std::uintptr_t>(data) - reinterpret_cast<std::uintptr_t>(text_.data());
    if (at > text_.size()) {
      if (copied_.size() - copiedUsed_ < name.size()) {
        const std::size_t size = std::max(name.size(), kBlock);
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
        copied_ = {blocks_.back().get(), size};
        copiedUsed_ = 0;
      }
      char* copy = copied_.data() + copiedUsed_;
      std::memcpy(copy, name.data(), name.size());
      copiedUsed_ += name.size();
      data = copy;
    }
    names_.push_back({data, static_cast<std::uint32_t>(name.size()), hash});
  }

  // Open addressing over the object's names, at most half full.
  void buildIndex(const Frame& f) {
    const std::size_t known = names_.size() - f.firstName;
    if (known == kScanNames + 1) {
      for (std::size_t i = f.firstName; i < names_.size(); ++i) {
        names_[i].hash = static_cast<std::uint32_t>(std::hash<std::string_view>{}(names_[i].view()));
      }
    }
    if (indexes_.size() < depth_) indexes_.resize(depth_);
    std::vector<std::uint32_t>& index = indexes_[depth_ - 1];
    index.assign(std::bit_ceil(known * 4), kFree);
    const std::size_t mask = index.size() - 1;
    for (std::size_t i = 0; i < known; ++i) {
      std::size_t at = names_[f.firstName + i].hash & mask;
      while (index[at] != kFree) at = (at + 1) & mask;
      index[at] = static_cast<std::uint32_t>(i);
    }
  }

  std::string_view text_;
  std::vector<std::uint32_t>& counts_;
  std::vector<SeenName>& names_;
  std::vector<std::vector<std::uint32_t>>& indexes_;
  std::array<Frame, kJsonMaxDepth> frames_;
  std::size_t depth_ = 0;
  std::vector<std::unique_ptr<char[]>> blocks_;  // decoded names
  std::span<char> copied_;
  std::size_t copiedUsed_ = 0;
};

// The second pass: script values straight from the reader. Each open container's table is on
// the stack, an object's with the key of the member being read above it. Tables are new and
// plain, so the VM's own raw stores are used. An object is held as a table until it ends; if
// it turns out to be the writer's form of a non-finite number, the number replaces it.
class TableBuilder {
 public:
  TableBuilder(lua_State* L, const std::vector<std::uint32_t>& counts) : L_(L), counts_(counts) {
    needStack(L, 4);
  }

  void null() {
    if (depth_ > 0 && !top().object) {
      ++top().items;  // leaves a hole
      return;
    }
    lua_pushnil(L_);  // in an object: removes an earlier member of that name
    stored();
  }
  void boolean(bool value) {
    lua_pushboolean(L_, value);
    stored();
  }
  void number(double value) {
    lua_pushnumber(L_, value);
    stored();
  }
  void string(std::string_view text) {
    lua_pushlstring(L_, text.data(), text.size());
    if (depth_ > 0 && top().reading != Reading::Other) noteFormPart(text);
    stored();
  }
  void beginArray() {
    needStack(L_, 4);
    lua_createtable(L_, static_cast<int>(counts_[next_++]), 0);
    frames_[depth_++] = Frame{};
  }
  void endArray(std::size_t) { closed(); }
  void beginObject() {
    needStack(L_, 4);
    lua_createtable(L_, 0, static_cast<int>(counts_[next_++]));
    frames_[depth_++] = Frame{.object = true};
  }
  void key(std::string_view name) {
    lua_pushlstring(L_, name.data(), name.size());
    Frame& f = top();
    f.reading = Reading::Other;
    // Only the first member of each name decides the number form.
    if (name.size() != 1) return;
    if (name[0] == 't' && !f.tSeen) {
      f.tSeen = true;
      f.reading = Reading::T;
    } else if (name[0] == 'v' && !f.vSeen) {
      f.vSeen = true;
      f.reading = Reading::V;
    }
  }
  void endObject(std::size_t) {
    const Frame& f = top();
    if (f.numeric && f.nonFinite) {
      lua_pop(L_, 1);
      lua_pushnumber(L_, f.value);
    }
    closed();
  }

 private:
  enum class Reading : std::uint8_t { Other, T, V };

  struct Frame {
    bool object = false;
    Reading reading = Reading::Other;  // which first member the value being read belongs to
    bool tSeen = false, vSeen = false;
    bool numeric = false;    // the first "t" is the string "numeric"
    bool nonFinite = false;  // the first "v" is "nan", "inf" or "-inf", read into value
    double value = 0;
    int items = 0;  // an array's items so far
  };

  Frame& top() { return frames_[depth_ - 1]; }

  void noteFormPart(std::string_view text) {
    Frame& f = top();
    if (f.reading == Reading::T) {
      f.numeric = text == "numeric";
    } else if (text == "nan") {
      f.nonFinite = true;
      f.value = std::nan("");
    } else if (text == "inf" || text == "-inf") {
      f.nonFinite = true;
      f.value = text == "inf" ? HUGE_VAL : -HUGE_VAL;
    }
  }

  // The value on top of the stack goes into the open container, if there is one.
  void stored() {
    if (depth_ == 0) return;
    Frame& f = top();
    if (f.object) {
      f.reading = Reading::Other;
      (lua_rawset)(L_, -3);
    } else {
      (lua_rawseti)(L_, -2, ++f.items);
    }
  }
  void closed() {
    --depth_;
    stored();
  }

  lua_State* L_;
  const std::vector<std::uint32_t>& counts_;
  std::size_t next_ = 0;  // the count of the next container to open
  std::array<Frame, kJsonMaxDepth> frames_;
  std::size_t depth_ = 0;
};

}  // namespace

bool pushJsonValue(lua_State* L, std::string_view text) {
  // The kept scratch, unless a decode on this thread is already using it (the script heap's
  // collector could in principle run code that decodes while this one builds).
  thread_local CountScratch kept;
  thread_local bool keptBusy = false;
  CountScratch own;
  CountScratch& scratch = keptBusy ? own : kept;
  struct Release {
    bool* busy;
    ~Release() {
      if (busy) *busy = false;
    }
  } release{&scratch == &kept ? &keptBusy : nullptr};
  if (release.busy) keptBusy = true;

  scratch.clear();
  JsonParser parser(text);
  try {
    EntryCounter counter(text, scratch);
    parser.parseDocument(counter);
  } catch (const std::exception&) {
    scratch.trimNames();
    scratch.trimCounts();
    return false;
  }
  scratch.trimNames();
  // The same text again: it cannot fail now; only the script heap can run out.
  TableBuilder builder(L, scratch.counts);
  parser.parseDocument(builder);
  scratch.trimCounts();
  return true;
}

}  // namespace vorn

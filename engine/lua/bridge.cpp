// Script value bridge.
#include "lua/bridge.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>

#include "enums/enum_registry.h"
#include "lua/enum_objects.h"
#include "object/assigned_number.h"
#include "object/instance.h"

namespace vorn::lua {

namespace {

// Registry references of the two object caches; -1 until the first push needs them.
int instanceCacheRef = -1;
// Holds its userdata strongly, unlike the instance cache: once pushed, an enum item keeps the same
// userdata until closeState.
int enumItemCacheRef = -1;

// Nested tables beyond this many levels are cut off (empty), as scripts expect.
constexpr int maxTableDepth = 100;
// At most this many values are converted from one script table, nested ones included, so
// a table that holds itself several times cannot make the copy grow exponentially.
constexpr std::size_t maxTableValues = 1'000'000;
// Pushing nested table Values deeper than this raises instead of exhausting the C stack.
constexpr int maxPushDepth = 1000;

// Main threads of the states still open. ScriptRef looks here before it touches a registry, since
// a reference may outlive its state.
std::vector<lua_State*>& openStates() {
  static std::vector<lua_State*> states;
  return states;
}

// Pushes the cache table, creating it (weak-valued when asked) on first use.
void pushCache(lua_State* L, int& cacheRef, bool weakValues) {
  // Either path leaves the cache table on top of the stack, and the caller must remove it.
  if (cacheRef > 0) {
    lua_getref(L, cacheRef);
    return;
  }
  lua_createtable(L, 0, 0);
  // Weak values let the collector take an instance userdata no script holds; a strong cache would
  // pin its Instance until the state closes.
  if (weakValues) {
    lua_createtable(L, 0, 1);
    lua_pushstring(L, "v");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
  }
  // lua_ref does not pop, so the new table stays on the stack for the caller.
  cacheRef = lua_ref(L, -1);
}

// Cuts at the first NUL, so the five bytes "ab\0cd" give "ab". The search stops at len, so the
// text needs no terminator.
std::string_view untilNul(const char* s, size_t len) noexcept {
  return std::string_view(s, ::strnlen(s, len));
}

// For payloads that are plain bytes: no constructor runs here and nothing needs releasing later.
// Types that own memory go through pushObject instead.
template <class T>
void pushCopy(lua_State* L, UserdataTag tag, const T& payload) {
  static_assert(std::is_trivially_copyable_v<T>);
  void* p = lua_newuserdatatagged(L, sizeof(T), tagOf(tag));
  std::memcpy(p, &payload, sizeof(T));
}

// Copies first: once the userdata exists its destructor will run, so nothing may fail
// between its creation and the construction of its payload.
template <class T>
void pushObject(lua_State* L, UserdataTag tag, const T& payload) {
  T copy(payload);
  static_assert(std::is_nothrow_move_constructible_v<T>);
  void* p = lua_newuserdatatagged(L, sizeof(T), tagOf(tag));
  new (p) T(std::move(copy));
}

// Null when the value is no userdata or carries another tag. The pointer leads into the userdata's
// own memory, so it holds only while that userdata stays reachable.
template <class T>
const T* payloadAt(lua_State* L, int index, UserdataTag tag) noexcept {
  return static_cast<const T*>(lua_touserdatatagged(L, index, tagOf(tag)));
}

void pushValueAt(lua_State* L, const Value& value, int depth);

// While a nested value is pushed, each level keeps its table, and for a named entry also the key,
// on the stack. Room is therefore requested again at every level.
void pushTable(lua_State* L, const ValueTable& table, int depth) {
  if (depth > maxPushDepth || !lua_checkstack(L, 4)) {
    luaL_error(L, "table is nested too deeply to convert");
  }
  // These are size hints only, capped at 67,108,864 so that they fit an int; the loops below still
  // push every element.
  const auto narr = static_cast<int>(std::min<std::size_t>(table.array.size(), 1u << 26));
  const auto nrec = static_cast<int>(std::min<std::size_t>(table.named.size(), 1u << 26));
  lua_createtable(L, narr, nrec);
  int i = 1;
  for (const Value& element : table.array) {
    // A Nil element leaves a hole, but the index still advances, so later elements keep their
    // positions.
    pushValueAt(L, element, depth + 1);
    lua_rawseti(L, -2, i++);
  }
  for (const auto& [name, element] : table.named) {
    // Two names that become equal after the cut share one key, and the later entry wins.
    const std::string_view key = untilNul(name.data(), name.size());
    lua_pushlstring(L, key.data(), key.size());
    pushValueAt(L, element, depth + 1);
    lua_rawset(L, -3);
  }
}

// Every path that returns pushes exactly one value, nil if need be. The table code's stack offsets
// and the count returned by pushValues depend on that.
void pushValueAt(lua_State* L, const Value& value, int depth) {
  switch (value.kind()) {
    case ValueKind::Nil: lua_pushnil(L); return;
    case ValueKind::Boolean: lua_pushboolean(L, value.as<ValueKind::Boolean>()); return;
    case ValueKind::Number: lua_pushnumber(L, value.as<ValueKind::Number>()); return;
    case ValueKind::String: {
      const std::string& s = value.as<ValueKind::String>();
      lua_pushlstring(L, s.data(), s.size());
      return;
    }
    case ValueKind::Vector2: pushCopy(L, UserdataTag::Vector2, value.as<ValueKind::Vector2>()); return;
    case ValueKind::Vector3: pushCopy(L, UserdataTag::Vector3, value.as<ValueKind::Vector3>()); return;
    case ValueKind::Vector3int16:
      pushCopy(L, UserdataTag::Vector3int16, value.as<ValueKind::Vector3int16>());
      return;
    case ValueKind::CFrame: pushCopy(L, UserdataTag::CFrame, value.as<ValueKind::CFrame>()); return;
    case ValueKind::Color3: pushCopy(L, UserdataTag::Color3, value.as<ValueKind::Color3>()); return;
    case ValueKind::UDim: pushCopy(L, UserdataTag::UDim, value.as<ValueKind::UDim>()); return;
    case ValueKind::UDim2: pushCopy(L, UserdataTag::UDim2, value.as<ValueKind::UDim2>()); return;
    case ValueKind::Rect: pushCopy(L, UserdataTag::Rect, value.as<ValueKind::Rect>()); return;
    case ValueKind::NumberRange:
      pushCopy(L, UserdataTag::NumberRange, value.as<ValueKind::NumberRange>());
      return;
    case ValueKind::NumberSequence:
      pushObject(L, UserdataTag::NumberSequence, value.as<ValueKind::NumberSequence>());
      return;
    case ValueKind::ColorSequence:
      pushObject(L, UserdataTag::ColorSequence, value.as<ValueKind::ColorSequence>());
      return;
    case ValueKind::PhysicalProperties:
      pushCopy(L, UserdataTag::PhysicalProperties, value.as<ValueKind::PhysicalProperties>());
      return;
    case ValueKind::BrickColor:
      pushCopy(L, UserdataTag::BrickColor, value.as<ValueKind::BrickColor>());
      return;
    case ValueKind::EnumItem: pushEnumItem(L, value.as<ValueKind::EnumItem>()); return;
    case ValueKind::Instance: pushInstance(L, value.as<ValueKind::Instance>().get()); return;
    case ValueKind::Table: pushTable(L, *value.as<ValueKind::Table>(), depth); return;
    case ValueKind::Function: {
      // A function value that is empty or not a ScriptRef has nothing to push in a script state
      // and becomes nil.
      const auto* ref = dynamic_cast<const ScriptRef*>(value.as<ValueKind::Function>().get());
      if (ref) ref->push(L);
      else lua_pushnil(L);
      return;
    }
  }
  lua_pushnil(L);
}

// Shared by one conversion: how many more values may be copied.
struct TableBudget {
  // One count serves the whole conversion. A table holding itself twice doubles at each level,
  // which the depth limit alone would let grow past 2^100 copies.
  std::size_t remaining = maxTableValues;
};

Value toValueIn(lua_State* L, int index, TableBudget& budget, int depth);

// A table with a non-zero length is copied as an array only, otherwise only its string keys are
// taken. So {1, 2, x = 3} yields 1 and 2 and drops x, and an entry under a boolean key is dropped
// in either case.
Value toTableIn(lua_State* L, int index, TableBudget& budget, int depth) {
  // The loops push onto the stack, which would shift a relative index, so it is made absolute:
  // with five values, -1 becomes 5. Pseudo-indices do not move and stay as they are.
  if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(L) + index + 1;
  auto table = makeValueTable();
  // The root has depth 0, so tables at depths 0 to 100 are copied and one at depth 101 comes out
  // empty, without an error. This also ends the descent into a table that contains itself.
  if (depth > maxTableDepth) return Value(std::move(table));
  if (!lua_checkstack(L, 4)) luaL_error(L, "table is nested too deeply to convert");
  // Called before each element is copied: the 1,000,000th value still passes and the next one
  // raises.
  auto take = [&]() {
    if (budget.remaining == 0) {
      luaL_error(L, "table is too large to convert (more than %zu values in all)",
                 maxTableValues);
    }
    --budget.remaining;
  };
  const size_t n = lua_objlen(L, index);
  if (n > 0) {
    // The reserve is capped so that a huge length claims no memory up front; a longer array grows
    // as its values are read.
    table->array.reserve(std::min<size_t>(n, 4096));
    for (size_t i = 1; i <= n; ++i) {
      take();
      // Raw access runs no metamethods, so the script cannot change the table in the middle of the
      // copy. The clamp keeps the cast in range; the budget ends the loop far earlier.
      lua_rawgeti(L, index, static_cast<int>(std::min<size_t>(i, 0x7fffffff)));
      table->array.push_back(toValueIn(L, -1, budget, depth + 1));
      lua_pop(L, 1);
    }
  } else {
    // lua_next needs the previous key on top, so each round pops only the value.
    lua_pushnil(L);
    while (lua_next(L, index)) {
      // The type is tested before lua_tolstring because that call turns a number key into a string
      // in place, which would break the traversal.
      if (lua_type(L, -2) == LUA_TSTRING) {
        take();
        size_t len = 0;
        const char* key = lua_tolstring(L, -2, &len);
        std::string name(untilNul(key, len));
        // Entries follow the traversal order, which is unspecified. Names that become equal after
        // the cut are both kept in the list.
        table->named.emplace_back(std::move(name), toValueIn(L, -1, budget, depth + 1));
      }
      lua_pop(L, 1);
    }
  }
  return Value(std::move(table));
}

Value toValueIn(lua_State* L, int index, TableBudget& budget, int depth) {
  switch (lua_type(L, index)) {
    case LUA_TNIL: return Value();
    case LUA_TBOOLEAN: return Value(lua_toboolean(L, index) != 0);
    case LUA_TNUMBER: return Value(static_cast<double>(lua_tonumber(L, index)));
    case LUA_TSTRING: {
      size_t len = 0;
      const char* s = lua_tolstring(L, index, &len);
      // Passes the full length, embedded NULs included, unlike table keys and string properties,
      // which are cut.
      return Value(std::string_view(s, len));
    }
    case LUA_TTABLE: return toTableIn(L, index, budget, depth);
    case LUA_TUSERDATA: {
      switch (static_cast<UserdataTag>(lua_userdatatag(L, index))) {
        case UserdataTag::Instance: {
          auto* ud = payloadAt<InstanceUserdata>(L, index, UserdataTag::Instance);
          if (ud && ud->instance) return Value(ud->instance);
          break;
        }
        case UserdataTag::EnumItem: {
          auto* item = payloadAt<const EnumItemDesc*>(L, index, UserdataTag::EnumItem);
          if (item) return Value(*item);
          break;
        }
// The switch has already matched the tag, so payloadAt cannot return null here and is dereferenced
// directly.
#define VORN_COPY_TAG(TAG, TYPE) \
  case UserdataTag::TAG:         \
    return Value(*payloadAt<TYPE>(L, index, UserdataTag::TAG));
          VORN_COPY_TAG(Vector2, Vector2)
          VORN_COPY_TAG(Vector3, Vector3)
          VORN_COPY_TAG(Vector3int16, Vector3int16)
          VORN_COPY_TAG(CFrame, CFrame)
          VORN_COPY_TAG(Color3, Color3)
          VORN_COPY_TAG(UDim, UDim)
          VORN_COPY_TAG(UDim2, UDim2)
          VORN_COPY_TAG(Rect, Rect)
          VORN_COPY_TAG(NumberRange, NumberRange)
          VORN_COPY_TAG(NumberSequence, NumberSequence)
          VORN_COPY_TAG(ColorSequence, ColorSequence)
          VORN_COPY_TAG(PhysicalProperties, PhysicalProperties)
          VORN_COPY_TAG(BrickColor, BrickColor)
#undef VORN_COPY_TAG
        default: break;
      }
      break;
    }
    default: break;
  }
  // Whatever has no copied form, such as a function, a thread or a userdata with another tag, is
  // kept by reference. An Instance or EnumItem userdata that holds nothing also ends up here.
  return Value(std::make_shared<ScriptRef>(L, index));
}

[[noreturn]] void enumError(lua_State* L, const EnumDesc& enumType) {
  luaL_error(L, "Invalid value for enum %s", enumType.name.c_str());
}

}  // namespace

// -- ScriptRef and state liveness --------------------------------------------------------

ScriptRef::ScriptRef(lua_State* L, int index) : main_(lua_mainthread(L)), ref_(lua_ref(L, index)) {}

// Once the state is closed its registry is gone and main_ dangles, so the reference is simply
// forgotten. A reference to nil is not positive and needs no release.
ScriptRef::~ScriptRef() {
  if (ref_ > 0 && stateIsOpen(main_)) lua_unref(main_, ref_);
}

// Always pushes one value, nil when the state has closed. L may be any thread of the state the
// reference was made in, as they share one registry.
void ScriptRef::push(lua_State* L) const {
  if (ref_ > 0 && stateIsOpen(main_)) lua_getref(L, ref_);
  else lua_pushnil(L);
}

void markStateOpen(lua_State* main) noexcept {
  auto& states = openStates();
  // Listed once however often it is called, so one removal suffices. Until a state is listed,
  // ScriptRef::push gives nil for it.
  if (std::find(states.begin(), states.end(), main) == states.end()) {
    try {
      states.push_back(main);
    } catch (const std::bad_alloc&) {
      // Without a record, references into this state are never released: a leak, not a fault.
    }
  }
}

void closeState(lua_State* main) noexcept {
  if (!main) return;
  auto& states = openStates();
  // Must precede lua_close: destructors that run during the close may drop ScriptRefs, which then
  // find the state closed and leave its registry alone.
  states.erase(std::remove(states.begin(), states.end(), main), states.end());
  // The caches live in this state's registry.
  instanceCacheRef = -1;
  // Left set, these numbers would make the next state look up unrelated entries in its own
  // registry instead of building new caches.
  enumItemCacheRef = -1;
  resetEnumCache();
  lua_close(main);
}

bool stateIsOpen(lua_State* main) noexcept {
  // Compares addresses only, so asking about a closed state never touches its memory.
  for (lua_State* s : openStates()) {
    if (s == main) return true;
  }
  return false;
}

// -- Userdata types ----------------------------------------------------------------------

void installUserdataType(lua_State* L, int tag, lua_Destructor destructor) {
  // Expects the metatable on top of the stack and pops it. A type whose payload is plain bytes can
  // pass a null destructor.
  lua_setuserdatametatable(L, tag);
  if (destructor) lua_setuserdatadtor(L, tag, destructor);
}

// -- Instances ---------------------------------------------------------------------------

void pushInstance(lua_State* L, Instance* instance) {
  if (!instance) {
    lua_pushnil(L);
    return;
  }
  // One userdata per Instance while it is in use, so that scripts can compare instances and use
  // them as table keys.
  pushCache(L, instanceCacheRef, true);
  lua_pushlightuserdata(L, instance);
  lua_rawget(L, -2);
  if (!lua_isnil(L, -1)) {
    // Drops the cache table from beneath the result, leaving just the userdata.
    lua_remove(L, -2);
    return;
  }
  lua_pop(L, 1);
  // The Instance must be owned by a shared_ptr; one that is not, or that is already being
  // destroyed, raises here before any userdata exists.
  std::shared_ptr<Instance> self = instance->weak_from_this().lock();
  if (!self) luaL_error(L, "bad_weak_ptr");
  void* p = lua_newuserdatatagged(L, sizeof(InstanceUserdata), tagOf(UserdataTag::Instance));
  // The userdata becomes an owner. As long as it lives, the address that keys the cache cannot be
  // reused by another Instance.
  new (p) InstanceUserdata{std::move(self)};
  lua_pushlightuserdata(L, instance);
  lua_pushvalue(L, -2);
  // The stack holds cache, userdata, key and userdata, so the cache sits at -4; the first userdata
  // remains as the result.
  lua_rawset(L, -4);
  lua_remove(L, -2);
}

// The returned pointer does not own the Instance. It is good while the userdata stays reachable,
// for instance as an argument on the stack.
Instance* checkInstance(lua_State* L, int index) {
  auto* ud = payloadAt<InstanceUserdata>(L, index, UserdataTag::Instance);
  if (!ud || !ud->instance) luaL_typeerror(L, index, "Instance");
  return ud->instance.get();
}

// Only a missing argument or nil gives null; a value of another type still raises.
Instance* optInstance(lua_State* L, int index) {
  if (lua_isnoneornil(L, index)) return nullptr;
  return checkInstance(L, index);
}

// Never raises: anything that is not an Instance gives null, so callers can use it as a test.
Instance* toInstance(lua_State* L, int index) noexcept {
  auto* ud = payloadAt<InstanceUserdata>(L, index, UserdataTag::Instance);
  return ud ? ud->instance.get() : nullptr;
}

int returnNothing(lua_State*) { return 0; }

int returnTrue(lua_State* L) {
  lua_pushboolean(L, 1);
  return 1;
}

int returnFalse(lua_State* L) {
  lua_pushboolean(L, 0);
  return 1;
}

int returnNil(lua_State* L) {
  lua_pushnil(L);
  return 1;
}

int returnEmptyTable(lua_State* L) {
  lua_createtable(L, 0, 0);
  return 1;
}

// For methods with no effect of their own: a wrong self still raises, a right one returns nothing.
int checkInstanceOnly(lua_State* L) {
  checkInstance(L, 1);
  return 0;
}

// -- Enum items --------------------------------------------------------------------------

void pushEnumItem(lua_State* L, const EnumItemDesc* item) {
  if (!item) {
    lua_pushnil(L);
    return;
  }
  pushCache(L, enumItemCacheRef, false);
  lua_pushlightuserdata(L, const_cast<EnumItemDesc*>(item));
  lua_rawget(L, -2);
  if (!lua_isnil(L, -1)) {
    lua_remove(L, -2);
    return;
  }
  lua_pop(L, 1);
  void* p = lua_newuserdatatagged(L, sizeof(const EnumItemDesc*), tagOf(UserdataTag::EnumItem));
  // Only the pointer is stored, so the descriptor must outlive every userdata made for it.
  std::memcpy(p, &item, sizeof item);
  lua_pushlightuserdata(L, const_cast<EnumItemDesc*>(item));
  lua_pushvalue(L, -2);
  lua_rawset(L, -4);
  lua_remove(L, -2);
}

const EnumItemDesc* checkEnumItem(lua_State* L, int index, const EnumDesc& enumType) {
  if (auto* held = payloadAt<const EnumItemDesc*>(L, index, UserdataTag::EnumItem);
      held && *held) {
    // An item of another enum is refused outright, even if its number or name would fit this one.
    if ((*held)->enumType == &enumType) return *held;
    enumError(L, enumType);
  }
  const EnumItemDesc* found = nullptr;
  switch (lua_type(L, index)) {
    case LUA_TNUMBER: {
      int32_t v = 0;
      // The fraction is dropped before the lookup, so 2.7 selects the item with value 2; NaN and
      // numbers out of range find nothing.
      if (toInt32Exact(lua_tonumber(L, index), v)) found = enumType.itemByValue(v);
      break;
    }
    case LUA_TSTRING: {
      size_t len = 0;
      const char* s = lua_tolstring(L, index, &len);
      // The value's actual type decided the case, so the string "2" is looked up as a name and not
      // as a number.
      found = enumType.itemByName(untilNul(s, len));
      break;
    }
    default: break;
  }
  if (!found) enumError(L, enumType);
  return found;
}

const EnumItemDesc* toEnumItem(lua_State* L, int index) noexcept {
  auto* held = payloadAt<const EnumItemDesc*>(L, index, UserdataTag::EnumItem);
  return held ? *held : nullptr;
}

// -- Values ------------------------------------------------------------------------------

void pushValue(lua_State* L, const Value& value) { pushValueAt(L, value, 0); }

int pushValues(lua_State* L, const std::vector<Value>& values) {
  // Checked before the first push, so a refusal leaves no partial list behind. The 20 extra slots
  // are working room for the cache lookups and nested tables.
  if (values.size() > 100000 || !lua_checkstack(L, static_cast<int>(values.size()) + 20)) {
    luaL_error(L, "stack overflow (too many values)");
  }
  for (const Value& v : values) pushValue(L, v);
  return static_cast<int>(values.size());
}

Value toValue(lua_State* L, int index) {
  // A fresh budget for each call, so every argument of a call gets the full allowance.
  TableBudget budget;
  return toValueIn(L, index, budget, 0);
}

// The caller must already know that the value is a table. Its depth counts towards the limit:
// starting at 99, just two levels are copied before nested tables come out empty.
Value toValueTable(lua_State* L, int index, int depth) {
  TableBudget budget;
  return toTableIn(L, index, budget, depth);
}

// -- Property assignment -----------------------------------------------------------------

Value checkPropertyValue(lua_State* L, int index, const PropertyDescriptor& property) {
  // lua_isnumber also accepts numeric strings, so assigning "5" to a number property works.
  auto number = [&](const char* word) -> double {
    if (!lua_isnumber(L, index)) propertyTypeError(L, index, property, word);
    return lua_tonumber(L, index);
  };
  // The unnamed pointer only tells the compiler T; its value is never read.
  auto copy = [&]<class T>(UserdataTag tag, const char* word, const T*) -> Value {
    const T* p = payloadAt<T>(L, index, tag);
    if (!p) propertyTypeError(L, index, property, word);
    return Value(*p);
  };
  switch (property.kind) {
    case PropKind::Bool:
      // No truthiness here: a number or nil is an error, not true or false.
      if (lua_type(L, index) != LUA_TBOOLEAN) propertyTypeError(L, index, property, "bool");
      return Value(lua_toboolean(L, index) != 0);
    case PropKind::Number:
    case PropKind::Float: return Value(assignedNumber(property, number("number")));
    case PropKind::Int: return Value(assignedNumber(property, number("int")));
    case PropKind::String: {
      const int t = lua_type(L, index);
      if (t != LUA_TSTRING && t != LUA_TNUMBER) propertyTypeError(L, index, property, "string");
      size_t len = 0;
      // A number is turned into its text in the stack slot itself, so the argument is a string
      // from here on.
      const char* s = lua_tolstring(L, index, &len);
      return Value(untilNul(s, len));
    }
    case PropKind::Vector2: return copy(UserdataTag::Vector2, "Vector2", (const Vector2*)nullptr);
    case PropKind::Vector3: return copy(UserdataTag::Vector3, "Vector3", (const Vector3*)nullptr);
    case PropKind::Vector3int16:
      return copy(UserdataTag::Vector3int16, "Vector3int16", (const Vector3int16*)nullptr);
    case PropKind::CFrame: return copy(UserdataTag::CFrame, "CFrame", (const CFrame*)nullptr);
    case PropKind::Color3: return copy(UserdataTag::Color3, "Color3", (const Color3*)nullptr);
    case PropKind::UDim: return copy(UserdataTag::UDim, "UDim", (const UDim*)nullptr);
    case PropKind::UDim2: return copy(UserdataTag::UDim2, "UDim2", (const UDim2*)nullptr);
    case PropKind::Rect: return copy(UserdataTag::Rect, "Rect", (const Rect*)nullptr);
    case PropKind::NumberRange:
      return copy(UserdataTag::NumberRange, "NumberRange", (const NumberRange*)nullptr);
    case PropKind::NumberSequence:
      return copy(UserdataTag::NumberSequence, "NumberSequence", (const NumberSequence*)nullptr);
    case PropKind::ColorSequence:
      return copy(UserdataTag::ColorSequence, "ColorSequence", (const ColorSequence*)nullptr);
    case PropKind::PhysicalProperties:
      // Where nil is not allowed, it falls through to the copy and raises the usual type error.
      if (property.nullable && lua_isnil(L, index)) return Value();
      return copy(UserdataTag::PhysicalProperties, "PhysicalProperties",
                  (const PhysicalProperties*)nullptr);
    case PropKind::BrickColor:
      return copy(UserdataTag::BrickColor, "BrickColor", (const BrickColor*)nullptr);
    case PropKind::Enum: {
      if (!property.enumType) luaL_error(L, "Unable to assign property %s", property.name.c_str());
      return Value(checkEnumItem(L, index, *property.enumType));
    }
    case PropKind::Object: {
      // nil passes before the class check and whatever the nullable flag says.
      if (lua_isnil(L, index)) return Value();
      auto* ud = payloadAt<InstanceUserdata>(L, index, UserdataTag::Instance);
      if (!ud || !ud->instance) propertyTypeError(L, index, property, "Object");
      if (!property.requiredClass.empty() && !ud->instance->isA(property.requiredClass)) {
        luaL_error(L, "Unable to assign property %s. %s expected", property.name.c_str(),
                   property.requiredClass.c_str());
      }
      return Value(ud->instance);
    }
  }
  luaL_error(L, "Unable to assign property %s", property.name.c_str());
}

// Must not return: callers use the payload straight after their null test. A string given to a
// Vector3 property named Size reads "Unable to assign property Size. Vector3 expected, got
// string".
void propertyTypeError(lua_State* L, int index, const PropertyDescriptor& property,
                       const char* expected) {
  luaL_error(L, "Unable to assign property %s. %s expected, got %s", property.name.c_str(),
             expected, typeName(L, index));
}

// The message goes through "%s" so that a percent sign in it is not read as a format.
void raiseError(lua_State* L, const std::string& message) { luaL_error(L, "%s", message.c_str()); }

const char* typeName(lua_State* L, int index) {
  // Pushes a value only when the field exists, so each branch inside pops exactly one and the
  // final fallback pops none.
  if (luaL_getmetafield(L, index, "__type")) {
    if (lua_type(L, -1) == LUA_TSTRING) {
      // The metatable keeps the string alive after the pop.
      const char* name = lua_tolstring(L, -1, nullptr);
      lua_pop(L, 1);
      return name;
    }
    if (lua_type(L, -1) == LUA_TNUMBER) {
      // The text made from a number is held by nothing after the pop, so it is copied. The result
      // is valid until the next such call on this thread.
      thread_local std::string text;
      text = lua_tolstring(L, -1, nullptr);
      lua_pop(L, 1);
      return text.c_str();
    }
    lua_pop(L, 1);
  }
  return luaL_typename(L, index);
}

namespace {

// lua_cpcall passes a single pointer, so this carries the inputs in and the count back out.
struct PushJob {
  lua_State* thread;
  const ScriptRef* function;
  const std::vector<Value>* values;
  int count;
};

int runPushJob(lua_State* L) {
  auto* job = static_cast<PushJob*>(lua_touserdata(L, 1));
  // Drops the job pointer, so that the function, if any, is the first value moved.
  lua_settop(L, 0);
  if (job->function) job->function->push(L);
  job->count = job->values ? pushValues(L, *job->values) : 0;
  const int n = lua_gettop(L);
  // The last step that can fail. Everything is built on L until then, so an error leaves the
  // target thread as it was.
  if (!lua_checkstack(job->thread, n + 1)) luaL_error(L, "stack overflow (too many values)");
  lua_xmove(L, job->thread, n);
  return 0;
}

}  // namespace

// Whether the values can be pushed with no failure but running out of memory: no tables
// (nesting limits) and few enough to fit the room every thread is guaranteed.
bool pushCannotFail(const ScriptRef* function, const std::vector<Value>* values) noexcept {
  // The function takes a slot as well, so it counts towards the limit.
  const std::size_t n = (values ? values->size() : 0) + (function ? 1 : 0);
  if (n >= LUA_MINSTACK) return false;
  if (!values) return true;
  for (const Value& v : *values) {
    if (v.is(ValueKind::Table)) return false;
  }
  return true;
}

bool pushProtected(lua_State* main, lua_State* thread, const ScriptRef* function,
                   const std::vector<Value>* values, int& count, std::string& error) {
  // The common case skips the protected call. If the target has no room, the slow path turns the
  // failure into an error text.
  if (pushCannotFail(function, values) && lua_checkstack(thread, LUA_MINSTACK)) {
    if (function) function->push(thread);
    count = 0;
    if (values) {
      for (const Value& v : *values) pushValue(thread, v);
      // Counts the arguments without the function, on both paths, as a call expects.
      count = static_cast<int>(values->size());
    }
    return true;
  }
  PushJob job{thread, function, values, 0};
  count = 0;
  if (lua_cpcall(main, runPushJob, &job) != 0) {
    // Null when the error value is neither a string nor a number. The text belongs to the state,
    // so it is copied before the pop.
    const char* text = lua_tostring(main, -1);
    error = text ? text : "error object is not a string";
    lua_pop(main, 1);
    return false;
  }
  count = job.count;
  return true;
}

bool toInt32Exact(double d, int32_t& out) noexcept {
  // The bounds lie one beyond the int32 range because the cast truncates towards zero:
  // 2147483647.9 still gives 2147483647, and 2.7 gives 2 and succeeds. Testing first matters, as
  // casting a value out of range is undefined.
  if (!(d > -2147483649.0 && d < 2147483648.0)) return false;  // NaN fails both
  out = static_cast<int32_t>(d);
  return true;
}

}  // namespace vorn::lua

// The value bridge: Value <-> script value, table conversion limits, object identity,
// type names and the checked double-to-int conversion.
#include "lua/support/runtime_fixture.h"

#include <cmath>
#include <limits>

#include "enums/enum_registry.h"
#include "lua/bridge.h"

namespace vorn::lua::test {

namespace {

using BridgeTest = RuntimeFixture;

// Runs `source` as a function on the main state and converts its one result.
Value valueOf(RuntimeFixture& f, const std::string& source) {
  // The stack stays balanced on failure too: loadFunction pushes one value, and lua_pcall replaces
  // it with one result or one error message. Only the script runs protected; toValue is called
  // outside lua_pcall, so a source whose conversion raises belongs in conversionError.
  lua_State* L = f.runtime->mainState;
  f.loadFunction(source);
  EXPECT_EQ(lua_pcall(L, 0, 1, 0), 0) << lua_tostring(L, -1);
  Value v = toValue(L, -1);
  lua_pop(L, 1);
  return v;
}

// Converts the result of `source` under a protected call; the error text, or "" on success.
std::string conversionError(RuntimeFixture& f, const std::string& source) {
  lua_State* L = f.runtime->mainState;
  f.loadFunction(source);
  EXPECT_EQ(lua_pcall(L, 0, 1, 0), 0);
  lua_pushcfunction(
      L,
      [](lua_State* S) {
        toValue(S, 1);
        return 0;
      },
      "convert");
  // The value to convert was pushed before the function, but lua_pcall expects the function below
  // its arguments, so the two are swapped.
  lua_insert(L, -2);
  std::string error;
  if (lua_pcall(L, 1, 0, 0) != 0) {
    error = lua_tostring(L, -1);
    lua_pop(L, 1);
  }
  return error;
}

// Follows only the first array element at each level and counts the non-empty tables on that path:
// {} gives 0, {1} gives 1 and {{1}} gives 2.
int depthOf(const Value& v) {
  int depth = 0;
  const Value* at = &v;
  while (at->is(ValueKind::Table) && !at->as<ValueKind::Table>()->array.empty()) {
    at = &at->as<ValueKind::Table>()->array[0];
    ++depth;
  }
  return depth;
}

}  // namespace

// Each value is pushed and read back, and must compare equal to the original. The string is built
// with an explicit length so that it contains a NUL; a conversion that stopped there would return
// "a" and fail.
TEST_F(BridgeTest, ScalarsAndValueTypesRoundTrip) {
  lua_State* L = runtime->mainState;
  NumberSequence seq;
  seq.keypoints = {{0, 1, 0}, {1, 2, 0.5f}};
  const Value values[] = {
      Value(),
      Value(true),
      Value(2.5),
      Value(std::string("a\0b", 3)),
      Value(Vector3{1, 2, 3}),
      Value(CFrame{}),
      Value(UDim2{}),
      Value(seq),
      Value(PhysicalProperties{}),
      Value(BrickColor{21}),
      Value(enumItem("CameraType", "Custom")),
  };
  for (const Value& v : values) {
    pushValue(L, v);
    const Value back = toValue(L, -1);
    lua_pop(L, 1);
    EXPECT_TRUE(back == v) << v.kindName();
  }
  pushValue(L, Value(Vector3{1, 2, 3}));
  EXPECT_STREQ(typeName(L, -1), "Vector3");
  lua_pop(L, 1);
}

TEST_F(BridgeTest, TablesKeepTheirArrayOrTheirNamedPart) {
  // A table with an array part loses its named part: 1 and 2 survive, x = 3 is dropped.
  const Value mixed = valueOf(*this, "return {1, 2, x = 3}");
  ASSERT_TRUE(mixed.is(ValueKind::Table));
  EXPECT_EQ(mixed.as<ValueKind::Table>()->array.size(), 2u);
  EXPECT_TRUE(mixed.as<ValueKind::Table>()->named.empty());

  // With no element at index 1 the named part is kept instead. The numeric key 5 is dropped and
  // the key with a NUL is cut to "a", which leaves two entries.
  const Value named = valueOf(*this, "return {x = 1, [5] = 2, ['a\\0b'] = 3}");
  const auto& entries = named.as<ValueKind::Table>()->named;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(named.as<ValueKind::Table>()->array.empty());
  for (const auto& [key, value] : entries) EXPECT_TRUE(key == "x" || key == "a") << key;

  const Value empty = valueOf(*this, "return {}");
  EXPECT_TRUE(empty.as<ValueKind::Table>()->array.empty());
  EXPECT_TRUE(empty.as<ValueKind::Table>()->named.empty());

  // Back to a script table: array, then names cut at a NUL.
  auto table = makeValueTable();
  table->array = {Value(1.0), Value("two")};
  table->named = {{std::string("k\0ignored", 9), Value(true)}};
  lua_State* L = runtime->mainState;
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  // The globals table is read-only, so it is unlocked just for this store and locked again before
  // any script runs.
  lua_setreadonly(L, -1, 0);
  pushValue(L, Value(table));
  lua_setfield(L, -2, "converted");
  lua_setreadonly(L, -1, 1);
  lua_pop(L, 1);
  ASSERT_EQ(run("record(converted[1], converted[2], converted.k, #converted)"), 0);
  EXPECT_EQ(joined(log), "1 two true 2");
}

TEST_F(BridgeTest, NestingIsCutOffAfterOneHundredLevels) {
  // The loop adds 101 tables below t, so 102 tables are nested and the innermost holds "bottom".
  // Converted in full, the depth would be 102; the expected 101 shows that the contents of the
  // last table are cut off without an error.
  const Value deep = valueOf(*this, R"(
    local t = {}
    local at = t
    for i = 1, 101 do at[1] = {}; at = at[1] end
    at[1] = "bottom"
    return t
  )");
  EXPECT_EQ(depthOf(deep), 101);
  // A table that contains itself has no natural end, so only the depth limit stops this
  // conversion, at the same 101 levels.
  const Value self = valueOf(*this, "local t = {}; t[1] = t; return t");
  EXPECT_EQ(depthOf(self), 101);
}

TEST_F(BridgeTest, SelfReferenceThatWouldGrowExponentiallyIsRefused) {
  EXPECT_EQ(conversionError(*this, "return {1, {2}, x = 1}"), "");
  // Both elements refer back to t, so the number of copies doubles at each level and the depth
  // limit alone would still allow about 2^100 tables. The conversion must therefore stop on size,
  // with an error.
  const std::string error = conversionError(*this, "local t = {}; t[1] = t; t[2] = t; return t");
  EXPECT_NE(error.find("table is too large to convert"), std::string::npos) << error;
}

TEST_F(BridgeTest, ScriptObjectsTravelAsReferencesToTheSameObject) {
  lua_State* L = runtime->mainState;
  for (const char* source : {"return print", "return game.Changed", "return coroutine.create(print)",
                             "return newproxy and newproxy() or print"}) {
    loadFunction(source);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
    const Value v = toValue(L, -1);
    // Functions, signals, threads and userdata all arrive as the Function kind, which here means a
    // reference to a script object. The raw equality below proves that pushing it returns the same
    // object, not a copy.
    EXPECT_TRUE(v.is(ValueKind::Function)) << source;
    pushValue(L, v);
    EXPECT_TRUE(lua_rawequal(L, -1, -2)) << source;
    lua_pop(L, 2);
  }
  // A function handle that is not a script reference pushes nil; so does an absent argument.
  struct Foreign : ScriptHandle {};
  pushValue(L, Value(std::shared_ptr<ScriptHandle>(std::make_shared<Foreign>())));
  EXPECT_TRUE(lua_isnil(L, -1));
  lua_pop(L, 1);
  // The index one past the top holds no value. The result still has the Function kind, although
  // pushing it gives nil.
  const Value absent = toValue(L, lua_gettop(L) + 1);
  EXPECT_TRUE(absent.is(ValueKind::Function));
  pushValue(L, absent);
  EXPECT_TRUE(lua_isnil(L, -1));
  lua_pop(L, 1);
}

TEST_F(BridgeTest, AnInstanceHasOneScriptObjectWhileScriptsHoldIt) {
  lua_State* L = runtime->mainState;
  auto model = make("Model", "M");
  pushInstance(L, model.get());
  pushInstance(L, model.get());
  EXPECT_TRUE(lua_rawequal(L, -1, -2));
  EXPECT_EQ(model.use_count(), 2);  // the test and the one script object
  lua_pop(L, 2);
  // Popping only makes the script object unreachable. Its share of the model is released when the
  // collector frees it, so the count drops back to 1 after collection.
  lua_gc(L, LUA_GCCOLLECT, 0);
  lua_gc(L, LUA_GCCOLLECT, 0);
  EXPECT_EQ(model.use_count(), 1);
  pushInstance(L, nullptr);
  pushEnumItem(L, nullptr);
  EXPECT_TRUE(lua_isnil(L, -1) && lua_isnil(L, -2));
  lua_pop(L, 2);
}

TEST_F(BridgeTest, DeepValueTablesRaiseInsteadOfOverflowing) {
  auto root = makeValueTable();
  auto at = root;
  for (int i = 0; i < 5000; ++i) {
    auto next = makeValueTable();
    at->array.push_back(Value(next));
    at = next;
  }
  lua_State* L = runtime->mainState;
  struct Holder {
    Value value;
  } holder{Value(root)};
  // A lambda with captures does not convert to a C function, so the table travels as a light
  // userdata pointing at holder. The protected call turns the raised error into a status and a
  // message.
  lua_pushcfunction(
      L,
      [](lua_State* S) {
        pushValue(S, static_cast<Holder*>(lua_touserdata(S, 1))->value);
        return 1;
      },
      "push");
  lua_pushlightuserdata(L, &holder);
  ASSERT_NE(lua_pcall(L, 1, 1, 0), 0);
  EXPECT_NE(std::string(lua_tostring(L, -1)).find("nested too deeply"), std::string::npos);
  lua_pop(L, 1);
  // Iteratively dismantled: the chain's recursive destruction would be deep too.
  while (!root->array.empty()) {
    // The child is held before clear drops the reference to it, so each table is destroyed with
    // its array already empty. The first table is also shared by holder, but it has been emptied
    // by then as well.
    auto child = root->array[0].as<ValueKind::Table>();
    root->array.clear();
    root = child;
  }
}

TEST_F(BridgeTest, TypeNamesPreferTheMetatableType) {
  lua_State* L = runtime->mainState;
  pushInstance(L, runtime->game.get());
  EXPECT_STREQ(typeName(L, -1), "Instance");
  lua_pop(L, 1);
  loadFunction("return setmetatable({}, {__type = 'Custom'})");
  ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
  EXPECT_STREQ(typeName(L, -1), "Custom");
  lua_pop(L, 1);
  lua_pushnumber(L, 1);
  EXPECT_STREQ(typeName(L, -1), "number");
  lua_pop(L, 1);
  EXPECT_STREQ(typeName(L, lua_gettop(L) + 1), "no value");
}

TEST(BridgeConversion, DoubleToInt32IsCheckedAndNeverUndefined) {
  struct Case {
    double in;
    bool ok;
    int32_t out;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The fraction is dropped toward zero before the range counts: 2147483647.9 becomes 2147483647
  // and passes, while 2147483648.0 is one too large. The lower end mirrors this, with
  // -2147483648.9 accepted as INT32_MIN. NaN and both infinities are refused.
  for (const Case& c : {Case{2.9, true, 2}, Case{-2.9, true, -2}, Case{2147483647.9, true, 2147483647},
                        Case{2147483648.0, false, 0}, Case{-2147483648.9, true, INT32_MIN},
                        Case{-2147483649.0, false, 0}, Case{std::nan(""), false, 0},
                        Case{inf, false, 0}, Case{-inf, false, 0}}) {
    int32_t out = 0;
    EXPECT_EQ(toInt32Exact(c.in, out), c.ok) << c.in;
    // After a refused conversion only the return value is checked; callers should not rely on what
    // out holds then.
    if (c.ok) {
      EXPECT_EQ(out, c.out) << c.in;
    }
  }
}

}  // namespace vorn::lua::test

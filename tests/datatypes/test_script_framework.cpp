// What every value type shares: type names, locked metatables, read-only globals, member
// lookup through __index and __namecall, equality across types, the text of a value.
#include <gmock/gmock.h>

#include <functional>
#include <memory>
#include <regex>
#include <string>

#include "datatypes/script_fixture.h"
#include "lua/signals.h"
#include "object/class_registry.h"
#include "object/instance.h"

namespace vorn::datatypes::test {
namespace {

using Framework = ScriptTest;

// Pairs an expression that makes a value with the name typeof must give for it. The two can
// differ: Random.new makes a RandomState. A type without a row here escapes the test below.
const char* const kMakers[][2] = {
    {"Vector3.new()", "Vector3"},
    {"Vector2.new()", "Vector2"},
    {"Vector3int16.new()", "Vector3int16"},
    {"CFrame.new()", "CFrame"},
    {"Color3.new()", "Color3"},
    {"UDim.new()", "UDim"},
    {"UDim2.new()", "UDim2"},
    {"Rect.new()", "Rect"},
    {"NumberRange.new(1)", "NumberRange"},
    {"NumberSequence.new(1)", "NumberSequence"},
    {"NumberSequenceKeypoint.new(0, 1)", "NumberSequenceKeypoint"},
    {"ColorSequence.new(Color3.new())", "ColorSequence"},
    {"ColorSequenceKeypoint.new(0, Color3.new())", "ColorSequenceKeypoint"},
    {"PhysicalProperties.new(1, 2, 3)", "PhysicalProperties"},
    {"BrickColor.new()", "BrickColor"},
    {"Ray.new(Vector3.new(), Vector3.new())", "Ray"},
    {"Region3.new()", "Region3"},
    {"TweenInfo.new()", "TweenInfo"},
    {"Random.new(1)", "RandomState"},
    {"DateTime.fromUnixTimestamp(0)", "DateTime"},
    {"RaycastParams.new()", "RaycastParams"},
    {"OverlapParams.new()", "OverlapParams"},
};

TEST_F(Framework, EveryTypeHasItsNameALockedMetatableAndTheMemberError) {
  for (const auto& m : kMakers) {
    const std::string v = std::string("local v = ") + m[0] + "\n";
    // getmetatable returns this string in place of the table, so a script cannot reach the
    // metamethods and change them for every value of the type.
    EXPECT_EQ(eval(v + "return typeof(v), getmetatable(v)"),
              std::string(m[1]) + " | The metatable is locked");
    // run keeps the position in front of the message, which fail leaves out.
    EXPECT_EQ(run(v + "return v.NoSuchMember").error,
              std::string("Script:2: NoSuchMember is not a valid member of ") + m[1]);
    // The position in front of a method-call error is the script layer's business.
    EXPECT_EQ(fail(v + "return v:NoSuchMethod()"),
              std::string("NoSuchMethod is not a valid member of ") + m[1]);
    EXPECT_EQ(fail(v + "return setmetatable(v, {})"),
              "invalid argument #1 to 'setmetatable' (table expected, got " + std::string(m[1]) +
                  ")");
  }
}

// Both replacing a present key and adding a new one must fail. The tables have no metatable, so an
// unknown key reads as nil and raises no member error, unlike the same lookup on a value.
TEST_F(Framework, GlobalTablesAreReadOnlyPlainTables) {
  const char* globals[] = {"Vector3", "Vector2", "Vector3int16", "CFrame", "Color3", "UDim",
                           "UDim2", "Rect", "NumberRange", "NumberSequence",
                           "NumberSequenceKeypoint", "ColorSequence", "ColorSequenceKeypoint",
                           "PhysicalProperties", "BrickColor", "Ray", "Region3", "TweenInfo",
                           "Random", "DateTime", "RaycastParams", "OverlapParams"};
  for (const char* g : globals) {
    const std::string name = g;
    EXPECT_EQ(fail(name + ".new = nil"), "attempt to modify a readonly table") << g;
    EXPECT_EQ(fail(name + ".foo = 1"), "attempt to modify a readonly table") << g;
    EXPECT_EQ(eval("return " + name + ".foo == nil, getmetatable(" + name + ") == nil"),
              "true | true")
        << g;
  }
  // RaycastResult has no global table, so scripts have no constructor for it.
  EXPECT_EQ(eval("return RaycastResult == nil"), "true");
  // rawequal bypasses __eq, so true means that each read returns the same object and not an equal
  // copy.
  EXPECT_EQ(eval("return Vector3.zero == Vector3.zero, rawequal(Vector3.zero, Vector3.zero), "
                 "rawequal(CFrame.identity, CFrame.identity)"),
            "true | true | true");
}

TEST_F(Framework, IndexAndNamecall) {
  // Reading a method as a field gives a new function each time, so v.Dot == v.Dot is false, yet
  // the function works and takes its receiver as first argument: f(v, v) is 1 + 4 + 9 = 14. In the
  // loop, Dot is 4 + 10 + 18 = 32, the X of Cross is 12 - 15 = -3 and the Z of Max is 6; that is
  // 35 a round and 350 after ten.
  const Case ok[] = {
      {"return Vector3.new().Dot(Vector3.new(), Vector3.new())", "0"},
      {"local v = Vector3.new() return v.Dot == v.Dot", "false"},
      {"local v = Vector3.new(1, 2, 3) local f = v.Dot return f(v, v)", "14"},
      // Alternating methods on one type each reach their own function.
      {"local v, w = Vector3.new(1, 2, 3), Vector3.new(4, 5, 6) local s = 0 "
       "for i = 1, 10 do s += v:Dot(w) + v:Cross(w).X + v:Max(w).Z end return s",
       "350"},
      {"return Vector3.new() == Vector2.new(), Vector3.new() == 0, CFrame.new() == Color3.new()",
       "false | false | false"},
  };
  EXPECT_RESULTS(ok);
  // A number used as a key is turned into a string and reported as an unknown member, while a
  // boolean is refused as a key. In v:Dot() the receiver is #1, so the absent vector is #2.
  const Case errors[] = {
      {"return Vector3.new()[1]", "1 is not a valid member of Vector3"},
      {"return Vector3.new()[true]",
       "invalid argument #2 to '__index' (string expected, got boolean)"},
      {"return Vector3.new():Dot(5)", "invalid argument #2 to 'Dot' (Vector3 expected, got number)"},
      {"return Vector3.new().Dot(5, Vector3.new())",
       "invalid argument #1 to 'Dot' (Vector3 expected, got number)"},
      {"return Vector3.new():Dot()", "missing argument #2 to 'Dot' (Vector3 expected)"},
      {"return Vector3.new():Dot(CFrame.new())",
       "invalid argument #2 to 'Dot' (Vector3 expected, got CFrame)"},
  };
  EXPECT_ERRORS(errors);
  // Magnitude is a property, and a colon call finds methods only, so it fails as an unknown
  // member.
  EXPECT_EQ(fail("return Vector3.new():Magnitude()"), "Magnitude is not a valid member of Vector3");
  // A member error read as a field carries the calling line's position.
  EXPECT_EQ(run("\nreturn Vector3.new().Foo").error, "Script:2: Foo is not a valid member of Vector3");
}

// Values that the script host converts from engine Values are these same userdata.
TEST_F(Framework, EngineValuesArriveAsTheseTypes) {
  NumberSequence seq;
  seq.keypoints = {{0, 1, 0}, {1, 2, 0.5f}};
  ColorSequence colors;
  colors.keypoints = {{0, {1, 0, 0}}, {1, {0, 0, 1}}};
  // The text joins the type name and the tostring result, so one comparison covers both.
  // NumberRange ends in a space, and a BrickColor number outside the palette shows as Medium stone
  // grey.
  const struct {
    Value value;
    const char* text;
  } cases[] = {
      {Value(Vector3{1, 2, 3}), "Vector3 1, 2, 3"},
      {Value(Vector2{1, 2}), "Vector2 1, 2"},
      {Value(Vector3int16{1, -2, 3}), "Vector3int16 1, -2, 3"},
      {Value(CFrame::fromPosition(1, 2, 3)), "CFrame 1, 2, 3, 1, 0, 0, 0, 1, 0, 0, 0, 1"},
      {Value(Color3{1, 0.5f, 0}), "Color3 1, 0.5, 0"},
      {Value(UDim{0.5f, 10}), "UDim 0.5, 10"},
      {Value(UDim2{{0.5f, 10}, {1, -4}}), "UDim2 {0.5, 10}, {1, -4}"},
      {Value(Rect{{0, 0}, {10, 20}}), "Rect 0, 0, 10, 20"},
      {Value(NumberRange{1, 2}), "NumberRange 1 2 "},
      {Value(PhysicalProperties{}), "PhysicalProperties 0.7, 0.3, 0.5, 1, 1"},
      {Value(BrickColor{21}), "BrickColor Bright red"},
      {Value(BrickColor{12345}), "BrickColor Medium stone grey"},
  };
  for (const auto& c : cases) {
    // The globals table is read-only, so it is opened for this one assignment and locked again
    // before the script runs.
    lua_setreadonly(L, LUA_GLOBALSINDEX, 0);
    lua::pushValue(L, c.value);
    lua_setglobal(L, "x");
    lua_setreadonly(L, LUA_GLOBALSINDEX, 1);
    EXPECT_EQ(eval("return typeof(x) .. ' ' .. tostring(x)"), c.text);
  }
  lua_setreadonly(L, LUA_GLOBALSINDEX, 0);
  lua::pushValue(L, Value(seq));
  lua_setglobal(L, "s");
  lua::pushValue(L, Value(colors));
  lua_setglobal(L, "c");
  lua_setreadonly(L, LUA_GLOBALSINDEX, 1);
  // These two types have no __tostring and their text would hold an address, so they are compared
  // with values built in script. A keypoint made without a third number has 0 there, and two
  // colors land at times 0 and 1.
  EXPECT_EQ(eval("return s == NumberSequence.new({NumberSequenceKeypoint.new(0, 1), "
                 "NumberSequenceKeypoint.new(1, 2, 0.5)}), c == ColorSequence.new(Color3.new(1, 0, 0), "
                 "Color3.new(0, 0, 1)), #s.Keypoints"),
            "true | true | 2");
}

// The text of a userdata, the same through every path that turns a value into text: its
// __tostring when it has one, else the "__type" of its metatable (as typeof names it), ": 0x"
// and 16 hex digits of its address; "userdata" when it has no string "__type".
TEST_F(Framework, UserdataTextIsItsTostringElseItsTypeNameAndAddress) {
  // Gives instances the metatable whose __tostring returns their name, which the "part" row relies
  // on.
  lua::registerInstanceMetatables(L);
  static ClassDescriptor cls{"Part"};  // outlives the state, which holds the instance
  auto part = std::make_shared<Instance>(cls);
  part->setName("Baseplate");
  // Untagged userdata, which no script can make: no metatable, a metatable without "__type",
  // one whose "__type" is not a string.
  const auto plain = [&] { lua_newuserdata(L, 8); };
  // Like the other makers, this leaves one userdata on top of the stack for lua_setglobal to take;
  // lua_setmetatable pops the table it attaches.
  const auto noType = [&] {
    lua_newuserdata(L, 8);
    lua_createtable(L, 0, 1);
    lua_pushstring(L, "locked");
    lua_setfield(L, -2, "__metatable");
    lua_setmetatable(L, -2);
  };
  const auto numberType = [&] {
    lua_newuserdata(L, 8);
    lua_createtable(L, 0, 1);
    lua_pushnumber(L, 5);
    lua_setfield(L, -2, "__type");
    lua_setmetatable(L, -2);
  };
  const struct {
    const char* maker;  // a script expression, or a global set by `push`
    // Has to match the whole text, so extra characters or upper-case hex digits fail.
    const char* pattern;
    // Puts the value on the stack; null when the expression makes the value itself.
    std::function<void()> push;
  } cases[] = {
      {"NumberSequence.new(1)", "^NumberSequence: 0x[0-9a-f]{16}$", nullptr},
      {"NumberSequenceKeypoint.new(0, 1)", "^NumberSequenceKeypoint: 0x[0-9a-f]{16}$", nullptr},
      {"ColorSequence.new(Color3.new())", "^ColorSequence: 0x[0-9a-f]{16}$", nullptr},
      {"ColorSequenceKeypoint.new(0, Color3.new())", "^ColorSequenceKeypoint: 0x[0-9a-f]{16}$", nullptr},
      {"Region3.new()", "^Region3: 0x[0-9a-f]{16}$", nullptr},
      {"Random.new(1)", "^RandomState: 0x[0-9a-f]{16}$", nullptr},
      // With __tostring: theirs.
      {"Vector3.new(1, 2, 3)", "^1, 2, 3$", nullptr},
      {"Color3.new(1, 0.5, 0)", "^1, 0.5, 0$", nullptr},
      {"part", "^Baseplate$", [&] { lua::pushInstance(L, part.get()); }},
      // Tagged without a metatable (this fixture gives enum items none), and untagged.
      {"Enum.Material.Plastic", "^userdata: 0x[0-9a-f]{16}$", nullptr},
      {"plain", "^userdata: 0x[0-9a-f]{16}$", plain},
      {"noType", "^userdata: 0x[0-9a-f]{16}$", noType},
      {"numberType", "^userdata: 0x[0-9a-f]{16}$", numberType},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maker);
    // For these rows the maker string is both the name of the global and the expression that reads
    // it.
    if (c.push) {
      lua_setreadonly(L, LUA_GLOBALSINDEX, 0);
      c.push();
      lua_setglobal(L, c.maker);
      lua_setreadonly(L, LUA_GLOBALSINDEX, 1);
    }
    // The value itself comes back first: the fixture writes it with the C-side luaL_tolstring.
    const std::string source = std::string("local v = ") + c.maker +
                               "\nprint(v) warn(v)\n"
                               "return v, tostring(v), `{v}`, string.format('%s', v), "
                               "string.format('%-3s|', v)";
    // print writes to stdout and warn to stderr, so each stream is captured separately, around the
    // run alone.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // A single run feeds one value through every path, so its address is the same in all the texts
    // and they can be compared exactly.
    const Outcome r = run(source);
    // Both captures end before the assertions, because a failing ASSERT returns at once and would
    // leave them running.
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::string warned = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.ok) << r.error;
    // Stops here on a wrong count, since the checks below index up to 4.
    ASSERT_EQ(r.results.size(), 5u);
    const std::string& text = r.results[0];
    EXPECT_TRUE(std::regex_match(text, std::regex(c.pattern))) << text;
    EXPECT_EQ(r.results[1], text) << "tostring";
    EXPECT_EQ(r.results[2], text) << "interpolation";
    EXPECT_EQ(r.results[3], text) << "string.format %s";
    // The width of 3 adds no padding, as the shortest text here, "1, 2, 3", already has 7
    // characters.
    EXPECT_EQ(r.results[4], text + "|") << "string.format %-3s";
    EXPECT_EQ(printed, text + "\n") << "print";
    EXPECT_EQ(warned, text + "\n") << "warn";
  }
}

}  // namespace
}  // namespace vorn::datatypes::test

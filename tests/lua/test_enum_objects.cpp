// The script Enum tree: members, methods, error texts, identity of the cached objects and the
// caches across a closed state.
#include "lua/support/runtime_fixture.h"

#include <regex>

#include "enums/enum_registry.h"

namespace vorn::lua::test {

namespace {

using EnumObjectsTest = RuntimeFixture;

// The expression is pasted after "return" inside a function, so it has to be a Lua expression and
// not a statement. A leading "test:N: " position in an error is removed before the comparison, so
// expected texts leave it out.
struct Case {
  const char* expression;
  const char* expected;  // tostring of the value, or "error: " and the text without position
};

// Evaluates each expression in its own protected call and compares its text.
void expectCases(RuntimeFixture& f, std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    // The size check below wants exactly one record, so the record of the case before has to go
    // first.
    f.log.clear();
    // tostring gives a string, which counts as true in Lua even when it reads "false" or "nil".
    // The "ok and ... or" form therefore reaches its error branch only when pcall failed.
    f.run(std::string("local ok, v = pcall(function() return ") + c.expression +
          " end)\nrecord(ok and tostring(v) or 'error: ' .. tostring(v))");
    ASSERT_EQ(f.log.size(), 1u) << c.expression;
    // The pattern is anchored, so a position is cut only right after a leading "error: ". For
    // example "error: test:1: Foo is not" becomes "error: Foo is not", and the text of a plain
    // value passes unchanged.
    const std::string text = std::regex_replace(f.log[0], std::regex("^error: test:\\d+: "),
                                                "error: ");
    EXPECT_EQ(text, c.expected) << c.expression;
  }
}

}  // namespace

// rawequal compares identity without an __eq metamethod, so those cases pass only if the member
// read, FromName and EnumType hand back the very same object. SortOrder has an item called Name:
// in Enum.SortOrder.Name.Name the first Name finds that item and the second reads its text.
TEST_F(EnumObjectsTest, TextsTypesAndIdentity) {
  expectCases(*this, {
      {"tostring(Enum)", "Enums"},
      {"tostring(Enum.KeyCode)", "KeyCode"},
      {"tostring(Enum.KeyCode.A)", "Enum.KeyCode.A"},
      {"typeof(Enum)", "Enums"},
      {"typeof(Enum.KeyCode)", "Enum"},
      {"typeof(Enum.KeyCode.A)", "EnumItem"},
      {"rawequal(Enum.KeyCode, Enum.KeyCode)", "true"},
      {"rawequal(Enum.KeyCode.A, Enum.KeyCode.A)", "true"},
      {"rawequal(Enum.KeyCode:FromName('A'), Enum.KeyCode.A)", "true"},
      {"rawequal(Enum.KeyCode.A.EnumType, Enum.KeyCode)", "true"},
      {"rawequal(Enum.KeyCode.A, Enum.UserInputType.MouseButton1)", "false"},
      {"Enum.KeyCode.A.Name", "A"},
      {"Enum.KeyCode.A.Value", "97"},
      {"Enum.SortOrder.Name.Name", "Name"},
      {"getmetatable(Enum)", "The metatable is locked"},
      {"getmetatable(Enum.KeyCode)", "The metatable is locked"},
      {"getmetatable(Enum.KeyCode.A)", "The metatable is locked"},
  });
}

// FromValue drops the fraction of 97.9 and accepts the string '97', so both find A. Names are
// matched with case and end at a zero byte. Two reads of FromName compare unequal, so nothing may
// depend on the identity of a method value.
TEST_F(EnumObjectsTest, MethodsFindItemsByNameAndValue) {
  expectCases(*this, {
      {"Enum.KeyCode:FromValue(97)", "Enum.KeyCode.A"},
      {"Enum.KeyCode:FromValue(97.9)", "Enum.KeyCode.A"},
      {"Enum.KeyCode:FromValue('97')", "Enum.KeyCode.A"},
      {"Enum.KeyCode:FromValue(-1)", "nil"},
      {"Enum.KeyCode:FromName('a')", "nil"},
      {"Enum.KeyCode:FromName('A\\0junk')", "Enum.KeyCode.A"},
      {"Enum.KeyCode.A:IsA('KeyCode')", "true"},
      {"Enum.KeyCode.A:IsA('Enum.KeyCode')", "false"},
      {"Enum.KeyCode.A:IsA('keycode')", "false"},
      {"Enum.KeyCode.A.IsA(Enum.KeyCode.A, 'KeyCode')", "true"},
      {"#Enum.AudioCaptureMode:GetEnumItems()", "0"},
      {"Enum.KeyCode.FromName == Enum.KeyCode.FromName", "false"},
      {"Enum.KeyCode.FromName(Enum.KeyCode, 'W')", "Enum.KeyCode.W"},
      {"Enum.GetEnums()[1] == Enum:GetEnums()[1]", "true"},
  });
}

// A value that does not fit 32 bits names no item; clamping would turn NaN into 0 and find
// KeyCode.Unknown.
TEST_F(EnumObjectsTest, FromValueOfNumbersOutside32BitsFindsNothing) {
  // If no item had the value 0, the NaN case below would answer nil even with NaN turned into 0,
  // and would prove nothing.
  ASSERT_NE(findEnum("KeyCode")->itemByValue(0), nullptr);
  // Cut to their low 32 bits, 2^32 + 97 would be 97 and find A, and -2^40 would be 0 and find the
  // item checked above.
  expectCases(*this, {
      {"Enum.KeyCode:FromValue(0/0)", "nil"},
      {"Enum.KeyCode:FromValue(math.huge)", "nil"},
      {"Enum.KeyCode:FromValue(2^32 + 97)", "nil"},
      {"Enum.KeyCode:FromValue(-2^40)", "nil"},
  });
}

// A plain read reports the full path in quotes, a colon call only the type. Enum.KeyCode:A() fails
// although A is an item, because items do not answer a colon call. The key 97 is taken as the name
// "97" and not as a value.
TEST_F(EnumObjectsTest, MemberErrors) {
  expectCases(*this, {
      {"Enum.KeyCode.Foo", "error: Foo is not a valid member of \"Enum.KeyCode\""},
      {"Enum.Foo", "error: Foo is not a valid member of \"Enum\""},
      {"Enum.KeyCode.A.Foo", "error: Foo is not a valid member of \"Enum.KeyCode.A\""},
      {"Enum.KeyCode:Foo()", "error: Foo is not a valid member of Enum"},
      {"Enum.KeyCode:A()", "error: A is not a valid member of Enum"},
      {"Enum.KeyCode.A:Foo()", "error: Foo is not a valid member of EnumItem"},
      {"Enum.KeyCode.A:Name()", "error: Name is not a valid member of EnumItem"},
      {"Enum.KeyCode[97]", "error: 97 is not a valid member of \"Enum.KeyCode\""},
  });
}

// Answers are remembered per type and per exact key; later reads must give the same answers.
TEST_F(EnumObjectsTest, RememberedLookupsStayPerTypeAndPerKey) {
  // The second round repeats reads that the first has already answered, failures included, so it
  // checks the remembered answers against the fresh ones.
  for (int round = 0; round < 2; ++round) {
    // Name is an item of SortOrder and Keyboard one of UserInputType, but KeyCode has neither. A
    // memory keyed by the name alone would carry the first answer over into the KeyCode case after
    // it.
    expectCases(*this, {
        {"Enum.SortOrder.Name", "Enum.SortOrder.Name"},
        {"Enum.KeyCode.Name", "error: Name is not a valid member of \"Enum.KeyCode\""},
        {"Enum.UserInputType.Keyboard", "Enum.UserInputType.Keyboard"},
        {"Enum.KeyCode.Keyboard", "error: Keyboard is not a valid member of \"Enum.KeyCode\""},
        {"Enum.KeyCode['A\\0x']", "Enum.KeyCode.A"},
        {"rawequal(Enum.KeyCode['A\\0x'], Enum.KeyCode.A)", "true"},
        {"Enum['KeyCode\\0x']", "KeyCode"},
        {"Enum.KeyCode.GetEnumItems ~= nil", "true"},
        {"Enum.GetEnums ~= nil", "true"},
    });
  }
}

TEST_F(EnumObjectsTest, ArgumentErrorsNameTheExpectedType) {
  const Case cases[] = {
      {"Enum.KeyCode.GetEnumItems()", "Enum expected"},
      {"Enum.KeyCode.FromName(Enum.KeyCode.A, 'A')", "Enum expected"},
      {"Enum.KeyCode.A.IsA(Enum.KeyCode, 'KeyCode')", "EnumItem expected"},
      {"Enum.KeyCode:FromName({})", "string expected"},
      {"Enum.KeyCode:FromValue({})", "number expected"},
      {"Enum.KeyCode.A:IsA()", "string expected"},
      {"Enum[{}]", "string expected"},
      {"Enum.KeyCode[true]", "string expected"},
  };
  for (const Case& c : cases) {
    log.clear();
    // A call that wrongly succeeds records 'no error', which contains none of the expected texts,
    // so it fails the search below.
    run(std::string("local ok, v = pcall(function() return ") + c.expression +
        " end)\nrecord(ok and 'no error' or tostring(v))");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find(c.expected), std::string::npos) << c.expression << ": " << log[0];
  }
}

TEST_F(EnumObjectsTest, MembersCannotBeAssignedAndEnumOnlyShadows) {
  // The assignment to Enum reads back as 5 in the script that made it, while the separate script
  // run below still gets the original tree.
  run("local ok = pcall(function() Enum.KeyCode.A.Name = 'x' end) record(ok)\n"
      "ok = pcall(function() Enum.KeyCode.A = 1 end) record(ok)\n"
      "Enum = 5 record(Enum)");
  run("record(tostring(Enum))");
  EXPECT_EQ(joined(log), "false|false|5|Enums");
}

TEST_F(EnumObjectsTest, ListsFollowTheRegistryOrder) {
  const EnumDesc* keyCode = findEnum("KeyCode");
  ASSERT_NE(keyCode, nullptr);
  // The comparison is <= because items may share a value; FromValue then has to return the first
  // of them in list order, which the rawequal checks for the first item.
  run("local all = Enum:GetEnums() record(#all, tostring(all[1]), tostring(all[#all]))\n"
      "local items = Enum.KeyCode:GetEnumItems()\n"
      "local ascending = true\n"
      "for i = 2, #items do ascending = ascending and items[i - 1].Value <= items[i].Value end\n"
      "record(#items, ascending, rawequal(items[1], Enum.KeyCode:FromValue(items[1].Value)))");
  const auto& all = allEnums();
  // record puts spaces between its values and joined puts "|" between records, so the expected
  // text is built from the registry in that form and needs no change when enums are added.
  EXPECT_EQ(joined(log), std::to_string(all.size()) + " " + all.front()->name + " " +
                             all.back()->name + "|" + std::to_string(keyCode->items.size()) +
                             " true true");
}

// The caches live in the state's registry: a second runtime must not reuse their references.
TEST_F(EnumObjectsTest, CachesStartAfreshInANewState) {
  for (int round = 0; round < 2; ++round) {
    if (round > 0) {
      // The old state is closed before the new one is opened. The test framework runs TearDown
      // once more after the test, which then closes the second state, so the calls stay paired.
      TearDown();
      SetUp();
      log.clear();
    }
    // Fill the new registry so that stale references would point at other values.
    run("local t = {} for i = 1, 50 do t[i] = Instance.new('Part') end\n"
        "record(tostring(Enum.KeyCode), tostring(Enum.KeyCode.A),\n"
        "  rawequal(Enum.KeyCode, Enum.KeyCode.A.EnumType))");
    EXPECT_EQ(joined(log), "KeyCode Enum.KeyCode.A true") << "round " << round;
  }
}

}  // namespace vorn::lua::test

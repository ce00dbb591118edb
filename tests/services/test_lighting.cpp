// Lighting's properties: kinds, defaults and flags as the renderer and scripts see them.
#include "lua/support/runtime_fixture.h"

#include <string>
#include <vector>

#include "enums/enum_registry.h"
#include "object/class_registry.h"
#include "vuvu/vuvu.h"

namespace vorn::lua::test {

namespace {

using LightingTest = RuntimeFixture;

// The expected registration of one property. Both the stored kind and the default are compared, so
// a default must be written as the Value the getter returns.
struct Row {
  const char* name;
  PropKind kind;
  Value defaultValue;
};

// Builds a colour with three equal channels from a level on the 0 to 255 scale.
Value grey(int level) { return Value(Color3::fromRGB(level, level, level)); }

// Row order is part of the expectation, because rows are matched to the registered properties by
// index. A new Lighting property therefore needs a row at the same position. ShadowSoftness is
// written as 0.2f widened to double, about 0.200000003, since the property holds a float and a
// plain 0.2 would not compare equal.
std::vector<Row> lightingTable() {
  return {
      {"Ambient", PropKind::Color3, grey(70)},
      {"Brightness", PropKind::Float, Value(2.0)},
      {"ClockTime", PropKind::Float, Value(14.0)},
      {"TimeOfDay", PropKind::String, Value("14:00:00")},
      {"GlobalShadows", PropKind::Bool, Value(true)},
      {"Technology", PropKind::Enum, Value(enumItem("Technology", "ShadowMap"))},
      {"ShadowSoftness", PropKind::Float, Value(static_cast<double>(0.2f))},
      {"GeographicLatitude", PropKind::Float, Value(0.0)},
      {"EnvironmentDiffuseScale", PropKind::Float, Value(1.0)},
      {"EnvironmentSpecularScale", PropKind::Float, Value(1.0)},
      {"ExposureCompensation", PropKind::Float, Value(0.0)},
      {"ColorShift_Top", PropKind::Color3, grey(0)},
      {"ColorShift_Bottom", PropKind::Color3, grey(0)},
      {"Outlines", PropKind::Bool, Value(false)},
      {"OutdoorAmbient", PropKind::Color3, grey(70)},
      {"FogEnd", PropKind::Float, Value(100000.0)},
      {"FogStart", PropKind::Float, Value(0.0)},
      {"FogColor", PropKind::Color3, grey(192)},
  };
}

// Strips the script position from an error text.
const char* errorHelper = R"(
  local function err(f)
    local ok, e = pcall(f)
    return ok and "no error" or (tostring(e):gsub("^[^:]*:%d+: ", ""))
  end
)";

}  // namespace

TEST_F(LightingTest, EveryPropertyHasItsKindDefaultAndFlagsInOrder) {
  Instance& lighting = *getService(*runtime->game, "Lighting");
  const ClassDescriptor& cls = *lighting.classDescriptor();
  const std::vector<Row> table = lightingTable();
  // Must stop the test on a mismatch, because the loop uses the table's indexes on the class's
  // property list.
  ASSERT_EQ(cls.properties.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const Row& row = table[i];
    SCOPED_TRACE(row.name);
    const PropertyDescriptor& p = *cls.properties[i];
    EXPECT_EQ(p.name, row.name) << "registration order";
    EXPECT_EQ(p.kind, row.kind);
    // Nothing has written to the service in this test, so the getter must produce the default.
    EXPECT_EQ(p.getter(lighting), row.defaultValue);
    EXPECT_TRUE(p.setter);
    const std::string name = row.name;
    // Technology is the one property hidden from scripts, though it still has a getter and a
    // setter for engine code. Outlines is the one that is deprecated and left out of copies.
    EXPECT_EQ(p.scriptable, name != "Technology");
    EXPECT_EQ(p.copied, name != "Outlines");
    EXPECT_EQ(p.deprecated, name == "Outlines");
  }
  EXPECT_EQ(cls.findProperty("Technology")->enumType, findEnum("Technology"));
  // The loop has already read 14 through the getter, so this shows that the value came from the
  // descriptor and that reading it did not store it on the instance.
  EXPECT_EQ(lighting.findStoredValue(cls.findProperty("ClockTime")), nullptr)
      << "a default is not stored";
}

TEST_F(LightingTest, ClockTimeAndTimeOfDayAreIndependentAndDefaultsAreNotChanges) {
  // Setting ClockTime to 6 leaves TimeOfDay at 14:00:00, and setting TimeOfDay leaves ClockTime at
  // 6. The three writes of defaults must not add names to changed. ShadowSoftness is the delicate
  // one: the script's 0.2 is a double and matches the default only once narrowed to float, so
  // comparing before narrowing would report a change.
  ASSERT_EQ(run(std::string(errorHelper) + R"(
    local lighting = game:GetService("Lighting")
    local changed = {}
    lighting.Changed:Connect(function(name) table.insert(changed, name) end)
    record(lighting.ClockTime, lighting.TimeOfDay)
    lighting.ClockTime = 6
    record(lighting.ClockTime, lighting.TimeOfDay)
    lighting.TimeOfDay = "20:15:00"
    record(lighting.ClockTime, lighting.TimeOfDay)
    -- Writing the defaults as scripts spell them changes nothing.
    lighting.ShadowSoftness = 0.2
    lighting.Ambient = Color3.fromRGB(70, 70, 70)
    lighting.FogEnd = 100000
    task.wait()
    record(table.concat(changed, ","))
    record(lighting.Outlines, err(function() return lighting.Technology end))
    record(err(function() lighting.Technology = Enum.Technology.Future end))
  )"),
            LUA_YIELD);  // waits for the deferred Changed events
  // Resumes the script after its task.wait, which is when the remaining records are made. Checking
  // the log earlier would see only the first three entries.
  step(2);
  // Reading and writing Technology give the same error, as if the property did not exist.
  EXPECT_EQ(joined(log),
            "14 14:00:00|6 14:00:00|6 20:15:00|ClockTime,TimeOfDay|false "
            "Technology is not a valid member of Lighting \"Lighting\"|"
            "Technology is not a valid member of Lighting \"Lighting\"");
}

TEST_F(LightingTest, ValuesOfAnotherKindAreRefusedAndChangeNothing) {
  // assigned is Lua source for the right-hand side, and error is the message left after err strips
  // the script position.
  struct Case {
    const char* property;
    const char* assigned;
    const char* error;
  } cases[] = {
      {"ClockTime", "'noon'", "Unable to assign property ClockTime. number expected, got string"},
      {"TimeOfDay", "Vector3.new()", "Unable to assign property TimeOfDay. string expected, got Vector3"},
      {"Ambient", "5", "Unable to assign property Ambient. Color3 expected, got number"},
      {"FogColor", "BrickColor.new('Bright red')",
       "Unable to assign property FogColor. Color3 expected, got BrickColor"},
      {"GlobalShadows", "1", "Unable to assign property GlobalShadows. bool expected, got number"},
      {"Brightness", "nil", "Unable to assign property Brightness. number expected, got nil"},
  };
  std::string source = std::string(errorHelper) + "local lighting = game:GetService('Lighting')\n";
  std::string expected;
  for (const Case& c : cases) {
    // Wrapping the assignment in a function lets err catch the failure, so one refused write does
    // not stop the rows after it. The first row becomes record(err(function() lighting.ClockTime =
    // 'noon' end)).
    source += std::string("record(err(function() lighting.") + c.property + " = " + c.assigned +
              " end))\n";
    if (!expected.empty()) expected += '|';
    expected += c.error;
  }
  ASSERT_EQ(run(source), 0);
  EXPECT_EQ(joined(log), expected);

  // The engine's own writes are checked the same way.
  Instance& lighting = *getService(*runtime->game, "Lighting");
  // Going through the setters directly also covers Technology, which scripts cannot reach.
  const std::vector<Row> table = lightingTable();
  for (const Row& row : table) {
    SCOPED_TRACE(row.name);
    const PropertyDescriptor& p = *lighting.classDescriptor()->findProperty(row.name);
    // Picks a value of the wrong kind for the row: a number for string properties, and a string
    // for the others, including the enum.
    const Value wrong = row.kind == PropKind::String ? Value(1.0) : Value("text");
    EXPECT_THROW(p.setter(lighting, wrong), ScriptError);
    // The default must still read back after the throw, so a setter has to check the kind before
    // it stores anything. For the properties tried above, this also shows that the script's
    // refused writes left no trace.
    EXPECT_EQ(p.getter(lighting), row.defaultValue);
  }
}

}  // namespace vorn::lua::test

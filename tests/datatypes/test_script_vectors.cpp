// Vector3, Vector2 and Vector3int16 from scripts.
#include <gmock/gmock.h>

#include "datatypes/script_fixture.h"

namespace vorn::datatypes::test {
namespace {

using Vector3Script = ScriptTest;
using Vector2Script = ScriptTest;
using Vector3int16Script = ScriptTest;

// Checks the three vector types through scripts: a table of expressions with their expected text,
// then a table of failing expressions with their messages. The types look alike but differ in what
// they accept, and the tests pin those differences: Vector3 and Vector2 answer to upper and lower
// case component names and hold floats, while Vector3int16 has upper case keys and 16-bit
// integers. Scripts build their own operands, so no case depends on another. Expected text relies
// on float precision, so 1/3 prints as 0.33333334, and a component read alone is widened to a
// double and shows more digits.
TEST_F(Vector3Script, ConstructorsPropertiesAndConstants) {
  // Missing or nil components become 0, and numeric strings are converted. The unit of a zero
  // vector is NaN in each component rather than zero or an error, so callers have to check the
  // length themselves. The enum constructors take an item, its name or its number: 1 gives the
  // same vector as the upward normal, 0, 1, 0.
  const Case cases[] = {
      {"return Vector3.new()", "0, 0, 0"},
      {"return Vector3.new(nil, 5)", "0, 5, 0"},
      {"return Vector3.new('1', '2', '3')", "1, 2, 3"},
      {"return Vector3.new(0.1, 1/3, 1e10)", "0.1, 0.33333334, 1e+10"},
      {"return Vector3.new(1, 2.5, -0)", "1, 2.5, -0"},
      {"return Vector3.new(3, 4, 0).Magnitude, Vector3.new(3, 4, 0).magnitude", "5 | 5"},
      {"return Vector3.new(0, 3, 4).Unit, Vector3.new(0, 3, 4).unit", "0, 0.6, 0.8 | 0, 0.6, 0.8"},
      {"return Vector3.zero.Unit", "nan, nan, nan"},
      {"local v = Vector3.new(1, 2, 3) return v.X, v.x, v.Y, v.y, v.Z, v.z", "1 | 1 | 2 | 2 | 3 | 3"},
      {"return Vector3.new(0.1).X", "0.10000000149011612"},
      {"return Vector3.zero, Vector3.one, Vector3.xAxis, Vector3.yAxis, Vector3.zAxis",
       "0, 0, 0 | 1, 1, 1 | 1, 0, 0 | 0, 1, 0 | 0, 0, 1"},
      {"return Vector3.fromNormalId(Enum.NormalId.Front), Vector3.FromNormalId('Left'), "
       "Vector3.fromNormalId(1)",
       "0, 0, -1 | -1, 0, 0 | 0, 1, 0"},
      {"return Vector3.fromNormalId('Bottom'), Vector3.fromNormalId('Back'), "
       "Vector3.fromNormalId('Right')",
       "0, -1, 0 | 0, 0, 1 | 1, 0, 0"},
      {"return Vector3.fromAxis('Y'), Vector3.FromAxis(Enum.Axis.X), Vector3.fromAxis('Z')",
       "0, 1, 0 | 1, 0, 0 | 0, 0, 1"},
  };
  EXPECT_RESULTS(cases);
  // An item of a different enum is refused even though plain numbers are accepted, so an Axis item
  // is not read by its value.
  const Case errors[] = {
      {"return Vector3.new(1, {}, 3)", "invalid argument #2 to 'new' (number expected, got table)"},
      // Read last to first: the highest bad argument is named.
      {"return Vector3.new({}, {}, {})", "invalid argument #3 to 'new' (number expected, got table)"},
      {"return Vector3.fromAxis(true)", "Invalid value for enum Axis"},
      {"return Vector3.fromNormalId(Enum.Axis.X)", "Invalid value for enum NormalId"},
  };
  EXPECT_ERRORS(errors);
}

TEST_F(Vector3Script, Methods) {
  // Min and Max work per component over self and any number of vectors: for the Max case x is
  // max(1, 3, 0) = 3, y is max(2, 2, 5) = 5 and z is max(3, 1, 0) = 3. A NaN in an argument is
  // passed over, but it makes FuzzyEq false. Lerp does not clamp alpha, so 1.5 goes past the goal
  // to 15. Angle is signed by its axis: X cross Y points along +Z, so an axis of -Z turns the
  // result negative, and a third argument that is no vector is ignored.
  const Case cases[] = {
      {"return Vector3.new(1, 2, 3):Dot(Vector3.new(4, 5, 6))", "32"},
      {"return Vector3.new(1, 0, 0):Cross(Vector3.new(0, 1, 0))", "0, 0, 1"},
      {"return Vector3.new(0, 0, 0):Lerp(Vector3.new(10, 0, 0), 1.5)", "15, 0, 0"},
      {"return Vector3.new(0, 0, 0):lerp(Vector3.new(10, 0, 0), 0.25)", "2.5, 0, 0"},
      {"return Vector3.new(1, 2, 3):Min()", "1, 2, 3"},
      {"return Vector3.new(1, 2, 3):Max(Vector3.new(3, 2, 1), Vector3.new(0, 5, 0))", "3, 5, 3"},
      {"return Vector3.new(1, 2, 3):Min(Vector3.new(3, 0/0, 1))", "1, 2, 1"},
      {"return Vector3.new(0, 0, 0):FuzzyEq(Vector3.new(1e-6, 0, 0))", "true"},
      {"return Vector3.new(0, 0, 0):FuzzyEq(Vector3.new(1e-6, 0, 0), 1e-7)", "false"},
      {"return Vector3.new(0, 0, 0):FuzzyEq(Vector3.new(0/0, 0, 0))", "false"},
      {"return Vector3.new(-1.5, 1.5, -0):Abs()", "1.5, 1.5, 0"},
      {"return Vector3.new(-1.5, 1.5, 0):Floor(), Vector3.new(-1.5, 1.5, 0):Ceil()",
       "-2, 1, 0 | -1, 2, 0"},
      {"return Vector3.new(-2, 0, 2):Sign(), Vector3.new(0/0, -0, 1e-30):Sign()",
       "-1, 0, 1 | 0, 0, 1"},
      {"return Vector3.new(1, 0, 0):Angle(Vector3.new(0, 1, 0))", "1.5707963705062866"},
      {"return Vector3.new(1, 0, 0):Angle(Vector3.new(0, 1, 0), Vector3.new(0, 0, -1))",
       "-1.5707963705062866"},
      {"return Vector3.new(1, 0, 0):Angle(Vector3.new(0, 1, 0), 5)", "1.5707963705062866"},
  };
  EXPECT_RESULTS(cases);
  // Self counts as argument #1, so the first value inside the parentheses is reported as #2.
  const Case errors[] = {
      {"return Vector3.new():Max(5)", "invalid argument #2 to 'Max' (Vector3 expected, got number)"},
      {"return Vector3.new():Min(Vector3.new(), 5)",
       "invalid argument #3 to 'Min' (Vector3 expected, got number)"},
      // Lerp reads alpha before the goal.
      {"return Vector3.new():Lerp(5, {})", "invalid argument #3 to 'Lerp' (number expected, got table)"},
      {"return Vector3.new():Lerp(5, 1)", "invalid argument #2 to 'Lerp' (Vector3 expected, got number)"},
      {"return Vector3.new():FuzzyEq(Vector3.new(), 'x')",
       "invalid argument #3 to 'FuzzyEq' (number expected, got string)"},
  };
  EXPECT_ERRORS(errors);
}

TEST_F(Vector3Script, Operators) {
  // Multiplication and division take a number on either side, and a numeric string works as a
  // factor. Division by zero follows float rules and gives inf. Floor division rounds down, not
  // towards zero: -7 // 2 is -3.5 and gives -4.
  const Case cases[] = {
      {"return Vector3.new(1, 2, 3) + Vector3.new(1, 1, 1), Vector3.new(1, 2, 3) - Vector3.new(1, 1, 1)",
       "2, 3, 4 | 0, 1, 2"},
      {"return 2 * Vector3.new(1, 2, 3), Vector3.new(1, 2, 3) * 2, "
       "Vector3.new(1, 2, 3) * Vector3.new(2, 2, 2), Vector3.new(1, 2, 3) * '2'",
       "2, 4, 6 | 2, 4, 6 | 2, 4, 6 | 2, 4, 6"},
      {"return Vector3.new(1, 2, 3) / 0, 1 / Vector3.new(2, 0, -4), "
       "Vector3.new(4, 6, 8) / Vector3.new(2, 3, 4)",
       "inf, inf, inf | 0.5, inf, -0.25 | 2, 2, 2"},
      {"return Vector3.new(7, -7, 8) // 2, Vector3.new(7, 8, 9) // Vector3.new(2, 3, 4)",
       "3, -4, 4 | 3, 2, 2"},
      {"return -Vector3.zero, -Vector3.zero == Vector3.zero", "-0, -0, -0 | true"},
      {"return Vector3.new(0/0, 0, 0) == Vector3.new(0/0, 0, 0)", "false"},
      {"return Vector3.new(0, 0, 0) == Vector3.new(-0, 0, 0)", "true"},
  };
  EXPECT_RESULTS(cases);
  // Floor division needs the vector on the left, unlike * and /. Addition and subtraction never
  // spread a number over the components.
  const Case errors[] = {
      {"return Vector3.new(1, 2, 3) * CFrame.new()",
       "invalid argument #2 to '__mul' (Vector3 expected, got CFrame)"},
      {"return 2 // Vector3.new(1, 1, 1)",
       "invalid argument #1 to '__idiv' (Vector3 expected, got number)"},
      {"return Vector3.new() + 1", "invalid argument #2 to '__add' (Vector3 expected, got number)"},
      {"return 1 - Vector3.new()", "invalid argument #1 to '__sub' (Vector3 expected, got number)"},
      {"return 'x' * Vector3.new()", "invalid argument #1 to '__mul' (Vector3 expected, got string)"},
  };
  EXPECT_ERRORS(errors);
}

TEST_F(Vector2Script, ConstructorsMembersAndOperators) {
  // Cross gives a single number here, 1 * 4 - 2 * 3 = -2, and Dot gives 1 * 3 + 2 * 4 = 11.
  const Case cases[] = {
      {"return Vector2.new(), Vector2.new(nil, 5), Vector2.new(1/3, 0)", "0, 0 | 0, 5 | 0.33333334, 0"},
      {"local v = Vector2.new(3, 4) return v.X, v.x, v.Y, v.y, v.Magnitude, v.magnitude, v.Unit, v.unit",
       "3 | 3 | 4 | 4 | 5 | 5 | 0.6, 0.8 | 0.6, 0.8"},
      {"return Vector2.zero, Vector2.one, Vector2.xAxis, Vector2.yAxis", "0, 0 | 1, 1 | 1, 0 | 0, 1"},
      {"return Vector2.new(1, 2):Cross(Vector2.new(3, 4)), Vector2.new(1, 2):Dot(Vector2.new(3, 4))",
       "-2 | 11"},
      {"return Vector2.new(0, 0):Lerp(Vector2.new(2, 4), 0.5), Vector2.new(1, 5):Max(Vector2.new(3, 2))",
       "1, 2 | 3, 5"},
      {"return Vector2.zero:FuzzyEq(Vector2.new(0/0, 0)), Vector2.new(-1.5, 2):Abs(), "
       "Vector2.new(-1.5, 2):Floor(), Vector2.new(-1.5, 2):Ceil(), Vector2.new(-3, 0):Sign()",
       "false | 1.5, 2 | -2, 2 | -1, 2 | -1, 0"},
      {"return 1 / Vector2.new(2, 0), Vector2.new(1, 2) * 3, -Vector2.new(1, 0)",
       "0.5, inf | 3, 6 | -1, -0"},
      {"return Vector2.new(1, 2) + Vector2.new(1, 1), Vector2.new(1, 2) == Vector2.new(1, 2)",
       "2, 3 | true"},
  };
  EXPECT_RESULTS(cases);
  // Vectors of different sizes are not converted into each other, so the mixed sum is an error.
  const Case errors[] = {
      {"return Vector2.new(1, 1):Angle(Vector2.new())", "Angle is not a valid member of Vector2"},
      {"return Vector2.new() + Vector3.new()",
       "invalid argument #2 to '__add' (Vector2 expected, got Vector3)"},
  };
  EXPECT_ERRORS(errors);
  // Vector2 has no floor division.
  EXPECT_THAT(fail("return Vector2.new(1, 1) // 2"), ::testing::HasSubstr("attempt to perform arithmetic"));
}

TEST_F(Vector3int16Script, ClampsWrapsAndKeepsUpperCaseKeys) {
  // Construction and arithmetic treat overflow differently. The constructor clamps, so 40000
  // becomes 32767, cuts fractions towards zero and turns NaN into 0. Addition and subtraction wrap
  // modulo 65536: 32767 + 1 = 32768 becomes -32768.
  const Case cases[] = {
      {"return Vector3int16.new(40000, -40000, 1.9)", "32767, -32768, 1"},
      {"return Vector3int16.new(-1.9), Vector3int16.new(0/0, math.huge, -math.huge)",
       "-1, 0, 0 | 0, 32767, -32768"},
      {"return Vector3int16.new(32767, 0, 0) + Vector3int16.new(1, 0, 0)", "-32768, 0, 0"},
      {"return Vector3int16.new(-32768, 0, 0) - Vector3int16.new(1, 0, 0)", "32767, 0, 0"},
      {"local v = Vector3int16.new(1, 2, 3) return v.X, v.Y, v.Z", "1 | 2 | 3"},
      {"return Vector3int16.new(1, 2, 3) == Vector3int16.new(1, 2, 3), "
       "Vector3int16.new(1, 2, 3) == Vector3int16.new(1, 2, 4)",
       "true | false"},
  };
  EXPECT_RESULTS(cases);
  EXPECT_EQ(fail("return Vector3int16.new(1, 2, 3).x"), "x is not a valid member of Vector3int16");
  EXPECT_EQ(fail("return Vector3int16.new('a')"), "invalid argument #1 to 'new' (number expected, got string)");
  // There is no multiplication for this type, so the VM's own arithmetic error appears and is
  // matched in part.
  EXPECT_THAT(fail("return Vector3int16.new() * 2"), ::testing::HasSubstr("attempt to perform arithmetic"));
  EXPECT_EQ(fail("return Vector3int16.new() + Vector3.new()"),
            "invalid argument #2 to '__add' (Vector3int16 expected, got Vector3)");
}

}  // namespace
}  // namespace vorn::datatypes::test

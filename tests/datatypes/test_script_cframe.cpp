// CFrame from scripts.
#include <gmock/gmock.h>

#include "datatypes/script_fixture.h"

namespace vorn::datatypes::test {
namespace {

using CFrameScript = ScriptTest;

// CFrame.new picks its form by argument count and by the type of the first argument: three numbers
// are a position, seven add a quaternion, twelve add a matrix, and two vectors are an eye and a
// target. The expected text holds the position and then the matrix row by row, with " | " between
// results.
TEST_F(CFrameScript, Constructors) {
  // Quaternions and axes are normalized: (0, 0, 0, 2) gives the identity, while a zero quaternion
  // or zero axis gives NaN. Matrix input is kept as given, scale included, until Orthonormalize.
  // When fromMatrix gets no Z column it builds one of length 1: X (2, 0, 0) and Y (0, 2, 0) have
  // the cross product (0, 0, 4), yet the column is (0, 0, 1). A passed Z of (0, 0, 5) stays.
  // lookAt ignores an up argument that is not a vector, as the 5 shows.
  const Case cases[] = {
      {"return CFrame.new(), CFrame.new() == CFrame.identity", "0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1 | true"},
      {"return CFrame.new(1, 2, 3)", "1, 2, 3, 1, 0, 0, 0, 1, 0, 0, 0, 1"},
      {"return CFrame.new(Vector3.new(1, 2, 3))", "1, 2, 3, 1, 0, 0, 0, 1, 0, 0, 0, 1"},
      {"return CFrame.new(0, 0, 0, 0, 0, 0, 2)", "0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1"},
      {"return CFrame.new(0, 0, 0, 0, 0, 0, 0)", "0, 0, 0, nan, nan, nan, nan, nan, nan, nan, nan, nan"},
      {"return CFrame.new(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12)", "1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12"},
      {"return CFrame.new(Vector3.new(0, 0, 0), Vector3.new(0, 0, -5)).LookVector", "0, 0, -1"},
      {"return CFrame.lookAt(Vector3.new(), Vector3.new(0, 10, 0)).LookVector", "0, 1, 0"},
      {"return CFrame.lookAt(Vector3.new(), Vector3.new(0, 0, -1), Vector3.new(1, 0, 0)).UpVector",
       "1, 0, 0"},
      {"return CFrame.lookAt(Vector3.new(), Vector3.new(0, 0, -1), 5) == "
       "CFrame.lookAt(Vector3.new(), Vector3.new(0, 0, -1))",
       "true"},
      {"local a, b, c = CFrame.Angles(0.1, 0.2, 0.3):ToEulerAnglesXYZ() "
       "return math.abs(a - 0.1) < 1e-6 and math.abs(b - 0.2) < 1e-6 and math.abs(c - 0.3) < 1e-6",
       "true"},
      {"local a, b, c = CFrame.fromEulerAnglesYXZ(0.1, 0.2, 0.3):ToOrientation() "
       "return math.abs(a - 0.1) < 1e-6 and math.abs(b - 0.2) < 1e-6 and math.abs(c - 0.3) < 1e-6",
       "true"},
      {"return CFrame.fromOrientation(1, 2, 3) == CFrame.fromEulerAnglesYXZ(1, 2, 3), "
       "CFrame.fromEulerAngles(1, 2, 3, 5) == CFrame.Angles(1, 2, 3), "
       "CFrame.fromEulerAnglesXYZ(1, 2, 3) == CFrame.Angles(1, 2, 3), CFrame.Angles() == CFrame.new()",
       "true | true | true | true"},
      {"return CFrame.fromAxisAngle(Vector3.new(0, 0, 2), math.pi / 2):VectorToWorldSpace(Vector3.xAxis)"
       ":FuzzyEq(Vector3.yAxis)",
       "true"},
      {"return CFrame.fromAxisAngle(Vector3.new(), 1).RightVector", "nan, nan, nan"},
      {"local m = CFrame.fromMatrix(Vector3.new(), Vector3.new(2, 0, 0), Vector3.new(0, 2, 0)) "
       "return m, m:Orthonormalize()",
       "0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1 | 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1"},
      {"return CFrame.fromMatrix(Vector3.new(1, 2, 3), Vector3.xAxis, Vector3.yAxis, Vector3.new(0, 0, 5))",
       "1, 2, 3, 1, 0, 0, 0, 1, 0, 0, 0, 5"},
  };
  EXPECT_RESULTS(cases);
  // With several bad arguments, the one named reveals the reading order, so reordering the reads
  // changes what scripts see. Angles({}, 1, {}) blames #3 and not #1. An explicit nil counts as an
  // argument, so new(Vector3.new(), nil) selects the two-vector form and fails on its target. An
  // argument that is not there at all is reported as missing, not invalid.
  const Case errors[] = {
      {"return CFrame.new(1, 2)", "Invalid number of arguments: 2"},
      {"return CFrame.new(1, 2, 3, 4)", "Invalid number of arguments: 4"},
      {"return CFrame.new(Vector3.new(), nil)", "invalid argument #2 to 'new' (Vector3 expected, got nil)"},
      {"return CFrame.new(5)", "invalid argument #1 to 'new' (Vector3 expected, got number)"},
      // Positions read last to first; the twelve-number form reads the matrix first.
      {"return CFrame.new('a', 2, 'c')", "invalid argument #3 to 'new' (number expected, got string)"},
      {"return CFrame.new('x', 2, 3, 1, 0, 0, 0, 1, 0, 0, 0, {})",
       "invalid argument #12 to 'new' (number expected, got table)"},
      {"return CFrame.new('x', 2, 3, 1, 0, 0, 0, 1, 0, 0, 0, 1)",
       "invalid argument #1 to 'new' (number expected, got string)"},
      {"return CFrame.fromAxisAngle(5, 'a')", "invalid argument #2 to 'fromAxisAngle' (number expected, got string)"},
      {"return CFrame.Angles({}, 1, {})", "invalid argument #3 to 'Angles' (number expected, got table)"},
      {"return CFrame.fromOrientation({}, {})", "invalid argument #2 to 'fromOrientation' (number expected, got table)"},
      {"return CFrame.new(1, 2, 3, 4, 5, 6, {})", "invalid argument #7 to 'new' (number expected, got table)"},
      {"return CFrame.lookAt(1, 2)", "invalid argument #2 to 'lookAt' (Vector3 expected, got number)"},
      {"return CFrame.fromMatrix(Vector3.new(), Vector3.new())",
       "missing argument #3 to 'fromMatrix' (Vector3 expected)"},
  };
  EXPECT_ERRORS(errors);
}

TEST_F(CFrameScript, Properties) {
  // The numbers 4 to 12 fill the matrix row by row, so the axis vectors are its columns: X is (4,
  // 7, 10), Y is (5, 8, 11) and Z is (6, 9, 12). LookVector is the negated Z column, hence -6, -9,
  // -12. Distinct numbers make a swapped row and column visible.
  const Case cases[] = {
      {"local c = CFrame.new(1, 2, 3) return c.Position, c.p, c.X, c.x, c.Y, c.y, c.Z, c.z",
       "1, 2, 3 | 1, 2, 3 | 1 | 1 | 2 | 2 | 3 | 3"},
      {"local c = CFrame.new(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12) "
       "return c.LookVector, c.lookVector, c.RightVector, c.rightVector, c.XVector, c.UpVector, "
       "c.upVector, c.YVector, c.ZVector",
       "-6, -9, -12 | -6, -9, -12 | 4, 7, 10 | 4, 7, 10 | 4, 7, 10 | 5, 8, 11 | 5, 8, 11 | 5, 8, 11 | "
       "6, 9, 12"},
      {"return CFrame.new(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12).Rotation",
       "0, 0, 0, 4, 5, 6, 7, 8, 9, 10, 11, 12"},
  };
  EXPECT_RESULTS(cases);
  // Names match by exact case. Some lower-case aliases exist, such as p, x and lookVector, but
  // position is not among them.
  EXPECT_EQ(fail("return CFrame.new(1, 2, 3).position"), "position is not a valid member of CFrame");
}

TEST_F(CFrameScript, Methods) {
  // Put in front of each snippet below. cf both moves and turns a quarter about Y, so a mix-up of
  // multiplication order or of points and vectors shows; cf2 only moves.
  const char* setup =
      "local cf = CFrame.new(1, 2, 3) * CFrame.Angles(0, math.pi / 2, 0) "
      "local cf2 = CFrame.new(4, 5, 6) ";
  // Without arguments, ToObjectSpace gives the inverse and ToWorldSpace the frame itself, while
  // the point and vector methods return nothing. With several arguments they return one result for
  // each. Lerp does not clamp its factor: 2 on the way from 0 to 10 gives 20. FuzzyEq accepts a
  // difference of 1e-6 by default but not with a tolerance of 0, and NaN never passes. The round
  // trips need a tolerance because float rotations round.
  const Case cases[] = {
      {"return cf:ToObjectSpace() == cf:Inverse(), cf:ToWorldSpace() == cf, cf:inverse() == cf:Inverse()",
       "true | true | true"},
      {"return select('#', cf:PointToWorldSpace()), select('#', cf:VectorToObjectSpace())", "0 | 0"},
      {"local a, b = cf:PointToWorldSpace(Vector3.new(), Vector3.new(1, 0, 0)) return a, typeof(b)",
       "1, 2, 3 | Vector3"},
      {"return cf:PointToObjectSpace(cf:PointToWorldSpace(Vector3.new(1, 2, 3))):FuzzyEq(Vector3.new(1, 2, 3), 1e-5)",
       "true"},
      {"return cf:VectorToObjectSpace(cf:VectorToWorldSpace(Vector3.xAxis)):FuzzyEq(Vector3.xAxis)", "true"},
      {"return cf:ToObjectSpace(cf:ToWorldSpace(cf2)):FuzzyEq(cf2, 1e-5)", "true"},
      {"local a, b = cf:ToWorldSpace(cf2, cf2) return a == b, a == cf * cf2", "true | true"},
      {"return CFrame.new():Lerp(CFrame.new(10, 0, 0), 0.25), CFrame.new():lerp(CFrame.new(10, 0, 0), 2)",
       "2.5, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1 | 20, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1"},
      {"return CFrame.new():Lerp(CFrame.Angles(0, 1, 0), 0.5):FuzzyEq(CFrame.Angles(0, 0.5, 0))", "true"},
      {"return CFrame.new(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12):GetComponents()",
       "1 | 2 | 3 | 4 | 5 | 6 | 7 | 8 | 9 | 10 | 11 | 12"},
      {"return select('#', CFrame.new():components())", "12"},
      {"return CFrame.identity:ToAxisAngle()", "1, 0, 0 | 0"},
      {"local axis, angle = CFrame.fromAxisAngle(Vector3.yAxis, 1):toAxisAngle() "
       "return axis:FuzzyEq(Vector3.yAxis), math.abs(angle - 1) < 1e-6",
       "true | true"},
      {"return CFrame.new():FuzzyEq(CFrame.new(0, 0, 1e-6)), CFrame.new():FuzzyEq(CFrame.new(0, 0, 1e-6), 0), "
       "CFrame.new():FuzzyEq(CFrame.new(0/0, 0, 0))",
       "true | false | false"},
  };
  // Runs the snippets one by one because the setup has to be joined to each; a failure prints the
  // snippet without it.
  for (const Case& c : cases) EXPECT_EQ(eval(std::string(setup) + c.source), c.expected) << c.source;
  // The receiver of a colon call is argument #1, so the second value passed to ToWorldSpace is #3.
  // A dot call passes no receiver, which puts the 5 given to Inverse in place #1. Lerp(5, {}) has
  // two bad arguments and names #3, so the factor is read before the goal.
  const Case errors[] = {
      {"return CFrame.new():ToWorldSpace(CFrame.new(), 5)",
       "invalid argument #3 to 'ToWorldSpace' (CFrame expected, got number)"},
      {"return CFrame.new():PointToWorldSpace(CFrame.new())",
       "invalid argument #2 to 'PointToWorldSpace' (Vector3 expected, got CFrame)"},
      {"return CFrame.new():Lerp(5, {})", "invalid argument #3 to 'Lerp' (number expected, got table)"},
      {"return CFrame.new():Lerp(5, 1)", "invalid argument #2 to 'Lerp' (CFrame expected, got number)"},
      {"return CFrame.new().Inverse(5)", "invalid argument #1 to 'Inverse' (CFrame expected, got number)"},
      {"return CFrame.new():FuzzyEq(Vector3.new())",
       "invalid argument #2 to 'FuzzyEq' (CFrame expected, got Vector3)"},
  };
  EXPECT_ERRORS(errors);
}

TEST_F(CFrameScript, Operators) {
  // Multiplying by a vector treats it as a point, so the position is added: (1, 2, 3) and (1, 0,
  // 0) give (2, 2, 3). Adding or subtracting a vector shifts the position and leaves the rotation
  // alone. A frame holding NaN is unequal even to one built the same way.
  const Case cases[] = {
      {"return CFrame.new(1, 2, 3) * Vector3.new(1, 0, 0)", "2, 2, 3"},
      {"return CFrame.new(1, 2, 3) * CFrame.new(1, 1, 1)", "2, 3, 4, 1, 0, 0, 0, 1, 0, 0, 0, 1"},
      {"return (CFrame.Angles(0, 0, math.pi / 2) * Vector3.new(1, 0, 0)):FuzzyEq(Vector3.yAxis)", "true"},
      {"return CFrame.new(1, 2, 3) + Vector3.new(1, 1, 1), CFrame.new(1, 2, 3) - Vector3.new(1, 1, 1)",
       "2, 3, 4, 1, 0, 0, 0, 1, 0, 0, 0, 1 | 0, 1, 2, 1, 0, 0, 0, 1, 0, 0, 0, 1"},
      {"return CFrame.new(1, 2, 3) == CFrame.new(1, 2, 3), CFrame.new(0/0, 0, 0) == CFrame.new(0/0, 0, 0)",
       "true | false"},
  };
  EXPECT_RESULTS(cases);
  // Lua asks the left operand for its metamethod first, so Vector3 * CFrame ends in the handler of
  // Vector3, which wants a vector as #2. A number has no such handler, so 2 * CFrame reaches the
  // one of CFrame with the operands still in written order, and the number is #1.
  const Case errors[] = {
      {"return Vector3.new() * CFrame.new()", "invalid argument #2 to '__mul' (Vector3 expected, got CFrame)"},
      {"return CFrame.new() * 2", "invalid argument #2 to '__mul' (Vector3 expected, got number)"},
      {"return 2 * CFrame.new()", "invalid argument #1 to '__mul' (CFrame expected, got number)"},
      {"return Vector3.new() + CFrame.new()", "invalid argument #2 to '__add' (Vector3 expected, got CFrame)"},
      {"return CFrame.new() - CFrame.new()", "invalid argument #2 to '__sub' (Vector3 expected, got CFrame)"},
  };
  EXPECT_ERRORS(errors);
  // CFrame handles neither division nor negation, so the error comes from the VM itself and just a
  // part of its wording is checked.
  EXPECT_THAT(fail("return CFrame.new() / 2"), ::testing::HasSubstr("attempt to perform arithmetic"));
  EXPECT_THAT(fail("return -CFrame.new()"), ::testing::HasSubstr("attempt to perform arithmetic"));
}

}  // namespace
}  // namespace vorn::datatypes::test

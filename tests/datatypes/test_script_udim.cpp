// UDim, UDim2 and Rect from scripts.
#include <gmock/gmock.h>

#include "datatypes/script_fixture.h"

namespace vorn::datatypes::test {
namespace {

using UDimScript = ScriptTest;
using UDim2Script = ScriptTest;
using RectScript = ScriptTest;

// Runs one-line scripts and compares what they return, turned into text with " | " between
// results, against the expected string next to each script. Each test first goes through a table
// of scripts that must succeed, then through one of scripts that must fail with a given message.
// The scripts build their own values, so the cases share no state and their order does not matter.
// The error tables also pin which argument is blamed when several are wrong, so changing the order
// in which a binding reads its arguments breaks them.
TEST_F(UDimScript, ConstructorMembersAndArithmetic) {
  // Scale is a 32-bit float, so 0.1 comes back to the script as 0.10000000149011612, while Offset
  // is an integer cut towards zero: 7.9 gives 7 and -7.9 gives -7. Negating a zero scale gives -0,
  // which prints differently but still compares equal to 0.
  const Case cases[] = {
      {"return UDim.new(), UDim.new(0.5), UDim.new(0.5, 10)", "0, 0 | 0.5, 0 | 0.5, 10"},
      {"return UDim.new(0, 7.9).Offset, UDim.new(0, -7.9).Offset, UDim.new(0.1, 0).Scale",
       "7 | -7 | 0.10000000149011612"},
      // Offsets from script numbers saturate; NaN becomes 0.
      {"return UDim.new(0, 1e12).Offset, UDim.new(0, -1e12).Offset, UDim.new(0, 0/0).Offset",
       "2147483647 | -2147483648 | 0"},
      {"return -UDim.new(0, 5), -UDim.new(0, 5) == UDim.new(0, -5)", "-0, -5 | true"},
      {"return UDim.new(1, 2) + UDim.new(3, 4), UDim.new(1, 2) - UDim.new(3, 4)", "4, 6 | -2, -2"},
      // Offset arithmetic saturates instead of overflowing.
      {"return UDim.new(0, 2147483647) + UDim.new(0, 1), UDim.new(0, -2147483648) - UDim.new(0, 1), "
       "-UDim.new(0, -2147483648)",
       "0, 2147483647 | 0, -2147483648 | -0, 2147483647"},
      {"return UDim.new(1, 2) == UDim2.new(1, 2, 0, 0), UDim.new(0/0) == UDim.new(0/0)", "false | false"},
  };
  EXPECT_RESULTS(cases);
  // The argument number is the position of the wrong operand, so 1 - UDim blames #1 and UDim + 1
  // blames #2. Member names are case-sensitive.
  const Case errors[] = {
      {"return UDim.new() + 1", "invalid argument #2 to '__add' (UDim expected, got number)"},
      {"return 1 - UDim.new()", "invalid argument #1 to '__sub' (UDim expected, got number)"},
      {"return UDim.new('x')", "invalid argument #1 to 'new' (number expected, got string)"},
      {"return UDim.new().scale", "scale is not a valid member of UDim"},
      {"return UDim.new():Lerp()", "Lerp is not a valid member of UDim"},
  };
  EXPECT_ERRORS(errors);
  // UDim does not support multiplication, so this message comes from the VM's general arithmetic
  // error and is matched by a part of it.
  EXPECT_THAT(fail("return UDim.new() * 2"), ::testing::HasSubstr("attempt to perform arithmetic"));
}

TEST_F(UDim2Script, ConstructorsMembersAndArithmetic) {
  // Lerp rounds offsets to the nearest integer where fromOffset cuts them: halfway from 0 to 3 is
  // 1.5 and gives 2, but 10.7 gives 10. Alpha is not clamped; with alpha 2 the offset would be
  // -2147483648 + 2 * 4294967295 = 6442450942, which saturates at 2147483647. Negation turns a
  // zero scale into -0, while a zero offset stays 0.
  const Case cases[] = {
      {"return UDim2.new(), UDim2.new(0.5, 10, 1, -4)", "{0, 0}, {0, 0} | {0.5, 10}, {1, -4}"},
      {"return UDim2.new(UDim.new(1, 2), UDim.new(3, 4)) == UDim2.new(1, 2, 3, 4)", "true"},
      {"local u = UDim2.new(1, 2, 3, 4) return u.X, u.Width, u.Y, u.Height, u.Width == u.X",
       "1, 2 | 1, 2 | 3, 4 | 3, 4 | true"},
      {"return UDim2.fromScale(0.5, 1) == UDim2.new(0.5, 0, 1, 0), "
       "UDim2.fromOffset(10.7, 20) == UDim2.new(0, 10, 0, 20), UDim2.fromScale(), UDim2.fromOffset()",
       "true | true | {0, 0}, {0, 0} | {0, 0}, {0, 0}"},
      {"return UDim2.new(0, 0, 0, 0):Lerp(UDim2.new(1, 3, 0, -3), 0.5)", "{0.5, 2}, {0, -2}"},
      {"return UDim2.new(0, -2147483648, 0, 0):Lerp(UDim2.new(0, 2147483647, 0, 0), 2)",
       "{0, 2147483647}, {0, 0}"},
      {"return UDim2.new(1, 2, 3, 4) + UDim2.new(1, 1, 1, 1), UDim2.new(1, 2, 3, 4) - UDim2.new(1, 1, 1, 1), "
       "-UDim2.new(1, 2, 0, 0)",
       "{2, 3}, {4, 5} | {0, 1}, {2, 3} | {-1, -2}, {-0, 0}"},
  };
  EXPECT_RESULTS(cases);
  // A UDim as first argument selects the form with two UDims, hence the missing #2. In the form
  // with four numbers #1 is reported before #4, whereas Lerp reports alpha (#3) before the goal
  // (#2); self counts as #1.
  const Case errors[] = {
      {"return UDim2.new(UDim.new(1, 2))", "missing argument #2 to 'new' (UDim expected)"},
      {"return UDim2.new() + 1", "invalid argument #2 to '__add' (UDim2 expected, got number)"},
      {"return UDim2.new('a', 1, 1, {})", "invalid argument #1 to 'new' (number expected, got string)"},
      {"return UDim2.fromOffset(1, {})", "invalid argument #2 to 'fromOffset' (number expected, got table)"},
      {"return 1 + UDim2.new()", "invalid argument #1 to '__add' (UDim2 expected, got number)"},
      {"return UDim2.new():Lerp(5, {})", "invalid argument #3 to 'Lerp' (number expected, got table)"},
      {"return UDim2.new():Lerp(5, 1)", "invalid argument #2 to 'Lerp' (UDim2 expected, got number)"},
      {"return UDim2.new():lerp(UDim2.new(), 1)", "lerp is not a valid member of UDim2"},
  };
  EXPECT_ERRORS(errors);
}

TEST_F(RectScript, ConstructorsAndMembers) {
  // The corners are kept as given, not sorted, so a Min of 5 and a Max of 0 give a Width of 0 - 5
  // = -5. Comparing with another type is false, not an error.
  const Case cases[] = {
      {"return Rect.new(), Rect.new(0, 0, 10, 20)", "0, 0, 0, 0 | 0, 0, 10, 20"},
      {"local r = Rect.new(Vector2.new(1, 2), Vector2.new(4, 6)) return r.Width, r.Height, r.Min, r.Max",
       "3 | 4 | 1, 2 | 4, 6"},
      {"return Rect.new(5, 5, 0, 0).Width", "-5"},
      {"return Rect.new(1, 2, 3, 4) == Rect.new(1, 2, 3, 4), Rect.new() == Vector2.new()", "true | false"},
  };
  EXPECT_RESULTS(cases);
  // A Vector2 as first argument selects the form with two corners, so a number after it is
  // refused.
  const Case errors[] = {
      {"return Rect.new(Vector2.new(), 5)", "invalid argument #2 to 'new' (Vector2 expected, got number)"},
      // Numbers are read in the order 2, 1, 4, 3.
      {"return Rect.new('a', {}, 'c', {})", "invalid argument #2 to 'new' (number expected, got table)"},
      {"return Rect.new('a', 1, 'c', {})", "invalid argument #1 to 'new' (number expected, got string)"},
      {"return Rect.new(1, 1, 'c', {})", "invalid argument #4 to 'new' (number expected, got table)"},
      {"return Rect.new().Size", "Size is not a valid member of Rect"},
  };
  EXPECT_ERRORS(errors);
}

}  // namespace
}  // namespace vorn::datatypes::test

// Ray, Region3 and TweenInfo from scripts.
#include "datatypes/script_fixture.h"

namespace vorn::datatypes::test {
namespace {

using RayScript = ScriptTest;
using Region3Script = ScriptTest;
using TweenInfoScript = ScriptTest;

TEST_F(RayScript, MembersAndText) {
  // Put in front of each script in both tables, so every row starts with a ray from the origin
  // along -Z. Its length of 10 lets the Unit rows show that the direction is normalized.
  const char* setup = "local ray = Ray.new(Vector3.new(0, 0, 0), Vector3.new(0, 0, -10))\n";
  // The closest point never lies behind the origin: (0, 0, 5) projects to a negative distance and
  // yields the origin, while (1, 0, -3) projects onto (0, 0, -3), one unit away. A zero direction
  // cannot be normalized, so its NaN spreads to every component. Components are single precision,
  // hence 0.33333334 for 1/3, and -0 keeps its sign in the text. Two rays built from the same
  // vectors are unequal because comparison goes by identity.
  const Case cases[] = {
      {"return ray.Origin, ray.Direction, ray.Unit.Direction, ray.Unit.Origin",
       "0, 0, 0 | 0, 0, -10 | 0, 0, -1 | 0, 0, 0"},
      {"return ray:ClosestPoint(Vector3.new(0, 0, 5)), ray:ClosestPoint(Vector3.new(1, 0, -3)), "
       "ray:Distance(Vector3.new(1, 0, -3))",
       "0, 0, 0 | 0, 0, -3 | 1"},
      {"local z = Ray.new(Vector3.new(1, 2, 3), Vector3.new()) return z:ClosestPoint(Vector3.new(4, 5, 6)), "
       "z.Unit.Direction",
       "nan, nan, nan | nan, nan, nan"},
      {"return tostring(Ray.new(Vector3.new(), Vector3.new(0, 0, -1))), tostring(Ray.new(Vector3.new(0.5, 1/3, 2), "
       "Vector3.new(-0, 1e10, 7)))",
       "{0, 0, 0}, {0, 0, -1} | {0.5, 0.33333334, 2}, {-0, 1e+10, 7}"},
      {"local a, b = Vector3.new(), Vector3.new(1, 0, 0) return Ray.new(a, b) == Ray.new(a, b), ray == ray",
       "false | true"},
  };
  // Streaming the source names the failing row, which the loop alone would not show.
  for (const Case& c : cases) EXPECT_EQ(eval(std::string(setup) + c.source), c.expected) << c.source;
  // The Distance row passes a valid point, so the check gets as far as self and reports argument
  // #1. Member names are case sensitive, so origin is refused although Origin exists.
  const Case errors[] = {
      {"return Ray.new(5, {})", "invalid argument #1 to 'new' (Vector3 expected, got number)"},
      {"return Ray.new(Vector3.new())", "missing argument #2 to 'new' (Vector3 expected)"},
      // The point is checked before self.
      {"return ray.ClosestPoint(5, 5)", "invalid argument #2 to 'ClosestPoint' (Vector3 expected, got number)"},
      {"return ray.Distance(5, Vector3.new())", "invalid argument #1 to 'Distance' (Ray expected, got number)"},
      {"return ray.origin", "origin is not a valid member of Ray"},
  };
  for (const Case& c : errors) EXPECT_EQ(fail(std::string(setup) + c.source), c.expected) << c.source;
}

TEST_F(Region3Script, MembersAndGrid) {
  // The corners are not reordered: from (2, 2, 2) to (0, 0, 0) the size is max minus min, -2,
  // around the centre 1. Arguments that are not vectors give an empty region instead of an error.
  // ExpandToGrid(4) rounds the lower corner down and the upper one up to multiples of 4: x from
  // -1..1 becomes -4..4, while y from 0.5..1.5 and z from 3..3.5 both become 0..4. That makes the
  // size 8, 4, 4 and the centre 0, 2, 2. A grid of 0 ends in NaN.
  const Case cases[] = {
      {"local r = Region3.new() return r.Size, r.CFrame", "0, 0, 0 | 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1"},
      {"local r = Region3.new(Vector3.new(2, 2, 2), Vector3.new(0, 0, 0)) return r.Size, r.CFrame.Position",
       "-2, -2, -2 | 1, 1, 1"},
      {"local r = Region3.new(5, 'x') return r.Size", "0, 0, 0"},
      {"local r = Region3.new(Vector3.new(-1, 0.5, 3), Vector3.new(1, 1.5, 3.5)):ExpandToGrid(4) "
       "return r.CFrame.Position, r.Size",
       "0, 2, 2 | 8, 4, 4"},
      {"return Region3.new(Vector3.new(1, 1, 1), Vector3.new(2, 2, 2)):ExpandToGrid(0).Size", "nan, nan, nan"},
      {"return tostring(Region3.new()):match('^Region3: 0x%x+$') ~= nil, Region3.new() == Region3.new()",
       "true | false"},
  };
  EXPECT_RESULTS(cases);
  // Unlike the constructor, ExpandToGrid insists on a number and names the argument.
  const Case errors[] = {
      {"return Region3.new():ExpandToGrid()", "missing argument #2 to 'ExpandToGrid' (number expected)"},
      {"return Region3.new():ExpandToGrid('a')", "invalid argument #2 to 'ExpandToGrid' (number expected, got string)"},
      {"return Region3.new().Min", "Min is not a valid member of Region3"},
  };
  EXPECT_ERRORS(errors);
}

TEST_F(TweenInfoScript, ArgumentsPropertiesAndText) {
  // Missing or nil arguments take the defaults shown in the first row. Style and direction can be
  // given as an enum item, a name or a number. Reverses follows Lua truthiness, so both 'yes' and
  // 0 turn it on. RepeatCount drops its fraction, 2.9 becoming 2, and 1e12 is held at 2147483647.
  // A negative time and an infinite delay are accepted unchanged.
  const Case cases[] = {
      {"local t = TweenInfo.new() return t, t.Time, t.EasingStyle == Enum.EasingStyle.Quad, "
       "t.EasingDirection == Enum.EasingDirection.Out, t.RepeatCount, t.Reverses, t.DelayTime",
       "Time:1 DelayTime:0 RepeatCount:0 Reverses:False EasingDirection:Out EasingStyle:Quad | 1 | true | true | "
       "0 | false | 0"},
      {"local t = TweenInfo.new(2, Enum.EasingStyle.Linear, nil, -1, 'yes') return t",
       "Time:2 DelayTime:0 RepeatCount:-1 Reverses:True EasingDirection:Out EasingStyle:Linear"},
      {"return TweenInfo.new(0.5, 'Sine', 'InOut', 2.9, false, 0.25)",
       "Time:0.5 DelayTime:0.25 RepeatCount:2 Reverses:False EasingDirection:InOut EasingStyle:Sine"},
      {"return TweenInfo.new(-1, 0, 1, 1e12, 0, math.huge)",
       "Time:-1 DelayTime:inf RepeatCount:2147483647 Reverses:True EasingDirection:Out EasingStyle:Linear"},
      {"local t = TweenInfo.new(1, 'Sine') return t.EasingStyle == Enum.EasingStyle.Sine, t == TweenInfo.new(1, 'Sine')",
       "true | false"},
  };
  EXPECT_RESULTS(cases);
  // An item of another enum is refused for the direction, even though a plain number is accepted
  // there.
  const Case errors[] = {
      {"return TweenInfo.new(1, 'Bogus')", "Invalid value for enum EasingStyle"},
      {"return TweenInfo.new(1, nil, Enum.EasingStyle.Sine)", "Invalid value for enum EasingDirection"},
      {"return TweenInfo.new('x')", "invalid argument #1 to 'new' (number expected, got string)"},
      {"return TweenInfo.new(1, nil, nil, {})", "invalid argument #4 to 'new' (number expected, got table)"},
      {"return TweenInfo.new().time", "time is not a valid member of TweenInfo"},
  };
  EXPECT_ERRORS(errors);
}

}  // namespace
}  // namespace vorn::datatypes::test

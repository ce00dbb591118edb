// Color3, BrickColor and PhysicalProperties from scripts.
#include "datatypes/script_fixture.h"

namespace vorn::datatypes::test {
namespace {

using Color3Script = ScriptTest;
using BrickColorScript = ScriptTest;
using PhysicalPropertiesScript = ScriptTest;

// Channels are stored as floats and may lie outside 0 to 1. Reading one widens it to a double, so
// 0.1 comes back as 0.10000000149011612, whereas the text of a whole color uses the short float
// form, as in 0.5019608 for 128/255.
TEST_F(Color3Script, ConstructorsAndMembers) {
  // Missing channels are 0, and fromRGB divides by 255 without clamping, so 510 becomes 2. Hue
  // wraps around: 1.25 and -0.75 both mean 0.25, while a NaN or infinite hue leaves NaN in green.
  // ToHex does clamp: 2 gives ff, -1 gives 00, NaN gives 00, and 0.5 becomes 127.5 and rounds up
  // to 80. Lerp goes past its ends: with factor 2, red runs from 1 through 0 to -1. Comparing with
  // another type is false, not an error.
  const Case cases[] = {
      {"return Color3.new(), Color3.fromRGB(), Color3.new(1)", "0, 0, 0 | 0, 0, 0 | 1, 0, 0"},
      {"return Color3.new(2, -1, 0.5), Color3.fromRGB(510, 0, 255)", "2, -1, 0.5 | 2, 0, 1"},
      {"return Color3.new(0.1, 0, 0).R", "0.10000000149011612"},
      {"local c = Color3.new(0.25, 0.5, 0.75) return c.R, c.r, c.G, c.g, c.B, c.b",
       "0.25 | 0.25 | 0.5 | 0.5 | 0.75 | 0.75"},
      {"return Color3.fromHex('#FFF'), Color3.fromHex('fff'), Color3.fromHex('ffffff'), Color3.fromHex('ff0080')",
       "1, 1, 1 | 1, 1, 1 | 1, 1, 1 | 1, 0, 0.5019608"},
      {"return Color3.fromHSV(1.25, 1, 1) == Color3.fromHSV(0.25, 1, 1), "
       "Color3.fromHSV(-0.75, 1, 1) == Color3.fromHSV(0.25, 1, 1), Color3.fromHSV(0, 1, 1)",
       "true | true | 1, 0, 0"},
      {"return Color3.fromHSV(0/0, 1, 1), Color3.fromHSV(math.huge, 1, 1)", "1, nan, 0 | 1, nan, 0"},
      {"return Color3.new(0.5, 0.5, 0.5):ToHSV()", "0 | 0 | 0.5"},
      {"return Color3.toHSV(Color3.new(0, 0, 0))", "0 | 0 | 0"},
      {"return Color3.new(0, 0, 1):ToHSV()", "0.6666666865348816 | 1 | 1"},
      {"return Color3.new(1, 0, 0):ToHex(), Color3.new(2, -1, 0.5):ToHex(), Color3.new(0/0, 1, 0):ToHex()",
       "ff0000 | ff0080 | 00ff00"},
      {"return Color3.new(1, 0, 0):Lerp(Color3.new(0, 0, 1), 2), Color3.new(1, 0, 0):lerp(Color3.new(0, 0, 1), 0.5)",
       "-1, 0, 2 | 0.5, 0, 0.5"},
      // The text ends at its first zero byte.
      {"return Color3.fromHex('fff\\0abc')", "1, 1, 1"},
      {"return Color3.new(1, 0.5, 0), Color3.new(1, 0, 0) == Color3.new(1, 0, 0), "
       "Color3.new() == BrickColor.new(), Color3.new() == 0",
       "1, 0.5, 0 | true | false | false"},
  };
  EXPECT_RESULTS(cases);
  // fromHex takes one optional '#' and then three or six hex digits; other lengths and characters
  // share one message. The constructors read their channels last to first, so two bad arguments
  // blame #3. Member names match as a whole, so neither Red nor RR passes for R.
  const Case errors[] = {
      {"return Color3.fromHex('##fff')", "Unable to convert characters to hex value"},
      {"return Color3.fromHex('ffff')", "Unable to convert characters to hex value"},
      {"return Color3.fromHex('')", "Unable to convert characters to hex value"},
      {"return Color3.fromHex('gg0000')", "Unable to convert characters to hex value"},
      {"return Color3.fromHex()", "missing argument #1 to 'fromHex' (string expected)"},
      {"return Color3.fromHSV({}, 1, {})", "invalid argument #3 to 'fromHSV' (number expected, got table)"},
      {"return Color3.new({}, 1, {})", "invalid argument #3 to 'new' (number expected, got table)"},
      {"return Color3.fromRGB({}, 1, {})", "invalid argument #3 to 'fromRGB' (number expected, got table)"},
      {"return Color3.new().Red", "Red is not a valid member of Color3"},
      {"return Color3.new().RR", "RR is not a valid member of Color3"},
      {"return Color3.new():Lerp(5, {})", "invalid argument #3 to 'Lerp' (number expected, got table)"},
      {"return Color3.new():Lerp(5, 1)", "invalid argument #2 to 'Lerp' (Color3 expected, got number)"},
      {"return Color3.toHSV(5)", "invalid argument #1 to 'toHSV' (Color3 expected, got number)"},
  };
  EXPECT_ERRORS(errors);
}

TEST_F(BrickColorScript, ConstructorsAndMembers) {
  // A lookup that fails gives number 194, Medium stone grey, and not an error. Names are
  // case-sensitive, so 'white' fails, and '21' is looked up as a name, not converted. Numbers lose
  // their fraction: 21.9 is 21. Two arguments still mean a number, so new(1, 0) is entry 1, while
  // three are color channels matched against the palette, where (1, 0, 0) finds Really red. The
  // palette is indexed from 0 to 207. The channels of Red() are 196, 40 and 28 over 255.
  const Case cases[] = {
      {"return BrickColor.new('White').Number, BrickColor.new('white').Number", "1 | 194"},
      {"return BrickColor.new('Gold').Number, BrickColor.new('Deep orange').Number", "127 | 1005"},
      {"return BrickColor.new(21.9).Name, BrickColor.new(999999).Name, BrickColor.new(0/0).Number, "
       "BrickColor.new(1e300).Number",
       "Bright red | Medium stone grey | 194 | 194"},
      {"return BrickColor.new().Number, BrickColor.new(nil).Number, BrickColor.new(true).Number, "
       "BrickColor.new('21').Number",
       "194 | 194 | 194 | 194"},
      {"return BrickColor.new(1, 0).Number, BrickColor.new(BrickColor.Red()).Number", "1 | 194"},
      {"return BrickColor.new(1, 0, 0) == BrickColor.new(Color3.new(1, 0, 0)), "
       "BrickColor.new(Color3.new(1, 0, 0), 'ignored').Name",
       "true | Really red"},
      // A NaN channel matches nothing and gives the first palette entry.
      {"return BrickColor.new(0/0, 0, 0).Number, BrickColor.new(Color3.new(0, 0/0, 0)).Number", "1 | 1"},
      {"return BrickColor.palette(0).Number, BrickColor.palette(0).Name, BrickColor.palette(207).Number",
       "1 | White | 1032"},
      {"return BrickColor.White().Number, BrickColor.Red().Number, BrickColor.Blue().Number, "
       "BrickColor.Yellow().Number, BrickColor.Black().Number, BrickColor.Green().Number, "
       "BrickColor.Gray().Number, BrickColor.DarkGray().Number",
       "1 | 21 | 23 | 24 | 26 | 28 | 194 | 199"},
      {"return BrickColor.Gray() == BrickColor.new(194), BrickColor.Red() == BrickColor.Blue(), "
       "BrickColor.Red() == Color3.new()",
       "true | false | false"},
      {"local b = BrickColor.Red() return b.r, b.g, b.b, b.Color, b",
       "0.7686274647712708 | 0.1568627506494522 | 0.10980392247438431 | 0.76862746, 0.15686275, 0.10980392 | "
       "Bright red"},
      {"local n = BrickColor.random().Number for i = 1, 50 do "
       "local b = BrickColor.random() if b.Name == nil then return 'bad' end end return 'ok'",
       "ok"},
  };
  EXPECT_RESULTS(cases);
  // Unlike the constructor, palette has no fallback: index 208 and index -1 are errors, and so is
  // a string. The three-channel form reads last to first, as in Color3. The channels exist in
  // lower case only, so R fails here although Color3 accepts it.
  const Case errors[] = {
      {"return BrickColor.palette(208)", "palette index out of range"},
      {"return BrickColor.palette(-1)", "palette index out of range"},
      {"return BrickColor.palette('x')", "invalid argument #1 to 'palette' (number expected, got string)"},
      {"return BrickColor.new({}, 1, {})", "invalid argument #3 to 'new' (number expected, got table)"},
      {"return BrickColor.Red().R", "R is not a valid member of BrickColor"},
      {"return BrickColor.Red():Lerp()", "Lerp is not a valid member of BrickColor"},
  };
  EXPECT_ERRORS(errors);
}

TEST_F(PhysicalPropertiesScript, ConstructorsAndMembers) {
  // The two weights default to 1 when left out. An enum item selects the values of its material;
  // Basalt and even an item of another enum give the same 0.7, 0.3, 0.5 as Plastic. Equality
  // compares the numbers, so a NaN density makes two equal-looking values differ.
  const Case cases[] = {
      {"return PhysicalProperties.new(0.7, 0.3, 0.5)", "0.7, 0.3, 0.5, 1, 1"},
      {"return PhysicalProperties.new(1, 2, 3, 4, 5)", "1, 2, 3, 4, 5"},
      {"return PhysicalProperties.new(Enum.Material.Plastic) == PhysicalProperties.new(0.7, 0.3, 0.5)", "true"},
      {"return PhysicalProperties.new(Enum.Material.Ice)", "0.919, 0.02, 0.15, 1, 1"},
      {"return PhysicalProperties.new(Enum.Material.Basalt), PhysicalProperties.new(Enum.NormalId.Top)",
       "0.7, 0.3, 0.5, 1, 1 | 0.7, 0.3, 0.5, 1, 1"},
      {"local p = PhysicalProperties.new(1, 2, 3, 4, 5) "
       "return p.Density, p.Friction, p.Elasticity, p.FrictionWeight, p.ElasticityWeight",
       "1 | 2 | 3 | 4 | 5"},
      {"return PhysicalProperties.new(0/0, 1, 1) == PhysicalProperties.new(0/0, 1, 1), "
       "PhysicalProperties.new(1, 1, 1) == Color3.new()",
       "false | false"},
  };
  EXPECT_RESULTS(cases);
  // The order is the reverse of Color3: new('a', {}, {}) blames #1, and a bad weight is reported
  // at #4 before #5 is looked at. A string is not taken as a material name; it is a failed number.
  // With two arguments the third is missing, since only the weights are optional.
  const Case errors[] = {
      {"return PhysicalProperties.new(1, 2)", "missing argument #3 to 'new' (number expected)"},
      // Read first to last.
      {"return PhysicalProperties.new('a', {}, {})", "invalid argument #1 to 'new' (number expected, got string)"},
      {"return PhysicalProperties.new(1, 2, 3, {}, 'x')", "invalid argument #4 to 'new' (number expected, got table)"},
      {"return PhysicalProperties.new('Plastic')", "invalid argument #1 to 'new' (number expected, got string)"},
      {"return PhysicalProperties.new(1, 2, 3).density", "density is not a valid member of PhysicalProperties"},
  };
  EXPECT_ERRORS(errors);
}

}  // namespace
}  // namespace vorn::datatypes::test

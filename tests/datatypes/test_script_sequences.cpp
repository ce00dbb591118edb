// NumberRange, NumberSequence, ColorSequence and their keypoints from scripts.
#include "datatypes/script_fixture.h"

namespace vorn::datatypes::test {
namespace {

using NumberRangeScript = ScriptTest;
using NumberSequenceScript = ScriptTest;
using ColorSequenceScript = ScriptTest;

// Lists the keypoints of the sequence `s` as "t:v:e" (NumberSequence) text.
const char* kDump =
    "local function dump(s) local out = {} for _, k in ipairs(s.Keypoints) do "
    "out[#out + 1] = k.Time .. ':' .. k.Value .. ':' .. k.Envelope end return table.concat(out, ' ') end\n"
    "local function kp(t, v, e) return NumberSequenceKeypoint.new(t, v, e) end\n";

TEST_F(NumberRangeScript, ConstructorMembersAndText) {
  // With one number, or nil as the second, both ends are equal. The ends are stored in single
  // precision, so 0.1 reads back as 0.10000000149011612. The text ends in a space of its own,
  // which is why two spaces come before the separator in the expected strings. A NaN end gets
  // through the order check.
  const Case cases[] = {
      {"local r = NumberRange.new(5) return r.Min, r.Max", "5 | 5"},
      {"local r = NumberRange.new(5, nil) return r.Min, r.Max", "5 | 5"},
      {"return NumberRange.new(0.1).Min", "0.10000000149011612"},
      {"return NumberRange.new(0.5, 10), NumberRange.new(1, 2)", "0.5 10  | 1 2 "},
      {"return NumberRange.new(3, 3), NumberRange.new(0/0, 1)", "3 3  | nan 1 "},
      {"return NumberRange.new(1, 2) == NumberRange.new(1, 2), NumberRange.new(1, 2) == NumberRange.new(1, 3)",
       "true | false"},
  };
  EXPECT_RESULTS(cases);
  // Equal ends are allowed, as the table above shows, so only a minimum above the maximum counts
  // as an invalid range.
  const Case errors[] = {
      {"return NumberRange.new(2, 1)", "NumberRange: invalid range"},
      {"return NumberRange.new()", "missing argument #1 to 'new' (number expected)"},
      {"return NumberRange.new(1, 'x')", "invalid argument #2 to 'new' (number expected, got string)"},
      {"return NumberRange.new(1).min", "min is not a valid member of NumberRange"},
  };
  EXPECT_ERRORS(errors);
}

TEST_F(NumberSequenceScript, ConstructorsAndKeypoints) {
  // A single number becomes two keypoints, at time 0 and time 1, and a second number sets the
  // value at the end. Neighbours may share a time, as the two at 0.5 do. A lone keypoint accepts
  // time 2, because times are checked only when a sequence is built, and a negative envelope
  // passes both. Keypoints returns a new table on each read, so clearing t[1] leaves the sequence
  // at 2 entries. Equality compares keypoints and not the curve, so an extra point on a constant
  // line makes a difference, and NaN never equals itself.
  const Case cases[] = {
      {"return dump(NumberSequence.new(3))", "0:3:0 1:3:0"},
      {"return dump(NumberSequence.new(1, 2)), dump(NumberSequence.new(1, nil))", "0:1:0 1:2:0 | 0:1:0 1:1:0"},
      {"return dump(NumberSequence.new({kp(0, 1), kp(0.5, 2, 0.25), kp(0.5, 3), kp(1, 4)}))",
       "0:1:0 0.5:2:0.25 0.5:3:0 1:4:0"},
      {"local k = NumberSequenceKeypoint.new(2, 1, -5) return k.Time, k.Value, k.Envelope", "2 | 1 | -5"},
      {"return dump(NumberSequence.new({kp(0, 1, -5), kp(1, 2)}))", "0:1:-5 1:2:0"},
      {"local s = NumberSequence.new(1) local t = s.Keypoints t[1] = nil "
       "return #NumberSequence.new(1).Keypoints, #s.Keypoints, s.Keypoints ~= s.Keypoints",
       "2 | 2 | true"},
      {"return NumberSequence.new({kp(0, 1), kp(1, 2)}) == NumberSequence.new(1, 2), "
       "NumberSequence.new(1) == NumberSequence.new({kp(0, 1), kp(0.5, 1), kp(1, 1)}), "
       "NumberSequence.new(1) == ColorSequence.new(Color3.new())",
       "true | false | false"},
      {"return kp(0, 1) == kp(0, 1), kp(0, 1) == kp(0, 1, 1), kp(0/0, 1) == kp(0/0, 1)", "true | false | false"},
      // No __tostring: the script layer's default text for a userdata, named by its __type.
      {"return tostring(NumberSequence.new(1)):match('^NumberSequence: 0x%x+$') ~= nil, "
       "tostring(kp(0, 1)):match('^NumberSequenceKeypoint: 0x%x+$') ~= nil",
       "true | true"},
  };
  // The helpers in kDump are local to a script, so each row needs them in front of its own source.
  for (const Case& c : cases) EXPECT_EQ(eval(std::string(kDump) + c.source), c.expected) << c.source;

  // Several rows break more than one rule, which pins down the order of the checks. {5} reports
  // the wrong element type and not the short length, so elements are read before they are counted.
  // The list starting at 0.1 that also runs backwards reports the message about the first time,
  // which therefore wins over the plain ordering one. The last keypoint's time is reported for a
  // list that is otherwise in order. The #-1 is a stack index counted from the top, not a position
  // in the script's argument list.
  const Case errors[] = {
      {"return NumberSequence.new({})", "NumberSequence: requires at least 2 keypoints"},
      {"return NumberSequence.new({kp(0, 1)})", "NumberSequence: requires at least 2 keypoints"},
      {"return NumberSequence.new({kp(0.1, 1), kp(0.9, 1), kp(0.5, 1), kp(1, 1)})",
       "NumberSequence: all keypoints must be ordered by time, first keypoint must have time 0"},
      {"return NumberSequence.new({kp(0, 1), kp(0.5, 1), kp(0.9, 1)})",
       "NumberSequence: last keypoint must have time 1"},
      {"return NumberSequence.new({kp(0, 1), kp(0.6, 1), kp(0.4, 1), kp(1, 1)})",
       "NumberSequence: all keypoints must be ordered by time"},
      {"return NumberSequence.new({kp(2, 1), kp(1, 1)})",
       "NumberSequence: all keypoints must be ordered by time, first keypoint must have time 0"},
      {"return NumberSequence.new({kp(0, 1), 5, kp(1, 1)})",
       "invalid argument #-1 to 'new' (NumberSequenceKeypoint expected, got number)"},
      {"return NumberSequence.new({5})",
       "invalid argument #-1 to 'new' (NumberSequenceKeypoint expected, got number)"},
      {"return NumberSequence.new({ColorSequenceKeypoint.new(0, Color3.new())})",
       "invalid argument #-1 to 'new' (NumberSequenceKeypoint expected, got ColorSequenceKeypoint)"},
      {"return NumberSequence.new()", "missing argument #1 to 'new' (number expected)"},
      {"return NumberSequenceKeypoint.new(0)", "missing argument #2 to 'new' (number expected)"},
      {"return NumberSequenceKeypoint.new('a', {})", "invalid argument #1 to 'new' (number expected, got string)"},
      {"return NumberSequence.new(1).keypoints", "keypoints is not a valid member of NumberSequence"},
  };
  for (const Case& c : errors) EXPECT_EQ(fail(std::string(kDump) + c.source), c.expected) << c.source;
}

// Refused tables free the keypoints gathered so far and sequences free theirs when
// collected; the sanitizer's leak check at exit sees any that stay behind.
TEST_F(NumberSequenceScript, RefusedAndCollectedSequencesLeaveNothingBehind) {
  // Each of the 300 rounds has three constructions that must fail, which gives 900. The bad list
  // fails at entry 201, after 200 valid keypoints have been read. The unordered list has only
  // valid elements but drops from time 0.9 back to 0 after entry 100. The big list is valid, its
  // times running from 0/199 to 199/199, and its sequence becomes garbage at once, so the
  // successful path is covered too.
  EXPECT_EQ(eval(std::string(kDump) +
                 "local big = {} for i = 1, 200 do big[i] = kp((i - 1) / 199, i) end\n"
                 "local bad = {} for i = 1, 200 do bad[i] = kp(0, i) end bad[201] = 5\n"
                 "local unordered = {} for i = 1, 200 do unordered[i] = kp(0, i) end "
                 "unordered[201] = kp(1, 0) unordered[100] = kp(0.9, 0)\n"
                 "local failures = 0\n"
                 "for i = 1, 300 do\n"
                 "  if not pcall(NumberSequence.new, bad) then failures += 1 end\n"
                 "  if not pcall(NumberSequence.new, unordered) then failures += 1 end\n"
                 "  if not pcall(ColorSequence.new, {ColorSequenceKeypoint.new(0, Color3.new()), 1}) then failures += 1 end\n"
                 "  local s = NumberSequence.new(big)\n"
                 "end\n"
                 "return failures"),
            "900");
  // A full collection frees the sequences that are still waiting, while the state is open.
  lua_gc(L, LUA_GCCOLLECT, 0);
}

TEST_F(ColorSequenceScript, ConstructorsAndKeypoints) {
  // Shared by both tables below. This dump prints time@colour and has no envelope part, as colour
  // keypoints carry none.
  const char* setup =
      "local red, blue = Color3.new(1, 0, 0), Color3.new(0, 0, 1)\n"
      "local function ck(t, c) return ColorSequenceKeypoint.new(t, c) end\n"
      "local function dump(s) local out = {} for _, k in ipairs(s.Keypoints) do "
      "out[#out + 1] = k.Time .. '@' .. tostring(k.Value) end return table.concat(out, ' ') end\n";
  // Colours follow the same pattern as numbers: one colour fills both ends and two set the start
  // and the end. Equality compares times and colours by value, so the two-colour form equals the
  // explicit list of keypoints at 0 and 1, and two separately built keypoints match.
  const Case cases[] = {
      {"return dump(ColorSequence.new(red))", "0@1, 0, 0 1@1, 0, 0"},
      {"return dump(ColorSequence.new(red, blue))", "0@1, 0, 0 1@0, 0, 1"},
      {"return dump(ColorSequence.new({ck(0, red), ck(0.5, blue), ck(1, red)}))",
       "0@1, 0, 0 0.5@0, 0, 1 1@1, 0, 0"},
      {"local k = ck(0.25, red) return k.Time, k.Value, typeof(k.Value)", "0.25 | 1, 0, 0 | Color3"},
      {"return ColorSequence.new(red, blue) == ColorSequence.new({ck(0, red), ck(1, blue)}), "
       "ColorSequence.new(red) == ColorSequence.new(blue), ck(0, red) == ck(0, red)",
       "true | false | true"},
  };
  for (const Case& c : cases) EXPECT_EQ(eval(std::string(setup) + c.source), c.expected) << c.source;
  // The checks are those of NumberSequence, but the messages carry this type's name. A number
  // keypoint in the list is refused by type, although its time of 1 would fit. A single value that
  // is not a colour is reported as argument #1, whereas a wrong element inside a table is reported
  // as #-1.
  const Case errors[] = {
      {"return ColorSequence.new(red, 5)", "invalid argument #2 to 'new' (Color3 expected, got number)"},
      {"return ColorSequence.new(5)", "invalid argument #1 to 'new' (Color3 expected, got number)"},
      {"return ColorSequence.new({ck(0, red)})", "ColorSequence: requires at least 2 keypoints"},
      {"return ColorSequence.new({ck(0, red), ck(0.5, red)})", "ColorSequence: last keypoint must have time 1"},
      {"return ColorSequence.new({ck(0, red), NumberSequenceKeypoint.new(1, 1)})",
       "invalid argument #-1 to 'new' (ColorSequenceKeypoint expected, got NumberSequenceKeypoint)"},
      {"return ColorSequenceKeypoint.new(0, 5)", "invalid argument #2 to 'new' (Color3 expected, got number)"},
      {"return ck(0, red).Envelope", "Envelope is not a valid member of ColorSequenceKeypoint"},
  };
  for (const Case& c : errors) EXPECT_EQ(fail(std::string(setup) + c.source), c.expected) << c.source;
}

}  // namespace
}  // namespace vorn::datatypes::test

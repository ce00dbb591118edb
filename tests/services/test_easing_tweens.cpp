// Easing curves and tweens stepped frame by frame.
#include "lua/support/runtime_fixture.h"

#include <cmath>
#include <limits>
#include <string>

#include "object/class_registry.h"
#include "services/easing.h"
#include "services/tween.h"
#include "vuvu/vuvu.h"

namespace vorn::lua::test {

namespace {

using TweenTest = RuntimeFixture;

// One sample of a curve: ease(alpha, style, direction) must give expected. The tolerance also
// picks the comparison, so rows that list all their digits can demand equality while six-decimal
// rows allow an absolute difference.
struct EaseRow {
  const char* style;
  const char* direction;
  double alpha;
  double expected;
  double tolerance;  // 0: exact
};

constexpr double e6 = 1e-6;  // the listed values carry six decimals

// The rows tie the directions together. Out is 1 - In(1 - a), and InOut is two half-size copies:
// Quad In at 0.5 is 0.25, so Quad InOut is 0.25 / 2 = 0.125 at 0.25 and 1 - 0.125 = 0.875 at 0.75.
// Exponential In is 2^(10(a - 1)) except at 0, where it must be exactly 0; the 1e-12 row shows the
// jump to 2^-10. An unknown or wrongly cased style falls back to linear, a misspelt direction to
// InOut, and a NaN alpha gives 1.
constexpr EaseRow easeTable[] = {
    // "In" at 0.5.
    {"Linear", "In", 0.5, 0.5, 0}, {"Quad", "In", 0.5, 0.25, 0}, {"Cubic", "In", 0.5, 0.125, 0},
    {"Quart", "In", 0.5, 0.0625, 0}, {"Quint", "In", 0.5, 0.03125, 0},
    {"Sine", "In", 0.5, 0.292893, e6}, {"Exponential", "In", 0.5, 0.03125, 0},
    {"Circular", "In", 0.5, 0.133975, e6}, {"Back", "In", 0.5, -0.087698, e6},
    {"Elastic", "In", 0.5, -0.022097, e6}, {"Bounce", "In", 0.5, 0.234375, 0},
    // "Out" at 0.5.
    {"Quad", "Out", 0.5, 0.75, 0}, {"Back", "Out", 0.5, 1.087697, e6},
    {"Elastic", "Out", 0.5, 1.022097, e6}, {"Bounce", "Out", 0.5, 0.765625, 0},
    // "InOut" at 0.25 and 0.5.
    {"Quad", "InOut", 0.25, 0.125, 0}, {"Sine", "InOut", 0.25, 0.146447, e6},
    {"Back", "InOut", 0.25, -0.043849, e6}, {"Bounce", "InOut", 0.25, 0.117188, e6},
    {"Quad", "InOut", 0.5, 0.5, 0}, {"Sine", "InOut", 0.5, 0.5, 0}, {"Elastic", "InOut", 0.5, 0.5, 0},
    {"Bounce", "InOut", 0.5, 0.5, 0}, {"Circular", "InOut", 0.5, 0.5, 0},
    {"Back", "InOut", 0.5, 0.5000000000000001, 0},
    {"Quad", "InOut", 0.75, 0.875, 0}, {"Cubic", "Out", 0.75, 0.984375, 0},
    {"Linear", "Out", 0.25, 0.25, 0}, {"Quart", "In", 0.25, 0.00390625, 0},
    // Ends.
    {"Exponential", "In", 0, 0, 0}, {"Exponential", "In", 1e-12, 0.0009765625, 1e-12},
    {"Exponential", "Out", 1, 1, 0}, {"Back", "In", 1, 0.9999999999999998, 0},
    {"Sine", "In", 1, 0.9999999999999999, 0}, {"Elastic", "In", 1, 1, 0},
    {"Elastic", "In", 0, 0, 0}, {"Back", "Out", 0, 2.220446049250313e-16, 1e-30},
    {"Sine", "Out", 0, 1.1102230246251565e-16, 1e-30}, {"Bounce", "In", 0, 0, 0},
    {"Bounce", "In", 1, 1, 0}, {"Quint", "Out", 1, 1, 0}, {"Circular", "In", 1, 1, 0},
    // Clamping, unknown names and misspelt directions.
    {"Quad", "Out", -1, 0, 0}, {"Quad", "In", 2, 1, 0},
    {"Quad", "In", std::numeric_limits<double>::quiet_NaN(), 1, 0},
    {"quad", "In", 0.5, 0.5, 0}, {"Bezier", "Out", 0.3, 0.3, 1e-16}, {"Spring", "InOut", 0.7, 0.7, 1e-16},
    {"Quad", "inout", 0.25, 0.125, 0}, {"Quad", "Outt", 0.25, 0.125, 0}, {"Quad", "", 0.75, 0.875, 0},
};

}  // namespace

TEST(Easing, EveryStyleAndDirectionAtTheListedPoints) {
  for (const EaseRow& row : easeTable) {
    // Rows share the same assertions, so the trace is what tells which row failed.
    SCOPED_TRACE(std::string(row.style) + " " + row.direction + " " + std::to_string(row.alpha));
    const double got = ease(row.alpha, row.style, row.direction);
    // EXPECT_EQ compares doubles with ==, so a change in the order of the arithmetic that moves
    // the last bit fails these rows, for instance 0.9999999999999998 for Back In at 1.
    if (row.tolerance == 0) {
      EXPECT_EQ(got, row.expected);
    } else {
      EXPECT_NEAR(got, row.expected, row.tolerance);
    }
  }
  // Every style stays finite across the range and hits the ends where it should.
  for (const char* style : {"Linear", "Sine", "Back", "Quad", "Quart", "Quint", "Bounce",
                            "Elastic", "Exponential", "Circular", "Cubic"}) {
    for (const char* dir : {"In", "Out", "InOut"}) {
      // 0.125 is a power of two, so the sum has no rounding error and the loop reaches exactly 1.0
      // on its ninth sample; a step like 0.1 could miss the end.
      for (double a = 0; a <= 1.0; a += 0.125) EXPECT_TRUE(std::isfinite(ease(a, style, dir)));
    }
  }
  // Clamping belongs to ease: the table expects 1 for Quad In at alpha 2, while the bare curve
  // gives 2 * 2 = 4.
  EXPECT_EQ(easingCurve("Quad", 2), 4) << "the curve itself does not clamp";
}

// GetValue takes a style or direction as an enum item, a name or a number, and the three calls for
// Quad Out at 0.5 must agree on 0.75. Unlike ease, it raises an error for an unknown name instead
// of falling back to linear. An item of the wrong enum gets the same kind of error.
TEST_F(TweenTest, GetValueTakesItemsValuesAndNames) {
  ASSERT_EQ(run(std::string(errHelper) + R"(
    local ts = game:GetService("TweenService")
    record(ts:GetValue(0.5, Enum.EasingStyle.Quad, Enum.EasingDirection.Out), ts:GetValue(0.5, "Quad", "Out"),
           ts:GetValue(0.5, 3, 1))
    record(string.format("%.17g", ts:GetValue(0.5, "Back", "InOut")))
    record(err(function() return ts:GetValue(0.5, "Quadd", "Out") end))
    record(err(function() return ts:GetValue(0.5, "Quad", Enum.EasingStyle.Quad) end))
    record(err(function() return ts:GetValue("x", "Quad", "Out") end))
    record(err(function() return ts.GetValue(nil, 0.5, "Quad", "Out") end))
  )"), 0);
  // Values of one record call are joined by a space and separate calls by a bar. Argument numbers
  // count self as #1, so a bad alpha is reported as #2. The 17 digits of 0.50000000000000011 are
  // the same double as the table's 0.5000000000000001.
  EXPECT_EQ(joined(log),
            "0.75 0.75 0.75|0.50000000000000011|Invalid value for enum EasingStyle|"
            "Invalid value for enum EasingDirection|"
            "invalid argument #2 to 'GetValue' (number expected, got string)|"
            "invalid argument #1 to 'GetValue' (Instance expected, got nil)");
}

// The Changed handler logs only while the state already reads Completed, so the event list fixes
// the order of the last frame: the goal value is announced first, then the state change, then
// Completed. Handlers are connected before Play so that the change to Playing is logged too.
TEST_F(TweenTest, LinearNumberTweenReachesItsGoalOnTheSixtiethFrame) {
  ASSERT_EQ(run(R"(
    local v = Instance.new("NumberValue")
    _G.v = v
    local t = game:GetService("TweenService"):Create(v, TweenInfo.new(1, Enum.EasingStyle.Linear,
      Enum.EasingDirection.In), {Value = 10})
    _G.t = t
    local events = {}
    _G.events = events
    v.Changed:Connect(function() if t.PlaybackState == Enum.PlaybackState.Completed then table.insert(events, "value") end end)
    t:GetPropertyChangedSignal("PlaybackState"):Connect(function() table.insert(events, "state:" .. t.PlaybackState.Name) end)
    t.Completed:Connect(function(s) table.insert(events, "completed:" .. s.Name) end)
    t:Play()
    record(t.PlaybackState.Name, t.Instance == v)
  )"), 0);
  step();
  // One frame is 1/60 s, so a linear run from 0 to 10 in one second stands at 10 / 60 after the
  // first step. The %.17g format shows the full double rather than a rounded text.
  ASSERT_EQ(run(R"(record(string.format("%.17g", _G.v.Value)))"), 0);
  // This makes 59 frames in total, one short of the full second, so the value must still be below
  // the goal and the state Playing.
  step(58);
  ASSERT_EQ(run(R"(record(_G.v.Value < 10, _G.t.PlaybackState.Name))"), 0);
  step();
  // Five frames beyond the sixtieth show that a finished tween sends no second Completed and no
  // further value events, as the list must hold each entry once.
  step(5);
  ASSERT_EQ(run(R"(record(_G.v.Value == 10, _G.t.PlaybackState.Name, table.concat(_G.events, ",")))"), 0);
  EXPECT_EQ(joined(log), "Playing true|0.16666666666666666|true Playing|"
                         "true Completed state:Playing,value,state:Completed,completed:Completed");
}

// One NumberValue is reused by a series of tweens, each replacing _G.t. The blocks depend on their
// order: the pause, toggle, cancel and replay checks continue with the same tween and build on the
// value the previous block left.
TEST_F(TweenTest, RepeatsReversesDelaysPauseCancelAndReplay) {
  std::shared_ptr<Instance> value = make("NumberValue", "v");
  setGlobal("v", value.get());
  // Going through the descriptor lets the test read and reset the property from C++ without
  // running a script between frames.
  const PropertyDescriptor& prop = *value->classDescriptor()->findProperty("Value");
  auto read = [&] { return *prop.getter(*value).asIf<ValueKind::Number>(); };
  // The value is set back to 0 before Play, since a tween captures its start value from the
  // property; otherwise the previous block's result would become the new start. An ASSERT macro
  // needs a function returning void, which this lambda is.
  auto start = [&](const std::string& info) {
    prop.setter(*value, Value(0.0));
    ASSERT_EQ(run("_G.t = game:GetService('TweenService'):Create(v, " + info +
                  ", {Value = 10}) _G.t:Play()"),
              0);
  };
  // Clearing the log first leaves exactly one entry behind, which the last check of this test
  // counts on. EXPECT is used because ASSERT cannot appear in a function that returns a value.
  auto state = [&] {
    log.clear();
    EXPECT_EQ(run("record(_G.t.PlaybackState.Name)"), 0);
    return log.back();
  };

  // Delay 2, one repeat: nothing for 2 s, then two passes each from the start.
  start("TweenInfo.new(1, 'Linear', 'In', 1, false, 2)");
  step(120);
  EXPECT_EQ(read(), 0);
  // 150 frames are 2.5 s; less the 2 s delay that is 0.5 s into the first pass, hence 5.
  step(30);
  EXPECT_NEAR(read(), 5, 1e-9);
  // 181 frames are one frame past the end of the first pass at 3 s. The delay is not repeated, so
  // the second pass has already moved by 10 / 60.
  step(31);
  EXPECT_NEAR(read(), 10.0 / 60, 1e-9) << "second pass starts again";
  step(59);
  EXPECT_NEAR(read(), 10, 1e-9);
  step();  // elapsed is a sum of 1/60 steps: the last one may land a hair short
  EXPECT_EQ(read(), 10);
  EXPECT_EQ(state(), "Completed");

  // Reverses: at the goal after Time, back at the start at 2 x Time.
  start("TweenInfo.new(1, 'Linear', 'In', 0, true)");
  step(60);
  EXPECT_NEAR(read(), 10, 1e-9);
  // The round trip takes 120 frames and this reaches 121, the extra one covering the rounding of
  // the summed steps.
  step(61);
  EXPECT_EQ(read(), 0) << "the final write is the start value";
  EXPECT_EQ(state(), "Completed");

  // A negative delay starts that far into the run.
  start("TweenInfo.new(1, 'Linear', 'In', 0, false, -0.5)");
  // The run begins at 0.5 s, and the first frame adds 1/60 s, so the value is 5 + 10 / 60 at once.
  step();
  EXPECT_NEAR(read(), 5 + 10.0 / 60, 1e-9);

  // Pause, then Play a frame later: elapsed continues, starts are not captured again.
  start("TweenInfo.new(1, 'Linear', 'In')");
  step(30);
  ASSERT_EQ(run("_G.t:Pause()"), 0);
  step(10);
  EXPECT_NEAR(read(), 5, 1e-9);
  ASSERT_EQ(run("_G.t:Play()"), 0);
  // This is the 31st running frame. Capturing the start again at 5 while keeping the elapsed time
  // would give 5 + 5 * 31 / 60, about 7.58, instead of 5.17.
  step();
  EXPECT_NEAR(read(), 5 + 10.0 / 60, 1e-9);

  // Pause and Play before the next step: still one step, one dt per frame.
  ASSERT_EQ(run("_G.t:Pause() _G.t:Play() _G.t:Pause() _G.t:Play()"), 0);
  step();
  EXPECT_NEAR(read(), 5 + 20.0 / 60, 1e-9);
  // Cancel and Play before the next step: restarts once from the current value.
  ASSERT_EQ(run("_G.t:Cancel() _G.t:Play()"), 0);
  // Cancel leaves the property where it was, so the restart captures about 5.33. The next frame
  // covers a sixtieth of the remaining way to 10, giving about 5.41.
  const double from = read();
  step();
  EXPECT_NEAR(read(), from + (10 - from) / 60, 1e-9);

  // Cancel keeps the values, fires Completed(Cancelled); replay runs the full time again.
  ASSERT_EQ(run("_G.t.Completed:Connect(function(s) record('done', s.Name) end) _G.t:Cancel()"), 0);
  step();
  EXPECT_EQ(state(), "Cancelled");
  // The handler connected above would add a 'done' entry if Completed fired again, so a log that
  // still holds only the entry from state() proves silence.
  ASSERT_EQ(run("_G.t:Cancel()"), 0);
  step();
  EXPECT_EQ(log.size(), 1u) << "a second Cancel fires nothing";
}

// Durations of zero, below zero or NaN would lead to division by zero or NaN progress. With finite
// repeats such a tween completes on its first frame; with endless repeats it stays Playing and
// holds the end of a pass, which is the goal, or the start when it reverses. Of the ordinary
// durations, 150 frames are 2.5 passes of 1 s, hence 5, and 600 frames are 20 passes of 0.5 s,
// hence 0 again. A repeat count of 2147483647 means one more pass than a signed 32-bit integer can
// hold.
TEST_F(TweenTest, DegenerateInfosNeverWriteNaNAndEndless) {
  std::shared_ptr<Instance> value = make("NumberValue", "v");
  setGlobal("v", value.get());
  const PropertyDescriptor& prop = *value->classDescriptor()->findProperty("Value");
  auto read = [&] { return *prop.getter(*value).asIf<ValueKind::Number>(); };
  struct Case {
    const char* info;
    int frames;
    double value;
    const char* state;
  } cases[] = {
      {"TweenInfo.new(0)", 1, 10, "Completed"},
      {"TweenInfo.new(-1, 'Linear', 'In', 3)", 1, 10, "Completed"},
      {"TweenInfo.new(0, 'Linear', 'In', -1)", 5, 10, "Playing"},
      {"TweenInfo.new(0, 'Linear', 'In', -1, true)", 5, 0, "Playing"},
      {"TweenInfo.new(-2, 'Linear', 'In', -1)", 5, 10, "Playing"},
      {"TweenInfo.new(0/0, 'Linear', 'In', -1)", 5, 10, "Playing"},
      {"TweenInfo.new(1, 'Linear', 'In', -1)", 150, 5, "Playing"},
      {"TweenInfo.new(0.5, 'Linear', 'In', 2147483647)", 600, 0, "Playing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.info);
    prop.setter(*value, Value(0.0));
    log.clear();
    ASSERT_EQ(run(std::string("_G.t = game:GetService('TweenService'):Create(v, ") + c.info +
                  ", {Value = 10}) _G.t:Play()"),
              0);
    step(c.frames);
    // The NaN check comes separately so that a failure names the cause instead of showing only a
    // missed tolerance.
    EXPECT_FALSE(std::isnan(read()));
    EXPECT_NEAR(read(), c.value, 1e-9);
    // The state is recorded before Cancel changes it. Endless tweens must be cancelled here, or
    // they would go on writing to the value that the next case shares.
    ASSERT_EQ(run("record(_G.t.PlaybackState.Name) _G.t:Cancel()"), 0);
    EXPECT_EQ(log.back(), c.state);
    step();
  }
}

TEST_F(TweenTest, CreateChecksGoalsAndWritesNothingOnFailure) {
  ASSERT_EQ(run(std::string(errHelper) + R"(
    local ts = game:GetService("TweenService")
    local part = Instance.new("NumberValue")
    local info = TweenInfo.new()
    record(err(ts.Create, ts, part, info, {[1] = 5}))
    record(err(ts.Create, ts, part, info, {Nope = 5}))
    record(err(ts.Create, ts, part, info, {Name = "x"}))
    record(err(ts.Create, ts, part, info, {ClassName = "x"}))
    record(err(ts.Create, ts, part, info, {Value = "abc"}))
    record(err(ts.Create, ts, part, {}, {}))
    record(err(ts.Create, ts, part, nil, {}))
    record(err(ts.Create, ts, part, info, 5))
    record(err(ts.Create, ts, 5, info, {}))
    local t = Instance.new("Tween")
    record(t.Instance, t.PlaybackState.Name)
    record(err(function() ts.Create(ts, part, info, {}).Play(part) end))
    record(err(function() t.Cancel(5) end))
    record(part.Value)
  )"), 0);
  EXPECT_EQ(joined(log),
            "property names must be strings|"
            "Nope is not a valid member of NumberValue|"
            "TweenService:Create property named 'Name' cannot be tweened due to type mismatch|"
            "TweenService:Create property named 'ClassName' cannot be tweened due to type mismatch|"
            "Unable to assign property Value. number expected, got string|"
            "invalid argument #3 to 'Create' (TweenInfo expected, got table)|"
            "invalid argument #3 to 'Create' (TweenInfo expected, got nil)|"
            "invalid argument #4 to 'Create' (table expected, got number)|"
            "invalid argument #2 to 'Create' (Instance expected, got number)|"
            "nil Begin|invalid argument #1 to 'Play' (unexpected class)|"
            "invalid argument #1 to 'Cancel' (Instance expected, got number)|0");
}

// Whatever a tween leaves in a property between its start and its end is a value a
// script's assignment would leave there: assigning it again changes nothing.
TEST_F(TweenTest, EachFrameIsWrittenAsAScriptAssignmentWouldStoreIt) {
  // Each case is a property, its start and its goal. ZIndex and LayoutOrder pass through fractions
  // that an integer property cannot keep, and goals such as 0.7, -35.3 and 0.3 have no exact
  // binary form, so a frame written without the rounding of an assignment would show. The table
  // sits in _G because later chunks continue with it.
  ASSERT_EQ(run(R"(
    local cases = {
      {"ZIndex", 1, 4},
      {"LayoutOrder", -3, 10},
      {"BackgroundTransparency", 0, 0.7},
      {"Rotation", 10, -35.3},
      {"BackgroundColor3", Color3.new(0, 0, 0), Color3.new(0.3, 0.6, 0.9)},
      {"Position", UDim2.new(0, 0, 0, 0), UDim2.new(0.3, 17, 1, -5)},
    }
    _G.cases = cases
    for _, c in ipairs(cases) do
      local f = Instance.new("Frame")
      f[c[1]] = c[2]
      c.frame = f
      c.seen = {}
      c.distinct = 0
      c.bad = nil
      game:GetService("TweenService"):Create(f, TweenInfo.new(0.5, Enum.EasingStyle.Linear,
        Enum.EasingDirection.In), {[c[1]] = c[3]}):Play()
    end
  )"),
            0);
  // The current value is assigned to a fresh Frame and read back; any difference means that the
  // tween stored something an assignment would not. Only the first bad value is kept. Numbers use
  // %.17g as key so that close values still count as distinct.
  const char* check = R"(
    for _, c in ipairs(_G.cases) do
      local value = c.frame[c[1]]
      local probe = Instance.new("Frame")
      probe[c[1]] = value
      if probe[c[1]] ~= value and not c.bad then c.bad = tostring(value) end
      local key = tostring(value)
      if type(value) == "number" then key = string.format("%.17g", value) end
      if not c.seen[key] then c.seen[key] = true c.distinct = c.distinct + 1 end
    end
  )";
  // The tweens last 0.5 s, which is 30 frames; two more cover the rounding of the summed steps.
  for (int frame = 0; frame < 32; ++frame) {
    step();
    ASSERT_EQ(run(check), 0);
  }
  // The goal is also passed through a Frame, so both sides of the comparison carry the same
  // storage rounding. More than two distinct values proves that the tween moved through
  // intermediate ones; ZIndex from 1 to 4 can show four at most.
  ASSERT_EQ(run(R"(
    for _, c in ipairs(_G.cases) do
      local goal = Instance.new("Frame")
      goal[c[1]] = c[3]
      record(c[1], c.bad or "kept", c.distinct > 2, c.frame[c[1]] == goal[c[1]])
    end
  )"),
            0);
  EXPECT_EQ(joined(log),
            "ZIndex kept true true|LayoutOrder kept true true|BackgroundTransparency kept true true|"
            "Rotation kept true true|BackgroundColor3 kept true true|Position kept true true");
}

// Booleans keep the start until alpha is 1, whereas strings take the goal at once, here already at
// 0.5. Numbers, colours and vectors blend per component.
TEST_F(TweenTest, KindsInterpolateByTheirOwnRules) {
  EXPECT_EQ(lerpValue(Value(true), Value(false), 0.99), Value(true));
  EXPECT_EQ(lerpValue(Value(true), Value(false), 1.0), Value(false));
  EXPECT_EQ(lerpValue(Value(1.0), Value(3.0), 0.5), Value(2.0));
  EXPECT_EQ(lerpValue(Value(Color3{0, 0, 0}), Value(Color3{1, 0.5f, 0}), 0.5),
            Value(Color3{0.5f, 0.25f, 0}));
  // The scale is blended as a fraction but the offset is a whole number: halfway from 0 to 3 is
  // 1.5, stored as 2.
  EXPECT_EQ(lerpValue(Value(UDim{0, 0}), Value(UDim{1, 3}), 0.5), Value(UDim{0.5f, 2}));
  // The offsets lie 4294967295 apart, which a 32-bit int cannot hold, so the difference has to be
  // taken in a wider type. The minimum is written as a subtraction because the literal 2147483648
  // does not fit an int.
  EXPECT_EQ(lerpValue(Value(UDim{0, -2147483647 - 1}), Value(UDim{0, 2147483647}), 1.0),
            Value(UDim{0, 2147483647})) << "offset difference without overflow";
  const Value u2 = lerpValue(Value(UDim2{{0, 0}, {0, 0}}), Value(UDim2{{0, 10}, {1, 3}}), 0.25);
  // 10 * 0.25 = 2.5 becomes 3, so halves do not round to even, and 3 * 0.25 = 0.75 becomes 1, so
  // offsets are not truncated.
  EXPECT_EQ(u2, Value(UDim2{{0, 3}, {0.25f, 1}}));
  EXPECT_EQ(lerpValue(Value(Vector3(0, 0, 0)), Value(Vector3(2, 4, 6)), 0.5), Value(Vector3(1, 2, 3)));
  EXPECT_EQ(lerpValue(Value("a"), Value("b"), 0.5), Value("b"));
}

}  // namespace vorn::lua::test

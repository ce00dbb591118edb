// Every constructor, method, property and operator of every value type, called with a
// pool of awkward arguments: each call either answers or raises a script error; nothing
// crashes, leaks or trips the sanitizers.
#include "datatypes/script_fixture.h"

namespace vorn::datatypes::test {
namespace {

// Each case makes hundreds of thousands of calls under the sanitizers: on a loaded machine
// that is more processor time than a script may run without yielding.
class Robustness : public ScriptTest {
 protected:
  // The limit can only be lifted once the base set-up has provided L. A limit of 0 switches it
  // off.
  void SetUp() override {
    ScriptTest::SetUp();
    vuvu_settimelimit(L, 0);
  }
};

// Script text placed in front of both tests, so each one builds its own pool. A nil inside the
// table would end ipairs early, so the NIL table stands in for it and arg turns it back into nil.
// That comparison goes by table identity, which keeps the pool's ordinary empty table distinct.
// Numbers such as 2^31, -2^31 - 1 and 2^63 lie just outside the signed 32-bit and 64-bit ranges,
// where a careless conversion would overflow. The last entry is a valid keypoint list, so the
// sequence constructors also get past their checks.
const char* const kPool = R"(
local NIL = {}
local pool = {NIL, 0, -1, 0.5, 1e300, -1e300, 0/0, math.huge, -math.huge, 2^31, -2^31 - 1, 2^63,
  "x", "1", "", "#fff", "2020-01-01T00:00:00.5Z", {}, {1, 2}, true, false,
  Vector3.new(1, 2, 3), Vector2.new(1, 2), Vector3int16.new(1, 2, 3), CFrame.new(1, 2, 3), Color3.new(1, 0, 0),
  UDim.new(1, 2), UDim2.new(1, 2, 3, 4), Rect.new(1, 2, 3, 4), NumberRange.new(1, 2),
  NumberSequenceKeypoint.new(0, 1), ColorSequenceKeypoint.new(1, Color3.new()),
  NumberSequence.new(1), ColorSequence.new(Color3.new()), PhysicalProperties.new(1, 2, 3), BrickColor.Red(),
  Ray.new(Vector3.new(), Vector3.new(0, 0, -1)), Region3.new(), TweenInfo.new(), Random.new(1),
  DateTime.fromUnixTimestamp(0), RaycastParams.new(), OverlapParams.new(), Enum.Material.Ice,
  {NumberSequenceKeypoint.new(0, 1), NumberSequenceKeypoint.new(1, 2)}}
local function arg(v) if v == NIL then return nil end return v end
)";

TEST_F(Robustness, GlobalFunctionsWithAwkwardArguments) {
  // Tries every listed name on every global and skips the pairs that do not exist. With 45 pool
  // values, one function accounts for 45 * 45 * 3 = 6075 counted calls, so the final check on
  // 10000 passes only if at least two functions were found. Without it, a lookup that found
  // nothing would pass unnoticed. The two longer calls put the awkward value first or last among
  // plain numbers, to reach parameters that the short calls leave out. Results are ignored, since
  // an error is as good an answer as a value.
  EXPECT_EQ(eval(std::string(kPool) + R"(
local globals = {Vector3 = Vector3, Vector2 = Vector2, Vector3int16 = Vector3int16, CFrame = CFrame,
  Color3 = Color3, UDim = UDim, UDim2 = UDim2, Rect = Rect, NumberRange = NumberRange,
  NumberSequence = NumberSequence, NumberSequenceKeypoint = NumberSequenceKeypoint, ColorSequence = ColorSequence,
  ColorSequenceKeypoint = ColorSequenceKeypoint, PhysicalProperties = PhysicalProperties, BrickColor = BrickColor,
  Ray = Ray, Region3 = Region3, TweenInfo = TweenInfo, Random = Random, DateTime = DateTime,
  RaycastParams = RaycastParams, OverlapParams = OverlapParams}
local names = {"new", "fromNormalId", "FromNormalId", "fromAxis", "FromAxis", "Angles", "fromEulerAnglesXYZ",
  "fromEulerAnglesYXZ", "fromOrientation", "fromEulerAngles", "fromAxisAngle", "lookAt", "fromMatrix",
  "fromRGB", "fromHSV", "toHSV", "fromHex", "fromScale", "fromOffset", "palette", "random", "White", "now",
  "fromUnixTimestamp", "fromUnixTimestampMillis", "fromUniversalTime", "fromLocalTime", "fromIsoDate"}
local calls = 0
for _, t in pairs(globals) do
  for _, name in ipairs(names) do
    local f = t[name]
    if f then
      for _, a in ipairs(pool) do
        for _, b in ipairs(pool) do
          pcall(f, arg(a), arg(b))
          pcall(f, arg(a), arg(b), arg(a))
          pcall(f, arg(b), arg(a), arg(b), arg(a))
          calls += 3
        end
        pcall(f, arg(a), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11)
        pcall(f, 1, 2, 3, 4, 5, 6, arg(a))
      end
    end
  end
end
return calls > 10000)"),
            "true");
}

TEST_F(Robustness, MembersAndOperatorsWithAwkwardArguments) {
  // Reads each member inside a closure, because the indexing itself may raise an error and pcall
  // has to catch it. Members that turn out to be functions are called with the value as self and
  // also with the pool value as self, which exercises the receiver check. Operators run in both
  // operand orders, 9 * 45 * 45 * 2 = 36450 calls. Pool values are shared and not reset, so a
  // params object changed by a setter is met in its new state by later calls. Reaching the final
  // return is the whole test.
  EXPECT_EQ(eval(std::string(kPool) + R"(
local members = {"X", "x", "Y", "Z", "Magnitude", "Unit", "Position", "p", "LookVector", "Rotation", "R", "Name",
  "Number", "Color", "r", "Scale", "Offset", "Width", "Height", "Min", "Max", "Keypoints", "Time", "Value",
  "Envelope", "Density", "Origin", "Direction", "CFrame", "Size", "EasingStyle", "RepeatCount",
  "UnixTimestamp", "UnixTimestampMillis", "FilterType", "FilterDescendantsInstances", "MaxParts", "IgnoreWater",
  "Dot", "Cross", "Lerp", "lerp", "Min", "Max", "FuzzyEq", "Abs", "Floor", "Ceil", "Sign", "Angle", "Inverse",
  "ToWorldSpace", "ToObjectSpace", "PointToWorldSpace", "PointToObjectSpace", "VectorToWorldSpace",
  "VectorToObjectSpace", "GetComponents", "ToEulerAnglesXYZ", "ToOrientation", "ToAxisAngle", "Orthonormalize",
  "ToHSV", "ToHex", "ClosestPoint", "Distance", "ExpandToGrid", "NextInteger", "NextNumber", "NextUnitVector",
  "Shuffle", "Clone", "ToIsoDate", "ToUniversalTime", "FormatUniversalTime", "AddToFilter"}
local setters = {"FilterType", "CollisionGroup", "RespectCanCollide", "IgnoreWater", "MaxParts",
  "FilterDescendantsInstances", "X"}
local ops = {
  function(a, b) return a + b end, function(a, b) return a - b end, function(a, b) return a * b end,
  function(a, b) return a / b end, function(a, b) return a // b end, function(a) return -a end,
  function(a, b) return a == b end, function(a) return tostring(a) end, function(a) return typeof(a) end}
for _, v in ipairs(pool) do
  local self = arg(v)
  for _, m in ipairs(members) do
    local ok, f = pcall(function() return self[m] end)
    if ok and type(f) == "function" then
      for _, a in ipairs(pool) do
        pcall(f, self, arg(a))
        pcall(f, self, arg(a), arg(a), 0.5)
        pcall(f, arg(a), self)
      end
    end
  end
  for _, s in ipairs(setters) do
    for _, a in ipairs(pool) do pcall(function() self[s] = arg(a) end) end
  end
  for _, a in ipairs(pool) do
    for _, op in ipairs(ops) do pcall(op, self, arg(a)) pcall(op, arg(a), self) end
  end
end
return "done")"),
            "done");
}

}  // namespace
}  // namespace vorn::datatypes::test

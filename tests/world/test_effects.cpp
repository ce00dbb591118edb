// Effect and appearance classes, and the attachment and joint classes registered with them.
#include "lua/support/runtime_fixture.h"

#include <string>

#include "object/class_registry.h"
#include "world/joints.h"

namespace vorn::lua::test {

namespace {

using EffectsTest = RuntimeFixture;

// Reads a property through its class descriptor, without going through Lua. An unknown name
// records a non-fatal failure and yields a default Value, so the null descriptor is never
// dereferenced and the remaining rows of a table still run.
Value get(const Instance& instance, std::string_view name) {
  const PropertyDescriptor* property = instance.classDescriptor()->findProperty(name);
  EXPECT_NE(property, nullptr) << name;
  return property ? property->getter(instance) : Value();
}

}  // namespace

// Aliases get rows of their own next to the property they mirror: Pitch beside PlaybackSpeed,
// TorsoColor (28) beside TorsoColor3 (40, 127, 71). A changed default therefore has to be updated
// in each of its rows.
TEST_F(EffectsTest, DefaultsPerClass) {
  struct Case {
    const char* cls;
    const char* property;
    // Must have the type the getter returns as well as its value: a BrickColor for HeadColor, a
    // Color3 for TorsoColor3.
    Value expected;
  } cases[] = {
      {"Sound", "Volume", Value(0.5)},
      {"Sound", "PlaybackSpeed", Value(1.0)},
      {"Sound", "Pitch", Value(1.0)},
      {"Sound", "RollOffMaxDistance", Value(10000.0)},
      {"Sound", "MaxDistance", Value(10000.0)},
      {"Sound", "IsPlaying", Value(false)},
      {"Sound", "TimeLength", Value(0.0)},
      {"PointLight", "Range", Value(8.0)},
      {"SpotLight", "Angle", Value(90.0)},
      {"SurfaceLight", "Brightness", Value(1.0)},
      {"ParticleEmitter", "Rate", Value(5.0)},
      {"Beam", "Segments", Value(10.0)},
      {"Beam", "Transparency", Value(NumberSequence{{{0, 0.5f, 0}, {1, 0.5f, 0}}})},
      {"Trail", "Lifetime", Value(2.0)},
      {"Decal", "ZIndex", Value(1.0)},
      {"Texture", "StudsPerTileU", Value(2.0)},
      {"SpecialMesh", "Scale", Value(Vector3{1, 1, 1})},
      {"BlockMesh", "VertexColor", Value(Vector3{1, 1, 1})},
      {"BloomEffect", "Intensity", Value(0.4)},
      {"BloomEffect", "Threshold", Value(0.95)},
      {"DepthOfFieldEffect", "FocusDistance", Value(0.05)},
      {"SunRaysEffect", "Intensity", Value(0.25)},
      {"ColorCorrectionEffect", "TintColor", Value(Color3{1, 1, 1})},
      {"BodyColors", "TorsoColor3", Value(Color3::fromRGB(40, 127, 71))},
      {"BodyColors", "HeadColor", Value(BrickColor{226})},
      {"BodyColors", "LeftArmColor", Value(BrickColor{226})},
      {"BodyColors", "RightArmColor", Value(BrickColor{226})},
      {"BodyColors", "TorsoColor", Value(BrickColor{28})},
      {"BodyColors", "LeftLegColor", Value(BrickColor{23})},
      {"BodyColors", "RightLegColor", Value(BrickColor{23})},
      {"Shirt", "Color3", Value(Color3{1, 1, 1})},
      {"ShirtGraphic", "Graphic", Value("")},
      {"Fire", "Enabled", Value(true)},
      {"Highlight", "FillColor", Value(Color3{1, 0, 0})},
      {"Highlight", "FillTransparency", Value(0.5)},
      {"Attachment", "Visible", Value(false)},
      {"Bone", "CFrame", Value(CFrame())},
      {"WeldConstraint", "Enabled", Value(true)},
      {"Weld", "C0", Value(CFrame())},
      {"Motor", "MaxVelocity", Value(0.0)},
      {"Motor6D", "Transform", Value(CFrame())},
  };
  for (const Case& c : cases) {
    // All rows share one assertion, so the trace is what tells which class and property failed.
    SCOPED_TRACE(std::string(c.cls) + "." + c.property);
    // A fresh instance for each row keeps any state from one read out of the next.
    auto instance = make(c.cls, "X");
    EXPECT_EQ(get(*instance, c.property), c.expected);
  }
  // The pointer is only compared with null, because the instance make returns has no other owner
  // here and is released when the statement ends.
  EXPECT_NE(dynamic_cast<Attachment*>(make("Bone", "B").get()), nullptr);
  EXPECT_NE(dynamic_cast<Joint*>(make("Motor6D", "M").get()), nullptr);
  // The first loop wraps each creation in err, so a refusal becomes a logged message. The second
  // has no wrapper: a refused class there would end the chunk with an error instead of LUA_OK, and
  // the assertion would stop the test before the log is compared.
  ASSERT_EQ(run(std::string(errHelper) + R"(
    for _, name in ipairs({"Light", "PostEffect", "FileMesh", "Clothing", "JointInstance",
                           "DataModelMesh", "FaceInstance", "CharacterAppearance", "BevelMesh"}) do
      record(err(function() return Instance.new(name) end))
    end
    for _, name in ipairs({"PointLight", "BloomEffect", "SpecialMesh", "Shirt", "Weld", "Motor",
                           "Motor6D", "WeldConstraint", "Attachment", "Bone"}) do
      record(Instance.new(name).ClassName)
    end
  )"),
            LUA_OK);
  // ipairs keeps the list order, so the nine refusals come first and the ten class names after
  // them.
  EXPECT_EQ(joined(log),
            "Unable to create an Instance of type \"Light\"|"
            "Unable to create an Instance of type \"PostEffect\"|"
            "Unable to create an Instance of type \"FileMesh\"|"
            "Unable to create an Instance of type \"Clothing\"|"
            "Unable to create an Instance of type \"JointInstance\"|"
            "Unable to create an Instance of type \"DataModelMesh\"|"
            "Unable to create an Instance of type \"FaceInstance\"|"
            "Unable to create an Instance of type \"CharacterAppearance\"|"
            "Unable to create an Instance of type \"BevelMesh\"|"
            "PointLight|BloomEffect|SpecialMesh|Shirt|Weld|Motor|Motor6D|WeldConstraint|"
            "Attachment|Bone");
}

TEST_F(EffectsTest, ViewsAliasesAndClampsWriteTheirTargets) {
  // The chunk ends in LUA_YIELD because it stops at the first task.wait(). Each wait comes before
  // the collected Changed names are read, so the handlers have had their chance to run.
  ASSERT_EQ(run(std::string(errHelper) + R"(
    local bloom = Instance.new("BloomEffect")
    record(bloom.Intensity == 0.4)
    bloom.Intensity = 0.4
    record(string.format("%.16g", bloom.Intensity))
    local beam = Instance.new("Beam")
    for _, n in ipairs({0, 5000, 2.7, -3, 1000, 1}) do
      beam.Segments = n
      record(beam.Segments)
    end
    local sound = Instance.new("Sound")
    local names = {}
    sound.Changed:Connect(function(name) table.insert(names, name) end)
    sound.Pitch = 2
    sound.MinDistance = 5
    task.wait()
    record(sound.PlaybackSpeed, sound.RollOffMinDistance, sound.EmitterSize, table.concat(names, ","))
    local copy = sound:Clone()
    record(copy.PlaybackSpeed, copy.Pitch, copy.MinDistance)
    record(err(function() sound.IsPlaying = true end), err(function() sound.TimeLength = 1 end),
           err(function() sound.IsLoaded = true end))
    sound.Playing = true
    record(sound.IsPlaying)
    local colors = Instance.new("BodyColors")
    local colorNames = {}
    colors.Changed:Connect(function(name) table.insert(colorNames, name) end)
    colors.TorsoColor = BrickColor.new(194)
    task.wait()
    record(colors.TorsoColor3 == Color3.fromRGB(163, 162, 165), table.concat(colorNames, ","),
           colors.TorsoColor.Number, colors:Clone().TorsoColor.Number)
    local motor = Instance.new("Motor6D")
    motor.Transform = CFrame.new(1, 2, 3)
    motor.C0 = CFrame.new(4, 5, 6)
    motor.CurrentAngle = 0.5
    local m2 = motor:Clone()
    record(m2.Transform == CFrame.new(), m2.C0 == motor.C0, m2.CurrentAngle == motor.CurrentAngle)
    local emitter = Instance.new("ParticleEmitter")
    record(emitter:Emit(10), emitter:Clear(), Instance.new("Trail"):Clear())
    record(err(function() emitter.Emit(5) end))
  )"),
            LUA_YIELD);
  // Resumes the chunk past both waits; without these steps the log would end before the Sound
  // records.
  step(3);
  // A bar separates records and a space the values within one. The default Intensity equals 0.4,
  // but a written 0.4 reads back as the nearest float, 0.4000000059604645. Segments drops the
  // fraction and stays within 1 to 1000: 2.7 gives 2, -3 gives 1, 5000 gives 1000. Changed names
  // the target, not the alias: Pitch reports PlaybackSpeed. A cloned Motor6D keeps C0 and
  // CurrentAngle but starts with an identity Transform. Three calls leave only "nil nil" since a
  // last call returning nothing adds no value.
  EXPECT_EQ(joined(log),
            "true|0.4000000059604645|1|1000|2|1|1000|1|"
            "2 5 5 PlaybackSpeed,RollOffMinDistance|2 2 5|"
            "Unable to assign property IsPlaying. Property is read only "
            "Unable to assign property TimeLength. Property is read only "
            "Unable to assign property IsLoaded. Property is read only|true|"
            "true TorsoColor3 194 194|true true true|nil nil|"
            "invalid argument #1 to 'Emit' (Instance expected, got number)");
}

}  // namespace vorn::lua::test

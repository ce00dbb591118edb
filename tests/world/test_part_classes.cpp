// Part classes: defaults per class, the change rules of the setters, derived properties and
// mass.
#include "lua/support/runtime_fixture.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "enums/enum_registry.h"
#include "object/class_registry.h"
#include "world/base_part.h"
#include "world/assemblies.h"
#include "world/physics_world.h"

namespace vorn::lua::test {

namespace {

using PartClassesTest = RuntimeFixture;

// Reads through the class's reflected getter, not a C++ field, so derived properties such as
// Position work the same way as stored ones. A missing name records a failure and yields an empty
// Value instead of stopping the test. The failure matters because an empty Value would otherwise
// match rows that expect nil.
Value get(const Instance& instance, std::string_view name) {
  const PropertyDescriptor* property = instance.classDescriptor()->findProperty(name);
  EXPECT_NE(property, nullptr) << name;
  return property ? property->getter(instance) : Value();
}

// Calls the reflected setter directly, without going through a script assignment. The name must
// exist on the class, because the lookup result is dereferenced at once.
void set(Instance& instance, std::string_view name, const Value& value) {
  instance.classDescriptor()->findProperty(name)->setter(instance, value);
}

// Wraps an enum item found by type and item name, so the tables can compare enum properties with
// the same Value equality as numbers and vectors.
Value item(const char* type, const char* name) { return Value(enumItem(type, name)); }

// Records the changes the simulation hears; a world without bodies otherwise.
struct RecordingWorld final : physics::PhysicsWorld {
  // Appends instead of keeping the last change, so a test that compares the whole vector also
  // notices a second, unwanted announcement.
  void partChanged(BasePart&, physics::PartChange change) override { changes.push_back(change); }
  void queueRebuild(BasePart&) override {}
  void forgetPart(BasePart&) override {}
  void step(double) override {}
  // The interface returns a reference, so the empty list has to be a member that lives as long as
  // the world; a local vector would dangle.
  const std::vector<BasePart*>& dynamicRootParts() const override { return none; }
  std::optional<physics::BodyRef> bodyRefOf(const BasePart&) const override { return std::nullopt; }
  void driveBody(BasePart&, const Vector3&, const CFrame&, double) override {}
  PartRayHit castRay(const Vector3&, const Vector3&, const QueryFilter&) override { return {}; }
  PartRayHit blockcast(const CFrame&, const Vector3&, const Vector3&, const QueryFilter&) override { return {}; }
  PartRayHit spherecast(const Vector3&, float, const Vector3&, const QueryFilter&) override { return {}; }
  PartRayHit shapecast(BasePart&, const Vector3&, const QueryFilter&) override { return {}; }
  std::vector<BasePart*> partsInPart(BasePart&, const QueryFilter&) override { return {}; }
  std::vector<BasePart*> partBoundsInBox(const CFrame&, const Vector3&, const QueryFilter&) override { return {}; }
  std::vector<BasePart*> partBoundsInRadius(const Vector3&, float, const QueryFilter&) override { return {}; }
  std::vector<BasePart*> touchingParts(BasePart&) override { return {}; }

  std::vector<physics::PartChange> changes;
  std::vector<BasePart*> none;
};

}  // namespace

TEST_F(PartClassesTest, ANewPartHasTheDocumentedDefaults) {
  auto part = make("Part", "P");
  // Computed with the same 8-bit steps as RGB 163, 162, 165, because the colour is compared
  // exactly. This is the colour that BrickColor 194 stands for, so the Color and BrickColor rows
  // describe one state.
  const float grey[3] = {163.0f / 255.0f, 162.0f / 255.0f, 165.0f / 255.0f};
  struct Case {
    const char* property;
    // Compared exactly, without a tolerance. Mass, for example, is 0.7 * 4 * 1.2 * 2, which in
    // float arithmetic comes out as 6.7200003 and not 6.72. AssemblyMass is the same number and
    // AssemblyRootPart is the part itself, since this part is joined to nothing.
    Value expected;
  } cases[] = {
      {"CFrame", Value(CFrame())},
      {"Position", Value(Vector3{})},
      {"Orientation", Value(Vector3{})},
      {"Rotation", Value(Vector3{})},
      {"Size", Value(Vector3{4, 1.2f, 2})},
      {"Anchored", Value(false)},
      {"CanCollide", Value(true)},
      {"CanTouch", Value(true)},
      {"CanQuery", Value(true)},
      {"Massless", Value(false)},
      {"PivotOffset", Value(CFrame())},
      {"Transparency", Value(0.0)},
      {"Color", Value(Color3{grey[0], grey[1], grey[2]})},
      {"BrickColor", Value(BrickColor{194})},
      {"Material", item("Material", "Plastic")},
      {"AssemblyLinearVelocity", Value(Vector3{})},
      {"AssemblyAngularVelocity", Value(Vector3{})},
      {"Velocity", Value(Vector3{})},
      {"RotVelocity", Value(Vector3{})},
      {"AssemblyCenterOfMass", Value(Vector3{})},
      {"AssemblyRootPart", Value(part)},
      {"Mass", Value(6.7200003f)},
      {"AssemblyMass", Value(6.7200003f)},
      {"CustomPhysicalProperties", Value()},
      {"Locked", Value(false)},
      {"CastShadow", Value(true)},
      {"Reflectance", Value(0.0)},
      {"CollisionGroup", Value("Default")},
      {"RootPriority", Value(0.0)},
      {"EnableFluidForces", Value(true)},
      {"AudioCanCollide", Value(true)},
      {"TopSurface", item("SurfaceType", "Studs")},
      {"BottomSurface", item("SurfaceType", "Inlet")},
      {"LeftSurface", item("SurfaceType", "Smooth")},
      {"RightSurface", item("SurfaceType", "Smooth")},
      {"FrontSurface", item("SurfaceType", "Smooth")},
      {"BackSurface", item("SurfaceType", "Smooth")},
      {"Shape", item("PartType", "Block")},
  };
  // The property name is streamed into the failure text, and EXPECT lets the loop go on, so one
  // run reports each wrong default.
  for (const Case& c : cases) EXPECT_EQ(get(*part, c.property), c.expected) << c.property;
  const auto& basePart = static_cast<const BasePart&>(*part);
  EXPECT_TRUE(basePart.networkOwnershipAuto);
  EXPECT_TRUE(basePart.networkOwner.expired());
  // The field already holds the plastic values while the CustomPhysicalProperties property reads
  // as nil in the table above. The field's content alone therefore does not tell whether custom
  // properties were set.
  EXPECT_EQ(basePart.customPhysicalProperties, (PhysicalProperties{0.7f, 0.3f, 0.5f, 1, 1}));
}

TEST_F(PartClassesTest, SurfacesAndExtraMembersFollowTheClass) {
  struct Case {
    const char* cls;
    const char* top;
    const char* bottom;
    // A null pointer skips the check for classes with nothing to test here. Seat is different: its
    // extra is named and expected to be an empty Value, so Occupant is really read.
    const char* extra;  // one member of the class's own, with its default
    Value extraValue;
  } cases[] = {
      {"Part", "Studs", "Inlet", "Shape", item("PartType", "Block")},
      {"TrussPart", "Studs", "Inlet", "Style", item("Style", "AlternatingSupports")},
      {"WedgePart", "Studs", "Inlet", nullptr, {}},
      {"CornerWedgePart", "Studs", "Inlet", nullptr, {}},
      {"SpawnLocation", "Studs", "Inlet", "TeamColor", Value(BrickColor{194})},
      {"Seat", "Studs", "Inlet", "Occupant", Value()},
      {"MeshPart", "Smooth", "Smooth", "TextureID", Value("")},
      {"UnionOperation", "Smooth", "Smooth", "UsePartColor", Value(false)},
      {"NegateOperation", "Smooth", "Smooth", nullptr, {}},
      {"VehicleSeat", "Smooth", "Smooth", "MaxSpeed", Value(25.0)},
      {"Terrain", "Smooth", "Smooth", "WaterWaveSpeed", Value(10.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cls);
    auto part = make(c.cls, "P");
    // Stops the test if a class does not derive from BasePart, as the checks below rely on the
    // surface properties of a part.
    ASSERT_NE(dynamic_cast<BasePart*>(part.get()), nullptr);
    EXPECT_EQ(get(*part, "TopSurface"), item("SurfaceType", c.top));
    EXPECT_EQ(get(*part, "BottomSurface"), item("SurfaceType", c.bottom));
    for (const char* side : {"LeftSurface", "RightSurface", "FrontSurface", "BackSurface"}) {
      EXPECT_EQ(get(*part, side), item("SurfaceType", "Smooth"));
    }
    if (c.extra) {
      EXPECT_EQ(get(*part, c.extra), c.extraValue);
    }
  }
  // The helper source is put in front so that err is defined in the same chunk. The last lines
  // write nil to Occupant, which is nil already: the read-only rule must reject the write even
  // when the value would not change.
  ASSERT_EQ(run(std::string(errHelper) + R"(
    for _, name in ipairs({"BasePart", "FormFactorPart", "TriangleMeshPart", "PartOperation",
                           "PVInstance", "WorldRoot", "Workspace"}) do
      record(err(function() return Instance.new(name) end))
    end
    local seat = Instance.new("Seat")
    record(err(function() seat.Occupant = nil end))
  )"),
            LUA_OK);
  EXPECT_EQ(joined(log),
            "Unable to create an Instance of type \"BasePart\"|"
            "Unable to create an Instance of type \"FormFactorPart\"|"
            "Unable to create an Instance of type \"TriangleMeshPart\"|"
            "Unable to create an Instance of type \"PartOperation\"|"
            "Unable to create an Instance of type \"PVInstance\"|"
            "Unable to create an Instance of type \"WorldRoot\"|"
            "Unable to create an Instance of type \"Workspace\"|"
            "Unable to assign property Occupant. Property is read only");
}

TEST_F(PartClassesTest, SettersAnnounceOnlyRealChanges) {
  using physics::PartChange;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The part sits in Workspace under the name P because the script below finds it as workspace.P.
  auto part = make("Part", "P", runtime->game->findFirstChild("Workspace"));
  // The raw pointer is kept to read the recorded changes, while the holder takes the object over
  // in the next statement. It may be used only until the holder is reset at the end of the test.
  auto* world = new RecordingWorld;
  physics::worldHolder().reset(world);
  ASSERT_EQ(run(R"(
    _G.changed = 0
    workspace.P.Changed:Connect(function() _G.changed += 1 end)
  )"),
            LUA_OK);
  // The rows run in order on one part, so each starts from the state the previous ones left.
  // Position {1, 2, 3} counts 0 changes only because the CFrame row before it moved the part
  // there. Inserting or reordering rows can change the expected counts.
  struct Case {
    const char* property;
    // Setters compare after conversion and clamping. Size {0, -5, 3} is stored as {0.001, 0.001,
    // 3}; the next row, {0.001, 0.0001, 3}, clamps to the same size and so announces nothing.
    // Velocity and AssemblyLinearVelocity share one value, so writing {1, 0, 0} to the second
    // after the first is no change either.
    Value value;
    // A move counts 5, one each for CFrame, Position, AssemblyCenterOfMass, Orientation and
    // Rotation. A new BrickColor counts 2, for Color and BrickColor, while a write to Color counts
    // 1.
    int changes;                      // "Changed" events of this one write
    // Empty means the simulation hears nothing, which also happens for real changes such as
    // Transparency, Color or CanQuery. The five events of a move still reach it as a single Moved.
    std::optional<PartChange> heard;  // what the simulation hears of it, once
  } cases[] = {
      {"Anchored", Value(false), 0, {}},
      {"Transparency", Value(0.1), 1, {}},
      {"Transparency", Value(0.1), 0, {}},
      {"Transparency", Value(0.1000000001), 0, {}},  // rounds to the same float
      {"Transparency", Value(double(nan)), 1, {}},
      {"Transparency", Value(double(nan)), 1, {}},  // NaN never equals
      {"CFrame", Value(CFrame::fromPosition(0, 0, 0)), 0, {}},
      {"CFrame", Value(CFrame::fromPosition(-0.0f, 0, -0.0f)), 0, {}},  // -0 == +0
      {"CFrame", Value(CFrame::fromPosition(1, 2, 3)), 5, PartChange::Moved},
      {"Position", Value(Vector3{1, 2, 3}), 0, {}},
      {"Position", Value(Vector3{4, 5, 6}), 5, PartChange::Moved},
      {"Orientation", Value(Vector3{0, 90, 0}), 5, PartChange::Moved},
      {"Rotation", Value(Vector3{0, 0, 0}), 5, PartChange::Moved},
      {"Size", Value(Vector3{0, -5, 3}), 1, PartChange::Shape},
      {"Size", Value(Vector3{0.001f, 0.0001f, 3}), 0, {}},
      {"Color", Value(Color3{1, 0, 0}), 1, {}},
      {"BrickColor", Value(BrickColor{1004}), 0, {}},  // already Really red
      {"BrickColor", Value(BrickColor{21}), 2, {}},
      {"CustomPhysicalProperties", Value(), 0, {}},
      {"CustomPhysicalProperties", Value(PhysicalProperties{2, 0.1f, 0.2f, 3, 4}), 1, PartChange::Shape},
      {"CustomPhysicalProperties", Value(PhysicalProperties{2, 0.1f, 0.2f, 3, 4}), 0, {}},
      {"CustomPhysicalProperties", Value(), 1, PartChange::Shape},
      {"CustomPhysicalProperties", Value(), 0, {}},
      {"Velocity", Value(Vector3{1, 0, 0}), 1, PartChange::Velocity},
      {"AssemblyLinearVelocity", Value(Vector3{1, 0, 0}), 0, {}},
      {"AssemblyAngularVelocity", Value(Vector3{0, 1, 0}), 1, PartChange::Velocity},
      {"RotVelocity", Value(Vector3{0, 2, 0}), 1, PartChange::Velocity},
      {"Anchored", Value(true), 1, PartChange::Shape},
      {"Massless", Value(true), 1, PartChange::Shape},
      {"Material", item("Material", "Wood"), 1, PartChange::Shape},
      {"Shape", item("PartType", "Ball"), 1, PartChange::Shape},
      {"RootPriority", Value(2.0), 1, PartChange::Shape},
      {"CanCollide", Value(false), 1, PartChange::Filter},
      {"CanTouch", Value(false), 1, PartChange::Filter},
      {"CollisionGroup", Value("Other"), 1, PartChange::Filter},
      {"CollisionGroup", Value("Other"), 0, {}},
      {"CanQuery", Value(false), 1, {}},
      {"Reflectance", Value(0.5), 1, {}},
      {"Name", Value("Q"), 1, {}},
      {"Name", Value("P"), 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.property);
    // Both records are emptied before the write, so each row is judged on its own change and not
    // on leftovers.
    world->changes.clear();
    log.clear();
    set(*part, c.property, c.value);
    // The Changed handlers run deferred. Without this drain the counter would be read before they
    // had raised it.
    runtime->drainDeferred();
    // Reads and zeroes the counter in one chunk, so the next row starts from 0.
    ASSERT_EQ(run("record(_G.changed) _G.changed = 0"), LUA_OK);
    // Guards the index below: log[0] exists only if the script recorded its one line.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], std::to_string(c.changes));
    // Turns the optional into a list of zero or one entries, so the comparison checks both the
    // kind of change and that it was heard exactly once.
    const std::vector<PartChange> heard = c.heard ? std::vector{*c.heard} : std::vector<PartChange>{};
    EXPECT_EQ(world->changes, heard);
  }
  // Takes the recorder out of the shared holder so that it does not outlive this test; the world
  // pointer must not be used after this.
  physics::worldHolder().reset();
}

// Checks the names and their order, where the table test above only counts them.
TEST_F(PartClassesTest, MovesAnnounceTheFiveNamesOnceInOrder) {
  // Each flush waits so that the deferred handlers can fill names, then records the list and
  // starts a new one. The script also checks what a write leaves alone: setting Position keeps the
  // look vector exactly, and setting Orientation or Rotation keeps the position. Angles are
  // compared within 1e-4, since they are rebuilt from the stored rotation. Assigning Rotation and
  // CFrame to themselves must give an empty list.
  ASSERT_EQ(run(R"(
    local part = Instance.new("Part")
    local names = {}
    part.Changed:Connect(function(name) table.insert(names, name) end)
    local function flush(label)
      task.wait()
      record(label, table.concat(names, ","))
      names = {}
    end
    part.CFrame = CFrame.new(1, 2, 3) * CFrame.Angles(0, 0.5, 0)
    flush("cframe")
    local look = part.CFrame.LookVector
    part.Position = Vector3.new(7, 8, 9)
    flush("position")
    record((part.CFrame.LookVector - look).Magnitude == 0)
    part.Orientation = Vector3.new(10, 20, 30)
    flush("orientation")
    record(part.Position == Vector3.new(7, 8, 9), math.abs(part.Orientation.Y - 20) < 1e-4)
    part.Rotation = Vector3.new(30, 0, 0)
    flush("rotation")
    record(part.Position == Vector3.new(7, 8, 9), math.abs(part.Rotation.X - 30) < 1e-4)
    part.Rotation = part.Rotation
    part.CFrame = part.CFrame
    flush("same")
    part.Size = Vector3.new(0, -5, 3)
    flush("size")
    record(tostring(part.Size))
    part.BrickColor = BrickColor.new(21)
    flush("brickcolor")
    record(part.Color == Color3.fromRGB(196, 40, 28))
    part.Color = Color3.new(1, 0, 0)
    record(part.BrickColor.Number)
    part.Color = Color3.new(0/0, 0, 0)
    record(part.BrickColor.Number)
    part.BrickColor = BrickColor.new(0)
    record(part.BrickColor.Number, part.Color == Color3.fromRGB(163, 162, 165))
  )"),
            LUA_YIELD);
  // The script has yielded in its first wait, hence LUA_YIELD above. The stepping must carry it
  // through all seven flushes before the log is complete.
  step(10);
  // Records are joined by a bar and the values within one record by a space. The last numbers show
  // BrickColor being read back from Color: pure red gives 1004, a NaN channel gives 1, and the
  // unknown number 0 falls back to 194 with its grey.
  EXPECT_EQ(joined(log),
            "cframe CFrame,Position,AssemblyCenterOfMass,Orientation,Rotation|"
            "position CFrame,Position,AssemblyCenterOfMass,Orientation,Rotation|true|"
            "orientation CFrame,Position,AssemblyCenterOfMass,Orientation,Rotation|true true|"
            "rotation CFrame,Position,AssemblyCenterOfMass,Orientation,Rotation|true true|"
            "same |size Size|0.001, 0.001, 3|brickcolor Color,BrickColor|true|1004|1|194 true");
}

TEST_F(PartClassesTest, WrongKindsAndReadOnlyPropertiesChangeNothing) {
  // The err helper catches each failed assignment and returns its message, so the script runs on.
  // After the four writes of a wrong kind, position and size must still be the defaults. The loop
  // assigns read-only properties their own current value, which must fail too. Clone must succeed
  // although the class has such properties.
  ASSERT_EQ(run(std::string(errHelper) + R"(
    local part = Instance.new("Part")
    record(err(function() part.CFrame = Vector3.new(1, 2, 3) end))
    record(err(function() part.Size = 5 end))
    record(err(function() part.CustomPhysicalProperties = 5 end))
    record(err(function() part.BrickColor = Color3.new() end))
    record(part.Position == Vector3.new(), part.Size == Vector3.new(4, 1.2, 2))
    for _, name in ipairs({"Mass", "AssemblyMass", "AssemblyCenterOfMass", "AssemblyRootPart"}) do
      record(err(function() part[name] = part[name] end))
    end
    local copy = part:Clone()
    record(copy.Size == part.Size, copy.Velocity == Vector3.new())
  )"),
            LUA_OK);
  EXPECT_EQ(joined(log),
            "Unable to assign property CFrame. CFrame expected, got Vector3|"
            "Unable to assign property Size. Vector3 expected, got number|"
            "Unable to assign property CustomPhysicalProperties. PhysicalProperties expected, "
            "got number|"
            "Unable to assign property BrickColor. BrickColor expected, got Color3|true true|"
            "Unable to assign property Mass. Property is read only|"
            "Unable to assign property AssemblyMass. Property is read only|"
            "Unable to assign property AssemblyCenterOfMass. Property is read only|"
            "Unable to assign property AssemblyRootPart. Property is read only|true true");
}

// A view is computed from a stored member, so copying the stored one is enough.
TEST_F(PartClassesTest, CloneCopiesStoredMembersNotTheirViews) {
  auto part = make("Part", "P");
  const ClassDescriptor& cls = *part->classDescriptor();
  for (const char* view : {"Position", "Orientation", "Rotation", "BrickColor", "Velocity",
                           "RotVelocity", "Mass", "AssemblyMass", "AssemblyCenterOfMass",
                           "AssemblyRootPart"}) {
    // Copying a view would write the same state a second time, and Mass and the other read-only
    // ones cannot be assigned at all.
    EXPECT_FALSE(cls.findProperty(view)->copied) << view;
  }
  for (const char* stored : {"CFrame", "Size", "Color", "Material", "Transparency",
                             "CustomPhysicalProperties", "AssemblyLinearVelocity", "PivotOffset"}) {
    EXPECT_TRUE(cls.findProperty(stored)->copied) << stored;
  }
  EXPECT_TRUE(cls.findProperty("Velocity")->deprecated);
  set(*part, "CFrame", Value(CFrame::fromPosition(1, 2, 3)));
  set(*part, "Color", Value(Color3{0, 1, 0}));
  set(*part, "CustomPhysicalProperties", Value(PhysicalProperties{2, 0.1f, 0.2f, 3, 4}));
  // Cloned after three stored members were given values that differ from the defaults, so a copy
  // that merely kept its defaults would fail below.
  auto copy = part->clone();
  ASSERT_NE(copy, nullptr);
  for (const char* name : {"CFrame", "Position", "Color", "BrickColor", "CustomPhysicalProperties",
                           "TopSurface"}) {
    // Position and BrickColor are not copied themselves. They match because they are derived from
    // the copied CFrame and Color.
    EXPECT_EQ(get(*copy, name), get(*part, name)) << name;
  }
}

TEST_F(PartClassesTest, MassFollowsDensityAndSize) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* label;
    const char* material;
    Vector3 size;
    bool custom;
    // Used only when custom is true; the 0 in the other rows is a filler, while in the zero
    // density row it is a real density.
    float density;
    // Density times the three sides. Metal gives 7.85 * 4 * 1.2 * 2 = 75.36, and Basalt, which has
    // no row of its own, uses plastic's 0.7. Custom density overrides the material and is not
    // clamped: -1 * 2 * 1 * 1 gives -2. Float products depend on their order, so the last row pins
    // density first, then x, y and z.
    float mass;
  } cases[] = {
      {"plastic", "Plastic", {4, 1.2f, 2}, false, 0, 6.7200003f},
      {"metal", "Metal", {4, 1.2f, 2}, false, 0, 75.36f},
      {"no row", "Basalt", {4, 1.2f, 2}, false, 0, 6.7200003f},
      {"custom", "Metal", {1, 1, 1}, true, 2, 2},
      {"zero density", "Plastic", {1, 1, 1}, true, 0, 0},
      {"negative density", "Plastic", {2, 1, 1}, true, -1, -2},
      {"order of products", "Plastic", {0.1f, 0.3f, 0.7f}, false, 0,
       ((0.7f * 0.1f) * 0.3f) * 0.7f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh part for each row, because custom properties and Massless set by one row would
    // otherwise carry over into the next.
    auto part = make("Part", "P");
    auto& p = static_cast<BasePart&>(*part);
    set(p, "Material", item("Material", c.material));
    set(p, "Size", Value(c.size));
    if (c.custom) {
      set(p, "CustomPhysicalProperties", Value(PhysicalProperties{c.density, 0, 0, 1, 1}));
    }
    EXPECT_EQ(physics::partMass(p), c.mass);
    // The reflected property must agree exactly with the physics function, as both report the same
    // mass.
    EXPECT_EQ(get(p, "Mass"), Value(c.mass));
    set(p, "Massless", Value(true));
    EXPECT_EQ(get(p, "Mass"), Value(c.mass)) << "Massless leaves Mass alone";
  }
  auto part = make("Part", "P");
  auto& p = static_cast<BasePart&>(*part);
  set(p, "CustomPhysicalProperties", Value(PhysicalProperties{nan, 0, 0, 1, 1}));
  // NaN is unequal even to itself, so an equality check could not confirm that a NaN density
  // passes through to the mass.
  EXPECT_TRUE(std::isnan(physics::partMass(p)));
  set(p, "CustomPhysicalProperties", Value(PhysicalProperties{2, 0.1f, 0.2f, 3, 4}));
  // Custom properties are returned whole, all five numbers, and not merely the density that the
  // mass uses.
  EXPECT_EQ(physics::partPhysicalProperties(p), (PhysicalProperties{2, 0.1f, 0.2f, 3, 4}));
  set(p, "CustomPhysicalProperties", Value());
  set(p, "Material", item("Material", "Ice"));
  // Writing nil drops the custom values, after which the material decides again.
  EXPECT_EQ(physics::partPhysicalProperties(p), (PhysicalProperties{0.919f, 0.02f, 0.15f, 1, 1}));
  // Written straight to the field to reach the state of a part without a material, past the setter
  // and its announcements.
  p.material = nullptr;
  EXPECT_EQ(physics::partPhysicalProperties(p), (PhysicalProperties{0.7f, 0.3f, 0.5f, 1, 1}));
  // Without a material the plastic density applies, and the size is still the default one, so the
  // mass is that of a new part.
  EXPECT_EQ(physics::partMass(p), 6.7200003f);
}

}  // namespace vorn::lua::test

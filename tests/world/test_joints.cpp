// Joints and assemblies: which joints tie, the root, mass and centre, carrying jointed parts
// along, the joint hooks, attachments and the part methods that walk assemblies.
#include "lua/support/runtime_fixture.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "object/class_registry.h"
#include "world/base_part.h"
#include "world/joints.h"
#include "world/assemblies.h"
#include "world/physics_world.h"

namespace vorn::lua::test {

namespace {

using JointsTest = RuntimeFixture;

// Writes through the property's own setter, so the hooks that refresh joints or mark constraints
// run, unlike a direct store to a field such as p.anchored. The result of findProperty is used
// without a check, so the name must be one the instance's class has.
void set(Instance& instance, std::string_view name, const Value& value) {
  instance.classDescriptor()->findProperty(name)->setter(instance, value);
}

// An unchecked cast, so the instance must really be a part. Fields read through it are the raw
// stored ones: after a joint refresh, cframe may still hold the old place until a getter settles
// it. Use positionOf for the settled place and this for what is stored at the moment.
BasePart& part(const std::shared_ptr<Instance>& instance) {
  return static_cast<BasePart&>(*instance);
}

// Where a part stands, read as scripts read it: a re-pose that waits is settled first.
Vector3 positionOf(const std::shared_ptr<Instance>& instance) {
  return instance->classDescriptor()->findProperty("Position")->getter(*instance).as<ValueKind::Vector3>();
}

// A constraint class with two attachment ends, for the marking hooks.
ClassDescriptor& testConstraintClass() {
  // The static reference runs the lambda on the first call and returns the same descriptor
  // afterwards, so the two tests that use TestRope define it once per process. finalizeClasses has
  // to come after the last property is added.
  static ClassDescriptor& cls = [] () -> ClassDescriptor& {
    ClassDescriptor& c = define::cls<Constraint>("TestRope", "Instance", true);
    define::storedObject(c, "Attachment0", "Attachment");
    define::storedObject(c, "Attachment1", "Attachment");
    define::stored(c, "Visible", PropKind::Bool, Value(false));
    define::stored(c, "Length", PropKind::Float, Value(5.0));
    finalizeClasses();
    return c;
  }();
  return cls;
}

// The parts start 10 apart and the joint is parented last, once both ends are set, so it begins to
// tie in a single step. With the default WeldConstraint that is when the offset (10, 0, 0) is
// captured; later moves of a place b by that offset.
const char* assemblyHelpers = R"(
  local function near(a, b) return (a - b).Magnitude < 1e-4 end
  local function pair(kind, parent)
    local a = Instance.new("Part")
    local b = Instance.new("Part")
    b.Position = Vector3.new(10, 0, 0)
    a.Parent = parent or workspace
    b.Parent = parent or workspace
    local j = Instance.new(kind or "WeldConstraint")
    j.Part0 = a
    j.Part1 = b
    j.Parent = a
    return a, b, j
  end
)";

}  // namespace

// GetConnectedParts counts the part it is asked on, so a part that nothing ties answers 1. Each
// step takes away one condition for a tie (two different ends, Enabled, the joint under the
// Workspace, the parts under the Workspace, a living partner), and the ones that can be undone are
// put back before the next.
TEST_F(JointsTest, JointsTieOnlyUnderTheWorkspace) {
  ASSERT_EQ(run(std::string(assemblyHelpers) + R"(
    local a, b, j = pair()
    local function mass(p) return string.format("%.2f", p.AssemblyMass) end
    record("weld", #a:GetConnectedParts(), #b:GetConnectedParts(), mass(a))
    j.Part1 = a
    record("self", #a:GetConnectedParts(), mass(a))
    j.Part1 = b
    j.Enabled = false
    record("disabled", #a:GetConnectedParts())
    j.Enabled = true
    j.Parent = game:GetService("ReplicatedStorage")
    record("joint outside", #a:GetConnectedParts())
    local folder = Instance.new("Folder", game:GetService("ReplicatedStorage"))
    local c, d, k = pair("Weld", folder)
    record("parts outside", #c:GetConnectedParts(), mass(c), c.AssemblyRootPart == c)
    j.Parent = a
    record("back", #a:GetConnectedParts(), a:GetConnectedParts()[1] == a, a:GetConnectedParts()[2] == b)
    b:Destroy()
    record("destroyed", #a:GetConnectedParts())
  )"),
            LUA_OK);
  // One default part weighs 6.72, so a tied pair weighs 13.44. After "back" the list starts with
  // the part that was asked, followed by its partner.
  EXPECT_EQ(joined(log),
            "weld 2 2 13.44|self 1 6.72|disabled 1|joint outside 1|"
            "parts outside 1 6.72 true|back 2 true true|destroyed 1");
}

// Ranking goes level by level: anchored, then priority as a whole number, then having mass, then
// volume. A lower level counts only when the ones above it tie, and a tie on all of them leaves
// the current root in place.
TEST_F(JointsTest, TheRootIsAnchoredThenPriorityThenMassThenVolume) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Side {
    bool anchored = false;
    // A double, so that fractions, NaN and values beyond the integer range reach the property as
    // they are and the conversion itself is under test.
    double priority = 0;
    bool massless = false;
    Vector3 size{4, 1.2f, 2};
  };
  // Worked rows: 1.2 and 1.9 both drop to 1, so volume decides, and 8 x 8 x 8 = 512 beats 4 x 1.2
  // x 2 = 9.6. 1e20 is held at 2147483647, which only ties with a root already there but beats 5.
  // A volume of 4 x 2 x 2 = 16 also beats 9.6, while a NaN volume is not greater than anything and
  // so never takes over.
  struct Case {
    const char* label;
    Side root;
    Side candidate;
    bool takesOver;
  } cases[] = {
      {"full tie", {}, {}, false},
      {"anchored wins", {false, 5}, {true, 0}, true},
      {"anchored stays", {true, 0}, {false, 5}, false},
      {"higher priority", {false, 1}, {false, 2}, true},
      {"1.9 and 1.2 are both 1", {false, 1.2}, {false, 1.9, false, {8, 8, 8}}, true},
      {"1.9 and 1.2 tie on volume", {false, 1.9}, {false, 1.2}, false},
      {"-0.5 and 0.5 are both 0", {false, 0.5}, {false, -0.5}, false},
      {"NaN counts as 0", {false, 0}, {false, nan}, false},
      {"1e20 saturates high", {false, 2147483647}, {false, 1e20}, false},
      {"1e20 beats 5", {false, 5}, {false, 1e20}, true},
      {"-inf saturates low", {false, 0}, {false, -inf}, false},
      {"massless loses", {false, 0, false}, {false, 0, true, {9, 9, 9}}, false},
      {"mass wins", {false, 0, true, {9, 9, 9}}, {false, 0, false}, true},
      {"larger volume", {}, {false, 0, false, {4, 2, 2}}, true},
      {"NaN volume keeps", {}, {false, 0, false, {NAN, 2, 2}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto root = make("Part", "Root");
    auto candidate = make("Part", "Candidate");
    // The parts have no parent and no joints, so the ranking sees just these two. Three traits are
    // stored straight into the fields; the priority alone goes through its setter.
    for (auto [instance, side] : {std::pair{root, c.root}, std::pair{candidate, c.candidate}}) {
      BasePart& p = part(instance);
      p.anchored = side.anchored;
      p.massless = side.massless;
      p.size = side.size;
      set(p, "RootPriority", Value(side.priority));  // as replication stores it
    }
    // The candidate comes first and the present root second. Swapping them would turn most rows
    // round, and a full tie would still answer false.
    EXPECT_EQ(physics::outranksRoot(part(candidate), part(root)), c.takesOver);
  }
  // With two equal parts each one names itself as root, because the walk starts at the part that
  // was asked and a tie does not unseat it. Once b is anchored both ends agree on b, and a's
  // priority of 3 cannot outrank anchoring.
  ASSERT_EQ(run(std::string(assemblyHelpers) + R"(
    local a, b = pair()
    record(a.AssemblyRootPart == a, b.AssemblyRootPart == b)
    b.Anchored = true
    record(a.AssemblyRootPart == b, b.AssemblyRootPart == b)
    a.RootPriority = 3
    record(a.AssemblyRootPart == b)
  )"),
            LUA_OK);
  EXPECT_EQ(joined(log), "true true|true true|true");
}

// The centre is the mean of the part positions weighted by mass. With a at the origin and b at x =
// 10 it lies at 10 * 75.36 / 82.08, about 9.18. A massless part drops out of both sums, which
// moves the centre onto b. When no part has mass left, the root's own Mass and Position stand in,
// so there is no division by zero.
TEST_F(JointsTest, AssemblyMassAndCentreWeighTheParts) {
  ASSERT_EQ(run(std::string(assemblyHelpers) + R"(
    local a, b = pair()
    b.Material = Enum.Material.Metal
    local function close(x, y) return math.abs(x - y) < 1e-3 end
    record(a.AssemblyMass == b.AssemblyMass, close(a.AssemblyMass, 6.72 + 75.36))
    local expected = Vector3.new(10, 0, 0) * (75.36 / (6.72 + 75.36))
    record(near(a.AssemblyCenterOfMass, expected), near(b.AssemblyCenterOfMass, expected))
    a.Massless = true
    record(close(a.AssemblyMass, 75.36), near(a.AssemblyCenterOfMass, Vector3.new(10, 0, 0)))
    b.Massless = true
    record(a.AssemblyMass == a.AssemblyRootPart.Mass, a.AssemblyCenterOfMass == a.AssemblyRootPart.Position)
  )"),
            LUA_OK);
  EXPECT_EQ(joined(log), "true true|true true|true true|true true");
}

// Dragging follows the offset held by the joint and ignores whether the partner is anchored.
// Pivoting the model moves a alone, since b is outside it, but a part's own PivotTo drags like a
// CFrame write: b goes to (10, 60, 0), from the captured offset (10, 0, 0) and not from where the
// two parts stood just before.
TEST_F(JointsTest, AScriptMoveDragsJointedPartsButPivotsAndBatchesDoNot) {
  ASSERT_EQ(run(std::string(assemblyHelpers) + R"(
    local a, b = pair()
    b.Anchored = true
    a.CFrame = CFrame.new(0, 5, 0)
    record("drag anchored", b.Position)
    a.Position = Vector3.new(0, 0, 0)
    record("by position", b.Position)
    local model = Instance.new("Model", workspace)
    a.Parent = model
    model:PivotTo(CFrame.new(0, 50, 0))
    record("pivot", a.Position, b.Position)
    a:PivotTo(CFrame.new(0, 60, 0))
    record("part pivot", b.Position)
    -- A loop: c is reached first through a and placed from it.
    local c = Instance.new("Part", workspace)
    c.Position = Vector3.new(0, 60, 7)
    local ac = Instance.new("WeldConstraint", workspace)
    ac.Part0 = a
    ac.Part1 = c
    local bc = Instance.new("Weld", workspace)
    bc.Part0 = b
    bc.Part1 = c
    bc.C0 = CFrame.new(0, 100, 0)
    a.Position = Vector3.new(0, 70, 0)
    record("loop", c.Position)
  )"),
            LUA_OK);
  // In the loop c is placed from a, as (0, 70, 0) + (0, 0, 7). Through the Weld from b it would
  // have landed at (10, 170, 0), so the number tells which joint the walk took.
  EXPECT_EQ(joined(log),
            "drag anchored 10, 5, 0|by position 10, 0, 0|pivot 0, 50, 0 10, 0, 0|"
            "part pivot 10, 60, 0|loop 0, 70, 7");
  // The same rule through the C++ setters. Both parts start at the origin, so the offset the weld
  // captures on entering the Workspace is zero.
  auto a = make("Part", "A", runtime->game->findFirstChild("Workspace"));
  auto b = make("Part", "B", runtime->game->findFirstChild("Workspace"));
  auto weld = make("WeldConstraint", "W");
  set(*weld, "Part0", Value(a));
  set(*weld, "Part1", Value(b));
  weld->setParent(a.get());
  {
    // While this scope lives, position writes move just the part they name. It must close before
    // the next write, as the depth has to be back at 0 for dragging to resume.
    physics::DirectMoveScope batch;
    set(*a, "Position", Value(Vector3{1, 2, 3}));
  }
  // Reads the stored frame directly, so this also shows that nothing was carried at the time of
  // the write.
  EXPECT_EQ(part(b).cframe.position(), (Vector3{0, 0, 0})) << "a batch does not drag";
  EXPECT_EQ(physics::directMoveDepth(), 0);
  set(*a, "Position", Value(Vector3{1, 2, 4}));
  // The batch left a at (1, 2, 3) and b at the origin without touching the captured zero offset,
  // so b lands exactly on a. Had the batch been taken as a new offset, b would come out at (0, 0,
  // 1).
  EXPECT_EQ(part(b).cframe.position(), (Vector3{1, 2, 4})) << "the offset of the last refresh";
}

// A Weld places Part1 at Part0 * C0 * inverse(C1). Here a is turned a quarter about Z, so C0 = (0,
// 1, 0) points to world (-1, 0, 0), and C1 = (0, -1, 0) adds the same distance again to give (-2,
// 0, 0). A refresh leaves an anchored Part1 where it is, unlike a script move of its partner.
TEST_F(JointsTest, RefreshesReposeButSpareAnchoredParts) {
  ASSERT_EQ(run(std::string(assemblyHelpers) + R"(
    local a = Instance.new("Part", workspace)
    a.Anchored = true
    a.CFrame = CFrame.new(0, 0, 0) * CFrame.Angles(0, 0, math.pi / 2)
    local b = Instance.new("Part", workspace)
    local weld = Instance.new("Weld")
    weld.Part0 = a
    weld.Part1 = b
    weld.C0 = CFrame.new(0, 1, 0)
    record("unparented", b.Position)
    weld.Parent = workspace
    record("parented", near(b.Position, Vector3.new(-1, 0, 0)))
    weld.C1 = CFrame.new(0, -1, 0)
    record("c1", near(b.Position, Vector3.new(-2, 0, 0)))
    weld.Enabled = false
    b.Position = Vector3.new(30, 0, 0)
    b.Anchored = true
    weld.Enabled = true
    record("anchored spared", b.Position, a.Position)
    local w = Instance.new("WeldConstraint", workspace)
    local c = Instance.new("Part", workspace)
    local d = Instance.new("Part", workspace)
    d.Position = Vector3.new(0, 4, 0)
    w.Part0 = c
    w.Part1 = d
    w.Enabled = false
    d.Position = Vector3.new(0, 8, 0)
    w.Enabled = true
    c.Position = Vector3.new(1, 0, 0)
    record("re-captured", d.Position)
  )"),
            LUA_OK);
  // The last row shows a WeldConstraint taking its offset anew when enabled: d was 4 above c at
  // first and was moved to 8 while the joint was off, so moving c to (1, 0, 0) puts d at (1, 8, 0)
  // and not at (1, 4, 0).
  EXPECT_EQ(joined(log),
            "unparented 0, 0, 0|parented true|c1 true|anchored spared 30, 0, 0 0, 0, 0|"
            "re-captured 1, 8, 0");
}

// A refresh leaves its assembly to be posed later, once; every way a script can read a
// part's place must see it posed already.
TEST_F(JointsTest, EveryReadAfterARefreshSeesTheAssemblyPosed) {
  // The weld ties only when the model enters the Workspace, the last step of rig, so b still waits
  // to go from 0 to 10 + 5 = 15. Every row needs a fresh rig, because the first read settles the
  // pose and would hide a later one that fails to. The Orientation row writes first: that write
  // keeps the position, so it must start from the posed one.
  ASSERT_EQ(run(R"(
    local function rig()
      local m = Instance.new("Model")
      local a = Instance.new("Part", m)
      a.Anchored = true
      a.Position = Vector3.new(0, 10, 0)
      local b = Instance.new("Part", m)
      b.Size = Vector3.new(4, 1.2, 2)
      local at = Instance.new("Attachment", b)
      local w = Instance.new("Weld")
      w.Part0 = a
      w.Part1 = b
      w.C0 = CFrame.new(0, 5, 0)
      w.Parent = a
      m.PrimaryPart = b
      m.Parent = workspace
      return m, b, at
    end
    local reads = {
      {"CFrame", function(m, b, at) return b.CFrame.Y end},
      {"Position", function(m, b, at) return b.Position.Y end},
      {"Orientation", function(m, b, at) b.Orientation = Vector3.new(0, 0, 0) return b.Position.Y end},
      {"centre of mass", function(m, b, at) return b.AssemblyCenterOfMass.Y end},
      {"attachment", function(m, b, at) return at.WorldPosition.Y end},
      {"part pivot", function(m, b, at) return b:GetPivot().Y end},
      {"model pivot", function(m, b, at) return m:GetPivot().Y end},
      {"model moved", function(m, b, at) m:PivotTo(m:GetPivot() + Vector3.new(0, 1, 0)) return b.Position.Y - 1 end},
    }
    for _, read in reads do
      local m, b, at = rig()
      record(read[1], read[2](m, b, at))
      m:Destroy()
    end
  )"),
            LUA_OK);
  // The centre of mass is 12.5 because a at height 10 and b at 15 weigh the same. The moved model
  // is lifted by 1 and the row takes that 1 off again, so it too reads 15.
  EXPECT_EQ(joined(log),
            "CFrame 15|Position 15|Orientation 15|centre of mass 12.5|attachment 15|part pivot 15|"
            "model pivot 15|model moved 15");
}

// Waiting re-poses are settled before a change that would make them come out otherwise: a
// joint that stops tying, parts leaving the Workspace, a WeldConstraint taking its offset.
TEST_F(JointsTest, WaitingReposesSettleBeforeWhatWouldChangeThem) {
  // The waiting pose would take b from (10, 0, 0) to (0, 5, 0). Each row then does something that
  // ends the tie; if the pose were dropped instead of settled, b would still read 10, 0, 0.
  // FindFirstChild("Part") finds the anchored a, the first child of that name, so that row
  // destroys Part0.
  ASSERT_EQ(run(R"(
    local function rig()
      local m = Instance.new("Model", workspace)
      local a = Instance.new("Part", m)
      a.Anchored = true
      local b = Instance.new("Part", m)
      b.Position = Vector3.new(10, 0, 0)
      local c = Instance.new("Part", workspace)
      c.Position = Vector3.new(10, 3, 0)
      local w = Instance.new("Weld")
      w.Part0 = a
      w.Part1 = b
      w.C0 = CFrame.new(0, 5, 0)
      w.Parent = m
      return m, b, c, w
    end
    local rows = {
      {"disabled", function(m, b, c, w) w.Enabled = false end},
      {"Part1 changed", function(m, b, c, w) w.Part1 = c end},
      {"weld destroyed", function(m, b, c, w) w:Destroy() end},
      {"weld moved out", function(m, b, c, w) w.Parent = game:GetService("ReplicatedStorage") end},
      {"model moved out", function(m, b, c, w) m.Parent = game:GetService("ReplicatedStorage") end},
      {"part destroyed", function(m, b, c, w) m:FindFirstChild("Part"):Destroy() end},
    }
    for _, row in rows do
      local m, b, c, w = rig()
      row[2](m, b, c, w)
      record(row[1], b.Position)
      m:Destroy()
      c:Destroy()
    end
    local m, b, c = rig()
    local wc = Instance.new("WeldConstraint")
    wc.Part0 = b
    wc.Part1 = c
    wc.Parent = workspace
    b.CFrame = CFrame.new(0, 50, 0)
    record("captured posed", c.Position)
  )"),
            LUA_OK);
  // In the last row the offset from the posed b to c is (10, 3, 0) - (0, 5, 0) = (10, -2, 0), so b
  // at height 50 puts c at (10, 48, 0). Captured from the unposed b, it would have been (0, 3, 0)
  // and c would end at (0, 53, 0).
  EXPECT_EQ(joined(log),
            "disabled 0, 5, 0|Part1 changed 0, 5, 0|weld destroyed 0, 5, 0|weld moved out 0, 5, 0|"
            "model moved out 0, 5, 0|part destroyed 0, 5, 0|captured posed 10, 48, 0");
}

// A model of many welds entering the Workspace is posed in one go, the first part staying.
TEST_F(JointsTest, AWeldedChainEntersTheWorkspacePosed) {
  Instance* ws = runtime->game->findFirstChild("Workspace");
  auto model = make("Model", "Chain");
  constexpr int count = 2000;
  std::vector<std::shared_ptr<Instance>> parts;
  // Part i is welded one unit above part i - 1, by a Weld for odd i and a Motor6D for even i. Part
  // 0 has no weld of its own and stays at the origin.
  for (int i = 0; i < count; ++i) {
    parts.push_back(make("Part", "P", model.get()));
    if (i == 0) continue;
    auto weld = make(i % 2 ? "Weld" : "Motor6D", "W");
    set(*weld, "Part0", Value(parts[i - 1]));
    set(*weld, "Part1", Value(parts[i]));
    set(*weld, "C0", Value(CFrame::fromPosition(0, 1, 0)));
    weld->setParent(parts[i].get());
  }
  // Until here the whole chain is outside the Workspace and no weld ties. This one call makes all
  // 1999 of them tie together.
  model->setParent(ws);
  const PropertyDescriptor* position = parts[0]->classDescriptor()->findProperty("Position");
  // The height of part i is i, since the single steps add up along the chain. Whole numbers this
  // small are exact in a float, so the values can be compared for equality. Reading through the
  // getter settles the waiting pose first.
  for (int i : {0, 1, count / 2, count - 1}) {
    EXPECT_EQ(position->getter(*parts[i]), Value(Vector3{0, static_cast<float>(i), 0})) << i;
  }
}

// Extreme numbers must neither be refused nor send a walk round for ever. The three welds close a
// ring, so a walk that did not remember the parts it had seen would not end.
TEST_F(JointsTest, NonFiniteSizesAndFramesAreStoredAndWalkedOnce) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  Instance* ws = runtime->game->findFirstChild("Workspace");
  auto model = make("Model", "M", ws);
  auto a = make("Part", "A", model.get());
  auto b = make("Part", "B", model.get());
  auto c = make("Part", "C", ws);
  // A loop of three welds: every walk must still visit each part once.
  for (auto [p0, p1] : {std::pair{a, b}, std::pair{b, c}, std::pair{c, a}}) {
    auto weld = make("Weld", "W");
    set(*weld, "Part0", Value(p0));
    set(*weld, "Part1", Value(p1));
    weld->setParent(ws);
  }
  set(*a, "Size", Value(Vector3{inf, nan, -inf}));
  // Size has a lower bound of 0.001 on each axis. NaN and minus infinity both end there, while
  // plus infinity is kept.
  EXPECT_EQ(part(a).size, (Vector3{inf, 0.001f, 0.001f}));
  set(*a, "CFrame", Value(CFrame::fromPosition(nan, 0, inf)));
  EXPECT_TRUE(std::isnan(part(a).cframe.x));
  // The stored frame is read without a getter, so the carry has already happened within the CFrame
  // write.
  EXPECT_TRUE(std::isnan(part(b).cframe.x)) << "carried like any other frame";
  const physics::Assembly assembly = physics::assemblyOf(part(a));
  EXPECT_EQ(assembly.parts.size(), 3u);
  // The volume is infinity * 0.001 * 0.001, still infinite, and beats the 9.6 of a default part.
  EXPECT_EQ(assembly.root, &part(a)) << "the infinite volume outranks";
  static_cast<Model&>(*model).pivotTo(CFrame::fromPosition(nan, nan, nan));
  EXPECT_TRUE(std::isnan(part(b).cframe.y));
  // The scope depth and the carry flag are shared state. If a walk over NaN frames left either one
  // set, later moves would be treated as part of a batch or a running carry.
  EXPECT_EQ(physics::directMoveDepth(), 0);
  EXPECT_EQ(physics::carryRunning(), false);
}

// Follows one motor through the registry's three containers: links by joint, the joints by part,
// and the list of joints whose pose waits. Changing a pose value and changing what the joint ties
// take different paths, and the motor's end must empty all three.
TEST_F(JointsTest, JointHooksFeedTheRegistry) {
  Instance* ws = runtime->game->findFirstChild("Workspace");
  auto a = make("Part", "A", ws);
  auto b = make("Part", "B", ws);
  auto motor = make("Motor6D", "M");
  auto* joint = static_cast<Joint*>(motor.get());
  auto& links = physics::JointRegistry::links();
  auto& pending = physics::JointRegistry::pendingPose();
  motor->setName("Renamed");
  EXPECT_EQ(links.count(joint), 0u) << "a rename registers nothing";
  set(*motor, "Transform", Value(CFrame::fromPosition(0, 1, 0)));
  // The mark is made although the motor has no parts and no parent yet. The link entry comes
  // later, from setting the ends and the parent.
  EXPECT_EQ(std::count(pending.begin(), pending.end(), joint), 1) << "Transform only marks the pose";
  EXPECT_EQ(links.count(joint), 0u);
  set(*motor, "Part0", Value(a));
  set(*motor, "Part1", Value(b));
  motor->setParent(ws);
  ASSERT_EQ(links.count(joint), 1u);
  EXPECT_EQ(links.at(joint).part0, &part(a));
  EXPECT_EQ(positionOf(b), (Vector3{0, 1, 0})) << "posed through Transform";
  set(*motor, "C0", Value(CFrame::fromPosition(2, 0, 0)));
  // C0 and Transform are chained, so (2, 0, 0) and (0, 1, 0) together put b at (2, 1, 0).
  EXPECT_EQ(positionOf(b), (Vector3{2, 1, 0})) << "C0 re-poses before any read";
  set(*motor, "CurrentAngle", Value(0.5));
  EXPECT_EQ(positionOf(b), (Vector3{2, 1, 0})) << "the angle waits for the motor step";
  EXPECT_EQ(physics::JointRegistry::partJoints().at(&part(a)).size(), 1u);
  a.reset();  // the motor's Part0 still holds it
  EXPECT_EQ(links.at(joint).part0, &static_cast<BasePart&>(*ws->findFirstChild("A")));
  ws->findFirstChild("A")->destroy();
  set(*motor, "Part0", Value());
  // Clearing an end keeps the motor registered, with a null part in its link. It merely stops
  // being active, so users of a link must expect null parts.
  EXPECT_EQ(links.at(joint).part0, nullptr);
  EXPECT_FALSE(physics::isActiveJoint(*joint));
  motor->destroy();
  motor.reset();
  // The motor is gone by now, so the pointer serves as a lookup key and must not be followed. The
  // part b outlives it, and its own entry has to vanish as a whole, not stay behind as an empty
  // list.
  EXPECT_EQ(links.count(joint), 0u);
  EXPECT_EQ(std::count(pending.begin(), pending.end(), joint), 0);
  EXPECT_EQ(physics::JointRegistry::partJoints().count(&part(b)), 0u);
}

// Pose changes queue each joint once for the physics step; an unchanged value queues
// nothing, and a destroyed joint leaves the queue.
TEST_F(JointsTest, PoseChangesQueueEachJointOnceUntilTheStepTakesThem) {
  auto a = make("Motor6D", "A");
  auto b = make("Motor6D", "B");
  auto* ja = static_cast<Joint*>(a.get());
  auto* jb = static_cast<Joint*>(b.get());
  std::vector<Joint*> taken;
  // Empties the queue of whatever was marked before the rows begin, so the first row can expect
  // nothing. Each take replaces the contents of the vector.
  physics::takeMarkedJointPoses(taken);
  // The rows build on one another and must keep their order: "the value already held" writes the
  // (2, 0, 0) that the row before it left in A. Joints are expected in the order they were first
  // marked, so A's second write neither repeats nor moves it.
  struct Row {
    const char* label;
    std::function<void()> change;
    std::vector<Joint*> queued;
  } rows[] = {
      {"nothing", [] {}, {}},
      {"two writes of A, one of B",
       [&] {
         set(*a, "Transform", Value(CFrame::fromPosition(1, 0, 0)));
         set(*b, "Transform", Value(CFrame::fromPosition(0, 1, 0)));
         set(*a, "Transform", Value(CFrame::fromPosition(2, 0, 0)));
       },
       {ja, jb}},
      {"the value already held", [&] { set(*a, "Transform", Value(CFrame::fromPosition(2, 0, 0))); }, {}},
      {"CurrentAngle", [&] { set(*b, "CurrentAngle", Value(0.5)); }, {jb}},
      {"C0 refreshes instead", [&] { set(*a, "C0", Value(CFrame::fromPosition(0, 0, 1))); }, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    row.change();
    physics::takeMarkedJointPoses(taken);
    EXPECT_EQ(taken, row.queued);
    // poseMarked is what keeps a joint from being queued twice. The take has to clear it, or the
    // joint's next change would queue nothing.
    EXPECT_FALSE(ja->poseMarked);
    EXPECT_FALSE(jb->poseMarked);
  }
  set(*a, "Transform", Value(CFrame::fromPosition(3, 0, 0)));
  set(*b, "Transform", Value(CFrame::fromPosition(3, 0, 0)));
  // This is the last reference to A, which is still queued. Its destruction must take it out, or
  // the next take would hand over a pointer to a dead joint. From here on ja is not to be used.
  a.reset();
  physics::takeMarkedJointPoses(taken);
  EXPECT_EQ(taken, (std::vector<Joint*>{jb}));
}

TEST_F(JointsTest, AttachmentChangesMarkTheConstraintsThatUseThem) {
  ClassDescriptor& rope = testConstraintClass();
  auto attachment = make("Attachment", "A");
  auto other = make("Attachment", "B");
  auto constraint = std::static_pointer_cast<Constraint>(rope.factory());
  // A constraint counts as live from its creation, before it has a parent, and starts out marked
  // for a rebuild.
  EXPECT_EQ(liveConstraints().count(constraint.get()), 1u);
  EXPECT_TRUE(constraint->needsRebuild);
  set(*constraint, "Attachment1", Value(attachment));
  // The rows share one set of objects and run in order. By the time "another attachment" is
  // renamed it is already the parent of the used one, which shows that a change to the parent's
  // name does not mark the constraint. Visible changes nothing that needs a rebuild, while Length
  // does.
  struct Case {
    const char* label;
    std::function<void()> change;
    bool marks;
  } cases[] = {
      {"attachment renamed", [&] { attachment->setName("Renamed"); }, true},
      {"attachment moved", [&] { set(*attachment, "Position", Value(Vector3{1, 0, 0})); }, true},
      {"attachment reparented", [&] { attachment->setParent(other.get()); }, true},
      {"another attachment", [&] { other->setName("Other"); }, false},
      {"constraint Visible", [&] { set(*constraint, "Visible", Value(true)); }, false},
      {"constraint Length", [&] { set(*constraint, "Length", Value(2.0)); }, true},
      {"constraint reparented", [&] { constraint->setParent(other.get()); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Cleared before each row, so a mark from an earlier change cannot pass for one from this row.
    constraint->needsRebuild = false;
    c.change();
    EXPECT_EQ(constraint->needsRebuild, c.marks);
  }
  Constraint* raw = constraint.get();
  // The last row made the constraint a child of the other attachment, and a parent keeps its
  // children alive. It has to be taken out first, or dropping the local reference would not
  // destroy it. The raw pointer then serves only as a key.
  constraint->setParent(nullptr);
  constraint.reset();
  EXPECT_EQ(liveConstraints().count(raw), 0u);
}

// An attachment lists its users and the constraint remembers the attachment at each end, so the
// two sides have to change together. One constraint may use the same attachment at both ends, and
// its entry must then last until the second end lets go.
TEST_F(JointsTest, TheAttachmentIndexFollowsBothEnds) {
  ClassDescriptor& rope = testConstraintClass();
  auto a = make("Attachment", "A");
  auto b = make("Attachment", "B");
  auto constraint = std::static_pointer_cast<Constraint>(rope.factory());
  int renames = 0;
  // Each call uses a new name, so that the rename is a real change, and clears the flag first, so
  // that the answer belongs to this rename.
  const auto marks = [&](Instance& attachment) {
    constraint->needsRebuild = false;
    attachment.setName("Changed" + std::to_string(++renames));
    return constraint->needsRebuild;
  };
  const auto users = [](Instance& attachment) { return static_cast<Attachment&>(attachment).users.size(); };
  set(*constraint, "Attachment0", Value(a));
  set(*constraint, "Attachment1", Value(a));
  EXPECT_TRUE(marks(*a));
  EXPECT_EQ(users(*a), 1u) << "listed once for both ends";
  set(*constraint, "Attachment0", Value(b));
  EXPECT_TRUE(marks(*a)) << "still its Attachment1";
  EXPECT_TRUE(marks(*b));
  set(*constraint, "Attachment1", Value());
  EXPECT_FALSE(marks(*a));
  EXPECT_EQ(users(*a), 0u);
  constraint.reset();
  EXPECT_EQ(users(*b), 0u) << "a destroyed constraint leaves the index";
  // An attachment destroyed while a constraint still names it leaves no dangling entry.
  auto other = std::static_pointer_cast<Constraint>(rope.factory());
  auto c = make("Attachment", "C");
  set(*other, "Attachment0", Value(c));
  // Drops the stored reference, which would otherwise keep the attachment alive past the reset
  // below. After that the attachment's own end must clear the constraint's pointer for that end.
  other->storeValue(other->classDescriptor()->findProperty("Attachment0"), Value());
  c.reset();
  EXPECT_EQ(other->indexed[0], nullptr);
}

// The part is turned a quarter about Y, so the local (1, 0, 0) points to world (0, 0, -1). Going
// back, world (0, 10, 2) is 2 along Z from the part and becomes local (-2, 0, 0). World writes are
// turned into the local frame and keep the other half: setting the position leaves the rotation
// alone, and the reverse. Under a parent that is no part, world and local are equal.
TEST_F(JointsTest, AttachmentsComputeTheirWorldValuesFromTheParentPart) {
  ASSERT_EQ(run(std::string(assemblyHelpers) + R"(
    local a = Instance.new("Attachment")
    record(a.WorldCFrame == CFrame.new(), a.Position == Vector3.new(), a.Orientation == Vector3.new(),
           a.WorldPosition == Vector3.new(), a.WorldOrientation == Vector3.new())
    local p = Instance.new("Part")
    p.CFrame = CFrame.new(0, 10, 0) * CFrame.Angles(0, math.pi / 2, 0)
    a.Parent = p
    a.Position = Vector3.new(1, 0, 0)
    record(near(a.WorldPosition, Vector3.new(0, 10, -1)))
    a.WorldPosition = Vector3.new(0, 10, 2)
    record(near(a.Position, Vector3.new(-2, 0, 0)), a.CFrame.Rotation == CFrame.new())
    a.WorldOrientation = Vector3.new(0, 0, 0)
    record(near(a.Orientation, Vector3.new(0, -90, 0)), near(a.Position, Vector3.new(-2, 0, 0)))
    a.WorldCFrame = CFrame.new(5, 5, 5)
    record(near(a.WorldCFrame.Position, Vector3.new(5, 5, 5)))
    a.Parent = Instance.new("Model")
    record(a.WorldCFrame == a.CFrame)
    local b = Instance.new("Attachment")
    b.Position = Vector3.new(1, 2, 3)
    local fired, position = 0, 0
    b.Changed:Connect(function(name) fired = fired + 1; record("changed", name) end)
    b:GetPropertyChangedSignal("Position"):Connect(function() position = position + 1 end)
    b.Orientation = Vector3.new(0, 90, 0)
    record(b.Position == Vector3.new(1, 2, 3), b.CFrame.RightVector.Z, near(b.Orientation, Vector3.new(0, 90, 0)))
    b.Orientation = Vector3.new(90, 0, 0)
    record(math.abs(b.Orientation.X - 90) < 1e-3)
    b.Position = Vector3.new(1, 2, 3)
    task.wait()
    record(fired, position)
  )"),
            LUA_YIELD);
  // The script is parked in task.wait, so it needs steps to reach its last record. The Changed
  // handlers are deferred as well, which is why their lines come after the records made in
  // between.
  step(2);
  // The two Orientation writes each report CFrame as the changed name. Writing the Position
  // already held reports nothing, so the counts end at 2 and 0.
  EXPECT_EQ(joined(log),
            "true true true true true|true|true true|true true|true|true|"
            "true -1 true|true|changed CFrame|changed CFrame|2 0");
}

// The order of the checks shows in the messages: a wrong class is refused before the question of
// running on the server, and so is an anchored part. BreakJoints takes the parent away from joints
// that name the part at either end, even one under Lighting, and leaves both the WeldConstraint
// and a joint of another part.
TEST_F(JointsTest, PartMethods) {
  ASSERT_EQ(run(std::string(errHelper) + assemblyHelpers + R"(
    local a, b = pair("Weld")
    record(a:CanSetNetworkOwnership())
    b.Anchored = true
    record(b:CanSetNetworkOwnership())
    record(err(function() b:GetNetworkOwner() end))
    record(err(function() a:GetNetworkOwner() end))
    record(err(function() a:GetNetworkOwnershipAuto() end))
    record(err(function() a.GetNetworkOwner(Instance.new("Model")) end))
    record(err(function() a.GetMass(workspace) end))
    record(string.format("%.2f", a:GetMass()), #a:GetJoints(), a:MakeJoints(),
           err(function() a.MakeJoints(5) end))
    -- BreakJoints finds joints anywhere under the top ancestor, not WeldConstraints.
    local model = Instance.new("Model", workspace)
    local c = Instance.new("Part", model)
    local far = Instance.new("Weld", game:GetService("Lighting"))
    local near = Instance.new("Motor6D", workspace)
    near.Part1 = c
    local keep = Instance.new("WeldConstraint", workspace)
    keep.Part0 = c
    local other = Instance.new("Weld", workspace)
    other.Part0 = a
    far.Part0 = c
    c:BreakJoints()
    record(near.Parent, far.Parent, keep.Parent == workspace, other.Parent == workspace)
    record(Instance.new("Part"):BreakJoints())
  )"),
            LUA_OK);
  // GetJoints gives an empty list even though a Weld ties the pair, and MakeJoints does nothing
  // but check its argument. The bar at the very end is the empty record of BreakJoints on a part
  // with no parent, which returns nothing and raises no error.
  EXPECT_EQ(joined(log),
            "true|false Cannot change the network ownership of an anchored part|"
            "Network Ownership API cannot be called on Anchored parts or parts welded to Anchored "
            "parts|"
            "Network Ownership API can only be called from the server|"
            "Network Ownership API can only be called from the server|"
            "invalid argument #1 to 'GetNetworkOwner' (unexpected class)|"
            "invalid argument #1 to 'GetMass' (unexpected class)|"
            "6.72 0 nil invalid argument #1 to 'MakeJoints' (Instance expected, got number)|"
            "nil nil true true|");
}

}  // namespace vorn::lua::test

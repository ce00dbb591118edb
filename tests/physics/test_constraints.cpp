// Constraint readings from the attachments' world frames, which constraints the step reports
// Active, and the registry of Bullet constraints made for them.
#include <gtest/gtest.h>

#include <btBulletDynamicsCommon.h>

#include <cmath>

#include "physics/support/constraint_fixture.h"

namespace vorn::physics::test {
namespace {

using ConstraintTest = ConstraintFixture;

// No case calls makeWorld(), so each reading has to be worked out from the two attachments' world
// frames. The null check on worldHolder() at the end shows that taking a reading did not bring a
// world into being either.
TEST_F(ConstraintTest, ReadingsComeFromTheAttachmentsWithoutAWorld) {
  // B lies (3, 4, 0) from A and the attachments sit at the part centres, so the distance is sqrt(9
  // + 16) = 5 and the offset along X is 3. Moving either part changes both expected values.
  auto a = part("A", {0, 5, 0}, {2, 2, 2}, true);
  auto b = part("B", {3, 9, 0}, {2, 2, 2}, true);
  const struct Case {
    const char* name;
    CFrame frame1;  // attachment 1 on B
    // False passes a null Attachment1 to the constraint, and the reading must then fall back to 0.
    bool both;
    const char* reading;
    double expected;
  } cases[] = {
      {"aligned hinge", CFrame{}, true, "CurrentAngle", 0},
      {"hinge turned +90", quarterAboutX(1), true, "CurrentAngle", 90},
      {"hinge turned -90", quarterAboutX(-1), true, "CurrentAngle", -90},
      {"hinge without attachment 1", CFrame{}, false, "CurrentAngle", 0},
      {"rope 3-4-5", CFrame{}, true, "CurrentDistance", 5},
      {"rope without attachment 1", CFrame{}, false, "CurrentDistance", 0},
      {"prismatic along X", CFrame{}, true, "CurrentPosition", 3},
  };
  for (const Case& c : cases) {
    // The class is picked from the reading's name, and whatever is neither an angle nor a distance
    // becomes a PrismaticConstraint. A case with a new reading needs its own branch here.
    const std::string cls = std::string(c.reading) == "CurrentAngle"      ? "HingeConstraint"
                            : std::string(c.reading) == "CurrentDistance" ? "RopeConstraint"
                                                                          : "PrismaticConstraint";
    auto a0 = attachment(*a, CFrame{});
    auto a1 = attachment(*b, c.frame1);
    auto made = constraint(cls, a0, c.both ? a1 : nullptr, ws);
    EXPECT_NEAR(number(*made, c.reading), c.expected, 1e-4) << c.name;
  }
  EXPECT_EQ(worldHolder(), nullptr);
}

// The step routes a constraint by its kind's row alone: a kind without a row, or a row naming
// a class that does not map back to its kind, would be handled as nothing at all.
TEST_F(ConstraintTest, EveryKindHasARowNamingItsClass) {
  using namespace constraints;
  // This relies on the kinds being contiguous between None and KindCount, so a kind added inside
  // that range is checked without touching the test.
  for (int kind = None + 1; kind < KindCount; ++kind) {
    const KindRow& row = kindRow(kind);
    // The assertions below do not name the class themselves; the trace tells which row failed.
    SCOPED_TRACE(std::string(row.className));
    EXPECT_EQ(row.kind, kind);
    EXPECT_NE(row.category, Category::Unsimulated);
    // The equality works in both directions: a filter row must take two parts directly, and a row
    // that takes two parts must be a filter.
    EXPECT_EQ(row.ends == Ends::TwoParts, row.category == Category::Filter);
    // The round trip goes from row to class name to a new instance and back to the kind, so a
    // misspelt or swapped class name shows up here.
    auto made = make(std::string(row.className), "C");
    EXPECT_EQ(kindOf(*made), kind);
  }
  // These are the values just outside the valid range at both ends, plus a negative one. They must
  // give an Unsimulated row, not index the table.
  for (int outside : {int(None), int(KindCount), -1}) {
    EXPECT_EQ(kindRow(outside).category, Category::Unsimulated) << outside;
  }
  // A constraint class without a kind maps to None, which is why the outcome table below can list
  // it as inactive.
  EXPECT_EQ(kindOf(*make("CylindricalConstraint", "C")), None);
}

// All cases share one world and one step. Active and the joint are checked separately because they
// differ: a spring without limits or a rope on a remote part is Active and still has no Bullet
// joint.
TEST_F(ConstraintTest, TheStepFollowsTheOutcomeTable) {
  auto floor = part("Floor", {0, 0, 0}, {40, 2, 40}, true);
  auto anchored = part("Anchored", {10, 5, 0}, {2, 2, 2}, true);
  // The parts under character() are the moving ends in the cases that expect a joint. Remote and
  // Remote2 are just as loose but have another parent, and their constraints are Active without
  // one.
  auto local = part("Local", {0, 5, 0}, {2, 2, 2}, false, &character());
  auto local2 = part("Local2", {0, 8, 0}, {2, 2, 2}, false, &character());
  auto welded = part("Welded", {3, 5, 0}, {2, 2, 2}, false, &character());
  // The weld joins Local and Welded into one body, which the "one body" case needs: a hinge
  // between them is Active, but there are no two bodies to join.
  auto weld = make("WeldConstraint", "Weld", local.get());
  setProperty(*weld, "Part0", Value(std::static_pointer_cast<Instance>(local)));
  setProperty(*weld, "Part1", Value(std::static_pointer_cast<Instance>(welded)));
  auto remote = part("Remote", {-10, 5, 0}, {2, 2, 2}, false);
  auto remote2 = part("Remote2", {-14, 5, 0}, {2, 2, 2}, false);
  auto outside = part("Outside", {0, 5, 10}, {2, 2, 2}, false, runtime->game.get());
  auto stored = part("Stored", {0, 5, 12}, {2, 2, 2}, false, getService(*runtime->game, "ReplicatedStorage"));
  auto parked = part("Parked", {0, 5, 14}, {2, 2, 2}, false, &character());
  parked->cframe = CFrame::fromPosition({std::nanf(""), 0, 0});  // no body until finite
  auto folder = make("Folder", "Loose", ws);
  // The lambdas must stay without captures, since Case::extra is a plain function pointer.
  auto limitedSpring = [](Instance& c) { setProperty(c, "LimitsEnabled", Value(true)); };
  auto oneAttachment = [](Instance& c) { setEnum(c, "Mode", "OneAttachment"); };
  const struct Case {
    const char* name;
    const char* className;
    Instance* p0;
    Instance* p1;  // null: no Attachment1
    bool inWorkspace;
    bool enabled;
    bool active;
    bool joint;
    void (*extra)(Instance&) = nullptr;
  } cases[] = {
      {"hinge on a moving part", "HingeConstraint", local.get(), anchored.get(), true, true, true, true},
      {"two moving parts", "BallSocketConstraint", local.get(), local2.get(), true, true, true, true},
      {"rope on a remote part", "RopeConstraint", remote.get(), anchored.get(), true, true, true, false},
      {"both remote", "RodConstraint", remote.get(), remote2.get(), true, true, true, false},
      {"two anchored parts", "BallSocketConstraint", anchored.get(), floor.get(), true, true, false, false},
      {"one body", "HingeConstraint", local.get(), welded.get(), true, true, true, false},
      {"disabled", "HingeConstraint", local.get(), anchored.get(), true, false, false, false},
      {"constraint outside the Workspace", "HingeConstraint", local.get(), anchored.get(), false, true, false, false},
      {"needs attachment 1", "RodConstraint", local.get(), nullptr, true, true, false, false},
      {"attachment not in a part", "HingeConstraint", local.get(), folder.get(), true, true, false, false},
      {"works with one attachment", "VectorForce", local.get(), nullptr, true, true, true, false},
      {"never simulated", "CylindricalConstraint", local.get(), anchored.get(), true, true, false, false},
      {"plane never simulated", "PlaneConstraint", local.get(), anchored.get(), true, true, false, false},
      {"attachment outside the Workspace", "SpringConstraint", outside.get(), anchored.get(), true, true, false, false},
      {"attachment 1 in ReplicatedStorage", "HingeConstraint", local.get(), stored.get(), true, true, false, false},
      {"part without a body", "HingeConstraint", parked.get(), local.get(), true, true, true, false},
      {"spring force only", "SpringConstraint", local.get(), anchored.get(), true, true, true, false},
      {"spring with limits", "SpringConstraint", local.get(), anchored.get(), true, true, true, true, limitedSpring},
      {"rigid", "RigidConstraint", local2.get(), anchored.get(), true, true, true, true},
      {"AlignPosition on one attachment", "AlignPosition", local.get(), nullptr, true, true, true, false, oneAttachment},
      {"AlignPosition waiting for attachment 1", "AlignPosition", local.get(), nullptr, true, true, false, false},
  };
  // The entries keep the order of the cases, because the checks pair them by index. The later
  // steps also pick out made[0], the hinge on a moving part, and made[6], the disabled one, so a
  // row inserted before them shifts those numbers.
  std::vector<std::shared_ptr<Instance>> made;
  for (const Case& c : cases) {
    auto a0 = attachment(*c.p0, CFrame{});
    auto a1 = c.p1 ? attachment(*c.p1, CFrame{}) : nullptr;
    auto k = constraint(c.className, a0, a1, c.inWorkspace ? ws : getService(*runtime->game, "ReplicatedStorage"));
    setProperty(*k, "Enabled", Value(c.enabled));
    // The extra setup runs before the world exists, so the first step already sees the limits or
    // the mode.
    if (c.extra) c.extra(*k);
    made.push_back(k);
  }
  makeWorld();
  EXPECT_FALSE(flag(*made[0], "Active")) << "nothing before the first step";
  step();
  for (std::size_t i = 0; i < made.size(); ++i) {
    EXPECT_EQ(flag(*made[i], "Active"), cases[i].active) << cases[i].name;
    EXPECT_EQ(joint(*made[i]) != nullptr, cases[i].joint) << cases[i].name;
  }
  // The next step follows Enabled and the tree: disabled and reparented joints go, an enabled
  // one is made.
  setProperty(*made[6], "Enabled", Value(true));
  // The vector still owns the constraint, so it can be read after it has left the tree.
  made[0]->setParent(nullptr);
  step();
  EXPECT_TRUE(flag(*made[6], "Active"));
  EXPECT_NE(joint(*made[6]), nullptr);
  EXPECT_FALSE(flag(*made[0], "Active"));
  EXPECT_EQ(joint(*made[0]), nullptr);
  // This time there is a joint to take away; in the first step the disabled constraint had never
  // had one.
  setProperty(*made[6], "Enabled", Value(false));
  step();
  EXPECT_FALSE(flag(*made[6], "Active"));
  EXPECT_EQ(joint(*made[6]), nullptr);
}

// Each case makes one change, checks which constraints are marked at once, then steps and checks
// which joints survived.
TEST_F(ConstraintTest, OnlyAttachmentsAndBuildPropertiesRemakeTheJoint) {
  auto anchored = part("Anchored", {0, 10, 0}, {2, 2, 2}, true);
  auto bob = part("Bob", {0, 6, 0}, {1, 1, 1}, false, &character());
  auto a0 = attachment(*bob);
  auto a1 = attachment(*anchored);
  // Both constraints use the same two attachments, so an attachment change must mark both, while a
  // property change may mark no more than its own constraint.
  auto hinge = constraint("HingeConstraint", a0, a1, ws);
  auto rope = constraint("RopeConstraint", a0, a1, ws);
  makeWorld();
  step();
  ASSERT_NE(joint(*hinge), nullptr);
  ASSERT_NE(joint(*rope), nullptr);
  const struct Case {
    const char* name;
    // The changes are not undone between cases. The hinge is already a motor when TargetAngle
    // changes, for example, so the order of the rows matters.
    std::function<void()> change;
    bool hingeRemade, ropeRemade;
  } cases[] = {
      {"attachment moved", [&] { setProperty(*a1, "CFrame", Value(CFrame::fromPosition({0, -0.5f, 0}))); }, true, true},
      {"attachment renamed", [&] { a0->setName("Renamed"); }, true, true},
      {"part moved", [&] { set(*bob, "CFrame", Value(CFrame::fromPosition({0.5f, 6, 0}))); }, false, false},
      {"hinge UpperAngle", [&] { setProperty(*hinge, "UpperAngle", Value(30.0)); }, false, false},
      {"hinge ActuatorType", [&] { setEnum(*hinge, "ActuatorType", "Motor"); }, false, false},
      {"hinge TargetAngle", [&] { setProperty(*hinge, "TargetAngle", Value(10.0)); }, false, false},
      {"rope Length", [&] { setProperty(*rope, "Length", Value(6.0)); }, false, true},
      {"hinge LimitsEnabled", [&] { setProperty(*hinge, "LimitsEnabled", Value(true)); }, true, false},
  };
  for (const Case& c : cases) {
    btTypedConstraint* hingeBefore = joint(*hinge);
    btTypedConstraint* ropeBefore = joint(*rope);
    c.change();
    // The marks are read before the step, because the step clears them.
    EXPECT_EQ(marked(*hinge), c.hingeRemade) << c.name;
    EXPECT_EQ(marked(*rope), c.ropeRemade) << c.name;
    step();
    EXPECT_FALSE(marked(*hinge));
    ASSERT_NE(joint(*hinge), nullptr) << c.name;
    ASSERT_NE(joint(*rope), nullptr) << c.name;
    // Pointers are compared only where the joint must survive. A remade joint may be given the
    // address of the freed one, so a differing pointer could not be demanded.
    if (!c.hingeRemade) {
      EXPECT_EQ(joint(*hinge), hingeBefore) << c.name;
    }
    if (!c.ropeRemade) {
      EXPECT_EQ(joint(*rope), ropeBefore) << c.name;
    }
  }
}

TEST_F(ConstraintTest, JointsNeverOutliveTheirBodiesOrTheirWorld) {
  auto anchored = part("Anchored", {0, 10, 0}, {2, 2, 2}, true);
  auto bob = part("Bob", {0, 6, 0}, {1, 1, 1}, false, &character());
  auto other = part("Other", {5, 6, 0}, {1, 1, 1}, false, &character());
  auto hinge = constraint("HingeConstraint", attachment(*bob), attachment(*anchored), ws);
  auto ball = constraint("BallSocketConstraint", attachment(*other), attachment(*anchored), ws);
  makeWorld();
  step();
  ASSERT_NE(joint(*hinge), nullptr);
  // The check below uses the difference from this count, so it does not depend on how many
  // constraints the world holds in total.
  const int before = world->dynamics().getNumConstraints();
  // A body going takes its joints out first; the others stay.
  bob->setParent(nullptr);
  // sync() alone must remove the joint, without waiting for a step. The hinge stays marked
  // afterwards, since no step has run to clear it.
  world->sync();
  EXPECT_EQ(joint(*hinge), nullptr);
  EXPECT_TRUE(marked(*hinge));
  EXPECT_NE(joint(*ball), nullptr);
  EXPECT_EQ(world->dynamics().getNumConstraints(), before - 1);
  // A body that no joint names leaves the registry alone.
  constraints::forgetBody(*world, BodyId{12345, 0});
  EXPECT_NE(joint(*ball), nullptr);
  // The world goes with a joint in it; the constraint and the bob are destroyed after it.
  worldHolder().reset();
  // The pointer is cleared together with the holder, so nothing below can reach the old world
  // through it.
  world = nullptr;
  EXPECT_EQ(joint(*ball), nullptr);
  // The registry outlives the world and has to let go of it, or later calls would follow a
  // dangling pointer.
  EXPECT_EQ(constraints::registry().physicsSystem, nullptr);
  // Destroying the constraints now runs their clean-up with no world left and with joints that are
  // already gone.
  ball->destroy();
  ball.reset();
  hinge->destroy();
  hinge.reset();
  bob.reset();
  // A new world makes the joint again.
  auto again = constraint("BallSocketConstraint", attachment(*other), attachment(*anchored), ws);
  makeWorld();
  step();
  EXPECT_NE(joint(*again), nullptr);
  again->destroy();
  again.reset();
  // Destroying the constraint must empty the registry straight away, as no further step runs.
  EXPECT_EQ(constraints::registry().joints.size(), 0u);
}

TEST_F(ConstraintTest, NoCollisionPairsFollowTheConstraintFromTheNextStep) {
  auto floor = part("Floor", {0, 0, 0}, {40, 2, 40}, true);
  auto box = part("Box", {0, 3, 0}, {2, 2, 2}, false, &character());
  auto apart = make("NoCollisionConstraint", "Apart", ws);
  setProperty(*apart, "Part0", Value(std::static_pointer_cast<Instance>(floor)));
  setProperty(*apart, "Part1", Value(std::static_pointer_cast<Instance>(box)));
  setProperty(*apart, "Enabled", Value(false));
  makeWorld();
  run(1);
  // The floor's top is at y = 1 and the box is 2 high, so its centre rests at 1 + 1 = 2.
  EXPECT_NEAR(box->cframe.y, 2.0f, 0.05f) << "rests while the constraint is off";
  EXPECT_FALSE(constraints::isNoCollisionPair(floor.get(), box.get()));
  setProperty(*apart, "Enabled", Value(true));
  set(*box, "AssemblyLinearVelocity", Value(Vector3{0, -0.1f, 0}));
  run(1);
  // The pair is asked for in both orders because a contact may name the two parts either way
  // round.
  EXPECT_TRUE(constraints::isNoCollisionPair(box.get(), floor.get()));
  EXPECT_TRUE(constraints::isNoCollisionPair(floor.get(), box.get()));
  // The floor spans y = -1 to 1, so a centre below -5 means the box has passed right through.
  EXPECT_LT(box->cframe.y, -5.0f) << "falls through the floor";
}

TEST_F(ConstraintTest, APropertyOfTheWrongKindSitsOutTheStepAlone) {
  auto anchored = part("Anchored", {0, 10, 0}, {2, 2, 2}, true);
  auto bob = part("Bob", {0, 6, 0}, {1, 1, 1}, false, &character());
  auto broken = constraint("RopeConstraint", attachment(*bob), attachment(*anchored), ws);
  // This constraint ties the same two parts, so it shows that the bad value affects its own
  // constraint and not the bodies.
  auto fine = constraint("BallSocketConstraint", attachment(*bob), attachment(*anchored), ws);
  // Stored the way replication may store a value its setter would refuse.
  broken->storeValue(broken->classDescriptor()->findProperty("Length"), Value(std::string("long")));
  makeWorld();
  step();
  EXPECT_FALSE(flag(*broken, "Active"));
  EXPECT_EQ(joint(*broken), nullptr);
  EXPECT_TRUE(flag(*fine, "Active"));
  EXPECT_NE(joint(*fine), nullptr);
  // A valid value is enough for recovery: the next step picks up the same instance again.
  setProperty(*broken, "Length", Value(5.0));
  step();
  EXPECT_TRUE(flag(*broken, "Active"));
  EXPECT_NE(joint(*broken), nullptr);
}

}  // namespace
}  // namespace vorn::physics::test

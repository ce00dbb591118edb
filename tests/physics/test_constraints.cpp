// Constraint readings from the attachments' world frames, and which constraints the step
// reports Active.
#include <gtest/gtest.h>

#include <cmath>

#include "physics/support/physics_fixture.h"

namespace vorn::physics::test {
namespace {

class ConstraintTest : public PhysicsFixture {
 public:
  // An Attachment at `frame` on `parent`.
  std::shared_ptr<Instance> attachment(Instance& parent, const CFrame& frame) {
    auto a = make("Attachment", "A", &parent);
    setProperty(*a, "CFrame", Value(frame));
    return a;
  }
  // A constraint of `className` between two attachments (either may be null).
  std::shared_ptr<Instance> constraint(const std::string& className, const std::shared_ptr<Instance>& a0,
                                       const std::shared_ptr<Instance>& a1, Instance* parent) {
    auto c = make(className, className, parent);
    if (a0) setProperty(*c, "Attachment0", Value(a0));
    if (a1) setProperty(*c, "Attachment1", Value(a1));
    return c;
  }
  static double number(Instance& i, const char* name) {
    return i.classDescriptor()->findProperty(name)->getter(i).as<ValueKind::Number>();
  }
  static bool flag(Instance& i, const char* name) {
    return i.classDescriptor()->findProperty(name)->getter(i).as<ValueKind::Boolean>();
  }
};

// A quarter turn about X: the attachment's Y axis goes to +Z.
CFrame quarterAboutX(float sign) { return CFrame(Vector3{}, 1, 0, 0, 0, 0, -sign, 0, sign, 0); }

TEST_F(ConstraintTest, ReadingsComeFromTheAttachmentsWithoutAWorld) {
  auto a = part("A", {0, 5, 0}, {2, 2, 2}, true);
  auto b = part("B", {3, 9, 0}, {2, 2, 2}, true);
  const struct Case {
    const char* name;
    CFrame frame1;  // attachment 1 on B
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

TEST_F(ConstraintTest, TheStepReportsWhichConstraintsAreActive) {
  auto floor = part("Floor", {0, 0, 0}, {40, 2, 40}, true);
  auto anchored = part("Anchored", {10, 5, 0}, {2, 2, 2}, true);
  auto local = part("Local", {0, 5, 0}, {2, 2, 2}, false, &character());
  auto remote = part("Remote", {-10, 5, 0}, {2, 2, 2}, false);
  auto outside = part("Outside", {0, 5, 10}, {2, 2, 2}, false, runtime->game.get());
  const struct Case {
    const char* name;
    const char* className;
    BasePart* p0;
    BasePart* p1;  // null: no Attachment1
    bool enabled;
    bool active;
  } cases[] = {
      {"hinge on a moving part", "HingeConstraint", local.get(), anchored.get(), true, true},
      {"rope on a remote part", "RopeConstraint", remote.get(), anchored.get(), true, true},
      {"two anchored parts", "BallSocketConstraint", anchored.get(), floor.get(), true, false},
      {"disabled", "HingeConstraint", local.get(), anchored.get(), false, false},
      {"needs attachment 1", "RodConstraint", local.get(), nullptr, true, false},
      {"works with one attachment", "VectorForce", local.get(), nullptr, true, true},
      {"never simulated", "CylindricalConstraint", local.get(), anchored.get(), true, false},
      {"attachment outside the Workspace", "SpringConstraint", outside.get(), anchored.get(), true, false},
  };
  std::vector<std::shared_ptr<Instance>> made;
  for (const Case& c : cases) {
    auto a0 = attachment(*c.p0, CFrame{});
    auto a1 = c.p1 ? attachment(*c.p1, CFrame{}) : nullptr;
    auto k = constraint(c.className, a0, a1, ws);
    setProperty(*k, "Enabled", Value(c.enabled));
    made.push_back(k);
  }
  makeWorld();
  EXPECT_FALSE(flag(*made[0], "Active")) << "nothing before the first step";
  step();
  for (std::size_t i = 0; i < made.size(); ++i) {
    EXPECT_EQ(flag(*made[i], "Active"), cases[i].active) << cases[i].name;
  }
  // The next step follows Enabled, and a constraint out of the Workspace is never active.
  setProperty(*made[3], "Enabled", Value(true));
  made[0]->setParent(nullptr);
  step();
  EXPECT_TRUE(flag(*made[3], "Active"));
  EXPECT_FALSE(flag(*made[0], "Active"));
}

}  // namespace
}  // namespace vorn::physics::test

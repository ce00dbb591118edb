// The humanoid controller on the real rigid-body world: hover height, the state sequences and
// their events, jumps, walking, MoveTo, climbing and seats of the local character.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "enums/enum_registry.h"
#include "physics/bullet_world.h"
#include "physics/support/physics_fixture.h"
#include "world/base_part.h"
#include "world/characters.h"

namespace vorn::physics::test {
namespace {

constexpr double dt = 1.0 / 60.0;

// Lua: watch(h) records "event args..." for every humanoid event.
constexpr const char* watchHumanoid = R"(
  local function show(v)
    local t = typeof(v)
    if t == "EnumItem" or t == "Instance" then return v.Name end
    if t == "number" then return string.format("%g", v) end
    return tostring(v)
  end
  for _, e in ipairs({"StateChanged", "Jumping", "FreeFalling", "PlatformStanding", "Running",
                      "Climbing", "Seated", "MoveToFinished", "Died", "HealthChanged"}) do
    h[e]:Connect(function(...)
      local parts = {e}
      for i = 1, select("#", ...) do parts[#parts + 1] = show((select(i, ...))) end
      record(table.concat(parts, " "))
    end)
  end
)";

class ControllerTest : public PhysicsFixture {
 public:
  struct Rig {
    std::shared_ptr<Instance> model;
    std::shared_ptr<BasePart> root;
    Humanoid* humanoid = nullptr;
  };

  void SetUp() override {
    PhysicsFixture::SetUp();
    setWorldFactory(&BulletWorld::make);
    runtime->physicsHook = [](double step) { stepWorld(step); };
  }
  void TearDown() override {
    setWorldFactory(nullptr);
    PhysicsFixture::TearDown();
  }

  // A humanoid with a 2 x 2 x 1 root at `at`, in its own model inside the local character.
  Rig rig(const std::string& name, Vector3 at, Vector3 rootSize = {2, 2, 1}) {
    Rig r;
    r.model = make("Model", name, &character());
    r.root = part("HumanoidRootPart", at, rootSize, false, r.model.get());
    r.humanoid = dynamic_cast<Humanoid*>(make("Humanoid", "Humanoid", r.model.get()).get());
    return r;
  }

  // An anchored floor whose top face is at height `top`.
  std::shared_ptr<BasePart> floor(float top, Vector3 centre = {}, Vector3 size = {400, 1, 400}) {
    return part("Floor", {centre.x, top - size.y * 0.5f, centre.z}, size, true);
  }

  // Runs Lua with `h` and `root` bound to the rig.
  void lua(const Rig& r, const std::string& source) {
    setGlobal("h", r.humanoid);
    setGlobal("root", r.root.get());
    ASSERT_EQ(lua::test::RuntimeFixture::run(source), 0) << source;
  }

  std::string events() {
    std::string text = lua::test::joined(log);
    log.clear();
    return text;
  }

  static Value get(const Instance& instance, const char* name) {
    return instance.classDescriptor()->findProperty(name)->getter(instance);
  }
};

// -- Hover -------------------------------------------------------------------------------------

TEST_F(ControllerTest, TheRootHoversItsHipOffsetAboveTheFloor) {
  floor(0);
  struct Case {
    const char* rigType;
    double hipHeight;
    float rootHeight;
    float centre;
  };
  const Case cases[] = {
      {"R6", 0, 2, 3},
      {"R15", 2, 2, 3},
      {"R15", 1.35, 1, 1.85},
      {"R6", 1, 4, 5},
  };
  std::vector<Rig> rigs;
  for (const Case& c : cases) {
    Rig r = rig(std::string("Rig") + std::to_string(rigs.size()),
                {static_cast<float>(rigs.size()) * 10.0f, 8, 0}, {2, c.rootHeight, 1});
    setProperty(*r.humanoid, "RigType", Value(enumItem("HumanoidRigType", c.rigType)));
    setProperty(*r.humanoid, "HipHeight", Value(c.hipHeight));
    rigs.push_back(r);
  }
  run(1.0);
  for (std::size_t i = 0; i < rigs.size(); ++i) {
    EXPECT_NEAR(rigs[i].root->cframe.y, cases[i].centre, 0.02) << i;
    EXPECT_EQ(rigs[i].humanoid->state, characters::stateItem("Running")) << i;
    EXPECT_EQ(get(*rigs[i].humanoid, "FloorMaterial"), Value(enumItem("Material", "Plastic")));
  }
}

// -- States ------------------------------------------------------------------------------------

struct Scenario {
  const char* name;
  float startHeight;        // the root's centre; 3 is the hover height
  int settleFrames;         // frames before the action; events before it are dropped
  const char* action;       // Lua with h and root
  int frames;               // frames after the action
  const char* events;       // what the humanoid fired from the action on
  const char* check;        // Lua run last, its records appended
  const char* checked;
};

const Scenario scenarios[] = {
    {"standing still", 3, 0, "", 30, "StateChanged None Running|Running 0", "", ""},
    {"a fall", 13, 0, "", 60,
     "StateChanged None Freefall|FreeFalling true|StateChanged Freefall Landed|FreeFalling false|"
     "StateChanged Landed Running|Running 0",
     "record(string.format('%.2f', root.Position.Y))", "3.00"},
    {"a jump", 3, 10, "h.Jump = true", 90,
     "StateChanged Running Jumping|Jumping true|StateChanged Jumping Freefall|Jumping false|"
     "FreeFalling true|StateChanged Freefall Landed|FreeFalling false|StateChanged Landed Running|"
     "Running 0",
     "record(h.Jump)", "false"},
    {"Jump held in the air jumps on landing", 13, 0, "h.Jump = true", 90,
     "StateChanged None Freefall|FreeFalling true|StateChanged Freefall Jumping|FreeFalling false|"
     "Jumping true|StateChanged Jumping Freefall|Jumping false|FreeFalling true|"
     "StateChanged Freefall Landed|FreeFalling false|StateChanged Landed Running|Running 0",
     "record(h.Jump)", "false"},
    {"Jumping disabled", 3, 10, "h:SetStateEnabled('Jumping', false) h.Jump = true", 30, "",
     "record(h.Jump, string.format('%.2f', root.Position.Y))", "false 3.00"},
    {"off a ledge", 3, 10, "h:Move(Vector3.new(1, 0, 0))", 90,
     "Running 16|StateChanged Running Freefall|FreeFalling true|StateChanged Freefall Landed|"
     "FreeFalling false|StateChanged Landed Running|Running 16",
     "record(string.format('%.2f', root.Position.Y))", "-17.00"},
    {"PlatformStand", 3, 10, "h.PlatformStand = true h:Move(Vector3.new(1, 0, 0))", 30,
     "StateChanged Running PlatformStanding|PlatformStanding true",
     "record(root.Position.Y < 2, math.abs(root.Position.X) < 0.1)", "true true"},
    {"Dead", 3, 10, "h.Health = 0 h:Move(Vector3.new(1, 0, 0))", 30,
     "HealthChanged 0|StateChanged Running Dead|Died",
     "record(root.Position.Y < 2, math.abs(root.Position.X) < 0.1)", "true true"},
    {"Physics", 3, 10, "h:ChangeState(Enum.HumanoidStateType.Physics) h:Move(Vector3.new(1, 0, 0))",
     30, "StateChanged Running Physics",
     "record(root.Position.Y < 2, math.abs(root.Position.X) < 0.1)", "true true"},
    {"ChangeState(Seated) without a seat", 3, 10, "h:ChangeState(Enum.HumanoidStateType.Seated)", 10,
     "StateChanged Running Seated|Seated false nil|StateChanged Seated Freefall|FreeFalling true|"
     "StateChanged Freefall Landed|FreeFalling false|StateChanged Landed Running|Running 0",
     "", ""},
};

class StateScenarioTest : public ControllerTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(StateScenarioTest, FiresExactlyTheseEvents) {
  const Scenario& s = GetParam();
  floor(0, {0, 0, 0}, {10, 1, 10});  // a ledge at x = 5
  floor(-20);
  Rig r = rig("Rig", {0, s.startHeight, 0});
  lua(r, watchHumanoid);
  step(s.settleFrames);
  if (s.settleFrames > 0) events();
  lua(r, s.action);
  step(s.frames);
  std::string got = events();
  EXPECT_EQ(got, s.events) << s.name;
  if (*s.check) {
    lua(r, s.check);
    EXPECT_EQ(events(), s.checked) << s.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Controller, StateScenarioTest, ::testing::ValuesIn(scenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                           return "Case" + std::to_string(info.index);
                         });

// -- Jumps -------------------------------------------------------------------------------------

// The highest point of the discrete flight: take-off speed v, then one gravity step per frame.
double discreteApex(double v, double g) {
  double best = 0;
  for (int n = 1; n < 10000; ++n) {
    const double y = n * v * dt - n * n * g * dt * dt * 0.5;
    if (y < best) break;
    best = y;
  }
  return best;
}

TEST_F(ControllerTest, JumpApexesFollowTheDiscreteFlight) {
  floor(0);
  struct Case {
    double gravity;
    bool useJumpPower;
    double power;
    double height;
    double expected;
  };
  const Case cases[] = {
      {196.2, true, 50, 0, discreteApex(53.4, 196.2)},
      {196.2, false, 0, 7.2, discreteApex(std::sqrt(2 * 196.2 * 7.2), 196.2)},
      {98.1, false, 0, 7.2, discreteApex(std::sqrt(2 * 98.1 * 7.2), 98.1)},
      {196.2, false, 0, -3, 0},  // no NaN: the take-off speed is 0
  };
  EXPECT_NEAR(cases[0].expected, 7.26, 0.01);
  EXPECT_NEAR(cases[1].expected, 7.20, 0.02);
  EXPECT_NEAR(cases[2].expected, 7.20, 0.02);
  Rig r = rig("Rig", {0, 3, 0});
  for (const Case& c : cases) {
    setProperty(*ws, "Gravity", Value(c.gravity));
    setProperty(*r.humanoid, "UseJumpPower", Value(c.useJumpPower));
    setProperty(*r.humanoid, "JumpPower", Value(c.power));
    setProperty(*r.humanoid, "JumpHeight", Value(c.height));
    step(30);
    ASSERT_NEAR(r.root->cframe.y, 3.0f, 0.01);
    setProperty(*r.humanoid, "Jump", Value(true));
    double apex = 0;
    for (int i = 0; i < 180; ++i) {
      step();
      ASSERT_TRUE(std::isfinite(r.root->cframe.y));
      apex = std::max(apex, static_cast<double>(r.root->cframe.y) - 3.0);
    }
    EXPECT_NEAR(apex, c.expected, 0.05) << c.gravity << " " << c.height;
  }
}

// -- Walking -----------------------------------------------------------------------------------

TEST_F(ControllerTest, WalkingCoversWalkSpeedAndStaysUpright) {
  floor(0);
  Rig r = rig("Rig", {0, 3, 0});
  step(10);
  characters::move(*r.humanoid, Vector3{3, 5, 4}, false);
  EXPECT_EQ(get(*r.humanoid, "MoveDirection"), Value(Vector3{0.6f, 0, 0.8f}));
  const Vector3 start = r.root->cframe.position();
  float worstTilt = 0;
  for (int i = 0; i < 60; ++i) {
    step();
    worstTilt = std::max(worstTilt, std::acos(std::min(1.0f, r.root->cframe.r11)));
  }
  const Vector3 moved = r.root->cframe.position() - start;
  EXPECT_NEAR(std::sqrt(moved.x * moved.x + moved.z * moved.z), 16.0f, 0.5f);
  EXPECT_NEAR(moved.y, 0.0f, 0.01f);
  EXPECT_LT(worstTilt, 0.5f * 3.14159265f / 180.0f);
  // AutoRotate: the root looks along the move direction.
  EXPECT_NEAR(-r.root->cframe.r02, 0.6f, 0.01f);
  EXPECT_NEAR(-r.root->cframe.r22, 0.8f, 0.01f);

  // Without AutoRotate it keeps facing where it did.
  setProperty(*r.humanoid, "AutoRotate", Value(false));
  characters::move(*r.humanoid, Vector3{-1, 0, 0}, false);
  step(30);
  EXPECT_NEAR(-r.root->cframe.r02, 0.6f, 0.01f);
  EXPECT_NEAR(-r.root->cframe.r22, 0.8f, 0.01f);
}

TEST_F(ControllerTest, ATiltedRootStandsUpFacingWhereItLooked) {
  floor(0);
  struct Case {
    const char* what;
    Vector3 angles;  // XYZ Euler angles of the start
    Vector3 look;    // where it faces once upright
    float within;    // the first step stops short (see below) and looks again from there
  };
  const CFrame tilted = CFrame::fromEulerAnglesXYZ(0.6f, 0.9f, 0.4f);
  const float flat = std::hypot(tilted.r02, tilted.r22);
  const Case cases[] = {
      {"tilted", {0.6f, 0.9f, 0.4f}, {-tilted.r02 / flat, 0, -tilted.r22 / flat}, 0.03f},
      {"looking straight down: along its up vector", {-1.5707964f, 0, 0}, {0, 0, -1}, 1e-3f},
  };
  std::vector<Rig> rigs;
  for (const Case& c : cases) {
    Rig r = rig(c.what, {static_cast<float>(rigs.size()) * 10.0f, 3, 0});
    r.root->setCFrame(CFrame::fromPosition(r.root->cframe.position()) *
                      CFrame::fromEulerAnglesXYZ(c.angles.x, c.angles.y, c.angles.z));
    rigs.push_back(r);
  }
  // Bullet turns a body at most a quarter turn per step, so this takes two.
  step(2);
  for (std::size_t i = 0; i < rigs.size(); ++i) {
    const CFrame& f = rigs[i].root->cframe;
    EXPECT_GT(f.r11, std::cos(0.5f * 3.14159265f / 180.0f)) << cases[i].what;
    EXPECT_NEAR(-f.r02, cases[i].look.x, cases[i].within) << cases[i].what;
    EXPECT_NEAR(-f.r22, cases[i].look.z, cases[i].within) << cases[i].what;
  }
}

TEST_F(ControllerTest, AMovingFloorCarriesOnlyHorizontally) {
  auto ground = floor(0);
  setProperty(*ground, "AssemblyLinearVelocity", Value(Vector3{5, 3, 0}));
  ground->assemblyLinearVelocity = Vector3{5, 3, 0};  // what a moving floor's body reports
  Rig r = rig("Rig", {0, 3, 0});
  step(10);
  const Vector3 start = r.root->cframe.position();
  step(60);
  EXPECT_NEAR(r.root->cframe.x - start.x, 5.0f, 0.1f);
  EXPECT_NEAR(r.root->cframe.y, 3.0f, 0.01f);
  EXPECT_NEAR(r.root->cframe.z, start.z, 0.01f);
}

// -- MoveTo ------------------------------------------------------------------------------------

TEST_F(ControllerTest, MoveToArrivesGivesUpOrFollowsAPart) {
  floor(0);
  Rig r = rig("Rig", {0, 3, 0});
  lua(r, watchHumanoid);
  step(5);
  events();

  characters::moveTo(*r.humanoid, Vector3{20, 0, 0}, nullptr);
  step(120);
  EXPECT_EQ(events(), "Running 16|MoveToFinished true|Running 0");
  EXPECT_NEAR(r.root->cframe.x, 19.0f, 0.3f);

  // A wall in the way: after more than 8 s of game time it gives up.
  part("Wall", {25, 5, 0}, {1, 10, 40}, true);
  characters::moveTo(*r.humanoid, Vector3{40, 0, 0}, nullptr);
  step(8 * 60 - 1);
  EXPECT_EQ(events(), "Running 16");
  step(3);
  EXPECT_EQ(events(), "MoveToFinished false|Running 0");
  EXPECT_LT(r.root->cframe.x, 25.0f);

  // An offset from a part that moves: the target follows it.
  auto mover = part("Mover", {0, 0.5f, 20}, {2, 1, 2}, true);
  characters::moveTo(*r.humanoid, Vector3{0, 0, 3}, mover.get());
  for (int i = 0; i < 240 && r.humanoid->moveToActive; ++i) {
    mover->setCFrame(mover->cframe * CFrame::fromPosition(0.05f, 0, 0));
    step();
  }
  EXPECT_FALSE(r.humanoid->moveToActive);
  const Vector3 target = mover->cframe.pointToWorldSpace(Vector3{0, 0, 3});
  EXPECT_LT(std::hypot(target.x - r.root->cframe.x, target.z - r.root->cframe.z), 1.5f);
  EXPECT_NE(events().find("MoveToFinished true"), std::string::npos);
}

// -- Climbing ----------------------------------------------------------------------------------

TEST_F(ControllerTest, TrussesAreClimbedAtSevenTenthsOfWalkSpeed) {
  floor(0);
  // A truss face at x = 1.5, facing -x, right in front of the root.
  part("Truss", {3, 20, 0}, {3, 40, 3}, true, nullptr, "TrussPart");
  Rig r = rig("Rig", {0, 3, 0});
  lua(r, watchHumanoid);
  step(5);
  events();
  struct Case {
    Vector3 move;
    const char* events;
    float rise;  // studs per second
  };
  const Case cases[] = {
      {{1, 0, 0}, "StateChanged Running Climbing|Climbing 11.2", 11.2f},
      {{0, 0, 1}, "Climbing 0", 0.0f},
      {{-1, 0, 0}, "Climbing -11.2", -11.2f},
  };
  for (const Case& c : cases) {
    characters::move(*r.humanoid, c.move, false);
    step(1);
    events();
    const float y0 = r.root->cframe.y;
    step(15);
    EXPECT_NEAR((r.root->cframe.y - y0) * 4.0f, c.rise, 0.2f) << c.events;
    EXPECT_EQ(r.humanoid->state, characters::stateItem("Climbing"));
    EXPECT_NEAR(r.humanoid->climbNormal.x, -1.0f, 1e-5f);
  }
}

// The Bullet world, except that every truss face a ray meets is reported facing straight up,
// as a ray that only grazes a truss's top or bottom face sees it.
class UpFacingTrussWorld final : public PhysicsWorld {
 public:
  explicit UpFacingTrussWorld(Instance& workspace) : inner_(BulletWorld::make(workspace)) {}
  static std::unique_ptr<PhysicsWorld> make(Instance& workspace) {
    return std::make_unique<UpFacingTrussWorld>(workspace);
  }

  PartRayHit castRay(const Vector3& o, const Vector3& d, const QueryFilter& f) override {
    PartRayHit hit = inner_->castRay(o, d, f);
    if (hit.hit && hit.part->isA("TrussPart")) hit.normal = Vector3{0, 1, 0};
    return hit;
  }
  void partChanged(BasePart& p, PartChange change) override { inner_->partChanged(p, change); }
  void queueRebuild(BasePart& p) override { inner_->queueRebuild(p); }
  void forgetPart(BasePart& p) override { inner_->forgetPart(p); }
  void step(double dt) override { inner_->step(dt); }
  const std::vector<BasePart*>& dynamicRootParts() const override { return inner_->dynamicRootParts(); }
  std::optional<BodyRef> bodyRefOf(const BasePart& p) const override { return inner_->bodyRefOf(p); }
  void driveBody(BasePart& p, const Vector3& linear, const CFrame& target, double dt) override {
    inner_->driveBody(p, linear, target, dt);
  }
  PartRayHit blockcast(const CFrame& c, const Vector3& s, const Vector3& d, const QueryFilter& f) override {
    return inner_->blockcast(c, s, d, f);
  }
  PartRayHit spherecast(const Vector3& c, float r, const Vector3& d, const QueryFilter& f) override {
    return inner_->spherecast(c, r, d, f);
  }
  PartRayHit shapecast(BasePart& p, const Vector3& d, const QueryFilter& f) override {
    return inner_->shapecast(p, d, f);
  }
  std::vector<BasePart*> partsInPart(BasePart& p, const QueryFilter& f) override {
    return inner_->partsInPart(p, f);
  }
  std::vector<BasePart*> partBoundsInBox(const CFrame& c, const Vector3& s, const QueryFilter& f) override {
    return inner_->partBoundsInBox(c, s, f);
  }
  std::vector<BasePart*> partBoundsInRadius(const Vector3& c, float r, const QueryFilter& f) override {
    return inner_->partBoundsInRadius(c, r, f);
  }
  std::vector<BasePart*> touchingParts(BasePart& p) override { return inner_->touchingParts(p); }

 private:
  std::unique_ptr<PhysicsWorld> inner_;
};

TEST_F(ControllerTest, ATrussFaceWithAVerticalNormalStartsNoClimb) {
  setWorldFactory(&UpFacingTrussWorld::make);
  floor(0);
  part("Truss", {3, 20, 0}, {3, 40, 3}, true, nullptr, "TrussPart");
  Rig r = rig("Rig", {0, 3, 0});
  lua(r, watchHumanoid);
  step(5);
  events();
  characters::move(*r.humanoid, {1, 0, 0}, false);
  step(20);
  // No climb normal can be made from (0, 1, 0): the humanoid walks into the truss instead.
  EXPECT_EQ(events(), "Running 16");
  EXPECT_EQ(r.humanoid->state, characters::stateItem("Running"));
  EXPECT_EQ(r.humanoid->climbNormal, (Vector3{0, 0, 0}));
  EXPECT_NEAR(r.root->cframe.y, 3.0f, 0.02f);
  EXPECT_LT(r.root->cframe.x, 1.0f) << "the truss stops a walk that would cover 5 studs";
}

// -- Gravity -----------------------------------------------------------------------------------

TEST_F(ControllerTest, NegativeGravityHoldsTheStanceAndFallsUpwardAfterAJump) {
  floor(0);
  Rig r = rig("Rig", {0, 3, 0});
  const double g = -196.2;
  setProperty(*ws, "Gravity", Value(g));
  setProperty(*r.humanoid, "UseJumpPower", Value(false));
  step(30);
  // The hover term works with either sign: gravity pulling up is cancelled each step.
  EXPECT_NEAR(r.root->cframe.y, 3.0f, 0.01f);
  EXPECT_EQ(r.humanoid->state, characters::stateItem("Running"));

  // sqrt(2 g h) of a negative radicand is taken as 0: the take-off adds only the half step of
  // gravity, and from then on the root falls upward.
  setProperty(*r.humanoid, "Jump", Value(true));
  step(1);
  EXPECT_EQ(r.humanoid->state, characters::stateItem("Jumping"));
  EXPECT_NEAR(r.root->assemblyLinearVelocity.y, -0.5 * dt * g, 1e-3);
  step(30);
  EXPECT_EQ(r.humanoid->state, characters::stateItem("Freefall"));
  EXPECT_NEAR(r.root->assemblyLinearVelocity.y, -30.5 * dt * g, 0.05);
  EXPECT_GT(r.root->cframe.y, 20.0f);
}

// -- Seats -------------------------------------------------------------------------------------

TEST_F(ControllerTest, ASeatedRootRidesTheSeatAndJumpsOff) {
  floor(0);
  // Both seat classes seat alike; each gets its own lane.
  const struct {
    const char* seatClass;
    float lane;
  } cases[] = {{"Seat", 0}, {"VehicleSeat", 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seatClass);
    auto seat = part("Seat", {10, 0.5f, c.lane}, {2, 1, 2}, true, nullptr, c.seatClass);
    Rig r = rig(std::string("Rig") + c.seatClass, {0, 3, c.lane});
    step(5);
    characters::sit(*seat, *r.humanoid);
    step(30);
    EXPECT_EQ(r.humanoid->state, characters::stateItem("Seated"));
    EXPECT_FALSE(hasDynamicBody(*r.root)) << "the root is part of the seat's body";
    EXPECT_NEAR(r.root->cframe.y, 2.0f, 1e-4f);
    EXPECT_NEAR(r.root->cframe.x, 10.0f, 1e-4f);

    // A script moves the seat: the weld brings the root along, still seated.
    set(*seat, "CFrame", Value(CFrame::fromPosition(10, 4.5f, c.lane + 8)));
    step(2);
    EXPECT_NEAR(r.root->cframe.y, 6.0f, 1e-4f);
    EXPECT_NEAR(r.root->cframe.z, c.lane + 8, 1e-4f);
    EXPECT_EQ(r.humanoid->state, characters::stateItem("Seated"));

    lua(r, watchHumanoid);
    events();
    setProperty(*r.humanoid, "Jump", Value(true));
    step(1);
    EXPECT_EQ(events(), "Seated false nil|StateChanged Seated Jumping|Jumping true");
    step(1);
    EXPECT_TRUE(hasDynamicBody(*r.root));
    EXPECT_GT(r.root->assemblyLinearVelocity.y, 40.0f) << "the jump happens the step after";
  }
}

// -- Who is stepped ----------------------------------------------------------------------------

TEST_F(ControllerTest, OnlyHumanoidsWithADirectRootOfTheirOwnAreDriven) {
  floor(0);
  // Not the local player's: the part is kinematic and nobody steps the humanoid.
  auto remoteModel = make("Model", "Remote", ws);
  auto remoteRoot = part("HumanoidRootPart", {20, 8, 0}, {2, 2, 1}, false, remoteModel.get());
  auto* remote = dynamic_cast<Humanoid*>(make("Humanoid", "Humanoid", remoteModel.get()).get());
  // The root one level too deep.
  Rig deep = rig("Deep", {-20, 8, 0});
  auto inner = make("Model", "Inner", deep.model.get());
  deep.root->setParent(inner.get());
  // A non-finite root is left to the world, which parks its body.
  Rig broken = rig("Broken", {0, 8, 0});
  broken.root->setCFrame(CFrame::fromPosition(std::nanf(""), 8, 0));
  step(60);
  EXPECT_EQ(remote->state, characters::stateItem("None"));
  EXPECT_EQ(remoteRoot->cframe.y, 8.0f);
  EXPECT_EQ(deep.humanoid->state, characters::stateItem("None"));
  EXPECT_TRUE(std::isnan(broken.root->cframe.x));
}

}  // namespace
}  // namespace vorn::physics::test

// The constraint layer's share of a physics step and the attachment-change hook, at the
// sizes games reach.
#include <benchmark/benchmark.h>

#include <LinearMath/btAlignedAllocator.h>

#include <memory>
#include <string>
#include <vector>

#define VORN_ALLOC_COUNTER_ONE_THREAD
#include "support/alloc_counter.h"
#include "physics/counted_bullet.h"

#include "enums/enum_registry.h"
#include "lua/runtime.h"
#include "object/class_registry.h"
#include "object/data_model.h"
#include "physics/constraints.h"
#include "physics/bullet_world.h"
#include "world/base_part.h"
#include "world/joints.h"
#include "world/assemblies.h"
#include "world/physics_world.h"

namespace vorn::physics {
namespace {


// Writes through the class's registered setter. The lookup result is not checked, so the name must
// be a property of the instance's class.
void set(Instance& i, const char* name, const Value& v) { i.classDescriptor()->findProperty(name)->setter(i, v); }

// Takes the enum's name from the property itself, so callers pass just the item. The property must
// be an enum one, since enumType is dereferenced.
void setEnum(Instance& i, const char* name, const char* item) {
  const PropertyDescriptor* p = i.classDescriptor()->findProperty(name);
  p->setter(i, Value(enumItem(p->enumType->name, item)));
}

// Owns a runtime with its workspace, a local player and that player's character. Anchored parts go
// into the workspace and loose ones under the character.
struct Scene {
  Scene() : runtime(std::make_unique<lua::Runtime>()), ws(workspace(*runtime->game)) {
    Instance* players = getService(*runtime->game, "Players");
    player = make("Player", players);
    character = make("Model", ws);
    set(*player, "Character", Value(character));
    // Stored directly and not through set(), because LocalPlayer is read-only to scripts.
    players->storeValue(players->classDescriptor()->findProperty("LocalPlayer"), Value(player));
  }
  // Teardown order matters: the world built over these parts goes first, then the references to
  // the instances, and last the runtime whose game holds the workspace.
  ~Scene() {
    worldHolder().reset();
    kept.clear();
    runtime.reset();
  }
  // The parent may be null. The entry in kept holds the instance alive until the scene ends, even
  // without a parent.
  std::shared_ptr<Instance> make(const char* cls, Instance* parent) {
    auto made = findClass(cls)->factory();
    made->setParent(parent);
    kept.push_back(made);
    return made;
  }
  // Pose, size and anchoring are written straight to the fields before the part gets a parent, so
  // it enters the tree already complete.
  std::shared_ptr<BasePart> part(Vector3 at, bool anchored) {
    auto p = std::static_pointer_cast<BasePart>(findClass("Part")->factory());
    p->cframe = CFrame::fromPosition(at);
    p->size = {1, 1, 1};
    p->anchored = anchored;
    p->setParent(anchored ? ws : character.get());
    kept.push_back(p);
    return p;
  }
  std::shared_ptr<Instance> attachment(Instance& on) { return make("Attachment", &on); }
  // Makes a fresh attachment on each given part. A null p1 leaves Attachment1 unset. The
  // constraint is parented last, once its ends are named.
  std::shared_ptr<Instance> constraint(const char* cls, Instance& p0, Instance* p1) {
    auto c = findClass(cls)->factory();
    set(*c, "Attachment0", Value(attachment(p0)));
    if (p1) set(*c, "Attachment1", Value(attachment(*p1)));
    c->setParent(ws);
    kept.push_back(c);
    return c;
  }
  // The holder owns the world, so the returned reference lasts until the holder is reset or
  // refilled. Build after the scene is populated, as the callers here do.
  BulletWorld& build() {
    worldHolder() = BulletWorld::make(*ws);
    return *static_cast<BulletWorld*>(worldHolder().get());
  }

  // Declared before ws because members are initialized in declaration order and ws is read from
  // the runtime's game.
  std::unique_ptr<lua::Runtime> runtime;
  Instance* ws;
  std::shared_ptr<Instance> player, character;
  std::vector<std::shared_ptr<Instance>> kept;
};

// 500 constraints and body movers of every simulated kind, half of them active (the others
// disabled or between anchored parts); the pass and one substep's forces, Bullet's solve left
// out. Steady state: nothing is made or removed.
void BM_ConstraintPass(benchmark::State& state) {
  Scene scene;
  const char* kinds[] = {"HingeConstraint", "PrismaticConstraint", "BallSocketConstraint", "RopeConstraint",
                         "RodConstraint",   "RigidConstraint",     "SpringConstraint",     "AlignPosition",
                         "AlignOrientation", "LinearVelocity",     "AngularVelocity",      "VectorForce",
                         "Torque",          "LineForce",           "NoCollisionConstraint"};
  const char* movers[] = {"BodyForce", "BodyVelocity", "BodyPosition", "BodyGyro", "BodyAngularVelocity", "BodyThrust"};
  for (int i = 0; i < 500; ++i) {
    const bool active = i % 2 == 0;
    auto anchor = scene.part({i * 4.0f, 10, 0}, true);
    // Odd indices are idle in two ways. With i % 4 == 1 (1, 5, 9) both parts are anchored; with i
    // % 4 == 3 (3, 11) the part stays loose and the constraint is disabled further down.
    auto moving = scene.part({i * 4.0f, 8, 0}, !active && i % 4 == 1);
    if (i % 8 == 7) {  // every eighth a body mover
      // Walks the six mover classes in turn: i = 7 takes BodyForce, i = 15 BodyVelocity, and i =
      // 55 starts over with BodyForce.
      auto m = scene.make(movers[(i / 8) % 6], moving.get());
      // Sets the flag after part() has chosen the parent, so the part stays under the character.
      // This must come before build() so that the world is made from the final state.
      if (!active) moving->anchored = true;
      continue;
    }
    const char* cls = kinds[i % 15];
    // This kind names its two parts directly and not through attachments, so it cannot go through
    // scene.constraint().
    if (std::string(cls) == "NoCollisionConstraint") {
      auto c = scene.make(cls, scene.ws);
      set(*c, "Part0", Value(std::static_pointer_cast<Instance>(anchor)));
      set(*c, "Part1", Value(std::static_pointer_cast<Instance>(moving)));
      if (!active) set(*c, "Enabled", Value(false));
      continue;
    }
    auto c = scene.constraint(cls, *moving, anchor.get());
    if (!active && i % 4 == 3) set(*c, "Enabled", Value(false));
    if (std::string(cls) == "HingeConstraint") setEnum(*c, "ActuatorType", "Motor");
  }
  BulletWorld& world = scene.build();
  world.step(1.0 / 60);  // joints made once
  // Read after the first step, so the allocations of making the joints stay out of the
  // steady-state figure.
  const std::size_t before = bench::allocations.load();
  for (auto _ : state) {
    constraints::step(world, 1.0 / 60, 1.0 / 60);
    constraints::applyForces(world, 1.0 / 60);
    constraints::endStep();
  }
  state.counters["allocs"] = benchmark::Counter(double(bench::allocations.load() - before) / double(state.iterations()));
  state.counters["joints"] = double(constraints::registry().joints.size());
}
BENCHMARK(BM_ConstraintPass)->Unit(benchmark::kMicrosecond);

// 200 motor hinges, each a wheel on its own anchored axle: one whole world step.
void BM_HingeMotorStep(benchmark::State& state) {
  Scene scene;
  for (int i = 0; i < 200; ++i) {
    // Rows of 20, six apart; i / 20 is an integer division. For i = 45, x is 30 and z is 12.
    const float x = float(i % 20) * 6, z = float(i / 20) * 6;
    auto axle = scene.part({x, 10, z}, true);
    // The parts are one unit wide, so centres two apart leave a gap of one, and the next axle in
    // the row is four from this wheel. No wheel starts out touching a part.
    auto wheel = scene.part({x + 2, 10, z}, false);
    auto c = scene.constraint("HingeConstraint", *axle, wheel.get());
    setEnum(*c, "ActuatorType", "Motor");
    set(*c, "AngularVelocity", Value(3.0));
    set(*c, "MotorMaxTorque", Value(1e6));
  }
  BulletWorld& world = scene.build();
  // Untimed steps, so that first-step work such as making the joints is not measured.
  for (int i = 0; i < 10; ++i) world.step(1.0 / 60);
  for (auto _ : state) world.step(1.0 / 60);
  state.counters["joints"] = double(constraints::registry().joints.size());
}
BENCHMARK(BM_HingeMotorStep)->Unit(benchmark::kMillisecond);

// An attachment change with this many live constraints (an animated Bone fires it every
// frame): only the constraints naming the attachment are touched.
void BM_NoteAttachmentChange(benchmark::State& state) {
  Scene scene;
  auto holder = scene.make("Folder", nullptr);
  std::vector<std::shared_ptr<Instance>> made;
  std::shared_ptr<Instance> named;
  for (int64_t i = 0; i < state.range(0); ++i) {
    // These instances get no parent and no world is built, so the loop measures the marking alone.
    auto c = findClass("RopeConstraint")->factory();
    auto a0 = findClass("Attachment")->factory();
    auto a1 = findClass("Attachment")->factory();
    set(*c, "Attachment0", Value(a0));
    set(*c, "Attachment1", Value(a1));
    // Keeps the first constraint's second attachment. Every constraint gets its own pair, so
    // exactly one names this attachment whether the argument is 100 or 10000.
    if (!named) named = a1;
    // Holds all three alive for the whole measurement. Since made is declared after scene, it is
    // released before the runtime goes.
    made.insert(made.end(), {c, a0, a1});
  }
  const auto& attachment = static_cast<const Attachment&>(*named);
  for (auto _ : state) {
    constraints::markAttachmentUsers(attachment);
    // The call returns nothing to keep, so this barrier makes the compiler treat its memory writes
    // as observed.
    benchmark::ClobberMemory();
  }
  state.counters["live"] = double(liveConstraints().size());
}
BENCHMARK(BM_NoteAttachmentChange)->Arg(100)->Arg(10000)->Unit(benchmark::kNanosecond);

}  // namespace
}  // namespace vorn::physics

BENCHMARK_MAIN();

// The character helpers that need no rigid bodies: the player lookup, states and their
// events, Move and MoveTo steering, seats, damage and tools, the network-ownership refusals,
// part and model moves, and sounds.
#include "lua/support/runtime_fixture.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "enums/enum_registry.h"
#include "object/class_registry.h"
#include "object/data_model.h"
#include "world/base_part.h"
#include "world/characters.h"

namespace vorn::lua::test {
namespace {

// Lua helpers: watch(instance, label, events) records "label event args..." for each firing.
constexpr const char* watchHelper = R"(
  local function show(v)
    local t = typeof(v)
    if t == "EnumItem" or t == "Instance" then return v.Name end
    if t == "number" then return string.format("%g", v) end
    return tostring(v)
  end
  local function watch(inst, label, events)
    for _, e in ipairs(events) do
      inst[e]:Connect(function(...)
        local parts = {label, e}
        for i = 1, select("#", ...) do parts[#parts + 1] = show((select(i, ...))) end
        record(table.concat(parts, " "))
      end)
    end
  end
  local humanoidEvents = {"StateChanged", "Jumping", "FreeFalling", "PlatformStanding",
    "GettingUp", "FallingDown", "Ragdoll", "Running", "Climbing", "Seated", "MoveToFinished",
    "Died", "HealthChanged"}
)";

class CharactersTest : public RuntimeFixture {
 protected:
  // The model is held here, but root and humanoid are plain pointers: the shared pointers make
  // returned for them are dropped at once, so they rely on something else, normally the model's
  // child list, to stay alive.
  struct Rig {
    std::shared_ptr<Instance> model;
    Humanoid* humanoid = nullptr;
    BasePart* root = nullptr;
  };

  Instance& ws() { return *workspace(*runtime->game); }

  // A model with a Humanoid and a 2 x 2 x 1 HumanoidRootPart.
  Rig makeCharacter(Instance* parent, const std::string& name = "Char") {
    Rig rig;
    rig.model = make("Model", name, parent);
    rig.root = dynamic_cast<BasePart*>(make("Part", "HumanoidRootPart", rig.model.get()).get());
    // Half of the height of 2 goes into the seat tests: with half of the 1 stud seat it gives
    // their offset of 1.5.
    rig.root->size = Vector3{2, 2, 1};
    rig.humanoid = dynamic_cast<Humanoid*>(make("Humanoid", "Humanoid", rig.model.get()).get());
    return rig;
  }

  // Takes the property's setter when it has one and otherwise stores the value directly. ASSERT_NE
  // returns from this helper alone, so after an unknown name the calling test fails but runs on.
  static void setProperty(Instance& instance, const char* name, const Value& value) {
    const PropertyDescriptor* p = instance.classDescriptor()->findProperty(name);
    ASSERT_NE(p, nullptr) << name;
    if (p->setter) {
      p->setter(instance, value);
    } else {
      instance.storeValue(p, value);
    }
  }

  // The name must belong to a property with a getter, since the result of the lookup is used
  // without a check.
  static Value property(const Instance& instance, const char* name) {
    return instance.classDescriptor()->findProperty(name)->getter(instance);
  }

  // Runs the queued listeners and answers what they recorded since the last call.
  std::string drain() {
    // Firings wait in a queue, so a listener's text reaches the log during this frame and not
    // inside the call that fired it. Clearing the log afterwards lets the next drain show new
    // events alone.
    step(1);
    std::string text = joined(log);
    log.clear();
    return text;
  }
};

// States are compared by pointer in these tests, which works because a name leads to the same
// descriptor wherever it is looked up.
const EnumItemDesc* state(const char* name) { return characters::stateItem(name); }

// -- Player lookup -----------------------------------------------------------------------------

TEST_F(CharactersTest, PlayerFromCharacterWalksThePlayersInOrder) {
  // A player matches when its Character is the queried instance or one of its ancestors. Several
  // can match at once, and then the first in the child order of Players is the answer.
  Instance& game = *runtime->game;
  Instance* players = getService(game, "Players");
  Instance* storage = getService(game, "ReplicatedStorage");
  // A child of Players that is no Player, placed first so that the walk has to pass over it.
  make("Folder", "NotAPlayer", players);
  auto nobody = make("Player", "Nobody", players);  // Character nil: skipped
  auto p2 = make("Player", "P2", players);
  auto p3 = make("Player", "P3", players);
  auto p4 = make("Player", "P4", players);
  auto p5 = make("Player", "Elsewhere", storage);  // not a child of Players

  auto charA = make("Model", "A", &ws());
  auto torso = make("Part", "Torso", charA.get());
  auto deep = make("Attachment", "Deep", torso.get());
  // Because B lies inside A, both P2 and P3 match B and anything in it. P2 was added first and
  // wins.
  auto charB = make("Model", "B", charA.get());  // a character inside another
  auto arm = make("Part", "Arm", charB.get());
  // Without a parent the model is outside the data model. The lookup still finds P4, as it needs
  // the ancestry of the query and not its place in the world.
  auto charC = make("Model", "Detached", nullptr);
  auto hand = make("Part", "Hand", charC.get());
  auto charD = make("Model", "D", &ws());
  setProperty(*p2, "Character", Value(charA));
  setProperty(*p3, "Character", Value(charB));
  setProperty(*p4, "Character", Value(charC));
  setProperty(*p5, "Character", Value(charD));

  struct Case {
    const char* what;
    Instance* query;
    Instance* expected;
  };
  const Case cases[] = {
      {"the character itself", charA.get(), p2.get()},
      {"a part of it", torso.get(), p2.get()},
      {"deeper inside", deep.get(), p2.get()},
      {"a nested character: the first player in child order", charB.get(), p2.get()},
      {"inside the nested one", arm.get(), p2.get()},
      {"an ancestor of a character", &ws(), nullptr},
      {"a character outside the data model", charC.get(), p4.get()},
      {"inside it", hand.get(), p4.get()},
      {"a character whose player is not under Players", charD.get(), nullptr},
      {"the player itself", p2.get(), nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(characters::playerFromCharacter(*c.query), c.expected) << c.what;
  }

  // The later player takes over once the earlier lets go, and without Players nobody matches.
  setProperty(*p2, "Character", Value());
  // Arm lies in both models, so with P2 out of the way it leads through B to P3. Torso is in A
  // alone, which now belongs to nobody.
  EXPECT_EQ(characters::playerFromCharacter(*arm), p3.get());
  EXPECT_EQ(characters::playerFromCharacter(*torso), nullptr);
  players->setParent(nullptr);
  // P3 still has B as its Character here; the missing Players service alone makes the lookup come
  // back empty.
  EXPECT_EQ(characters::playerFromCharacter(*arm), nullptr);
}

// The rows fix the order of the checks: first self must be a part, then an anchored part is
// refused, and last comes the refusal for not being the server. An anchored part on a client
// therefore gets the anchored message.
TEST_F(CharactersTest, NetworkOwnershipIsRefusedOnAClient) {
  ASSERT_EQ(run(std::string(errHelper) + R"(
    local loose = Instance.new("Part")
    local fixed = Instance.new("Part")
    fixed.Anchored = true
    local cases = {
      {"SetNetworkOwner", loose, nil}, {"SetNetworkOwner", fixed, nil},
      {"SetNetworkOwnershipAuto", loose}, {"SetNetworkOwnershipAuto", fixed},
      {"GetNetworkOwner", loose}, {"SetNetworkOwner", Instance.new("Folder"), nil},
      {"SetNetworkOwner", 5, nil},
    }
    for _, c in ipairs(cases) do record(err(loose[c[1]], c[2], c[3])) end
  )"),
            0);
  ASSERT_EQ(log.size(), 7u);
  const std::string server = "Network Ownership API can only be called from the server";
  const std::string anchored =
      "Network Ownership API cannot be called on Anchored parts or parts welded to Anchored parts";
  EXPECT_EQ(log[0], server);
  EXPECT_EQ(log[1], anchored);
  EXPECT_EQ(log[2], server);
  EXPECT_EQ(log[3], anchored);
  EXPECT_EQ(log[4], server);
  // The method is taken from a real Part and called with a Folder as self, so the complaint is
  // about argument #1.
  EXPECT_NE(log[5].find("#1"), std::string::npos) << log[5];
  EXPECT_NE(log[5].find("(unexpected class)"), std::string::npos) << log[5];
  EXPECT_NE(log[6].find("Instance expected"), std::string::npos) << log[6];
}

// -- States and their events -------------------------------------------------------------------

TEST_F(CharactersTest, StateChangesFireTheirEventsInOrder) {
  Rig rig = makeCharacter(&ws());
  setGlobal("h", rig.humanoid);
  // The listeners stay connected for the whole test, and one table covers both the events expected
  // and those that must stay silent.
  ASSERT_EQ(run(std::string(watchHelper) + "watch(h, 'h', humanoidEvents)"), 0);
  struct Case {
    const char* to;
    const char* events;
  };
  // The rows form a chain, each starting in the state the row before it left. StateChanged comes
  // first, then the old state's own event with false, then the new state's with true. Running,
  // Landed and Physics bring no event of their own, and entering the present state again fires
  // nothing.
  const Case cases[] = {
      {"Running", "h StateChanged None Running"},
      {"Running", ""},
      {"Jumping", "h StateChanged Running Jumping|h Jumping true"},
      {"Freefall", "h StateChanged Jumping Freefall|h Jumping false|h FreeFalling true"},
      {"Landed", "h StateChanged Freefall Landed|h FreeFalling false"},
      {"PlatformStanding", "h StateChanged Landed PlatformStanding|h PlatformStanding true"},
      {"Ragdoll", "h StateChanged PlatformStanding Ragdoll|h PlatformStanding false|h Ragdoll true"},
      {"FallingDown", "h StateChanged Ragdoll FallingDown|h Ragdoll false|h FallingDown true"},
      {"GettingUp", "h StateChanged FallingDown GettingUp|h FallingDown false|h GettingUp true"},
      {"Physics", "h StateChanged GettingUp Physics|h GettingUp false"},
  };
  for (const Case& c : cases) {
    characters::setState(*rig.humanoid, state(c.to));
    EXPECT_EQ(drain(), c.events) << c.to;
    EXPECT_EQ(rig.humanoid->state, state(c.to));
  }
}

// A speed is compared with the last one that fired. 1.0005 is too close to 1 and is dropped
// without being remembered: measured from 1.0005, the next value of 1.001 would be just as close,
// yet it fires because it is measured from 1.
TEST_F(CharactersTest, SpeedEventsSkipRepeatsUntilTheStateChanges) {
  Rig rig = makeCharacter(&ws());
  Humanoid& h = *rig.humanoid;
  setGlobal("h", rig.humanoid);
  // StateChanged is not watched, so the state changes made by the rows leave no text in the log.
  ASSERT_EQ(run(std::string(watchHelper) + "watch(h, 'h', {'Running', 'Climbing'})"), 0);
  characters::setState(h, state("Running"));
  struct Case {
    const char* setState;  // entered first when not null
    const char* event;
    float speed;
    const char* fired;
  };
  const Case cases[] = {
      {nullptr, "Running", -1.0f, ""},  // the reset value itself is no news
      {nullptr, "Running", 1.0f, "h Running 1"},
      {nullptr, "Running", 1.0005f, ""},
      {nullptr, "Running", 1.001f, "h Running 1.001"},
      {"Climbing", "Climbing", 1.001f, "h Climbing 1.001"},  // a state change resets
      {"Climbing", "Climbing", 1.001f, ""},                  // the same state does not
      {nullptr, "Climbing", -2.5f, "h Climbing -2.5"},
  };
  for (const Case& c : cases) {
    // Entering Climbing from Running forgets the last speed, so 1.001 fires a second time. Setting
    // Climbing once more is no change and forgets nothing.
    if (c.setState) characters::setState(h, state(c.setState));
    characters::reportSpeed(h, c.event, c.speed);
    EXPECT_EQ(drain(), c.fired) << c.event << " " << c.speed;
  }
}

// A state can be given as an enum item, a name or a number. The number 3 reads as disabled right
// after Jumping was switched off, so it names the same state.
TEST_F(CharactersTest, ChangeStateAndTheEnableSwitches) {
  Rig rig = makeCharacter(&ws());
  Humanoid& h = *rig.humanoid;
  setGlobal("h", rig.humanoid);
  ASSERT_EQ(run(std::string(watchHelper) + R"(
    watch(h, 'h', humanoidEvents)
    h:SetStateEnabled(Enum.HumanoidStateType.Jumping, false)
    record(h:GetStateEnabled("Jumping"), h:GetStateEnabled(3), h:GetStateEnabled(Enum.HumanoidStateType.Running))
    h:ChangeState(Enum.HumanoidStateType.Jumping)
    record(h:GetState().Name)
    h:SetStateEnabled("Jumping", 1)
    h:SetStateEnabled(12)
    h:SetStateEnabled(Enum.HumanoidStateType.Running, false)
    record(h:GetStateEnabled(Enum.HumanoidStateType.Jumping), h:GetStateEnabled("Climbing"))
    h:ChangeState(Enum.HumanoidStateType.Running)
    h:ChangeState("Jumping")
    record(h:GetState().Name)
  )"),
            0);
  // The second ChangeState to Jumping went through, and besides changing the state it leaves a
  // request for the jump itself.
  EXPECT_TRUE(h.jumpRequested);
  // One bit per state, at the position of its enum value: 12 is Climbing and 8 is Running. The bit
  // of Jumping is clear again because 1 counts as true, while leaving the second argument out for
  // 12 counted as false.
  EXPECT_EQ(h.disabledStates, (1u << 12) | (1u << 8));
  // The script's own records come first, as they are written at once while the events wait for the
  // drain. Running was entered although it is disabled, so that switch does not hold ChangeState
  // back as the one for Jumping does.
  EXPECT_EQ(drain(),
            "false false true|None|true false|Jumping|"
            "h StateChanged None Running|h StateChanged Running Jumping|h Jumping true");

  // Disabled Jumping refuses the request without touching the state or other members.
  h.setStateEnabled(state("Jumping"), false);
  // The humanoid is already in Jumping, so the state alone could not show the refusal. The request
  // flag can: it was true and is now cleared.
  characters::changeState(h, state("Jumping"));
  EXPECT_FALSE(h.jumpRequested);
  EXPECT_EQ(h.state, state("Jumping"));
  EXPECT_EQ(drain(), "");
}

// -- Move and MoveTo ---------------------------------------------------------------------------

TEST_F(CharactersTest, MoveFlattensAndCapsTheDirection) {
  Rig rig = makeCharacter(&ws());
  setGlobal("h", rig.humanoid);
  // The first row drops Y and scales 3, 4 by its length of 5 to 0.6, 0.8. The second has length
  // 0.5 and is kept, since directions are shortened to 1 but not stretched. A NaN or infinite part
  // turns the whole direction into zero.
  ASSERT_EQ(run(R"(
    local changes = 0
    h:GetPropertyChangedSignal("MoveDirection"):Connect(function() changes += 1 end)
    local camera = Instance.new("Camera", workspace)
    camera.CFrame = CFrame.Angles(math.rad(-45), 0, 0)
    local function show(v) return string.format("%.4f,%.4f,%.4f", v.X, v.Y, v.Z) end
    local cases = {
      {Vector3.new(3, 5, 4)}, {Vector3.new(0.3, 0, 0.4)}, {Vector3.new(0.3, 0, 0.4)},
      {Vector3.new(0/0, 0, 1)}, {Vector3.new(math.huge, 0, 1)}, {Vector3.new(0, 0, -1), true, camera},
      {Vector3.new(0, 0, -1), true, nil}, {Vector3.new(0, 0, -1), false, camera},
    }
    for _, c in ipairs(cases) do
      workspace.CurrentCamera = c[3]
      h:Move(c[1], c[2])
      record(show(h.MoveDirection))
    end
    task.wait()
    record(changes)
  )"),
            LUA_YIELD);
  step(1);
  // The camera looks 45 degrees down, so its forward loses the vertical half and keeps 0.7071,
  // with no stretching back to 1. Without a camera, or without the flag, the direction is taken in
  // world space. Eight calls make five changes: one repeats 0.3, 0.4, one repeats zero and the
  // last repeats -1.
  EXPECT_EQ(joined(log),
            "0.6000,0.0000,0.8000|0.3000,0.0000,0.4000|0.3000,0.0000,0.4000|"
            "0.0000,0.0000,0.0000|0.0000,0.0000,0.0000|0.0000,0.0000,-0.7071|"
            "0.0000,0.0000,-1.0000|0.0000,0.0000,-1.0000|5");
}

TEST_F(CharactersTest, MoveToSteersUntilArrivalOrTimeout) {
  Rig rig = makeCharacter(&ws());
  Humanoid& h = *rig.humanoid;
  // The height of 3 is there to be ignored: distance and direction use X and Z alone.
  rig.root->setCFrame(CFrame::fromPosition(0, 3, 0));
  auto mover = make("Part", "Mover", &ws());
  auto* moving = dynamic_cast<BasePart*>(mover.get());
  setGlobal("h", rig.humanoid);
  ASSERT_EQ(run(std::string(watchHelper) + "watch(h, 'h', {'MoveToFinished'})"), 0);
  // Reads what scripts would see, so the loop can check that updateMoveTo also stores the
  // direction it returns.
  auto direction = [&] { return property(h, "MoveDirection").as<ValueKind::Vector3>(); };

  struct Case {
    const char* what;
    Vector3 point;
    BasePart* part;
    double elapsed;  // game time passed before the controller's update
    Vector3 direction;
    const char* finished;
  };
  const float nan = std::nanf("");
  // The far point is 30 and 40 away, so 50 in all, which gives 0.6 and 0.8. The time limit lies
  // between 7.99 and 8.01 seconds. Arrival is tested first, so the row with 9 seconds still
  // finishes with true. A NaN point gives no direction and does not finish either.
  const Case cases[] = {
      {"far: steer horizontally", {30, 50, 40}, nullptr, 0, {0.6f, 0, 0.8f}, ""},
      {"0.9 studs away, far above: reached", {0.9f, 50, 0}, nullptr, 0, {}, "h MoveToFinished true"},
      {"out of time", {30, 0, 40}, nullptr, 8.01, {}, "h MoveToFinished false"},
      {"just inside the limit", {30, 0, 40}, nullptr, 7.99, {0.6f, 0, 0.8f}, ""},
      {"arrival wins over the time limit", {0.5f, 0, 0}, nullptr, 9, {}, "h MoveToFinished true"},
      {"an offset in a part's frame", {0, 0, 10}, moving, 0, {0, 0, -1}, ""},
      {"a NaN target walks nowhere", {nan, 0, 0}, nullptr, 0, {}, ""},
  };
  // Half a turn about Y makes the offset 0, 0, 10 point to 0, 0, -10 in the world, hence the
  // direction of -1 in the table.
  moving->setCFrame(CFrame::fromPosition(0, 0, 0) * CFrame::fromEulerAnglesYXZ(0, 3.14159265f, 0));
  for (const Case& c : cases) {
    characters::moveTo(h, c.point, c.part);
    // The clock is not reset between rows. By the fourth row it has moved on by more than 16
    // seconds, and yet that row does not time out, so the limit counts from the moveTo call.
    runtime->time += c.elapsed;
    const Vector3 d = characters::updateMoveTo(h, *rig.root);
    EXPECT_NEAR(d.x, c.direction.x, 1e-5) << c.what;
    EXPECT_EQ(d.y, 0.0f) << c.what;
    EXPECT_NEAR(d.z, c.direction.z, 1e-5) << c.what;
    EXPECT_EQ(direction(), d) << c.what;
    // The rows that expect no text leave their walk unfinished, and the next moveTo replaces it
    // without a MoveToFinished.
    EXPECT_EQ(drain(), c.finished) << c.what;
  }

  // The part's offset is taken anew each step; Move between steps changes nothing steered.
  characters::moveTo(h, Vector3{0, 0, 10}, moving);
  // The part moves after the call and loses its turn, so the target becomes 20, 0, 10. Its
  // distance is the root of 500, about 22.36, which gives a direction of about 0.894 and 0.447.
  moving->setCFrame(CFrame::fromPosition(20, 0, 0));
  // This writes the other direction into MoveDirection, but the next update works from the target
  // again and overrides it.
  characters::move(h, Vector3{0, 0, -1}, false);
  const Vector3 d = characters::updateMoveTo(h, *rig.root);
  EXPECT_NEAR(d.x, 20 / std::sqrt(500.0f), 1e-5);
  EXPECT_NEAR(d.z, 10 / std::sqrt(500.0f), 1e-5);
  // A second MoveTo replaces the first without finishing it.
  characters::moveTo(h, Vector3{0.2f, 0, 0}, nullptr);
  characters::updateMoveTo(h, *rig.root);
  // A single event, for the near point. The replaced walk to the part reports nothing, not even
  // false.
  EXPECT_EQ(drain(), "h MoveToFinished true");
  EXPECT_FALSE(h.moveToActive);
}

// -- Seats -------------------------------------------------------------------------------------

class SeatsTest : public CharactersTest {
 protected:
  void SetUp() override {
    // The base fixture has to come first, because arrange needs its runtime and workspace.
    CharactersTest::SetUp();
    arrange();
  }

  // A new character and a new seat, 1 stud tall and turned, in the same world.
  void arrange() {
    // Tests call this again for a fresh pair. The earlier model and seat stay in the workspace,
    // but the members and the Lua globals now name the new ones.
    rig = makeCharacter(&ws());
    seatHolder = make("Seat", "Seat", &ws());
    seat = dynamic_cast<BasePart*>(seatHolder.get());
    seat->anchored = true;
    seat->size = Vector3{2, 1, 2};
    // The turn of 0.5 keeps the seat's frame apart from the world's, so a result that forgot the
    // rotation would not match.
    seat->setCFrame(CFrame::fromPosition(5, 1, 5) * CFrame::fromEulerAnglesYXZ(0, 0.5f, 0));
    characters::setState(*rig.humanoid, state("Running"));
    setGlobal("h", rig.humanoid);
    setGlobal("seat", seat);
    setGlobal("root", rig.root);
    // Leaves the queue and the log empty, so the change to Running above cannot show up in a
    // test's events.
    drain();
  }

  std::size_t weldCount() {
    std::size_t n = 0;
    // Counts by name and not by class, so a Folder called SeatWeld is included. The comparison
    // adds 1 or 0.
    for (const auto& child : seat->children()) n += child->name() == "SeatWeld";
    return n;
  }

  Rig rig;
  // Owns the seat that the plain pointer below refers to, so the seat can still be read after a
  // test destroys it.
  std::shared_ptr<Instance> seatHolder;
  BasePart* seat = nullptr;
};

TEST_F(SeatsTest, SittingWeldsTheRootOnTopAndFiresInOrder) {
  ASSERT_EQ(run(std::string(watchHelper) + R"(
    watch(root, 'root', {'Changed'})
    watch(seat, 'seat', {'ChildAdded', 'Changed'})
    watch(h, 'h', humanoidEvents)
    h.Changed:Connect(function(name) record('h Changed', name) end)
    seat:Sit(h)
  )"),
            0);
  // The root moves first, and one move reports five property names. Then the weld appears, the
  // humanoid's and the seat's properties change, and the state comes last, so a Seated listener
  // finds all of it in place. Seated passes the seat, printed by its name.
  EXPECT_EQ(drain(),
            "root Changed CFrame|root Changed Position|root Changed AssemblyCenterOfMass|"
            "root Changed Orientation|root Changed Rotation|seat ChildAdded SeatWeld|"
            "h Changed SeatPart|h Changed Sit|seat Changed Occupant|"
            "h StateChanged Running Seated|h Seated true Seat");
  // Half the seat's height, 0.5, plus half the root's, 1, puts the root's centre 1.5 above the
  // seat's. Multiplying on the right applies this along the seat's own axes.
  const CFrame expected = seat->cframe * CFrame::fromPosition(0, 1.5f, 0);
  EXPECT_EQ(rig.root->cframe, expected);
  Instance* weld = seat->findFirstChild("SeatWeld");
  ASSERT_NE(weld, nullptr);
  EXPECT_EQ(weld->className(), "Weld");
  // The whole offset sits in C0 and C1 is the identity, so the seat's frame times C0 equals the
  // root's frame times C1. The weld thus holds the pose the root already has.
  EXPECT_EQ(property(*weld, "C0"), Value(CFrame::fromPosition(0, 1.5f, 0)));
  EXPECT_EQ(property(*weld, "C1"), Value(CFrame()));
  EXPECT_EQ(property(*weld, "Part0"), Value(seatHolder));
  EXPECT_EQ(property(*weld, "Part1"), Value(rig.root->shared_from_this()));
  EXPECT_EQ(property(*seat, "Occupant"), Value(rig.humanoid->shared_from_this()));
  EXPECT_EQ(property(*rig.humanoid, "SeatPart"), Value(seatHolder));

  // Scripts can read the seat properties but not write them.
  ASSERT_EQ(run(std::string(errHelper) + R"(
    record(err(function() seat.Occupant = nil end))
    record(err(function() h.SeatPart = nil end))
  )"),
            0);
  EXPECT_EQ(joined(log),
            "Unable to assign property Occupant. Property is read only|"
            "Unable to assign property SeatPart. Property is read only");
}

TEST_F(SeatsTest, RefusalsChangeNothing) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
  };
  // Declared outside the lambda so that the other Humanoid lives on while Sit is tried and the
  // occupant is compared.
  std::shared_ptr<Instance> other;
  const Case cases[] = {
      {"disabled seat", [&] { setProperty(*seat, "Disabled", Value(true)); }},
      {"occupied seat",
       [&] {
         other = make("Humanoid", "Other", nullptr);
         // Stores the value straight into the seat, as scripts may not assign Occupant.
         seat->storeValue(seat->classDescriptor()->findProperty("Occupant"), Value(other));
       }},
      {"dead humanoid", [&] { characters::setState(*rig.humanoid, state("Dead")); }},
      {"already seated", [&] { characters::setState(*rig.humanoid, state("Seated")); }},
      {"no root part", [&] { rig.root->setParent(nullptr); }},
  };
  for (const Case& c : cases) {
    arrange();
    // The lambdas use the fixture's rig and seat at the moment they run, so they change the pair
    // arranged just above.
    c.arrange();
    drain();
    // Taken after the row's own preparation, since some rows change the state or the occupant
    // themselves and Sit must keep exactly that.
    const CFrame before = rig.root->cframe;
    const Value occupant = property(*seat, "Occupant");
    const EnumItemDesc* stateBefore = rig.humanoid->state;
    // A refusal is silent: the script ends normally without an error, and the listeners, connected
    // before Sit, hear nothing.
    ASSERT_EQ(run(std::string(watchHelper) + "watch(h, 'h', humanoidEvents) seat:Sit(h)"), 0);
    EXPECT_EQ(drain(), "") << c.what;
    EXPECT_EQ(rig.root->cframe, before) << c.what;
    EXPECT_EQ(weldCount(), 0u) << c.what;
    EXPECT_EQ(property(*seat, "Occupant"), occupant) << c.what;
    EXPECT_EQ(property(*rig.humanoid, "SeatPart"), Value()) << c.what;
    EXPECT_EQ(rig.humanoid->state, stateBefore) << c.what;
  }
}

TEST_F(SeatsTest, LeavingBySeatStepOrChangeState) {
  struct Case {
    const char* what;
    std::function<void()> act;  // after sitting
    const char* events;
    const char* stateAfter;
    bool jumpRequested;
  };
  // Leaving a seat reports Seated false before StateChanged, the reverse of the other states. The
  // seat step ends in Jumping after an accepted jump and otherwise in Freefall, while ChangeState
  // goes straight to the state it was given.
  const Case cases[] = {
      {"staying", [&] { characters::stepSeated(*rig.humanoid, *rig.root); }, "", "Seated", false},
      {"Jump",
       [&] {
         // Setting Jump leaves the seat no later than the next seat step, which also uses the flag
         // up: the loop expects Jump to read false afterwards.
         setProperty(*rig.humanoid, "Jump", Value(true));
         characters::stepSeated(*rig.humanoid, *rig.root);
       },
       "h Seated false nil|h StateChanged Seated Jumping|h Jumping true", "Jumping", true},
      {"Jump with Jumping disabled",
       [&] {
         // The humanoid still gets off the seat, but it falls instead of jumping and no jump is
         // requested.
         rig.humanoid->setStateEnabled(state("Jumping"), false);
         setProperty(*rig.humanoid, "Jump", Value(true));
         characters::stepSeated(*rig.humanoid, *rig.root);
       },
       "h Seated false nil|h StateChanged Seated Freefall|h FreeFalling true", "Freefall", false},
      {"Sit false",
       [&] {
         setProperty(*rig.humanoid, "Sit", Value(false));
         characters::stepSeated(*rig.humanoid, *rig.root);
       },
       "h Seated false nil|h StateChanged Seated Freefall|h FreeFalling true", "Freefall", false},
      {"weld destroyed",
       [&] {
         // No call announces that the weld is gone; the seat step has to notice it and clean up
         // the humanoid and the seat.
         seat->findFirstChild("SeatWeld")->destroy();
         characters::stepSeated(*rig.humanoid, *rig.root);
       },
       "h Seated false nil|h StateChanged Seated Freefall|h FreeFalling true", "Freefall", false},
      {"seat destroyed",
       [&] {
         seat->destroy();
         characters::stepSeated(*rig.humanoid, *rig.root);
       },
       "h Seated false nil|h StateChanged Seated Freefall|h FreeFalling true", "Freefall", false},
      {"ChangeState(Running)",
       [&] { characters::changeState(*rig.humanoid, state("Running")); },
       "h Seated false nil|h StateChanged Seated Running", "Running", false},
      {"ChangeState(Dead)",
       [&] { characters::changeState(*rig.humanoid, state("Dead")); },
       "h Seated false nil|h StateChanged Seated Dead", "Dead", false},
  };
  for (const Case& c : cases) {
    arrange();
    ASSERT_EQ(run(std::string(watchHelper) + "seat:Sit(h) watch(h, 'h', humanoidEvents)"), 0);
    // Drops whatever sitting down queued, so the events compared below come from the row's action
    // alone.
    drain();
    c.act();
    EXPECT_EQ(drain(), c.events) << c.what;
    EXPECT_EQ(rig.humanoid->state, state(c.stateAfter)) << c.what;
    EXPECT_EQ(rig.humanoid->jumpRequested, c.jumpRequested) << c.what;
    const bool stayed = std::string(c.stateAfter) == "Seated";
    // Weld, Occupant, SeatPart and Sit must agree after every row: all set while seated, all
    // cleared otherwise. One left behind would keep the seat occupied or the humanoid tied to it.
    EXPECT_EQ(weldCount(), stayed ? 1u : 0u) << c.what;
    EXPECT_EQ(property(*seat, "Occupant").isNil(), !stayed) << c.what;
    EXPECT_EQ(property(*rig.humanoid, "SeatPart").isNil(), !stayed) << c.what;
    EXPECT_EQ(property(*rig.humanoid, "Sit"), Value(stayed)) << c.what;
    EXPECT_EQ(property(*rig.humanoid, "Jump"), Value(false)) << c.what;
  }
}

// Being called SeatWeld is not enough to be removed. The child must also be a weld whose Part1 is
// this humanoid's root.
TEST_F(SeatsTest, LeavingDestroysEveryWeldHoldingTheRootOnly) {
  ASSERT_EQ(run("seat:Sit(h)"), 0);
  auto second = make("Weld", "SeatWeld", nullptr);
  setProperty(*second, "Part1", Value(rig.root->shared_from_this()));
  // Parented after Part1 is set, so the seat never holds this weld half filled in.
  second->setParent(seat);
  auto stranger = make("Part", "Stranger", &ws());
  auto third = make("Weld", "SeatWeld", nullptr);
  setProperty(*third, "Part1", Value(stranger));
  third->setParent(seat);
  auto named = make("Folder", "SeatWeld", seat);  // right name, not a weld
  ASSERT_EQ(weldCount(), 4u);
  characters::unseat(*rig.humanoid);
  // Of the four, the weld made by Sit and the second one hold the root and go. The stranger's weld
  // and the Folder stay.
  EXPECT_EQ(weldCount(), 2u);
  EXPECT_EQ(third->parent(), seat);
  EXPECT_EQ(named->parent(), seat);

  // ChangeState(Seated) without a seat: the seat step finds no weld and lets go.
  characters::setState(*rig.humanoid, state("Running"));
  ASSERT_EQ(run(std::string(watchHelper) + "watch(h, 'h', humanoidEvents)"), 0);
  drain();
  characters::changeState(*rig.humanoid, state("Seated"));
  characters::stepSeated(*rig.humanoid, *rig.root);
  // Entering Seated this way fires no Seated true, as there is no seat to report. The step still
  // fires Seated false on the way out, so a listener can get a false without a true before it.
  EXPECT_EQ(drain(),
            "h StateChanged Running Seated|h Seated false nil|h StateChanged Seated Freefall|"
            "h FreeFalling true");
}

// -- Damage and tools --------------------------------------------------------------------------

TEST_F(CharactersTest, DamageClampsKillsOnceAndSparesAForceField) {
  Rig rig = makeCharacter(&ws());
  setGlobal("h", rig.humanoid);
  ASSERT_EQ(run(std::string(watchHelper) + "watch(h, 'h', humanoidEvents)"), 0);
  struct Case {
    const char* arrange;  // Lua run first
    double damage;
    const char* health;
    const char* events;
  };
  // The rows share one humanoid, so the health carries over: 100 - 30 is 70, and 70 + 50 is cut to
  // 100. A ForceField protects as a direct child of the character; moved into the root part it no
  // longer does, and 60 points leave 40. NaN changes nothing, and a hit at zero health does not
  // kill again.
  const Case cases[] = {
      {"", 30, "70", "h HealthChanged 70"},
      {"", -50, "100", "h HealthChanged 100"},
      {"Instance.new('ForceField', h.Parent)", 60, "100", ""},
      {"h.Parent.ForceField.Parent = h.Parent.HumanoidRootPart", 60, "40", "h HealthChanged 40"},
      {"", std::nan(""), "40", ""},
      {"", 1000, "0", "h HealthChanged 0|h StateChanged None Dead|h Died"},
      {"", 10, "0", ""},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(run(std::string(c.arrange)), 0);
    lua_State* L = runtime->mainState;
    pushInstance(L, rig.humanoid);
    lua_getfield(L, -1, "TakeDamage");
    // lua_getfield left the method above the instance. This moves it below, the order lua_pcall
    // needs: function, self, then the damage pushed next.
    lua_insert(L, -2);
    lua_pushnumber(L, c.damage);
    ASSERT_EQ(lua_pcall(L, 2, 0, 0), 0) << lua_tostring(L, -1);
    EXPECT_EQ(drain(), c.events) << c.damage;
    log.clear();
    ASSERT_EQ(run("record(h.Health)"), 0);
    EXPECT_EQ(joined(log), c.health) << c.damage;
    log.clear();
  }
}

TEST_F(CharactersTest, ToolsGoToTheBackpackInChildOrder) {
  Instance* players = getService(*runtime->game, "Players");
  auto player = make("Player", "P", players);
  Rig rig = makeCharacter(&ws());
  auto first = make("Tool", "First", rig.model.get());
  // Stands between the two tools, so the walk has to go past a child that is no Tool. The tool
  // inside it is not a direct child of the character and must stay.
  auto hat = make("Folder", "Hat", rig.model.get());
  auto second = make("Tool", "Second", rig.model.get());
  auto nested = make("Tool", "Nested", hat.get());
  auto fresh = make("Tool", "Fresh", &ws());
  setGlobal("h", rig.humanoid);
  setGlobal("fresh", fresh.get());

  // No player, then a player without a Backpack: nothing moves.
  ASSERT_EQ(run("h:UnequipTools()"), 0);
  // The backpack is found through the player whose Character is this model, so without this link
  // there is nowhere to put the tools.
  setProperty(*player, "Character", Value(rig.model));
  ASSERT_EQ(run("h:UnequipTools()"), 0);
  EXPECT_EQ(first->parent(), rig.model.get());

  auto backpack = make("Backpack", "Backpack", player.get());
  setGlobal("backpack", backpack.get());
  ASSERT_EQ(run(R"(
    backpack.ChildAdded:Connect(function(c) record("added", c.Name) end)
    h:UnequipTools()
  )"),
            0);
  // First was parented before Second, and they arrive in that order.
  EXPECT_EQ(drain(), "added First|added Second");
  EXPECT_EQ(hat->parent(), rig.model.get());
  EXPECT_EQ(nested->parent(), hat.get());

  // EquipTool puts the held ones away first.
  first->setParent(rig.model.get());
  // Two moves in one call: First goes from the character into the backpack, then Fresh comes from
  // the workspace into the character.
  ASSERT_EQ(run("h:EquipTool(fresh)"), 0);
  EXPECT_EQ(first->parent(), backpack.get());
  EXPECT_EQ(fresh->parent(), rig.model.get());
}

// -- Argument errors ---------------------------------------------------------------------------

TEST_F(CharactersTest, BadArgumentsRaiseAndChangeNothing) {
  Rig rig = makeCharacter(&ws());
  auto seatHolder = make("Seat", "Seat", &ws());
  setGlobal("h", rig.humanoid);
  setGlobal("seat", seatHolder.get());
  // Connected before the bad calls, so a call that raised its error only after changing something
  // would give itself away in the drain.
  ASSERT_EQ(run(std::string(errHelper) + watchHelper + R"(
    watch(h, 'h', humanoidEvents)
    h.Changed:Connect(function(name) record('h Changed', name) end)
    local part, folder, tool = Instance.new("Part"), Instance.new("Folder"), Instance.new("Tool")
    local sound = Instance.new("Sound")
    local model = Instance.new("Model")
    local v = Vector3.new(1, 0, 0)
    local calls = {
      {h.Move, h, 5}, {h.Move, part, v}, {h.MoveTo, h, "x"}, {h.MoveTo, h, v, folder},
      {h.MoveTo, h, v, 7}, {h.ChangeState, h, "Bogus"}, {h.ChangeState, h, Enum.Material.Plastic},
      {h.ChangeState, folder, Enum.HumanoidStateType.Running}, {h.SetStateEnabled, h, 99, true},
      {h.SetStateEnabled, part, "Running", true}, {h.GetStateEnabled, h, nil},
      {h.EquipTool, h, part}, {h.EquipTool, h, 5}, {h.TakeDamage, h, "x"}, {h.TakeDamage, part, 5},
      {h.UnequipTools, folder}, {seat.Sit, part, h}, {seat.Sit, seat, part}, {seat.Sit, seat, 5},
      {model.SetPrimaryPartCFrame, model, 5}, {model.SetPrimaryPartCFrame, folder, CFrame.new()},
      {sound.Play, part}, {sound.Stop, 5},
    }
    for _, c in ipairs(calls) do record(err(table.unpack(c))) end
  )"),
            0);
  // The messages follow the order of the calls above, and argument #1 is self. An item of another
  // enum is refused like an unknown name or number. SetPrimaryPartCFrame looks for the primary
  // part before the type of its argument: 5 on a model without one gets the PrimaryPart message.
  const std::vector<std::string> expected = {
      "invalid argument #2 to 'Move' (Vector3 expected, got number)",
      "invalid argument #1 to 'Move' (unexpected class)",
      "invalid argument #2 to 'MoveTo' (Vector3 expected, got string)",
      "invalid argument #3 to 'MoveTo' (unexpected class)",
      "invalid argument #3 to 'MoveTo' (Instance expected, got number)",
      "Invalid value for enum HumanoidStateType",
      "Invalid value for enum HumanoidStateType",
      "invalid argument #1 to 'ChangeState' (unexpected class)",
      "Invalid value for enum HumanoidStateType",
      "invalid argument #1 to 'SetStateEnabled' (unexpected class)",
      "Invalid value for enum HumanoidStateType",
      "EquipTool expects a Tool",
      "EquipTool expects a Tool",
      "invalid argument #2 to 'TakeDamage' (number expected, got string)",
      "invalid argument #1 to 'TakeDamage' (unexpected class)",
      "invalid argument #1 to 'UnequipTools' (unexpected class)",
      "invalid argument #1 to 'Sit' (unexpected class)",
      "invalid argument #2 to 'Sit' (unexpected class)",
      "invalid argument #2 to 'Sit' (Instance expected, got number)",
      "Model:SetPrimaryPartCFrame() failed because no PrimaryPart has been set",
      "invalid argument #1 to 'SetPrimaryPartCFrame' (unexpected class)",
      "invalid argument #1 to 'Play' (unexpected class)",
      "invalid argument #1 to 'Stop' (Instance expected, got number)",
  };
  EXPECT_EQ(joined(log), joined(expected));
  // The error messages must go first, or the drain below would return them together with any
  // events.
  log.clear();
  EXPECT_EQ(drain(), "") << "no event fired";
  EXPECT_EQ(rig.humanoid->state, state("None"));
  EXPECT_EQ(rig.humanoid->disabledStates, 0u);
  EXPECT_FALSE(rig.humanoid->moveToActive);
}

// -- Part and model moves ----------------------------------------------------------------------

TEST_F(CharactersTest, APositionWriteFiresTenEventsAndEqualWritesNone) {
  // Each of the five names is heard twice, through Changed and through its own signal, which makes
  // ten events for one write. Writing the same position, frame or orientation back compares equal
  // and fires nothing.
  ASSERT_EQ(run(R"(
    local part = Instance.new("Part", workspace)
    local names = {"CFrame", "Position", "AssemblyCenterOfMass", "Orientation", "Rotation"}
    part.Changed:Connect(function(name) record("Changed", name) end)
    for _, name in ipairs(names) do
      part:GetPropertyChangedSignal(name):Connect(function() record("signal", name) end)
    end
    part.Position = Vector3.new(1, 2, 3)
    task.wait() record("--")
    part.Position = Vector3.new(1, 2, 3)
    part.CFrame = part.CFrame
    part.Orientation = part.Orientation
    task.wait() record("--")
    part.CFrame = CFrame.new(0/0, 0, 0)
    part.CFrame = CFrame.new(0/0, 0, 0)
    task.wait() record("--")
  )"),
            LUA_YIELD);
  // The script waits three times, so one frame would leave it stuck at the first wait.
  step(4);
  std::string ten;
  for (const char* name : {"CFrame", "Position", "AssemblyCenterOfMass", "Orientation", "Rotation"}) {
    // For one name Changed comes before the property's own signal, and both come before the next
    // name.
    ten += std::string("Changed ") + name + "|signal " + name + "|";
  }
  EXPECT_EQ(joined(log), ten + "--|--|" + ten + ten + "--") << "a NaN frame never compares equal";
}

TEST_F(CharactersTest, SetPrimaryPartCFrameMovesTheModelRigidly) {
  // The frame of b as seen from a is taken before the move and compared afterwards, so a move that
  // shifted the parts without turning b around a would fail. close measures the frame between two
  // poses: when they agree its look vector is 0, 0, -1, so Z + 1 is about 0.
  ASSERT_EQ(run(std::string(errHelper) + R"(
    local model = Instance.new("Model", workspace)
    local a = Instance.new("Part", model)
    a.CFrame = CFrame.new(1, 2, 3) * CFrame.Angles(0, 0.3, 0)
    local b = Instance.new("Part", model)
    b.CFrame = CFrame.new(4, 2, 3)
    local relative = a.CFrame:ToObjectSpace(b.CFrame)
    record(err(model.SetPrimaryPartCFrame, model, CFrame.new()))
    model.PrimaryPart = a
    local target = CFrame.new(10, 20, 30) * CFrame.Angles(0.5, 0, 0)
    model:SetPrimaryPartCFrame(target)
    local function close(x, y)
      local d = x:ToObjectSpace(y)
      return d.Position.Magnitude < 1e-4 and math.abs(d.LookVector.Z + 1) < 1e-5
    end
    record(close(a.CFrame, target), close(a.CFrame:ToObjectSpace(b.CFrame), relative))
    record(err(model.SetPrimaryPartCFrame, model, Vector3.new()))
  )"),
            0);
  EXPECT_EQ(joined(log),
            "Model:SetPrimaryPartCFrame() failed because no PrimaryPart has been set|true true|"
            "invalid argument #2 to 'SetPrimaryPartCFrame' (CFrame expected, got Vector3)");
}

// -- Sounds ------------------------------------------------------------------------------------

TEST_F(CharactersTest, SoundMethodsSetPropertiesThenFire) {
  ASSERT_EQ(run(std::string(watchHelper) + R"(
    local s = Instance.new("Sound")
    watch(s, 's', {'Changed', 'Played', 'Paused', 'Stopped', 'Resumed', 'Ended', 'Loaded', 'DidLoop'})
    local steps = {
      function() s:Play() end, function() s:Play() end, function() s.TimePosition = 2.5 end,
      function() s:Pause() end, function() s:Resume() end, function() s:Stop() end,
    }
    for _, f in ipairs(steps) do
      f()
      task.wait()
      record("-- " .. tostring(s.Playing) .. " " .. tostring(s.IsPlaying) .. " " .. s.TimePosition)
    end
  )"),
            LUA_YIELD);
  // Six steps wait a frame each, and eight frames leave some to spare.
  step(8);
  // Properties change before the event fires. A second Play finds Playing already true, so it
  // fires Played without a Changed. Resume also reports Played and not Resumed, and keeps the
  // position of 2.5, while Stop sets it back to 0. The space after an event name comes from an
  // argument that prints as empty text.
  EXPECT_EQ(joined(log),
            "s Changed Playing|s Played |-- true true 0|"
            "s Played |-- true true 0|"
            "s Changed TimePosition|-- true true 2.5|"
            "s Changed Playing|s Paused |-- false false 2.5|"
            "s Changed Playing|s Played |-- true true 2.5|"
            "s Changed Playing|s Changed TimePosition|s Stopped |-- false false 0");
}

}  // namespace
}  // namespace vorn::lua::test

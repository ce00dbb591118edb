// The built-in player scripts under simulated input: a local player with a character whose
// humanoid records Move, a Custom camera on that humanoid, keys and mouse held through the
// input service's held-input record and input events fired with table input objects.
#include "lua/support/runtime_fixture.h"

#include <cmath>
#include <numbers>

#include "enums/enum_registry.h"
#include "input/input_state.h"
#include "input/window_events.h"
#include "lua/player_scripts.h"
#include "lua/registration.h"
#include "object/class_registry.h"
#include "object/data_model.h"
#include "object/value_table.h"

namespace vorn::lua::test {

namespace {

// Multiplying by it turns degrees into radians, the unit of the camera's yaw and pitch: -15 *
// degree is about -0.262.
constexpr double degree = std::numbers::pi / 180.0;

// Goes straight to the property's setter from C++. A failed ASSERT leaves only this helper, so the
// calling test goes on with the value unset.
void set(Instance& instance, const char* name, Value value) {
  const PropertyDescriptor* p = instance.classDescriptor()->findProperty(name);
  ASSERT_TRUE(p && p->setter) << name;
  p->setter(instance, std::move(value));
}

// An unknown property fails the test and gives an empty Value, so the missing descriptor is never
// dereferenced.
Value get(const Instance& instance, const char* name) {
  const PropertyDescriptor* p = instance.classDescriptor()->findProperty(name);
  EXPECT_TRUE(p) << name;
  return p ? p->getter(instance) : Value();
}

// A part class for the root part: the engine's Part once it has Position, else a stand-in
// with a stored CFrame and a Position read from it.
const char* rootPartClass() {
  static const char* name = []() -> const char* {
    registerAllClasses();
    if (findClass("Part")->findProperty("Position")) return "Part";
    ClassDescriptor& c = defineClass("StandInPart", "BasePart");
    ClassDescriptor* self = &c;
    // The factory keeps the descriptor's address, so the descriptor has to stay where defineClass
    // put it.
    c.factory = [self] { return makeInstance(*self); };
    define::stored(c, "CFrame", PropKind::CFrame, Value(CFrame{}));
    c.addProperty(
        "Position", PropKind::Vector3,
        [](const Instance& part) -> Value {
          // Position is worked out from the stored CFrame on each read and has no setter, so the
          // two cannot disagree.
          return Value(get(part, "CFrame").as<ValueKind::CFrame>().position());
        },
        nullptr);
    finalizeClasses();
    return "StandInPart";
  }();
  return name;
}

// The scripts read these fields by name, so a plain table can take the place of a real input
// object. Mouse movement travels in Delta and the wheel's turn in the z of Position.
Value inputObject(const char* inputType, Vector3 delta = {}, Vector3 position = {}) {
  auto table = makeValueTable();
  table->named.emplace_back("UserInputType", Value(enumItem("UserInputType", inputType)));
  table->named.emplace_back("Delta", Value(delta));
  table->named.emplace_back("Position", Value(position));
  return Value(std::move(table));
}

// Each test starts with a complete scene but without the scripts, so it can change the camera
// type, the subject or the player before it calls start.
class PlayerScriptsTest : public RuntimeFixture {
 public:
  void SetUp() override {
    // The part class has to exist before the scene below is built, since the root part is made
    // from it.
    rootPartClass();
    RuntimeFixture::SetUp();
    runtime->renderHook = [](double) {};
    Instance& players = *getService(*runtime->game, "Players");
    player = make("Player", "Player1", &players);
    set(players, "LocalPlayer", Value(player));
    playerScripts = make("PlayerScripts", "PlayerScripts", player.get());
    // The character gets no parent; the scripts reach it through the player's Character property.
    // Its root stands at height 5, from which the expected focus heights follow.
    character = make("Model", "Player1");
    humanoid = make("Humanoid", "Humanoid", character.get());
    root = make(rootPartClass(), "HumanoidRootPart", character.get());
    set(*root, "CFrame", Value(CFrame::fromPosition(0, 5, 0)));
    set(*player, "Character", Value(character));
    // The local variable hides the function of the same name, hence the qualified call.
    Instance& workspace = *vorn::workspace(*runtime->game);
    camera = make("Camera", "Camera", &workspace);
    set(*camera, "CameraType", Value(enumItem("CameraType", "Custom")));
    set(*camera, "CameraSubject", Value(humanoid));
    set(workspace, "CurrentCamera", Value(camera));
    uis = getService(*runtime->game, "UserInputService");
  }

  void TearDown() override {
    // The record of held keys and buttons does not belong to the runtime, so a key left down by
    // one test would still be held in the next.
    releaseAll();
    RuntimeFixture::TearDown();
  }

  // Releases every held key and button through the window-event path.
  static void releaseAll() {
    // These are copies, because each release changes the record that would otherwise be walked.
    const auto keys = input::inputState().pressedKeys;
    for (const EnumItemDesc* key : keys) input::onKey(key, false);
    const auto buttons = input::inputState().pressedButtons;
    for (int button : buttons) input::onMouseButton(button, false);
  }

  // Starts the scripts and gives tests `controls` and `cameras` (the modules' objects).
  void start() {
    // What the scripts print to stderr while loading is kept in errors. This capture ends before
    // start returns, so a test can open its own afterwards.
    testing::internal::CaptureStderr();
    runDefaultPlayerScripts(*runtime);
    setGlobal("folder", defaultPlayerScripts().get());
    // The module objects are stored in _G so that the later, separate scripts of a test can reach
    // them.
    run("local m = require(folder.PlayerModule)\n"
        "_G.controls = m:GetControls() _G.cameras = m:GetCameras()");
    errors = testing::internal::GetCapturedStderr();
  }

  // Changes the held-input record without firing an input event to the scripts, while fire does
  // the opposite. A test of a drag therefore needs both.
  void hold(const char* key, bool held = true) { input::onKey(enumItem("KeyCode", key), held); }

  // The processed flag tells the handlers that the GUI has already used the input. The deferred
  // queue is drained here, so the handlers have run when fire returns and no step is needed to see
  // their effect.
  void fire(const char* event, Value input, bool processed = false) {
    std::vector<Value> args;
    args.push_back(std::move(input));
    args.emplace_back(processed);
    uis->fire(event, std::move(args));
    runtime->drainDeferred();
  }

  // A number the scripts compute, e.g. "_G.cameras.zoom".
  double number(const std::string& expression) {
    // This throws away what the test has recorded so far, so such records have to be checked
    // before the call.
    log.clear();
    run("record(" + expression + ")");
    // If the expression fails, nothing is recorded and the result is NaN, which fails every near
    // or equal comparison instead of passing as 0.
    return log.size() == 1 ? std::stod(log[0]) : std::nan("");
  }

  Vector3 moveDirection() { return get(*humanoid, "MoveDirection").as<ValueKind::Vector3>(); }
  CFrame cameraFrame(const char* name = "CFrame") {
    return get(*camera, name).as<ValueKind::CFrame>();
  }
  std::string mouseBehavior() {
    return get(*uis, "MouseBehavior").as<ValueKind::EnumItem>()->name;
  }

  std::shared_ptr<Instance> player, playerScripts, character, humanoid, root, camera;
  // Not owned: the service belongs to the game, so the pointer is good only while the runtime
  // lives.
  Instance* uis = nullptr;
  std::string errors;
};

// The tolerance is wide because the vectors hold floats, while the expected values are computed as
// doubles.
void expectNear(const Vector3& v, double x, double y, double z, const std::string& what) {
  EXPECT_NEAR(v.x, x, 1e-4) << what;
  EXPECT_NEAR(v.y, y, 1e-4) << what;
  EXPECT_NEAR(v.z, z, 1e-4) << what;
}

}  // namespace

TEST_F(PlayerScriptsTest, TreeIsBuiltOutsideTheDataModelAndReplacedOnEachStart) {
  start();
  EXPECT_EQ(errors, "");
  std::shared_ptr<Instance> folder = defaultPlayerScripts();
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->name(), "DefaultPlayerScripts");
  // The folder has no parent, which is why the full name checked below starts with
  // DefaultPlayerScripts and not with a service.
  EXPECT_EQ(folder->parent(), nullptr);
  Instance* module = folder->findFirstChild("PlayerModule");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module->className(), "ModuleScript");
  EXPECT_EQ(folder->findFirstChild("PlayerScriptsLoader")->className(), "LocalScript");
  EXPECT_EQ(module->findFirstChild("CameraModule")->getFullName(),
            "DefaultPlayerScripts.PlayerModule.CameraModule");
  EXPECT_EQ(module->findFirstChild("ControlModule")->className(), "ModuleScript");
  ASSERT_EQ(runtime->renderSteps.size(), 2u);
  EXPECT_EQ(runtime->renderSteps[0].name, "ControlScriptRenderStep");
  EXPECT_EQ(runtime->renderSteps[0].priority, 100);
  EXPECT_EQ(runtime->renderSteps[1].name, "cameraRenderUpdate");
  EXPECT_EQ(runtime->renderSteps[1].priority, 200);

  runDefaultPlayerScripts(*runtime);
  // The local shared_ptr keeps the first folder alive, so the second cannot be created at the same
  // address and compare equal by chance.
  EXPECT_NE(defaultPlayerScripts(), folder);
}

// With the camera left alone (Fixed, identity) the humanoid receives the keys' own direction.
TEST_F(PlayerScriptsTest, KeysCombineIntoAUnitMoveDirection) {
  set(*camera, "CameraType", Value(enumItem("CameraType", "Fixed")));
  start();
  // Two keys at right angles give components of about 0.707, so that the diagonal keeps length 1
  // and is not faster than a straight walk.
  const double h = std::sqrt(0.5);
  struct Case {
    std::vector<const char*> keys;
    Vector3 expected;
  };
  // Arrow keys and letters share one direction each and can be mixed, and opposite keys cancel to
  // no movement.
  const Case cases[] = {
      {{}, {0, 0, 0}},
      {{"W"}, {0, 0, -1}},
      {{"Up"}, {0, 0, -1}},
      {{"W", "S"}, {0, 0, 0}},
      {{"W", "D"}, {float(h), 0, float(-h)}},
      {{"Down", "A"}, {float(-h), 0, float(h)}},
      {{"Left", "Right"}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const char* key : c.keys) {
      hold(key);
      what += key;
    }
    step();
    expectNear(moveDirection(), c.expected.x, c.expected.y, c.expected.z, what);
    EXPECT_NEAR(number("_G.controls:GetMoveVector().X"), c.expected.x, 1e-6) << what;
    // Keys stay down until released, so without this the next case would add its keys to those of
    // this one.
    releaseAll();
  }
}

TEST_F(PlayerScriptsTest, ForwardIsWhereTheCameraLooks) {
  // The character faces +X; the camera settles behind it, so W walks along +X.
  set(*root, "CFrame", Value(CFrame::fromPosition(0, 5, 0) *
                             CFrame::fromEulerAnglesXYZ(0, float(-std::numbers::pi / 2), 0)));
  start();
  // The camera has to take its place behind the character before W is pressed, because the
  // direction is taken from where the camera looks.
  step(2);
  hold("W");
  step();
  const Vector3 move = moveDirection();
  EXPECT_GT(move.x, 0.9f);
  // The camera looks down at the character, yet the movement stays level: the tilt must not end up
  // in the direction.
  EXPECT_NEAR(move.y, 0, 1e-5);
  EXPECT_NEAR(move.z, 0, 1e-4);
}

TEST_F(PlayerScriptsTest, SpaceJumpsEveryFrameItIsHeld) {
  start();
  hold("Space");
  for (int i = 0; i < 2; ++i) {
    set(*humanoid, "Jump", Value(false));
    // Jump was set to false just before, so finding it true shows that the script sets it in each
    // frame and not just when the key goes down.
    step();
    EXPECT_TRUE(get(*humanoid, "Jump").as<ValueKind::Boolean>()) << i;
  }
  hold("Space", false);
  set(*humanoid, "Jump", Value(false));
  step();
  EXPECT_FALSE(get(*humanoid, "Jump").as<ValueKind::Boolean>());
}

TEST_F(PlayerScriptsTest, DisabledControlsStandStillUntilEnabled) {
  set(*camera, "CameraType", Value(enumItem("CameraType", "Fixed")));
  start();
  // Both keys stay down through all the cases, so the calls alone decide whether the humanoid
  // moves. The cases build on each other, as each starts from the state the last one left.
  hold("W");
  hold("Space");
  struct Case {
    const char* call;
    bool moves;
  };
  // Enable takes a missing argument or nil as true; only an explicit false switches the controls
  // off.
  const Case cases[] = {
      {"_G.controls:Disable()", false},
      {"_G.controls:Enable(false)", false},
      {"_G.controls:Enable()", true},
      {"_G.controls:Disable() _G.controls:Enable(nil)", true},
  };
  for (const Case& c : cases) {
    run(c.call);
    set(*humanoid, "Jump", Value(false));
    step();
    EXPECT_EQ(moveDirection().z < -0.5f, c.moves) << c.call;
    EXPECT_EQ(get(*humanoid, "Jump").as<ValueKind::Boolean>(), c.moves) << c.call;
    // Disabling has to clear the move vector too, or other code that asks for it would still see
    // the held W.
    EXPECT_EQ(number("_G.controls:GetMoveVector().Z"), c.moves ? -1.0 : 0.0) << c.call;
  }
}

TEST_F(PlayerScriptsTest, WithoutACharacterTheLastMoveVectorStays) {
  set(*camera, "CameraType", Value(enumItem("CameraType", "Fixed")));
  start();
  hold("D");
  step();
  set(*player, "Character", Value());
  // The keys change after the character is gone. If the vector were still updated, X would fall to
  // 0 and Z would become -1.
  hold("D", false);
  hold("W");
  step();
  EXPECT_EQ(number("_G.controls:GetMoveVector().X"), 1.0);
  expectNear(moveDirection(), 1, 0, 0, "humanoid untouched");
}

TEST_F(PlayerScriptsTest, NewSubjectPutsTheCameraBehindAndAboveIt) {
  start();
  step();
  // With these, the camera stands 12.5 * sin(15°), about 3.24, above the focus and 12.5 *
  // cos(15°), about 12.07, behind it.
  const double zoom = 12.5, pitch = -15 * degree;
  // The focus for a humanoid is 1.5 above its root part, which stands at height 5.
  const Vector3 focus{0, 6.5f, 0};
  expectNear(cameraFrame("Focus").position(), focus.x, focus.y, focus.z, "focus");
  expectNear(cameraFrame().position(), 0, 6.5 - zoom * std::sin(pitch), zoom * std::cos(pitch),
             "behind a subject looking along -Z");
  EXPECT_NEAR(cameraFrame().r02, 0, 1e-5);  // no yaw

  // A drag changes the pitch; a new subject resets it and takes that subject's facing.
  input::onMouseButton(2, true);
  fire("InputChanged", inputObject("MouseMovement", {0, 20, 0}));
  // The drag of 20 units lowers the pitch by 10 degrees, half a degree per unit, from -15 to -25.
  EXPECT_NEAR(number("_G.cameras.pitch"), -25 * degree, 1e-9);
  std::shared_ptr<Instance> other = make(rootPartClass(), "Other");
  set(*other, "CFrame", Value(CFrame::fromPosition(10, 0, 0) *
                              CFrame::fromEulerAnglesXYZ(0, float(-std::numbers::pi / 2), 0)));
  set(*camera, "CameraSubject", Value(other));
  step();
  EXPECT_NEAR(number("_G.cameras.pitch"), pitch, 1e-9);
  EXPECT_NEAR(number("_G.cameras.yaw"), -std::numbers::pi / 2, 1e-6);
  // For a plain part the focus is its own position without the 1.5 added for a humanoid. The
  // camera therefore stands at x = 10 - 12.07 = -2.07 and y = 3.24.
  expectNear(cameraFrame().position(), 10 - zoom * std::cos(pitch), -zoom * std::sin(pitch), 0,
             "behind a part looking along +X");
}

TEST_F(PlayerScriptsTest, WheelZoomsWithinThePlayersLimits) {
  struct Case {
    float wheel;
    double min, max;
    double expected;
  };
  // One notch out gives 12.5 * 1.5 + 1 = 19.75, and one notch in is the inverse, (12.5 - 1) / 1.5,
  // about 7.67. A wheel value of 0 counts as out. The result is then held within the limits, for
  // example 19.75 becomes 15.
  const Case cases[] = {
      {1, 0.5, 128, 11.5 / 1.5},
      {-1, 0.5, 128, 19.75},
      {0, 0.5, 128, 19.75},
      {-1, 0.5, 15, 15},
      {1, 10, 128, 10},
      {-1, 20, 10, 20},  // limits the wrong way round collapse to the minimum
  };
  start();
  for (const Case& c : cases) {
    // Each case starts from the same zoom; otherwise the expected values would depend on the case
    // before.
    run("_G.cameras.zoom = 12.5");
    set(*player, "CameraMinZoomDistance", Value(c.min));
    set(*player, "CameraMaxZoomDistance", Value(c.max));
    testing::internal::CaptureStderr();
    fire("InputChanged", inputObject("MouseWheel", {}, {0, 0, c.wheel}));
    step();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.wheel << " " << c.min;
    EXPECT_NEAR(number("_G.cameras.zoom"), c.expected, 1e-9) << c.wheel << " " << c.min;
    // The distance from camera to focus has to equal the zoom, which shows that the new value
    // reached the camera and not just the script's variable.
    const Vector3 offset = cameraFrame().position() - cameraFrame("Focus").position();
    EXPECT_NEAR(offset.magnitude(), c.expected, 1e-4) << c.wheel << " " << c.min;
  }
}

TEST_F(PlayerScriptsTest, RightDragLocksTheMouseAndTurnsTheCamera) {
  start();
  step();
  // A press that the GUI has used must not lock the mouse.
  fire("InputBegan", inputObject("MouseButton2"), true);
  EXPECT_EQ(mouseBehavior(), "Default");
  fire("InputBegan", inputObject("MouseButton2"));
  EXPECT_EQ(mouseBehavior(), "LockCurrentPosition");

  // Movement turns only while the button is held and the input is not the GUI's.
  fire("InputChanged", inputObject("MouseMovement", {10, 20, 0}));
  EXPECT_NEAR(number("_G.cameras.yaw"), 0, 1e-12);
  // The InputBegan event above did not make the button count as held; turning depends on the
  // held-input record that this call changes.
  input::onMouseButton(2, true);
  fire("InputChanged", inputObject("MouseMovement", {10, 20, 0}), true);
  EXPECT_NEAR(number("_G.cameras.yaw"), 0, 1e-12);
  fire("InputChanged", inputObject("MouseMovement", {10, 20, 0}));
  // Half a degree per unit: 10 to the right turns the yaw by -5 degrees, and 20 down takes the
  // pitch from -15 to -25.
  EXPECT_NEAR(number("_G.cameras.yaw"), -5 * degree, 1e-9);
  EXPECT_NEAR(number("_G.cameras.pitch"), -25 * degree, 1e-9);
  fire("InputChanged", inputObject("MouseMovement", {0, -1000, 0}));
  // 1000 units would turn the pitch by 500 degrees; it stops at 80, and at -80 the other way, so
  // the camera cannot tip over.
  EXPECT_NEAR(number("_G.cameras.pitch"), 80 * degree, 1e-9);
  fire("InputChanged", inputObject("MouseMovement", {0, 1000, 0}));
  EXPECT_NEAR(number("_G.cameras.pitch"), -80 * degree, 1e-9);

  input::onMouseButton(2, false);
  // The release unlocks the mouse even when the GUI has used it. Otherwise, letting go over a GUI
  // element would leave the mouse locked.
  fire("InputEnded", inputObject("MouseButton2"), true);
  EXPECT_EQ(mouseBehavior(), "Default");
}

TEST_F(PlayerScriptsTest, ArrowKeysTurnTwoRadiansPerSecond) {
  start();
  step();
  hold("Left");
  step(3);
  // Two radians per second over three frames of 1/60 s make 0.1 radians.
  EXPECT_NEAR(number("_G.cameras.yaw"), 2 * 3 * frame, 1e-9);
  hold("Left", false);
  hold("Right");
  step();
  // One frame to the right undoes one of the three to the left, which leaves two.
  EXPECT_NEAR(number("_G.cameras.yaw"), 2 * 2 * frame, 1e-9);
}

TEST_F(PlayerScriptsTest, OtherCameraTypesAndNoSubjectLeaveTheCameraToTheGame) {
  const CFrame placed = CFrame::fromPosition(1, 2, 3);
  set(*camera, "CFrame", Value(placed));
  set(*camera, "CameraType", Value(enumItem("CameraType", "Scriptable")));
  start();
  step(2);
  // The scripts run for two frames and still leave the position set by the game, because the type
  // is not Custom.
  expectNear(cameraFrame().position(), 1, 2, 3, "Scriptable");
  set(*camera, "CameraType", Value(enumItem("CameraType", "Custom")));
  set(*camera, "CameraSubject", Value());
  step(2);
  expectNear(cameraFrame().position(), 1, 2, 3, "no subject");
  set(*camera, "CameraSubject", Value(humanoid));
  step();
  // As soon as a subject is back, the camera moves about 12 behind it, well away from the placed z
  // of 3.
  EXPECT_GT(cameraFrame().position().z, 10);
}

// Without a local player the scripts still load and the camera follows its subject with the
// default zoom limits instead of failing every frame.
TEST_F(PlayerScriptsTest, WithoutALocalPlayerTheCameraStillWorks) {
  set(*getService(*runtime->game, "Players"), "LocalPlayer", Value());
  start();
  testing::internal::CaptureStderr();
  fire("InputChanged", inputObject("MouseWheel", {}, {0, 0, -1}));
  hold("W");
  step(2);
  // Joins what was printed during loading with what was printed during the frames, since an error
  // in either part would count.
  EXPECT_EQ(errors + testing::internal::GetCapturedStderr(), "");
  EXPECT_NEAR(number("_G.cameras.zoom"), 19.75, 1e-9);
  expectNear(cameraFrame("Focus").position(), 0, 6.5, 0, "focus");
  // W is held, but the humanoid belongs to a character that no local player owns, so the controls
  // must not move it.
  expectNear(moveDirection(), 0, 0, 0, "no local character to move");
}

TEST_F(PlayerScriptsTest, TheGamesOwnPlayerModuleRunsInstead) {
  // The module is placed in the player's own PlayerScripts before the start, where it takes
  // precedence over the built-in one.
  makeScript("ModuleScript", "PlayerModule", "record('own module') return {}",
             playerScripts.get());
  testing::internal::CaptureStderr();
  runDefaultPlayerScripts(*runtime);
  step(2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(joined(log), "own module");
  // With the game's own module in charge, neither the control step nor the camera step may be
  // bound, or both would drive the same character and camera.
  EXPECT_TRUE(runtime->renderSteps.empty());
}

}  // namespace vorn::lua::test

// Client run rules, script start, require by object and by path, module results and errors.
#include "lua/support/runtime_fixture.h"

#include <string>
#include <vector>

#include "enums/enum_registry.h"
#include "lua/bridge.h"
#include "lua/script_classes.h"

namespace vorn::lua::test {

namespace {

// Builds scripts, modules and players directly from the class registry, so that tests control the
// moment an object enters the data model. That moment matters because entering is what queues a
// script's start check.
class ScriptsTest : public RuntimeFixture {
 public:
  // The service must exist: the result of findService is dereferenced without a check.
  Instance& service(const char* name) { return *findService(*runtime->game, name); }

  // The parent is set last, so the script is complete when it enters the data model. With a null
  // parent the returned pointer is the only owner; otherwise the parent also keeps it alive, which
  // is why some tests drop the result.
  std::shared_ptr<BaseScript> script(const char* className, const std::string& name,
                                     Instance* parent, const std::string& source) {
    auto made = std::static_pointer_cast<BaseScript>(findClass(className)->factory());
    made->source = source;
    made->setName(name);
    if (parent) made->setParent(parent);
    return made;
  }

  std::shared_ptr<ModuleScript> module(const std::string& name, Instance* parent,
                                       const std::string& source) {
    auto made = std::static_pointer_cast<ModuleScript>(findClass("ModuleScript")->factory());
    made->source = source;
    made->setName(name);
    if (parent) made->setParent(parent);
    return made;
  }

  // Goes through the property's setter, as an assignment from engine code would, unlike writing a
  // C++ field such as enabled directly. The property name must exist on the class.
  static void set(Instance& instance, const char* property, const Value& value) {
    instance.classDescriptor()->findProperty(property)->setter(instance, value);
  }

  // LocalPlayer is read-only: the game client stores it directly.
  void setLocalPlayer(const std::shared_ptr<Instance>& player) {
    Instance& players = service("Players");
    players.storeValue(players.classDescriptor()->findProperty("LocalPlayer"), Value(player));
  }

  // A Player with the three script containers, made the local player when asked.
  std::shared_ptr<Instance> player(const std::string& name, bool local) {
    auto made = make("Player", name, &service("Players"));
    // Plain Folders with these names are enough: the run rule cases below accept them without the
    // real container classes.
    for (const char* container : {"PlayerGui", "PlayerScripts", "Backpack"}) {
      make("Folder", container, made.get());
    }
    if (local) setLocalPlayer(made);
    return made;
  }

  // Returns null for a module that has no entry yet, so dereference it only after a first require.
  // The pointer leads into runtime->modules; look it up again after running scripts instead of
  // keeping it.
  ModuleState* state(ModuleScript& m) {
    auto it = runtime->modules.find(&m);
    return it == runtime->modules.end() ? nullptr : &it->second;
  }
};

// Counts overlapping matches too, since the search moves on by one character: "aa" is found twice
// in "aaa".
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// -- Run rules and start ---------------------------------------------------------------------

TEST_F(ScriptsTest, ClientRunRuleByClassPlaceRunContextAndEnabled) {
  auto me = player("Me", true);
  auto other = player("Other", false);
  Instance* ws = &service("Workspace");
  auto myCharacter = make("Model", "MyCharacter", ws);
  auto otherCharacter = make("Model", "OtherCharacter", ws);
  set(*me, "Character", Value(myCharacter));
  set(*other, "Character", Value(otherCharacter));

  // The parent is only borrowed; the players, characters and services it points to outlive the
  // table.
  struct Case {
    const char* className;
    Instance* parent;
    const char* runContext;
    bool enabled;
    bool runs;
  };
  // The table spells out the rule. A LocalScript runs under ReplicatedFirst, the local player's
  // three containers or the local character, whatever its RunContext; directly under the player,
  // or under another player's objects, it does not. A Script runs on the client only with
  // RunContext Client, and then in any place, even ServerStorage. Enabled set to false stops both
  // kinds.
  const std::vector<Case> cases = {
      {"LocalScript", ws, "Legacy", true, false},
      {"LocalScript", &service("ReplicatedFirst"), "Legacy", true, true},
      {"LocalScript", &service("ReplicatedStorage"), "Legacy", true, false},
      {"LocalScript", me->findFirstChild("PlayerGui"), "Legacy", true, true},
      {"LocalScript", me->findFirstChild("PlayerScripts"), "Server", true, true},
      {"LocalScript", me->findFirstChild("Backpack"), "Legacy", true, true},
      {"LocalScript", myCharacter.get(), "Legacy", true, true},
      {"LocalScript", me.get(), "Legacy", true, false},
      {"LocalScript", other->findFirstChild("PlayerGui"), "Legacy", true, false},
      {"LocalScript", otherCharacter.get(), "Legacy", true, false},
      {"LocalScript", me->findFirstChild("PlayerGui"), "Legacy", false, false},
      {"Script", &service("ServerStorage"), "Client", true, true},
      {"Script", ws, "Client", true, true},
      {"Script", ws, "Legacy", true, false},
      {"Script", me->findFirstChild("PlayerGui"), "Server", true, false},
      {"Script", ws, "Client", false, false},
  };
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    std::string name = "s";  // appended: g++ 12 misreads "s" + to_string() as overlapping
    name += std::to_string(i);
    // Made without a parent so that enabled and runContext are in place before the script enters.
    // Each script logs its own name, here s1, s3, s4, s5, s6, s11 and s12, so a failure shows
    // which row went wrong.
    auto s = script(c.className, name, nullptr, "record(script.Name)");
    s->enabled = c.enabled;
    s->runContext = enumItem("RunContext", c.runContext);
    s->setParent(c.parent);
    if (c.runs) expected.push_back(name);
  }
  step();
  EXPECT_EQ(joined(log), joined(expected));
}

// Entering the data model only queues a check; nothing runs inside setParent. The check is handled
// in the next frame's timer phase, which comes after Heartbeat, hence "beat|start".
TEST_F(ScriptsTest, StartsInTheTimerPhaseOfTheFrameItEnters) {
  ASSERT_EQ(run("game:GetService('RunService').Heartbeat:Connect(function() record('beat') end)"), 0);
  auto s = script("LocalScript", "S", &service("ReplicatedFirst"), "record('start')");
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(s->started);
  step();
  EXPECT_EQ(joined(log), "beat|start");
  EXPECT_TRUE(s->started);

  // Entering during the timer phase: examined in the next frame's phase.
  log.clear();
  auto late = script("LocalScript", "Late", nullptr, "record('late')");
  // A zero-delay callback runs within the timer phase itself, so the script enters while that
  // phase is under way. Its check must wait for the next frame and not be picked up by the phase
  // in progress.
  runtime->schedule(0, [&] { late->setParent(&service("ReplicatedFirst")); });
  step();
  EXPECT_EQ(joined(log), "beat");
  step();
  EXPECT_EQ(joined(log), "beat|beat|late");
}

// The started flag blocks a second run by either route: entering the data model again, or a full
// scan by runScripts.
TEST_F(ScriptsTest, StartsAtMostOnceAndOnlyOnEntering) {
  Instance* first = &service("ReplicatedFirst");
  auto s = script("LocalScript", "S", first, "record('run')");
  step();
  s->setParent(nullptr);
  s->setParent(first);
  step();
  runtime->runScripts();
  EXPECT_EQ(joined(log), "run");

  // Disabled: enabling or moving inside the data model starts nothing; re-entering does.
  auto d = script("LocalScript", "D", nullptr, "record('disabled one')");
  // The check made on entering finds the script disabled and is used up. Enabling it later queues
  // no new one.
  d->enabled = false;
  d->setParent(first);
  step();
  set(*d, "Enabled", Value(true));
  // Moving between two services never leaves the data model, so coming back to ReplicatedFirst
  // does not count as entering. Only the detour through a null parent further down does.
  d->setParent(&service("Workspace"));
  d->setParent(first);
  step();
  EXPECT_EQ(joined(log), "run");
  d->setParent(nullptr);
  d->setParent(first);
  step();
  EXPECT_EQ(joined(log), "run|disabled one");
}

// The queue must not own the script, and the run rule is applied when the check is handled, not
// when it was queued.
TEST_F(ScriptsTest, APendingCheckJudgesTheScriptWhereItStandsAndDoesNotKeepItAlive) {
  Instance* first = &service("ReplicatedFirst");
  auto gone = script("LocalScript", "Gone", first, "record('gone')");
  std::weak_ptr<Instance> watch = gone;
  gone->setParent(nullptr);
  gone.reset();
  // The check for this script is still pending here, so an owning reference in the queue would
  // keep it alive and fail this line.
  EXPECT_TRUE(watch.expired());
  auto moved = script("LocalScript", "Moved", first, "record('moved')");
  // The script entered at a place where it may run but stands in Workspace when the frame comes,
  // so it is refused and stays unstarted.
  moved->setParent(&service("Workspace"));
  step();
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(moved->started);
}

// Enabled, place and existence matter only for starting. Once the thread is running, its wait must
// still come back after the script has been disabled, moved, destroyed and released by the test;
// ten frames cover the 0.1 s.
TEST_F(ScriptsTest, ARunningScriptKeepsRunningWhenDisabledMovedOrDestroyed) {
  auto s = script("LocalScript", "S", &service("ReplicatedFirst"),
                  "record('a') wait(0.1) record('b')");
  step();
  set(*s, "Enabled", Value(false));
  s->setParent(&service("Workspace"));
  s->destroy();
  s.reset();
  step(10);
  EXPECT_EQ(joined(log), "a|b");
}

// The tree is Root{1, Inner{2{3}, 4}, 5}. Pre-order visits a script before its children and a
// whole branch before the next sibling, giving 1 to 5; going level by level would give 1, 5, 2, 4,
// 3.
TEST_F(ScriptsTest, ASubtreeStartsInPreOrderInOneFrame) {
  auto root = make("Folder", "Root");
  script("LocalScript", "1", root.get(), "record(script.Name)");
  auto inner = make("Folder", "Inner", root.get());
  auto s2 = script("LocalScript", "2", inner.get(), "record(script.Name)");
  script("LocalScript", "3", s2.get(), "record(script.Name)");
  script("LocalScript", "4", inner.get(), "record(script.Name)");
  script("LocalScript", "5", root.get(), "record(script.Name)");
  // The tree is built detached, so this one call brings all five scripts in together.
  root->setParent(&service("ReplicatedFirst"));
  step();
  EXPECT_EQ(joined(log), "1|2|3|4|5");
}

TEST_F(ScriptsTest, ALoadErrorIsReportedOnceWithTheFullNameAndTheScriptNeverRuns) {
  testing::internal::CaptureStderr();
  auto s = script("LocalScript", "Bad", nullptr, "record('ran')\nlocal = 1");
  auto holder = make("Folder", "Holder", &service("ReplicatedFirst"));
  s->setParent(holder.get());
  step();
  s->setParent(nullptr);
  s->setParent(holder.get());
  step();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(s->started);
  EXPECT_EQ(count(err, "Stack Begin"), 1u) << err;
  // rfind with position 0 tests for a prefix: the report must open with the script's full name and
  // the failing line.
  EXPECT_EQ(err.rfind("ReplicatedFirst.Holder.Bad:2:", 0), 0u) << err;
}

// Setting the local player does not by itself look at scripts again. The checks made on entering
// were spent while Me was not yet the local player, so only the scan by runScripts finds A and B.
// The second scan shows that it can be repeated without starting anything twice.
TEST_F(ScriptsTest, RunScriptsStartsWhatTheRuleNowAcceptsInPreOrder) {
  auto me = player("Me", false);
  Instance* gui = me->findFirstChild("PlayerGui");
  auto a = script("LocalScript", "A", gui, "record('A')");
  auto b = script("LocalScript", "B", me->findFirstChild("Backpack"), "record('B')");
  step();
  EXPECT_TRUE(log.empty());
  setLocalPlayer(me);
  step();
  EXPECT_TRUE(log.empty());
  runtime->runScripts();
  runtime->runScripts();
  EXPECT_EQ(joined(log), "A|B");
}

// A global written by one script lands in that script's own table, so B reads mine as nil, while
// names it has not set, such as print, are still found in the shared globals.
TEST_F(ScriptsTest, EachScriptHasItsOwnGlobalsOverTheSharedOnes) {
  Instance* first = &service("ReplicatedFirst");
  script("LocalScript", "A", first, "mine = 1 record(mine, script.Name)");
  script("LocalScript", "B", first, "record(mine, script.Name, type(print))");
  step();
  EXPECT_EQ(joined(log), "1 A|nil B function");
}

// -- require -------------------------------------------------------------------------------

TEST_F(ScriptsTest, ModulesRunOnceAndEveryRequesterGetsTheSameValue) {
  Instance* storage = &service("ReplicatedStorage");
  // The body returns a new table on each run, so equal results in two separate chunks prove that
  // the stored value was reused. Logging 'body' shows the same from the other side.
  auto lib = module("Lib", storage, "record('body') return {}");
  ASSERT_EQ(run("_G.a = require(game.ReplicatedStorage.Lib)"), 0);
  ASSERT_EQ(run("record(require(game.ReplicatedStorage.Lib) == _G.a)"), 0);
  EXPECT_EQ(joined(log), "body|true");
  ASSERT_NE(state(*lib), nullptr);
  EXPECT_EQ(state(*lib)->status, ModuleStatus::Loaded);

  // A clone is another module; a module outside the data model is required like any other.
  auto copy = std::static_pointer_cast<ModuleScript>(lib->clone());
  // The copy has no parent. It runs the body again and gives another table because results are
  // kept per module object, not per source text.
  setGlobal("Copy", copy.get());
  ASSERT_EQ(run("record(require(Copy) ~= _G.a)"), 0);
  EXPECT_EQ(joined(log), "body|true|body|true");
}

// The module's body reads helper, which exists only as a global of the requesting chunk. As the
// body runs once, the first requester decides what it sees.
TEST_F(ScriptsTest, AModuleSeesTheGlobalsOfItsFirstRequester) {
  auto m = module("M", &service("ReplicatedStorage"), "return helper");
  ASSERT_EQ(run("helper = 'from the requester' record(require(game.ReplicatedStorage.M))"), 0);
  EXPECT_EQ(joined(log), "from the requester");
}

// The caller stands at Workspace.Folder.Script: "./" starts at its parent, "../" one level higher,
// "@self" at the script and "@game" at the root. Empty segments are skipped, so ".//B" and "./B/"
// both find B. Segments are walked through real instances and not shortened as text: "./A/../B"
// works because A exists, while "./C/../B" fails for want of C. A path that ends on something
// other than a ModuleScript, like "@game", counts as not found.
TEST_F(ScriptsTest, RequirePathsResolveFromTheCallingScript) {
  Instance* ws = &service("Workspace");
  module("Util", ws, "return 'workspace util'");
  auto folder = make("Folder", "Folder", ws);
  module("Util", folder.get(), "return 'folder util'");
  make("Folder", "A", folder.get());
  module("B", folder.get(), "return 'b'");
  module("Lib", &service("ReplicatedStorage"), "return 'lib'");
  auto caller = script("Script", "Script", nullptr, R"(
    for _, path in {"./Util", "../Util", "@self/Util", "@game/ReplicatedStorage/Lib", "./A/../B",
                    ".//B", "./B/", "Util", "./Missing", "@game", "./C/../B", "", "@self"} do
      local ok, value = pcall(function() return (require(path)) end)
      record(path, ok, value)
    end
  )");
  module("Util", caller.get(), "return 'self util'");
  caller->setParent(folder.get());
  // Called directly because a Script with the default RunContext in Workspace would not pass the
  // client's run rule.
  runtime->runScript(*caller);
  const std::string at = "Workspace.Folder.Script:4: ";
  EXPECT_EQ(joined(log),
            "./Util true folder util|../Util true workspace util|@self/Util true self util|"
            "@game/ReplicatedStorage/Lib true lib|./A/../B true b|.//B true b|./B/ true b|"
            "Util false " + at + "require path \"Util\" must start with ./, ../, @self or @game|"
            "./Missing false " + at + "could not find a ModuleScript at \"./Missing\"|"
            "@game false " + at + "could not find a ModuleScript at \"@game\"|"
            "./C/../B false " + at + "could not find a ModuleScript at \"./C/../B\"|"
            " false " + at + "require path \"\" must start with ./, ../, @self or @game|"
            "@self false " + at + "could not find a ModuleScript at \"@self\"");
}

// The starting point belongs to the function that contains the require call, not to the script
// that happens to be running. _G.load was defined under A and therefore finds A's module even when
// Caller, under B, calls it.
TEST_F(ScriptsTest, APathResolvesFromTheScriptThatDefinedTheCallingFunction) {
  Instance* ws = &service("Workspace");
  auto a = make("Folder", "A", ws);
  auto b = make("Folder", "B", ws);
  module("M", a.get(), "return 'from A'");
  module("M", b.get(), "return 'from B'");
  auto definer = script("Script", "Definer", a.get(), "_G.load = function() return (require('./M')) end");
  auto caller = script("Script", "Caller", b.get(), "record(_G.load(), (require('./M')))");
  runtime->runScript(*definer);
  runtime->runScript(*caller);
  EXPECT_EQ(joined(log), "from A from B");
}

// A bare chunk has no script object, so only paths from "@game" can be resolved; "./Lib" gets its
// own error text. A number, a boolean and instances that are no ModuleScript share the
// invalid-argument text with a call that passes nothing.
TEST_F(ScriptsTest, PathsWithoutACallingScriptAndInvalidArguments) {
  module("Lib", &service("ReplicatedStorage"), "return 'lib'");
  ASSERT_EQ(run(R"(
    record(require("@game/ReplicatedStorage/Lib"))
    for _, arg in {"./Lib", 5, false, workspace, Instance.new("Folder")} do
      record(pcall(function() return (require(arg)) end))
    end
    record(pcall(function() return (require()) end))
  )"),
            0);
  const std::string invalid = "false test:4: Attempted to call require with invalid argument(s).";
  EXPECT_EQ(joined(log), "lib|false test:4: require(\"./Lib\") has no calling script to start from|" +
                             invalid + "|" + invalid + "|" + invalid + "|" + invalid +
                             "|false test:6: Attempted to call require with invalid argument(s).");
}

// The first requester starts the module and suspends with it. The second arrives a frame later,
// well within the 0.1 s, and joins the same list instead of running the body again. When the
// module returns, both are resumed in order with the same table.
TEST_F(ScriptsTest, AModuleThatWaitsResumesItsRequestersInArrivalOrder) {
  auto m = module("Slow", &service("ReplicatedStorage"), "wait(0.1) return {n = 7}");
  ASSERT_EQ(run("local v = require(game.ReplicatedStorage.Slow) _G.first = v record('first', v.n)"),
            1);
  step();
  ASSERT_EQ(run("local v = require(game.ReplicatedStorage.Slow) record('second', v == _G.first)"),
            1);
  EXPECT_EQ(state(*m)->waiters.size(), 2u);
  EXPECT_TRUE(log.empty());
  step(10);
  EXPECT_EQ(joined(log), "first 7|second true");
  // Both records of the wait must be gone, or a later event could try to resume threads that have
  // already moved on.
  EXPECT_TRUE(runtime->moduleWaits.empty());
  EXPECT_TRUE(state(*m)->waiters.empty());
}

// The real cause goes to stderr under the module's full name, while each requester gets one
// general text. A failed module is not tried again: the second require must fail as well.
TEST_F(ScriptsTest, ModuleFailuresAreFinal) {
  Instance* storage = &service("ReplicatedStorage");
  struct Case {
    const char* name;
    const char* source;
    const char* stderrPart;  // what the failure reports
  };
  const std::vector<Case> cases = {
      {"Nothing", "local x = 1", "ReplicatedStorage.Nothing: Module code did not return exactly one value\n"},
      {"Empty", "", "ReplicatedStorage.Empty: Module code did not return exactly one value\n"},
      {"Two", "return 1, 2", "ReplicatedStorage.Two: Module code did not return exactly one value\n"},
      {"Raises", "error('boom')", "ReplicatedStorage.Raises:1: boom\nStack Begin\n"},
      {"Syntax", "return +", "ReplicatedStorage.Syntax:1:"},
      {"Later", "wait() error('late')", "ReplicatedStorage.Later:1: late\nStack Begin\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    auto m = module(c.name, storage, c.source);
    setGlobal("M", m.get());
    testing::internal::CaptureStderr();
    // The status is not checked because it differs by case: the module "Later" makes the requester
    // yield, the others fail within the call.
    run("record(pcall(function() return (require(M)) end))");
    // Three frames let the bare wait() in "Later" end, so that its failure is settled before the
    // second require.
    step(3);
    run("record(pcall(function() return (require(M)) end))");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.stderrPart), std::string::npos) << err;
    // The requester of "Later" is resumed with the error and so gets no position, whereas an error
    // raised inside the require call begins with "test:1:".
    const bool waited = std::string(c.name) == "Later";
    EXPECT_EQ(joined(log),
              std::string(waited ? "false Requested module experienced an error while loading"
                                 : "false test:1: Requested module experienced an error while loading") +
                  "|false test:1: Requested module experienced an error while loading");
    EXPECT_EQ(state(*m)->status, ModuleStatus::Failed);
  }
}

// An explicit nil is one value, unlike a body that returns nothing, which fails. The second
// require shows that a stored nil still counts as loaded.
TEST_F(ScriptsTest, AModuleReturningNilGivesNil) {
  module("Nil", &service("ReplicatedStorage"), "return nil");
  ASSERT_EQ(run("record(require(game.ReplicatedStorage.Nil)) record(require(game.ReplicatedStorage.Nil))"), 0);
  EXPECT_EQ(joined(log), "nil|nil");
}

// A module that is still loading cannot be waited for by its own chain of requires, so the inner
// call fails at once. It raises an ordinary error: Self and B catch it and load normally, A then
// returns B's 2, and Uncaught lets it through and so fails as a module.
TEST_F(ScriptsTest, RecursiveRequiresFailInTheInnerRequire) {
  Instance* storage = &service("ReplicatedStorage");
  module("Self", storage, "record(pcall(function() return (require(script)) end)) return 1");
  module("Uncaught", storage, "require(script) return 1");
  module("A", storage, "return require(script.Parent.B)");
  module("B", storage, "record('B', pcall(function() return (require(script.Parent.A)) end)) return 2");
  testing::internal::CaptureStderr();
  ASSERT_EQ(run(R"(
    record(require(game.ReplicatedStorage.Self))
    record(pcall(function() return (require(game.ReplicatedStorage.Uncaught)) end))
    record(require(game.ReplicatedStorage.A))
  )"),
            0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(joined(log),
            "false ReplicatedStorage.Self:1: Requested module was required recursively|1|"
            "false test:3: Requested module experienced an error while loading|"
            "B false ReplicatedStorage.B:1: Requested module was required recursively|2")
      << err;
  // Uncaught's requester sees only the general text; the recursion itself is named on stderr.
  EXPECT_NE(err.find("ReplicatedStorage.Uncaught:1: Requested module was required recursively"),
            std::string::npos)
      << err;
}

// A requester that cannot be suspended gets the yield error, but the module it started is not
// harmed and loads in its own thread.
TEST_F(ScriptsTest, ARequesterThatCannotYieldIsRefusedBeforeItWaits) {
  auto m = module("Slow", &service("ReplicatedStorage"), "wait(0.1) return 'done'");
  setGlobal("M", m.get());
  lua_State* L = runtime->mainState;
  // First require from the main thread: the module starts, yields and goes on by itself.
  loadFunction("return require(M)");
  ASSERT_NE(lua_pcall(L, 0, 1, 0), 0);
  EXPECT_NE(std::string(lua_tostring(L, -1)).find("attempt to yield across metamethod/C-call boundary"),
            std::string::npos);
  lua_pop(L, 1);
  // Nothing may be listed for the refused requester, since the module would later try to resume a
  // thread that is not suspended.
  EXPECT_TRUE(state(*m)->waiters.empty());
  EXPECT_TRUE(runtime->moduleWaits.empty());
  // A later one while it loads is refused the same way and not listed.
  loadFunction("return require(M)");
  ASSERT_NE(lua_pcall(L, 0, 1, 0), 0);
  lua_pop(L, 1);
  EXPECT_TRUE(state(*m)->waiters.empty());
  step(10);
  EXPECT_EQ(state(*m)->status, ModuleStatus::Loaded);
  // With the value stored, require returns without yielding, so the script ends with status 0.
  ASSERT_EQ(run("record(require(M))"), 0);
  EXPECT_EQ(joined(log), "done");
}

// A finishing module may resume a listed thread only if that thread is still suspended in this
// require. The waiter has gone on to wait(0.5) by then, and a stray resume would end it early with
// 'module' as its result.
TEST_F(ScriptsTest, AWaiterResumedBySomeoneElseIsNotResumedAgainByTheModule) {
  auto m = module("Slow", &service("ReplicatedStorage"), "wait(0.1) return 'module'");
  setGlobal("M", m.get());
  ASSERT_EQ(run(R"(
    _G.waiter = coroutine.running()
    record('required', require(M))
    record('waited', wait(0.5) > 0.49)
  )"),
            1);
  // Spawning without arguments makes the pending require return nothing, so the log shows
  // "required" alone.
  ASSERT_EQ(run("task.spawn(_G.waiter)"), 0);
  EXPECT_EQ(joined(log), "required");
  step(10);  // the module finishes while the waiter waits for its timer
  EXPECT_EQ(state(*m)->status, ModuleStatus::Loaded);
  EXPECT_EQ(joined(log), "required");
  step(30);
  EXPECT_EQ(joined(log), "required|waited true");
}

}  // namespace

}  // namespace vorn::lua::test

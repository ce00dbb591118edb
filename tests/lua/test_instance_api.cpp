// Instance script methods: finders, relations, WaitForChild, attributes, tags, Remove.
#include "lua/support/runtime_fixture.h"

#include "lua/bridge.h"

namespace vorn::lua::test {

namespace {

using InstanceApiTest = RuntimeFixture;

// The helpers are Lua locals, so they have to be put in front of each script that uses them. name
// turns a missing instance into the text "nil", which lets finder results be compared as plain
// text.
const std::string helpers = std::string(errHelper) + R"(  local function name(i) return i and i.Name or "nil" end
)";

// game.Workspace.Top { Mid { Deep (Part) }, Part1 (Part) }
struct Tree {
  // Some tests drop this struct at once and still use the tree, since it hangs in the workspace. A
  // test that removes or destroys part of it keeps the struct to look at the instances afterwards.
  std::shared_ptr<Instance> top, mid, deep, part;
};

// Parents are made before their children, and Mid before Part1, which fixes the child order the
// tests expect. Scripts get the globals top, mid and deep; Part1 has none and is reached through
// top.
Tree makeTree(RuntimeFixture& f) {
  Tree t;
  t.top = f.make("Model", "Top", workspace(*f.runtime->game));
  t.mid = f.make("Model", "Mid", t.top.get());
  t.deep = f.make("Part", "Deep", t.mid.get());
  t.part = f.make("Part", "Part1", t.top.get());
  f.setGlobal("top", t.top.get());
  f.setGlobal("mid", t.mid.get());
  f.setGlobal("deep", t.deep.get());
  return t;
}

}  // namespace

TEST_F(InstanceApiTest, FindersSearchAsDocumented) {
  makeTree(*this);
  // The second argument of FindFirstChild works by truth value, so 1 searches the whole tree while
  // false and nil do not. The OfClass finders want the exact class and the WhichIsA finders accept
  // base classes, so only the latter find Part1 by "BasePart".
  ASSERT_EQ(run(std::string(helpers) + R"(
    record(name(top:FindFirstChild("Deep")), name(top:FindFirstChild("Deep", 1)),
           name(top:FindFirstChild("Deep", false)), name(top:FindFirstChild("Deep", nil)))
    record(name(top:FindFirstChildOfClass("BasePart")), name(top:FindFirstChildOfClass("Part")),
           name(top:FindFirstChildWhichIsA("BasePart")), name(mid:FindFirstChildWhichIsA("PVInstance")))
    record(name(deep:FindFirstAncestor("Top")), name(deep:FindFirstAncestor("Deep")),
           name(deep:FindFirstAncestorOfClass("Model")), name(deep:FindFirstAncestorWhichIsA("Instance")),
           name(game:FindFirstAncestor("Game")))
    record(top:FindFirstChild(12) == nil, err(function() top:FindFirstChild() end) ~= "no error")
  )"),
            0);
  // The searches upwards start at the parent: Deep does not find itself by name, and the nearest
  // match wins, so "Instance" gives Mid and not Top.
  EXPECT_EQ(joined(log), "nil Deep nil nil|nil Part1 Part1 Deep|Top nil Mid Mid nil|true true");
}

TEST_F(InstanceApiTest, RelationsChildrenAndNames) {
  makeTree(*this);
  // An instance is neither its own ancestor nor its own descendant, and nil is a valid argument
  // that answers false, while a number raises an error.
  ASSERT_EQ(run(std::string(helpers) + R"(
    record(deep:IsDescendantOf(top), top:IsAncestorOf(deep), top:IsDescendantOf(top),
           top:IsAncestorOf(top), top:IsDescendantOf(nil), top:IsAncestorOf(nil))
    record(err(function() top:IsDescendantOf(5) end))
    local names = {}
    for _, c in top:GetChildren() do table.insert(names, c.Name) end
    for _, c in top:GetDescendants() do table.insert(names, c.Name) end
    record(table.concat(names, ","), deep:GetFullName(), top:IsA("PVInstance"), top:IsA("Part"))
    local copy = top:Clone()
    record(copy.Name, copy.Parent, #copy:GetDescendants())
    mid:ClearAllChildren()
    record(#mid:GetChildren(), deep.Parent)
  )"),
            0);
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0], "true true false false false false");
  EXPECT_EQ(log[1], "invalid argument #2 to 'IsDescendantOf' (Instance expected, got number)");
  // GetChildren gives Mid,Part1. GetDescendants then goes depth first, so Deep follows Mid and
  // precedes Part1. The full name starts at Workspace and leaves the game itself out.
  EXPECT_EQ(log[2], "Mid,Part1,Mid,Deep,Part1 Workspace.Top.Mid.Deep true false");
  EXPECT_EQ(log[3], "Top nil 3");
  EXPECT_EQ(log[4], "0 nil");
}

TEST_F(InstanceApiTest, WaitForChildReturnsExistingChildrenAtOnce) {
  makeTree(*this);
  // A child that is already there is returned before the timeout is looked at, so even a timeout
  // that is not a number raises no error.
  ASSERT_EQ(run(R"(
    record(top:WaitForChild("Mid").Name, top:WaitForChild("Mid", "not a number").Name)
  )"),
            0);
  EXPECT_EQ(joined(log), "Mid Mid");
}

TEST_F(InstanceApiTest, WaitForChildResumesWhenTheChildArrives) {
  makeTree(*this);
  // The first Model is parented before it is renamed. It still satisfies the wait for "Late"
  // because ChildAdded is delivered after the script has gone on and set the name.
  ASSERT_EQ(run(R"(
    task.spawn(function() record("got", top:WaitForChild("Late").Name, top.Late.ClassName) end)
    task.spawn(function() record("timed", top:WaitForChild("Later", 10).ClassName) end)
    local a = Instance.new("Model", top)
    a.Name = "Late"           -- matched by the Name it has at delivery
    local b = Instance.new("Part")
    b.Name = "Later"
    b.Parent = top
    local c = Instance.new("Model")
    c.Name = "Later"
    c.Parent = top            -- the second match in the same frame does nothing
  )"),
            0);
  EXPECT_EQ(joined(log), "got Late Model|timed Part");
  // Both waits have to disconnect when they end. A connection left behind would be called for each
  // later child of Top.
  EXPECT_TRUE(runtime->game->findFirstChild("Workspace")->findFirstChild("Top")->findSignal(
      "ChildAdded")->empty());
}

TEST_F(InstanceApiTest, WaitForChildTimesOutWithNil) {
  makeTree(*this);
  ASSERT_EQ(run(R"(
    task.spawn(function() record("zero", top:WaitForChild("Never", 0)) end)
    task.spawn(function() record("negative", top:WaitForChild("Never", -3)) end)
    task.spawn(function() record("half", top:WaitForChild("Never", "0.5")) end)
  )"),
            0);
  // A timeout of zero or less still lets the script go on first; the nil arrives with the next
  // frame.
  EXPECT_EQ(joined(log), "");
  step();
  EXPECT_EQ(joined(log), "zero nil|negative nil");
  // The string "0.5" is accepted as a number and means 30 frames of 1/60 s; this makes 31 in all.
  step(30);
  EXPECT_EQ(joined(log), "zero nil|negative nil|half nil");
}

TEST_F(InstanceApiTest, UntimedWaitWarnsOnceAfterFiveSecondsOfGameTime) {
  auto t = makeTree(*this);
  ASSERT_EQ(run(R"(
    task.spawn(function() top:WaitForChild("Never") end)
    task.spawn(function() top:WaitForChild("Soon") end)
    task.spawn(function() top:WaitForChild("Timed", 100) end)
  )"),
            0);
  t.top->setName("Renamed");  // the warning names the instance as it was at the call
  step(10);
  // The child arrives after 10 frames, long before the five seconds are over, so the wait for
  // "Soon" ends and must not warn.
  make("Model", "Soon", t.top.get());
  testing::internal::CaptureStderr();
  // 10 + 289 = 299 frames, one short of the 300 that make five seconds, so nothing may have been
  // printed yet.
  step(289);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  testing::internal::CaptureStderr();
  // Frame 300 brings the warning. The 600 frames after it show that it is not repeated and that
  // the wait with its own timeout of 100 s does not warn either.
  step(1);
  step(600);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Infinite yield possible on 'Workspace.Top:WaitForChild(\"Never\")'\n");
}

TEST_F(InstanceApiTest, WaitForChildArgumentAndYieldErrors) {
  auto t = makeTree(*this);
  ASSERT_EQ(run(std::string(helpers) + R"(
    record(err(function() top:WaitForChild("X", {}) end))
    record(err(function() top:WaitForChild() end))
  )"),
            0);
  ASSERT_EQ(log.size(), 2u);
  // The numbers count the instance before the colon as argument 1, so the child name is 2 and the
  // timeout is 3.
  EXPECT_EQ(log[0], "invalid argument #3 to 'WaitForChild' (number expected, got table)");
  EXPECT_NE(log[1].find("argument #2"), std::string::npos) << log[1];
  // From a thread that cannot yield: raises before anything is registered.
  lua_State* L = runtime->mainState;
  // The chunk is called straight from C with lua_pcall on the main state, so there is no coroutine
  // to suspend. The instance pushed next becomes its "..." argument.
  loadFunction("local top = ... return top:WaitForChild('Missing')");
  pushInstance(L, t.top.get());
  ASSERT_NE(lua_pcall(L, 1, 0, 0), 0);
  EXPECT_NE(std::string(lua_tostring(L, -1)).find("attempt to yield across metamethod/C-call boundary"),
            std::string::npos);
  // The failed call leaves its error text on the stack, which has to be taken off to keep the main
  // state's stack balanced.
  lua_pop(L, 1);
  const ConnectionList* list = t.top->findSignal("ChildAdded");
  // The list may be missing if nothing ever connected to the signal; that counts as empty here.
  EXPECT_TRUE(list == nullptr || list->empty());
  EXPECT_TRUE(runtime->timers.empty());
}

TEST_F(InstanceApiTest, WaitOnADestroyedInstance) {
  auto t = makeTree(*this);
  ASSERT_EQ(run(R"(
    task.spawn(function() record("untimed", top:WaitForChild("X")) end)
    task.spawn(function() record("timed", top:WaitForChild("X", 1)) end)
    top:Destroy()
  )"),
            0);
  testing::internal::CaptureStderr();
  // 400 frames are about 6.7 s: past the one second of the timed wait and past the five seconds
  // after which a live untimed wait would warn.
  step(400);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // a dropped untimed wait never warns
  EXPECT_EQ(joined(log), "timed nil");
}

TEST_F(InstanceApiTest, AttributesAndTags) {
  auto model = make("Model", "M", runtime->game.get());
  setGlobal("m", model.get());
  // An attribute called Name is kept apart from the property of that name. Leaving out the value
  // clears an attribute just as nil does, and adding a tag twice keeps it once.
  ASSERT_EQ(run(std::string(helpers) + R"(
    record(next(m:GetAttributes()), #m:GetTags())
    m:GetAttributeChangedSignal("Hp"):Connect(function() record("Hp changed") end)
    m:SetAttribute("Hp", 10)
    m:SetAttribute("Name", "x")
    local all = m:GetAttributes()
    record(all.Hp, all.Name, m:GetAttribute("Missing"))
    m:SetAttribute("Hp", nil)
    m:SetAttribute("Name")
    record(m:GetAttribute("Hp"), m:GetAttribute("Name"), next(m:GetAttributes()))
    record(err(function() m:SetAttribute("Bad", {}) end) ~= "no error")
    m:AddTag("a"); m:AddTag("b"); m:AddTag("a")
    record(table.concat(m:GetTags(), ","), m:HasTag("a"), m:HasTag("c"))
    m:RemoveTag("a")
    record(table.concat(m:GetTags(), ","))
  )"),
            0);
  // The two "Hp changed" records, one for setting and one for clearing, stand at the end because
  // the signal handlers run after the script's own records.
  EXPECT_EQ(joined(log),
            "nil 0|10 x nil|nil nil nil|true|a,b true false|b|Hp changed|Hp changed");
}

TEST_F(InstanceApiTest, DebugIdsAreStableAndDistinct) {
  auto a = make("Model", "A");
  auto b = make("Model", "B");
  setGlobal("a", a.get());
  setGlobal("b", b.get());
  ASSERT_EQ(run("record(a:GetDebugId() == a:GetDebugId(), a:GetDebugId() ~= b:GetDebugId())"), 0);
  EXPECT_EQ(joined(log), "true true");
}

TEST_F(InstanceApiTest, RemoveUnparentsEveryDescendantWithoutDestroying) {
  auto t = makeTree(*this);
  // Unlike Destroy, Remove leaves top usable: it can be given a parent again and Destroying does
  // not fire. The last lines require that remove on an already destroyed instance raises no error.
  ASSERT_EQ(run(R"(
    top.Destroying:Connect(function() record("destroying") end)
    top:Remove()
    record(top.Parent, mid.Parent, deep.Parent)
    top.Parent = workspace
    record(top.Parent.Name)
    local lone = Instance.new("Model")
    lone:Remove()
    lone:Destroy()
    lone:remove()
  )"),
            0);
  EXPECT_EQ(joined(log), "nil nil nil|Workspace");
  EXPECT_FALSE(t.top->destroyed());
}

// An engine call can take long (a walk of a large tree); a script written as thousands of
// them in a row meets the time budget's test at each one, not only in its loops.
TEST_F(InstanceApiTest, EngineCallsInARowStopWithTheTimeBudget) {
  auto top = make("Folder", "Top", workspace(*runtime->game));
  // Each GetDescendants call has to walk these 20000 folders, so 3000 calls mean 60 million
  // visits, far more than the limit set below allows.
  for (int i = 0; i < 20000; ++i) make("Folder", "F", top.get());
  setGlobal("top", top.get());
  vuvu_settimelimit(runtime->mainState, 0.2);
  std::string source = "local n = 0\n";
  // The calls are written out one after another. A loop would give the time budget another place
  // to stop the script, and the test would no longer show that the engine calls check it.
  for (int i = 0; i < 3000; ++i) source += "n = n + #top:GetDescendants()\n";
  source += "record('finished')";
  testing::internal::CaptureStderr();
  EXPECT_EQ(run(source), LUA_ERRRUN);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Script timeout: exhausted allowed execution time"), std::string::npos) << err;
  // 'finished' stands after the last call, so an empty log proves that the script was stopped on
  // the way.
  EXPECT_TRUE(log.empty());
}

}  // namespace vorn::lua::test

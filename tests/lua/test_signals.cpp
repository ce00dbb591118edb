// Instance, signal and connection objects: member resolution, assignment, callbacks, errors
// from engine operations, Connect/Once/Wait/Disconnect.
#include "lua/support/runtime_fixture.h"

#include "enums/enum_registry.h"
#include "lua/bridge.h"
#include "net/peer.h"
#include "lua/support/test_class.h"

namespace vorn::lua::test {

namespace {

using SignalTest = RuntimeFixture;

// A peer that only holds events back; connecting a listener is what releases them.
struct FakePeer : net::Peer {
  // Nothing is sent or answered by these overrides, and a completion handed to invokeRemote is
  // dropped uncalled. The test that uses this peer relies only on deliverEvent and queuedEvents,
  // which come from the base.
  bool isServer() const override { return false; }
  void fireRemote(Instance&, Instance*, std::vector<Value>) override {}
  void invokeRemote(Instance&, Instance*, std::vector<Value>, net::CallCompletion) override {}
  void kick(Instance&, const std::string&) override {}
  void poll() override {}
  void update() override {}
};

}  // namespace

// The lookup order is pinned by name collisions: a name that is both a property and a child must
// give the property.
TEST_F(SignalTest, MembersResolveAsPropertyMethodEventThenChild) {
  auto model = make("Model", "M", runtime->game.get());
  // This child collides with the Name property, so m.Name still has to read "M"; the script
  // reaches the child through FindFirstChild and proves it by its ClassName, "Model".
  make("Model", "Name", model.get());
  make("Model", "Kid", model.get());
  setGlobal("m", model.get());
  ASSERT_EQ(run(R"(
    record(m.Name, typeof(m.FindFirstChild), tostring(m.ChildAdded), m.Kid.Name)
    record(m:FindFirstChild("Name").ClassName)
    record(rawequal(m.Kid, m.Kid), rawequal(m.Destroy, m.Destroy), m.ChildAdded == m.ChildAdded)
  )"),
            0);
  // The last group is about identity: reading m.Kid twice gives the same object, while each read
  // of a method or a signal gives a new one, and two signal objects for the same event do not
  // compare equal.
  EXPECT_EQ(joined(log), "M function Signal ChildAdded Kid|Model|true false false");
}

// A hidden property, an unknown name, a property called as a method and a read of a callback
// member all fail with the same member error. A hidden property does not block a child of that
// name: once a child called Hidden exists, t.Hidden returns it.
TEST_F(SignalTest, HiddenPropertiesAndUnknownMembersGiveTheMemberError) {
  auto thing = makeTestThing();
  thing->setParent(runtime->game.get());
  setGlobal("t", thing.get());
  ASSERT_EQ(run(std::string(errHelper) + R"(
    record(err(function() return t.Hidden end))
    record(err(function() t.Hidden = "x" end))
    record(err(function() return t.Nope end))
    record(err(function() t:Nope() end))
    record(err(function() t:Label() end))
    record(err(function() return t.OnInvoke end))
    Instance.new("Model", t).Name = "Hidden"
    record(t.Hidden.ClassName)
  )"),
            0);
  EXPECT_EQ(joined(log),
            "Hidden is not a valid member of TestThing \"Thing\"|"
            "Hidden is not a valid member of TestThing \"Thing\"|"
            "Nope is not a valid member of TestThing \"Thing\"|"
            "Nope is not a valid member of TestThing \"Thing\"|"
            "Label is not a valid member of TestThing \"Thing\"|"
            "OnInvoke is not a valid member of TestThing \"Thing\"|"
            "Model");
}

// Each failing assignment is matched by its index in the log, so a line added to the script shifts
// the expectations below it.
TEST_F(SignalTest, AssignmentErrorsHaveTheirExactTexts) {
  auto thing = makeTestThing();
  // A Part is an object but not a Model, so assigning it to Target gives the "Model expected" text
  // without a "got" part; the number 5 is no object at all and gets the "Object expected" text.
  auto part = make("Part", "P");
  setGlobal("t", thing.get());
  setGlobal("part", part.get());
  ASSERT_EQ(run(std::string(errHelper) + R"(
    record(err(function() t.ReadOnly = "wrong type too" end))
    record(err(function() t.Locked = 1 end))
    record(err(function() t.Flag = nil end))
    record(err(function() t.Count = {} end))
    record(err(function() t.Label = true end))
    record(err(function() t.Spot = 1 end))
    record(err(function() t.Target = part end))
    record(err(function() t.Target = 5 end))
    record(err(function() t.Physics = nil end))
    record(err(function() t.Mode = "custom" end))
    record(err(function() t.Mode = 0/0 end))
    record(err(function() t.Mode = 1e300 end))
    record(err(function() t.Mode = Enum end))
    record(err(function() t.Parent = t end))
  )"),
            0);
  ASSERT_EQ(log.size(), 14u);
  // The value also has the wrong type, so this text shows that the read-only check comes before
  // the type check.
  EXPECT_EQ(log[0], "Unable to assign property ReadOnly. Property is read only");
  EXPECT_EQ(log[1], "The current thread cannot write 'Locked'");
  EXPECT_EQ(log[2], "Unable to assign property Flag. bool expected, got nil");
  EXPECT_EQ(log[3], "Unable to assign property Count. int expected, got table");
  EXPECT_EQ(log[4], "Unable to assign property Label. string expected, got boolean");
  EXPECT_EQ(log[5], "Unable to assign property Spot. Vector3 expected, got number");
  EXPECT_EQ(log[6], "Unable to assign property Target. Model expected");
  EXPECT_EQ(log[7], "Unable to assign property Target. Object expected, got number");
  EXPECT_EQ(log[8], "Unable to assign property Physics. PhysicalProperties expected, got nil");
  // Entries 9 to 12 are the four Mode assignments: a name in the wrong case, NaN, a number far out
  // of range, and the Enum table itself.
  for (int i = 9; i <= 12; ++i) EXPECT_EQ(log[i], "Invalid value for enum CameraType") << i;
  // The wording for parenting an object to itself is left open; what matters is that it raises and
  // that the parent stays null.
  EXPECT_NE(log[13], "no error");
  EXPECT_TRUE(thing->parent() == nullptr);
}

// Covers values that are accepted but stored in another form, so most lines read the property back
// after writing it.
TEST_F(SignalTest, AcceptedAssignmentsAreConverted) {
  auto thing = makeTestThing();
  auto model = make("Model", "Mdl");
  setGlobal("t", thing.get());
  setGlobal("mdl", model.get());
  ASSERT_EQ(run(R"(
    t.Count = 2.7;  record(t.Count)
    t.Count = -2.7; record(t.Count)
    t.Count = "3.9"; record(t.Count)
    t.Ratio = 0.1;  record(string.format("%.17g", t.Ratio))
    t.Label = 12;   record(t.Label)
    t.Label = "a\0b"; record(#t.Label)
    t.Mode = 2.9;   record(t.Mode == t.Mode, t.Mode ~= nil)
    t.Mode = "Custom"
    t.Target = mdl; record(t.Target.Name)
    t.Target = nil; record(t.Target)
    t.MaybePhysics = nil; record(t.MaybePhysics)
    t.Anything = nil
  )"),
            0);
  // Integers drop the fraction toward zero, so -2.7 gives -2 and not -3, and the string "3.9" is
  // parsed first and then cut to 3. Ratio shows 0.1 rounded to single precision. A string ends at
  // its first NUL, so "a\0b" reads back with length 1.
  EXPECT_EQ(joined(log), "2|-2|3|0.10000000149011612|12|1|true true|Mdl|nil|nil");
  // Mode is read through the descriptor's getter so that the stored enum item's name can be
  // checked, after the script's last write, "Custom", replaced the one from 2.9.
  const PropertyDescriptor* mode = thing->classDescriptor()->findProperty("Mode");
  const Value v = mode->getter(*thing);
  EXPECT_EQ(v.as<ValueKind::EnumItem>()->name, "Custom");
}

// Assigning nil is allowed even when no callback is set, and it clears one that is. The refused
// number comes in between and leaves the later function assignment unaffected.
TEST_F(SignalTest, CallbackMembersTakeFunctionsOrNil) {
  auto thing = makeTestThing();
  setGlobal("t", thing.get());
  ASSERT_EQ(run(std::string(errHelper) + R"(
    t.OnInvoke = nil
    record(err(function() t.OnInvoke = 5 end))
    t.OnInvoke = function() end
  )"),
            0);
  EXPECT_EQ(joined(log), "OnInvoke must be a function");
  EXPECT_NE(thing->findCallbackFunction("OnInvoke"), nullptr);
  ASSERT_EQ(run("t.OnInvoke = nil"), 0);
  EXPECT_EQ(thing->findCallbackFunction("OnInvoke"), nullptr);
}

// Covers two kinds of engine failure, reached by a method call and by calling the fetched function
// with an explicit receiver. The err helper gives the bare message, so a plain pcall is used as
// well to see the script position in front of it.
TEST_F(SignalTest, EngineExceptionsBecomeScriptErrors) {
  auto thing = makeTestThing();
  setGlobal("t", thing.get());
  ASSERT_EQ(run(std::string(errHelper) + R"(
    record(err(function() t:Fail() end))
    record(err(function() t.Fail(t) end))
    record(err(function() t:Throw() end))
    local ok, e = pcall(function() t:Fail() end)
    record(e)
  )",
                "=Workspace.Script"),
            0);
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0], "engine says no");
  EXPECT_EQ(log[1], "engine says no");
  EXPECT_EQ(log[2], "plain failure");
  // The chunk name passed to run supplies this prefix. The line number after it is not pinned.
  EXPECT_EQ(log[3].rfind("Workspace.Script:", 0), 0u) << log[3];
  // 16 is the length of ": engine says no", so this compares the end of the message.
  EXPECT_EQ(log[3].substr(log[3].size() - 16), ": engine says no") << log[3];
}

// Method lookups are kept from call to call; each call must still find its receiver's own
// class's method, and a class finalized again with a new method of a name must give it.
TEST_F(SignalTest, MethodCallsFollowTheReceiversClassAndRedefinition) {
  static ClassDescriptor& pinger = [&]() -> ClassDescriptor& {
    makeTestThing();  // the engine classes first
    ClassDescriptor& c = defineClass("TestPinger", "Instance");
    // The factory is kept in the descriptor and runs after this lambda has returned, so it
    // captures a pointer by value instead of the local reference.
    ClassDescriptor* self = &c;
    c.factory = [self] { return makeInstance(*self); };
    // TestThing also has a Fail, which raises. This one returns a string, so a lookup carried over
    // from the other class would show in the row.
    c.addMethod("Fail", [](lua_State* L) {
      lua_pushstring(L, "pinger fails softly");
      return 1;
    });
    c.addMethod("Ping", [](lua_State* L) {
      lua_pushstring(L, "one");
      return 1;
    });
    finalizeClasses();
    return c;
  }();
  auto thing = makeTestThing();
  auto ping = makeInstance(pinger);
  // Folder has neither Ping nor Fail, so both calls on it must give the member error even right
  // after they succeeded on another class.
  auto folder = make("Folder", "F", runtime->game.get());
  setGlobal("t", thing.get());
  setGlobal("p", ping.get());
  setGlobal("f", folder.get());
  // Locals take the direct method call, globals the namecall helper; the loop lets the
  // compiler trace them. Same names, three classes, interleaved.
  const std::string script = std::string(errHelper) + R"(
    local lt, lp, lf = t, p, f
    local seen = {}
    for i = 1, 60 do
      local row = {lp:Ping(), lp:Fail(), err(function() lt:Fail() end), err(function() lf:Ping() end),
                   p:Ping(), err(function() t:Ping() end), err(function() f:Fail() end)}
      local line = table.concat(row, "/")
      if not seen[line] then seen[line] = true; record(line) end
    end
  )";
  // The script logs a row only the first time it sees it. Sixty identical passes therefore leave
  // one entry, and a single wrong lookup in any pass adds another.
  ASSERT_EQ(run(script), 0);
  ASSERT_EQ(run(R"(record(p:Ping()))"), 0);
  // The same name is added again to a class already in use; after finalizeClasses, both call forms
  // below must return "two", although earlier calls have already looked up the old function.
  pinger.addMethod("Ping", [](lua_State* L) {
    lua_pushstring(L, "two");
    return 1;
  });
  finalizeClasses();
  ASSERT_EQ(run(R"(local lp = p; record(lp:Ping(), p:Ping()))"), 0);
  EXPECT_EQ(joined(log),
            "one/pinger fails softly/engine says no/Ping is not a valid member of Folder \"F\"/"
            "one/Ping is not a valid member of TestThing \"Thing\"/Fail is not a valid member of Folder \"F\"|"
            "one|two two");
}

TEST_F(SignalTest, ObjectsPrintAndKeepTheirMetatablesLocked) {
  auto model = make("Model", "Printed");
  setGlobal("m", model.get());
  ASSERT_EQ(run(R"(
    record(tostring(m), tostring(m:GetPropertyChangedSignal("Name")), tostring(m.Changed))
    record(getmetatable(m), getmetatable(m.Changed))
    record(pcall(setmetatable, m, {}))
    local c = m.Changed:Connect(function() end)
    record(c.Connected, getmetatable(c))
  )"),
            0);
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0], "Printed Signal Changed Signal Changed");
  EXPECT_EQ(log[1], "The metatable is locked The metatable is locked");
  // Only the leading false from pcall is checked, since the error text follows it in the same
  // entry.
  EXPECT_EQ(log[2].rfind("false", 0), 0u) << log[2];
  EXPECT_EQ(log[3], "true The metatable is locked");
}

// Also covers the lower-case aliases connect, connected, disconnect and wait, and a second
// Disconnect, which must do nothing.
TEST_F(SignalTest, SignalAndConnectionMembers) {
  auto model = make("Model", "M");
  setGlobal("m", model.get());
  ASSERT_EQ(run(std::string(errHelper) + R"(
    local s = m.Changed
    record(err(function() return s.Fire end))
    record(err(function() s:Fire() end))
    record(err(function() s:Connect(5) end) ~= "no error")
    local c = s:connect(function() end)
    record(c.connected, typeof(c.Disconnect), typeof(s.ConnectParallel), typeof(s.wait))
    record(err(function() return c.Nope end))
    record(err(function() c:Nope() end))
    c:disconnect()
    c:Disconnect()
    record(c.Connected)
    record(err(function() return s.Connect(c, print) end))
  )"),
            0);
  ASSERT_EQ(log.size(), 8u);
  EXPECT_EQ(log[0], "Fire is not a valid member of VAZScriptSignal");
  EXPECT_EQ(log[1], "Fire is not a valid member of VAZScriptSignal");
  EXPECT_EQ(log[2], "true");
  EXPECT_EQ(log[3], "true function function function");
  EXPECT_EQ(log[4], "Nope is not a valid member of VAZScriptConnection");
  EXPECT_EQ(log[5], "Nope is not a valid member of VAZScriptConnection");
  EXPECT_EQ(log[6], "false");
  // A connection is passed where Connect needs a signal, so the receiver's type is checked even
  // when the method is called as a plain function.
  EXPECT_NE(log[7].find("VAZScriptSignal expected"), std::string::npos) << log[7];
}

// Listeners run after the script that fired them, so "connected false true" is logged first: Once
// is already disconnected by the first firing, while the other listener has yet to run and
// disconnect itself.
TEST_F(SignalTest, OnceAndDisconnectSemantics) {
  auto model = make("Model", "M", runtime->game.get());
  setGlobal("m", model.get());
  ASSERT_EQ(run(R"(
    local once = m.ChildAdded:Once(function(c) record("once " .. c.Name) end)
    local self
    self = m.ChildAdded:Connect(function(c)
      record("self " .. c.Name)
      self:Disconnect()
    end)
    Instance.new("Model", m).Name = "a"
    Instance.new("Model", m).Name = "b"
    record("connected", once.Connected, self.Connected)
  )"),
            0);
  // The Once delivery queued before the first firing ran still runs; the self-disconnecting
  // listener stops its own queued second delivery.
  EXPECT_EQ(joined(log), "connected false true|once a|self a");
  // Second part: Destroy disconnects the listeners at once, so Connected is already false on the
  // next line of the script.
  log.clear();
  ASSERT_EQ(run(R"(
    local c = m.Changed:Connect(function() end)
    m:Destroy()
    record(c.Connected)
  )"),
            0);
  EXPECT_EQ(joined(log), "false");
}

TEST_F(SignalTest, WaitersResumeInOrderWithEveryArgument) {
  auto model = make("Model", "M");
  // The holder is in the game while M starts without a parent, so the assignment in the script is
  // the change that wakes both waiting threads.
  auto folder = make("Model", "Holder", runtime->game.get());
  setGlobal("m", model.get());
  setGlobal("holder", folder.get());
  ASSERT_EQ(run(R"(
    for i = 1, 2 do
      task.spawn(function()
        local child, parent = m.AncestryChanged:Wait()
        record(i, child.Name, parent.Name)
      end)
    end
    m.Parent = holder
  )"),
            0);
  EXPECT_EQ(joined(log), "1 M Holder|2 M Holder");
  // Each Wait takes its listener away when it resumes, so none is left behind.
  EXPECT_TRUE(model->findSignal("AncestryChanged")->empty());
}

// A function called straight from C through lua_pcall cannot yield, so Wait must fail without
// leaving behind a listener for a thread that will never resume.
TEST_F(SignalTest, WaitWhereTheThreadCannotYieldLeavesNoListener) {
  auto model = make("Model", "M");
  lua_State* L = runtime->mainState;
  loadFunction("local m = ... return m.Changed:Wait()");
  pushInstance(L, model.get());
  ASSERT_NE(lua_pcall(L, 1, 0, 0), 0);
  EXPECT_NE(std::string(lua_tostring(L, -1)).find("attempt to yield across metamethod/C-call boundary"),
            std::string::npos);
  lua_pop(L, 1);
  const ConnectionList* list = model->findSignal("Changed");
  // A null list means the signal was never created on the model, which is as good as an empty one.
  EXPECT_TRUE(list == nullptr || list->empty());
}

TEST_F(SignalTest, PropertyChangedSignalsIncludingLowerCaseAliases) {
  auto model = make("Model", "M");
  setGlobal("m", model.get());
  ASSERT_EQ(run(std::string(errHelper) + R"(
    m:GetPropertyChangedSignal("Name"):Connect(function() record("Name changed") end)
    m:GetPropertyChangedSignal("name"):Connect(function() record("name changed") end)
    m:GetPropertyChangedSignal("archivable"):Connect(function() record("archivable changed") end)
    record(err(function() m:GetPropertyChangedSignal("Nope") end))
    m.name = "N2"
    m.archivable = false
    m.archivable = false
  )"),
            0);
  // The error comes first because the listeners are deferred. One write to m.name reaches the
  // listeners of both spellings in the order they connected, and the second archivable = false
  // changes nothing, so it logs nothing.
  EXPECT_EQ(joined(log),
            "Nope is not a valid property name.|Name changed|name changed|archivable changed");
}

TEST_F(SignalTest, ConnectAndWaitTellTheActivePeer) {
  FakePeer peer;
  lua::activePeer = &peer;
  auto model = make("Model", "M");
  setGlobal("m", model.get());
  // Held back while nobody listens; Connect, Once and Wait each release their own key.
  peer.deliverEvent(*model, "ChildAdded", {Value(1.0)});
  peer.deliverEvent(*model, "Attribute:Hp", {Value(2.0)});
  peer.deliverEvent(*model, "Changed", {Value("Name")});
  peer.deliverEvent(*model, "Other", {Value(4.0)});
  // The status is stored and checked with EXPECT, so a mismatch does not leave the test before
  // activePeer is cleared below.
  const int status = run(R"(
    m.ChildAdded:Connect(function(v) record("added", v) end)
    m:GetAttributeChangedSignal("Hp"):Once(function(v) record("hp", v) end)
    record("changed", m.Changed:Wait())
  )");
  EXPECT_EQ(status, 1);  // suspended in Wait until the queue is drained
  runtime->drainDeferred();
  // The global points at a peer on this test's stack, so it has to be cleared before the function
  // returns.
  lua::activePeer = nullptr;
  EXPECT_EQ(joined(log), "added 1|hp 2|changed Name");
  // No listener was connected for "Other", so it is the one event still held; the other three left
  // the queue when their listeners arrived.
  ASSERT_EQ(peer.queuedEvents.size(), 1u);
  EXPECT_EQ(peer.queuedEvents.begin()->first.second, "Other");
}

}  // namespace vorn::lua::test

// Script containers, value objects, folders, bindables and the remote methods' texts.
#include "lua/support/runtime_fixture.h"

#include <string>
#include <vector>

#include "enums/enum_registry.h"
#include "lua/bridge.h"
#include "object/class_registry.h"
#include "net/peer.h"
#include "lua/script_classes.h"

namespace vorn::lua::test {

namespace {

using ScriptClassesTest = RuntimeFixture;

// Default names vary by class: the value classes are all called "Value", the two bindables "Event"
// and "Function", and the rest take their class name. The three base classes in the second loop
// are registered but cannot be created. Instance.new is handed straight to pcall there, with no
// script function in between, so the expected errors carry no "test:N:" prefix.
TEST_F(ScriptClassesTest, InstanceNewMakesTheCreatableClassesWithTheirNames) {
  ASSERT_EQ(run(R"(
    for _, class in {"Script", "LocalScript", "ModuleScript", "Folder", "Configuration", "IntValue",
                     "NumberValue", "StringValue", "BoolValue", "ObjectValue", "Vector3Value",
                     "CFrameValue", "Color3Value", "BrickColorValue", "BindableEvent",
                     "BindableFunction", "RemoteEvent", "UnreliableRemoteEvent", "RemoteFunction"} do
      local made = Instance.new(class)
      record(made.ClassName, made.Name)
    end
    for _, class in {"LuaSourceContainer", "BaseScript", "ValueBase"} do
      record(pcall(Instance.new, class))
    end
  )"),
            0);
  EXPECT_EQ(joined(log),
            "Script Script|LocalScript LocalScript|ModuleScript ModuleScript|Folder Folder|"
            "Configuration Configuration|IntValue Value|NumberValue Value|StringValue Value|"
            "BoolValue Value|ObjectValue Value|Vector3Value Value|CFrameValue Value|"
            "Color3Value Value|BrickColorValue Value|BindableEvent Event|BindableFunction Function|"
            "RemoteEvent RemoteEvent|UnreliableRemoteEvent UnreliableRemoteEvent|"
            "RemoteFunction RemoteFunction|"
            "false Unable to create an Instance of type \"LuaSourceContainer\"|"
            "false Unable to create an Instance of type \"BaseScript\"|"
            "false Unable to create an Instance of type \"ValueBase\"");
}

// Checks the defaults through the class descriptors, the way engine code reads them, so no script
// conversion can hide a wrong kind.
TEST_F(ScriptClassesTest, ValueClassesStartAtTheirDefaults) {
  // IntValue is expected to hold the same double-backed number as NumberValue, so its default is
  // 0.0 and not a separate integer kind.
  const std::vector<std::pair<const char*, Value>> cases = {
      {"IntValue", Value(0.0)},          {"NumberValue", Value(0.0)},
      {"StringValue", Value("")},        {"BoolValue", Value(false)},
      {"ObjectValue", Value()},          {"Vector3Value", Value(Vector3{})},
      {"CFrameValue", Value(CFrame{})},  {"Color3Value", Value(Color3{})},
      {"BrickColorValue", Value(BrickColor{194})},
  };
  for (const auto& [className, expected] : cases) {
    SCOPED_TRACE(className);
    const ClassDescriptor* cls = findClass(className);
    ASSERT_NE(cls, nullptr);
    EXPECT_TRUE(isA(cls, "ValueBase"));
    auto made = cls->factory();
    EXPECT_EQ(made->name(), "Value");
    const PropertyDescriptor* value = cls->findProperty("Value");
    ASSERT_NE(value, nullptr);
    EXPECT_TRUE(value->getter(*made) == expected);
    // ObjectValue alone may hold nil, which is also its default; the other classes must have a
    // non-nullable Value.
    EXPECT_EQ(value->nullable, std::string(className) == "ObjectValue");
  }
  // A wrong kind from engine code is refused and the value kept.
  auto number = findClass("NumberValue")->factory();
  const PropertyDescriptor* value = number->classDescriptor()->findProperty("Value");
  // The kind check has to come before the store: after the throw the old 0.0 must still be
  // readable.
  EXPECT_THROW(value->setter(*number, Value("text")), ScriptError);
  EXPECT_TRUE(value->getter(*number) == Value(0.0));
}

// Handlers are deferred, so "set 2" is logged before any signal text although the assignments come
// first. Storing 2.9 in an IntValue keeps 2, and the following assignment of 2 changes nothing, so
// Changed fires once. On value classes Changed passes the new value and stays silent for Name; on
// a Folder it passes the property's name.
TEST_F(ScriptClassesTest, ValueChangedCarriesTheNewValueAndFiresOnlyForValue) {
  ASSERT_EQ(run(R"(
    local v = Instance.new("IntValue")
    v.Changed:Connect(function(x) record("Changed", x) end)
    v:GetPropertyChangedSignal("Value"):Connect(function() record("Value signal") end)
    v:GetPropertyChangedSignal("Name"):Connect(function() record("Name signal") end)
    v.Value = 2.9
    v.Value = 2
    v.Name = "Renamed"
    record("set", v.Value)
    local o = Instance.new("ObjectValue")
    o.Changed:Connect(function(x) record("object", x) end)
    o.Value = workspace
    o.Value = nil
    local f = Instance.new("Folder")
    f.Changed:Connect(function(name) record("folder", name) end)
    f.Name = "Box"
  )"),
            0);
  EXPECT_EQ(joined(log),
            "set 2|Changed 2|Value signal|Name signal|object Workspace|object nil|folder Name");
}

TEST_F(ScriptClassesTest, ScriptPropertiesDisabledCloneAndHiddenSource) {
  auto made = std::static_pointer_cast<BaseScript>(findClass("LocalScript")->factory());
  made->source = "return 1";
  made->runContext = enumItem("RunContext", "Client");
  made->started = true;
  setGlobal("S", made.get());
  ASSERT_EQ(run(R"(
    S.Changed:Connect(function(name) record("changed", name) end)
    record(S.Enabled, S.Disabled, S.RunContext == Enum.RunContext.Client)
    S.Disabled = true
    record(S.Enabled, S.Disabled)
    record(pcall(function() return (S.Source) end))
    record(S:IsA("Script"), Instance.new("ModuleScript"):IsA("Script"))
  )"),
            0);
  EXPECT_EQ(joined(log),
            "true false true|false true|"
            "false test:6: Source is not a valid member of LocalScript \"LocalScript\"|true false|"
            "changed Enabled");
  EXPECT_FALSE(made->enabled);
  // A clone takes over source, enabled and runContext, but started describes one object's own run
  // and must begin as false, or a copy of a script that has run could never start.
  auto copy = std::dynamic_pointer_cast<BaseScript>(made->clone());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->source, "return 1");
  EXPECT_FALSE(copy->enabled);
  EXPECT_EQ(copy->runContext, enumItem("RunContext", "Client"));
  EXPECT_FALSE(copy->started);
}

// Fire only queues: "after fire" is logged before the listener runs. A table argument arrives as a
// copy (tbl ~= t) with its contents intact, an instance arrives as the same object, and a nil in
// the middle does not shift what follows it. Firing with no listener is no error.
TEST_F(ScriptClassesTest, FireQueuesListenersWithConvertedArguments) {
  ASSERT_EQ(run(R"(
    local e = Instance.new("BindableEvent")
    local t = {a = 1}
    e.Event:Connect(function(n, gap, tbl, inst, c)
      record("listener", n, gap, tbl.a, tbl ~= t, inst == workspace, select("#", n, gap, tbl, inst, c))
    end)
    e:Fire(1, nil, t, workspace, nil)
    record("after fire")
    Instance.new("BindableEvent"):Fire("nobody listens")
  )"),
            0);
  EXPECT_EQ(joined(log), "after fire|listener 1 nil 1 true true 5");
}

// Covers both ways an invocation ends. A callback that returns without waiting gives its results
// inside the call; one that waits suspends the caller, so run() reports 1, the Lua status for a
// yield. Results keep their number and order, including the trailing nil in "sync 3 two nil".
TEST_F(ScriptClassesTest, InvokeReturnsAtOnceOrAfterTheCallbackWaits) {
  ASSERT_EQ(run(R"(
    local f = Instance.new("BindableFunction")
    record(pcall(function() return (f:Invoke()) end))
    f.OnInvoke = function(a, b) return a + b, "two", nil end
    record("sync", f:Invoke(1, 2))
    f.OnInvoke = function(a) wait(1) return a, 2, 3 end
    local started = time()
    record("waited", f:Invoke(1))
    record("after", time() - started >= 1)
  )"),
            1);
  EXPECT_EQ(joined(log),
            "false test:3: BindableFunction Function has no OnInvoke callback|sync 3 two nil");
  // A frame lasts 1/60 second, so 59 of them fall just short of wait(1) and the log still has two
  // entries. Two more frames pass the mark and let the caller finish.
  step(59);
  EXPECT_EQ(log.size(), 2u);
  step(2);
  EXPECT_EQ(joined(log),
            "false test:3: BindableFunction Function has no OnInvoke callback|sync 3 two nil|"
            "waited 1 2 3|after true");
}

// The four bodies pair a non-string and a string error with failing at once and failing after a
// wait. A table as error object is replaced by a general text, while a string is passed on. Errors
// raised during the call gain the caller's position, "test:6:"; those delivered by a later resume
// have none.
TEST_F(ScriptClassesTest, InvokeCallbackErrorsReachTheCaller) {
  testing::internal::CaptureStderr();
  ASSERT_EQ(run(R"(
    local f = Instance.new("BindableFunction")
    for _, body in {function() error({}) end, function() error("x", 0) end,
                    function() wait() error({}) end, function() wait() error("x", 0) end} do
      f.OnInvoke = body
      record(pcall(function() return (f:Invoke()) end))
    end
  )"),
            1);
  step(10);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(joined(log),
            "false test:6: BindableFunction callback failed|false test:6: x|"
            "false BindableFunction callback failed|false x");
  EXPECT_EQ(err.find("error object is not a string"), 0u) << err;
}

// Invoke checks that its caller can yield before it runs the callback, even though this callback
// would not wait. Otherwise the callback's side effects would happen and the caller would still
// get an error.
TEST_F(ScriptClassesTest, InvokeFromAThreadThatCannotYieldIsRefusedBeforeTheCallback) {
  ASSERT_EQ(run(R"(
    _G.f = Instance.new("BindableFunction")
    _G.f.OnInvoke = function() record("callback ran") return 1 end
  )"),
            0);
  lua_State* L = runtime->mainState;
  loadFunction("return (_G.f:Invoke())");
  // lua_pcall on the main state puts a C call beneath the script function, so nothing inside it
  // can yield.
  ASSERT_NE(lua_pcall(L, 0, 1, 0), 0);
  EXPECT_EQ(std::string(lua_tostring(L, -1)),
            "test:1: attempt to yield across metamethod/C-call boundary");
  lua_pop(L, 1);
  EXPECT_TRUE(log.empty());
  // A refused call must not leave a completion behind, since there is no suspended caller for it
  // to resume.
  EXPECT_TRUE(runtime->completions.empty());
}

// An invocation may resume its caller only while the caller is still suspended in that same
// Invoke. Here the caller has moved on to wait(0.5) when the callback finishes; a stray resume
// would end that wait early and hand it "late".
TEST_F(ScriptClassesTest, ACallerResumedBySomeoneElseIsNotResumedByTheCallback) {
  ASSERT_EQ(run(R"(
    local f = Instance.new("BindableFunction")
    f.OnInvoke = function() wait(0.1) return "late" end
    _G.caller = coroutine.running()
    record("invoke", f:Invoke())
    record("waited", wait(0.5) > 0.49)
  )"),
            1);
  // The spawn argument becomes the result of the suspended f:Invoke(), hence "invoke early".
  ASSERT_EQ(run("task.spawn(_G.caller, 'early')"), 0);
  // Ten frames are about 0.17 s: past the callback's 0.1 s but short of the caller's 0.5 s. The 30
  // frames after that bring the wait to its proper end.
  step(10);
  EXPECT_EQ(joined(log), "invoke early");
  step(30);
  EXPECT_EQ(joined(log), "invoke early|waited true");
}

// Methods declared by one area and bound by another (the remote members): none is left
// without a function once the class list has run.
TEST_F(ScriptClassesTest, EveryDeclaredMethodIsBound) {
  std::vector<std::string> unbound;
  for (const auto& cls : classRegistry().owned) {
    for (const MethodDescriptor& method : cls->methods) {
      // Names are collected instead of stopping at the first, so a failure lists every unbound
      // method as Class.Method.
      if (!method.function) unbound.push_back(cls->name + "." + method.name);
    }
  }
  EXPECT_EQ(joined(unbound), "");
  // The loop above passes a class with no methods at all, so these four are also checked to have
  // declared some.
  for (const char* name : {"RemoteEvent", "UnreliableRemoteEvent", "RemoteFunction", "Player"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(findClass(name)->methods.empty());
  }
}

// With no active peer, calls are refused by side, but FireClient and InvokeClient check their
// player first and so complain about argument 2, the object itself being argument 1.
// FireAllClients takes no player and gets as far as the side check.
TEST_F(ScriptClassesTest, RemoteMethodsWithoutAPeerGiveTheirClientTexts) {
  ASSERT_EQ(lua::activePeer, nullptr);
  ASSERT_EQ(run(R"(
    local event = Instance.new("RemoteEvent")
    local unreliable = Instance.new("UnreliableRemoteEvent")
    local fn = Instance.new("RemoteFunction")
    local calls = {
      function() event:FireServer(1) end, function() unreliable:FireServer() end,
      function() event:FireClient() end, function() unreliable:FireAllClients() end,
      function() fn:InvokeServer() end, function() fn:InvokeClient() end,
    }
    for _, call in calls do record(pcall(call)) end
    record(event.OnClientEvent ~= nil, event.OnServerEvent ~= nil)
  )"),
            0);
  EXPECT_EQ(joined(log),
            "false test:6: FireServer can only be called from the client|"
            "false test:6: FireServer can only be called from the client|"
            "false test:7: Argument 2 must be a Player|"
            "false test:7: FireAllClients can only be called from the server|"
            "false test:8: InvokeServer can only be called from the client|"
            "false test:8: Argument 2 must be a Player|true true");
}

// Records what the remote methods hand over; answers invocations when told to.
struct RecordingPeer final : net::Peer {
  // Answering false makes this a client's peer, which lets FireServer and InvokeServer through.
  bool isServer() const override { return false; }
  // A null player means the call is addressed to the server. The argument count is logged to show
  // that nil arguments are not dropped.
  void fireRemote(Instance& remote, Instance* player, std::vector<Value> args) override {
    fired.push_back(remote.name() + (player ? " player" : " server") + " " +
                    std::to_string(args.size()));
  }
  // Either answers inside the call by echoing the arguments, or parks the completion in pending so
  // that the test chooses when and how it is answered.
  void invokeRemote(Instance&, Instance*, std::vector<Value> args, net::CallCompletion done) override {
    if (answerAtOnce) {
      done(true, std::move(args));
    } else {
      pending.push_back(std::move(done));
    }
  }
  void kick(Instance&, const std::string&) override {}
  void poll() override {}
  void update() override {}

  std::vector<std::string> fired;
  std::vector<net::CallCompletion> pending;
  bool answerAtOnce = false;
};

TEST_F(ScriptClassesTest, RemoteMethodsReachTheClientPeer) {
  RecordingPeer peer;
  // Clears the global peer pointer on every way out, including a failed ASSERT, which returns
  // early. It is declared after peer and so destroyed before it, which means the pointer never
  // outlives the object.
  struct Active {
    explicit Active(net::Peer* p) { lua::activePeer = p; }
    ~Active() { lua::activePeer = nullptr; }
  } active(&peer);
  const int status = run(R"(
    local event = Instance.new("RemoteEvent")
    event:FireServer(1, nil, "x")
    local fn = Instance.new("RemoteFunction")
    record("answer", fn:InvokeServer("a", 2))
    record("failed", pcall(function() return (fn:InvokeServer()) end))
  )");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(joined(peer.fired), "RemoteEvent server 3");
  ASSERT_EQ(peer.pending.size(), 1u);
  // The completion is moved out and the list cleared before the call, because answering resumes
  // the script, which at once invokes again and pushes into pending. Running it in place would let
  // that push reallocate the vector under it.
  auto first = std::move(peer.pending[0]);
  peer.pending.clear();
  first(true, {Value("back"), Value(3.0)});
  ASSERT_EQ(peer.pending.size(), 1u);
  auto second = std::move(peer.pending[0]);
  // A false answer becomes an error in the waiting script, with the first value as its text and no
  // position in front.
  second(false, {Value("no answer")});
  second(true, {Value("twice")});  // a second answer is ignored
  // The completion now runs before invokeRemote returns, so InvokeServer must cope with an answer
  // that arrives before it has suspended; the script ends with status 0 instead of yielding.
  peer.answerAtOnce = true;
  EXPECT_EQ(run("record('at once', Instance.new('RemoteFunction'):InvokeServer(5))"), 0);
  EXPECT_EQ(joined(log), "answer back 3|failed false no answer|at once 5");
}

}  // namespace

}  // namespace vorn::lua::test

// [Client] Remote events and remote functions both ways: what FireServer and InvokeServer
// send, their refusals and failures, held-back events, and answering the server's invokes.
#include "net/client_test_support.h"

#include "net/remote_calls.h"

namespace vorn::net::test {
namespace {

// The tests pick these ids themselves: SetUp binds them in one batch, and later messages name the
// instances by them. Id 10 is also taken, by the Players service, so a test that creates another
// instance needs a free number, as the "Doomed" event does with 6.
constexpr uint32_t storageId = 1;
constexpr uint32_t eventId = 2;
constexpr uint32_t unreliableId = 3;
constexpr uint32_t functionId = 4;
constexpr uint32_t playerId = 5;

using lua::test::errHelper;

class RemoteTest : public ClientFixture {
 public:
  void SetUp() override {
    ClientFixture::SetUp();
    // Order matters inside this batch. A Create whose parent id is not bound yet makes an instance
    // without a parent, so both services come before their children, and the Player exists before
    // LocalPlayerMessage names it.
    deliver({bindService(storageId, "ReplicatedStorage"), bindService(10, "Players"),
             create(eventId, storageId, "RemoteEvent", "Event"),
             create(unreliableId, storageId, "UnreliableRemoteEvent", "Fast"),
             create(functionId, storageId, "RemoteFunction", "Ask"),
             create(playerId, 10, "Player", "Tester"), message(LocalPlayerMessage{playerId})});
    // Scripts reach the remotes through these global names. The first element spells out std::pair
    // to give the braced list its element type; the others convert to it.
    for (auto [name, id] : {std::pair{"event", eventId}, {"fast", unreliableId},
                            {"ask", functionId}, {"player", playerId}}) {
      setGlobal(name, client->instanceById(id).get());
    }
  }

  // What the client sent this frame, decoded.
  std::vector<Message> sent(std::size_t atLeast = 0) {
    // Fired events and invokes wait in the client until update(), so reading the server's side
    // without it would miss them. Instance ids are decoded through the client's own map, which
    // lets a test compare an argument with the very instance it passed. The client must still
    // exist here, so tests that reset it read the server directly or not at all.
    client->update();
    std::vector<Message> messages;
    for (const std::string& payload : server.receive(atLeast)) {
      messages.push_back(decodeMessage(payload, [this](uint32_t id) { return client->instanceById(id); }));
    }
    return messages;
  }
};

TEST_F(RemoteTest, FireServerSendsTheArgumentsAsNetworkValues) {
  ASSERT_EQ(run(R"(
    local shared = {7}
    event:FireServer(1, "x", {10, 20, x = 1}, {x = 1, [2.5] = true}, print, event, shared, {shared, shared})
  )"), 0);
  const auto messages = sent(1);
  ASSERT_EQ(messages.size(), 1u);
  const auto& m = std::get<RemoteEventMessage>(messages[0]);
  EXPECT_EQ(m.remoteId, eventId);
  ASSERT_EQ(m.args.size(), 8u);
  EXPECT_EQ(m.args[0], Value(1.0));
  EXPECT_EQ(m.args[1], Value("x"));
  // A table with both array items and named keys travels as its array part: 10 and 20 arrive, x =
  // 1 is lost.
  const auto& mixed = *m.args[2].as<ValueKind::Table>();
  EXPECT_EQ(mixed.array, (std::vector<Value>{Value(10.0), Value(20.0)}));
  EXPECT_TRUE(mixed.named.empty());
  // The pairs come in no fixed order, so a copy is sorted before comparing. The key 2.5 arrives as
  // the string "2", which sorts before "x".
  auto named = m.args[3].as<ValueKind::Table>()->named;
  std::sort(named.begin(), named.end(), [](auto& a, auto& b) { return a.first < b.first; });
  ASSERT_EQ(named.size(), 2u);
  EXPECT_EQ(named[0], (std::pair<std::string, Value>{"2", Value(true)}));
  EXPECT_EQ(named[1], (std::pair<std::string, Value>{"x", Value(1.0)}));
  EXPECT_EQ(m.args[4].kind(), ValueKind::Nil);  // functions travel as nil
  EXPECT_EQ(m.args[5], Value(client->instanceById(eventId)));
  EXPECT_EQ(m.args[7].as<ValueKind::Table>()->array.size(), 2u);  // a table twice is no cycle
}

// With those 14 bytes, 886 letters make exactly 900 and still go, while 887 make 901 and are
// dropped. The script sees no error either way, as run() returns 0. The third case sends the same
// 901 bytes through the ordinary RemoteEvent, which has no such limit.
TEST_F(RemoteTest, UnreliableMessagesOver900BytesAreDroppedSilently) {
  // Kind, remote id, count, tag and string length take 14 bytes before the text.
  const struct {
    const char* remote;
    int text;
    bool sent;
  } cases[] = {{"fast", 886, true}, {"fast", 887, false}, {"event", 887, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.remote) + " " + std::to_string(c.text));
    ASSERT_EQ(run(std::string(c.remote) + ":FireServer(string.rep('a', " + std::to_string(c.text) + "))"), 0);
    EXPECT_EQ(sent().size(), c.sent ? 1u : 0u);
  }
}

// The results are joined in call order. Firing a RemoteEvent the script made itself raises nothing
// and sends nothing. The cycle in t runs through an inner table, so a check of the outer level
// alone would miss it. FireClient checks its argument before it refuses the client side: passing
// event complains about argument 2, passing player about the side.
TEST_F(RemoteTest, RefusalsAndSilentDropsOfTheRemoteMembers) {
  ASSERT_EQ(run(std::string(errHelper) + R"(
    local mine = Instance.new("RemoteEvent")
    local t = {} t.again = {t}
    record(err(function() mine:FireServer(1) end))
    record(err(function() event:FireServer(t) end))
    record(err(function() event:FireClient(event) end))
    record(err(function() event:FireClient(player) end))
    record(err(function() event:FireAllClients() end))
    record(err(function() ask:InvokeClient(player) end))
    record(err(function() event.FireServer(player) end))
    record(err(function() player.Kick(event) end))
    record(err(function() ask:InvokeServer(t) end))
  )"), 0);
  EXPECT_EQ(logged(),
            "no error|Tables cannot be cyclic|Argument 2 must be a Player|"
            "FireClient can only be called from the server|"
            "FireAllClients can only be called from the server|"
            "InvokeClient can only be called from the server|"
            "invalid argument #1 to 'FireServer' (RemoteEvent expected, got Instance)|"
            "Argument 1 must be a Player|Tables cannot be cyclic");
  // Covers the unknown event and both cyclic tables: a refused call leaves nothing behind in the
  // queue.
  EXPECT_TRUE(sent().empty());
}

TEST_F(RemoteTest, WithoutAClientFireAndInvokeRefuseAndKickDoesNothing) {
  // From here on sent() must not be called, since it goes through the client. The three globals
  // are still usable from scripts.
  client.reset();
  ASSERT_EQ(run(std::string(errHelper) + R"(
    record(err(function() event:FireServer() end))
    record(err(function() ask:InvokeServer() end))
    record(err(function() player:Kick("bye") end))
  )"), 0);
  EXPECT_EQ(logged(),
            "FireServer can only be called from the client|"
            "InvokeServer can only be called from the client|no error");
}

// Kick takes effect in the middle of the script. "lost" was still queued and goes down with the
// socket; the later FireServer raises nothing, or run() would not return 0; InvokeServer fails at
// once instead of waiting for an answer that cannot come.
TEST_F(RemoteTest, KickFromAScriptDropsTheConnection) {
  ASSERT_EQ(run(std::string(errHelper) + R"(
    event:FireServer("lost")
    player:Kick("bye")
    event:FireServer("after")
    record(err(function() return ask:InvokeServer() end))
  )"), 0);
  EXPECT_EQ(client->socket, nullptr);
  EXPECT_EQ(logged(), "the server does not know this RemoteFunction");
  EXPECT_TRUE(server.receive().empty());
  EXPECT_TRUE(server.peerClosed);
}

// -- Held-back events ----------------------------------------------------------------------

TEST_F(RemoteTest, EventsBeforeAnyListenerAreHeldAndDeliveredInOrderOnConnect) {
  // One more event than the queue holds. The first 256 are kept and the 257th is dropped, which
  // the script shows as n = 256 and last = 256; had the oldest been dropped instead, last would be
  // 257 and the log would not begin with 1.
  std::vector<std::string> batch;
  for (int i = 1; i <= 257; ++i) {
    batch.push_back(message(RemoteEventMessage{eventId, {Value(static_cast<double>(i))}}));
  }
  deliver(batch);
  // Draining with no listener connected must not use up the held events.
  runtime->drainDeferred();
  // Connect schedules the held events, and the task deferred after it runs behind them, so it
  // records the final count. The type check lets the later "live" string be logged without
  // touching the counters.
  ASSERT_EQ(run(R"(
    local n, last = 0, 0
    event.OnClientEvent:Connect(function(i)
      if type(i) ~= "number" then record(i) return end
      n += 1 last = i if i <= 3 then record(i) end
    end)
    task.defer(function() record(n, last) end)
  )"), 0);
  runtime->drainDeferred();
  EXPECT_EQ(logged(), "1|2|3|256 256");
  log.clear();
  // With a listener connected the event goes straight through, and no new queue entry is left
  // behind.
  deliver(message(RemoteEventMessage{eventId, {Value("live")}}));
  runtime->drainDeferred();
  EXPECT_EQ(logged(), "live");
  EXPECT_TRUE(client->queuedEvents.empty());
}

TEST_F(RemoteTest, EventsHeldForAnInstanceTheServerDestroysAreDropped) {
  deliver({create(6, storageId, "RemoteEvent", "Doomed"),
           message(RemoteEventMessage{6, {Value("a")}}), message(RemoteEventMessage{6, {Value("b")}}),
           message(RemoteEventMessage{eventId, {Value("kept")}})});
  // Entries are counted per remote and signal, not per event: "a" and "b" share the one of
  // "Doomed", and "kept" has its own.
  EXPECT_EQ(client->queuedEvents.size(), 2u);
  deliver(message(DestroyMessage{6}));
  EXPECT_EQ(client->queuedEvents.size(), 1u);
  EXPECT_EQ(client->queuedEvents.begin()->first.first, client->instanceById(eventId).get());
}

TEST_F(RemoteTest, AWaitingFirstListenerTakesTheFirstHeldEventAndTheRestAreLost) {
  deliver({message(RemoteEventMessage{eventId, {Value("a")}}),
           message(RemoteEventMessage{eventId, {Value("b")}})});
  // The waiting thread counts as the first listener, so the held events are released to it. It
  // takes "a" and stops listening; "b" then finds nobody and is not held again, so the Connect
  // below gets nothing.
  ASSERT_EQ(run(R"(record(event.OnClientEvent:Wait()))"), LUA_YIELD);
  runtime->drainDeferred();
  ASSERT_EQ(run(R"(event.OnClientEvent:Connect(function(v) record("late", v) end))"), 0);
  runtime->drainDeferred();
  EXPECT_EQ(logged(), "a");
}

TEST_F(RemoteTest, EventsHeldForADeadInstanceNeverReachANewcomerAtItsAddress) {
  Instance& remote = *client->instanceById(eventId);
  std::weak_ptr<Instance> dead;
  {
    // The inner scope frees this instance at once, leaving dead expired. An expired owner is how
    // an entry is told apart from one that belongs to the instance now at that address.
    auto gone = makeInstance(*findClass("RemoteEvent"));
    dead = gone;
  }
  // As if an earlier remote at this address had held events and then been freed.
  client->queuedEvents[{&remote, "OnClientEvent"}] = QueuedEvents{dead, {{Value("stale")}}};
  // The key matches the stale entry but its owner is gone, so the old arguments are thrown away
  // before "fresh" is held.
  client->deliverEvent(remote, "OnClientEvent", {Value("fresh")});
  ASSERT_EQ(run(R"(event.OnClientEvent:Connect(function(v) record(v) end))"), 0);
  runtime->drainDeferred();
  EXPECT_EQ(logged(), "fresh");

  log.clear();
  // The other way to meet a stale entry: a listener connects with no new event in between. The
  // entry must be removed, not delivered.
  client->queuedEvents[{&remote, "Other"}] = QueuedEvents{dead, {{Value("stale")}}};
  client->eventConnected(remote, "Other");
  EXPECT_TRUE(client->queuedEvents.empty());
}

// -- InvokeServer --------------------------------------------------------------------------

TEST_F(RemoteTest, InvokeServerReturnsTheAnswerOrRaisesItsFailure) {
  // The zeros are placeholders, since the real call id is set just before sending. A failure value
  // is used as the error text when it is a string; the number 5 and an empty list both give "call
  // failed".
  const struct {
    InvokeResultMessage answer;
    const char* expected;
  } cases[] = {
      {{0, true, {Value(1.0), Value("a")}}, "ok 2 1 a"},
      {{0, true, {}}, "ok 0"},
      {{0, false, {Value("no way")}}, "failed no way"},
      {{0, false, {Value(5.0)}}, "failed call failed"},
      {{0, false, {}}, "failed call failed"},
  };
  uint32_t callId = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    log.clear();
    // table.pack keeps the true count in r.n, and r.n - 1 leaves out pcall's flag: two answers
    // give "ok 2 1 a", none gives "ok 0". The gsub strips the script position from the error, and
    // the parentheses around it drop its second result. The thread stays suspended inside pcall,
    // hence LUA_YIELD.
    ASSERT_EQ(run(R"(
      local r = table.pack(pcall(function() return ask:InvokeServer("q") end))
      if r[1] then record("ok", r.n - 1, select(2, table.unpack(r, 1, r.n)))
      else record("failed", (tostring(r[2]):gsub("^[^:]*:%d+: ", ""))) end
    )"), LUA_YIELD);
    const auto messages = sent(1);
    ASSERT_EQ(messages.size(), 1u);
    const auto& invoke = std::get<InvokeMessage>(messages[0]);
    EXPECT_EQ(invoke.callId, callId);
    EXPECT_EQ(invoke.remoteId, functionId);
    InvokeResultMessage answer = c.answer;
    // Ids start at 1 and rise by one with each call, so the expected id moves on together with the
    // answer.
    answer.callId = callId++;
    deliver(message(answer));
    EXPECT_EQ(logged(), c.expected);
  }
}

TEST_F(RemoteTest, ConcurrentInvokesGetConsecutiveIdsAndEachAnswerResumesItsOwnThread) {
  ASSERT_EQ(run(R"(record("first", ask:InvokeServer(1)))"), LUA_YIELD);
  ASSERT_EQ(run(R"(record("second", ask:InvokeServer(2)))"), LUA_YIELD);
  const auto messages = sent(2);
  ASSERT_EQ(messages.size(), 2u);
  const uint32_t first = std::get<InvokeMessage>(messages[0]).callId;
  EXPECT_EQ(std::get<InvokeMessage>(messages[1]).callId, first + 1);
  // The answers come back in reverse, with one between them whose id belongs to no call. That one
  // is ignored, and the log follows the order of the answers, not of the calls.
  deliver({message(InvokeResultMessage{first + 1, true, {Value("B")}}),
           message(InvokeResultMessage{first + 7, true, {Value("stray")}}),
           message(InvokeResultMessage{first, true, {Value("A")}})});
  EXPECT_EQ(logged(), "second B|first A");
}

TEST_F(RemoteTest, InvokeServerThatCannotYieldOrLosesItsConnectionRaises) {
  // table.sort calls its comparator from C, where a thread cannot be suspended. The call must
  // raise before anything is queued, or the server would answer a call nobody waits for.
  ASSERT_EQ(run(std::string(errHelper) + R"(
    record(err(function() table.sort({1, 2}, function() ask:InvokeServer() return false end) end))
  )"), 0);
  EXPECT_EQ(logged(), "attempt to yield across metamethod/C-call boundary");
  EXPECT_TRUE(sent().empty());
  log.clear();
  ASSERT_EQ(run(std::string(errHelper) + R"(record(err(function() ask:InvokeServer() end)))"),
            LUA_YIELD);
  EXPECT_EQ(sent(1).size(), 1u);
  // The request has already gone out, so this is a waiting call cut off by the server. poll()
  // notices the close and resumes the thread with the error.
  server.close();
  waitReadable();
  client->poll();
  EXPECT_EQ(logged(), "disconnected from the server");
}

TEST_F(RemoteTest, InvokeServerOnARemoteTheServerDoesNotKnowFailsAtOnce) {
  ASSERT_EQ(run(std::string(errHelper) + R"(
    local mine = Instance.new("RemoteFunction")
    record(err(function() return mine:InvokeServer() end))
  )"), 0);
  EXPECT_EQ(logged(), "the server does not know this RemoteFunction");
  // The refusal comes before an id is taken: the next call would still be number 1.
  EXPECT_EQ(client->nextCallId(), 1u);
}

// -- The server's invokes ------------------------------------------------------------------

TEST_F(RemoteTest, OnClientInvokeAnswersWithItsResultsOrItsFailure) {
  // The unset case must stay first, because a callback assigned by one case remains on the remote
  // for the next. With arguments 2 and 3, print becomes nil and a + b gives 5. error('boom', 0)
  // adds no script position, so the text matches exactly. Unlike an argument to FireServer, a
  // cyclic result is no failure: it becomes nil and the 1 after it still arrives. Id 999 is bound
  // to nothing.
  const struct {
    const char* callback;  // assigned to ask.OnClientInvoke; empty: none
    uint32_t remote;
    bool ok;
    std::vector<Value> values;
  } cases[] = {
      {"", functionId, false, {Value("OnClientInvoke is not set")}},
      {"function(a, b) return print, a + b end", functionId, true, {Value(), Value(5.0)}},
      {"function() error({}) end", functionId, false, {Value("callback failed")}},
      {"function() error('boom', 0) end", functionId, false, {Value("boom")}},
      {"function() local t = {} t.t = t return t, 1 end", functionId, true, {Value(), Value(1.0)}},
      {"function() return 1 end", 999, false, {Value("unknown RemoteFunction")}},
  };
  uint32_t callId = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.callback);
    if (*c.callback) {
      ASSERT_EQ(run(std::string("ask.OnClientInvoke = ") + c.callback), 0);
    }
    testing::internal::CaptureStderr();
    deliver(message(InvokeMessage{callId, c.remote, {Value(2.0), Value(3.0)}}));
    testing::internal::GetCapturedStderr();  // failing callbacks are reported as script errors
    const auto messages = sent(1);
    ASSERT_EQ(messages.size(), 1u);
    const auto& result = std::get<InvokeResultMessage>(messages[0]);
    // The answer must carry the server's own call id back. These start at 40 to show that they are
    // independent of the ids the client gives its calls.
    EXPECT_EQ(result.callId, callId++);
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.values, c.values);
  }
}

TEST_F(RemoteTest, AYieldingCallbackAnswersInALaterFrameAndNotAfterTheClientIsGone) {
  ASSERT_EQ(run(R"(ask.OnClientInvoke = function(x) task.wait() return x * 2 end)"), 0);
  deliver(message(InvokeMessage{1, functionId, {Value(21.0)}}));
  // The callback is suspended in task.wait(), so no answer may go out yet, not even an empty one.
  EXPECT_TRUE(sent().empty());
  frames(3);
  const auto messages = server.receive(1);
  ASSERT_EQ(messages.size(), 1u);
  // An empty resolver is enough here because the answer holds no instances, just 21 * 2 = 42.
  EXPECT_EQ(decodeMessage(messages[0], {}).index(), 11u);
  const auto result = std::get<InvokeResultMessage>(decodeMessage(messages[0], {}));
  EXPECT_EQ(result.values, std::vector<Value>{Value(42.0)});

  deliver(message(InvokeMessage{2, functionId, {Value(1.0)}}));
  // The frame hooks are cleared before the client is destroyed, so the steps below run without
  // them. The callback of call 2 is still suspended at that point.
  runtime->frameStartHook = nullptr;
  runtime->frameEndHook = nullptr;
  client.reset();
  runtime->step(1.0 / 60.0);  // the callback finishes with nobody to answer
  runtime->step(1.0 / 60.0);
}

}  // namespace
}  // namespace vorn::net::test

// [Client] Replication of the server's instance tree: binding, creating (reuse, substitutes,
// skipped properties), moving, destroying, characters, flush points and game start.
#include "net/client_test_support.h"

#include "enums/enum_registry.h"
#include "world/base_part.h"

namespace vorn::net::test {
namespace {

using ReplicationTest = ClientFixture;

// Ids the tests bind to the two services by sending BindService themselves; nothing is bound
// before that. Other ids are plain numbers chosen per test.
constexpr uint32_t workspaceId = 1;
constexpr uint32_t playersId = 2;

// Throwing names the missing id in the test output instead of crashing on a null pointer. The
// shared pointer is released on return, so the reference holds only while the tree or the client
// keeps the instance alive.
Instance& bound(Client& client, uint32_t id) {
  auto instance = client.instanceById(id);
  if (!instance) throw std::runtime_error("id " + std::to_string(id) + " is not bound");
  return *instance;
}

std::string attributeText(const Instance& instance, const char* name) {
  const Value* v = instance.findAttribute(name);
  return v && v->kind() == ValueKind::String ? v->as<ValueKind::String>() : "<none>";
}

TEST_F(ReplicationTest, ClassesWithoutFactoryOrServicesBecomeFoldersKeepingOnlyFolderProperties) {
  deliver(bindService(workspaceId, "Workspace"));
  // The id moves up with each case, so all three substitutes stay bound side by side under the
  // Workspace. The requested class survives in the OriginalClassName attribute, next to the
  // attributes and tags that were sent.
  const struct {
    const char* cls;
  } cases[] = {{"Workspace"}, {"Foo"}, {"DataModel"}};
  uint32_t id = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cls);
    deliver(create(id, workspaceId, c.cls, "Odd", {{"Anchored", Value(true)}, {"Name", Value("X")}},
                   {{"Keep", Value(1.0)}}, {"T"}));
    Instance& made = bound(*client, id);
    EXPECT_EQ(made.className(), "Folder");
    EXPECT_EQ(attributeText(made, "OriginalClassName"), c.cls);
    EXPECT_EQ(made.name(), "X");  // Name is Folder's own; Anchored is not
    EXPECT_NE(made.findAttribute("Keep"), nullptr);
    EXPECT_TRUE(made.hasTag("T"));
    EXPECT_EQ(made.parent(), &bound(*client, workspaceId));
    ++id;
  }
}

// With few siblings the lookup scans them, with many it goes through the parent's name index;
// the rule is the same either way.
TEST_F(ReplicationTest, ReuseTakesOnlyTheFirstChildOfThatNameWithTheSameClassAndNoId) {
  deliver(bindService(workspaceId, "Workspace"));
  uint32_t id = 20;
  // Ids keep rising across both rounds and each round has its own parent folder, so nothing left
  // by the first can be matched in the second.
  for (const int siblings : {0, 40}) {
    SCOPED_TRACE(siblings);
    const uint32_t parentId = id++;
    deliver(create(parentId, workspaceId, "Folder", "Round" + std::to_string(siblings)));
    Instance& space = bound(*client, parentId);
    std::vector<std::string> fill;
    for (int i = 0; i < siblings; ++i) {
      fill.push_back(create(id++, parentId, "Part", "Bound" + std::to_string(i)));
    }
    deliver(fill);
    // Makes an instance the way local code would, without an id; lacking one is what makes it open
    // to reuse.
    auto make = [&](const char* cls, const char* name) {
      auto made = makeInstance(*findClass(cls));
      made->setName(name);
      made->setParent(&space);
      return made;
    };
    auto model = make("Model", "Same");
    auto kid = makeInstance(*findClass("Part"));
    kid->setParent(model.get());
    // The order of these two is the point: the first child called "Mixed" is a Folder, so the
    // lookup stops there and does not go on to the Model behind it.
    auto folderFirst = make("Folder", "Mixed");
    auto modelLater = make("Model", "Mixed");

    const uint32_t same = id++, mixed = id++, sameAgain = id++;
    deliver({create(same, parentId, "Model", "Same"), create(mixed, parentId, "Model", "Mixed"),
             create(sameAgain, parentId, "Model", "Same")});
    EXPECT_EQ(&bound(*client, same), model.get());
    EXPECT_EQ(model->children().size(), 1u);  // reused with its children
    // Neither existing "Mixed" may be taken: one has the wrong class, the other is not the first
    // of its name. A new Model is made.
    EXPECT_NE(&bound(*client, mixed), modelLater.get());
    EXPECT_NE(&bound(*client, mixed), folderFirst.get());
    // The first "Same" has an id now: the second Create makes a new one.
    EXPECT_NE(&bound(*client, sameAgain), model.get());
    EXPECT_EQ(client->idOf(model.get()), same);
  }
}

TEST_F(ReplicationTest, SetterFailuresAndUnknownPropertiesAreSkippedTheRestApplies) {
  deliver(bindService(workspaceId, "Workspace"));
  // The failing properties come first on purpose: a wrong kind and an unknown name must not keep
  // the Transparency behind them from being set.
  deliver(create(5, workspaceId, "Part", "P",
                 {{"Anchored", Value("not a bool")}, {"Nope", Value(1.0)},
                  {"Transparency", Value(0.5)}}));
  // The fields are read directly to see what the setters stored. 0.5 and 0.25 are exact as floats,
  // so plain equality works.
  auto* part = dynamic_cast<BasePart*>(&bound(*client, 5));
  ASSERT_NE(part, nullptr);
  EXPECT_FALSE(part->anchored);
  EXPECT_EQ(part->transparency, 0.5f);
  deliver({setProperty(5, "Anchored", Value(3.0)), setProperty(5, "Transparency", Value(0.25))});
  EXPECT_FALSE(part->anchored);
  EXPECT_EQ(part->transparency, 0.25f);
}

TEST_F(ReplicationTest, OrphansStayBoundUntilAReparentPlacesThem) {
  deliver(bindService(workspaceId, "Workspace"));
  // Id 99 is not bound, so the Model is created and keeps its id but hangs nowhere.
  deliver(create(7, 99, "Model", "Orphan"));
  Instance& orphan = bound(*client, 7);
  EXPECT_EQ(orphan.parent(), nullptr);
  deliver(message(ReparentMessage{7, workspaceId}));
  EXPECT_EQ(orphan.parent(), &bound(*client, workspaceId));
  deliver(message(ReparentMessage{7, 12345}));  // unbound parent: unparented
  EXPECT_EQ(orphan.parent(), nullptr);
}

TEST_F(ReplicationTest, AFailingMessageIsReportedAndTheNextOneApplies) {
  deliver(bindService(workspaceId, "Workspace"));
  std::string cut = create(8, workspaceId, "Part", "Cut",
                           {{"Transparency", Value(0.5)}, {"Size", Value(Vector3{1, 2, 3})}});
  // Takes 20 bytes off the end. The first property is still complete, so a reader that applied
  // values as it went would leave a half-made Part behind.
  cut.resize(cut.size() - 8 - 4 - 4 - 4);  // into the second property's value
  testing::internal::CaptureStderr();
  deliver({cut, std::string(), std::string(1, '\x63'), create(9, workspaceId, "Model", "Next")});
  const std::string err = testing::internal::GetCapturedStderr();
  // Three bad messages but two reports: the cut Create and the empty message are truncated, while
  // the one-byte message of an unknown kind is passed over in silence.
  EXPECT_EQ(err,
            "network: network message truncated\n"
            "network: network message truncated\n");
  // The cut Create must leave no trace, neither a bound id nor a child in the tree.
  EXPECT_EQ(client->instanceById(8), nullptr);
  EXPECT_EQ(bound(*client, workspaceId).findFirstChild("Cut"), nullptr);
  EXPECT_EQ(bound(*client, 9).name(), "Next");
}

TEST_F(ReplicationTest, AnInstanceValueNamingALaterCreateReadsAsNil) {
  deliver(bindService(workspaceId, "Workspace"));
  deliver({create(30, workspaceId, "ObjectValue", "Ref", {{"Value", ref(31)}}),
           create(31, workspaceId, "Model", "Target")});
  // Id 31 was unbound when message 30 was applied, and the reference is not filled in later even
  // though both came in one batch. The value has to be sent again once its target exists.
  const PropertyDescriptor* value = bound(*client, 30).classDescriptor()->findProperty("Value");
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->getter(bound(*client, 30)).kind(), ValueKind::Nil);
  deliver(setProperty(30, "Value", ref(31)));
  EXPECT_EQ(value->getter(bound(*client, 30)), Value(client->instanceById(31)));
}

TEST_F(ReplicationTest, SetTagsKeepsKeptTagsInPlaceAndAppendsNewOnes) {
  deliver(bindService(workspaceId, "Workspace"));
  deliver(create(3, workspaceId, "Model", "M", {}, {}, {"a", "b", "c"}));
  // Each case starts from the tags the one before it left. Sending d, a, c to a, b, c drops b,
  // keeps a and c where they are and appends d; the order sent does not rearrange kept tags. An
  // empty list clears them all.
  const struct {
    std::vector<std::string> sent;
    std::vector<std::string> expected;
  } cases[] = {
      {{"c", "b", "a"}, {"a", "b", "c"}},
      {{"d", "a", "c"}, {"a", "c", "d"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    deliver(message(SetTagsMessage{3, c.sent}));
    EXPECT_EQ(bound(*client, 3).tags(), c.expected);
  }
}

TEST_F(ReplicationTest, RebindingKeepsOneIdPerInstanceAndOneInstancePerId) {
  deliver(bindService(workspaceId, "Workspace"));
  deliver(create(4, workspaceId, "Model", "First"));
  // Holds the first Model alive, so that idOf can still be asked about it after its id has gone to
  // another instance. Zero means it has none.
  auto first = client->instanceById(4);
  deliver(create(4, workspaceId, "Model", "Second"));
  EXPECT_EQ(client->idOf(first.get()), 0u);
  EXPECT_EQ(client->instanceById(4)->name(), "Second");
  EXPECT_EQ(client->idOf(client->instanceById(4).get()), 4u);
  // One id per instance: a second binding of the same instance releases its first id.
  deliver(bindService(60, "Workspace"));
  // Both messages named the same Workspace, so id 1 no longer leads anywhere and 60 takes its
  // place.
  EXPECT_EQ(client->instanceById(workspaceId), nullptr);
  EXPECT_EQ(client->idOf(client->instanceById(60).get()), 60u);
}

TEST_F(ReplicationTest, BindServiceWithANonServiceNameLeavesTheIdUnbound) {
  // "Model" is a class but not a service, and the other name is neither. The Create under the
  // unbound id 40 still succeeds, without a parent.
  deliver({bindService(40, "Model"), bindService(41, "NoSuchService"),
           create(42, 40, "Model", "Lost")});
  EXPECT_EQ(client->instanceById(40), nullptr);
  EXPECT_EQ(client->instanceById(41), nullptr);
  EXPECT_EQ(client->instanceById(42)->parent(), nullptr);
}

TEST_F(ReplicationTest, TreesDeeperThanTheBoundAreRefused) {
  deliver(bindService(workspaceId, "Workspace"));
  std::vector<std::string> chain;
  // Five more folders than the bound, each the child of the one before. At the first refusal the
  // chain breaks: that folder stays bound without a parent, and the later ones go under it.
  for (uint32_t i = 0; i < maxTreeDepth + 5; ++i) {
    chain.push_back(create(100 + i, i == 0 ? workspaceId : 100 + i - 1, "Folder", "F"));
  }
  testing::internal::CaptureStderr();
  deliver(chain);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(std::string("network: ") + tooDeepTreeText), std::string::npos) << err;
  // Everything stays bound; nothing is deeper than the bound.
  int deepest = 0;
  uint32_t deepestId = 0;
  for (uint32_t i = 0; i < maxTreeDepth + 5; ++i) {
    Instance& at = bound(*client, 100 + i);
    // The level is the number of ancestors, so an instance without a parent is at 0.
    int level = 0;
    for (Instance* p = at.parent(); p; p = p->parent()) ++level;
    // Keeps the id of the lowest folder as well, for the moves below that try to go one level
    // deeper.
    if (level > deepest) deepest = level, deepestId = 100 + i;
  }
  EXPECT_EQ(deepest, maxTreeDepth);
  // A detached deep chain cannot be hung back in, nor can anything go below the deepest,
  // whether by Reparent or through the Parent property of a SetProperty or a Create.
  const uint32_t tail = 100 + maxTreeDepth + 4;
  // The first move would hang the long chain headed by 100 below the tail; the other two go under
  // the deepest folder. The Create names parent 0 and is stopped by its Parent property alone.
  for (const std::string& move :
       {message(ReparentMessage{100, tail}), setProperty(tail, "Parent", ref(deepestId)),
        create(500, 0, "Folder", "F", {{"Parent", ref(deepestId)}})}) {
    testing::internal::CaptureStderr();
    deliver(move);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(tooDeepTreeText), std::string::npos);
  }
  // Unlike a Create whose own parent is too deep, one refused through its Parent property leaves
  // its id unbound.
  EXPECT_EQ(client->instanceById(500), nullptr);
  int tailLevel = 0;
  for (Instance* p = bound(*client, tail).parent(); p; p = p->parent()) ++tailLevel;
  EXPECT_LT(tailLevel, 10);  // still the short chain below the refused orphan
  // Destroying the head also releases the ids of what hangs below it.
  deliver(message(DestroyMessage{100}));
  EXPECT_EQ(client->instanceById(101), nullptr);
}

TEST_F(ReplicationTest, UnknownKindsAreIgnoredSilently) {
  testing::internal::CaptureStderr();
  // An unknown kind is no error, whereas a truncated message is reported. The zero byte is built
  // by count, since a string literal would end at it, and the two-byte message is given its length
  // outright.
  deliver({std::string(1, '\x63'), std::string(1, '\x00'), std::string("\x0f\x01", 2),
           std::string(1, '\x01')});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// -- Characters ------------------------------------------------------------------------

class CharacterTest : public ClientFixture {
 public:
  // The two models differ where it matters: A holds just a Part, B has a Humanoid, on which the
  // camera test depends. The handlers log names, so the order of the signals can be read from the
  // log.
  void SetUp() override {
    ClientFixture::SetUp();
    deliver({bindService(workspaceId, "Workspace"), bindService(playersId, "Players"),
             create(50, playersId, "Player", "Tester"), message(LocalPlayerMessage{50}),
             create(60, workspaceId, "Model", "A"), create(61, 60, "Part", "Arm"),
             create(70, workspaceId, "Model", "B"), create(71, 70, "Humanoid", "Humanoid")});
    setGlobal("player", client->instanceById(50).get());
    ASSERT_EQ(run(R"(
      player.CharacterAdded:Connect(function(c) record("added", c.Name) end)
      player.CharacterRemoving:Connect(function(c) record("removing", c.Name) end)
    )"), 0);
  }
  // Handlers run deferred, so the log shows nothing of a delivered change until this is called.
  // Clear the log after settling, not before, or earlier signals leak into the next check.
  void settle() { runtime->drainDeferred(); }
};

TEST_F(CharacterTest, CharacterChangesFireRemovingAndAddedOnce) {
  // The steps build on one another. Sending the same character again fires nothing, going from A
  // to B fires the removal before the addition, and clearing twice fires one removal.
  const struct {
    Value character;
    const char* expected;
  } steps[] = {
      {ref(60), "added A"},
      {ref(60), ""},
      {ref(70), "removing A|added B"},
      {Value(), "removing B"},
      {Value(), ""},
  };
  for (const auto& s : steps) {
    log.clear();
    deliver(setProperty(50, "Character", s.character));
    settle();
    EXPECT_EQ(logged(), s.expected);
  }
}

TEST_F(CharacterTest, DestroyOfTheCharacterThenClearingItFiresRemovingOnce) {
  deliver(setProperty(50, "Character", ref(60)));
  settle();
  log.clear();
  deliver(message(DestroyMessage{61}));  // a part inside: nothing
  settle();
  EXPECT_EQ(logged(), "");
  // Both messages would end the same character, so a removal fired by each would log "removing A"
  // twice. The handler can still read the name of the destroyed model.
  deliver({message(DestroyMessage{60}), setProperty(50, "Character", Value())});
  settle();
  EXPECT_EQ(logged(), "removing A");
  EXPECT_EQ(client->instanceById(61), nullptr);
}

TEST_F(CharacterTest, TheLocalCharacterBecomesTheCameraSubjectWhenItHasAHumanoid) {
  // StartGame makes the camera, so it must come before CurrentCamera is read.
  deliver(message(StartGameMessage{}));
  Instance& space = bound(*client, workspaceId);
  const Value camera = space.classDescriptor()->findProperty("CurrentCamera")->getter(space);
  ASSERT_EQ(camera.kind(), ValueKind::Instance);
  Instance& cam = *camera.as<ValueKind::Instance>();
  const PropertyDescriptor* subject = cam.classDescriptor()->findProperty("CameraSubject");
  // No settle() is needed around these checks: the subject is set while the message is applied,
  // not by a deferred handler.
  deliver(setProperty(50, "Character", ref(60)));  // no Humanoid: camera left alone
  EXPECT_EQ(subject->getter(cam).kind(), ValueKind::Nil);
  deliver(setProperty(50, "Character", ref(70)));
  // The subject is the Humanoid, id 71, not the character model, id 70.
  EXPECT_EQ(subject->getter(cam), Value(client->instanceById(71)));
}

// -- Flush points and game start --------------------------------------------------------

TEST_F(ReplicationTest, FlushDeferredDrainsOnlyBetweenMessagesOfABatch) {
  deliver({bindService(workspaceId, "Workspace"), create(2, workspaceId, "Model", "M")});
  setGlobal("m", client->instanceById(2).get());
  // The handler reads the name when it runs, not when the change happens. This is how the log
  // tells an early drain from a late one.
  ASSERT_EQ(run(R"(m:GetPropertyChangedSignal("Name"):Connect(function() record(m.Name) end))"), 0);
  const std::string flush(1, '\x0e');
  // The flush runs the handler while the name is still "A"; the change to "B" comes after it and
  // waits for the next drain. Without the flush the log would read "B" twice.
  deliver({setProperty(2, "Name", Value("A")), flush, setProperty(2, "Name", Value("B"))});
  EXPECT_EQ(logged(), "A");
  runtime->drainDeferred();
  EXPECT_EQ(logged(), "A|B");
  log.clear();
  // A flush at the end of a batch has no message after it and drains nothing. Two changes are then
  // pending, and both handlers find the final name, hence "D|D".
  deliver({setProperty(2, "Name", Value("C")), setProperty(2, "Name", Value("D")), flush});
  EXPECT_EQ(logged(), "");
  runtime->drainDeferred();
  EXPECT_EQ(logged(), "D|D");
}

TEST_F(ReplicationTest, StartGameWithoutALocalPlayerStillMakesTheCameraAndStarts) {
  int hooked = 0;
  client->onGameStarted = [&](Instance&) { ++hooked; };
  // Id 77 is bound to nothing, so LocalPlayer stays nil. The game still starts, but onGameStarted
  // is not called, since there are no player scripts to hand to it.
  deliver({bindService(workspaceId, "Workspace"), message(LocalPlayerMessage{77}),
           message(StartGameMessage{})});
  Instance& space = bound(*client, workspaceId);
  const Value camera = space.classDescriptor()->findProperty("CurrentCamera")->getter(space);
  ASSERT_EQ(camera.kind(), ValueKind::Instance);
  Instance& cam = *camera.as<ValueKind::Instance>();
  EXPECT_EQ(cam.parent(), &space);
  EXPECT_EQ(cam.classDescriptor()->findProperty("CameraType")->getter(cam),
            Value(enumItem("CameraType", "Custom")));
  EXPECT_TRUE(client->started());
  EXPECT_EQ(hooked, 0);
  Instance* players = findService(*runtime->game, "Players");
  EXPECT_EQ(players->classDescriptor()->findProperty("LocalPlayer")->getter(*players).kind(),
            ValueKind::Nil);
  // A camera that is already there is kept.
  deliver(message(StartGameMessage{}));
  // Compares with the value read after the first StartGame: the second must not replace the
  // camera.
  EXPECT_EQ(space.classDescriptor()->findProperty("CurrentCamera")->getter(space), camera);
}

TEST_F(ReplicationTest, StartGameGivesThePlayerScriptsCopiesOfTheArchivableStarterScripts) {
  std::vector<std::string> seen;
  // Records the copied children in order and then the name of the container's parent, so the last
  // entry, "Tester", shows that the scripts were placed under the local player.
  client->onGameStarted = [&](Instance& scripts) {
    for (const auto& child : scripts.children()) seen.push_back(child->name());
    seen.push_back(scripts.parent() ? scripts.parent()->name() : "?");
  };
  deliver({bindService(workspaceId, "Workspace"), bindService(playersId, "Players"),
           bindService(3, "StarterPlayer"), create(4, 3, "StarterPlayerScripts", "StarterPlayerScripts"),
           create(5, 4, "Folder", "One"), create(6, 4, "Folder", "Hidden"),
           create(7, 4, "Model", "Two"), create(50, playersId, "Player", "Tester"),
           message(LocalPlayerMessage{50})});
  // Set on the client after the Create and before StartGame, because the copies are made when the
  // game starts. "Hidden" is then left out of them.
  client->instanceById(6)->setArchivable(false);
  deliver(message(StartGameMessage{}));
  EXPECT_EQ(seen, (std::vector<std::string>{"One", "Two", "Tester"}));
  Instance* players = findService(*runtime->game, "Players");
  EXPECT_EQ(players->classDescriptor()->findProperty("LocalPlayer")->getter(*players),
            Value(client->instanceById(50)));
  // All three are still there, "Hidden" included, so the scripts were copied and not moved.
  EXPECT_EQ(bound(*client, 4).children().size(), 3u);  // the originals stay
}

// -- Connection end ------------------------------------------------------------------------

TEST_F(ReplicationTest, KickClosesAtOnceWithoutSendingWhatWasQueued) {
  deliver({bindService(workspaceId, "Workspace"), create(9, workspaceId, "RemoteEvent", "E")});
  // This only queues the event; update() would send it. The kick comes first and closes the
  // socket, so the event is lost.
  client->fireRemote(bound(*client, 9), nullptr, {Value(1.0)});
  client->kick(bound(*client, 9), "bye");
  EXPECT_EQ(client->socket, nullptr);
  // Both calls must cope with the closed socket and send nothing.
  client->update();
  client->poll();
  EXPECT_TRUE(server.receive().empty());
  EXPECT_TRUE(server.peerClosed);
}

TEST_F(ReplicationTest, AClosedConnectionFailsPendingInvokesInCallIdOrder) {
  deliver({bindService(workspaceId, "Workspace"), create(9, workspaceId, "RemoteFunction", "F")});
  std::vector<std::string> results;
  for (int i = 0; i < 5; ++i) {
    // The lambda takes i by value, as the loop variable is gone when the answer comes. These are
    // the client's first calls, so i + 1 is the call id. results is held by reference and must
    // outlive every pending call, which the final count of zero confirms. at(0) throws if a
    // failure arrives without its text.
    client->invokeRemote(bound(*client, 9), nullptr, {},
                         [&results, i](bool ok, std::vector<Value> values) {
                           results.push_back(std::to_string(i + 1) + (ok ? " ok " : " failed ") +
                                             values.at(0).as<ValueKind::String>());
                         });
  }
  client->update();
  ASSERT_EQ(server.receive(5).size(), 5u);
  // Answer 1, 2 and 4; 3 and 5 are still waiting when the server goes.
  for (uint32_t id : {1u, 2u, 4u}) {
    deliver(message(InvokeResultMessage{id, true, {Value("answer")}}));
  }
  server.close();
  waitReadable();
  client->poll();
  // The answered calls were removed when their answers came, so the close reaches just 3 and 5,
  // lowest id first, and each callback runs once.
  EXPECT_EQ(results, (std::vector<std::string>{"1 ok answer", "2 ok answer", "4 ok answer",
                                               "3 failed disconnected from the server",
                                               "5 failed disconnected from the server"}));
  EXPECT_EQ(client->pendingCallCount(), 0u);
}

}  // namespace
}  // namespace vorn::net::test

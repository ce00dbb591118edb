// DataModel and ServiceProvider: service lookups from the engine and from scripts.
#include "lua/support/runtime_fixture.h"

namespace vorn::lua::test {

namespace {

using DataModelTest = RuntimeFixture;

}  // namespace

TEST_F(DataModelTest, EngineLookupsFindByClassAndCreateOnlyServices) {
  DataModel& game = *runtime->game;
  Instance* ws = findService(game, "Workspace");
  ASSERT_NE(ws, nullptr);
  // The lookups below still find the renamed object, so they match on class and not on name.
  ws->setName("Renamed");
  EXPECT_EQ(getService(game, "Workspace"), ws);
  EXPECT_EQ(workspace(game), ws);
  // findService never creates: it gives null until getService has made the service, and afterwards
  // both return the same object.
  EXPECT_EQ(findService(game, "TweenService"), nullptr);
  Instance* tween = getService(game, "TweenService");
  ASSERT_NE(tween, nullptr);
  EXPECT_EQ(tween->parent(), &game);
  EXPECT_EQ(tween->name(), "TweenService");
  EXPECT_EQ(findService(game, "TweenService"), tween);
  EXPECT_EQ(getService(game, "Model"), nullptr);     // not a service
  EXPECT_EQ(getService(game, "NoSuchClass"), nullptr);
  EXPECT_EQ(getService(game, "DataModel"), nullptr);  // no factory
  // The lookup of "Model" that gave null above succeeds once such a child exists, so existing
  // children are considered before the class is refused as a non-service.
  auto model = make("Model", "Plain", &game);
  EXPECT_EQ(getService(game, "Model"), model.get());  // an existing child is returned whatever its class
}

TEST_F(DataModelTest, EveryServiceClassCanBeMadeByGetService) {
  for (const char* name :
       {"Workspace", "TextService", "RunService", "Players", "CollectionService", "TweenService",
        "Debris", "ReplicatedStorage", "ServerStorage", "ServerScriptService", "StarterPack",
        "Teams", "ProximityPromptService", "PathfindingService", "Stats", "SoundService",
        "ContentProvider", "ScriptContext", "ReplicatedFirst", "PhysicsService", "Lighting",
        "StarterGui", "StarterPlayer", "HttpService", "DataStoreService", "TestService",
        "MarketplaceService", "TeleportService", "BadgeService", "AnalyticsService",
        "LocalizationService", "UserInputService", "TextChatService", "Chat",
        "ContextActionService", "GuiService", "KeyframeSequenceProvider"}) {
    Instance* service = getService(*runtime->game, name);
    ASSERT_NE(service, nullptr) << name;
    EXPECT_EQ(service->className(), name);
    // The object's name normally equals its class name; these two classes have a space in theirs,
    // so className and name are compared separately.
    const std::string spaced = std::string(name) == "ScriptContext"     ? "Script Context"
                               : std::string(name) == "TeleportService" ? "Teleport Service"
                                                                        : name;
    EXPECT_EQ(service->name(), spaced) << "two services carry a name of their own";
    EXPECT_EQ(service->parent(), runtime->game.get());
  }
  // The list has 37 names, so the count shows that each call added exactly one child and that the
  // game holds no services beyond those listed.
  EXPECT_EQ(runtime->game->children().size(), 37u);
}

TEST_F(DataModelTest, ScriptServiceMethods) {
  auto model = make("Model", "Plain");
  setGlobal("plain", model.get());
  // The helper source is put in front of the test source because err is a local function, visible
  // only inside the same chunk.
  ASSERT_EQ(run(std::string(errHelper) + R"(
    record(game:GetService("Workspace") == workspace, game:service("RunService").Name)
    record(game:FindService("Debris"), game:GetService("Debris").Name, game:FindService("Debris").Name)
    record(err(function() game:GetService("Model") end))
    record(err(function() game:GetService("") end))
    record(err(function() game:GetService() end) ~= "no error")
    record(err(function() game.GetService(plain, "Workspace") end))
    record(err(function() game.FindService(plain, "Workspace") end))
    record(err(function() game.GetService(5, "Workspace") end))
    plain.Parent = game
    record(game:GetService("Model").Name)
  )"),
            0);
  ASSERT_EQ(log.size(), 9u);
  EXPECT_EQ(log[0], "true RunService");
  // Arguments are evaluated from left to right: the first FindService runs before Debris exists
  // and gives nil, GetService creates it, and the second FindService then finds it.
  EXPECT_EQ(log[1], "nil Debris Debris");
  EXPECT_EQ(log[2], "'Model' is not a valid Service name");
  EXPECT_EQ(log[3], "'' is not a valid Service name");
  EXPECT_EQ(log[4], "true");
  // Methods taken from game are called here with another receiver. An instance of the wrong class
  // and a value that is no instance at all produce different messages, as log[7] shows.
  EXPECT_EQ(log[5], "invalid argument #1 to 'GetService' (unexpected class)");
  EXPECT_EQ(log[6], "invalid argument #1 to 'FindService' (unexpected class)");
  EXPECT_EQ(log[7], "invalid argument #1 to 'GetService' (Instance expected, got number)");
  // The request that failed in log[2] now returns the plain model, because the script has parented
  // it to game in between.
  EXPECT_EQ(log[8], "Plain");
}

TEST_F(DataModelTest, FixedPropertiesAndMembers) {
  // The OnClose assignments and the Connect calls record nothing. They are covered by the status,
  // since an error in any of them would end the thread and make run return something other than 0.
  ASSERT_EQ(run(std::string(errHelper) + R"(
    record(game.PlaceId, game.GameId, game.PlaceVersion, game.CreatorId, game.PrivateServerOwnerId,
           "[" .. game.JobId .. game.PrivateServerId .. "]")
    record(err(function() game.PlaceId = 5 end))
    record(game.Workspace == game.workspace, game:IsLoaded(), select("#", game:BindToClose(function() end)))
    record(err(function() game:BindToClose(5) end))
    game.OnClose = function() end
    game.OnClose = nil
    game.Loaded:Connect(function() end)
    game.Close:Connect(function() end)
    local old = workspace
    old.Parent = nil
    record(game.Workspace ~= old, game.Workspace == game.workspace, game.Workspace.Parent == game)
  )"),
            0);
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0], "0 0 0 0 0 []");
  EXPECT_EQ(log[1], "Unable to assign property PlaceId. Property is read only");
  // The final 0 is the number of values BindToClose returns, counted by select.
  EXPECT_EQ(log[2], "true true 0");
  // The colon call passes game as argument 1, so the faulty callback is reported as argument 2.
  EXPECT_EQ(log[3], "invalid argument #2 to 'BindToClose' (function expected, got number)");
  // After the old workspace is unparented, reading game.Workspace yields a different one that is
  // already parented to game, and both spellings of the property agree on it. Code that keeps the
  // old reference does not follow this change.
  EXPECT_EQ(log[4], "true true true");
}

}  // namespace vorn::lua::test

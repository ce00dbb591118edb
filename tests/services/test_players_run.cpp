// Players, Player and Team; RunService's render steps and flags; Debris; ContentProvider.
#include "lua/support/runtime_fixture.h"

#include <cmath>
#include <limits>
#include <string>

#include "object/class_registry.h"
#include "object/data_model.h"
#include "vuvu/vuvu.h"

namespace vorn::lua::test {

namespace {

using PlayersRunTest = RuntimeFixture;

}  // namespace

// A player's Team is worked out, not stored: it is the first team under Teams whose TeamColor
// matches the player's, or nil while Neutral is set. Assigning Team only copies the colour and
// clears Neutral. red1 and red2 share a colour, so p.Team = red1 reads back as red2, and red1
// gains no players even after it joins Teams behind red2.
TEST_F(PlayersRunTest, TeamsFollowTeamColorNeutralAndTheOrderOfTeams) {
  ASSERT_EQ(run(std::string(errHelper) + R"(
    local players = game:GetService("Players")
    local teams = game:GetService("Teams")
    local p = Instance.new("Player", players)
    local q = Instance.new("Player", players)
    Instance.new("Folder", players)
    local red1 = Instance.new("Team")
    red1.TeamColor = BrickColor.new("Bright red")
    local red2 = Instance.new("Team")
    red2.TeamColor = BrickColor.new("Bright red")
    local blue = Instance.new("Team")
    blue.TeamColor = BrickColor.new("Bright blue")
    red2.Parent = teams
    blue.Parent = teams
    record(#players:GetChildren(), #players:GetPlayers(), p.Team)
    local changed = {}
    p.Changed:Connect(function(name) table.insert(changed, name) end)
    p.Team = red1            -- not under Teams yet: reads red2, the first of that colour
    record(p.Team == red2, p.Neutral, p.TeamColor)
    red1.Parent = teams
    red1.Parent = nil
    red1.Parent = teams       -- now after red2, still red2 wins
    record(p.Team == red2, #red2:GetPlayers(), #red1:GetPlayers(), #blue:GetPlayers())
    p.TeamColor = BrickColor.new("Bright blue")
    record(p.Team == blue, blue:GetPlayers()[1] == p)
    p.Team = nil
    record(p.Team, p.Neutral, p.TeamColor)
    q.TeamColor = BrickColor.new("White")   -- the default: no event
    q.Neutral = true
    record(err(function() p.Team = workspace end))
    task.wait()
    record(table.concat(changed, ","))
    teams.Parent = nil
    p.Neutral = false
    record(p.Team, #blue:GetPlayers())
  )"), LUA_YIELD);
  // The script is parked in task.wait(), so frames must run before its last two records exist.
  step(2);
  // The change list holds eight names: p.Team = red1 gives TeamColor,Team,Neutral,Team, the new
  // TeamColor gives TeamColor,Team, and p.Team = nil gives Neutral,Team. Moving red1 in and out
  // adds nothing, because red2 stays the answer throughout. Clearing Team leaves the colour at
  // Bright blue, yet once Teams has left the tree, clearing Neutral still finds no team.
  EXPECT_EQ(joined(log),
            "2 2 nil|true false Bright red|true 1 0 0|true true|nil true Bright blue|"
            "Unable to assign property Team. Team expected|"
            "TeamColor,Team,Neutral,Team,TeamColor,Team,Neutral,Team|nil 0");
}

// A character lookup matches only the model itself, not something inside it. An explicit nil is
// answered with nil while a left-out argument is an error, and the count in that error starts at
// self, which makes the character argument #2.
TEST_F(PlayersRunTest, PlayerLookupsAndThumbnails) {
  ASSERT_EQ(run(std::string(errHelper) + R"(
    local players = game:GetService("Players")
    local p = Instance.new("Player")
    p.UserId = 1
    p.Parent = players
    local model = Instance.new("Model", workspace)
    local part = Instance.new("Folder", model)
    p.Character = model
    record(players:GetPlayerFromCharacter(model) == p, players:GetPlayerFromCharacter(part),
           players:GetPlayerFromCharacter(nil))
    record(err(function() return players:GetPlayerFromCharacter() end))
    record(players:GetPlayerByUserId(1) == p, players:GetPlayerByUserId(1.5), players:GetPlayerByUserId("1") == p)
    record(players:GetUserThumbnailAsync(1, Enum.ThumbnailType.HeadShot, Enum.ThumbnailSize.Size420x420))
    record(players:GetUserThumbnailAsync(1, "AvatarThumbnail", 0))
    record(players:GetUserThumbnailAsync(7, 1, "Size352x352"))
    record(err(function() return players:GetUserThumbnailAsync(1, "Face", 0) end))
    record(err(function() return players:GetUserThumbnailAsync(1, 0, 99) end))
  )"), 0);
  // Enum arguments may come as an item, a name or a number: size 0 reads as 48 by 48 and type 1 as
  // AvatarBust. A user id of 1.5 matches nobody rather than being cut to 1, while the string "1"
  // is converted and does match.
  EXPECT_EQ(joined(log),
            "true nil nil|"
            "missing argument #2 to 'GetPlayerFromCharacter' (Instance expected)|"
            "true nil true|"
            "vornthumb://type=AvatarHeadShot&id=1&w=420&h=420 true|"
            "vornthumb://type=Avatar&id=1&w=48&h=48 true|"
            "vornthumb://type=AvatarBust&id=7&w=352&h=352 true|"
            "Invalid value for enum ThumbnailType|Invalid value for enum ThumbnailSize");
}

TEST_F(PlayersRunTest, RenderStepsRunByPriorityWithNaNLast) {
  runtime->renderHook = [](double) {};
  ASSERT_EQ(run(R"(
    local run = game:GetService("RunService")
    local order = {}
    _G.order = order
    run:BindToRenderStep("A", 2, function() table.insert(order, "A") end)
    run:BindToRenderStep("B", 1, function() table.insert(order, "B") end)
    run:BindToRenderStep("C", 2, function() table.insert(order, "C") end)
    run:UnbindFromRenderStep("never bound")
  )"), 0);
  // One frame calls each binding once, so the joined names show the calling order: B at priority
  // 1, then A before C, since equal priorities keep the order in which they were bound.
  step();
  ASSERT_EQ(run(R"(record(table.concat(_G.order, ",")))"), 0);
  std::vector<std::string> names;
  for (const auto& b : runtime->renderSteps) names.push_back(b.name);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "A", "C"}));

  // A NaN already listed must not break the ordering of later bindings.
  runtime->renderSteps.clear();
  // Comparisons with NaN are false, so "nan" finds nothing greater and goes to the end, and
  // "three" then passes it to land last. "half" stops at once before "one", because 1 is greater
  // than 0.5.
  ASSERT_EQ(run(R"(
    local run = game:GetService("RunService")
    local f = function() end
    run:BindToRenderStep("one", 1, f)
    run:BindToRenderStep("nan", 0/0, f)
    run:BindToRenderStep("three", 3, f)
    run:BindToRenderStep("half", 0.5, f)
  )"), 0);
  names.clear();
  for (const auto& b : runtime->renderSteps) names.push_back(b.name);
  EXPECT_EQ(names, (std::vector<std::string>{"half", "one", "nan", "three"}))
      << "each new binding goes before the first greater priority";
  // A name may be bound twice. The second "one" goes in before "three", making five entries, and a
  // single unbind takes out both to leave three.
  ASSERT_EQ(run(R"(
    local run = game:GetService("RunService")
    run:BindToRenderStep("one", 1, function() end)
    run:UnbindFromRenderStep("one")
  )"), 0);
  EXPECT_EQ(runtime->renderSteps.size(), 3u) << "both bindings of the name are gone";
  EXPECT_EQ(log.front(), "B,A,C");
}

// The frame counts assume 60 frames to a second. An item added without a lifetime goes at frame
// 600, which is ten seconds, and a negative lifetime acts like zero and ends on the first frame.
TEST_F(PlayersRunTest, DebrisDestroysAtItsTimerPhaseAndKeepsNothingAlive) {
  ASSERT_EQ(run(R"(
    local debris = game:GetService("Debris")
    local a = Instance.new("Folder", workspace) a.Name = "ten"
    local b = Instance.new("Folder", workspace) b.Name = "zero"
    local c = Instance.new("Folder", workspace) c.Name = "negative"
    local d = Instance.new("Folder", workspace) d.Name = "forever"
    local e = Instance.new("Folder", workspace) e.Name = "twice"
    debris:AddItem(a)
    debris:AddItem(b, 0)
    debris.addItem(debris, c, -5)
    debris:AddItem(d, math.huge)
    debris:AddItem(e, 1)
    debris:AddItem(e, 2)
    record(b.Parent ~= nil)
  )"), 0);
  Instance& ws = *runtime->game->findFirstChild("Workspace");
  EXPECT_EQ(log.front(), "true") << "never during the call";
  step();
  EXPECT_FALSE(ws.findFirstChild("zero"));
  EXPECT_FALSE(ws.findFirstChild("negative"));
  // Frame 60 is one second in, so the shorter of the two timers for "twice" has already destroyed
  // it. The later steps run past its second timer as well.
  step(59);
  EXPECT_FALSE(ws.findFirstChild("twice"));
  step(539);
  EXPECT_TRUE(ws.findFirstChild("ten")) << "frame 599";
  step();
  EXPECT_FALSE(ws.findFirstChild("ten")) << "frame 600";
  EXPECT_TRUE(ws.findFirstChild("forever"));

  // A dropped item is simply gone; the timer holds it weakly.
  std::weak_ptr<Instance> dropped;
  {
    std::shared_ptr<Instance> item = make("Folder", "dropped");
    dropped = item;
    // The script needs the item only long enough to hand it to Debris. Clearing the global and
    // leaving this block drops both references the test made itself.
    setGlobal("item", item.get());
    ASSERT_EQ(run(R"(game:GetService("Debris"):AddItem(item, 1))"), 0);
    setGlobal("item", nullptr);
  }
  // The full collection frees what Lua still holds for the item; without it the pointer could stay
  // alive for a reason that has nothing to do with Debris.
  lua_gc(runtime->mainState, LUA_GCCOLLECT, 0);
  EXPECT_TRUE(dropped.expired());
  // Runs beyond the one-second timer, which now comes due for an item that no longer exists.
  step(61);
}

// The callback is type-checked but stays uncalled for an empty list. Argument numbers count self
// as the first, so the list is #2 and the callback #3. Preload returns no values at all, not a
// nil, which select("#") can tell apart.
TEST_F(PlayersRunTest, PreloadAsyncChecksItsArgumentsAndCallsNothing) {
  ASSERT_EQ(run(std::string(errHelper) + R"(
    local cp = game:GetService("ContentProvider")
    local called = false
    cp:PreloadAsync({}, function() called = true end)
    record(called, err(function() cp:PreloadAsync("x") end))
    record(err(function() cp:PreloadAsync({}, 5) end))
    record(select("#", cp:Preload("x")))
  )"), 0);
  EXPECT_EQ(joined(log),
            "false invalid argument #2 to 'PreloadAsync' (table expected, got string)|"
            "invalid argument #3 to 'PreloadAsync' (function expected, got number)|0");
}

}  // namespace vorn::lua::test

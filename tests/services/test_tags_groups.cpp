// CollectionService's tag methods and signals, and PhysicsService's collision groups.
#include "lua/support/runtime_fixture.h"

#include <limits>
#include <string>

#include "object/data_model.h"
#include "services/collision_groups.h"
#include "vuvu/vuvu.h"

namespace vorn::lua::test {

namespace {

using TagsTest = RuntimeFixture;
using GroupsTest = RuntimeFixture;

}  // namespace

// Added and removed signals report an instance entering or leaving the data model, as well as a
// tag changing while it is inside. A parent comes before its child, and an instance's tags follow
// the order they were added, so part gives P, A, B. Adding a tag twice, removing one it lacks or
// moving within the tree gives no signal. AddTag also accepts nil in place of the service.
TEST_F(TagsTest, SignalsFollowSubtreesInPreOrderAndTagOrder) {
  ASSERT_EQ(run(R"(
    local cs = game:GetService("CollectionService")
    local log = {}
    _G.log = log
    for _, tag in ipairs({"M", "P", "A", "B"}) do
      cs:GetInstanceAddedSignal(tag):Connect(function(i) table.insert(log, "+" .. tag .. ":" .. i.Name) end)
      cs:GetInstanceRemovedSignal(tag):Connect(function(i) table.insert(log, "-" .. tag .. ":" .. i.Name) end)
    end
    cs.TagAdded:Connect(function() table.insert(log, "plain event") end)
    local model = Instance.new("Model") model.Name = "model"
    local part = Instance.new("Folder", model) part.Name = "part"
    cs:AddTag(model, "M")
    cs.AddTag(nil, part, "P")
    part:AddTag("A")
    part:AddTag("B")
    part:AddTag("A")             -- already there
    model.Parent = workspace     -- enters: model, then part tag by tag
    task.wait()
    table.insert(log, "|")
    local folder = Instance.new("Folder", workspace)
    model.Parent = folder        -- a move inside: nothing
    task.wait()
    table.insert(log, "|")
    cs:RemoveTag(part, "A")
    cs:RemoveTag(part, "nope")
    model.Parent = nil           -- leaves in the same order
    task.wait()
    table.insert(log, "|")
    model.Parent = workspace
    model:Destroy()
    task.wait()
    record(table.concat(log, " "))
  )"), LUA_YIELD);
  // The script waits four times before its only record, so it needs several frames to finish.
  step(6);
  ASSERT_EQ(log.size(), 1u);
  // Each bar closes one stage, and the empty stage between the first two bars is the move inside
  // workspace. A was removed by hand, so it leads the third stage and is absent from the last.
  // There the model enters and is destroyed without a wait between, and both the additions and the
  // removals still arrive, in that order.
  EXPECT_EQ(log[0],
            "+M:model +P:part +A:part +B:part | | -A:part -M:model -P:part -B:part | "
            "+M:model +P:part +B:part -M:model -P:part -B:part");
}

// Results follow the tree, not the order of tagging: c was parented to workspace before a, so "x"
// gives c, then a, then a's child b. GetAllTags lists each tag where the walk first meets it, so
// c's z and x come before b's y. The tag on game itself is left out; were it counted, x would lead
// that list.
TEST_F(TagsTest, QueriesWalkTheDataModelInPreOrder) {
  ASSERT_EQ(run(std::string(errHelper) + R"(
    local cs = game:GetService("CollectionService")
    record(#cs:GetTagged("x"), #cs:GetAllTags())
    local a = Instance.new("Folder") a.Name = "a"
    local b = Instance.new("Folder", a) b.Name = "b"
    local c = Instance.new("Folder", workspace) c.Name = "c"
    a.Parent = workspace
    b:AddTag("x") b:AddTag("y")
    a:AddTag("x")
    c:AddTag("z") c:AddTag("x")
    game:AddTag("x")
    Instance.new("Folder"):AddTag("x")  -- outside the data model
    local names = {}
    for _, i in ipairs(cs:GetTagged("x")) do table.insert(names, i.Name) end
    record(table.concat(names, ","), table.concat(cs:GetAllTags(), ","))
    record(table.concat(cs:GetTags(b), ","), cs:HasTag(b, "y"), cs:HasTag(b, "Y"))
    cs:AddTag(c, 5)
    record(cs:HasTag(c, "5"), err(cs.AddTag, cs, c))
    record(err(cs.GetTagged, nil, "x"))
  )"), 0);
  // Tag names are case-sensitive, and the number 5 is stored as "5". Unlike AddTag, GetTagged
  // refuses nil as self.
  EXPECT_EQ(joined(log),
            "0 0|c,a,b z,x,y|x,y true false|true missing argument #3 to 'AddTag' (string expected)|"
            "invalid argument #1 to 'GetTagged' (Instance expected, got nil)");
}

// Tag changes made from C++ after the service is destroyed must not fire its old connections. The
// folder enters the tree with a tag, gains another inside and leaves again, which covers each way
// a signal could start.
TEST_F(TagsTest, DestroyedCollectionServiceIsNeverReached) {
  ASSERT_EQ(run(R"(
    local cs = game:GetService("CollectionService")
    cs:GetInstanceAddedSignal("t"):Connect(function() record("fired") end)
    cs:Destroy()
  )"), 0);
  lua_gc(runtime->mainState, LUA_GCCOLLECT, 0);
  std::shared_ptr<Instance> folder = make("Folder", "f");
  folder->addTag("t");
  folder->setParent(runtime->game.get());
  folder->addTag("u");
  folder->setParent(nullptr);
  // Gives a handler that was queued rather than called at once the time to show up in the log.
  step(2);
  EXPECT_TRUE(log.empty());
}

// Bit i of a group's mask is set when it collides with the group of id i. With three groups a full
// mask is 7; turning A (id 1) and B (id 2) off for each other leaves A at 7 - 4 = 3 and B at 7 - 2
// = 5. The change is made on both sides, so the pair may be asked about in either order.
TEST_F(GroupsTest, MasksLimitsRenameAndIdLookups) {
  ASSERT_EQ(run(std::string(errHelper) + R"(
    local ps = game:GetService("PhysicsService")
    local function masks()
      local out = {}
      for _, g in ipairs(ps:GetRegisteredCollisionGroups()) do
        table.insert(out, g.name .. "=" .. g.id .. ":" .. g.mask)
      end
      return table.concat(out, " ")
    end
    record(masks(), ps:GetMaxCollisionGroups())
    ps:RegisterCollisionGroup("A")
    ps:RegisterCollisionGroup("B")
    ps:CollisionGroupSetCollidable("A", "B", false)
    record(masks(), ps:CollisionGroupsAreCollidable("B", "A"))
    ps:CollisionGroupSetCollidable("A", "A", false)
    record(masks())
    ps:UnregisterCollisionGroup("A")
    record(masks(), ps:IsCollisionGroupRegistered("A"))
    record(ps:CreateCollisionGroup("C"), ps:CreateCollisionGroup("C"))
    ps:CollisionGroupSetCollidable("C", "B", false)
    ps:RenameCollisionGroup("C", "D")
    record(masks(), ps:CollisionGroupsAreCollidable("D", "B"))
    record(err(ps.RenameCollisionGroup, ps, "Default", "X"), err(ps.RenameCollisionGroup, ps, "nope", "X"))
    record(err(ps.UnregisterCollisionGroup, ps, "Default"), err(ps.UnregisterCollisionGroup, ps, "nope"))
    record(ps:GetCollisionGroupId("D"), ps:GetCollisionGroupName(1.9), ps:GetCollisionGroupName(0/0))
    record(err(ps.GetCollisionGroupName, ps, -0.5), err(ps.GetCollisionGroupName, ps, 3))
    record(err(ps.GetCollisionGroupName, ps, 1e300), err(ps.GetCollisionGroupName, ps, -1e300))
    record(err(ps.GetCollisionGroupId, ps, "nope"), err(ps.CollisionGroupSetCollidable, ps, "B", "D", 1))
    record(err(ps.RegisterCollisionGroup, workspace, "x"), err(ps.IsCollisionGroupRegistered, ps))
    for i = 1, 29 do ps:RegisterCollisionGroup("g" .. i) end
    record(#ps:GetRegisteredCollisionGroups(), err(ps.RegisterCollisionGroup, ps, "g30"),
           err(ps.RegisterCollisionGroup, ps, "g29"))
    record(ps:GetRegisteredCollisionGroups()[32].mask, ps:GetRegisteredCollisionGroups()[3].mask)
  )"), 0);
  // Unregistering A closes the gap in the ids: B moves from 2 to 1 and its mask 5, binary 101,
  // loses the middle bit and becomes 3. Renaming keeps id and mask. Ids are cut to whole numbers,
  // so 1.9 finds B and NaN finds Default, but -0.5 is refused although the message prints 0.
  // Default, B, D and 29 more fill all 32 places; registering g29 again is no error, and D's last
  // mask lacks only bit 1, for B.
  EXPECT_EQ(joined(log),
            "Default=0:1 32|Default=0:7 A=1:3 B=2:5 false|Default=0:7 A=1:1 B=2:5|"
            "Default=0:3 B=1:3 false|2 2|Default=0:7 B=1:3 D=2:5 false|"
            "Cannot rename the Default collision group Collision group \"nope\" does not exist|"
            "Cannot remove the Default collision group no error|2 B Default|"
            "Collision group id 0 does not exist Collision group id 3 does not exist|"
            "Collision group id 2147483647 does not exist Collision group id -2147483648 does not exist|"
            "Collision group \"nope\" does not exist "
            "invalid argument #4 to 'CollisionGroupSetCollidable' (boolean expected, got number)|"
            "invalid argument #1 to 'RegisterCollisionGroup' (unexpected class) "
            "missing argument #2 to 'IsCollisionGroupRegistered' (string expected)|"
            "32 Cannot register more than 32 collision groups no error|4294967295 4294967293");
}

// Without a PhysicsService everything collides. Once it exists, names that are not registered are
// treated as Default, and a caller may keep ids instead of names as long as the generation stays
// the same.
TEST_F(GroupsTest, FilterAnswersByNameAndByCachedId) {
  EXPECT_TRUE(collisionGroupsCollide("A", "B")) << "no PhysicsService";
  const uint64_t before = collisionGroupsGeneration();
  ASSERT_EQ(run(R"(
    local ps = game:GetService("PhysicsService")
    ps:RegisterCollisionGroup("A")
    ps:RegisterCollisionGroup("B")
  )"), 0);
  // Only a difference matters here, not how far the number moved for the two registrations.
  EXPECT_NE(collisionGroupsGeneration(), before);
  EXPECT_TRUE(collisionGroupsCollide("A", "B")) << "empty set";
  ASSERT_EQ(run(R"(game:GetService("PhysicsService"):CollisionGroupSetCollidable("Default", "B", false))"), 0);
  EXPECT_FALSE(collisionGroupsCollide("B", "Default"));
  EXPECT_FALSE(collisionGroupsCollide("unregistered", "B")) << "counts as Default";
  EXPECT_TRUE(collisionGroupsCollide("A", "B"));
  EXPECT_TRUE(collisionGroupsCollide("B", "B"));
  const int b = collisionGroupId("B");
  EXPECT_EQ(b, 2);
  EXPECT_EQ(collisionGroupId("unregistered"), 0);
  EXPECT_FALSE(collisionGroupIdsCollide(0, b));
  EXPECT_TRUE(collisionGroupIdsCollide(1, b));

  // Unregister shifts ids: the generation tells a cached id to look again.
  const uint64_t cached = collisionGroupsGeneration();
  // A held id 1, so B drops from 2 to 1, and its setting against Default moves with it. An id of 2
  // kept from before would no longer mean B.
  ASSERT_EQ(run(R"(game:GetService("PhysicsService"):UnregisterCollisionGroup("A"))"), 0);
  EXPECT_NE(collisionGroupsGeneration(), cached);
  EXPECT_EQ(collisionGroupId("B"), 1);
  EXPECT_FALSE(collisionGroupIdsCollide(0, 1));

  // The service leaving the data model makes everything collide again.
  Instance* service = findService(*runtime->game, "PhysicsService");
  // Holds a reference of its own, since taking the service out of the tree may drop the last other
  // owner while the raw pointer is still in use.
  std::shared_ptr<Instance> held = service->shared_from_this();
  const uint64_t inTree = collisionGroupsGeneration();
  service->setParent(nullptr);
  // Leaving the tree changes the generation too, so that cached answers are dropped along with the
  // groups.
  EXPECT_NE(collisionGroupsGeneration(), inTree);
  EXPECT_TRUE(collisionGroupsCollide("B", "Default"));
  EXPECT_TRUE(collisionGroupIdsCollide(0, 1));
  service->setParent(runtime->game.get());
  // The groups live in the service object, so putting the same one back restores the rule.
  EXPECT_FALSE(collisionGroupsCollide("B", "Default"));
}

}  // namespace vorn::lua::test

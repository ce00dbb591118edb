// RaycastParams, OverlapParams and RaycastResult from scripts.
#include <gmock/gmock.h>

#include <memory>
#include <new>

#include "datatypes/script_fixture.h"
#include "object/class_registry.h"
#include "object/instance.h"

namespace vorn::datatypes::test {
namespace {

// Fixture that adds two Instances, exposed to scripts as the globals part and model, and helpers
// that plant further globals from C++. The shared_ptr members keep both alive for the whole test,
// unless a test resets one on purpose.
class QueryScript : public ScriptTest {
 protected:
  void SetUp() override {
    // The base set-up has to come first, because everything below works on L.
    ScriptTest::SetUp();
    // Instance objects as the script host makes them, with their destructor.
    lua_createtable(L, 0, 1);
    // lua_setfield pops this string and leaves the table itself on top of the stack for the call
    // that follows.
    lua_pushstring(L, "Instance");
    lua_setfield(L, -2, "__type");
    // Lua frees a userdata as raw memory and knows nothing of C++ destructors, so the callback has
    // to run the destructor itself. Anything the object owns would otherwise outlive its
    // collection.
    lua::installUserdataType(L, lua::tagOf(lua::UserdataTag::Instance), [](lua_State*, void* p) {
      static_cast<lua::InstanceUserdata*>(p)->~InstanceUserdata();
    });
    part = std::make_shared<Instance>(cls);
    // The name appears in the text that ResultMembersAndText expects for a hit.
    part->setName("Baseplate");
    model = std::make_shared<Instance>(cls);
    setGlobal("part", [&] { lua::pushInstance(L, part.get()); });
    setGlobal("model", [&] { lua::pushInstance(L, model.get()); });
  }

  // Runs push, which must leave exactly one value on the stack, and binds that value to name. The
  // globals table is read-only between calls, so it is unlocked for the write and locked again
  // before a script runs.
  template <class F>
  void setGlobal(const char* name, F push) {
    lua_setreadonly(L, LUA_GLOBALSINDEX, 0);
    push();
    lua_setglobal(L, name);
    lua_setreadonly(L, LUA_GLOBALSINDEX, 1);
  }

  // Takes the result by value, so a caller that passes an lvalue keeps its own copy intact.
  void setResult(const char* name, RaycastResult r) {
    setGlobal(name, [&] {
      auto* p = static_cast<RaycastResult*>(lua_newuserdatatagged(
          L, sizeof(RaycastResult), lua::tagOf(lua::UserdataTag::RaycastResult)));
      // The userdata block holds no object yet, so the result is constructed in place instead of
      // assigned. Moving out of r is fine because setGlobal calls the lambda once.
      new (p) RaycastResult(std::move(r));
    });
  }

  // Declared before the instances that are built from it. Members are destroyed in reverse order,
  // so the descriptor outlives both.
  ClassDescriptor cls{"Part"};
  std::shared_ptr<Instance> part;
  std::shared_ptr<Instance> model;
};

TEST_F(QueryScript, ParamsDefaultsAndText) {
  // The values a script returns are compared as one text, joined with " | ", so the first row
  // checks seven values at once. The second row passes 1 and 2 to OverlapParams.new and still
  // expects MaxParts 0, which shows that the arguments are ignored.
  const Case cases[] = {
      {"local p = RaycastParams.new() return p.FilterType == Enum.RaycastFilterType.Exclude, p.CollisionGroup, "
       "p.RespectCanCollide, p.IgnoreWater, p.BruteForceAllSlow, #p.FilterDescendantsInstances, tostring(p)",
       "true | Default | false | false | false | 0 | RaycastParams"},
      {"local p = OverlapParams.new(1, 2) return p.MaxParts, p.FilterType == Enum.RaycastFilterType.Exclude, "
       "p.CollisionGroup, p.RespectCanCollide, p.BruteForceAllSlow, tostring(p)",
       "0 | true | Default | false | false | OverlapParams"},
  };
  EXPECT_RESULTS(cases);
  // Both script types are filled from the same QueryParams struct on the C++ side, yet each one
  // rejects the member that belongs to the other.
  EXPECT_EQ(fail("return OverlapParams.new().IgnoreWater"), "IgnoreWater is not a valid member of OverlapParams");
  EXPECT_EQ(fail("return RaycastParams.new().MaxParts"), "MaxParts is not a valid member of RaycastParams");
}

TEST_F(QueryScript, Assignments) {
  // Assignments convert where they can. FilterType takes a number, a name or an enum item. The
  // boolean properties follow Lua truthiness, so 'no' and 0 become true and nil becomes false.
  // MaxParts drops the fraction, so 7.9 reads back as 7, and the refused -1 leaves that 7 in
  // place. An unknown filter name likewise keeps the earlier Include.
  const Case cases[] = {
      {"local p = RaycastParams.new() p.FilterType = 1 local a = p.FilterType == Enum.RaycastFilterType.Include "
       "p.FilterType = 'Exclude' local b = p.FilterType == Enum.RaycastFilterType.Exclude "
       "p.FilterType = Enum.RaycastFilterType.Include return a, b, p.FilterType == Enum.RaycastFilterType.Include",
       "true | true | true"},
      {"local p = RaycastParams.new() p.CollisionGroup = 'Players' local a = p.CollisionGroup "
       "p.CollisionGroup = 12 return a, p.CollisionGroup",
       "Players | 12"},
      {"local p = RaycastParams.new() p.RespectCanCollide = 'no' p.IgnoreWater = 0 p.BruteForceAllSlow = nil "
       "return p.RespectCanCollide, p.IgnoreWater, p.BruteForceAllSlow",
       "true | true | false"},
      {"local p = OverlapParams.new() p.MaxParts = 0 local a = p.MaxParts p.MaxParts = 7.9 "
       "local ok = pcall(function() p.MaxParts = -1 end) return a, p.MaxParts, ok",
       "0 | 7 | false"},
      {"local p = RaycastParams.new() p.FilterType = 1 pcall(function() p.FilterType = 'Bogus' end) "
       "return p.FilterType == Enum.RaycastFilterType.Include",
       "true"},
  };
  EXPECT_RESULTS(cases);
  // The assigned value is argument #3 of __newindex, after the object and the key, which is why
  // the CollisionGroup message counts that way.
  const Case errors[] = {
      {"local p = OverlapParams.new() p.MaxParts = -1", "MaxParts must be positive"},
      {"local p = OverlapParams.new() p.IgnoreWater = true", "IgnoreWater is not a valid member of OverlapParams"},
      {"local p = RaycastParams.new() p.MaxParts = 1", "MaxParts is not a valid member of RaycastParams"},
      {"local p = RaycastParams.new() p.FilterType = 'Bogus'", "Invalid value for enum RaycastFilterType"},
      {"local p = RaycastParams.new() p.CollisionGroup = {}",
       "invalid argument #3 to '__newindex' (string expected, got table)"},
  };
  EXPECT_ERRORS(errors);
}

TEST_F(QueryScript, FilterList) {
  // AddToFilter appends a single instance or a table of them. Entries that are not instances are
  // skipped, so {part, 5, 'x', model} yields 2, while a repeated instance is kept twice. Assigning
  // the property replaces the list instead of appending. Reading it builds a new table, so writing
  // f[2] leaves the stored list at 1 entry.
  const Case cases[] = {
      {"local p = RaycastParams.new() p:AddToFilter({part, 5, 'x', model}) local f = p.FilterDescendantsInstances "
       "return #f, rawequal(f[1], part), rawequal(f[2], model)",
       "2 | true | true"},
      {"local p = OverlapParams.new() p:AddToFilter(part) p:AddToFilter(part) return #p.FilterDescendantsInstances",
       "2"},
      {"local p = RaycastParams.new() p:AddToFilter({part, model}) p.FilterDescendantsInstances = model "
       "local f = p.FilterDescendantsInstances return #f, rawequal(f[1], model)",
       "1 | true"},
      {"local p = RaycastParams.new() p.FilterDescendantsInstances = {part} local f = p.FilterDescendantsInstances "
       "f[2] = model return #p.FilterDescendantsInstances, p.FilterDescendantsInstances ~= f",
       "1 | true"},
      // A refused assignment empties the list first; a refused AddToFilter keeps what was there.
      {"local p = RaycastParams.new() p:AddToFilter(part) pcall(function() p.FilterDescendantsInstances = 5 end) "
       "local n = #p.FilterDescendantsInstances p:AddToFilter(part) pcall(p.AddToFilter, p, 5) "
       "return n, #p.FilterDescendantsInstances",
       "0 | 1"},
  };
  EXPECT_RESULTS(cases);
  // The colon call passes the params object as argument #1, so the bad value counts as #2. The
  // message asks for a table although a lone instance is accepted too.
  EXPECT_EQ(fail("RaycastParams.new():AddToFilter(5)"), "invalid argument #2 to 'AddToFilter' (table expected, got number)");
  // With a dot call the script supplies self, so a params object of the other type must be
  // refused.
  EXPECT_EQ(fail("OverlapParams.new().AddToFilter(RaycastParams.new(), {})"),
            "invalid argument #1 to 'AddToFilter' (OverlapParams expected, got RaycastParams)");
}

// Collecting a params object releases the instances of its list.
TEST_F(QueryScript, FilterReferencesAreReleasedWithTheParams) {
  std::weak_ptr<Instance> watch = model;
  // The global keeps the params object reachable, so its list is still held when the state closes
  // and not dropped by an earlier collection.
  eval("local p = RaycastParams.new() p:AddToFilter(model) _G.keep = p");
  // Closing the state destroys the remaining userdata, among them the kept params object and the
  // model global.
  lua::closeState(L);
  // L would otherwise still point at the closed state, so a fresh one takes its place.
  L = luaL_newstate();
  lua::markStateOpen(L);
  // This drops the fixture's own reference. From here on only a reference left behind by the
  // closed state could keep the instance alive.
  model.reset();
  EXPECT_TRUE(watch.expired());
}

TEST_F(QueryScript, EngineMadeParamsTakeThePayload) {
  QueryParams params;
  params.filterDescendantsInstances = {part};
  params.filterType = 1;
  params.collisionGroup = "Players";
  params.maxParts = 3;
  // The lambda captures by reference, so the move empties the test's own params. The two checks
  // below rely on that to tell a move from a copy.
  setGlobal("o", [&] { lua::pushOverlapParams(L, std::move(params)); });
  EXPECT_TRUE(params.filterDescendantsInstances.empty());
  EXPECT_TRUE(params.collisionGroup.empty());
  QueryParams other;
  other.ignoreWater = true;
  setGlobal("r", [&] { lua::pushRaycastParams(L, std::move(other)); });
  // Reads the fields back through the script properties. The raw filterType 1 has to come out as
  // Include, and the list entry must be the same object as the part global.
  EXPECT_EQ(eval("return typeof(o), o.CollisionGroup, o.MaxParts, rawequal(o.FilterDescendantsInstances[1], part), "
                 "o.FilterType == Enum.RaycastFilterType.Include, typeof(r), r.IgnoreWater"),
            "OverlapParams | Players | 3 | true | true | RaycastParams | true");
}

TEST_F(QueryScript, ResultMembersAndText) {
  RaycastResult hit;
  hit.instance = part;
  // Values such as 0.5 and 2.5 are exact in single precision, so they print without rounding
  // digits.
  hit.position = {0, 0.5f, -3};
  hit.normal = {0, 1, 0};
  hit.distance = 2.5f;
  hit.material = findEnum("Material")->itemByName("Plastic");
  setResult("hit", hit);
  // A default result stands for a ray that hit nothing: its instance and material read as nil, its
  // position is zero, and the text prints nil in place of a name.
  setResult("miss", RaycastResult{});
  const Case cases[] = {
      {"return tostring(hit), rawequal(hit.Instance, part), hit.Position, hit.Normal, hit.Distance, "
       "hit.Material == Enum.Material.Plastic, typeof(hit)",
       "RaycastResult{Baseplate @ 0, 0.5, -3} | true | 0, 0.5, -3 | 0, 1, 0 | 2.5 | true | RaycastResult"},
      {"return tostring(miss), miss.Instance, miss.Material", "RaycastResult{nil @ 0, 0, 0} | nil | nil"},
  };
  EXPECT_RESULTS(cases);
  EXPECT_EQ(fail("return hit.Part"), "Part is not a valid member of RaycastResult");
  // This write fails with the interpreter's own indexing error and not with the "not a valid
  // member" text, so only a part of the message is matched.
  EXPECT_THAT(fail("hit.Distance = 1"), ::testing::HasSubstr("attempt to index"));
}

}  // namespace
}  // namespace vorn::datatypes::test

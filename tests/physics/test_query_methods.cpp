// The WorldRoot query methods and GetTouchingParts as scripts see them: results, legacy
// tuples, filters, argument order and inputs that are not numbers.
#include <gtest/gtest.h>

#include <string>

#include "enums/enum_registry.h"
#include "physics/support/physics_fixture.h"

namespace vorn::physics::test {
namespace {

// Builds a small anchored scene, runs Lua snippets against its spatial queries and compares the
// text they record with the text expected. SetUp creates the parts before the world, and answer()
// clears the log, puts the Lua helpers in front of one snippet, runs it and joins what it
// recorded. Both tests are tables fed through answer(): one for results, one for argument errors.
// The cases of a table share one scene, so a snippet must not move, remove or alter a part, or
// later cases would answer differently.
class QueryMethods : public PhysicsFixture {
 public:
  void SetUp() override {
    // The base fixture goes first because part() and make() need the runtime and the Workspace it
    // sets up.
    PhysicsFixture::SetUp();
    // The coordinates in the expected strings come from these boxes. Floor is 2 high about y = 0,
    // so its top is y = 1; Block spans y 4 to 6. Wall spans x 39 to 41 and y 0 to 10, so it
    // overlaps the floor's top layer and counts as touching it.
    part("Floor", {0, 0, 0}, {100, 2, 100}, true);
    crate = make("Model", "Crate", ws);
    // Block sits in the model rather than directly in the Workspace, so a filter that names only
    // Crate has to match it through its ancestor.
    auto block = part("Block", {0, 5, 0}, {2, 2, 2}, true, crate.get());
    // Floor keeps its default material and reports Plastic, so Wood in a result shows that the
    // material came from the part that was hit.
    setProperty(*block, "Material", Value(enumItem("Material", "Wood")));
    auto ghost = part("Ghost", {20, 2, 0}, {2, 2, 2}, true);  // resting on the floor
    // Casts and overlap queries must pass this part by, while GetTouchingParts must still list it.
    // A ray straight down at x = 20 therefore reports Floor.
    setProperty(*ghost, "CanQuery", Value(false));
    part("Wall", {40, 5, 0}, {2, 10, 10}, true);
    makeWorld();
  }

  // Runs `source` after the shared helpers and answers what it recorded, one line.
  std::string answer(const std::string& source) {
    // Without this, lines recorded by earlier cases would be joined into this answer.
    log.clear();
    // The snippet is appended to the same chunk, so it can use these locals. names() sorts, which
    // keeps the expected text independent of the order a query returns parts in. down(x) runs from
    // y = 12 to y = 1 and ends exactly on the floor's top; that is no hit, so with Block ignored
    // it gives the miss tuple with the end point 0, 1, 0.
    EXPECT_EQ(lua::test::RuntimeFixture::run(std::string(lua::test::errHelper) + R"(
      local V = Vector3.new
      local function names(list)
        local n = {} for _, p in ipairs(list) do n[#n + 1] = p.Name end
        table.sort(n) return table.concat(n, ",")
      end
      local function hit(r) return r and r.Instance.Name or "nil" end
      local function down(x) return Ray.new(V(x, 12, 0), V(0, -11, 0)) end
    )" + source),
              LUA_OK)
        << source;
    std::string out;
    // A bar separates record() calls, so a snippet with two calls gives "first|second", while the
    // values of one call stay separated by spaces.
    for (const std::string& line : log) out += (out.empty() ? "" : "|") + line;
    return out;
  }

  std::shared_ptr<Instance> crate;
};

// The first case shows how the numbers arise: a ray from y = 12 meets Block's top at y = 6, hence
// distance 6. A reach of exactly 6 only ends on that face and misses, and a ray from y = 5 up to y
// = 8 starts inside Block and does not hit it on the way out.
TEST_F(QueryMethods, AnswerAsScriptsSeeThem) {
  // Overlap cases are sized to tell parts apart. The MaxParts box spans y -2 to 8 and holds both
  // Floor and Block, so a count of 1 proves the cap. A box endless along X but 1 high at y = 5
  // spans y 4.5 to 5.5: it meets Block and Wall but not Floor. Turned a quarter about Y, a box
  // endless along Z must give the same answer.
  const struct Case {
    const char* name;
    const char* source;
    const char* expected;
  } cases[] = {
      {"raycast onto the top face",
       "local r = workspace:Raycast(V(0, 12, 0), V(0, -10, 0))\n"
       "record(r.Instance.Name, r.Position, r.Normal, r.Distance, r.Material.Name)",
       "Block 0, 6, 0 0, 1, 0 6 Wood"},
      {"excluded part: nothing within reach, or the part below",
       "local p = RaycastParams.new() p.FilterDescendantsInstances = {workspace.Crate.Block}\n"
       "record(hit(workspace:Raycast(V(0, 12, 0), V(0, -10, 0), p)), hit(workspace:Raycast(V(0, 12, 0), V(0, -30, 0), p)))",
       "nil Floor"},
      {"include by the parent model",
       "local p = RaycastParams.new() p.FilterType = Enum.RaycastFilterType.Include p.FilterDescendantsInstances = {workspace.Crate}\n"
       "record(hit(workspace:Raycast(V(0, 12, 0), V(0, -30, 0), p)), hit(workspace:Raycast(V(30, 12, 0), V(0, -30, 0), p)))",
       "Block nil"},
      {"a long list, in any order, still matches by ancestor",
       "local list = {} for i = 1, 300 do list[i] = Instance.new('Folder') end table.insert(list, 150, workspace.Crate)\n"
       "local p = RaycastParams.new() p.FilterType = Enum.RaycastFilterType.Include p.FilterDescendantsInstances = list\n"
       "local q = RaycastParams.new() q.FilterDescendantsInstances = list\n"
       "record(hit(workspace:Raycast(V(0, 12, 0), V(0, -30, 0), p)), hit(workspace:Raycast(V(0, 12, 0), V(0, -30, 0), q)),\n"
       "       (workspace:FindPartOnRayWithWhitelist(Ray.new(V(0, 12, 0), V(0, -30, 0)), list)).Name)",
       "Block Floor Block"},
      {"a ray ending on the surface, or leaving the part it starts in",
       "record(hit(workspace:Raycast(V(0, 12, 0), V(0, -6, 0))), hit(workspace:Raycast(V(0, 5, 0), V(0, 3, 0))))",
       "nil nil"},
      {"whitelist of nothing: the miss tuple",
       "record(workspace:FindPartOnRayWithWhitelist(down(0)))\n"
       "record(workspace:FindPartOnRayWithWhitelist(down(0), {}))",
       "nil 0, 1, 0 0, 0, 0 Enum.Material.Air|nil 0, 1, 0 0, 0, 0 Enum.Material.Air"},
      {"ignore list skips what is not an Instance",
       "record(workspace:FindPartOnRay(Ray.new(V(0, 12, 0), V(0, -20, 0)), {workspace.Crate.Block, 5, 'x'}))",
       "Floor 0, 1, 0 0, 1, 0 Enum.Material.Plastic"},
      {"ignore list of another type ignores nothing",
       "record(workspace:FindPartOnRayWithIgnoreList(down(0), 5))\n"
       "record(workspace:findPartOnRay(down(0), workspace.Crate))",
       "Block 0, 6, 0 0, 1, 0 Enum.Material.Wood|nil 0, 1, 0 0, 0, 0 Enum.Material.Air"},
      {"spherecast of radius 0 or less",
       "record(workspace:Spherecast(V(0, 12, 0), 0, V(0, -10, 0)), workspace:Spherecast(V(0, 12, 0), -1, V(0, -10, 0)),\n"
       "       hit(workspace:Spherecast(V(0, 12, 0), 0.5, V(0, -10, 0))))",
       "nil nil Block"},
      {"blockcast leaving a wall it starts in",
       "record(workspace:Blockcast(CFrame.new(41.5, 5, 0), V(2, 2, 2), V(10, 0, 0)),\n"
       "       hit(workspace:Blockcast(CFrame.new(30, 5, 0), V(2, 2, 2), V(10, 0, 0))))",
       "nil Wall"},
      {"radius 0 inside a box, negative radius",
       "record(names(workspace:GetPartBoundsInRadius(V(0, 5, 0), 0)), #workspace:GetPartBoundsInRadius(V(0, 5, 0), -1))",
       "Block 0"},
      {"MaxParts 1", "local p = OverlapParams.new() p.MaxParts = 1\n"
                     "record(#workspace:GetPartBoundsInBox(CFrame.new(0, 3, 0), V(10, 10, 10), p))",
       "1"},
      {"neither Terrain nor a part that is not queryable",
       "record(names(workspace:GetPartBoundsInBox(CFrame.new(), V(500, 500, 500))), hit(workspace:Raycast(V(20, 12, 0), V(0, -20, 0))))",
       "Block,Floor,Wall Floor"},
      {"touching ignores CanQuery", "record(names(workspace.Floor:GetTouchingParts()))", "Ghost,Wall"},
      {"the Raycast function on a part asks the same world",
       "record(hit(workspace.Raycast(workspace.Floor, V(0, 12, 0), V(0, -10, 0))))", "Block"},
      {"non-finite origins, directions, sizes and radii",
       "local nan, inf = 0 / 0, math.huge\n"
       "record(workspace:Raycast(V(nan, 12, 0), V(0, -10, 0)), workspace:Raycast(V(0, 12, 0), V(0, -inf, 0)),\n"
       "       workspace:Blockcast(CFrame.new(0, 12, 0), V(1, nan, 1), V(0, -10, 0)),\n"
       "       workspace:Spherecast(V(0, 12, 0), inf, V(0, -10, 0)), workspace:Spherecast(V(0, 12, 0), nan, V(0, -10, 0)),\n"
       "       workspace:Shapecast(workspace.Crate.Block, V(0, nan, 0)),\n"
       "       #workspace:GetPartBoundsInBox(CFrame.new(0, nan, 0), V(1, 1, 1)),\n"
       "       #workspace:GetPartBoundsInBox(CFrame.new(0, 5, 0), V(1, nan, 1)),\n"
       "       #workspace:GetPartBoundsInRadius(V(0, 5, 0), nan), #workspace:GetPartBoundsInRadius(V(nan, 5, 0), 1))",
       "nil nil nil nil nil nil 0 0 0 0"},
      {"infinite sizes and radii reach every part they may",
       "local inf = math.huge\n"
       "record(names(workspace:GetPartBoundsInRadius(V(0, 5, 0), inf)), names(workspace:GetPartBoundsInRadius(V(1e6, 0, 0), inf)),\n"
       "       names(workspace:GetPartBoundsInBox(CFrame.new(0, 5, 0), V(inf, inf, inf))),\n"
       "       names(workspace:GetPartBoundsInBox(CFrame.new(0, 5, 0), V(inf, 1, 1))),\n"
       "       names(workspace:GetPartBoundsInBox(CFrame.new(0, 5, 0) * CFrame.Angles(0, math.rad(90), 0), V(1, 1, inf))),\n"
       "       #workspace:GetPartBoundsInRadius(V(0, 5, 0), -inf))",
       "Block,Floor,Wall Block,Floor,Wall Block,Floor,Wall Block,Wall Block,Wall 0"},
  };
  // A mismatch does not stop the loop, and the case name is what tells the failing rows apart.
  for (const Case& c : cases) EXPECT_EQ(answer(c.source), c.expected) << c.name;
}

// Params first, then from the last argument down; no query runs when one is bad.
TEST_F(QueryMethods, ReportTheFirstBadArgumentInReadingOrder) {
  // Argument numbers count the object before the colon as #1, so in workspace:Blockcast(1, V(), 2)
  // the CFrame is #2 and the direction #4. Rows with several bad arguments pin the order: there
  // both #2 and #4 are wrong, and #4 is named.
  const struct Case {
    const char* source;
    const char* expected;
  } cases[] = {
      {"workspace:Blockcast(1, V(), 2)", "invalid argument #4 to 'Blockcast' (Vector3 expected, got number)"},
      {"workspace:Blockcast(1, 2, V())", "invalid argument #3 to 'Blockcast' (Vector3 expected, got number)"},
      {"workspace:Blockcast(1, V(), V())", "invalid argument #2 to 'Blockcast' (CFrame expected, got number)"},
      {"workspace:Spherecast(1, 'r', 2, 3)", "invalid argument #5 to 'Spherecast' (RaycastParams expected, got number)"},
      {"workspace:Spherecast(V(), 'r', V())", "invalid argument #3 to 'Spherecast' (number expected, got string)"},
      {"workspace:GetPartBoundsInBox(CFrame.new(), V(), RaycastParams.new())",
       "invalid argument #4 to 'GetPartBoundsInBox' (OverlapParams expected, got RaycastParams)"},
      {"workspace:GetPartBoundsInRadius(V(), nil)",
       "invalid argument #3 to 'GetPartBoundsInRadius' (number expected, got nil)"},
      {"workspace:Shapecast(workspace.Crate, V())", "invalid argument #2 to 'Shapecast' (unexpected class)"},
      {"workspace:GetPartsInPart(5)", "invalid argument #2 to 'GetPartsInPart' (Instance expected, got number)"},
      {"workspace:FindPartOnRay(V(), 5)", "invalid argument #2 to 'FindPartOnRay' (Ray expected, got Vector3)"},
      {"workspace.Raycast(5, V(), V())", "invalid argument #1 to 'Raycast' (Instance expected, got number)"},
      {"workspace.Floor.GetTouchingParts(workspace.Crate)",
       "invalid argument #1 to 'GetTouchingParts' (unexpected class)"},
  };
  for (const Case& c : cases) {
    // The call is wrapped in a function so that err can run it and hand its error text to
    // record(); the message then comes back through answer() like any other result.
    EXPECT_EQ(answer(std::string("record(err(function() ") + c.source + " end))"), c.expected) << c.source;
  }
}

}  // namespace
}  // namespace vorn::physics::test

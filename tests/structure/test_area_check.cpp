#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "structure/area_check.h"

namespace vorn::structure {
namespace {

AreaGraph smallGraph(std::vector<Edge> edges) {
  AreaGraph g;
  g.layers = {{"net"}, {"world", "gui"}, {"lua"}, {"object", "render"}};
  g.forbidden = {{"world", "render"}};
  g.folders = {{"net", "net"}, {"world", "world"}, {"gui", "gui"}, {"lua", "lua"},
               {"object", "object"}, {"render", "render"}, {"lua_bind", "lua/bind"}};
  g.layers.push_back({"lua_bind"});
  g.edges = std::move(edges);
  return g;
}

TEST(AreaCheck, FindsEveryKindOfBadEdge) {
  const struct {
    const char* name;
    std::vector<Edge> edges;
    std::vector<std::string> problems;
  } rows[] = {
      {"downward and sideways are fine",
       {{"net", "world", "a"}, {"world", "lua", "b"}, {"world", "gui", "c"},
        {"lua", "object", "d"}},
       {}},
      {"upward",
       {{"lua", "world", "engine/lua/runtime.cpp:9"}},
       {"upward dependency lua -> world (engine/lua/runtime.cpp:9)"}},
      {"ruled out although downward",
       {{"world", "render", "DEPS of vorn_world"}},
       {"forbidden dependency world -> render (DEPS of vorn_world)"}},
      {"sideways cycle",
       {{"world", "gui", "a"}, {"gui", "world", "b"}},
       {"dependency cycle gui -> world -> gui"}},
  };
  for (const auto& row : rows) {
    AreaGraph g = smallGraph(row.edges);
    g.folders.erase("lua_bind");
    g.layers.pop_back();
    EXPECT_EQ(check(g), row.problems) << row.name;
  }
}

TEST(AreaCheck, AnAreaOutsideTheOrderIsReported) {
  AreaGraph g = smallGraph({});
  g.layers.pop_back();
  EXPECT_EQ(check(g),
            std::vector<std::string>{"area lua_bind (engine/lua/bind) has no place in the order"});
}

TEST(AreaCheck, PathsBelongToTheLongestFolder) {
  const AreaGraph g = smallGraph({});
  EXPECT_EQ(areaOf(g, "lua/bridge.h"), "lua");
  EXPECT_EQ(areaOf(g, "lua/bind/cframe.cpp"), "lua_bind");
  EXPECT_EQ(areaOf(g, "luax/file.h"), "");
  EXPECT_EQ(areaOf(g, "gl/gl.h"), "");
}

}  // namespace
}  // namespace vorn::structure

/*
 * Tests the rules on which parts of the engine may use which. Hand-built graphs go to `check`,
 * whose list of problems must match in full, and to `areaOf`, which maps a path to an area. The
 * last test comes from the other side: it writes a small source tree, lets `scanIncludes` add
 * edges to a graph, and compares those edges as text.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "structure/area_check.h"
#include "support/temp_folder.h"

namespace vorn::structure {
namespace {

AreaGraph smallGraph(std::vector<Edge> edges) {
  AreaGraph g;
  // Layers run from the top down: world -> lua passes, lua -> world is upward. Areas sharing a
  // layer, such as world and gui, may use each other unless that closes a cycle.
  g.layers = {{"net"}, {"world", "gui"}, {"lua"}, {"object", "render"}};
  g.forbidden = {{"world", "render"}};
  g.folders = {{"net", "net"}, {"world", "world"}, {"gui", "gui"}, {"lua", "lua"},
               {"object", "object"}, {"render", "render"}, {"lua_bind", "lua/bind"}};
  // Added last so that a test can take this layer away with `pop_back` and leave the folder entry.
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
    // Folder and layer go together: the folder alone would add a problem to each row, as the next
    // test shows.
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
  // Sharing the first letters is not enough: `lua` has to match a whole folder name.
  EXPECT_EQ(areaOf(g, "luax/file.h"), "");
  EXPECT_EQ(areaOf(g, "gl/gl.h"), "");
}

// Every way a source file can reach another area is seen: a quoted or angled include from
// engine/, a relative one, the VM's headers, and a use of the VM's interface with no include.
TEST(AreaCheck, IncludesOfEveryFormAndVmUsesAreEdges) {
  namespace fs = std::filesystem;
  const test::TempFolder tree("area_check_tree_");
  const fs::path& root = tree.path();
  const auto write = [&](const std::string& path, const std::string& text) {
    fs::create_directories((root / path).parent_path());
    std::ofstream(root / path) << text;
  };
  // The included net header is not in the tree, so the edge must come from the include's text; the
  // vector header lies in no listed area and gives none.
  write("render/quoted.cpp", "#include \"net/client.h\"\n#include <vector>\n");
  write("render/angled.cpp", "#include <lua/runtime.h>\n");
  write("render/relative.cpp", "#include \"local.h\"\n  # include \"../gui/layout.h\"\n");
  write("render/local.h", "");
  write("gui/layout.h", "");
  write("render/vm_header.cpp", "#include <lauxlib.h>\n");
  // Both functions use lua_State, but one edge is expected, at the first use.
  write("render/vm_use.cpp", "// lua_State in a comment is no use\nvoid f(lua_State* L);\n"
                             "void g(lua_State* L);\n");
  write("vuvu/core.cpp", "#include <lua.h>\nlua_State* s;\n");
  AreaGraph g;
  g.folders = {{"render", "render"}, {"net", "net"}, {"lua", "lua"}, {"gui", "gui"},
               {"vuvu", "vuvu"}};
  scanIncludes(root.string(), g);
  std::vector<std::string> seen;
  for (const Edge& e : g.edges) seen.push_back(e.from + " -> " + e.to + " (" + e.where + ")");
  // Edges are expected by file name, not in the order of writing: angled.cpp was written second
  // and comes first.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "render -> lua (engine/render/angled.cpp:1 #include <lua/runtime.h>)",
                      "render -> net (engine/render/quoted.cpp:1 #include \"net/client.h\")",
                      "render -> gui (engine/render/relative.cpp:2 #include \"../gui/layout.h\")",
                      "render -> vuvu (engine/render/vm_header.cpp:1 #include <lauxlib.h>)",
                      "render -> vuvu (engine/render/vm_use.cpp:2 uses lua_State)",
                  }));
}

}  // namespace
}  // namespace vorn::structure

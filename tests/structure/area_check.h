// Checks the engine's areas against their declared order: no area may use one above it, a
// few pairs are ruled out outright, and the areas form no cycle.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vorn::structure {

/// One use of an area by another, with where it was found.
struct Edge {
  std::string from;
  std::string to;
  std::string where;  ///< "engine/lua/runtime.cpp:9" or "DEPS of vorn_lua"
};

/// The declared order and what the tree actually does.
struct AreaGraph {
  std::vector<std::vector<std::string>> layers;           ///< top layer first
  std::set<std::pair<std::string, std::string>> forbidden;  ///< (from, to) never allowed
  std::map<std::string, std::string> folders;             ///< area -> folder below engine/
  std::vector<Edge> edges;
};

/// Reads the graph file written at configure time (lines "layer a b", "forbid a b",
/// "area name folder dep..."); false with `error` set when it cannot be read.
bool readGraphFile(const std::string& path, AreaGraph& graph, std::string& error);

/// The area a path below engine/ belongs to (longest folder prefix), or "".
std::string areaOf(const AreaGraph& graph, const std::string& path);

/// The path below engine/ that `#include "name"` in the file `includer` (below engine/) reads:
/// beside the includer when such a file exists there, else from engine/.
std::string includedPath(const std::string& engineDir, const std::string& includer,
                         const std::string& name);

/// Adds an edge for every include of the sources below `engineDir` that reaches another
/// area: `#include "area/..."`, `#include <area/...>`, a relative `"../area/..."`, and the
/// VM's own headers; and one edge to the VM layer for a file that uses its interface
/// (lua_State, lua_*, luaL_*) without including it.
void scanIncludes(const std::string& engineDir, AreaGraph& graph);

/// Every problem, one line each: an area missing from the order, an upward or forbidden
/// edge, or a cycle. Empty when the graph is sound.
std::vector<std::string> check(const AreaGraph& graph);

}  // namespace vorn::structure

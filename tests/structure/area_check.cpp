/*
 * Builds a graph of which engine area uses which and reports each place that breaks the declared
 * order. The graph file has to be read first, because the source scan finds the area of a file
 * through the folders it lists. The scan then appends its edges to those from the DEPS entries,
 * and the check treats both alike. Edges are not merged, so a bad dependency is reported once for
 * each place it occurs, while cycles are searched on the merged graph.
 */
#include "structure/area_check.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

namespace vorn::structure {

namespace fs = std::filesystem;

// Adds to whatever the graph already holds and stops at the first bad line, leaving the earlier
// ones in place.
bool readGraphFile(const std::string& path, AreaGraph& graph, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind;
    if (!(words >> kind)) continue;
    std::vector<std::string> rest;
    for (std::string w; words >> w;) rest.push_back(w);
    if (kind == "layer") {
      // A layer's rank is its position among the layer lines, so their order in the file matters.
      graph.layers.push_back(rest);
    } else if (kind == "forbid" && rest.size() == 2) {
      graph.forbidden.insert({rest[0], rest[1]});
    } else if (kind == "area" && rest.size() >= 2) {
      graph.folders[rest[0]] = rest[1];
      for (std::size_t i = 2; i < rest.size(); ++i) {
        std::string dep = rest[i];
        if (dep.rfind("vorn_", 0) != 0) continue;  // a system library
        graph.edges.push_back({rest[0], dep.substr(5), "DEPS of vorn_" + rest[0]});
      }
    } else {
      error = "bad line in " + path + ": " + line;
      return false;
    }
  }
  return true;
}

std::string areaOf(const AreaGraph& graph, const std::string& path) {
  std::string best;
  std::size_t bestLength = 0;
  for (const auto& [area, folder] : graph.folders) {
    // The slash test keeps folder "lua" from claiming "luau/x.h", and the size test before it
    // keeps that index in range. With folders "lua" and "lua/support", the path "lua/support/x.h"
    // matches both and the longer one wins.
    if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
        path[folder.size()] == '/' && folder.size() > bestLength) {
      best = area;
      bestLength = folder.size();
    }
  }
  return best;
}

namespace {

// The script VM's own headers: only the VM layer may include them, every other area goes
// through it, so an area that names them uses the VM.
bool isVmHeader(const std::string& name) {
  return name == "lua.h" || name == "lauxlib.h" || name == "lualib.h" || name == "luajit.h" ||
         name == "lua.hpp" || name.rfind("luajit-2.1/", 0) == 0;
}

}  // namespace

std::string includedPath(const std::string& engineDir, const std::string& includer,
                         const std::string& name) {
  // A quoted name is looked for beside the file first, as the compiler does; a name that
  // climbs out with ../ still lands in some area's folder.
  const fs::path beside = (fs::path(includer).parent_path() / name).lexically_normal();
  // A name without a slash is not looked up beside the file: it comes back bare, and areaOf finds
  // no folder in it. For "../object/a.h" included from "lua/b.cpp", the joined path normalises to
  // "object/a.h".
  if (name.find('/') != std::string::npos && fs::exists(fs::path(engineDir) / beside)) {
    return beside.generic_string();
  }
  return fs::path(name).lexically_normal().generic_string();
}

void scanIncludes(const std::string& engineDir, AreaGraph& graph) {
  static const std::regex include(R"(^\s*#\s*include\s*([<"])([^">]+)[">])");
  static const std::regex vmUse(R"(\b(lua_State|luaL?_[A-Za-z]+)\b)");
  const bool hasVm = graph.folders.count("vuvu") != 0;
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(engineDir)) {
    const std::string ext = entry.path().extension().string();
    if (entry.is_regular_file() && (ext == ".h" || ext == ".cpp" || ext == ".inl")) {
      files.push_back(entry.path());
    }
  }
  // Directory iteration has no fixed order; sorting keeps the edges, and so the reports, the same
  // from run to run.
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    const std::string relative = fs::relative(file, engineDir).generic_string();
    const std::string from = areaOf(graph, relative);
    if (from.empty()) continue;
    std::ifstream in(file);
    std::string line;
    // Starting at true switches the interface search off, either because no VM area is declared or
    // because the file belongs to it.
    bool vmSeen = !hasVm || from == "vuvu";
    for (int number = 1; std::getline(in, line); ++number) {
      const std::string where = "engine/" + relative + ":" + std::to_string(number);
      std::smatch m;
      // The regular expressions are slow in the sanitizer build: look at likely lines only.
      const bool directive = line.find('#') != std::string::npos;
      if (directive && std::regex_search(line, m, include)) {
        const std::string name = m[2].str();
        const bool quoted = m[1].str() == "\"";
        std::string to = areaOf(graph, quoted ? includedPath(engineDir, relative, name) : name);
        // Reached only when no area's folder matches, so a path that lies inside an area keeps
        // that area.
        if (to.empty() && hasVm && isVmHeader(name)) to = "vuvu";
        if (!to.empty() && to != from) {
          if (to == "vuvu") vmSeen = true;
          graph.edges.push_back({from, to, where + " #include " + m[1].str() + name +
                                               (quoted ? "\"" : ">")});
        }
        // Only includes skip the search below; another directive, such as a #define that names
        // lua_State, still goes through it.
        continue;
      }
      // One use of the VM's interface per file is enough to place it.
      if (!vmSeen && line.find("lua") != std::string::npos && std::regex_search(line, m, vmUse)) {
        // A match that starts after // on its line is only mentioned in a comment, so it is not
        // counted and the search goes on.
        const std::size_t comment = line.find("//");
        if (comment == std::string::npos || comment > static_cast<std::size_t>(m.position(0))) {
          graph.edges.push_back({from, "vuvu", where + " uses " + m[1].str()});
          vmSeen = true;
        }
      }
    }
  }
}

std::vector<std::string> check(const AreaGraph& graph) {
  std::vector<std::string> problems;
  std::map<std::string, int> layerOf;
  for (std::size_t i = 0; i < graph.layers.size(); ++i) {
    // Rank 0 is the top layer, so a smaller number means higher up.
    for (const std::string& area : graph.layers[i]) layerOf[area] = static_cast<int>(i);
  }
  for (const auto& [area, folder] : graph.folders) {
    if (!layerOf.count(area)) {
      problems.push_back("area " + area + " (engine/" + folder + ") has no place in the order");
    }
  }
  std::map<std::string, std::set<std::string>> next;
  for (const Edge& e : graph.edges) {
    next[e.from].insert(e.to);
    auto from = layerOf.find(e.from);
    auto to = layerOf.find(e.to);
    // Tested first, so a pair that is both forbidden and upward is reported once per edge. With
    // app at rank 0 and core at rank 1, core -> app is upward because 0 < 1; two areas of the same
    // rank may use each other as far as this test goes.
    if (graph.forbidden.count({e.from, e.to})) {
      problems.push_back("forbidden dependency " + e.from + " -> " + e.to + " (" + e.where + ")");
    } else if (from != layerOf.end() && to != layerOf.end() && to->second < from->second) {
      problems.push_back("upward dependency " + e.from + " -> " + e.to + " (" + e.where + ")");
    }
  }
  // Cycles: depth-first search; each back edge names the loop it closes.
  std::map<std::string, int> state;  // 0 unseen, 1 on the path, 2 done
  std::vector<std::string> path;
  std::function<void(const std::string&)> visit = [&](const std::string& area) {
    state[area] = 1;
    path.push_back(area);
    // next[area] may insert an empty entry during the recursion; std::map keeps references and
    // iterators valid then, so the outer loops can carry on.
    for (const std::string& to : next[area]) {
      if (state[to] == 1) {
        std::string loop;
        auto start = std::find(path.begin(), path.end(), to);
        // The loop starts where the target sits on the path: with a, b, c on it and an edge from c
        // to b, the text is "b -> c -> b".
        for (auto it = start; it != path.end(); ++it) loop += *it + " -> ";
        problems.push_back("dependency cycle " + loop + to);
      } else if (state[to] == 0) {
        visit(to);
      }
    }
    path.pop_back();
    // A finished area is not entered again, so its outgoing edges are followed only once.
    state[area] = 2;
  };
  std::set<std::string> areas;
  // An area that uses nothing cannot be part of a cycle, so only the sources of edges serve as
  // starting points.
  for (const Edge& e : graph.edges) areas.insert(e.from);
  for (const std::string& area : areas) {
    if (state[area] == 0) visit(area);
  }
  return problems;
}

}  // namespace vorn::structure

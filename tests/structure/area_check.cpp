#include "structure/area_check.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

namespace vorn::structure {

namespace fs = std::filesystem;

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
    if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
        path[folder.size()] == '/' && folder.size() > bestLength) {
      best = area;
      bestLength = folder.size();
    }
  }
  return best;
}

void scanIncludes(const std::string& engineDir, AreaGraph& graph) {
  static const std::regex include(R"(^\s*#\s*include\s*"([^"]+)\")");
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(engineDir)) {
    const std::string ext = entry.path().extension().string();
    if (entry.is_regular_file() && (ext == ".h" || ext == ".cpp" || ext == ".inl")) {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    const std::string relative = fs::relative(file, engineDir).generic_string();
    const std::string from = areaOf(graph, relative);
    if (from.empty()) continue;
    std::ifstream in(file);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      std::smatch m;
      if (!std::regex_search(line, m, include)) continue;
      const std::string to = areaOf(graph, m[1].str());
      if (to.empty() || to == from) continue;
      graph.edges.push_back({from, to, "engine/" + relative + ":" + std::to_string(number) +
                                           " #include \"" + m[1].str() + "\""});
    }
  }
}

std::vector<std::string> check(const AreaGraph& graph) {
  std::vector<std::string> problems;
  std::map<std::string, int> layerOf;
  for (std::size_t i = 0; i < graph.layers.size(); ++i) {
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
    for (const std::string& to : next[area]) {
      if (state[to] == 1) {
        std::string loop;
        auto start = std::find(path.begin(), path.end(), to);
        for (auto it = start; it != path.end(); ++it) loop += *it + " -> ";
        problems.push_back("dependency cycle " + loop + to);
      } else if (state[to] == 0) {
        visit(to);
      }
    }
    path.pop_back();
    state[area] = 2;
  };
  std::set<std::string> areas;
  for (const Edge& e : graph.edges) areas.insert(e.from);
  for (const std::string& area : areas) {
    if (state[area] == 0) visit(area);
  }
  return problems;
}

}  // namespace vorn::structure

// check_areas GRAPH ENGINE_DIR: prints every dependency that breaks the engine's area order
// and exits 1, or exits 0 when there is none.
#include <cstdio>
#include <string>

#include "structure/area_check.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s GRAPH ENGINE_DIR\n", argv[0]);
    return 2;
  }
  vorn::structure::AreaGraph graph;
  std::string error;
  if (!vorn::structure::readGraphFile(argv[1], graph, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  vorn::structure::scanIncludes(argv[2], graph);
  const auto problems = vorn::structure::check(graph);
  for (const std::string& line : problems) std::fprintf(stderr, "%s\n", line.c_str());
  if (!problems.empty()) return 1;
  std::printf("%zu areas, %zu uses, in order\n", graph.folders.size(), graph.edges.size());
  return 0;
}

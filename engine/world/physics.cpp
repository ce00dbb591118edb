/*
 * Keeps the direct-move depth and a replaceable list of simulated root parts, held weakly so that
 * the list keeps no part alive; stepping and subtree rebuilds do nothing here.
 */
#include "world/physics.h"

#include <utility>

#include "world/base_part.h"

namespace vorn::physics {
namespace {

int directMoves = 0;

std::vector<std::weak_ptr<BasePart>>& standIn() {
  static std::vector<std::weak_ptr<BasePart>> parts;
  return parts;
}

}  // namespace

void stepWorld(double) {}

void beginDirectMoves() noexcept { ++directMoves; }

void endDirectMoves() noexcept {
  // An end without a matching begin leaves the depth at zero.
  if (directMoves > 0) --directMoves;
}

int directMoveDepth() noexcept { return directMoves; }

void rebuildSubtree(Instance&) {}

std::vector<BasePart*> simulatedRootParts() {
  std::vector<BasePart*> parts;
  parts.reserve(standIn().size());
  for (const auto& weak : standIn()) {
    if (auto part = weak.lock()) parts.push_back(part.get());
  }
  return parts;
}

void setSimulatedRootParts(std::vector<std::weak_ptr<BasePart>> parts) {
  standIn() = std::move(parts);
}

}  // namespace vorn::physics

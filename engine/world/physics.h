// The physics calls the network client makes. The rigid-body world is not built yet: these
// keep the direct-move counter and answer as a client without a world does.
#pragma once

#include <memory>
#include <vector>

namespace vorn {
class BasePart;
class Instance;
}  // namespace vorn

namespace vorn::physics {

/// One world step of dt seconds; nothing while there is no world.
void stepWorld(double dt);
/// Raises the direct-move counter: moved parts do not carry their jointed parts along.
void beginDirectMoves() noexcept;
/// Lowers the direct-move counter.
void endDirectMoves() noexcept;
/// The direct-move counter.
int directMoveDepth() noexcept;
/// Queues the parts under `root` for a body rebuild; nothing while there is no world.
void rebuildSubtree(Instance& root);
/// Root parts of the dynamic bodies, in body order; empty while there is no world.
std::vector<BasePart*> simulatedRootParts();
/// Stands in for the world's dynamic bodies until the world exists (held weakly).
void setSimulatedRootParts(std::vector<std::weak_ptr<BasePart>> parts);

}  // namespace vorn::physics

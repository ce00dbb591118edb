// Which parts a frame draws and in what order, as PartInstance records: opaque parts grouped
// by shape, then transparent parts from the farthest to the nearest.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "object/instance.h"
#include "object/math.h"
#include "render/frame_values.h"
#include "render/gpu_records.h"
#include "render/mesh.h"

namespace vorn {
class BasePart;
class Instance;
struct ClassDescriptor;
}  // namespace vorn

namespace vorn::render {

/// Mesh index of the part's shape name: Wedge, CornerWedge, Ball and Cylinder by exact
/// name, anything else a Block.
int32_t partShapeIndex(const BasePart& part);

/// The record of one part: rotation rows with the position in w, the drawn size (a Ball
/// takes its smallest side on every axis, a Cylinder its smaller cross side; each side at
/// least 0.001) and the colour with opacity 1 - Transparency.
PartInstance partInstance(const BasePart& part, int32_t shape);

/// A box in world axes: centre and half extents.
struct WorldBox {
  Vector3 centre;
  Vector3 half;
};

/// The box in world axes around a part's drawn record: the rotated box of its drawn size.
WorldBox recordBounds(const PartInstance& record) noexcept;

/// The space a camera sees, as planes that keep what lies on their positive side: the four
/// sides of the projection and the near plane. Depth is clamped rather than clipped, so
/// what lies between the camera and the projection's 0.1 plane is still drawn: the near
/// plane is the camera's own. The reversed projection has no far plane.
class ViewVolume {
 public:
  /// A volume that holds everything.
  ViewVolume() = default;
  /// The volume of a frame's view-projection rows.
  explicit ViewVolume(const CameraBlock& camera) noexcept;

  /// Whether the box lies wholly outside one plane (by more than rounding, so a box that
  /// touches the volume is kept); a box with a non-finite value is never outside.
  bool excludes(const WorldBox& box) const noexcept;
  /// Whether the box lies wholly inside every plane.
  bool contains(const WorldBox& box) const noexcept;

 private:
  std::array<std::array<float, 4>, 5> planes_{};  // unit normal, offset
  int count_ = 0;
};

/// The parts of one frame. Every part of the Workspace has a slot that it keeps while it
/// stays there, with its record and bounds, and a frame is the list of slots it draws
/// (order()) and their records in that order (instances()). Between frames a frame walks nothing:
/// it takes up the instances that moved in the tree (TreeMoveLog: the work is in the size of
/// what moved) and the parts that reported a change (PartChangeLog), re-reads the parts
/// physics may move (not anchored), and culls the rest by cells of parts that stayed put (a
/// cell outside the view costs one test for all its parts). The lists keep their storage,
/// so a steady scene allocates nothing per frame.
class FrameParts {
 public:
  /// Refills the frame with the parts of the Workspace that the view does not exclude.
  /// Parts with a Transparency of 1 or more (or NaN), Terrain and parts whose CFrame is not
  /// finite are not drawn. A first Workspace (another one, or more changes than the logs
  /// keep) is walked depth first in child order, each instance before its descendants, and
  /// slots follow that order; parts that arrive later take free slots.
  void collect(const Instance* workspace, const Vector3& cameraPosition,
               const ViewVolume& view = ViewVolume());

  /// The records of order(), in that order.
  const std::vector<PartInstance>& instances() const noexcept { return instances_; }
  /// The slots this frame draws: the opaque ones by shape in shape order (slot order within
  /// a shape), then the transparent ones farthest first.
  const std::vector<uint32_t>& order() const noexcept { return order_; }
  /// Opaque slots of each shape at the start of order().
  const std::array<uint32_t, partShapeCount>& shapeCounts() const noexcept { return shapeCounts_; }
  /// Shape of each transparent slot, in drawing order.
  const std::vector<int32_t>& transparentShapes() const noexcept { return transparentShapes_; }
  /// The part in `slot` (null when free); valid during the frame that gathered it.
  const BasePart* part(uint32_t slot) const noexcept { return entries_[slot].part; }
  /// Parts under the Workspace, drawn or not.
  std::size_t knownParts() const noexcept { return entries_.size() - free_.size(); }
  /// Walks of the Workspace so far.
  uint64_t walks() const noexcept { return walks_; }

 private:
  // What a class means to the walk, worked out once per class (classes live for good).
  enum class ClassRole : uint8_t { Other, Part, Terrain };
  enum class Pass : uint8_t { Hidden, Opaque, Transparent };

  // One slot: a part of the Workspace, or free (no part, hidden).
  struct Entry {
    BasePart* part = nullptr;
    WorldBox box;
    int32_t shape = BlockShape;
    Pass pass = Pass::Hidden;
    bool moves = false;      // re-read every frame: physics may move it without a report
    bool loose = false;      // in loose_: tested on its own, not through its cell
    bool boundless = false;  // bounds not finite: never culled
  };
  // Up to 32 parts that stayed put since the walk, consecutive in walk order; or, in
  // groups_, up to 32 consecutive cells.
  struct Cell {
    WorldBox box;
    uint32_t first = 0;  // into cellMembers_, or into cells_ for a group
    uint32_t count = 0;
  };
  // One event of the tree log, by instance and then by age.
  struct Move {
    const Instance* instance;
    uint64_t index;
    TreeMoveLog::Kind kind;
  };

  void walk(const Instance& root);
  void buildCells();
  void index();
  bool takeUpMoves();
  void place(BasePart& part);
  void vacate(const Instance* instance);
  void takeUpChanges();
  void refresh(uint32_t slot, bool reshape);
  void makeLoose(uint32_t slot);
  void cull(const ViewVolume& view);
  ClassRole roleOf(const ClassDescriptor* cls);

  std::array<uint32_t, partShapeCount> shapeCounts_{};
  std::vector<int32_t> transparentShapes_;
  // An explicit stack instead of recursion: a deep tree cannot exhaust the call stack.
  std::vector<std::pair<const Instance*, std::size_t>> stack_;
  std::vector<std::pair<const ClassDescriptor*, ClassRole>> roles_;

  // Kept from frame to frame.
  const Instance* walked_ = nullptr;  // the Workspace of the last walk
  uint64_t movesSeen_ = 0;            // treeMoveLog().count taken up so far
  uint64_t changesSeen_ = 0;          // partChangeLog().count taken up so far
  uint64_t walks_ = 0;
  std::vector<Entry> entries_;        // by slot
  std::vector<PartInstance> records_;  // by slot
  std::vector<uint32_t> free_;        // free slots
  std::unordered_map<const Instance*, uint32_t> slotOf_;  // built when first needed
  bool indexed_ = false;
  std::vector<Cell> cells_;
  std::vector<Cell> groups_;
  std::vector<uint32_t> cellMembers_;
  std::vector<uint32_t> loose_;  // slots tested one by one, each once
  // Per frame.
  std::vector<Move> moves_;
  std::vector<uint64_t> visible_;  // one bit per slot
  std::array<std::vector<uint32_t>, partShapeCount> opaqueSlots_;
  std::vector<uint32_t> transparentSlots_;
  std::vector<uint32_t> order_;
  std::vector<PartInstance> instances_;
};

}  // namespace vorn::render

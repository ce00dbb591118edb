// Which parts a frame draws and in what order, as PartInstance records: opaque parts grouped
// by shape, then transparent parts from the farthest to the nearest.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "object/math.h"
#include "render/gpu_records.h"
#include "render/mesh.h"

namespace vorn {
class BasePart;
class Instance;
struct ClassDescriptor;
}  // namespace vorn

namespace vorn::render {

/// One transparent part of a frame.
struct TransparentPart {
  BasePart* part = nullptr;  ///< valid during the frame that gathered it
  int32_t shape = BlockShape;
};

/// Mesh index of the part's shape name: Wedge, CornerWedge, Ball and Cylinder by exact
/// name, anything else a Block.
int32_t partShapeIndex(const BasePart& part);

/// Whether `a` lies farther from `camera` than `b` (single-precision lengths).
bool fartherFromCamera(const Vector3& camera, const TransparentPart& a, const TransparentPart& b);

/// The record of one part: rotation rows with the position in w, the drawn size (a Ball
/// takes its smallest side on every axis, a Cylinder its smaller cross side; each side at
/// least 0.001) and the colour with opacity 1 - Transparency.
PartInstance partInstance(const BasePart& part, int32_t shape);

/// The parts of one frame. The lists keep their storage, so a steady scene allocates
/// nothing per frame; their pointers are valid only during the frame that filled them.
class FrameParts {
 public:
  /// Walks the Workspace depth first in child order (each instance before its
  /// descendants) and refills every list. Parts with a Transparency of 1 or more (or NaN),
  /// Terrain and parts whose CFrame is not finite are not drawn.
  void collect(const Instance* workspace, const Vector3& cameraPosition);

  /// Opaque records by shape in shape order, then the transparent ones farthest first.
  const std::vector<PartInstance>& instances() const noexcept { return instances_; }
  /// Opaque records of each shape.
  const std::array<uint32_t, partShapeCount>& shapeCounts() const noexcept { return shapeCounts_; }
  /// Shape of each transparent record, in drawing order.
  const std::vector<int32_t>& transparentShapes() const noexcept { return transparentShapes_; }
  /// This frame's opaque parts of one shape, in walk order.
  const std::vector<BasePart*>& opaqueParts(int32_t shape) const { return opaqueParts_[shape]; }
  /// This frame's transparent parts, farthest first.
  const std::vector<TransparentPart>& transparentParts() const noexcept { return transparentParts_; }

 private:
  // What a class means to the walk, worked out once per class (classes live for good).
  enum class ClassRole : uint8_t { Other, Part, Terrain };

  void gather(const Instance& root);
  ClassRole roleOf(const ClassDescriptor* cls);

  std::array<std::vector<BasePart*>, partShapeCount> opaqueParts_;
  std::vector<TransparentPart> transparentParts_;
  std::vector<PartInstance> instances_;
  std::array<uint32_t, partShapeCount> shapeCounts_{};
  std::vector<int32_t> transparentShapes_;
  // An explicit stack instead of recursion: a deep tree cannot exhaust the call stack.
  std::vector<std::pair<const Instance*, std::size_t>> stack_;
  std::vector<std::pair<const ClassDescriptor*, ClassRole>> roles_;
};

}  // namespace vorn::render

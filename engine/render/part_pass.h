// The GPU side of drawing parts: the part program and its two pipelines, the unit meshes
// uploaded once, and the per-frame instance buffer.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "render/gpu_records.h"
#include "render/mesh.h"
#include "render/pipelines.h"
#include "render/stream_buffer.h"

namespace vorn::render {

/// Draws PartInstance records as instances of the five unit meshes. Needs a current
/// context configured by configureContext.
class PartPass {
 public:
  PartPass() = default;
  ~PartPass();
  PartPass(const PartPass&) = delete;
  PartPass& operator=(const PartPass&) = delete;

  /// Builds the program, both pipelines and the mesh buffers; false with a text in
  /// `error` (the compiler's log for a program, the GL error otherwise).
  bool create(std::string& error);
  /// Copies the frame's records into the next instance buffer, which grows to the larger
  /// of the need and twice its size and never shrinks. The first `opaqueBlocks` records
  /// are opaque blocks: they are split into runs, each drawn with only the faces that its
  /// blocks may show to `eye` (blockFacesSeen), so that faces turned away from it mostly
  /// never reach the driver. Nothing happens without records; records and an eye equal to
  /// the last upload's are drawn from where they already are.
  void upload(std::span<const PartInstance> instances, uint32_t opaqueBlocks,
              const Vector3& eye);
  /// Inside a begun target with the frame's uniforms: the first records, shapeCounts[s]
  /// per shape s in shape order, in one instanced draw per shape (the blocks one per run)
  /// with the opaque pipeline, two parts to an instance; then one record per entry of
  /// `transparentShapes`, blended in that order. Nothing is drawn unless the block count is
  /// the upload's `opaqueBlocks`.
  void draw(const std::array<uint32_t, partShapeCount>& shapeCounts,
            std::span<const int32_t> transparentShapes);

  /// Index ranges of the five meshes, by shape index.
  const std::array<MeshRange, partShapeCount>& meshes() const noexcept { return meshes_; }
  /// Bytes the instance buffer holds.
  uint32_t instanceCapacity() const noexcept { return instances_.capacity(); }

 private:
  // Consecutive opaque blocks drawn with one set of faces.
  struct BlockRun {
    uint32_t faces = 0;
    uint32_t count = 0;
  };
  // One vertex array per instance buffer of the ring, with the record its instance
  // locations point at: a frame whose draws start where that buffer's last frame started
  // (the first shape run always does) changes no vertex state at all.
  struct InstanceArray {
    uint32_t vertexArray = 0;
    uint32_t buffer = 0;
    uint32_t pointedAt = UINT32_MAX;
    bool paired = false;
  };

  void drawShapeInstances(const MeshRange& range, uint32_t first, uint32_t count, bool paired);
  void drawRun(const MeshRange& single, const MeshRange& pair, uint32_t first, uint32_t count);

  uint32_t program_ = 0;
  std::array<InstanceArray, StreamBuffer::ringSize> arrays_{};
  Pipeline opaquePipeline_;       ///< depth writes, no blending
  Pipeline transparentPipeline_;  ///< blending, no depth writes
  uint32_t vertexBuffer_ = 0;
  uint32_t indexBuffer_ = 0;
  StreamBuffer instances_;
  InstanceArray* current_ = nullptr;  ///< the array of the buffer written last
  uint32_t uploadedRecords_ = 0;
  std::vector<PartInstance> uploaded_;  ///< what the current buffer holds
  uint32_t uploadedBlocks_ = 0;
  Vector3 uploadedEye_;
  std::vector<BlockRun> blockRuns_;  ///< the uploaded blocks, in order
  std::array<MeshRange, blockFaceSets> blockFaces_{};
  std::array<MeshRange, blockFaceSets> blockFacePairs_{};
  std::array<MeshRange, partShapeCount> meshes_{};
  std::array<MeshRange, partShapeCount> meshPairs_{};
};

}  // namespace vorn::render

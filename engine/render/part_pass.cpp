#include "render/part_pass.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "render/gl_context.h"
#include "render/pipelines.h"

namespace vorn::render {

PartPass::~PartPass() {
  for (GLuint buffer : {vertexBuffer_, indexBuffer_}) {
    if (buffer) glDeleteBuffers(1, &buffer);
  }
  for (const InstanceArray& array : arrays_) {
    if (array.vertexArray) glDeleteVertexArrays(1, &array.vertexArray);
  }
  if (program_) glDeleteProgram(program_);
}

bool PartPass::create(std::string& error) {
  program_ = buildProgram("part", partProgramSource(), error);
  if (!program_) return false;

  const PartMeshes meshes = buildPartMeshes();
  meshes_ = meshes.ranges;
  meshPairs_ = meshes.pairs;
  blockFaces_ = meshes.blockFaces;
  blockFacePairs_ = meshes.blockFacePairs;
  const auto& vertices = meshes.builder.vertices;
  const auto& indices = meshes.builder.indices;
  glGenBuffers(1, &vertexBuffer_);
  glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(MeshVertex)),
               vertices.data(), GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glGenBuffers(1, &indexBuffer_);
  if (!instances_.create()) {
    error = "cannot create the part instance buffers";
    return false;
  }
  for (std::size_t slot = 0; slot < arrays_.size(); ++slot) {
    arrays_[slot].vertexArray = createPartVertexArray(vertexBuffer_, indexBuffer_);
    arrays_[slot].buffer = instances_.buffer(slot);
  }
  // The element buffer binding belongs to a vertex array; the data to the buffer.
  glBindVertexArray(arrays_[0].vertexArray);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER,
               static_cast<GLsizeiptr>(indices.size() * sizeof(uint32_t)), indices.data(),
               GL_STATIC_DRAW);
  glBindVertexArray(0);
  opaquePipeline_ = partPipeline(program_, 0, false);
  transparentPipeline_ = partPipeline(program_, 0, true);
  return !takeGlError("creating the part meshes", error);
}

void PartPass::upload(std::span<const PartInstance> instances, uint32_t opaqueBlocks,
                      const Vector3& eye) {
  const auto blocks = static_cast<uint32_t>(std::min<std::size_t>(opaqueBlocks, instances.size()));
  // Records equal to the last ones stay in the buffer that holds them: no copy, and the
  // draws keep the same vertex array, so the driver sees no vertex state change at all.
  if (current_ && instances.size() == uploadedRecords_ && blocks == uploadedBlocks_ &&
      std::memcmp(&eye, &uploadedEye_, sizeof eye) == 0 &&
      std::memcmp(instances.data(), uploaded_.data(), instances.size_bytes()) == 0) {
    return;
  }
  // The blocks keep their order, so that of two faces at the same depth the same one
  // shows as ever; a run's faces are all those its blocks may show. The faces of a block
  // that another block of its run needs are turned away from the eye: the part program
  // drops them, as it did when every block had all six. A run grows until it would need
  // more than three faces (what one block shows at most) and holds kShortestRun blocks;
  // fewer, longer runs would send more faces, more, shorter ones more draws.
  constexpr uint32_t kShortestRun = 32;
  blockRuns_.clear();
  BlockRun run;
  for (uint32_t i = 0; i < blocks; ++i) {
    const uint32_t faces = blockFacesSeen(instances[i], eye);
    const uint32_t joined = run.faces | faces;
    if (joined != run.faces && std::popcount(joined) > 3 && run.count >= kShortestRun) {
      blockRuns_.push_back(run);
      run = {faces, 0};
    }
    run.faces |= faces;
    ++run.count;
  }
  if (run.count > 0) blockRuns_.push_back(run);

  const uint32_t buffer = instances_.write(instances.data(), instances.size_bytes());
  current_ = nullptr;
  for (InstanceArray& array : arrays_) {
    if (buffer != 0 && array.buffer == buffer) current_ = &array;
  }
  uploadedRecords_ = current_ ? static_cast<uint32_t>(instances.size()) : 0;
  uploadedBlocks_ = current_ ? blocks : 0;
  uploadedEye_ = eye;
  uploaded_.assign(instances.begin(), instances.begin() + uploadedRecords_);
}

void PartPass::drawShapeInstances(const MeshRange& range, uint32_t first, uint32_t count,
                                  bool paired) {
  if (current_->pointedAt != first || current_->paired != paired) {
    pointPartInstances(current_->buffer, first, paired);
    current_->pointedAt = first;
    current_->paired = paired;
  }
  glDrawElementsInstanced(GL_TRIANGLES, static_cast<GLsizei>(range.count), GL_UNSIGNED_INT,
                          reinterpret_cast<const void*>(std::uintptr_t{range.first} * 4u),
                          static_cast<GLsizei>(count));
}

void PartPass::drawRun(const MeshRange& single, const MeshRange& pair, uint32_t first,
                       uint32_t count) {
  // Two parts to an instance, in order; an odd run's last part on its own.
  if (count >= 2) drawShapeInstances(pair, first, count / 2, true);
  if (count % 2) drawShapeInstances(single, first + count - 1, 1, false);
}

void PartPass::draw(const std::array<uint32_t, partShapeCount>& shapeCounts,
                    std::span<const int32_t> transparentShapes) {
  // Records that were never uploaded are never drawn.
  uint64_t needed = transparentShapes.size();
  for (uint32_t count : shapeCounts) needed += count;
  if (needed == 0 || needed > uploadedRecords_ || shapeCounts[BlockShape] != uploadedBlocks_) return;

  opaquePipeline_.vertexArray = transparentPipeline_.vertexArray = current_->vertexArray;
  uint32_t first = 0;
  if (needed > transparentShapes.size()) {
    bindPipeline(opaquePipeline_);
    for (const BlockRun& run : blockRuns_) {
      if (run.faces != 0) drawRun(blockFaces_[run.faces], blockFacePairs_[run.faces], first, run.count);
      first += run.count;
    }
    for (int s = BlockShape + 1; s < partShapeCount; ++s) {
      drawRun(meshes_[s], meshPairs_[s], first, shapeCounts[s]);
      first += shapeCounts[s];
    }
  }
  if (transparentShapes.empty()) return;
  bindPipeline(transparentPipeline_);
  for (std::size_t k = 0; k < transparentShapes.size(); ++k) {
    const int32_t shape = transparentShapes[k];
    const int32_t s = shape >= 0 && shape < partShapeCount ? shape : BlockShape;
    drawShapeInstances(meshes_[s], first + static_cast<uint32_t>(k), 1, false);
  }
}

}  // namespace vorn::render

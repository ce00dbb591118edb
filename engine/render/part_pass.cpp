#include "render/part_pass.h"

#include <epoxy/gl.h>

#include <algorithm>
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

void PartPass::upload(std::span<const PartInstance> instances) {
  // Records equal to the last ones stay in the buffer that holds them: no copy, and the
  // draws keep the same vertex array, so the driver sees no vertex state change at all.
  if (current_ && instances.size() == uploadedRecords_ &&
      std::memcmp(instances.data(), uploaded_.data(), instances.size_bytes()) == 0) {
    return;
  }
  const uint32_t buffer = instances_.write(instances.data(), instances.size_bytes());
  current_ = nullptr;
  for (InstanceArray& array : arrays_) {
    if (buffer != 0 && array.buffer == buffer) current_ = &array;
  }
  uploadedRecords_ = current_ ? static_cast<uint32_t>(instances.size()) : 0;
  uploaded_.assign(instances.begin(), instances.begin() + uploadedRecords_);
}

void PartPass::drawShapeInstances(const MeshRange& range, uint32_t first, uint32_t count) {
  if (current_->pointedAt != first) {
    pointPartInstances(current_->buffer, first);
    current_->pointedAt = first;
  }
  glDrawElementsInstanced(GL_TRIANGLES, static_cast<GLsizei>(range.count), GL_UNSIGNED_INT,
                          reinterpret_cast<const void*>(std::uintptr_t{range.first} * 4u),
                          static_cast<GLsizei>(count));
}

void PartPass::draw(const std::array<uint32_t, partShapeCount>& shapeCounts,
                    std::span<const int32_t> transparentShapes) {
  // Records that were never uploaded are never drawn.
  uint64_t needed = transparentShapes.size();
  for (uint32_t count : shapeCounts) needed += count;
  if (needed == 0 || needed > uploadedRecords_) return;

  opaquePipeline_.vertexArray = transparentPipeline_.vertexArray = current_->vertexArray;
  uint32_t first = 0;
  if (needed > transparentShapes.size()) {
    bindPipeline(opaquePipeline_);
    for (int s = 0; s < partShapeCount; ++s) {
      if (shapeCounts[s] == 0) continue;
      drawShapeInstances(meshes_[s], first, shapeCounts[s]);
      first += shapeCounts[s];
    }
  }
  if (transparentShapes.empty()) return;
  bindPipeline(transparentPipeline_);
  for (std::size_t k = 0; k < transparentShapes.size(); ++k) {
    const int32_t shape = transparentShapes[k];
    const int32_t s = shape >= 0 && shape < partShapeCount ? shape : BlockShape;
    drawShapeInstances(meshes_[s], first + static_cast<uint32_t>(k), 1);
  }
}

}  // namespace vorn::render

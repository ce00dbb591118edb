#include "render/part_pass.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstdint>

#include "render/gl_context.h"
#include "render/pipelines.h"

namespace vorn::render {

PartPass::~PartPass() {
  for (GLuint buffer : {vertexBuffer_, indexBuffer_, instanceBuffer_}) {
    if (buffer) glDeleteBuffers(1, &buffer);
  }
  if (vertexArray_) glDeleteVertexArrays(1, &vertexArray_);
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
  glGenBuffers(1, &instanceBuffer_);
  vertexArray_ = createPartVertexArray(vertexBuffer_, indexBuffer_);
  // The element buffer binding belongs to the vertex array.
  glBindVertexArray(vertexArray_);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER,
               static_cast<GLsizeiptr>(indices.size() * sizeof(uint32_t)), indices.data(),
               GL_STATIC_DRAW);
  glBindVertexArray(0);
  opaquePipeline_ = partPipeline(program_, vertexArray_, false);
  transparentPipeline_ = partPipeline(program_, vertexArray_, true);
  return !takeGlError("creating the part meshes", error);
}

void PartPass::upload(std::span<const PartInstance> instances) {
  uploadedRecords_ = 0;
  if (instances.empty()) return;
  const std::size_t bytes = instances.size_bytes();
  if (bytes > UINT32_MAX / 2) return;  // beyond any buffer a driver hands out
  glBindBuffer(GL_ARRAY_BUFFER, instanceBuffer_);
  if (bytes > instanceCapacity_) {
    const std::size_t grown = std::max<std::size_t>(bytes, std::size_t{instanceCapacity_} * 2);
    instanceCapacity_ = static_cast<uint32_t>(std::min<std::size_t>(grown, UINT32_MAX));
  }
  // Orphaning hands the driver fresh storage, so last frame's draws are never waited for.
  glBufferData(GL_ARRAY_BUFFER, instanceCapacity_, nullptr, GL_STREAM_DRAW);
  glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes), instances.data());
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  uploadedRecords_ = static_cast<uint32_t>(instances.size());
}

void PartPass::drawShapeInstances(const MeshRange& range, uint32_t first, uint32_t count) {
  pointPartInstances(instanceBuffer_, first);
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

#include "render/part_pass.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstdint>

#include "render/gl_context.h"
#include "render/pipelines.h"

namespace vorn::render {

PartPass::~PartPass() {
  for (GLuint buffer : {vertexBuffer_, indexBuffer_}) {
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
  if (!instances_.create()) {
    error = "cannot create the part instance buffers";
    return false;
  }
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
  instanceBuffer_ = instances_.write(instances.data(), instances.size_bytes());
  uploadedRecords_ = instanceBuffer_ ? static_cast<uint32_t>(instances.size()) : 0;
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

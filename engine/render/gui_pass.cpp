#include "render/gui_pass.h"

#include <epoxy/gl.h>

#include <algorithm>

#include "render/gl_context.h"
#include "render/image_cache.h"

namespace vorn::render {

GuiPass::~GuiPass() {
  if (quadBuffer_) glDeleteBuffers(1, &quadBuffer_);
  if (atlasTexture_) glDeleteTextures(1, &atlasTexture_);
  if (sampler_) glDeleteSamplers(1, &sampler_);
  if (vertexArray_) glDeleteVertexArrays(1, &vertexArray_);
  if (program_) glDeleteProgram(program_);
}

bool GuiPass::create(std::string& error) {
  program_ = buildProgram("ui", guiProgramSource(), error);
  if (!program_) return false;
  vertexArray_ = createGuiVertexArray();
  pipeline_ = guiPipeline(program_, vertexArray_);

  // One sampler for the atlas and every image: linear, clamped, a single level.
  glGenSamplers(1, &sampler_);
  glSamplerParameteri(sampler_, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glSamplerParameteri(sampler_, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
  glSamplerParameterf(sampler_, GL_TEXTURE_MIN_LOD, 0.0f);
  glSamplerParameterf(sampler_, GL_TEXTURE_MAX_LOD, 0.0f);

  glGenTextures(1, &atlasTexture_);
  glBindTexture(GL_TEXTURE_2D, atlasTexture_);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, glyphAtlasSize, glyphAtlasSize, 0, GL_RED,
               GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);

  glGenBuffers(1, &quadBuffer_);
  if (!sampler_ || !atlasTexture_ || !quadBuffer_) {
    error = "cannot create the GUI resources";
    return false;
  }
  return !takeGlError("creating the GUI resources", error);
}

void GuiPass::upload(std::span<const GuiQuad> quads, const uint8_t* atlasPixels) {
  uploadedQuads_ = 0;
  if (atlasPixels) {
    glBindTexture(GL_TEXTURE_2D, atlasTexture_);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, glyphAtlasSize, glyphAtlasSize, GL_RED,
                    GL_UNSIGNED_BYTE, atlasPixels);
    glBindTexture(GL_TEXTURE_2D, 0);
    ++atlasUploads_;
  }
  if (quads.empty()) return;
  const std::size_t bytes = quads.size_bytes();
  if (bytes > UINT32_MAX / 2) return;  // beyond any buffer a driver hands out
  glBindBuffer(GL_ARRAY_BUFFER, quadBuffer_);
  if (bytes > quadCapacity_) {
    const std::size_t grown = std::max<std::size_t>(bytes, std::size_t{quadCapacity_} * 2);
    quadCapacity_ = static_cast<uint32_t>(std::min<std::size_t>(grown, UINT32_MAX));
  }
  // Orphaning hands the driver fresh storage, so last frame's draws are never waited for.
  glBufferData(GL_ARRAY_BUFFER, quadCapacity_, nullptr, GL_STREAM_DRAW);
  glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes), quads.data());
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  uploadedQuads_ = static_cast<uint32_t>(quads.size());
}

void GuiPass::draw(std::span<const int32_t> slots, const ImageCache& images) {
  lastDrawCalls_ = 0;
  // Quads that were never uploaded are never drawn.
  const std::size_t count = std::min<std::size_t>(slots.size(), uploadedQuads_);
  if (count == 0) return;
  bindPipeline(pipeline_);
  glBindSampler(0, sampler_);
  glBindSampler(1, sampler_);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, atlasTexture_);
  glActiveTexture(GL_TEXTURE1);
  for (std::size_t first = 0; first < count;) {
    std::size_t end = first + 1;
    while (end < count && slots[end] == slots[first]) ++end;
    glBindTexture(GL_TEXTURE_2D, images.texture(slots[first]));
    pointGuiQuads(quadBuffer_, static_cast<uint32_t>(first));
    glDrawArraysInstanced(GL_TRIANGLES, 0, 6, static_cast<GLsizei>(end - first));
    ++lastDrawCalls_;
    first = end;
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindSampler(0, 0);
  glBindSampler(1, 0);
}

}  // namespace vorn::render

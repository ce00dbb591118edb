#include "render/renderer.h"

#include <SDL.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "object/data_model.h"
#include "render/frame_values.h"
#include "render/gpu_records.h"
#include "render/mesh.h"
#include "render/pipelines.h"
#include "render/window.h"

namespace vorn::render {

namespace {

constexpr GLsizei kAtlasSize = 2048;

std::string glErrorText(GLenum code, const char* what) {
  char text[96];
  std::snprintf(text, sizeof text, "OpenGL error 0x%04X while %s", static_cast<unsigned>(code),
                what);
  return text;
}

// The first pending GL error as a start-up failure text; drains the queue.
bool glFailed(const char* what, std::string& error) {
  GLenum first = GL_NO_ERROR;
  for (GLenum code = glGetError(); code != GL_NO_ERROR; code = glGetError()) {
    if (first == GL_NO_ERROR) first = code;
  }
  if (first == GL_NO_ERROR) return false;
  error = glErrorText(first, what);
  return true;
}

class GpuRenderer final : public Renderer {
 public:
  explicit GpuRenderer(Window& window) : window_(&window) {}
  ~GpuRenderer() override;

  bool init(std::string& error);
  void render(DataModel& game) override;
  void requestScreenshot(const std::string& path) override { screenshotPath_ = path; }
  void setLoader(std::shared_ptr<content::Loader> loader) override;

 private:
  bool createTargets(Extent size, std::string& error);
  void releaseTargets();
  void collectParts(Instance* workspace, const Vector3& cameraPosition);
  void uploadPartInstances();
  void drawParts();
  void drawShapeInstances(const MeshRange& range, uint32_t first, uint32_t count);
  void saveScreenshot(int width, int height);

  Window* window_;  // not owned

  GLuint partProgram_ = 0;
  GLuint guiProgram_ = 0;
  GLuint partVertexArray_ = 0;
  GLuint guiVertexArray_ = 0;
  Pipeline opaquePipeline_;
  Pipeline transparentPipeline_;
  Pipeline guiPipeline_;

  // GUI pass: the atlas texture and the sampler are made here; the quads, the glyph atlas
  // and the image cache that feeds on the loader join with the GUI pass.
  GLuint guiQuadBuffer_ = 0;
  uint32_t guiQuadCapacity_ = 0;
  GLuint atlasTexture_ = 0;
  GLuint sampler_ = 0;
  std::shared_ptr<content::Loader> loader_;
  std::vector<GuiQuad> guiQuads_;
  std::vector<int32_t> guiSlots_;

  GLuint vertexBuffer_ = 0;
  GLuint indexBuffer_ = 0;
  GLuint instanceBuffer_ = 0;
  uint32_t instanceCapacity_ = 0;
  GLuint cameraUniforms_ = 0;
  GLuint lightUniforms_ = 0;
  GLuint screenUniforms_ = 0;

  GLuint framebuffer_ = 0;
  GLuint colorTarget_ = 0;
  GLuint depthTarget_ = 0;
  int targetWidth_ = 0;
  int targetHeight_ = 0;

  std::string screenshotPath_;
  std::vector<uint8_t> screenshotPixels_;
  std::array<MeshRange, partShapeCount> meshes_{};
  std::vector<PartInstance> instances_;
  std::array<uint32_t, partShapeCount> shapeCounts_{};
  std::vector<int32_t> transparentShapes_;
};

GpuRenderer::~GpuRenderer() {
  glFinish();
  loader_.reset();
  const GLuint buffers[] = {guiQuadBuffer_, vertexBuffer_,   indexBuffer_,  instanceBuffer_,
                            cameraUniforms_, lightUniforms_, screenUniforms_};
  for (GLuint buffer : buffers) {
    if (buffer) glDeleteBuffers(1, &buffer);
  }
  releaseTargets();
  if (atlasTexture_) glDeleteTextures(1, &atlasTexture_);
  if (sampler_) glDeleteSamplers(1, &sampler_);
  if (partVertexArray_) glDeleteVertexArrays(1, &partVertexArray_);
  if (guiVertexArray_) glDeleteVertexArrays(1, &guiVertexArray_);
  if (partProgram_) glDeleteProgram(partProgram_);
  if (guiProgram_) glDeleteProgram(guiProgram_);
}

bool GpuRenderer::init(std::string& error) {
  if (epoxy_gl_version() < 33) {
    error = "OpenGL 3.3 is required; the driver offers " +
            std::to_string(epoxy_gl_version() / 10) + "." +
            std::to_string(epoxy_gl_version() % 10);
    return false;
  }
  // Reversed depth needs depth in [0, 1] rather than GL's [-1, 1].
  if (epoxy_gl_version() < 45 && !epoxy_has_gl_extension("GL_ARB_clip_control")) {
    error = "OpenGL clip control is required (OpenGL 4.5 or GL_ARB_clip_control)";
    return false;
  }
  glGetError();  // whatever the context left behind is not ours

  partProgram_ = buildProgram("part", partProgramSource(), error);
  if (!partProgram_) return false;
  guiProgram_ = buildProgram("ui", guiProgramSource(), error);
  if (!guiProgram_) return false;

  // Sampler shared by the atlas and the images: linear, clamped, a single level.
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
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, kAtlasSize, kAtlasSize, 0, GL_RED, GL_UNSIGNED_BYTE,
               nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);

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
  partVertexArray_ = createPartVertexArray(vertexBuffer_, indexBuffer_);
  glBindVertexArray(partVertexArray_);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(uint32_t)),
               indices.data(), GL_STATIC_DRAW);
  glBindVertexArray(0);
  guiVertexArray_ = createGuiVertexArray();

  opaquePipeline_ = partPipeline(partProgram_, partVertexArray_, false);
  transparentPipeline_ = partPipeline(partProgram_, partVertexArray_, true);
  guiPipeline_ = render::guiPipeline(guiProgram_, guiVertexArray_);

  const std::pair<GLuint*, std::pair<GLuint, GLsizeiptr>> uniforms[] = {
      {&cameraUniforms_, {cameraBinding, sizeof(CameraBlock)}},
      {&lightUniforms_, {lightBinding, sizeof(LightBlock)}},
      {&screenUniforms_, {screenBinding, sizeof(ScreenBlock)}}};
  for (const auto& [buffer, slot] : uniforms) {
    glGenBuffers(1, buffer);
    glBindBuffer(GL_UNIFORM_BUFFER, *buffer);
    glBufferData(GL_UNIFORM_BUFFER, slot.second, nullptr, GL_DYNAMIC_DRAW);
    glBindBufferBase(GL_UNIFORM_BUFFER, slot.first, *buffer);
  }
  glBindBuffer(GL_UNIFORM_BUFFER, 0);

  glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
  // No depth clipping: geometry nearer than the 0.1 plane is clamped, not cut.
  glEnable(GL_DEPTH_CLAMP);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  if (glFailed("creating the renderer's pipelines and buffers", error)) return false;

  const Extent size = window_->pixelSize();
  if (size.width > 0 && size.height > 0 && !createTargets(size, error)) return false;
  return true;
}

bool GpuRenderer::createTargets(Extent size, std::string& error) {
  releaseTargets();
  glGenTextures(1, &colorTarget_);
  glBindTexture(GL_TEXTURE_2D, colorTarget_);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size.width, size.height, 0, GL_RGBA,
               GL_UNSIGNED_BYTE, nullptr);
  glGenTextures(1, &depthTarget_);
  glBindTexture(GL_TEXTURE_2D, depthTarget_);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT32F, size.width, size.height, 0,
               GL_DEPTH_COMPONENT, GL_FLOAT, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  glGenFramebuffers(1, &framebuffer_);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colorTarget_, 0);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, depthTarget_, 0);
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (glFailed("creating the offscreen targets", error)) {
    releaseTargets();
    return false;
  }
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    char text[96];
    std::snprintf(text, sizeof text, "offscreen targets of %dx%d are incomplete (0x%04X)",
                  size.width, size.height, static_cast<unsigned>(status));
    error = text;
    releaseTargets();
    return false;
  }
  targetWidth_ = size.width;
  targetHeight_ = size.height;
  return true;
}

void GpuRenderer::releaseTargets() {
  if (framebuffer_) glDeleteFramebuffers(1, &framebuffer_);
  if (colorTarget_) glDeleteTextures(1, &colorTarget_);
  if (depthTarget_) glDeleteTextures(1, &depthTarget_);
  framebuffer_ = colorTarget_ = depthTarget_ = 0;
  targetWidth_ = targetHeight_ = 0;
}

void GpuRenderer::setLoader(std::shared_ptr<content::Loader> loader) {
  loader_ = std::move(loader);
}

void GpuRenderer::collectParts(Instance* /*workspace*/, const Vector3& /*cameraPosition*/) {
  // The part walk fills these from the Workspace; until it joins, a frame holds no parts.
  instances_.clear();
  shapeCounts_.fill(0);
  transparentShapes_.clear();
}

void GpuRenderer::uploadPartInstances() {
  if (instances_.empty()) return;
  const std::size_t bytes = instances_.size() * sizeof(PartInstance);
  if (!instanceBuffer_) glGenBuffers(1, &instanceBuffer_);
  glBindBuffer(GL_ARRAY_BUFFER, instanceBuffer_);
  if (bytes > instanceCapacity_) {
    instanceCapacity_ = static_cast<uint32_t>(std::max<std::size_t>(bytes, 2u * instanceCapacity_));
  }
  // Orphaning lets the GPU keep reading last frame's records while these are written.
  glBufferData(GL_ARRAY_BUFFER, instanceCapacity_, nullptr, GL_STREAM_DRAW);
  glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes), instances_.data());
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void GpuRenderer::drawShapeInstances(const MeshRange& range, uint32_t first, uint32_t count) {
  pointPartInstances(instanceBuffer_, first);
  glDrawElementsInstanced(GL_TRIANGLES, static_cast<GLsizei>(range.count), GL_UNSIGNED_INT,
                          reinterpret_cast<const void*>(std::uintptr_t{range.first} * 4u),
                          static_cast<GLsizei>(count));
}

void GpuRenderer::drawParts() {
  if (instances_.empty()) return;
  bindPipeline(opaquePipeline_);
  uint32_t first = 0;
  for (int s = 0; s < partShapeCount; ++s) {
    if (shapeCounts_[s] == 0) continue;
    drawShapeInstances(meshes_[s], first, shapeCounts_[s]);
    first += shapeCounts_[s];
  }
  if (transparentShapes_.empty()) return;
  bindPipeline(transparentPipeline_);
  for (std::size_t k = 0; k < transparentShapes_.size(); ++k) {
    const int32_t shape = transparentShapes_[k];
    if (shape < 0 || shape >= partShapeCount) continue;
    drawShapeInstances(meshes_[shape], first + static_cast<uint32_t>(k), 1);
  }
}

void GpuRenderer::render(DataModel& game) {
  if (window_->minimized()) return;
  const Extent size = window_->pixelSize();
  if (size.width <= 0 || size.height <= 0) return;
  if (size.width != targetWidth_ || size.height != targetHeight_ || !framebuffer_) {
    std::string error;
    if (!createTargets(size, error)) {
      // Drawing into missing targets is never attempted; the next frame tries again.
      SDL_Log("render: %s", error.c_str());
      return;
    }
  }
  const int w = size.width;
  const int h = size.height;

  const SceneSettings scene = readScene(game);
  const CameraBlock camera =
      cameraBlock(scene.camera, scene.fieldOfView, static_cast<float>(w), static_cast<float>(h));
  const Vector3 cameraPosition = scene.camera.position();
  const FrameLighting light = frameLighting(scene.lighting, cameraPosition);

  collectParts(workspace(game), cameraPosition);
  uploadPartInstances();

  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  glViewport(0, 0, w, h);
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);  // a transparent pass leaves it off, and it gates the clear
  glClearColor(light.sky.r, light.sky.g, light.sky.b, 1.0f);
  glClearDepth(0.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

  glBindBuffer(GL_UNIFORM_BUFFER, cameraUniforms_);
  glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof camera, &camera);
  glBindBuffer(GL_UNIFORM_BUFFER, lightUniforms_);
  glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof light.block, &light.block);
  glBindBuffer(GL_UNIFORM_BUFFER, 0);

  drawParts();

  // The target's row 0 is the top of the picture; the window's is the bottom.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glBlitFramebuffer(0, 0, w, h, 0, h, w, 0, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);

  if (!screenshotPath_.empty()) saveScreenshot(w, h);
}

void GpuRenderer::saveScreenshot(int width, int height) {
  screenshotPixels_.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4u);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, screenshotPixels_.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  // Bytes R, G, B, A in memory, rows top first, as the target holds them.
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
      screenshotPixels_.data(), width, height, 32, width * 4, SDL_PIXELFORMAT_ABGR8888);
  if (!surface || SDL_SaveBMP(surface, screenshotPath_.c_str()) != 0) {
    SDL_Log("screenshot: %s", SDL_GetError());
  }
  if (surface) SDL_FreeSurface(surface);
  screenshotPath_.clear();
}

}  // namespace

std::unique_ptr<Renderer> createGpuRenderer(Window& window, std::string& error) {
  auto renderer = std::make_unique<GpuRenderer>(window);
  if (!renderer->init(error)) return nullptr;
  return renderer;
}

}  // namespace vorn::render

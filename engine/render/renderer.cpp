#include "render/renderer.h"

#include <SDL.h>
#include <epoxy/gl.h>

#include <array>
#include <cstdint>
#include <vector>

#include "object/data_model.h"
#include "render/frame_target.h"
#include "render/frame_values.h"
#include "render/gl_context.h"
#include "render/gpu_records.h"
#include "render/part_pass.h"
#include "render/pipelines.h"
#include "render/screenshot.h"
#include "render/window.h"

namespace vorn::render {

namespace {

constexpr GLsizei kAtlasSize = 2048;

class GpuRenderer final : public Renderer {
 public:
  explicit GpuRenderer(Window& window) : window_(&window) {}
  ~GpuRenderer() override;

  bool init(std::string& error);
  void render(DataModel& game) override;
  void requestScreenshot(const std::string& path) override { screenshotPath_ = path; }
  void setLoader(std::shared_ptr<content::Loader> loader) override;

 private:
  bool createGuiResources(std::string& error);
  void collectParts(Instance* workspace, const Vector3& cameraPosition);
  void saveScreenshot();

  Window* window_;  // not owned
  PartPass parts_;
  UniformBuffers uniforms_;
  FrameTarget target_;

  // GUI pass: its program, pipeline, atlas texture and sampler are made here; the quads,
  // the glyph atlas and the image cache that the loader feeds join with the GUI pass.
  GLuint guiProgram_ = 0;
  GLuint guiVertexArray_ = 0;
  Pipeline guiPipeline_;
  GLuint atlasTexture_ = 0;
  GLuint sampler_ = 0;
  std::shared_ptr<content::Loader> loader_;

  std::string screenshotPath_;
  std::vector<uint8_t> screenshotPixels_;
  std::vector<PartInstance> instances_;
  std::array<uint32_t, partShapeCount> shapeCounts_{};
  std::vector<int32_t> transparentShapes_;
};

GpuRenderer::~GpuRenderer() {
  glFinish();
  loader_.reset();
  if (atlasTexture_) glDeleteTextures(1, &atlasTexture_);
  if (sampler_) glDeleteSamplers(1, &sampler_);
  if (guiVertexArray_) glDeleteVertexArrays(1, &guiVertexArray_);
  if (guiProgram_) glDeleteProgram(guiProgram_);
}

bool GpuRenderer::init(std::string& error) {
  if (!configureContext(error)) return false;
  if (!parts_.create(error)) return false;
  if (!createGuiResources(error)) return false;
  uniforms_.create();
  if (takeGlError("creating the renderer", error)) return false;
  // Made now so that a failure is a start-up failure; frames remake them on resizes.
  const Extent pixels = window_->pixelSize();
  if (pixels.width > 0 && pixels.height > 0 && !target_.resize(pixels, error)) return false;
  return true;
}

bool GpuRenderer::createGuiResources(std::string& error) {
  guiProgram_ = buildProgram("ui", guiProgramSource(), error);
  if (!guiProgram_) return false;
  guiVertexArray_ = createGuiVertexArray();
  guiPipeline_ = guiPipeline(guiProgram_, guiVertexArray_);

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
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, kAtlasSize, kAtlasSize, 0, GL_RED, GL_UNSIGNED_BYTE,
               nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  return !takeGlError("creating the GUI resources", error);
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

void GpuRenderer::render(DataModel& game) {
  if (window_->minimized()) return;
  const Extent pixels = window_->pixelSize();
  if (pixels.width <= 0 || pixels.height <= 0) return;
  if (pixels != target_.size() || !target_.valid()) {
    std::string error;
    if (!target_.resize(pixels, error)) {
      // Missing targets are never drawn into; the next frame tries again.
      SDL_Log("render: %s", error.c_str());
      return;
    }
  }

  const SceneSettings scene = readScene(game);
  const Vector3 cameraPosition = scene.camera.position();
  const CameraBlock camera =
      cameraBlock(scene.camera, scene.fieldOfView, static_cast<float>(pixels.width),
                  static_cast<float>(pixels.height));
  const FrameLighting light = frameLighting(scene.lighting, cameraPosition);

  collectParts(workspace(game), cameraPosition);
  parts_.upload(instances_);
  // GUI preparation goes here: paint the quads, upload them, the atlas and new images.

  target_.begin(light.sky);
  uniforms_.update(camera, light.block);
  parts_.draw(shapeCounts_, transparentShapes_);
  // The GUI draw goes here, its Screen block in window units (Window::size), not pixels.
  target_.blitToWindow();

  if (!screenshotPath_.empty()) saveScreenshot();
}

void GpuRenderer::saveScreenshot() {
  target_.readPixels(screenshotPixels_);
  std::string error;
  const Extent size = target_.size();
  if (!saveScreenshotBmp(screenshotPath_, screenshotPixels_.data(), size.width, size.height,
                         error)) {
    SDL_Log("screenshot: %s", error.c_str());
  }
  screenshotPath_.clear();
}

}  // namespace

std::unique_ptr<Renderer> createGpuRenderer(Window& window, std::string& error) {
  auto renderer = std::make_unique<GpuRenderer>(window);
  if (!renderer->init(error)) return nullptr;
  return renderer;
}

}  // namespace vorn::render

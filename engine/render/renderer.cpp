#include "render/renderer.h"

#include <SDL.h>
#include <epoxy/gl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <array>
#include <cstdint>
#include <vector>

#include "object/data_model.h"
#include "render/frame_target.h"
#include "render/frame_values.h"
#include "render/gl_context.h"
#include "gui/draw_list.h"
#include "gui/gui_geometry.h"
#include "render/glyph_atlas.h"
#include "render/gpu_records.h"
#include "render/gui_painter.h"
#include "render/gui_pass.h"
#include "render/image_cache.h"
#include "render/part_gather.h"
#include "render/part_pass.h"
#include "render/pipelines.h"
#include "render/screenshot.h"
#include "render/window.h"

namespace vorn::render {

namespace {

class GpuRenderer final : public Renderer {
 public:
  explicit GpuRenderer(Window& window) : window_(&window) {}
  ~GpuRenderer() override;

  bool init(std::string& error);
  void render(DataModel& game) override;
  void requestScreenshot(const std::string& path) override { screenshotPath_ = path; }
  void setLoader(std::shared_ptr<content::Loader> loader) override;

 private:
  void saveScreenshot();

  Window* window_;  // not owned
  PartPass parts_;
  UniformBuffers uniforms_;
  FrameTarget target_;

  GuiPass gui_;
  GlyphAtlas atlas_;
  std::unique_ptr<ImageCache> images_;
  GuiBuild guiBuild_;
  std::vector<GuiQuad> guiQuads_;
  std::vector<int32_t> guiSlots_;  // one image slot per quad
  std::string screenshotPath_;
  std::vector<uint8_t> screenshotPixels_;
  FrameParts frameParts_;
};

GpuRenderer::~GpuRenderer() {
  glFinish();
  // First, so a loader whose last reference this was stops its worker early.
  images_.reset();
}

bool GpuRenderer::init(std::string& error) {
  if (!configureContext(error)) return false;
  if (!parts_.create(error)) return false;
  if (!gui_.create(error)) return false;
  images_ = std::make_unique<ImageCache>();
  if (!images_->valid()) {
    takeGlError("creating the GUI resources", error);
    if (error.empty()) error = "cannot create the white image texture or the image decoder";
    return false;
  }
  uniforms_.create();
  if (takeGlError("creating the renderer", error)) return false;
  // Straight into the window saves copying every frame whole; a window buffer that would
  // draw differently (shallower depth, samples, sRGB) keeps the offscreen targets.
  if (FrameTarget::windowCanServe()) target_.useWindow();
  // Made now so that a failure is a start-up failure; frames remake them on resizes.
  const Extent pixels = window_->pixelSize();
  if (pixels.width > 0 && pixels.height > 0 && !target_.resize(pixels, error)) return false;
  return true;
}

void GpuRenderer::setLoader(std::shared_ptr<content::Loader> loader) {
  images_->setLoader(std::move(loader));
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

  frameParts_.collect(workspace(game), cameraPosition, ViewVolume(camera));
  parts_.upload(frameParts_.instances(), frameParts_.shapeCounts()[BlockShape], cameraPosition);
  const bool sameGui = buildGuiQuads(game, atlas_, *images_, guiBuild_, guiQuads_, guiSlots_);
  gui_.upload(guiQuads_, atlas_.dirty() ? atlas_.pixels() : nullptr, sameGui,
              guiTextImages(guiBuild_));
  atlas_.markUploaded();
  images_->uploadPending();  // images the decoder finished show from the next frame

  target_.begin(light.sky);
  uniforms_.update(camera, light.block);
  parts_.draw(frameParts_.shapeCounts(), frameParts_.transparentShapes());
  if (!guiQuads_.empty() || !gui_.primed()) {
    // The quads are in the viewport's window units, whatever the drawable's pixel size:
    // a high-density drawable scales the GUI.
    const Vector2 viewport = guiViewportSize();
    uniforms_.updateScreen({{viewport.x, viewport.y, 0.0f, 0.0f}});
    const bool unitPixels = static_cast<float>(pixels.width) == viewport.x &&
                            static_cast<float>(pixels.height) == viewport.y;
    gui_.draw(guiSlots_, *images_, unitPixels);
  }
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
#if defined(__GLIBC__)
  // A software GL driver allocates and frees megabytes of binning memory every frame. By
  // default the C library hands freed memory at the top of the heap back at once, and
  // taking it again costs page faults and cross-CPU TLB flushes each frame: more than half
  // of a busy frame. Keep up to 64 MiB of it instead. Fixing that threshold also fixes the
  // one above which blocks are mapped on their own, at 128 KiB: raise it to the most the
  // library allows, so decoded images and other large blocks reuse the heap as well.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
#endif
  auto renderer = std::make_unique<GpuRenderer>(window);
  if (!renderer->init(error)) return nullptr;
  return renderer;
}

}  // namespace vorn::render

#include "render/gl_context.h"

#include <epoxy/gl.h>

#include <cstdio>
#include <cstring>

#include "render/pipelines.h"

namespace vorn::render {

bool configureContext(std::string& error) {
  const int version = epoxy_gl_version();
  if (version < 33) {
    char text[80];
    std::snprintf(text, sizeof text, "OpenGL 3.3 is required; the driver offers %d.%d",
                  version / 10, version % 10);
    error = text;
    return false;
  }
  // Reversed depth keeps its precision only with depth in [0, 1] rather than [-1, 1].
  if (version < 45 && !epoxy_has_gl_extension("GL_ARB_clip_control")) {
    error = "OpenGL clip control is required (OpenGL 4.5 or GL_ARB_clip_control)";
    return false;
  }
  glGetError();  // whatever the context reported before is not ours
  glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
  // No depth clipping: geometry nearer than the 0.1 plane is clamped, not cut.
  glEnable(GL_DEPTH_CLAMP);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  return !takeGlError("configuring the context", error);
}

bool takeGlError(const char* what, std::string& error) {
  GLenum first = GL_NO_ERROR;
  for (GLenum code = glGetError(); code != GL_NO_ERROR; code = glGetError()) {
    if (first == GL_NO_ERROR) first = code;
  }
  if (first == GL_NO_ERROR) return false;
  char text[128];
  std::snprintf(text, sizeof text, "OpenGL error 0x%04X while %s", static_cast<unsigned>(first),
                what);
  error = text;
  return true;
}

UniformBuffers::~UniformBuffers() {
  for (GLuint buffer : {camera_, light_, screen_}) {
    if (buffer) glDeleteBuffers(1, &buffer);
  }
}

void UniformBuffers::create() {
  const struct {
    uint32_t* buffer;
    GLuint binding;
    GLsizeiptr size;
  } blocks[] = {{&camera_, cameraBinding, sizeof(CameraBlock)},
                {&light_, lightBinding, sizeof(LightBlock)},
                {&screen_, screenBinding, sizeof(ScreenBlock)}};
  for (const auto& block : blocks) {
    glGenBuffers(1, block.buffer);
    glBindBuffer(GL_UNIFORM_BUFFER, *block.buffer);
    glBufferData(GL_UNIFORM_BUFFER, block.size, nullptr, GL_DYNAMIC_DRAW);
    glBindBufferBase(GL_UNIFORM_BUFFER, block.binding, *block.buffer);
  }
  glBindBuffer(GL_UNIFORM_BUFFER, 0);
}

namespace {

// Writes a block unless the buffer already holds it: a write makes the driver take up the
// constants again at the next draw, which a still camera need not pay for every frame.
template <class Block>
void writeBlock(uint32_t buffer, const Block& block, Block& held, bool& written) {
  if (written && std::memcmp(&block, &held, sizeof block) == 0) return;
  glBindBuffer(GL_UNIFORM_BUFFER, buffer);
  glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof block, &block);
  glBindBuffer(GL_UNIFORM_BUFFER, 0);
  held = block;
  written = true;
}

}  // namespace

void UniformBuffers::update(const CameraBlock& camera, const LightBlock& light) {
  writeBlock(camera_, camera, heldCamera_, cameraWritten_);
  writeBlock(light_, light, heldLight_, lightWritten_);
}

void UniformBuffers::updateScreen(const ScreenBlock& screen) {
  writeBlock(screen_, screen, heldScreen_, screenWritten_);
}

}  // namespace vorn::render

/*
 * Owns the surface a frame is drawn into, and sizes, clears, copies and reads it through OpenGL.
 * `window_` picks the path in nearly every method: offscreen textures behind a framebuffer object,
 * or framebuffer 0; once useWindow sets it, nothing here clears it. Both useWindow and resize
 * start from release, so a resize must follow useWindow before begin has a size for its viewport.
 * A frame then goes through begin, the drawing, and blitToWindow, which copies only on the
 * offscreen path.
 */
#include "render/frame_target.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "render/gl_context.h"

namespace vorn::render {

FrameTarget::~FrameTarget() { release(); }

void FrameTarget::release() {
  // Zero names are skipped, so a target that holds nothing makes no GL call here, and the
  // destructor can follow an earlier release.
  if (framebuffer_) glDeleteFramebuffers(1, &framebuffer_);
  if (color_) glDeleteTextures(1, &color_);
  if (depth_) glDeleteTextures(1, &depth_);
  framebuffer_ = color_ = depth_ = 0;
  size_ = {};
}

bool FrameTarget::windowCanServe() {
  GLint drawn = 0;
  // The queries below need framebuffer 0 bound, so the caller's draw binding is kept and put back
  // afterwards.
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawn);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  GLint red = 0, green = 0, blue = 0, depth = 0, samples = 0;
  // Framebuffer 0 names its attachments GL_BACK_LEFT and GL_DEPTH. The sizes start at 0, so a
  // query that fails leaves a value the final test rejects.
  glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_BACK_LEFT,
                                        GL_FRAMEBUFFER_ATTACHMENT_RED_SIZE, &red);
  glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_BACK_LEFT,
                                        GL_FRAMEBUFFER_ATTACHMENT_GREEN_SIZE, &green);
  glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_BACK_LEFT,
                                        GL_FRAMEBUFFER_ATTACHMENT_BLUE_SIZE, &blue);
  glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH,
                                        GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE, &depth);
  glGetIntegerv(GL_SAMPLES, &samples);
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(drawn));
  // A window without some of these reports an error rather than a size: not ours to keep.
  std::string ignored;
  // Also empties GL's error flags, so a refused query is not blamed on the next step that checks
  // them.
  const bool failed = takeGlError("asking for the window's buffer", ignored);
  // A common 24-bit depth buffer fails here.
  return !failed && red == 8 && green == 8 && blue == 8 && samples == 0 && depth >= 32;
}

void FrameTarget::useWindow() {
  // This also resets the size, so valid() is false until the next resize.
  release();
  window_ = true;
}

bool FrameTarget::resize(Extent pixels, std::string& error) {
  // The old targets go before any check, so each failure below leaves none and a size of 0 by 0.
  release();
  if (pixels.width <= 0 || pixels.height <= 0) {
    error = "offscreen targets need a positive size";
    return false;
  }
  if (window_) {
    size_ = pixels;  // the window system sizes its own buffers
    return true;
  }
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  // Checked up front because glTexImage2D would report only a bare error code, without the size or
  // the limit.
  if (pixels.width > maxSize || pixels.height > maxSize) {
    char text[96];
    std::snprintf(text, sizeof text, "offscreen targets of %dx%d exceed the limit of %d",
                  pixels.width, pixels.height, maxSize);
    error = text;
    return false;
  }
  glGenTextures(1, &color_);
  glBindTexture(GL_TEXTURE_2D, color_);
  // Only level 0 is allocated; with GL's default maximum level of 1000 the texture would count as
  // missing its mipmaps when sampled with a mipmap filter.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, pixels.width, pixels.height, 0, GL_RGBA,
               GL_UNSIGNED_BYTE, nullptr);
  glGenTextures(1, &depth_);
  glBindTexture(GL_TEXTURE_2D, depth_);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  // Floats are densest near 0, which is where reversed depth puts the far distance.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT32F, pixels.width, pixels.height, 0,
               GL_DEPTH_COMPONENT, GL_FLOAT, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  glGenFramebuffers(1, &framebuffer_);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color_, 0);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, depth_, 0);
  // The status describes the bound framebuffer, so it is read before the binding returns to 0.
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // GL errors are reported ahead of the status, since a failed allocation can be what makes the
  // framebuffer incomplete.
  if (takeGlError("creating the offscreen targets", error)) {
    release();
    return false;
  }
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    char text[96];
    std::snprintf(text, sizeof text, "offscreen targets of %dx%d are incomplete (0x%04X)",
                  pixels.width, pixels.height, static_cast<unsigned>(status));
    error = text;
    release();
    return false;
  }
  size_ = pixels;
  return true;
}

void FrameTarget::begin(const Color3& sky) {
  glBindFramebuffer(GL_FRAMEBUFFER, window_ ? 0 : framebuffer_);
  // The window's row 0 is the bottom: a lower-left clip origin puts every sample where the
  // upper-left one puts it in the offscreen target, and the driver rasterises both alike.
  glClipControl(window_ ? GL_LOWER_LEFT : GL_UPPER_LEFT, GL_ZERO_TO_ONE);
  // A window buffer may be sRGB-capable; writes stay linear, as into the offscreen target.
  glDisable(GL_FRAMEBUFFER_SRGB);
  glViewport(0, 0, size_.width, size_.height);
  // The scissor test and the colour mask limit glClear too, so state left by earlier drawing would
  // leave parts uncleared.
  glDisable(GL_SCISSOR_TEST);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glDepthMask(GL_TRUE);  // the transparent pipeline leaves it off, and it gates the clear
  glClearColor(sky.r, sky.g, sky.b, 1.0f);
  glClearDepth(0.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void FrameTarget::blitToWindow() {
  if (window_) return;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  // The one flip of the port: the target's row 0 is the top, the window's the bottom.
  glBlitFramebuffer(0, 0, size_.width, size_.height, 0, size_.height, size_.width, 0,
                    GL_COLOR_BUFFER_BIT, GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void FrameTarget::readPixels(std::vector<uint8_t>& rgba) const {
  // Widening before the multiplication avoids int overflow: 32768 x 32768 x 4 is already 2^32.
  rgba.resize(static_cast<std::size_t>(size_.width) * static_cast<std::size_t>(size_.height) *
              4u);
  // Besides skipping the read, this keeps `height - 1` below from wrapping round at height 0.
  if (rgba.empty()) return;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, window_ ? 0 : framebuffer_);
  glReadBuffer(window_ ? GL_BACK : GL_COLOR_ATTACHMENT0);
  // A row of four-byte pixels is a multiple of 4 bytes, so a pack alignment of 1 or 4 adds no
  // padding.
  glReadPixels(0, 0, size_.width, size_.height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  if (!window_) return;
  // The window's rows come bottom first.
  const std::size_t pitch = static_cast<std::size_t>(size_.width) * 4u;
  // Swaps from both ends inwards: with 5 rows, 0 and 4, then 1 and 3, while row 2 stays.
  for (std::size_t top = 0, bottom = static_cast<std::size_t>(size_.height) - 1; top < bottom;
       ++top, --bottom) {
    std::swap_ranges(rgba.begin() + static_cast<std::ptrdiff_t>(top * pitch),
                     rgba.begin() + static_cast<std::ptrdiff_t>((top + 1) * pitch),
                     rgba.begin() + static_cast<std::ptrdiff_t>(bottom * pitch));
  }
}

}  // namespace vorn::render

// Context-wide GL state the renderer relies on, and the uniform buffers of a frame.
#pragma once

#include <cstdint>
#include <string>

#include "render/frame_values.h"

namespace vorn::render {

/// Checks for OpenGL 3.3 and clip control, then sets zero-to-one depth with an upper-left
/// clip origin (row 0 of every target is the top of the picture), depth clamping and byte
/// packing. False with a text in `error` when the context cannot do this.
bool configureContext(std::string& error);

/// Drains GL's error queue; true with "OpenGL error 0x.... while <what>" in `error` when
/// it held an error.
bool takeGlError(const char* what, std::string& error);

/// The Camera, Light and Screen uniform buffers, bound to their fixed slots.
class UniformBuffers {
 public:
  UniformBuffers() = default;
  ~UniformBuffers();
  UniformBuffers(const UniformBuffers&) = delete;
  UniformBuffers& operator=(const UniformBuffers&) = delete;

  /// Makes the three buffers and binds them.
  void create();
  /// Writes the part blocks of this frame.
  void update(const CameraBlock& camera, const LightBlock& light);
  /// Writes the GUI block of this frame.
  void updateScreen(const ScreenBlock& screen);

 private:
  uint32_t camera_ = 0;
  uint32_t light_ = 0;
  uint32_t screen_ = 0;
  // What each buffer holds, once written.
  CameraBlock heldCamera_{};
  LightBlock heldLight_{};
  ScreenBlock heldScreen_{};
  bool cameraWritten_ = false;
  bool lightWritten_ = false;
  bool screenWritten_ = false;
};

}  // namespace vorn::render

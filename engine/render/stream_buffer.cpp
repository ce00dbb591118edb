/*
 * Streams vertex bytes to GL through the ring. After create() succeeds, each non-empty write() of
 * acceptable size takes the next buffer, enlarges it if it lags behind the shared capacity, fills
 * it from offset 0 and returns its name for the draw.
 */
#include "render/stream_buffer.h"

#include <epoxy/gl.h>

#include <algorithm>

namespace vorn::render {

StreamBuffer::~StreamBuffer() {
  for (GLuint buffer : buffers_) {
    if (buffer) glDeleteBuffers(1, &buffer);
  }
}

bool StreamBuffer::create() {
  glGenBuffers(static_cast<GLsizei>(ringSize), buffers_.data());
  return std::all_of(buffers_.begin(), buffers_.end(), [](uint32_t b) { return b != 0; });
}

uint32_t StreamBuffer::write(const void* data, std::size_t bytes) {
  if (bytes == 0 || bytes > UINT32_MAX / 2) return 0;  // beyond any buffer a driver hands out
  if (bytes > capacity_) {
    // Doubling keeps growth rare: at a capacity of 1000, a write of 1500 raises it to 2000.
    const std::size_t grown = std::max<std::size_t>(bytes, std::size_t{capacity_} * 2);
    capacity_ = static_cast<uint32_t>(std::min<std::size_t>(grown, UINT32_MAX));
  }
  const std::size_t index = next_;
  next_ = (next_ + 1) % ringSize;
  const GLuint buffer = buffers_[index];
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  if (sizes_[index] < capacity_) {
    glBufferData(GL_ARRAY_BUFFER, capacity_, nullptr, GL_STREAM_DRAW);
    sizes_[index] = capacity_;
  }
  glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes), data);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  return buffer;
}

}  // namespace vorn::render

// A vertex buffer rewritten every frame (part instances, GUI quads).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vorn::render {

/// A ring of three GL buffers written in turn, so a frame never writes storage that the
/// draws of the frame before may still read. Storage is specified only when it must grow:
/// specifying it anew every frame costs a software driver a fresh allocation, and the page
/// faults of touching it, each frame. Needs a current context.
class StreamBuffer {
 public:
  /// Buffers in the ring.
  static constexpr std::size_t ringSize = 3;

  StreamBuffer() = default;
  ~StreamBuffer();
  StreamBuffer(const StreamBuffer&) = delete;
  StreamBuffer& operator=(const StreamBuffer&) = delete;

  /// Makes the buffers; false when GL gave none.
  bool create();
  /// Copies `bytes` bytes into the next buffer of the ring and returns it; 0 when there is
  /// nothing to copy or the size is beyond any buffer. The capacity grows to the larger of
  /// the need and twice itself and never shrinks; a buffer smaller than it is resized first.
  uint32_t write(const void* data, std::size_t bytes);

  /// Bytes each buffer holds once written.
  uint32_t capacity() const noexcept { return capacity_; }
  /// The buffer at `slot` of the ring (0 before create); a slot keeps its buffer for good.
  uint32_t buffer(std::size_t slot) const noexcept { return buffers_[slot]; }

 private:
  std::array<uint32_t, ringSize> buffers_{};
  std::array<uint32_t, ringSize> sizes_{};
  uint32_t capacity_ = 0;
  std::size_t next_ = 0;
};

}  // namespace vorn::render

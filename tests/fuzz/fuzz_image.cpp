// Reads arbitrary bytes as an image the way the image cache does: the header first, its
// limits, then the decode into a sink that checks the rows. A decode that allocates what a
// length in the file asks for ends here as libFuzzer's out-of-memory finding.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "render/image_decode.h"

namespace {

struct CheckedRows final : vorn::render::RowSink {
  int32_t width = 0;
  int32_t next = 0;
  bool rows(int32_t top, int32_t count, const uint8_t* rgba) override {
    if (top != next || count <= 0) std::abort();
    next = top + count;
    // Every byte handed over is readable.
    const std::size_t bytes = static_cast<std::size_t>(width) * 4 * static_cast<std::size_t>(count);
    volatile uint8_t sum = 0;
    for (std::size_t i = 0; i < bytes; i += 4096) sum = static_cast<uint8_t>(sum + rgba[i]);
    sum = static_cast<uint8_t>(sum + rgba[bytes - 1]);
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorn::render;
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  ImageSize header;
  std::string error;
  if (!readImageSize(file, header, error)) return 0;
  // The cache's own limits: sides, and the image budget of 256 MiB.
  if (header.width > maxImageSide || header.height > maxImageSide ||
      std::size_t{4} * static_cast<std::size_t>(header.width) * static_cast<std::size_t>(header.height) >
          (std::size_t{256} << 20)) {
    return 0;
  }
  CheckedRows rows;
  rows.width = header.width;
  if (decodeImage(file, header, rows, error) && rows.next != header.height) std::abort();
  return 0;
}

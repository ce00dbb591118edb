// Byte-order and failure helpers shared by the codec's source files; not part of its API.
#pragma once

#include <cstdint>
#include <string>

namespace vorn::net::detail {

/// Stores `v` little-endian at `p`.
inline void putU32(char* p, uint32_t v) noexcept {
  p[0] = static_cast<char>(v & 0xFF);
  p[1] = static_cast<char>((v >> 8) & 0xFF);
  p[2] = static_cast<char>((v >> 16) & 0xFF);
  p[3] = static_cast<char>((v >> 24) & 0xFF);
}

/// Loads a little-endian u32 from `p`.
inline uint32_t getU32(const char* p) noexcept {
  return static_cast<uint32_t>(static_cast<uint8_t>(p[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(p[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(p[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(p[3])) << 24;
}

/// Runs one encoder; if it throws, `out` is cut back to its old size so no half message stays.
template <class F>
void restoringOnFailure(std::string& out, F&& write) {
  const std::size_t mark = out.size();
  try {
    write();
  } catch (...) {
    out.resize(mark);
    throw;
  }
}

}  // namespace vorn::net::detail

// A set of thread addresses that keeps its storage: inserting after a clear allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct lua_State;

namespace vorn::vuvu {

/// Open addressing over a power-of-two table at most half full; erasing moves the later
/// entries of a probe run back, so no markers pile up.
class ThreadSet {
 public:
  bool empty() const noexcept { return used_ == 0; }
  std::size_t size() const noexcept { return used_; }
  std::size_t count(const lua_State* t) const noexcept {
    if (used_ == 0 || !t) return 0;
    return slots_[find(t)] == t ? 1 : 0;
  }
  void insert(lua_State* t) {
    if (!t) return;
    if ((used_ + 1) * 2 > slots_.size()) grow();
    lua_State*& slot = slots_[find(t)];
    if (slot) return;
    slot = t;
    ++used_;
  }
  void erase(const lua_State* t) noexcept {
    if (used_ == 0 || !t) return;
    std::size_t hole = find(t);
    if (!slots_[hole]) return;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t j = (hole + 1) & mask; slots_[j]; j = (j + 1) & mask) {
      const std::size_t home = homeOf(slots_[j]);
      // Movable when its home is not cyclically inside (hole, j].
      const bool between = hole < j ? (home > hole && home <= j) : (home > hole || home <= j);
      if (!between) {
        slots_[hole] = slots_[j];
        hole = j;
      }
    }
    slots_[hole] = nullptr;
    --used_;
  }
  /// Empties the set, keeping the table.
  void clear() noexcept {
    for (lua_State*& slot : slots_) slot = nullptr;
    used_ = 0;
  }

 private:
  std::size_t homeOf(const lua_State* t) const noexcept {
    const auto bits = reinterpret_cast<std::uintptr_t>(t);
    return static_cast<std::size_t>((bits >> 4) * 0x9E3779B97F4A7C15ull >> 32) &
           (slots_.size() - 1);
  }
  // The slot holding `t`, or the empty slot where it would go.
  std::size_t find(const lua_State* t) const noexcept {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = homeOf(t);
    while (slots_[i] && slots_[i] != t) i = (i + 1) & mask;
    return i;
  }
  void grow() {
    std::vector<lua_State*> old(slots_.size() < 16 ? 16 : slots_.size() * 2, nullptr);
    old.swap(slots_);
    used_ = 0;
    for (lua_State* t : old) {
      if (t) insert(t);
    }
  }

  std::vector<lua_State*> slots_;
  std::size_t used_ = 0;
};

}  // namespace vorn::vuvu

// A map from object addresses to small values for the length of one build: open addressing
// in one array whose slots carry the build they were written in, so emptying it is one
// counter step and its storage outlives the build. A build that repeats the last one's keys
// allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace vorn {

template <class V>
class AddressMap {
 public:
  /// The value of `key`, or null. Valid until the next `tryEmplace`.
  const V* find(const void* key) const noexcept {
    if (size_ == 0) return nullptr;
    for (std::size_t i = home(key);; i = (i + 1) & mask()) {
      const Slot& s = slots_[i];
      if (s.stamp != stamp_) return nullptr;
      if (s.key == key) return &s.value;
    }
  }

  /// The entry of `key`, made with a value-initialised V when missing; the flag says whether
  /// it was made. The pointer is valid until the next `tryEmplace`.
  std::pair<V*, bool> tryEmplace(const void* key) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    for (std::size_t i = home(key);; i = (i + 1) & mask()) {
      Slot& s = slots_[i];
      if (s.stamp != stamp_) {
        s = Slot{key, stamp_, V{}};
        ++size_;
        return {&s.value, true};
      }
      if (s.key == key) return {&s.value, false};
    }
  }

  /// Forgets every entry, keeping the storage.
  void clear() noexcept {
    size_ = 0;
    if (++stamp_ == 0) {
      // After four billion builds: no slot may look current by chance.
      for (Slot& s : slots_) s.stamp = 0;
      stamp_ = 1;
    }
  }

  std::size_t size() const noexcept { return size_; }

 private:
  struct Slot {
    const void* key = nullptr;
    uint32_t stamp = 0;  // the build the slot was written in; 0 never is one
    V value{};
  };

  std::size_t mask() const noexcept { return slots_.size() - 1; }

  std::size_t home(const void* key) const noexcept {
    // Fibonacci hashing of the address; the low bits of an address are mostly zero.
    const auto a = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key));
    return static_cast<std::size_t>((a * 0x9E3779B97F4A7C15ull) >> 32) & mask();
  }

  void grow() {
    std::vector<Slot> old(slots_.size() < 64 ? 64 : slots_.size() * 2);
    old.swap(slots_);
    const uint32_t live = stamp_;
    stamp_ = 1;
    size_ = 0;
    for (Slot& s : old) {
      if (s.stamp != live) continue;
      *tryEmplace(s.key).first = std::move(s.value);
    }
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
  uint32_t stamp_ = 1;
};

}  // namespace vorn

// Counts heap allocations while a test asks it to, and can make the n-th counted one fail.
//
// This header defines the replacement global operator new and delete, which may not be
// inline: include it in exactly one source file of each test executable.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace vorn::test {

/// Whether operator new counts allocations now.
inline std::atomic<bool> countingAllocations{false};
/// Allocations counted; tests reset it before they count.
inline std::atomic<long> allocations{0};
/// The n-th counted allocation throws std::bad_alloc; 0 = never.
inline std::atomic<long> failAllocationAt{0};

}  // namespace vorn::test

// Out of line so the compiler does not pair the inlined free() with a new-expression.
[[gnu::noinline]] void* operator new(std::size_t size) {
  if (vorn::test::countingAllocations.load(std::memory_order_relaxed)) {
    const long n = vorn::test::allocations.fetch_add(1, std::memory_order_relaxed) + 1;
    if (n == vorn::test::failAllocationAt.load(std::memory_order_relaxed)) throw std::bad_alloc();
  }
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

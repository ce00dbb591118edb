// Counts heap allocations so that a benchmark can report them per iteration.
//
// This header defines the replacement global operator new and delete, which may not be
// inline: include it in exactly one source file of each benchmark executable.
//
// By default the count is a locked add, exact whatever thread allocates. A benchmark whose
// allocations all happen on one thread may define VORN_ALLOC_COUNTER_ONE_THREAD before the
// include: the count and the bytes are then plain adds, since a locked add per allocation
// shows in the times of allocation-heavy benchmarks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace vorn::bench {

/// Calls of the global operator new since the program started.
inline std::atomic<std::size_t> allocations{0};
/// Bytes asked of the global operator new since the program started; counted only with
/// VORN_ALLOC_COUNTER_ONE_THREAD.
inline std::atomic<std::size_t> allocatedBytes{0};

}  // namespace vorn::bench

// Out of line so the compiler cannot pair an inlined malloc with the free in delete.
[[gnu::noinline]] void* operator new(std::size_t size) {
#ifdef VORN_ALLOC_COUNTER_ONE_THREAD
  using vorn::bench::allocatedBytes;
  using vorn::bench::allocations;
  allocations.store(allocations.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  allocatedBytes.store(allocatedBytes.load(std::memory_order_relaxed) + size, std::memory_order_relaxed);
#else
  vorn::bench::allocations.fetch_add(1, std::memory_order_relaxed);
#endif
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

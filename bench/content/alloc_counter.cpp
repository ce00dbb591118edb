// Replaces the global operator new of a benchmark executable to count allocations. Kept in a
// file of its own so the replacement is never inlined into the code it measures.
#include "content/alloc_counter.h"

#include <cstdlib>
#include <new>

namespace vorn::bench {

std::atomic<std::size_t> allocations{0};

}  // namespace vorn::bench

void* operator new(std::size_t size) {
  vorn::bench::allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

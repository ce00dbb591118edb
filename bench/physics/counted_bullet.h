// Routes Bullet's allocations through operator new, so the allocation counter sees them.
// Include once per benchmark program, after support/alloc_counter.h.
#pragma once

#include <LinearMath/btAlignedAllocator.h>

#include <cstddef>
#include <new>

namespace vorn::bench {

inline void* countedAlloc(std::size_t size) { return ::operator new(size); }
inline void countedFree(void* p) { ::operator delete(p); }
inline const bool bulletAllocationsCounted = [] {
  btAlignedAllocSetCustom(countedAlloc, countedFree);
  return true;
}();

}  // namespace vorn::bench

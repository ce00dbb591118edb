// Counts heap allocations so that a benchmark can report them per iteration.
#pragma once

#include <atomic>
#include <cstddef>

namespace vorn::bench {

/// Calls of the global operator new since the program started.
extern std::atomic<std::size_t> allocations;

}  // namespace vorn::bench

// Counts heap allocations made by the whole process (every thread), so a
// figure can say how many allocations one frame or one request costs.
#pragma once

#include <cstdint>

namespace kd5510::bench {

// Allocations (malloc, calloc, realloc, aligned forms, and so every new)
// since the process started.
uint64_t AllocationsSoFar();

}  // namespace kd5510::bench

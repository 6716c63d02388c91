// The processors this process may run on, and whether the machine has processors to spare.
#pragma once

#include <cstdint>

namespace zarvo {

// The processors of this process's affinity mask, at least 1.
uint32_t processorsAllowed();

// Whether the machine's runnable threads at this moment, less ownRunnable of this process's,
// leave at least `wanted` of its online processors idle. True where the count cannot be read.
bool processorsIdle(uint32_t wanted, uint32_t ownRunnable);

}  // namespace zarvo

// What the machine offers this process: the processors it may run on, whether the machine has
// processors to spare at this moment, and its physical memory. The one place that asks the
// kernel; the engine's plans and the divided compression's policy are built on these.
#pragma once

#include <cstdint>

namespace zarvo {

// The processors of this process's affinity mask (the online ones where the mask cannot be
// read), at least 1.
uint32_t processorsAllowed();

// Whether the machine's runnable threads at this moment, less ownRunnable of this process's,
// leave at least `wanted` of its online processors idle. True where the count cannot be read.
bool processorsIdle(uint32_t wanted, uint32_t ownRunnable);

// The machine's physical memory in bytes; 0 where the system does not say.
uint64_t physicalMemoryBytes();

}  // namespace zarvo

// What the program needs to know of the machine: the processors this process may use and the
// physical memory, for the summary's thread count and for a memory limit given as a share.
#pragma once

#include <cstdint>

namespace zarvo::program {

// The processors of this process's affinity mask (the online ones where it cannot be read), at
// least 1.
unsigned processorCount();

// The machine's physical memory in bytes, 0 where the system does not say.
uint64_t physicalMemoryBytes();

}  // namespace zarvo::program

// The processors this process may run on (its affinity mask), at least 1.
#pragma once

#include <cstdint>

namespace zarvo {

uint32_t processorsAllowed();

}  // namespace zarvo

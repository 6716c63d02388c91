#include "base/processors.h"

#include <sched.h>

namespace zarvo {

uint32_t processorsAllowed() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const int processors = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
  return processors > 1 ? static_cast<uint32_t>(processors) : 1;
}

}  // namespace zarvo

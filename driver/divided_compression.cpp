#include "driver/divided_compression.h"

#include "base/machine_facts.h"

namespace zarvo {

bool SplitPolicy::divides(int64_t inputBytes) const {
  switch (mode) {
    case SplitMode::off: return false;
    case SplitMode::on: return true;
    case SplitMode::automatic: break;
  }
  return inputBytes >= minimumBytes && processorsAllowed() >= 2 && processorsIdle(2, 1);
}

bool SplitPolicy::keepsDividing() const {
  if (keepDividing != nullptr) return keepDividing();
  // Both threads of this process count as runnable while the split runs.
  return mode != SplitMode::automatic || processorsIdle(1, 2);
}

}  // namespace zarvo

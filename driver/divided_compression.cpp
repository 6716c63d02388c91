#include "driver/divided_compression.h"

#include "base/processors.h"

namespace zarvo {

bool SplitPolicy::divides(int64_t inputBytes) const {
  switch (mode) {
    case SplitMode::off: return false;
    case SplitMode::on: return true;
    case SplitMode::automatic: break;
  }
  return inputBytes >= minimumBytes && processorsAllowed() >= 2;
}

}  // namespace zarvo

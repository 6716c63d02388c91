// A choice between two values computed through a mask, for the per-bit choices whose outcome is
// random: a mispredicted branch costs more than computing both sides. The compiler keeps it free
// of branches, which it does not always do for a conditional expression.
#pragma once

#include <cassert>
#include <cstdint>

namespace zarvo {

// ifTrue where condition is 1, ifFalse where it is 0.
[[gnu::always_inline]] constexpr uint32_t maskedSelect(uint32_t condition, uint32_t ifTrue, uint32_t ifFalse) {
  assert(condition <= 1);
  return ifFalse ^ ((ifTrue ^ ifFalse) & (0u - condition));
}

static_assert(maskedSelect(1, 7, 9) == 7 && maskedSelect(0, 7, 9) == 9);

}  // namespace zarvo

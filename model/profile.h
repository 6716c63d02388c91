// The profile this program is built with. ZARVO_PROFILE_B selects profile B; it is read here
// and nowhere else.
#pragma once

#include "model/profile_a.h"
#include "model/profile_b.h"

namespace zarvo {

#ifdef ZARVO_PROFILE_B
using ActiveProfile = ProfileB;
#else
using ActiveProfile = ProfileA;
#endif

}  // namespace zarvo

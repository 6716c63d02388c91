// The runaway watch of framed compression: true when a weight of the mixer has passed the
// profile's bound, which data that the model codes well never reaches. Called once per byte on
// the coding thread, outside the per-bit path; it reads the set of weights trained last.
// The bounds here are provisional and high enough never to fire on normal data; measured bounds
// replace them.
#pragma once

#include <cstdint>

#include "model/mixing_model.h"

namespace zarvo {

template <class Profile>
inline constexpr int64_t runawayWeightBound = int64_t{1} << 28;

template <class Profile>
bool runawayFired(const MixingModel<Profile>& model) {
  const uint32_t* set = model.mixer.weights + model.mixer.selected;
  for (uint32_t j = 0; j < weightsPerSet; ++j) {
    const auto weight = static_cast<int64_t>(static_cast<int32_t>(set[j]));
    if (weight > runawayWeightBound<Profile> || weight < -runawayWeightBound<Profile>) return true;
  }
  return false;
}

}  // namespace zarvo

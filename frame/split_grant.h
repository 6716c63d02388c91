// A block's claim on a second thread for its compression (driver/divided_compression.h). The
// framed engine's pool grants one out of its thread budget; a worker asks at the start of each
// block, with the bytes the block may take at most, and on a grant codes the block divided. A
// grant is given back when its block ends, however it ends. An empty grant never divides.
#pragma once

#include <cstdint>

namespace zarvo {

struct SplitGrant {
  bool (*claim)(void* context, int64_t blockBytes) = nullptr;
  void (*release)(void* context) = nullptr;
  void* context = nullptr;

  bool take(int64_t blockBytes) const { return claim != nullptr && claim(context, blockBytes); }
};

// Holds a grant for one block and gives it back on every way out.
class HeldSplit {
 public:
  HeldSplit(const SplitGrant& grant, int64_t blockBytes) : grant_(grant), held_(grant.take(blockBytes)) {}
  ~HeldSplit() {
    if (held_) grant_.release(grant_.context);
  }
  HeldSplit(const HeldSplit&) = delete;
  HeldSplit& operator=(const HeldSplit&) = delete;

  bool held() const { return held_; }

 private:
  const SplitGrant grant_;
  const bool held_;
};

}  // namespace zarvo

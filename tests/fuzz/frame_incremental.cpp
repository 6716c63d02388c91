// Fuzz target: arbitrary bytes read as framed data (through the push-style reader in random pieces).
#include "tests/fuzz/frame_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t sizeBytes) {
  return zarvo::fuzz::frameIncrementalTarget(data, sizeBytes);
}

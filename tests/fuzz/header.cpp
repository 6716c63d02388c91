// Fuzz target: arbitrary bytes through the header check.
#include "tests/fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t sizeBytes) {
  return zarvo::fuzz::headerTarget(data, sizeBytes);
}

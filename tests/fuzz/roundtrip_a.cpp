// Fuzz target: arbitrary bytes compressed and restored with profile A.
#include "model/profile_a.h"
#include "tests/fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t sizeBytes) {
  return zarvo::fuzz::roundTripTarget<zarvo::ProfileA>(data, sizeBytes);
}

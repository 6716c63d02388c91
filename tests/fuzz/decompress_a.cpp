// Fuzz target: arbitrary bytes decompressed with profile A.
#include "model/profile_a.h"
#include "tests/fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t sizeBytes) {
  return zarvo::fuzz::decompressTarget<zarvo::ProfileA>(data, sizeBytes);
}

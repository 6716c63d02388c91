// Fuzz target: arbitrary bytes decompressed with profile B.
#include "model/profile_b.h"
#include "tests/fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t sizeBytes) {
  return zarvo::fuzz::decompressTarget<zarvo::ProfileB>(data, sizeBytes);
}

// Fuzz target: arbitrary bytes read as framed data (in one piece).
#include "tests/fuzz/frame_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t sizeBytes) {
  return zarvo::fuzz::frameDecodeTarget(data, sizeBytes);
}

// Fuzz target: the framed format's records and index checks, with the streaming reader decoding
// every payload that it reaches.
#include "tests/fuzz/frame_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t sizeBytes) {
  return zarvo::fuzz::frameRecordsTarget(data, sizeBytes, true);
}

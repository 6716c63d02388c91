/*
 * Measures and classifies an input before compression starts.
 */
#include "driver/codec.h"

namespace zarvo {

CompressPlan planCompression(ByteInput& in) {
  const int64_t size = in.seekEndSize();
  // An unmeasurable input, -1, is refused too.
  if (size < 0 || size > maxCompressibleBytes) fatal(Failure::inputTooBig);
  const bool textMode = detectTextMode(in);
  return CompressPlan{static_cast<int32_t>(size), textMode};
}

}  // namespace zarvo

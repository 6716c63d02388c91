/*
 * Turns the option and size into the fixed header and back, refusing a damaged one field by field,
 * and judges text mode from an input's opening bytes.
 */
#include "driver/container.h"

#include "base/failure.h"

namespace zarvo {

void writeHeader(ByteOutput& out, uint32_t optionChar, int32_t size) {
  // Unsigned, so the shifts just move bits: size 4096 (0x1000) is stored as 0, 0, 16, 0.
  const auto sizeBits = static_cast<uint32_t>(size);
  const uint8_t header[headerBytes] = {plainMagic[0],
                                       plainMagic[1],
                                       plainVersion,
                                       static_cast<uint8_t>(optionChar),
                                       static_cast<uint8_t>(sizeBits >> 24),
                                       static_cast<uint8_t>(sizeBits >> 16),
                                       static_cast<uint8_t>(sizeBits >> 8),
                                       static_cast<uint8_t>(sizeBits)};
  out.write(header, headerBytes);
}

Header readHeader(ByteInput& in) {
  // Reading stops at the first mismatch; end of input gives -1, which matches none of the three.
  if (in.get() != plainMagic[0] || in.get() != plainMagic[1] || in.get() != plainVersion) fatal(Failure::notZarvoFile);
  const int option = in.get();
  // Also catches -1 from a file ending here, and keeps the shift in memBytesForOption within 20 to
  // 29.
  if (option < '0' || option > static_cast<int>('0' + maxOption)) fatal(Failure::badMemoryOption);
  // All four size bytes are read; end of input (-1) in any of them sets the sign, as does a
  // first size byte of 128 or more.
  uint32_t sizeBits = 0;
  for (int i = 0; i < 4; ++i) sizeBits = (sizeBits << 8) | static_cast<uint32_t>(in.get());
  const auto size = static_cast<int32_t>(sizeBits);
  if (size < 0) fatal(Failure::badFileSize);
  return Header{static_cast<uint32_t>(option), memBytesForOption(static_cast<uint32_t>(option)), size};
}

bool detectTextMode(ByteInput& in) {
  in.seekStart();
  uint8_t block[firstBlockBytes];
  const size_t blockBytes = in.read(block, firstBlockBytes);
  in.seekStart();
  // Only the blockBytes actually read are judged, since a short input leaves the rest of block
  // uninitialized.
  return isTextBlock(block, blockBytes);
}

}  // namespace zarvo

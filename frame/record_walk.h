// A frame's records decoded in the order of the data: the one decoder of the head, the block
// records, the end record and the footer that every reader uses. The streaming reader gives each
// record as its bytes arrive, the random-access reader as it reads them from its source; the
// payloads are theirs. Each record is checked before anything is believed of it (its own check
// first, then its fields against their bounds); the end record is checked against the blocks
// walked: its count as soon as its fields are in, its check, total and digests once its check is
// in, then the footer. Nothing held grows with the number of blocks: the block records' and the
// index's entries are kept as running checksums. A failure is a FrameError naming the block (for
// the end record and footer, the blocks before it) and the offset of its record (of the frame,
// for the head); where the data ends is each reader's to say.
#pragma once

#include <cstdint>

#include "frame/checksum.h"
#include "frame/frame_format.h"

namespace zarvo {

class RecordWalk {
 public:
  enum class Record { block, end };

  // The head of the frame at frameOffset (decodeHead's checks); the walk of its records starts.
  FrameParams head(const uint8_t in[frameHeadBytes], uint64_t frameOffset);
  // What the record at offset is, by its tag; any other tag is damaged (record check mismatch).
  Record tag(uint8_t tag, uint64_t offset) const;
  // The block record at offset, its tag included: decodeBlockRecord's checks, then the frame's
  // total against its bound. The block is counted; returns the record's fields.
  BlockEntry blockRecord(const uint8_t in[blockRecordBytes], uint64_t offset);

  // The end record at offset, piece by piece: its fields before the index (its tag included),
  // then each of blocks() index entries, then its check, then the footer.
  void endFields(const uint8_t in[endFixedBytes], uint64_t offset);
  void indexEntry(const uint8_t in[indexEntryBytes]);
  void endCheck(const uint8_t in[endCheckBytes]);
  void footer(const uint8_t in[frameFooterBytes]);

  const FrameParams& params() const { return params_; }
  // The block records walked so far, and their uncompressed bytes.
  uint64_t blocks() const { return blocks_; }
  uint64_t totalBytes() const { return totalBytes_; }

 private:
  [[noreturn]] void endMismatch() const;

  FrameParams params_{};
  uint64_t blocks_ = 0;
  uint64_t totalBytes_ = 0;
  ChecksumStream recordsDigest_;  // of the block records' index entries, as they passed
  // The end record's, from endFields on.
  uint64_t endOffset_ = 0;
  uint64_t statedTotal_ = 0;
  uint64_t statedDigest_ = 0;
  ChecksumStream indexDigest_;  // of its index entries
  ChecksumStream endCheck_;     // of its bytes before its check
};

}  // namespace zarvo

// --range: the bytes of a file's contents that are asked for, found against the file's frames
// (read from their records, without decoding) before any output is made, and restored through the
// library's range function, which decodes only the blocks that hold them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "programs/zarvo/command_options.h"
#include "programs/zarvo/messages.h"

namespace zarvo::program {

struct RangeBounds {
  uint64_t start = 0;
  uint64_t stop = 0;
  uint64_t contentsBytes = 0;  // of the frames read: every frame only where the range has no stop
};

// The bounds of options.range in the file at path, of fileBytes bytes, or the outcome of a file
// that cannot give them, after its message: a frame up to the range's end that does not hold (said
// as -t says it), plain data, which has no blocks, or a range past the end of the contents.
std::optional<Outcome> findRange(const CommandOptions& options, const std::string& path, uint64_t fileBytes,
                                 RangeBounds& bounds);

// -v: "NAME: range START:STOP, BYTES bytes, SECONDS s".
void printRangeSummary(const std::string& name, const RangeBounds& bounds, int64_t elapsedMs);

}  // namespace zarvo::program

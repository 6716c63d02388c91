#include "programs/zarvo/content_range.h"

#include <algorithm>
#include <cstdio>

#include "zarvo.h"

namespace zarvo::program {

std::optional<Outcome> findRange(const CommandOptions& options, const std::string& path, uint64_t fileBytes,
                                 RangeBounds& bounds) {
  const ContentRange& range = *options.range;
  bounds = RangeBounds{};
  // As the library reads them: every frame up to the one that holds the range's end.
  uint64_t offset = 0;
  do {
    zarvo_frame_info info;
    if (const std::optional<Outcome> failed = readFrameInfo(path, offset, info)) return *failed;
    if (info.framed == 0) return reportError(path, "--range needs a framed file: plain data has no block index");
    bounds.contentsBytes += info.uncompressed_bytes;
    offset = info.next_frame_offset;
  } while (offset < fileBytes && (!range.stop || bounds.contentsBytes < *range.stop));
  bounds.start = range.start;
  bounds.stop = range.stop.value_or(bounds.contentsBytes);
  if (bounds.start > bounds.stop || bounds.stop > bounds.contentsBytes) {
    // Every frame was read: the walk stops early only once the contents hold the range.
    return reportError(path, "range %s passes the end of the contents (%llu bytes)", range.text.c_str(),
                       static_cast<unsigned long long>(bounds.contentsBytes));
  }
  return std::nullopt;
}

void printRangeSummary(const std::string& name, const RangeBounds& bounds, int64_t elapsedMs) {
  std::fprintf(stderr, "%s: range %llu:%llu, %llu bytes, %.3f s\n", name.c_str(),
               static_cast<unsigned long long>(bounds.start), static_cast<unsigned long long>(bounds.stop),
               static_cast<unsigned long long>(bounds.stop - bounds.start),
               static_cast<double>(std::max<int64_t>(elapsedMs, 1)) / 1000.0);
}

}  // namespace zarvo::program

// The caller's progress report of a framed run, on the caller's thread: report(opaque, done,
// total) in uncompressed bytes, or reportCoded(opaque, done, total, coded) with the compressed
// bytes that done stands for, where a non-zero answer cancels the run. The workers never call it;
// the writer and reader tell it what the pool has counted.
#pragma once

#include <cstdint>

namespace zarvo {

struct ReportHook {
  ReportHook() = default;
  ReportHook(int (*fn)(void*, uint64_t, uint64_t), void* context, uint64_t totalBytes)
      : report(fn), opaque(context), total(totalBytes) {}

  int (*report)(void* opaque, uint64_t done, uint64_t total) = nullptr;
  // Where set, called instead of report.
  int (*reportCoded)(void* opaque, uint64_t done, uint64_t total, uint64_t coded) = nullptr;
  void* opaque = nullptr;
  uint64_t total = 0;
  uint64_t doneBase = 0;  // added to every figure: the bytes of the frames before this one

  bool wanted() const { return report != nullptr || reportCoded != nullptr; }
  // Throws FatalError{cancelled} when the report asks to stop. changedOnly: not again for the
  // figures of the last call (the waits call it regardless, every 0.1 s at least). coded is given
  // as it is: the caller counts it from the start of its data.
  void tell(uint64_t done, uint64_t coded, bool changedOnly = false);

 private:
  uint64_t lastDone_ = UINT64_MAX;
  uint64_t lastCoded_ = UINT64_MAX;
};

}  // namespace zarvo

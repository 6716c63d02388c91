// The caller's progress report of a framed run, on the caller's thread: report(opaque, done,
// total) in uncompressed bytes, where a non-zero answer cancels the run. The workers never call
// it; the writer and reader tell it what the pool has counted.
#pragma once

#include <cstdint>

namespace zarvo {

struct ReportHook {
  ReportHook() = default;
  ReportHook(int (*fn)(void*, uint64_t, uint64_t), void* context, uint64_t totalBytes)
      : report(fn), opaque(context), total(totalBytes) {}

  int (*report)(void* opaque, uint64_t done, uint64_t total) = nullptr;
  void* opaque = nullptr;
  uint64_t total = 0;
  uint64_t doneBase = 0;  // added to every figure: the bytes of the frames before this one

  // Throws FatalError{cancelled} when the report asks to stop. changedOnly: not again for the
  // figure of the last call (the waits call it regardless, every 0.1 s at least).
  void tell(uint64_t done, bool changedOnly = false);

 private:
  uint64_t lastDone_ = UINT64_MAX;
};

}  // namespace zarvo

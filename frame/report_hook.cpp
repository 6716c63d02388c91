/*
 * Passes progress figures to the caller's callback and turns a non-zero answer into a cancelled
 * failure.
 */
#include "frame/report_hook.h"

#include "base/failure.h"

namespace zarvo {

void ReportHook::tell(uint64_t done, uint64_t coded, bool changedOnly) {
  // The UINT64_MAX start values let a first 0, 0 through.
  if (!wanted() || (changedOnly && done == lastDone_ && coded == lastCoded_)) return;
  lastDone_ = done;
  lastCoded_ = coded;
  const int answer = reportCoded != nullptr ? reportCoded(opaque, doneBase + done, total, coded)
                                            : report(opaque, doneBase + done, total);
  if (answer != 0) fatal(Failure::cancelled);
}

}  // namespace zarvo

#include "frame/report_hook.h"

#include "base/failure.h"

namespace zarvo {

void ReportHook::tell(uint64_t done, bool changedOnly) {
  if (report == nullptr || (changedOnly && done == lastDone_)) return;
  lastDone_ = done;
  if (report(opaque, doneBase + done, total) != 0) fatal(Failure::cancelled);
}

}  // namespace zarvo

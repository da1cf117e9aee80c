/*
 * Prepares a progress record for a job, then turns percentage reports into event calls without
 * repeats and a continue-or-stop answer.
 */
#include "io/progress.h"

namespace zelvaro {

void InitProgress(void* sender, TZVAbortFlag* aborting, TProgressRec& rec, TZVProgressEvent event) {
  rec.OnProgress = std::move(event);
  rec.Sender = sender;
  rec.Aborting = aborting;
  rec.val = 0;
  rec.tot = 0;
  // No percentage from 0 up equals -1, so a first report of 0 still reaches the event.
  rec.lastPer = -1;
}

void InitProgressNoEvent(TZVAbortFlag* aborting, bool reset, TProgressRec& rec) {
  if (reset && aborting) aborting->store(false);
  InitProgress(nullptr, aborting, rec, nullptr);
}

bool DoProgress(TProgressRec& rec, int32_t per) {
  if (rec.OnProgress && per != rec.lastPer) {
    rec.lastPer = per;
    try {
      rec.OnProgress(rec.Sender, per);
    } catch (...) {
      return true;
    }
  }
  return !rec.Aborting || !rec.Aborting->load();
}

}  // namespace zelvaro

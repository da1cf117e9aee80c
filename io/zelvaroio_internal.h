// Shared by the controller's source files only: the job record and the process-wide tables.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "io/zelvaroio.h"

namespace zelvaro {

// One queued or running asynchronous load or save.
struct TZelvaroIO::Job {
  TZelvaroIO* owner = nullptr;
  std::function<void()> body;
  // This job's own abort flag: set by WaitThreads(true), Aborting := true or the reader; never
  // cleared by another job.
  TZVAbortFlag aborting{false};
  // Captured on the GUI thread when the job was queued; the worker never reads the controller's
  // attachment fields.
  TZVIOMessagePoster poster;
  const TZVIOViewLink* view = nullptr;  // identity only, never called on the worker
  TZVBitmap* image = nullptr;
  TIOParams* params = nullptr;
  // Worker-only state.
  bool endNotified = false;
  bool hasPendingBackground = false;
  TColor pendingBackground = 0;
};

// Live controllers by identity (identities are never reused).
uint64_t ZVRegisterController(TZelvaroIO* io);
void ZVUnregisterController(uint64_t identity);

// Waits until no job into `view` runs or is queued, except those of the controller whose
// suspended flag is `exceptOwner` (and those of suspended controllers).
void ZVWaitIOViewJobs(const TZVIOViewLink* view, const std::atomic<bool>* exceptOwner);

// lParam of the messages: the identity and the job's abort flag in bit 0.
inline intptr_t ZVMessageLParam(uint64_t identity, bool aborting) {
  return static_cast<intptr_t>((identity << 1) | (aborting ? 1u : 0u));
}

}  // namespace zelvaro

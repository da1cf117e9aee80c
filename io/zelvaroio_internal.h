// Shared by the controller's source files only: the job record and the process-wide tables.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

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
  // The parameters the job reads and fills (Params() on the worker). A job into a view works on
  // a private copy taken when it was queued (`ownParams`); the GUI thread copies it over the
  // controller's parameters when it handles the job's refresh or end message (or waits for the
  // job), so handlers reading Params() during the job see the values from before it. Without a
  // view the job writes the controller's parameters directly.
  TIOParams* params = nullptr;
  std::unique_ptr<TIOParams> ownParams;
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

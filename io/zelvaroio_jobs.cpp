// The controller's worker thread and job queue, the tables of live controllers and of jobs into
// views, the dispatch of the posted messages on the GUI thread, and the image model's hooks.
#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "io/zelvaroio.h"
#include "io/zelvaroio_internal.h"

namespace zelvaro {

namespace {

// The job running on this thread (a worker runs one job at a time).
thread_local void* tCurrentJob = nullptr;

// Numbering starts at 1 and only grows, so a message posted for a destroyed controller can't match
// a newer one. ZVMessageLParam shifts the identity left by one bit, so the top bit of the number
// isn't carried.
std::atomic<uint64_t> gNextIdentity{1};

// A function-local static is built on first use and its initialisation is thread-safe, so the
// table works even when another static object's constructor reaches it first.
std::mutex& ControllersMutex() {
  static std::mutex m;
  return m;
}
std::unordered_map<uint64_t, TZelvaroIO*>& Controllers() {
  static std::unordered_map<uint64_t, TZelvaroIO*> map;
  return map;
}

// Jobs into views: the view and the suspended flag of the controller that runs the job.
struct TViewJob {
  const TZVIOViewLink* view;
  // Points into the controller and has two uses: it tells whether the job is held, and its address
  // says whose job it is. The controller must therefore outlive its entries.
  const std::atomic<bool>* suspended;
};
std::mutex& ViewJobsMutex() {
  static std::mutex m;
  return m;
}
std::condition_variable& ViewJobsCv() {
  static std::condition_variable cv;
  return cv;
}
std::vector<TViewJob>& ViewJobs() {
  static std::vector<TViewJob> jobs;
  return jobs;
}

// Adds one entry per job, so two jobs of one controller into the same view give two equal entries.
void AddViewJob(const TZVIOViewLink* view, const std::atomic<bool>* suspended) {
  std::lock_guard<std::mutex> lock(ViewJobsMutex());
  ViewJobs().push_back({view, suspended});
}

void RemoveViewJob(const TZVIOViewLink* view, const std::atomic<bool>* suspended) {
  {
    std::lock_guard<std::mutex> lock(ViewJobsMutex());
    auto& jobs = ViewJobs();
    // Equal entries are interchangeable; exactly one is erased per finished job, and the view
    // stays busy while others remain.
    auto it = std::find_if(jobs.begin(), jobs.end(),
                           [&](const TViewJob& j) { return j.view == view && j.suspended == suspended; });
    if (it != jobs.end()) jobs.erase(it);
  }
  ViewJobsCv().notify_all();
}

// The suspended flags change under another mutex. Passing through this one first ensures that a
// waiter which has just tested the old flag is already asleep when the notification comes; without
// it the wake-up could be lost.
void WakeViewWaiters() {
  { std::lock_guard<std::mutex> lock(ViewJobsMutex()); }
  ViewJobsCv().notify_all();
}

bool IsEndWork(TZVIOWorkType t) {
  return t == zvftAfterLoad || t == zvftAfterSave || t == zvftAfterAcquire || t == zvftAfterOther ||
         t == zvftAborted;
}

TZVTask TaskOfStart(TZVIOWorkType t) {
  switch (t) {
    case zvftBeforeLoad: return zvtLoading;
    case zvftBeforeSave: return zvtSaving;
    case zvftBeforeAcquire: return zvtAcquisition;
    case zvftBeforeOther: return zvtOtherIO;
    default: return zvtUnknown;
  }
}

}  // namespace

// ---- Live controllers -------------------------------------------------------------------------

uint64_t ZVRegisterController(TZelvaroIO* io) {
  const uint64_t id = gNextIdentity.fetch_add(1);
  std::lock_guard<std::mutex> lock(ControllersMutex());
  Controllers()[id] = io;
  return id;
}

void ZVUnregisterController(uint64_t identity) {
  std::lock_guard<std::mutex> lock(ControllersMutex());
  Controllers().erase(identity);
}

// Returns null once the controller is unregistered, which is how late messages are recognised.
TZelvaroIO* TZelvaroIO::FromIdentity(uint64_t identity) {
  std::lock_guard<std::mutex> lock(ControllersMutex());
  auto it = Controllers().find(identity);
  return it == Controllers().end() ? nullptr : it->second;
}

// ---- Run context ------------------------------------------------------------------------------

TZelvaroIO::Job* TZelvaroIO::RunJob() const {
  // The owner test matters when a job uses a second controller on the same thread: that one gets
  // null and does not act as if the job were its own.
  auto* job = static_cast<Job*>(tCurrentJob);
  return job && job->owner == this ? job : nullptr;
}

bool TZelvaroIO::IsWorkerThread() const {
  // TryEnqueue assigns fWorker and fWorkerId under this mutex, so both are read together here.
  std::lock_guard<std::mutex> lock(fJobsMutex);
  return fWorker.joinable() && std::this_thread::get_id() == fWorkerId;
}

bool TZelvaroIO::PostToView(uint32_t msg, intptr_t wParam, intptr_t lParam) {
  Job* job = RunJob();
  if (!job || !job->poster) return false;
  return job->poster(msg, wParam, lParam);
}

// ---- Queue ------------------------------------------------------------------------------------

bool TZelvaroIO::TryEnqueue(std::function<void()> body) {
  // False means nothing was queued. Each such return comes before the job is entered in the view
  // table, so there is nothing to undo.
  if (RunJob() || IsWorkerThread()) return false;  // work started by a job runs inline
  if (fOwnsImage || !fAsyncMode || fForceSync > 0) return false;
  TZVIOMessagePoster poster;
  if (fView) {
    // Without a window nothing could reach the view from the worker: run on this thread.
    if (!fView->IOViewHasParentWindow()) return false;
    poster = fView->IOViewMessagePoster();
    if (!poster) return false;
  }
  auto job = std::make_unique<Job>();
  job->owner = this;
  job->body = std::move(body);
  job->poster = std::move(poster);
  job->view = fView;
  job->image = ZVBitmap();
  if (!job->image) return false;
  if (job->view) {
    job->ownParams = std::make_unique<TIOParams>(static_cast<IZVParamsController*>(this));
    job->ownParams->Assign(Params());
    job->params = job->ownParams.get();
  } else {
    job->params = &Params();
  }
  // A new request: an abort the GUI asked for earlier no longer applies.
  fAbortRequested.store(false);
  // Registered before the job is queued. In the reverse order a fast worker could finish and call
  // RemoveViewJob first, and the entry added afterwards would keep the view busy for good.
  if (job->view) AddViewJob(job->view, &fSuspended);
  {
    std::lock_guard<std::mutex> lock(fJobsMutex);
    fQueue.push_back(std::move(job));
    // The thread starts with the first job. WorkerLoop begins by taking fJobsMutex, held here, so
    // no job runs before fWorkerId is set.
    if (!fWorker.joinable()) {
      fWorker = std::thread([this] { WorkerLoop(); });
      fWorkerId = fWorker.get_id();
    }
  }
  // The worker, WaitThreads and PauseIfSuspended share this condition variable; notifying just one
  // could wake the wrong sleeper.
  fJobsCv.notify_all();
  return true;
}

void TZelvaroIO::WorkerLoop() {
  for (;;) {
    std::unique_ptr<Job> job;
    {
      std::unique_lock<std::mutex> lock(fJobsMutex);
      // A stop request wakes the worker, but it leaves only when the queue is empty or held. With
      // two jobs queued and no suspension, both are still taken before the thread ends.
      fJobsCv.wait(lock, [this] { return fStopWorker || (!fQueue.empty() && !fSuspended.load()); });
      if (fQueue.empty() || fSuspended.load()) {
        if (fStopWorker) return;
        continue;
      }
      // Taking the job and setting fRunning happen under one lock, so WaitThreads never sees an
      // empty queue with nothing running while a job is changing hands.
      job = std::move(fQueue.front());
      fQueue.pop_front();
      fRunning = job.get();
    }
    RunOneJob(*job);
    // Done before fRunning is cleared, so when WaitThreads returns, the finished jobs no longer
    // make their views busy.
    if (job->view) RemoveViewJob(job->view, &fSuspended);
    {
      std::lock_guard<std::mutex> lock(fJobsMutex);
      fRunning = nullptr;
    }
    // Destroyed only after fRunning was cleared under the lock, since the abort methods
    // dereference that pointer.
    job.reset();
    fJobsCv.notify_all();
  }
}

void TZelvaroIO::RunOneJob(Job& job) {
  tCurrentJob = &job;
  try {
    if (job.aborting.load()) {
      // Cancelled before it started: the image is not touched.
      NotifyWorkEnd(zvftAborted);
    } else {
      job.body();
    }
  } catch (...) {
    // A job that throws counts as aborted. The end notice is sent only if the body had not sent
    // one, and a second exception is swallowed because one escaping the thread would terminate the
    // program.
    job.aborting.store(true);
    if (!job.endNotified) {
      try {
        NotifyWorkEnd(zvftAborted);
      } catch (...) {
      }
    }
  }
  // An abort the GUI asked for while the job ended is kept.
  fAborting.store(job.aborting.load() || fAbortRequested.load());
  tCurrentJob = nullptr;
}

void TZelvaroIO::PublishJobParams(Job& job) {
  if (!job.ownParams) return;
  // A separate copy is handed over, so the job can go on changing its own parameters. It is filled
  // before the lock is taken, which keeps the locked part short.
  auto copy = std::make_unique<TIOParams>(static_cast<IZVParamsController*>(this));
  copy->Assign(*job.ownParams);
  std::lock_guard<std::mutex> lock(fJobsMutex);
  fFinishedParams.push_back({std::move(copy)});
}

// Example: a job ends with aborted false after WaitThreads(true) set fAbortRequested; the result
// is still true, until TryEnqueue clears the request.
void TZelvaroIO::StoreJobAborting(bool aborted) { fAborting.store(aborted || fAbortRequested.load()); }

void TZelvaroIO::TakeFinishedParams() {
  std::deque<TFinishedParams> done;
  {
    std::lock_guard<std::mutex> lock(fJobsMutex);
    // Swapping the list out lets Assign run without the lock. Entries are applied oldest first, so
    // the last finished job's values remain.
    done.swap(fFinishedParams);
  }
  // Onto the parameters the controller uses now: the image the job was queued for may have been
  // replaced since it ended.
  for (auto& d : done)
    if (d.params) Params().Assign(*d.params);
}

void TZelvaroIO::WaitOwnJobs() { WaitThreads(false); }

void TZelvaroIO::WaitThreads(bool abortAll) {
  if (RunJob() || IsWorkerThread()) return;  // a job cannot wait for itself
  std::unique_lock<std::mutex> lock(fJobsMutex);
  if (abortAll) {
    fAborting.store(true);
    fAbortRequested.store(true);
    if (fRunning) fRunning->aborting.store(true);
    // Queued jobs are flagged, not removed: each still passes through RunOneJob, which reports
    // zvftAborted without calling the body.
    for (auto& j : fQueue) j->aborting.store(true);
  }
  // A held queue would never drain and the wait below would not end, so waiting lifts the
  // suspension and leaves it lifted.
  if (fSuspended.load()) {
    fSuspended.store(false);
    fJobsCv.notify_all();
  }
  fJobsCv.wait(lock, [this] { return fQueue.empty() && !fRunning; });
  // TakeFinishedParams locks the same non-recursive mutex, so it must be released first.
  lock.unlock();
  // Whoever waited reads the finished jobs' parameters.
  TakeFinishedParams();
}

// Clearing the suspension frees a job paused in PauseIfSuspended and lets queued ones run. Nothing
// is aborted here, so the join lasts until the remaining jobs are done.
void TZelvaroIO::StopWorker() {
  {
    std::lock_guard<std::mutex> lock(fJobsMutex);
    fStopWorker = true;
    fSuspended.store(false);
  }
  fJobsCv.notify_all();
  if (fWorker.joinable()) fWorker.join();
}

void TZelvaroIO::AbortRunningJob() {
  std::lock_guard<std::mutex> lock(fJobsMutex);
  if (fRunning) fRunning->aborting.store(true);
}

void TZelvaroIO::AbortJobsInto(const TZVIOViewLink* view) {
  std::lock_guard<std::mutex> lock(fJobsMutex);
  if (fRunning && fRunning->view == view) fRunning->aborting.store(true);
  for (auto& j : fQueue)
    if (j->view == view) j->aborting.store(true);
}

// Returns at once. Queued jobs stay put, and a running one stops only when it next calls
// PauseIfSuspended.
void TZelvaroIO::SuspendThreads() {
  {
    std::lock_guard<std::mutex> lock(fJobsMutex);
    fSuspended.store(true);
  }
  WakeViewWaiters();
}

void TZelvaroIO::ResumeThreads() {
  {
    std::lock_guard<std::mutex> lock(fJobsMutex);
    fSuspended.store(false);
  }
  // View waiters need no wake-up here: resuming can only make more jobs count as busy.
  fJobsCv.notify_all();
}

void TZelvaroIO::PauseIfSuspended() {
  if (!RunJob()) return;
  std::unique_lock<std::mutex> lock(fJobsMutex);
  // Also ends on a stop request, so a paused job can't block the join in StopWorker.
  fJobsCv.wait(lock, [this] { return !fSuspended.load() || fStopWorker; });
}

int32_t TZelvaroIO::ThreadsCount() const {
  std::lock_guard<std::mutex> lock(fJobsMutex);
  return static_cast<int32_t>(fQueue.size()) + (fRunning ? 1 : 0);
}

// ---- Views ------------------------------------------------------------------------------------

bool ZVIOViewBusy(const TZVIOViewLink* view) {
  // Counts jobs of suspended controllers too, unlike ZVWaitIOViewJobs.
  std::lock_guard<std::mutex> lock(ViewJobsMutex());
  const auto& jobs = ViewJobs();
  return std::any_of(jobs.begin(), jobs.end(), [&](const TViewJob& j) { return j.view == view; });
}

void ZVWaitIOViewJobs(const TZVIOViewLink* view, const std::atomic<bool>* exceptOwner) {
  std::unique_lock<std::mutex> lock(ViewJobsMutex());
  // Held jobs are skipped because they may not finish until someone resumes them, perhaps the
  // waiting thread itself. A null exceptOwner excludes no controller, as entries carry the address
  // of a real flag.
  ViewJobsCv().wait(lock, [&] {
    const auto& jobs = ViewJobs();
    return std::none_of(jobs.begin(), jobs.end(), [&](const TViewJob& j) {
      return j.view == view && j.suspended != exceptOwner && !j.suspended->load();
    });
  });
}

void ZVWaitIOViewReady(const TZVIOViewLink* view) { ZVWaitIOViewJobs(view, nullptr); }

bool ZVIsIOMessage(uint32_t msg) {
  return msg == kZVMsgIOUpdate || msg == kZVMsgIONotify || msg == kZVMsgIOProgress || msg == kZVMsgIOFinishWork;
}

void ZVDispatchIOMessage(TZVIOViewLink& view, uint32_t msg, intptr_t wParam, intptr_t lParam) {
  // Undoes ZVMessageLParam: identity 5 with the abort bit arrives as 11, giving 11 >> 1 = 5 and 11
  // & 1 = 1. The unsigned cast keeps the shift from copying a sign bit.
  const uint64_t identity = static_cast<uint64_t>(lParam) >> 1;
  const bool aborted = (lParam & 1) != 0;
  // Controllers are destroyed on the GUI thread only, so the pointer stays valid here until a
  // handler we call destroys it; nothing touches it after a handler ran.
  TZelvaroIO* io = TZelvaroIO::FromIdentity(identity);
  switch (msg) {
    case kZVMsgIOUpdate: {
      // The job may still be running (or more are queued): let them leave the image first.
      ZVWaitIOViewReady(&view);
      // The view is refreshed even when the controller is gone; only the parameters are skipped
      // then.
      if (io) io->TakeFinishedParams();
      // The low eight bits of wParam hold flags and the colour sits above them, hence the shift by
      // 8.
      if (wParam & kZVIOUpdateSetBackground)
        view.IOViewSetBackground(static_cast<TColor>(static_cast<uint32_t>(static_cast<uint64_t>(wParam) >> 8)));
      view.IOViewSetUpdateReason(zvurIO);
      view.IOViewUpdate();
      if (wParam & kZVIOUpdateImageChange) view.IOViewImageChange(0);
      if (wParam & kZVIOUpdateClearModified) {
        if (TZVBitmap* img = view.IOViewImage()) img->SetModified(false);
        view.IOViewClearModified();
      }
      break;
    }
    case kZVMsgIONotify: {
      const auto type = static_cast<TZVIOWorkType>(wParam);
      // Relies on the enumerators from zvftBeforeLoad to zvftAborted being contiguous; a value
      // outside that range is dropped.
      if (type < zvftBeforeLoad || type > zvftAborted) break;
      // Parameters and abort state are stored before the view is notified, so its handler reads
      // this job's results.
      if (io && IsEndWork(type)) {
        io->TakeFinishedParams();
        io->StoreJobAborting(aborted);
      }
      if (!IsEndWork(type)) view.IOViewSetProgressTask(TaskOfStart(type));
      view.IOViewIONotify(io, type);
      break;
    }
    case kZVMsgIOProgress:
      if (io && io->OnProgress) io->OnProgress(io, static_cast<int32_t>(wParam));
      break;
    case kZVMsgIOFinishWork:
      // Reset even without a live controller, or the view would keep showing the task of a job
      // that has ended.
      view.IOViewSetProgressTask(zvtUnknown);
      if (io) {
        io->TakeFinishedParams();
        io->StoreJobAborting(aborted);
        if (io->OnFinishWork) io->OnFinishWork(io);
      }
      break;
    default:
      break;
  }
}

// ---- Image model hooks ------------------------------------------------------------------------

void ZVInstallControllerBitmapHooks() {
  TZVBitmapIOHooks& hooks = ZVBitmapIOHooks();
  // Parameters handed in steer the read (image index, options) and receive the description.
  auto withParams = [](TZelvaroIO& io, TIOParams* params, auto&& op) -> bool {
    // The address test skips copying an object onto itself when the caller passes the controller's
    // own parameters.
    if (params && params != &io.Params()) io.Params().Assign(*params);
    const bool ok = op();
    // Copied back whether or not the operation succeeded, so a failed read can still change the
    // caller's parameters.
    if (params && params != &io.Params()) params->Assign(io.Params());
    return ok;
  };
  // The helper is captured by value because the hooks outlive this function.
  hooks.ReadFile = [withParams](TZVBitmap& image, const std::string& fileName, TIOParams* params,
                                bool checkUnknown) -> bool {
    try {
      // Each call gets its own temporary controller on the image. The catch turns any exception,
      // including one from its constructor, into false, so callers see a single kind of failure.
      TZelvaroIO io(&image);
      return withParams(io, params, [&] { return io.LoadFromFile(fileName, checkUnknown); });
    } catch (...) {
      return false;
    }
  };
  hooks.ReadStream = [withParams](TZVBitmap& image, TZVStream& stream, TIOFileType fileType,
                                  TIOParams* params) -> bool {
    try {
      TZelvaroIO io(&image);
      return withParams(io, params, [&] { return io.LoadFromStream(stream, fileType); });
    } catch (...) {
      return false;
    }
  };
  hooks.WriteFile = [withParams](TZVBitmap& image, const std::string& fileName, TIOFileType fileType,
                                 TIOParams* params) -> bool {
    try {
      TZelvaroIO io(&image);
      return withParams(io, params, [&] { return io.SaveToFile(fileName, fileType); });
    } catch (...) {
      return false;
    }
  };
  hooks.WriteStream = [withParams](TZVBitmap& image, TZVStream& stream, TIOFileType fileType,
                                   TIOParams* params) -> bool {
    try {
      TZelvaroIO io(&image);
      return withParams(io, params, [&] { return io.SaveToStream(stream, fileType); });
    } catch (...) {
      return false;
    }
  };
}

}  // namespace zelvaro

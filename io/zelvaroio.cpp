// The I/O controller: attachment, load and save paths, notifications and refresh.
// The worker thread, the job queue and the message dispatch are in zelvaroio_jobs.cpp.
#include "io/zelvaroio.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/exception.h"
#include "core/platform.h"
#include "core/settings.h"
#include "io/detect.h"
#include "io/registry.h"
#include "io/stream_header.h"
#include "io/zelvaroio_internal.h"

namespace zelvaro {

namespace {

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool IsURL(const std::string& name) {
  const std::string l = AsciiLowerCase(name.substr(0, 8));
  return StartsWith(l, "http://") || StartsWith(l, "https://") || StartsWith(l, "ftp://");
}

// "WPD:..." or "\\?\" not followed by a drive colon.
bool IsDevicePath(const std::string& name) {
  if (StartsWith(AsciiUpperCase(name.substr(0, 4)), "WPD:")) return true;
  // The prefix takes indexes 0 to 3, so in "\\?\C:\x.png" the drive letter is at 4 and the colon
  // at 5: that is an ordinary path and gives false. A name shorter than 6 characters has no drive
  // part and counts as a device.
  if (StartsWith(name, "\\\\?\\")) return !(name.size() >= 6 && name[5] == ':');
  return false;
}

// The stream-header tag the stream operations of a type write and skip, or nullptr.
const char* StreamTagOf(const TZVFileFormatInfo* entry) { return entry ? entry->StreamTag : nullptr; }

// Opens a file stream; when that fails (an exception to the caller) the system's reason is kept
// in `status` first.
std::unique_ptr<TZVFileStream> OpenKeepingTheReason(const std::string& name, TFileMode mode, TZVCodecStatus& status) {
  try {
    return std::make_unique<TZVFileStream>(name, mode);
  } catch (...) {
    // errno is read before the status calls below can change it; a value of 0 is replaced by EIO
    // so that the stored text still describes an error.
    const int err = errno;
    status.Clear();
    status.SetError(zveIO, std::strerror(err ? err : EIO));
    throw;
  }
}

// Why a file cannot be opened for reading: the system's reason ("No such file or directory",
// "Permission denied"), "not a regular file", or "" when it can.
std::string OpenProblem(const std::string& name) {
  // Judges the name without opening it. stat follows symbolic links, so a link to a regular file
  // passes and a dangling one reports the system's reason.
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (::access(name.c_str(), R_OK) != 0) return std::strerror(errno);
  return std::string();
}

// What a stream holds at its position with respect to a header of `tag`.
enum THeaderState { hsNone, hsValid, hsBroken };

// Peeks at 5 bytes, the four tag characters and a zero, and puts the position back, so with hsNone
// the stream is where it was and a file without a header reads normally. With hsValid the caller
// takes the position it finds afterwards as the start of the image data. `tag` must have at least
// four characters. A stream with fewer than 5 bytes left has no header.
THeaderState StreamHeaderState(TZVStream& s, const char* tag, uint32_t& length) {
  length = 0;
  if (!tag) return hsNone;
  const int64_t start = s.Position();
  uint8_t b[5] = {};
  const bool got = s.ReadBuffer(b, 5);
  s.SetPosition(start);
  if (!got || std::memcmp(b, tag, 4) != 0 || b[4] != 0) return hsNone;
  return ZVReadStreamHeader(s, tag, length) ? hsValid : hsBroken;
}

// A unique name beside `target` for writing before the final rename.
std::string TempSaveName(const std::string& target) {
  // Atomic because a save body can run on the worker or on the caller's thread. The counter
  // separates two saves that see the same tick value. Keeping the name beside the target keeps
  // both in one directory, so the final rename does not have to cross file systems.
  static std::atomic<uint32_t> counter{0};
  return target + ".zvsave-" + std::to_string(static_cast<unsigned long long>(TickCount64() & 0xFFFFFF)) + "-" +
         std::to_string(counter.fetch_add(1)) + ".tmp";
}

// Built as {fAsyncMode, fAsyncMode}: the first member binds to the field, the second copies its
// value, and the destructor puts the value back on every way out, exceptions included.
struct TAsyncModeRestore {
  bool& flag;
  bool saved;
  ~TAsyncModeRestore() { flag = saved; }
};

// A counter rather than a flag, so that nested scopes do not switch the mode off too early.
struct TForceSync {
  int32_t& counter;
  explicit TForceSync(int32_t& c) : counter(c) { ++counter; }
  ~TForceSync() { --counter; }
};

}  // namespace

// ---- Free helpers ---------------------------------------------------------------------------

std::string ArchivePathPart(const std::string& fileName) {
  // The table order decides, not the position in the name: the first extension found followed by
  // "/" settles the answer, and later ones are not tried.
  static const char* const kArchiveExts[] = {".zip", ".zipx", ".epub", ".7z",  ".bzip2", ".bz2", ".gzip",
                                             ".cab", ".rar",  ".tar",  ".iso", ".chm",   ".lzh"};
  // The added "/" lets a name that ends in the archive itself match too. Example:
  // "/a/pics.zip/x.png" has ".zip/" at 7, so the part is the first 7 + 4 = 11 characters,
  // "/a/pics.zip". A folder with such a name is not a regular file, and the whole name comes back.
  const std::string lower = AsciiLowerCase(fileName) + "/";
  for (const char* ext : kArchiveExts) {
    const std::string key = std::string(ext) + "/";
    const size_t pos = lower.find(key);
    if (pos == std::string::npos) continue;
    const std::string part = fileName.substr(0, pos + std::strlen(ext));
    return IsRegularFile(part) ? part : fileName;
  }
  return fileName;
}

// "scan.tif::3" gives "scan.tif" and 3. When the result is false both outputs are left alone;
// callers rely on that by presetting them to the full name and 0 and ignoring the result.
bool SplitImageIndexSuffix(const std::string& name, std::string& fileName, int32_t& imageIndex) {
  const size_t pos = name.rfind("::");
  if (pos == std::string::npos) return false;
  const std::string digits = name.substr(pos + 2);
  // At most 10 digits keeps the sum far inside int64_t; the range check after the loop then
  // rejects values such as 2147483648.
  if (digits.empty() || digits.size() > 10) return false;
  int64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > INT32_MAX) return false;
  fileName = name.substr(0, pos);
  imageIndex = static_cast<int32_t>(v);
  return true;
}

// ---- Construction -----------------------------------------------------------------------------

TZelvaroIO::TZelvaroIO() {
  // Window messages carry this identity instead of a pointer, so a message that arrives after the
  // controller is gone can be recognised.
  fIdentity = ZVRegisterController(this);
  fOwnedImage = std::make_unique<TZVBitmap>();
  fOwnsImage = true;
  fParams = std::make_unique<TIOParams>(this);
}

// The delegated constructor has finished by the time the bitmap is attached, so an exception from
// attaching runs the destructor and the registration is undone.
TZelvaroIO::TZelvaroIO(TZVBitmap* bitmap) : TZelvaroIO() { SetAttachedZVBitmap(bitmap); }

TZelvaroIO::TZelvaroIO(TBitmap* bitmap) : TZelvaroIO() { SetAttachedBitmap(bitmap); }

TZelvaroIO::~TZelvaroIO() {
  // The order matters: jobs write into the image and use the parameters, so they end and the
  // worker stops before anything is released. The listener captures `this` and must leave the view
  // before the object goes.
  WaitThreads(false);
  StopWorker();
  DetachView(true);
  ZVUnregisterController(fIdentity);
  fParams.reset();
  fOwnedImage.reset();
}

// ---- Attachment -------------------------------------------------------------------------------

void TZelvaroIO::CreateOwnedImage() {
  // Returns to the unattached state with a new empty image. Jobs that still use the previous owned
  // image must have ended first, since it is freed here.
  fOwnedImage = std::make_unique<TZVBitmap>();
  fOwnsImage = true;
  fExternalImage = nullptr;
}

// Leaves the controller without a target; the caller must choose the next image itself.
// `unregister` is false just when the view is being destroyed.
void TZelvaroIO::DetachView(bool unregister) {
  if (!fView) return;
  if (unregister && fViewListener) fView->IOViewRemoveListener(fViewListener);
  fView = nullptr;
  fViewListener = nullptr;
}

void TZelvaroIO::SetAttachedZelvaro(TZVIOViewLink* view) {
  if (view == fView) return;
  if (view && view->IOViewIsMultiImage()) return;
  // These checks come before any change, so a refused view leaves the current attachment as it
  // was.
  if (view && !view->IOViewImage()) throw EZVException(std::string("ZVBitmap invalid!"));
  // Queued jobs hold a pointer to the image they were started for, so they must end before that
  // image is released or swapped.
  WaitOwnJobs();
  DetachView(true);
  fAttachedBitmap = nullptr;
  if (!view) {
    CreateOwnedImage();
    return;
  }
  fOwnedImage.reset();
  fOwnsImage = false;
  fExternalImage = nullptr;
  fView = view;
  // The callback captures `this`; DetachView takes it out again before the controller dies or
  // moves to another target.
  fViewListener = view->IOViewAddListener([this](TZVIOViewEvent e) { OnViewEvent(e); });
}

void TZelvaroIO::SetAttachedZVBitmap(TZVBitmap* bitmap) {
  // A null bitmap does not detach a view. Without a view it leaves the controller with no image at
  // all, and ZVBitmap() then returns nullptr, which LoadFromStream answers with false.
  if (!bitmap && fView) return;
  WaitOwnJobs();
  DetachView(true);
  fAttachedBitmap = nullptr;
  fOwnedImage.reset();
  fOwnsImage = false;
  fExternalImage = bitmap;
}

void TZelvaroIO::SetAttachedBitmap(TBitmap* bitmap) {
  if (!bitmap && fView) return;
  WaitOwnJobs();
  DetachView(true);
  fExternalImage = nullptr;
  // A fresh image of our own: the previous one may still wrap another toolkit bitmap.
  CreateOwnedImage();
  fAttachedBitmap = bitmap;
  if (!bitmap) return;
  // Device-dependent and custom formats are converted to 24 bits per pixel first, in the caller's
  // own bitmap, because the image then wraps that bitmap. PrepareImage wraps it again before an
  // operation.
  if (bitmap->PixelFormat() == pfDevice || bitmap->PixelFormat() == pfCustom) bitmap->SetPixelFormat(pf24bit);
  fOwnedImage->EncapsulateTBitmap(bitmap);
}

void TZelvaroIO::OnViewEvent(TZVIOViewEvent event) {
  // A replaced image needs no action: ZVBitmap() asks the view at each call and keeps no pointer.
  if (event != zvveDestroying || !fView) return;
  // The view frees its image after this returns: no job may still write into it.
  AbortJobsInto(fView);
  WaitThreads(false);
  DetachView(false);  // the view drops its listeners itself
  CreateOwnedImage();
}

TZVBitmap* TZelvaroIO::ZVBitmap() {
  // The attached view comes first, then an external image, then the owned one. The result can be
  // nullptr, for instance when the view's current layer holds no image.
  if (fView) return fView->IOViewImage();
  if (fExternalImage) return fExternalImage;
  return fOwnedImage.get();
}

TZVBitmap* TZelvaroIO::RunImage() {
  // Inside a job the image is the one fixed for the job, so a worker does not ask the view for it.
  if (Job* job = RunJob()) return job->image;
  return ZVBitmap();
}

TIOParams& TZelvaroIO::Params() {
  // Looks in three places: a job's own parameters, then those the image carries when it has them
  // enabled, then the controller's. The returned reference can therefore change target when
  // another image is attached, so don't keep it across attachments.
  if (Job* job = RunJob()) return *job->params;
  TZVBitmap* img = RunImage();
  if (img && img->ParamsEnabled())
    if (TIOParams* p = img->Params()) return *p;
  return *fParams;
}

TIOParams& TZelvaroIO::RunParams() {
  if (Job* job = RunJob()) return *job->params;
  return Params();
}

TZVBitmap* TZelvaroIO::ParamsImage() { return RunImage(); }

void TZelvaroIO::AssignParams(const TZelvaroIO& source) {
  // Params() is not const, hence the cast. Two controllers attached to one image can share that
  // image's parameters, and the address check avoids assigning an object to itself.
  TIOParams& src = const_cast<TZelvaroIO&>(source).Params();
  if (&src != &Params()) Params().Assign(src);
}

void TZelvaroIO::AssignParams(const TIOParams& source) {
  if (&source != &Params()) Params().Assign(source);
}

// ---- Properties -------------------------------------------------------------------------------

TColor TZelvaroIO::Background() {
  // The view belongs to the GUI thread, so a job reads the stored colour instead of asking the
  // view.
  if (fView && !RunJob()) return fView->IOViewBackground();
  return fBackground.load();
}

void TZelvaroIO::SetBackground(TColor color) {
  fBackground.store(color);
  if (Job* job = RunJob()) {
    // Applied by the view with the next refresh message.
    if (job->view) {
      // Only the last colour set before the refresh survives; UpdateImpl packs it into the message
      // and clears the mark.
      job->pendingBackground = color;
      job->hasPendingBackground = true;
    }
    return;
  }
  if (fView) fView->IOViewSetBackground(color);
}

void TZelvaroIO::SetAborting(bool value) {
  if (Job* job = RunJob()) {
    job->aborting.store(value);
  } else {
    // Kept over the end of the running job, whose end would otherwise store its own flag.
    fAbortRequested.store(value);
  }
  fAborting.store(value);
  // Only a true value is passed on to the running job. Setting false from outside a job changes
  // the controller's flags and does not call AbortRunningJob.
  if (value) AbortRunningJob();
}

TZVAbortFlag& TZelvaroIO::RunAbortFlag() {
  // A job has a flag of its own, so calls on the GUI thread that set or clear fAborting do not
  // disturb a load or save in progress.
  if (Job* job = RunJob()) return job->aborting;
  return fAborting;
}

void TZelvaroIO::SetRunAborting(bool value) { RunAbortFlag().store(value); }

// Reports a request that fails before its load or save body starts. The status and the flag are
// set first because the handlers raised by NotifyWorkEnd may read them. No start notification
// precedes this end.
void TZelvaroIO::FailRequest(TZVCodecError code, std::string message) {
  fStatus.Clear();
  fStatus.SetError(code, std::move(message));
  SetRunAborting(true);
  NotifyWorkEnd(zvftAborted);
}

void TZelvaroIO::FailUnknownFile(const std::string& fileName) {
  // Tells an unreadable file from an unrecognised one: a missing file gives zveIO with the
  // system's text, a readable file of no known type gives zveUnknownFormat.
  const std::string problem = OpenProblem(fileName);
  if (!problem.empty()) FailRequest(zveIO, problem);
  else FailRequest(zveUnknownFormat);
}

// ---- Readiness --------------------------------------------------------------------------------

void TZelvaroIO::EnsureViewReady(bool saving) {
  if (RunJob()) return;  // checked on the GUI thread before the job was queued
  if (fView) {
    // Nobody else may be writing into the view's image: wait for other controllers' jobs into
    // it, and for our own too when the view loads asynchronously.
    ZVWaitIOViewJobs(fView, fView->IOViewLoadsAsynchronously() ? nullptr : &fSuspended);
    // The current layer may hold no image; the view gets one chance to select a layer that does,
    // and the image is then asked for again.
    if (!fView->IOViewImage()) {
      fView->IOViewSelectImageLayer();
      if (!fView->IOViewImage()) throw EZVException(std::string("Active layer does not contain a bitmap"));
    }
    return;
  }
  TZVBitmap* img = ZVBitmap();
  // An empty image can be the target of a load but not the source of a save.
  if (!img || (saving && img->IsEmpty())) throw EZVException(std::string("Bitmap is not valid"));
}

bool TZelvaroIO::PrepareImage(TZVPixelFormats allowed, bool saving) {
  EnsureViewReady(saving);
  TZVBitmap* img = RunImage();
  if (!img) return false;
  // Renews the wrap around the toolkit bitmap, which its owner may have changed since it was
  // attached or last used.
  if (fAttachedBitmap && fOwnsImage) img->EncapsulateTBitmap(fAttachedBitmap);
  if (saving && img->HasAlphaChannel() && ProcessSettings().AutoOptimizeOnSave()) img->SyncAlphaChannel();
  return img->CheckFormat(allowed, saving);
}

// ---- Notifications ----------------------------------------------------------------------------

void TZelvaroIO::NotifyWorkStart(TZVIOWorkType workType) {
  TZVTask task;
  switch (workType) {
    case zvftBeforeLoad: task = zvtLoading; break;
    case zvftBeforeSave: task = zvtSaving; break;
    case zvftBeforeAcquire: task = zvtAcquisition; break;
    case zvftBeforeOther: task = zvtOtherIO; break;
    // End types are refused here, before the task is stored or anyone is notified.
    default: throw EZVException(11, 11021);
  }
  fProgressTask.store(task);
  if (Job* job = RunJob()) {
    // The abort state travels inside lParam, so the receiver sees it as it was when the message
    // was posted, not as it is on delivery.
    if (job->view) PostToView(kZVMsgIONotify, workType, ZVMessageLParam(fIdentity, job->aborting.load()));
    return;
  }
  if (!fView) return;
  fView->IOViewSetProgressTask(task);
  if (fView->IOViewHasParentWindow()) fView->IOViewIONotify(this, workType);
}

// Both successful and failed work end here. The order is the end notification, progress 100, then
// the finish event; the task is reset last, so handlers called directly still see which kind of
// work has ended.
void TZelvaroIO::NotifyWorkEnd(TZVIOWorkType workType) {
  Job* job = RunJob();
  if (job) {
    job->endNotified = true;
    // The job's parameters reach the GUI thread with the messages below.
    PublishJobParams(*job);
    if (job->view) PostToView(kZVMsgIONotify, workType, ZVMessageLParam(fIdentity, job->aborting.load()));
  } else if (fView && fView->IOViewHasParentWindow()) {
    fView->IOViewIONotify(this, workType);
  }
  DoIntProgress(this, 100);
  if (job && job->view) {
    // The view resets its task and raises OnFinishWork on the GUI thread.
    PostToView(kZVMsgIOFinishWork, 0, ZVMessageLParam(fIdentity, job->aborting.load()));
  } else if (OnFinishWork) {
    // Without a view there is no window to post to, so the event is raised directly; for a job
    // that means on the worker thread.
    OnFinishWork(this);
  }
  fProgressTask.store(zvtUnknown);
  if (!job && fView) fView->IOViewSetProgressTask(zvtUnknown);
}

void TZelvaroIO::DoIntProgress(void* sender, int32_t per) {
  // Comes before the test for a handler, so a suspended controller pauses here even when nobody
  // listens for progress.
  PauseIfSuspended();
  if (!OnProgress) return;
  Job* job = RunJob();
  if (job && job->view) {
    PostToView(kZVMsgIOProgress, per, ZVMessageLParam(fIdentity, job->aborting.load()));
    return;
  }
  // Runs on the calling thread, which is the worker for a job without a view.
  OnProgress(sender, per);
}

// ---- Refresh ----------------------------------------------------------------------------------

void TZelvaroIO::Update() { UpdateImpl(false); }

void TZelvaroIO::UpdateImpl(bool afterLoad) {
  TZVBitmap* img = RunImage();
  // The attached toolkit bitmap is what the caller sees, so the separate alpha channel is dropped
  // before the refresh.
  if (fAttachedBitmap && img) img->RemoveAlphaChannel();
  Job* job = RunJob();
  if (job) {
    // Nothing is on screen to refresh; after a load the image just becomes unmodified.
    if (!job->view) {
      if (afterLoad && img) img->SetModified(false);
      return;
    }
    intptr_t flags = kZVIOUpdateImageChange | (afterLoad ? kZVIOUpdateClearModified : 0);
    if (job->hasPendingBackground) {
      // The colour goes through uint32_t first, so a negative value does not fill the bits above
      // 39, and then through uint64_t, so the shift keeps its top byte. Example after a load:
      // colour 0x00FF8040 shifted by 8 is 0xFF804000, and with flags 1, 2 and 4 the result is
      // 0xFF804007.
      flags |= kZVIOUpdateSetBackground |
               static_cast<intptr_t>(static_cast<uint64_t>(static_cast<uint32_t>(job->pendingBackground)) << 8);
      job->hasPendingBackground = false;
    }
    PostToView(kZVMsgIOUpdate, flags, ZVMessageLParam(fIdentity, job->aborting.load()));
    return;
  }
  if (!fView) {
    if (afterLoad && img) img->SetModified(false);
    return;
  }
  // The reason is set before Update so that the view can consult it while updating.
  fView->IOViewSetUpdateReason(zvurIO);
  fView->IOViewUpdate();
  fView->IOViewImageChange(0);
  if (afterLoad) {
    // Cleared last, so a modified mark set during the refresh does not outlive the load. The image
    // is asked for again because the calls above run view code, and it may be missing by then.
    if (TZVBitmap* v = fView->IOViewImage()) v->SetModified(false);
    fView->IOViewClearModified();
  }
}

void TZelvaroIO::AdjustDPI() {
  if (!PrepareImage(TZVPixelFormats(), false)) return;
  TIOParams& p = RunParams();
  TZVBitmap* img = RunImage();
  const int32_t dx = p.DpiX(), dy = p.DpiY();
  const int32_t w = p.Width(), h = p.Height();
  // Equal or unknown resolutions, or an empty size, leave the image as it is.
  if (dx == dy || dx <= 0 || dy <= 0 || img->IsEmpty() || w <= 0 || h <= 0) return;
  int64_t nw = w, nh = h;
  // The shorter side is rescaled and takes over the longer side's DPI. Example: 1000 x 500 pixels
  // at 200 x 100 DPI gives 500 / 100 * 200 = 1000, so the result is 1000 x 1000 at 200 x 200. With
  // 100 x 200 DPI the height shrinks to 500 / 200 * 100 = 250. A square image takes the other
  // branch and changes its width.
  if (h < w) {
    const double v = static_cast<double>(h) / dy * dx;
    // Checked while still a double, so the casts to integers below cannot overflow; a side that
    // would fall below one pixel is refused too.
    if (!(v >= 1) || v > kAdjustDPIMaxSide) return;
    nh = static_cast<int64_t>(std::trunc(v));
  } else {
    const double v = static_cast<double>(w) / dx * dy;
    if (!(v >= 1) || v > kAdjustDPIMaxSide) return;
    nw = static_cast<int64_t>(std::trunc(v));
  }
  const int64_t pixels = nw * nh;
  // The pixel limit applies to enlargement alone; an image already above it may still shrink. The
  // product is formed in 64 bits because two int32_t sides can exceed 32.
  if (pixels > int64_t{w} * h && pixels > kAdjustDPIMaxPixels) return;
  if (h < w) {
    p.SetDpiY(dx);
    p.SetHeight(static_cast<int32_t>(nh));
  } else {
    p.SetDpiX(dy);
    p.SetWidth(static_cast<int32_t>(nw));
  }
  const TResampleFilter filter = fFilteredAdjustDPI ? ProcessSettings().DefaultResampleFilter() : rfNone;
  img->Resample(p.Width(), p.Height(), filter);
}

// ---- Loading: entry points --------------------------------------------------------------------

bool TZelvaroIO::LoadFromFileAuto(const std::string& fileName) {
  // Detection looks at the file itself, without a "::n" image index.
  std::string name = fileName;
  int32_t index = 0;
  // The result can be ignored: without a suffix `name` stays the full name. The original name,
  // index included, is passed on, because LoadFromFile splits it again to set the image index.
  SplitImageIndexSuffix(fileName, name, index);
  const TIOFileType t = DetectFileType(ArchivePathPart(name), dmFallbackToExtension);
  return LoadFromFile(fileName, t);
}

bool TZelvaroIO::LoadFromFile(const std::string& fileName, TIOFileType fileFormat) {
  if (!fView && !ZVBitmap()) return false;  // a view without image raises below
  std::string name = fileName;
  int32_t index = 0;
  // A suffix such as "::3" sets ImageIndex to 3; without one, the index already in the parameters
  // stays in force.
  if (SplitImageIndexSuffix(fileName, name, index)) Params().SetImageIndex(index);
  if (name.empty()) {
    FailRequest(zveIO, "no file name");
    return false;
  }
  if (IsURL(name)) return LoadFromURL(name);
  if (IsDevicePath(name)) {  // no portable devices on this platform
    FailRequest(zveIO, "portable devices are not supported");
    return false;
  }
  if (fileFormat == ftUnknown) fileFormat = DetectFileType(ArchivePathPart(name), dmContentOnly);
  if (fileFormat == ftUnknown) {
    FailUnknownFile(ArchivePathPart(name));
    return false;
  }
  // A view that loads asynchronously cancels what this controller still loads into it; that
  // comes before waiting for the view, which would otherwise wait for the very load to cancel.
  TAsyncModeRestore restore{fAsyncMode, fAsyncMode};
  // Asynchronous mode is on for the rest of this call only; `restore` returns fAsyncMode to its
  // earlier value even when something below throws.
  if (fView && fView->IOViewLoadsAsynchronously()) {
    WaitThreads(true);
    fAsyncMode = true;
  }
  if (fileFormat != ftZVN) EnsureViewReady(false);
  if (fileFormat == ftSVG) {
    // SVG is passed to the first of two other registry types that is present; with neither, ftSVG
    // itself is looked up below.
    if (FormatInfoByType(8214)) fileFormat = 8214;
    else if (FormatInfoByType(4118)) fileFormat = 4118;
  }
  // Video and media files have no readers here; neither have types without a registry row.
  TZVFileFormatInfo* entry = FormatInfoByType(fileFormat);
  // Checked before queueing, so the caller learns at once that there is no reader. Once a load is
  // queued, true means accepted, not finished.
  if (fileFormat == ftAVI || !entry || !entry->ReadFunction) {
    FailRequest(zveNoCodec);
    return false;
  }
  return LoadFileOp(name, fileFormat);
}

bool TZelvaroIO::LoadFromFile(const std::string& fileName, bool bCheckUnknown) {
  SetRunAborting(true);
  std::string name = fileName;
  int32_t index = 0;
  SplitImageIndexSuffix(fileName, name, index);
  if (name.empty()) {
    FailRequest(zveIO, "no file name");
    return false;
  }
  if (IsURL(name)) return LoadFromURL(name);
  if (IsDevicePath(name)) {
    FailRequest(zveIO, "portable devices are not supported");
    return false;
  }
  const TIOFileType t =
      AsciiLowerCase(ExtractFileExt(name)) == ".avi" ? ftAVI : FileTypeFromFileName(ArchivePathPart(name));
  bool result = false;
  TIOFileType c = ftUnknown;
  // The type suggested by the name is tried first. Example: a JPEG file called "photo.png" fails
  // as PNG, is recognised by its content below and is loaded as JPEG.
  if (t != ftUnknown) result = LoadFromFile(fileName, t);
  if (!result && bCheckUnknown) {
    c = DetectFileType(name, dmContentOnly);
    // A content type equal to the one just tried is skipped, as the same reader would run on the
    // same data again.
    if (c != ftUnknown && c != t) result = LoadFromFile(fileName, c);
  }
  // Reported only when neither the name nor the content gave a type; otherwise the error of the
  // attempted load stays in the status.
  if (t == ftUnknown && (!bCheckUnknown || c == ftUnknown)) FailUnknownFile(ArchivePathPart(name));
  return result;
}

bool TZelvaroIO::LoadFromFileFormat(const std::string& fileName, TIOFileType fileFormat) {
  if (fileFormat == ftUnknown) {
    FailRequest(zveUnknownFormat);
    return false;
  }
  return LoadFromFile(fileName, fileFormat);
}

bool TZelvaroIO::LoadFromStream(TZVStream& stream, TIOFileType fileFormat) {
  if (!fView && !ZVBitmap()) return false;
  if (fileFormat == ftUnknown) fileFormat = DetectStreamType(stream);
  // An unknown type skips the wait, since LoadFromStreamType rejects it straight away.
  if (fileFormat != ftZVN && fileFormat != ftUnknown) EnsureViewReady(false);
  return LoadFromStreamType(stream, fileFormat);
}

bool TZelvaroIO::LoadFromStreamType(TZVStream& stream, TIOFileType fileType) {
  if (fileType == ftUnknown) {
    FailRequest(zveUnknownFormat);
    return false;
  }
  TZVFileFormatInfo* entry = FormatInfoByType(fileType);
  if (!entry || !entry->ReadFunction) {
    FailRequest(zveNoCodec);
    return false;
  }
  return LoadStreamOp(stream, fileType);
}

bool TZelvaroIO::LoadFromFileType(const std::string& fileName, TIOFileType fileType) {
  TZVFileFormatInfo* entry = FormatInfoByType(fileType);
  if (!entry || !entry->ReadFunction) {
    FailRequest(fileType == ftUnknown ? zveUnknownFormat : zveNoCodec);
    return false;
  }
  // The name is used exactly as given: no "::n" suffix is split off and no type is detected.
  return LoadFileOp(fileName, fileType);
}

bool TZelvaroIO::LoadFromBuffer(const void* buffer, int64_t bufferSize, TIOFileType format) {
  if (!buffer || bufferSize <= 0) {
    FailRequest(zveIO, "no data");
    return false;
  }
  // The memory stream lives only for this call: the read cannot go to the worker.
  TZVMemStream stream(buffer, bufferSize);
  // Held until the function returns, so the load runs to its end while `stream` still exists.
  TForceSync sync(fForceSync);
  LoadFromStream(stream, format);
  return !Aborting();
}

bool TZelvaroIO::LoadFromURL(const std::string& url) {
  (void)url;  // no downloads on this platform
  FailRequest(zveIO, "downloads are not supported");
  return false;
}

// ---- Per-format operations ----------------------------------------------------------------------

#define ZV_LOAD_PAIR(Suffix, Type)                                                              \
  bool TZelvaroIO::LoadFromFile##Suffix(const std::string& fileName) { return LoadFileOp(fileName, Type); } \
  bool TZelvaroIO::LoadFromStream##Suffix(TZVStream& stream) { return LoadStreamOp(stream, Type); }
// These pairs fix the type and go straight to the operation, without detection or a registry
// check; a type with no reader shows up later, in LoadStreamBody, as zveNoCodec.
ZV_LOAD_PAIR(BMP, ftBMP)
ZV_LOAD_PAIR(Jpeg, ftJPEG)
ZV_LOAD_PAIR(PNG, ftPNG)
ZV_LOAD_PAIR(PCX, ftPCX)
ZV_LOAD_PAIR(DCX, ftDCX)
ZV_LOAD_PAIR(ICO, ftICO)
ZV_LOAD_PAIR(CUR, ftCUR)
ZV_LOAD_PAIR(TGA, ftTGA)
ZV_LOAD_PAIR(PXM, ftPXM)
ZV_LOAD_PAIR(WBMP, ftWBMP)
ZV_LOAD_PAIR(DICOM, ftDICOM)
ZV_LOAD_PAIR(JP2, ftJP2)
ZV_LOAD_PAIR(J2K, ftJ2K)
ZV_LOAD_PAIR(PSD, ftPSD)
ZV_LOAD_PAIR(RAW, ftRAW)
ZV_LOAD_PAIR(BMPRAW, ftBMPRAW)
ZV_LOAD_PAIR(WebP, ftWebP)
ZV_LOAD_PAIR(PDF, ftPDF)
ZV_LOAD_PAIR(ZVN, ftZVN)
#undef ZV_LOAD_PAIR

// GIF and TIFF loads answer with a count: the GIF frames (0 on failure, 1 when queued), the TIFF
// images (-1 on failure, 0 when queued).
int32_t TZelvaroIO::CountedLoad(bool ok, bool queued, int32_t failed, int32_t least) {
  if (!ok) return failed;
  // A queued load has no count yet, so the smallest success value stands in: 1 for GIF, 0 for
  // TIFF. A finished GIF with 12 frames gives max(1, 12) = 12.
  return queued ? least : std::max(least, Params().ImageCount());
}

int32_t TZelvaroIO::LoadFromFileGIF(const std::string& fileName) {
  bool queued = false;
  const bool ok = LoadFileOp(fileName, ftGIF, &queued);
  return CountedLoad(ok, queued, 0, 1);
}

int32_t TZelvaroIO::LoadFromStreamGIF(TZVStream& stream) {
  bool queued = false;
  const bool ok = LoadStreamOp(stream, ftGIF, &queued);
  return CountedLoad(ok, queued, 0, 1);
}

int32_t TZelvaroIO::LoadFromFileTIFF(const std::string& fileName) {
  bool queued = false;
  const bool ok = LoadFileOp(fileName, ftTIFF, &queued);
  return CountedLoad(ok, queued, -1, 0);
}

int32_t TZelvaroIO::LoadFromStreamTIFF(TZVStream& stream) {
  bool queued = false;
  const bool ok = LoadStreamOp(stream, ftTIFF, &queued);
  return CountedLoad(ok, queued, -1, 0);
}

bool TZelvaroIO::LoadFileOp(const std::string& fileName, TIOFileType fileType, bool* queued) {
  // Done on the caller's thread because the same check returns at once inside a job.
  EnsureViewReady(false);
  // The name and type are captured by value, as the job can outlive this call and its arguments.
  const bool q = TryEnqueue([this, fileName, fileType] { LoadFileBody(fileName, fileType); });
  if (queued) *queued = q;
  if (q) return true;
  // Not queued, so it runs here. Earlier jobs of this controller finish first because the body
  // shares the status, the image and the parameters with them.
  WaitOwnJobs();
  return LoadFileBody(fileName, fileType);
}

bool TZelvaroIO::LoadStreamOp(TZVStream& stream, TIOFileType fileType, bool* queued) {
  EnsureViewReady(false);
  TZVStream* s = &stream;  // the caller keeps the stream alive until the job ends
  const bool q = TryEnqueue([this, s, fileType] { LoadStreamBody(*s, std::string(), fileType); });
  if (queued) *queued = q;
  if (q) return true;
  WaitOwnJobs();
  return LoadStreamBody(stream, std::string(), fileType);
}

// ---- Loading: the bodies (caller's thread or worker) ------------------------------------------

bool TZelvaroIO::LoadFileBody(const std::string& fileName, TIOFileType fileType) {
  // Synchronously an open failure leaves Aborting set (the exception goes to the caller); a job
  // keeps its own flag clear so that only a real abort sets it.
  if (!RunJob()) SetRunAborting(true);
  // Only regular files: opening a FIFO or device named with an explicit type could block. The
  // failure to open is an exception to the caller, with the system's reason in LastStatus.
  const std::string problem = OpenProblem(fileName);
  if (!problem.empty()) {
    fStatus.Clear();
    fStatus.SetError(zveIO, problem);
    throw EInOutError("Cannot open file \"" + fileName + "\"");
  }
  // The open can still fail after the check above, for example when the file disappears in
  // between; the reason is kept for that case too.
  std::unique_ptr<TZVFileStream> file = OpenKeepingTheReason(fileName, fmOpenRead, fStatus);
  const TZVFileFormatInfo* entry = FormatInfoByType(fileType);
  if (entry && entry->ReadAhead > 0) {
    // The buffered stream and the file both live on this stack frame, which covers the whole read.
    // The size is capped because the parameter is 32 bits wide.
    TZVBufferedReadStream ahead(*file, static_cast<int32_t>(std::min<int64_t>(entry->ReadAhead, INT32_MAX)),
                                ProcessSettings().UseRelativeStreams());
    return LoadStreamBody(ahead, fileName, fileType);
  }
  return LoadStreamBody(*file, fileName, fileType);
}

bool TZelvaroIO::LoadStreamBody(TZVStream& stream, const std::string& fileName, TIOFileType fileType) {
  TZVAbortFlag& aborting = RunAbortFlag();
  if (!RunJob()) aborting.store(false);  // a job's flag may carry an abort meant for it
  TProgressRec rec;
  InitProgress(this, &aborting, rec, [this](void* sender, int32_t per) { DoIntProgress(sender, per); });
  fStatus.Clear();
  rec.Status = &fStatus;
  if (!PrepareImage(TZVPixelFormats(), false)) {
    // The flag is raised before the notification, so handlers see a failed load. The start
    // notification has not been sent at this point.
    aborting.store(true);
    NotifyWorkEnd(zvftAfterLoad);
    return false;
  }
  NotifyWorkStart(zvftBeforeLoad);
  try {
    TIOParams& params = RunParams();
    TZVBitmap* image = RunImage();
    // Clears what the previous image left behind, information and alpha channel, before the reader
    // fills them anew.
    params.ResetInfo();
    image->RemoveAlphaChannel();
    TZVFileFormatInfo* entry = FormatInfoByType(fileType);
    const bool usesBackground = entry && entry->UsesBackground;
    // Passes the current background to the reader through the parameters; the reader may replace
    // it, and the value is fetched back after the read.
    if (usesBackground) params.SetPNG_Background(TColor2TRGB(Background()));

    // A stream header of the type's tag announces the image's length; the reader sees only
    // that many bytes and the stream ends up after them.
    uint32_t length = 0;
    const THeaderState header = StreamHeaderState(stream, StreamTagOf(entry), length);
    if (header == hsBroken) {
      rec.Fail(zveCorrupt, "broken stream header");
    } else if (!entry || !entry->ReadFunction) {
      rec.Fail(zveNoCodec);
    } else if (header == hsValid) {
      const int64_t start = stream.Position();
      // The window ends at the announced length, so a reader cannot run on into whatever follows
      // the image.
      TZVStreamWindow window(stream, start, length);
      entry->ReadFunction(window, image, params, rec, false);
      // Moves on even if the reader stopped early. With data starting at 100 and a length of 2000
      // the stream ends at 2100, so images stored one after another can be loaded in turn.
      stream.SetPosition(start + length);
    } else {
      entry->ReadFunction(stream, image, params, rec, false);
    }

    params.UpdateDpi(dpiCheckValidity);
    if (usesBackground) {
      const TColor c = TRGB2TColor(params.PNG_Background());
      // With fChangeBackground the colour also reaches the view; otherwise it is just remembered
      // in the controller.
      if (fChangeBackground) SetBackground(c);
      else fBackground.store(c);
    }
    // A failed or aborted load is not resampled, as its size and resolution may be incomplete.
    if (fAutoAdjustDPI && !aborting.load()) AdjustDPI();
    params.SetFilename(fileName);
    params.SetFileType(fileType);
    // Runs after a failed read as well, because the reader may already have changed the image that
    // the view shows.
    UpdateImpl(true);
  } catch (...) {
    // Set before the end notification so that handlers see the failure; the exception then
    // continues to the caller.
    aborting.store(true);
    NotifyWorkEnd(zvftAfterLoad);
    throw;
  }
  NotifyWorkEnd(zvftAfterLoad);
  // There is no separate error result: a load succeeded when its abort flag is still clear at the
  // end.
  return !aborting.load();
}

// ---- Parameters only --------------------------------------------------------------------------

bool TZelvaroIO::ParamsFromFile(const std::string& fileName, TIOFileType format) {
  // The parameters, the status and fAborting are used directly below, so no job of this controller
  // may still be using them.
  WaitOwnJobs();
  if (ArchivePathPart(fileName) != fileName) {
    // A name that leads inside an archive, such as "/a/pics.zip/x.png", is not read. The empty
    // stream and unknown type send it through ParamsBody, so the failure gets the usual status and
    // notification.
    TZVMemStream none(nullptr, 0);
    return ParamsBody(none, fileName, ftUnknown, true);
  }
  if (format == ftUnknown) format = DetectFileType(fileName, dmFallbackToExtension);
  // The regular-file test comes first because opening a FIFO could block. A null result takes the
  // unknown-type route, where OpenProblem supplies the reason.
  std::unique_ptr<TZVFileStream> file = IsRegularFile(fileName) ? TZVFileStream::Open(fileName, fmOpenRead) : nullptr;
  if (!file) {
    TZVMemStream none(nullptr, 0);
    return ParamsBody(none, fileName, ftUnknown, true);
  }
  return ParamsBody(*file, fileName, format, true);
}

bool TZelvaroIO::ParamsFromFile(const std::string& fileName, bool bUseExtension) {
  // An extension that gives no type passes ftUnknown on, and the other overload then detects the
  // type itself.
  return ParamsFromFile(fileName, bUseExtension ? FileTypeFromFileName(fileName) : ftUnknown);
}

bool TZelvaroIO::ParamsFromStream(TZVStream& stream, TIOFileType format) {
  WaitOwnJobs();
  if (format == ftUnknown) format = DetectStreamType(stream);
  return ParamsBody(stream, std::string(), format, false);
}

bool TZelvaroIO::ParamsFromBuffer(const void* buffer, int64_t bufferSize, TIOFileType format) {
  if (!buffer || bufferSize <= 0) {
    WaitOwnJobs();
    TZVMemStream none(nullptr, 0);
    // Even an empty buffer passes through ParamsBody, so the caller gets a status and an end
    // notification as with other failures.
    return ParamsBody(none, std::string(), ftUnknown, false);
  }
  TZVMemStream stream(buffer, bufferSize);
  return ParamsFromStream(stream, format);
}

bool TZelvaroIO::ParamsBody(TZVStream& stream, const std::string& fileName, TIOFileType fileType, bool isFile) {
  TIOParams& params = Params();
  TProgressRec rec;
  InitProgressNoEvent(&fAborting, true, rec);
  fStatus.Clear();
  rec.Status = &fStatus;
  if (fileType == ftUnknown) {
    const std::string problem = isFile && !fileName.empty() ? OpenProblem(fileName) : std::string();
    if (!problem.empty()) rec.Fail(zveIO, problem);
    else rec.Fail(zveUnknownFormat);
  } else {
    params.SetFileType(fileType);
    params.ResetInfo();
    try {
      TZVBufferedReadStream ahead(stream, kParamsReadAhead, ProcessSettings().UseRelativeStreams());
      TZVFileFormatInfo* entry = FormatInfoByType(fileType);
      if (entry && entry->ReadFunction) {
        // The reader gets an image of its own: whatever it does, the target stays untouched.
        TZVBitmap scratch;
        // The same reader as in a load, but with the last argument true where LoadStreamBody
        // passes false.
        entry->ReadFunction(ahead, &scratch, params, rec, true);
      } else {
        rec.Fail(zveNoCodec);
      }
    } catch (const std::exception& e) {
      // Standard exceptions become a zveIO failure here and are not passed on, unlike in a load.
      rec.Fail(zveIO, e.what());
    }
  }
  // The type was set before reading, so a failure takes it back; the file name below is recorded
  // either way.
  if (fAborting.load()) params.SetFileType(ftUnknown);
  const bool ok = !fAborting.load();
  if (isFile) params.SetFilename(fileName);
  params.UpdateDpi(dpiCheckValidity);
  NotifyWorkEnd(zvftAfterOther);
  return ok;
}

// ---- Saving -----------------------------------------------------------------------------------

bool TZelvaroIO::SaveToFile(const std::string& fileName, TIOFileType imageFormat) {
  // Without a usable type the file name's extension decides; a name that gives none fails in
  // SaveToFileType for lack of a writer.
  if (imageFormat <= ftUnknown) imageFormat = FileTypeFromFileName(fileName);
  return SaveToFileType(fileName, imageFormat);
}

bool TZelvaroIO::SaveToStream(TZVStream& stream, TIOFileType fileType) { return SaveToStreamType(stream, fileType); }

bool TZelvaroIO::SaveToFileType(const std::string& fileName, TIOFileType fileType) {
  // Comes first, so a missing image raises an exception even when the name or the type is wrong as
  // well.
  EnsureViewReady(true);
  TZVFileFormatInfo* entry = FormatInfoByType(fileType);
  if (fileName.empty()) {
    FailRequest(zveIO, "no file name");
    return false;
  }
  if (!entry || !entry->WriteFunction) {
    FailRequest(zveNoCodec);
    return false;
  }
  return SaveFileOp(fileName, fileType);
}

bool TZelvaroIO::SaveToStreamType(TZVStream& stream, TIOFileType fileType) {
  EnsureViewReady(true);
  TZVFileFormatInfo* entry = FormatInfoByType(fileType);
  if (!entry || !entry->WriteFunction) {
    FailRequest(zveNoCodec);
    return false;
  }
  // A header is written only when the option is on and the type has a tag; LoadStreamBody looks
  // for the same tag when reading back.
  return SaveStreamOp(stream, fileType, fStreamHeaders && StreamTagOf(entry) != nullptr);
}

#define ZV_SAVE_PAIR(Suffix, Type)                                                              \
  bool TZelvaroIO::SaveToFile##Suffix(const std::string& fileName) { return SaveToFileType(fileName, Type); } \
  bool TZelvaroIO::SaveToStream##Suffix(TZVStream& stream) { return SaveToStreamType(stream, Type); }
// Unlike the load pairs, these go through SaveToFileType and SaveToStreamType, so a missing writer
// is reported before anything is queued.
ZV_SAVE_PAIR(BMP, ftBMP)
ZV_SAVE_PAIR(Jpeg, ftJPEG)
ZV_SAVE_PAIR(PNG, ftPNG)
ZV_SAVE_PAIR(GIF, ftGIF)
ZV_SAVE_PAIR(TIFF, ftTIFF)
ZV_SAVE_PAIR(PCX, ftPCX)
ZV_SAVE_PAIR(DCX, ftDCX)
ZV_SAVE_PAIR(ICO, ftICO)
ZV_SAVE_PAIR(TGA, ftTGA)
ZV_SAVE_PAIR(PXM, ftPXM)
ZV_SAVE_PAIR(WBMP, ftWBMP)
ZV_SAVE_PAIR(DICOM, ftDICOM)
#undef ZV_SAVE_PAIR

bool TZelvaroIO::SaveFileOp(const std::string& fileName, TIOFileType fileType) {
  EnsureViewReady(true);
  if (TryEnqueue([this, fileName, fileType] { SaveFileBody(fileName, fileType); })) return true;
  WaitOwnJobs();
  return SaveFileBody(fileName, fileType);
}

bool TZelvaroIO::SaveStreamOp(TZVStream& stream, TIOFileType fileType, bool withHeader) {
  EnsureViewReady(true);
  TZVStream* s = &stream;
  // The commit argument is null because a stream has nothing to rename. The stream is captured by
  // pointer and must outlive the job.
  if (TryEnqueue([this, s, fileType, withHeader] { SaveStreamBody(*s, std::string(), fileType, withHeader, nullptr); }))
    return true;
  WaitOwnJobs();
  return SaveStreamBody(stream, std::string(), fileType, withHeader, nullptr);
}

bool TZelvaroIO::SaveFileBody(const std::string& fileName, TIOFileType fileType) {
  // Raised early so that a failure to create the temporary file leaves Aborting set;
  // SaveStreamBody clears it once the file is open.
  if (!RunJob()) SetRunAborting(true);
  // Written beside the target and renamed over it only when complete, so a failed save never
  // destroys the file that was there.
  const std::string temp = TempSaveName(fileName);
  std::unique_ptr<TZVFileStream> file = OpenKeepingTheReason(temp, fmCreate, fStatus);
  // Passed into SaveStreamBody rather than run after it, because the end notification is sent from
  // there and handlers must find the finished file in place.
  auto commit = [&]() -> bool {
    // Flushing and closing come before the rename; a failed flush, such as on a full disk, must
    // not replace the old file.
    const bool flushed = file->Flush();
    file.reset();
    std::error_code ec;
    if (flushed) {
      const auto st = std::filesystem::status(fileName, ec);
      // Gives the new file the permissions of the one it replaces. This is best effort: the error
      // is cleared below and the rename goes ahead.
      if (!ec && std::filesystem::exists(st)) std::filesystem::permissions(temp, st.permissions(), ec);
      ec.clear();
      std::filesystem::rename(temp, fileName, ec);
      if (!ec) return true;
    }
    std::filesystem::remove(temp, ec);
    return false;
  };
  bool ok = false;
  try {
    ok = SaveStreamBody(*file, fileName, fileType, false, commit);
  } catch (...) {
    // The temporary file is closed and removed before the exception goes on, leaving the target
    // untouched.
    file.reset();
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    throw;
  }
  // The commit resets `file`, so a remaining pointer means it did not run and the temporary file
  // is still there.
  if (file) {  // the writer failed before the commit
    file.reset();
    std::error_code ec;
    std::filesystem::remove(temp, ec);
  }
  return ok;
}

bool TZelvaroIO::SaveStreamBody(TZVStream& stream, const std::string& fileName, TIOFileType fileType,
                                bool withHeader, const std::function<bool()>& commit) {
  TZVAbortFlag& aborting = RunAbortFlag();
  if (!RunJob()) aborting.store(false);
  TProgressRec rec;
  InitProgress(this, &aborting, rec, [this](void* sender, int32_t per) { DoIntProgress(sender, per); });
  fStatus.Clear();
  rec.Status = &fStatus;
  if (!PrepareImage(TZVPixelFormats(), true)) {
    aborting.store(true);
    NotifyWorkEnd(zvftAfterSave);
    return false;
  }
  NotifyWorkStart(zvftBeforeSave);
  try {
    TIOParams& params = RunParams();
    TZVBitmap* image = RunImage();
    if (ProcessSettings().AutoSetBitDepth()) params.UpdateBitDepth(image->PixelFormat(), fileType);
    TZVFileFormatInfo* entry = FormatInfoByType(fileType);
    TZVStreamHeaderWriter header;
    // The header is begun before the writer runs and completed after it, because it announces a
    // length that is known only once the data is written.
    if (withHeader && !header.Begin(stream, StreamTagOf(entry))) rec.Fail(zveIO, "cannot write the stream header");
    if (!entry || !entry->WriteFunction) rec.Fail(zveNoCodec);
    if (!aborting.load()) entry->WriteFunction(stream, image, params, rec);
    if (withHeader && !aborting.load() && !header.End()) rec.Fail(zveIO, "cannot complete the stream header");
    // The commit is the last step that can fail and is skipped after an earlier failure, so an
    // incomplete file does not replace the target.
    if (!aborting.load() && commit && !commit()) rec.Fail(zveIO, "cannot replace the file");
    if (!aborting.load()) {
      // Recorded only on success, so after a failed save the parameters still name the previous
      // file and type.
      params.SetFilename(fileName);
      params.SetFileType(fileType);
    }
  } catch (...) {
    aborting.store(true);
    NotifyWorkEnd(zvftAfterSave);
    throw;
  }
  NotifyWorkEnd(zvftAfterSave);
  return !aborting.load();
}

}  // namespace zelvaro

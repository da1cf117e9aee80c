// TZelvaroIO: the I/O controller. Loads images into, and saves them from, one target image:
// the current image of an attached view (through TZVIOViewLink, io/view_link.h), a free-standing
// TZVBitmap, a toolkit bitmap wrapped by an image of the controller's own, or an image the
// controller owns. It chooses the codec (file type given, content, extension), runs the
// registry row's reader or writer with a progress and abort record, keeps the file's description
// in its parameters and tells the attached view to refresh.
//
// Every load runs: start notification -> reader -> refresh -> end notification. A failure is
// never an exception: the result is false and Aborting() is true. A request that fails before a
// reader runs (empty name, unknown type, no reader) notifies zvftAborted instead of the pair.
//
// Asynchronous work (AsyncMode, or the view's asynchronous loading) runs on one worker thread per
// controller, one job at a time in the order requested; the call returns true at once and the
// outcome arrives with the end notification and OnFinishWork. Each job has its own abort flag.
// With a view attached the worker never calls the view: refresh, notifications, progress and
// OnFinishWork are posted to the view's window (messages 8024, 8026, 8046, 8047) and delivered
// on the GUI thread. Without a view (an external image or toolkit bitmap) OnProgress and
// OnFinishWork of an asynchronous job are raised on the worker thread.
//
// See docs/controller.md.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/file_types.h"
#include "core/stream.h"
#include "core/tbitmap.h"
#include "core/types.h"
#include "image/bitmap.h"
#include "io/params.h"
#include "io/codec_status.h"
#include "io/progress.h"
#include "io/view_link.h"

namespace zelvaro {

class TZelvaroIO;

// How GIF frames are cached by the GIF reader.
enum TZVGIFFrameCaching : int32_t { zvfcNone, zvfcAuto, zvfcAll };

using TZVIONotifyEvent = std::function<void(TZelvaroIO* sender)>;

// The archive part of a path that runs through an archive file ("a/b.zip/c.png" -> "a/b.zip")
// when that file exists; otherwise the whole name.
std::string ArchivePathPart(const std::string& fileName);

// Splits a trailing "::n" image index off a file name. Only an all-digit n that fits a 32-bit
// signed integer counts; otherwise the name is left whole and false is returned.
bool SplitImageIndexSuffix(const std::string& name, std::string& fileName, int32_t& imageIndex);

// Installs the image model's file hooks (TZVBitmap::Read/Write go through a temporary
// controller). Idempotent; start-up code calls it.
void ZVInstallControllerBitmapHooks();

class TZelvaroIO : public IZVParamsController {
 public:
  // AdjustDPI leaves the image alone when the new size would be 0, a side above this, or more
  // pixels than kAdjustDPIMaxPixels (when it grows).
  static constexpr int32_t kAdjustDPIMaxSide = 1 << 18;
  static constexpr int64_t kAdjustDPIMaxPixels = int64_t{1} << 28;
  // Read-ahead sizes of parameters-only reads and JPEG file loads.
  static constexpr int32_t kParamsReadAhead = 8192;
  static constexpr int32_t kJPEGReadAhead = 65536;

  // A controller with an image and parameters of its own.
  TZelvaroIO();
  // CreateFromBitmap: a controller attached to `bitmap` / to a toolkit bitmap.
  explicit TZelvaroIO(TZVBitmap* bitmap);
  explicit TZelvaroIO(TBitmap* bitmap);
  // Waits for every queued and running job (without aborting them), then frees what it owns.
  ~TZelvaroIO() override;
  TZelvaroIO(const TZelvaroIO&) = delete;
  TZelvaroIO& operator=(const TZelvaroIO&) = delete;

  // ---- Attachment (setting one detaches the others) ----
  TZVIOViewLink* AttachedZelvaro() const { return fView; }
  // A multi-image view is refused. Raises EZVException("ZVBitmap invalid!") when the view has no
  // image. nullptr detaches and gives the controller a new image of its own.
  void SetAttachedZelvaro(TZVIOViewLink* view);
  // The external image, or nullptr.
  TZVBitmap* AttachedZVBitmap() const { return fExternalImage; }
  // nullptr while a view is attached does nothing; otherwise the controller uses `bitmap`
  // (freeing its own image) and forgets the view and toolkit bitmap.
  void SetAttachedZVBitmap(TZVBitmap* bitmap);
  TBitmap* AttachedBitmap() const { return fAttachedBitmap; }
  // The controller's own image wraps `bitmap` (a bitmap without pixel format becomes 24 bits).
  // nullptr while a view is attached does nothing.
  void SetAttachedBitmap(TBitmap* bitmap);
  virtual TBitmap* Bitmap() { return fAttachedBitmap; }
  // The image loads write into and saves read from (nullptr when there is none).
  TZVBitmap* ZVBitmap();
  // True while the image is the controller's own.
  bool OwnsImage() const { return fOwnsImage; }

  // The image's parameters when it has its own enabled, else the controller's.
  TIOParams& Params();
  void AssignParams(const TZelvaroIO& source);
  void AssignParams(const TIOParams& source);

  // ---- Properties ----
  // Read from and written to the attached view when there is one.
  TColor Background();
  void SetBackground(TColor color);
  // The abort flag of the current work; true after a failed or cancelled operation. Setting it
  // also aborts the running asynchronous job.
  bool Aborting() const { return fAborting.load(); }
  void SetAborting(bool value);
  // Why the last load or save failed, and what it warned about (a truncated file that still
  // loaded carries a zveTruncated warning). Cleared when the next load or save starts.
  TZVCodecStatus LastStatus() const { return fStatus; }
  TZVTask ProgressTask() const { return fProgressTask.load(); }
  bool StreamHeaders() const { return fStreamHeaders; }
  void SetStreamHeaders(bool v) { fStreamHeaders = v; }
  bool AutoAdjustDPI() const { return fAutoAdjustDPI; }
  void SetAutoAdjustDPI(bool v) { fAutoAdjustDPI = v; }
  bool FilteredAdjustDPI() const { return fFilteredAdjustDPI; }
  void SetFilteredAdjustDPI(bool v) { fFilteredAdjustDPI = v; }
  // There are no system codecs on this platform: the flag is kept and has no effect.
  bool WicFastLoading() const { return fWicFastLoading; }
  void SetWicFastLoading(bool v) { fWicFastLoading = v; }
  // NativePixelFormat of the current parameters.
  bool NativePixelFormat() { return Params().NativePixelFormat(); }
  void SetNativePixelFormat(bool v) { Params().SetNativePixelFormat(v); }
  bool ChangeBackground() const { return fChangeBackground; }
  void SetChangeBackground(bool v) { fChangeBackground = v; }
  bool AsyncMode() const { return fAsyncMode; }
  void SetAsyncMode(bool v) { fAsyncMode = v; }
  TZVDitherMethod DefaultDitherMethod() const { return fDefaultDitherMethod; }
  void SetDefaultDitherMethod(TZVDitherMethod v) { fDefaultDitherMethod = v; }
  TZVGIFFrameCaching GIFFrameCaching() const { return fGIFFrameCaching; }
  void SetGIFFrameCaching(TZVGIFFrameCaching v) { fGIFFrameCaching = v; }
  bool SimplifiedParamsDialogs() const { return fSimplifiedParamsDialogs; }
  void SetSimplifiedParamsDialogs(bool v) { fSimplifiedParamsDialogs = v; }

  // ---- Events ----
  TZVProgressEvent OnProgress;    // (sender = this controller, percentage 0..100)
  TZVIONotifyEvent OnFinishWork;  // end of every load, save or other work

  // ---- Loading ----
  // Type from the content, falling back to the extension.
  bool LoadFromFileAuto(const std::string& fileName);
  // `fileFormat` 0: detect by content only. A trailing "::n" selects image n.
  bool LoadFromFile(const std::string& fileName, TIOFileType fileFormat);
  // Type from the extension; with `bCheckUnknown` a failure is retried with the content type.
  bool LoadFromFile(const std::string& fileName, bool bCheckUnknown = false);
  // Type 0 fails (Aborting set, the image untouched).
  bool LoadFromFileFormat(const std::string& fileName, TIOFileType fileFormat);
  // `fileFormat` 0: detect by content (the position is kept for the reader).
  bool LoadFromStream(TZVStream& stream, TIOFileType fileFormat = 0);
  bool LoadFromStreamFormat(TZVStream& stream, TIOFileType fileFormat) { return LoadFromStream(stream, fileFormat); }
  // Reads from a memory block the caller keeps; always synchronous. Null or size 0 fails.
  bool LoadFromBuffer(const void* buffer, int64_t bufferSize, TIOFileType format = 0);
  // URLs cannot be downloaded here: fails with Aborting set and zvftAborted.
  bool LoadFromURL(const std::string& url);

  // Per-format operations: the registry row's reader of that type. In asynchronous mode they
  // return true (TIFF: 0, GIF: 1) at once.
  bool LoadFromFileBMP(const std::string& fileName);
  bool LoadFromStreamBMP(TZVStream& stream);
  bool LoadFromFileJpeg(const std::string& fileName);
  bool LoadFromStreamJpeg(TZVStream& stream);  // skips a stream header and leaves the stream after the image
  bool LoadFromFilePNG(const std::string& fileName);
  bool LoadFromStreamPNG(TZVStream& stream);
  int32_t LoadFromFileGIF(const std::string& fileName);  // frame count, 0 on failure
  int32_t LoadFromStreamGIF(TZVStream& stream);
  int32_t LoadFromFileTIFF(const std::string& fileName);  // image count, -1 on failure
  int32_t LoadFromStreamTIFF(TZVStream& stream);
  bool LoadFromFilePCX(const std::string& fileName);
  bool LoadFromStreamPCX(TZVStream& stream);
  bool LoadFromFileDCX(const std::string& fileName);
  bool LoadFromStreamDCX(TZVStream& stream);
  bool LoadFromFileICO(const std::string& fileName);
  bool LoadFromStreamICO(TZVStream& stream);
  bool LoadFromFileCUR(const std::string& fileName);
  bool LoadFromStreamCUR(TZVStream& stream);
  bool LoadFromFileTGA(const std::string& fileName);
  bool LoadFromStreamTGA(TZVStream& stream);
  bool LoadFromFilePXM(const std::string& fileName);
  bool LoadFromStreamPXM(TZVStream& stream);
  bool LoadFromFileWBMP(const std::string& fileName);
  bool LoadFromStreamWBMP(TZVStream& stream);
  bool LoadFromFileDICOM(const std::string& fileName);
  bool LoadFromStreamDICOM(TZVStream& stream);
  bool LoadFromFileJP2(const std::string& fileName);
  bool LoadFromStreamJP2(TZVStream& stream);
  bool LoadFromFileJ2K(const std::string& fileName);
  bool LoadFromStreamJ2K(TZVStream& stream);
  bool LoadFromFilePSD(const std::string& fileName);
  bool LoadFromStreamPSD(TZVStream& stream);
  bool LoadFromFileRAW(const std::string& fileName);
  bool LoadFromStreamRAW(TZVStream& stream);
  bool LoadFromFileBMPRAW(const std::string& fileName);
  bool LoadFromStreamBMPRAW(TZVStream& stream);
  bool LoadFromFileWebP(const std::string& fileName);
  bool LoadFromStreamWebP(TZVStream& stream);
  bool LoadFromFilePDF(const std::string& fileName);
  bool LoadFromStreamPDF(TZVStream& stream);
  bool LoadFromFileZVN(const std::string& fileName);
  bool LoadFromStreamZVN(TZVStream& stream);
  // Any registered type through its row (the dispatch of LoadFromFile / LoadFromStream).
  bool LoadFromFileType(const std::string& fileName, TIOFileType fileType);
  bool LoadFromStreamType(TZVStream& stream, TIOFileType fileType);

  // ---- Parameters only (the image is never changed; always synchronous) ----
  bool ParamsFromFile(const std::string& fileName, TIOFileType format);
  bool ParamsFromFile(const std::string& fileName, bool bUseExtension);
  bool ParamsFromStream(TZVStream& stream, TIOFileType format = 0);
  bool ParamsFromBuffer(const void* buffer, int64_t bufferSize, TIOFileType format = 0);

  // ---- Saving ----
  // `imageFormat` <= 0: the type of the extension. The file is written under a temporary name
  // and renamed over the target only when the writer succeeded.
  bool SaveToFile(const std::string& fileName, TIOFileType imageFormat = -1);
  bool SaveToStream(TZVStream& stream, TIOFileType fileType);
  bool SaveToFileBMP(const std::string& fileName);
  bool SaveToStreamBMP(TZVStream& stream);
  bool SaveToFileJpeg(const std::string& fileName);
  bool SaveToStreamJpeg(TZVStream& stream);  // with StreamHeaders a "JFIF" header first
  bool SaveToFilePNG(const std::string& fileName);
  bool SaveToStreamPNG(TZVStream& stream);
  bool SaveToFileGIF(const std::string& fileName);
  bool SaveToStreamGIF(TZVStream& stream);
  bool SaveToFileTIFF(const std::string& fileName);
  bool SaveToStreamTIFF(TZVStream& stream);  // with StreamHeaders a "TIFF" header first
  bool SaveToFilePCX(const std::string& fileName);
  bool SaveToStreamPCX(TZVStream& stream);  // with StreamHeaders a "PCX2" header first
  bool SaveToFileDCX(const std::string& fileName);
  bool SaveToStreamDCX(TZVStream& stream);
  bool SaveToFileICO(const std::string& fileName);
  bool SaveToStreamICO(TZVStream& stream);
  bool SaveToFileTGA(const std::string& fileName);
  bool SaveToStreamTGA(TZVStream& stream);
  bool SaveToFilePXM(const std::string& fileName);
  bool SaveToStreamPXM(TZVStream& stream);
  bool SaveToFileWBMP(const std::string& fileName);
  bool SaveToStreamWBMP(TZVStream& stream);
  bool SaveToFileDICOM(const std::string& fileName);
  bool SaveToStreamDICOM(TZVStream& stream);
  bool SaveToFileType(const std::string& fileName, TIOFileType fileType);
  bool SaveToStreamType(TZVStream& stream, TIOFileType fileType);

  // ---- Refresh ----
  // Pushes the image to its consumers: the view's Update (reason zvurIO) and ImageChange(0),
  // posted from a worker thread.
  void Update();
  // Makes pixels square from DpiX/DpiY (see docs/controller.md).
  void AdjustDPI();

  // ---- Threads ----
  // Waits until every queued and running job has finished; with abortAll each of them is
  // aborted first (Aborting is set too). Resumes suspended work. Returns at once on the worker.
  void WaitThreads(bool abortAll = false);
  // The worker pauses at its next progress report or before its next job.
  void SuspendThreads();
  void ResumeThreads();
  // Queued and running jobs.
  int32_t ThreadsCount() const;
  bool AsyncRunning() const { return ThreadsCount() > 0; }
  // True on this controller's worker thread.
  bool IsWorkerThread() const;

  // ---- Notifications (virtual so that descendants can observe them) ----
  virtual void NotifyWorkStart(TZVIOWorkType workType);
  virtual void NotifyWorkEnd(TZVIOWorkType workType);
  // The progress handler of every record the controller creates.
  virtual void DoIntProgress(void* sender, int32_t per);

  // ---- IZVParamsController ----
  TZVBitmap* ParamsImage() override;

  // Used by ZVDispatchIOMessage: the live controller with that identity (GUI thread), or nullptr.
  static TZelvaroIO* FromIdentity(uint64_t identity);
  uint64_t Identity() const { return fIdentity; }

 private:
  struct Job;
  friend void ZVDispatchIOMessage(TZVIOViewLink& view, uint32_t msg, intptr_t wParam, intptr_t lParam);

  // Target and run context.
  Job* RunJob() const;           // the job running on this thread for this controller, or nullptr
  TZVAbortFlag& RunAbortFlag();  // the job's flag on the worker, else the controller's
  TZVBitmap* RunImage();
  TIOParams& RunParams();
  void CreateOwnedImage();
  void DetachView(bool unregister);
  void OnViewEvent(TZVIOViewEvent event);
  void EnsureViewReady(bool saving);
  bool PrepareImage(TZVPixelFormats allowed, bool saving);
  // Aborting := true with the reason kept by LastStatus, notify zvftAborted.
  void FailRequest(TZVCodecError code, std::string message = {});
  // FailRequest for a file whose type is unknown: zveIO with the system's reason when the file
  // cannot be opened, else zveUnknownFormat.
  void FailUnknownFile(const std::string& fileName);
  int32_t CountedLoad(bool ok, bool queued, int32_t failed, int32_t least);
  void SetRunAborting(bool value);

  // Loading and saving bodies.
  // `queued` (when given) tells whether the work went to the worker.
  bool LoadFileOp(const std::string& fileName, TIOFileType fileType, bool* queued = nullptr);
  bool LoadStreamOp(TZVStream& stream, TIOFileType fileType, bool* queued = nullptr);
  bool LoadFileBody(const std::string& fileName, TIOFileType fileType);
  bool LoadStreamBody(TZVStream& stream, const std::string& fileName, TIOFileType fileType);
  bool ParamsBody(TZVStream& stream, const std::string& fileName, TIOFileType fileType, bool isFile);
  bool SaveFileOp(const std::string& fileName, TIOFileType fileType);
  bool SaveStreamOp(TZVStream& stream, TIOFileType fileType, bool withHeader);
  bool SaveFileBody(const std::string& fileName, TIOFileType fileType);
  bool SaveStreamBody(TZVStream& stream, const std::string& fileName, TIOFileType fileType, bool withHeader,
                      const std::function<bool()>& commit);
  void UpdateImpl(bool afterLoad);

  // Jobs.
  bool TryEnqueue(std::function<void()> body);
  void WorkerLoop();
  void RunOneJob(Job& job);
  void WaitOwnJobs();
  void StopWorker();
  void AbortRunningJob();
  void AbortJobsInto(const TZVIOViewLink* view);
  void PauseIfSuspended();
  bool PostToView(uint32_t msg, intptr_t wParam, intptr_t lParam);
  // Worker: hands a copy of a view job's parameters to the GUI thread. GUI thread: copies every
  // handed-over set onto the parameters it was taken from, in the order the jobs ended.
  void PublishJobParams(Job& job);
  void TakeFinishedParams();
  // GUI thread: a job's end sets Aborting from its flag, keeping an abort asked for meanwhile.
  void StoreJobAborting(bool aborted);

  // Attachment state (GUI thread).
  std::unique_ptr<TIOParams> fParams;
  std::unique_ptr<TZVBitmap> fOwnedImage;
  TZVBitmap* fExternalImage = nullptr;
  bool fOwnsImage = true;
  TZVIOViewLink* fView = nullptr;
  void* fViewListener = nullptr;
  TBitmap* fAttachedBitmap = nullptr;

  // Options.
  std::atomic<TColor> fBackground{0};
  std::atomic<bool> fAborting{false};
  // Set by SetAborting(true) / WaitThreads(true) outside a job, cleared when work is queued.
  std::atomic<bool> fAbortRequested{false};
  TZVCodecStatus fStatus;  // locked inside; written by jobs, read by anyone
  std::atomic<TZVTask> fProgressTask{zvtUnknown};
  // Options a job reads on the worker are atomic; events (std::function) are set before work
  // starts and not changed while jobs run.
  bool fStreamHeaders = false;
  std::atomic<bool> fAutoAdjustDPI{false};
  std::atomic<bool> fFilteredAdjustDPI{false};
  bool fWicFastLoading = false;
  std::atomic<bool> fChangeBackground{false};
  bool fAsyncMode = false;
  TZVDitherMethod fDefaultDitherMethod = zvThreshold;
  TZVGIFFrameCaching fGIFFrameCaching = zvfcAuto;
  bool fSimplifiedParamsDialogs = true;
  int32_t fForceSync = 0;  // > 0 while a call must not go to the worker (temporary streams)

  // Jobs (guarded by fJobsMutex).
  uint64_t fIdentity = 0;
  mutable std::mutex fJobsMutex;
  std::condition_variable fJobsCv;
  std::deque<std::unique_ptr<Job>> fQueue;
  struct TFinishedParams {
    std::unique_ptr<TIOParams> params;
  };
  std::deque<TFinishedParams> fFinishedParams;
  Job* fRunning = nullptr;
  bool fStopWorker = false;
  std::atomic<bool> fSuspended{false};
  std::thread fWorker;
  std::thread::id fWorkerId;
};

}  // namespace zelvaro

// The progress and abort record every codec receives, and the reader/writer contract types.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "core/file_types.h"
#include "core/stream.h"
#include "io/codec_status.h"

namespace zelvaro {

class TZVBitmap;
class TIOParams;

// Progress event: (sender, percentage).
using TZVProgressEvent = std::function<void(void* sender, int32_t per)>;

// The abort flag is read by the GUI thread while a worker sets it, so it is atomic.
using TZVAbortFlag = std::atomic<bool>;

struct TProgressRec {
  TZVProgressEvent OnProgress;   // may be empty
  void* Sender = nullptr;        // passed to the event (the controller)
  int32_t val = 0;               // work done, in the codec's own unit
  int32_t tot = 0;               // total work in the same unit
  double per1 = 0;               // scale factors a codec may set (typically 100 / total)
  double per2 = 0;
  TZVAbortFlag* Aborting = nullptr;  // the abort flag to honour and to set on failure; may be null
  int32_t lastPer = -1;          // last percentage passed to the event (de-duplication)
  TZVCodecStatus* Status = nullptr;  // where the reason of a failure and warnings go; may be null

  // Sets the abort flag (when there is one). Codecs call it on bad data and return.
  void Abort() const {
    if (Aborting) Aborting->store(true);
  }
  bool Aborted() const { return Aborting && Aborting->load(); }
  // Sets the abort flag and records why (the first reason wins); returns false so a reader can
  // write `return progress.Fail(zveTruncated, "...")`.
  bool Fail(TZVCodecError code, std::string message = {}) const {
    if (Status) Status->SetError(code, std::move(message));
    Abort();
    return false;
  }
  // Records a warning without aborting (a truncated file that still gives the rows it holds).
  void Warn(TZVCodecError code, std::string message = {}) const {
    if (Status) Status->AddWarning(code, std::move(message));
  }
};

// Sets the event, the sender and the abort flag; val and tot become 0.
void InitProgress(void* sender, TZVAbortFlag* aborting, TProgressRec& rec, TZVProgressEvent event);
// As InitProgress without event and sender; with `reset` the flag is first cleared.
void InitProgressNoEvent(TZVAbortFlag* aborting, bool reset, TProgressRec& rec);
// Reports `per` to the event when it differs from the last one reported (an exception the
// event raises is swallowed); returns false when the work must stop (the abort flag is set).
bool DoProgress(TProgressRec& rec, int32_t per);

// Reader contract shared by all codecs. A reader reads one image at the stream's position into
// the bitmap and fills the parameters; with `paramsOnly` it leaves the bitmap untouched. It
// reports failure by setting the abort flag and never throws for bad data.
using TZVReadImageStream =
    std::function<void(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress, bool paramsOnly)>;
using TZVWriteImageStream =
    std::function<void(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress)>;
// True when the stream at its position holds `tryingFormat` (the caller restores the position).
using TZVTryImageStream = std::function<bool(TZVStream& stream, TIOFileType tryingFormat)>;
// Number of images in the stream.
using TZVCountImageStream = std::function<int32_t(TZVStream& stream)>;

}  // namespace zelvaro

/*
 * Keeps one row per file type in a process-wide table guarded by gCodecLock, and passes each
 * registration on to content detection and the format registry. ZVFindCodec and ZVRegisteredCodecs
 * read the table, while the two ZVNoCodec routines just report zveNoCodec.
 */
#include "io/codec.h"

#include <deque>
#include <mutex>

#include "io/detect.h"
#include "io/registry.h"

namespace zelvaro {

namespace {

// A deque: the rows stay where they are while others are added.
std::deque<TZVCodec>& Codecs() {
  static std::deque<TZVCodec> codecs;
  return codecs;
}

std::mutex gCodecLock;

}  // namespace

bool ZVRegisterCodec(const TZVCodec& codec) {
  {
    std::lock_guard<std::mutex> g(gCodecLock);
    bool replaced = false;
    for (TZVCodec& c : Codecs()) {
      if (c.FileType == codec.FileType) {
        c = codec;
        replaced = true;
        break;
      }
    }
    if (!replaced) Codecs().push_back(codec);
  }
  // The lock is already released here, so detection or registry code may call ZVFindCodec without
  // locking the non-recursive mutex twice.
  if (codec.Test && !ZVHasDetectStep(codec.FileType)) {
    TZVDetectStep step;
    step.Priority = codec.DetectPriority != 0 ? codec.DetectPriority : kZVDetectAfterSignatures;
    step.FileType = codec.FileType;
    step.Name = "codec content test";
    step.Test = codec.Test;
    step.Budget = codec.TestBudget;
    ZVAddDetectStep(step);
  }
  ZVRegistryInstallCodec(codec);
  return true;
}

const TZVCodec* ZVFindCodec(TIOFileType fileType) {
  std::lock_guard<std::mutex> g(gCodecLock);
  // The returned pointer outlives the lock because rows are overwritten or appended, never erased.
  for (const TZVCodec& c : Codecs())
    if (c.FileType == fileType) return &c;
  return nullptr;
}

std::vector<TZVCodec> ZVRegisteredCodecs() {
  std::lock_guard<std::mutex> g(gCodecLock);
  return std::vector<TZVCodec>(Codecs().begin(), Codecs().end());
}

void ZVNoCodecReader(TZVStream&, TZVBitmap*, TIOParams&, TProgressRec& progress, bool) {
  progress.Fail(zveNoCodec);
}

void ZVNoCodecWriter(TZVStream&, TZVBitmap*, TIOParams&, TProgressRec& progress) { progress.Fail(zveNoCodec); }

}  // namespace zelvaro

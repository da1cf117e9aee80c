/*
 * Serves frames by index from a container whose table is parsed once, on first use. Independent
 * frames are decoded directly; composing ones are replayed in order up to the requested frame,
 * with lastFrame_ serving as the base for the next.
 */
#include "io/codecs/kit/frames.h"

#include <string>

namespace zelvaro {

bool TZVFrameCursor::Open(TProgressRec& progress) {
  if (open_) return true;
  if (!codec_.ReadFrameTable(stream_, table_, progress)) return false;
  open_ = true;
  return true;
}

bool TZVFrameCursor::Decode(int32_t k, TZVBitmap& out, TIOParams& params, TProgressRec& progress) {
  if (!Open(progress)) return false;
  if (k < 0 || k >= table_.Count())
    return progress.Fail(zveCorrupt, "frame " + std::to_string(k) + " of " + std::to_string(table_.Count()));
  if (!codec_.ComposesFrames()) {
    if (!codec_.DecodeFrame(stream_, table_, k, nullptr, out, params, progress)) return false;
    last_ = k;
    return true;
  }
  // Composing frames: go on from the last frame when k is at or after it, else from the start.
  int32_t from = last_ >= 0 && last_ < k ? last_ + 1 : 0;
  if (last_ == k) {
    out.Assign(&lastFrame_);
    return true;
  }
  // With frame 3 held, asking for 5 decodes 4 and 5, while asking for 2 starts again at 0.
  for (int32_t i = from; i <= k; ++i) {
    TZVBitmap next;
    const TZVBitmap* previous = i > 0 ? &lastFrame_ : nullptr;
    if (!codec_.DecodeFrame(stream_, table_, i, previous, next, params, progress)) {
      // Forces the next request to rebuild from frame 0.
      last_ = -1;
      return false;
    }
    lastFrame_.Assign(&next);
    last_ = i;
  }
  out.Assign(&lastFrame_);
  return true;
}

}  // namespace zelvaro

/*
 * Begin resets the row count and the alpha statistics, so one sink can serve several images in
 * turn; RowDone advances the count, and Finish compares it with the height.
 */
#include "io/codecs/kit/row_sink.h"

#include <string>

#include "io/codecs/kit/image_limits.h"

namespace zelvaro {

bool TZVRowSink::Begin(TZVBitmap& bitmap, int32_t width, int32_t height, TZVPixelFormat format, bool bottomUp) {
  if (!ZVCheckImageSize(width, height, progress_)) return false;
  if (!bitmap.Allocate(width, height, format, 0.0))
    return progress_.Fail(zveTooLarge, "cannot allocate " + std::to_string(width) + " x " + std::to_string(height));
  bitmap_ = &bitmap;
  height_ = height;
  bottomUp_ = bottomUp;
  done_ = 0;
  alpha_ = TZVAlphaStats();
  return true;
}

bool TZVRowSink::RowDone() {
  ++done_;
  // The product is formed in 64 bits because done_ * 100 leaves the 32-bit range above 21,474,836
  // rows.
  const int32_t per = height_ > 0 ? static_cast<int32_t>(int64_t{done_} * 100 / height_) : 100;
  return DoProgress(progress_, per);
}

bool TZVRowSink::Finish() {
  if (done_ >= height_) return true;
  progress_.Warn(zveTruncated, std::to_string(done_) + " of " + std::to_string(height_) + " rows");
  return false;
}

}  // namespace zelvaro

// The rows of a decoded image go into a row sink: it allocates the image filled black (after the
// size check), maps the k-th decoded row to its image row (top-down or bottom-up files), keeps
// the statistics of an alpha channel the rows carry, and at the end reports a file that stopped
// early: the rows it never reached stay black and a zveTruncated warning is recorded.
//
//   TZVRowSink sink(progress);
//   if (!sink.Begin(*bitmap, width, height, zv24RGB, bottomUp)) return;  // reason recorded
//   for (int32_t k = 0; k < height; ++k) {
//     if (!reader.Bytes(buf.data(), rowBytes)) break;  // the data ends
//     Convert(buf.data(), sink.Row(k));
//     if (!sink.RowDone()) return;  // progress asked to stop
//   }
//   sink.Finish();
#pragma once

#include <cstdint>

#include "image/bitmap.h"
#include "io/progress.h"

namespace zelvaro {

// Whether every alpha value seen was 255 (opaque) or every one 0 (the file did not fill it).
struct TZVAlphaStats {
  bool All255 = true;
  bool All0 = true;
  // n values, `stride` bytes apart.
  void Add(const uint8_t* a, int32_t n, std::ptrdiff_t stride = 1) {
    uint8_t andAll = 255, orAll = 0;
    for (int32_t i = 0; i < n; ++i) {
      andAll &= a[i * stride];
      orAll |= a[i * stride];
    }
    All255 = All255 && andAll == 255;
    All0 = All0 && orAll == 0;
  }
  // No transparency worth keeping.
  bool Uniform() const { return All255 || All0; }
};

class TZVRowSink {
 public:
  explicit TZVRowSink(TProgressRec& progress) : progress_(progress) {}

  // Checks the size (ZVCheckImageSize) and allocates `bitmap` filled black. False with the
  // reason recorded.
  bool Begin(TZVBitmap& bitmap, int32_t width, int32_t height, TZVPixelFormat format, bool bottomUp);
  // The image row of decoded row k (0 = the first row in the file).
  int32_t ImageRow(int32_t k) const { return bottomUp_ ? height_ - 1 - k : k; }
  uint8_t* Row(int32_t k) { return bitmap_->Scanline(ImageRow(k)); }
  // Counts a finished row and reports progress; false when the work must stop.
  bool RowDone();
  int32_t RowsDone() const { return done_; }
  TZVAlphaStats& Alpha() { return alpha_; }
  // Records zveTruncated when fewer rows than the height were done ("12 of 40 rows"); true when
  // the image is complete.
  bool Finish();

 private:
  TProgressRec& progress_;
  TZVBitmap* bitmap_ = nullptr;
  int32_t height_ = 0;
  bool bottomUp_ = false;
  int32_t done_ = 0;
  TZVAlphaStats alpha_;
};

}  // namespace zelvaro

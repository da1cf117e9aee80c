// BMP run-length coding: RLE8 and RLE4 decoding into an image (clipped to the rows, with the
// escapes for end of line, delta and end of bitmap) and the encoders of one row.
#include <algorithm>
#include <cstring>

#include "image/bitmap.h"
#include "io/codecs/bmp/bmp.h"
#include "io/codecs/bmp/bmp_internal.h"

namespace zelvaro {

namespace {

// A write cursor over the target image. Column x_ stops at w_ and pixels past it are dropped, so
// overlong lines in the data never spill into the next row. When row_ is null, the cursor still
// moves but nothing is stored. Both constructor arguments are held by reference and must outlive
// the writer.
class TRLEWriter {
 public:
  TRLEWriter(const TZVBMPRLETarget& t, TProgressRec& progress)
      : t_(t), progress_(progress), w_(t.bitmap->Width()), h_(t.bitmap->Height()),
        per1_(h_ > 0 ? 100.0 / h_ : 0) {
    SelectRow();
  }
  // Once this is true, row_ may still point at the last row, so the decoder tests it before each
  // code and writes nothing more.
  bool Done() const { return k_ >= h_; }
  // Writes n pixels of one index (clipped to the row).
  void Run(int32_t n, uint8_t idx) {
    // With w_ = 10, x_ = 8 and n = 5, end is 10: two pixels are written and three are dropped.
    const int32_t end = std::min(w_, x_ + n);
    if (row_) {
      if (t_.nativeIndices) {
        if (end > x_) std::memset(row_ + x_, idx, static_cast<size_t>(end - x_));
      } else {
        const TRGB c = t_.colorTable[idx];
        for (int32_t x = x_; x < end; ++x) Put24(x, c);
      }
    }
    x_ = std::min(w_, x_ + std::max(0, n));
  }
  void Pixel(uint8_t idx) {
    if (x_ < w_) {
      if (row_) {
        if (t_.nativeIndices) row_[x_] = idx;
        else Put24(x_, t_.colorTable[idx]);
      }
      ++x_;
    }
  }
  // End of line: the next stored row, column 0. False when progress says stop.
  bool EndOfLine() {
    ++k_;
    x_ = 0;
    // Finishing the last row returns before the progress call, so a stop request can't turn a
    // complete image into a failure here.
    if (Done()) return true;
    if (!DoProgress(progress_, ProgressPercent(k_, per1_))) return false;
    SelectRow();
    return true;
  }
  // Moves right and onward in stored order without resetting the column. Skipped pixels are not
  // written, so they keep what the bitmap already held.
  void Delta(int32_t dx, int32_t dy) {
    x_ = std::min(w_, x_ + dx);
    if (dy > 0) {
      k_ = static_cast<int32_t>(std::min<int64_t>(h_, int64_t{k_} + dy));
      if (!Done()) SelectRow();
    }
  }

 private:
  void SelectRow() { row_ = Done() ? nullptr : t_.bitmap->Scanline(ImageRow(k_, h_, t_.topDown)); }
  void Put24(int32_t x, TRGB c) {
    uint8_t* p = row_ + 3 * static_cast<std::ptrdiff_t>(x);
    p[0] = c.b;
    p[1] = c.g;
    p[2] = c.r;
  }
  const TZVBMPRLETarget& t_;
  TProgressRec& progress_;
  int32_t w_, h_;
  double per1_;
  int32_t k_ = 0;  // stored row
  int32_t x_ = 0;  // column, 0..w_
  uint8_t* row_ = nullptr;
};

// The table's length is not known here: the caller must supply 256 entries for RLE8 and 16 for
// RLE4, since indices come straight from the data.
bool ValidTarget(const TZVBMPRLETarget& t) {
  if (!t.bitmap || t.bitmap->IsEmpty()) return false;
  if (t.nativeIndices) return t.bitmap->PixelFormat() == zv8p;
  return t.bitmap->PixelFormat() == zv24RGB && t.colorTable;
}

template <bool kFour>
bool DecodeRLE(const uint8_t* data, int64_t size, const TZVBMPRLETarget& target, TProgressRec& progress,
               bool* ranOut) {
  if (ranOut) *ranOut = false;
  if (!ValidTarget(target)) return progress.Fail(zveIO, "no image to decode into");
  // Null data counts as empty: the loop is skipped and the call succeeds with ranOut set.
  if (!data) size = 0;
  TRLEWriter out(target, progress);
  // The data ran out before the end-of-bitmap escape and the last row.
  auto dataEnded = [&]() {
    if (ranOut) *ranOut = !out.Done();
    return true;
  };
  int64_t p = 0;
  while (p + 2 <= size && !out.Done()) {
    const uint8_t n = data[p];
    const uint8_t b = data[p + 1];
    p += 2;
    if (n > 0) {
      if constexpr (kFour) {
        const uint8_t hi = b >> 4, lo = b & 15;
        if (hi == lo) {
          out.Run(n, hi);
        } else {
          // Pixels alternate between the two nibbles, high first: n = 5 with b = 0x3A gives 3, A,
          // 3, A, 3.
          for (int32_t i = 0; i < n; ++i) out.Pixel((i & 1) ? lo : hi);
        }
      } else {
        out.Run(n, b);
      }
      continue;
    }
    switch (b) {
      case 0:
        if (!out.EndOfLine()) return false;
        break;
      case 1:
        // An explicit end leaves ranOut false even when rows remain undecoded.
        return true;
      case 2:
        if (p + 2 > size) return dataEnded();
        out.Delta(data[p], data[p + 1]);
        p += 2;
        break;
      default: {
        // Literal run of b pixels, padded to a 16-bit boundary.
        const int64_t bytes = kFour ? (b + 1) / 2 : b;
        const int64_t avail = std::min(bytes, size - p);
        if constexpr (kFour) {
          // A truncated literal still yields the pixels whose bytes are present: b = 7 needs 4
          // bytes, and with 2 left the first 4 pixels are decoded.
          for (int32_t i = 0; i < b && i / 2 < avail; ++i) {
            const uint8_t v = data[p + i / 2];
            out.Pixel((i & 1) ? (v & 15) : (v >> 4));
          }
        } else {
          for (int64_t i = 0; i < avail; ++i) out.Pixel(data[p + i]);
        }
        if (avail < bytes) return dataEnded();  // the data ends inside the literal
        // RLE4 with b = 5 has 3 data bytes and one pad, so p moves by 4. If the final pad is
        // missing, p passes size and the loop ends.
        p += bytes + (bytes & 1);
        break;
      }
    }
  }
  return out.Done() ? true : dataEnded();
}

}  // namespace

bool DecodeBMPRLE8(const uint8_t* data, int64_t size, const TZVBMPRLETarget& target, TProgressRec& progress,
                   bool* ranOut) {
  return DecodeRLE<false>(data, size, target, progress, ranOut);
}

bool DecodeBMPRLE4(const uint8_t* data, int64_t size, const TZVBMPRLETarget& target, TProgressRec& progress,
                   bool* ranOut) {
  return DecodeRLE<true>(data, size, target, progress, ranOut);
}

namespace {

// The scan shared by both encoders: runs of 2 or more equal indices (at most 255) become encoded
// runs; the pixels between them are flushed as literals in pieces of at most 255.
template <class EmitRun, class EmitLiteral>
void ScanRow(const uint8_t* idx, int32_t w, EmitRun emitRun, EmitLiteral emitLiteral) {
  // An empty range emits nothing, so the encoders never get a zero-length literal, which would
  // read as an end of line.
  auto flush = [&](int32_t from, int32_t to) {
    while (from < to) {
      const int32_t n = std::min(255, to - from);
      emitLiteral(idx + from, n);
      from += n;
    }
  };
  int32_t litStart = 0;
  int32_t i = 0;
  while (i < w) {
    // The cap keeps the count in one byte: 300 equal indices become runs of 255 and 45.
    int32_t j = i + 1;
    while (j < w && idx[j] == idx[i] && j - i < 255) ++j;
    // The row 1 2 3 3 3 4 gives literal 1 2, run 3 x 3, literal 4. The pending literal must go out
    // before the run to keep pixel order.
    if (j - i >= 2) {
      flush(litStart, i);
      emitRun(j - i, idx[i]);
      i = j;
      litStart = i;
    } else {
      ++i;
      if (i - litStart >= 255) {
        flush(litStart, i);
        litStart = i;
      }
    }
  }
  flush(litStart, w);
}

}  // namespace

// Returns the bytes written. The buffer is not bounds-checked, so the caller must size it for the
// worst case.
int32_t EncodeBMPRLE8(const uint8_t* indices, int32_t width, uint8_t* out) {
  int32_t o = 0;
  auto put = [&](uint8_t v) { out[o++] = v; };
  ScanRow(
      indices, width, [&](int32_t n, uint8_t v) { put(static_cast<uint8_t>(n)); put(v); },
      [&](const uint8_t* p, int32_t n) {
        // After a zero byte, 1 and 2 mean end of bitmap and delta, so literals this short are
        // written as runs of one pixel.
        if (n <= 2) {
          for (int32_t i = 0; i < n; ++i) {
            put(1);
            put(p[i]);
          }
          return;
        }
        put(0);
        put(static_cast<uint8_t>(n));
        for (int32_t i = 0; i < n; ++i) put(p[i]);
        if (n & 1) put(0);
      });
  // End of line; the end-of-bitmap escape is left to the caller, after the last row.
  put(0);
  put(0);
  return o;
}

int32_t EncodeBMPRLE4(const uint8_t* indices, int32_t width, uint8_t* out) {
  int32_t o = 0;
  auto put = [&](uint8_t v) { out[o++] = v; };
  ScanRow(
      indices, width,
      [&](int32_t n, uint8_t v) {
        put(static_cast<uint8_t>(n));
        // Multiplying by 17 copies the nibble into both halves: 10 becomes 0xAA, which the decoder
        // handles as a single-index run.
        put(static_cast<uint8_t>((v & 15) * 17));
      },
      [&](const uint8_t* p, int32_t n) {
        if (n == 1) {
          put(1);
          put(static_cast<uint8_t>((p[0] & 15) << 4));
          return;
        }
        if (n == 2) {
          put(2);
          // A run of two alternates its nibbles, so pixels 3 and 9 fit in the bytes 02 39.
          put(static_cast<uint8_t>(((p[0] & 15) << 4) | (p[1] & 15)));
          return;
        }
        put(0);
        put(static_cast<uint8_t>(n));
        const int32_t bytes = (n + 1) / 2;
        for (int32_t i = 0; i < bytes; ++i) {
          const uint8_t hi = p[2 * i] & 15;
          const uint8_t lo = 2 * i + 1 < n ? (p[2 * i + 1] & 15) : 0;
          put(static_cast<uint8_t>((hi << 4) | lo));
        }
        // Padding depends on bytes, not pixels: 5 pixels take 3 bytes and need a pad, 7 take 4 and
        // need none.
        if (bytes & 1) put(0);
      });
  put(0);
  put(0);
  return o;
}

}  // namespace zelvaro

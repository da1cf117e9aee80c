// TZVBitmap: the raw stream "TZVBITMAPRAW", the MD5 hash and comparison.
//
// Raw stream, little-endian, no padding:
//   "TZVBITMAPRAW", version (13610), N, N palette entries (b, g, r), Width, Height, format
//   ordinal (byte), Full (byte), PaletteUsed, black value (double), white value (double),
//   channel offsets r, g, b (3 x int32; 16 bytes in versions <= 13609), offset flag (byte),
//   contrast, BitAlignment, RowLen x Height bytes (row 0 first), alpha flag (byte), then with
//   alpha the alpha rows (zv8g, 32-bit aligned, row 0 first) and the alpha Full flag.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/mman.h>

#include "core/stream.h"
#include "image/bitmap.h"
#include "image/bitmap_internal.h"
#include "image/file_buffer.h"
#include "image/md5.h"

namespace zelvaro {

using namespace bitmap_internal;

namespace {

constexpr char kMagic[12] = {'T', 'Z', 'V', 'B', 'I', 'T', 'M', 'A', 'P', 'R', 'A', 'W'};
constexpr int64_t kFixedSize = 72;  // every fixed field including the alpha flag byte

// Row length of the alpha block: zv8g rows with the default 32-bit alignment.
int64_t AlphaRowLen(int32_t width) { return ZVRowLen(width, 8, 32); }

// Restores a bitmap's Access when leaving a scope.
class AccessScope {
 public:
  AccessScope(TZVBitmap& b, TZVDataAccess a) : b_(b), saved_(b.Access()) {
    b_.ReleaseRows();
    b_.SetAccess(a);
  }
  ~AccessScope() {
    b_.ReleaseRows();
    b_.SetAccess(saved_);
  }

 private:
  TZVBitmap& b_;
  TZVDataAccess saved_;
};

// A staging block of whole rows (about 256 KiB, so it stays in cache; at least one row) for
// bulk stream I/O.
struct RowStage {
  RowStage(int64_t rowLen, int32_t height)
      : rows(static_cast<int32_t>(std::clamp<int64_t>((int64_t{256} << 10) / std::max<int64_t>(rowLen, 1), 1, height))),
        rowLen(rowLen),
        buffer(static_cast<size_t>(rowLen * rows)) {}
  uint8_t* Row(int32_t i) { return buffer.data() + static_cast<std::ptrdiff_t>(i) * rowLen; }
  int32_t rows;
  int64_t rowLen;
  std::vector<uint8_t> buffer;
};

// Gathers small writes into whole blocks, so a stream gets few large aligned writes. Blocks of a
// few MiB let the page cache take the data in large pieces: on a 72 MB image, 2 - 4 MiB blocks
// came out 10 - 25 % ahead of 1 MiB blocks, and ahead of 256 KiB or 16 MiB blocks and of a writer
// thread overlapping the copies with the writes. The block is on transparent huge pages, so it
// costs few page faults. Rows that stay where they are (memory-backed images) skip the block:
// they go to the stream as a list of spans (PutRows), which a file stream writes with gathered
// writes straight from the pixels; that beat the block by 10 - 20 % (the rows are bottom-up in
// memory, so they cannot go in one piece).
class BlockWriter {
 public:
  // `staged` is about the number of bytes that will go through Put, `total` all bytes.
  BlockWriter(TZVStream& s, int64_t staged, int64_t total)
      : s_(s), block_(std::clamp<int64_t>(staged, std::clamp<int64_t>(total, 1, kMinBlock), kMaxBlock)) {
    void* p = nullptr;
    if (block_ >= kHuge) {
      p = std::aligned_alloc(static_cast<size_t>(kHuge), static_cast<size_t>((block_ + kHuge - 1) / kHuge * kHuge));
      if (p) ::madvise(p, static_cast<size_t>(block_), MADV_HUGEPAGE);
    }
    if (!p) p = std::malloc(static_cast<size_t>(block_));
    buf_.reset(static_cast<uint8_t*>(p));
  }
  bool Put(const void* data, int64_t n) {
    if (!buf_) return false;
    auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
      int64_t k = std::min(n, block_ - used_);
      std::memcpy(buf_.get() + used_, p, static_cast<size_t>(k));
      used_ += k;
      p += k;
      n -= k;
      if (used_ == block_ && !Flush()) return false;
    }
    return true;
  }
  bool Flush() {
    bool ok = used_ == 0 || (buf_ && s_.WriteBuffer(buf_.get(), used_));
    count_ += used_;
    used_ = 0;
    return ok;
  }
  // Writes what is gathered, then `count` spans straight to the stream.
  bool PutSpans(const TZVWriteSpan* spans, int64_t count) {
    if (!Flush()) return false;
    for (int64_t i = 0; i < count; ++i) count_ += spans[i].size;
    return s_.WriteSpans(spans, count);
  }
  // Bytes handed to Put so far.
  int64_t Count() const { return count_ + used_; }

 private:
  static constexpr int64_t kHuge = int64_t{2} << 20;
  static constexpr int64_t kMinBlock = int64_t{64} << 10;
  static constexpr int64_t kMaxBlock = int64_t{4} << 20;
  struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  TZVStream& s_;
  int64_t block_;
  std::unique_ptr<uint8_t[], FreeDeleter> buf_;
  int64_t used_ = 0;
  int64_t count_ = 0;
};

// Rows of images that are neither file-backed nor virtual keep their addresses between Scanline
// calls.
bool RowsStay(const TZVBitmap& b) { return b.Location() != zvFile && !b.IsVirtual(); }

// Rows 0 .. height - 1 of b, rowLen bytes each (a missing row as zeros). Rows that stay go out as
// spans in groups of rows; otherwise each row is copied into the block before the next Scanline.
bool PutRows(BlockWriter& out, TZVBitmap& b, int32_t height, int64_t rowLen) {
  std::vector<uint8_t> zero;
  auto row = [&](int32_t r) -> const uint8_t* {
    if (const uint8_t* p = b.Scanline(r)) return p;
    zero.assign(static_cast<size_t>(rowLen), 0);
    return zero.data();
  };
  if (!RowsStay(b)) {
    for (int32_t r = 0; r < height; ++r)
      if (!out.Put(row(r), rowLen)) return false;
    return true;
  }
  constexpr int32_t kGroup = 4096;
  std::vector<TZVWriteSpan> spans;
  spans.reserve(static_cast<size_t>(std::min(height, kGroup)));
  for (int32_t r0 = 0; r0 < height; r0 += kGroup) {
    spans.clear();
    for (int32_t r = r0; r < std::min(height, r0 + kGroup); ++r) spans.push_back({row(r), rowLen});
    if (!out.PutSpans(spans.data(), static_cast<int64_t>(spans.size()))) return false;
  }
  return true;
}

}  // namespace

int64_t TZVBitmap::CalcRawSize() const {
  int64_t size = 3 * static_cast<int64_t>(std::min<size_t>(fRGBPalette.size(), 256)) + fRowLen * fHeight + kFixedSize;
  if (fAlphaChannel && fWidth > 0 && fHeight > 0 && fRowLen > 0) size += AlphaRowLen(fWidth) * fHeight + 1;
  return size;
}

int64_t TZVBitmap::SaveRawToBufferOrStream(void* buffer, int64_t bufferSize, TZVStream* stream, bool streamHasSize) {
  std::unique_ptr<TZVMemStream> mem;
  if (buffer) {
    if (bufferSize < CalcRawSize()) return 0;
    mem = std::make_unique<TZVMemStream>(buffer, bufferSize, true);
    stream = mem.get();
    streamHasSize = false;
  }
  if (!stream) return 0;
  TZVStream& s = *stream;
  int64_t start = s.Position();
  if (start < 0) return 0;
  TZVMemoryStream head;
  auto n = static_cast<int32_t>(std::min<size_t>(fRGBPalette.size(), 256));
  head.WriteBuffer(kMagic, 12);
  head.WriteI32LE(kRawVersion);
  head.WriteI32LE(n);
  for (int32_t i = 0; i < n; ++i) head.WriteBuffer(&fRGBPalette[static_cast<size_t>(i)], 3);
  head.WriteI32LE(fWidth);
  head.WriteI32LE(fHeight);
  head.WriteU8(static_cast<uint8_t>(fPixelFormat));
  head.WriteU8(fFull ? 1 : 0);
  head.WriteI32LE(fPaletteUsed);
  head.WriteF64LE(fBlackValue);
  head.WriteF64LE(fWhiteValue);
  for (int32_t v : fChannelOffset) head.WriteI32LE(v);
  head.WriteU8(fEnableChannelOffset ? 1 : 0);
  head.WriteI32LE(fContrast);
  head.WriteI32LE(fBitAlignment);
  bool hasRows = fWidth > 0 && fHeight > 0 && fRowLen > 0;
  BlockWriter out(s, CalcRawSize() - (hasRows && RowsStay(*this) ? fRowLen * fHeight : 0), CalcRawSize());
  s.Preallocate(start + CalcRawSize());  // a hint; file streams reserve the blocks in one step
  bool ok = out.Put(head.Memory(), head.Size());
  if (ok && hasRows) {
    if (streamHasSize) s.SetSize(start + head.Size() + fRowLen * fHeight);  // failures are harmless
    AccessScope scope(*this, TZVDataAccess{zvdRead});
    ok = PutRows(out, *this, fHeight, fRowLen);
  }
  uint8_t alphaFlag = fAlphaChannel && hasRows ? 1 : 0;
  ok = ok && out.Put(&alphaFlag, 1);
  if (ok && alphaFlag) {
    TZVBitmap* a = fAlphaChannel.get();
    int64_t arl = AlphaRowLen(fWidth);
    if (streamHasSize) s.SetSize(start + out.Count() + arl * fHeight + 1);
    // The block always has the image's size: a channel of another size or layout is sampled.
    TZVBitmap sampled;
    if (!a->IsSize(fWidth, fHeight, zv8g) || a->fRowLen != arl) {
      sampled.Allocate(fWidth, fHeight, zv8g, 255);
      if (a->fPixelFormat == zv8g && a->fWidth > 0 && a->fHeight > 0) ZVConversionHooks().Resample(*a, sampled, rfNone);
      sampled.fFull = a->fFull;
      a = &sampled;
    }
    AccessScope scope(*a, TZVDataAccess{zvdRead});
    ok = PutRows(out, *a, fHeight, arl);
    uint8_t full = a->fFull ? 1 : 0;
    ok = ok && out.Put(&full, 1);
  }
  ok = ok && out.Flush();
  if (!ok) return 0;
  return out.Count();
}

bool TZVBitmap::LoadRawFromBufferOrStream(const void* buffer, int64_t bufferSize, TZVStream* stream) {
  std::unique_ptr<TZVMemStream> mem;
  if (buffer) {
    mem = std::make_unique<TZVMemStream>(buffer, std::max<int64_t>(bufferSize, 0));
    stream = mem.get();
  }
  if (!stream) return false;
  TZVStream& s = *stream;
  char magic[12];
  if (!s.ReadBuffer(magic, 12) || std::memcmp(magic, kMagic, 12) != 0) return false;

  // From here on every failure leaves an empty image.
  auto fail = [&]() {
    FreeImage(true);
    fFullReallocate = true;
    fModified = false;
    return false;
  };
  TZVReader r(s);
  int32_t version = r.I32LE();
  if (!r.Ok() || version < 0) return fail();
  int32_t n = r.I32LE();
  if (!r.Ok() || n < 0 || n > 256 || int64_t{n} * 3 > s.Remaining()) return fail();
  TZVArrayOfTRGB palette(static_cast<size_t>(n));
  for (auto& e : palette) r.Bytes(&e, 3);
  int32_t width = r.I32LE(), height = r.I32LE();
  uint8_t format = r.U8(), full = r.U8();
  int32_t paletteUsed = r.I32LE();
  uint64_t blackBits = r.U64LE(), whiteBits = r.U64LE();
  int32_t offsets[3] = {r.I32LE(), r.I32LE(), r.I32LE()};
  if (version <= 13609) r.Skip(4);
  uint8_t offsetFlag = r.U8();
  int32_t contrast = r.I32LE();
  int32_t alignment = r.I32LE();
  if (!r.Ok()) return fail();
  if (width < 0 || height < 0 || !IsValidPixelFormat(format) || full > 1 || offsetFlag > 1 || alignment <= 0 ||
      alignment % 8 != 0)
    return fail();
  bool hasPixels = width > 0 && height > 0;
  if (hasPixels && format == zvNull) return fail();
  int64_t rowLen = hasPixels ? ZVRowLen(width, PixelFormatBitCount(static_cast<TZVPixelFormat>(format)), alignment) : 0;
  if (rowLen < 0 || rowLen > kZVMaxRowLen) return fail();
  // The rows and the alpha flag must be there before anything is allocated.
  if (rowLen * height + 1 > s.Remaining()) return fail();

  double black, white;
  std::memcpy(&black, &blackBits, 8);
  std::memcpy(&white, &whiteBits, 8);
  FreeImage(true);
  fFullReallocate = true;
  fBitAlignment = alignment;
  if (hasPixels) {
    if (!Allocate(width, height, static_cast<TZVPixelFormat>(format))) return fail();
  } else {
    SetFormatFields(static_cast<TZVPixelFormat>(format));
  }
  fFull = full != 0;
  fPaletteUsed = paletteUsed;
  fBlackValue = black;
  fWhiteValue = white;
  std::copy(std::begin(offsets), std::end(offsets), std::begin(fChannelOffset));
  fEnableChannelOffset = offsetFlag != 0;
  fContrast = contrast;
  if (n > 0) {
    fRGBPalette = palette;
    if (fPixelFormat == zv8p) SetPaletteEntries(palette);  // padded to 256
  }
  if (hasPixels) {
    AccessScope scope(*this, TZVDataAccess{zvdWrite});
    // Read in large blocks (the size was checked against the stream above).
    RowStage stage(fRowLen, fHeight);
    for (int32_t y = 0; y < fHeight;) {
      int32_t n = std::min(stage.rows, fHeight - y);
      if (!s.ReadBuffer(stage.buffer.data(), fRowLen * n)) return fail();
      for (int32_t i = 0; i < n; ++i) {
        uint8_t* row = Scanline(y + i);
        if (!row) return fail();
        std::memcpy(row, stage.Row(i), static_cast<size_t>(fRowLen));
      }
      y += n;
    }
  }
  uint8_t alphaFlag = 0;
  if (!s.ReadU8(alphaFlag) || alphaFlag > 1) return fail();
  if (alphaFlag) {
    int64_t arl = AlphaRowLen(width);
    if (!hasPixels || arl * height + 1 > s.Remaining()) return fail();
    auto a = NewAlphaChannel(255);
    if (!a->IsSize(width, height, zv8g) || a->fRowLen != arl) return fail();
    {
      AccessScope scope(*a, TZVDataAccess{zvdWrite});
      for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = a->Scanline(y);
        if (!row || !s.ReadBuffer(row, arl)) return fail();
      }
    }
    uint8_t afull = 0;
    if (!s.ReadU8(afull) || afull > 1) return fail();
    a->fFull = afull != 0;
    fAlphaChannel = std::move(a);
  } else {
    fAlphaChannel.reset();
  }
  fModified = false;
  return true;
}

// ---- Hash and comparison --------------------------------------------------------------------

bool TZVBitmap::GetHash(TZVHashAlgorithm algorithm, int32_t, std::string& hash, bool includeAlpha) {
  if (algorithm != zvhaMD5) return false;
  TZVMD5 md5;
  auto feedRows = [&md5](TZVBitmap& b) {
    auto n = static_cast<size_t>(ZVRowDataLen(b.fWidth, b.fBitCount));
    if (n == 0) return;
    AccessScope scope(b, TZVDataAccess{zvdRead});
    for (int32_t y = b.fHeight - 1; y >= 0; --y)
      if (const uint8_t* row = b.Scanline(y)) md5.Update(row, n);
  };
  feedRows(*this);
  if (fPixelFormat == zv8p)
    for (const TRGB& e : fRGBPalette) md5.Update(&e, 3);
  if (includeAlpha && fAlphaChannel) feedRows(*fAlphaChannel);
  hash = md5.FinalHex();
  return true;
}

std::string TZVBitmap::GetHash(bool includeAlpha) {
  std::string h;
  GetHash(zvhaMD5, 0, h, includeAlpha);
  return h;
}

bool TZVBitmap::Equals(TZVBitmap* bitmap) {
  if (bitmap == this) return true;
  if (!bitmap) return false;
  if (fWidth != bitmap->fWidth || fHeight != bitmap->fHeight || fPixelFormat != bitmap->fPixelFormat) return false;
  if ((fAlphaChannel != nullptr) != (bitmap->fAlphaChannel != nullptr)) return false;
  if (GetHash(false) != bitmap->GetHash(false)) return false;
  if (fAlphaChannel && fAlphaChannel->GetHash(false) != bitmap->fAlphaChannel->GetHash(false)) return false;
  return true;
}

}  // namespace zelvaro

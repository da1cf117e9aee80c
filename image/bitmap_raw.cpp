// TZVBitmap: the raw stream "TZVBITMAPRAW", the MD5 hash and comparison.
//
// Raw stream, little-endian, no padding:
//   "TZVBITMAPRAW", version (13610), N, N palette entries (b, g, r), Width, Height, format
//   ordinal (byte), Full (byte), PaletteUsed, black value (double), white value (double),
//   channel offsets r, g, b (3 x int32; 16 bytes in versions <= 13609), offset flag (byte),
//   contrast, BitAlignment, RowLen x Height bytes (row 0 first), alpha flag (byte), then with
//   alpha the alpha rows (zv8g, 32-bit aligned, row 0 first) and the alpha Full flag.
#include <algorithm>
#include <cstring>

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

}  // namespace

int64_t TZVBitmap::CalcRawSize() const {
  int64_t size = 3 * static_cast<int64_t>(std::min<size_t>(fRGBPalette.size(), 256)) + fRowLen * fHeight + kFixedSize;
  if (fAlphaChannel) size += AlphaRowLen(fWidth) * fHeight + 1;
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
  auto n = static_cast<int32_t>(std::min<size_t>(fRGBPalette.size(), 256));
  bool ok = s.WriteBuffer(kMagic, 12) && s.WriteI32LE(kRawVersion) && s.WriteI32LE(n);
  for (int32_t i = 0; i < n && ok; ++i) ok = s.WriteBuffer(&fRGBPalette[static_cast<size_t>(i)], 3);
  ok = ok && s.WriteI32LE(fWidth) && s.WriteI32LE(fHeight) && s.WriteU8(static_cast<uint8_t>(fPixelFormat)) &&
       s.WriteU8(fFull ? 1 : 0) && s.WriteI32LE(fPaletteUsed) && s.WriteF64LE(fBlackValue) &&
       s.WriteF64LE(fWhiteValue) && s.WriteI32LE(fChannelOffset[0]) && s.WriteI32LE(fChannelOffset[1]) &&
       s.WriteI32LE(fChannelOffset[2]) && s.WriteU8(fEnableChannelOffset ? 1 : 0) && s.WriteI32LE(fContrast) &&
       s.WriteI32LE(fBitAlignment);
  if (!ok) return 0;
  if (fWidth > 0 && fHeight > 0 && fRowLen > 0) {
    if (streamHasSize) s.SetSize(s.Position() + fRowLen * fHeight);  // failures are harmless
    AccessScope scope(*this, TZVDataAccess{zvdRead});
    std::vector<uint8_t> zero;
    for (int32_t r = 0; r < fHeight && ok; ++r) {
      const uint8_t* row = Scanline(r);
      if (!row) {
        zero.assign(static_cast<size_t>(fRowLen), 0);
        row = zero.data();
      }
      ok = s.WriteBuffer(row, fRowLen);
    }
  }
  ok = ok && s.WriteU8(fAlphaChannel ? 1 : 0);
  if (ok && fAlphaChannel) {
    TZVBitmap* a = fAlphaChannel.get();
    int64_t arl = AlphaRowLen(fWidth);
    if (streamHasSize) s.SetSize(s.Position() + arl * fHeight + 1);
    // The block always has the image's size: a channel of another size or layout is sampled.
    TZVBitmap sampled;
    if (!a->IsSize(fWidth, fHeight, zv8g) || a->fRowLen != arl) {
      sampled.Allocate(fWidth, fHeight, zv8g, 255);
      if (a->fPixelFormat == zv8g && a->fWidth > 0 && a->fHeight > 0) ZVConversionHooks().Resample(*a, sampled, rfNone);
      sampled.fFull = a->fFull;
      a = &sampled;
    }
    std::vector<uint8_t> row(static_cast<size_t>(std::max<int64_t>(arl, 0)), 0);
    AccessScope scope(*a, TZVDataAccess{zvdRead});
    for (int32_t r = 0; r < fHeight && ok && arl > 0; ++r) {
      const uint8_t* ar = a->Scanline(r);
      if (ar) std::memcpy(row.data(), ar, row.size());
      ok = s.WriteBuffer(row.data(), arl);
    }
    ok = ok && s.WriteU8(a->fFull ? 1 : 0);
  }
  if (!ok) return 0;
  return s.Position() - start;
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
    for (int32_t y = 0; y < fHeight; ++y) {
      uint8_t* row = Scanline(y);
      if (!row || !s.ReadBuffer(row, fRowLen)) return fail();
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

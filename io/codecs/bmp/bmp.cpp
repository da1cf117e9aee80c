// The BMP codec. The reader is a straight line from the file header to the rows: every field is
// checked against the bytes that remain before it is used, and the pixel data must be backed by
// the file before the image is allocated. See docs/bmp.md for the rules in full.
#include "io/codecs/bmp/bmp.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "image/bitmap.h"
#include "image/mask.h"
#include "image/quantizer.h"
#include "io/params.h"
#include "io/codec.h"
#include "io/codecs/kit/image_limits.h"
#include "io/registry.h"

namespace zelvaro {

namespace {

constexpr uint16_t kSignatureBM = 0x4D42;  // "BM"
constexpr int32_t kFileHeaderSize = 14;
constexpr int32_t kMaxHeaderRead = 64;
// RLE data may describe an image with far fewer bytes than pixels (runs, end-of-line and delta
// escapes), so its size cannot be checked against the data exactly. An RLE image may have at most
// 2^20 pixels plus 1024 pixels per byte of compressed data: eight times what runs of solid colour
// achieve, so real files pass, while a file of a few bytes cannot allocate a huge image.
constexpr int64_t kRLEPixelsPerByte = 1024;
constexpr int64_t kRLEAllowancePixels = int64_t{1} << 20;
// Uncompressed rows that lie contiguously in the image are read in pieces of about this size.
constexpr int64_t kReadChunkBytes = 4 << 20;
// Pixel blocks from this size on get their pages faulted in by a helper thread ahead of the reads.
constexpr int64_t kPrefaultMinBytes = 16 << 20;
// The writer hands the stream blocks of this size.
constexpr int64_t kWriteBlockBytes = 1 << 20;

enum TBMPCompression : uint32_t { bcRGB = 0, bcRLE8 = 1, bcRLE4 = 2, bcBitFields = 3 };

bool Fail(TProgressRec& progress) {
  progress.Abort();
  return false;
}

// One channel of a bit-field pixel: value = ((v and mask) shr shift) div 2^down * 2^up, clamped
// to 0..255. A zero mask gives 0; a mask with gaps is measured by its lowest run of set bits, so
// higher stray bits only push the value up to the clamp.
struct TBitField {
  uint32_t mask = 0;
  int32_t shift = 0;
  int32_t down = 0;
  int32_t up = 0;

  explicit TBitField(uint32_t m = 0) : mask(m) {
    if (m == 0) return;
    shift = std::countr_zero(m);
    const int32_t width = std::countr_one(m >> shift);
    down = std::max(0, width - 8);
    up = std::max(0, 8 - width);
  }
  uint8_t Get(uint32_t v) const {
    const uint64_t x = (static_cast<uint64_t>((v & mask) >> shift) >> down) << up;
    return static_cast<uint8_t>(std::min<uint64_t>(x, 255));
  }
};

struct TBMPHeader {
  uint32_t headerSize = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool topDown = false;
  uint16_t bitCount = 0;
  uint32_t compression = bcRGB;
  uint32_t imageSize = 0;
  int32_t xPelsPerMeter = 0;
  int32_t yPelsPerMeter = 0;
  uint32_t colorsUsed = 0;
  uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
  bool masksInHeader = false;        // the header itself holds the red/green/blue masks
  bool alphaMaskInHeader = false;
  TIOBMPVersion version = ioBMP_BM3;
};

// The header versions by size; other sizes read as the 40-byte layout (ioBMP_BM).
TIOBMPVersion VersionOfHeaderSize(uint32_t size) {
  switch (size) {
    case 12: return ioBMP_BMOS2V1;
    case 40: return ioBMP_BM3;
    case 56: return ioBMP_V3;
    case 64: return ioBMP_BMOS2V2;
    case 108: return ioBMP_V4;
    case 124: return ioBMP_V5;
    default: return ioBMP_BM;
  }
}

// Reads the information header at the stream position (its size already checked against the
// bytes left) and leaves the stream after it.
bool ReadInfoHeader(TZVStream& stream, uint32_t headerSize, TBMPHeader& h) {
  const int64_t headerStart = stream.Position();
  h.headerSize = headerSize;
  h.version = VersionOfHeaderSize(headerSize);
  std::array<uint8_t, kMaxHeaderRead> b{};
  const int64_t n = std::min<int64_t>(headerSize, kMaxHeaderRead);
  if (!stream.ReadBuffer(b.data(), n)) return false;
  if (headerSize == 12) {
    h.width = LoadU16LE(&b[4]);
    h.height = LoadU16LE(&b[6]);
    h.bitCount = LoadU16LE(&b[10]);
  } else {
    h.width = static_cast<int32_t>(LoadU32LE(&b[4]));
    h.height = static_cast<int32_t>(LoadU32LE(&b[8]));
    h.bitCount = LoadU16LE(&b[14]);
    h.compression = LoadU32LE(&b[16]);
    h.imageSize = LoadU32LE(&b[20]);
    h.xPelsPerMeter = static_cast<int32_t>(LoadU32LE(&b[24]));
    h.yPelsPerMeter = static_cast<int32_t>(LoadU32LE(&b[28]));
    h.colorsUsed = LoadU32LE(&b[32]);
    // Every Windows header of 52 bytes or more holds the colour masks at offset 40 (and the alpha
    // mask at 52 from 56 bytes on). The 64-byte OS/2 header has other fields there.
    if (headerSize >= 52 && headerSize != 64) {
      h.masksInHeader = true;
      h.masks[0] = LoadU32LE(&b[40]);
      h.masks[1] = LoadU32LE(&b[44]);
      h.masks[2] = LoadU32LE(&b[48]);
      if (headerSize >= 56) {
        h.alphaMaskInHeader = true;
        h.masks[3] = LoadU32LE(&b[52]);
      }
    }
  }
  return stream.SetPosition(headerStart + headerSize);
}

// Compression and bit count pairs the reader decodes.
bool IsSupported(const TBMPHeader& h) {
  switch (h.compression) {
    case bcRGB:
      return h.bitCount == 1 || h.bitCount == 2 || h.bitCount == 4 || h.bitCount == 8 || h.bitCount == 16 ||
             h.bitCount == 24 || h.bitCount == 32;
    case bcRLE8: return h.bitCount == 8;
    case bcRLE4: return h.bitCount == 4;
    case bcBitFields:
      // In the 64-byte OS/2 header compression 3 means Huffman coding, not bit fields.
      return (h.bitCount == 16 || h.bitCount == 32) && h.headerSize != 64;
    default: return false;
  }
}

// "RLE24 compression", "5 bits per pixel": what an unsupported file uses.
std::string VariantName(const TBMPHeader& h) {
  switch (h.compression) {
    case bcRGB:
    case bcBitFields:
      break;
    case bcRLE8:
    case bcRLE4:
      return "RLE" + std::to_string(h.compression == bcRLE8 ? 8 : 4) + " with " + std::to_string(h.bitCount) +
             " bits per pixel";
    case 4: return h.headerSize == 64 ? "RLE24 compression" : "JPEG compression";
    case 5: return "PNG compression";
    default: return "compression " + std::to_string(h.compression);
  }
  if (h.compression == bcBitFields && h.headerSize == 64) return "Huffman compression";
  return std::to_string(h.bitCount) + " bits per pixel" + (h.compression == bcBitFields ? " with bit fields" : "");
}

void SamplesOfBitCount(int32_t bitCount, int32_t& bitsPerSample, int32_t& samplesPerPixel) {
  switch (bitCount) {
    case 16: bitsPerSample = 5; samplesPerPixel = 3; break;
    case 24: bitsPerSample = 8; samplesPerPixel = 3; break;
    case 32: bitsPerSample = 8; samplesPerPixel = 4; break;
    default: bitsPerSample = bitCount; samplesPerPixel = 1; break;
  }
}

bool IsBlack(TRGB c) { return c.r == 0 && c.g == 0 && c.b == 0; }
bool IsWhite(TRGB c) { return c.r == 255 && c.g == 255 && c.b == 255; }

// Image row of the k-th stored row.
inline int32_t ImageRow(int32_t k, int32_t height, bool topDown) { return topDown ? k : height - 1 - k; }

inline int32_t ProgressPercent(int32_t done, double per1) {
  const double p = done * per1;
  return p > 0 ? static_cast<int32_t>(std::min(p, 100.0)) : 0;
}

// ---- Uncompressed rows ----------------------------------------------------------------------

struct TRowContext {
  int32_t width = 0;
  bool native = false;
  const TRGB* table = nullptr;  // 256 entries
};

void ExpandIndexed(const uint8_t* src, uint8_t* dst, int32_t bits, const TRowContext& c) {
  const int32_t w = c.width;
  const int32_t perByte = 8 / bits;
  const uint32_t valueMask = (1u << bits) - 1;
  for (int32_t x = 0; x < w; ++x) {
    const int32_t shift = 8 - bits * (x % perByte + 1);
    const uint8_t idx = static_cast<uint8_t>((src[x / perByte] >> shift) & valueMask);
    if (c.native) {
      dst[x] = idx;
    } else {
      const TRGB col = c.table[idx];
      uint8_t* p = dst + 3 * static_cast<std::ptrdiff_t>(x);
      p[0] = col.b;
      p[1] = col.g;
      p[2] = col.r;
    }
  }
}

void ExpandIndex8(const uint8_t* src, uint8_t* dst, const TRowContext& c) {
  for (int32_t x = 0; x < c.width; ++x) {
    const TRGB col = c.table[src[x]];
    uint8_t* p = dst + 3 * static_cast<std::ptrdiff_t>(x);
    p[0] = col.b;
    p[1] = col.g;
    p[2] = col.r;
  }
}

// Alpha statistics of the 32-bit rows: whether every value was 255, whether every one was 0.
struct TAlphaStats {
  bool all255 = true;
  bool all0 = true;
  void Add(const uint8_t* a, int32_t n, std::ptrdiff_t stride) {
    uint8_t andAll = 255, orAll = 0;
    for (int32_t i = 0; i < n; ++i) {
      andAll &= a[i * stride];
      orAll |= a[i * stride];
    }
    all255 = all255 && andAll == 255;
    all0 = all0 && orAll == 0;
  }
};

bool IsStandard32(const TBitField f[4]) {
  return f[0].mask == 0xFF0000u && f[1].mask == 0xFF00u && f[2].mask == 0xFFu &&
         (f[3].mask == 0xFF000000u || f[3].mask == 0);
}

// Faults in the pages of a freshly allocated pixel block on a helper thread, piece by piece
// ahead of the reading thread, so that the kernel clears new pages while the other thread copies
// file data. The pages are only populated (MADV_POPULATE_WRITE), never written from here, so the
// block's content is not touched. Stops at the first refusal (kernels without the request).
class TPrefaulter {
 public:
  TPrefaulter(uint8_t* block, int64_t size) {
    if (!block || size < kPrefaultMinBytes) return;
    thread_ = std::thread([this, block, size] {
      const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
      const auto base = reinterpret_cast<uintptr_t>(block);
      for (int64_t off = 0; off < size && !stop_.load(std::memory_order_relaxed); off += kReadChunkBytes) {
        const uintptr_t from = (base + static_cast<uintptr_t>(off) + page - 1) & ~(page - 1);
        const uintptr_t to = (base + static_cast<uintptr_t>(std::min(size, off + kReadChunkBytes))) & ~(page - 1);
        if (to > from && ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) != 0) break;
      }
    });
  }
  ~TPrefaulter() {
    stop_.store(true, std::memory_order_relaxed);
    if (thread_.joinable()) thread_.join();
  }
  TPrefaulter(const TPrefaulter&) = delete;
  TPrefaulter& operator=(const TPrefaulter&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Reads n bytes into dst. The kernel copies file data much faster when the destination has the
// same offset within a cache line as the data has in the file; when it does not, the data goes
// through a small buffer placed that way and is copied on from there. Short reads leave zeros.
void ReadAligned(TZVStream& stream, uint8_t* dst, int64_t n, std::vector<uint8_t>& bounce) {
  constexpr int64_t kLine = 64;
  constexpr int64_t kPiece = 512 << 10;
  const int64_t pos = stream.Position();
  const int64_t fileMod = pos >= 0 ? pos % kLine : 0;
  if (pos < 0 || static_cast<int64_t>(reinterpret_cast<uintptr_t>(dst) % kLine) == fileMod || n < kPiece) {
    stream.ReadBuffer(dst, n);
    return;
  }
  bounce.resize(static_cast<size_t>(kPiece + 2 * kLine));
  const auto base = reinterpret_cast<uintptr_t>(bounce.data());
  uint8_t* buf = bounce.data() + ((kLine - static_cast<int64_t>(base % kLine)) % kLine) + fileMod;
  for (int64_t done = 0; done < n;) {
    const int64_t k = std::min(kPiece, n - done);
    stream.ReadBuffer(buf, k);
    std::memcpy(dst + done, buf, static_cast<size_t>(k));
    done += k;
  }
}

// ---- RLE ------------------------------------------------------------------------------------

class TRLEWriter {
 public:
  TRLEWriter(const TZVBMPRLETarget& t, TProgressRec& progress)
      : t_(t), progress_(progress), w_(t.bitmap->Width()), h_(t.bitmap->Height()),
        per1_(h_ > 0 ? 100.0 / h_ : 0) {
    SelectRow();
  }
  bool Done() const { return k_ >= h_; }
  // Writes n pixels of one index (clipped to the row).
  void Run(int32_t n, uint8_t idx) {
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
    if (Done()) return true;
    if (!DoProgress(progress_, ProgressPercent(k_, per1_))) return false;
    SelectRow();
    return true;
  }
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
          for (int32_t i = 0; i < b && i / 2 < avail; ++i) {
            const uint8_t v = data[p + i / 2];
            out.Pixel((i & 1) ? (v & 15) : (v >> 4));
          }
        } else {
          for (int64_t i = 0; i < avail; ++i) out.Pixel(data[p + i]);
        }
        if (avail < bytes) return dataEnded();  // the data ends inside the literal
        p += bytes + (bytes & 1);
        break;
      }
    }
  }
  return out.Done() ? true : dataEnded();
}

// ---- Writer helpers -------------------------------------------------------------------------

// A zv24RGB copy of `src` (its alpha channel, or the fourth bytes of a zv32RGB image, carried
// into the copy's alpha channel); nullptr when the copy cannot be allocated.
std::unique_ptr<TZVBitmap> Copy24(TZVBitmap& src) {
  auto copy = std::make_unique<TZVBitmap>();
  if (!copy->Allocate(src.Width(), src.Height(), zv24RGB)) return nullptr;
  copy->CopyAndConvertFormat(src);
  return copy;
}

// Writes through a block buffer and remembers the first failure; every later call is a no-op.
class TSticky {
 public:
  explicit TSticky(TZVStream& s) : s_(s) { buf_.reserve(kWriteBlockBytes); }
  ~TSticky() { Flush(); }
  bool ok = true;
  void Bytes(const void* p, int64_t n) {
    if (!ok || n <= 0) return;
    if (static_cast<int64_t>(buf_.size()) + n > kWriteBlockBytes) Flush();
    if (!ok) return;
    if (n >= kWriteBlockBytes) {
      ok = s_.WriteBuffer(p, n);
      return;
    }
    const auto* b = static_cast<const uint8_t*>(p);
    buf_.insert(buf_.end(), b, b + n);
  }
  void U8(uint8_t v) { Bytes(&v, 1); }
  void U16(uint16_t v) {
    uint8_t b[2];
    StoreU16LE(b, v);
    Bytes(b, 2);
  }
  void U32(uint32_t v) {
    uint8_t b[4];
    StoreU32LE(b, v);
    Bytes(b, 4);
  }
  void Zeros(int64_t n) {
    static constexpr uint8_t z[64] = {};
    while (ok && n > 0) {
      const int64_t k = std::min<int64_t>(n, sizeof z);
      Bytes(z, k);
      n -= k;
    }
  }
  void Flush() {
    if (ok && !buf_.empty()) ok = s_.WriteBuffer(buf_.data(), static_cast<int64_t>(buf_.size()));
    buf_.clear();
  }
  int64_t Position() {
    Flush();
    return ok ? s_.Position() : -1;
  }
  void Seek(int64_t pos) {
    Flush();
    if (ok) ok = s_.SetPosition(pos);
  }

 private:
  TZVStream& s_;
  std::vector<uint8_t> buf_;
};

int32_t PixelsPerMeter(int32_t dpi) {
  const double v = std::nearbyint(dpi / 2.54 * 100.0);
  return static_cast<int32_t>(std::clamp(v, 0.0, 2147483647.0));
}

// Highest index used by a zv8p image.
int32_t MaxIndex(TZVBitmap& b) {
  int32_t m = 0;
  for (int32_t y = 0; y < b.Height() && m < 255; ++y) {
    const uint8_t* r = b.Scanline(y);
    if (!r) continue;
    for (int32_t x = 0; x < b.Width(); ++x) m = std::max<int32_t>(m, r[x]);
  }
  return m;
}

// Produces row y of the image as palette indices (one a byte) for 1-, 4- and 8-bit output,
// together with the colour table.
class TIndexSource {
 public:
  // False when a needed copy cannot be allocated.
  bool Init(TZVBitmap& image, int32_t bits) {
    const int32_t nCol = 1 << bits;
    table_.assign(static_cast<size_t>(nCol), TRGB{0, 0, 0});
    const TZVPixelFormat pf = image.PixelFormat();
    if (pf == zv1g) {
      kind_ = kBits;
      table_[1] = TRGB{255, 255, 255};
    } else if (pf == zv8p && bits == 8) {
      kind_ = kBytes;
      for (int32_t i = 0; i < nCol; ++i) table_[static_cast<size_t>(i)] = image.GetPalette(i);
    } else if (pf == zv8p && bits < 8 && MaxIndex(image) < nCol) {
      kind_ = kBytes;
      for (int32_t i = 0; i < nCol; ++i) table_[static_cast<size_t>(i)] = image.GetPalette(i);
    } else if (pf == zv8g && bits > 1) {
      // The grey ramp the quantiser gives a grey image: entry i = Trunc(i * 255 / (n - 1) + 0.5),
      // index = value * n div 256.
      kind_ = bits == 8 ? kBytes : kGreyShift;
      for (int32_t i = 0; i < nCol; ++i) {
        const auto v = static_cast<uint8_t>((i * 255 * 2 + (nCol - 1)) / (2 * (nCol - 1)));
        table_[static_cast<size_t>(i)] = TRGB{v, v, v};
      }
      shift_ = 8 - bits;
    } else {
      kind_ = kQuantized;
      TZVBitmap* src = &image;
      if (pf != zv24RGB) {
        copy_ = Copy24(image);
        if (!copy_) return false;
        copy_->RemoveAlphaChannel(false);
        src = copy_.get();
      }
      TZVArrayOfTRGB map;
      quantizer_ = std::make_unique<TZVQuantizer>(*src, map, nCol, false);
      for (int32_t i = 0; i < nCol; ++i) table_[static_cast<size_t>(i)] = map[static_cast<size_t>(i)];
      src_ = src;
    }
    src_ = src_ ? src_ : &image;
    return true;
  }
  const std::vector<TRGB>& Table() const { return table_; }
  void Row(int32_t y, uint8_t* idx) {
    const int32_t w = src_->Width();
    const uint8_t* r = src_->Scanline(y);
    if (!r) {
      std::memset(idx, 0, static_cast<size_t>(w));
      return;
    }
    switch (kind_) {
      case kBits:
        for (int32_t x = 0; x < w; ++x) idx[x] = (r[x >> 3] >> (7 - (x & 7))) & 1;
        break;
      case kBytes:
        std::memcpy(idx, r, static_cast<size_t>(w));
        break;
      case kGreyShift:
        for (int32_t x = 0; x < w; ++x) idx[x] = static_cast<uint8_t>(r[x] >> shift_);
        break;
      case kQuantized:
        quantizer_->MapRow(reinterpret_cast<const TRGB*>(r), idx, w);
        break;
    }
  }

 private:
  enum TKind { kBits, kBytes, kGreyShift, kQuantized };
  TKind kind_ = kBytes;
  int32_t shift_ = 0;
  std::vector<TRGB> table_;
  TZVBitmap* src_ = nullptr;
  std::unique_ptr<TZVBitmap> copy_;
  std::unique_ptr<TZVQuantizer> quantizer_;
};

void PackIndices(const uint8_t* idx, int32_t w, int32_t bits, uint8_t* out, int64_t rowLen) {
  std::memset(out, 0, static_cast<size_t>(rowLen));
  if (bits == 8) {
    std::memcpy(out, idx, static_cast<size_t>(w));
  } else if (bits == 4) {
    for (int32_t x = 0; x < w; ++x) out[x >> 1] |= static_cast<uint8_t>((idx[x] & 15) << ((x & 1) ? 0 : 4));
  } else {
    for (int32_t x = 0; x < w; ++x) out[x >> 3] |= static_cast<uint8_t>((idx[x] & 1) << (7 - (x & 7)));
  }
}

}  // namespace

// ---- RLE coding -----------------------------------------------------------------------------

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
    int32_t j = i + 1;
    while (j < w && idx[j] == idx[i] && j - i < 255) ++j;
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

int32_t EncodeBMPRLE8(const uint8_t* indices, int32_t width, uint8_t* out) {
  int32_t o = 0;
  auto put = [&](uint8_t v) { out[o++] = v; };
  ScanRow(
      indices, width, [&](int32_t n, uint8_t v) { put(static_cast<uint8_t>(n)); put(v); },
      [&](const uint8_t* p, int32_t n) {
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
        if (bytes & 1) put(0);
      });
  put(0);
  put(0);
  return o;
}

// ---- Reading --------------------------------------------------------------------------------

bool ReadBMPStream(TZVStream& stream, TZVBitmap* bitmap, int32_t dataLength, bool ignoreAlpha,
                   std::unique_ptr<TZVMask>& alphaMask, bool noFileHeader, bool paramsOnly,
                   TProgressRec& progress, TIOParams& params) {
  // 1. File header.
  const int64_t start = stream.Position();
  const int64_t streamSize = stream.Size();
  if (start < 0 || streamSize < start) return progress.Fail(zveIO, "stream position");
  int64_t fileSize = 0;
  uint32_t pixelOffset = 0;
  if (noFileHeader || params.IsResource()) {
    fileSize = streamSize;
  } else {
    uint8_t fh[kFileHeaderSize];
    if (!stream.ReadBuffer(fh, kFileHeaderSize)) return progress.Fail(zveTruncated, "file header");
    // 2. Signature.
    if (LoadU16LE(fh) != kSignatureBM) return progress.Fail(zveBadSignature, "no \"BM\"");
    fileSize = LoadU32LE(fh + 2);
    pixelOffset = LoadU32LE(fh + 10);
  }
  int64_t dataLen = dataLength;
  if (dataLen < 1 && fileSize != 0) dataLen = fileSize;

  // 3. Header size, unsigned, within the bytes left.
  const int64_t headerStart = stream.Position();
  uint32_t headerSize = 0;
  if (!stream.ReadU32LE(headerSize)) return progress.Fail(zveTruncated, "information header");
  if (headerSize < 12) return progress.Fail(zveCorrupt, "information header of " + std::to_string(headerSize) + " bytes");
  if (headerSize > streamSize - headerStart) return progress.Fail(zveTruncated, "information header");
  if (!stream.SetPosition(headerStart)) return progress.Fail(zveIO, "stream position");
  params.FreeColorMap();

  // 4. The header itself.
  TBMPHeader h;
  if (!ReadInfoHeader(stream, headerSize, h)) return progress.Fail(zveTruncated, "information header");
  if (h.height == INT32_MIN || h.width < 0)
    return progress.Fail(zveCorrupt, "image size " + std::to_string(h.width) + " x " + std::to_string(h.height));
  if (h.height < 0) {
    h.topDown = true;
    h.height = -h.height;
  }
  // 7. Bit counts and compressions that cannot be decoded fail before anything changes.
  if (h.bitCount > 32 || !IsSupported(h)) return progress.Fail(zveUnsupported, VariantName(h));

  params.SetWidth(h.width);
  params.SetHeight(h.height);
  params.SetOriginalWidth(h.width);
  params.SetOriginalHeight(h.height);
  if (headerSize == 12) {
    params.UpdateDpi(0, 0);
  } else {
    params.UpdateDpi(std::max(0, h.xPelsPerMeter) / 100.0 * 2.54, std::max(0, h.yPelsPerMeter) / 100.0 * 2.54);
  }
  params.SetBMP_Version(h.version);
  params.SetImageCount(1);
  params.SetBMP_Compression(h.compression == bcRLE8 || h.compression == bcRLE4 ? ioBMP_RLE : ioBMP_UNCOMPRESSED);
  int32_t bitsPerSample = 8, samplesPerPixel = 3;
  SamplesOfBitCount(h.bitCount, bitsPerSample, samplesPerPixel);
  params.SetBitsPerSample(bitsPerSample);
  params.SetSamplesPerPixel(samplesPerPixel);

  // 5. Colour table, padded with black when the file holds fewer entries than declared.
  std::array<TRGB, 256> table{};
  if (h.bitCount <= 8) {
    const int32_t entrySize = headerSize == 12 ? 3 : 4;
    int64_t count = 1 << h.bitCount;
    if (headerSize != 12) {
      const uint32_t used = h.colorsUsed > 256 ? 0 : h.colorsUsed;
      if (used != 0) count = used;
    }
    const int64_t avail = std::min<int64_t>(count, stream.Remaining() / entrySize);
    std::vector<uint8_t> raw(static_cast<size_t>(avail * entrySize));
    if (!stream.ReadBuffer(raw.data(), static_cast<int64_t>(raw.size()))) return progress.Fail(zveTruncated, "colour table");
    std::vector<TRGB> map(static_cast<size_t>(count), TRGB{0, 0, 0});
    for (int64_t i = 0; i < avail; ++i) {
      const uint8_t* e = raw.data() + i * entrySize;
      map[static_cast<size_t>(i)] = TRGB{e[0], e[1], e[2]};
    }
    std::copy_n(map.begin(), std::min<size_t>(map.size(), table.size()), table.begin());
    params.InitColorMap(static_cast<int32_t>(count), map.data());
  }

  // 6. Bit-field masks.
  if (h.bitCount == 16 && h.compression == bcRGB) {
    h.masks[0] = 0x7C00;
    h.masks[1] = 0x3E0;
    h.masks[2] = 0x1F;
    h.masks[3] = 0;
  } else if (h.bitCount == 32 && h.compression == bcRGB) {
    h.masks[0] = 0xFF0000;
    h.masks[1] = 0xFF00;
    h.masks[2] = 0xFF;
    h.masks[3] = 0xFF000000u;
  } else if (h.compression == bcBitFields) {
    if (!h.masksInHeader) {
      uint32_t m[3];
      for (uint32_t& v : m)
        if (!stream.ReadU32LE(v)) return progress.Fail(zveTruncated, "bit-field masks");
      h.masks[0] = m[0];
      h.masks[1] = m[1];
      h.masks[2] = m[2];
    }
    if (!h.alphaMaskInHeader) h.masks[3] = 0;
  }
  if (h.bitCount == 16) h.masks[3] = 0;  // 16-bit files carry no alpha here
  // A packed bitmap without pixel offset (icons, resources) keeps a colour table of a
  // true-colour image before the pixels.
  if (pixelOffset == 0 && h.bitCount > 8 && h.colorsUsed > 0 && h.colorsUsed <= 256)
    stream.SetPosition(std::min(stream.Position() + int64_t{h.colorsUsed} * 4, streamSize));

  // 8. Pixel data position and the compressed size, both within the bytes left.
  if (pixelOffset != 0) {
    if (!stream.SetPosition(std::min(start + int64_t{pixelOffset}, streamSize))) return progress.Fail(zveIO, "stream position");
  }
  const int64_t dataLeft = stream.Remaining();
  int64_t compressedSize = dataLen > 0 ? dataLen + start - stream.Position() : int64_t{h.imageSize};
  if (compressedSize <= 0) compressedSize = dataLeft;
  const bool compressedCut = compressedSize > dataLeft;
  compressedSize = std::min(compressedSize, dataLeft);

  // 9. No pixels: only the parameters. A full read of such a file fails.
  if (paramsOnly) return true;
  if (!bitmap) return progress.Fail(zveIO, "no image to read into");
  if (!ZVCheckImageSize(h.width, h.height, progress)) return false;

  const bool native = params.NativePixelFormat();
  const bool rle = h.compression == bcRLE8 || h.compression == bcRLE4;
  const int64_t storedRowLen = ((int64_t{h.width} * h.bitCount + 31) / 32) * 4;

  // The declared pixel data must be backed by the file (the last row may lack its padding).
  // A file that ends early gives the rows it holds; only a declaration far beyond the data fails
  // before anything is allocated. The size is checked before the product is formed: with a width
  // and a height near 2^31 the stored size does not fit in 64 bits.
  int32_t rowsPresent = h.height;
  if (rle) {
    if (int64_t{h.width} * h.height > kRLEAllowancePixels + compressedSize * kRLEPixelsPerByte)
      return progress.Fail(zveTooLarge, "RLE image of " + std::to_string(h.width) + " x " + std::to_string(h.height) +
                                            " pixels in " + std::to_string(compressedSize) + " bytes");
  } else {
    const int64_t lastRow = (int64_t{h.width} * h.bitCount + 7) / 8;
    const int64_t before = ZVCheckedMul(storedRowLen, int64_t{h.height} - 1);
    const int64_t needed = before < 0 || before > INT64_MAX - lastRow ? -1 : before + lastRow;
    if (!ZVCheckDeclaredBytes(needed, dataLeft, progress)) return false;
    if (needed > dataLeft) {
      // Rows that are there in part count: their missing bytes read as zeros.
      rowsPresent = static_cast<int32_t>(std::min<int64_t>(h.height, (dataLeft + storedRowLen - 1) / storedRowLen));
      progress.Warn(zveTruncated, std::to_string(rowsPresent) + " of " + std::to_string(h.height) + " rows");
    }
  }

  TBitField fields[4] = {TBitField(h.masks[0]), TBitField(h.masks[1]), TBitField(h.masks[2]), TBitField(h.masks[3])};
  const bool masksFromHeader = h.compression == bcRGB || h.alphaMaskInHeader;

  // 10. Pixel format.
  TZVPixelFormat format = zv24RGB;
  bool invert1 = false;
  switch (h.bitCount) {
    case 1: {
      const TRGB c0 = table[0], c1 = table[1];
      if (IsBlack(c0) && IsWhite(c1)) {
        format = zv1g;
      } else if (IsWhite(c0) && IsBlack(c1)) {
        format = zv1g;
        invert1 = true;
      } else {
        format = native ? zv1g : zv24RGB;
      }
      break;
    }
    case 2:
    case 4:
    case 8: format = native ? zv8p : zv24RGB; break;
    case 16:
      format = native && h.masks[0] == 0xFFFFFFFFu && h.masks[1] == 0xFFFFFFFFu && h.masks[2] == 0xFFFFFFFFu
                   ? zv16g
                   : zv24RGB;
      break;
    case 32: format = native && masksFromHeader ? zv32RGB : zv24RGB; break;
    default: break;
  }
  const bool truncated = rowsPresent < h.height;
  if (!bitmap->Allocate(h.width, h.height, format, rle || truncated ? 0.0 : -1.0))
    return progress.Fail(zveTooLarge, "cannot allocate " + std::to_string(h.width) + " x " + std::to_string(h.height));
  bitmap->RemoveAlphaChannel(false);
  if (format == zv8p) {
    bitmap->SetPaletteEntries(TZVArrayOfTRGB(table.begin(), table.end()));
    bitmap->SetPaletteUsed(1 << h.bitCount);
  }
  if (format == zv32RGB) bitmap->SetAlphaLocation(iaRGBA);
  progress.per1 = 100.0 / h.height;

  // 11. Pixels.
  if (rle) {
    std::vector<uint8_t> block(static_cast<size_t>(compressedSize));
    stream.ReadBuffer(block.data(), compressedSize);  // a short read leaves zeros: decoding stops there
    TZVBMPRLETarget target{bitmap, h.topDown, format == zv8p, table.data()};
    bool ranOut = false;
    const bool ok = h.compression == bcRLE8 ? DecodeBMPRLE8(block.data(), compressedSize, target, progress, &ranOut)
                                            : DecodeBMPRLE4(block.data(), compressedSize, target, progress, &ranOut);
    // Data that ends before the end-of-bitmap escape and the last row, in a file that is cut
    // short, is a truncated file (RLE data may legitimately end early in a complete file).
    if (ok && ranOut && compressedCut) progress.Warn(zveTruncated, "RLE data");
    return ok && !progress.Aborted();
  }

  const TRowContext ctx{h.width, format == zv8p, table.data()};
  const bool useAlpha = h.bitCount == 32 && !ignoreAlpha && fields[3].mask != 0;
  const bool maskOutput = useAlpha && format == zv24RGB;
  if (maskOutput) {
    if (!alphaMask) alphaMask = std::make_unique<TZVMask>();
    alphaMask->AllocateBits(h.width, h.height, 8, 255);
  }
  TAlphaStats stats;
  const bool standard32 = IsStandard32(fields);
  const bool directRead = bitmap->RowLen() == storedRowLen &&
                          ((h.bitCount == 1 && format == zv1g) || (h.bitCount == 8 && format == zv8p) ||
                           h.bitCount == 24 || (h.bitCount == 16 && format == zv16g) ||
                           (h.bitCount == 32 && format == zv32RGB && standard32));
  std::vector<uint8_t> buf(directRead ? 0 : static_cast<size_t>(storedRowLen));
  const int32_t w = h.width;
  // Stored row -> image row y; src is the stored row (dst itself when it was read in place).
  auto convertRow = [&](int32_t y, uint8_t* dst, const uint8_t* src) {
    switch (h.bitCount) {
      case 1:
        if (format == zv1g) {
          if (!directRead) std::memcpy(dst, src, static_cast<size_t>(std::min<int64_t>(storedRowLen, bitmap->RowLen())));
          if (invert1)
            for (int64_t i = 0; i < (w + 7) / 8; ++i) dst[i] = static_cast<uint8_t>(~dst[i]);
        } else {
          ExpandIndexed(src, dst, 1, ctx);
        }
        break;
      case 2:
      case 4:
        ExpandIndexed(src, dst, h.bitCount, ctx);
        break;
      case 8:
        if (format == zv8p) {
          if (!directRead) std::memcpy(dst, src, static_cast<size_t>(w));
        } else {
          ExpandIndex8(src, dst, ctx);
        }
        break;
      case 16: {
        if (format == zv16g) {
          if (!directRead) std::memcpy(dst, src, static_cast<size_t>(w) * 2);
          break;
        }
        const bool grey = h.masks[0] == 0xFFFFFFFFu || h.masks[1] == 0xFFFFFFFFu || h.masks[2] == 0xFFFFFFFFu;
        for (int32_t x = 0; x < w; ++x) {
          const uint32_t v = LoadU16LE(src + 2 * x);
          uint8_t* p = dst + 3 * static_cast<std::ptrdiff_t>(x);
          if (grey) {
            p[0] = p[1] = p[2] = static_cast<uint8_t>(v >> 8);
          } else {
            p[0] = fields[2].Get(v);
            p[1] = fields[1].Get(v);
            p[2] = fields[0].Get(v);
          }
        }
        break;
      }
      case 24:
        if (!directRead) std::memcpy(dst, src, static_cast<size_t>(w) * 3);
        break;
      case 32: {
        uint8_t* arow = maskOutput ? alphaMask->Scanline(y) : nullptr;
        if (format == zv32RGB) {
          if (!directRead) {
            for (int32_t x = 0; x < w; ++x) {
              const uint32_t v = LoadU32LE(src + 4 * static_cast<std::ptrdiff_t>(x));
              uint8_t* p = dst + 4 * static_cast<std::ptrdiff_t>(x);
              p[0] = fields[2].Get(v);
              p[1] = fields[1].Get(v);
              p[2] = fields[0].Get(v);
              p[3] = useAlpha ? fields[3].Get(v) : 255;
            }
          } else if (!useAlpha) {
            for (int32_t x = 0; x < w; ++x) dst[4 * static_cast<std::ptrdiff_t>(x) + 3] = 255;
          }
          if (useAlpha) stats.Add(dst + 3, w, 4);
        } else if (standard32) {
          for (int32_t x = 0; x < w; ++x) {
            const uint8_t* s = src + 4 * static_cast<std::ptrdiff_t>(x);
            uint8_t* p = dst + 3 * static_cast<std::ptrdiff_t>(x);
            p[0] = s[0];
            p[1] = s[1];
            p[2] = s[2];
            if (arow) arow[x] = s[3];
          }
          if (arow) stats.Add(arow, w, 1);
        } else {
          for (int32_t x = 0; x < w; ++x) {
            const uint32_t v = LoadU32LE(src + 4 * static_cast<std::ptrdiff_t>(x));
            uint8_t* p = dst + 3 * static_cast<std::ptrdiff_t>(x);
            p[0] = fields[2].Get(v);
            p[1] = fields[1].Get(v);
            p[2] = fields[0].Get(v);
            if (arow) arow[x] = fields[3].Get(v);
          }
          if (arow) stats.Add(arow, w, 1);
        }
        break;
      }
      default:
        break;
    }
  };
  // A bottom-up file read in place into one bottom-up memory block is a run of contiguous rows:
  // it is read in large pieces instead of row by row.
  uint8_t* block = nullptr;
  if (directRead && !h.topDown) {
    uint8_t* m = bitmap->Memory();
    if (m && bitmap->Scanline(h.height - 1) == m && bitmap->Scanline(0) == m + storedRowLen * (h.height - 1))
      block = m;
  }
  const int32_t chunkRows =
      block ? static_cast<int32_t>(std::clamp<int64_t>(kReadChunkBytes / storedRowLen, 1, rowsPresent)) : 1;
  TPrefaulter prefault(block, block ? storedRowLen * rowsPresent : 0);
  std::vector<uint8_t> bounce;
  for (int32_t k = 0; k < rowsPresent;) {
    // Progress before each stored row; a stop ends reading after the rows already announced.
    const int32_t want = std::min(chunkRows, rowsPresent - k);
    int32_t n = 0;
    bool stop = false;
    while (n < want && !stop) {
      if (DoProgress(progress, ProgressPercent(k + n, progress.per1))) ++n;
      else stop = true;
    }
    if (block && n > 0) {
      uint8_t* first = block + storedRowLen * k;
      ReadAligned(stream, first, storedRowLen * n, bounce);  // short reads leave zeros
      for (int32_t i = 0; i < n; ++i) {
        uint8_t* row = first + storedRowLen * i;
        convertRow(ImageRow(k + i, h.height, false), row, row);
      }
    } else if (n > 0) {
      const int32_t y = ImageRow(k, h.height, h.topDown);
      uint8_t* dst = bitmap->Scanline(y);
      if (!dst) return progress.Fail(zveCorrupt, "row outside the image");
      stream.ReadBuffer(directRead ? dst : buf.data(), storedRowLen);  // short reads leave zeros
      convertRow(y, dst, directRead ? dst : buf.data());
    }
    k += n;
    if (stop) return false;
  }
  // Rows the file does not reach stay black (and opaque).
  if (format == zv32RGB)
    for (int32_t k = rowsPresent; k < h.height; ++k) {
      uint8_t* r = bitmap->Scanline(ImageRow(k, h.height, h.topDown));
      for (int32_t x = 0; x < w; ++x) r[4 * static_cast<std::ptrdiff_t>(x) + 3] = 255;
    }
  if (useAlpha && (stats.all255 || stats.all0)) {
    // No transparency to keep: an alpha of all zeros is a file that did not fill the byte.
    if (format == zv32RGB && stats.all0) {
      for (int32_t y = 0; y < h.height; ++y) {
        uint8_t* r = bitmap->Scanline(y);
        if (r)
          for (int32_t x = 0; x < w; ++x) r[4 * static_cast<std::ptrdiff_t>(x) + 3] = 255;
      }
    }
    if (maskOutput) alphaMask.reset();
  }
  return !progress.Aborted();
}

// ---- Writing --------------------------------------------------------------------------------

bool WriteBMPStream(TZVStream& stream, TZVBitmap& bitmap, TIOParams& params, bool handleTransparency,
                    TProgressRec& progress) {
  if (bitmap.IsEmpty()) return Fail(progress);
  const int32_t w = bitmap.Width();
  const int32_t h = bitmap.Height();
  const int64_t start = stream.Position();
  if (start < 0) return Fail(progress);

  // 1. Alpha: kept for a 32-bit file, or flattened onto white in a copy.
  bool hasAlpha = bitmap.HasAlphaChannel() || (bitmap.PixelFormat() == zv32RGB && bitmap.AlphaLocation() == iaRGBA);
  std::unique_ptr<TZVBitmap> flat;
  TZVBitmap* src = &bitmap;
  if (hasAlpha && !handleTransparency) {
    flat = Copy24(bitmap);
    if (!flat) return Fail(progress);
    flat->RemoveAlphaChannel(true, clWhite);
    src = flat.get();
    hasAlpha = false;
  }

  // 2. Bit count.
  const int32_t bps = params.BitsPerSample();
  int32_t bits = 24;
  if (bps == 1 || bps == 4) bits = bps;
  else if (params.SamplesPerPixel() == 1) bits = 8;
  else if (hasAlpha) bits = 32;

  const TIOBMPVersion version = params.BMP_Version();
  const bool os2v1 = version == ioBMP_BMOS2V1;
  const uint32_t headerSize = os2v1 ? 12 : version == ioBMP_BMOS2V2 ? 64 : 40;
  if (os2v1 && (w > 65535 || h > 65535)) return Fail(progress);
  const bool rle = params.BMP_Compression() == ioBMP_RLE && !os2v1 && (bits == 4 || bits == 8);
  const uint32_t compression = rle ? (bits == 4 ? bcRLE4 : bcRLE8) : bcRGB;
  const int64_t rowLen = ((int64_t{w} * bits + 31) / 32) * 4;
  const int32_t tableEntries = bits <= 8 ? 1 << bits : 0;
  const int32_t entrySize = os2v1 ? 3 : 4;
  const int64_t headersSize = kFileHeaderSize + headerSize + int64_t{tableEntries} * entrySize;
  if (!rle && headersSize + rowLen * h > int64_t{UINT32_MAX}) return Fail(progress);

  // Pixel sources.
  TIndexSource indices;
  std::unique_ptr<TZVBitmap> copy;
  if (bits <= 8) {
    if (!indices.Init(*src, bits)) return Fail(progress);
  } else if (!(src->PixelFormat() == zv24RGB || (bits == 32 && src->PixelFormat() == zv32RGB))) {
    copy = Copy24(*src);
    if (!copy) return Fail(progress);
    src = copy.get();
  }
  const bool rgba32 = src->PixelFormat() == zv32RGB && src->AlphaLocation() == iaRGBA;
  TZVBitmap* alpha = bits == 32 && !rgba32 ? src->AlphaChannelOpt() : nullptr;
  if (alpha && !alpha->IsSize(w, h, zv8g)) alpha = nullptr;

  TSticky out(stream);
  if (!rle) stream.Preallocate(start + headersSize + rowLen * h);  // a hint: file streams reserve the space at once
  // 3. File header (sizes completed at the end).
  out.U16(kSignatureBM);
  out.U32(0);
  out.U32(0);
  out.U32(0);
  // 4. Information header.
  if (os2v1) {
    out.U32(12);
    out.U16(static_cast<uint16_t>(w));
    out.U16(static_cast<uint16_t>(h));
    out.U16(1);
    out.U16(static_cast<uint16_t>(bits));
  } else {
    out.U32(headerSize);
    out.U32(static_cast<uint32_t>(w));
    out.U32(static_cast<uint32_t>(h));
    out.U16(1);
    out.U16(static_cast<uint16_t>(bits));
    out.U32(compression);
    out.U32(0);
    out.U32(static_cast<uint32_t>(PixelsPerMeter(params.DpiX())));
    out.U32(static_cast<uint32_t>(PixelsPerMeter(params.DpiY())));
    out.U32(bits <= 8 ? 1u << bits : 0u);
    out.U32(1u << (bits % 32));
    if (headerSize == 64) out.Zeros(24);
  }
  if (bits <= 8) {
    for (const TRGB& c : indices.Table()) {
      out.U8(c.b);
      out.U8(c.g);
      out.U8(c.r);
      if (!os2v1) out.U8(0);
    }
  }
  const int64_t pixelStart = out.Position();
  if (!out.ok) return Fail(progress);

  // 5. Rows, bottom row first.
  std::vector<uint8_t> idx(bits <= 8 ? static_cast<size_t>(w) : 0);
  std::vector<uint8_t> row(static_cast<size_t>(std::max(rowLen, rle ? BMPRLEMaxEncodedSize(w) : 0)));
  for (int32_t k = 0; k < h && out.ok; ++k) {
    if (!DoProgress(progress, static_cast<int32_t>(int64_t{k} * 100 / h))) return false;
    const int32_t y = h - 1 - k;
    if (bits <= 8) {
      indices.Row(y, idx.data());
      if (rle) {
        const int32_t n = bits == 8 ? EncodeBMPRLE8(idx.data(), w, row.data()) : EncodeBMPRLE4(idx.data(), w, row.data());
        out.Bytes(row.data(), n);
      } else {
        PackIndices(idx.data(), w, bits, row.data(), rowLen);
        out.Bytes(row.data(), rowLen);
      }
      continue;
    }
    const uint8_t* s = src->Scanline(y);
    if (!s) return Fail(progress);
    if (bits == 24) {
      out.Bytes(s, int64_t{w} * 3);
      out.Zeros(rowLen - int64_t{w} * 3);
      continue;
    }
    if (rgba32) {
      out.Bytes(s, int64_t{w} * 4);
      continue;
    }
    // 32 bits from zv24RGB (or zv32RGB with a separate channel) and the alpha channel.
    const int32_t step = src->PixelFormat() == zv32RGB ? 4 : 3;
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* d = row.data() + 4 * static_cast<std::ptrdiff_t>(x);
      const uint8_t* p = s + step * static_cast<std::ptrdiff_t>(x);
      d[0] = p[0];
      d[1] = p[1];
      d[2] = p[2];
      d[3] = 255;
    }
    if (alpha) {
      const uint8_t* a = alpha->Scanline(y);
      if (a)
        for (int32_t x = 0; x < w; ++x) row[4 * static_cast<size_t>(x) + 3] = a[x];
    }
    out.Bytes(row.data(), rowLen);
  }
  if (rle) {
    out.U8(0);
    out.U8(1);
  }
  if (!out.ok) return Fail(progress);

  // 6. Sizes.
  const int64_t end = out.Position();
  if (end < pixelStart || end - start > int64_t{UINT32_MAX}) return Fail(progress);
  out.Seek(start + 2);
  out.U32(static_cast<uint32_t>(end - start));
  out.Seek(start + 10);
  out.U32(static_cast<uint32_t>(pixelStart - start));
  if (os2v1) {
    out.Seek(start + kFileHeaderSize + 10);
    out.U16(static_cast<uint16_t>(bits));
  } else {
    out.Seek(start + kFileHeaderSize + 14);
    out.U16(static_cast<uint16_t>(bits));
    out.Seek(start + kFileHeaderSize + 20);
    out.U32(static_cast<uint32_t>(end - pixelStart));
  }
  out.Seek(end);
  out.Flush();
  if (!out.ok) return Fail(progress);
  return !progress.Aborted();
}

// ---- Reader contract ------------------------------------------------------------------------

void ReadBMPImage(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress, bool paramsOnly) {
  std::unique_ptr<TZVMask> mask;
  if (paramsOnly) {
    const int64_t size = stream.Size();
    ReadBMPStream(stream, bitmap, static_cast<int32_t>(std::clamp<int64_t>(size, 0, INT32_MAX)), true, mask, false,
                  true, progress, params);
    return;
  }
  if (!bitmap) {
    progress.Abort();
    return;
  }
  const bool ok = ReadBMPStream(stream, bitmap, 0, false, mask, false, false, progress, params);
  if (mask && mask->Width() == bitmap->Width() && mask->Height() == bitmap->Height()) {
    TZVBitmap* a = bitmap->AlphaChannel();
    for (int32_t y = 0; y < bitmap->Height(); ++y) {
      const Byte* m = mask->Scanline(y);
      uint8_t* d = a->Scanline(y);
      if (m && d) std::memcpy(d, m, static_cast<size_t>(bitmap->Width()));
    }
    a->SetFull(false);
    params.SetBMP_HandleTransparency(true);
  } else if (ok) {
    params.SetBMP_HandleTransparency(bitmap->PixelFormat() == zv32RGB);
  }
}

void WriteBMPImage(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress) {
  if (!bitmap) {
    progress.Abort();
    return;
  }
  WriteBMPStream(stream, *bitmap, params, params.BMP_HandleTransparency(), progress);
}

void InstallBMPCodec() {
  TZVCodec codec;
  codec.FileType = ftBMP;
  codec.FullName = "Windows Bitmap";
  codec.Extensions = "BMP;DIB;RLE";
  codec.Read = ReadBMPImage;
  codec.Write = WriteBMPImage;
  ZVRegisterCodec(codec);
}

}  // namespace zelvaro

// The BMP reader: a straight line of small steps (file header, information header, colour
// table, masks, the pixels' place, the pixel format, the rows). Every field is checked against
// the bytes that remain before it is used; a file that ends early gives the rows it holds.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "image/bitmap.h"
#include "image/mask.h"
#include "image/pixel_format.h"
#include "io/codecs/bmp/bmp.h"
#include "io/codecs/bmp/bmp_internal.h"
#include "io/codecs/kit/image_limits.h"
#include "io/codecs/kit/index_pack.h"
#include "io/codecs/kit/row_sink.h"
#include "io/params.h"

namespace zelvaro {

namespace {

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

// ---- Uncompressed rows ----------------------------------------------------------------------

struct TRowContext {
  int32_t width = 0;
  bool native = false;
  const TRGB* table = nullptr;  // 256 entries
  uint8_t* scratch = nullptr;   // width bytes: the indices of a row on their way to colours
};

void ExpandIndex8(const uint8_t* src, uint8_t* dst, const TRowContext& c) {
  for (int32_t x = 0; x < c.width; ++x) {
    const TRGB col = c.table[src[x]];
    uint8_t* p = dst + 3 * static_cast<std::ptrdiff_t>(x);
    p[0] = col.b;
    p[1] = col.g;
    p[2] = col.r;
  }
}

// 1-, 2- or 4-bit indices to one byte each (zv8p), or through the table to colours.
void ExpandIndexed(const uint8_t* src, uint8_t* dst, int32_t bits, const TRowContext& c) {
  if (c.native) {
    ZVExpandIndices(src, bits, c.width, dst);
    return;
  }
  ZVExpandIndices(src, bits, c.width, c.scratch);
  ExpandIndex8(c.scratch, dst, c);
}

bool IsBlack(TRGB c) { return c.r == 0 && c.g == 0 && c.b == 0; }
bool IsWhite(TRGB c) { return c.r == 255 && c.g == 255 && c.b == 255; }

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

// ---- The steps --------------------------------------------------------------------------------

// What the steps find out, in the order they find it.
struct TBMPRead {
  int64_t start = 0;       // stream position of the bitmap
  int64_t streamSize = 0;
  int64_t fileSize = 0;    // declared by the file header (0: unknown)
  uint32_t pixelOffset = 0;
  TBMPHeader h;
  std::array<TRGB, 256> table{};
  int64_t compressedSize = 0;  // RLE data, within the bytes left
  bool compressedCut = false;  // the declared RLE data runs past the end of the stream
  int64_t dataLeft = 0;        // bytes from the pixels' start to the end of the stream
  int64_t storedRowLen = 0;
  int32_t rowsPresent = 0;     // stored rows the file holds, in whole or in part
  TZVPixelFormat format = zv24RGB;
  bool invert1 = false;        // a 1-bit white/black table: the bits are inverted
  bool rle() const { return h.compression == bcRLE8 || h.compression == bcRLE4; }
};

// The file header: signature, declared size and the pixels' offset. A bitmap without one
// (icons, resources) has none of these.
bool ReadFileHeader(TZVStream& stream, const TZVBMPReadOptions& o, const TIOParams& params, TBMPRead& r,
                    TProgressRec& progress) {
  r.start = stream.Position();
  r.streamSize = stream.Size();
  if (r.start < 0 || r.streamSize < r.start) return progress.Fail(zveIO, "stream position");
  if (o.NoFileHeader || params.IsResource()) {
    r.fileSize = r.streamSize;
    return true;
  }
  uint8_t fh[kBMPFileHeaderSize];
  if (!stream.ReadBuffer(fh, kBMPFileHeaderSize)) return progress.Fail(zveTruncated, "file header");
  if (LoadU16LE(fh) != kBMPSignature) return progress.Fail(zveBadSignature, "no \"BM\"");
  r.fileSize = LoadU32LE(fh + 2);
  r.pixelOffset = LoadU32LE(fh + 10);
  return true;
}

// The information header: its size (unsigned, within the bytes left), the header itself, and
// whether this reader decodes its bit count and compression.
bool ReadHeader(TZVStream& stream, TBMPRead& r, TProgressRec& progress) {
  const int64_t headerStart = stream.Position();
  uint32_t headerSize = 0;
  if (!stream.ReadU32LE(headerSize)) return progress.Fail(zveTruncated, "information header");
  if (headerSize < 12) return progress.Fail(zveCorrupt, "information header of " + std::to_string(headerSize) + " bytes");
  if (headerSize > r.streamSize - headerStart) return progress.Fail(zveTruncated, "information header");
  if (!stream.SetPosition(headerStart)) return progress.Fail(zveIO, "stream position");
  TBMPHeader& h = r.h;
  if (!ReadInfoHeader(stream, headerSize, h)) return progress.Fail(zveTruncated, "information header");
  if (h.height == INT32_MIN || h.width < 0)
    return progress.Fail(zveCorrupt, "image size " + std::to_string(h.width) + " x " + std::to_string(h.height));
  if (h.height < 0) {
    h.topDown = true;
    h.height = -h.height;
  }
  // Bit counts and compressions that cannot be decoded fail before anything changes.
  if (h.bitCount > 32 || !IsSupported(h)) return progress.Fail(zveUnsupported, VariantName(h));
  return true;
}

void SetHeaderParams(const TBMPHeader& h, TIOParams& params) {
  params.SetWidth(h.width);
  params.SetHeight(h.height);
  params.SetOriginalWidth(h.width);
  params.SetOriginalHeight(h.height);
  if (h.headerSize == 12) {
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
}

// The colour table, padded with black when the file holds fewer entries than declared.
bool ReadColorTable(TZVStream& stream, TBMPRead& r, TIOParams& params, TProgressRec& progress) {
  const TBMPHeader& h = r.h;
  if (h.bitCount > 8) return true;
  const int32_t entrySize = h.headerSize == 12 ? 3 : 4;
  int64_t count = 1 << h.bitCount;
  if (h.headerSize != 12) {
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
  std::copy_n(map.begin(), std::min<size_t>(map.size(), r.table.size()), r.table.begin());
  params.InitColorMap(static_cast<int32_t>(count), map.data());
  return true;
}

// The colour masks: fixed for uncompressed 16 and 32 bits, from the header or after it for bit
// fields.
bool ReadMasks(TZVStream& stream, TBMPRead& r, TProgressRec& progress) {
  TBMPHeader& h = r.h;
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
  return true;
}

// Where the pixels start and how many bytes they may take, both within the bytes left.
bool LocatePixels(TZVStream& stream, const TZVBMPReadOptions& o, TBMPRead& r, TProgressRec& progress) {
  const TBMPHeader& h = r.h;
  // A packed bitmap without pixel offset (icons, resources) keeps a colour table of a
  // true-colour image before the pixels.
  if (r.pixelOffset == 0 && h.bitCount > 8 && h.colorsUsed > 0 && h.colorsUsed <= 256)
    stream.SetPosition(std::min(stream.Position() + int64_t{h.colorsUsed} * 4, r.streamSize));
  if (r.pixelOffset != 0 && !stream.SetPosition(std::min(r.start + int64_t{r.pixelOffset}, r.streamSize)))
    return progress.Fail(zveIO, "stream position");
  r.dataLeft = stream.Remaining();
  int64_t dataLen = o.DataLength;
  if (dataLen < 1 && r.fileSize != 0) dataLen = r.fileSize;
  int64_t compressed = dataLen > 0 ? dataLen + r.start - stream.Position() : int64_t{h.imageSize};
  if (compressed <= 0) compressed = r.dataLeft;
  r.compressedCut = compressed > r.dataLeft;
  r.compressedSize = std::min(compressed, r.dataLeft);
  r.storedRowLen = ((int64_t{h.width} * h.bitCount + 31) / 32) * 4;
  return true;
}

// The declared pixel data against the data there is. A file that ends early keeps the rows it
// holds; only a declaration far beyond the data fails, before anything is allocated. The stored
// size is checked before it is formed: with a width and a height near 2^31 it does not fit in
// 64 bits.
bool CheckPixelData(TBMPRead& r, TProgressRec& progress) {
  const TBMPHeader& h = r.h;
  if (!ZVCheckImageSize(h.width, h.height, progress)) return false;
  r.rowsPresent = h.height;
  if (r.rle()) {
    const int64_t allowed = ZVCheckedMul(r.compressedSize, kRLEPixelsPerByte);
    if (allowed >= 0 && int64_t{h.width} * h.height > kRLEAllowancePixels + allowed)
      return progress.Fail(zveTooLarge, "RLE image of " + std::to_string(h.width) + " x " + std::to_string(h.height) +
                                            " pixels in " + std::to_string(r.compressedSize) + " bytes");
    return true;
  }
  const int64_t lastRow = (int64_t{h.width} * h.bitCount + 7) / 8;  // the last row may lack its padding
  const int64_t before = ZVCheckedMul(r.storedRowLen, int64_t{h.height} - 1);
  const int64_t needed = before < 0 || before > INT64_MAX - lastRow ? -1 : before + lastRow;
  if (!ZVCheckDeclaredBytes(needed, r.dataLeft, progress)) return false;
  if (needed > r.dataLeft) {
    // The same rule for what the image costs in memory, which can be many times the stored bits
    // (1-bit rows decoded to 24 bits): a tiny file may not allocate far beyond what it backs.
    const int64_t imageBytes = ZVCheckedMul(ZVRowDataLen(h.width, PixelFormatBitCount(r.format)), h.height);
    if (imageBytes < 0 || (imageBytes > kZVTruncationSlackBytes && needed / 2 > r.dataLeft))
      return progress.Fail(zveTooLarge, "an image of " + std::to_string(imageBytes) + " bytes from " +
                                            std::to_string(r.dataLeft) + " bytes of data");
    // Rows that are there in part count: their missing bytes read as zeros.
    r.rowsPresent = static_cast<int32_t>(std::min<int64_t>(h.height, (r.dataLeft + r.storedRowLen - 1) / r.storedRowLen));
    progress.Warn(zveTruncated, std::to_string(r.rowsPresent) + " of " + std::to_string(h.height) + " rows");
  }
  return true;
}

// The image's pixel format: the file's own with NativePixelFormat, else zv24RGB, except what is
// black and white anyway.
void ChoosePixelFormat(const TIOParams& params, TBMPRead& r) {
  const TBMPHeader& h = r.h;
  const bool native = params.NativePixelFormat();
  const bool masksFromHeader = h.compression == bcRGB || h.alphaMaskInHeader;
  r.format = zv24RGB;
  r.invert1 = false;
  switch (h.bitCount) {
    case 1: {
      const TRGB c0 = r.table[0], c1 = r.table[1];
      if (IsBlack(c0) && IsWhite(c1)) {
        r.format = zv1g;
      } else if (IsWhite(c0) && IsBlack(c1)) {
        r.format = zv1g;
        r.invert1 = true;
      } else {
        r.format = native ? zv1g : zv24RGB;
      }
      break;
    }
    case 2:
    case 4:
    case 8: r.format = native ? zv8p : zv24RGB; break;
    case 16:
      r.format = native && h.masks[0] == 0xFFFFFFFFu && h.masks[1] == 0xFFFFFFFFu && h.masks[2] == 0xFFFFFFFFu
                     ? zv16g
                     : zv24RGB;
      break;
    case 32: r.format = native && masksFromHeader ? zv32RGB : zv24RGB; break;
    default: break;
  }
}

bool AllocateImage(TZVBitmap& bitmap, const TBMPRead& r, TProgressRec& progress) {
  const TBMPHeader& h = r.h;
  // RLE leaves pixels unset and a truncated file leaves rows unread: those start black.
  const bool fill = r.rle() || r.rowsPresent < h.height;
  if (!bitmap.Allocate(h.width, h.height, r.format, fill ? 0.0 : -1.0))
    return progress.Fail(zveTooLarge, "cannot allocate " + std::to_string(h.width) + " x " + std::to_string(h.height));
  bitmap.RemoveAlphaChannel(false);
  if (r.format == zv8p) {
    bitmap.SetPaletteEntries(TZVArrayOfTRGB(r.table.begin(), r.table.end()));
    bitmap.SetPaletteUsed(1 << h.bitCount);
  }
  if (r.format == zv32RGB) bitmap.SetAlphaLocation(iaRGBA);
  progress.per1 = 100.0 / h.height;
  return true;
}

bool ReadRLERows(TZVStream& stream, TZVBitmap& bitmap, const TBMPRead& r, TProgressRec& progress) {
  std::vector<uint8_t> block(static_cast<size_t>(r.compressedSize));
  stream.ReadBuffer(block.data(), r.compressedSize);  // a short read leaves zeros: decoding stops there
  TZVBMPRLETarget target{&bitmap, r.h.topDown, r.format == zv8p, r.table.data()};
  bool ranOut = false;
  const bool ok = r.h.compression == bcRLE8 ? DecodeBMPRLE8(block.data(), r.compressedSize, target, progress, &ranOut)
                                            : DecodeBMPRLE4(block.data(), r.compressedSize, target, progress, &ranOut);
  // Data that ends before the end-of-bitmap escape and the last row, in a file that is cut
  // short, is a truncated file (RLE data may legitimately end early in a complete file).
  if (ok && ranOut && r.compressedCut) progress.Warn(zveTruncated, "RLE data");
  return ok && !progress.Aborted();
}

// How the stored rows of an uncompressed file become image rows.
struct TRowPlan {
  int32_t bitCount = 0;
  TZVPixelFormat format = zv24RGB;
  TRowContext ctx;
  bool invert1 = false;
  bool directRead = false;  // the stored rows are the image rows: read in place
  bool standard32 = false;
  bool useAlpha = false;
  int64_t storedRowLen = 0;
  int64_t imageRowLen = 0;
  uint32_t masks[4] = {0, 0, 0, 0};
  TBitField fields[4];
  TZVMask* alphaMask = nullptr;  // zv24RGB output of 32-bit alpha
  TZVAlphaStats stats;
};

// Stored row -> image row y; src is the stored row (dst itself when it was read in place).
void ConvertRow(TRowPlan& plan, int32_t y, uint8_t* dst, const uint8_t* src) {
  const int32_t w = plan.ctx.width;
  switch (plan.bitCount) {
    case 1:
      if (plan.format == zv1g) {
        if (!plan.directRead) std::memcpy(dst, src, static_cast<size_t>(std::min<int64_t>(plan.storedRowLen, plan.imageRowLen)));
        if (plan.invert1)
          for (int64_t i = 0; i < (w + 7) / 8; ++i) dst[i] = static_cast<uint8_t>(~dst[i]);
      } else {
        ExpandIndexed(src, dst, 1, plan.ctx);
      }
      break;
    case 2:
    case 4:
      ExpandIndexed(src, dst, plan.bitCount, plan.ctx);
      break;
    case 8:
      if (plan.format == zv8p) {
        if (!plan.directRead) std::memcpy(dst, src, static_cast<size_t>(w));
      } else {
        ExpandIndex8(src, dst, plan.ctx);
      }
      break;
    case 16: {
      if (plan.format == zv16g) {
        if (!plan.directRead) std::memcpy(dst, src, static_cast<size_t>(w) * 2);
        break;
      }
      const bool grey = plan.masks[0] == 0xFFFFFFFFu || plan.masks[1] == 0xFFFFFFFFu || plan.masks[2] == 0xFFFFFFFFu;
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t v = LoadU16LE(src + 2 * x);
        uint8_t* p = dst + 3 * static_cast<std::ptrdiff_t>(x);
        if (grey) {
          p[0] = p[1] = p[2] = static_cast<uint8_t>(v >> 8);
        } else {
          p[0] = plan.fields[2].Get(v);
          p[1] = plan.fields[1].Get(v);
          p[2] = plan.fields[0].Get(v);
        }
      }
      break;
    }
    case 24:
      if (!plan.directRead) std::memcpy(dst, src, static_cast<size_t>(w) * 3);
      break;
    case 32: {
      uint8_t* arow = plan.alphaMask ? plan.alphaMask->Scanline(y) : nullptr;
      if (plan.format == zv32RGB) {
        if (!plan.directRead) {
          for (int32_t x = 0; x < w; ++x) {
            const uint32_t v = LoadU32LE(src + 4 * static_cast<std::ptrdiff_t>(x));
            uint8_t* p = dst + 4 * static_cast<std::ptrdiff_t>(x);
            p[0] = plan.fields[2].Get(v);
            p[1] = plan.fields[1].Get(v);
            p[2] = plan.fields[0].Get(v);
            p[3] = plan.useAlpha ? plan.fields[3].Get(v) : 255;
          }
        } else if (!plan.useAlpha) {
          for (int32_t x = 0; x < w; ++x) dst[4 * static_cast<std::ptrdiff_t>(x) + 3] = 255;
        }
        if (plan.useAlpha) plan.stats.Add(dst + 3, w, 4);
      } else if (plan.standard32) {
        for (int32_t x = 0; x < w; ++x) {
          const uint8_t* s = src + 4 * static_cast<std::ptrdiff_t>(x);
          uint8_t* p = dst + 3 * static_cast<std::ptrdiff_t>(x);
          p[0] = s[0];
          p[1] = s[1];
          p[2] = s[2];
          if (arow) arow[x] = s[3];
        }
        if (arow) plan.stats.Add(arow, w, 1);
      } else {
        for (int32_t x = 0; x < w; ++x) {
          const uint32_t v = LoadU32LE(src + 4 * static_cast<std::ptrdiff_t>(x));
          uint8_t* p = dst + 3 * static_cast<std::ptrdiff_t>(x);
          p[0] = plan.fields[2].Get(v);
          p[1] = plan.fields[1].Get(v);
          p[2] = plan.fields[0].Get(v);
          if (arow) arow[x] = plan.fields[3].Get(v);
        }
        if (arow) plan.stats.Add(arow, w, 1);
      }
      break;
    }
    default:
      break;
  }
}

bool ReadUncompressedRows(TZVStream& stream, TZVBitmap& bitmap, const TZVBMPReadOptions& o,
                          std::unique_ptr<TZVMask>& alphaMask, const TBMPRead& r, TProgressRec& progress) {
  const TBMPHeader& h = r.h;
  TRowPlan plan;
  plan.bitCount = h.bitCount;
  plan.format = r.format;
  std::vector<uint8_t> scratch(h.bitCount < 8 ? static_cast<size_t>(h.width) : 0);
  plan.ctx = TRowContext{h.width, r.format == zv8p, r.table.data(), scratch.data()};
  plan.invert1 = r.invert1;
  plan.storedRowLen = r.storedRowLen;
  plan.imageRowLen = bitmap.RowLen();
  for (int i = 0; i < 4; ++i) {
    plan.masks[i] = h.masks[i];
    plan.fields[i] = TBitField(h.masks[i]);
  }
  plan.useAlpha = h.bitCount == 32 && o.CollectAlpha && plan.fields[3].mask != 0;
  if (plan.useAlpha && r.format == zv24RGB) {
    if (!alphaMask) alphaMask = std::make_unique<TZVMask>();
    alphaMask->AllocateBits(h.width, h.height, 8, 255);
    plan.alphaMask = alphaMask.get();
  }
  plan.standard32 = IsStandard32(plan.fields);
  plan.directRead = plan.imageRowLen == r.storedRowLen &&
                    ((h.bitCount == 1 && r.format == zv1g) || (h.bitCount == 8 && r.format == zv8p) ||
                     h.bitCount == 24 || (h.bitCount == 16 && r.format == zv16g) ||
                     (h.bitCount == 32 && r.format == zv32RGB && plan.standard32));
  std::vector<uint8_t> buf(plan.directRead ? 0 : static_cast<size_t>(r.storedRowLen));
  const int32_t w = h.width;
  const int64_t storedRowLen = r.storedRowLen;
  // A bottom-up file read in place into one bottom-up memory block is a run of contiguous rows:
  // it is read in large pieces instead of row by row.
  uint8_t* block = nullptr;
  if (plan.directRead && !h.topDown) {
    uint8_t* m = bitmap.Memory();
    if (m && bitmap.Scanline(h.height - 1) == m && bitmap.Scanline(0) == m + storedRowLen * (h.height - 1)) block = m;
  }
  const int32_t chunkRows =
      block ? static_cast<int32_t>(std::clamp<int64_t>(kReadChunkBytes / storedRowLen, 1, r.rowsPresent)) : 1;
  TPrefaulter prefault(block, block ? storedRowLen * r.rowsPresent : 0);
  std::vector<uint8_t> bounce;
  for (int32_t k = 0; k < r.rowsPresent;) {
    // Progress before each stored row; a stop ends reading after the rows already announced.
    const int32_t want = std::min(chunkRows, r.rowsPresent - k);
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
        ConvertRow(plan, ImageRow(k + i, h.height, false), row, row);
      }
    } else if (n > 0) {
      const int32_t y = ImageRow(k, h.height, h.topDown);
      uint8_t* dst = bitmap.Scanline(y);
      if (!dst) return progress.Fail(zveCorrupt, "row outside the image");
      stream.ReadBuffer(plan.directRead ? dst : buf.data(), storedRowLen);  // short reads leave zeros
      ConvertRow(plan, y, dst, plan.directRead ? dst : buf.data());
    }
    k += n;
    if (stop) return false;
  }
  // Rows the file does not reach stay black (and opaque).
  if (r.format == zv32RGB)
    for (int32_t k = r.rowsPresent; k < h.height; ++k) {
      uint8_t* row = bitmap.Scanline(ImageRow(k, h.height, h.topDown));
      for (int32_t x = 0; x < w; ++x) row[4 * static_cast<std::ptrdiff_t>(x) + 3] = 255;
    }
  if (plan.useAlpha && plan.stats.Uniform()) {
    // No transparency to keep: an alpha of all zeros is a file that did not fill the byte.
    if (r.format == zv32RGB && plan.stats.All0) {
      for (int32_t y = 0; y < h.height; ++y) {
        uint8_t* row = bitmap.Scanline(y);
        if (row)
          for (int32_t x = 0; x < w; ++x) row[4 * static_cast<std::ptrdiff_t>(x) + 3] = 255;
      }
    }
    if (plan.alphaMask) alphaMask.reset();
  }
  return !progress.Aborted();
}

}  // namespace

bool ReadBMPStream(TZVStream& stream, TZVBitmap* bitmap, const TZVBMPReadOptions& options,
                   std::unique_ptr<TZVMask>& alphaMask, TIOParams& params, TProgressRec& progress) {
  TBMPRead r;
  if (!ReadFileHeader(stream, options, params, r, progress)) return false;
  params.FreeColorMap();
  if (!ReadHeader(stream, r, progress)) return false;
  SetHeaderParams(r.h, params);
  if (!ReadColorTable(stream, r, params, progress)) return false;
  if (!ReadMasks(stream, r, progress)) return false;
  if (!LocatePixels(stream, options, r, progress)) return false;
  if (options.ParamsOnly) return true;
  if (!bitmap) return progress.Fail(zveIO, "no image to read into");
  ChoosePixelFormat(params, r);
  if (!CheckPixelData(r, progress)) return false;
  if (!AllocateImage(*bitmap, r, progress)) return false;
  if (r.rle()) return ReadRLERows(stream, *bitmap, r, progress);
  return ReadUncompressedRows(stream, *bitmap, options, alphaMask, r, progress);
}

}  // namespace zelvaro

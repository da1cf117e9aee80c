// The pixel decoding of the TIFF reader: every strip or tile (a block) is decompressed a few rows
// at a time into a small buffer and converted straight into the bitmap rows, so memory stays
// bounded by a block's compressed bytes and a chunk of rows, whatever the image size. Blocks
// are independent: on images in memory several threads decode them, each with its own
// decoders and buffers; the stream is shared under a lock.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "image/bitmap.h"
#include "io/codecs/tiff/ccitt.h"
#include "io/codecs/kit/image_limits.h"
#include "io/codecs/tiff/tiff_deflate.h"
#include "io/codecs/tiff/tiff_internal.h"
#include "io/codecs/tiff/tiff_lzw.h"
#include "io/codecs/tiff/tiff_packbits.h"

namespace zelvaro {
namespace tiff_detail {

namespace {

// Decoded rows are produced in chunks of about this many bytes (at least one row).
constexpr int64_t kChunkBytes = 256 << 10;
// One decoded row (of all planes) may not be longer than this, nor hold more samples than
// kMaxRowSamples (the row buffers of a thread hold a few words per sample).
constexpr int64_t kMaxRowBytes = int64_t{256} << 20;
constexpr int64_t kMaxRowSamples = int64_t{1} << 24;
// Planar pages may have at most this many planes (each is decoded by a reader of its own).
constexpr int32_t kMaxPlanes = 1024;
// Compressed data may expand at most this much (beyond the slack of ZVCheckDeclaredBytes): more
// than any of the codecs here achieves on real data (Deflate tops out near 1032:1).
constexpr int64_t kMaxCompressionRatio = 2048;
// Padding after compressed data, so decoders that load a few bytes ahead stay inside.
constexpr int64_t kDataPadding = 16;

uint8_t ReverseBits(uint8_t b) {
  b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

void ReverseBitsInPlace(uint8_t* p, int64_t n) {
  static const auto table = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) t[static_cast<size_t>(i)] = ReverseBits(static_cast<uint8_t>(i));
    return t;
  }();
  for (int64_t i = 0; i < n; ++i) p[i] = table[p[i]];
}

int64_t CeilDiv(int64_t a, int64_t b) { return b > 0 ? (a + b - 1) / b : 0; }

// How a block ended.
enum TEnd : int32_t { endComplete, endShort, endDamaged, endFailed };

// One block of one plane being read.
struct TPlaneReader {
  enum TKind { rkMissing, rkRaw, rkLZW, rkDeflate, rkPackBits, rkJPEG, rkCCITT };
  TKind kind = rkMissing;
  // rkRaw: straight from the stream.
  int64_t pos = 0;
  int64_t left = 0;
  bool reverse = false;
  // Compressed data of the block (with padding).
  std::vector<uint8_t> data;
  std::unique_ptr<TZVTIFFLZWDecoder> lzw;
  std::unique_ptr<TZVInflater> inflater;
  TZVPackBitsDecoder packBits;
  std::unique_ptr<TZVCCITTDecoder> ccitt;
  TZVTIFFJPEG* jpeg = nullptr;
  int64_t jpegRowBytes = 0;
  int32_t jpegWidth = 0;
  TEnd end = endComplete;
  std::string why;

  TPlaneReader() = default;
  TPlaneReader(const TPlaneReader&) = delete;
  TPlaneReader& operator=(const TPlaneReader&) = delete;
  ~TPlaneReader() { ZVTIFFJPEGDestroy(jpeg); }
};

// State shared by the workers of one page.
struct TShared {
  const TDecodeJob& job;
  const TLayout& layout;
  std::mutex streamLock;
  std::vector<int64_t> sortedOffsets;  // for blocks without a byte count
  std::atomic<int64_t> nextBlock{0};
  std::atomic<int64_t> rowsDone{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> truncated{false};
  std::atomic<bool> damaged{false};
  std::mutex noteLock;
  std::string truncatedWhy, damagedWhy;
  int64_t blocks = 0;
  int64_t canvasWidth = 0, canvasHeight = 0;
  int64_t totalRows = 1;

  TShared(const TDecodeJob& j, const TLayout& l) : job(j), layout(l) {}

  bool Stopped() const { return stop.load(std::memory_order_relaxed) || job.Progress->Aborted(); }
  void Fail(TZVCodecError code, const std::string& why) {
    job.Progress->Fail(code, why);
    stop.store(true);
  }
  void Note(std::atomic<bool>& flag, std::string& text, const std::string& why) {
    if (flag.exchange(true)) return;
    std::lock_guard<std::mutex> g(noteLock);
    text = why;
  }
};

// The file range of block `index` (over all planes): absolute position and bytes available.
// False when the block has no data in the file.
bool BlockRange(TShared& sh, int64_t index, int64_t wanted, bool uncompressed, int64_t& pos, int64_t& bytes) {
  const TPage& page = *sh.job.Page;
  if (index < 0 || index >= static_cast<int64_t>(page.Offsets.size())) return false;
  const int64_t offset = page.Offsets[static_cast<size_t>(index)];
  if (offset <= 0 || offset > INT64_MAX - sh.job.Base) return false;
  pos = sh.job.Base + offset;
  if (pos >= sh.job.StreamSize) return false;
  const int64_t inFile = sh.job.StreamSize - pos;
  int64_t count = index < static_cast<int64_t>(page.ByteCounts.size()) ? page.ByteCounts[static_cast<size_t>(index)] : 0;
  if (uncompressed) {
    // Uncompressed data is what the rows need, whatever the byte count says.
    count = wanted;
  } else if (count <= 0) {
    // No byte count: up to the next block's data, or the end of the file.
    const auto it = std::upper_bound(sh.sortedOffsets.begin(), sh.sortedOffsets.end(), offset);
    count = it != sh.sortedOffsets.end() ? *it - offset : inFile;
  }
  bytes = std::min(count, inFile);
  return bytes > 0;
}

// Starts the reader of one block of one plane. Reads the compressed bytes under the stream
// lock. False when the reader cannot be started (a failure was recorded when it is fatal).
void StartReader(TShared& sh, TPlaneReader& r, int64_t index, int64_t decodedBytes, int64_t blockRows) {
  const TDecodeJob& job = sh.job;
  const TPage& page = *job.Page;
  const TZVTIFFRowPlan& plan = *job.Plan;
  r.end = endComplete;
  r.why.clear();
  const int32_t comp = page.Compression;
  const bool uncompressed = comp == 1;
  int64_t pos = 0, bytes = 0;
  if (!BlockRange(sh, index, decodedBytes, uncompressed, pos, bytes)) {
    r.kind = TPlaneReader::rkMissing;
    return;
  }
  const bool fill2 = page.FillOrder == 2;
  if (uncompressed) {
    r.kind = TPlaneReader::rkRaw;
    r.pos = pos;
    r.left = bytes;
    r.reverse = fill2 && plan.Bits <= 8;
    return;
  }
  try {
    r.data.resize(static_cast<size_t>(bytes + kDataPadding));
  } catch (const std::bad_alloc&) {
    sh.Fail(zveTooLarge, "cannot hold a block's compressed data");
    r.kind = TPlaneReader::rkMissing;
    return;
  }
  int64_t got = 0;
  {
    std::lock_guard<std::mutex> g(sh.streamLock);
    if (job.Stream->SetPosition(pos)) {
      while (got < bytes) {
        const int64_t n = job.Stream->Read(r.data.data() + got, bytes - got);
        if (n <= 0) break;
        got += n;
      }
    }
  }
  std::memset(r.data.data() + got, 0, static_cast<size_t>(bytes + kDataPadding - got));
  switch (comp) {
    case 5:
      if (fill2) ReverseBitsInPlace(r.data.data(), got);
      if (!r.lzw) r.lzw = std::make_unique<TZVTIFFLZWDecoder>();
      r.lzw->Start(r.data.data(), got);
      r.kind = TPlaneReader::rkLZW;
      return;
    case 8:
    case 32946:
      if (!r.inflater) r.inflater = std::make_unique<TZVInflater>();
      r.inflater->Start(r.data.data(), got);
      r.kind = TPlaneReader::rkDeflate;
      return;
    case 32773:
      if (fill2) ReverseBitsInPlace(r.data.data(), got);
      r.packBits.Start(r.data.data(), got);
      r.kind = TPlaneReader::rkPackBits;
      return;
    case 2:
    case 3:
    case 4: {
      if (fill2) ReverseBitsInPlace(r.data.data(), got);
      if (!r.ccitt) r.ccitt = std::make_unique<TZVCCITTDecoder>();
      if (!r.ccitt->Start(r.data.data(), got, static_cast<TZVCCITTDecoder::TScheme>(comp), sh.layout.BlockWidth,
                          (page.T4Options & 1) != 0)) {
        r.kind = TPlaneReader::rkMissing;
        r.end = endDamaged;
        r.why = "cannot start the fax decoder";
        return;
      }
      r.kind = TPlaneReader::rkCCITT;
      return;
    }
    case 7: {
      if (!r.jpeg) r.jpeg = ZVTIFFJPEGCreate();
      const int32_t comps = sh.layout.Planes > 1 ? 1 : plan.Samples;
      const auto maxW = static_cast<int32_t>(std::min<int64_t>(sh.layout.BlockWidth, INT32_MAX));
      const auto maxH = static_cast<int32_t>(std::min<int64_t>(std::max(blockRows, sh.layout.BlockHeight), INT32_MAX));
      const TZVTIFFJPEGColor color = sh.layout.Planes > 1 ? tjcGrey : job.JPEGColor;
      const std::vector<uint8_t>& tables = page.JPEGTables;
      if (!r.jpeg || !ZVTIFFJPEGStart(r.jpeg, tables.empty() ? nullptr : tables.data(), tables.size(), r.data.data(),
                                      static_cast<size_t>(got), color, comps, maxW, maxH)) {
        r.kind = TPlaneReader::rkMissing;
        r.end = endDamaged;
        r.why = r.jpeg ? ZVTIFFJPEGMessage(r.jpeg) : "cannot start the JPEG decoder";
        return;
      }
      r.jpegRowBytes = sh.layout.UnitRowBytes;
      r.jpegWidth = maxW;
      r.kind = TPlaneReader::rkJPEG;
      return;
    }
    default:
      r.kind = TPlaneReader::rkMissing;
      return;
  }
}

// Fills `count` bytes of decoded data; returns how many were produced (the caller zeroes the
// rest). Records how the block ended in r.end.
int64_t ReadDecoded(TShared& sh, TPlaneReader& r, uint8_t* out, int64_t count) {
  switch (r.kind) {
    case TPlaneReader::rkMissing:
      if (r.end == endComplete) r.end = endShort;
      return 0;
    case TPlaneReader::rkRaw: {
      const int64_t want = std::min(count, r.left);
      int64_t got = 0;
      {
        std::lock_guard<std::mutex> g(sh.streamLock);
        if (sh.job.Stream->SetPosition(r.pos)) {
          while (got < want) {
            const int64_t n = sh.job.Stream->Read(out + got, want - got);
            if (n <= 0) break;
            got += n;
          }
        }
      }
      r.pos += got;
      r.left -= got;
      if (r.reverse) ReverseBitsInPlace(out, got);
      if (got < count) r.end = endShort;
      return got;
    }
    case TPlaneReader::rkLZW: {
      const int64_t got = r.lzw->Read(out, count);
      if (got < count) {
        switch (r.lzw->State()) {
          case TZVTIFFLZWDecoder::lzwFailed:
            r.end = endFailed;
            r.why = "LZW code names no string";
            break;
          case TZVTIFFLZWDecoder::lzwBadCode:
            r.end = endDamaged;
            r.why = "LZW code out of range";
            break;
          default:
            r.end = endShort;
            break;
        }
      }
      return got;
    }
    case TPlaneReader::rkDeflate: {
      const int64_t got = r.inflater->Read(out, count);
      if (got < count) {
        if (r.inflater->State() == TZVInflater::infFailed) {
          r.end = endFailed;
          r.why = std::string("Deflate data: ") + r.inflater->Message();
        } else {
          r.end = endShort;
        }
      }
      return got;
    }
    case TPlaneReader::rkPackBits: {
      const int64_t got = r.packBits.Read(out, count);
      if (got < count) r.end = endShort;
      return got;
    }
    case TPlaneReader::rkCCITT: {
      // Damaged Group 3 rows resynchronise at the next EOL; the damage is reported when the block
      // is done (DecodeBlock), so the rows after it are still decoded.
      const int64_t got = r.ccitt->Read(out, count);
      if (got < count && r.end == endComplete) {
        r.end = r.ccitt->State() == TZVCCITTDecoder::ccDamaged ? endDamaged : endShort;
        if (r.end == endDamaged) r.why = "damaged fax data";
      }
      return got;
    }
    case TPlaneReader::rkJPEG: {
      const int64_t rows = r.jpegRowBytes > 0 ? count / r.jpegRowBytes : 0;
      const int32_t n = ZVTIFFJPEGReadRows(r.jpeg, out, static_cast<size_t>(r.jpegRowBytes), r.jpegWidth,
                                           static_cast<int32_t>(std::min<int64_t>(rows, INT32_MAX)));
      if (n < 0) {
        r.end = endDamaged;
        r.why = ZVTIFFJPEGMessage(r.jpeg);
        return 0;
      }
      // A frame narrower than the block leaves the rest of each row zero.
      const int64_t frameBytes = int64_t{ZVTIFFJPEGWidth(r.jpeg)} * (sh.layout.Planes > 1 ? 1 : sh.job.Plan->Samples);
      if (frameBytes < r.jpegRowBytes) {
        for (int32_t i = 0; i < n; ++i)
          std::memset(out + i * r.jpegRowBytes + frameBytes, 0, static_cast<size_t>(r.jpegRowBytes - frameBytes));
      }
      if (n < rows) r.end = endShort;
      if (ZVTIFFJPEGWarned(r.jpeg) && r.end == endComplete) {
        r.end = endDamaged;
        r.why = ZVTIFFJPEGMessage(r.jpeg);
      }
      return int64_t{n} * r.jpegRowBytes;
    }
  }
  return 0;
}

void FinishReader(TPlaneReader& r) {
  if (r.kind == TPlaneReader::rkJPEG) ZVTIFFJPEGFinish(r.jpeg);
  r.kind = TPlaneReader::rkMissing;
}

// One thread's decoders and buffers.
struct TWorker {
  std::vector<std::unique_ptr<TPlaneReader>> readers;
  std::vector<std::vector<uint8_t>> chunks;
  std::vector<uint8_t*> rowPtrs;
  TZVTIFFRowScratch scratch;
};

int32_t BytesPerPixel(TZVPixelFormat f) {
  switch (f) {
    case zv8p: case zv8g: return 1;
    case zv16g: return 2;
    case zv24RGB: case zvCIELab: return 3;
    case zv32f: case zvCMYK: case zv32RGB: return 4;
    case zv48RGB: return 6;
    default: return 0;
  }
}

// Decodes block k (of the first plane; planar pages read the same block of every plane).
void DecodeBlock(TShared& sh, TWorker& w, int64_t k, bool mainThread) {
  const TDecodeJob& job = sh.job;
  const TLayout& L = sh.layout;
  const TZVTIFFRowPlan& plan = *job.Plan;
  const TPage& page = *job.Page;
  // Where the block goes.
  int64_t x0, y0, visibleW, visibleRows, blockRows;
  if (job.OnlyTile >= 0) {
    x0 = y0 = 0;
    blockRows = L.BlockHeight;
    visibleW = sh.canvasWidth;
    visibleRows = sh.canvasHeight;
  } else {
    x0 = (k % L.Across) * L.BlockWidth;
    y0 = (k / L.Across) * L.BlockHeight;
    blockRows = page.Tiled ? L.BlockHeight : std::min(L.BlockHeight, page.Height - y0);
    visibleW = std::min(L.BlockWidth, sh.canvasWidth - x0);
    visibleRows = std::min(blockRows, sh.canvasHeight - y0);
  }
  if (visibleW <= 0 || visibleRows <= 0) return;
  const int64_t units = CeilDiv(visibleRows, L.RowsPerUnit);
  const int64_t blockUnits = CeilDiv(blockRows, L.RowsPerUnit);
  const int64_t rowBytes = L.UnitRowBytes;
  const int32_t planes = L.Planes;
  const int64_t chunkUnits = std::clamp<int64_t>(kChunkBytes / std::max<int64_t>(rowBytes * planes, 1), 1, units);
  const bool planar = planes > 1;

  if (static_cast<int32_t>(w.readers.size()) < planes) {
    w.readers.resize(static_cast<size_t>(planes));
    w.chunks.resize(static_cast<size_t>(planes));
    w.rowPtrs.resize(static_cast<size_t>(planes));
  }
  for (int32_t p = 0; p < planes; ++p) {
    if (!w.readers[static_cast<size_t>(p)]) w.readers[static_cast<size_t>(p)] = std::make_unique<TPlaneReader>();
    std::vector<uint8_t>& c = w.chunks[static_cast<size_t>(p)];
    const auto need = static_cast<size_t>(chunkUnits * rowBytes + kDataPadding);
    if (c.size() < need) {
      try {
        c.resize(need);
      } catch (const std::bad_alloc&) {
        sh.Fail(zveTooLarge, "cannot hold the decoded rows");
        return;
      }
    }
    StartReader(sh, *w.readers[static_cast<size_t>(p)], p * L.PerPlane + (job.OnlyTile >= 0 ? job.OnlyTile : k),
                blockUnits * rowBytes, blockRows);
    if (sh.Stopped()) return;
  }

  const int32_t bpp = BytesPerPixel(plan.Format);
  const bool bits1 = plan.Format == zv1g;
  TEnd end = endComplete;
  std::string why;
  for (int64_t u = 0; u < units && !sh.Stopped(); u += chunkUnits) {
    const int64_t n = std::min(chunkUnits, units - u);
    const int64_t want = n * rowBytes;
    int64_t minGot = want;
    for (int32_t p = 0; p < planes; ++p) {
      TPlaneReader& r = *w.readers[static_cast<size_t>(p)];
      uint8_t* buf = w.chunks[static_cast<size_t>(p)].data();
      const int64_t got = ReadDecoded(sh, r, buf, want);
      if (got < want) std::memset(buf + got, 0, static_cast<size_t>(want - got));
      minGot = std::min(minGot, got);
      if (r.end > end) {
        end = r.end;
        why = r.why;
      }
    }
    if (end == endFailed) break;
    const int64_t haveUnits = CeilDiv(minGot, rowBytes);
    for (int64_t i = 0; i < haveUnits; ++i) {
      for (int32_t p = 0; p < planes; ++p)
        w.rowPtrs[static_cast<size_t>(p)] = w.chunks[static_cast<size_t>(p)].data() + i * rowBytes;
      const int64_t unit = u + i;
      if (plan.Kind == tckYCbCrSub) {
        for (int32_t j = 0; j < L.RowsPerUnit; ++j) {
          const int64_t row = unit * L.RowsPerUnit + j;
          if (row >= visibleRows) break;
          uint8_t* dst = job.Bitmap->Scanline(static_cast<int32_t>(y0 + row));
          if (dst) ZVTIFFConvertYCbCrUnits(plan, w.scratch, w.rowPtrs[0], visibleW, j, dst + x0 * bpp);
        }
        continue;
      }
      const auto y = static_cast<int32_t>(y0 + unit);
      uint8_t* dst = job.Bitmap->Scanline(y);
      if (!dst) continue;
      uint8_t* a = nullptr;
      if (job.Alpha) {
        a = job.Alpha->Scanline(y);
        if (a) a += x0;
      }
      if (bits1) {
        ZVTIFFConvertRow(plan, w.scratch, w.rowPtrs.data(), planar, L.BlockWidth, visibleW, dst + x0 / 8,
                         static_cast<int32_t>(x0 % 8), a);
      } else {
        ZVTIFFConvertRow(plan, w.scratch, w.rowPtrs.data(), planar, L.BlockWidth, visibleW, dst + x0 * bpp, 0, a);
      }
    }
    const int64_t rowsNow = std::min(visibleRows, (u + haveUnits) * L.RowsPerUnit) - std::min(visibleRows, u * L.RowsPerUnit);
    const int64_t total = sh.rowsDone.fetch_add(rowsNow) + rowsNow;
    if (mainThread) {
      const double per = 100.0 * static_cast<double>(total) / static_cast<double>(sh.totalRows);
      if (!DoProgress(*job.Progress, static_cast<int32_t>(std::clamp(per, 0.0, 100.0)))) sh.stop.store(true);
    }
    if (haveUnits < n || end != endComplete) break;
  }
  for (int32_t p = 0; p < planes; ++p) {
    TPlaneReader& r = *w.readers[static_cast<size_t>(p)];
    if (r.kind == TPlaneReader::rkCCITT && r.ccitt->DamagedRows() > 0 && end == endComplete) {
      end = endDamaged;
      why = "damaged fax data";
    }
    FinishReader(r);
  }
  switch (end) {
    case endFailed: sh.Fail(zveCorrupt, why); break;
    case endDamaged: sh.Note(sh.damaged, sh.damagedWhy, why.empty() ? "damaged block data" : why); break;
    case endShort: sh.Note(sh.truncated, sh.truncatedWhy, "a strip or tile ends before its rows"); break;
    default: break;
  }
}

void RunWorker(TShared& sh, bool mainThread) {
  TWorker w;
  if (!w.scratch.Reserve(*sh.job.Plan, sh.layout.BlockWidth)) {
    sh.Fail(zveTooLarge, "cannot hold a row of samples");
    return;
  }
  for (;;) {
    if (sh.Stopped()) return;
    const int64_t k = sh.nextBlock.fetch_add(1);
    if (k >= sh.blocks) return;
    DecodeBlock(sh, w, k, mainThread);
  }
}

}  // namespace

bool ComputeLayout(const TPage& page, const TZVTIFFRowPlan& plan, TLayout& L, const TProgressRec& progress) {
  L.Planes = page.Planar == 2 && page.Samples > 1 ? page.Samples : 1;
  if (page.Tiled) {
    L.BlockWidth = page.TileWidth;
    L.BlockHeight = page.TileLength;
  } else {
    L.BlockWidth = page.Width;
    L.BlockHeight = page.RowsPerStrip;
  }
  if (L.BlockWidth <= 0 || L.BlockHeight <= 0 || L.BlockWidth > INT32_MAX || L.BlockHeight > INT32_MAX)
    return progress.Fail(zveCorrupt, "bad strip or tile size");
  L.Across = CeilDiv(page.Width, L.BlockWidth);
  L.Down = CeilDiv(page.Height, L.BlockHeight);
  L.PerPlane = ZVCheckedMul(L.Across, L.Down);
  if (L.PerPlane <= 0 || L.PerPlane > INT32_MAX) return progress.Fail(zveCorrupt, "too many strips or tiles");
  if (plan.Kind == tckYCbCrSub && L.Planes > 1) return progress.Fail(zveUnsupported, "planar subsampled YCbCr");
  if (L.Planes > kMaxPlanes) return progress.Fail(zveUnsupported, "more than " + std::to_string(kMaxPlanes) + " planes");
  L.RowsPerUnit = plan.Kind == tckYCbCrSub ? plan.SubV : 1;
  L.UnitRowBytes = plan.RowBytes(L.BlockWidth, L.Planes > 1);
  const int64_t allPlanes = ZVCheckedMul(L.UnitRowBytes, L.Planes);
  const int64_t samples = ZVCheckedMul(L.BlockWidth, page.Samples);
  if (L.UnitRowBytes <= 0 || allPlanes < 0 || allPlanes > kMaxRowBytes || samples < 0 || samples > kMaxRowSamples)
    return progress.Fail(zveTooLarge, "rows too long");
  return true;
}

void MeasureData(const TDecodeJob& job, const TLayout& L, int64_t& needed, int64_t& available) {
  const TPage& page = *job.Page;
  available = 0;
  const int64_t rowsPerBlock = CeilDiv(L.BlockHeight, L.RowsPerUnit);
  const int64_t blockBytes = ZVCheckedMul(rowsPerBlock, L.UnitRowBytes);
  const int64_t blocks = job.OnlyTile >= 0 ? L.Planes : ZVCheckedMul(L.PerPlane, L.Planes);
  needed = blockBytes < 0 || blocks < 0 ? INT64_MAX : ZVCheckedMul(blockBytes, blocks);
  if (needed < 0) needed = INT64_MAX;
  // Only blocks with an entry in the offsets array can have data (the array is bounded by the
  // file, the block count is not).
  auto add = [&](int64_t index) {
    if (index >= static_cast<int64_t>(page.Offsets.size())) return;
    const int64_t offset = page.Offsets[static_cast<size_t>(index)];
    if (offset <= 0 || offset > INT64_MAX - job.Base || job.Base + offset >= job.StreamSize) return;
    const int64_t inFile = job.StreamSize - (job.Base + offset);
    int64_t count = index < static_cast<int64_t>(page.ByteCounts.size()) ? page.ByteCounts[static_cast<size_t>(index)] : 0;
    if (page.Compression == 1 || count <= 0) count = page.Compression == 1 ? blockBytes : inFile;
    const int64_t have = std::min(count, inFile);
    available = available > INT64_MAX - have ? INT64_MAX : available + have;
  };
  if (job.OnlyTile >= 0) {
    for (int32_t p = 0; p < L.Planes; ++p) add(p * L.PerPlane + job.OnlyTile);
  } else {
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(page.Offsets.size()), blocks);
    for (int64_t i = 0; i < n; ++i) add(i);
  }
  if (page.Compression >= 2 && page.Compression <= 4) {
    // Fax rows take at least one bit each.
    const int64_t ratio = std::max<int64_t>(kMaxCompressionRatio, ZVCheckedMul(L.UnitRowBytes, 8));
    available = ratio < 0 || available > INT64_MAX / ratio ? INT64_MAX : available * ratio;
  } else if (page.Compression != 1) {
    available = available > INT64_MAX / kMaxCompressionRatio ? INT64_MAX : available * kMaxCompressionRatio;
  }
}

bool DecodePixels(const TDecodeJob& job, const TLayout& L) {
  TShared sh(job, L);
  sh.canvasWidth = job.Bitmap->Width();
  sh.canvasHeight = job.Bitmap->Height();
  // Blocks past the offsets array have no data in any plane: they are not visited (a page may
  // declare far more blocks than the file can list), only noted.
  const int64_t listed = static_cast<int64_t>(job.Page->Offsets.size());
  sh.blocks = job.OnlyTile >= 0 ? 1 : std::min(L.PerPlane, listed);
  if (job.OnlyTile < 0) {
    const int64_t wanted = ZVCheckedMul(L.PerPlane, L.Planes);
    if (wanted < 0 || listed < wanted) sh.Note(sh.truncated, sh.truncatedWhy, "the page lists fewer strips or tiles than it has");
  }
  sh.totalRows = std::max<int64_t>(1, sh.canvasHeight * (job.OnlyTile >= 0 || !job.Page->Tiled ? 1 : L.Across));
  const TPage& page = *job.Page;
  if (page.Compression != 1) {
    bool anyMissing = page.ByteCounts.size() < page.Offsets.size();
    for (int64_t c : page.ByteCounts) anyMissing = anyMissing || c <= 0;
    if (anyMissing) {
      sh.sortedOffsets = page.Offsets;
      std::sort(sh.sortedOffsets.begin(), sh.sortedOffsets.end());
    }
  }
  const int32_t threads = static_cast<int32_t>(std::clamp<int64_t>(job.Threads, 1, sh.blocks));
  std::vector<std::thread> pool;
  for (int32_t t = 1; t < threads; ++t) {
    try {
      pool.emplace_back([&sh] { RunWorker(sh, false); });
    } catch (...) {
      break;  // fewer threads: the remaining ones take all blocks
    }
  }
  RunWorker(sh, true);
  for (std::thread& t : pool) t.join();
  if (sh.Stopped()) {
    if (!job.Progress->Aborted()) job.Progress->Abort();
    return false;
  }
  if (sh.damaged.load()) job.Progress->Warn(zveCorrupt, sh.damagedWhy);
  if (sh.truncated.load()) job.Progress->Warn(zveTruncated, sh.truncatedWhy);
  DoProgress(*job.Progress, 100);
  return true;
}

}  // namespace tiff_detail
}  // namespace zelvaro

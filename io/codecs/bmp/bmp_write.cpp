// The BMP writer: 1, 4, 8, 24 and 32 bits with a 12-, 40- or 64-byte header, RLE4/RLE8 on
// request. The image itself is never changed: alpha flattening and conversions work on copies.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "image/bitmap.h"
#include "image/quantizer.h"
#include "io/codecs/bmp/bmp.h"
#include "io/codecs/bmp/bmp_internal.h"
#include "io/codecs/kit/index_pack.h"
#include "io/codecs/kit/writer.h"
#include "io/params.h"

namespace zelvaro {

namespace {

// The writer hands the stream blocks of this size.
constexpr int64_t kWriteBlockBytes = 1 << 20;

// A zv24RGB copy of `src` (its alpha channel, or the fourth bytes of a zv32RGB image, carried
// into the copy's alpha channel); nullptr when the copy cannot be allocated.
std::unique_ptr<TZVBitmap> Copy24(TZVBitmap& src) {
  auto copy = std::make_unique<TZVBitmap>();
  if (!copy->Allocate(src.Width(), src.Height(), zv24RGB)) return nullptr;
  copy->CopyAndConvertFormat(src);
  return copy;
}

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

// The sizes, now known: file size, pixel offset, bit count and image size; the stream is left
// at the end.
bool FinishFile(TZVWriter& out, int64_t start, int64_t pixelStart, bool os2v1, int32_t bits, TProgressRec& progress) {
  // The sizes, now known.
  const int64_t end = out.Position();
  if (end < pixelStart || end - start > int64_t{UINT32_MAX}) return progress.Fail(zveTooLarge, "file above 4 GiB");
  out.Seek(start + 2);
  out.U32LE(static_cast<uint32_t>(end - start));
  out.Seek(start + 10);
  out.U32LE(static_cast<uint32_t>(pixelStart - start));
  if (os2v1) {
    out.Seek(start + kBMPFileHeaderSize + 10);
    out.U16LE(static_cast<uint16_t>(bits));
  } else {
    out.Seek(start + kBMPFileHeaderSize + 14);
    out.U16LE(static_cast<uint16_t>(bits));
    out.Seek(start + kBMPFileHeaderSize + 20);
    out.U32LE(static_cast<uint32_t>(end - pixelStart));
  }
  out.Seek(end);
  out.Flush();
  if (!out.Ok()) return progress.Fail(zveIO, "cannot complete the file");
  return !progress.Aborted();
}

// Rows bottom first as spans of `rowLen` bytes, in groups; progress before each row (a stop
// writes the rows announced and returns false).
bool WriteRowSpans(TZVWriter& out, TZVBitmap& src, int64_t rowLen, TProgressRec& progress) {
  constexpr int32_t kGroup = 1024;
  const int32_t h = src.Height();
  std::vector<TZVWriteSpan> group;
  group.reserve(kGroup);
  if (!out.Flush()) return false;
  for (int32_t k = 0; k < h;) {
    group.clear();
    bool stop = false;
    while (static_cast<int32_t>(group.size()) < kGroup && k < h) {
      if (!DoProgress(progress, static_cast<int32_t>(int64_t{k} * 100 / h))) {
        stop = true;
        break;
      }
      const uint8_t* row = src.Scanline(h - 1 - k);
      if (!row) return false;
      group.push_back({row, rowLen});
      ++k;
    }
    if (!group.empty() && !out.Stream().WriteSpans(group.data(), static_cast<int64_t>(group.size()))) {
      out.Fail();
      return false;
    }
    if (stop) return false;
  }
  return true;
}

}  // namespace

bool WriteBMPStream(TZVStream& stream, TZVBitmap& bitmap, TIOParams& params, bool handleTransparency,
                    TProgressRec& progress) {
  if (bitmap.IsEmpty()) return progress.Fail(zveCorrupt, "no image to write");
  const int32_t w = bitmap.Width();
  const int32_t h = bitmap.Height();
  const int64_t start = stream.Position();
  if (start < 0) return progress.Fail(zveIO, "stream position");

  // Alpha: kept for a 32-bit file, or flattened onto white in a copy.
  bool hasAlpha = bitmap.HasAlphaChannel() || (bitmap.PixelFormat() == zv32RGB && bitmap.AlphaLocation() == iaRGBA);
  std::unique_ptr<TZVBitmap> flat;
  TZVBitmap* src = &bitmap;
  if (hasAlpha && !handleTransparency) {
    flat = Copy24(bitmap);
    if (!flat) return progress.Fail(zveTooLarge, "cannot allocate a copy");
    flat->RemoveAlphaChannel(true, clWhite);
    src = flat.get();
    hasAlpha = false;
  }

  // Bit count, header and compression from the parameters.
  const int32_t bps = params.BitsPerSample();
  int32_t bits = 24;
  if (bps == 1 || bps == 4) bits = bps;
  else if (params.SamplesPerPixel() == 1) bits = 8;
  else if (hasAlpha) bits = 32;

  const TIOBMPVersion version = params.BMP_Version();
  const bool os2v1 = version == ioBMP_BMOS2V1;
  const uint32_t headerSize = os2v1 ? 12 : version == ioBMP_BMOS2V2 ? 64 : 40;
  if (os2v1 && (w > 65535 || h > 65535)) return progress.Fail(zveTooLarge, "OS/2 v1 sides above 65535");
  const bool rle = params.BMP_Compression() == ioBMP_RLE && !os2v1 && (bits == 4 || bits == 8);
  const uint32_t compression = rle ? (bits == 4 ? bcRLE4 : bcRLE8) : bcRGB;
  const int64_t rowLen = ((int64_t{w} * bits + 31) / 32) * 4;
  const int32_t tableEntries = bits <= 8 ? 1 << bits : 0;
  const int32_t entrySize = os2v1 ? 3 : 4;
  const int64_t headersSize = kBMPFileHeaderSize + headerSize + int64_t{tableEntries} * entrySize;
  if (!rle && headersSize + rowLen * h > int64_t{UINT32_MAX}) return progress.Fail(zveTooLarge, "file above 4 GiB");

  // Pixel sources.
  TIndexSource indices;
  std::unique_ptr<TZVBitmap> copy;
  if (bits <= 8) {
    if (!indices.Init(*src, bits)) return progress.Fail(zveTooLarge, "cannot allocate a copy");
  } else if (!(src->PixelFormat() == zv24RGB || (bits == 32 && src->PixelFormat() == zv32RGB))) {
    copy = Copy24(*src);
    if (!copy) return progress.Fail(zveTooLarge, "cannot allocate a copy");
    src = copy.get();
  }
  const bool rgba32 = src->PixelFormat() == zv32RGB && src->AlphaLocation() == iaRGBA;
  TZVBitmap* alpha = bits == 32 && !rgba32 ? src->AlphaChannelOpt() : nullptr;
  if (alpha && !alpha->IsSize(w, h, zv8g)) alpha = nullptr;

  TZVWriter out(stream, kWriteBlockBytes);
  if (!rle) stream.Preallocate(start + headersSize + rowLen * h);  // a hint: file streams reserve the space at once
  // File header (sizes completed at the end), information header, colour table.
  out.U16LE(kBMPSignature);
  out.U32LE(0);
  out.U32LE(0);
  out.U32LE(0);
  if (os2v1) {
    out.U32LE(12);
    out.U16LE(static_cast<uint16_t>(w));
    out.U16LE(static_cast<uint16_t>(h));
    out.U16LE(1);
    out.U16LE(static_cast<uint16_t>(bits));
  } else {
    out.U32LE(headerSize);
    out.U32LE(static_cast<uint32_t>(w));
    out.U32LE(static_cast<uint32_t>(h));
    out.U16LE(1);
    out.U16LE(static_cast<uint16_t>(bits));
    out.U32LE(compression);
    out.U32LE(0);
    out.U32LE(static_cast<uint32_t>(PixelsPerMeter(params.DpiX())));
    out.U32LE(static_cast<uint32_t>(PixelsPerMeter(params.DpiY())));
    out.U32LE(bits <= 8 ? 1u << bits : 0u);
    out.U32LE(1u << (bits % 32));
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
  if (!out.Ok()) return progress.Fail(zveIO, "cannot write the headers");

  // Rows, bottom row first. Rows that stay where they are and are stored as they lie in memory
  // (24 bits without padding, RGBA) go to the stream as gathered spans straight from the pixels.
  const bool asStored = (bits == 24 && rowLen == int64_t{w} * 3) || (bits == 32 && rgba32);
  if (asStored && src->Location() != zvFile && !src->IsVirtual()) {
    if (!WriteRowSpans(out, *src, rowLen, progress)) return progress.Aborted() ? false : progress.Fail(zveIO, "cannot write the rows");
    return FinishFile(out, start, pixelStart, os2v1, bits, progress);
  }
  std::vector<uint8_t> idx(bits <= 8 ? static_cast<size_t>(w) : 0);
  std::vector<uint8_t> row(static_cast<size_t>(std::max(rowLen, rle ? BMPRLEMaxEncodedSize(w) : 0)));
  for (int32_t k = 0; k < h && out.Ok(); ++k) {
    if (!DoProgress(progress, static_cast<int32_t>(int64_t{k} * 100 / h))) return false;
    const int32_t y = h - 1 - k;
    if (bits <= 8) {
      indices.Row(y, idx.data());
      if (rle) {
        const int32_t n = bits == 8 ? EncodeBMPRLE8(idx.data(), w, row.data()) : EncodeBMPRLE4(idx.data(), w, row.data());
        out.Bytes(row.data(), n);
      } else {
        ZVPackIndices(idx.data(), w, bits, row.data(), rowLen);
        out.Bytes(row.data(), rowLen);
      }
      continue;
    }
    const uint8_t* s = src->Scanline(y);
    if (!s) return progress.Fail(zveCorrupt, "row outside the image");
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
  if (!out.Ok()) return progress.Fail(zveIO, "cannot write the rows");

  return FinishFile(out, start, pixelStart, os2v1, bits, progress);
}

}  // namespace zelvaro

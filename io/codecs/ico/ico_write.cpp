// The ICO writer. See ico.h and docs/ico.md.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/settings.h"
#include "image/bitmap.h"
#include "image/quantizer.h"
#include "io/codecs/ico/ico.h"
#include "io/codecs/png/png_codec.h"
#include "io/params.h"

namespace zelvaro {

namespace {

// Encodes one bitmap as a set of icon entries of different sizes and depths. WriteICOImage turns
// the parameters into size and depth arrays for WriteICOStream, which writes a header with blank
// directory slots, appends each entry as PNG data or as a bitmap from EncodeDIB, and then seeks
// back to fill the slots. Offsets and sizes are known only after encoding, so the stream must be
// able to seek, and this record carries those numbers from the encoding loop to the directory.
// Offsets count from the position the stream had on entry, not from its beginning.
struct TICOWritten {
  int32_t Width = 0, Height = 0, Bits = 0;
  int64_t Offset = 0, Size = 0;
};

// Limits a depth to those the encoder has a layout for. Anything else becomes 24, so a 16-bit
// request or a 48-bit default (16 bits x 3 samples) is written as plain 24-bit colour.
int32_t EntryBits(int32_t requested) {
  switch (requested) {
    case 1: case 4: case 8: case 32: return requested;
    default: return 24;
  }
}

void PutU16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void PutU32(std::vector<uint8_t>& b, uint32_t v) {
  PutU16(b, v & 0xFFFF);
  PutU16(b, v >> 16);
}

// One entry as a bitmap with an AND mask; W is zv1g for 1 bit and zv24RGB otherwise.
std::vector<uint8_t> EncodeDIB(TZVBitmap& w, int32_t bits, TIOParams& params) {
  const int32_t width = w.Width(), height = w.Height();
  TZVBitmap* alpha = w.HasAlphaChannel() ? w.AlphaChannel() : nullptr;
  // Rows are padded to a multiple of 4 bytes, as bitmaps require. A 17-pixel row at 4 bits is 68
  // bits and takes 12 bytes; its 1-bit mask row takes 4.
  const int64_t colorStride = ((int64_t{width} * bits + 31) / 32) * 4;
  const int64_t maskStride = ((int64_t{width} + 31) / 32) * 4;
  const int64_t imageSize = (colorStride + maskStride) * height;
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(40 + 1024 + imageSize));
  PutU32(out, 40);
  PutU32(out, static_cast<uint32_t>(width));
  // The height field counts the colour rows and the mask rows together, which is the icon
  // convention, so a 32-pixel entry stores 64 here.
  PutU32(out, static_cast<uint32_t>(2 * height));
  PutU16(out, 1);
  PutU16(out, static_cast<uint32_t>(bits));
  PutU32(out, 0);
  PutU32(out, static_cast<uint32_t>(imageSize));
  // Resolution is stored in pixels per metre: 96 dpi / 2.54 * 100 rounds to 3780.
  PutU32(out, static_cast<uint32_t>(std::lround(params.DpiX() / 2.54 * 100)));
  PutU32(out, static_cast<uint32_t>(std::lround(params.DpiY() / 2.54 * 100)));
  PutU32(out, 0);
  PutU32(out, 0);

  const auto opaque = [&](int32_t x, int32_t y) {
    return !alpha || static_cast<const uint8_t*>(alpha->Scanline(y))[x] == 255;
  };
  std::vector<uint8_t> row(static_cast<size_t>(colorStride));
  std::vector<uint8_t> rows;
  rows.reserve(static_cast<size_t>(colorStride * height));
  if (bits == 1) {
    PutU32(out, 0);
    PutU32(out, 0x00FFFFFF);
    // Bitmap rows are stored bottom-up, so the loop starts at the last image row. The mask loop
    // below must keep the same direction.
    for (int32_t y = height - 1; y >= 0; --y) {
      std::fill(row.begin(), row.end(), 0);
      std::memcpy(row.data(), w.Scanline(y), static_cast<size_t>((width + 7) / 8));
      rows.insert(rows.end(), row.begin(), row.end());
    }
  } else if (bits == 4 || bits == 8) {
    // One palette slot is held back for transparent pixels, so the quantizer gets 15 or 255
    // colours instead of 16 or 256.
    const int32_t colours = bits == 4 ? 15 : 255;
    TZVArrayOfTRGB map;
    TZVQuantizer q(w, map, colours, false);
    map.resize(256);
    // Slot 0 is black and belongs to transparent pixels. Where the AND mask keeps the background,
    // the colour is XORed onto it, and black leaves it unchanged.
    PutU32(out, 0);
    for (int32_t i = 0; i < (1 << bits) - 1; ++i) {
      const TRGB c = map[static_cast<size_t>(i)];
      out.push_back(c.b);
      out.push_back(c.g);
      out.push_back(c.r);
      out.push_back(0);
    }
    // The palette is also published in the parameters, without the reserved slot and in red,
    // green, blue order. A later palettised entry replaces it, so the caller finds the last one
    // written.
    params.InitColorMap(colours, nullptr);
    for (int32_t i = 0; i < colours; ++i) {
      uint8_t* m = reinterpret_cast<uint8_t*>(params.ColorMap() + i);
      m[0] = map[static_cast<size_t>(i)].r;
      m[1] = map[static_cast<size_t>(i)].g;
      m[2] = map[static_cast<size_t>(i)].b;
    }
    std::vector<uint8_t> idx(static_cast<size_t>(width));
    for (int32_t y = height - 1; y >= 0; --y) {
      q.MapRow(reinterpret_cast<const TRGB*>(w.Scanline(y)), idx.data(), width);
      std::fill(row.begin(), row.end(), 0);
      for (int32_t x = 0; x < width; ++x) {
        // Quantizer index n becomes palette index n + 1 because of the reserved slot, so 254 ends
        // at 255 and still fits the byte. A pixel with alpha below 255 counts as transparent.
        const uint8_t v = opaque(x, y) ? static_cast<uint8_t>(idx[static_cast<size_t>(x)] + 1) : 0;
        // At 4 bits the left pixel of a pair takes the high half of the byte: indices 3 and 10
        // become 0x3A.
        if (bits == 8) row[static_cast<size_t>(x)] = v;
        else row[static_cast<size_t>(x / 2)] |= static_cast<uint8_t>((x & 1) ? v : v << 4);
      }
      rows.insert(rows.end(), row.begin(), row.end());
    }
  } else {
    for (int32_t y = height - 1; y >= 0; --y) {
      std::fill(row.begin(), row.end(), 0);
      const uint8_t* src = static_cast<const uint8_t*>(w.Scanline(y));
      if (bits == 24) {
        std::memcpy(row.data(), src, static_cast<size_t>(3 * int64_t{width}));
      } else {
        const uint8_t* a = alpha ? static_cast<const uint8_t*>(alpha->Scanline(y)) : nullptr;
        for (int32_t x = 0; x < width; ++x) {
          row[4 * static_cast<size_t>(x)] = src[3 * x];
          row[4 * static_cast<size_t>(x) + 1] = src[3 * x + 1];
          row[4 * static_cast<size_t>(x) + 2] = src[3 * x + 2];
          // Without an alpha channel the fourth byte is 255, since 0 would make the pixel fully
          // transparent.
          row[4 * static_cast<size_t>(x) + 3] = a ? a[x] : 255;
        }
      }
      rows.insert(rows.end(), row.begin(), row.end());
    }
  }
  out.insert(out.end(), rows.begin(), rows.end());
  std::vector<uint8_t> mrow(static_cast<size_t>(maskStride));
  for (int32_t y = height - 1; y >= 0; --y) {
    std::fill(mrow.begin(), mrow.end(), 0);
    // Mask bits run from the high bit down and a set bit means transparent: x = 10 sets 0x20 in
    // byte 1. Without alpha the mask stays zero and the entry is opaque.
    if (alpha)
      for (int32_t x = 0; x < width; ++x)
        if (!opaque(x, y)) mrow[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x & 7));
    out.insert(out.end(), mrow.begin(), mrow.end());
  }
  return out;
}

}  // namespace

bool WriteICOStream(TZVStream& stream, TZVBitmap& bitmap, TIOParams& params, int32_t count,
                    const int32_t* bitCounts, const TZVICOSizeArg* sizes, TProgressRec& progress) {
  if (count <= 0 || count > kZVICOMaxImages) return progress.Fail(zveUnsupported, "an icon holds 1 to 32 images");
  if (bitmap.Width() <= 0 || bitmap.Height() <= 0) return progress.Fail(zveIO, "no image to write");
  const int64_t start = stream.Position();
  std::vector<uint8_t> head;
  PutU16(head, 0);
  PutU16(head, 1);
  PutU16(head, static_cast<uint32_t>(count));
  // Reserves 16 blank bytes per directory entry, so image data starts at 6 + 16 * count and the
  // directory can be filled in later without moving anything.
  head.resize(6 + 16 * static_cast<size_t>(count), 0);
  if (!stream.WriteBuffer(head.data(), static_cast<int64_t>(head.size()))) return progress.Fail(zveIO, "write failed");
  params.FreeColorMap();

  // The source: zv1g stays, anything else is taken as zv24RGB (alpha kept).
  TZVBitmap source;
  source.Assign(&bitmap);
  if (source.PixelFormat() != zv1g && source.PixelFormat() != zv24RGB) source.SetPixelFormat(zv24RGB);
  const int32_t defaultBits = params.BitsPerSample() * params.SamplesPerPixel();

  std::vector<TICOWritten> written;
  for (int32_t i = 0; i < count; ++i) {
    // A stop request leaves the loop instead of returning, so entries already encoded still get
    // their directory records before the save is reported as stopped.
    if (!DoProgress(progress, 100 * i / count)) break;
    TICOWritten e;
    e.Width = std::clamp(sizes[i].cx, 1, 256);
    e.Height = std::clamp(sizes[i].cy, 1, 256);
    // A zero depth means the one the parameters describe, for example 8 bits x 3 samples = 24.
    e.Bits = EntryBits(bitCounts[i] ? bitCounts[i] : defaultBits);
    TZVBitmap w;
    // Each entry starts again from the source, so resampling losses do not add up from one size to
    // the next.
    w.Assign(&source);
    if (w.Width() != e.Width || w.Height() != e.Height)
      w.Resample(e.Width, e.Height, w.PixelFormat() == zv1g ? rfNone : ProcessSettings().DefaultResampleFilter());
    // The entry's depth decides the pixel format written.
    const TZVPixelFormat want = e.Bits == 1 ? zv1g : zv24RGB;
    if (w.PixelFormat() != want) w.SetPixelFormat(want);
    e.Offset = stream.Position() - start;
    if (e.Offset > int64_t{UINT32_MAX}) return progress.Fail(zveTooLarge, "icon larger than 4 GiB");
    if (params.ICO_Format() == zvifPNG) {
      // The PNG writer takes its depth from the parameters, so they are set for this entry and put
      // back before the abort test can return. Both 4- and 8-bit entries go out as 8 bits with one
      // sample.
      const int32_t bps = params.BitsPerSample(), spp = params.SamplesPerPixel();
      params.SetBitsPerSample(e.Bits == 1 ? 1 : e.Bits == 4 ? 4 : 8);
      params.SetSamplesPerPixel(e.Bits == 32 ? 4 : e.Bits == 24 ? 3 : 1);
      if (e.Bits == 4 || e.Bits == 8) params.SetBitsPerSample(8);
      WritePNGStream(stream, &w, params, progress);
      params.SetBitsPerSample(bps);
      params.SetSamplesPerPixel(spp);
      if (progress.Aborted()) return false;
    } else {
      const std::vector<uint8_t> dib = EncodeDIB(w, e.Bits, params);
      if (!stream.WriteBuffer(dib.data(), static_cast<int64_t>(dib.size()))) return progress.Fail(zveIO, "write failed");
    }
    e.Size = stream.Position() - start - e.Offset;
    written.push_back(e);
  }
  const int64_t end = stream.Position();
  std::vector<uint8_t> dir;
  for (const TICOWritten& e : written) {
    const bool direct = e.Bits >= 24;
    // A side of 256 does not fit the byte and is stored as 0, which icon readers take as 256.
    dir.push_back(static_cast<uint8_t>(e.Width & 0xFF));
    dir.push_back(static_cast<uint8_t>(e.Height & 0xFF));
    dir.push_back(direct ? 0 : static_cast<uint8_t>(std::min(1 << e.Bits, 255)));
    dir.push_back(0);
    PutU16(dir, 1);
    PutU16(dir, static_cast<uint32_t>(e.Bits));
    PutU32(dir, static_cast<uint32_t>(e.Size));
    PutU32(dir, static_cast<uint32_t>(e.Offset));
  }
  // Fills the blank slots, then returns to the end so that whatever the caller writes next follows
  // the icon.
  if (!stream.SetPosition(start + 6) || !stream.WriteBuffer(dir.data(), static_cast<int64_t>(dir.size())) ||
      !stream.SetPosition(end))
    return progress.Fail(zveIO, "write failed");
  if (static_cast<int32_t>(written.size()) < count) return progress.Fail(zveAborted, "the save was stopped");
  return true;
}

void WriteICOImage(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress) {
  if (!bitmap || bitmap->Width() <= 0 || bitmap->Height() <= 0) {
    progress.Fail(zveIO, "no image to write");
    return;
  }
  TZVICOSizeArg sizes[kZVICOMaxImages];
  int32_t bits[kZVICOMaxImages] = {};
  int32_t n = 0;
  // The size list ends at the first width of zero or less, or when the maximum number of images is
  // reached.
  while (n < kZVICOMaxImages && params.ICO_Sizes()[static_cast<size_t>(n)].cx > 0) {
    sizes[n] = {params.ICO_Sizes()[static_cast<size_t>(n)].cx, params.ICO_Sizes()[static_cast<size_t>(n)].cy};
    bits[n] = params.ICO_BitCount()[static_cast<size_t>(n)];
    ++n;
  }
  if (n == 0) {
    // No sizes asked for: the image's own (within 256) at its own depth.
    sizes[0] = {std::min(bitmap->Width(), 256), std::min(bitmap->Height(), 256)};
    bits[0] = bitmap->PixelFormat() == zv1g ? 1 : (bitmap->HasAlphaChannel() ? 32 : 24);
    n = 1;
  }
  WriteICOStream(stream, *bitmap, params, n, bits, sizes, progress);
}

}  // namespace zelvaro

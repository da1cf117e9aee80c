// The PCX and DCX codecs. See pcx.h and docs/pcx.md.
#include "io/codecs/pcx/pcx.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "io/codec.h"
#include "io/codecs/kit/byte_source.h"
#include "io/codecs/kit/image_limits.h"
#include "io/codecs/kit/palette_source.h"
#include "io/codecs/kit/writer.h"
#include "io/detect.h"
#include "io/params.h"
#include "io/stream_header.h"

namespace zelvaro {

namespace {

constexpr int64_t kHeaderSize = 128;
constexpr int64_t kPaletteSize = 768;

// The 16-bit fields are held in 32 bits, so xmax - xmin + 1 cannot wrap: a window from 5 to 4
// gives 0 and is refused by the caller.
struct TPCXHeader {
  uint8_t manufacturer = 0, version = 0, encoding = 0, bpp = 0;
  int32_t xmin = 0, ymin = 0, xmax = 0, ymax = 0;
  int32_t hres = 0, vres = 0;
  std::array<TRGB, 16> palette{};  // b, g, r
  uint8_t planes = 0;
  int32_t bytesPerLine = 0;
};

// The byte stream of the rows: raw, or RLE where a run may go on into the next plane line and
// row. Reads through a buffered source limited to the pixel data; stops at its end: what it did
// not reach is zero.
class TPCXDecoder {
 public:
  TPCXDecoder(TZVByteSource& src, bool rle) : src_(src), rle_(rle) {}
  // Delivers the next n bytes of one plane line. Calls must follow the order of the file, because
  // a run cut off by the end of a line continues in the next call.
  void Fill(uint8_t* out, int64_t n) {
    if (!rle_) {
      if (src_.ReadOrZero(out, n) < n) ended_ = true;
      return;
    }
    int64_t i = 0;
    // First comes what an earlier line left of its run. It may cover this whole line and still
    // leave a rest: 40 bytes left over and n = 16 fill the line and keep 24.
    if (runLeft_ > 0) {
      const int64_t k = std::min<int64_t>(runLeft_, n);
      std::memset(out, runValue_, static_cast<size_t>(k));
      i = k;
      runLeft_ -= static_cast<int32_t>(k);
    }
    while (i < n) {
      // No bytes are buffered and none can be fetched, so the rest of this line is zeroed; later
      // lines end here in the same way.
      if (src_.Available() == 0 && !src_.Refill()) return Ended(out + i, n - i);
      const uint8_t* const first = src_.Data();
      const uint8_t* p = first;
      const uint8_t* const end = first + src_.Available();
      // One token a step: a literal, or a run header and its value. Literals and runs of one
      // (most of a noisy image) take the same branch-free path.
      while (i < n && end - p >= 2) {
        const uint32_t c = p[0];
        const bool run = c >= 192;
        const uint8_t v = run ? p[1] : static_cast<uint8_t>(c);
        // The low six bits are the count, so 0xC5 repeats the next byte five times. 0xC0 gives a
        // count of 0: two bytes are used up and nothing is written.
        const int32_t count = run ? static_cast<int32_t>(c & 63) : 1;
        p += run ? 2 : 1;
        if (count == 1) {
          out[i++] = v;
        } else {
          Run(out, i, n, count, v);
        }
      }
      if (i < n && p < end && *p < 192) out[i++] = *p++;  // a last literal
      // The source has to be told what was used before Get is called below, or Get would return
      // bytes that were already decoded.
      src_.Consume(p - first);
      if (i < n && p < end) {  // the run header split from its value
        const int c = src_.Get();  // reading the value refills the buffer: *p is gone
        const int v = src_.Get();
        // A run header as the last byte of the data has no value to repeat, so the line is
        // completed with zeros.
        if (v < 0) return Ended(out + i, n - i);
        Run(out, i, n, c & 63, static_cast<uint8_t>(v));
      }
    }
  }
  bool ended() const { return ended_; }

 private:
  // Writes what fits of a run of `count` and keeps the rest for the next line.
  void Run(uint8_t* out, int64_t& i, int64_t n, int32_t count, uint8_t v) {
    const int64_t k = std::min<int64_t>(count, n - i);
    // Short runs are written by a plain loop, which spares them the call to memset.
    if (k <= 8) {
      for (int64_t j = 0; j < k; ++j) out[i + j] = v;
    } else {
      std::memset(out + i, v, static_cast<size_t>(k));
    }
    i += k;
    if (k < count) {
      runLeft_ = static_cast<int32_t>(count - k);
      runValue_ = v;
    }
  }
  void Ended(uint8_t* out, int64_t n) {
    std::memset(out, 0, static_cast<size_t>(n));
    ended_ = true;
  }
  TZVByteSource& src_;
  bool rle_;
  // The run carried from one Fill to the next. It belongs to one image, so a decoder must not be
  // reused for another.
  int32_t runLeft_ = 0;
  uint8_t runValue_ = 0;
  bool ended_ = false;
};

bool ParseHeader(const uint8_t* b, TPCXHeader& h) {
  h.manufacturer = b[0];
  h.version = b[1];
  h.encoding = b[2];
  h.bpp = b[3];
  h.xmin = LoadU16LE(b + 4);
  h.ymin = LoadU16LE(b + 6);
  h.xmax = LoadU16LE(b + 8);
  h.ymax = LoadU16LE(b + 10);
  h.hres = LoadU16LE(b + 12);
  h.vres = LoadU16LE(b + 14);
  // The file stores red, green, blue while TRGB starts with blue, hence the reversed offsets.
  for (int i = 0; i < 16; ++i) h.palette[static_cast<size_t>(i)] = TRGB{b[16 + 3 * i + 2], b[16 + 3 * i + 1], b[16 + 3 * i]};
  h.planes = b[65];
  h.bytesPerLine = LoadU16LE(b + 66);
  return true;
}

// The total is raised to at least 1 to avoid a division by zero, and the product is formed in 64
// bits.
inline int32_t Percent(int64_t done, int64_t total) { return static_cast<int32_t>(done * 100 / std::max<int64_t>(total, 1)); }

}  // namespace

bool ReadPCXStream(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, bool paramsOnly, TProgressRec& progress,
                   int64_t dataSize) {
  const int64_t start = stream.Position();
  const int64_t left = stream.Remaining();
  // A positive dataSize bounds the image, as for a DCX page; 0 means that the data runs to the end
  // of the stream. The end matters because the 256-colour palette is located from it.
  const int64_t size = dataSize > 0 ? std::min(dataSize, left) : left;
  if (start < 0 || size < kHeaderSize) return progress.Fail(zveTruncated, "PCX data shorter than its header");
  uint8_t hb[kHeaderSize];
  if (!stream.ReadBuffer(hb, kHeaderSize)) return progress.Fail(zveTruncated, "PCX header incomplete");
  TPCXHeader h;
  ParseHeader(hb, h);
  // The header.
  if (h.manufacturer != 10) return progress.Fail(zveBadSignature, "not a PCX image");
  if (h.bpp > 8) return progress.Fail(zveUnsupported, "PCX with " + std::to_string(h.bpp) + " bits per plane");
  if (h.encoding > 1) return progress.Fail(zveUnsupported, "PCX encoding " + std::to_string(h.encoding));
  // Both corners belong to the window, so 0 to 639 is 640 pixels wide.
  const int32_t w = h.xmax - h.xmin + 1, ht = h.ymax - h.ymin + 1;
  if (w <= 0 || ht <= 0) return progress.Fail(zveCorrupt, "PCX window " + std::to_string(w) + " x " + std::to_string(ht));

  // Size and resolution.
  params.SetWidth(w);
  params.SetHeight(ht);
  params.SetOriginalWidth(w);
  params.SetOriginalHeight(ht);
  params.SetImageCount(1);
  // A resolution field that equals the image size is taken as a size and not as a resolution: 640
  // in hres of a 640-pixel-wide image gives the default dpi.
  if (h.hres == w || h.vres == ht) params.UpdateDpi(dpiResetToDefault);
  else params.UpdateDpi(h.hres, h.vres);
  params.SetPCX_Version(h.version);
  params.SetPCX_Compression(h.encoding == 1 ? ioPCX_RLE : ioPCX_UNCOMPRESSED);

  // 3-4. The 256-colour palette: the last 768 bytes, when the data has room for it after the
  // header (the 0x0C marker before it is not required). Without it, a grey ramp.
  const int32_t totalBits = h.bpp * h.planes;
  const bool wants256 = totalBits == 8 && h.planes == 1;
  const bool has256 = wants256 && size >= kHeaderSize + kPaletteSize + 1;
  std::array<TRGB, 256> pal256{};
  for (int i = 0; i < 256; ++i) pal256[static_cast<size_t>(i)] = TRGB{static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i)};
  if (has256) {
    uint8_t p[kPaletteSize];
    // The palette is read before the pixels, so the position is set back to the end of the header
    // afterwards.
    if (!stream.SetPosition(start + size - kPaletteSize) || !stream.ReadBuffer(p, kPaletteSize))
      return progress.Fail(zveIO, "cannot read the palette");
    for (int i = 0; i < 256; ++i) pal256[static_cast<size_t>(i)] = TRGB{p[3 * i + 2], p[3 * i + 1], p[3 * i]};
    if (!stream.SetPosition(start + kHeaderSize)) return progress.Fail(zveIO, "cannot seek");
  }

  // Parameters.
  params.SetBitsPerSample(h.bpp);
  params.SetSamplesPerPixel(h.planes);
  params.FreeColorMap();
  if (wants256) {
    params.InitColorMap(256, pal256.data());
  } else if (h.bpp == 1 && h.planes == 4) {
    params.SetBitsPerSample(4);
    params.SetSamplesPerPixel(1);
    params.InitColorMap(16, h.palette.data());
  } else if (totalBits < 8 && h.planes != 3) {
    // The map has one entry for each possible index, at most the 16 that the header holds: one
    // plane of 2 bits gives 4 entries.
    params.InitColorMap(std::min(1 << totalBits, 16), h.palette.data());
  }
  // A caller that wants only the parameters may pass a null bitmap; nothing has been allocated up
  // to here.
  if (paramsOnly) return true;
  if (!bitmap) return progress.Fail(zveIO, "no image to read into");
  if (!ZVCheckImageSize(w, ht, progress)) return false;

  // The pixel data: everything after the header, less the 256-colour palette.
  const int64_t dataLen = size - kHeaderSize - (has256 ? kPaletteSize : 0);
  const int64_t bpl = h.bytesPerLine;
  const int64_t rowBytes = bpl * h.planes;
  const int64_t all = ZVCheckedMul(rowBytes, ht);
  if (h.encoding == 0) {
    if (!ZVCheckDeclaredBytes(all, dataLen, progress)) return false;
  } else if (all / 63 > dataLen + (int64_t{1} << 20)) {  // at best 63 bytes a 2-byte run; half of that
    return progress.Fail(zveTooLarge, "RLE data too short for " + std::to_string(w) + " x " + std::to_string(ht));
  }
  // Image and rows. A plane line of the buffer holds what the width needs even when the
  // header's bytes per line are fewer (the rest stays zero).
  const bool bilevel = h.bpp == 1 && h.planes == 1;
  const bool rgb = h.bpp == 8 && (h.planes == 3 || h.planes == 4);
  const bool indexed =
      !bilevel && !rgb && h.planes >= 1 && (h.bpp == 1 || h.bpp == 2 || h.bpp == 4 || h.bpp == 8) && totalBits <= 8;
  if (!bitmap->Allocate(w, ht, bilevel ? zv1g : zv24RGB)) return progress.Fail(zveTooLarge, "cannot allocate the image");
  TZVBitmap* alpha = rgb && h.planes == 4 ? bitmap->AlphaChannel() : nullptr;
  std::array<uint32_t, 256> lut{};
  for (size_t i = 0; i < 256; ++i) {
    // The bytes are laid out in memory order and copied into the word, so the table works on
    // either byte order.
    const uint8_t q[4] = {pal256[i].b, pal256[i].g, pal256[i].r, 0};
    std::memcpy(&lut[i], q, 4);
  }
  const int64_t need = (int64_t{w} * h.bpp + 7) / 8;
  // The decoder fills bpl bytes of a line, but the pixel loops read as many as the width needs.
  // For 10 pixels of 8 bits with bpl = 8, lineLen is 10 and the last two pixels read zeros, not
  // the start of the next plane.
  const int64_t lineLen = std::max(bpl, need);
  std::vector<uint8_t> lines(static_cast<size_t>(lineLen * h.planes + 8), 0);
  if (!stream.SetPosition(start + kHeaderSize)) return progress.Fail(zveIO, "cannot seek");
  // The window ends before the 256-colour palette, so damaged run data cannot decode palette bytes
  // as pixels.
  TZVStreamWindow window(stream, start + kHeaderSize, std::max<int64_t>(dataLen, 0));
  TZVByteSource src(window, 1 << 20);
  TPCXDecoder dec(src, h.encoding == 1);
  if (!bilevel && !rgb && !indexed) progress.Warn(zveUnsupported, "PCX layout " + std::to_string(h.planes) + " planes x " + std::to_string(h.bpp) + " bits");
  for (int32_t y = 0; y < ht; ++y) {
    uint8_t* row = bitmap->Scanline(y);
    if (!row) return progress.Fail(zveIO, "image row unavailable");
    // Planes are decoded one after another as the file stores them. Padding in bpl is decoded too,
    // since skipping it would shift the lines that follow.
    for (int32_t k = 0; k < h.planes; ++k) dec.Fill(lines.data() + k * lineLen, bpl);
    if (bilevel) {
      std::memcpy(row, lines.data(), static_cast<size_t>((w + 7) / 8));
    } else if (rgb) {
      // The planes come as red, green, blue and the image row wants blue first.
      const uint8_t* r = lines.data();
      const uint8_t* g = r + lineLen;
      const uint8_t* b = g + lineLen;
      for (int32_t x = 0; x < w; ++x) {
        row[3 * x] = b[x];
        row[3 * x + 1] = g[x];
        row[3 * x + 2] = r[x];
      }
      if (alpha) std::memcpy(alpha->Scanline(y), b + lineLen, static_cast<size_t>(w));
    } else if (h.bpp == 8 && h.planes == 1) {
      // Four-byte stores of b, g, r and a byte the next pixel overwrites; the last pixel apart.
      const uint8_t* s = lines.data();
      for (int32_t x = 0; x + 1 < w; ++x) std::memcpy(row + 3 * x, &lut[s[x]], 4);
      // A four-byte store for the last pixel would write one byte past the 3 * w bytes of the row.
      const TRGB c = pal256[s[w - 1]];
      row[3 * (w - 1)] = c.b;
      row[3 * (w - 1) + 1] = c.g;
      row[3 * (w - 1) + 2] = c.r;
    } else if (indexed) {
      // Pixel x of plane k gives bits k * bpp .. of the index.
      const int32_t bits = h.bpp, mask = (1 << bits) - 1;
      for (int32_t x = 0; x < w; ++x) {
        const int64_t bit = int64_t{x} * bits;
        // Pixels are packed from the high bits down. With 1 bit per plane, x = 10 lies in byte 1
        // with a shift of 5; a bit set there in plane 2 adds 4 to the index.
        const int32_t shift = 8 - bits - static_cast<int32_t>(bit & 7);
        int32_t idx = 0;
        for (int32_t k = 0; k < h.planes; ++k) idx |= ((lines[static_cast<size_t>(k * lineLen + (bit >> 3))] >> shift) & mask) << (k * bits);
        // Eight bits spread over several planes have no palette in the file and use the grey ramp.
        // With 5 to 7 bits an index can exceed the 16 header colours and then gives black.
        const TRGB c = totalBits == 8 ? pal256[static_cast<size_t>(idx)] : idx < 16 ? h.palette[static_cast<size_t>(idx)] : TRGB{0, 0, 0};
        row[3 * x] = c.b;
        row[3 * x + 1] = c.g;
        row[3 * x + 2] = c.r;
      }
    }
    DoProgress(progress, Percent(y + 1, ht));
    if (progress.Aborted()) return false;
  }
  // A truncated image still counts as read, with a warning, so the caller keeps the rows that were
  // decoded.
  if (dec.ended()) progress.Warn(zveTruncated, "the PCX data ends before the image does; the rest is black");
  return true;
}

// ---- Writing ------------------------------------------------------------------------------------

int64_t EncodePCXLine(const uint8_t* line, int64_t n, uint8_t* out) {
  // The output buffer must hold 2 * n bytes, the worst case, reached when isolated bytes of 192 or
  // more each need a count. The return value is the length used.
  int64_t o = 0;
  for (int64_t i = 0; i < n;) {
    const uint8_t v = line[i];
    int64_t run = 1;
    while (run < 63 && i + run < n && line[i + run] == v) ++run;
    // A single byte below 192 stands for itself. From 192 up it would be read as a count, so a
    // lone 200 is written as 0xC1 0xC8, while five sevens become 0xC5 0x07.
    if (run > 1 || v >= 192) out[o++] = static_cast<uint8_t>(192 | run);
    out[o++] = v;
    i += run;
  }
  return o;
}

bool WritePCXStream(TZVStream& stream, TZVBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
  if (bitmap.IsEmpty()) return progress.Fail(zveCorrupt, "empty image");
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  // The header stores the last coordinate in 16 bits, and 65536 - 1 is the largest that fits.
  if (w > 65536 || h > 65536) return progress.Fail(zveTooLarge, "PCX holds at most 65536 pixels a side");
  int32_t spp = params.SamplesPerPixel();
  // A fourth sample is dropped, so an image with 4 samples of 8 bits is written as 24-bit colour.
  if (spp >= 4) spp = 3;
  const int32_t total = params.BitsPerSample() * spp;
  int32_t bits, planes;
  switch (total) {
    case 1: bits = 1; planes = 1; break;
    case 4: bits = 4; planes = 1; break;
    case 8: bits = 8; planes = 1; break;
    case 24: bits = 8; planes = 3; break;
    default: return progress.Fail(zveUnsupported, "PCX cannot hold " + std::to_string(total) + " bits a pixel");
  }
  const bool rle = params.PCX_Compression() == ioPCX_RLE;
  int64_t bpl = total == 1 ? (int64_t{w} + 7) / 8 : total == 4 ? (int64_t{w} + 1) / 2 : int64_t{w};
  // Lines have an even length: 5 pixels of 4 bits take 3 bytes and are stored in 4. The limit is
  // tested after this step because the rounded value goes into a 16-bit header field.
  bpl += bpl & 1;  // even
  if (bpl > 65535) return progress.Fail(zveTooLarge, "PCX line too long");

  // Sources: the two-colour reduction, palette indices, or a zv24RGB copy.
  TZVBilevel bilevel;
  TZVPaletteSource palette;
  std::unique_ptr<TZVBitmap> copy;
  TZVBitmap* src = &bitmap;
  std::array<TRGB, 16> headerPalette{};
  if (total == 1) {
    if (!ZVMakeBilevel(bitmap, bilevel)) return progress.Fail(zveTooLarge, "cannot allocate the 1-bit copy");
    src = bilevel.image;
    headerPalette[0] = bilevel.colour0;
    headerPalette[1] = bilevel.colour1;
  } else if (total == 4 || total == 8) {
    if (!palette.Init(bitmap, total == 4 ? 16 : 256)) return progress.Fail(zveTooLarge, "cannot allocate the copy");
    // Init was asked for 16 colours here and returns exactly that many entries, so the copy stays
    // in range. For 8 bits the header palette stays black, and the colours follow the pixels.
    if (total == 4) std::copy_n(palette.Palette().begin(), 16, headerPalette.begin());
  } else if (bitmap.PixelFormat() != zv24RGB) {
    copy = std::make_unique<TZVBitmap>();
    if (!copy->Allocate(w, h, zv24RGB)) return progress.Fail(zveTooLarge, "cannot allocate the copy");
    copy->CopyAndConvertFormat(bitmap);
    src = copy.get();
  }

  uint8_t hb[kHeaderSize] = {};
  hb[0] = 10;
  hb[1] = static_cast<uint8_t>(std::clamp(params.PCX_Version(), 0, 255));
  hb[2] = rle ? 1 : 0;
  hb[3] = static_cast<uint8_t>(bits);
  // The window starts at 0, 0 because the buffer is zeroed, so the far corner is the size less
  // one.
  StoreU16LE(hb + 8, static_cast<uint16_t>(w - 1));
  StoreU16LE(hb + 10, static_cast<uint16_t>(h - 1));
  StoreU16LE(hb + 12, static_cast<uint16_t>(std::clamp(params.DpiX(), 0, 65535)));
  StoreU16LE(hb + 14, static_cast<uint16_t>(std::clamp(params.DpiY(), 0, 65535)));
  for (int i = 0; i < 16; ++i) {
    hb[16 + 3 * i] = headerPalette[static_cast<size_t>(i)].r;
    hb[16 + 3 * i + 1] = headerPalette[static_cast<size_t>(i)].g;
    hb[16 + 3 * i + 2] = headerPalette[static_cast<size_t>(i)].b;
  }
  hb[65] = static_cast<uint8_t>(planes);
  StoreU16LE(hb + 66, static_cast<uint16_t>(bpl));
  StoreU16LE(hb + 68, total == 24 ? 0 : 1);
  // The writer has no buffer of its own; rows are collected in block. Its failure flag lets the
  // code below write on and test once at the end.
  TZVWriter out(stream);
  out.Bytes(hb, kHeaderSize);

  std::vector<uint8_t> lines(static_cast<size_t>(bpl * planes), 0);
  std::vector<uint8_t> idx(total == 4 || total == 8 ? static_cast<size_t>(w) : 0);
  std::vector<uint8_t> packed(rle ? static_cast<size_t>(2 * bpl) : 0);
  std::vector<uint8_t> block;
  block.reserve(1 << 20);
  for (int32_t y = 0; y < h && out.Ok(); ++y) {
    // The 4-bit branch adds its pixels with |=, so bits of the previous row must be gone. The
    // clearing also keeps the padding byte at 0.
    std::fill(lines.begin(), lines.end(), 0);
    if (total == 4 || total == 8) {
      palette.Row(y, idx.data());
      if (total == 8) {
        std::memcpy(lines.data(), idx.data(), idx.size());
      } else {
        // Even pixels take the high half of a byte and odd ones the low half: indices 3 and 10
        // become 0x3A.
        for (int32_t x = 0; x < w; ++x) lines[static_cast<size_t>(x >> 1)] |= static_cast<uint8_t>((idx[static_cast<size_t>(x)] & 15) << ((x & 1) ? 0 : 4));
      }
    } else {
      const uint8_t* s = src->Scanline(y);
      if (!s) return progress.Fail(zveIO, "image row unavailable");
      if (total == 1) {
        std::memcpy(lines.data(), s, static_cast<size_t>((w + 7) / 8));
        // The source may hold anything in the bits past the width. For w % 8 = 3 the mask is 0xE0,
        // which keeps the three used bits of the last byte.
        if (w % 8) lines[static_cast<size_t>((w + 7) / 8 - 1)] &= static_cast<uint8_t>(0xFF << (8 - w % 8));
      } else {
        uint8_t* r = lines.data();
        uint8_t* g = r + bpl;
        uint8_t* b = g + bpl;
        for (int32_t x = 0; x < w; ++x) {
          b[x] = s[3 * x];
          g[x] = s[3 * x + 1];
          r[x] = s[3 * x + 2];
        }
      }
    }
    for (int32_t k = 0; k < planes; ++k) {
      const uint8_t* line = lines.data() + k * bpl;
      if (rle) {
        // Each plane line is encoded separately, so no run crosses a line in written files,
        // although the decoder accepts such runs.
        const int64_t n = EncodePCXLine(line, bpl, packed.data());
        block.insert(block.end(), packed.begin(), packed.begin() + n);
      } else {
        block.insert(block.end(), line, line + bpl);
      }
    }
    // Encoded rows go out in blocks of about 1 MiB; the test for the last row writes whatever is
    // left.
    if (block.size() >= (1 << 20) || y + 1 == h) {
      out.Bytes(block.data(), static_cast<int64_t>(block.size()));
      block.clear();
    }
    DoProgress(progress, Percent(y + 1, h));
  }
  if (total == 8) {
    // The marker and the palette follow uncompressed and must be the last 769 bytes, because the
    // reader finds the palette by its distance from the end.
    out.U8(0x0C);
    uint8_t p[kPaletteSize];
    for (int i = 0; i < 256; ++i) {
      const TRGB c = palette.Palette()[static_cast<size_t>(i)];
      p[3 * i] = c.r;
      p[3 * i + 1] = c.g;
      p[3 * i + 2] = c.b;
    }
    out.Bytes(p, kPaletteSize);
  }
  if (!out.Ok()) return progress.Fail(zveIO, "write failed");
  return !progress.Aborted();
}

// ---- DCX ----------------------------------------------------------------------------------------

bool ReadDCXTable(TZVStream& stream, std::vector<int64_t>& offsets) {
  offsets.clear();
  const int64_t start = stream.Position();
  const int64_t size = stream.Size();
  // On each return from here on the stream is put back to where it was, so callers can seek or
  // retry from the same place.
  if (start < 0 || !IsDCXStream(stream)) {
    stream.SetPosition(start);
    return false;
  }
  stream.SetPosition(start + 4);
  for (int32_t i = 0; i < kZVDCXMaxPages + 1; ++i) {
    uint32_t v = 0;
    // A table that runs into the end of the stream is treated like one closed by a 0 entry. A 0 in
    // the first place gives an empty list and still returns true.
    if (!stream.ReadU32LE(v) || v == 0) break;
    // One offset at or past the end rejects the whole table; PageSize relies on this for sizes
    // above 0.
    if (int64_t{v} >= size) {
      offsets.clear();
      stream.SetPosition(start);
      return false;
    }
    offsets.push_back(v);
  }
  stream.SetPosition(start);
  return true;
}

int32_t DCXPageCount(TZVStream& stream) {
  std::vector<int64_t> offsets;
  return ReadDCXTable(stream, offsets) ? static_cast<int32_t>(offsets.size()) : 0;
}

namespace {

// The size of page i: up to the nearest greater page offset, at most up to the end.
int64_t PageSize(const std::vector<int64_t>& offsets, size_t i, int64_t streamSize) {
  int64_t end = streamSize;
  // The pages need not be stored in table order. With offsets 4100, 9000 and 6000, page 0 ends at
  // 6000 and is 1900 bytes long.
  for (int64_t o : offsets)
    if (o > offsets[i] && o < end) end = o;
  return end - offsets[i];
}

}  // namespace

bool ReadDCXStream(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, bool paramsOnly, TProgressRec& progress) {
  std::vector<int64_t> offsets;
  if (!ReadDCXTable(stream, offsets)) return progress.Fail(zveBadSignature, "not a DCX file");
  if (offsets.empty()) return progress.Fail(zveCorrupt, "DCX without pages");
  const int32_t count = static_cast<int32_t>(offsets.size());
  const int32_t index = std::clamp(params.ImageIndex(), 0, count - 1);
  params.SetImageIndex(index);
  const int64_t size = stream.Size();
  // The page's own size is passed on because its palette lies at the end of the page, not at the
  // end of the file.
  const int64_t pageSize = PageSize(offsets, static_cast<size_t>(index), size);
  if (!stream.SetPosition(offsets[static_cast<size_t>(index)])) return progress.Fail(zveIO, "cannot seek to the page");
  const bool ok = ReadPCXStream(stream, bitmap, params, paramsOnly, progress, pageSize);
  // ReadPCXStream has set the image count to 1, so the values of the whole file are put back, also
  // after a failure.
  params.SetImageCount(count);
  params.SetImageIndex(index);
  return ok;
}

bool WriteDCXStream(TZVStream& stream, TZVBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
  const int64_t start = stream.Position();
  if (start < 0) return progress.Fail(zveIO, "stream position");
  const int64_t size = stream.Size();
  std::vector<int64_t> offsets;
  // An empty rest of the stream starts a new file; existing content must be a DCX, to which the
  // page is added.
  if (size > start && !ReadDCXTable(stream, offsets)) return progress.Fail(zveBadSignature, "the stream holds no DCX");
  if (static_cast<int32_t>(offsets.size()) + 1 > kZVDCXMaxPages)
    return progress.Fail(zveTooLarge, "a DCX holds at most 1023 pages");
  // The existing pages.
  std::vector<std::vector<uint8_t>> pages;
  // Pages are copied into memory as they are, without decoding, since the stream is cut off and
  // rewritten below.
  for (size_t i = 0; i < offsets.size(); ++i) {
    std::vector<uint8_t> page(static_cast<size_t>(PageSize(offsets, i, size)));
    if (!stream.SetPosition(offsets[i]) || !stream.ReadBuffer(page.data(), static_cast<int64_t>(page.size())))
      return progress.Fail(zveIO, "cannot read page " + std::to_string(i));
    pages.push_back(std::move(page));
  }
  // The new page.
  TZVMemoryStream fresh;
  if (!WritePCXStream(fresh, bitmap, params, progress)) return false;
  // The page goes in before the one at ImageIndex; an index equal to or above the page count
  // appends it.
  const size_t at = static_cast<size_t>(std::clamp<int64_t>(params.ImageIndex(), 0, static_cast<int64_t>(pages.size())));
  pages.insert(pages.begin() + static_cast<std::ptrdiff_t>(at), fresh.TakeData());
  // Magic, table (pages + a 0), pages in order.
  TZVMemoryStream result;
  TZVWriter out(result);
  out.U32LE(kZVDCXMagic);
  // Offsets count from the beginning of the stream, hence start. With start 0 and two pages, the
  // magic and three table entries take 16 bytes, so the first page is at 16.
  int64_t pos = start + 4 + 4 * static_cast<int64_t>(pages.size() + 1);
  for (const auto& p : pages) {
    if (pos > int64_t{UINT32_MAX}) return progress.Fail(zveTooLarge, "DCX larger than 4 GiB");
    out.U32LE(static_cast<uint32_t>(pos));
    pos += static_cast<int64_t>(p.size());
  }
  out.U32LE(0);
  for (const auto& p : pages) out.Bytes(p.data(), static_cast<int64_t>(p.size()));
  // Replace the stream's content from the start.
  if (!stream.SetPosition(start)) return progress.Fail(zveIO, "cannot seek");
  // Up to here the stream's content is unchanged, so an earlier failure leaves the old file
  // intact. Cutting it at start removes old bytes that could remain behind the new data.
  if (size > start) stream.SetSize(start);
  TZVWriter dst(stream);
  dst.Bytes(result.Memory(), result.Size());
  if (!dst.Ok() || !out.Ok()) return progress.Fail(zveIO, "write failed");
  params.SetImageCount(static_cast<int32_t>(pages.size()));
  return !progress.Aborted();
}

// ---- Reader contract ----------------------------------------------------------------------------

namespace {

void ReadPCXImage(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress, bool paramsOnly) {
  // A text header "PCX" of 4 bytes (other than the "PCX2" stream header the controller takes off)
  // is skipped; the data then runs to the end of the stream.
  const int64_t pos = stream.Position();
  uint8_t tag[3] = {};
  // Image data starts with the byte 10, so the letter P cannot be mistaken for a PCX header. If
  // the tag is absent, the position returns to where it was.
  if (stream.ReadBuffer(tag, 3) && tag[0] == 'P' && tag[1] == 'C' && tag[2] == 'X') {
    stream.SetPosition(pos + 4);
  } else {
    stream.SetPosition(pos);
  }
  ReadPCXStream(stream, bitmap, params, paramsOnly, progress, 0);
}

void WritePCXImage(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress) {
  if (!bitmap) {
    progress.Fail(zveCorrupt, "no image");
    return;
  }
  WritePCXStream(stream, *bitmap, params, progress);
}

void ReadDCXImage(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress, bool paramsOnly) {
  ReadDCXStream(stream, bitmap, params, paramsOnly, progress);
}

void WriteDCXImage(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress) {
  if (!bitmap) {
    progress.Fail(zveCorrupt, "no image");
    return;
  }
  WriteDCXStream(stream, *bitmap, params, progress);
}

}  // namespace

void InstallPCXCodec() {
  TZVCodec codec;
  codec.FileType = ftPCX;
  codec.FullName = "PaintBrush";
  codec.Extensions = "PCX";
  codec.Test = IsPCXStream;
  // The content test gets 16 bytes, which reach to the end of the resolution fields.
  codec.TestBudget = 16;
  codec.Read = ReadPCXImage;
  codec.Write = WritePCXImage;
  codec.StreamTag = "PCX2";
  ZVRegisterCodec(codec);
}

void InstallDCXCodec() {
  TZVCodec codec;
  codec.FileType = ftDCX;
  codec.FullName = "Multipage PCX";
  codec.Extensions = "DCX";
  codec.Test = IsDCXStream;
  // Room for the magic and 1024 table entries of four bytes, 4100 bytes in all.
  codec.TestBudget = 4 + 4 * 1024;
  codec.Read = ReadDCXImage;
  codec.Write = WriteDCXImage;
  // A stream without a valid DCX table counts as 0 pages.
  codec.Count = [](TZVStream& s) { return DCXPageCount(s); };
  ZVRegisterCodec(codec);
}

}  // namespace zelvaro

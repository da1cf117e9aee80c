// The ICO and CUR reader. See ico.h and docs/ico.md.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "core/exception.h"
#include "image/bitmap.h"
#include "io/codecs/bmp/bmp.h"
#include "io/codecs/ico/ico.h"
#include "io/codecs/kit/image_limits.h"
#include "io/codecs/png/png_codec.h"
#include "io/params.h"
#include "io/stream_header.h"

namespace zelvaro {

namespace {

// Decodes one page of an icon or cursor into a bitmap, its alpha channel and the parameters.
// ReadIconStream checks the header, loads the directory into TICOEntry records and hands the
// chosen one to ReadEntry, which gives PNG data to the PNG codec and decodes a bitmap entry
// itself. A resource has no directory, so it passes an entry that is empty but for its offset. For
// bitmap entries the parameters are complete before any pixel is read. Failures are recorded in
// the progress record, except an unsupported native format, which is thrown and caught in
// ReadICOImage.
struct TICOEntry {
  uint8_t Width = 0, Height = 0, Colors = 0, Reserved = 0;
  uint16_t Planes = 0, BitCount = 0;  // cursors: the hot spot
  uint32_t Size = 0, Offset = 0;
};

constexpr uint8_t kPNGSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// Bits needed for a colour count: the position of its single bit for a power of two, else the
// number of its bits (2 -> 1, 16 -> 4, 255 -> 8).
int32_t BitsForColors(uint32_t c) {
  if (c == 0) return 0;
  // Finds the smallest n with 2^n >= c: 16 stops at 4, 17 goes on to 5. A count of 1 gives 0,
  // which ReadEntry treats as no bit count.
  int32_t bits = 0;
  while ((uint32_t{1} << bits) < c && bits < 31) ++bits;
  return bits;
}

// Pixels are packed from the high bit down: x = 10 reads byte 1 shifted right by 5.
bool Bit(const uint8_t* row, int64_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

// Unpacks a palette index, the leftmost pixel in the highest bits: for z = 2, x = 5 takes byte 1
// shifted right by 4; for z = 4, x = 3 takes the low half of byte 1. The result stays below 2^z,
// so it can index the palette directly.
int32_t Index(const uint8_t* row, int64_t x, int32_t z) {
  switch (z) {
    case 8: return row[x];
    case 4: return (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
    case 2: return (row[x >> 2] >> (6 - 2 * (x & 3))) & 3;
    default: return Bit(row, x);
  }
}

// Reads the entry `e` (entry `index` of `n`) whose data lies at p0 + its offset.
bool ReadEntry(TZVStream& s, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress, bool paramsOnly,
               bool cursor, int64_t p0, int64_t size, const TICOEntry& e, int32_t n, int32_t index, bool resource) {
  // Offsets count from p0, not from the start of the stream, so an icon embedded in a larger
  // stream still resolves. The sum is 64-bit because a large 32-bit offset could wrap.
  const int64_t start = p0 + int64_t{e.Offset};
  if (start + 40 > size) return progress.Fail(zveCorrupt, "image data offset past the end of the file");
  if (!s.SetPosition(start)) return progress.Fail(zveIO, "cannot seek to the image data");
  uint8_t h[40];
  if (!s.ReadBuffer(h, 40)) return progress.Fail(zveTruncated, "the image header ends early");

  if (std::memcmp(h, kPNGSignature, 8) == 0) {
    // The window runs to the end of the stream; the size in the directory entry is not consulted.
    TZVStreamWindow window(s, start, size - start);
    ReadPNGStream(window, bitmap, params, progress, paramsOnly);
    // Set after the PNG reader has run, so that count and index describe the icon's directory
    // whatever that reader stored.
    params.SetImageCount(n);
    params.SetImageIndex(index);
    params.SetICO_Format(zvifPNG);
    return !progress.Aborted();
  }

  // A bitmap information header.
  const uint32_t headerSize = LoadU32LE(h);
  // Longer headers are accepted, but only the first 40 bytes are interpreted; the palette is
  // looked for after the full declared length.
  if (headerSize < 40 || headerSize > 1024)
    return progress.Fail(zveUnsupported, "icon bitmap header of " + std::to_string(headerSize) + " bytes");
  params.SetICO_Format(zvifICO);
  const int32_t hw = static_cast<int32_t>(LoadU32LE(h + 4));
  const int32_t hhRaw = static_cast<int32_t>(LoadU32LE(h + 8));
  const uint16_t headerBits = LoadU16LE(h + 14);
  const uint32_t compression = LoadU32LE(h + 16);
  const int32_t xppm = static_cast<int32_t>(LoadU32LE(h + 24));
  const int32_t yppm = static_cast<int32_t>(LoadU32LE(h + 28));
  const uint32_t colorsUsed = LoadU32LE(h + 32);
  // A negative height, which marks top-down rows in other bitmaps, is refused here: the row loops
  // below assume bottom-up storage.
  if (hw <= 0 || hhRaw <= 0) return progress.Fail(zveCorrupt, "icon bitmap without a positive width and height");
  if (compression != 0 && compression != 3)
    return progress.Fail(zveUnsupported, "compressed icon bitmap (" + std::to_string(compression) + ")");
  // Pixels per metre to dots per inch: 3780 * 2.54 / 100 is about 96. Unless both are positive,
  // the parameters keep the resolution they had.
  if (xppm > 0 && yppm > 0) params.UpdateDpi(xppm * 2.54 / 100, yppm * 2.54 / 100);

  int32_t z = 0;
  // A cursor's directory entry holds the hot spot where an icon's holds the bit count, so only the
  // header and the colour count can serve. An icon with 0 in the header and the directory but 16
  // colours gets 4 bits.
  if (cursor) z = headerBits ? headerBits : BitsForColors(e.Colors);
  else z = headerBits ? headerBits : (e.BitCount ? e.BitCount : BitsForColors(e.Colors));
  if (z == 0) return progress.Fail(zveCorrupt, "icon bitmap without a bit count");
  if (z > 32) return progress.Fail(zveUnsupported, "icon bitmap of " + std::to_string(z) + " bits");
  if (cursor) {
    params.SetSamplesPerPixel(1);
    params.SetBitsPerSample(z);
  } else if (z > 8) {
    // Describes the decoded form, not the stored one: a 16-bit entry is reported as three samples
    // of 8 bits.
    params.SetBitsPerSample(8);
    params.SetSamplesPerPixel(z == 32 ? 4 : 3);
  } else {
    params.SetBitsPerSample(z);
    params.SetSamplesPerPixel(1);
  }

  // Size: the directory's bytes unless the header tells more (0 = 256 and sizes beyond 255 live
  // in the header only); the header's size decides where it and the directory disagree, as the
  // rows are laid out by it.
  const int32_t hh = hhRaw / 2 > 0 ? hhRaw / 2 : hhRaw;
  // The header's height counts the colour rows and the mask rows together, so 64 there means an
  // image of 32 rows.
  int32_t w = e.Width, ht = e.Height;
  // Taken together these cases let the header win any disagreement: an entry of 16 x 16 over a
  // header of 32 x 64 loads as 32 x 32. A resource's empty entry arrives here with zeros and also
  // takes the header's size.
  if ((w != hw && hw > 255) || (ht != hh && hh > 255) || w == 0 || ht == 0 || (w != hw && hw < 2048 && hh < 2048) ||
      (ht != hh && hw < 2048 && hh < 2048)) {
    w = hw;
    ht = hh;
  }
  if (!ZVCheckImageSize(w, ht, progress)) return false;

  // Palette: the colours used (when fewer than 2^z) or 2^z entries; a 256-entry table, zeroed.
  std::array<TRGB, 256> pal{};
  int64_t pos = start + int64_t{headerSize};
  if (z <= 8) {
    const int32_t full = 1 << z;
    // With z = 4 and 10 colours used, 40 bytes are read and entries 10 to 15 stay black. A count
    // of 0 or one above 16 means all 16. The pixel position moves by what is stored, not by the
    // full table.
    const int32_t stored = (colorsUsed > 0 && colorsUsed < static_cast<uint32_t>(full)) ? static_cast<int32_t>(colorsUsed) : full;
    uint8_t raw[256 * 4] = {};
    if (!s.SetPosition(pos)) return progress.Fail(zveIO, "cannot seek to the palette");
    const int64_t got = s.Read(raw, int64_t{stored} * 4);
    // A short palette is a failure, while short pixel data further down only warns.
    if (got < int64_t{stored} * 4) return progress.Fail(zveTruncated, "the palette ends early");
    for (int32_t i = 0; i < stored; ++i) pal[static_cast<size_t>(i)] = {raw[4 * i], raw[4 * i + 1], raw[4 * i + 2]};
    pos += int64_t{stored} * 4;
    params.InitColorMap(full, nullptr);
    for (int32_t i = 0; i < full; ++i) {
      const TRGB c = pal[static_cast<size_t>(i)];
      uint8_t* m = reinterpret_cast<uint8_t*>(params.ColorMap() + i);
      m[0] = c.r;  // the colour map holds red, green, blue
      m[1] = c.g;
      m[2] = c.b;
    }
  } else {
    // Drops any colour map left in the parameters by an earlier read.
    params.FreeColorMap();
  }
  // Without a directory, nothing else fills these lists, so the decoded entry supplies their first
  // element.
  if (resource && !cursor) {
    params.ICO_Sizes().fill(TZVICOSize{});
    params.ICO_Sizes()[0] = {w, ht};
    params.ICO_BitCount().fill(0);
    params.ICO_BitCount()[0] = z;
  }
  params.SetWidth(w);
  params.SetHeight(ht);
  params.SetOriginalWidth(w);
  params.SetOriginalHeight(ht);
  // Nothing below sets a parameter, so a parameters-only call may stop here, even with a null
  // bitmap.
  if (paramsOnly) return true;
  if (!bitmap) return progress.Fail(zveIO, "no image to read into");

  const bool nativeFormat = !cursor && params.NativePixelFormat();
  // 1 bit is zv1g for a black and white palette; other two-colour palettes show their colours.
  const TRGB black{0, 0, 0}, white{255, 255, 255};
  const bool greyPalette = z == 1 && ((pal[0] == black && pal[1] == white) || (pal[0] == white && pal[1] == black));
  // A red and white 1-bit icon gets zd = 0 and is expanded to 24-bit colour, since zv1g could not
  // show its red.
  const int32_t zd = (z == 1 && !greyPalette) ? 0 : z;  // 0: 1-bit indices decoded as colours
  TZVPixelFormat format = zv24RGB;
  if (zd == 1) {
    format = zv1g;
  } else if (nativeFormat) {
    if (z == 4 || z == 8) format = zv8p;
    else if (z != 1 && z != 24 && z != 32) throw EZVException(std::string("Unsupported pixel format"));
  }

  // Rows are padded to 32 bits: 17 pixels of 4 bits are 68 bits, so 3 words or 12 bytes; their
  // mask row takes 4 bytes.
  const int64_t colorStride = ((int64_t{w} * z + 31) / 32) * 4;
  const int64_t maskStride = ((int64_t{w} + 31) / 32) * 4;
  const int64_t colorBytes = ZVCheckedMul(colorStride, ht);
  const int64_t maskBytes = ZVCheckedMul(maskStride, ht);
  if (colorBytes < 0 || maskBytes < 0) return progress.Fail(zveTooLarge, "icon bitmap too large");
  const int64_t remaining = std::max<int64_t>(size - pos, 0);
  // Only the colour rows are measured against the bytes left, because a missing mask is tolerated.
  // This must come before the buffer is allocated.
  if (!ZVCheckDeclaredBytes(colorBytes, remaining, progress)) return false;
  const int64_t total = colorBytes + maskBytes;
  std::vector<uint8_t> data(static_cast<size_t>(total), 0);  // missing bytes: black and opaque
  if (!s.SetPosition(pos)) return progress.Fail(zveIO, "cannot seek to the pixels");
  const int64_t got = std::max<int64_t>(s.Read(data.data(), std::min(total, remaining)), 0);
  const bool haveMask = got >= total;
  // Ending exactly after the colour rows is accepted silently as an entry without a mask. At 32 x
  // 32 and 32 bits that is 4096 bytes; 4200 of the full 4224 would warn.
  if (got < colorBytes || (got > colorBytes && got < total))
    progress.Warn(zveTruncated, std::to_string(got) + " of " + std::to_string(total) + " bytes of image data");

  if (!bitmap->Allocate(w, ht, format, 0.0)) return progress.Fail(zveTooLarge, "cannot allocate the image");
  if (format == zv8p) {
    for (int32_t i = 0; i < (1 << z); ++i) bitmap->SetPalette(i, pal[static_cast<size_t>(i)]);
  }
  const TRGB bg = cursor ? params.CUR_Background() : params.ICO_Background();
  const bool whiteBg = bg == CreateRGB(255, 255, 255);
  // A 1-bit palette of white then black stores its pixels inverted.
  const auto luma = [](TRGB c) { return int32_t{c.r} * 299 + int32_t{c.g} * 587 + int32_t{c.b} * 114; };
  const bool invert1 = zd == 1 && luma(pal[0]) > luma(pal[1]);

  // One byte per pixel, top row first, 255 for opaque; the AND mask's bits have the opposite
  // sense.
  std::vector<uint8_t> mask(static_cast<size_t>(int64_t{w} * ht), 255);
  bool allAlphaZero = true;
  for (int32_t y = 0; y < ht; ++y) {
    // Storage is bottom-up, so row 0 of the image comes from the last stored row; the mask rows
    // follow the colour rows in the same order.
    const uint8_t* src = data.data() + colorStride * (ht - 1 - y);
    const uint8_t* andRow = data.data() + colorBytes + maskStride * (ht - 1 - y);
    uint8_t* m = mask.data() + int64_t{w} * y;
    uint8_t* dst = static_cast<uint8_t*>(bitmap->Scanline(y));
    if (zd == 1) {
      const int64_t bytes = (int64_t{w} + 7) / 8;
      for (int64_t i = 0; i < bytes; ++i) dst[i] = invert1 ? static_cast<uint8_t>(~src[i]) : src[i];
      for (int32_t x = 0; x < w; ++x) {
        if (!Bit(andRow, x)) continue;
        m[x] = 0;
        const bool colourBit = Bit(dst, x);
        // A masked pixel combines with the background by exclusive or: on white, a stored black
        // shows white and a stored white shows black. Any other background is treated as black and
        // leaves the bit alone.
        const bool out = whiteBg ? !colourBit : colourBit;
        const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
        if (out) dst[x >> 3] |= bit;
        else dst[x >> 3] &= static_cast<uint8_t>(~bit);
      }
    } else if (z <= 8) {
      for (int32_t x = 0; x < w; ++x) {
        const int32_t idx = Index(src, x, z);
        const bool clear = Bit(andRow, x);
        if (clear) m[x] = 0;
        if (format == zv8p) {
          dst[x] = static_cast<uint8_t>(idx);
        } else {
          // Expanded pixels take the background colour where the mask is set. In zv8p the index is
          // kept, and only the alpha channel tells that the pixel is transparent.
          const TRGB c = clear ? bg : pal[static_cast<size_t>(idx)];
          dst[3 * x] = c.b;
          dst[3 * x + 1] = c.g;
          dst[3 * x + 2] = c.r;
        }
      }
    } else if (z == 16) {
      for (int32_t x = 0; x < w; ++x) {
        const uint16_t v = LoadU16LE(src + 2 * x);
        // Widens 5 bits to 8 by repeating the top ones, so 31 becomes 255 and 16 becomes 132; a
        // plain shift would stop at 248. The top bit of the word is ignored.
        const auto five = [](uint32_t c) { return static_cast<uint8_t>((c << 3) | (c >> 2)); };
        dst[3 * x] = five(v & 31);
        dst[3 * x + 1] = five((v >> 5) & 31);
        dst[3 * x + 2] = five((v >> 10) & 31);
        if (Bit(andRow, x)) m[x] = 0;
      }
    } else if (z == 24) {
      std::memcpy(dst, src, static_cast<size_t>(3 * int64_t{w}));
      for (int32_t x = 0; x < w; ++x)
        if (Bit(andRow, x)) m[x] = 0;
    } else if (z == 32) {
      for (int32_t x = 0; x < w; ++x) {
        dst[3 * x] = src[4 * x];
        dst[3 * x + 1] = src[4 * x + 1];
        dst[3 * x + 2] = src[4 * x + 2];
        // The fourth byte is taken as alpha and the AND mask is left aside, unless every alpha
        // turns out to be zero.
        m[x] = src[4 * x + 3];
        if (m[x] != 0) allAlphaZero = false;
      }
    }
    // Other bit counts: the image stays black.
  }
  // Taking an all-zero alpha literally would make the whole image invisible.
  if (z == 32 && allAlphaZero) {
    // No alpha in the colour data: the AND mask tells (opaque where it is missing).
    (void)haveMask;
    for (int32_t y = 0; y < ht; ++y) {
      const uint8_t* andRow = data.data() + colorBytes + maskStride * (ht - 1 - y);
      uint8_t* m = mask.data() + int64_t{w} * y;
      for (int32_t x = 0; x < w; ++x) m[x] = Bit(andRow, x) ? 0 : 255;
    }
  }
  const bool opaque = std::all_of(mask.begin(), mask.end(), [](uint8_t v) { return v == 255; });
  if (!opaque || cursor) {
    TZVBitmap* a = bitmap->AlphaChannel();
    for (int32_t y = 0; y < ht; ++y) {
      uint8_t* d = static_cast<uint8_t*>(a->Scanline(y));
      if (d) std::memcpy(d, mask.data() + int64_t{w} * y, static_cast<size_t>(w));
    }
    // Full can be true only for a cursor, as an opaque icon does not enter this block.
    a->SetFull(opaque);
  }
  return true;
}

bool ReadIconStream(TZVStream& s, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress, bool paramsOnly,
                    bool cursor) {
  const int64_t p0 = s.Position();
  const int64_t size = s.Size();
  if (p0 < 0 || size < 0) return progress.Fail(zveIO, "the stream has no size");
  if (params.IsResource()) {
    // A single image without header and directory; a cursor's starts with its hot spot.
    TICOEntry e;
    if (cursor) {
      uint16_t x = 0, y = 0;
      if (!s.ReadU16LE(x) || !s.ReadU16LE(y)) return progress.Fail(zveTruncated, "no hot spot");
      params.SetCUR_XHotSpot(x);
      params.SetCUR_YHotSpot(y);
      // Makes ReadEntry start after the two hot spot words. The entry's other fields stay zero, so
      // size and bit count must come from the bitmap header.
      e.Offset = 4;
    }
    params.SetImageIndex(0);
    params.SetImageCount(1);
    return ReadEntry(s, bitmap, params, progress, paramsOnly, cursor, p0, size, e, 1, 0, true);
  }
  uint8_t head[6];
  if (p0 < 0 || size < 0 || !s.ReadBuffer(head, 6)) return progress.Fail(zveTruncated, "no icon header");
  if (!cursor && LoadU16LE(head) == 0x4D42) {
    // A plain bitmap file under an icon's name.
    s.SetPosition(p0);
    ReadBMPImage(s, bitmap, params, progress, paramsOnly);
    return !progress.Aborted();
  }
  const uint16_t type = LoadU16LE(head + 2);
  if (LoadU16LE(head) != 0 || type != (cursor ? 2 : 1))
    return progress.Fail(zveBadSignature, cursor ? "not a cursor file" : "not an icon file");
  const int32_t n = LoadU16LE(head + 4);
  if (n == 0) return progress.Fail(zveCorrupt, "the directory lists no images");
  const int32_t index = params.ImageIndex();
  if (index < 0 || index >= n)
    return progress.Fail(zveCorrupt, "image " + std::to_string(index) + " outside the " + std::to_string(n) +
                                         " images of the file");
  params.SetImageCount(n);

  // Directory: the first 32 entries (reported) and the one to load.
  const int32_t listed = std::min(n, kZVICOMaxImages);
  // With 40 images and index 35 this reads 36 entries, of which 32 are reported; with 3 images it
  // reads 3. As index < n, it never passes the directory's declared end.
  const int32_t wanted = std::max(listed, index + 1);
  std::vector<TICOEntry> dir(static_cast<size_t>(wanted));
  for (TICOEntry& e : dir) {
    uint8_t b[16];
    if (!s.ReadBuffer(b, 16)) return progress.Fail(zveTruncated, "the directory ends early");
    e.Width = b[0];
    e.Height = b[1];
    e.Colors = b[2];
    e.Reserved = b[3];
    e.Planes = LoadU16LE(b + 4);
    e.BitCount = LoadU16LE(b + 6);
    e.Size = LoadU32LE(b + 8);
    e.Offset = LoadU32LE(b + 12);
  }
  if (!cursor) {
    TIOICOSizes& sizes = params.ICO_Sizes();
    TIOICOBitCount& counts = params.ICO_BitCount();
    sizes.fill(TZVICOSize{});
    counts.fill(0);
    for (int32_t i = 0; i < listed; ++i) {
      const TICOEntry& e = dir[static_cast<size_t>(i)];
      // A non-zero reserved byte is tolerated as long as the entry is square.
      if (e.Reserved != 0 && e.Width != e.Height)
        return progress.Fail(zveCorrupt, "directory entry " + std::to_string(i) + " is damaged");
      sizes[static_cast<size_t>(i)] = {e.Width ? e.Width : 256, e.Height ? e.Height : 256};
      // These lists repeat what the directory claims, with 24 bits assumed when it gives neither a
      // bit count nor colours. ReadEntry may settle on other values from the bitmap header.
      counts[static_cast<size_t>(i)] = e.BitCount ? e.BitCount : (e.Colors ? BitsForColors(e.Colors) : 24);
    }
  }
  const TICOEntry& e = dir[static_cast<size_t>(index)];
  if (cursor) {
    // Cursors store the hot spot's x and y in the bytes that icons use for planes and bit count.
    params.SetCUR_XHotSpot(e.Planes);
    params.SetCUR_YHotSpot(e.BitCount);
  }
  return ReadEntry(s, bitmap, params, progress, paramsOnly, cursor, p0, size, e, n, index, false);
}

}  // namespace

bool ReadICOStream(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress, bool paramsOnly) {
  return ReadIconStream(stream, bitmap, params, progress, paramsOnly, false);
}

bool ReadCURStream(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress, bool paramsOnly) {
  return ReadIconStream(stream, bitmap, params, progress, paramsOnly, true);
}

// Accepts both type values, so it serves icons and cursors alike. The count is the header's claim:
// no directory entry is examined, and a stream too short for the header gives 0.
int32_t CountICOImages(TZVStream& stream) {
  const int64_t at = stream.Position();
  uint8_t head[6];
  int32_t count = 0;
  if (stream.ReadBuffer(head, 6) && LoadU16LE(head) == 0 && (LoadU16LE(head + 2) == 1 || LoadU16LE(head + 2) == 2))
    count = LoadU16LE(head + 4);
  stream.SetPosition(at);
  return count;
}

// The boolean result is dropped because the caller learns the outcome from the progress record.
// Only EZVException is converted; other exception types pass through.
void ReadICOImage(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress, bool paramsOnly) {
  try {
    ReadICOStream(stream, bitmap, params, progress, paramsOnly);
  } catch (const EZVException& ex) {
    progress.Fail(zveUnsupported, ex.what());
  }
}

// Needs no handler for ReadEntry's pixel format exception, because the native format option is
// ignored for cursors.
void ReadCURImage(TZVStream& stream, TZVBitmap* bitmap, TIOParams& params, TProgressRec& progress, bool paramsOnly) {
  ReadCURStream(stream, bitmap, params, progress, paramsOnly);
}

}  // namespace zelvaro

// TZVBitmap: the bridges to the toolkit bitmap (core/tbitmap.h).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/exception.h"
#include "image/bitmap.h"
#include "image/bitmap_internal.h"

namespace zelvaro {

using namespace bitmap_internal;

namespace {

// Only the first two entries count, and their fourth byte is ignored. The order matters too: a
// table of white then black fails the test, so CopyFromTBitmap keeps such an image as palette
// indices instead of copying its bits unchanged.
bool IsBlackWhiteTable(const std::vector<TRGBA>& t) {
  return t.size() >= 2 && t[0].r == 0 && t[0].g == 0 && t[0].b == 0 && t[1].r == 255 && t[1].g == 255 &&
         t[1].b == 255;
}

// The result has 256 entries whatever the table's length, so any 8-bit index can be looked up in
// it. A 16-entry table fills 0 to 15 and leaves 16 to 255 black; entries past 256 are dropped.
TZVArrayOfTRGB TableToPalette(const std::vector<TRGBA>& t) {
  TZVArrayOfTRGB p(256, TRGB{0, 0, 0});
  for (size_t i = 0; i < std::min<size_t>(t.size(), 256); ++i) p[i] = TRGB{t[i].b, t[i].g, t[i].r};
  return p;
}

// A 24-bit copy of any toolkit bitmap.
TBitmap To24Bit(const TBitmap& src) {
  // Going through Pixel lets one loop serve every source format. The bytes of each pixel are
  // written blue, green, red, the order that the 24-bit row copies in this class carry over
  // unchanged.
  TBitmap out(src.Width(), src.Height(), pf24bit);
  for (int32_t y = 0; y < src.Height(); ++y) {
    uint8_t* row = out.ScanLine(y);
    for (int32_t x = 0; x < src.Width(); ++x) {
      TColor c = src.Pixel(x, y);
      row[3 * x] = GetBValue(c);
      row[3 * x + 1] = GetGValue(c);
      row[3 * x + 2] = GetRValue(c);
    }
  }
  return out;
}

}  // namespace

// Makes the image work directly on the caller's bitmap without copying pixels. The object goes
// into fBitmap but not into fOwnedBitmap, so this method takes no ownership through that pointer.
// With a null obj the image is left alone unless doFreeImage is set.
void TZVBitmap::EncapsulateTBitmap(TBitmap* obj, bool doFreeImage) {
  if (!obj) {
    if (doFreeImage) FreeImage(true);
    return;
  }
  TZVPixelFormat f;
  // The format is settled before anything is released, so an unsupported bitmap leaves the current
  // image as it was.
  switch (obj->PixelFormat()) {
    case pf1bit: f = zv1g; break;
    case pf8bit: f = zv8p; break;
    case pf24bit: f = zv24RGB; break;
    case pf32bit:
    case pfDevice: f = zv32RGB; break;
    default: return;  // 4, 15 and 16 bits have no pixel format of their own
  }
  // Wrapping the same bitmap again with unchanged size and format ends here, before the release
  // below.
  if (fBitmap == obj && fLocation == zvTBitmap && fWidth == obj->Width() && fHeight == obj->Height() &&
      fPixelFormat == f)
    return;
  if (doFreeImage) FreeImage(true);
  else FreeStorage(false);
  fLocation = zvTBitmap;
  fBitmap = obj;
  fEncapsulatedFromTBitmap = true;
  fBitAlignment = 32;
  SetFormatFields(f);
  fWidth = obj->Width();
  fHeight = obj->Height();
  fRowLen = obj->RowLen();
  // The palette is a copy taken at this moment; later changes to the bitmap's own colour table do
  // not reach fRGBPalette by themselves.
  if (f == zv8p) fRGBPalette = TableToPalette(obj->ColorTable());
  fFullReallocate = false;
  fFull = false;
  // Comes after the location, size and row length are set, since the rows it describes belong to
  // the new bitmap.
  BuildRowTable();
  Changed();
}

// Works in two ways. An image already living in a toolkit bitmap replaces that bitmap with a copy
// of the source; any other image gets storage from Allocate and is filled row by row. The
// resulting pixel format follows the source in both cases, but palette sources become 24-bit in
// the first way and stay indexed in the second.
void TZVBitmap::CopyFromTBitmap(const TBitmap& source, bool syncRGBA) {
  const int32_t bpp = source.BitsPerPixel();
  const int32_t w = source.Width(), h = source.Height();
  if (fLocation == zvTBitmap && !fIsVirtual) {
    // An image living in a toolkit bitmap takes the bitmap over.
    FreeImage(true);
    fLocation = zvTBitmap;
    // Depths of 1, 24 and 32 bits are cloned as they are and all others are expanded to 24 bits,
    // which is why the format choice below needs just three outcomes.
    if (bpp == 1 || bpp == 24 || bpp == 32) fOwnedBitmap = std::make_unique<TBitmap>(source);
    else fOwnedBitmap = std::make_unique<TBitmap>(To24Bit(source));
    // fBitmap is a plain pointer into fOwnedBitmap, so the two must be replaced together.
    fBitmap = fOwnedBitmap.get();
    TPixelFormat pf = fBitmap->PixelFormat();
    SetFormatFields(pf == pf1bit ? zv1g : pf == pf24bit ? zv24RGB : zv32RGB);
    fBitAlignment = 32;
    fWidth = fBitmap->Width();
    fHeight = fBitmap->Height();
    fRowLen = fBitmap->RowLen();
    fFullReallocate = false;
    if (fPixelFormat == zv32RGB) fAlphaLocation = iaRGBA;
    BuildRowTable();
    if (fPixelFormat == zv32RGB && syncRGBA) SynchronizeRGBA(true, false);
    fFull = false;
    Changed();
    return;
  }
  if (w <= 0 || h <= 0) {
    FreeImage(true);
    Changed();
    return;
  }
  fFullReallocate = true;
  const auto& table = source.ColorTable();
  // Packed bits can be copied directly only if 0 means black and 1 means white. Other 1-bit tables
  // take the next branch, where the two colours survive as palette entries.
  if (bpp == 1 && IsBlackWhiteTable(table)) {
    if (!Allocate(w, h, zv1g)) return;
    // Source and destination rows may be padded differently, so the shorter length is used to stay
    // inside both. For 10 pixels of 24 bits, a row holds 30 bytes unpadded but 32 when aligned to
    // 32 bits.
    auto n = static_cast<size_t>(std::min<int64_t>(fRowLen, source.RowLen()));
    for (int32_t y = 0; y < h; ++y)
      if (uint8_t* d = Scanline(y)) std::memcpy(d, source.ScanLine(y), n);
  } else if (bpp == 1 || bpp == 4 || bpp == 8) {
    if (!Allocate(w, h, zv8p)) return;
    fRGBPalette = TableToPalette(table);
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* d = Scanline(y);
      const uint8_t* s = source.ScanLine(y);
      if (!d) continue;
      // Unpacks to one index per byte, leftmost pixel in the highest bits. At 4 bits, byte 0xA3
      // gives 10 for even x and 3 for odd x; at 1 bit, x = 3 shifts its byte right by 4.
      for (int32_t x = 0; x < w; ++x) {
        if (bpp == 8) d[x] = s[x];
        else if (bpp == 4) d[x] = (x & 1) ? (s[x >> 1] & 15) : (s[x >> 1] >> 4);
        else d[x] = (s[x >> 3] >> (7 - (x & 7))) & 1;
      }
    }
    // Setting fRGBPalette does not change the colour table inside a toolkit bitmap, so the entries
    // are also passed on when the image is stored in one.
    if (fLocation == zvTBitmap) SetPaletteEntries(fRGBPalette);
  } else if (bpp == 24) {
    if (!Allocate(w, h, zv24RGB)) return;
    auto n = static_cast<size_t>(std::min<int64_t>(fRowLen, source.RowLen()));
    for (int32_t y = 0; y < h; ++y)
      if (uint8_t* d = Scanline(y)) std::memcpy(d, source.ScanLine(y), n);
  } else if (bpp == 32 && source.PixelFormat() != pf15bit && source.PixelFormat() != pf16bit) {
    if (!Allocate(w, h, zv32RGB)) return;
    auto n = static_cast<size_t>(std::min<int64_t>(fRowLen, source.RowLen()));
    for (int32_t y = 0; y < h; ++y)
      if (uint8_t* d = Scanline(y)) std::memcpy(d, source.ScanLine(y), n);
    fAlphaLocation = iaRGBA;
    // Runs after the rows are copied because the alpha it works from arrives with the fourth byte
    // of each pixel.
    if (syncRGBA) SynchronizeRGBA(true, false);
  } else {
    // 15 and 16 bits per pixel.
    TBitmap b24 = To24Bit(source);
    if (!Allocate(w, h, zv24RGB)) return;
    auto n = static_cast<size_t>(std::min<int64_t>(fRowLen, b24.RowLen()));
    for (int32_t y = 0; y < h; ++y)
      if (uint8_t* d = Scanline(y)) std::memcpy(d, b24.ScanLine(y), n);
  }
  fFull = false;
  Changed();
}

// Converts to what the toolkit bitmap can show: 1, 24 and 32 bits stay as they are, the rest
// becomes 8-bit. The three unsupported formats throw before dest is touched.
void TZVBitmap::CopyToTBitmap(TBitmap& dest, bool alphaToRGBA) {
  // This changes the image itself, not just the copy, and must come first because the format tests
  // below read fPixelFormat afterwards.
  if (alphaToRGBA && fPixelFormat == zv24RGB && fAlphaChannel) SetAlphaLocation(iaRGBA);
  if (fPixelFormat == zvCMYK) throw EZVException(std::string("CMYK to TBitmap not supported"));
  if (fPixelFormat == zv48RGB) throw EZVException(std::string("RGB48 to TBitmap not supported"));
  if (fPixelFormat == zvCIELab) throw EZVException(std::string("CIELab to TBitmap not supported"));
  if (IsEmpty() || fPixelFormat == zvNull) {
    dest.SetSize(0, 0);
    return;
  }
  TPixelFormat pf = fPixelFormat == zv1g ? pf1bit
                    : fPixelFormat == zv24RGB ? pf24bit
                    : fPixelFormat == zv32RGB ? pf32bit
                                              : pf8bit;
  dest.SetPixelFormat(pf);
  // If the size is refused, dest already has its new format but receives no colour table and no
  // pixels.
  if (!dest.SetSize(fWidth, fHeight)) return;
  std::vector<TRGBA> table;
  if (fPixelFormat == zv1g) {
    table = {TRGBA{0, 0, 0, 0}, TRGBA{255, 255, 255, 0}};
  } else if (fPixelFormat == zv8p) {
    table.resize(256);
    for (size_t i = 0; i < 256; ++i) {
      TRGB c = GetPalette(static_cast<int32_t>(i));
      table[i] = TRGBA{c.b, c.g, c.r, 0};
    }
  } else if (pf == pf8bit) {
    table.resize(256);
    // Entry i is grey level i, so a grey sample can be stored directly as its own index.
    for (size_t i = 0; i < 256; ++i) table[i] = TRGBA{static_cast<Byte>(i), static_cast<Byte>(i), static_cast<Byte>(i), 0};
  }
  if (!table.empty()) dest.SetColorTable(table);
  auto n = static_cast<size_t>(std::min<int64_t>(fRowLen, dest.RowLen()));
  for (int32_t y = 0; y < fHeight; ++y) {
    const uint8_t* s = Scanline(y);
    uint8_t* d = dest.ScanLine(y);
    if (!s) continue;
    switch (fPixelFormat) {
      case zv16g:
        // Keeps the high byte of the 16-bit sample: 0xABCD becomes 0xAB, and anything below 256
        // becomes 0.
        for (int32_t x = 0; x < fWidth; ++x) d[x] = static_cast<uint8_t>(LoadU16LE(s + 2 * x) >> 8);
        break;
      case zv32f:
        for (int32_t x = 0; x < fWidth; ++x) {
          float v;
          // Copying the bytes avoids reading a float through a pointer that may not be aligned for
          // it.
          std::memcpy(&v, s + 4 * static_cast<std::ptrdiff_t>(x), 4);
          d[x] = static_cast<uint8_t>(ZVFloatToChannel(v, 255, 255));
        }
        break;
      default: std::memcpy(d, s, n);
    }
  }
}

// The returned pointer still belongs to the image, so callers must not delete it. Asking for it
// can move the pixels into a toolkit bitmap; null means the image is virtual or the move did not
// take place.
TBitmap* TZVBitmap::VclBitmap() {
  if (fIsVirtual) return nullptr;
  if (IsEmpty()) {
    // An empty image still yields a zero-sized bitmap, with 24-bit as the fallback when its format
    // has no toolkit equivalent.
    if (fPixelFormat == zvNull || !TBitmapCanHold(fPixelFormat)) fPixelFormat = zv24RGB;
    fLocation = zvTBitmap;
    if (!fBitmap) {
      fOwnedBitmap = std::make_unique<TBitmap>(0, 0, fPixelFormat == zv1g ? pf1bit
                                                   : fPixelFormat == zv24RGB ? pf24bit
                                                   : fPixelFormat == zv32RGB ? pf32bit
                                                                              : pf8bit);
      fBitmap = fOwnedBitmap.get();
    }
    return fBitmap;
  }
  SetLocation(zvTBitmap);
  return fLocation == zvTBitmap ? fBitmap : nullptr;
}

namespace {
// The size AssignTo gives: (|maxW|, |maxH|) when both are negative; the image's own size
// when either is below 1; else the image fitted into maxW x maxH (never enlarged).
void TargetSize(int32_t w, int32_t h, int32_t maxW, int32_t maxH, int32_t& tw, int32_t& th) {
  if (maxW < 0 && maxH < 0) {
    // INT32_MIN has no positive counterpart in 32 bits, so negating it would overflow; the largest
    // value is used instead.
    tw = maxW == INT32_MIN ? INT32_MAX : -maxW;
    th = maxH == INT32_MIN ? INT32_MAX : -maxH;
  } else if (maxW < 1 || maxH < 1 || (w <= maxW && h <= maxH)) {
    tw = w;
    th = h;
  } else {
    // The smaller ratio makes both sides fit: 400 x 300 into 100 x 100 gives 0.25 and so 100 x 75.
    // Very thin images keep at least one pixel, as 1000 x 1 becomes 100 x 1 rather than 100 x 0.
    double s = std::min(double(maxW) / w, double(maxH) / h);
    tw = static_cast<int32_t>(std::max<int64_t>(1, ZVTruncClamp(std::nearbyint(w * s), 1, maxW)));
    th = static_cast<int32_t>(std::max<int64_t>(1, ZVTruncClamp(std::nearbyint(h * s), 1, maxH)));
  }
}
}  // namespace

void TZVBitmap::AssignTo(TZVBitmap* dest, int32_t maxW, int32_t maxH, TResampleFilter filter) {
  if (!dest || dest == this) return;
  int32_t tw, th;
  TargetSize(fWidth, fHeight, maxW, maxH, tw, th);
  if (tw == fWidth && th == fHeight) {
    dest->AssignEx(this, true);
    return;
  }
  // Scaling happens in a temporary copy, so this image keeps its size and dest is assigned once,
  // with the finished result.
  TZVBitmap scaled;
  scaled.AssignEx(this, true);
  scaled.Resample(tw, th, filter);
  dest->AssignEx(&scaled, true);
}

void TZVBitmap::AssignTo(TBitmap* dest, int32_t maxW, int32_t maxH, TResampleFilter filter) {
  if (!dest) return;
  int32_t tw, th;
  TargetSize(fWidth, fHeight, maxW, maxH, tw, th);
  TZVBitmap copy;
  copy.AssignEx(this, false);
  copy.RemoveAlphaChannel(false);
  if (tw != fWidth || th != fHeight) copy.Resample(tw, th, filter);
  // Converting to 24 bits here means CopyToTBitmap cannot hit the formats it rejects, so CMYK,
  // 48-bit and CIELab images can be assigned this way.
  copy.SetPixelFormat(zv24RGB);
  dest->SetPixelFormat(pf24bit);
  if (!dest->SetSize(copy.Width(), copy.Height())) return;
  copy.CopyToTBitmap(*dest, false);
}

}  // namespace zelvaro

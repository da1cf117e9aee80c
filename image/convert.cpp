/*
 * Converts the pixels of one bitmap into the format that another, already allocated bitmap of the
 * same size has, then carries the alpha over. ZVCopyAndConvertFormat chooses the path: equal
 * formats are copied, 1-bit targets are dithered or thresholded, palette targets get a palette and
 * indices, and other pairs use a direct row routine or pass through a row of 8-bit BGR. Rows are
 * shared among threads only when both bitmaps are plain memory. Grey weights, thread limits and
 * the use of CMYK profiles come from the process settings. ZVFillConversionHooks publishes the
 * entry points and connects the profile code to the CMYK functions.
 */
#include "image/convert.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>
#include <mutex>
#include <vector>

#include "core/settings.h"
#include "image/bitmap.h"
#include "image/color_spaces.h"
#include "image/convert_profile.h"
#include "image/convert_color_row.h"
#include "image/convert_rows.h"
#include "image/dither.h"
#include "image/quantizer.h"

namespace zelvaro {

namespace {

TZVGreyCoefs CurrentGreyCoefs() {
  TZVGreyCoefs c;
  ProcessSettings().GetColorToGrayCoefficients(c.r, c.g, c.b);
  return c;
}

// Keeps the source read-only for the duration of a conversion: a file-backed source then never
// writes its rows back.
class TReadOnlyScope {
 public:
  explicit TReadOnlyScope(TZVBitmap& b) : b_(b), saved_(b.Access()) { b_.SetAccess(TZVDataAccess{zvdRead}); }
  // Restoring in the destructor covers early returns and exceptions as well. The bitmap is held by
  // reference, so it must outlive this object.
  ~TReadOnlyScope() { b_.SetAccess(saved_); }
  TReadOnlyScope(const TReadOnlyScope&) = delete;
  TReadOnlyScope& operator=(const TReadOnlyScope&) = delete;

 private:
  TZVBitmap& b_;
  TZVDataAccess saved_;
};

// Threads for a row-parallel conversion between two images: several only for large images whose
// rows are plain memory (Scanline is then free of state).
int32_t RowThreads(TZVBitmap& a, TZVBitmap& b) {
  auto plain = [](TZVBitmap& x) { return x.Location() == zvMemory && !x.IsVirtual(); };
  if (!plain(a) || !plain(b)) return 1;
  TZVGlobalSettings& s = ProcessSettings();
  // The product is taken in 64 bits: 50000 x 50000 pixels would overflow an int32_t.
  if (int64_t{a.Width()} * a.Height() < s.ImageProcThreadsMinSize()) return 1;
  // There is no use for more threads than rows. The inner max keeps the upper bound at 1 or more,
  // as std::clamp requires the bounds to be in order.
  return std::clamp(std::min(s.ImageProcMaxThreads(), s.CoreCount()), 1, std::max(1, a.Height()));
}

// Runs body(y0, y1) over bands of rows on `threads` threads.
void ParallelRows(int32_t h, int32_t threads, const std::function<void(int32_t, int32_t)>& body) {
  // The bands cover 0 to h without gaps or overlap: h = 10 on 4 threads gives 0-2, 2-5, 5-7 and
  // 7-10, the end being exclusive. body runs concurrently, so it may write only to rows of its own
  // band and needs its own scratch buffers.
  if (threads <= 1) {
    body(0, h);
    return;
  }
  std::vector<std::thread> pool;
  for (int32_t t = 1; t < threads; ++t)
    pool.emplace_back(body, static_cast<int32_t>(int64_t{h} * t / threads), static_cast<int32_t>(int64_t{h} * (t + 1) / threads));
  // The calling thread does the first band itself, which is why the pool holds threads - 1
  // workers.
  body(0, h / threads);
  // Joining before the return is required, because body usually refers to the caller's local
  // variables.
  for (auto& th : pool) th.join();
}

// Row y of any source as 8-bit BGR: what converting the source to zv24RGB would give (no window).
void SourceRowToBGR(TZVBitmap& src, int32_t y, TRGB* out) {
  const int32_t w = src.Width();
  const uint8_t* p = src.Scanline(y);
  // A row that cannot be fetched is delivered as black, so callers always get w defined pixels.
  if (!p) {
    std::memset(static_cast<void*>(out), 0, static_cast<size_t>(w) * sizeof(TRGB));
    return;
  }
  switch (src.PixelFormat()) {
    case zv1g: Bits1ToBGR(p, out, w); break;
    case zv8p: IndexToBGR(p, out, w, src.PaletteBuffer(), src.PaletteLength()); break;
    case zv8g: Grey8ToBGR(p, out, w); break;
    case zv16g: Grey16ToBGR(reinterpret_cast<const Word*>(p), out, w); break;
    case zv24RGB: std::memcpy(static_cast<void*>(out), p, static_cast<size_t>(w) * sizeof(TRGB)); break;
    case zv32f: FloatToBGR(reinterpret_cast<const float*>(p), out, w); break;
    case zvCMYK: CMYKRowToBGR(reinterpret_cast<const TCMYK*>(p), out, w); break;
    case zv48RGB: RGB48ToBGR(reinterpret_cast<const TRGB48*>(p), out, w); break;
    case zvCIELab: CIELabRowToBGR(reinterpret_cast<const TCIELab*>(p), out, w); break;
    case zv32RGB: RGBA32ToBGR(reinterpret_cast<const TRGBA*>(p), out, w); break;
    default: std::memset(static_cast<void*>(out), 0, static_cast<size_t>(w) * sizeof(TRGB)); break;
  }
}

// The zv24RGB row of the table for targets other than zv1g and zv8p.
void BGRToTargetRow(TZVPixelFormat df, const TRGB* bgr, uint8_t* out, int32_t w, const TZVGreyCoefs& coefs) {
  // Only zv8g uses the grey weights. The 1-bit and palette targets depend on more than one row and
  // are handled by ConvertTo1Bit and ConvertTo8p; here they would leave out untouched.
  switch (df) {
    case zv8g: BGRToGrey8(bgr, out, w, coefs); break;
    case zv16g: BGRToGrey16(bgr, reinterpret_cast<Word*>(out), w); break;
    case zv24RGB: std::memcpy(out, static_cast<const void*>(bgr), static_cast<size_t>(w) * sizeof(TRGB)); break;
    case zv32f: BGRToFloat(bgr, reinterpret_cast<float*>(out), w); break;
    case zvCMYK: BGRRowToCMYK(bgr, reinterpret_cast<TCMYK*>(out), w); break;
    case zv48RGB: BGRTo48(bgr, reinterpret_cast<TRGB48*>(out), w); break;
    case zvCIELab: BGRRowToCIELab(bgr, reinterpret_cast<TCIELab*>(out), w); break;
    case zv32RGB: BGRTo32(bgr, reinterpret_cast<TRGBA*>(out), w); break;
    default: break;
  }
}

// Pairs with a rule of their own (more precision than 8-bit colour, or the window).
bool DirectRow(TZVPixelFormat sf, TZVPixelFormat df, const uint8_t* in, uint8_t* out, int32_t w,
               const Byte* window) {
  // These are views of the same output row; the one that matches df is written. A false result
  // means nothing was written, and the caller then goes through 8-bit BGR.
  auto* outW = reinterpret_cast<Word*>(out);
  auto* outF = reinterpret_cast<float*>(out);
  auto* outBGR = reinterpret_cast<TRGB*>(out);
  auto* out48 = reinterpret_cast<TRGB48*>(out);
  auto* out32 = reinterpret_cast<TRGBA*>(out);
  switch (sf) {
    case zv1g:
      switch (df) {
        case zv8g: Bits1ToGrey8(in, out, w); return true;
        case zv16g: Bits1ToGrey16(in, outW, w); return true;
        case zv24RGB: Bits1ToBGR(in, outBGR, w); return true;
        case zv32f: Bits1ToFloat(in, outF, w); return true;
        case zv48RGB: Bits1To48(in, out48, w); return true;
        case zv32RGB: Bits1To32(in, out32, w); return true;
        default: return false;
      }
    case zv8g:
      switch (df) {
        case zv16g: Grey8ToGrey16(in, outW, w); return true;
        // The window matters only here and for zv16g to zv24RGB; the other pairs ignore it.
        case zv24RGB: Grey8ToBGR(in, outBGR, w, window); return true;
        case zv32f: Grey8ToFloat(in, outF, w); return true;
        case zv48RGB: Grey8To48(in, out48, w); return true;
        case zv32RGB: Grey8To32(in, out32, w); return true;
        default: return false;
      }
    case zv16g: {
      const auto* s = reinterpret_cast<const Word*>(in);
      switch (df) {
        case zv8g: Grey16ToGrey8(s, out, w); return true;
        case zv24RGB: Grey16ToBGR(s, outBGR, w, window); return true;
        case zv32f: Grey16ToFloat(s, outF, w); return true;
        case zv48RGB: Grey16To48(s, out48, w); return true;
        case zv32RGB: Grey16To32(s, out32, w); return true;
        default: return false;
      }
    }
    case zv32f: {
      const auto* s = reinterpret_cast<const float*>(in);
      switch (df) {
        case zv8g: FloatToGrey8(s, out, w); return true;
        case zv16g: FloatToGrey16(s, outW, w); return true;
        case zv24RGB: FloatToBGR(s, outBGR, w); return true;
        case zv48RGB: FloatTo48(s, out48, w); return true;
        case zv32RGB: FloatTo32(s, out32, w); return true;
        default: return false;
      }
    }
    // Only the 16-bit grey and float targets can hold more than 8 bits per channel, so the other
    // targets take the BGR route.
    case zv48RGB: {
      const auto* s = reinterpret_cast<const TRGB48*>(in);
      switch (df) {
        case zv16g: RGB48ToGrey16(s, outW, w); return true;
        case zv32f: RGB48ToFloat(s, outF, w); return true;
        default: return false;
      }
    }
    default:
      return false;
  }
}

void CopyRows(TZVBitmap& dest, TZVBitmap& src) {
  // Taking the shorter row length keeps the copy inside both buffers if the two bitmaps lay out
  // their rows differently.
  const size_t len = static_cast<size_t>(std::min(dest.RowLen64(), src.RowLen64()));
  for (int32_t y = 0; y < src.Height(); ++y) {
    const uint8_t* s = src.Scanline(y);
    uint8_t* d = dest.Scanline(y);
    if (s && d) std::memcpy(d, s, len);
  }
}

// Entry i is the grey of level i, so an 8-bit grey value can be stored unchanged as a palette
// index.
TZVArrayOfTRGB GreyPalette() {
  TZVArrayOfTRGB pal(256);
  for (int i = 0; i < 256; ++i) pal[static_cast<size_t>(i)] = TRGB{static_cast<Byte>(i), static_cast<Byte>(i), static_cast<Byte>(i)};
  return pal;
}

// ------------------------------------------------------------------------------------- to zv1g

void ConvertTo1Bit(TZVBitmap& dest, TZVBitmap& src, const TZVGreyCoefs& coefs) {
  const int32_t w = src.Width(), h = src.Height();
  const TZVPixelFormat sf = src.PixelFormat();
  std::vector<TRGB> bgr(static_cast<size_t>(w));
  std::vector<Byte> grey(static_cast<size_t>(w));
  switch (dest.DefaultDitherMethod()) {
    case zvOrdered: {
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* p = src.Scanline(y);
        if (!p) continue;
        if (sf == zv16g) {
          const auto* s = reinterpret_cast<const Word*>(p);
          // The 16-bit sample goes straight to its level, without being cut to 8 bits first.
          for (int32_t x = 0; x < w; ++x) grey[static_cast<size_t>(x)] = OrderedLevel16(s[x]);
        } else {
          if (sf == zv8g) {
            // Copied rather than used in place, because the loop below overwrites the buffer with
            // levels and the source must stay unchanged.
            std::memcpy(grey.data(), p, static_cast<size_t>(w));
          } else if (sf == zv32f) {
            FloatToGrey8(reinterpret_cast<const float*>(p), grey.data(), w);
          } else {
            SourceRowToBGR(src, y, bgr.data());
            BGRToGrey8(bgr.data(), grey.data(), w, coefs);
          }
          for (int32_t x = 0; x < w; ++x) grey[static_cast<size_t>(x)] = OrderedLevel8(grey[static_cast<size_t>(x)]);
        }
        if (uint8_t* d = dest.Scanline(y)) DitherOrderedLevelsRow(grey.data(), w, y, d);
      }
      return;
    }
    case zvDithering: {
      // One object serves the whole image: error diffusion passes the error of each row on to the
      // next, so the rows must be fed from top to bottom and cannot be split into independent
      // bands.
      TZVFloydSteinberg fs(w);
      // Rows of a memory-backed target keep their addresses, so several rows are gathered and
      // dithered together; otherwise one at a time (a file row is valid until the next Scanline).
      const int32_t group = dest.Location() == zvMemory && !dest.IsVirtual() ? TZVFloydSteinberg::kMaxRows : 1;
      std::vector<Byte> greyRows(static_cast<size_t>(w) * static_cast<size_t>(group));
      const Byte* greyPtr[TZVFloydSteinberg::kMaxRows] = {};
      Byte* dstPtr[TZVFloydSteinberg::kMaxRows] = {};
      int32_t pending = 0;
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* p = src.Scanline(y);
        if (!p) continue;
        // Each pending row has its own slot. A row that is skipped does not advance pending, so
        // its slot is simply used again.
        Byte* g = greyRows.data() + static_cast<size_t>(pending) * static_cast<size_t>(w);
        if (sf == zv8g) {
          std::memcpy(g, p, static_cast<size_t>(w));
        } else if (sf == zv16g) {
          Grey16ToGrey8(reinterpret_cast<const Word*>(p), g, w);
        } else if (sf == zv32f) {
          FloatToGrey8(reinterpret_cast<const float*>(p), g, w);
        } else if (sf == zv24RGB) {
          BGRToGrey8(reinterpret_cast<const TRGB*>(p), g, w, coefs);
        } else {
          SourceRowToBGR(src, y, bgr.data());
          BGRToGrey8(bgr.data(), g, w, coefs);
        }
        uint8_t* d = dest.Scanline(y);
        if (!d) continue;
        greyPtr[pending] = g;
        dstPtr[pending] = d;
        // With a group of 1 each row is dithered at once, before the next Scanline call on dest
        // can invalidate its pointer.
        if (++pending == group) {
          fs.Rows(greyPtr, dstPtr, pending);
          pending = 0;
        }
      }
      // Handles the rows left in an incomplete group; with a group of 4 and h = 10 that would be
      // the last two.
      fs.Rows(greyPtr, dstPtr, pending);
      return;
    }
    case zvThreshold:
    default: {
      // This reads the whole source once before the first output row is written, so the image is
      // scanned twice. Unknown dither methods end up here too.
      const int32_t t = ZVThresholdOf(src);
      for (int32_t y = 0; y < h; ++y) {
        if (sf == zv24RGB) {
          const uint8_t* p = src.Scanline(y);
          if (!p) continue;
          BGRToGrey8(reinterpret_cast<const TRGB*>(p), grey.data(), w, coefs);
        } else {
          SourceRowToBGR(src, y, bgr.data());
          BGRToGrey8(bgr.data(), grey.data(), w, coefs);
        }
        if (uint8_t* d = dest.Scanline(y)) DitherThresholdRow(grey.data(), w, t, d);
      }
      return;
    }
  }
}

// ------------------------------------------------------------------------------------- to zv8p

void QuantizeTo8p(TZVBitmap& dest, TZVBitmap& src24) {
  TZVArrayOfTRGB map;
  // The quantizer receives the empty map and fills it from src24, so it has to be constructed
  // before the palette is handed to dest. The pixels are mapped after that.
  TZVQuantizer q(src24, map, dest.PaletteUsed(), false);
  dest.SetPaletteEntries(map);
  TZVQuantizerInput in;
  in.width = src24.Width();
  in.height = src24.Height();
  // The cast makes zv24RGB a precondition for src24; ConvertTo8p converts other formats before
  // calling.
  in.row = [&src24](int32_t y) { return reinterpret_cast<const TRGB*>(src24.Scanline(y)); };
  q.MapImage(in, [&dest](int32_t y) { return dest.Scanline(y); }, RowThreads(dest, src24));
}

void ConvertTo8p(TZVBitmap& dest, TZVBitmap& src) {
  const int32_t w = src.Width(), h = src.Height();
  const TZVPixelFormat sf = src.PixelFormat();
  switch (sf) {
    case zv1g: {
      // The bit value itself serves as the index: 0 is black, 1 is white, and the remaining 254
      // entries are unused black.
      TZVArrayOfTRGB pal(256, TRGB{0, 0, 0});
      pal[1] = TRGB{255, 255, 255};
      dest.SetPaletteEntries(pal);
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = src.Scanline(y);
        uint8_t* d = dest.Scanline(y);
        // The leftmost pixel is the highest bit of its byte. For x = 10 that is byte 1, shifted
        // right by 5.
        if (s && d)
          for (int32_t x = 0; x < w; ++x) d[x] = (s[x >> 3] >> (7 - (x & 7))) & 1;
      }
      return;
    }
    case zv8g:
    case zv16g:
    case zv32f: {
      // With a grey ramp as palette no quantizing is needed: the level is the index. Deeper
      // formats are reduced to 8 bits first.
      dest.SetPaletteEntries(GreyPalette());
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = src.Scanline(y);
        uint8_t* d = dest.Scanline(y);
        if (!s || !d) continue;
        if (sf == zv8g) std::memcpy(d, s, static_cast<size_t>(w));
        else if (sf == zv16g) Grey16ToGrey8(reinterpret_cast<const Word*>(s), d, w);
        else FloatToGrey8(reinterpret_cast<const float*>(s), d, w);
      }
      return;
    }
    case zv24RGB:
      QuantizeTo8p(dest, src);
      return;
    default: {
      // Through a zv24RGB copy; the source stays as it is.
      TZVBitmap tmp;
      tmp.SetMinFileSize(src.MinFileSize());
      // On failure dest keeps its old palette and pixels, as nothing has been written to it yet.
      if (!tmp.Allocate(w, h, zv24RGB)) return;
      for (int32_t y = 0; y < h; ++y) {
        std::vector<TRGB> row(static_cast<size_t>(w));
        SourceRowToBGR(src, y, row.data());
        if (uint8_t* d = tmp.Scanline(y)) std::memcpy(d, static_cast<const void*>(row.data()), row.size() * sizeof(TRGB));
      }
      QuantizeTo8p(dest, tmp);
      return;
    }
  }
}

// ------------------------------------------------------------------------------------- alpha

void CopyAlpha(TZVBitmap& dest, TZVBitmap& src) {
  // A bitmap that is itself an alpha channel does not get one of its own.
  if (dest.IsAlpha()) return;
  if (TZVBitmap* sa = src.AlphaChannelOpt()) {
    TZVBitmap* da = dest.AlphaChannel();
    // The channels may turn out to be one and the same, or differ in size; in both cases nothing
    // is copied.
    if (!da || da == sa || !da->IsSize(sa->Width(), sa->Height())) return;
    // The alpha channel is a bitmap of its own, so the caller's read-only scope on src does not
    // cover it.
    TReadOnlyScope ro(*sa);
    CopyRows(*da, *sa);
    // The flag is taken over from the source channel, which saves scanning the copied bytes.
    da->SetFull(sa->Full());
    return;
  }
  // A zv32RGB source that keeps its alpha in the fourth bytes: carry it into dest's channel
  // unless dest keeps the bytes itself.
  if (src.PixelFormat() == zv32RGB && dest.PixelFormat() != zv32RGB && src.AlphaLocation() == iaRGBA) {
    TZVBitmap* da = dest.AlphaChannel();
    if (!da) return;
    // Assumes full opacity until a byte disproves it: a single alpha of 254 makes the flag false
    // for the whole channel.
    bool full = true;
    for (int32_t y = 0; y < src.Height(); ++y) {
      const auto* s = reinterpret_cast<const TRGBA*>(src.Scanline(y));
      uint8_t* d = da->Scanline(y);
      if (!s || !d) continue;
      for (int32_t x = 0; x < src.Width(); ++x) {
        d[x] = s[x].a;
        full = full && s[x].a == 255;
      }
    }
    da->SetFull(full);
  }
}

}  // namespace

int32_t ZVThresholdOf(TZVBitmap& src) {
  const int32_t w = src.Width(), h = src.Height();
  // An empty image has no mean, and the divisions below would be by zero; the grey of (128, 128,
  // 128) stands in.
  if (w <= 0 || h <= 0) return GreyOf(128, 128, 128, CurrentGreyCoefs());
  std::vector<TRGB> bgr(static_cast<size_t>(w));
  int64_t sr = 0, sg = 0, sb = 0;
  for (int32_t y = 0; y < h; ++y) {
    SourceRowToBGR(src, y, bgr.data());
    int64_t rr = 0, rg = 0, rb = 0;
    for (const TRGB& c : bgr) {
      rr += c.r;
      rg += c.g;
      rb += c.b;
    }
    // Each row's mean is truncated before the means are averaged, so the result can be lower than
    // the mean over all pixels. Reds of 10, 15 in one row and 20, 19 in the next give 12 and 19,
    // then 15, where a single sum would give 16. Merging the sums would therefore shift the
    // threshold and change 1-bit output.
    sr += rr / w;
    sg += rg / w;
    sb += rb / w;
  }
  return GreyOf(static_cast<int32_t>(sr / h), static_cast<int32_t>(sg / h), static_cast<int32_t>(sb / h),
                CurrentGreyCoefs());
}

void ZVCopyAndConvertFormat(TZVBitmap& dest, TZVBitmap& src) {
  if (&dest == &src) return;
  const int32_t w = src.Width(), h = src.Height();
  // dest must already have its size and format. On a mismatch the function returns silently and
  // leaves dest unchanged.
  if (w != dest.Width() || h != dest.Height() || w <= 0 || h <= 0) return;
  const TZVPixelFormat sf = src.PixelFormat(), df = dest.PixelFormat();
  if (sf == zvNull || df == zvNull || src.IsEmpty() || dest.IsEmpty()) return;
  // Lasts until the function returns, so it also covers the alpha copy at the end.
  TReadOnlyScope ro(src);
  // Read once before any worker starts, so the bands share one set of weights instead of asking
  // the settings for each row.
  const TZVGreyCoefs coefs = CurrentGreyCoefs();

  if (sf == df) {
    CopyRows(dest, src);
    if (sf == zv8p) {
      // The copied indices have meaning only together with the source's palette, so it has to come
      // along.
      dest.SetPaletteEntries(src.PaletteEntries());
      dest.SetPaletteUsed(src.PaletteUsed());
    }
  } else if (df == zv1g) {
    ConvertTo1Bit(dest, src, coefs);
  } else if (df == zv8p) {
    ConvertTo8p(dest, src);
  } else {
    std::vector<Byte> window;
    if ((sf == zv8g || sf == zv16g) && df == zv24RGB) {
      // Equal black and white values mean that no window is set; window then stays empty and win
      // is null.
      if (dest.WhiteValue() != dest.BlackValue())
        window = WindowTable(dest.BlackValue(), dest.WhiteValue(), sf == zv8g ? 255 : 65535);
      // The table above must be built first, since it reads these values. They are then cleared
      // because the window is now part of the pixels, and keeping it on dest would describe it a
      // second time.
      dest.SetBlackValue(0);
      dest.SetWhiteValue(0);
    }
    const Byte* win = window.empty() ? nullptr : window.data();
    ParallelRows(h, RowThreads(dest, src), [&](int32_t y0, int32_t y1) {
      // Allocated inside the body so that each thread has its own scratch row.
      std::vector<TRGB> bgr(static_cast<size_t>(w));
      for (int32_t y = y0; y < y1; ++y) {
        const uint8_t* s = src.Scanline(y);
        if (!s) continue;
        // With a file-backed source, Scanline(y) stays valid until the next call on src: convert
        // from it (or into bgr) before fetching dest's row.
        if (sf == zv24RGB) {
          // The source row already is BGR, so it feeds the target routine directly and no scratch
          // copy is made.
          if (uint8_t* d = dest.Scanline(y)) BGRToTargetRow(df, reinterpret_cast<const TRGB*>(s), d, w, coefs);
          continue;
        }
        // Converts straight into dest; the general route would give the same pixels through bgr
        // and one more copy.
        if (sf == zvCMYK && df == zv24RGB) {
          if (uint8_t* d = dest.Scanline(y))
            CMYKRowToBGR(reinterpret_cast<const TCMYK*>(s), reinterpret_cast<TRGB*>(d), w);
          continue;
        }
        uint8_t* d = dest.Scanline(y);
        if (!d) continue;
        if (DirectRow(sf, df, s, d, w, win)) continue;
        // Fetches the source row again by itself, so s is not needed any more at this point.
        SourceRowToBGR(src, y, bgr.data());
        BGRToTargetRow(df, bgr.data(), d, w, coefs);
      }
    });
  }
  // Runs after each of the pixel paths above, including the plain copy.
  CopyAlpha(dest, src);
}

namespace {

bool ProfileCMYKToBGR(const TCMYK* src, TRGB* dst, int32_t n) {
  // The setting is checked on each call, so switching it takes effect without installing the hooks
  // again. Returning false sends the caller to the formula.
  if (!ProcessSettings().UseCMYKProfile()) return false;
  return ZVProfileCMYKRowToBGR(src, dst, n);
}

bool ProfileBGRToCMYK(const TRGB* src, TCMYK* dst, int32_t n) {
  if (!ProcessSettings().UseCMYKProfile()) return false;
  return ZVProfileBGRRowToCMYK(src, dst, n);
}

}  // namespace

void ZVFillConversionHooks(TZVConversionHooks& hooks) {
  // Connects the profile code to the unsuffixed CMYK functions, so the CMYK2RGB and RGB2CMYK
  // pointers stored below follow the profile setting as well.
  SetCMYKProfileHooks(&ProfileCMYKToBGR, &ProfileBGRToCMYK);
  hooks.CopyAndConvertFormat = &ZVCopyAndConvertFormat;
  hooks.CMYK2RGB = &CMYK2RGB;
  hooks.RGB2CMYK = &RGB2CMYK;
  hooks.CIELab2RGB = &CIELab2RGB;
  hooks.RGB2CIELab = &RGB2CIELab;
  SetDefaultConvertColorFunction(&ZVConvertColorRow);
}

// The returned table is discarded; the call is made for its effect alone.
void ZVInstallConversion() { (void)ZVConversionHooks(); }

}  // namespace zelvaro

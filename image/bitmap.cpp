// TZVBitmap: construction, storage locations, rows, palette, pixel accessors, fills and
// notification. Editing operations are in bitmap_edit.cpp, the raw stream and the hash in
// bitmap_raw.cpp, the toolkit bitmap bridges in bitmap_tbitmap.cpp.
#include "image/bitmap.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

#include "core/exception.h"
#include "core/platform.h"
#include "core/system_info.h"
#include "image/bitmap_internal.h"
#include "image/color_profile.h"
#include "image/file_buffer.h"
#include "image/resample.h"

namespace zelvaro {

// ---- Heaps and hooks ------------------------------------------------------------------------

void* TZVPixelHeap::Alloc(size_t size, TZVMemoryAllocator) {
  // A request for 0 bytes gives null, which callers such as AcquireMemory read as a failed
  // allocation.
  if (size == 0) return nullptr;
  // calloc returns zeroed bytes, so the row padding of a new image starts at zero without a
  // separate pass over the block.
  void* p = std::calloc(size, 1);
  // Large pixel areas are touched row after row: transparent huge pages cut the page faults.
  constexpr size_t kHuge = size_t{2} << 20;
  // Only whole 2 MiB pages inside the block can be advised, so the start is rounded up and the end
  // down. A 5 MiB block that starts 1 MiB past a boundary gets the advice for its last 4 MiB. The
  // result of madvise is ignored because it is just a hint.
  if (p && size >= 2 * kHuge) {
    auto start = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
    auto end = (reinterpret_cast<uintptr_t>(p) + size) & ~(kHuge - 1);
    if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  }
  return p;
}

void TZVPixelHeap::Free(void* block, TZVMemoryAllocator) { std::free(block); }

namespace {
TZVPixelHeap gDefaultHeap;
TZVPixelHeap* gHeap = &gDefaultHeap;
}  // namespace

// Returns null when the default heap was in use, so the result can be passed back later to restore
// the earlier state. The heap is not owned. Bitmaps free their blocks through the heap current at
// that moment, so swap heaps while no bitmap holds storage from the old one.
TZVPixelHeap* SetZVPixelHeap(TZVPixelHeap* heap) {
  TZVPixelHeap* old = gHeap == &gDefaultHeap ? nullptr : gHeap;
  gHeap = heap ? heap : &gDefaultHeap;
  return old;
}

TZVPixelHeap& ZVPixelHeap() { return *gHeap; }

TZVConversionHooks& ZVConversionHooks() {
  // The full conversion module lives in this library too; calling into it here also makes
  // sure the linker keeps it whenever bitmaps are used.
  static TZVConversionHooks hooks = [] {
    // The order matters: the basic table comes first, the full module then writes over it, and
    // Resample is set last so that neither earlier step can replace it.
    TZVConversionHooks h = ZVBasicConversionHooks();
    ZVFillConversionHooks(h);
    h.Resample = &ZVResampleHook;  // image/resample.h
    return h;
  }();
  return hooks;
}

// One shared table that links bitmaps to the I/O layer. The methods below test a hook before
// calling it, so a bitmap works without that layer and its reads and writes then return false.
TZVBitmapIOHooks& ZVBitmapIOHooks() {
  static TZVBitmapIOHooks hooks;
  return hooks;
}

namespace bitmap_internal {

// The formats a toolkit bitmap can store directly; AcquireStorage moves an image of another format
// to plain memory.
bool TBitmapCanHold(TZVPixelFormat f) {
  return f == zv1g || f == zv8p || f == zv8g || f == zv24RGB || f == zv32RGB;
}

// Limiting the value to 2^62 either way lets callers convert it to unsigned and cut off low bits
// without an out-of-range conversion. With a mask of 0xFF, -1 becomes 255.
int64_t ValueToInt(double value) { return ZVTruncClamp(value, -(int64_t{1} << 62), int64_t{1} << 62); }

// Keeps the low 32 bits, so a negative TColor and the same bits written as an unsigned number give
// one colour: -1 and 4294967295 both become 0xFFFFFFFF before ColorToRGB resolves them.
TColor ValueToColor(double value) {
  auto c = static_cast<TColor>(static_cast<uint32_t>(static_cast<uint64_t>(ValueToInt(value)) & 0xFFFFFFFFu));
  return ColorToRGB(c);
}

// Narrowing a double outside the float range is undefined, so such values, infinities included,
// stop at FLT_MAX, and NaN becomes 0.
float ValueToFloat(double value) {
  if (std::isnan(value)) return 0.0f;
  if (value > FLT_MAX) return FLT_MAX;
  if (value < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(value);
}

TRGB CMYKToRGB(TCMYK c) { return ZVConversionHooks().CMYK2RGB(c); }
TCMYK RGBToCMYK(TRGB c) { return ZVConversionHooks().RGB2CMYK(c); }
TRGB LabToRGB(TCIELab c) { return ZVConversionHooks().CIELab2RGB(c); }
TCIELab RGBToLab(TRGB c) { return ZVConversionHooks().RGB2CIELab(c); }

// Writes one pixel into out in storage byte order and returns its size in bytes. For zv1g the size
// is 0 and the bit is in out[0], so callers must handle that format before they take 0 as
// unsupported. full tells whether the value is the format's maximum, which feeds fFull.
int32_t MakePixel(TZVPixelFormat f, double value, uint8_t out[8], bool& full) {
  std::memset(out, 0, 8);
  switch (f) {
    case zv1g: {
      // There is no threshold: a value such as 0.2 or -1 sets the bit, while 0 and NaN clear it.
      bool on = !(value == 0 || std::isnan(value));
      out[0] = on ? 1 : 0;
      full = on;
      return 0;
    }
    case zv8p:
    case zv8g:
      // The low byte is kept, not clamped: 256 becomes 0 and -1 becomes 255. Callers that want
      // clamping do it first, as NewAlphaChannel does.
      out[0] = static_cast<uint8_t>(static_cast<uint64_t>(ValueToInt(value)) & 0xFF);
      full = out[0] == 255;
      return 1;
    case zv16g: {
      auto w = static_cast<uint16_t>(static_cast<uint64_t>(ValueToInt(value)) & 0xFFFF);
      StoreU16LE(out, w);
      full = w == 65535;
      return 2;
    }
    case zv32f: {
      float v = ValueToFloat(value);
      std::memcpy(out, &v, 4);
      full = v >= 1.0f;
      return 4;
    }
    case zv24RGB:
    case zvCMYK:
    case zv48RGB:
    case zvCIELab:
    case zv32RGB: {
      TColor c = ValueToColor(value);
      TRGB rgb = TColor2TRGB(c);
      // full is judged on the RGB colour before conversion, so for CMYK and Lab too it means
      // white.
      full = rgb.r == 255 && rgb.g == 255 && rgb.b == 255;
      switch (f) {
        case zv24RGB:
          std::memcpy(out, &rgb, 3);
          return 3;
        case zvCMYK: {
          TCMYK k = RGBToCMYK(rgb);
          std::memcpy(out, &k, 4);
          return 4;
        }
        case zv48RGB: {
          // Multiplying by 257 repeats the byte in both halves, so 255 becomes 65535 and 128
          // becomes 0x8080. Pixels takes the high byte and gets the same 8-bit value back.
          TRGB48 w{static_cast<Word>(rgb.r * 257), static_cast<Word>(rgb.g * 257), static_cast<Word>(rgb.b * 257)};
          // 48-bit pixels are stored red first, each word little-endian, unlike the 24-bit and
          // 32-bit ones, which start with blue.
          StoreU16LE(out, w.r);
          StoreU16LE(out + 2, w.g);
          StoreU16LE(out + 4, w.b);
          return 6;
        }
        case zvCIELab: {
          TCIELab l = RGBToLab(rgb);
          std::memcpy(out, &l, 3);
          return 3;
        }
        default: {  // zv32RGB: alpha byte := top byte of the resolved colour
          TRGBA q{rgb.b, rgb.g, rgb.r, static_cast<Byte>(static_cast<uint32_t>(c) >> 24)};
          std::memcpy(out, &q, 4);
          return 4;
        }
      }
    }
    default:
      full = false;
      return 0;
  }
}

// Repeats one pixel count times. Equal bytes go through memset; otherwise the filled part is
// copied onto the space behind it and so doubles. Five 3-byte pixels grow as 3, 6, 12, 15 bytes. A
// copy is never longer than the part already filled, so source and target do not overlap.
void FillPattern(uint8_t* dst, int64_t count, const uint8_t* pixel, int32_t bpp) {
  if (count <= 0) return;
  bool uniform = true;
  for (int32_t i = 1; i < bpp; ++i) uniform = uniform && pixel[i] == pixel[0];
  if (uniform) {
    std::memset(dst, pixel[0], static_cast<size_t>(count) * static_cast<size_t>(bpp));
    return;
  }
  std::memcpy(dst, pixel, static_cast<size_t>(bpp));
  int64_t done = bpp, total = count * bpp;
  while (done < total) {
    int64_t n = std::min(done, total - done);
    std::memcpy(dst + done, dst, static_cast<size_t>(n));
    done += n;
  }
}

// Sets or clears the pixels x1 to x2, both included, with the leftmost pixel in the top bit. For
// x1 = 3 and x2 = 5 head is 0x1F and tail 0xFC, so the mask is 0x1C and the other bits of the byte
// keep their values.
void SetBits(uint8_t* row, int64_t x1, int64_t x2, bool on) {
  if (x2 < x1) return;
  int64_t b1 = x1 >> 3, b2 = x2 >> 3;
  auto head = static_cast<uint8_t>(0xFFu >> (x1 & 7));
  auto tail = static_cast<uint8_t>(0xFFu << (7 - (x2 & 7)));
  if (b1 == b2) {
    uint8_t m = head & tail;
    row[b1] = on ? (row[b1] | m) : (row[b1] & static_cast<uint8_t>(~m));
    return;
  }
  row[b1] = on ? (row[b1] | head) : (row[b1] & static_cast<uint8_t>(~head));
  // The bytes strictly between head and tail belong wholly to the range; when b2 follows b1
  // directly there are none.
  if (b2 > b1 + 1) std::memset(row + b1 + 1, on ? 0xFF : 0x00, static_cast<size_t>(b2 - b1 - 1));
  row[b2] = on ? (row[b2] | tail) : (row[b2] & static_cast<uint8_t>(~tail));
}

// When both positions start on a byte, whole bytes are moved first and the loop takes the rest: 20
// aligned bits are 2 bytes and then 4 single bits. Unaligned copies go bit by bit. Bits of dst
// outside the range are kept.
void CopyBits(uint8_t* dst, int64_t dstX, const uint8_t* src, int64_t srcX, int64_t count) {
  if (count <= 0) return;
  if ((dstX & 7) == 0 && (srcX & 7) == 0) {
    int64_t whole = count >> 3;
    std::memmove(dst + (dstX >> 3), src + (srcX >> 3), static_cast<size_t>(whole));
    dstX += whole * 8;
    srcX += whole * 8;
    count -= whole * 8;
  }
  for (int64_t i = 0; i < count; ++i) {
    int64_t s = srcX + i, d = dstX + i;
    bool on = (src[s >> 3] >> (7 - (s & 7))) & 1;
    auto m = static_cast<uint8_t>(0x80u >> (d & 7));
    dst[d >> 3] = on ? (dst[d >> 3] | m) : (dst[d >> 3] & static_cast<uint8_t>(~m));
  }
}

}  // namespace bitmap_internal

using namespace bitmap_internal;

// ---- Construction ---------------------------------------------------------------------------

int64_t TZVBitmap::DefaultMinFileSize() {
  // The result is the byte size above which AcquireStorage tries a file first. A setting of 0 or
  // more wins. Otherwise it is about 91 percent of physical memory, or 32 MiB when the memory size
  // is unknown.
  int64_t def = SettingDefMinFileSize();
  if (def >= 0) return def;
  uint64_t mem = PhysicalMemory();
  if (mem == 0) return 33554432;
  return static_cast<int64_t>(static_cast<double>(mem) / 1.1);
}

// The constructors that build an image run this first, because storage code such as AcquireFile
// uses fMemMap without a null test.
void TZVBitmap::ResetFields() {
  fMemMap = std::make_unique<TZVFileBuffer>();
  fColorProfile = std::make_unique<TZVICC>();
  fRenderColorProfile = std::make_unique<TZVICC>();
  fRenderColorProfile->Assign_sRGBProfile();
  fMinFileSize = DefaultMinFileSize();
  fModified = false;
}

TZVBitmap::TZVBitmap() { ResetFields(); }

TZVBitmap::TZVBitmap(int32_t imageWidth, int32_t imageHeight, TZVPixelFormat imagePixelFormat, double fillValue,
                     int32_t alpha) {
  ResetFields();
  Allocate(imageWidth, imageHeight, imagePixelFormat, fillValue, alpha);
  // Allocate ends in Changed, which marks the image modified; a newly built image has to start
  // unmodified.
  fModified = false;
}

TZVBitmap::TZVBitmap(int32_t imageWidth, int32_t imageHeight, TColor fillColor, int32_t alpha) {
  ResetFields();
  Allocate(imageWidth, imageHeight, fillColor, alpha);
  fModified = false;
}

TZVBitmap::TZVBitmap(const TZVBitmap& image) : TZVBaseBitmap() {
  ResetFields();
  Assign(&image);
  fModified = false;
}

// The rectangle includes its right and bottom edges, so Left 0 and Right 9 give 10 columns. Sizes
// are computed in 64 bits because the difference of two int32 edges can overflow. An empty
// rectangle or a failed allocation leaves an empty bitmap.
TZVBitmap::TZVBitmap(const TZVBitmap& image, const TRect& rect) {
  ResetFields();
  auto& src = const_cast<TZVBitmap&>(image);
  int64_t w = int64_t{rect.Right} - rect.Left + 1, h = int64_t{rect.Bottom} - rect.Top + 1;
  if (w > 0 && h > 0 && w <= INT32_MAX && h <= INT32_MAX &&
      Allocate(static_cast<int32_t>(w), static_cast<int32_t>(h), src.PixelFormat(), 0)) {
    // Allocate gave the new image a black palette, so the source colours must be copied for the
    // indices to show the same picture.
    if (src.fPixelFormat == zv8p) src.CopyPaletteTo(this);
    src.CopyToEx(this, rect.Left, rect.Top, 0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h), false);
    // AlphaChannelOpt is tested so that an image without an alpha channel gives a copy without
    // one.
    if (src.AlphaChannelOpt()) {
      TZVBitmap* a = AlphaChannel();
      src.AlphaChannelOpt()->CopyToEx(a, rect.Left, rect.Top, 0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h),
                                      false);
      a->SyncFull();
    }
  }
  fModified = false;
}

TZVBitmap::TZVBitmap(const TBitmap& image) {
  ResetFields();
  Assign(&image);
  fModified = false;
}

// The toolkit bitmap is first converted whole and then cropped, so memory for both the full image
// and the part is needed for a moment.
TZVBitmap::TZVBitmap(const TBitmap& image, const TRect& rect) {
  ResetFields();
  TZVBitmap whole;
  whole.CopyFromTBitmap(image, false);
  TZVBitmap part(whole, rect);
  part.SwitchTo(*this);
  fModified = false;
}

TZVBitmap::TZVBitmap(const std::string& fileName, TIOParams* ioParams) {
  ResetFields();
  Read(fileName, ioParams, true);
  fModified = false;
}

// fIOParams is a raw pointer made by the CreateParams hook, so it has to go back through
// FreeParams and not through delete.
TZVBitmap::~TZVBitmap() {
  FreeImage(true);
  if (fIOParams) {
    auto& hooks = ZVBitmapIOHooks();
    if (hooks.FreeParams) hooks.FreeParams(fIOParams);
    fIOParams = nullptr;
  }
}

// The location must be set before Allocate, which reads it to place the pixels. An alpha channel
// does not live in a toolkit bitmap, so that location becomes memory. The channel starts opaque at
// 255.
std::unique_ptr<TZVBitmap> TZVBitmap::CreateAsAlphaChannel(int32_t imageWidth, int32_t imageHeight,
                                                           TZVLocation imageLocation) {
  auto a = std::make_unique<TZVBitmap>();
  a->fIsAlpha = true;
  a->fLocation = imageLocation == zvTBitmap ? zvMemory : imageLocation;
  a->Allocate(imageWidth, imageHeight, zv8g, 255);
  a->fFull = true;
  a->fModified = false;
  return a;
}

// Builds a channel of this image's size with the same threshold, allocator and origin, set before
// Allocate so that they take effect. The caller owns the result. An image without a size gets an
// empty channel.
std::unique_ptr<TZVBitmap> TZVBitmap::NewAlphaChannel(int32_t fillValue) {
  auto a = std::make_unique<TZVBitmap>();
  a->fIsAlpha = true;
  a->fLocation = fLocation == zvTBitmap ? zvMemory : fLocation;
  a->fMinFileSize = fMinFileSize;
  a->fMemoryAllocator = fMemoryAllocator;
  a->fOrigin = fOrigin;
  // The clamp is needed because an 8-bit fill keeps just the low byte: 300 would otherwise be
  // stored as 44.
  if (fWidth > 0 && fHeight > 0) a->Allocate(fWidth, fHeight, zv8g, std::clamp(fillValue, 0, 255));
  a->fFull = fillValue >= 255;
  a->fModified = false;
  return a;
}

// ---- Geometry helpers -----------------------------------------------------------------------

void TZVBitmap::SetFormatFields(TZVPixelFormat f) {
  fPixelFormat = f;
  fBitCount = PixelFormatBitCount(f);
  fChannelCount = PixelFormatChannelCount(f);
}

// Not const, because a toolkit bitmap can be resized through its own interface; its geometry is
// read again before the test.
bool TZVBitmap::IsEmpty() {
  if (fLocation == zvTBitmap && fBitmap && !fIsVirtual) RereadTBitmapGeometry();
  return fWidth == 0 || fHeight == 0 || fRowLen == 0 || fBitCount == 0;
}

// A new size or row length makes fRow0 and fRowStep wrong, so the row table is rebuilt. With
// unchanged geometry the method returns at once, which keeps repeated IsEmpty calls cheap.
void TZVBitmap::RereadTBitmapGeometry() {
  if (fBitmap->Width() == fWidth && fBitmap->Height() == fHeight && fBitmap->RowLen() == fRowLen) return;
  fWidth = fBitmap->Width();
  fHeight = fBitmap->Height();
  fRowLen = fBitmap->RowLen();
  BuildRowTable();
}

void TZVBitmap::Clear() {
  // Both dimensions to 0: the storage goes, the format stays.
  FreeImage(true);
  // Stops the next Allocate from taking its shortcut for an unchanged size and format.
  fFullReallocate = true;
  Changed();
}

// zvNull as the format compares the size alone.
bool TZVBitmap::IsSize(int32_t aWidth, int32_t aHeight, TZVPixelFormat aPixelFormat) const {
  return fWidth == aWidth && fHeight == aHeight && (aPixelFormat == zvNull || aPixelFormat == fPixelFormat);
}

// ---- Storage --------------------------------------------------------------------------------

void TZVBitmap::BuildRowTable() {
  // Null and 0 mean that there is no single block to step through. Virtual, fragmented and
  // file-backed images stay in this state and get their rows from SlowScanline.
  fRow0 = nullptr;
  fRowStep = 0;
  if (fIsVirtual || fHeight <= 0 || fRowLen <= 0) return;
  auto rl = static_cast<std::ptrdiff_t>(fRowLen);
  auto last = static_cast<std::ptrdiff_t>(fHeight - 1);
  if (fLocation == zvMemory && fMemory && fFragments.empty()) {
    // The block holds storage rows bottom-up: storage row s at (Height - 1 - s) * RowLen.
    if (fOrigin == zvboBOTTOMLEFT) {
      // With 4 rows of 16 bytes, row 0 is at offset 48 and the step is -16, so row 3 is at offset
      // 0.
      fRow0 = fMemory + last * rl;
      fRowStep = -rl;
    } else {
      fRow0 = fMemory;
      fRowStep = rl;
    }
  } else if (fLocation == zvTBitmap && fBitmap && !fBitmap->Empty()) {
    // Row r is the toolkit bitmap's row s (its rows are stored bottom-up).
    uint8_t* bits = fBitmap->Bits();
    if (fOrigin == zvboBOTTOMLEFT) {
      fRow0 = bits + last * rl;
      fRowStep = -rl;
    } else {
      fRow0 = bits;
      fRowStep = rl;
    }
  }
}

// Releases the pixels wherever they live but keeps size, format and palette; callers that want an
// empty image clear those themselves. It can be called on an image that has no storage.
void TZVBitmap::FreeStorage(bool keepEncapsulatedTBitmap) {
  // Mapped rows are released before DeAllocate gives up the file they look into.
  ReleaseRows();
  fWorkingRow = -1;
  if (fMemMap) fMemMap->DeAllocate();
  // fRealMemory is the pointer the heap returned. fMemory may be moved forward for alignment or
  // may belong to the caller, so it is never freed.
  if (fRealMemory) ZVPixelHeap().Free(fRealMemory, fRealMemoryHeap);
  fRealMemory = nullptr;
  fMemory = nullptr;
  // Fragments passed in from outside belong to their owner; here just the pointers to them are
  // dropped.
  if (fOwnFragments)
    for (uint8_t* f : fFragments) ZVPixelHeap().Free(f, zvmaSystem);
  fFragments.clear();
  fOwnFragments = false;
  fRowsPerFragment = 0;
  fOwnedBitmap.reset();
  // Allocate passes true, so that a toolkit bitmap attached from outside stays attached and
  // AcquireTBitmap can resize it.
  if (!(keepEncapsulatedTBitmap && fEncapsulatedFromTBitmap)) {
    fBitmap = nullptr;
    fEncapsulatedFromTBitmap = false;
  }
  fEncapsulatedFromMemory = false;
  fRow0 = nullptr;
  fRowStep = 0;
}

// Drops storage, palette, profile and size, while fPixelFormat survives for the next allocation.
// The alpha channel goes only on request.
void TZVBitmap::FreeImage(bool freeAlpha) {
  FreeStorage(false);
  fRGBPalette.clear();
  if (fColorProfile) fColorProfile->Clear();
  fWidth = fHeight = fBitCount = fChannelCount = 0;
  fRowLen = 0;
  fEncapsulatedFromMemory = fEncapsulatedFromTBitmap = false;
  fVirtualBitmapRowBuffer.clear();
  if (freeAlpha) fAlphaChannel.reset();
}

// Gets one contiguous block and keeps two pointers: the raw one for freeing and the aligned one
// for pixels. On false, AcquireStorage goes on to fragments or a file.
bool TZVBitmap::AcquireMemory(int64_t size) {
  // 128 spare bytes so that the pixel area can start on a 64-byte boundary.
  if (size <= 0 || static_cast<uint64_t>(size) > SIZE_MAX - 128) return false;
  auto total = static_cast<size_t>(size) + 128;
  TZVPixelHeap& heap = ZVPixelHeap();
  void* p = nullptr;
  TZVMemoryAllocator used = zvmaSystem;
  switch (fMemoryAllocator) {
    case zvmaVCL:
      used = zvmaVCL;
      p = heap.Alloc(total, used);
      break;
    case zvmaSystem:
      p = heap.Alloc(total, used);
      break;
    default:
      // In this mode totals above 1048575 bytes ask for zvmaSystem directly, while smaller ones
      // try zvmaVCL and then fall back. The tag that worked is stored in fRealMemoryHeap so that
      // Free receives the same one.
      if (total > 1048575) {
        p = heap.Alloc(total, used);
      } else {
        used = zvmaVCL;
        p = heap.Alloc(total, used);
        if (!p) {
          used = zvmaSystem;
          p = heap.Alloc(total, used);
        }
      }
  }
  if (!p) return false;
  fRealMemory = p;
  fRealMemoryHeap = used;
  auto addr = reinterpret_cast<uintptr_t>(p);
  // An address 16 bytes past a boundary moves forward by 48, and an aligned one by 0. The shift is
  // at most 63 bytes, which the 128 spare bytes cover.
  fMemory = static_cast<uint8_t*>(p) + ((64 - (addr & 63)) & 63);
  return true;
}

// Splits the image into several blocks when no single one was available. It starts with 4 and
// doubles the count after each failure, so the blocks get smaller. A row is never split across two
// fragments.
bool TZVBitmap::AcquireFragments() {
  if (!SettingAutoFragmentBitmap()) return false;
  TZVPixelHeap& heap = ZVPixelHeap();
  for (int64_t n = 4;; n *= 2) {
    // This division and the one for count both round up: 9 rows with n = 4 give 3 rows per
    // fragment and so 3 fragments.
    int64_t rowsPerFragment = (fHeight + n - 1) / n;
    int64_t fragmentSize = fRowLen * rowsPerFragment;
    // From the second attempt on, fragments under 10485760 bytes end the search; the first attempt
    // with 4 is made whatever the size.
    if (fragmentSize < 10485760 && n > 4) return false;
    // Only as many fragments as the rows need (the last may be shorter than n would give).
    int64_t count = (fHeight + rowsPerFragment - 1) / rowsPerFragment;
    std::vector<uint8_t*> frags;
    bool ok = true;
    try {
      frags.reserve(static_cast<size_t>(count));
    } catch (...) {
      return false;
    }
    for (int64_t i = 0; i < count && ok; ++i) {
      auto* f = static_cast<uint8_t*>(heap.Alloc(static_cast<size_t>(fragmentSize), zvmaSystem));
      if (f) frags.push_back(f);
      ok = f != nullptr;
    }
    if (ok) {
      fFragments = std::move(frags);
      fOwnFragments = true;
      fRowsPerFragment = static_cast<int32_t>(rowsPerFragment);
      return true;
    }
    // All fragments of a failed attempt are returned before the next one, which needs that memory.
    // The members are set only after a complete success.
    for (uint8_t* f : frags) heap.Free(f, zvmaSystem);
    if (n * 2 >= fHeight) return false;
  }
}

bool TZVBitmap::AcquireFile(int64_t size) { return fMemMap->AllocateFile(size, "IMG", true); }

// Puts the pixels in a toolkit bitmap, reusing an attached one or creating an owned one. Sizes
// above physical memory are refused, unless that size is unknown. The caller catches exceptions
// and frees what was acquired.
bool TZVBitmap::AcquireTBitmap(int64_t size) {
  uint64_t phys = PhysicalMemory();
  if (phys > 0 && static_cast<uint64_t>(size) > phys) return false;
  if (size > TBitmap::kMaxBytes) return false;
  if (!fBitmap) {
    fOwnedBitmap = std::make_unique<TBitmap>();
    fBitmap = fOwnedBitmap.get();
  }
  TPixelFormat pf = fPixelFormat == zv1g ? pf1bit
                    : (fPixelFormat == zv8p || fPixelFormat == zv8g) ? pf8bit
                    : fPixelFormat == zv24RGB ? pf24bit
                                              : pf32bit;
  // At 1 x 1 the format change has a single pixel to deal with; the real size is set afterwards,
  // in the new format.
  fBitmap->SetSize(1, 1);
  fBitmap->SetPixelFormat(pf);
  if (!fBitmap->SetSize(fWidth, fHeight)) return false;
  if (fPixelFormat == zv8g || fPixelFormat == zv8p) {
    // zv8g needs a grey ramp so that value i shows as grey i. zv8p starts black, which matches the
    // palette that AcquireStorage has just assigned.
    std::vector<TRGBA> table(256);
    for (int i = 0; i < 256; ++i) {
      auto v = static_cast<Byte>(fPixelFormat == zv8g ? i : 0);
      table[static_cast<size_t>(i)] = TRGBA{v, v, v, 0};
    }
    fBitmap->SetColorTable(table);
  } else if (fPixelFormat == zv1g) {
    fBitmap->SetColorTable({TRGBA{0, 0, 0, 0}, TRGBA{255, 255, 255, 0}});
  }
  // The toolkit bitmap decides its own row length, so it replaces the computed one before
  // BuildRowTable uses it.
  fRowLen = fBitmap->RowLen();
  return true;
}

// Finds a place for an image whose size and format the caller has already set, and records in
// fLocation where it ended up. On false the caller must clear the geometry.
bool TZVBitmap::AcquireStorage() {
  if (fWidth <= 0 || fHeight <= 0 || fPixelFormat == zvNull || !IsValidPixelFormat(fPixelFormat)) return false;
  // With 256 entries, every possible 8-bit index has a colour.
  if (fPixelFormat == zv8p) fRGBPalette.assign(256, TRGB{0, 0, 0});
  SetFormatFields(fPixelFormat);
  int64_t rowLen = ZVRowLen(fWidth, fBitCount, fBitAlignment);
  if (rowLen <= 0 || rowLen > kZVMaxRowLen) return false;
  fRowLen = rowLen;
  // A virtual image needs the geometry but no storage, since its rows are produced on request.
  if (fIsVirtual) return true;
  int64_t size = rowLen * fHeight;  // <= 2^31 * 2^31, no overflow

  TZVLocation loc = fLocation;
  if (loc == zvTBitmap && (!TBitmapCanHold(fPixelFormat) || fBitAlignment != 32)) {
    // A toolkit bitmap cannot hold this exactly: keep the format and live in memory.
    fBitmap = nullptr;
    fEncapsulatedFromTBitmap = false;
    loc = zvMemory;
  } else if (loc != zvTBitmap) {
    // The place is chosen anew for each allocation; a size equal to fMinFileSize still goes to
    // memory.
    loc = size > fMinFileSize ? zvFile : zvMemory;
  }
  fLocation = loc;
  if (loc == zvTBitmap) {
    bool ok = false;
    try {
      ok = AcquireTBitmap(size);
    } catch (...) {
      ok = false;
    }
    if (!ok) {
      FreeStorage(false);
      return false;
    }
  } else {
    // The fallbacks run in order: a file that cannot be made leads to memory, a failed block leads
    // to fragments, and after those a file is tried if the setting allows it.
    if (loc == zvFile && !AcquireFile(size)) loc = zvMemory;
    if (loc == zvMemory && !AcquireMemory(size) && !AcquireFragments()) {
      if (!SettingAutoLocateOnDisk() || !AcquireFile(size)) return false;
      loc = zvFile;
    }
    fLocation = loc;
  }
  fFull = false;
  // Must come last, since it reads the location, row length and pointers set above.
  BuildRowTable();
  return true;
}

// Replaces the image with one of the given size and format. A fillValue of -1 leaves the new
// pixels unfilled, and an alpha of 255 or more adds no channel. On false the image is empty.
bool TZVBitmap::Allocate(int32_t imageWidth, int32_t imageHeight, TZVPixelFormat imagePixelFormat, double fillValue,
                         int32_t alpha) {
  // Asking for the present size and format without a fill keeps pixels and alpha as they are and
  // just notifies. fFullReallocate switches this shortcut off after the storage was dropped or its
  // source changed.
  if (!fFullReallocate && imageWidth == fWidth && imageHeight == fHeight && imagePixelFormat == fPixelFormat &&
      fillValue == -1 && alpha == 255) {
    Changed();
    return true;
  }
  // Free the current image with its alpha channel; an encapsulated toolkit bitmap is reused.
  FreeStorage(true);
  fRGBPalette.clear();
  fAlphaChannel.reset();
  fVirtualBitmapRowBuffer.clear();
  if (fColorProfile) fColorProfile->Clear();
  fWidth = imageWidth;
  fHeight = imageHeight;
  if (IsValidPixelFormat(imagePixelFormat)) fPixelFormat = imagePixelFormat;
  if (!IsValidPixelFormat(imagePixelFormat) || !AcquireStorage()) {
    // Storage, size and palette are all cleared, so IsEmpty returns true and no row can be reached
    // with stale geometry.
    FreeStorage(false);
    fWidth = fHeight = 0;
    fBitCount = fChannelCount = 0;
    fRowLen = 0;
    fRGBPalette.clear();
    return false;
  }
  fFullReallocate = false;
  // This fill value is not used as a colour: it gives a white image with an alpha channel of 0.
  if (fillValue == 536870911) {
    Fill(16777215);
    fAlphaChannel = NewAlphaChannel(0);
  } else if (fillValue != -1) {
    Fill(fillValue);
  }
  // An alpha channel made by the special fill above is reused and gets this value instead;
  // negative values count as 0.
  if (alpha < 255) {
    if (!fAlphaChannel) fAlphaChannel = NewAlphaChannel(255);
    fAlphaChannel->Fill(std::max(alpha, 0));
  }
  Changed();
  return true;
}

bool TZVBitmap::Allocate(int32_t imageWidth, int32_t imageHeight, TColor fillColor, int32_t alpha) {
  return Allocate(imageWidth, imageHeight, zv24RGB, static_cast<double>(fillColor), alpha);
}

// Gives the start of the pixel block, or null for virtual, fragmented and file-backed images, so
// callers need a path by rows as well. With a bottom-left origin the block starts with the bottom
// row.
uint8_t* TZVBitmap::Memory() {
  if (fIsVirtual) return nullptr;
  if (fLocation == zvMemory && fFragments.empty()) return fMemory;
  if (fLocation == zvTBitmap && fBitmap) return fBitmap->Bits();
  return nullptr;
}

// The image and its alpha channel are dropped first; the new allocator takes effect with the next
// Allocate.
void TZVBitmap::SetMemoryAllocator(TZVMemoryAllocator value) {
  FreeImage(true);
  fFullReallocate = true;
  fMemoryAllocator = value;
}

// Uses the caller's memory in place. fRealMemory stays null, so the block is never freed here and
// must outlive its use by the bitmap. Its rows must have the length that ZVRowLen gives for
// fBitAlignment. Invalid arguments leave the bitmap without storage.
void TZVBitmap::EncapsulateMemory(void* mem, int32_t bmpWidth, int32_t bmpHeight, TZVPixelFormat bmpPixelFormat,
                                  bool doFreeImage, TZVBitmapOrigin origin) {
  if (doFreeImage) FreeImage(true);
  else FreeStorage(false);
  if (!mem || bmpWidth <= 0 || bmpHeight <= 0 || !IsValidPixelFormat(bmpPixelFormat) || bmpPixelFormat == zvNull)
    return;
  int64_t rowLen = ZVRowLen(bmpWidth, PixelFormatBitCount(bmpPixelFormat), fBitAlignment);
  if (rowLen <= 0 || rowLen > kZVMaxRowLen) return;
  fWidth = bmpWidth;
  fHeight = bmpHeight;
  SetFormatFields(bmpPixelFormat);
  fRowLen = rowLen;
  fOrigin = origin;
  fLocation = zvMemory;
  fMemory = static_cast<uint8_t*>(mem);
  fEncapsulatedFromMemory = true;
  // With doFreeImage false the earlier palette is still there and is kept; otherwise the missing
  // entries become black.
  if (bmpPixelFormat == zv8p && fRGBPalette.size() != 256) fRGBPalette.resize(256, TRGB{0, 0, 0});
  fFullReallocate = false;
  fFull = false;
  BuildRowTable();
  Changed();
}

// Like EncapsulateMemory, for pixels spread over several blocks. The list of pointers is copied,
// but the blocks stay with the caller and must remain valid.
void TZVBitmap::EncapsulateFragmentedMemory(int32_t fragmentsCount, int32_t rowsPerFragment,
                                            uint8_t* const* fragments, int32_t bmpWidth, int32_t bmpHeight,
                                            TZVPixelFormat bmpPixelFormat, bool doFreeImage, TZVBitmapOrigin origin) {
  if (doFreeImage) FreeImage(true);
  else FreeStorage(false);
  if (!fragments || fragmentsCount <= 0 || rowsPerFragment <= 0 || bmpWidth <= 0 || bmpHeight <= 0 ||
      !IsValidPixelFormat(bmpPixelFormat) || bmpPixelFormat == zvNull)
    return;
  // The product is taken in 64 bits. Three fragments of 100 rows serve up to 300 rows; an image of
  // 301 is refused, because SlowScanline would index past the list.
  if (int64_t{fragmentsCount} * rowsPerFragment < bmpHeight) return;  // rows without a fragment
  int64_t rowLen = ZVRowLen(bmpWidth, PixelFormatBitCount(bmpPixelFormat), fBitAlignment);
  if (rowLen <= 0 || rowLen > kZVMaxRowLen) return;
  fFragments.assign(fragments, fragments + fragmentsCount);
  fOwnFragments = false;
  fRowsPerFragment = rowsPerFragment;
  fWidth = bmpWidth;
  fHeight = bmpHeight;
  SetFormatFields(bmpPixelFormat);
  fRowLen = rowLen;
  fOrigin = origin;
  fLocation = zvMemory;
  fEncapsulatedFromMemory = true;
  if (bmpPixelFormat == zv8p && fRGBPalette.size() != 256) fRGBPalette.resize(256, TRGB{0, 0, 0});
  fFullReallocate = false;
  fFull = false;
  BuildRowTable();
  Changed();
}

// Copies the pixels, so the buffer may go afterwards. A null buffer or a row length of 0 or less
// still gives an allocated image.
void TZVBitmap::CopyFromMemory(const void* srcBuffer, int32_t srcWidth, int32_t srcHeight,
                               TZVPixelFormat srcPixelFormat, TZVBitmapOrigin srcOrigin, int64_t srcRowLen) {
  if (!Allocate(srcWidth, srcHeight, srcPixelFormat)) return;
  if (srcBuffer && srcRowLen > 0) {
    auto* src = static_cast<const uint8_t*>(srcBuffer);
    // The shorter of the two row lengths is copied, so source and target may be padded
    // differently.
    auto n = static_cast<size_t>(std::min(fRowLen, srcRowLen));
    for (int32_t r = 0; r < fHeight; ++r) {
      // A source that is not top-left is read from its last row up: in an image of 10 rows, row 0
      // comes from source row 9.
      int64_t sr = srcOrigin == zvboTOPLEFT ? r : fHeight - 1 - r;
      if (uint8_t* d = Scanline(r)) std::memcpy(d, src + sr * srcRowLen, n);
    }
  }
  fFull = false;
  Changed();
}

// ---- Rows -----------------------------------------------------------------------------------

uint8_t* TZVBitmap::VirtualRow(int32_t storageRow, int32_t col, int32_t count) {
  // A provider takes precedence over the handler and delivers the row itself, so col and count
  // play no part.
  if (fVirtualBitmapProvider) {
    auto* p = static_cast<uint8_t*>(fVirtualBitmapProvider->GetRow(*this, storageRow));
    return p;
  }
  if (!fOnRenderVirtualPixel || fRowLen <= 0) return nullptr;
  // The buffer is made on first use and again when the row length changes. It is shared by all
  // rows of the handler, so a returned pointer shows its row just until the next one is rendered.
  if (static_cast<int64_t>(fVirtualBitmapRowBuffer.size()) != fRowLen) {
    try {
      fVirtualBitmapRowBuffer.assign(static_cast<size_t>(fRowLen), 0);
    } catch (...) {
      return nullptr;
    }
  }
  uint8_t* buf = fVirtualBitmapRowBuffer.data();
  col = std::max(col, 0);
  // The sum is taken in 64 bits so that a large count cannot overflow before it is limited to the
  // width.
  int32_t end = static_cast<int32_t>(std::min<int64_t>(int64_t{col} + std::max(count, 0), fWidth));
  if (fBitCount < 8) {
    // Bit-addressed: the handler writes one byte per pixel, non-zero sets the bit.
    for (int32_t x = col; x < end; ++x) {
      uint8_t v = 0;
      fOnRenderVirtualPixel(this, x, storageRow, &v);
      // Pixels are written from the start of the buffer, so column col is at offset 0. GetSegment
      // relies on this and adds no offset for handler images.
      SetBits(buf, x - col, x - col, v != 0);
    }
  } else {
    int32_t bpp = fBitCount / 8;
    for (int32_t x = col; x < end; ++x)
      fOnRenderVirtualPixel(this, x, storageRow, buf + static_cast<std::ptrdiff_t>(x - col) * bpp);
  }
  return buf;
}

// Finds rows that are not in one block: rendered, in a fragment or in a mapped file. Returns null
// for a row outside the image or one that cannot be supplied.
uint8_t* TZVBitmap::SlowScanline(int32_t row) {
  // As an unsigned number a negative row is very large, so one comparison rejects both ends.
  if (static_cast<uint32_t>(row) >= static_cast<uint32_t>(fHeight)) return nullptr;
  int32_t s = StorageRow(row);
  if (fIsVirtual) return VirtualRow(s, 0, fWidth);
  if (!fFragments.empty()) {
    // With 250 rows per fragment, storage row 620 is row 120 of fragment 2.
    return fFragments[static_cast<size_t>(s / fRowsPerFragment)] +
           static_cast<std::ptrdiff_t>(s % fRowsPerFragment) * static_cast<std::ptrdiff_t>(fRowLen);
  }
  if (fLocation == zvFile && fMemMap->IsAllocated()) {
    // One mapped row is kept for repeated access. Asking for another row, or changing fAccess,
    // unmaps it, so a file-backed pointer is valid just until then. GetRow is the way to hold
    // several rows.
    if (fWorkingMap && fWorkingRow == s && fWorkingAccess == fAccess) return fWorkingMap;
    if (fWorkingMap) fMemMap->UnMap(fWorkingMap);
    fWorkingMap = fMemMap->Map(int64_t{s} * fRowLen, fRowLen, fAccess);
    fWorkingRow = fWorkingMap ? s : -1;
    fWorkingAccess = fAccess;
    return fWorkingMap;
  }
  return nullptr;
}

// Returns a pointer to pixel col of a row. For handler images only the requested columns are
// rendered, which is cheaper than a full row.
uint8_t* TZVBitmap::GetSegment(int32_t row, int32_t col, int32_t width) {
  if (static_cast<uint32_t>(row) >= static_cast<uint32_t>(fHeight)) return nullptr;
  if (fIsVirtual && !fVirtualBitmapProvider) return VirtualRow(StorageRow(row), col, width);
  uint8_t* p = Scanline(row);
  // A column outside the image gives the start of the row. Inside, the offset is in bits divided
  // by 8: column 10 is byte 1 at 1 bit and byte 30 at 24 bits.
  if (!p || col < 0 || col >= fWidth) return p;
  // Addressed by bit: a 1-bit pixel lies in byte col / 8.
  return p + static_cast<std::ptrdiff_t>((int64_t{col} * fBitCount) >> 3);
}

// Gives a file-backed row its own mapping, so several rows can be held at once; each call needs a
// FreeRow. For other storage it is the same as Scanline.
uint8_t* TZVBitmap::GetRow(int32_t row) {
  if (fLocation != zvFile || fIsVirtual || !fFragments.empty() || !fMemMap->IsAllocated()) return Scanline(row);
  if (static_cast<uint32_t>(row) >= static_cast<uint32_t>(fHeight)) return nullptr;
  // The shared mapping is dropped here, so a pointer from an earlier Scanline on a file-backed
  // image ends with this call.
  if (fWorkingMap) {
    fMemMap->UnMap(fWorkingMap);
    fWorkingMap = nullptr;
    fWorkingRow = -1;
  }
  int32_t s = StorageRow(row);
  uint8_t* p = fMemMap->Map(int64_t{s} * fRowLen, fRowLen, fAccess);
  if (!p) return nullptr;
  fScanlinesToUnMapPtr.push_back(p);
  // Recorded under the image row, not the storage row, because FreeRow is called with the image
  // row.
  fScanlinesToUnMapRow.push_back(row);
  return p;
}

// Undoes the latest GetRow for the row. A row fetched twice has two mappings and needs two calls.
// A row that was not recorded, such as one in memory, is ignored.
void TZVBitmap::FreeRow(int32_t row) {
  for (size_t i = fScanlinesToUnMapRow.size(); i-- > 0;) {
    if (fScanlinesToUnMapRow[i] != row) continue;
    fMemMap->UnMap(fScanlinesToUnMapPtr[i]);
    fScanlinesToUnMapRow.erase(fScanlinesToUnMapRow.begin() + static_cast<std::ptrdiff_t>(i));
    fScanlinesToUnMapPtr.erase(fScanlinesToUnMapPtr.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
}

// Ends every mapping of a file-backed image, so pointers from Scanline and GetRow must not be used
// afterwards.
void TZVBitmap::ReleaseRows() {
  if (fMemMap) fMemMap->UnMapAll();
  fWorkingMap = nullptr;
  fWorkingRow = -1;
  fScanlinesToUnMapPtr.clear();
  fScanlinesToUnMapRow.clear();
}

// ---- Pixel accessors ------------------------------------------------------------------------

#define ZV_PIXEL_ROW(defaultValue)                                     \
  if (x < 0 || x >= fWidth) return defaultValue;                      \
  uint8_t* row = Scanline(y);                                         \
  if (!row) return defaultValue;

bool TZVBitmap::Pixels_zv1g(int32_t x, int32_t y) {
  // The macro leaves the method with the given default when x is outside the image or the row is
  // null; the setters pass nothing and simply return.
  ZV_PIXEL_ROW(false)
  return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

void TZVBitmap::SetPixels_zv1g(int32_t x, int32_t y, bool value) {
  ZV_PIXEL_ROW()
  SetBits(row, x, x, value);
  // Setters may clear fFull but never set it, because one pixel at the maximum says nothing about
  // the others.
  if (!value) fFull = false;
}

Byte TZVBitmap::Pixels_zv8(int32_t x, int32_t y) {
  // A handler image renders just this pixel, not the whole row. The 8 bytes leave room for a
  // handler that writes a wider pixel.
  if (fIsVirtual && fOnRenderVirtualPixel && !fVirtualBitmapProvider) {
    if (x < 0 || x >= fWidth || y < 0 || y >= fHeight) return 0;
    uint8_t v[8] = {};
    fOnRenderVirtualPixel(this, x, StorageRow(y), v);
    return v[0];
  }
  ZV_PIXEL_ROW(0)
  return row[x];
}

void TZVBitmap::SetPixels_zv8(int32_t x, int32_t y, Byte value) {
  ZV_PIXEL_ROW()
  row[x] = value;
  if (value != 255) fFull = false;
}

Word TZVBitmap::Pixels_zv16g(int32_t x, int32_t y) {
  ZV_PIXEL_ROW(0)
  return LoadU16LE(row + 2 * static_cast<std::ptrdiff_t>(x));
}

void TZVBitmap::SetPixels_zv16g(int32_t x, int32_t y, Word value) {
  ZV_PIXEL_ROW()
  StoreU16LE(row + 2 * static_cast<std::ptrdiff_t>(x), value);
  if (value != 65535) fFull = false;
}

TRGB TZVBitmap::Pixels_zv24RGB(int32_t x, int32_t y) {
  ZV_PIXEL_ROW(TRGB{})
  TRGB c;
  // memcpy is used because a 3-byte pixel need not lie on an address suited to direct access.
  std::memcpy(&c, row + 3 * static_cast<std::ptrdiff_t>(x), 3);
  return c;
}

void TZVBitmap::SetPixels_zv24RGB(int32_t x, int32_t y, TRGB value) {
  ZV_PIXEL_ROW()
  std::memcpy(row + 3 * static_cast<std::ptrdiff_t>(x), &value, 3);
  if (!(value.r == 255 && value.g == 255 && value.b == 255)) fFull = false;
}

TRGBA TZVBitmap::Pixels_zv32RGB(int32_t x, int32_t y) {
  ZV_PIXEL_ROW(TRGBA{})
  TRGBA c;
  std::memcpy(&c, row + 4 * static_cast<std::ptrdiff_t>(x), 4);
  return c;
}

void TZVBitmap::SetPixels_zv32RGB(int32_t x, int32_t y, TRGBA value) {
  ZV_PIXEL_ROW()
  std::memcpy(row + 4 * static_cast<std::ptrdiff_t>(x), &value, 4);
  // The alpha byte does not count for fFull, which concerns the colour alone.
  if (!(value.r == 255 && value.g == 255 && value.b == 255)) fFull = false;
}

float TZVBitmap::Pixels_zv32f(int32_t x, int32_t y) {
  ZV_PIXEL_ROW(0.0f)
  float v;
  std::memcpy(&v, row + 4 * static_cast<std::ptrdiff_t>(x), 4);
  return v;
}

void TZVBitmap::SetPixels_zv32f(int32_t x, int32_t y, float value) {
  ZV_PIXEL_ROW()
  std::memcpy(row + 4 * static_cast<std::ptrdiff_t>(x), &value, 4);
  // Written as a negation so that NaN also clears the flag.
  if (!(value >= 1.0f)) fFull = false;
}

TCMYK TZVBitmap::Pixels_zvCMYK(int32_t x, int32_t y) {
  ZV_PIXEL_ROW(TCMYK{})
  TCMYK c;
  std::memcpy(&c, row + 4 * static_cast<std::ptrdiff_t>(x), 4);
  return c;
}

void TZVBitmap::SetPixels_zvCMYK(int32_t x, int32_t y, TCMYK value) {
  ZV_PIXEL_ROW()
  std::memcpy(row + 4 * static_cast<std::ptrdiff_t>(x), &value, 4);
}

TCIELab TZVBitmap::Pixels_zvCIELab(int32_t x, int32_t y) {
  ZV_PIXEL_ROW(TCIELab{})
  TCIELab c;
  std::memcpy(&c, row + 3 * static_cast<std::ptrdiff_t>(x), 3);
  return c;
}

void TZVBitmap::SetPixels_zvCIELab(int32_t x, int32_t y, TCIELab value) {
  ZV_PIXEL_ROW()
  std::memcpy(row + 3 * static_cast<std::ptrdiff_t>(x), &value, 3);
}

TRGB48 TZVBitmap::Pixels_zv48RGB(int32_t x, int32_t y) {
  ZV_PIXEL_ROW(TRGB48{})
  const uint8_t* p = row + 6 * static_cast<std::ptrdiff_t>(x);
  return TRGB48{LoadU16LE(p), LoadU16LE(p + 2), LoadU16LE(p + 4)};
}

void TZVBitmap::SetPixels_zv48RGB(int32_t x, int32_t y, TRGB48 value) {
  ZV_PIXEL_ROW()
  uint8_t* p = row + 6 * static_cast<std::ptrdiff_t>(x);
  StoreU16LE(p, value.r);
  StoreU16LE(p + 2, value.g);
  StoreU16LE(p + 4, value.b);
  if (!(value.r == 65535 && value.g == 65535 && value.b == 65535)) fFull = false;
}

// Writes through this pointer bypass fFull and Changed, so the caller has to take care of both.
// The pointer lives only as long as the row it points into.
TRGB* TZVBitmap::PPixels_zv24RGB(int32_t x, int32_t y) {
  ZV_PIXEL_ROW(nullptr)
  return reinterpret_cast<TRGB*>(row + 3 * static_cast<std::ptrdiff_t>(x));
}

TRGBA* TZVBitmap::PPixels_zv32RGB(int32_t x, int32_t y) {
  ZV_PIXEL_ROW(nullptr)
  return reinterpret_cast<TRGBA*>(row + 4 * static_cast<std::ptrdiff_t>(x));
}

TRGB48* TZVBitmap::PPixels_zv48RGB(int32_t x, int32_t y) {
  ZV_PIXEL_ROW(nullptr)
  return reinterpret_cast<TRGB48*>(row + 6 * static_cast<std::ptrdiff_t>(x));
}

// Reads a pixel of any format as 8-bit RGB. Positions outside the image give the format's default
// value converted to RGB, not an error.
TRGB TZVBitmap::Pixels(int32_t x, int32_t y) {
  switch (fPixelFormat) {
    case zv1g: {
      Byte v = Pixels_zv1g(x, y) ? 255 : 0;
      return TRGB{v, v, v};
    }
    case zv8p: return GetPalette(Pixels_zv8(x, y));
    case zv8g: {
      Byte v = Pixels_zv8(x, y);
      return TRGB{v, v, v};
    }
    case zv16g: {
      auto v = static_cast<Byte>(Pixels_zv16g(x, y) >> 8);
      return TRGB{v, v, v};
    }
    case zv24RGB: return Pixels_zv24RGB(x, y);
    case zv32RGB: {
      TRGBA c = Pixels_zv32RGB(x, y);
      return TRGB{c.b, c.g, c.r};
    }
    case zv32f: {
      auto v = static_cast<Byte>(ZVFloatToChannel(Pixels_zv32f(x, y), 255, 255));
      return TRGB{v, v, v};
    }
    case zvCMYK: return CMYKToRGB(Pixels_zvCMYK(x, y));
    case zvCIELab: return LabToRGB(Pixels_zvCIELab(x, y));
    case zv48RGB: {
      TRGB48 c = Pixels_zv48RGB(x, y);
      // TRGB starts with blue and TRGB48 with red, so the fields are listed by name in reverse
      // order.
      return TRGB{static_cast<Byte>(c.b >> 8), static_cast<Byte>(c.g >> 8), static_cast<Byte>(c.r >> 8)};
    }
    default: return TRGB{0, 0, 0};
  }
}

// Converts the colour to the image's format and stores it. None of the pixel setters calls
// Changed, so callers do that once after a batch.
void TZVBitmap::SetPixels(int32_t x, int32_t y, TRGB value) {
  switch (fPixelFormat) {
    case zv1g: SetPixels_zv1g(x, y, value.r != 0 || value.g != 0 || value.b != 0); break;
    case zv8p: break;  // callers convert first
    case zv8g: SetPixels_zv8(x, y, static_cast<Byte>(Gray(value))); break;
    case zv16g: SetPixels_zv16g(x, y, static_cast<Word>(Gray(value) * 257)); break;
    case zv32f: SetPixels_zv32f(x, y, static_cast<float>(Gray(value)) / 255.0f); break;
    case zv24RGB: SetPixels_zv24RGB(x, y, value); break;
    case zvCMYK: SetPixels_zvCMYK(x, y, RGBToCMYK(value)); break;
    case zvCIELab: SetPixels_zvCIELab(x, y, RGBToLab(value)); break;
    case zv48RGB:
      SetPixels_zv48RGB(x, y, TRGB48{static_cast<Word>(value.r * 257), static_cast<Word>(value.g * 257),
                                     static_cast<Word>(value.b * 257)});
      break;
    // Writing a colour sets the pixel's alpha to 255, so an alpha value has to be written after
    // the colour.
    case zv32RGB: SetPixels_zv32RGB(x, y, TRGBA{value.b, value.g, value.r, 255}); break;
    default: break;
  }
}

// Alpha can lie in three places: in this bitmap when it is itself an alpha channel, in the fourth
// byte of a 32-bit pixel, or in a separate channel.
Byte TZVBitmap::Alpha(int32_t x, int32_t y) {
  if (fIsAlpha) return Pixels_zv8(x, y);
  if (AlphaLocation() == iaRGBA) return Pixels_zv32RGB(x, y).a;
  return AlphaChannel()->Pixels_zv8(x, y);
}

void TZVBitmap::SetAlpha(int32_t x, int32_t y, Byte value) {
  if (fIsAlpha) {
    SetPixels_zv8(x, y, value);
  } else if (AlphaLocation() == iaRGBA) {
    if (TRGBA* p = PPixels_zv32RGB(x, y)) p->a = value;
  } else {
    AlphaChannel()->SetPixels_zv8(x, y, value);
  }
  // Each call notifies, so in a loop over many pixels OnChanged runs once per pixel.
  Changed();
}

// ---- Palette --------------------------------------------------------------------------------

TRGB TZVBitmap::GetPalette(int32_t index) const {
  if (index < 0 || index >= PaletteLength()) return TRGB{0, 0, 0};
  return fRGBPalette[static_cast<size_t>(index)];
}

void TZVBitmap::SetPalette(int32_t index, TRGB value) {
  if (index < 0 || index >= PaletteLength()) return;
  fRGBPalette[static_cast<size_t>(index)] = value;
  // A toolkit bitmap has a colour table of its own, which must follow fRGBPalette or it would show
  // the old colour.
  if (fLocation == zvTBitmap && fBitmap && fPixelFormat == zv8p) {
    std::vector<TRGBA> table = fBitmap->ColorTable();
    if (static_cast<size_t>(index) < table.size()) {
      table[static_cast<size_t>(index)] = TRGBA{value.b, value.g, value.r, 0};
      fBitmap->SetColorTable(table);
    }
  }
  Changed();
}

void TZVBitmap::SetPaletteEntries(const TZVArrayOfTRGB& entries) {
  // The palette always ends up with 256 entries: extra ones are cut off and missing ones become
  // black.
  fRGBPalette.assign(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(entries.size(), 256)));
  if (fRGBPalette.size() < 256) fRGBPalette.resize(256, TRGB{0, 0, 0});
  if (fLocation == zvTBitmap && fBitmap && fPixelFormat == zv8p) {
    std::vector<TRGBA> table(256);
    for (size_t i = 0; i < 256; ++i) table[i] = TRGBA{fRGBPalette[i].b, fRGBPalette[i].g, fRGBPalette[i].r, 0};
    fBitmap->SetColorTable(table);
  }
  Changed();
}

// Does nothing when dest is another class or this same bitmap. An empty source palette leaves an
// 8-bit palette image with 256 black entries.
void TZVBitmap::CopyPaletteTo(TZVBaseBitmap* dest) const {
  auto* d = dynamic_cast<TZVBitmap*>(dest);
  if (!d || d == this) return;
  d->fRGBPalette.clear();
  d->fPaletteUsed = 256;
  if (!fRGBPalette.empty()) {
    d->fRGBPalette = fRGBPalette;
    d->fPaletteUsed = fPaletteUsed;
  }
  if (d->fPixelFormat == zv8p && d->fRGBPalette.size() < 256) d->fRGBPalette.resize(256, TRGB{0, 0, 0});
  if (d->fLocation == zvTBitmap && d->fBitmap && d->fPixelFormat == zv8p) d->SetPaletteEntries(d->fRGBPalette);
}

// An empty palette also gives true, since no entry differs from black.
bool TZVBitmap::IsPaletteNull() const {
  return std::all_of(fRGBPalette.begin(), fRGBPalette.end(), [](TRGB c) { return c.r == 0 && c.g == 0 && c.b == 0; });
}

void TZVBitmap::AssignColorMap(const TZVArrayOfTRGB* map) {
  if (map) fColorMap = *map;
  else fColorMap.clear();
}

// ---- Fill -----------------------------------------------------------------------------------

bool TZVBitmap::FillRows(int32_t y1, int32_t y2, int32_t x1, int32_t x2, double value) {
  // The coordinates are inclusive and must already lie inside the image, as FillRect ensures. The
  // result says whether the value is the format's maximum.
  uint8_t pixel[8];
  bool full = false;
  int32_t bpp = MakePixel(fPixelFormat, value, pixel, full);
  if (fPixelFormat == zv1g) {
    bool on = pixel[0] != 0;
    bool whole = x1 == 0 && x2 == fWidth - 1;
    for (int32_t y = y1; y <= y2; ++y) {
      uint8_t* row = Scanline(y);
      if (!row) continue;
      if (whole) {
        // Pixel bytes only; the alignment padding stays zero.
        auto data = static_cast<size_t>(ZVRowDataLen(fWidth, 1));
        std::memset(row, on ? 0xFF : 0x00, data);
        std::memset(row + data, 0, static_cast<size_t>(fRowLen) - data);
      } else {
        SetBits(row, x1, x2, on);
      }
    }
    return full;
  }
  // The 1-bit format has returned above, so 0 bytes here means a format that cannot be filled.
  if (bpp <= 0) return false;
  bool whole = x1 == 0 && x2 == fWidth - 1;
  // One prepared row, copied into every row (memory rows take memcpy speed).
  int64_t count = int64_t{x2} - x1 + 1;
  std::vector<uint8_t> pattern;
  try {
    // Part of a row needs just its own pixels: columns 10 to 19 at 24 bits are 30 bytes, written
    // at offset 30. resize fills with zeros, which gives whole rows their zero padding.
    pattern.resize(static_cast<size_t>(whole ? fRowLen : count * bpp));
  } catch (...) {
    return false;
  }
  // Whole rows: the alignment padding after the last pixel stays zero.
  FillPattern(pattern.data(), count, pixel, bpp);
  uint8_t* src = pattern.data();
  auto n = pattern.size();
  auto off = static_cast<std::ptrdiff_t>(whole ? 0 : int64_t{x1} * bpp);
  for (int32_t y = y1; y <= y2; ++y)
    if (uint8_t* row = Scanline(y)) std::memcpy(row + off, src, n);
  return full;
}

void TZVBitmap::Fill(double value) {
  if (IsEmpty() || fIsVirtual) return;
  TZVDataAccess saved = fAccess;
  // The old pixels are not needed, so file rows are mapped for writing only. Rows are released
  // before and after, so that no mapping outlives the access mode it was made with.
  if (fLocation == zvFile) {
    ReleaseRows();
    fAccess = TZVDataAccess{zvdWrite};
  }
  fFull = FillRows(0, fHeight - 1, 0, fWidth - 1, value);
  if (fLocation == zvFile) {
    ReleaseRows();
    fAccess = saved;
  }
  Changed();
}

void TZVBitmap::Fill(TRGBA value) {
  if (fPixelFormat == zv32RGB) {
    if (!IsEmpty() && !fIsVirtual) {
      TZVDataAccess saved = fAccess;
      if (fLocation == zvFile) {
        ReleaseRows();
        fAccess = TZVDataAccess{zvdWrite};
      }
      uint8_t pixel[4];
      std::memcpy(pixel, &value, 4);
      std::vector<uint8_t> pattern(static_cast<size_t>(fRowLen));
      FillPattern(pattern.data(), fWidth, pixel, 4);
      for (int32_t y = 0; y < fHeight; ++y)
        if (uint8_t* row = Scanline(y)) std::memcpy(row, pattern.data(), pattern.size());
      if (fLocation == zvFile) {
        ReleaseRows();
        fAccess = saved;
      }
      fFull = value.r == 255 && value.g == 255 && value.b == 255;
    }
  } else {
    Fill(static_cast<double>(RGBColor(value.r, value.g, value.b)));
  }
  // With iaRGBA the alpha was written together with the pixels; otherwise it goes to the separate
  // channel.
  if (AlphaLocation() != iaRGBA) {
    AlphaChannel()->Fill(static_cast<double>(value.a));
  }
  Changed();
}

// Corners may come in any order and are inclusive. On a 6 x 6 image, (8, 8) to (-3, 2) becomes
// columns 0 to 5 and rows 2 to 5. A rectangle wholly outside changes nothing and sends no notice.
void TZVBitmap::FillRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, double value) {
  if (IsEmpty() || fIsVirtual) return;
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, fWidth - 1);
  y2 = std::min(y2, fHeight - 1);
  if (x1 > x2 || y1 > y2) return;
  bool full = FillRows(y1, y2, x1, x2, value);
  // Any lower value disproves fFull, but a maximum value proves it only when the rectangle covers
  // the whole image.
  if (!full) fFull = false;
  else if (x1 == 0 && y1 == 0 && x2 == fWidth - 1 && y2 == fHeight - 1) fFull = true;
  Changed();
}

// ---- Notification ---------------------------------------------------------------------------

void TZVBitmap::Changed() {
  fModified = true;
  fModified_UpdateLayer = true;
  // The cached copy is dropped before OnChanged runs, so a listener cannot pick up the old
  // picture.
  fTempIEBitmap.reset();
  if (OnChanged) OnChanged(this);
}

// Setting true takes the full path with cache and callback; setting false only resets the flag and
// tells nobody.
void TZVBitmap::SetModified(bool value) {
  if (value) Changed();
  else fModified = false;
}

// Exceptions from the owner stop here, so that its failure does not break off a read that has
// already finished.
void TZVBitmap::UpdateOwner(TZVUpdateReason reason) {
  if (!fOwner) return;
  try {
    fOwner->UpdateFromBitmap(*this, reason);
  } catch (...) {
  }
}

void TZVBitmap::SetOnRenderVirtualPixel(TZVRenderVirtualPixel handler) {
  fOnRenderVirtualPixel = std::move(handler);
  bool v = fOnRenderVirtualPixel || fVirtualBitmapProvider;
  // Storage goes only when a real image turns virtual. Its size stays, so the handler can deliver
  // rows for the same dimensions.
  if (v && !fIsVirtual) FreeStorage(false);
  fIsVirtual = v;
  // When the last virtual source is removed the image has no storage, so the next Allocate must
  // acquire some even for the same size.
  fFullReallocate = true;
  if (fIsVirtual) BuildRowTable();
}

void TZVBitmap::SetVirtualBitmapProvider(std::unique_ptr<TZVVirtualBitmapProvider> provider) {
  fVirtualBitmapProvider = std::move(provider);
  // The image stays virtual while either a handler or a provider is set, so removing one does not
  // end it when the other remains.
  bool v = fOnRenderVirtualPixel || fVirtualBitmapProvider;
  if (v && !fIsVirtual) FreeStorage(false);
  fIsVirtual = v;
  fFullReallocate = true;
  if (fIsVirtual) BuildRowTable();
}

// ---- Parameters and files (through the I/O layer) -------------------------------------------

TIOParams* TZVBitmap::Params() {
  // The parameters are made on first use and kept until they are disabled or the bitmap is
  // destroyed. Without a CreateParams hook the result is null.
  if (!fIOParams) {
    auto& hooks = ZVBitmapIOHooks();
    if (hooks.CreateParams) fIOParams = hooks.CreateParams();
  }
  return fIOParams;
}

// Switching off frees the object, so pointers obtained earlier from Params must not be used
// afterwards.
void TZVBitmap::SetParamsEnabled(bool value) {
  if (value) {
    Params();
  } else if (fIOParams) {
    auto& hooks = ZVBitmapIOHooks();
    if (hooks.FreeParams) hooks.FreeParams(fIOParams);
    fIOParams = nullptr;
  }
}

bool TZVBitmap::Read(const std::string& fileName, TIOParams* ioParams, bool checkUnknown) {
  auto& hooks = ZVBitmapIOHooks();
  if (!hooks.ReadFile) return false;
  // The reader gets a bitmap with a definite format: 24-bit RGB unless one was already set.
  if (fPixelFormat == zvNull) fPixelFormat = zv24RGB;
  bool ok = hooks.ReadFile(*this, fileName, ioParams, checkUnknown);
  // The name is recorded even when the read fails, so it does not prove that the image came from
  // that file.
  fFilename = fileName;
  if (ioParams && hooks.ParamsFileType) fFileType = hooks.ParamsFileType(*ioParams);
  UpdateOwner(zvurIO);
  // OnChanged is called directly and not through Changed, so this step does not mark the image as
  // modified.
  if (OnChanged) OnChanged(this);
  return ok;
}

// Works like the file version but leaves fFilename and fFileType alone, since a stream has no
// name.
bool TZVBitmap::Read(TZVStream& stream, TIOFileType fileType, TIOParams* ioParams) {
  auto& hooks = ZVBitmapIOHooks();
  if (!hooks.ReadStream) return false;
  if (fPixelFormat == zvNull) fPixelFormat = zv24RGB;
  bool ok = hooks.ReadStream(*this, stream, fileType, ioParams);
  UpdateOwner(zvurIO);
  if (OnChanged) OnChanged(this);
  return ok;
}

bool TZVBitmap::Read(const void* buffer, int64_t bufferSize, TIOFileType fileType, TIOParams* ioParams) {
  // Rejected before the stream is built, so the bitmap is untouched and no listener is called.
  if (!buffer || bufferSize <= 0) return false;
  TZVMemStream s(buffer, bufferSize);
  return Read(s, fileType, ioParams);
}

bool TZVBitmap::Write(const std::string& fileName, TIOFileType fileType, TIOParams* ioParams) {
  auto& hooks = ZVBitmapIOHooks();
  if (!hooks.WriteFile) return false;
  bool ok = hooks.WriteFile(*this, fileName, fileType, ioParams);
  // Name and type are stored whatever the result, so callers must go by the return value.
  fFilename = fileName;
  fFileType = fileType;
  return ok;
}

bool TZVBitmap::Write(TZVStream& stream, TIOFileType fileType, TIOParams* ioParams) {
  auto& hooks = ZVBitmapIOHooks();
  if (!hooks.WriteStream) return false;
  return hooks.WriteStream(*this, stream, fileType, ioParams);
}

}  // namespace zelvaro

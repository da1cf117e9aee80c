// TZVBitmap: geometry changes, location moves, alpha channel, copying, cropping, canvas
// resizing, format checks and value windows.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/exception.h"
#include "image/bitmap.h"
#include "image/bitmap_internal.h"
#include "image/color_profile.h"
#include "image/file_buffer.h"

namespace zelvaro {

using namespace bitmap_internal;

namespace {

// Keeps a bitmap's colour profile across an internal reallocation (Allocate clears it).
class ProfileKeeper {
 public:
  // The copy is taken here, before the storage changes, and the destructor writes it back on every
  // way out of the scope, early returns included. Create the keeper before the first call that may
  // clear the profile.
  explicit ProfileKeeper(TZVICC& profile) : profile_(profile) { saved_.Assign(profile); }
  ~ProfileKeeper() { profile_.Assign(saved_); }

 private:
  // A reference, so the keeper must not outlive the profile object. ExchangeStorage leaves
  // fColorProfile alone, so the profile still belongs to the same bitmap when the destructor runs.
  TZVICC& profile_;
  TZVICC saved_;
};

}  // namespace

// ---- Storage exchange -----------------------------------------------------------------------

void TZVBitmap::ExchangeStorage(TZVBitmap& o) {
  using std::swap;
  // Trades everything that describes or holds pixels without copying a byte. Colour profile, event
  // handlers, virtual state, fMinFileSize and fMemoryAllocator are left out, so callers deal with
  // those themselves. A new field that describes the storage has to be added to this list.
  swap(fWidth, o.fWidth);
  swap(fHeight, o.fHeight);
  swap(fBitCount, o.fBitCount);
  swap(fChannelCount, o.fChannelCount);
  swap(fRowLen, o.fRowLen);
  swap(fPixelFormat, o.fPixelFormat);
  swap(fBitAlignment, o.fBitAlignment);
  swap(fOrigin, o.fOrigin);
  swap(fLocation, o.fLocation);
  swap(fMemory, o.fMemory);
  swap(fRealMemory, o.fRealMemory);
  swap(fRealMemoryHeap, o.fRealMemoryHeap);
  swap(fFragments, o.fFragments);
  swap(fOwnFragments, o.fOwnFragments);
  swap(fRowsPerFragment, o.fRowsPerFragment);
  swap(fMemMap, o.fMemMap);
  swap(fWorkingMap, o.fWorkingMap);
  swap(fWorkingRow, o.fWorkingRow);
  swap(fWorkingAccess, o.fWorkingAccess);
  swap(fScanlinesToUnMapPtr, o.fScanlinesToUnMapPtr);
  swap(fScanlinesToUnMapRow, o.fScanlinesToUnMapRow);
  // fBitmap can point at the object held by fOwnedBitmap, so the two must travel together or one
  // bitmap would end up pointing into the other's property.
  swap(fOwnedBitmap, o.fOwnedBitmap);
  swap(fBitmap, o.fBitmap);
  swap(fRow0, o.fRow0);
  swap(fRowStep, o.fRowStep);
  swap(fFullReallocate, o.fFullReallocate);
  swap(fEncapsulatedFromMemory, o.fEncapsulatedFromMemory);
  swap(fEncapsulatedFromTBitmap, o.fEncapsulatedFromTBitmap);
  swap(fRGBPalette, o.fRGBPalette);
  swap(fPaletteUsed, o.fPaletteUsed);
  swap(fAlphaChannel, o.fAlphaChannel);
  swap(fAlphaLocation, o.fAlphaLocation);
  swap(fFull, o.fFull);
  swap(fVirtualBitmapRowBuffer, o.fVirtualBitmapRowBuffer);
}

// Parks the current pixels in temp so that the caller can allocate new storage and then copy or
// convert back from temp. Size, palette and alpha channel go along with the pixels; a caller that
// wants them afterwards must fetch them from temp.
void TZVBitmap::TakeStorageInto(TZVBitmap& temp) {
  temp.ExchangeStorage(*this);
  // This bitmap keeps its configuration for the reallocation that follows.
  fLocation = temp.fLocation;
  // The exchange brought in temp's settings, so the old ones are copied back. A caller that wants
  // a different alignment or location must assign it after this call, or it would be overwritten
  // here.
  fBitAlignment = temp.fBitAlignment;
  fOrigin = temp.fOrigin;
  fPixelFormat = temp.fPixelFormat;
  fPaletteUsed = temp.fPaletteUsed;
  fAlphaLocation = temp.fAlphaLocation;
  fFullReallocate = true;
  temp.fMinFileSize = fMinFileSize;
  if (temp.fEncapsulatedFromTBitmap) {
    // The caller's toolkit bitmap stays with this image; the temporary keeps a copy of it.
    temp.fOwnedBitmap = std::make_unique<TBitmap>(*temp.fBitmap);
    fBitmap = temp.fBitmap;
    fEncapsulatedFromTBitmap = true;
    temp.fBitmap = temp.fOwnedBitmap.get();
    temp.fEncapsulatedFromTBitmap = false;
    // The row table still refers to the caller's bitmap; it is rebuilt so that temp reads its rows
    // from the copy.
    temp.BuildRowTable();
  }
}

// Copies raw row bytes without any conversion, so both bitmaps must have the same pixel format.
// With different heights only the rows that both have are copied.
void TZVBitmap::CopyRowsFrom(TZVBitmap& src) {
  int32_t h = std::min(fHeight, src.fHeight);
  if (h <= 0) return;
  // When both bitmaps are file-backed with the same row length, height and origin, the bytes lie
  // in the same order and one block copy is enough. Rows are released on both sides first. If
  // CopyTo reports failure, the row loop below does the work.
  if (fLocation == zvFile && src.fLocation == zvFile && fMemMap->IsAllocated() && src.fMemMap->IsAllocated() &&
      fRowLen == src.fRowLen && fHeight == src.fHeight && fOrigin == src.fOrigin && !src.fIsVirtual) {
    ReleaseRows();
    src.ReleaseRows();
    if (src.fMemMap->CopyTo(*fMemMap, 0, fRowLen * fHeight)) return;
  }
  // The source is opened for reading and this bitmap for writing only while the loop runs. Rows
  // are released before the old modes come back, so no row obtained under the temporary mode is
  // kept.
  TZVDataAccess sa = src.fAccess, da = fAccess;
  src.fAccess = TZVDataAccess{zvdRead};
  fAccess = TZVDataAccess{zvdWrite};
  // Row lengths can differ through padding, so the shorter one counts: with rows of 16 and 15
  // bytes, 15 are copied.
  auto n = static_cast<size_t>(std::min(fRowLen, src.fRowLen));
  for (int32_t r = 0; r < h; ++r) {
    const uint8_t* s = src.Scanline(r);
    uint8_t* d = Scanline(r);
    if (s && d) std::memcpy(d, s, n);
  }
  src.ReleaseRows();
  ReleaseRows();
  src.fAccess = sa;
  fAccess = da;
}

// ---- Geometry -------------------------------------------------------------------------------

namespace {
// Declared ahead of its definition because SetWidth and SetHeight below already call it.
void ResizeKeeping(TZVBitmap& bmp, int32_t newWidth, int32_t newHeight);
}

// Negative widths count as 0. Without pixels the value is only recorded, so width and height can
// be set one after the other; with pixels the image is rebuilt at the new width.
void TZVBitmap::SetWidth(int32_t value) {
  value = std::max(value, 0);
  if (fIsVirtual || fPixelFormat == zvNull || fHeight <= 0 || IsEmpty()) {
    fWidth = value;
    // A virtual bitmap has no allocation that would refresh the row length, so it is recomputed
    // here and kept from going negative.
    if (fIsVirtual) fRowLen = std::max<int64_t>(ZVRowLen(fWidth, fBitCount, fBitAlignment), 0);
    Changed();
    return;
  }
  ResizeKeeping(*this, value, fHeight);
}

// Works like SetWidth, except that the row length does not depend on the height and needs no
// update.
void TZVBitmap::SetHeight(int32_t value) {
  value = std::max(value, 0);
  if (fIsVirtual || fPixelFormat == zvNull || fWidth <= 0 || IsEmpty()) {
    fHeight = value;
    Changed();
    return;
  }
  ResizeKeeping(*this, fWidth, value);
}

namespace {
void ResizeKeeping(TZVBitmap& bmp, int32_t newWidth, int32_t newHeight) {
  // Implemented through Resize with top-left anchoring: the kept pixels stay in place and the
  // new area is zero (what a fresh allocation holds).
  bmp.ResizeCanvas(newWidth, newHeight, 0, 255, zvhLeft, zvvTop);
  // Cleared because the contents have changed; false is the cautious value, and SyncFull can set
  // the flag again after looking at the bytes.
  bmp.SetFull(false);
  if (TZVBitmap* a = bmp.AlphaChannelOpt()) a->SetFull(false);
}
}  // namespace

// Moves the old pixels to a temporary, allocates the same size in the new format and converts
// back. Invalid formats and the current format are ignored.
void TZVBitmap::SetPixelFormat(TZVPixelFormat value) {
  if (value == fPixelFormat || !IsValidPixelFormat(value)) return;
  // Alpha kept in the fourth bytes must be moved to a separate channel while the image is still
  // zv32RGB, since SetAlphaLocation tests the current format. After the conversion those bytes
  // would be gone.
  if (value != zv32RGB) SetAlphaLocation(iaAlphaChannel);
  if (fIsVirtual || IsEmpty() || value == zvNull) {
    SetFormatFields(value);
    if (fIsVirtual) fRowLen = std::max<int64_t>(ZVRowLen(fWidth, fBitCount, fBitAlignment), 0);
    return;
  }
  ProfileKeeper keep(*fColorProfile);
  TZVBitmap old;
  TakeStorageInto(old);
  // Taken out of the temporary, which would otherwise destroy the channel when it goes out of
  // scope.
  std::unique_ptr<TZVBitmap> alpha = std::move(old.fAlphaChannel);
  if (!Allocate(old.fWidth, old.fHeight, value)) return;
  if (old.fPixelFormat != zvNull) CopyAndConvertFormat(old);
  // The old channel returns only if the allocation and conversion have not supplied one; a channel
  // created there wins.
  if (alpha && !fAlphaChannel) fAlphaChannel = std::move(alpha);
  Changed();
}

void TZVBitmap::SetBitAlignment(int32_t value) {
  // Alignment is given in bits and must be a positive multiple of 8: 8, 16 and 32 pass, 12 is
  // ignored.
  if (value <= 0 || value % 8 != 0 || value == fBitAlignment) return;
  if (fIsVirtual || IsEmpty()) {
    fBitAlignment = value;
    if (fIsVirtual) fRowLen = std::max<int64_t>(ZVRowLen(fWidth, fBitCount, fBitAlignment), 0);
    return;
  }
  if (fLocation != zvMemory) return;  // file and toolkit rows keep their alignment
  ProfileKeeper keep(*fColorProfile);
  TZVBitmap old;
  TakeStorageInto(old);
  fBitAlignment = value;
  if (!Allocate(old.fWidth, old.fHeight, old.fPixelFormat)) return;
  // The pixel format is unchanged and only the row length may differ, so a raw copy is enough.
  CopyRowsFrom(old);
  // Palette, full flag and alpha channel left with the old storage and are brought back by hand.
  fRGBPalette = old.fRGBPalette;
  fFull = old.fFull;
  fAlphaChannel = std::move(old.fAlphaChannel);
  Changed();
}

// Moves no pixel bytes: rows are released, the flag changes and the row table is rebuilt from it.
// The alpha channel receives the same origin so that both bitmaps stay laid out alike.
void TZVBitmap::SetOrigin(TZVBitmapOrigin value) {
  if (value == fOrigin) return;
  ReleaseRows();
  fOrigin = value;
  BuildRowTable();
  if (fAlphaChannel) fAlphaChannel->SetOrigin(value);
}

// Moves the pixels to another kind of storage. The old storage is kept whole in a temporary until
// the new one exists, so a failed allocation can be undone by swapping back. Without pixels only
// the setting changes.
void TZVBitmap::SetLocation(TZVLocation value) {
  if (fIsVirtual || value == fLocation) return;
  if (IsEmpty()) {
    fLocation = value;
    return;
  }
  ProfileKeeper keep(*fColorProfile);
  TZVBitmap old;
  TakeStorageInto(old);
  fLocation = value;
  // TakeStorageInto leaves a caller's toolkit bitmap attached to this image. When moving elsewhere
  // the link is dropped; the pixels are then read from the copy held by the temporary.
  if (value != zvTBitmap) fEncapsulatedFromTBitmap = false, fBitmap = nullptr;
  if (!Allocate(old.fWidth, old.fHeight, old.fPixelFormat)) {
    // Could not move: keep the pixels where they were.
    FreeStorage(false);
    // The exchange brings back the old fLocation along with the pixels, so the setting still
    // matches the storage.
    ExchangeStorage(old);
    return;
  }
  // The requested location differed from the old one on entry, so equality here means that
  // Allocate settled on the old location after all. The old storage is swapped back and the copy
  // is saved.
  if (fLocation == old.fLocation && !old.fEncapsulatedFromTBitmap) {
    FreeStorage(false);
    ExchangeStorage(old);
  } else {
    CopyRowsFrom(old);
    fRGBPalette = old.fRGBPalette;
    fFull = old.fFull;
    fAlphaChannel = std::move(old.fAlphaChannel);
    // Assigning fRGBPalette changes only this object's table; for a palette image held in a
    // toolkit bitmap the entries are also passed through SetPaletteEntries.
    if (fLocation == zvTBitmap && fPixelFormat == zv8p) SetPaletteEntries(fRGBPalette);
  }
  Changed();
}

// ---- Alpha channel --------------------------------------------------------------------------

TZVBitmap* TZVBitmap::AlphaChannel() {
  // Not a plain getter: it moves alpha out of the fourth bytes of an RGBA image and creates an
  // opaque channel if there is none. Code that only wants to look should use HasAlphaChannel or
  // AlphaChannelOpt.
  SetAlphaLocation(iaAlphaChannel);
  if (!fAlphaChannel) fAlphaChannel = NewAlphaChannel(255);
  return fAlphaChannel.get();
}

bool TZVBitmap::HasAlphaChannel(bool validate) {
  // With validate set, every alpha byte may be read, and a channel that is 255 throughout is
  // deleted because it carries no transparency. A single 254 keeps it, and pointers to a deleted
  // channel become invalid.
  if (validate && fAlphaChannel && fAlphaChannel->SyncFull()) fAlphaChannel.reset();
  return fAlphaChannel != nullptr;
}

// Drops the channel, optionally blending the image with a background colour first. The blend is
// done only for zv24RGB; in other formats the channel is removed and the pixels stay as they are.
void TZVBitmap::RemoveAlphaChannel(bool merge, TColor backgroundColor) {
  if (fIsAlpha) return;
  if (merge && fAlphaChannel && fPixelFormat == zv24RGB && !IsEmpty()) {
    TZVBitmap* a = fAlphaChannel.get();
    TZVBitmap resized;
    // A channel of another size is scaled into a temporary with no smoothing filter, so each image
    // pixel finds its alpha value at the same x and y.
    if (!a->IsSize(fWidth, fHeight)) {
      resized.Allocate(fWidth, fHeight, zv8g);
      ZVConversionHooks().Resample(*a, resized, rfNone);
      a = &resized;
    }
    TRGB bg = TColor2TRGB(ColorToRGB(backgroundColor));
    std::vector<uint8_t> arow(static_cast<size_t>(fWidth));
    for (int32_t y = 0; y < fHeight; ++y) {
      const uint8_t* ar = a->Scanline(y);
      if (!ar) continue;
      std::memcpy(arow.data(), ar, arow.size());
      uint8_t* row = Scanline(y);
      if (!row) continue;
      for (int32_t x = 0; x < fWidth; ++x) {
        // Fixed-point blend: alpha times 1024, shifted right by 18, equals alpha / 256. With alpha
        // 128, pixel 200 and background 0 this gives 200 * 131072 >> 18 = 100; alpha 0 gives the
        // background itself. The largest product, 255 * 261120, fits in 32 bits.
        int32_t al = arow[static_cast<size_t>(x)] * 1024;
        uint8_t* p = row + 3 * static_cast<std::ptrdiff_t>(x);
        p[0] = static_cast<uint8_t>(bg.b + (((p[0] - bg.b) * al) >> 18));
        p[1] = static_cast<uint8_t>(bg.g + (((p[1] - bg.g) * al) >> 18));
        p[2] = static_cast<uint8_t>(bg.r + (((p[2] - bg.r) * al) >> 18));
      }
    }
  }
  fAlphaChannel.reset();
  Changed();
}

// Takes ownership of the new channel and destroys the previous one; passing null just removes it.
void TZVBitmap::ReplaceAlphaChannel(std::unique_ptr<TZVBitmap> value) {
  fAlphaChannel = std::move(value);
  // The mark stops the channel from being treated as an image with alpha of its own:
  // SetAlphaLocation and RemoveAlphaChannel return at once for it, and CopyToEx does not create a
  // channel for it.
  if (fAlphaChannel) fAlphaChannel->fIsAlpha = true;
  Changed();
}

// Hands the channel over to the caller and clears its mark, so it behaves as an ordinary image
// from then on. Returns null if there is none and createIfNotExists is false.
std::unique_ptr<TZVBitmap> TZVBitmap::DetachAlphaChannel(bool createIfNotExists) {
  if (createIfNotExists && !fAlphaChannel) AlphaChannel();
  std::unique_ptr<TZVBitmap> a = std::move(fAlphaChannel);
  if (a) a->fIsAlpha = false;
  return a;
}

// Brings the channel in line with the image: zv8g format, same size, fresh full flag. With
// clearHiddenContent it also blackens the zv24RGB pixels whose alpha is 0, which destroys their
// colour for good.
void TZVBitmap::SyncAlphaChannel(bool antiAlias, bool clearHiddenContent) {
  if (fAlphaChannel) {
    TZVBitmap* a = fAlphaChannel.get();
    if (a->fPixelFormat != zv8g) a->SetPixelFormat(zv8g);
    if (!a->IsSize(fWidth, fHeight) && fWidth > 0 && fHeight > 0) {
      // The scaled channel is built separately and then replaces the old one, so a pointer
      // obtained earlier is no longer valid; the local pointer is therefore read again.
      auto n = NewAlphaChannel(255);
      ZVConversionHooks().Resample(*a, *n, antiAlias ? rfBicubic : rfNone);
      fAlphaChannel = std::move(n);
      a = fAlphaChannel.get();
    }
    a->SyncFull();
    if (clearHiddenContent && fPixelFormat == zv24RGB) {
      for (int32_t y = 0; y < fHeight; ++y) {
        const uint8_t* ar = a->Scanline(y);
        if (!ar) continue;
        std::vector<uint8_t> arow(ar, ar + fWidth);
        uint8_t* row = Scanline(y);
        if (!row) continue;
        for (int32_t x = 0; x < fWidth; ++x)
          if (arow[static_cast<size_t>(x)] == 0) std::memset(row + 3 * static_cast<std::ptrdiff_t>(x), 0, 3);
      }
    }
  } else if (!clearHiddenContent) {
    // Without a channel nothing is hidden, so one is created only when the caller did not ask for
    // clearing.
    AlphaChannel();
  }
}

// Copies alpha between the fourth bytes of a zv32RGB image and the separate channel: from bytes to
// channel if rgbaToAlpha is set, otherwise back. The second direction leaves fAlphaLocation alone;
// SetAlphaLocation changes it after the copy.
void TZVBitmap::SynchronizeRGBA(bool rgbaToAlpha, bool updatePixelFormat) {
  if (rgbaToAlpha) {
    if (fPixelFormat == zv32RGB && !IsEmpty()) {
      // An existing channel is overwritten in place if its size and format fit; otherwise it is
      // replaced.
      if (!fAlphaChannel || !fAlphaChannel->IsSize(fWidth, fHeight, zv8g)) fAlphaChannel = NewAlphaChannel(255);
      TZVBitmap* a = fAlphaChannel.get();
      bool full = true;
      std::vector<uint8_t> arow(static_cast<size_t>(fWidth));
      for (int32_t y = 0; y < fHeight; ++y) {
        const uint8_t* row = Scanline(y);
        if (!row) continue;
        for (int32_t x = 0; x < fWidth; ++x) {
          uint8_t v = row[4 * static_cast<std::ptrdiff_t>(x) + 3];
          arow[static_cast<size_t>(x)] = v;
          // Gathered during the copy, which saves a second pass with SyncFull.
          full = full && v == 255;
        }
        if (uint8_t* ar = a->Scanline(y)) std::memcpy(ar, arow.data(), arow.size());
      }
      a->fFull = full;
      // Must be set before the format change: SetPixelFormat calls SetAlphaLocation, which would
      // start this same copy again if the location still said iaRGBA.
      fAlphaLocation = iaAlphaChannel;
      if (updatePixelFormat) SetPixelFormat(zv24RGB);
    }
  } else {
    if (updatePixelFormat && fPixelFormat != zv32RGB) {
      // The channel is held aside during the conversion and then put back, so it takes precedence
      // over one that the conversion may have made.
      std::unique_ptr<TZVBitmap> keep = std::move(fAlphaChannel);
      SetPixelFormat(zv32RGB);
      if (keep) fAlphaChannel = std::move(keep);
    }
    if (fPixelFormat == zv32RGB && !IsEmpty()) {
      TZVBitmap* a = fAlphaChannel.get();
      TZVBitmap resized;
      if (a && !a->IsSize(fWidth, fHeight)) {
        resized.Allocate(fWidth, fHeight, zv8g);
        ZVConversionHooks().Resample(*a, resized, rfNone);
        a = &resized;
      }
      // Starts out opaque, so an image without a channel gets 255 in its fourth bytes.
      std::vector<uint8_t> arow(static_cast<size_t>(fWidth), 255);
      for (int32_t y = 0; y < fHeight; ++y) {
        if (a)
          if (const uint8_t* ar = a->Scanline(y)) std::memcpy(arow.data(), ar, arow.size());
        uint8_t* row = Scanline(y);
        if (!row) continue;
        for (int32_t x = 0; x < fWidth; ++x) row[4 * static_cast<std::ptrdiff_t>(x) + 3] = arow[static_cast<size_t>(x)];
      }
    }
  }
  Changed();
}

TZVAlphaLocation TZVBitmap::AlphaLocation() {
  // Alpha in the fourth byte is possible only in zv32RGB, so a stale setting is corrected when it
  // is read.
  if (fPixelFormat != zv32RGB) fAlphaLocation = iaAlphaChannel;
  return fAlphaLocation;
}

// Switches where alpha is kept and moves the values along. Choosing iaRGBA may convert the image
// to zv32RGB; choosing iaAlphaChannel keeps the format. A bitmap that is itself an alpha channel
// is left alone.
void TZVBitmap::SetAlphaLocation(TZVAlphaLocation value) {
  if (fIsAlpha) return;
  if (value == iaRGBA) {
    if (fAlphaLocation == iaRGBA && fPixelFormat == zv32RGB) return;
    if (fPixelFormat != zv32RGB) {
      std::unique_ptr<TZVBitmap> keep = std::move(fAlphaChannel);
      SetPixelFormat(zv32RGB);
      if (keep) fAlphaChannel = std::move(keep);
    }
    // The conversion can end without the new format; the alpha is then not moved and
    // fAlphaLocation does not switch to iaRGBA.
    if (fPixelFormat != zv32RGB) return;
    // SyncFull looks at the actual bytes instead of trusting the stored flag. A channel with any
    // value below 255 is copied; otherwise writing 255 everywhere gives the same result.
    if (fAlphaChannel && !fAlphaChannel->SyncFull()) {
      SynchronizeRGBA(false, false);
    } else if (!IsEmpty()) {
      // No transparency: the fourth bytes say opaque.
      for (int32_t y = 0; y < fHeight; ++y)
        if (uint8_t* row = Scanline(y))
          for (int32_t x = 0; x < fWidth; ++x) row[4 * static_cast<std::ptrdiff_t>(x) + 3] = 255;
    }
    // The fourth bytes are now the alpha; a separate channel would only go stale.
    fAlphaChannel.reset();
    fAlphaLocation = iaRGBA;
  } else {
    if (fAlphaLocation == iaRGBA && fPixelFormat == zv32RGB) {
      // The setting changes before the copy, and the copy runs without a format change, so the
      // image remains zv32RGB.
      fAlphaLocation = iaAlphaChannel;
      SynchronizeRGBA(true, false);
    }
    fAlphaLocation = iaAlphaChannel;
  }
}

// Checks whether all pixel data is 255 and stores the answer in fFull. It stops at the first other
// byte; an empty image or a row that cannot be read counts as not full.
bool TZVBitmap::SyncFull() {
  bool full = !IsEmpty();
  auto n = static_cast<size_t>(ZVRowDataLen(fWidth, fBitCount));
  for (int32_t y = 0; y < fHeight && full; ++y) {
    const uint8_t* row = Scanline(y);
    if (!row) {
      full = false;
      break;
    }
    for (size_t i = 0; i < n; ++i)
      if (row[i] != 255) {
        full = false;
        break;
      }
  }
  fFull = full;
  return full;
}

// ---- Assignments ----------------------------------------------------------------------------

void TZVBitmap::Assign(const TZVBaseBitmap* source) {
  if (!source) return;
  auto* src = dynamic_cast<const TZVBitmap*>(source);
  // A null source is ignored above, but a source of another bitmap class is reported as an error.
  if (!src) throw EZVException(zveInvalidSource);
  AssignEx(src, true);
}

void TZVBitmap::Assign(const TBitmap* source) {
  if (!source) return;
  CopyFromTBitmap(*source, false);
}

// Makes this bitmap a full copy of the source: pixels, alpha channel, palette, value window,
// contrast and profile. The location is not taken over, so a file-backed image can be assigned to
// one in memory. Copying onto itself does nothing.
void TZVBitmap::AssignEx(const TZVBitmap* source, bool assignParams) {
  if (!source || source == this) return;
  // The cast is needed because Scanline and the temporary access mode act on a non-const object.
  // CopyRowsFrom restores the access mode, and the source pixels are only read.
  auto& src = const_cast<TZVBitmap&>(*source);
  fBitAlignment = src.fBitAlignment;
  if (fOrigin != src.fOrigin) {
    // The old image is freed before the origin changes, so no pixels laid out for the other origin
    // remain.
    FreeImage(true);
    fOrigin = src.fOrigin;
  }
  fFullReallocate = true;
  if (src.fWidth > 0 && src.fHeight > 0 && src.fPixelFormat != zvNull) {
    if (Allocate(src.fWidth, src.fHeight, src.fPixelFormat)) CopyRowsFrom(src);
  } else {
    FreeImage(true);
    SetFormatFields(src.fPixelFormat);
  }
  fFull = src.fFull;
  fAlphaLocation = src.fAlphaLocation;
  if (src.fAlphaChannel) {
    auto a = std::make_unique<TZVBitmap>();
    a->fIsAlpha = true;
    // The channel follows this image's location, except that it is kept in memory when the image
    // lives in a toolkit bitmap.
    a->fLocation = fLocation == zvTBitmap ? zvMemory : fLocation;
    a->fMinFileSize = fMinFileSize;
    // One level of recursion copies the channel like any other image, without I/O parameters.
    a->AssignEx(src.fAlphaChannel.get(), false);
    a->fIsAlpha = true;
    a->fModified = false;
    fAlphaChannel = std::move(a);
  } else {
    fAlphaChannel.reset();
  }
  fRGBPalette = src.fRGBPalette;
  fPaletteUsed = src.fPaletteUsed;
  if (fLocation == zvTBitmap && fPixelFormat == zv8p) SetPaletteEntries(fRGBPalette);
  fDefaultDitherMethod = src.fDefaultDitherMethod;
  fBlackValue = src.fBlackValue;
  fWhiteValue = src.fWhiteValue;
  std::copy(std::begin(src.fChannelOffset), std::end(src.fChannelOffset), std::begin(fChannelOffset));
  fEnableChannelOffset = src.fEnableChannelOffset;
  fContrast = src.fContrast;
  fColorProfile->Assign(*src.fColorProfile);
  fColorMap = src.fColorMap;
  if (assignParams && src.fIOParams) {
    auto& hooks = ZVBitmapIOHooks();
    // Params() has to come first, because fIOParams is dereferenced right after it; a null result
    // skips the copy.
    if (Params() && hooks.AssignParams) hooks.AssignParams(*fIOParams, *src.fIOParams);
  }
  Changed();
}

// Narrower than AssignEx: takes pixels, palette, alignment, origin and profile, but keeps this
// bitmap's own alpha channel, value window and I/O parameters. An empty source is ignored here,
// whereas AssignEx would empty this bitmap.
void TZVBitmap::AssignImage(const TZVBaseBitmap* source) {
  auto* s = dynamic_cast<const TZVBitmap*>(source);
  if (!s || s == this) return;
  auto& src = const_cast<TZVBitmap&>(*s);
  if (src.IsEmpty()) return;
  // Held aside while the image is freed and reallocated, then put back. It is not resized;
  // SyncAlphaChannel can fit it to a new image size.
  std::unique_ptr<TZVBitmap> alpha = std::move(fAlphaChannel);
  fBitAlignment = src.fBitAlignment;
  if (fOrigin != src.fOrigin) {
    FreeImage(false);
    fOrigin = src.fOrigin;
  }
  fFullReallocate = true;
  if (Allocate(src.fWidth, src.fHeight, src.fPixelFormat)) CopyRowsFrom(src);
  fFull = false;
  fAlphaLocation = iaAlphaChannel;
  fAlphaChannel = std::move(alpha);
  fRGBPalette = src.fRGBPalette;
  fPaletteUsed = src.fPaletteUsed;
  if (fLocation == zvTBitmap && fPixelFormat == zv8p) SetPaletteEntries(fRGBPalette);
  fColorProfile->Assign(*src.fColorProfile);
  Changed();
}

// Exchanges the storage and also what ExchangeStorage leaves out: virtual rendering, colour
// profile, handlers and the modified flag. Settings such as contrast, the value window and I/O
// parameters stay with their objects.
void TZVBitmap::Swap(TZVBitmap& target) {
  if (&target == this) return;
  ExchangeStorage(target);
  std::swap(fOnRenderVirtualPixel, target.fOnRenderVirtualPixel);
  std::swap(fVirtualBitmapProvider, target.fVirtualBitmapProvider);
  std::swap(fIsVirtual, target.fIsVirtual);
  std::swap(fColorProfile, target.fColorProfile);
  std::swap(OnChanged, target.OnChanged);
  std::swap(OnProgress, target.OnProgress);
  std::swap(fModified, target.fModified);
  // The copies cached by GetAtSize were made from the former contents, so both are dropped.
  fTempIEBitmap.reset();
  target.fTempIEBitmap.reset();
}

// Moves this image into target and leaves this bitmap empty. Target is stripped of pixels and
// handlers before the swap, since whatever it still held would come back to this bitmap.
void TZVBitmap::SwitchTo(TZVBitmap& target) {
  if (&target == this) return;
  target.FreeImage(true);
  target.fOnRenderVirtualPixel = nullptr;
  target.fVirtualBitmapProvider.reset();
  target.fIsVirtual = false;
  target.OnChanged = nullptr;
  target.OnProgress = nullptr;
  Swap(target);
  // This bitmap is left empty with a fresh file store.
  FreeImage(true);
  fMemMap = std::make_unique<TZVFileBuffer>();
  fPixelFormat = zvNull;
  fOrigin = zvboBOTTOMLEFT;
  fLocation = zvFile;
  fFullReallocate = true;
  fModified = false;
  target.fTempIEBitmap.reset();
}

// Pushes a full copy onto a stack, so saves can be nested. The copy is never kept in a toolkit
// bitmap and leaves out the I/O parameters, so RestoreState does not bring those back.
void TZVBitmap::SaveState() {
  auto copy = std::make_unique<TZVBitmap>();
  copy->fLocation = fLocation == zvTBitmap ? zvMemory : fLocation;
  copy->fMinFileSize = fMinFileSize;
  copy->AssignEx(this, false);
  fSavedBitmaps.push_back(std::move(copy));
}

// Takes the latest saved copy off the stack and assigns it; each save can be restored once. With
// nothing saved the image stays as it is.
void TZVBitmap::RestoreState() {
  if (fSavedBitmaps.empty()) return;
  std::unique_ptr<TZVBitmap> top = std::move(fSavedBitmaps.back());
  fSavedBitmaps.pop_back();
  AssignEx(top.get(), false);
}

// ---- Rectangle copies -----------------------------------------------------------------------

namespace {

// Columns [c0, c1) of row i of the ellipse inscribed in a w x h rectangle.
void EllipseChord(int64_t i, int64_t w, int64_t h, int64_t& c0, int64_t& c1) {
  // Each row is sampled at its centre, i + 0.5. In a 4 x 4 rectangle, row 0 gives yy = -0.75 and
  // half = 1.32, so columns 1 and 2 are inside; row 1 gives half = 1.94, so all four are. Rows
  // outside the ellipse get an empty range.
  double a = w / 2.0, b = h / 2.0;
  double yy = (static_cast<double>(i) + 0.5 - b) / b;
  double t = 1.0 - yy * yy;
  double half = t > 0 ? a * std::sqrt(t) : 0.0;
  c0 = std::clamp<int64_t>(static_cast<int64_t>(std::nearbyint(a - half)), 0, w);
  c1 = std::clamp<int64_t>(static_cast<int64_t>(std::nearbyint(a + half)), c0, w);
}

uint8_t MergeAlpha(uint8_t src, uint8_t dst, TZVAlphaMerge mode) {
  switch (mode) {
    // 255 is neutral and 0 wins; 128 with 128 gives 16384 / 255 = 64.
    case zvmmMultiply: return static_cast<uint8_t>(src * dst / 255);
    case zvmmMin: return std::min(src, dst);
    case zvmmMax: return std::max(src, dst);
    default: return src;
  }
}

}  // namespace

// Clips the rectangle against both bitmaps, copies the pixels row by row and then, if asked, the
// alpha channel. Pixels are copied between equal formats, from zv1g to zv24RGB and from a virtual
// source to zv24RGB; for other pairs they are skipped, while the alpha part still runs.
void TZVBitmap::CopyToEx(TZVBitmap* dest, int32_t srcX, int32_t srcY, int32_t dstX, int32_t dstY, int32_t rectWidth,
                         int32_t rectHeight, bool copyAlpha, TZVAlphaMerge alphaMerge, bool ellipticalCopy) {
  if (!dest) return;
  // 64-bit values keep the sums below from overflowing. Example: dstX = -10 with width 100 and
  // srcX = 0 becomes source column 10, destination column 0 and width 90.
  int64_t sx = srcX, sy = srcY, dx = dstX, dy = dstY, w = rectWidth, h = rectHeight;
  // Clip: a negative corner on either side moves the other corner by the same amount.
  if (dx < 0) sx -= dx, w += dx, dx = 0;
  if (dy < 0) sy -= dy, h += dy, dy = 0;
  if (sx < 0) dx -= sx, w += sx, sx = 0;
  if (sy < 0) dy -= sy, h += sy, sy = 0;
  // If the rectangle lies wholly outside one of the images, w or h becomes zero or negative and
  // the copy is skipped.
  w = std::min({w, int64_t{fWidth} - sx, int64_t{dest->fWidth} - dx});
  h = std::min({h, int64_t{fHeight} - sy, int64_t{dest->fHeight} - dy});
  // Chords are computed over the requested rectangle, so clipping keeps the ellipse in place.
  int64_t ox = sx - srcX, oy = sy - srcY;
  if (w > 0 && h > 0) {
    TZVPixelFormat sf = fPixelFormat, df = dest->fPixelFormat;
    // A virtual bitmap without a provider is asked for each pixel through its callback when the
    // destination is zv24RGB and its own format is not.
    bool virtualRender = fIsVirtual && fOnRenderVirtualPixel && !fVirtualBitmapProvider && df == zv24RGB &&
                         sf != zv24RGB;
    int mode = 0;  // 1 same format, 2 zv1g -> zv24RGB, 3 virtual -> zv24RGB
    if (virtualRender) mode = 3;
    else if (sf == df && sf != zvNull) mode = 1;
    else if (sf == zv1g && df == zv24RGB) mode = 2;
    if (mode != 0) {
      // Zero for zv1g, whose pixels are smaller than a byte; that format goes through CopyBits or
      // the bit test below and does not use this value.
      int32_t bpp = fBitCount / 8;
      std::vector<uint8_t> srow(static_cast<size_t>(std::max<int64_t>(fRowLen, 1)));
      for (int64_t i = 0; i < h; ++i) {
        int64_t c0 = 0, c1 = w;
        if (ellipticalCopy) {
          EllipseChord(i + oy, rectHeight > 0 ? rectWidth : w, rectHeight > 0 ? rectHeight : h, c0, c1);
          // Moves the chord from the requested rectangle to the clipped one. With 10 columns cut
          // off on the left, ox is 10 and a chord starting at column 30 starts at 20 here.
          c0 = std::max<int64_t>(c0 - ox, 0);
          c1 = std::min<int64_t>(c1 - ox, w);
          if (c1 <= c0) continue;
        }
        auto srcRow = static_cast<int32_t>(sy + i), dstRow = static_cast<int32_t>(dy + i);
        if (mode == 3) {
          uint8_t* d = dest->Scanline(dstRow);
          if (!d) continue;
          for (int64_t c = c0; c < c1; ++c) {
            // Zeroed for each pixel, so one that the callback leaves untouched is copied as black.
            // Only the first three bytes are used.
            uint8_t px[8] = {};
            fOnRenderVirtualPixel(this, static_cast<int32_t>(sx + c), StorageRow(srcRow), px);
            std::memcpy(d + 3 * (dx + c), px, 3);
          }
          continue;
        }
        const uint8_t* s = Scanline(srcRow);
        if (!s) continue;
        // A private copy of the source row: dest may be this bitmap (and file-backed).
        std::memcpy(srow.data(), s, static_cast<size_t>(fRowLen));
        uint8_t* d = dest->Scanline(dstRow);
        if (!d) continue;
        if (mode == 1 && sf == zv1g) {
          CopyBits(d, dx + c0, srow.data(), sx + c0, c1 - c0);
        } else if (mode == 1) {
          std::memcpy(d + (dx + c0) * bpp, srow.data() + (sx + c0) * bpp, static_cast<size_t>((c1 - c0) * bpp));
        } else {
          for (int64_t c = c0; c < c1; ++c) {
            int64_t bx = sx + c;
            // The leftmost pixel is the highest bit of a byte: column 10 is in byte 1, bit 5. A
            // set bit becomes white, a clear one black.
            uint8_t v = ((srow[static_cast<size_t>(bx >> 3)] >> (7 - (bx & 7))) & 1) ? 255 : 0;
            std::memset(d + 3 * (dx + c), v, 3);
          }
        }
      }
      // The palette goes along only if the copy covers the whole destination or the destination
      // has none; otherwise its remaining pixels would change colour.
      if (sf == zv8p && df == zv8p && dest != this &&
          ((dx == 0 && dy == 0 && w == dest->fWidth && h == dest->fHeight) || dest->IsPaletteNull()))
        CopyPaletteTo(dest);
    }
    if (copyAlpha && fAlphaChannel && dest != this && !dest->fIsAlpha) {
      TZVBitmap* sa = fAlphaChannel.get();
      // Creates an opaque channel in the destination if it has none, so pixels outside the copied
      // area stay visible.
      TZVBitmap* da = dest->AlphaChannel();
      std::vector<uint8_t> arow(static_cast<size_t>(std::max<int64_t>(sa->fRowLen, 1)));
      for (int64_t i = 0; i < h; ++i) {
        int64_t c0 = 0, c1 = w;
        if (ellipticalCopy) {
          EllipseChord(i + oy, rectHeight > 0 ? rectWidth : w, rectHeight > 0 ? rectHeight : h, c0, c1);
          c0 = std::max<int64_t>(c0 - ox, 0);
          c1 = std::min<int64_t>(c1 - ox, w);
          if (c1 <= c0) continue;
        }
        const uint8_t* s = sa->Scanline(static_cast<int32_t>(sy + i));
        // The channel may have another size than its image; a row whose range would run past the
        // channel's right edge is skipped, and the same check follows for the destination.
        if (!s || sx + c1 > sa->fWidth) continue;
        std::memcpy(arow.data(), s, static_cast<size_t>(sa->fRowLen));
        uint8_t* d = da->Scanline(static_cast<int32_t>(dy + i));
        if (!d || dx + c1 > da->fWidth) continue;
        for (int64_t c = c0; c < c1; ++c)
          d[dx + c] = MergeAlpha(arow[static_cast<size_t>(sx + c)], d[dx + c], alphaMerge);
      }
      // The result is known to be opaque only if both channels were.
      da->fFull = da->fFull && sa->fFull;
      da->Changed();
    }
  }
  dest->Changed();
}

void TZVBitmap::CopyRectTo(TZVBitmap* dest, int32_t srcX, int32_t srcY, int32_t dstX, int32_t dstY, int32_t rectWidth,
                           int32_t rectHeight, bool copyAlpha) {
  CopyToEx(dest, srcX, srcY, dstX, dstY, rectWidth, rectHeight, copyAlpha, zvmmReplaceWithSrc, false);
}

// ---- Crop and canvas size -------------------------------------------------------------------

void TZVBitmap::Crop(int32_t x1, int32_t y1, int32_t x2, int32_t y2, TColor fillColor) {
  // The corners are inclusive and may lie outside the image, in which case the image grows. With
  // x1 = -5 and x2 = 9 the new width is 15, and the first five columns are outside the old image.
  if (x1 > x2 || y1 > y2 || fIsVirtual || IsEmpty()) return;
  if (x1 == 0 && y1 == 0 && x2 == fWidth - 1 && y2 == fHeight - 1) return;
  // Computed in 64 bits because the distance between two 32-bit corners may not fit in 32.
  int64_t nw = int64_t{x2} - x1 + 1, nh = int64_t{y2} - y1 + 1;
  if (nw > INT32_MAX || nh > INT32_MAX) return;
  TZVBitmap n;
  n.fLocation = fLocation;
  n.fMinFileSize = fMinFileSize;
  n.fMemoryAllocator = fMemoryAllocator;
  n.fBitAlignment = fBitAlignment;
  n.fOrigin = fOrigin;
  if (!n.Allocate(static_cast<int32_t>(nw), static_cast<int32_t>(nh), fPixelFormat)) return;
  // clNone leaves the area outside the old image as the allocation made it.
  if (fillColor != clNone) n.Fill(static_cast<double>(fillColor));
  // Alpha is left out here because the code below copies it into a channel created for the new
  // size.
  CopyToEx(&n, x1, y1, 0, 0, static_cast<int32_t>(nw), static_cast<int32_t>(nh), false);
  n.fRGBPalette = fRGBPalette;
  n.fPaletteUsed = fPaletteUsed;
  n.fAlphaLocation = fAlphaLocation;
  if (fAlphaChannel) {
    // Parts outside the old image are opaque.
    n.fAlphaChannel = n.NewAlphaChannel(255);
    fAlphaChannel->CopyToEx(n.fAlphaChannel.get(), x1, y1, 0, 0, static_cast<int32_t>(nw), static_cast<int32_t>(nh),
                            false);
    n.fAlphaChannel->fFull = fAlphaChannel->fFull;
  }
  n.fFull = false;
  ProfileKeeper keep(*fColorProfile);
  // The old pixels pass to n and are released with it on return, while handlers and settings stay
  // with this object.
  ExchangeStorage(n);
  if (fLocation == zvTBitmap && fPixelFormat == zv8p) SetPaletteEntries(fRGBPalette);
  Changed();
}

void TZVBitmap::PlaceInto(TZVBitmap& dest, int32_t srcX, int32_t srcY, int32_t dstX, int32_t dstY, int32_t w,
                          int32_t h) {
  CopyToEx(&dest, srcX, srcY, dstX, dstY, w, h, false);
}

// Builds a canvas of the new size in a separate bitmap, places the old image according to the
// alignments and swaps the storage in. Pixels are cut off or added, never scaled.
void TZVBitmap::ResizeCanvas(int32_t newWidth, int32_t newHeight, double backgroundValue, int32_t fillAlpha,
                             TZVHAlign horizAlign, TZVVAlign vertAlign) {
  if (newWidth < 0 || newHeight < 0) throw EZVException(std::string("Invalid size"));
  // This one background value makes the added area fully transparent, whatever fillAlpha was
  // passed.
  if (backgroundValue == 536870911) fillAlpha = 0;
  if (fIsVirtual) {
    fWidth = newWidth;
    fHeight = newHeight;
    fRowLen = std::max<int64_t>(ZVRowLen(fWidth, fBitCount, fBitAlignment), 0);
    Changed();
    return;
  }
  if (newWidth == fWidth && newHeight == fHeight) return;
  int32_t w = fWidth, h = fHeight;
  bool grows = newWidth > w || newHeight > h;
  // A translucent border needs a channel to hold it, so an opaque one is created for the existing
  // pixels. Shrinking adds no area and needs none.
  if (grows && fillAlpha < 255 && !fAlphaChannel && !IsEmpty()) fAlphaChannel = NewAlphaChannel(255);
  // Going from 100 to 131 the difference is 31: alignment 0 gives offset 0, alignment 1 gives 15
  // and the remaining one gives 31.
  auto offset = [](int32_t from, int32_t to, int align) -> int32_t {
    int32_t d = std::abs(from - to);
    return align == 0 ? 0 : align == 1 ? d / 2 : d;
  };
  int32_t sx = 0, dx = 0, sy = 0, dy = 0;
  // When the canvas shrinks, the offset selects the part of the old image to keep; when it grows,
  // it is the position inside the new one. Width and height are decided separately.
  if (newWidth < w) sx = offset(w, newWidth, horizAlign);
  else dx = offset(w, newWidth, horizAlign);
  if (newHeight < h) sy = offset(h, newHeight, vertAlign);
  else dy = offset(h, newHeight, vertAlign);
  int32_t cw = std::min(w, newWidth), ch = std::min(h, newHeight);
  bool wasFull = fAlphaChannel && fAlphaChannel->fFull;

  TZVBitmap n;
  n.fLocation = fLocation;
  n.fMinFileSize = fMinFileSize;
  n.fMemoryAllocator = fMemoryAllocator;
  n.fBitAlignment = fBitAlignment;
  n.fOrigin = fOrigin;
  if (newWidth > 0 && newHeight > 0 && fPixelFormat != zvNull &&
      n.Allocate(newWidth, newHeight, fPixelFormat)) {
    bool covered = cw == newWidth && ch == newHeight;
    // Filling is skipped when the copied part covers the whole new canvas.
    if (!covered) n.Fill(backgroundValue);
    PlaceInto(n, sx, sy, dx, dy, cw, ch);
    n.fFull = false;
    n.fRGBPalette = fRGBPalette;
    n.fPaletteUsed = fPaletteUsed;
    n.fAlphaLocation = fAlphaLocation;
    if (fAlphaChannel) {
      // The whole new channel starts with fillAlpha and the old alpha is copied over it, so only
      // the added area keeps the fill value.
      n.fAlphaChannel = n.NewAlphaChannel(std::clamp(fillAlpha, 0, 255));
      fAlphaChannel->CopyToEx(n.fAlphaChannel.get(), sx, sy, dx, dy, cw, ch, false);
      // The channel stays marked as opaque only if it was so before and no translucent area was
      // added.
      n.fAlphaChannel->fFull = wasFull && !(grows && fillAlpha < 255);
    }
  }
  ProfileKeeper keep(*fColorProfile);
  if (n.fWidth == 0) {
    // Nothing left: an empty image of the requested size.
    FreeImage(true);
    fWidth = newWidth;
    fHeight = newHeight;
    fFullReallocate = true;
  } else {
    ExchangeStorage(n);
    if (fLocation == zvTBitmap && fPixelFormat == zv8p) SetPaletteEntries(fRGBPalette);
  }
  Changed();
}

// Adds margins, or cuts them off if negative, in two steps: first left and top with the image
// anchored at the lower right, then right and bottom anchored at the upper left. A 100 wide image
// with addLeft 10 and addRight -20 becomes 110 and then 90 wide.
void TZVBitmap::Resize(int32_t addLeft, int32_t addTop, int32_t addRight, int32_t addBottom, double backgroundValue,
                       int32_t fillAlpha) {
  int64_t w = fWidth, h = fHeight;
  int64_t nw = addLeft + w + addRight, nh = addTop + h + addBottom;
  if (nw > INT32_MAX || nh > INT32_MAX) throw EZVException(std::string("Invalid size"));
  if (backgroundValue == 536870911) fillAlpha = 0;
  // The first step produces a canvas of w + addLeft by h + addTop, so these must be positive as
  // well as the final size.
  if (w + addLeft <= 0 || h + addTop <= 0 || nw <= 0 || nh <= 0) {
    // The margins remove everything: a new canvas of the resulting size.
    TZVPixelFormat f = fPixelFormat;
    FreeImage(true);
    fFullReallocate = true;
    if (nw > 0 && nh > 0 && Allocate(static_cast<int32_t>(nw), static_cast<int32_t>(nh), f)) {
      Fill(backgroundValue);
      if (fillAlpha < 255) AlphaChannel()->Fill(std::max(fillAlpha, 0));
    }
    Changed();
    return;
  }
  ResizeCanvas(static_cast<int32_t>(w + addLeft), static_cast<int32_t>(h + addTop), backgroundValue, fillAlpha, zvhRight,
               zvvBottom);
  ResizeCanvas(static_cast<int32_t>(nw), static_cast<int32_t>(nh), backgroundValue, fillAlpha, zvhLeft, zvvTop);
}

// ---- Formats --------------------------------------------------------------------------------

bool TZVBitmap::CheckFormat(TZVPixelFormats allowedFormats, bool autoConvert) {
  // An empty set means that any format is accepted.
  if (allowedFormats.Empty() || allowedFormats.Contains(fPixelFormat)) return true;
  if (!autoConvert) return false;
  // Indexed by the numeric value of the current format, so the rows must stay in enum order. Each
  // row is tried from left to right and the first allowed format is used.
  static const std::vector<TZVPixelFormat> prefs[kZVPixelFormatCount] = {
      {},
      {zv8g, zv16g, zv32f, zv24RGB},
      {zv24RGB, zvCMYK, zv48RGB, zvCIELab},
      {zv16g, zv32f, zv24RGB, zvCMYK, zv48RGB},
      {zv32f, zv8g, zv48RGB, zv24RGB, zvCMYK},
      {zvCMYK, zvCIELab, zv48RGB, zv8p, zv16g, zv8g},
      {zv16g, zv8g, zv24RGB, zv48RGB, zvCIELab},
      {zv24RGB, zv48RGB, zvCIELab, zv8g},
      {zv24RGB, zvCMYK, zvCIELab, zv16g},
      {zv24RGB, zvCMYK, zv48RGB, zv8g},
      {zv24RGB, zvCMYK, zv48RGB, zv8g},
  };
  if (IsValidPixelFormat(fPixelFormat))
    for (TZVPixelFormat f : prefs[fPixelFormat])
      if (allowedFormats.Contains(f)) {
        SetPixelFormat(f);
        return true;
      }
  // Reached when no preferred format is allowed. It tries all formats from the highest value down;
  // zv32RGB can be chosen only here, since no row above lists it.
  for (int32_t f = zv32RGB; f >= zv1g; --f)
    if (allowedFormats.Contains(static_cast<TZVPixelFormat>(f))) {
      SetPixelFormat(static_cast<TZVPixelFormat>(f));
      return true;
    }
  return false;
}

void TZVBitmap::CopyAndConvertFormat(TZVBitmap& source) {
  // This bitmap must already be allocated in the wanted format and in the size of the source, as
  // SetPixelFormat does before the call; otherwise nothing happens.
  if (&source == this || !IsSize(source.fWidth, source.fHeight)) return;
  ZVConversionHooks().CopyAndConvertFormat(*this, source);
  Changed();
}

// Returns this bitmap if it already fits, otherwise a converted copy. The copy belongs to this
// bitmap and is destroyed when a later call replaces it, so callers must neither delete nor keep
// the pointer.
TZVBitmap* TZVBitmap::GetAtSize(int32_t aWidth, int32_t aHeight, TZVPixelFormat aPixelFormat, bool recreate,
                                bool applyFilter) {
  if (IsSize(aWidth, aHeight, aPixelFormat)) return this;
  // A cached copy is matched by size and format only; pass recreate to force a new one from the
  // current pixels.
  if (!recreate && fTempIEBitmap && fTempIEBitmap->IsSize(aWidth, aHeight, aPixelFormat)) return fTempIEBitmap.get();
  auto t = std::make_unique<TZVBitmap>();
  t->fMinFileSize = fMinFileSize;
  if (aWidth == fWidth && aHeight == fHeight) {
    t->AssignEx(this, false);
  } else {
    t->Allocate(aWidth, aHeight, fPixelFormat);
    // Scaling happens in the image's own format and the conversion follows, so the filter is
    // chosen by the source format.
    TResampleFilter f = applyFilter ? (fPixelFormat == zv8g ? rfBicubic : rfFastLinear) : rfNone;
    ZVConversionHooks().Resample(*this, *t, f);
  }
  t->SetPixelFormat(aPixelFormat);
  fTempIEBitmap = std::move(t);
  return fTempIEBitmap.get();
}

// Builds the scaled image and its alpha channel in a separate bitmap and swaps it in at the end,
// so an early return leaves this image unchanged.
void TZVBitmap::Resample(int32_t newWidth, int32_t newHeight, TResampleFilter filterType, bool maintainAspectRatio,
                         bool shrinkOnly) {
  if (fIsVirtual || IsEmpty()) return;
  if (maintainAspectRatio) {
    if (newWidth <= 0 && newHeight <= 0) return;
    // A side that is not positive is derived from the other; with both given, the smaller factor
    // makes the image fit the box. 400 x 300 into 200 x 200 gives the factor 0.5 and a size of 200
    // x 150.
    double s = newWidth <= 0 ? double(newHeight) / fHeight
               : newHeight <= 0 ? double(newWidth) / fWidth
                                : std::min(double(newWidth) / fWidth, double(newHeight) / fHeight);
    // At least one pixel remains: 1000 x 1 scaled to width 100 would round to height 0 and gets 1
    // instead.
    newWidth = static_cast<int32_t>(std::max<int64_t>(1, ZVTruncClamp(std::nearbyint(fWidth * s), 1, INT32_MAX)));
    newHeight = static_cast<int32_t>(std::max<int64_t>(1, ZVTruncClamp(std::nearbyint(fHeight * s), 1, INT32_MAX)));
  }
  if (newWidth <= 0 || newHeight <= 0) return;
  // Tested after the aspect ratio has been applied, so it sees the final size. It declines only if
  // neither side gets smaller.
  if (shrinkOnly && newWidth >= fWidth && newHeight >= fHeight) return;
  if (newWidth == fWidth && newHeight == fHeight) return;
  TZVBitmap n;
  n.fLocation = fLocation;
  n.fMinFileSize = fMinFileSize;
  n.fBitAlignment = fBitAlignment;
  if (!n.Allocate(newWidth, newHeight, fPixelFormat)) return;
  if (!ZVConversionHooks().Resample(*this, n, filterType)) return;
  n.fRGBPalette = fRGBPalette;
  n.fPaletteUsed = fPaletteUsed;
  if (fAlphaChannel) {
    n.fAlphaChannel = n.NewAlphaChannel(255);
    ZVConversionHooks().Resample(*fAlphaChannel, *n.fAlphaChannel, filterType);
    // Scaling has rewritten the channel, so the flag is worked out from the new bytes.
    n.fAlphaChannel->SyncFull();
  }
  ProfileKeeper keep(*fColorProfile);
  ExchangeStorage(n);
  Changed();
}

void TZVBitmap::Resample(double scaleBy, TResampleFilter filterType) {
  // Written this way round so that NaN is rejected too, since every comparison with it is false.
  if (!(scaleBy > 0)) return;
  // A side may round to 0 here, such as 3 pixels at 0.1; the other overload then returns without a
  // change.
  Resample(static_cast<int32_t>(ZVTruncClamp(std::nearbyint(fWidth * scaleBy), 0, INT32_MAX)),
           static_cast<int32_t>(ZVTruncClamp(std::nearbyint(fHeight * scaleBy), 0, INT32_MAX)), filterType, false,
           false);
}

// ---- Value windows --------------------------------------------------------------------------

void TZVBitmap::StretchValues() {
  // Equal black and white values mean that no window is set.
  if (fBlackValue == fWhiteValue) return;
  // The window is held as centre and width. Black 50 and white 150 give m = 100 and d = 100; in 8
  // bits the value 75 becomes 0.25 * 255 + 0.5, rounded down to 64. Values up to 50 become 0,
  // those above 150 become 255.
  double m = (fWhiteValue + fBlackValue) / 2, d = fWhiteValue - fBlackValue;
  auto window = [&](double v, double maximum) -> double {
    if (v <= m - d / 2) return 0;
    if (v > m + d / 2) return maximum;
    double r = std::floor(((v - m) / d + 0.5) * maximum + 0.5);
    return std::clamp(r, 0.0, maximum);
  };
  const TZVMask* mask = ActiveMask(fAdjustmentsMask.get());
  auto inside = [&](int32_t x, int32_t y) { return !mask || MaskSelects(mask, x, y); };
  if (!IsEmpty() && (fPixelFormat == zv8g || fPixelFormat == zv24RGB || fPixelFormat == zv16g)) {
    bool wide = fPixelFormat == zv16g;
    // Each possible sample value is mapped once in advance, so the pixel loop only does lookups.
    std::vector<uint16_t> lut(wide ? 65536 : 256);
    for (size_t v = 0; v < lut.size(); ++v)
      lut[v] = static_cast<uint16_t>(window(static_cast<double>(v), wide ? 65535.0 : 255.0));
    int64_t n = fPixelFormat == zv24RGB ? int64_t{fWidth} * 3 : fWidth;
    int32_t per = fPixelFormat == zv24RGB ? 3 : 1;
    for (int32_t y = 0; y < fHeight; ++y) {
      uint8_t* row = Scanline(y);
      if (!row) continue;
      for (int64_t i = 0; i < n; ++i) {
        // i counts samples, three per pixel in zv24RGB, so it is divided to get the column for the
        // mask.
        if (mask && !inside(static_cast<int32_t>(i / per), y)) continue;
        if (wide) StoreU16LE(row + 2 * i, lut[LoadU16LE(row + 2 * i)]);
        else row[i] = static_cast<uint8_t>(lut[row[i]]);
      }
    }
  } else if (!IsEmpty() && fPixelFormat == zv32f) {
    // Float images keep their 0 .. 1 scale: the window maps onto 0 .. 1 without rounding.
    for (int32_t y = 0; y < fHeight; ++y) {
      uint8_t* row = Scanline(y);
      if (!row) continue;
      for (int32_t x = 0; x < fWidth; ++x) {
        if (!inside(x, y)) continue;
        float v;
        std::memcpy(&v, row + 4 * static_cast<std::ptrdiff_t>(x), 4);
        double r;
        // NaN fails every comparison and is therefore caught explicitly and written as 0.
        if (std::isnan(v) || v <= m - d / 2) r = 0;
        else if (v > m + d / 2) r = 1;
        else r = std::clamp((v - m) / d + 0.5, 0.0, 1.0);
        auto f = static_cast<float>(r);
        std::memcpy(row + 4 * static_cast<std::ptrdiff_t>(x), &f, 4);
      }
    }
  }
  // The window is now part of the pixel values; resetting it keeps it from being applied twice,
  // and a second call returns at the top.
  fBlackValue = fWhiteValue = 0;
  Changed();
  UpdateOwner(zvurImageEdited);
}

// Stretches a zv32f image so that its lowest value becomes 0 and its highest 1, in two passes:
// find the range, then rescale. Other formats keep their pixels.
void TZVBitmap::Normalize() {
  if (fPixelFormat == zv32f && !IsEmpty()) {
    float lo = 0, hi = 0;
    bool any = false;
    for (int32_t y = 0; y < fHeight; ++y) {
      const uint8_t* row = Scanline(y);
      if (!row) continue;
      for (int32_t x = 0; x < fWidth; ++x) {
        float v;
        std::memcpy(&v, row + 4 * static_cast<std::ptrdiff_t>(x), 4);
        if (std::isnan(v)) continue;
        // The first real number seeds both limits; starting from 0 would give an image with values
        // 5 to 9 the false minimum 0.
        if (!any) lo = hi = v, any = true;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
    }
    // Skipped for a constant image, which would divide by zero, for one that already spans 0 to 1,
    // and for a range that is infinite or overflows a float.
    if (any && hi != lo && !(lo == 0 && hi == 1) && std::isfinite(hi - lo)) {
      const TZVMask* mask = ActiveMask(fAdjustmentsMask.get());
      double range = static_cast<double>(hi) - lo;
      for (int32_t y = 0; y < fHeight; ++y) {
        uint8_t* row = Scanline(y);
        if (!row) continue;
        for (int32_t x = 0; x < fWidth; ++x) {
          // The mask limits only which pixels are rewritten; the range comes from the whole image,
          // selected or not.
          if (mask && !MaskSelects(mask, x, y)) continue;
          float v;
          std::memcpy(&v, row + 4 * static_cast<std::ptrdiff_t>(x), 4);
          // With limits -2 and 6 the value 0 becomes 2 / 8 = 0.25. NaN values were ignored in the
          // first pass and become 0 here.
          auto r = std::isnan(v) ? 0.0f : static_cast<float>((v - lo) / range);
          std::memcpy(row + 4 * static_cast<std::ptrdiff_t>(x), &r, 4);
        }
      }
    }
  }
  Changed();
  UpdateOwner(zvurImageEdited);
}

}  // namespace zelvaro

// TZVBitmap: the in-memory image of the library.
//
// An image is a closed pixel format (image/pixel_format.h), a width and a height, addressed row
// by row through Scanline (row 0 is the top row). Where the rows live is hidden: one 64-byte
// aligned memory block, several memory fragments, a temporary file (one row fetched at a time),
// a toolkit bitmap (core/tbitmap.h) or nowhere at all (a virtual image whose rows are produced
// on demand). An optional second TZVBitmap (zv8g, same size, owned) holds the alpha channel.
//
// Rules every caller relies on (see docs/bitmap.md):
//  - Rows are never contiguous by contract; use Scanline for every row.
//  - With the file location a Scanline pointer stays valid only until the next Scanline call on
//    the same bitmap. Code that needs two rows at once pins them with GetRow/FreeRow or copies.
//  - Allocate returning true means exactly the requested format and size; new pixel memory is
//    zero-filled.
//
// Writers of pixel data (decoders) follow this contract:
//  1. Allocate(width, height, format) (optionally with a fill value) and check the result.
//  2. For zv8p write the 256 palette entries (SetPalette or PaletteBuffer) and SetPaletteUsed.
//  3. Write each row through Scanline(row), row 0 = top, in the byte layout of the format, and
//     finish one row before asking for the next. Rows may be written in any order.
//  4. Transparency goes to AlphaChannel() (255 opaque) row by row the same way, or for zv32RGB
//     with AlphaLocation iaRGBA into the fourth byte; an image without transparency ends
//     without an alpha channel (RemoveAlphaChannel).
//  5. Leave Origin at zvboBOTTOMLEFT; never assume rows are contiguous or Memory() is valid.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "core/file_types.h"
#include "core/image_enums.h"
#include "core/tbitmap.h"
#include "core/types.h"
#include "image/pixel_format.h"

namespace zelvaro {

class TZVStream;
class TZVMask;        // image/mask.h
class TZVICC;         // image/color_profile.h
class TIOParams;      // io/ (attached through TZVBitmapIOHooks)
class TZVBitmap;
class TZVFileBuffer;  // image/file_buffer.h

// Owns a mask without needing its definition here.
struct TZVMaskDeleter {
  void operator()(TZVMask* mask) const;
};

// ---- Enumerations ---------------------------------------------------------------------------

// Whether a file-backed row is read when fetched and written back when released.
enum TZVDataAccessItem : int32_t { zvdRead, zvdWrite };
using TZVDataAccess = TZVSet<TZVDataAccessItem>;

// Row order of a contiguous block: zvboBOTTOMLEFT holds the last image row first.
enum TZVBitmapOrigin : int32_t { zvboTOPLEFT, zvboBOTTOMLEFT };

enum TZVLocation : int32_t { zvMemory, zvFile, zvTBitmap };

// Which heap pixel memory comes from (both are calloc on Linux; kept for the allocator hook).
enum TZVMemoryAllocator : int32_t { zvmaVCL, zvmaSystem, zvmaAuto };

enum TZVAlphaLocation : int32_t { iaAlphaChannel, iaRGBA };

enum TZVDitherMethod : int32_t { zvOrdered, zvThreshold, zvDithering };

enum TZVHAlign : int32_t { zvhLeft, zvhCenter, zvhRight };
enum TZVVAlign : int32_t { zvvTop, zvvCenter, zvvBottom };

// How CopyToEx combines a copied alpha rectangle with the destination's alpha.
enum TZVAlphaMerge : int32_t {
  zvmmReplaceWithSrc,  // destination alpha := source alpha
  zvmmMultiply,        // destination alpha := src * dst / 255
  zvmmMin,             // destination alpha := min(src, dst)
  zvmmMax,             // destination alpha := max(src, dst)
};

// Why a view updates (shared with the view, which owns the meaning of the values).
enum TZVUpdateReason : int32_t {
  zvurDefault,
  zvurScrolled,
  zvurZoomed,
  zvurSelectionChanged,
  zvurComponentStuffChanged,
  zvurImageEdited,
  zvurIO,
};

// TResampleFilter: core/image_enums.h

enum TZVHashAlgorithm : int32_t { zvhaMD5 };

// ---- Events and helper interfaces -----------------------------------------------------------

using TZVNotifyEvent = std::function<void(TZVBitmap* sender)>;
using TZVProgressEvent = std::function<void(void* sender, int32_t per)>;
// Produces the pixel at (srcX, srcY) of a virtual image into `outval` (BitCount/8 bytes).
using TZVRenderVirtualPixel = std::function<void(TZVBitmap* sender, int32_t srcX, int32_t srcY, void* outval)>;

// Rows of a virtual image produced by another object (rotated or clipped views, ...).
class TZVVirtualBitmapProvider {
 public:
  virtual ~TZVVirtualBitmapProvider() = default;
  // Pointer to `storageRow` of `bitmap` (RowLen bytes), valid until the next call.
  virtual void* GetRow(TZVBitmap& bitmap, int32_t storageRow) = 0;
};

// The owner of an image (normally a view) that UpdateOwner notifies.
class TZVBitmapOwner {
 public:
  virtual ~TZVBitmapOwner() = default;
  // Store `reason` as the update reason and update. Exceptions are swallowed by the caller.
  virtual void UpdateFromBitmap(TZVBitmap& bitmap, TZVUpdateReason reason) = 0;
};

// ---- Plug points of other modules -----------------------------------------------------------

// Pixel-format conversion and resampling. The conversion module installs its own functions
// here (see docs/bitmap.md); until then the built-in basic implementations are used
// (image/pixel_format_basic.cpp).
struct TZVConversionHooks {
  // Fills `dest` (already allocated in its format with the size of `source`) from `source`,
  // then copies the source's alpha channel. Does nothing when the sizes differ.
  void (*CopyAndConvertFormat)(TZVBitmap& dest, TZVBitmap& source) = nullptr;
  // Colour-space conversion of one pixel (CMYK stored inverted as in zvCMYK).
  TRGB (*CMYK2RGB)(TCMYK c) = nullptr;
  TCMYK (*RGB2CMYK)(TRGB c) = nullptr;
  TRGB (*CIELab2RGB)(TCIELab c) = nullptr;
  TCIELab (*RGB2CIELab)(TRGB c) = nullptr;
  // Scales `source` into `dest` (allocated at the target size in the source's format).
  // rfNone means no filtering (nearest pixel).
  bool (*Resample)(TZVBitmap& source, TZVBitmap& dest, TResampleFilter filter) = nullptr;
};
TZVConversionHooks& ZVConversionHooks();
// The built-in implementations (also the defaults of ZVConversionHooks()).
TZVConversionHooks ZVBasicConversionHooks();
// Puts the conversion module's functions into `hooks` (image/convert.cpp); run once by
// ZVConversionHooks() on first use.
void ZVFillConversionHooks(TZVConversionHooks& hooks);

// Reading and writing image files and the attached parameters belong to the I/O layer, which
// installs these at start-up. Without them Read/Write return false and Params() is null.
struct TZVBitmapIOHooks {
  std::function<TIOParams*()> CreateParams;
  std::function<void(TIOParams*)> FreeParams;
  std::function<void(TIOParams& dest, const TIOParams& source)> AssignParams;
  std::function<TIOFileType(const TIOParams&)> ParamsFileType;
  std::function<bool(TZVBitmap& image, const std::string& fileName, TIOParams* params, bool checkUnknown)> ReadFile;
  std::function<bool(TZVBitmap& image, TZVStream& stream, TIOFileType fileType, TIOParams* params)> ReadStream;
  std::function<bool(TZVBitmap& image, const std::string& fileName, TIOFileType fileType, TIOParams* params)> WriteFile;
  std::function<bool(TZVBitmap& image, TZVStream& stream, TIOFileType fileType, TIOParams* params)> WriteStream;
};
TZVBitmapIOHooks& ZVBitmapIOHooks();

// Where pixel memory comes from. Tests install their own to inject failures.
class TZVPixelHeap {
 public:
  virtual ~TZVPixelHeap() = default;
  // `size` zero-filled bytes from `heap` (zvmaVCL or zvmaSystem), or nullptr.
  virtual void* Alloc(size_t size, TZVMemoryAllocator heap);
  virtual void Free(void* block, TZVMemoryAllocator heap);
};
// Installs `heap` (nullptr restores the default); returns the previous one.
TZVPixelHeap* SetZVPixelHeap(TZVPixelHeap* heap);
TZVPixelHeap& ZVPixelHeap();

// ---- TZVBaseBitmap --------------------------------------------------------------------------

// The row and palette interface that drawing code uses for any bitmap kind.
class TZVBaseBitmap {
 public:
  TZVBaseBitmap() = default;
  TZVBaseBitmap(const TZVBaseBitmap&) = delete;
  TZVBaseBitmap& operator=(const TZVBaseBitmap&) = delete;
  virtual ~TZVBaseBitmap() = default;

  // File location only: read rows when fetched (zvdRead), write them back (zvdWrite).
  TZVDataAccess Access() const { return fAccess; }
  void SetAccess(TZVDataAccess access) { fAccess = access; }

  virtual void* GetScanline(int32_t row) = 0;
  virtual int32_t BitCount() const = 0;
  virtual int32_t Height() const = 0;
  virtual int32_t Width() const = 0;
  virtual void SetWidth(int32_t value) = 0;
  virtual void SetHeight(int32_t value) = 0;
  virtual TZVPixelFormat PixelFormat() const = 0;
  virtual int32_t RowLen() const = 0;
  virtual TRGB* PaletteBuffer() = 0;
  virtual TRGB GetPalette(int32_t index) const = 0;
  virtual void SetPalette(int32_t index, TRGB value) = 0;
  virtual int32_t PaletteLength() const = 0;
  virtual int32_t PaletteUsed() const = 0;
  virtual void SetPaletteUsed(int32_t value) = 0;
  virtual bool Allocate(int32_t imageWidth, int32_t imageHeight, TZVPixelFormat imagePixelFormat,
                        double fillValue = -1, int32_t alpha = 255) = 0;
  virtual bool Allocate(int32_t imageWidth, int32_t imageHeight, TColor fillColor, int32_t alpha = 255) = 0;
  // Integer fill values (Allocate(w, h, zv8g, 255)) would otherwise be ambiguous.
  template <typename T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, double>)
  bool Allocate(int32_t imageWidth, int32_t imageHeight, TZVPixelFormat imagePixelFormat, T fillValue,
                int32_t alpha = 255) {
    return Allocate(imageWidth, imageHeight, imagePixelFormat, static_cast<double>(fillValue), alpha);
  }
  virtual void Assign(const TZVBaseBitmap* source) = 0;
  virtual void AssignImage(const TZVBaseBitmap* source) = 0;
  virtual void CopyPaletteTo(TZVBaseBitmap* dest) const = 0;

 protected:
  TZVDataAccess fAccess{zvdRead, zvdWrite};
};

// ---- TZVBitmap ------------------------------------------------------------------------------

class TZVBitmap : public TZVBaseBitmap {
 public:
  // Empty bitmap (zvNull, 0 x 0).
  TZVBitmap();
  // Allocate(width, height, format, fillValue, alpha); check IsEmpty() for failure.
  TZVBitmap(int32_t imageWidth, int32_t imageHeight, TZVPixelFormat imagePixelFormat, double fillValue = -1,
            int32_t alpha = 255);
  // zv24RGB filled with the colour.
  TZVBitmap(int32_t imageWidth, int32_t imageHeight, TColor fillColor, int32_t alpha = 255);
  template <typename T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, double>)
  TZVBitmap(int32_t imageWidth, int32_t imageHeight, TZVPixelFormat imagePixelFormat, T fillValue,
            int32_t alpha = 255)
      : TZVBitmap(imageWidth, imageHeight, imagePixelFormat, static_cast<double>(fillValue), alpha) {}
  // Assign(image).
  TZVBitmap(const TZVBitmap& image);
  // (Right - Left + 1) x (Bottom - Top + 1) in the source's format: that rectangle (inclusive
  // corners), alpha included; parts outside the source are black with alpha 255.
  TZVBitmap(const TZVBitmap& image, const TRect& rect);
  explicit TZVBitmap(const TBitmap& image);
  TZVBitmap(const TBitmap& image, const TRect& rect);
  // Reads a file through the I/O layer (TZVBitmapIOHooks); unknown formats are probed.
  explicit TZVBitmap(const std::string& fileName, TIOParams* ioParams = nullptr);
  ~TZVBitmap() override;

  TZVBitmap& operator=(const TZVBitmap& source) {
    Assign(&source);
    return *this;
  }

  // An alpha channel: IsAlpha, zv8g filled with 255 (a zvTBitmap location becomes zvMemory).
  static std::unique_ptr<TZVBitmap> CreateAsAlphaChannel(int32_t imageWidth, int32_t imageHeight,
                                                         TZVLocation imageLocation);

  // ---- Geometry ----
  int32_t Width() const override { return fWidth; }
  int32_t Height() const override { return fHeight; }
  // Changes one dimension keeping the pixels (min of old and new rows / row lengths).
  void SetWidth(int32_t value) override;
  void SetHeight(int32_t value) override;
  int32_t BitCount() const override { return fBitCount; }
  int32_t ChannelCount() const { return fChannelCount; }
  TZVPixelFormat PixelFormat() const override { return fPixelFormat; }
  // Converts the pixels to `value` (the conversion module does the pixel work).
  void SetPixelFormat(TZVPixelFormat value);
  int32_t RowLen() const override { return static_cast<int32_t>(fRowLen); }
  int64_t RowLen64() const { return fRowLen; }
  int32_t BitAlignment() const { return fBitAlignment; }
  // Memory images reallocate with the new row length; virtual images record the value; other
  // locations ignore the request. Values that are not positive multiples of 8 are ignored.
  void SetBitAlignment(int32_t value);
  TZVBitmapOrigin Origin() const { return fOrigin; }
  void SetOrigin(TZVBitmapOrigin value);
  // Image size in bytes: RowLen * Height.
  int64_t ImageSize() const { return fRowLen * fHeight; }
  // True when width, height, RowLen or BitCount is 0.
  bool IsEmpty();
  void Clear();
  bool IsSize(int32_t aWidth, int32_t aHeight, TZVPixelFormat aPixelFormat = zvNull) const;

  // ---- Allocation and storage ----
  using TZVBaseBitmap::Allocate;
  bool Allocate(int32_t imageWidth, int32_t imageHeight, TZVPixelFormat imagePixelFormat, double fillValue = -1,
                int32_t alpha = 255) override;
  bool Allocate(int32_t imageWidth, int32_t imageHeight, TColor fillColor, int32_t alpha = 255) override;
  // Releases all pixel storage; the format is kept. With freeAlpha the alpha channel goes too.
  void FreeImage(bool freeAlpha = true);
  TZVLocation Location() const { return fLocation; }
  // Moves the pixels to another location (the size rule still decides memory against file).
  void SetLocation(TZVLocation value);
  TZVMemoryAllocator MemoryAllocator() const { return fMemoryAllocator; }
  // Frees the image, then records the allocator for the next allocation.
  void SetMemoryAllocator(TZVMemoryAllocator value);
  // Images above this many bytes live in a temporary file.
  int64_t MinFileSize() const { return fMinFileSize; }
  void SetMinFileSize(int64_t value) { fMinFileSize = value; }
  // The initial MinFileSize from the settings (DefMinFileSize, or physical memory / 1.1).
  static int64_t DefaultMinFileSize();
  // First byte of the pixel area of a single block (for zvTBitmap the lowest row in memory);
  // nullptr for fragments, files and virtual images.
  uint8_t* Memory();
  int32_t FragmentsCount() const { return static_cast<int32_t>(fFragments.size()); }
  int32_t RowsPerFragment() const { return fRowsPerFragment; }
  bool EncapsulatedFromMemory() const { return fEncapsulatedFromMemory; }
  bool EncapsulatedFromTBitmap() const { return fEncapsulatedFromTBitmap; }
  TZVFileBuffer* FileBuffer() { return fMemMap.get(); }

  // Adopts an external block as zvMemory storage without copying; the block is never freed here
  // and must outlive its use. The block holds Height rows of ZVRowLen(w, bpp, 32) bytes.
  void EncapsulateMemory(void* mem, int32_t bmpWidth, int32_t bmpHeight, TZVPixelFormat bmpPixelFormat,
                         bool doFreeImage = true, TZVBitmapOrigin origin = zvboBOTTOMLEFT);
  void EncapsulateFragmentedMemory(int32_t fragmentsCount, int32_t rowsPerFragment, uint8_t* const* fragments,
                                   int32_t bmpWidth, int32_t bmpHeight, TZVPixelFormat bmpPixelFormat,
                                   bool doFreeImage = true, TZVBitmapOrigin origin = zvboBOTTOMLEFT);
  // Adopts a toolkit bitmap (1, 8, 24 or 32 bits) as zvTBitmap storage; it must outlive its use.
  void EncapsulateTBitmap(TBitmap* obj, bool doFreeImage = true);
  // Allocates and copies rows SrcRowLen bytes apart, ordered as srcOrigin says.
  void CopyFromMemory(const void* srcBuffer, int32_t srcWidth, int32_t srcHeight, TZVPixelFormat srcPixelFormat,
                      TZVBitmapOrigin srcOrigin, int64_t srcRowLen);

  // ---- Rows ----
  void* GetScanline(int32_t row) override { return Scanline(row); }
  // Row `row` (0 = top), RowLen bytes; nullptr for a row outside the image or without storage.
  // File location: valid only until the next Scanline call on this bitmap.
  uint8_t* Scanline(int32_t row) {
    if (fRow0 && static_cast<uint32_t>(row) < static_cast<uint32_t>(fHeight))
      return fRow0 + static_cast<std::ptrdiff_t>(row) * fRowStep;
    return SlowScanline(row);
  }
  const uint8_t* Scanline(int32_t row) const { return const_cast<TZVBitmap*>(this)->Scanline(row); }
  // Pointer to pixel `col` of `row` (for zv1g the byte holding it, col / 8); a virtual image
  // produces only `width` pixels from `col` into the start of its row buffer.
  uint8_t* GetSegment(int32_t row, int32_t col, int32_t width);
  // Like Scanline, but a file-backed row stays fetched (pinned) until FreeRow(row).
  uint8_t* GetRow(int32_t row);
  void FreeRow(int32_t row);
  // Releases the fetched and pinned rows of a file-backed image (writing them back).
  void ReleaseRows();

  // ---- Pixel accessors (x, y are not range-checked beyond the row lookup) ----
  bool Pixels_zv1g(int32_t x, int32_t y);
  void SetPixels_zv1g(int32_t x, int32_t y, bool value);
  Byte Pixels_zv8(int32_t x, int32_t y);
  void SetPixels_zv8(int32_t x, int32_t y, Byte value);
  Word Pixels_zv16g(int32_t x, int32_t y);
  void SetPixels_zv16g(int32_t x, int32_t y, Word value);
  TRGB Pixels_zv24RGB(int32_t x, int32_t y);
  void SetPixels_zv24RGB(int32_t x, int32_t y, TRGB value);
  TRGBA Pixels_zv32RGB(int32_t x, int32_t y);
  void SetPixels_zv32RGB(int32_t x, int32_t y, TRGBA value);
  float Pixels_zv32f(int32_t x, int32_t y);
  void SetPixels_zv32f(int32_t x, int32_t y, float value);
  TCMYK Pixels_zvCMYK(int32_t x, int32_t y);
  void SetPixels_zvCMYK(int32_t x, int32_t y, TCMYK value);
  TCIELab Pixels_zvCIELab(int32_t x, int32_t y);
  void SetPixels_zvCIELab(int32_t x, int32_t y, TCIELab value);
  TRGB48 Pixels_zv48RGB(int32_t x, int32_t y);
  void SetPixels_zv48RGB(int32_t x, int32_t y, TRGB48 value);
  TRGB* PPixels_zv24RGB(int32_t x, int32_t y);
  TRGBA* PPixels_zv32RGB(int32_t x, int32_t y);
  TRGB48* PPixels_zv48RGB(int32_t x, int32_t y);
  // The pixel as 8-bit colour, any format; writing stores a colour into any format.
  TRGB Pixels(int32_t x, int32_t y);
  void SetPixels(int32_t x, int32_t y, TRGB value);
  Byte Alpha(int32_t x, int32_t y);
  void SetAlpha(int32_t x, int32_t y, Byte value);

  // ---- Palette ----
  TRGB* PaletteBuffer() override { return fRGBPalette.empty() ? nullptr : fRGBPalette.data(); }
  // An index outside the palette yields black.
  TRGB GetPalette(int32_t index) const override;
  // Ignored for an index outside the palette.
  void SetPalette(int32_t index, TRGB value) override;
  int32_t PaletteLength() const override { return static_cast<int32_t>(fRGBPalette.size()); }
  int32_t PaletteUsed() const override { return fPaletteUsed; }
  void SetPaletteUsed(int32_t value) override { fPaletteUsed = value; }
  // Replaces the whole palette (a short one is padded with black to 256 entries).
  void SetPaletteEntries(const TZVArrayOfTRGB& entries);
  const TZVArrayOfTRGB& PaletteEntries() const { return fRGBPalette; }
  void CopyPaletteTo(TZVBaseBitmap* dest) const override;
  // True when every entry is black.
  bool IsPaletteNull() const;
  // A colour map for the renderer (nullptr empties it).
  void AssignColorMap(const TZVArrayOfTRGB* map);
  const TZVArrayOfTRGB& ColorMap() const { return fColorMap; }

  // ---- Alpha channel ----
  // The alpha channel, created (all 255, Full) when missing; RGBA alpha moves into it first.
  TZVBitmap* AlphaChannel();
  TZVBitmap* AlphaChannelOpt() { return fAlphaChannel.get(); }
  const TZVBitmap* AlphaChannelOpt() const { return fAlphaChannel.get(); }
  // Whether a channel exists; with validate a channel that is all 255 is freed first.
  bool HasAlphaChannel(bool validate = false);
  // Frees the channel; with merge a zv24RGB image is first blended onto backgroundColor.
  void RemoveAlphaChannel(bool merge = false, TColor backgroundColor = clWhite);
  // Takes ownership of `value` as the alpha channel.
  void ReplaceAlphaChannel(std::unique_ptr<TZVBitmap> value);
  // Hands the channel to the caller; the image has none afterwards.
  std::unique_ptr<TZVBitmap> DetachAlphaChannel(bool createIfNotExists = false);
  void SyncAlphaChannel(bool antiAlias = false, bool clearHiddenContent = false);
  void SynchronizeRGBA(bool rgbaToAlpha, bool updatePixelFormat = true);
  // Reading on a format other than zv32RGB resets the location to iaAlphaChannel.
  TZVAlphaLocation AlphaLocation();
  void SetAlphaLocation(TZVAlphaLocation value);
  bool IsAlpha() const { return fIsAlpha; }
  void SetIsAlpha(bool value) { fIsAlpha = value; }
  // For an alpha channel: every value is known to be 255.
  bool Full() const { return fFull; }
  void SetFull(bool value) { fFull = value; }
  // Full := every pixel byte of every row is 255.
  bool SyncFull();

  // ---- Copying and editing ----
  void Assign(const TZVBaseBitmap* source) override;
  void Assign(const TBitmap* source);
  // Full copy of a TZVBitmap (pixels, alpha, palette, adjustments, profile, params).
  void AssignEx(const TZVBitmap* source, bool assignParams = true);
  // Geometry, format, rows, palette and colour profile only; the own alpha channel is kept.
  void AssignImage(const TZVBaseBitmap* source) override;
  // Moves the whole storage into target and leaves this bitmap empty.
  void SwitchTo(TZVBitmap& target);
  // Exchanges storage, geometry, palette, alpha, profile, events and Modified with target.
  void Swap(TZVBitmap& target);
  void SaveState();
  void RestoreState();
  int32_t SavedStateCount() const { return static_cast<int32_t>(fSavedBitmaps.size()); }

  // Copies a rectangle into dest, clipped to both (a negative destination corner moves the
  // source corner by the same amount). Same format, zv1g -> zv24RGB and virtual -> zv24RGB.
  void CopyToEx(TZVBitmap* dest, int32_t srcX, int32_t srcY, int32_t dstX, int32_t dstY, int32_t rectWidth,
                int32_t rectHeight, bool copyAlpha = true, TZVAlphaMerge alphaMerge = zvmmReplaceWithSrc,
                bool ellipticalCopy = false);
  void CopyRectTo(TZVBitmap* dest, int32_t srcX, int32_t srcY, int32_t dstX, int32_t dstY, int32_t rectWidth,
                  int32_t rectHeight, bool copyAlpha = true);
  // Inclusive corners; outside parts get fillColor (unless clNone) and alpha 255.
  void Crop(int32_t x1, int32_t y1, int32_t x2, int32_t y2, TColor fillColor = clNone);
  void Crop(const TRect& rect, TColor fillColor = clNone) { Crop(rect.Left, rect.Top, rect.Right, rect.Bottom, fillColor); }
  // Canvas size change without scaling. Negative sizes raise EZVException("Invalid size").
  // (A template so that integer background values do not collide with the margin form.)
  template <typename T = double>
    requires std::is_arithmetic_v<T>
  void Resize(int32_t newWidth, int32_t newHeight, T backgroundValue = T(0), int32_t fillAlpha = 255,
              TZVHAlign horizAlign = zvhLeft, TZVVAlign vertAlign = zvvTop) {
    ResizeCanvas(newWidth, newHeight, static_cast<double>(backgroundValue), fillAlpha, horizAlign, vertAlign);
  }
  void ResizeCanvas(int32_t newWidth, int32_t newHeight, double backgroundValue, int32_t fillAlpha,
                    TZVHAlign horizAlign, TZVVAlign vertAlign);
  // Adds (negative: removes) margins.
  void Resize(int32_t addLeft, int32_t addTop, int32_t addRight, int32_t addBottom, double backgroundValue,
              int32_t fillAlpha);
  // Fills every pixel. Value by format: zv1g non-zero = white; zv8p, zv8g low byte of
  // Trunc(value); zv16g low 16 bits; zv32f the value (NaN -> 0); colour formats a TColor.
  void Fill(double value);
  // zv32RGB gets the four bytes; other formats the colour; the alpha channel gets a.
  void Fill(TRGBA value);
  // Inclusive rectangle clipped to the image.
  void FillRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, double value);
  // True when AllowedFormats is empty or holds the format; otherwise converts (autoConvert).
  bool CheckFormat(TZVPixelFormats allowedFormats, bool autoConvert);
  // Fills this already-allocated image from `source` of the same size (conversion module).
  void CopyAndConvertFormat(TZVBitmap& source);
  // This bitmap when it matches, else a cached converted and resampled copy (owned here).
  TZVBitmap* GetAtSize(int32_t aWidth, int32_t aHeight, TZVPixelFormat aPixelFormat, bool recreate = false,
                       bool applyFilter = false);
  void Resample(int32_t newWidth, int32_t newHeight, TResampleFilter filterType = rfNone,
                bool maintainAspectRatio = false, bool shrinkOnly = false);
  void Resample(double scaleBy, TResampleFilter filterType = rfNone);
  // Applies the black/white window to the pixels and resets it.
  void StretchValues();
  // zv32f: stretches the values to 0 .. 1.
  void Normalize();

  // ---- Rendering adjustments (read by the renderer) ----
  double BlackValue() const { return fBlackValue; }
  void SetBlackValue(double v) { fBlackValue = v; }
  double WhiteValue() const { return fWhiteValue; }
  void SetWhiteValue(double v) { fWhiteValue = v; }
  // Channel offsets: index 0 red, 1 green, 2 blue.
  int32_t ChannelOffset(int32_t index) const { return (index >= 0 && index < 3) ? fChannelOffset[index] : 0; }
  void SetChannelOffset(int32_t index, int32_t v) {
    if (index >= 0 && index < 3) fChannelOffset[index] = v;
  }
  bool EnableChannelOffset() const { return fEnableChannelOffset; }
  void SetEnableChannelOffset(bool v) { fEnableChannelOffset = v; }
  int32_t Contrast() const { return fContrast; }
  void SetContrast(int32_t v) { fContrast = v; }
  TZVMask* AdjustmentsMask() { return fAdjustmentsMask.get(); }
  void SetAdjustmentsMask(std::unique_ptr<TZVMask> mask);
  // Image -> mask: zv1g gives a 1-bit mask, zv8g an 8-bit one (rows copied, Full taken over),
  // zv24RGB an 8-bit mask of the grey values; other formats do nothing. The rectangle stays
  // empty.
  void CopyToTZVMask(TZVMask& dest);
  // Mask -> image: 1-bit gives zv1g, 8-bit zv8g (rows copied, Full taken over); nullptr fills
  // the image with 255. An alpha channel is then made zv8g.
  void CopyFromTZVMask(const TZVMask* source);
  TZVICC& ColorProfile() { return *fColorProfile; }
  TZVICC& RenderColorProfile() { return *fRenderColorProfile; }
  TZVDitherMethod DefaultDitherMethod() const { return fDefaultDitherMethod; }
  void SetDefaultDitherMethod(TZVDitherMethod v) { fDefaultDitherMethod = v; }

  // ---- Files, toolkit bitmaps, comparison ----
  const std::string& Filename() const { return fFilename; }
  void SetFilename(const std::string& v) { fFilename = v; }
  TIOFileType FileType() const { return fFileType; }
  void SetFileType(TIOFileType v) { fFileType = v; }
  bool Read(const std::string& fileName, TIOParams* ioParams = nullptr, bool checkUnknown = false);
  bool Read(TZVStream& stream, TIOFileType fileType = 0, TIOParams* ioParams = nullptr);
  bool Read(const void* buffer, int64_t bufferSize, TIOFileType fileType = 0, TIOParams* ioParams = nullptr);
  bool LoadFromFile(const std::string& fileName, bool checkUnknown = false) { return Read(fileName, nullptr, checkUnknown); }
  bool Write(const std::string& fileName, TIOFileType fileType = -1, TIOParams* ioParams = nullptr);
  bool Write(TZVStream& stream, TIOFileType fileType, TIOParams* ioParams = nullptr);
  bool SaveToFile(const std::string& fileName, TIOFileType fileType = -1) { return Write(fileName, fileType); }
  // The attached parameters (created on first read; nullptr without the I/O layer).
  TIOParams* Params();
  bool ParamsEnabled() const { return fIOParams != nullptr; }
  void SetParamsEnabled(bool value);

  // Imports a toolkit bitmap (1 bit -> zv1g, 4/8 -> zv8p, 15/16/24 -> zv24RGB, 32 -> zv32RGB
  // with iaRGBA; syncRGBA then copies the fourth bytes into the alpha channel).
  void CopyFromTBitmap(const TBitmap& source, bool syncRGBA = false);
  // Exports to a toolkit bitmap of the same size. zvCMYK, zv48RGB and zvCIELab raise.
  void CopyToTBitmap(TBitmap& dest, bool alphaToRGBA = false);
  // Toolkit drawing access: switches the image to the zvTBitmap location (an empty image
  // becomes zv24RGB first). nullptr when the format cannot live in a toolkit bitmap.
  TBitmap* VclBitmap();
  // Copies into dest at most maxW x maxH keeping the aspect ratio (see docs/bitmap.md).
  void AssignTo(TZVBitmap* dest, int32_t maxW = -1, int32_t maxH = -1, TResampleFilter filter = rfNone);
  void AssignTo(TBitmap* dest, int32_t maxW = -1, int32_t maxH = -1, TResampleFilter filter = rfNone);

  // MD5 over the rows bottom row first, each row's pixel bytes without padding, then the zv8p
  // palette (3 bytes an entry), then with includeAlpha the alpha channel's rows the same way.
  // `hash` receives lower-case hex digits. False for an unknown algorithm.
  bool GetHash(TZVHashAlgorithm algorithm, int32_t reserved, std::string& hash, bool includeAlpha = false);
  std::string GetHash(bool includeAlpha = false);
  bool Equals(TZVBitmap* bitmap);

  // ---- Raw stream "TZVBITMAPRAW" ----
  static constexpr int32_t kRawVersion = 13610;
  // Exact size SaveRawToBufferOrStream writes.
  int64_t CalcRawSize() const;
  // Writes to `buffer` (bufferSize bytes, at least CalcRawSize) when not null, else to
  // `stream`. Returns the bytes written (0 on failure).
  int64_t SaveRawToBufferOrStream(void* buffer, int64_t bufferSize, TZVStream* stream, bool streamHasSize = false);
  int64_t SaveRawToStream(TZVStream& stream, bool streamHasSize = false) {
    return SaveRawToBufferOrStream(nullptr, 0, &stream, streamHasSize);
  }
  // Reads it back from `buffer` (bufferSize bytes) when not null, else from `stream`. Every
  // field is validated; on a short or bad stream the result is false and the image is empty
  // (a wrong magic changes nothing).
  bool LoadRawFromBufferOrStream(const void* buffer, int64_t bufferSize, TZVStream* stream);
  bool LoadRawFromStream(TZVStream& stream) { return LoadRawFromBufferOrStream(nullptr, 0, &stream); }

  // ---- Notification and links ----
  // Modified := True, layer flag := True, drops the GetAtSize cache, then OnChanged.
  void Changed();
  bool Modified() const { return fModified; }
  void SetModified(bool value);
  bool Modified_UpdateLayer() const { return fModified_UpdateLayer; }
  void SetModified_UpdateLayer(bool value) { fModified_UpdateLayer = value; }
  TZVBitmapOwner* Owner() const { return fOwner; }
  void SetOwner(TZVBitmapOwner* owner) { fOwner = owner; }
  void UpdateOwner(TZVUpdateReason reason);
  TZVNotifyEvent OnChanged;
  TZVProgressEvent OnProgress;

  // ---- Virtual images ----
  bool IsVirtual() const { return fIsVirtual; }
  const TZVRenderVirtualPixel& OnRenderVirtualPixel() const { return fOnRenderVirtualPixel; }
  void SetOnRenderVirtualPixel(TZVRenderVirtualPixel handler);
  TZVVirtualBitmapProvider* VirtualBitmapProvider() { return fVirtualBitmapProvider.get(); }
  // Takes ownership; replacing frees the old provider.
  void SetVirtualBitmapProvider(std::unique_ptr<TZVVirtualBitmapProvider> provider);

 private:
  struct SavedState;
  uint8_t* SlowScanline(int32_t row);
  int32_t StorageRow(int32_t row) const { return fOrigin == zvboBOTTOMLEFT ? row : fHeight - 1 - row; }
  void ResetFields();
  void SetFormatFields(TZVPixelFormat f);
  bool AcquireStorage();
  bool AcquireMemory(int64_t size);
  bool AcquireFragments();
  bool AcquireFile(int64_t size);
  bool AcquireTBitmap(int64_t size);
  void BuildRowTable();
  void RereadTBitmapGeometry();
  void FreeStorage(bool keepEncapsulatedTBitmap);
  void ExchangeStorage(TZVBitmap& other);
  void TakeStorageInto(TZVBitmap& temp);
  void CopyRowsFrom(TZVBitmap& source);
  bool FillRows(int32_t y1, int32_t y2, int32_t x1, int32_t x2, double value);
  uint8_t* VirtualRow(int32_t storageRow, int32_t col, int32_t count);
  std::unique_ptr<TZVBitmap> NewAlphaChannel(int32_t fillValue);
  void PlaceInto(TZVBitmap& dest, int32_t srcX, int32_t srcY, int32_t dstX, int32_t dstY, int32_t w, int32_t h);

  // Geometry
  int32_t fWidth = 0;
  int32_t fHeight = 0;
  int32_t fBitCount = 0;
  int32_t fChannelCount = 0;
  int64_t fRowLen = 0;
  TZVPixelFormat fPixelFormat = zvNull;
  int32_t fBitAlignment = 32;
  TZVBitmapOrigin fOrigin = zvboBOTTOMLEFT;
  // Storage
  TZVLocation fLocation = zvFile;
  uint8_t* fMemory = nullptr;
  void* fRealMemory = nullptr;
  TZVMemoryAllocator fRealMemoryHeap = zvmaSystem;
  std::vector<uint8_t*> fFragments;
  bool fOwnFragments = false;
  int32_t fRowsPerFragment = 0;
  std::unique_ptr<TZVFileBuffer> fMemMap;
  uint8_t* fWorkingMap = nullptr;
  std::vector<uint8_t*> fScanlinesToUnMapPtr;
  std::vector<int32_t> fScanlinesToUnMapRow;
  std::unique_ptr<TBitmap> fOwnedBitmap;
  TBitmap* fBitmap = nullptr;
  // Contiguous storage (one block or a toolkit bitmap): row r is at fRow0 + r * fRowStep.
  uint8_t* fRow0 = nullptr;
  std::ptrdiff_t fRowStep = 0;
  int32_t fWorkingRow = -1;
  TZVDataAccess fWorkingAccess;
  int64_t fMinFileSize = 0;
  TZVMemoryAllocator fMemoryAllocator = zvmaAuto;
  bool fFullReallocate = true;
  bool fEncapsulatedFromMemory = false;
  bool fEncapsulatedFromTBitmap = false;
  // Virtual image
  TZVRenderVirtualPixel fOnRenderVirtualPixel;
  std::unique_ptr<TZVVirtualBitmapProvider> fVirtualBitmapProvider;
  std::vector<uint8_t> fVirtualBitmapRowBuffer;
  bool fIsVirtual = false;
  // Palette
  TZVArrayOfTRGB fRGBPalette;
  int32_t fPaletteUsed = 256;
  // Alpha
  std::unique_ptr<TZVBitmap> fAlphaChannel;
  TZVAlphaLocation fAlphaLocation = iaAlphaChannel;
  bool fIsAlpha = false;
  bool fFull = false;
  // Notification
  bool fModified = false;
  bool fModified_UpdateLayer = false;
  TZVBitmapOwner* fOwner = nullptr;
  // Rendering adjustments
  double fBlackValue = 0;
  double fWhiteValue = 0;
  int32_t fChannelOffset[3] = {0, 0, 0};
  bool fEnableChannelOffset = false;
  int32_t fContrast = 0;
  TZVArrayOfTRGB fColorMap;
  std::unique_ptr<TZVMask, TZVMaskDeleter> fAdjustmentsMask;
  std::unique_ptr<TZVICC> fColorProfile;
  std::unique_ptr<TZVICC> fRenderColorProfile;
  // Other
  TZVDitherMethod fDefaultDitherMethod = zvThreshold;
  TIOParams* fIOParams = nullptr;  // owned; freed through TZVBitmapIOHooks
  std::string fFilename;
  TIOFileType fFileType = 0;
  std::vector<std::unique_ptr<TZVBitmap>> fSavedBitmaps;
  std::unique_ptr<TZVBitmap> fTempIEBitmap;
};

}  // namespace zelvaro

// TZVICC: one ICC colour profile held as raw bytes, a few facts read from its header, and
// row conversion into the colour space of a second profile through a cached transform.
//
// The colour engine is Little CMS 2; no engine type appears here. The profile bytes are
// hostile input: the header walk never reads past them, a profile whose declared size exceeds
// the bytes given is refused, and the engine only sees the bytes that were given.
//
// One object and its cached transform serve one thread at a time. The built-in conversion
// helpers at the end are safe to call from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/image_enums.h"
#include "core/stream.h"
#include "core/types.h"
#include "image/pixel_format.h"

namespace zelvaro {

class TZVBitmap;

// Row colour spaces (TZVCMSColorSpace, core/image_enums.h), ordinals 0 to 9:
//   zvcmsRGB       3 bytes R, G, B
//   zvcmsBGR       3 bytes B, G, R (the layout of zv24RGB)
//   zvcmsCMYK      4 bytes C, M, Y, K stored inverted (255 = no ink), the layout of zvCMYK
//   zvcmsCMYK6     6 bytes, the first four C, M, Y, K as ink amounts (input only)
//   zvcmsCIELab    3 bytes: L* x 2.55, then a* and b* as signed bytes
//   zvcmsGray8     1 byte
//   zvcmsGray16    one 16-bit little-endian word
//   zvcmsRGB48     three 16-bit little-endian words R, G, B
//   zvcmsRGB48_SE  three 16-bit big-endian words R, G, B
//   zvcmsYCBCR     3 bytes Y, Cb, Cr

// Bytes per pixel of a row colour space; 0 for values outside the enumeration.
Integer ZVCMSBytesPerPixel(TZVCMSColorSpace space);

class TZVICC {
 public:
  // `useLCMS` is accepted for compatibility and ignored.
  explicit TZVICC(bool useLCMS = true);
  ~TZVICC();
  TZVICC(const TZVICC&) = delete;
  TZVICC& operator=(const TZVICC&) = delete;

  // ---- Bytes ----
  const Byte* Raw() const { return fRaw.empty() ? nullptr : fRaw.data(); }
  Integer RawLength() const { return static_cast<Integer>(fRaw.size()); }
  // Copies the bytes, reads the header facts and opens them with the engine. Returns IsValid().
  // A null buffer or a length <= 0 gives an empty profile.
  bool LoadFromBuffer(const void* buffer, Integer bufferLen);
  // Copies another profile (nothing more than Clear when it is empty or null).
  void Assign(const TZVICC* source);
  void Assign(const TZVICC& source) { Assign(&source); }
  // standardICC: the stream is the bare profile (loading reads the rest of the stream);
  // otherwise a 32-bit little-endian length precedes the bytes. A short stream gives a short
  // profile; a length that is negative or beyond the stream's end is cut to what remains.
  void LoadFromStream(TZVStream& stream, bool standardICC);
  // Writes 4 + RawLength bytes without standardICC, RawLength bytes with it. False on a
  // short write.
  bool SaveToStream(TZVStream& stream, bool standardICC) const;
  // Bare profile files. LoadFromFile returns IsValid() (false when the file cannot be read);
  // SaveToFile returns false when the file cannot be written.
  bool LoadFromFile(const std::string& fileName);
  bool SaveToFile(const std::string& fileName) const;
  // Frees the transform (FreeTransform), closes the profile, drops the bytes,
  // IsApplied := False and empties every header fact.
  void Clear();
  // True when the engine accepted the bytes.
  bool IsValid() const;

  // ---- Built-in profiles ----
  void Assign_sRGBProfile();
  // An RGB profile with the 1998 wide-gamut primaries, D65 white and gamma 563/256.
  void Assign_AdobeRGB1998();
  // The built-in CMYK print profile (stored zlib-compressed, inflated on use).
  void Assign_CMYKProfile();
  // L*a*b* identity profiles (the engine's own), and the XYZ identity profile.
  void Assign_LabProfile(double whitePoint_x, double whitePoint_y, double whitePoint_Y);
  void Assign_LabProfileFromTemp(Integer tempK);
  void Assign_LabProfileD50();
  void Assign_XYZProfile();

  // ---- Header facts ----
  const std::string& Copyright() const { return fCopyright; }
  const std::string& Description() const { return fDescription; }
  // Data colour space (offset 16), e.g. "RGB ", "CMYK", "GRAY", "Lab ".
  const std::string& InputColorSpace() const { return fInputColorSpace; }
  // Profile connection space (offset 20), e.g. "XYZ ", "Lab ".
  const std::string& OutputColorSpace() const { return fOutputColorSpace; }

  // True once a transform with this profile has been used and freed (the pixels were converted).
  bool IsApplied() const { return fApplied; }
  void SetIsApplied(bool v) { fApplied = v; }

  // ---- Transforms ----
  // Creates (or keeps) the cached transform from this profile to `destination` for the two
  // row colour spaces. The cache key is the destination profile, both colour spaces, intent
  // and flags; any change recreates it. False when no transform can exist.
  bool InitTransform(TZVICC& destination, TZVCMSColorSpace inputFormat, TZVCMSColorSpace outputFormat,
                     Integer intent, Integer flags);
  // Deletes the cached transform; when one existed, IsApplied := True.
  void FreeTransform();
  bool IsTransforming() const { return fMSTransform != nullptr; }
  // Whether this profile's data colour space fits rows of `inputFormat` (True when unknown).
  bool CheckTransform(TZVCMSColorSpace inputFormat) const;
  // Translates `imageWidth` pixels from `inputBuffer` (in inputFormat) into `outputBuffer`
  // (in outputFormat, imageWidth * ZVCMSBytesPerPixel(outputFormat) bytes). The two buffers
  // may be the same: the whole input is read before any output is written. Output in
  // zvcmsCMYK6 is not supported: the result is False and nothing is written. False when no
  // transform can be made.
  bool Transform(TZVICC& destination, TZVCMSColorSpace inputFormat, TZVCMSColorSpace outputFormat,
                 Integer intent, Integer flags, const void* inputBuffer, void* outputBuffer, Integer imageWidth);
  // The engine's transform handle (opaque), nullptr when none is cached.
  void* MSTransform() const { return fMSTransform; }

  // ---- Images ----
  // Sizes the destination like the source (in the pixel format holding destinationFormat's
  // pixels: zv24RGB for the 3-byte spaces, zvCMYK, zvCIELab, zv8g, zv16g, zv48RGB) and transforms
  // row i into row i, stopping at the first failed row; the result is that of the last row.
  // False when a source row is too short for sourceFormat.
  bool Apply(TZVBitmap& sourceBitmap, TZVCMSColorSpace sourceFormat, TZVBitmap& destinationBitmap,
             TZVCMSColorSpace destinationFormat, TZVICC& destinationProfile, Integer intent, Integer flags);
  // In place; False (image unchanged) when an output row would not fit in the image's rows.
  bool Apply2(TZVBitmap& bitmap, TZVCMSColorSpace sourceFormat, TZVCMSColorSpace destinationFormat,
              TZVICC& destinationProfile, Integer intent, Integer flags);
  // Converts the image from this profile into destPixelFormat through destProfile. Formats
  // (source and destination): zv8g, zv16g, zv24RGB, zvCMYK, zv48RGB, zvCIELab; any other
  // returns False. On failure the image is unchanged. On success the image's ColorProfile
  // becomes a copy of destProfile (the pixels are now in its space). The transform is freed in
  // every case.
  bool ConvertBitmap(TZVBitmap& bitmap, TZVPixelFormat destPixelFormat, TZVICC& destProfile);

 private:
  void ReadHeaderFacts();
  void* Handle() const;  // the engine's opened profile, opened on first need

  std::vector<Byte> fRaw;
  mutable void* fMSProfile = nullptr;
  mutable bool fOpenTried = false;
  bool fApplied = false;
  uint64_t fProfileId = 0;  // changes whenever the bytes change
  TZVCMSColorSpace fInputFormat = zvcmsRGB;
  TZVCMSColorSpace fOutputFormat = zvcmsRGB;
  uint64_t fDestination = 0;  // profile id of the cached transform's destination
  Integer fIntent = 0;
  Integer fFlags = 0;
  void* fMSTransform = nullptr;
  std::string fCopyright;
  std::string fDescription;
  std::string fInputColorSpace;
  std::string fOutputColorSpace;
};

// ---- Built-in CMYK <-> sRGB conversion ----
// A transform between the built-in CMYK and sRGB profiles, built once on first use. Rows are
// zvcmsCMYK (inverted storage) and zvcmsBGR. False (nothing written) when the built-in
// profiles or the engine are unusable; callers then use the formula conversion. Thread-safe.
bool ZVBuiltinCMYKToBGR(const Byte* cmykRow, Byte* bgrRow, Integer width);
bool ZVBuiltinBGRToCMYK(const Byte* bgrRow, Byte* cmykRow, Integer width);

// Installs the two conversions above as the colour-managed CMYK path of the pixel-format
// conversion (image/color_spaces.h); they decline (formulas used) while the global setting
// UseCMYKProfile is off. The library's start-up code calls it; until then the conversion uses
// the formulas. Calling it again is harmless; ZVRemoveCMYKProfileHooks undoes it.
void ZVInstallCMYKProfileHooks();
void ZVRemoveCMYKProfileHooks();

}  // namespace zelvaro

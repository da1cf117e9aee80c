// Sample conversion of the TIFF reader: one decoded row of samples (after decompression) into
// one row of the bitmap, in three steps:
//  1. unpack: the row's samples (one plane or several, 1 to 32 bits each, in the file's byte
//     order or bit-packed) become one integer or float each, interleaved; the horizontal
//     predictor is undone there;
//  2. canonical form: signed samples are offset to unsigned, every sample is scaled to the
//     depth the target needs (8 bits, 16 bits, float, or a palette index);
//  3. conversion: the canonical samples become pixels of the target format, the colour through
//     the global colour-conversion function where a colour space is involved, the alpha sample
//     into the alpha row (associated alpha un-premultiplied).
// A TZVTIFFRowPlan is built once per page; TZVTIFFRowScratch holds one thread's buffers.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/settings.h"
#include "core/types.h"
#include "image/pixel_format.h"

namespace zelvaro {

class TIOParams;

enum TZVTIFFSampleType : int32_t { tstUInt, tstSInt, tstFloat };

// What the colour samples are.
enum TZVTIFFColorKind : int32_t {
  tckBits1,      // one 1-bit sample to zv1g
  tckGrey,       // one grey sample (photometric 0 or 1)
  tckPalette,    // one index into the colour map
  tckRGB,        // three samples
  tckRGB555,     // one 16-bit sample holding 5-5-5 RGB
  tckCMYK,       // four ink samples
  tckLab,        // CIE L*a*b*: L unsigned, a* and b* signed
  tckYCbCr,      // three samples Y, Cb, Cr without subsampling
  tckYCbCrSub,   // 8-bit subsampled YCbCr: data units of h x v Y samples, Cb and Cr
};

// The depth samples are brought to before conversion.
enum TZVTIFFCanon : int32_t { tcnU8, tcnU16, tcnF32, tcnIndex };

struct TZVTIFFRowPlan {
  // Source.
  int32_t Samples = 1;        // samples per pixel
  int32_t Bits = 8;           // bits per sample, 1..32
  TZVTIFFSampleType Type = tstUInt;
  bool BigEndian = false;     // file byte order (for 16-, 24- and 32-bit samples)
  int32_t Predictor = 1;      // 2: horizontal differencing undone while unpacking
  // Colour.
  TZVTIFFColorKind Kind = tckRGB;
  bool Invert = false;        // photometric 0 (white is zero)
  int32_t AlphaSample = -1;   // index of the alpha sample, or -1
  bool Premultiplied = false; // the alpha is associated: colour is divided by it
  int32_t SubH = 1, SubV = 1; // YCbCr subsampling (tckYCbCrSub)
  // Target.
  TZVPixelFormat Format = zv24RGB;
  TZVTIFFCanon Canon = tcnU8;
  int32_t GreyShift = 8;      // 16-bit grey to 8 bits: shift right by this (4 for one producer)
  std::vector<TRGB> ColorMap; // tckPalette: one entry per index (zeroed beyond the file's map)
  // The colour-conversion function and the parameters it reads (input profile).
  TZVConvertColorFunction ColorFunction = nullptr;
  TIOParams* Params = nullptr;

  // Filled by Prepare.
  int32_t ValueBytes = 1;     // bytes per unpacked value: 1, 2 or 4
  uint8_t Lut8[256] = {};     // samples of up to 8 bits to 8 bits (signed offset included)

  // Builds the derived fields; false when the combination cannot be converted.
  bool Prepare();
  // Bytes of one row of `width` pixels of one plane (planes = Samples for planar data, else 1).
  int64_t RowBytes(int64_t width, bool planar) const;
};

// One thread's buffers for rows of up to `width` pixels.
class TZVTIFFRowScratch {
 public:
  bool Reserve(const TZVTIFFRowPlan& plan, int64_t width);
  uint8_t* Wide() { return wide_.get(); }
  uint8_t* Canon() { return canon_.get(); }
  uint8_t* Temp() { return temp_.get(); }
  uint8_t* Temp2() { return temp2_.get(); }

 private:
  int64_t width_ = -1;
  std::unique_ptr<uint8_t[]> wide_, canon_, temp_, temp2_;
};

// Converts the first `width` pixels of one decoded row of `rowPixels` pixels. `planes` holds
// one raw row (contiguous data) or Samples raw rows (planar data); raw rows may be changed (the
// predictors are undone in place). `dst` is the bitmap row at the block's first column,
// `dstBit` the bit offset of that column for zv1g; `alpha` the alpha row at the same column, or
// null.
void ZVTIFFConvertRow(const TZVTIFFRowPlan& plan, TZVTIFFRowScratch& scratch, uint8_t* const* planes, bool planar,
                      int64_t rowPixels, int64_t width, uint8_t* dst, int32_t dstBit, uint8_t* alpha);

// tckYCbCrSub: converts pixel row j (0 <= j < SubV) of one data-unit row (ceil(width / SubH)
// units) into `dst`, the bitmap row at the block's column.
void ZVTIFFConvertYCbCrUnits(const TZVTIFFRowPlan& plan, TZVTIFFRowScratch& scratch, const uint8_t* units,
                             int64_t width, int32_t j, uint8_t* dst);

// Undoes the floating-point predictor on a raw row of one plane in place (the values are then
// as stored without it). The row conversion afterwards reads every value that is not finite as
// 1.0 and clamps the values to 0..1.
void ZVTIFFUndoFloatPredictorRow(uint8_t* raw, int64_t values, int32_t stride, int32_t bytesPerValue,
                                 uint8_t* scratch);

// IEEE half to float.
float ZVHalfToFloat(uint16_t h);

}  // namespace zelvaro

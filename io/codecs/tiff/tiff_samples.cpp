/*
 * Turns one decoded TIFF row into one bitmap row plus an optional row of 8-bit alpha. A
 * TZVTIFFRowPlan describes the layout and must pass Prepare first, because Prepare derives the
 * value size and scaling table used here; a TZVTIFFRowScratch must be reserved for the row before
 * converting. ZVTIFFConvertRow then unpacks the samples to one value each, undoes the predictor,
 * brings the values to a canonical depth and hands them to the converter for the plan's Kind.
 * One-bit rows skip all of that and are copied bit by bit, and subsampled YCbCr has its own entry
 * point, ZVTIFFConvertYCbCrUnits.
 */
#include "io/codecs/tiff/tiff_samples.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/stream.h"
#include "io/codecs/tiff/tiff_predictor.h"

namespace zelvaro {

namespace {

constexpr bool kHostLittle = std::endian::native == std::endian::little;

// The power curve of floating-point RGB: linear light to display values.
constexpr double kFloatRGBGamma = 0.4547069271758437;

inline uint8_t ClampByte(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Trunc(v * max) with v clamped to 0..1 and NaN as 0.
inline uint32_t FloatScale(float v, uint32_t max) {
  // Written as a negated comparison so that NaN, which fails every ordered comparison, also lands
  // on 0.
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return max;
  // The product is truncated, not rounded: 0.5 with max 255 gives 127.5 and so 127.
  return static_cast<uint32_t>(static_cast<double>(v) * max);
}

// Like FloatScale but through the power curve, which lifts dark values: 0.5 with max 255 becomes
// about 186 instead of 127.
inline uint32_t GammaScale(float v, uint32_t max) {
  if (!(v > 0.0f)) return 0;
  const double p = std::pow(static_cast<double>(v), kFloatRGBGamma) * max;
  // Catches values above 1 and infinity before the cast, since converting an out-of-range double
  // to an integer is undefined.
  if (!(p < max)) return max;
  return static_cast<uint32_t>(p);
}

inline float BitsToFloat(uint32_t b) { return std::bit_cast<float>(b); }

// Builds the value from single bytes, so it works for the 3-byte case and needs no alignment of p
// or knowledge of the host's byte order.
uint32_t LoadBytes(const uint8_t* p, int32_t n, bool bigEndian) {
  uint32_t v = 0;
  if (bigEndian) {
    for (int32_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  } else {
    for (int32_t i = n; i-- > 0;) v = (v << 8) | p[i];
  }
  return v;
}

// Unpacks `count` values of `bits` bits (bit-packed, most significant bit first) from src into
// dst at positions 0, stride, 2 * stride, ...
template <typename T>
void UnpackBits(const uint8_t* src, int64_t count, int32_t bits, T* dst, int32_t stride) {
  // Bits enter at the bottom of acc and are taken from above the `have` unread ones. At most 31
  // bits are left over before a refill, so no more than 39 are live and 64 bits are enough; older
  // bits drift upwards and are masked off.
  uint64_t acc = 0;
  int32_t have = 0;
  const uint64_t mask = bits >= 32 ? 0xFFFFFFFFull : (uint64_t{1} << bits) - 1;
  for (int64_t i = 0; i < count; ++i) {
    // Reads a byte only when the next value needs it, so src is not read past the byte that holds
    // the last value. With 12-bit samples the first value takes two bytes and leaves 4 bits, and
    // the second needs just one more.
    while (have < bits) {
      acc = (acc << 8) | *src++;
      have += 8;
    }
    have -= bits;
    dst[i * stride] = static_cast<T>((acc >> have) & mask);
  }
}

// Whole-byte values (2, 3 or 4 bytes) in the file's byte order.
template <typename T>
void UnpackWords(const uint8_t* src, int64_t count, int32_t bytes, bool bigEndian, T* dst, int32_t stride) {
  if (bytes == 2) {
    for (int64_t i = 0; i < count; ++i) {
      const uint8_t* p = src + 2 * i;
      dst[i * stride] = static_cast<T>(bigEndian ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]);
    }
    return;
  }
  if (bytes == 4) {
    for (int64_t i = 0; i < count; ++i) dst[i * stride] = static_cast<T>(bigEndian ? LoadU32BE(src + 4 * i) : LoadU32LE(src + 4 * i));
    return;
  }
  for (int64_t i = 0; i < count; ++i) dst[i * stride] = static_cast<T>(LoadBytes(src + bytes * i, bytes, bigEndian));
}

// Chooses the unpacking loop from the bit depth. T must be wide enough for plan.Bits, which Unpack
// ensures by picking it from ValueBytes.
template <typename T>
void UnpackPlane(const TZVTIFFRowPlan& plan, const uint8_t* src, int64_t count, T* dst, int32_t stride) {
  const int32_t b = plan.Bits;
  if (b == 8) {
    for (int64_t i = 0; i < count; ++i) dst[i * stride] = static_cast<T>(src[i]);
  } else if (b % 8 == 0) {
    UnpackWords(src, count, b / 8, plan.BigEndian, dst, stride);
  } else {
    UnpackBits(src, count, b, dst, stride);
  }
}

// Step 1: the row's values, one each, interleaved. Returns a pointer to width x Samples values
// of ValueBytes bytes (possibly the raw row itself).
uint8_t* Unpack(const TZVTIFFRowPlan& plan, TZVTIFFRowScratch& s, uint8_t* const* planes, bool planar, int64_t width) {
  const int32_t spp = plan.Samples;
  const int64_t count = width * spp;
  uint8_t* wide = s.Wide();
  if (!planar) {
    // Hands back the caller's own row without copying. Later steps that work in place, such as
    // undoing the horizontal predictor, then modify that row, so it must be writable and cannot be
    // converted a second time.
    if (plan.Bits == 8) return planes[0];
    // 16-bit samples already in host order need no more than a copy into aligned storage.
    if (plan.Bits == 16 && plan.BigEndian != kHostLittle) {
      std::memcpy(wide, planes[0], static_cast<size_t>(count) * 2);
      return wide;
    }
    switch (plan.ValueBytes) {
      case 1: UnpackPlane(plan, planes[0], count, wide, 1); break;
      case 2: UnpackPlane(plan, planes[0], count, reinterpret_cast<uint16_t*>(wide), 1); break;
      default: UnpackPlane(plan, planes[0], count, reinterpret_cast<uint32_t*>(wide), 1); break;
    }
    return wide;
  }
  // Each plane is unpacked on its own, starting at a byte boundary, and plane p goes to positions
  // p, p + spp, p + 2 * spp and so on. The result has the same layout as a chunky row, so the
  // later steps need not know about planes.
  for (int32_t p = 0; p < spp; ++p) {
    switch (plan.ValueBytes) {
      case 1: UnpackPlane(plan, planes[p], width, wide + p, spp); break;
      case 2: UnpackPlane(plan, planes[p], width, reinterpret_cast<uint16_t*>(wide) + p, spp); break;
      default: UnpackPlane(plan, planes[p], width, reinterpret_cast<uint32_t*>(wide) + p, spp); break;
    }
  }
  return wide;
}

// Step 2: canonical samples. Returns a pointer to width x Samples samples of the plan's Canon
// type (bytes, words, floats or indices as words).
uint8_t* Canonical(const TZVTIFFRowPlan& plan, TZVTIFFRowScratch& s, uint8_t* values, int64_t width) {
  // The result may be the Canon buffer or `values` itself, which in turn may be the caller's raw
  // row, but it is never Temp or Temp2; the converters rely on that when they use those buffers.
  const int64_t count = width * plan.Samples;
  const int32_t b = plan.Bits;
  const bool isSigned = plan.Type == tstSInt;
  uint8_t* out = s.Canon();
  // Indices are widened but not scaled or offset, as scaling would make them point at other
  // palette entries.
  if (plan.Canon == tcnIndex) {
    auto* o = reinterpret_cast<uint16_t*>(out);
    if (plan.ValueBytes == 1) {
      for (int64_t i = 0; i < count; ++i) o[i] = values[i];
    } else {
      const auto* v = reinterpret_cast<const uint16_t*>(values);
      std::memcpy(o, v, static_cast<size_t>(count) * 2);
    }
    return out;
  }
  if (plan.Type == tstFloat) {
    // Floats (16-bit ones widened); then to the canonical depth.
    auto* f = reinterpret_cast<float*>(s.Temp2());
    if (b == 16) {
      const auto* h = reinterpret_cast<const uint16_t*>(values);
      for (int64_t i = 0; i < count; ++i) f[i] = ZVHalfToFloat(h[i]);
    } else {
      std::memcpy(f, values, static_cast<size_t>(count) * 4);
    }
    if (plan.Predictor == 3) {
      // Values of the floating-point predictor: not finite reads as 1.0, all clamped to 0..1.
      for (int64_t i = 0; i < count; ++i) f[i] = std::isfinite(f[i]) ? std::clamp(f[i], 0.0f, 1.0f) : 1.0f;
    }
    if (plan.Canon == tcnF32) {
      std::memcpy(out, f, static_cast<size_t>(count) * 4);
      return out;
    }
    const bool gamma = plan.Kind == tckRGB;
    const int32_t spp = plan.Samples;
    if (plan.Canon == tcnU16) {
      auto* o = reinterpret_cast<uint16_t*>(out);
      for (int64_t i = 0; i < count; ++i) {
        // Only the first three samples of an RGB pixel get the curve; alpha and other extra
        // samples stay linear.
        const bool colour = gamma && (i % spp) < 3;
        o[i] = static_cast<uint16_t>(colour ? GammaScale(f[i], 65535) : FloatScale(f[i], 65535));
      }
    } else {
      for (int64_t i = 0; i < count; ++i) {
        const bool colour = gamma && (i % spp) < 3;
        out[i] = static_cast<uint8_t>(colour ? GammaScale(f[i], 255) : FloatScale(f[i], 255));
      }
    }
    return out;
  }
  if (plan.ValueBytes == 1) {
    // Up to 8 bits: one table does the signed offset and the scaling.
    if (plan.Canon == tcnU8) {
      if (b == 8 && !isSigned) return values;
      for (int64_t i = 0; i < count; ++i) out[i] = plan.Lut8[values[i]];
      return out;
    }
    auto* o = reinterpret_cast<uint16_t*>(out);
    // Multiplying by 257 repeats the byte in both halves of the word, so 0x12 becomes 0x1212 and
    // 255 becomes exactly 65535.
    for (int64_t i = 0; i < count; ++i) o[i] = static_cast<uint16_t>(plan.Lut8[values[i]] * 257);
    return out;
  }
  // XOR with the sign bit maps signed samples to unsigned ones in the same order: for 16 bits,
  // -32768 becomes 0, 0 becomes 32768 and 32767 becomes 65535. For unsigned samples top is 0 and
  // the XOR changes nothing.
  const uint32_t top = isSigned ? (1u << (b - 1)) : 0;
  if (plan.ValueBytes == 2) {
    const auto* v = reinterpret_cast<const uint16_t*>(values);
    const int32_t up = 16 - b;  // 9..16 bits to 16 by shifting the value to the top
    if (plan.Canon == tcnU16) {
      auto* o = reinterpret_cast<uint16_t*>(out);
      // Unsigned 16-bit values are already canonical, so the input buffer is returned and nothing
      // is copied.
      if (up == 0 && top == 0) return values;
      for (int64_t i = 0; i < count; ++i) o[i] = static_cast<uint16_t>((v[i] ^ top) << up);
      return out;
    }
    // To 8 bits: the 16-bit value shifted right by GreyShift (8, or 4 for one producer's grey).
    const int32_t shift = plan.Kind == tckGrey ? plan.GreyShift : 8;
    // With a shift of 4 the result can exceed a byte, hence the clamp: 0x0800 gives 128, while
    // 0x1234 gives 291 and is stored as 255. With a shift of 8 the clamp has no effect.
    for (int64_t i = 0; i < count; ++i) out[i] = ClampByte(static_cast<int64_t>(((v[i] ^ top) << up) & 0xFFFF) >> shift);
    return out;
  }
  const auto* v = reinterpret_cast<const uint32_t*>(values);
  if (plan.Canon == tcnU16) {
    auto* o = reinterpret_cast<uint16_t*>(out);
    // For 17 to 32 bits only the top 16 of the sample are kept, so a 24-bit value is shifted right
    // by 8.
    for (int64_t i = 0; i < count; ++i) o[i] = static_cast<uint16_t>((v[i] ^ top) >> (b - 16));
    return out;
  }
  for (int64_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>((v[i] ^ top) >> (b - 8));
  return out;
}

// ---- Step 3: conversion into the bitmap row ------------------------------------------------

// The 8-bit alpha of sample k of a canonical pixel.
inline uint8_t Alpha8(const uint8_t* c, int64_t i, TZVTIFFCanon canon) {
  // i counts samples from the start of the row, not bytes, so it indexes words or floats directly.
  if (canon == tcnU16) return static_cast<uint8_t>(reinterpret_cast<const uint16_t*>(c)[i] >> 8);
  if (canon == tcnF32) return static_cast<uint8_t>(FloatScale(reinterpret_cast<const float*>(c)[i], 255));
  return c[i];
}

// Associated alpha: colour / (alpha / max), clamped; a fully transparent pixel has no colour.
inline uint8_t Unpremultiply8(uint8_t v, uint8_t a) {
  if (a == 255) return v;
  if (a == 0) return 0;
  // The division truncates, so v = 64 with a = 128 gives 127. A colour larger than its alpha, say
  // 200 over 100, would give 510 and is clamped to 255. The a == 0 test above also keeps this from
  // dividing by zero.
  return ClampByte(int64_t{v} * 255 / a);
}
inline uint16_t Unpremultiply16(uint16_t v, uint16_t a) {
  if (a == 65535) return v;
  if (a == 0) return 0;
  const int64_t r = int64_t{v} * 65535 / a;
  return static_cast<uint16_t>(r > 65535 ? 65535 : r);
}

void WriteAlpha(const TZVTIFFRowPlan& plan, const uint8_t* c, int64_t width, uint8_t* alpha) {
  // Writes nothing when the caller wants no alpha or the plan has none, so the alpha buffer then
  // keeps its previous content.
  if (!alpha || plan.AlphaSample < 0) return;
  const int32_t spp = plan.Samples;
  for (int64_t x = 0; x < width; ++x) alpha[x] = Alpha8(c, x * spp + plan.AlphaSample, plan.Canon);
}

// Takes sample 0 of each pixel and skips the rest. Inversion is done here, after the samples are
// canonical, so the maximum to subtract from depends only on the output type: 255, 65535 or 1.0.
void ConvertGrey(const TZVTIFFRowPlan& plan, TZVTIFFRowScratch& s, const uint8_t* c, int64_t width, uint8_t* dst) {
  const int32_t spp = plan.Samples;
  const bool inv = plan.Invert;
  switch (plan.Format) {
    case zv8g:
      for (int64_t x = 0; x < width; ++x) {
        const uint8_t v = c[x * spp];
        dst[x] = inv ? static_cast<uint8_t>(255 - v) : v;
      }
      return;
    case zv16g: {
      const auto* w = reinterpret_cast<const uint16_t*>(c);
      auto* d = reinterpret_cast<uint16_t*>(dst);
      for (int64_t x = 0; x < width; ++x) {
        const uint16_t v = w[x * spp];
        d[x] = inv ? static_cast<uint16_t>(65535 - v) : v;
      }
      return;
    }
    case zv32f: {
      const auto* f = reinterpret_cast<const float*>(c);
      auto* d = reinterpret_cast<float*>(dst);
      for (int64_t x = 0; x < width; ++x) d[x] = inv ? 1.0f - f[x * spp] : f[x * spp];
      return;
    }
    default: {
      // zv24RGB: grey bytes, then the colour function from 8-bit grey.
      uint8_t* g = s.Temp();
      for (int64_t x = 0; x < width; ++x) {
        const uint8_t v = c[x * spp];
        g[x] = inv ? static_cast<uint8_t>(255 - v) : v;
      }
      if (plan.ColorFunction && !inv && spp >= 2) {
        plan.ColorFunction(g, zvcmsGray8, dst, zvcmsBGR, static_cast<int32_t>(width), plan.Params);
        return;
      }
      for (int64_t x = 0; x < width; ++x) dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = g[x];
      return;
    }
  }
}

void ConvertPalette(const TZVTIFFRowPlan& plan, const uint8_t* c, int64_t width, uint8_t* dst) {
  const auto* idx = reinterpret_cast<const uint16_t*>(c);
  const int32_t spp = plan.Samples;
  const auto n = static_cast<uint32_t>(plan.ColorMap.size());
  if (plan.Format == zv8p) {
    // The index is stored as it is, without a colour map lookup or a range check.
    for (int64_t x = 0; x < width; ++x) dst[x] = static_cast<uint8_t>(idx[x * spp]);
    return;
  }
  const TRGB* map = plan.ColorMap.data();
  for (int64_t x = 0; x < width; ++x) {
    const uint32_t i = idx[x * spp];
    // Indices beyond the colour map read as black. An empty map has n = 0, so the whole row is
    // black and map is never dereferenced.
    const TRGB col = i < n ? map[i] : TRGB{0, 0, 0};
    dst[3 * x] = col.b;
    dst[3 * x + 1] = col.g;
    dst[3 * x + 2] = col.r;
  }
}

void ConvertRGB(const TZVTIFFRowPlan& plan, TZVTIFFRowScratch& s, const uint8_t* c, int64_t width, uint8_t* dst) {
  const int32_t spp = plan.Samples;
  const int32_t a = plan.AlphaSample;
  // Testing a >= 0 here is what allows p[a] to be read in the loops below.
  const bool premul = plan.Premultiplied && a >= 0;
  if (plan.Format == zv48RGB) {
    const auto* w = reinterpret_cast<const uint16_t*>(c);
    auto* d = reinterpret_cast<uint16_t*>(dst);  // TRGB48: r, g, b words
    for (int64_t x = 0; x < width; ++x) {
      const uint16_t* p = w + x * spp;
      if (premul) {
        d[3 * x] = Unpremultiply16(p[0], p[a]);
        d[3 * x + 1] = Unpremultiply16(p[1], p[a]);
        d[3 * x + 2] = Unpremultiply16(p[2], p[a]);
      } else {
        d[3 * x] = p[0];
        d[3 * x + 1] = p[1];
        d[3 * x + 2] = p[2];
      }
    }
    return;
  }
  if (plan.Canon == tcnU16) {
    // 16-bit RGB to zv24RGB: a 48-bit row through the colour function.
    const auto* w = reinterpret_cast<const uint16_t*>(c);
    auto* row = reinterpret_cast<uint16_t*>(s.Temp());
    for (int64_t x = 0; x < width; ++x) {
      const uint16_t* p = w + x * spp;
      for (int k = 0; k < 3; ++k) {
        const uint16_t v = premul ? Unpremultiply16(p[k], p[a]) : p[k];
        // zvcmsRGB48 is little-endian words.
        uint8_t* b = reinterpret_cast<uint8_t*>(row + 3 * x + k);
        b[0] = static_cast<uint8_t>(v);
        b[1] = static_cast<uint8_t>(v >> 8);
      }
    }
    if (plan.ColorFunction) {
      plan.ColorFunction(row, zvcmsRGB48, dst, zvcmsBGR, static_cast<int32_t>(width), plan.Params);
    } else {
      const uint8_t* b = s.Temp();
      for (int64_t x = 0; x < width; ++x) {
        // Takes the high byte of each little-endian word and swaps the order: offsets 1, 3 and 5
        // are the high bytes of red, green and blue, and dst wants blue first. A sample of 0x1234
        // becomes 0x12.
        dst[3 * x] = b[6 * x + 5];
        dst[3 * x + 1] = b[6 * x + 3];
        dst[3 * x + 2] = b[6 * x + 1];
      }
    }
    return;
  }
  // The row can be passed on unchanged only when its pixels are tightly packed triples.
  if (spp == 3 && plan.ColorFunction) {
    plan.ColorFunction(const_cast<uint8_t*>(c), zvcmsRGB, dst, zvcmsBGR, static_cast<int32_t>(width), plan.Params);
    return;
  }
  for (int64_t x = 0; x < width; ++x) {
    const uint8_t* p = c + x * spp;
    if (premul) {
      dst[3 * x] = Unpremultiply8(p[2], p[a]);
      dst[3 * x + 1] = Unpremultiply8(p[1], p[a]);
      dst[3 * x + 2] = Unpremultiply8(p[0], p[a]);
    } else {
      dst[3 * x] = p[2];
      dst[3 * x + 1] = p[1];
      dst[3 * x + 2] = p[0];
    }
  }
}

void ConvertCMYK(const TZVTIFFRowPlan& plan, TZVTIFFRowScratch& s, const uint8_t* c, int64_t width, uint8_t* dst) {
  const int32_t spp = plan.Samples;
  // Stored inverted (255 = no ink), the layout of zvCMYK and of zvcmsCMYK rows.
  uint8_t* inv = plan.Format == zvCMYK ? dst : s.Temp();
  for (int64_t x = 0; x < width; ++x) {
    const uint8_t* p = c + x * spp;
    inv[4 * x] = static_cast<uint8_t>(255 - p[0]);
    inv[4 * x + 1] = static_cast<uint8_t>(255 - p[1]);
    inv[4 * x + 2] = static_cast<uint8_t>(255 - p[2]);
    inv[4 * x + 3] = static_cast<uint8_t>(255 - p[3]);
  }
  if (plan.Format == zvCMYK) return;
  if (plan.ColorFunction) plan.ColorFunction(inv, zvcmsCMYK, dst, zvcmsBGR, static_cast<int32_t>(width), plan.Params);
}

void ConvertThreeByColorSpace(const TZVTIFFRowPlan& plan, TZVTIFFRowScratch& s, const uint8_t* c, int64_t width,
                              uint8_t* dst, TZVCMSColorSpace space) {
  const int32_t spp = plan.Samples;
  const uint8_t* row = c;
  // The colour function gets packed triples, so pixels with extra samples are first squeezed into
  // Temp. With exactly three samples the canonical row is used directly.
  if (spp != 3) {
    uint8_t* t = s.Temp();
    for (int64_t x = 0; x < width; ++x) {
      t[3 * x] = c[x * spp];
      t[3 * x + 1] = c[x * spp + 1];
      t[3 * x + 2] = c[x * spp + 2];
    }
    row = t;
  }
  if (plan.ColorFunction)
    plan.ColorFunction(const_cast<uint8_t*>(row), space, dst, zvcmsBGR, static_cast<int32_t>(width), plan.Params);
}

void ConvertRGB555(const TZVTIFFRowPlan& plan, const uint8_t* c, int64_t width, uint8_t* dst) {
  const auto* w = reinterpret_cast<const uint16_t*>(c);
  const int32_t spp = plan.Samples;
  for (int64_t x = 0; x < width; ++x) {
    const uint16_t v = w[x * spp];
    // Each 5-bit field is multiplied by 8, so 31 becomes 248 and not 255. The lowest field goes to
    // the first byte of the pixel, and bit 15 is ignored: 0x7C00 gives 0, 0, 248.
    dst[3 * x] = static_cast<uint8_t>((v & 31) * 8);
    dst[3 * x + 1] = static_cast<uint8_t>(((v >> 5) & 31) * 8);
    dst[3 * x + 2] = static_cast<uint8_t>(((v >> 10) & 31) * 8);
  }
}

// zv1g rows: copies `width` bits of src to dst starting at bit dstBit, inverting when asked.
void CopyBits(const uint8_t* src, int64_t width, uint8_t* dst, int32_t dstBit, bool invert) {
  const uint8_t x = invert ? 0xFF : 0;
  if (dstBit == 0) {
    const int64_t full = width / 8;
    for (int64_t i = 0; i < full; ++i) dst[i] = static_cast<uint8_t>(src[i] ^ x);
    const int32_t rest = static_cast<int32_t>(width % 8);
    if (rest) {
      // The last byte is only partly covered, so the bits of dst past the row are kept. With width
      // 10, rest is 2 and keep is 0x3F: the top two bits are replaced and the lower six stay.
      const auto keep = static_cast<uint8_t>(0xFF >> rest);
      dst[full] = static_cast<uint8_t>((dst[full] & keep) | ((src[full] ^ x) & ~keep));
    }
    return;
  }
  // With a bit offset, source and destination bytes no longer line up, so each bit is set or
  // cleared on its own, which leaves the neighbouring bits in dst alone.
  for (int64_t i = 0; i < width; ++i) {
    const bool bit = ((src[i >> 3] >> (7 - (i & 7))) & 1) != (invert ? 1 : 0);
    const int64_t d = i + dstBit;
    const auto m = static_cast<uint8_t>(0x80 >> (d & 7));
    if (bit) dst[d >> 3] |= m;
    else dst[d >> 3] &= static_cast<uint8_t>(~m);
  }
}

}  // namespace

float ZVHalfToFloat(uint16_t h) {
  const uint32_t sign = (h & 0x8000u) << 16;
  const uint32_t exp = (h >> 10) & 0x1F;
  const uint32_t man = h & 0x3FF;
  if (exp == 0) {
    // Zero and subnormal halves have no implicit leading one and are worth man * 2^-24. Negating v
    // keeps the sign even for zero.
    const float v = std::ldexp(static_cast<float>(man), -24);
    return sign ? -v : v;
  }
  // Infinity and NaN: the exponent becomes all ones and the mantissa bits move along, so a NaN
  // stays a NaN.
  if (exp == 31) return std::bit_cast<float>(sign | 0x7F800000u | (man << 13));
  // 112 is the difference of the exponent biases, 127 - 15. For 0x3C00 the exponent 15 becomes 127
  // and the result is 1.0.
  return std::bit_cast<float>(sign | ((exp + 112) << 23) | (man << 13));
}

// Checks the layout and fills in ValueBytes and Lut8, and may change Type and AlphaSample. The
// plan must not be used when this returns false, and it has to be prepared again after a change to
// Bits, Type or Samples.
bool TZVTIFFRowPlan::Prepare() {
  if (Samples < 1 || Bits < 1 || Bits > 32) return false;
  if (Type == tstFloat && Bits != 16 && Bits != 32) return false;
  ValueBytes = Bits <= 8 ? 1 : Bits <= 16 ? 2 : 4;
  if (Kind == tckLab) Type = tstUInt;  // a* and b* are signed by definition, L* is not
  // Up to 8 bits: signed offset, then scaling to 8 bits by bit replication (x17 for 4 bits,
  // x85 for 2 bits, 255 for a set 1-bit sample).
  if (Bits <= 8) {
    const uint32_t max = (1u << Bits) - 1;
    const uint32_t top = Type == tstSInt ? 1u << (Bits - 1) : 0;
    for (uint32_t v = 0; v < 256; ++v) {
      // The mask lets the table be filled for all 256 byte values whatever the depth. For signed
      // 4-bit samples, 8 (that is -8) maps to 0, 0 maps to 136 and 7 maps to 255.
      const uint32_t u = (v ^ top) & max;
      Lut8[v] = static_cast<uint8_t>((u * 255 + max / 2) / max);
    }
  }
  if (Canon == tcnIndex && ValueBytes > 2) return false;
  // An alpha index outside the pixel is turned into "no alpha", so later code need only test for a
  // negative value.
  if (AlphaSample >= Samples) AlphaSample = -1;
  switch (Kind) {
    // The converters for these kinds read samples 0 to 2 of each pixel without checking, and the
    // CMYK one samples 0 to 3, so fewer samples are refused here.
    case tckRGB:
    case tckLab:
    case tckYCbCr: return Samples >= 3;
    case tckCMYK: return Samples >= 4;
    case tckYCbCrSub: return Bits == 8 && SubH >= 1 && SubV >= 1 && SubH <= 4 && SubV <= 4;
    case tckRGB555: return Bits == 16;
    default: return true;
  }
}

int64_t TZVTIFFRowPlan::RowBytes(int64_t width, bool planar) const {
  if (Kind == tckYCbCrSub) {
    // A partly used unit at the right edge is stored whole, and the count covers SubV image lines
    // at once. Width 5 with 2x2 subsampling needs 3 units of 6 bytes, 18 in all.
    const int64_t units = (width + SubH - 1) / SubH;
    return units * (SubH * SubV + 2);
  }
  const int64_t samples = width * (planar ? 1 : Samples);
  // Only the end of the row is padded to a full byte: 10 pixels of three 1-bit samples are 30 bits
  // and take 4 bytes.
  return (samples * Bits + 7) / 8;
}

bool TZVTIFFRowScratch::Reserve(const TZVTIFFRowPlan& plan, int64_t width) {
  if (width <= width_) return true;
  const int64_t values = width * plan.Samples;
  // Four bytes per value is the widest case, a float or a 32-bit integer, so each buffer can hold
  // the row at every step.
  const int64_t bytes = values * 4 + 64;
  // Colour-function rows need up to 6 bytes per pixel (48-bit RGB).
  const int64_t temp = std::max<int64_t>(width * 8, bytes) + 64;
  try {
    wide_ = std::make_unique<uint8_t[]>(static_cast<size_t>(bytes));
    canon_ = std::make_unique<uint8_t[]>(static_cast<size_t>(bytes));
    temp_ = std::make_unique<uint8_t[]>(static_cast<size_t>(temp));
    temp2_ = std::make_unique<uint8_t[]>(static_cast<size_t>(bytes));
  } catch (const std::bad_alloc&) {
    // Some buffers may already have been replaced, so the recorded width is reset; the next call
    // then allocates again instead of trusting it.
    width_ = -1;
    return false;
  }
  width_ = width;
  return true;
}

void ZVTIFFUndoFloatPredictorRow(uint8_t* raw, int64_t values, int32_t stride, int32_t bytesPerValue,
                                 uint8_t* scratch) {
  ZVUndoFloatPredictor(raw, values, stride, bytesPerValue, scratch);
}

void ZVTIFFConvertRow(const TZVTIFFRowPlan& plan, TZVTIFFRowScratch& scratch, uint8_t* const* planes, bool planar,
                      int64_t rowPixels, int64_t width, uint8_t* dst, int32_t dstBit, uint8_t* alpha) {
  if (width <= 0 || !dst) return;
  // The output is clipped to the pixels that the decoded row really holds; any dst pixels beyond
  // them are left unwritten.
  width = std::min(width, rowPixels);
  if (plan.Kind == tckBits1) {
    CopyBits(planes[0], width, dst, dstBit, plan.Invert);
    return;
  }
  if (plan.Predictor == 3) {
    const int32_t bpv = plan.Bits / 8;
    // The byte planes span the whole decoded row.
    if (planar) {
      for (int32_t p = 0; p < plan.Samples; ++p) ZVTIFFUndoFloatPredictorRow(planes[p], rowPixels, 1, bpv, scratch.Temp2());
    } else {
      ZVTIFFUndoFloatPredictorRow(planes[0], rowPixels * plan.Samples, plan.Samples, bpv, scratch.Temp2());
    }
  }
  uint8_t* values = Unpack(plan, scratch, planes, planar, width);
  // The differences were taken between stored values, so they are summed after unpacking but
  // before Canonical scales or offsets them. Each sum depends only on pixels to the left, so the
  // clipped width is enough.
  if (plan.Predictor == 2) {
    const int64_t count = width * plan.Samples;
    const int32_t bits = plan.Bits;
    switch (plan.ValueBytes) {
      case 1: ZVUndoHorizontalPredictor(values, count, plan.Samples, bits); break;
      case 2: ZVUndoHorizontalPredictor(reinterpret_cast<uint16_t*>(values), count, plan.Samples, bits); break;
      default: ZVUndoHorizontalPredictor(reinterpret_cast<uint32_t*>(values), count, plan.Samples, bits); break;
    }
  }
  const uint8_t* c = Canonical(plan, scratch, values, width);
  switch (plan.Kind) {
    case tckGrey: {
      if (plan.Premultiplied && plan.AlphaSample >= 0 && plan.Canon == tcnU8) {
        // Associated grey alpha: un-premultiply the grey sample first.
        uint8_t* t = scratch.Temp2();
        const int32_t spp = plan.Samples;
        for (int64_t x = 0; x < width; ++x)
          t[x] = Unpremultiply8(plan.Invert ? static_cast<uint8_t>(255 - c[x * spp]) : c[x * spp], c[x * spp + plan.AlphaSample]);
        TZVTIFFRowPlan one = plan;  // cheap enough: only for this rare layout
        // t holds one grey byte per pixel that is already inverted, so the copied plan must say
        // one sample and no inversion, or ConvertGrey would skip pixels and invert twice.
        one.Samples = 1;
        one.Invert = false;
        ConvertGrey(one, scratch, t, width, dst);
      } else {
        ConvertGrey(plan, scratch, c, width, dst);
      }
      break;
    }
    case tckPalette: ConvertPalette(plan, c, width, dst); break;
    case tckRGB: ConvertRGB(plan, scratch, c, width, dst); break;
    case tckRGB555: ConvertRGB555(plan, c, width, dst); break;
    case tckCMYK: ConvertCMYK(plan, scratch, c, width, dst); break;
    case tckLab: ConvertThreeByColorSpace(plan, scratch, c, width, dst, zvcmsCIELab); break;
    case tckYCbCr: ConvertThreeByColorSpace(plan, scratch, c, width, dst, zvcmsYCBCR); break;
    default: break;
  }
  if (plan.Kind == tckPalette) {
    // The alpha of a palette pixel is a sample of its own (canonical indices are words).
    if (alpha && plan.AlphaSample >= 0) {
      const auto* idx = reinterpret_cast<const uint16_t*>(c);
      const int32_t shift = plan.ValueBytes == 1 ? 0 : 8;
      for (int64_t x = 0; x < width; ++x) {
        const uint32_t v = idx[x * plan.Samples + plan.AlphaSample] >> shift;
        // Index rows were not scaled by Canonical, so alpha is scaled here: a 4-bit 15 becomes 255
        // through the table, and a 16-bit 0xABCD keeps its high byte 0xAB.
        alpha[x] = plan.ValueBytes == 1 ? plan.Lut8[v & 255] : static_cast<uint8_t>(v);
      }
    }
    return;
  }
  WriteAlpha(plan, c, width, alpha);
}

// Produces image line j of a row of units, with j from 0 to SubV - 1, so the caller runs it once
// per line on the same units. The scratch must already be reserved for width.
void ZVTIFFConvertYCbCrUnits(const TZVTIFFRowPlan& plan, TZVTIFFRowScratch& scratch, const uint8_t* units,
                             int64_t width, int32_t j, uint8_t* dst) {
  const int32_t h = plan.SubH, v = plan.SubV;
  if (!dst || j < 0 || j >= v || width <= 0) return;
  const int32_t unitBytes = h * v + 2;
  uint8_t* ycc = scratch.Temp2();
  for (int64_t x = 0; x < width; ++x) {
    // A unit holds h * v luma bytes, line by line, then one Cb and one Cr that all its pixels
    // share without interpolation. With 2x2 units, pixel x = 3 on line j = 1 lies in the unit at
    // byte 6 and reads luma from byte 9 and chroma from bytes 10 and 11.
    const uint8_t* u = units + (x / h) * unitBytes;
    ycc[3 * x] = u[j * h + x % h];
    ycc[3 * x + 1] = u[h * v];
    ycc[3 * x + 2] = u[h * v + 1];
  }
  if (plan.ColorFunction) plan.ColorFunction(ycc, zvcmsYCBCR, dst, zvcmsBGR, static_cast<int32_t>(width), plan.Params);
}

}  // namespace zelvaro

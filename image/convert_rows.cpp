/*
 * Converts runs of n pixels from one memory layout to another, in loops that keep no state between
 * calls. Widening from 8 to 16 bits multiplies by 257, narrowing keeps the high byte, and float
 * sources go through FloatToScale, which does the clamping. WindowTable is meant to be built once
 * and then passed to the grey-to-BGR kernels as a lookup table. Callers must supply buffers large
 * enough for n pixels; an n of zero or less writes nothing.
 */
#include "image/convert_rows.h"

#include <algorithm>
#include <cmath>

// Hot kernels are compiled twice, for AVX2 and the baseline, and picked at load time.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define ZV_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ZV_VECTOR_CLONES
#endif

namespace zelvaro {

namespace {

// The leftmost pixel is the most significant bit: x = 10 reads byte 1, shifted right by 5.
inline bool Bit(const Byte* src, int32_t x) { return (src[x >> 3] >> (7 - (x & 7))) & 1; }

// Works in 16-bit arithmetic so that more pixels fit in one vector register. The caller must
// ensure that the weighted sum fits in 16 bits and that the buffers do not overlap, as __restrict
// promises.
ZV_VECTOR_CLONES void BGRToGrey8Narrow(const TRGB* __restrict src, Byte* __restrict dst, int32_t n, uint16_t cr,
                                       uint16_t cg, uint16_t cb) {
  for (int32_t i = 0; i < n; ++i) {
    const uint16_t v = static_cast<uint16_t>(src[i].r * cr + src[i].g * cg + src[i].b * cb);
    dst[i] = static_cast<Byte>(v / 100);
  }
}

}  // namespace

// Precomputes the window for every source value, so a row needs one lookup per pixel. maxValue
// must match the source: 255 for 8-bit grey, 65535 for 16-bit. When whiteValue is not above
// blackValue, the first two branches catch every value, leaving a hard step at blackValue and no
// division by zero.
std::vector<Byte> WindowTable(double blackValue, double whiteValue, int32_t maxValue) {
  std::vector<Byte> t(static_cast<size_t>(maxValue) + 1);
  const double m = (whiteValue + blackValue) / 2, d = whiteValue - blackValue;
  for (int32_t v = 0; v <= maxValue; ++v) {
    Byte out;
    if (v <= m - d / 2) {
      out = 0;
    } else if (v > m + d / 2) {
      out = 255;
    } else {
      // Linear ramp, rounded to nearest. With black 50 and white 150, m and d are both 100, so v =
      // 75 gives floor(0.25 * 255 + 0.5) = 64.
      const double f = std::floor(((v - m) / d + 0.5) * 255 + 0.5);
      out = static_cast<Byte>(f > 0 ? (f < 255 ? f : 255) : 0);  // NaN lands on 0
    }
    t[static_cast<size_t>(v)] = out;
  }
  return t;
}

// ---------------------------------------------------------------------------------------- BGR

void BGRToGrey8(const TRGB* src, Byte* dst, int32_t n, const TZVGreyCoefs& c) {
  // Non-negative weights totalling at most 257 keep the sum within 16 bits, since 257 * 255 =
  // 65535. The default weights total 100 and peak at 25500. Widening to 64 bits keeps the test
  // itself from overflowing; other weights take the loop below.
  if (c.r >= 0 && c.g >= 0 && c.b >= 0 && (int64_t{c.r} + c.g + c.b) * 255 <= 65535) {
    BGRToGrey8Narrow(src, dst, n, static_cast<uint16_t>(c.r), static_cast<uint16_t>(c.g),
                     static_cast<uint16_t>(c.b));
    return;
  }
  for (int32_t i = 0; i < n; ++i) dst[i] = GreyByte(src[i].r, src[i].g, src[i].b, c);
}

// Uses fixed weights in thousandths instead of the caller's coefficients. Scaling by 257 before
// the single division avoids rounding twice. White reaches 65535000 before the division, which
// fits in 32 bits, and ends at exactly 65535. The buffers must not overlap.
ZV_VECTOR_CLONES void BGRToGrey16(const TRGB* __restrict src, Word* __restrict dst, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    dst[i] = static_cast<Word>((src[i].r * (257 * 212) + src[i].g * (257 * 713) + src[i].b * (257 * 75)) / 1000);
}

// Fixed weights that add up to 1, computed in double and rounded to float only at the end, so the
// result spans 0 to about 1.
void BGRToFloat(const TRGB* src, float* dst, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    dst[i] = static_cast<float>((0.2126 * src[i].r + 0.7152 * src[i].g + 0.0722 * src[i].b) / 255);
}

// Multiplying by 257 repeats the byte in both halves of the word: 0x12 becomes 0x1212 and 255
// becomes 65535. Taking the high byte later restores the original exactly.
void BGRTo48(const TRGB* src, TRGB48* dst, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    dst[i] = TRGB48{static_cast<Word>(src[i].r * 257), static_cast<Word>(src[i].g * 257),
                    static_cast<Word>(src[i].b * 257)};
}

// The fourth byte is set to 255 because the source has no value for it.
void BGRTo32(const TRGB* src, TRGBA* dst, int32_t n) {
  for (int32_t i = 0; i < n; ++i) dst[i] = TRGBA{src[i].b, src[i].g, src[i].r, 255};
}

// ---------------------------------------------------------------------------------------- 1 bit

void Bits1ToGrey8(const Byte* src, Byte* dst, int32_t n) {
  for (int32_t i = 0; i < n; ++i) dst[i] = Bit(src, i) ? 255 : 0;
}
void Bits1ToGrey16(const Byte* src, Word* dst, int32_t n) {
  for (int32_t i = 0; i < n; ++i) dst[i] = Bit(src, i) ? 65535 : 0;
}
void Bits1ToBGR(const Byte* src, TRGB* dst, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const Byte v = Bit(src, i) ? 255 : 0;
    dst[i] = TRGB{v, v, v};
  }
}
void Bits1ToFloat(const Byte* src, float* dst, int32_t n) {
  for (int32_t i = 0; i < n; ++i) dst[i] = Bit(src, i) ? 1.0f : 0.0f;
}
void Bits1To48(const Byte* src, TRGB48* dst, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const Word v = Bit(src, i) ? 65535 : 0;
    dst[i] = TRGB48{v, v, v};
  }
}
void Bits1To32(const Byte* src, TRGBA* dst, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const Byte v = Bit(src, i) ? 255 : 0;
    dst[i] = TRGBA{v, v, v, 255};
  }
}

// ---------------------------------------------------------------------------------------- palette

void IndexToBGR(const Byte* src, TRGB* dst, int32_t n, const TRGB* pal, int32_t palLen) {
  // A full 256-entry copy, black by default, makes every byte a valid index without a test per
  // pixel. With a 16-colour palette, index 200 reads as black. The clamp handles negative or
  // oversized lengths, and a null palette gives an all-black row.
  TRGB full[256] = {};
  if (pal) std::copy(pal, pal + std::clamp(palLen, 0, 256), full);
  for (int32_t i = 0; i < n; ++i) dst[i] = full[src[i]];
}
void IndexTo32(const Byte* src, TRGBA* dst, int32_t n, const TRGB* pal, int32_t palLen) {
  TRGB full[256] = {};
  if (pal) std::copy(pal, pal + std::clamp(palLen, 0, 256), full);
  for (int32_t i = 0; i < n; ++i) {
    const TRGB c = full[src[i]];
    dst[i] = TRGBA{c.b, c.g, c.r, 255};
  }
}

// ---------------------------------------------------------------------------------------- 8-bit grey

void Grey8ToGrey16(const Byte* src, Word* dst, int32_t n) {
  for (int32_t i = 0; i < n; ++i) dst[i] = static_cast<Word>(src[i] * 257);
}
void Grey8ToBGR(const Byte* src, TRGB* dst, int32_t n, const Byte* window) {
  // The table must have 256 entries, one for each possible byte.
  if (window) {
    for (int32_t i = 0; i < n; ++i) {
      const Byte v = window[src[i]];
      dst[i] = TRGB{v, v, v};
    }
    return;
  }
  for (int32_t i = 0; i < n; ++i) dst[i] = TRGB{src[i], src[i], src[i]};
}
void Grey8ToFloat(const Byte* src, float* dst, int32_t n) {
  for (int32_t i = 0; i < n; ++i) dst[i] = static_cast<float>(src[i] / 255.0);
}
void Grey8To48(const Byte* src, TRGB48* dst, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const Word v = static_cast<Word>(src[i] * 257);
    dst[i] = TRGB48{v, v, v};
  }
}
void Grey8To32(const Byte* src, TRGBA* dst, int32_t n) {
  for (int32_t i = 0; i < n; ++i) dst[i] = TRGBA{src[i], src[i], src[i], 255};
}

// ---------------------------------------------------------------------------------------- 16-bit grey

void Grey16ToGrey8(const Word* src, Byte* dst, int32_t n) {
  // Truncates instead of rounding: 511 becomes 1, and only values from 65280 up become 255.
  for (int32_t i = 0; i < n; ++i) dst[i] = static_cast<Byte>(src[i] >> 8);
}
void Grey16ToBGR(const Word* src, TRGB* dst, int32_t n, const Byte* window) {
  for (int32_t i = 0; i < n; ++i) {
    // A window table must have 65536 entries here, since the whole word is the index. Without one,
    // the high byte is used.
    const Byte v = window ? window[src[i]] : static_cast<Byte>(src[i] >> 8);
    dst[i] = TRGB{v, v, v};
  }
}
void Grey16ToFloat(const Word* src, float* dst, int32_t n) {
  for (int32_t i = 0; i < n; ++i) dst[i] = static_cast<float>(src[i] / 65535.0);
}
void Grey16To48(const Word* src, TRGB48* dst, int32_t n) {
  for (int32_t i = 0; i < n; ++i) dst[i] = TRGB48{src[i], src[i], src[i]};
}
void Grey16To32(const Word* src, TRGBA* dst, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const Byte v = static_cast<Byte>(src[i] >> 8);
    dst[i] = TRGBA{v, v, v, 255};
  }
}

// ---------------------------------------------------------------------------------------- float

void FloatToGrey8(const float* src, Byte* dst, int32_t n) {
  // Truncation means 0.5 becomes 127, and 255 needs an input of 1 or more.
  for (int32_t i = 0; i < n; ++i) dst[i] = static_cast<Byte>(FloatToScale(src[i], 255));
}
void FloatToGrey16(const float* src, Word* dst, int32_t n) {
  for (int32_t i = 0; i < n; ++i) dst[i] = static_cast<Word>(FloatToScale(src[i], 65535));
}
void FloatToBGR(const float* src, TRGB* dst, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const Byte v = static_cast<Byte>(FloatToScale(src[i], 255));
    dst[i] = TRGB{v, v, v};
  }
}
void FloatTo48(const float* src, TRGB48* dst, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const Word v = static_cast<Word>(FloatToScale(src[i], 65535));
    dst[i] = TRGB48{v, v, v};
  }
}
void FloatTo32(const float* src, TRGBA* dst, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const Byte v = static_cast<Byte>(FloatToScale(src[i], 255));
    dst[i] = TRGBA{v, v, v, 255};
  }
}

// ---------------------------------------------------------------------------------------- 48-bit

void RGB48ToGrey8(const TRGB48* src, Byte* dst, int32_t n, const TZVGreyCoefs& c) {
  // The channels are cut to 8 bits before weighting, so the low bytes never influence the grey.
  for (int32_t i = 0; i < n; ++i) dst[i] = GreyByte(src[i].r >> 8, src[i].g >> 8, src[i].b >> 8, c);
}
// Same weights as BGRToGrey16, so a row widened by BGRTo48 gives the same grey as the direct
// conversion. The largest sum, 65535 * 1000, fits in 32 bits.
void RGB48ToGrey16(const TRGB48* src, Word* dst, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    dst[i] = static_cast<Word>((src[i].r * 212 + src[i].g * 713 + src[i].b * 75) / 1000);
}
// The channel order flips as well: the 48-bit struct starts with red, the 24-bit one with blue.
void RGB48ToBGR(const TRGB48* src, TRGB* dst, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    dst[i] = TRGB{static_cast<Byte>(src[i].b >> 8), static_cast<Byte>(src[i].g >> 8), static_cast<Byte>(src[i].r >> 8)};
}
void RGB48ToFloat(const TRGB48* src, float* dst, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    dst[i] = static_cast<float>((0.2126 * src[i].r + 0.7152 * src[i].g + 0.0722 * src[i].b) / 65535);
}
void RGB48To32(const TRGB48* src, TRGBA* dst, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    dst[i] = TRGBA{static_cast<Byte>(src[i].b >> 8), static_cast<Byte>(src[i].g >> 8),
                   static_cast<Byte>(src[i].r >> 8), 255};
}

// ---------------------------------------------------------------------------------------- 32-bit

void RGBA32ToBGR(const TRGBA* src, TRGB* dst, int32_t n) {
  // The fourth byte is dropped without blending, so the colours come through unchanged whatever it
  // holds.
  for (int32_t i = 0; i < n; ++i) dst[i] = TRGB{src[i].b, src[i].g, src[i].r};
}

}  // namespace zelvaro

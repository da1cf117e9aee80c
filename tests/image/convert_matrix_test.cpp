// The conversion matrix between all ten pixel formats on edge values, against a reference written
// here from the conversion rules (exact), plus the rules that need a whole image: windows,
// dithering to zv1g, quantising to zv8p, alpha and the in-place format change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/settings.h"
#include "image/bitmap.h"
#include "image/convert.h"
#include "image/dither.h"
#include "image/quantizer.h"

namespace zelvaro {
namespace {

// The main test walks this list twice, as source and as target, so it covers 100 pairs, ten of
// them a format onto itself. A format added here also needs a case in Width, EdgeSource, Via24,
// From24 and Fill, whose default branches would otherwise treat it as zv32RGB or give no bytes.
constexpr TZVPixelFormat kFormats[] = {zv1g, zv8p, zv8g, zv16g, zv24RGB, zv32f, zvCMYK, zv48RGB, zvCIELab, zv32RGB};

// Runs each test with the CMYK profile switched off, because the expected CMYK values come from
// plain integer formulas. The previous setting is read before it is overwritten and put back in
// TearDown, which gtest also runs after a failed ASSERT, so the change does not reach other tests.
class ConvertMatrix : public ::testing::Test {
 protected:
  void SetUp() override {
    ZVInstallConversion();
    saved_ = ProcessSettings().UseCMYKProfile();
    ProcessSettings().SetUseCMYKProfile(false);  // the formulas, exactly
  }
  void TearDown() override { ProcessSettings().SetUseCMYKProfile(saved_); }
  bool saved_ = true;
};

// ---- The reference: one pixel of any format, as the rules define it -------------------------

int Grey(int r, int g, int b) { return (r * 21 + g * 71 + b * 8) / 100; }
// Scales 0..1 to 0..max by truncation, not rounding: 0.5 with max 255 is 127.5 and gives 127. The
// first test is written as a negation because NaN fails every comparison, so it leaves here and
// never reaches the cast, where converting it to int would be undefined.
int TruncF(float v, int max) {
  if (!(v > 0)) return 0;  // NaN and negatives
  if (v >= 1) return max;
  return static_cast<int>(static_cast<double>(v) * max);
}

// The edge values of every source format, one row each.
struct Source {
  // Only the vector that belongs to f is filled. The others stay empty, and Width, Via24 and Fill
  // choose the vector by f, so the two must agree.
  TZVPixelFormat f;
  std::vector<bool> bits;
  std::vector<Byte> bytes;  // zv8p indices, zv8g
  std::vector<Word> words;
  std::vector<TRGB> rgb;
  std::vector<float> floats;
  std::vector<TCMYK> cmyk;
  std::vector<TRGB48> w48;
  std::vector<TCIELab> lab;
  std::vector<TRGBA> rgba;
  int Width() const {
    switch (f) {
      case zv1g: return static_cast<int>(bits.size());
      case zv8p: case zv8g: return static_cast<int>(bytes.size());
      case zv16g: return static_cast<int>(words.size());
      case zv24RGB: return static_cast<int>(rgb.size());
      case zv32f: return static_cast<int>(floats.size());
      case zvCMYK: return static_cast<int>(cmyk.size());
      case zv48RGB: return static_cast<int>(w48.size());
      case zvCIELab: return static_cast<int>(lab.size());
      default: return static_cast<int>(rgba.size());
    }
  }
};

// Five distinct colours, so the zv8p indices used in EdgeSource must stay within 0..4. Via24 looks
// colours up here and Fill copies the same list into the bitmap, which keeps reference and source
// in step.
const std::vector<TRGB>& Palette() {
  static const std::vector<TRGB> pal = {CreateRGB(0, 0, 0), CreateRGB(255, 255, 255), CreateRGB(10, 20, 30),
                                        CreateRGB(255, 0, 0), CreateRGB(1, 254, 128)};
  return pal;
}

Source EdgeSource(TZVPixelFormat f) {
  Source s{f, {}, {}, {}, {}, {}, {}, {}, {}, {}};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  switch (f) {
    // Nine pixels, so the row runs into a second byte and the last pixel is that byte's top bit.
    case zv1g: s.bits = {false, true, true, false, true, false, false, true, true}; break;
    case zv8p: s.bytes = {0, 1, 2, 3, 4, 2, 0}; break;
    case zv8g: s.bytes = {0, 1, 127, 128, 254, 255, 3, 4}; break;
    // 255 and 256 lie on either side of a step in the high byte: 255 >> 8 is 0 and 256 >> 8 is 1.
    case zv16g: s.words = {0, 1, 255, 256, 32767, 32768, 65534, 65535}; break;
    case zv24RGB:
      s.rgb = {CreateRGB(0, 0, 0), CreateRGB(255, 255, 255), CreateRGB(10, 20, 30), CreateRGB(255, 0, 0),
               CreateRGB(0, 255, 0), CreateRGB(0, 0, 255), CreateRGB(1, 128, 254)};
      break;
    // Includes values below 0, above 1 and NaN, which must end as 0, max and 0. 0.999999 must
    // truncate to 254 in 8 bits; a converter that rounds would give 255.
    case zv32f: s.floats = {0.0f, 1.0f, 0.5f, 1.0f / 255, -0.5f, 1.5f, nan, 0.999999f, 254.5f / 255}; break;
    // The channels are inverted: 255 means no ink, so four times 255 is white and K = 0 is black
    // whatever the other three hold. The third and fifth entries are therefore the same black,
    // which makes a repeated colour for the zv8p target.
    case zvCMYK: s.cmyk = {{255, 255, 255, 255}, {255, 0, 255, 128}, {0, 0, 0, 0}, {10, 20, 30, 40}, {255, 255, 255, 0}}; break;
    case zv48RGB: s.w48 = {{0, 0, 0}, {65535, 65535, 65535}, {256, 65280, 1}, {12345, 54321, 999}, {255, 65535, 0}}; break;
    case zvCIELab: s.lab = {{255, 0, 0}, {0, 0, 0}, {135, 80, 67}, {100, -128, 127}, {200, -20, 5}}; break;
    // The braces list blue, green, red, alpha, so {30, 20, 10, 128} is red 10, green 20, blue 30.
    default: s.rgba = {{0, 0, 0, 255}, {255, 255, 255, 0}, {30, 20, 10, 128}, {1, 2, 3, 4}}; break;
  }
  return s;
}

// What converting the source to zv24RGB gives (the "via zv24RGB" step; no window).
TRGB Via24(const Source& s, int x) {
  switch (s.f) {
    case zv1g: { const Byte v = s.bits[x] ? 255 : 0; return TRGB{v, v, v}; }
    case zv8p: return Palette()[s.bytes[x]];
    case zv8g: return TRGB{s.bytes[x], s.bytes[x], s.bytes[x]};
    // Takes the high byte and does not divide by 257, so 65534 becomes 255 and 255 becomes 0.
    case zv16g: { const Byte v = static_cast<Byte>(s.words[x] >> 8); return TRGB{v, v, v}; }
    case zv24RGB: return s.rgb[x];
    case zv32f: { const Byte v = static_cast<Byte>(TruncF(s.floats[x], 255)); return TRGB{v, v, v}; }
    case zvCMYK: {
      const TCMYK c = s.cmyk[x];  // R = K' * C' div 255 and so on
      // The products are computed as int and divided last, rounding down. {10, 20, 30, 40} gives
      // 400 / 255 = 1, 800 / 255 = 3 and 1200 / 255 = 4.
      return CreateRGB(static_cast<Byte>(c.k * c.c / 255), static_cast<Byte>(c.k * c.m / 255), static_cast<Byte>(c.k * c.y / 255));
    }
    case zv48RGB: return CreateRGB(static_cast<Byte>(s.w48[x].r >> 8), static_cast<Byte>(s.w48[x].g >> 8), static_cast<Byte>(s.w48[x].b >> 8));
    case zvCIELab: {
      const TCIELab l = s.lab[x];
      // L is stored as 0..255 for 0..100, hence the 2.55. For l = 255 with a = b = 0 all three
      // terms are 1, which is the white point.
      const double fy = (l.l / 2.55 + 16) / 116, fx = fy + l.a / 500.0, fz = fy - l.b / 200.0;
      // Undoes the cube root, with the straight line for dark values. At l = 0 and a = b = 0 the
      // argument is 16 / 116, so the line gives exactly 0 and black stays black.
      auto inv = [](double v) { return v * v * v > 0.008856 ? v * v * v : (v - 16.0 / 116) / 7.787; };
      const double X = inv(fx) * 0.95047, Y = inv(fy), Z = inv(fz) * 1.08883;
      const double c[3] = {3.2406 * X - 1.5372 * Y - 0.4986 * Z, -0.9689 * X + 1.8758 * Y + 0.0415 * Z,
                           0.0557 * X - 0.204 * Y + 1.057 * Z};
      Byte o[3];
      for (int i = 0; i < 3; ++i) {
        // Negative components take the linear branch, which matters because pow of a negative base
        // with this exponent would be NaN.
        const double v = c[i] > 0.0031308 ? 1.055 * std::pow(c[i], 1 / 2.4) - 0.055 : 12.92 * c[i];
        // Lab can describe colours that RGB cannot hold: the red of {100, -128, 127} comes out
        // negative. The clamp has to come before the cast, since converting an out-of-range double
        // to Byte is undefined.
        o[i] = static_cast<Byte>(std::clamp(std::nearbyint(v * 255), 0.0, 255.0));
      }
      return CreateRGB(o[0], o[1], o[2]);
    }
    // The alpha byte is dropped here, so it has no influence on the expected colour.
    default: return TRGB{s.rgba[x].b, s.rgba[x].g, s.rgba[x].r};
  }
}

template <typename T>
void Append(std::vector<Byte>& out, const T& v) {
  const auto* p = reinterpret_cast<const Byte*>(&v);
  out.insert(out.end(), p, p + sizeof(T));
}

// K is the largest channel and the others are scaled against it, rounding down. (10, 20, 30) gives
// k = 30 and {85, 170, 255, 30}, and 30 * 85 / 255 leads back to 10. Black is handled first
// because it would divide by zero.
TCMYK RefRGB2CMYK(TRGB c) {
  const int k = std::max({c.r, c.g, c.b});
  if (k == 0) return TCMYK{255, 255, 255, 0};
  return TCMYK{static_cast<Byte>(c.r * 255 / k), static_cast<Byte>(c.g * 255 / k), static_cast<Byte>(c.b * 255 / k), static_cast<Byte>(k)};
}

// Linearises the channels, goes to XYZ relative to white, then to Lab. a and b are truncated
// towards zero, which also removes the tiny remainders the rounded matrix leaves for greys, so
// white gives exactly a = b = 0.
TCIELab RefRGB2Lab(TRGB c) {
  auto lin = [](double v) { return v > 0.04045 ? std::pow((v + 0.055) / 1.055, 2.4) : v / 12.92; };
  const double r = lin(c.r / 255.0), g = lin(c.g / 255.0), b = lin(c.b / 255.0);
  const double x = (0.412453 * r + 0.35758 * g + 0.180423 * b) / 0.95047;
  const double y = 0.212671 * r + 0.71516 * g + 0.072169 * b;
  const double z = (0.019334 * r + 0.119193 * g + 0.950227 * b) / 1.088883;
  auto f = [](double t) { return t > 0.008856 ? std::pow(t, 1.0 / 3.0) : 7.787 * t + 16.0 / 116.0; };
  const double L = y > 0.008856 ? 116 * f(y) - 16 : 903.3 * y;
  // The 1e-9 keeps a product that lands a hair below a whole number from being truncated one step
  // too low. White has L = 100 and must give 255, not 254.
  return TCIELab{static_cast<Byte>(std::clamp(static_cast<int>(std::trunc(L * 2.55 + 1e-9)), 0, 255)),
                 static_cast<int8_t>(static_cast<int>(std::trunc(500 * (f(x) - f(y))))),
                 static_cast<int8_t>(static_cast<int>(std::trunc(200 * (f(y) - f(z)))))};
}

// The zv24RGB row of the table (targets other than zv1g and zv8p).
void From24(TRGB c, TZVPixelFormat df, std::vector<Byte>& out) {
  switch (df) {
    case zv8g: out.push_back(static_cast<Byte>(Grey(c.r, c.g, c.b))); break;
    // The weights are finer than those of the 8-bit grey, so the result is not that grey times
    // 257. (10, 20, 30) gives 4787910 / 1000 = 4787, while 18 * 257 would be 4626. The largest
    // sum, 65535000, fits an int.
    case zv16g: Append(out, static_cast<Word>((c.r * 257 * 212 + c.g * 257 * 713 + c.b * 257 * 75) / 1000)); break;
    case zv24RGB: Append(out, c); break;
    case zv32f: Append(out, static_cast<float>((0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b) / 255)); break;
    case zvCMYK: Append(out, RefRGB2CMYK(c)); break;
    // Multiplying by 257 repeats the byte in both halves of the word, so 255 becomes 65535 and the
    // full range is reached; a shift by 8 would stop at 65280.
    case zv48RGB: Append(out, TRGB48{static_cast<Word>(c.r * 257), static_cast<Word>(c.g * 257), static_cast<Word>(c.b * 257)}); break;
    case zvCIELab: Append(out, RefRGB2Lab(c)); break;
    case zv32RGB: Append(out, TRGBA{c.b, c.g, c.r, 255}); break;
    default: break;
  }
}

// The target pixel bytes for pixel x (targets other than zv1g and zv8p).
std::vector<Byte> Reference(const Source& s, int x, TZVPixelFormat df) {
  // Pairs with a direct rule append their bytes and return. Those that break out of the inner
  // switch fall through to the last lines and go by way of zv24RGB. The direct rules matter
  // because the detour keeps only 8 bits per channel.
  std::vector<Byte> out;
  auto grey3 = [&](Byte v) { Append(out, TRGB{v, v, v}); };
  auto grey4 = [&](Byte v) { Append(out, TRGBA{v, v, v, 255}); };
  auto w3 = [&](Word v) { Append(out, TRGB48{v, v, v}); };
  switch (s.f) {
    case zv1g: {
      const bool b = s.bits[x];
      switch (df) {
        case zv8g: out.push_back(b ? 255 : 0); return out;
        case zv16g: Append(out, static_cast<Word>(b ? 65535 : 0)); return out;
        case zv24RGB: grey3(b ? 255 : 0); return out;
        case zv32f: Append(out, b ? 1.0f : 0.0f); return out;
        case zv48RGB: w3(b ? 65535 : 0); return out;
        case zv32RGB: grey4(b ? 255 : 0); return out;
        default: break;
      }
      break;
    }
    case zv8g: {
      const Byte g = s.bytes[x];
      switch (df) {
        case zv16g: Append(out, static_cast<Word>(g * 257)); return out;
        case zv24RGB: grey3(g); return out;
        // Divides in double and narrows once, because the result is compared byte for byte and a
        // differently rounded last bit would fail.
        case zv32f: Append(out, static_cast<float>(g / 255.0)); return out;
        case zv48RGB: w3(static_cast<Word>(g * 257)); return out;
        case zv32RGB: grey4(g); return out;
        default: break;
      }
      break;
    }
    case zv16g: {
      const Word v = s.words[x];
      switch (df) {
        case zv8g: out.push_back(static_cast<Byte>(v >> 8)); return out;
        case zv24RGB: grey3(static_cast<Byte>(v >> 8)); return out;
        case zv32f: Append(out, static_cast<float>(v / 65535.0)); return out;
        case zv48RGB: w3(v); return out;
        case zv32RGB: grey4(static_cast<Byte>(v >> 8)); return out;
        default: break;
      }
      break;
    }
    case zv32f: {
      const float v = s.floats[x];
      switch (df) {
        case zv8g: out.push_back(static_cast<Byte>(TruncF(v, 255))); return out;
        case zv16g: Append(out, static_cast<Word>(TruncF(v, 65535))); return out;
        case zv24RGB: grey3(static_cast<Byte>(TruncF(v, 255))); return out;
        case zv48RGB: w3(static_cast<Word>(TruncF(v, 65535))); return out;
        case zv32RGB: grey4(static_cast<Byte>(TruncF(v, 255))); return out;
        default: break;
      }
      break;
    }
    case zv48RGB: {
      const TRGB48 c = s.w48[x];
      switch (df) {
        case zv8g: out.push_back(static_cast<Byte>(Grey(c.r >> 8, c.g >> 8, c.b >> 8))); return out;
        // Works on the full 16 bits. {12345, 54321, 999} gives 41422938 / 1000 = 41422; through
        // the high bytes 48, 212 and 3 it would be 41520.
        case zv16g: Append(out, static_cast<Word>((c.r * 212 + c.g * 713 + c.b * 75) / 1000)); return out;
        case zv32f: Append(out, static_cast<float>((0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b) / 65535)); return out;
        default: break;  // zv24RGB and zv32RGB: the high bytes, i.e. Via24
      }
      break;
    }
    default:
      break;
  }
  From24(Via24(s, x), df, out);
  return out;
}

// ---- Building and reading bitmaps -------------------------------------------------------------

void Fill(TZVBitmap& bmp, const Source& s) {
  const int w = s.Width();
  // The ASSERT macros return from the function they stand in, which therefore has to be void. That
  // is why the bitmap is passed in by reference. The 0.0 fill matters too, as the zv1g case below
  // only sets bits and never clears them.
  ASSERT_TRUE(bmp.Allocate(w, 1, s.f, 0.0));
  uint8_t* row = bmp.Scanline(0);
  switch (s.f) {
    case zv1g:
      // The leftmost pixel is the highest bit: pixel 0 is 0x80 of byte 0 and pixel 8 is 0x80 of
      // byte 1.
      for (int x = 0; x < w; ++x)
        if (s.bits[x]) row[x >> 3] = static_cast<uint8_t>(row[x >> 3] | (0x80 >> (x & 7)));
      break;
    case zv8p:
      for (size_t i = 0; i < Palette().size(); ++i) bmp.SetPalette(static_cast<int32_t>(i), Palette()[i]);
      std::memcpy(row, s.bytes.data(), s.bytes.size());
      break;
    case zv8g: std::memcpy(row, s.bytes.data(), s.bytes.size()); break;
    case zv16g: std::memcpy(row, s.words.data(), s.words.size() * 2); break;
    // Copies whole structs, so it relies on TRGB being exactly 3 bytes with no padding, as the
    // zv48RGB line relies on 6.
    case zv24RGB: std::memcpy(row, s.rgb.data(), s.rgb.size() * 3); break;
    case zv32f: std::memcpy(row, s.floats.data(), s.floats.size() * 4); break;
    case zvCMYK: std::memcpy(row, s.cmyk.data(), s.cmyk.size() * 4); break;
    case zv48RGB: std::memcpy(row, s.w48.data(), s.w48.size() * 6); break;
    case zvCIELab: std::memcpy(row, s.lab.data(), s.lab.size() * 3); break;
    default: std::memcpy(row, s.rgba.data(), s.rgba.size() * 4); break;
  }
}

// Returns a copy, so a row read before a conversion can still be compared with the bitmap
// afterwards. Comparing bytes also lets NaN pixels match, which a float comparison would never
// allow.
std::vector<Byte> RowBytes(TZVBitmap& bmp, int y = 0) {
  const uint8_t* p = bmp.Scanline(y);
  return std::vector<Byte>(p, p + ZVRowDataLen(bmp.Width(), bmp.BitCount()));
}

TEST_F(ConvertMatrix, EveryPairOnEdgeValuesMatchesTheRules) {
  for (TZVPixelFormat sf : kFormats) {
    const Source s = EdgeSource(sf);
    const int w = s.Width();
    for (TZVPixelFormat df : kFormats) {
      SCOPED_TRACE(std::string(PixelFormatName(sf)) + " -> " + PixelFormatName(df));
      TZVBitmap src;
      Fill(src, s);
      const std::vector<Byte> before = RowBytes(src);
      // The target is created with the source's size, since a conversion between unequal sizes
      // changes nothing.
      TZVBitmap dst(w, 1, df, 0.0);
      dst.CopyAndConvertFormat(src);
      EXPECT_EQ(RowBytes(src), before) << "the source changed";
      EXPECT_EQ(src.PixelFormat(), sf);
      const std::vector<Byte> got = RowBytes(dst);
      if (sf == df) {
        EXPECT_EQ(got, before);
        continue;
      }
      if (df == zv1g) {
        // Threshold dithering (the default): t = grey of the mean colour of the 8-bit source.
        int sr = 0, sg = 0, sb = 0;
        for (int x = 0; x < w; ++x) {
          const TRGB c = Via24(s, x);
          sr += c.r;
          sg += c.g;
          sb += c.b;
        }
        // Each channel's mean is truncated before the grey is taken. The zv8g row sums to 772 over
        // 8 pixels, so t = 96 and the pixels 127, 128, 254 and 255 become white. A pixel equal to
        // t counts as white.
        const int t = Grey(sr / w, sg / w, sb / w);
        for (int x = 0; x < w; ++x) {
          const TRGB c = Via24(s, x);
          EXPECT_EQ(((got[x >> 3] >> (7 - (x & 7))) & 1) != 0, Grey(c.r, c.g, c.b) >= t) << "pixel " << x;
        }
        continue;
      }
      if (df == zv8p) {
        for (int x = 0; x < w; ++x) {
          Byte idx;
          TRGB colour;
          if (sf == zv1g) {
            idx = s.bits[x] ? 1 : 0;
            colour = Via24(s, x);
          } else if (sf == zv8g || sf == zv16g || sf == zv32f) {
            idx = Via24(s, x).r;  // grey palette, index = the 8-bit grey
            colour = Via24(s, x);
          } else {
            // Few colours: the exact list in order of first appearance.
            std::vector<TRGB> seen;
            // Rebuilds the list from the pixels up to x, so a repeated colour finds its first
            // position. The zvCMYK row becomes white, (128, 0, 128), black, (1, 3, 4), black and
            // expects the indices 0, 1, 2, 3, 2.
            for (int k = 0; k <= x; ++k)
              if (std::find(seen.begin(), seen.end(), Via24(s, k)) == seen.end()) seen.push_back(Via24(s, k));
            idx = static_cast<Byte>(std::find(seen.begin(), seen.end(), Via24(s, x)) - seen.begin());
            colour = Via24(s, x);
          }
          EXPECT_EQ(got[x], idx) << "pixel " << x;
          EXPECT_EQ(dst.GetPalette(got[x]), colour) << "pixel " << x;
        }
        continue;
      }
      std::vector<Byte> want;
      for (int x = 0; x < w; ++x) {
        const std::vector<Byte> px = Reference(s, x, df);
        want.insert(want.end(), px.begin(), px.end());
      }
      EXPECT_EQ(got, want);
    }
  }
}

TEST_F(ConvertMatrix, HandWorkedCases) {
  TZVBitmap rgb(1, 1, zv24RGB, 0.0);
  rgb.SetPixels_zv24RGB(0, 0, CreateRGB(10, 20, 30));
  TZVBitmap g(1, 1, zv8g, 0.0);
  g.CopyAndConvertFormat(rgb);
  EXPECT_EQ(g.Pixels_zv8(0, 0), 18);  // (210 + 1420 + 240) div 100

  TZVBitmap cmyk(1, 1, zvCMYK, 0.0);
  rgb.SetPixels_zv24RGB(0, 0, CreateRGB(255, 255, 255));
  cmyk.CopyAndConvertFormat(rgb);
  EXPECT_EQ(cmyk.Pixels_zvCMYK(0, 0), (TCMYK{255, 255, 255, 255}));
  rgb.SetPixels_zv24RGB(0, 0, CreateRGB(0, 0, 0));
  cmyk.CopyAndConvertFormat(rgb);
  EXPECT_EQ(cmyk.Pixels_zvCMYK(0, 0), (TCMYK{255, 255, 255, 0}));
  cmyk.SetPixels_zvCMYK(0, 0, TCMYK{255, 0, 255, 128});
  rgb.CopyAndConvertFormat(cmyk);
  EXPECT_EQ(rgb.Pixels_zv24RGB(0, 0), CreateRGB(128, 0, 128));

  // 48-bit white stays 1.0 in floats.
  TZVBitmap w48(1, 1, zv48RGB, 0.0);
  w48.SetPixels_zv48RGB(0, 0, TRGB48{65535, 65535, 65535});
  TZVBitmap f(1, 1, zv32f, 0.0);
  f.CopyAndConvertFormat(w48);
  EXPECT_FLOAT_EQ(f.Pixels_zv32f(0, 0), 1.0f);

  // zv1g -> zvCIELab through zv24RGB: white has a = b = 0.
  TZVBitmap bit(1, 1, zv1g, 1.0);
  TZVBitmap lab(1, 1, zvCIELab, 0.0);
  lab.CopyAndConvertFormat(bit);
  EXPECT_EQ(lab.Pixels_zvCIELab(0, 0), (TCIELab{255, 0, 0}));
}

TEST_F(ConvertMatrix, UnequalSizesChangeNothing) {
  // The source is filled with 200, so a partial copy into the taller target would show at (0, 0).
  TZVBitmap src(4, 4, zv8g, 200.0), dst(4, 5, zv24RGB, 0.0);
  dst.CopyAndConvertFormat(src);
  EXPECT_EQ(dst.Pixels_zv24RGB(0, 0), CreateRGB(0, 0, 0));
}

TEST_F(ConvertMatrix, WindowIsBurntIntoGreyToRGB) {
  TZVBitmap g(6, 1, zv8g, 0.0);
  const Byte vals[6] = {0, 100, 110, 127, 150, 255};
  for (int x = 0; x < 6; ++x) g.SetPixels_zv8(x, 0, vals[x]);
  TZVBitmap rgb(6, 1, zv24RGB, 0.0);
  // The window is set on the target, not on the grey source. Value 110 gives (-0.3 + 0.5) * 255 +
  // 0.5 = 51.5, so 51, and 127 gives 138.2, so 138.
  rgb.SetBlackValue(100);
  rgb.SetWhiteValue(150);
  rgb.CopyAndConvertFormat(g);
  // m = 125, d = 50: v <= 100 -> 0, v > 150 -> 255, else Floor(((v - 125) / 50 + 0.5) * 255 + 0.5).
  const Byte want[6] = {0, 0, 51, 138, 255, 255};
  for (int x = 0; x < 6; ++x) EXPECT_EQ(rgb.Pixels_zv24RGB(x, 0).g, want[x]) << x;
  // Once the window is in the pixels it must be reset on the target, or it would be applied a
  // second time.
  EXPECT_EQ(rgb.BlackValue(), 0);
  EXPECT_EQ(rgb.WhiteValue(), 0);

  // Black 0 and white 255 keep the values.
  TZVBitmap rgb2(6, 1, zv24RGB, 0.0);
  rgb2.SetWhiteValue(255);
  rgb2.CopyAndConvertFormat(g);
  for (int x = 0; x < 6; ++x) EXPECT_EQ(rgb2.Pixels_zv24RGB(x, 0).r, vals[x]);
  EXPECT_EQ(rgb2.WhiteValue(), 0);

  // 16-bit: values in the source's own range.
  TZVBitmap g16(2, 1, zv16g, 0.0);
  g16.SetPixels_zv16g(0, 0, 1000);
  g16.SetPixels_zv16g(1, 0, 1500);
  TZVBitmap rgb3(2, 1, zv24RGB, 0.0);
  rgb3.SetBlackValue(1000);
  rgb3.SetWhiteValue(2000);
  rgb3.CopyAndConvertFormat(g16);
  EXPECT_EQ(rgb3.Pixels_zv24RGB(0, 0).r, 0);
  EXPECT_EQ(rgb3.Pixels_zv24RGB(1, 0).r, 128);  // Floor(0.5 * 255 + 0.5)
}

// Dithers a w x h grey ramp (column x has grey x * 255 / (w - 1)) to zv1g with a method.
TZVBitmap DitherRamp(TZVDitherMethod m, int w, int h, TZVPixelFormat sf = zv8g) {
  // w must be at least 2, as the ramp divides by w - 1. The ramp is drawn in zv8g and then changed
  // to sf, so every source format starts from the same greys.
  TZVBitmap g(w, h, zv8g, 0.0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) g.SetPixels_zv8(x, y, static_cast<Byte>(x * 255 / (w - 1)));
  if (sf != zv8g) g.SetPixelFormat(sf);
  TZVBitmap out(w, h, zv1g, 0.0);
  out.SetDefaultDitherMethod(m);
  out.CopyAndConvertFormat(g);
  return out;
}

TEST_F(ConvertMatrix, OrderedDitherOfARamp) {
  for (TZVPixelFormat sf : {zv8g, zv24RGB, zv8p, zv32RGB}) {
    SCOPED_TRACE(PixelFormatName(sf));
    TZVBitmap out = DitherRamp(zvOrdered, 256, 8, sf);
    // With 256 columns the grey equals x. Column 0 has level 0 and stays black, column 128 has 128
    // * 64 / 255 = 32, and column 255 has 64, above every matrix entry, so it is all white. The
    // matrix is indexed by column first.
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 256; ++x) ASSERT_EQ(out.Pixels_zv1g(x, y), kBayer8[x % 8][y % 8] < x * 64 / 255) << x << "," << y;
  }
  // Flat 128: the 32 positions of each 8 x 8 block whose index is below 32.
  TZVBitmap flat(16, 16, zv8g, 128.0), out(16, 16, zv1g, 0.0);
  out.SetDefaultDitherMethod(zvOrdered);
  out.CopyAndConvertFormat(flat);
  int white = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) white += out.Pixels_zv1g(x, y);
  EXPECT_EQ(white, 4 * 32);
  // 16-bit and float sources on the same scale; pure white stays white.
  for (TZVPixelFormat sf : {zv16g, zv32f}) {
    TZVBitmap w(8, 8, sf, sf == zv16g ? 65535.0 : 1.0), o(8, 8, zv1g, 0.0);
    o.SetDefaultDitherMethod(zvOrdered);
    o.CopyAndConvertFormat(w);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) EXPECT_TRUE(o.Pixels_zv1g(x, y)) << PixelFormatName(sf);
  }
}

TEST_F(ConvertMatrix, ThresholdDitherOfHalves) {
  // Left half 0, right half 255: every row average is 127, so t = 127.
  TZVBitmap g(10, 3, zv8g, 0.0);
  for (int y = 0; y < 3; ++y)
    for (int x = 5; x < 10; ++x) g.SetPixels_zv8(x, y, 255);
  EXPECT_EQ(ZVThresholdOf(g), 127);
  TZVBitmap out(10, 3, zv1g, 0.0);
  out.CopyAndConvertFormat(g);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 10; ++x) EXPECT_EQ(out.Pixels_zv1g(x, y), x >= 5);
}

TEST_F(ConvertMatrix, FloydSteinbergOfARampKeepsTheMean) {
  for (TZVPixelFormat sf : {zv8g, zv24RGB, zv16g}) {
    TZVBitmap out = DitherRamp(zvDithering, 64, 64, sf);
    // Each column's white share follows its grey.
    for (int x = 0; x < 64; x += 9) {
      int white = 0;
      for (int y = 0; y < 64; ++y) white += out.Pixels_zv1g(x, y);
      EXPECT_NEAR(white / 64.0, (x * 255 / 63) / 255.0, 0.2) << x;
    }
    int total = 0;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) total += out.Pixels_zv1g(x, y);
    EXPECT_NEAR(total / 4096.0, 0.5, 0.02) << PixelFormatName(sf);
  }
}

TEST_F(ConvertMatrix, QuantisingKeepsTwoHundredColours) {
  TZVBitmap rgb(20, 10, zv24RGB, 0.0);
  // k * 3 wraps beyond 255, but red is k itself, so all 200 colours differ. They are laid out row
  // by row, so the order of first appearance makes each index equal to k.
  for (int k = 0; k < 200; ++k)
    rgb.SetPixels_zv24RGB(k % 20, k / 20, CreateRGB(static_cast<Byte>(k), static_cast<Byte>(255 - k), static_cast<Byte>(k * 3)));
  TZVBitmap p(20, 10, zv8p, 0.0);
  p.CopyAndConvertFormat(rgb);
  for (int k = 0; k < 200; ++k) {
    EXPECT_EQ(p.Pixels_zv8(k % 20, k / 20), k);
    EXPECT_EQ(p.Pixels(k % 20, k / 20), rgb.Pixels_zv24RGB(k % 20, k / 20));
  }
  TZVArrayOfTRGB map;
  TZVQuantizer q(rgb, map, 256, false);
  EXPECT_EQ(q.FoundColors(), 200);
}

TEST_F(ConvertMatrix, PaletteUsedBoundsTheColours) {
  TZVBitmap rgb(32, 32, zv24RGB, 0.0);
  // Gives 32 * 32 = 1024 distinct colours, more than a palette holds, so the exact list is
  // impossible and colours must be merged.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) rgb.SetPixels_zv24RGB(x, y, CreateRGB(static_cast<Byte>(x * 8), static_cast<Byte>(y * 8), 77));
  for (int n : {1, 2, 16, 100, 256, 0, 1000}) {
    TZVBitmap p(32, 32, zv8p, 0.0);
    p.SetPaletteUsed(n);
    p.CopyAndConvertFormat(rgb);
    // 0 and 1000 lie outside the valid range and are expected to act as 1 and 256.
    const int limit = std::clamp(n, 1, 256);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) ASSERT_LT(p.Pixels_zv8(x, y), limit) << n;
  }
}

TEST_F(ConvertMatrix, AlphaGoesAlong) {
  TZVBitmap src(3, 1, zv24RGB, 0.0);
  // Only pixel 1 is written; the others are expected to read 255, opaque, in the converted image.
  src.AlphaChannel()->SetPixels_zv8(1, 0, 7);
  TZVBitmap dst(3, 1, zv8g, 0.0);
  dst.CopyAndConvertFormat(src);
  ASSERT_NE(dst.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(dst.AlphaChannelOpt()->Pixels_zv8(1, 0), 7);
  EXPECT_EQ(dst.AlphaChannelOpt()->Pixels_zv8(0, 0), 255);

  // Alpha kept in the fourth bytes of zv32RGB ends in the target's channel; the source keeps it.
  TZVBitmap rgba(2, 1, zv32RGB, 0.0);
  rgba.SetAlphaLocation(iaRGBA);
  rgba.SetPixels_zv32RGB(0, 0, TRGBA{1, 2, 3, 40});
  rgba.SetPixels_zv32RGB(1, 0, TRGBA{4, 5, 6, 255});
  TZVBitmap rgb(2, 1, zv24RGB, 0.0);
  rgb.CopyAndConvertFormat(rgba);
  ASSERT_NE(rgb.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(rgb.AlphaChannelOpt()->Pixels_zv8(0, 0), 40);
  EXPECT_EQ(rgba.AlphaLocation(), iaRGBA);
  EXPECT_EQ(rgba.Pixels_zv32RGB(0, 0).a, 40);
}

TEST_F(ConvertMatrix, InPlaceFormatChange) {
  TZVBitmap img(5, 3, zv24RGB, 0.0);
  img.SetPixels_zv24RGB(2, 1, CreateRGB(10, 20, 30));
  img.SetPixelFormat(zv8g);
  EXPECT_EQ(img.PixelFormat(), zv8g);
  EXPECT_EQ(img.Width(), 5);
  EXPECT_EQ(img.Pixels_zv8(2, 1), 18);
  // The second change starts from the grey 18, as the colour was lost in the first one, so all
  // three channels are 18 * 257 = 4626.
  img.SetPixelFormat(zv48RGB);
  EXPECT_EQ(img.Pixels_zv48RGB(2, 1), (TRGB48{18 * 257, 18 * 257, 18 * 257}));

  // A zv32RGB image with alpha in the fourth bytes becomes zv24RGB with the alpha in the channel.
  TZVBitmap rgba(2, 1, zv32RGB, 0.0);
  rgba.SetAlphaLocation(iaRGBA);
  rgba.SetPixels_zv32RGB(0, 0, TRGBA{1, 2, 3, 99});
  rgba.SetPixelFormat(zv24RGB);
  EXPECT_EQ(rgba.PixelFormat(), zv24RGB);
  ASSERT_NE(rgba.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(rgba.AlphaChannelOpt()->Pixels_zv8(0, 0), 99);
  EXPECT_EQ(rgba.Pixels_zv24RGB(0, 0), (TRGB{1, 2, 3}));
}

TEST_F(ConvertMatrix, FileBackedImagesConvertRowByRow) {
  TZVBitmap src, dst;
  // The limit is set before Allocate, which decides where the pixels live. The source needs 40 *
  // 30 * 3 = 3600 bytes and even the zv1g target 150, so both exceed 16.
  src.SetMinFileSize(16);  // every image beyond 16 bytes lives in a temporary file
  dst.SetMinFileSize(16);
  ASSERT_TRUE(src.Allocate(40, 30, zv24RGB, 0.0));
  ASSERT_EQ(src.Location(), zvFile);
  // 40 values of red times 6 of green make 240 colours, few enough for zv8p to keep each one
  // exactly.
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) src.SetPixels_zv24RGB(x, y, CreateRGB(static_cast<Byte>(x * 6), static_cast<Byte>(y % 6 * 40), 9));
  for (TZVPixelFormat df : {zv8g, zv1g, zv8p, zvCIELab}) {
    ASSERT_TRUE(dst.Allocate(40, 30, df, 0.0));
    dst.CopyAndConvertFormat(src);
    for (int y = 0; y < 30; y += 7)
      for (int x = 0; x < 40; x += 5) {
        const TRGB c = src.Pixels_zv24RGB(x, y);
        if (df == zv8g) {
          ASSERT_EQ(dst.Pixels_zv8(x, y), Grey(c.r, c.g, c.b));
        } else if (df == zv8p) {
          ASSERT_EQ(dst.Pixels(x, y), c);  // 240 colours: kept exactly
        } else if (df == zvCIELab) {
          ASSERT_EQ(dst.Pixels_zvCIELab(x, y), RefRGB2Lab(c));
        }
      }
  }
}

}  // namespace
}  // namespace zelvaro

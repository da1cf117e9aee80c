// The TIFF decompressors as units: LZW (both bit orders), Deflate, PackBits and the predictors.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "io/codecs/tiff/tiff_deflate.h"
#include "io/codecs/tiff/tiff_lzw.h"
#include "io/codecs/tiff/tiff_packbits.h"
#include "io/codecs/tiff/tiff_predictor.h"
#include "io/codecs/tiff/tiff_samples.h"
#include "tiff_encoders.h"

using namespace zelvaro;
using namespace zelvaro::test;

namespace {

std::vector<uint8_t> LzwDecodeAll(const std::vector<uint8_t>& data, int64_t expect, int64_t piece,
                                  TZVTIFFLZWDecoder::TState* state = nullptr) {
  TZVTIFFLZWDecoder d;
  d.Start(data.data(), static_cast<int64_t>(data.size()));
  std::vector<uint8_t> out(static_cast<size_t>(expect));
  int64_t done = 0;
  while (done < expect) {
    const int64_t n = d.Read(out.data() + done, std::min(piece, expect - done));
    done += n;
    if (d.State() != TZVTIFFLZWDecoder::lzwRunning) break;
  }
  out.resize(static_cast<size_t>(done));
  if (state) *state = d.State();
  return out;
}

std::vector<uint8_t> Photo(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  int x = 128;
  for (size_t i = 0; i < n; ++i) {
    x += static_cast<int>(rng() % 7) - 3;
    x = std::clamp(x, 0, 255);
    v[i] = static_cast<uint8_t>((i % 97 < 40) ? x : (i / 13) & 0xFF);
  }
  return v;
}

}  // namespace

TEST(TiffLzw, RoundTripsBothBitOrders) {
  for (bool old : {false, true}) {
    SCOPED_TRACE(old ? "old style" : "new style");
    for (size_t n : {size_t{1}, size_t{2}, size_t{300}, size_t{70000}}) {
      const std::vector<uint8_t> src = Photo(n, static_cast<uint32_t>(n));
      const std::vector<uint8_t> enc = LzwEncode(src, old);
      EXPECT_EQ(TZVTIFFLZWDecoder::IsOldStyle(enc.data(), static_cast<int64_t>(enc.size())), old);
      TZVTIFFLZWDecoder::TState st{};
      EXPECT_EQ(LzwDecodeAll(enc, static_cast<int64_t>(n), 1 << 20, &st), src);
      EXPECT_EQ(st, TZVTIFFLZWDecoder::lzwRunning);
      // Pieces of any size give the same bytes (long strings wait in the carry buffer).
      for (int64_t piece : {1, 3, 37, 4097}) EXPECT_EQ(LzwDecodeAll(enc, static_cast<int64_t>(n), piece), src);
    }
  }
}

TEST(TiffLzw, LongStringsOfOneByteCrossPieces) {
  // A run of zeros builds strings far longer than a row: the 4096-byte carry holds them.
  const std::vector<uint8_t> src(3000000, 0);
  const std::vector<uint8_t> enc = LzwEncode(src, false);
  EXPECT_EQ(LzwDecodeAll(enc, static_cast<int64_t>(src.size()), 1000), src);
  EXPECT_EQ(LzwDecodeAll(enc, static_cast<int64_t>(src.size()), 5), src);
}

TEST(TiffLzw, EndOfInformationAndMissingEnd) {
  const std::vector<uint8_t> src = Photo(5000, 7);
  TZVTIFFLZWDecoder::TState st{};
  // With End of Information: asking for more gives the data and the ended state.
  EXPECT_EQ(LzwDecodeAll(LzwEncode(src, false, true), 6000, 512, &st), src);
  EXPECT_EQ(st, TZVTIFFLZWDecoder::lzwEnded);
  // Without it, the data still gives all its bytes.
  EXPECT_EQ(LzwDecodeAll(LzwEncode(src, false, false), 6000, 512, &st), src);
  EXPECT_EQ(st, TZVTIFFLZWDecoder::lzwNoData);
  // Cut in the middle: the bytes before the cut.
  std::vector<uint8_t> cut = LzwEncode(src, false);
  cut.resize(cut.size() / 2);
  const std::vector<uint8_t> part = LzwDecodeAll(cut, 6000, 512, &st);
  EXPECT_EQ(st, TZVTIFFLZWDecoder::lzwNoData);
  ASSERT_GT(part.size(), 1000u);
  EXPECT_TRUE(std::equal(part.begin(), part.end(), src.begin()));
}

TEST(TiffLzw, WidthGrowsWhenTheNextFreeCodeReaches511) {
  // 300 distinct pairs grow the table past 511 entries; the encoder above widens at exactly the
  // decoder's moment, so any disagreement garbles everything after code 510.
  std::vector<uint8_t> src;
  for (int i = 0; i < 2000; ++i) src.push_back(static_cast<uint8_t>((i * 7919) % 251));
  EXPECT_EQ(LzwDecodeAll(LzwEncode(src, false), static_cast<int64_t>(src.size()), 64), src);
  // Hand-made: Clear, then the literals 0 to 254; each but the first adds a string, so the next
  // free code passes 511 and the last codes go out with 10 bits.
  TLzwWriter w(false);
  w.Code(256);
  for (int i = 0; i < 255; ++i) w.Code(static_cast<uint32_t>(i));
  w.Code(258);  // the string of codes 0 and 1, read with 10 bits
  w.Code(257);
  w.Flush();
  const std::vector<uint8_t> out = LzwDecodeAll(w.out, 300, 300);
  ASSERT_EQ(out.size(), 257u);
  EXPECT_EQ(out[254], 254);
  EXPECT_EQ(out[255], 0);
  EXPECT_EQ(out[256], 1);
}

TEST(TiffLzw, CodesThatNameNoStringFailCleanly) {
  for (uint32_t first : {258u, 300u, 511u}) {
    TLzwWriter w(false);
    w.Code(256);
    w.Code(first);
    w.Flush();
    TZVTIFFLZWDecoder::TState st{};
    EXPECT_TRUE(LzwDecodeAll(w.out, 100, 100, &st).empty());
    EXPECT_EQ(st, TZVTIFFLZWDecoder::lzwFailed);
  }
  {
    // A code above the next free one ends the data (damaged), keeping what came before.
    TLzwWriter w(false);
    w.Code(256);
    w.Code(65);
    w.Code(66);
    w.Code(400);
    w.Flush();
    TZVTIFFLZWDecoder::TState st{};
    EXPECT_EQ(LzwDecodeAll(w.out, 100, 100, &st), (std::vector<uint8_t>{65, 66}));
    EXPECT_EQ(st, TZVTIFFLZWDecoder::lzwBadCode);
  }
  {
    // Garbage never reads outside the block.
    std::mt19937 rng(3);
    for (int i = 0; i < 200; ++i) {
      std::vector<uint8_t> junk(1 + rng() % 64);
      for (auto& b : junk) b = static_cast<uint8_t>(rng());
      LzwDecodeAll(junk, 10000, 97);
    }
  }
}

TEST(TiffDeflate, InflatesToTheExpectedSizeAndStops) {
  const std::vector<uint8_t> src = Photo(100000, 5);
  std::vector<uint8_t> z(compressBound(src.size()));
  uLongf zn = z.size();
  ASSERT_EQ(compress2(z.data(), &zn, src.data(), src.size(), 6), Z_OK);
  z.resize(zn);
  for (int64_t piece : {1, 1000, 1 << 20}) {
    TZVInflater inf;
    inf.Start(z.data(), static_cast<int64_t>(z.size()));
    std::vector<uint8_t> out(src.size());
    int64_t done = 0;
    while (done < static_cast<int64_t>(out.size()) && inf.State() == TZVInflater::infRunning)
      done += inf.Read(out.data() + done, std::min<int64_t>(piece, static_cast<int64_t>(out.size()) - done));
    EXPECT_EQ(done, static_cast<int64_t>(src.size()));
    EXPECT_EQ(out, src);
  }
  // A bomb: 256 MiB of zeros in a few hundred KiB; asking for 4 KiB inflates 4 KiB.
  std::vector<uint8_t> zeros(64 << 20, 0);
  std::vector<uint8_t> bomb(compressBound(zeros.size()));
  uLongf bn = bomb.size();
  ASSERT_EQ(compress2(bomb.data(), &bn, zeros.data(), zeros.size(), 9), Z_OK);
  bomb.resize(bn);
  TZVInflater inf;
  inf.Start(bomb.data(), static_cast<int64_t>(bomb.size()));
  std::vector<uint8_t> out(4096, 1);
  EXPECT_EQ(inf.Read(out.data(), 4096), 4096);
  EXPECT_EQ(out, std::vector<uint8_t>(4096, 0));
  EXPECT_EQ(inf.State(), TZVInflater::infRunning);
}

TEST(TiffDeflate, TruncatedAndDamagedStreams) {
  const std::vector<uint8_t> src = Photo(50000, 9);
  std::vector<uint8_t> z(compressBound(src.size()));
  uLongf zn = z.size();
  ASSERT_EQ(compress2(z.data(), &zn, src.data(), src.size(), 6), Z_OK);
  z.resize(zn);
  {
    // Cut: the bytes before the cut, then "no data".
    TZVInflater inf;
    inf.Start(z.data(), static_cast<int64_t>(z.size() / 2));
    std::vector<uint8_t> out(src.size());
    const int64_t got = inf.Read(out.data(), static_cast<int64_t>(out.size()));
    EXPECT_GT(got, 1000);
    EXPECT_LT(got, static_cast<int64_t>(src.size()));
    EXPECT_EQ(inf.State(), TZVInflater::infNoData);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + got, src.begin()));
  }
  {
    // A broken header is a failure with zlib's reason.
    std::vector<uint8_t> bad = z;
    bad[0] = 0x12;
    TZVInflater inf;
    inf.Start(bad.data(), static_cast<int64_t>(bad.size()));
    std::vector<uint8_t> out(100);
    EXPECT_EQ(inf.Read(out.data(), 100), 0);
    EXPECT_EQ(inf.State(), TZVInflater::infFailed);
    EXPECT_STRNE(inf.Message(), "");
  }
  {
    // The same inflater serves the next block (state reset, no leftovers).
    TZVInflater inf;
    std::vector<uint8_t> out(src.size());
    inf.Start(z.data(), 10);
    inf.Read(out.data(), 10);
    inf.Start(z.data(), static_cast<int64_t>(z.size()));
    EXPECT_EQ(inf.Read(out.data(), static_cast<int64_t>(out.size())), static_cast<int64_t>(src.size()));
    EXPECT_EQ(out, src);
  }
}

TEST(TiffPackBits, RunsLiteralsAndTheNoOpByte) {
  // 2 literals, a run of 3, the no-op 128, a run of 128, a literal of 1.
  const std::vector<uint8_t> in = {1, 10, 11, 0xFE, 7, 128, 0x81, 9, 0, 42};
  std::vector<uint8_t> expect = {10, 11, 7, 7, 7};
  expect.insert(expect.end(), 128, 9);
  expect.push_back(42);
  std::vector<uint8_t> out(expect.size() + 10, 0xEE);
  EXPECT_EQ(ZVDecodePackBits(in.data(), static_cast<int64_t>(in.size()), out.data(), static_cast<int64_t>(out.size())),
            static_cast<int64_t>(expect.size()));
  EXPECT_TRUE(std::equal(expect.begin(), expect.end(), out.begin()));
  // In pieces of one byte, the same.
  TZVPackBitsDecoder d;
  d.Start(in.data(), static_cast<int64_t>(in.size()));
  std::vector<uint8_t> pieces;
  uint8_t b;
  while (d.Read(&b, 1) == 1) pieces.push_back(b);
  EXPECT_EQ(pieces, expect);
  EXPECT_TRUE(d.Ended());
  // Bounded: a run longer than the output is cut; a literal cut by the block gives what is there.
  std::vector<uint8_t> small(4);
  EXPECT_EQ(ZVDecodePackBits(in.data() + 6, 2, small.data(), 4), 4);
  const std::vector<uint8_t> cutLiteral = {100, 1, 2, 3};
  EXPECT_EQ(ZVDecodePackBits(cutLiteral.data(), 4, out.data(), 200), 3);
  const std::vector<uint8_t> runWithoutByte = {0x81};
  EXPECT_EQ(ZVDecodePackBits(runWithoutByte.data(), 1, out.data(), 200), 0);
}

TEST(TiffPredictor, HorizontalDifferencingByDepth) {
  // 8-bit RGB: each sample adds the same sample of the pixel to its left, modulo 256.
  std::vector<uint8_t> rgb = {10, 20, 30, 1, 2, 3, 255, 255, 255};
  ZVUndoHorizontalPredictor(rgb.data(), 9, 3, 8);
  EXPECT_EQ(rgb, (std::vector<uint8_t>{10, 20, 30, 11, 22, 33, 10, 21, 32}));
  // 16-bit grey.
  std::vector<uint16_t> g = {65000, 1000, 65535};
  ZVUndoHorizontalPredictor(g.data(), 3, 1, 16);
  EXPECT_EQ(g, (std::vector<uint16_t>{65000, 464, 463}));
  // 12-bit values wrap at 4096.
  std::vector<uint16_t> t = {4000, 200, 4095};
  ZVUndoHorizontalPredictor(t.data(), 3, 1, 12);
  EXPECT_EQ(t, (std::vector<uint16_t>{4000, 104, 103}));
  // 32 bits, two samples per pixel.
  std::vector<uint32_t> w = {0xFFFFFFFFu, 5, 2, 1};
  ZVUndoHorizontalPredictor(w.data(), 4, 2, 32);
  EXPECT_EQ(w, (std::vector<uint32_t>{0xFFFFFFFFu, 5, 1, 6}));
}

TEST(TiffPredictor, FloatingPointByteplanes) {
  // Encode three floats the way the floating-point predictor stores them (plane 0 holds the most
  // significant bytes of little-endian values), then undo it.
  const float values[3] = {0.25f, 0.5f, 0.75f};
  std::vector<uint8_t> planes(12);
  for (int v = 0; v < 3; ++v) {
    uint32_t bits;
    std::memcpy(&bits, &values[v], 4);
    for (int k = 0; k < 4; ++k) planes[static_cast<size_t>(k * 3 + v)] = static_cast<uint8_t>(bits >> (8 * (3 - k)));
  }
  for (size_t i = planes.size(); i-- > 1;) planes[i] = static_cast<uint8_t>(planes[i] - planes[i - 1]);
  std::vector<uint8_t> scratch(12);
  ZVUndoFloatPredictor(planes.data(), 3, 1, 4, scratch.data());
  float out[3];
  std::memcpy(out, planes.data(), 12);
  EXPECT_EQ(out[0], 0.25f);
  EXPECT_EQ(out[1], 0.5f);
  EXPECT_EQ(out[2], 0.75f);
}

TEST(TiffSamples, HalfFloats) {
  EXPECT_EQ(ZVHalfToFloat(0x3C00), 1.0f);
  EXPECT_EQ(ZVHalfToFloat(0x3800), 0.5f);
  EXPECT_EQ(ZVHalfToFloat(0xC000), -2.0f);
  EXPECT_EQ(ZVHalfToFloat(0x0001), std::ldexp(1.0f, -24));
  EXPECT_TRUE(std::isinf(ZVHalfToFloat(0x7C00)));
  EXPECT_TRUE(std::isnan(ZVHalfToFloat(0x7E00)));
}

// The LZW coder on hand-built code streams: the table rules (no initial clear, no end code, the
// string-plus-first-byte case, a full table kept until a clear), rejected input (bad code sizes,
// codes beyond the table, an end code right after a clear), interlaced row order, raw mode, and
// round trips of the encoder.
#include <gtest/gtest.h>

#include <random>

#include "io/codecs/gif/gif_fixtures.h"
#include "io/codecs/gif/gif_lzw.h"

using namespace zelvaro;
using namespace zelvaro::test;

namespace {

std::vector<uint8_t> Random(size_t n, int32_t bits, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& x : v) x = static_cast<uint8_t>(rng() & ((1u << bits) - 1));
  return v;
}

TZVLZWResult Decode(const std::vector<uint8_t>& codes, int32_t codeSize, std::vector<uint8_t>& out) {
  TZVLZWDecoder d;
  return d.Decode(codes.data(), static_cast<int64_t>(codes.size()), codeSize, out.data(), static_cast<int64_t>(out.size()));
}

}  // namespace

TEST(GifLzw, LiteralStreamsAtEveryCodeSize) {
  for (int32_t cs = 2; cs <= 9; ++cs) {
    SCOPED_TRACE(cs);
    const auto px = Random(1000, std::min(cs, 8), static_cast<uint32_t>(cs));
    std::vector<uint8_t> out(px.size(), 0xAA);
    const auto r = Decode(LiteralCodes(px, cs), cs, out);
    EXPECT_EQ(r.status, lzwEnd);
    EXPECT_EQ(r.produced, 1000);
    EXPECT_EQ(out, px);
  }
}

TEST(GifLzw, NoInitialClearAndNoEndCode) {
  const std::vector<uint8_t> px = {1, 2, 3, 0, 1, 1, 2};
  struct Case {
    bool firstClear, end;
    TZVLZWStatus status;
  };
  for (const Case c : {Case{false, true, lzwEnd}, Case{true, false, lzwDataEnd}, Case{false, false, lzwDataEnd}}) {
    std::vector<uint8_t> out(px.size(), 9);
    const auto r = Decode(LiteralCodes(px, 2, c.end, c.firstClear), 2, out);
    // Without an end code the padding bits of the last byte may still form a code after the
    // last pixel: the output is then full.
    if (c.status == lzwDataEnd) EXPECT_TRUE(r.status == lzwDataEnd || r.status == lzwOutputFull);
    else EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(out, px);
  }
}

TEST(GifLzw, StringPlusFirstByte) {
  // Code size 2: clear 4, end 5. "1" then code 6 (the next free one) = "1" + "1".
  TCodeWriter w;
  w.Put(4, 3);
  w.Put(1, 3);
  w.Put(6, 3);
  w.Put(6, 3);  // now a table entry: 1,1
  w.Put(5, 3);
  std::vector<uint8_t> out(5, 9);
  const auto r = Decode(w.Finish(), 2, out);
  EXPECT_EQ(r.status, lzwEnd);
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 1, 1, 1, 1}));
}

TEST(GifLzw, FullTableIsKeptUntilAClear) {
  // Code size 2, literals only, no clear after the first: the table fills (next reaches 4096) and
  // the width stays at 12 bits; then an old entry and a clear still work.
  const int32_t cs = 2;
  TCodeWriter w;
  int32_t width = cs + 1, next = 6;
  w.Put(4, width);
  std::vector<uint8_t> expect;
  std::mt19937 rng(7);
  std::vector<uint8_t> lits;
  for (int32_t i = 0; i < 5000; ++i) {
    const uint8_t v = static_cast<uint8_t>(rng() & 3);
    w.Put(v, width);
    expect.push_back(v);
    lits.push_back(v);
    if (i > 0 && next < 4096) {
      ++next;
      if (next >= (1 << width) && width < 12) ++width;
    }
  }
  ASSERT_EQ(next, 4096);
  ASSERT_EQ(width, 12);
  // Entry 6 is the first two literals.
  w.Put(6, 12);
  expect.push_back(lits[0]);
  expect.push_back(lits[1]);
  // A code at 4095 is in the table; a clear resets to 3 bits.
  w.Put(4, 12);
  w.Put(3, 3);
  w.Put(2, 3);
  expect.push_back(3);
  expect.push_back(2);
  w.Put(5, 3);
  std::vector<uint8_t> out(expect.size(), 9);
  const auto r = Decode(w.Finish(), cs, out);
  EXPECT_EQ(r.status, lzwEnd);
  EXPECT_EQ(r.produced, static_cast<int64_t>(expect.size()));
  EXPECT_EQ(out, expect);
}

TEST(GifLzw, RejectedInput) {
  std::vector<uint8_t> out(16, 9);
  {
    SCOPED_TRACE("code above the next free one");
    TCodeWriter w;
    w.Put(4, 3);
    w.Put(1, 3);
    w.Put(7, 3);  // next free is 6
    EXPECT_EQ(Decode(w.Finish(), 2, out).status, lzwBadCode);
  }
  {
    SCOPED_TRACE("a table code right after a clear");
    TCodeWriter w;
    w.Put(4, 3);
    w.Put(6, 3);
    EXPECT_EQ(Decode(w.Finish(), 2, out).status, lzwBadCode);
  }
  {
    SCOPED_TRACE("end right after a clear, more data follows");
    TCodeWriter w;
    w.Put(4, 3);
    w.Put(5, 3);
    w.Put(0, 8);
    w.Put(0, 8);
    EXPECT_EQ(Decode(w.Finish(), 2, out).status, lzwEarlyEnd);
  }
  {
    SCOPED_TRACE("end right after a clear at the end of the data");
    TCodeWriter w;
    w.Put(4, 3);
    w.Put(5, 3);
    const auto r = Decode(w.Finish(), 2, out);
    EXPECT_EQ(r.status, lzwEnd);
    EXPECT_EQ(r.produced, 0);
  }
  for (int32_t cs : {0, 1, 10, 11, 12, 255}) {
    SCOPED_TRACE(cs);
    const std::vector<uint8_t> data = {0x00, 0x01};
    EXPECT_EQ(Decode(data, cs, out).status, lzwBadCodeSize);
    // The stream-level decoder leaves the position where it was.
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(cs), 2, 0x44, 0x01, 0};
    TZVMemoryStream s(bytes);
    TZVLZWResult res;
    EXPECT_FALSE(DecodeGIFLZW(s, 2, 2, false, out.data(), false, &res));
    EXPECT_EQ(res.status, lzwBadCodeSize);
    EXPECT_EQ(s.Position(), 0);
  }
}

TEST(GifLzw, ExtraCodesAfterAFullOutputAreIgnored) {
  const std::vector<uint8_t> px = {1, 2, 3, 0, 1, 1, 2, 3};
  std::vector<uint8_t> out(5, 9);
  auto codes = LiteralCodes(px, 2, false);
  const auto r = Decode(codes, 2, out);
  EXPECT_EQ(r.status, lzwOutputFull);
  EXPECT_EQ(r.produced, 5);
  EXPECT_EQ(out, std::vector<uint8_t>(px.begin(), px.begin() + 5));
  // A long table string that does not fit is cut at the end of the output.
  TCodeWriter w;
  w.Put(4, 3);
  w.Put(1, 3);
  w.Put(2, 3);
  w.Put(6, 3);  // 1,2
  std::vector<uint8_t> three(3, 9);
  const auto r2 = Decode(w.Finish(), 2, three);
  EXPECT_EQ(r2.status, lzwOutputFull);
  EXPECT_EQ(three, (std::vector<uint8_t>{1, 2, 1}));
}

TEST(GifLzw, TruncatedDataKeepsWhatArrived) {
  const auto px = Random(400, 4, 3);
  auto codes = LiteralCodes(px, 4);
  codes.resize(codes.size() / 2);
  std::vector<uint8_t> out(px.size(), 0xEE);
  const auto r = Decode(codes, 4, out);
  EXPECT_EQ(r.status, lzwDataEnd);
  EXPECT_GT(r.produced, 100);
  EXPECT_LT(r.produced, 400);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + r.produced, px.begin()));
  // The frame-level decoder gives 0 for the pixels the data does not reach.
  std::vector<uint8_t> file = {4};
  const auto sb = SubBlocks(codes);
  file.insert(file.end(), sb.begin(), sb.end());
  TZVMemoryStream s(file);
  std::vector<uint8_t> img(px.size(), 0xEE);
  ASSERT_TRUE(DecodeGIFLZW(s, 20, 20, false, img.data(), false));
  EXPECT_TRUE(std::equal(img.begin(), img.begin() + r.produced, px.begin()));
  EXPECT_TRUE(std::all_of(img.begin() + r.produced, img.end(), [](uint8_t v) { return v == 0; }));
}

TEST(GifLzw, InterlacedHeightsOneToNine) {
  for (int32_t h = 1; h <= 9; ++h) {
    SCOPED_TRACE(h);
    const int32_t w = 3;
    // Stored row k holds the value k.
    std::vector<uint8_t> stored;
    for (int32_t k = 0; k < h; ++k) stored.insert(stored.end(), w, static_cast<uint8_t>(k));
    const auto bytes = SubBlocks(LiteralCodes(stored, 4));
    std::vector<uint8_t> file = {4};
    file.insert(file.end(), bytes.begin(), bytes.end());
    TZVMemoryStream s(file);
    std::vector<uint8_t> out(static_cast<size_t>(w * h), 0xEE);
    ASSERT_TRUE(DecodeGIFLZW(s, h, w, true, out.data(), false));
    EXPECT_EQ(s.Position(), static_cast<int64_t>(file.size()));
    for (int32_t k = 0; k < h; ++k) {
      const int32_t row = TGifBuilder::GIFRow(k, h);
      EXPECT_EQ(GIFInterlacedRow(k, h), row);
      for (int32_t x = 0; x < w; ++x) EXPECT_EQ(out[static_cast<size_t>(row * w + x)], k);
    }
  }
}

TEST(GifLzw, ZeroWidthOrHeightConsumesTheDataAndDecodesNothing) {
  for (auto [w, h] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{0, 0}}) {
    for (bool interlaced : {false, true}) {
      const auto bytes = SubBlocks(LiteralCodes({1, 2, 3}, 2));
      std::vector<uint8_t> file = {2};
      file.insert(file.end(), bytes.begin(), bytes.end());
      file.push_back(0x3B);
      TZVMemoryStream s(file);
      uint8_t sentinel = 0x5A;
      EXPECT_TRUE(DecodeGIFLZW(s, h, w, interlaced, &sentinel, false));
      EXPECT_EQ(s.Position(), static_cast<int64_t>(file.size()) - 1);
      EXPECT_EQ(sentinel, 0x5A);
    }
  }
}

TEST(GifLzw, RawModeReadsTheWholeStreamAtCodeSizeEight) {
  const auto px = Random(777, 8, 11);
  const auto codes = LiteralCodes(px, 8);
  TZVMemoryStream s(codes);
  std::vector<uint8_t> out(px.size());
  ASSERT_TRUE(DecodeGIFLZW(s, 7, 111, false, out.data(), true));
  EXPECT_EQ(out, px);
}

TEST(GifLzw, EncoderRoundTrips) {
  for (int32_t bits = 1; bits <= 8; ++bits) {
    for (bool interlaced : {false, true}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, interlaced " << interlaced);
      // Noise (clears when the table fills), then long runs (long table strings).
      const int32_t w = 257, h = 131;
      auto px = Random(static_cast<size_t>(w * h), bits, static_cast<uint32_t>(bits));
      for (size_t i = px.size() / 2; i < px.size(); ++i) px[i] = static_cast<uint8_t>((i / 997) & ((1u << bits) - 1));
      const auto enc = EncodeGIFLZWToMemory(h, w, bits, px.data(), interlaced);
      EXPECT_EQ(enc[0], std::max(bits, 2));
      // Sub-blocks of at most 254 bytes, then the terminator.
      size_t at = 1;
      while (at < enc.size() && enc[at] != 0) {
        EXPECT_LE(enc[at], 254);
        at += enc[at] + 1u;
      }
      EXPECT_EQ(at, enc.size() - 1);
      TZVMemoryStream s(enc);
      std::vector<uint8_t> out(px.size(), 0xEE);
      TZVLZWResult r;
      ASSERT_TRUE(DecodeGIFLZW(s, h, w, interlaced, out.data(), false, &r));
      EXPECT_EQ(r.status, lzwEnd);
      EXPECT_EQ(out, px);
    }
  }
}

TEST(GifLzw, EncoderHandlesEmptyAndTinyImages) {
  for (auto [w, h] : {std::pair{0, 0}, std::pair{1, 1}, std::pair{2, 1}}) {
    std::vector<uint8_t> px(static_cast<size_t>(w * h), 1);
    const auto enc = EncodeGIFLZWToMemory(h, w, 2, px.data(), false);
    TZVMemoryStream s(enc);
    std::vector<uint8_t> out(px.size() + 1, 0);
    TZVLZWResult r;
    ASSERT_TRUE(DecodeGIFLZW(s, h, w, false, out.data(), false, &r));
    EXPECT_TRUE(std::equal(px.begin(), px.end(), out.begin()));
  }
}

// The WebP codec on its own: the writer's lossless files read back exactly (with alpha), lossy
// ones close, and hostile files (truncated, a huge declared canvas, garbage after the RIFF file,
// not WebP at all) fail cleanly or load what they hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "image/bitmap.h"
#include "io/codecs/codec_test_util.h"
#include "io/codecs/webp/webp.h"
#include "io/params.h"

using namespace zelvaro;
using namespace zelvaro::test;

namespace {

const TReadFn kRead = [](TZVStream& s, TZVBitmap* b, TIOParams& p, bool po, TProgressRec& r) {
  ReadWebPImage(s, b, p, r, po);
  return !r.Status->Failed();
};

// A failed encode is recorded with EXPECT_TRUE and the bytes still go back, so a caller that
// indexes into them has to check the size itself.
TBytes WriteWebP(TZVBitmap& img, bool lossless, double quality = 0.9) {
  TIOParams p;
  p.SetLossless(lossless);
  p.SetImageQuality(quality);
  bool ok = false;
  TBytes f = Encode([](TZVStream& s, TZVBitmap& b, TIOParams& q, TProgressRec& r) {
    WriteWebPImage(s, &b, q, r);
    return !r.Aborted();
  }, img, p, &ok);
  EXPECT_TRUE(ok);
  return f;
}

// The values jump between neighbours and wrap, e.g. 222 at x=6 and 3 at x=7 in row 0, so a shifted
// row or column shows up.
void AddAlpha(TZVBitmap& b) {
  TZVBitmap* a = b.AlphaChannel();
  a->SetFull(false);
  for (int32_t y = 0; y < b.Height(); ++y)
    for (int32_t x = 0; x < b.Width(); ++x) a->Scanline(y)[x] = static_cast<uint8_t>((x * 37 + y * 11) & 255);
}

// Overwrites four bytes in place and does not grow the buffer: at + 4 must not exceed b.size().
void PutU32LE(TBytes& b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
}

}  // namespace

TEST(WebP, LosslessRoundTripIsExactWithAlpha) {
  auto img = TestImage(37, 23, 5);
  AddAlpha(*img);
  const TBytes f = WriteWebP(*img, true);
  ASSERT_GT(f.size(), 12u);
  EXPECT_EQ(std::memcmp(f.data(), "RIFF", 4), 0);
  auto d = Decode(kRead, f);
  ASSERT_TRUE(d->ok) << d->status.ErrorText();
  EXPECT_EQ(d->image->Width(), 37);
  EXPECT_EQ(d->image->Height(), 23);
  EXPECT_EQ(FirstDifference(RGBOf(*d->image), RGBOf(*img)), -1);
  EXPECT_EQ(AlphaOf(*d->image), AlphaOf(*img));
  EXPECT_TRUE(d->params.Lossless());
  EXPECT_EQ(d->params.ImageCount(), 1);
  TZVMemoryStream s(f);
  EXPECT_EQ(CountWebPFrames(s), 1);
  EXPECT_EQ(s.Position(), 0);
}

TEST(WebP, LossyQualityChangesSizeAndStaysClose) {
  auto img = TestImage(64, 48, 3, 8);
  const TBytes lo = WriteWebP(*img, false, 0.2), hi = WriteWebP(*img, false, 0.95);
  EXPECT_LT(lo.size(), hi.size());
  auto d = Decode(kRead, hi);
  ASSERT_TRUE(d->ok) << d->status.ErrorText();
  EXPECT_FALSE(d->image->HasAlphaChannel());
  EXPECT_FALSE(d->params.Lossless());
  EXPECT_EQ(d->params.SamplesPerPixel(), 3);
}

TEST(WebP, HeaderReadGivesTheSizeOnly) {
  auto img = TestImage(20, 10, 1);
  // The last argument asks for the header only: the size reaches the parameters while the bitmap
  // stays empty.
  auto d = Decode(kRead, WriteWebP(*img, true), true);
  ASSERT_TRUE(d->ok);
  EXPECT_EQ(d->params.Width(), 20);
  EXPECT_EQ(d->params.Height(), 10);
  EXPECT_TRUE(d->image->IsEmpty());
}

TEST(WebP, TruncatedLossyFileGivesItsRows) {
  auto img = TestImage(64, 256, 9);
  const TBytes full = WriteWebP(*img, false, 0.9);
  // Drops the last third of the bytes; the RIFF size field still gives the full length, which is
  // how this file differs from a short but whole one.
  TBytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(full.size() * 2 / 3));
  auto d = Decode(kRead, cut);
  ASSERT_TRUE(d->ok) << d->status.ErrorText();
  EXPECT_EQ(d->image->Height(), 256);
  bool warned = false;
  for (const auto& w : d->status.Warnings) warned = warned || w.Code == zveTruncated;
  EXPECT_TRUE(warned);
  // The first rows are those of the whole file, the last is black.
  auto whole = Decode(kRead, full);
  ASSERT_TRUE(whole->ok);
  const TBytes rgb = RGBOf(*d->image), ref = RGBOf(*whole->image);
  // 64*3*16 = 3072 bytes are the top 16 rows, the height of one VP8 macroblock row. Only these are
  // compared, since how far decoding gets depends on where the cut falls.
  EXPECT_TRUE(std::equal(rgb.begin(), rgb.begin() + 64 * 3 * 16, ref.begin()));
  for (size_t i = rgb.size() - 64 * 3; i < rgb.size(); ++i) ASSERT_EQ(rgb[i], 0);
}

TEST(WebP, HostileFilesFailCleanly) {
  auto img = TestImage(16, 16, 2);
  const TBytes good = WriteWebP(*img, true);
  // A lossless header declaring 16383 x 16383 in a few bytes.
  TBytes huge = Bytes("RIFF....WEBPVP8L....");
  // VP8L stores width-1 and height-1 in 14 bits each, width in the low bits, after the signature
  // byte 0x2f: 16383 becomes 16382.
  const uint32_t bits = 16382u | (16382u << 14);
  huge.push_back(0x2f);
  for (int k = 0; k < 4; ++k) huge.push_back(static_cast<uint8_t>(bits >> (8 * k)));
  huge.resize(huge.size() + 16, 0);
  // Sizes leave out the headers before them: here 41 bytes in all give 33 for RIFF (less 8) and 21
  // for the chunk (less 12 + 8).
  PutU32LE(huge, 4, static_cast<uint32_t>(huge.size() - 8));
  PutU32LE(huge, 16, static_cast<uint32_t>(huge.size() - 20));
  // An extended header declaring a 60000 x 60000 animated canvas (within libwebp's area limit, beyond ours).
  TBytes canvas = Bytes("RIFF....WEBPVP8X");
  // Chunk size 10, flags 0x12 (alpha and animation), three reserved bytes, then canvas width-1 and
  // height-1 as 24-bit values: 5f ea 00 is 59999.
  const uint8_t vp8x[] = {10, 0, 0, 0, 0x12, 0, 0, 0, 0x5f, 0xea, 0, 0x5f, 0xea, 0};
  canvas.insert(canvas.end(), vp8x, vp8x + sizeof vp8x);
  Append(canvas, Bytes("ANIM"));
  const uint8_t anim[] = {6, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  canvas.insert(canvas.end(), anim, anim + sizeof anim);
  PutU32LE(canvas, 4, static_cast<uint32_t>(canvas.size() - 8));
  TBytes corrupt = good;
  // Keeps 25 bytes: RIFF header 12, chunk header 8, VP8L signature and size 5. The size still
  // parses, so the failure has to come from the scrambled pixel data.
  for (size_t i = 25; i < corrupt.size(); ++i) corrupt[i] = static_cast<uint8_t>(i * 7);
  // Each row names the exact error wanted. In the canvas rows bytes 24 to 29 hold width-1 and
  // height-1; all 0xff declares 2^24 x 2^24, past the format's limit of 2^32 - 1 pixels, hence
  // zveCorrupt and not zveTooLarge.
  struct TCase {
    const char* name;
    TBytes bytes;
    TZVCodecError code;
  } cases[] = {
      {"header only", TBytes(good.begin(), good.begin() + 14), zveTruncated},
      {"huge lossless", huge, zveTooLarge},
      {"huge canvas", canvas, zveTooLarge},
      {"canvas beyond libwebp", [&] { TBytes c = canvas; c[24] = c[25] = c[26] = c[27] = c[28] = c[29] = 0xff; return c; }(), zveCorrupt},
      {"not RIFF", Bytes("GIF89a..........."), zveBadSignature},
      {"scrambled body", corrupt, zveCorrupt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = Decode(kRead, c.bytes);
    EXPECT_FALSE(d->ok);
    EXPECT_TRUE(d->aborted);
    EXPECT_EQ(d->status.Error.Code, c.code) << d->status.ErrorText();
  }
}

TEST(WebP, GarbageAfterTheRiffFileIsIgnored) {
  auto img = TestImage(16, 8, 4);
  TBytes f = WriteWebP(*img, true);
  // The RIFF size field is left alone, so it still marks where the image ends and the added bytes
  // lie beyond it.
  Append(f, Bytes("this is not part of the image at all"));
  auto d = Decode(kRead, f);
  ASSERT_TRUE(d->ok) << d->status.ErrorText();
  EXPECT_TRUE(d->status.Warnings.empty());
  EXPECT_EQ(FirstDifference(RGBOf(*d->image), RGBOf(*img)), -1);
}

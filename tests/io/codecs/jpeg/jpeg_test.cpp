// The JPEG codec in memory: reading and writing, the writer's options as the file shows them,
// density rules, markers, ICC chunks, EXIF orientation (blocks built by hand), scaling, colour
// spaces, truncation and hostile files.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sys/resource.h>
#include <filesystem>

#include "core/settings.h"
#include "image/color_profile.h"
#include "image/color_spaces.h"
#include "image/marker_list.h"
#include "io/codecs/jpeg/jpeg_fixtures.h"
#include "io/codecs/jpeg/orientation.h"
#include "support/paths.h"

using namespace zelvaro;
using namespace zelvaro::test;
namespace fs = std::filesystem;

namespace {

// TRGB is filled blue first, so x drives blue, y green and their sum red. In the 64 x 48 round
// trip no channel wraps (63 * 3 = 189, 47 * 5 = 235, 110 * 2 = 220), which keeps the picture
// smooth enough for a tight pixel tolerance. Larger pictures do wrap: at x = 86 the product 258 is
// stored as 2.
TRGB Gradient(int32_t x, int32_t y) {
  return TRGB{static_cast<uint8_t>(x * 3), static_cast<uint8_t>(y * 5), static_cast<uint8_t>((x + y) * 2)};
}

// Four flat quadrants: red top-left, green top-right, blue bottom-left, white bottom-right.
TRGB Quadrant(int32_t x, int32_t y, int32_t w, int32_t h) {
  // Integer halves: with w = 32, columns 0 to 15 are left and 16 to 31 right. For an odd size the
  // middle column or row goes to the right or bottom half.
  const bool right = x >= w / 2, bottom = y >= h / 2;
  if (!right && !bottom) return TRGB{0, 0, 255};
  if (right && !bottom) return TRGB{0, 255, 0};
  if (!right && bottom) return TRGB{255, 0, 0};
  return TRGB{255, 255, 255};
}

// Encodes a Gradient picture and returns the file bytes. A failed write is reported with EXPECT
// because the ASSERT macros need a function returning void, so the caller still gets whatever
// bytes were produced.
std::vector<uint8_t> MakeJpeg(int32_t w, int32_t h, const std::function<void(TIOParams&)>& opts = {}) {
  TZVBitmap b;
  FillRGB(b, w, h, Gradient);
  TIOParams p;
  p.SetJPEG_Quality(95);
  // Runs after the default quality is set, so a test can replace 95 as well as add options of its
  // own.
  if (opts) opts(p);
  bool ok = false;
  auto f = WriteJpeg(b, p, &ok);
  EXPECT_TRUE(ok);
  return f;
}

// Largest difference of a single channel byte over the whole picture. Both bitmaps must have three
// bytes per pixel, and b must be at least as large as a, because the loops take their bounds from
// a alone.
int MaxDiff(TZVBitmap& a, TZVBitmap& b) {
  int m = 0;
  for (int32_t y = 0; y < a.Height(); ++y) {
    const uint8_t* ra = a.Scanline(y);
    // The row of a is copied before b is asked for its row, so the comparison does not depend on
    // the first pointer staying usable.
    std::vector<uint8_t> copy(ra, ra + a.RowLen());
    const uint8_t* rb = b.Scanline(y);
    for (int32_t i = 0; i < a.Width() * 3; ++i) m = std::max(m, std::abs(copy[static_cast<size_t>(i)] - rb[i]));
  }
  return m;
}

// Compares channel by channel, not by total distance: with the default tolerance each of the three
// may be off by 24. That leaves room for coding loss and still tells the pure quadrant colours
// apart, which differ by 255 in at least one channel.
bool Near(TRGB a, TRGB b, int tol = 24) {
  return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}

TEST(JpegCodec, RoundTripKeepsSizeAndPixels) {
  TZVBitmap src;
  FillRGB(src, 64, 48, Gradient);
  TIOParams wp;
  wp.SetJPEG_Quality(100);
  // Full-resolution chroma is needed for the limit of 6 below. Averaging the chroma of
  // neighbouring pixels would add differences of its own that have nothing to do with rounding.
  wp.SetJPEG_CromaSubsampling(ioJPEG_NONE);
  bool ok = false;
  auto file = WriteJpeg(src, wp, &ok);
  ASSERT_TRUE(ok);
  TZVBitmap back;
  TIOParams rp;
  auto r = ReadJpeg(file, back, rp);
  ASSERT_TRUE(r.ok) << r.status.ErrorText();
  EXPECT_EQ(back.PixelFormat(), zv24RGB);
  EXPECT_EQ(back.Width(), 64);
  EXPECT_EQ(back.Height(), 48);
  EXPECT_EQ(rp.Width(), 64);
  EXPECT_EQ(rp.OriginalHeight(), 48);
  EXPECT_EQ(rp.JPEG_ColorSpace(), ioJPEG_YCbCr);
  EXPECT_EQ(rp.SamplesPerPixel(), 3);
  EXPECT_FALSE(rp.JPEG_Progressive());
  EXPECT_LE(MaxDiff(src, back), 6);  // q100 4:4:4: rounding only
  EXPECT_EQ(rp.JPEG_WarningTot(), 0);
}

TEST(JpegCodec, ParamsOnlyLeavesTheImageAlone) {
  auto file = MakeJpeg(33, 17);
  TZVBitmap b;
  TIOParams p;
  TZVJpegReadOptions o;
  o.ParamsOnly = true;
  auto r = ReadJpeg(file, b, p, o);
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(p.Width(), 33);
  EXPECT_EQ(p.Height(), 17);
  EXPECT_EQ(p.JPEG_Scale_Used(), 1);
}

TEST(JpegCodec, GarbageBeforeTheStartMarker) {
  auto file = MakeJpeg(16, 16);
  // Twenty stray bytes before the start marker must be skipped and two hundred must be refused as
  // a bad signature. The filler 0x55 can't be taken for the 0xFF that starts a marker.
  for (size_t junk : {size_t{20}, size_t{200}}) {
    std::vector<uint8_t> f(junk, 0x55);
    f.insert(f.end(), file.begin(), file.end());
    TZVBitmap b;
    TIOParams p;
    auto r = ReadJpeg(f, b, p);
    if (junk == 20) {
      EXPECT_TRUE(r.ok);
      EXPECT_EQ(b.Width(), 16);
    } else {
      EXPECT_FALSE(r.ok);
      EXPECT_TRUE(r.aborted);
      EXPECT_EQ(r.status.Error.Code, zveBadSignature);
    }
  }
}

// The frame header payload is one byte of precision, two of height, two of width, the component
// count, then three bytes per component: id, sampling factors, quantisation table. The factors
// therefore sit at 7, 10 and 13, and three components need 6 + 9 = 15 bytes. The high nibble is
// horizontal and the low one vertical, so 0x21 is twice as many luma samples across and the same
// number down.
TEST(JpegWriter, ChromaSubsamplingInTheFrameHeader) {
  struct {
    TIOJPEGCromaSubsampling s;
    uint8_t luma;
  } cases[] = {{ioJPEG_MEDIUM, 0x21}, {ioJPEG_HIGH, 0x22}, {ioJPEG_NONE, 0x11}};
  for (const auto& c : cases) {
    auto f = MakeJpeg(40, 40, [&](TIOParams& p) { p.SetJPEG_CromaSubsampling(c.s); });
    auto segs = Segments(f);
    const TSegment* sof = FrameHeader(segs);
    ASSERT_TRUE(sof);
    EXPECT_EQ(sof->marker, 0xC0);
    ASSERT_GE(sof->data.size(), 15u);
    EXPECT_EQ(sof->data[5], 3);  // components
    EXPECT_EQ(sof->data[7], c.luma);
    EXPECT_EQ(sof->data[10], 0x11);
    EXPECT_EQ(sof->data[13], 0x11);
  }
}

TEST(JpegWriter, ProgressiveAndOptimisedFiles) {
  auto f = MakeJpeg(40, 40, [](TIOParams& p) { p.SetJPEG_Progressive(true); });
  auto segs = Segments(f);
  ASSERT_TRUE(FrameHeader(segs));
  // 0xC2 marks a progressive frame, where the baseline files of the subsampling test have 0xC0.
  EXPECT_EQ(FrameHeader(segs)->marker, 0xC2);
  TZVBitmap b;
  TIOParams p;
  ASSERT_TRUE(ReadJpeg(f, b, p).ok);
  EXPECT_TRUE(p.JPEG_Progressive());
  auto plain = MakeJpeg(40, 40);
  auto optimised = MakeJpeg(40, 40, [](TIOParams& q) { q.SetJPEG_OptimalHuffman(true); });
  // Optimised tables are built from the symbols this picture really uses. The coefficients are the
  // same in both files, so the size difference comes from the entropy coding.
  EXPECT_LT(optimised.size(), plain.size());
}

// Feeds values below and above the usual scales to both options at once. What is checked is that
// the write succeeds, inside MakeJpeg, and that the result can be read; the value finally used is
// not looked at.
TEST(JpegWriter, QualityAndSmoothingAreClamped) {
  for (int32_t q : {-5, 0, 101, 1000}) {
    auto f = MakeJpeg(16, 16, [&](TIOParams& p) {
      p.SetJPEG_Quality(q);
      p.SetJPEG_Smooth(q);
    });
    TZVBitmap b;
    TIOParams p;
    EXPECT_TRUE(ReadJpeg(f, b, p).ok) << q;
  }
}

TEST(JpegDensity, WrittenAndReadBack) {
  auto f = MakeJpeg(16, 16, [](TIOParams& p) {
    p.SetDpiX(150);
    p.SetDpiY(72);
  });
  const auto segs = Segments(f);
  // In the JFIF payload five bytes of identifier and two of version come first, which puts the
  // unit at 7 and the two densities at 8 and 10, high byte first.
  const TSegment* app0 = FindSegment(segs, 0xE0);
  ASSERT_TRUE(app0);
  EXPECT_EQ(app0->data[7], 1);  // dots per inch
  EXPECT_EQ((app0->data[8] << 8) | app0->data[9], 150);
  EXPECT_EQ((app0->data[10] << 8) | app0->data[11], 72);
  TZVBitmap b;
  TIOParams p;
  ASSERT_TRUE(ReadJpeg(f, b, p).ok);
  EXPECT_EQ(p.DpiX(), 150);
  EXPECT_EQ(p.DpiY(), 72);
  // Above what the field holds: clamped.
  auto big = MakeJpeg(16, 16, [](TIOParams& q) { q.SetDpi(100000); });
  const auto bigSegs = Segments(big);
  const TSegment* a = FindSegment(bigSegs, 0xE0);
  ASSERT_TRUE(a);
  // Cutting 100000 down to 16 bits would have stored 100000 - 65536 = 34464, so this value tells
  // clamping from wrapping.
  EXPECT_EQ((a->data[8] << 8) | a->data[9], 65535);
}

// JFIF density patched in place: unit, x, y.
std::vector<uint8_t> WithDensity(std::vector<uint8_t> f, uint8_t unit, uint16_t x, uint16_t y) {
  auto segs = Segments(f);
  // The patch below uses fixed offsets, which are right only while the JFIF segment comes directly
  // after the two bytes of SOI.
  EXPECT_EQ(f[2], 0xFF);
  EXPECT_EQ(f[3], 0xE0);
  // Four bytes for SOI and the APP0 marker, two for the segment length, then the payload offset:
  // the unit lands at byte 13 of the file.
  f[4 + 2 + 7] = unit;
  f[4 + 2 + 8] = static_cast<uint8_t>(x >> 8);
  f[4 + 2 + 9] = static_cast<uint8_t>(x);
  f[4 + 2 + 10] = static_cast<uint8_t>(y >> 8);
  f[4 + 2 + 11] = static_cast<uint8_t>(y);
  return f;
}

TEST(JpegDensity, Rules) {
  const auto base = MakeJpeg(16, 16);
  // Dots per centimetre are multiplied by 2.54 and cut, not rounded: 118 gives 299.72 and is read
  // as 299, 40 gives 101.6 and is read as 101. A density of 1 x 1 counts as no information even
  // when its unit says inches, and only then do the EXIF values apply. The tags are 282 and 283
  // for the resolutions and 296 for their unit, 2 for inches and 3 for centimetres.
  struct {
    const char* what;
    uint8_t unit;
    uint16_t x, y;
    std::vector<TExifTag> exif;
    int32_t dpiX, dpiY;
  } cases[] = {
      {"dpi as stored", 1, 200, 100, {}, 200, 100},
      {"dots per cm", 2, 118, 40, {}, 299, 101},
      {"1 x 1 with EXIF inches", 0, 1, 1, {{282, 5, 300}, {283, 5, 300}, {296, 3, 2}}, 300, 300},
      {"1 x 1 with EXIF centimetres", 1, 1, 1, {{282, 5, 118}, {283, 5, 118}, {296, 3, 3}}, 299, 299},
      {"density wins over EXIF", 1, 96, 96, {{282, 5, 300}, {283, 5, 300}}, 96, 96},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The density has to be patched first, because inserting the EXIF segment moves the JFIF
    // segment away from the offsets WithDensity writes to.
    auto f = WithDensity(base, c.unit, c.x, c.y);
    if (!c.exif.empty()) f = InsertSegment(f, 0xE1, ExifBlock(c.exif));
    TZVBitmap b;
    TIOParams p;
    ASSERT_TRUE(ReadJpeg(f, b, p).ok);
    EXPECT_EQ(p.DpiX(), c.dpiX);
    EXPECT_EQ(p.DpiY(), c.dpiY);
  }
  // No density and no EXIF: the default resolution.
  auto f = WithDensity(base, 0, 1, 1);
  TZVBitmap b;
  TIOParams p;
  ASSERT_TRUE(ReadJpeg(f, b, p).ok);
  TIOParams fresh;
  // Compared with newly made parameters rather than a number, so the test still holds if the
  // default resolution is changed.
  EXPECT_EQ(p.DpiX(), fresh.DpiX());
}

TEST(JpegMarkers, WrittenAndReadBack) {
  TZVBitmap b;
  FillRGB(b, 16, 16, Gradient);
  TIOParams p;
  const std::string comment = "a comment";
  p.JPEG_MarkerList().AddMarker(0xFE, comment.data(), static_cast<int64_t>(comment.size()));
  const std::vector<uint8_t> app5(300, 7);
  p.JPEG_MarkerList().AddMarker(0xE5, app5.data(), 300);
  // A complete Adobe segment as a caller might carry it over from another file. It must not reach
  // the output, where it could contradict the colour transform the encoder really used.
  const uint8_t adobe[12] = {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 1};
  p.JPEG_MarkerList().AddMarker(0xEE, adobe, 12);
  bool ok = false;
  auto f = WriteJpeg(b, p, &ok);
  ASSERT_TRUE(ok);
  auto segs = Segments(f);
  ASSERT_TRUE(FindSegment(segs, 0xFE));
  EXPECT_EQ(std::string(FindSegment(segs, 0xFE)->data.begin(), FindSegment(segs, 0xFE)->data.end()), comment);
  EXPECT_FALSE(FindSegment(segs, 0xEE));  // APP14 is the library's business
  int jfif = 0;
  for (const auto& s : segs) jfif += s.marker == 0xE0;
  EXPECT_EQ(jfif, 1);

  TZVBitmap back;
  TIOParams rp;
  ASSERT_TRUE(ReadJpeg(f, back, rp).ok);
  const TZVMarkerList& ml = rp.JPEG_MarkerList();
  ASSERT_EQ(ml.Count(), 2);  // the JFIF header is not kept
  // The comment was added before the APP5 marker but comes back after it, so callers can't rely on
  // the order in which they added markers.
  EXPECT_EQ(ml.MarkerType(0), 0xE5);
  EXPECT_EQ(ml.MarkerLength(0), 300);
  EXPECT_EQ(ml.MarkerType(1), 0xFE);
  // A second write with the list read gives the same markers once each.
  auto again = WriteJpeg(back, rp, &ok);
  ASSERT_TRUE(ok);
  int app5s = 0;
  for (const auto& s : Segments(again)) app5s += s.marker == 0xE5;
  EXPECT_EQ(app5s, 1);
}

// A valid profile of exactly `size` bytes: the built-in sRGB profile padded, its size field set.
std::vector<uint8_t> PaddedProfile(int32_t size) {
  // The requested size must not be below the length of the built-in profile, or resize would cut
  // into its data instead of padding it.
  TZVICC srgb;
  srgb.Assign_sRGBProfile();
  std::vector<uint8_t> p(srgb.Raw(), srgb.Raw() + srgb.RawLength());
  p.resize(static_cast<size_t>(size), 0);
  // The first four bytes of an ICC profile hold its total length, high byte first. Left alone,
  // they would still give the length before padding.
  StoreU32BE(p.data(), static_cast<uint32_t>(size));
  return p;
}

TEST(JpegICC, SeventyThousandBytesInThreeChunks) {
  const std::vector<uint8_t> profile = PaddedProfile(70000);
  TZVBitmap b;
  FillRGB(b, 16, 16, Gradient);
  TIOParams p;
  ASSERT_TRUE(p.InputICCProfile().LoadFromBuffer(profile.data(), 70000));
  bool ok = false;
  auto f = WriteJpeg(b, p, &ok);
  ASSERT_TRUE(ok);
  std::vector<size_t> chunkSizes;
  for (const auto& s : Segments(f)) {
    if (s.marker != 0xE2) continue;
    ASSERT_GE(s.data.size(), 14u);
    // The string is built up to the first zero byte, so this also proves that the terminating zero
    // of the 12-byte signature is there.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.data.data())), "ICC_PROFILE");
    // Sequence numbers start at 1. The sizes collected so far give the number expected next, so a
    // gap, a repeat or a wrong order in the file fails here.
    EXPECT_EQ(s.data[12], chunkSizes.size() + 1);
    EXPECT_EQ(s.data[13], 3);
    // The 14 bytes taken off are the signature with its zero, the sequence number and the chunk
    // count. What is left adds up to the profile: 32000 + 32000 + 6000 = 70000.
    chunkSizes.push_back(s.data.size() - 14);
  }
  EXPECT_EQ(chunkSizes, (std::vector<size_t>{32000, 32000, 6000}));
  TZVBitmap back;
  TIOParams rp;
  ASSERT_TRUE(ReadJpeg(f, back, rp).ok);
  ASSERT_TRUE(rp.InputICCProfile_Assigned());
  ASSERT_EQ(rp.InputICCProfile().RawLength(), 70000);
  EXPECT_EQ(std::vector<uint8_t>(rp.InputICCProfile().Raw(), rp.InputICCProfile().Raw() + 70000), profile);
  EXPECT_EQ(back.ColorProfile().RawLength(), 70000);  // the profile travels with the image
}

// Sequence number and count are one byte each, so 255 chunks of 32000 bytes, 8160000 in all, is
// the most that can be numbered. One chunk more must be refused before anything is added, leaving
// the list empty rather than holding part of a profile.
TEST(JpegICC, ProfilesOfMoreThan255ChunksAreNotWritten) {
  TZVMarkerList list;
  std::vector<uint8_t> huge(static_cast<size_t>(256) * 32000, 1);
  EXPECT_FALSE(WriteJPEGICCProfile(list, huge.data(), static_cast<int64_t>(huge.size())));
  EXPECT_EQ(list.Count(), 0);
  std::vector<uint8_t> ok(static_cast<size_t>(255) * 32000, 1);
  EXPECT_TRUE(WriteJPEGICCProfile(list, ok.data(), static_cast<int64_t>(ok.size())));
  EXPECT_EQ(list.Count(), 255);
}

// A file with hand-made APP2 chunks (sequence, count, payload) after SOI.
std::vector<uint8_t> WithChunks(const std::vector<uint8_t>& base,
                                const std::vector<std::tuple<int, int, std::vector<uint8_t>>>& chunks) {
  std::vector<uint8_t> f = base;
  // Each insertion goes in directly after SOI, in front of the earlier ones. Walking the list
  // backwards therefore leaves the chunks in the file in the order the caller gave them.
  for (auto it = chunks.rbegin(); it != chunks.rend(); ++it) {
    std::vector<uint8_t> d = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
    d.push_back(static_cast<uint8_t>(std::get<0>(*it)));
    d.push_back(static_cast<uint8_t>(std::get<1>(*it)));
    d.insert(d.end(), std::get<2>(*it).begin(), std::get<2>(*it).end());
    f = InsertSegment(f, 0xE2, d);
  }
  return f;
}

TEST(JpegICC, ChunkScanRules) {
  const auto base = MakeJpeg(8, 8);
  const std::vector<uint8_t> a = {1, 2, 3}, b = {4, 5};
  // An empty expectation means no profile at all: one that lacks a chunk is never returned in
  // part. In the duplicate case the first chunk with number 1 wins, giving 1, 2, 3 from a and then
  // 4, 5 from b. In the case with another count, the 2 of the first chunk stands and the chunk
  // claiming 3 is passed over.
  struct {
    const char* what;
    std::vector<std::tuple<int, int, std::vector<uint8_t>>> chunks;
    std::vector<uint8_t> expect;
  } cases[] = {
      {"in order", {{1, 2, a}, {2, 2, b}}, {1, 2, 3, 4, 5}},
      {"out of order", {{2, 2, b}, {1, 2, a}}, {1, 2, 3, 4, 5}},
      {"one missing", {{1, 2, a}}, {}},
      {"sequence 0 ignored", {{0, 2, b}, {1, 2, a}}, {}},
      {"sequence beyond the count ignored", {{3, 2, b}, {1, 2, a}, {2, 2, b}}, {1, 2, 3, 4, 5}},
      {"duplicate ignored", {{1, 2, a}, {1, 2, b}, {2, 2, b}}, {1, 2, 3, 4, 5}},
      {"other count ignored", {{1, 2, a}, {2, 3, a}, {2, 2, b}}, {1, 2, 3, 4, 5}},
      {"count 0", {{1, 0, a}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto f = WithChunks(base, c.chunks);
    TZVMemStream s(f.data(), static_cast<int64_t>(f.size()));
    EXPECT_EQ(ReadJPEGICCProfile(s), c.expect);
  }
  // A segment length below 2 ends the scan (the profile after it is not seen); so does an APP2
  // shorter than an ICC chunk header.
  for (uint8_t len : {uint8_t{0}, uint8_t{1}}) {
    auto f = WithChunks(base, {{1, 1, a}});
    // A start marker and an APP4 segment with an impossible length, since the length field counts
    // its own two bytes. The valid file follows without its SOI, so the complete chunk in it could
    // be found if the scan went on.
    std::vector<uint8_t> broken = {0xFF, 0xD8, 0xFF, 0xE4, 0x00, len};
    broken.insert(broken.end(), f.begin() + 2, f.end());
    TZVMemStream s(broken.data(), static_cast<int64_t>(broken.size()));
    EXPECT_TRUE(ReadJPEGICCProfile(s).empty());
  }
  // The 10-byte segment goes in front of the valid chunk and is too short for the 14 bytes of
  // header, so the scan meets it first.
  auto f = InsertSegment(WithChunks(base, {{1, 1, a}}), 0xE2, std::vector<uint8_t>(10, 'I'));
  TZVMemStream s(f.data(), static_cast<int64_t>(f.size()));
  EXPECT_TRUE(ReadJPEGICCProfile(s).empty());
}

// The result is the largest divisor among 1, 2, 4 and 8 that still covers the picture fitted into
// the box. For 800 x 800 the fitted size is 800 x 600: a quarter gives 1000 x 750 and covers it,
// an eighth gives 500 x 375 and does not. An exact match is enough, as 500 x 500 shows with 8. A
// target side of 0 turns scaling off, and a tiny box stops at 8.
TEST(JpegScale, AutoScale) {
  EXPECT_EQ(JPEGAutoScale(4000, 3000, 800, 800), 4);
  EXPECT_EQ(JPEGAutoScale(4000, 3000, 0, 800), 1);
  EXPECT_EQ(JPEGAutoScale(4000, 3000, 500, 500), 8);
  EXPECT_EQ(JPEGAutoScale(4000, 3000, 2000, 1500), 2);
  EXPECT_EQ(JPEGAutoScale(4000, 3000, 3000, 3000), 1);
  EXPECT_EQ(JPEGAutoScale(100, 100, 1, 1), 8);
}

TEST(JpegScale, DctScalingOfOddSizes) {
  auto f = MakeJpeg(101, 77);
  struct {
    TIOJPEGScale scale;
    int32_t den;
  } cases[] = {{ioJPEG_FULLSIZE, 1}, {ioJPEG_HALF, 2}, {ioJPEG_QUARTER, 4}, {ioJPEG_EIGHTH, 8}};
  for (const auto& c : cases) {
    TZVBitmap b;
    TIOParams p;
    p.SetJPEG_Scale(c.scale);
    ASSERT_TRUE(ReadJpeg(f, b, p).ok);
    EXPECT_EQ(p.JPEG_Scale_Used(), c.den);
    // Scaled sizes round up so that no partial column or row is lost: 101 at an eighth is 12.6 and
    // becomes 13, 77 becomes 10.
    EXPECT_EQ(b.Width(), (101 + c.den - 1) / c.den);
    EXPECT_EQ(b.Height(), (77 + c.den - 1) / c.den);
    EXPECT_EQ(p.Width(), b.Width());
    // Width follows the scaled bitmap while the original width keeps the size stored in the file,
    // so a caller can tell that scaling took place.
    EXPECT_EQ(p.OriginalWidth(), 101);
  }
  TZVBitmap b;
  TIOParams p;
  p.SetJPEG_Scale(ioJPEG_AUTOCALC);
  p.SetLoadToWidth(30);
  p.SetLoadToHeight(30);
  ASSERT_TRUE(ReadJpeg(f, b, p).ok);
  EXPECT_EQ(p.JPEG_Scale_Used(), 2);  // 51 x 39 covers the 30 x 23 box, 26 x 20 does not
  EXPECT_EQ(b.Width(), 51);
}

TEST(JpegColour, GreyNativeAndExpanded) {
  TZVBitmap src;
  FillRGB(src, 20, 10, Gradient);
  TIOParams wp;
  wp.SetJPEG_ColorSpace(ioJPEG_GRAYLEV);
  wp.SetJPEG_Quality(100);
  bool ok = false;
  auto f = WriteJpeg(src, wp, &ok);
  ASSERT_TRUE(ok);
  const auto segs = Segments(f);
  ASSERT_TRUE(FrameHeader(segs));
  EXPECT_EQ(FrameHeader(segs)->data[5], 1);
  TZVBitmap g;
  TIOParams p;
  p.SetNativePixelFormat(true);
  ASSERT_TRUE(ReadJpeg(f, g, p).ok);
  EXPECT_EQ(g.PixelFormat(), zv8g);
  EXPECT_EQ(p.JPEG_ColorSpace(), ioJPEG_GRAYLEV);
  EXPECT_EQ(p.SamplesPerPixel(), 1);
  TZVBitmap c;
  TIOParams q;
  ASSERT_TRUE(ReadJpeg(f, c, q).ok);
  EXPECT_EQ(c.PixelFormat(), zv24RGB);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 20; ++x) {
      const TRGB px = Px(c, x, y);
      // The expanded read must repeat the native grey value exactly in all three channels. Both
      // reads decode the same file, so there is no coding loss to allow for.
      EXPECT_EQ(px.r, g.Scanline(y)[x]);
      EXPECT_EQ(px.g, px.r);
      EXPECT_EQ(px.b, px.r);
    }
  // A zv8g image written as grey goes straight in and comes back the same.
  auto f2 = WriteJpeg(g, wp, &ok);
  ASSERT_TRUE(ok);
  TZVBitmap g2;
  TIOParams p2;
  p2.SetNativePixelFormat(true);
  ASSERT_TRUE(ReadJpeg(f2, g2, p2).ok);
  int d = 0;
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 20; ++x) d = std::max(d, std::abs(g2.Scanline(y)[x] - g.Scanline(y)[x]));
  // The grey values have been through one coding already. The small allowance is for the rounding
  // of the second one at quality 100.
  EXPECT_LE(d, 2);
}

TEST(JpegColour, CMYKNativeAndConverted) {
  TZVBitmap src;
  ASSERT_TRUE(src.Allocate(16, 16, zvCMYK));
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 16; ++x) {
      // Four bytes per pixel, so a row of 16 pixels has the 64 bytes the comparisons below run
      // over. The steps of 16 end at 240 and do not wrap.
      uint8_t* p = src.Scanline(y) + 4 * x;
      p[0] = static_cast<uint8_t>(x * 16);
      p[1] = static_cast<uint8_t>(y * 16);
      p[2] = 200;
      p[3] = 230;
    }
  for (TIOJPEGColorspace cs : {ioJPEG_CMYK, ioJPEG_YCbCrK}) {
    TIOParams wp;
    wp.SetJPEG_ColorSpace(cs);
    wp.SetJPEG_Quality(100);
    bool ok = false;
    auto f = WriteJpeg(src, wp, &ok);
    ASSERT_TRUE(ok);
    TZVBitmap n;
    TIOParams np;
    np.SetNativePixelFormat(true);
    ASSERT_TRUE(ReadJpeg(f, n, np).ok);
    EXPECT_EQ(np.JPEG_ColorSpace(), cs);
    EXPECT_EQ(np.SamplesPerPixel(), 4);
    TZVBitmap c;
    TIOParams cp;
    ASSERT_TRUE(ReadJpeg(f, c, cp).ok);
    EXPECT_EQ(c.PixelFormat(), zv24RGB);
    // Stored values are compared only for the plain CMYK file. For YCbCrK the test stops at the
    // colour space, the number of samples and the format of the converted picture.
    if (cs == ioJPEG_CMYK) {
      ASSERT_EQ(n.PixelFormat(), zvCMYK);
      int d = 0;
      for (int32_t y = 0; y < 16; ++y)
        for (int32_t i = 0; i < 64; ++i) d = std::max(d, std::abs(n.Scanline(y)[i] - src.Scanline(y)[i]));
      EXPECT_LE(d, 4);
      // The converted read is the global conversion of the stored values.
      for (int32_t y = 0; y < 16; ++y) {
        std::vector<uint8_t> cmyk(n.Scanline(y), n.Scanline(y) + 64);
        std::vector<TRGB> rgb(16);
        CMYKRowToBGR(reinterpret_cast<const TCMYK*>(cmyk.data()), rgb.data(), 16);
        for (int32_t x = 0; x < 16; ++x) {
          const TRGB got = Px(c, x, y);
          // No tolerance here: the native read supplies the very values that the converted read
          // started from, so running them through CMYKRowToBGR must give identical pixels.
          EXPECT_TRUE(got.r == rgb[x].r && got.g == rgb[x].g && got.b == rgb[x].b);
        }
      }
    }
  }
}

TEST(JpegColour, RGBCodedFileKeepsItsColours) {
  TZVBitmap src;
  FillRGB(src, 32, 32, [](int32_t x, int32_t y) { return Quadrant(x, y, 32, 32); });
  TIOParams wp;
  wp.SetJPEG_ColorSpace(ioJPEG_RGB);
  bool ok = false;
  auto f = WriteJpeg(src, wp, &ok);
  ASSERT_TRUE(ok);
  TZVBitmap b;
  TIOParams p;
  ASSERT_TRUE(ReadJpeg(f, b, p).ok);
  EXPECT_EQ(p.JPEG_ColorSpace(), ioJPEG_RGB);
  // The probes lie two pixels in from the edges. The quadrants meet at 16, a multiple of the
  // 8-pixel block, so these corner blocks are flat and take no ringing from a colour edge.
  EXPECT_TRUE(Near(Px(b, 2, 2), TRGB{0, 0, 255}));    // red
  EXPECT_TRUE(Near(Px(b, 29, 2), TRGB{0, 255, 0}));   // green
  EXPECT_TRUE(Near(Px(b, 2, 29), TRGB{255, 0, 0}));   // blue
}

// Each corner of the stored picture has its own colour, so four probes are enough to tell all
// eight orientations apart. With 6 the picture is turned a quarter clockwise: the stored
// bottom-left blue goes to the top left and the stored top-left red to the top right. The sides
// differ, 32 and 16, so a missing swap of width and height shows as well.
TEST(JpegExif, OrientationsOneToEight) {
  const int32_t w = 32, h = 16;
  TZVBitmap src;
  FillRGB(src, w, h, [&](int32_t x, int32_t y) { return Quadrant(x, y, w, h); });
  TIOParams wp;
  wp.SetJPEG_Quality(95);
  bool ok = false;
  const auto base = WriteJpeg(src, wp, &ok);
  ASSERT_TRUE(ok);
  const TRGB red{0, 0, 255}, green{0, 255, 0}, blue{255, 0, 0}, white{255, 255, 255};
  // Expected colours of the displayed top-left, top-right, bottom-left, bottom-right corners.
  struct {
    int32_t o;
    TRGB tl, tr, bl, br;
  } cases[] = {
      {1, red, green, blue, white}, {2, green, red, white, blue}, {3, white, blue, green, red},
      {4, blue, white, red, green}, {5, red, blue, green, white}, {6, blue, red, white, green},
      {7, white, green, blue, red}, {8, green, white, red, blue},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.o);
    // Tag 274 is the EXIF orientation, stored as type 3, a 16-bit number.
    auto f = InsertSegment(base, 0xE1, ExifBlock({{274, 3, static_cast<uint32_t>(c.o)}}));
    TZVBitmap b;
    TIOParams p;
    p.SetJPEG_EnableAdjustOrientation(true);
    ASSERT_TRUE(ReadJpeg(f, b, p).ok);
    // Orientations 5 to 8 include a quarter turn or a mirroring across a diagonal, which exchanges
    // width and height.
    const bool turned = c.o >= 5;
    ASSERT_EQ(b.Width(), turned ? h : w);
    ASSERT_EQ(b.Height(), turned ? w : h);
    EXPECT_EQ(p.Width(), b.Width());
    const int32_t W = b.Width() - 2, H = b.Height() - 2;
    EXPECT_TRUE(Near(Px(b, 1, 1), c.tl));
    EXPECT_TRUE(Near(Px(b, W, 1), c.tr));
    EXPECT_TRUE(Near(Px(b, 1, H), c.bl));
    EXPECT_TRUE(Near(Px(b, W, H), c.br));
    // Once the pixels have been turned the tag has to read 1. The old value would describe a turn
    // that is already done.
    EXPECT_EQ(p.EXIF_Orientation(), 1);
    EXPECT_TRUE(p.EXIF_HasEXIFData());
    // Without the request the image stays as stored and the tag is kept.
    TZVBitmap s;
    TIOParams q;
    q.SetJPEG_EnableAdjustOrientation(false);
    ASSERT_TRUE(ReadJpeg(f, s, q).ok);
    EXPECT_EQ(s.Width(), w);
    EXPECT_EQ(q.EXIF_Orientation(), c.o);
  }
}

TEST(JpegExif, SavingAnAdjustedImageRewritesTheOrientation) {
  auto base = MakeJpeg(32, 16);
  auto f = InsertSegment(base, 0xE1, ExifBlock({{274, 3, 6}}));
  TZVBitmap b;
  TIOParams p;
  p.SetJPEG_EnableAdjustOrientation(true);
  ASSERT_TRUE(ReadJpeg(f, b, p).ok);
  ASSERT_EQ(b.Width(), 16);
  bool ok = false;
  // The bitmap is now 16 x 32 and upright, while the EXIF block in the file that was read said 6.
  // If that value were saved again, the next read would turn the picture back to a width of 32.
  auto saved = WriteJpeg(b, p, &ok, true);
  ASSERT_TRUE(ok);
  TZVBitmap again;
  TIOParams q;
  q.SetJPEG_EnableAdjustOrientation(true);
  ASSERT_TRUE(ReadJpeg(saved, again, q).ok);
  EXPECT_EQ(again.Width(), 16);  // not turned a second time
  EXPECT_EQ(q.EXIF_Orientation(), 1);
}

// One grey source with an alpha channel is written in four colour spaces in turn. Format, alpha
// and pixels are checked after each write, so a conversion done in place would show at once and
// not only at the end.
TEST(JpegWriter, TheCallersImageIsNeverChanged) {
  TZVBitmap src;
  ASSERT_TRUE(src.Allocate(10, 10, zv8g));
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 10; ++x) src.Scanline(y)[x] = static_cast<uint8_t>(x * 20);
  TZVBitmap* a = src.AlphaChannel();
  for (int32_t y = 0; y < 10; ++y) std::fill(a->Scanline(y), a->Scanline(y) + 10, uint8_t{128});
  // The alpha rows were filled directly, so the flag is cleared by hand to agree with the value
  // 128 in them.
  a->SetFull(false);
  for (TIOJPEGColorspace cs : {ioJPEG_YCbCr, ioJPEG_GRAYLEV, ioJPEG_CMYK, ioJPEG_RGB}) {
    TIOParams p;
    p.SetJPEG_ColorSpace(cs);
    bool ok = false;
    WriteJpeg(src, p, &ok, true);
    EXPECT_TRUE(ok);
    EXPECT_EQ(src.PixelFormat(), zv8g);
    ASSERT_TRUE(src.HasAlphaChannel());
    EXPECT_EQ(src.AlphaChannelOpt()->Scanline(3)[3], 128);
    // Column 5 was filled with 5 * 20 = 100.
    EXPECT_EQ(src.Scanline(5)[5], 100);
    EXPECT_EQ(p.JPEG_MarkerList().Count(), 0);
  }
}

TEST(JpegWriter, MetadataPreparedForTheWrite) {
  TZVBitmap b;
  FillRGB(b, 8, 8, Gradient);
  TIOParams p;
  p.SetXMP_Info("<x:xmpmeta>hello</x:xmpmeta>");
  // Record 2, dataset 120 is the caption field of IPTC.
  p.IPTC_Info().AddStringItem(2, 120, "caption");
  bool ok = false;
  auto f = WriteJpeg(b, p, &ok, true);
  ASSERT_TRUE(ok);
  EXPECT_EQ(p.JPEG_MarkerList().Count(), 0);  // the parameters' list is put back
  TZVBitmap back;
  TIOParams q;
  ASSERT_TRUE(ReadJpeg(f, back, q).ok);
  EXPECT_EQ(q.XMP_Info(), "<x:xmpmeta>hello</x:xmpmeta>");
  ASSERT_EQ(q.IPTC_Info().Count(), 1);
  EXPECT_EQ(q.IPTC_Info().StringItem(0), "caption");
}

// A cut file counts as a successful read, not an aborted one: the bitmap has its full declared
// size, and the loss is reported only through the truncation warning and the warning count.
TEST(JpegReader, TruncatedFileGivesItsRowsWithAWarning) {
  auto f = MakeJpeg(64, 64);
  f.resize(f.size() / 2);
  TZVBitmap b;
  TIOParams p;
  auto r = ReadJpeg(f, b, p);
  EXPECT_TRUE(r.ok) << r.status.ErrorText();
  EXPECT_FALSE(r.aborted);
  EXPECT_EQ(b.Width(), 64);
  EXPECT_TRUE(r.status.HasWarning(zveTruncated));
  EXPECT_GT(p.JPEG_WarningTot(), 0);
}

TEST(JpegReader, RowsATruncatedFileDidNotReachAreBlack) {
  TZVBitmap src;
  // A restless pattern makes the compressed rows long, so cutting the file falls well inside the
  // picture data and not in the tables before it.
  FillRGB(src, 64, 64, [](int32_t x, int32_t y) {
    return TRGB{static_cast<uint8_t>((x * 37) ^ (y * 91)), static_cast<uint8_t>(x * y), static_cast<uint8_t>(x * 7 + y)};
  });
  TIOParams wp;
  bool ok = false;
  auto full = WriteJpeg(src, wp, &ok);
  ASSERT_TRUE(ok);
  TZVBitmap whole;
  TIOParams p0;
  ASSERT_TRUE(ReadJpeg(full, whole, p0).ok);
  auto cut = full;
  // Rows are coded from the top down, so keeping three fifths of the bytes leaves row 0 exactly as
  // in the whole file and never reaches row 63.
  cut.resize(cut.size() * 3 / 5);
  TZVBitmap b;
  TIOParams p;
  auto r = ReadJpeg(cut, b, p);
  ASSERT_TRUE(r.ok) << r.status.ErrorText();
  EXPECT_TRUE(r.status.HasWarning(zveTruncated));
  const TRGB last = Px(b, 10, 63);
  EXPECT_EQ(last.r + last.g + last.b, 0);
  const TRGB first = Px(b, 10, 0), expect = Px(whole, 10, 0);
  EXPECT_TRUE(first.r == expect.r && first.g == expect.g && first.b == expect.b);
}

TEST(JpegReader, RowLimit) {
  auto f = MakeJpeg(16, 40);
  TZVBitmap b;
  TIOParams p;
  TZVJpegReadOptions o;
  o.MaxRows = 8;
  auto r = ReadJpeg(f, b, p, o);
  EXPECT_TRUE(r.ok);
  // The limit stops the decoding, not the allocation: the bitmap keeps all 40 rows of the declared
  // height.
  EXPECT_EQ(b.Height(), 40);
  EXPECT_EQ(Px(b, 3, 39).r, 0);  // rows beyond the limit are black
}

TEST(JpegReader, KeptCodecReadsAgain) {
  auto f = MakeJpeg(16, 16);
  std::unique_ptr<TZVGenericJPEG> codec;
  TZVJpegReadOptions o;
  // The pointer starts out empty, must be set after the first read and is handed in again for the
  // next two. It is declared outside the loop so that the codec outlives each bitmap and parameter
  // set.
  o.KeepCodec = &codec;
  for (int i = 0; i < 3; ++i) {
    TZVBitmap b;
    TIOParams p;
    EXPECT_TRUE(ReadJpeg(f, b, p, o).ok);
    EXPECT_TRUE(codec);
    EXPECT_EQ(b.Width(), 16);
  }
}

TEST(JpegReader, StreamLeftRightAfterTheImage) {
  auto f = MakeJpeg(16, 16);
  std::vector<uint8_t> two = f;
  two.insert(two.end(), {'t', 'a', 'i', 'l'});
  TZVMemStream s(two.data(), static_cast<int64_t>(two.size()));
  TZVBitmap b;
  TIOParams p;
  TZVAbortFlag abort{false};
  TProgressRec rec;
  InitProgressNoEvent(&abort, true, rec);
  ASSERT_TRUE(ReadJPEGStream(s, &b, p, rec));
  // The stream must stand on the first byte of the tail, four bytes before its end, so that a
  // caller can go on with whatever follows the image.
  EXPECT_EQ(s.Position(), static_cast<int64_t>(f.size()));
}

TEST(JpegColour, ColourManagementConvertsThroughTheProfile) {
  TZVBitmap src;
  FillRGB(src, 16, 16, Gradient);
  TIOParams wp;
  wp.SetJPEG_Quality(100);
  wp.InputICCProfile().Assign_AdobeRGB1998();
  bool ok = false;
  auto f = WriteJpeg(src, wp, &ok);
  ASSERT_TRUE(ok);
  // The setting belongs to the whole process, so the old value is kept here for putting back;
  // other tests would otherwise run with colour management switched on.
  const bool keep = ProcessSettings().EnableCMS();
  TZVBitmap plain, managed;
  TIOParams pp, mp;
  ProcessSettings().SetEnableCMS(false);
  ASSERT_TRUE(ReadJpeg(f, plain, pp).ok);
  ProcessSettings().SetEnableCMS(true);
  // The result is held and asserted only after the setting has been restored, because a failing
  // ASSERT leaves the test at once.
  auto r = ReadJpeg(f, managed, mp);
  ProcessSettings().SetEnableCMS(keep);
  ASSERT_TRUE(r.ok);
  // Without management the profile travels with the stored values; with it the pixels are
  // converted to sRGB, the profile is marked applied and its markers are gone.
  EXPECT_GT(plain.ColorProfile().RawLength(), 0);
  EXPECT_GE(pp.JPEG_MarkerList().IndexOf(0xE2), 0);
  // A negative index means not found. If the old chunks stayed in the list, a later write could
  // attach the Adobe RGB profile to pixels that are already sRGB.
  EXPECT_LT(mp.JPEG_MarkerList().IndexOf(0xE2), 0);
  EXPECT_TRUE(mp.InputICCProfile().IsApplied());
  int changed = 0;
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 16; ++x) {
      const TRGB a = Px(plain, x, y), b = Px(managed, x, y);
      changed += a.r != b.r || a.g != b.g || a.b != b.b;
    }
  EXPECT_GT(changed, 100);  // Adobe RGB values are not sRGB values
  // An applied profile is not written again.
  auto again = WriteJpeg(managed, mp, &ok);
  ASSERT_TRUE(ok);
  EXPECT_FALSE(FindSegment(Segments(again), 0xE2));
}

TEST(JpegColour, ColourManagedCMYK) {
  TZVBitmap src;
  ASSERT_TRUE(src.Allocate(8, 8, zvCMYK));
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t i = 0; i < 32; ++i) src.Scanline(y)[i] = static_cast<uint8_t>(40 + y * 20 + i);
  TIOParams wp;
  wp.SetJPEG_ColorSpace(ioJPEG_CMYK);
  wp.InputICCProfile().Assign_CMYKProfile();
  ASSERT_TRUE(wp.InputICCProfile().IsValid());
  bool ok = false;
  auto f = WriteJpeg(src, wp, &ok);
  ASSERT_TRUE(ok);
  const bool keep = ProcessSettings().EnableCMS();
  ProcessSettings().SetEnableCMS(true);
  TZVBitmap b;
  TIOParams p;
  auto r = ReadJpeg(f, b, p);
  TZVBitmap n;
  TIOParams np;
  np.SetNativePixelFormat(true);
  auto rn = ReadJpeg(f, n, np);
  // Both reads need colour management on, so the setting is put back only after the second, and
  // the checks of their results come after that.
  ProcessSettings().SetEnableCMS(keep);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(b.PixelFormat(), zv24RGB);
  EXPECT_TRUE(p.InputICCProfile().IsApplied());
  ASSERT_TRUE(rn.ok);
  EXPECT_EQ(n.PixelFormat(), zvCMYK);  // native: the stored values, the profile kept with them
  EXPECT_GT(n.ColorProfile().RawLength(), 0);
}

TEST(JpegCodec, EngineSwitchedOff) {
  auto f = MakeJpeg(8, 8);
  const TZVImagingEngine keep = ProcessSettings().JPEGEngine();
  ProcessSettings().SetJPEGEngine(zvenNone);
  TZVBitmap b;
  TIOParams p;
  auto r = ReadJpeg(f, b, p);
  // Starts as true so that the check below proves WriteJpeg set it to false and did not simply
  // leave it untouched.
  bool wrote = true;
  TZVBitmap src;
  FillRGB(src, 8, 8, Gradient);
  WriteJpeg(src, p, &wrote);
  ProcessSettings().SetJPEGEngine(keep);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.status.Error.Code, zveNoCodec);
  EXPECT_FALSE(wrote);
  // The same bitmap and parameters are used again once the engine is back, so a refused read must
  // not leave them in a state that spoils the next one.
  EXPECT_TRUE(ReadJpeg(f, b, p).ok);
}

// ---- Hostile files --------------------------------------------------------------------------

// A progressive file whose last scan is repeated `copies` times.
std::vector<uint8_t> ManyScans(int copies) {
  auto f = MakeJpeg(16, 16, [](TIOParams& p) { p.SetJPEG_Progressive(true); });
  // The last SOS: from its marker to the EOI at the end.
  size_t last = 0;
  // Inside coded picture data a 0xFF is followed by a zero or a restart marker, so the last FF DA
  // found really starts a scan. The loop keeps overwriting the position to end up with the last
  // one.
  for (size_t i = 0; i + 1 < f.size(); ++i)
    if (f[i] == 0xFF && f[i + 1] == 0xDA) last = i;
  // The two bytes of EOI are left out here and below. They are added once at the end, because an
  // end marker between the copies would finish the file after the first scan.
  std::vector<uint8_t> scan(f.begin() + static_cast<std::ptrdiff_t>(last), f.end() - 2);
  std::vector<uint8_t> out(f.begin(), f.end() - 2);
  for (int i = 0; i < copies; ++i) out.insert(out.end(), scan.begin(), scan.end());
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

std::vector<uint8_t> WithFrameSize(std::vector<uint8_t> f, uint16_t w, uint16_t h) {
  // Finds the first baseline or progressive frame header and overwrites only its size. After the
  // marker come two bytes of length and one of precision, so height is at 5 and width at 7, height
  // first. The coded data stays that of the small picture, which gives a file that declares far
  // more than it holds.
  for (size_t i = 2; i + 9 < f.size(); ++i) {
    if (f[i] == 0xFF && (f[i + 1] == 0xC0 || f[i + 1] == 0xC2)) {
      f[i + 5] = static_cast<uint8_t>(h >> 8);
      f[i + 6] = static_cast<uint8_t>(h);
      f[i + 7] = static_cast<uint8_t>(w >> 8);
      f[i + 8] = static_cast<uint8_t>(w);
      break;
    }
  }
  return f;
}

std::vector<uint8_t> WithFrameMarker(std::vector<uint8_t> f, uint8_t m) {
  // Looks for a baseline header only, so a progressive file would come back unchanged.
  for (size_t i = 2; i + 1 < f.size(); ++i)
    if (f[i] == 0xFF && f[i + 1] == 0xC0) {
      f[i + 1] = m;
      break;
    }
  return f;
}

TEST(JpegHostile, FailCleanlyOrGivePartialImagesQuickly) {
  const auto good = MakeJpeg(24, 24);
  const auto prog = MakeJpeg(24, 24, [](TIOParams& p) { p.SetJPEG_Progressive(true); });
  std::vector<uint8_t> onlySOI = {0xFF, 0xD8, 0xFF};
  std::vector<uint8_t> len0 = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x00};
  // The good file follows without its own SOI, since the start marker is already in front of the
  // broken segment.
  len0.insert(len0.end(), good.begin() + 2, good.end());
  std::vector<uint8_t> len1 = len0;
  // Byte 5 is the low byte of the segment length.
  len1[5] = 1;
  // Number 1 appears twice, 5 is beyond the count of 2, and chunk 2 is missing, so no profile can
  // be put together.
  std::vector<uint8_t> badIcc = WithChunks(good, {{1, 2, {1, 2}}, {1, 2, {3}}, {5, 2, {4}}});
  // mayLoad accepts either outcome and does not demand success; the error code is looked at only
  // when it is false. At 60000 x 60000 the pixels alone would take 10.8 billion bytes, so that
  // file has to be refused from its header.
  struct {
    const char* what;
    std::vector<uint8_t> bytes;
    bool mayLoad;
    TZVCodecError error;  // when it must fail (zveNone: any reason)
  } cases[] = {
      {"0-byte file", {}, false, zveBadSignature},
      {"start marker only", onlySOI, false, zveNone},
      {"marker length 0", len0, true, zveNone},
      {"marker length 1", len1, true, zveNone},
      {"bad ICC chunks", badIcc, true, zveNone},
      {"lossless SOF3", WithFrameMarker(good, 0xC3), false, zveUnsupported},
      {"hierarchical SOF5", WithFrameMarker(good, 0xC5), false, zveUnsupported},
      {"huge declared size", WithFrameSize(good, 60000, 60000), false, zveTooLarge},
      {"huge progressive", WithFrameSize(prog, 60000, 60000), false, zveTooLarge},
      {"large progressive in a tiny file", WithFrameSize(prog, 3000, 3000), true, zveNone},
      {"zero width", WithFrameSize(good, 0, 24), false, zveNone},
      {"thousands of scans", ManyScans(3000), false, zveTooLarge},
      {"a few hundred scans", ManyScans(300), true, zveNone},
      {"cut in the header", std::vector<uint8_t>(good.begin(), good.begin() + 100), false, zveNone},
  };
  // Linux reports this in kilobytes, hence the division. It is a peak that never goes down, so the
  // difference taken at the end is growth above the highest use before the loop.
  auto maxRssMB = [] {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
  };
  const long rssBefore = maxRssMB();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto t0 = std::chrono::steady_clock::now();
    for (bool paramsOnly : {false, true}) {
      TZVBitmap b;
      TIOParams p;
      TZVJpegReadOptions o;
      o.ParamsOnly = paramsOnly;
      auto r = ReadJpeg(c.bytes, b, p, o);
      // Exactly one of the two flags must be set, whatever the input.
      EXPECT_NE(r.ok, r.aborted);
      if (!r.ok) {
        EXPECT_TRUE(r.status.Failed() || r.aborted);
      }
      // Required failures are checked on the full read only. A read of the parameters may succeed
      // on a file whose trouble lies beyond what it needs to look at.
      if (!paramsOnly && !c.mayLoad) {
        EXPECT_FALSE(r.ok);
        if (c.error != zveNone) {
          EXPECT_EQ(r.status.Error.Code, c.error) << r.status.ErrorText();
        }
      }
      if (r.ok && !paramsOnly) {
        EXPECT_EQ(b.Width(), p.Width());
      }
      if (!r.ok && !paramsOnly) {
        // A refused file must not leave a bitmap of the declared size behind; nothing beyond the
        // 24 x 24 of the good picture is accepted. The product is taken in 64 bits because 60000 *
        // 60000 does not fit in 32.
        EXPECT_LE(static_cast<int64_t>(b.Width()) * b.Height(), 24 * 24);
      }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));  // no hang
  }
  EXPECT_LT(maxRssMB() - rssBefore, 256);  // no huge allocation
}

TEST(JpegHostile, CorruptBytesNeverCrash) {
  const auto good = MakeJpeg(40, 40, [](TIOParams& p) { p.SetJPEG_Progressive(true); });
  // A fixed seed makes every run damage the same bytes, so a crash can be repeated. The arithmetic
  // is unsigned, where wrapping is well defined.
  uint32_t seed = 12345;
  for (int i = 0; i < 200; ++i) {
    std::vector<uint8_t> f = good;
    for (int k = 0; k < 4; ++k) {
      seed = seed * 1664525u + 1013904223u;
      // The top byte of the state becomes the new value and the bits above the lowest eight choose
      // the place. Each round starts from the good file again, so at most four bytes differ from
      // it.
      f[(seed >> 8) % f.size()] = static_cast<uint8_t>(seed >> 24);
    }
    TZVBitmap b;
    TIOParams p;
    auto r = ReadJpeg(f, b, p);
    // Whether a damaged file loads is left open; the read only has to come back with a consistent
    // result.
    EXPECT_NE(r.ok, r.aborted);
  }
}

TEST(JpegFuzzSeeds, ReplayWithoutCrashing) {
  const fs::path dir = SourceDir() / "fuzz" / "seeds" / "jpeg";
  if (!fs::exists(dir)) GTEST_SKIP() << "no seeds";
  int n = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    const auto bytes = ReadBytes(e.path());
    TZVBitmap b;
    TIOParams p;
    auto r = ReadJpeg(bytes, b, p);
    EXPECT_NE(r.ok, r.aborted) << e.path();
    ++n;
  }
  // A missing folder skips the test, but an empty one fails it, so it can't pass without having
  // read a single seed.
  EXPECT_GT(n, 0);
}

}  // namespace

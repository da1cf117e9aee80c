/*
 * Checks colour profiles from their raw bytes up to whole images. The shipped profiles are first
 * read with Little CMS directly, then loaded into TZVICC, whose header parsing, row transforms and
 * bitmap conversions build on each other. A source profile caches the transform it last used, and
 * freeing that transform is what marks the profile as applied, so the order of calls matters in
 * several tests. Rows are mostly blue-green-red, CMYK bytes are inverted (255 means no ink), and
 * the a* and b* bytes are signed. The conversion hooks and the process settings are shared by the
 * whole process and must be put back after a change.
 */
#include <gtest/gtest.h>

#include <lcms2.h>
#include <zlib.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "core/settings.h"
#include "core/stream.h"
#include "image/bitmap.h"
#include "image/builtin_profiles.h"
#include "image/color_profile.h"
#include "image/color_spaces.h"
#include "support/paths.h"

using namespace zelvaro;

namespace {

// Makes an owned copy, so a test can cut or alter the bytes without touching the built-in data.
std::vector<Byte> ToBytes(std::span<const Byte> s) { return {s.begin(), s.end()}; }

// A profile made by the engine in the test (independent of the built-in data).
std::vector<Byte> SaveEngineProfile(cmsHPROFILE h) {
  // The first save, with a null buffer, only reports the size needed; the second fills a buffer of
  // that size.
  cmsUInt32Number n = 0;
  EXPECT_TRUE(cmsSaveProfileToMem(h, nullptr, &n));
  std::vector<Byte> out(n);
  EXPECT_TRUE(cmsSaveProfileToMem(h, out.data(), &n));
  // The function takes over the handle and closes it, so callers must not use or close it
  // afterwards.
  cmsCloseProfile(h);
  return out;
}

// Returns the colorant by value because the tag memory belongs to the open profile and goes away
// when it is closed. A missing tag gives zeros, which then fail the caller's comparisons instead
// of crashing.
cmsCIEXYZ Colorant(const std::vector<Byte>& icc, cmsTagSignature sig) {
  cmsHPROFILE h = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
  EXPECT_NE(h, nullptr);
  cmsCIEXYZ r{};
  if (h) {
    if (auto* p = static_cast<const cmsCIEXYZ*>(cmsReadTag(h, sig))) r = *p;
    cmsCloseProfile(h);
  }
  return r;
}

}  // namespace

// ---- What is shipped ----

TEST(ColorProfileBuiltin, SRGBHasSRGBColorimetry) {
  const std::vector<Byte> icc = ToBytes(ZVBuiltinSRGBProfile());
  // An ICC header is 128 bytes long, so passing this check makes the fixed offsets below readable.
  ASSERT_GT(icc.size(), 128u);
  EXPECT_EQ(LoadU32BE(icc.data()), icc.size());  // declared size is the real size
  // Three four-character header fields in a row: device class, data colour space and connection
  // space. The trailing blanks are part of the codes.
  EXPECT_EQ(0, std::memcmp(icc.data() + 12, "mntrRGB XYZ ", 12));
  EXPECT_EQ(0, std::memcmp(icc.data() + 36, "acsp", 4));
  EXPECT_EQ(icc[8], 2);  // version 2 profile, readable everywhere

  // Colorants adapted to D50, as published for sRGB (to 3 decimals).
  const cmsCIEXYZ r = Colorant(icc, cmsSigRedColorantTag), g = Colorant(icc, cmsSigGreenColorantTag),
                  b = Colorant(icc, cmsSigBlueColorantTag);
  EXPECT_NEAR(r.X, 0.4361, 2e-3);
  EXPECT_NEAR(r.Y, 0.2225, 2e-3);
  EXPECT_NEAR(g.Y, 0.7169, 2e-3);
  EXPECT_NEAR(b.Z, 0.7141, 2e-3);
  // The three colorants add up to the white point, whose Y is 1, so an error in one of them shows
  // up here too.
  EXPECT_NEAR(r.Y + g.Y + b.Y, 1.0, 2e-3);

  // The tone curve: sRGB 0.5 is linear ((0.5 + 0.055) / 1.055)^2.4.
  cmsHPROFILE h = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
  ASSERT_NE(h, nullptr);
  // The curve is owned by the open profile, so it must be evaluated before the handle is closed.
  auto* trc = static_cast<const cmsToneCurve*>(cmsReadTag(h, cmsSigRedTRCTag));
  ASSERT_NE(trc, nullptr);
  // The expected value is about 0.214, on the power part of the curve.
  EXPECT_NEAR(cmsEvalToneCurveFloat(trc, 0.5f), std::pow((0.5 + 0.055) / 1.055, 2.4), 1e-3);
  // 0.02 lies below the curve's threshold, where sRGB is a straight line: 0.02 / 12.92 is about
  // 0.0015.
  EXPECT_NEAR(cmsEvalToneCurveFloat(trc, 0.02f), 0.02 / 12.92, 1e-4);
  cmsCloseProfile(h);

  TZVICC p;
  p.Assign_sRGBProfile();
  EXPECT_TRUE(p.IsValid());
  EXPECT_EQ(p.RawLength(), static_cast<Integer>(icc.size()));
  EXPECT_EQ(p.InputColorSpace(), "RGB ");
  EXPECT_EQ(p.OutputColorSpace(), "XYZ ");
  EXPECT_EQ(p.Description(), "Zelvaro sRGB");
  EXPECT_FALSE(p.Copyright().empty());
}

TEST(ColorProfileBuiltin, WideRGBHas1998PrimariesAndGamma) {
  const std::vector<Byte> icc = ToBytes(ZVBuiltinWideRGBProfile());
  const cmsCIEXYZ g = Colorant(icc, cmsSigGreenColorantTag);
  EXPECT_NEAR(g.X, 0.2053, 2e-3);  // the 1998 green, adapted to D50
  EXPECT_NEAR(g.Y, 0.6257, 2e-3);
  EXPECT_NEAR(g.Z, 0.0609, 2e-3);
  cmsHPROFILE h = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
  ASSERT_NE(h, nullptr);
  auto* trc = static_cast<const cmsToneCurve*>(cmsReadTag(h, cmsSigGreenTRCTag));
  ASSERT_NE(trc, nullptr);
  // The expected gamma is 2.19921875. The second argument limits how far the curve may deviate
  // from a pure power; beyond it the engine returns -1 and the check fails.
  EXPECT_NEAR(cmsEstimateGamma(trc, 0.01), 563.0 / 256.0, 1e-3);
  cmsCloseProfile(h);
  TZVICC p;
  p.Assign_AdobeRGB1998();
  EXPECT_TRUE(p.IsValid());
  EXPECT_EQ(p.InputColorSpace(), "RGB ");
}

TEST(ColorProfileBuiltin, CMYKIsStoredCompressedAndIsAPrinterProfile) {
  const auto z = ZVBuiltinCMYKProfileCompressed();
  const Integer size = ZVBuiltinCMYKProfileSize();
  ASSERT_GT(size, 0);
  EXPECT_LT(static_cast<Integer>(z.size()), size);
  std::vector<Byte> plain(static_cast<size_t>(size));
  // n goes in as the buffer's capacity and comes back as the number of bytes written, so it has to
  // be compared with the declared size afterwards.
  uLongf n = plain.size();
  ASSERT_EQ(uncompress(plain.data(), &n, z.data(), static_cast<uLong>(z.size())), Z_OK);
  ASSERT_EQ(n, plain.size());
  EXPECT_EQ(plain, ZVBuiltinCMYKProfile());
  EXPECT_EQ(LoadU32BE(plain.data()), plain.size());
  // Here the class is an output device with CMYK data, and the connection space is Lab, not XYZ as
  // in the sRGB profile.
  EXPECT_EQ(0, std::memcmp(plain.data() + 12, "prtrCMYKLab ", 12));

  TZVICC cmyk;
  cmyk.Assign_CMYKProfile();
  ASSERT_TRUE(cmyk.IsValid());
  EXPECT_EQ(cmyk.InputColorSpace(), "CMYK");
  EXPECT_EQ(cmyk.OutputColorSpace(), "Lab ");
  EXPECT_TRUE(cmyk.CheckTransform(zvcmsCMYK));
  EXPECT_FALSE(cmyk.CheckTransform(zvcmsBGR));

  // Paper white needs (almost) no ink; black needs a lot, mostly black ink; primaries behave.
  const Byte bgr[] = {255, 255, 255, 0, 0, 0, 0, 0, 255, 128, 128, 128};
  // The four input pixels are white, black, red and mid grey. Pixel i has its C, M, Y, K bytes at
  // 4 * i, so out[8 + 1] is the magenta of red.
  Byte out[16];
  ASSERT_TRUE(ZVBuiltinBGRToCMYK(bgr, out, 4));
  for (int c = 0; c < 4; ++c) EXPECT_GE(out[c], 250) << c;  // stored inverted: 255 = no ink
  EXPECT_LE(out[4 + 3], 5);                                 // black: full K
  EXPECT_LE(out[8 + 1], 5);                                 // red: full magenta
  EXPECT_LE(out[8 + 2], 5);                                 //      and yellow
  EXPECT_GE(out[8 + 0], 240);                               //      no cyan
  EXPECT_LT(out[12 + 3], 200);                              // mid grey uses some black
}

// ---- Bytes, streams and files ----

TEST(ColorProfile, StreamAndFileRoundTrip) {
  TZVICC p;
  p.Assign_sRGBProfile();
  TZVMemoryStream s;
  ASSERT_TRUE(p.SaveToStream(s, false));
  // Without the bare flag the stream gets a four-byte length in front of the profile bytes.
  EXPECT_EQ(s.Size(), 4 + p.RawLength());
  // Writing leaves the position at the end, so the stream must be rewound before it is loaded.
  s.SetPosition(0);
  TZVICC q;
  q.LoadFromStream(s, false);
  ASSERT_EQ(q.RawLength(), p.RawLength());
  EXPECT_EQ(0, std::memcmp(q.Raw(), p.Raw(), static_cast<size_t>(p.RawLength())));
  EXPECT_TRUE(q.IsValid());

  // In bare form there is no length: the reader takes what remains in the stream as the profile,
  // again from a rewound position.
  TZVMemoryStream bare;
  ASSERT_TRUE(p.SaveToStream(bare, true));
  EXPECT_EQ(bare.Size(), p.RawLength());
  bare.SetPosition(0);
  q.LoadFromStream(bare, true);
  EXPECT_EQ(q.RawLength(), p.RawLength());

  const std::string file = (test::ScratchDir() / "p.icc").string();
  ASSERT_TRUE(p.SaveToFile(file));
  TZVICC f;
  EXPECT_TRUE(f.LoadFromFile(file));
  EXPECT_EQ(f.RawLength(), p.RawLength());
  EXPECT_EQ(f.Description(), "Zelvaro sRGB");
  EXPECT_FALSE(f.LoadFromFile(file + ".missing"));
  // A failed file load also drops the profile that was loaded before, rather than leaving the old
  // one in place.
  EXPECT_EQ(f.RawLength(), 0);

  TZVICC c;
  c.Assign(p);
  EXPECT_TRUE(c.IsValid());
  TZVICC empty;
  // Assigning an empty profile clears the target, which was valid a moment ago.
  c.Assign(empty);
  EXPECT_EQ(c.RawLength(), 0);
  EXPECT_FALSE(c.IsValid());
}

TEST(ColorProfile, LengthPrefixBeyondTheStreamGivesAShortProfile) {
  TZVICC p;
  p.Assign_sRGBProfile();
  TZVMemoryStream s;
  s.WriteI32LE(1 << 30);  // claims a gigabyte
  s.WriteBuffer(p.Raw(), 500);
  s.SetPosition(0);
  TZVICC q;
  q.LoadFromStream(s, false);
  // The bytes that are present are kept, despite the much larger length claimed, but a profile cut
  // short is not valid.
  EXPECT_EQ(q.RawLength(), 500);
  EXPECT_FALSE(q.IsValid());

  TZVMemoryStream neg;
  neg.WriteI32LE(-5);
  neg.WriteBuffer(p.Raw(), 100);
  neg.SetPosition(0);
  q.LoadFromStream(neg, false);
  // A negative length loads nothing and also replaces the 500 bytes still held from the previous
  // load.
  EXPECT_EQ(q.RawLength(), 0);
}

TEST(ColorProfile, TruncatedOrDamagedProfilesAreRejected) {
  const std::vector<Byte> icc = ToBytes(ZVBuiltinSRGBProfile());
  // The cuts run from a single missing byte, through 129, just past the 128-byte header, down to
  // lengths inside the header and shorter than one four-character field.
  for (size_t cut : {icc.size() - 1, icc.size() - 100, size_t{400}, size_t{140}, size_t{129}, size_t{100}, size_t{3}}) {
    TZVICC p;
    EXPECT_FALSE(p.LoadFromBuffer(icc.data(), static_cast<Integer>(cut))) << cut;
    EXPECT_FALSE(p.IsValid()) << cut;
    // Rejection does not discard the bytes: the length remains readable, and only IsValid() and
    // the result report the failure.
    EXPECT_EQ(p.RawLength(), static_cast<Integer>(cut));
    TZVICC dst;
    dst.Assign_sRGBProfile();
    // The 9s mark the output, so the check after the failed transform can tell that nothing was
    // written.
    Byte in[3] = {1, 2, 3}, out[3] = {9, 9, 9};
    EXPECT_FALSE(p.Transform(dst, zvcmsBGR, zvcmsBGR, 0, 0, in, out, 1)) << cut;
    EXPECT_EQ(out[0], 9);
  }
  std::vector<Byte> bad = icc;
  // The length is right here; only the signature that ICC files carry at offset 36 is wrong.
  std::memcpy(bad.data() + 36, "xxxx", 4);
  TZVICC p;
  EXPECT_FALSE(p.LoadFromBuffer(bad.data(), static_cast<Integer>(bad.size())));
  // A null pointer leaves the object empty even with a length of 100, and removes the damaged
  // bytes of the previous load.
  EXPECT_FALSE(p.LoadFromBuffer(nullptr, 100));
  EXPECT_EQ(p.RawLength(), 0);
}

// ---- Header facts ----

TEST(ColorProfile, DescriptionFromUnicodeRecords) {
  // A version 4 profile keeps its texts in multi-localised Unicode records.
  cmsHPROFILE h = cmsCreate_sRGBProfile();
  cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
  cmsMLUsetWide(mlu, "en", "US", L"Caf\u00e9 \u03bb profile");
  cmsWriteTag(h, cmsSigProfileDescriptionTag, mlu);
  // The engine stores its own copy of the texts when the tag is written, so the original can be
  // freed before the profile is saved.
  cmsMLUfree(mlu);
  const std::vector<Byte> v4 = SaveEngineProfile(h);
  // Byte 8 of the header is the major version; the check makes sure that the Unicode form of the
  // text tag is really what gets parsed.
  ASSERT_EQ(v4[8], 4);
  TZVICC p;
  ASSERT_TRUE(p.LoadFromBuffer(v4.data(), static_cast<Integer>(v4.size())));
  // The text comes out as UTF-8: the accented letter becomes the two bytes c3 a9 and the Greek one
  // ce bb.
  EXPECT_EQ(p.Description(), "Caf\xc3\xa9 \xce\xbb profile");
  EXPECT_FALSE(p.Copyright().empty());
  p.Clear();
  EXPECT_TRUE(p.Description().empty());
  EXPECT_TRUE(p.InputColorSpace().empty());
}

TEST(ColorProfile, HeaderWalkStaysInsideTheBytes) {
  // Hand-made headers: absurd tag counts, offsets and text records must be skipped.
  auto header = [](uint32_t tagCount) {
    // 128 header bytes plus the four-byte tag count. The tag table is appended after them by
    // addTag.
    std::vector<Byte> b(132, 0);
    StoreU32BE(b.data(), 132);
    std::memcpy(b.data() + 16, "RGB XYZ ", 8);
    std::memcpy(b.data() + 36, "acsp", 4);
    StoreU32BE(b.data() + 128, tagCount);
    return b;
  };
  // Appends one 12-byte table entry: signature, offset and size, the numbers big-endian. Offsets
  // count from the start of the profile, so they must allow for all entries that are added.
  auto addTag = [](std::vector<Byte>& b, const char* sig, uint32_t off, uint32_t size) {
    const size_t at = b.size();
    b.resize(at + 12);
    std::memcpy(b.data() + at, sig, 4);
    StoreU32BE(b.data() + at + 4, off);
    StoreU32BE(b.data() + at + 8, size);
  };
  {
    // Following the claimed count would read far beyond the 132 bytes. The colour space still
    // comes out, because it lies in the fixed header.
    auto b = header(1000);  // claims 1000 tags, has none
    TZVICC p;
    p.LoadFromBuffer(b.data(), static_cast<Integer>(b.size()));
    EXPECT_EQ(p.InputColorSpace(), "RGB ");
    EXPECT_TRUE(p.Description().empty());
  }
  {
    auto b = header(0x80000000u);  // negative count
    TZVICC p;
    p.LoadFromBuffer(b.data(), static_cast<Integer>(b.size()));
    EXPECT_EQ(p.OutputColorSpace(), "XYZ ");
  }
  {
    auto b = header(3);
    addTag(b, "desc", 0xFFFFFFF0u, 20);  // negative offset: ends the walk
    addTag(b, "cprt", 168, 20);
    TZVICC p;
    p.LoadFromBuffer(b.data(), static_cast<Integer>(b.size()));
    EXPECT_TRUE(p.Description().empty());
    EXPECT_TRUE(p.Copyright().empty());
  }
  {
    // A "mluc" record whose text lies beyond the profile, and a text without its terminator.
    auto b = header(2);
    // The data starts at 132 + 2 * 12 = 156. The first record takes 28 bytes, so the second starts
    // at 184.
    addTag(b, "desc", 156, 28);
    addTag(b, "cprt", 184, 12);
    const size_t at = b.size();
    b.resize(at + 28 + 12);
    std::memcpy(b.data() + at, "mluc", 4);
    // The record's first text has its byte length at 20 and its offset within the record at 24.
    // Offset 28 is just past the record itself, and 4000 bytes from there run past the end of the
    // profile.
    StoreU32BE(b.data() + at + 20, 4000);  // length
    StoreU32BE(b.data() + at + 24, 28);    // offset
    std::memcpy(b.data() + at + 28, "text", 4);
    // The characters of a "text" record begin 8 bytes in, after the type and a reserved field: 28
    // + 8 is 36. The four letters fill the record to its last byte.
    std::memset(b.data() + at + 36, 'A', 4);  // no zero byte before the end
    TZVICC p;
    p.LoadFromBuffer(b.data(), static_cast<Integer>(b.size()));
    EXPECT_TRUE(p.Description().empty());
    EXPECT_TRUE(p.Copyright().empty());
  }
  {
    // Odd "mluc" length is refused; a proper "text" copyright is read.
    auto b = header(2);
    addTag(b, "desc", 156, 32);
    addTag(b, "cprt", 188, 16);
    const size_t at = b.size();
    b.resize(at + 32 + 16);
    std::memcpy(b.data() + at, "mluc", 4);
    // UTF-16 text takes two bytes per unit, so a length of 3 cannot be whole characters.
    StoreU32BE(b.data() + at + 20, 3);
    StoreU32BE(b.data() + at + 24, 28);
    // Copies 8 bytes of type and reserved field, the four letters and a zero byte; the terminator
    // lies inside the 16-byte record, so this text is accepted.
    std::memcpy(b.data() + at + 32, "text\0\0\0\0Free\0", 13);
    TZVICC p;
    p.LoadFromBuffer(b.data(), static_cast<Integer>(b.size()));
    EXPECT_TRUE(p.Description().empty());
    EXPECT_EQ(p.Copyright(), "Free");
  }
  {
    // 128 bytes or fewer: no facts at all.
    auto b = header(0);
    TZVICC p;
    // The buffer has 132 bytes, but only 128 are passed on. The header fields are there, yet the
    // length is not above the limit.
    p.LoadFromBuffer(b.data(), 128);
    EXPECT_TRUE(p.InputColorSpace().empty());
  }
}

TEST(ColorProfile, CheckTransformMatchesTheDataColourSpace) {
  TZVICC empty;
  // With no profile loaded there is no colour space to contradict the request, so the check
  // passes.
  EXPECT_TRUE(empty.CheckTransform(zvcmsCMYK));
  TZVICC rgb;
  rgb.Assign_sRGBProfile();
  // Channel order, sample depth and byte order do not matter here: these are all layouts of RGB
  // data.
  for (auto s : {zvcmsRGB, zvcmsBGR, zvcmsRGB48, zvcmsRGB48_SE}) EXPECT_TRUE(rgb.CheckTransform(s)) << s;
  for (auto s : {zvcmsCMYK, zvcmsCMYK6, zvcmsCIELab, zvcmsGray8, zvcmsGray16, zvcmsYCBCR})
    EXPECT_FALSE(rgb.CheckTransform(s)) << s;
  EXPECT_FALSE(rgb.CheckTransform(static_cast<TZVCMSColorSpace>(10)));
  TZVICC lab;
  lab.Assign_LabProfileD50();
  EXPECT_TRUE(lab.CheckTransform(zvcmsCIELab));
}

// ---- Transforms ----

TEST(ColorProfile, TransformIsCachedPerDestinationAndFormats) {
  TZVICC src, srgb, wide;
  src.Assign_sRGBProfile();
  srgb.Assign_sRGBProfile();
  wide.Assign_AdobeRGB1998();
  const Byte red[3] = {0, 0, 255};  // BGR
  Byte a[3], b[3], c[4];

  ASSERT_TRUE(src.Transform(srgb, zvcmsBGR, zvcmsBGR, 0, 0, red, a, 1));
  // The cached transform is held by the source profile, so its handle can be compared between
  // calls.
  void* first = src.MSTransform();
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(src.Transform(srgb, zvcmsBGR, zvcmsBGR, 0, 0, red, a, 1));
  EXPECT_EQ(src.MSTransform(), first);  // same key: created once
  EXPECT_NEAR(a[2], 255, 1);
  EXPECT_NEAR(a[1], 0, 1);

  // Same formats, another destination: a transform of its own.
  ASSERT_TRUE(src.Transform(wide, zvcmsBGR, zvcmsBGR, 0, 0, red, b, 1));
  // In the wider space the same red needs a smaller red value than 255, which tells this result
  // apart from the sRGB one.
  EXPECT_LT(b[2], 235);  // sRGB red lies inside the wider gamut
  // Back to the first destination gives the first result again.
  ASSERT_TRUE(src.Transform(srgb, zvcmsBGR, zvcmsBGR, 0, 0, red, a, 1));
  EXPECT_NEAR(a[2], 255, 1);
  // The same destination object loaded with other bytes is another destination too.
  srgb.Assign_AdobeRGB1998();
  // The object and the formats are the same as in the previous call, so the cache must recognise a
  // destination by its content. An old transform would give about 255 here, not the value in b.
  ASSERT_TRUE(src.Transform(srgb, zvcmsBGR, zvcmsBGR, 0, 0, red, a, 1));
  EXPECT_EQ(a[2], b[2]);
  // Another output space recreates it.
  TZVICC cmyk;
  cmyk.Assign_CMYKProfile();
  ASSERT_TRUE(src.Transform(cmyk, zvcmsBGR, zvcmsCMYK, 0, 0, red, c, 1));
  EXPECT_TRUE(src.IsTransforming());
  EXPECT_LE(c[1], 5);  // magenta ink

  src.FreeTransform();
  // Freeing drops the cached transform; a later Transform call would have to build it again.
  EXPECT_FALSE(src.IsTransforming());
}

TEST(ColorProfile, AppliedOnceATransformWasUsedAndFreed) {
  TZVICC src, dst;
  src.Assign_sRGBProfile();
  dst.Assign_sRGBProfile();
  const Byte px[3] = {1, 2, 3};
  Byte out[3];
  src.FreeTransform();  // none cached: nothing happens
  EXPECT_FALSE(src.IsApplied());
  ASSERT_TRUE(src.Transform(dst, zvcmsBGR, zvcmsBGR, 0, 0, px, out, 1));
  // A finished transform is not enough: the applied mark appears only when the used transform is
  // freed.
  EXPECT_FALSE(src.IsApplied());
  src.FreeTransform();
  EXPECT_TRUE(src.IsApplied());
  // Clear removes the mark together with the profile's bytes.
  src.Clear();
  EXPECT_FALSE(src.IsApplied());
  EXPECT_EQ(src.RawLength(), 0);
}

TEST(ColorProfile, UnsupportedOutputReturnsFalseAndWritesNothing) {
  TZVICC a, b;
  a.Assign_sRGBProfile();
  b.Assign_CMYKProfile();
  const Byte in[6] = {10, 20, 30, 40, 50, 60};
  Byte out[12];
  // A known pattern fills the output, so any byte written by a refused call is noticed.
  std::memset(out, 0xAB, sizeof out);
  EXPECT_FALSE(a.Transform(b, zvcmsBGR, zvcmsCMYK6, 0, 0, in, out, 2));
  EXPECT_FALSE(a.Transform(b, zvcmsBGR, static_cast<TZVCMSColorSpace>(10), 0, 0, in, out, 2));
  EXPECT_FALSE(a.Transform(b, static_cast<TZVCMSColorSpace>(-1), zvcmsCMYK, 0, 0, in, out, 2));
  for (Byte v : out) EXPECT_EQ(v, 0xAB);
  // A colour space the profile does not have is refused by the engine.
  EXPECT_FALSE(a.Transform(b, zvcmsGray8, zvcmsCMYK, 0, 0, in, out, 2));
  for (Byte v : out) EXPECT_EQ(v, 0xAB);
}

TEST(ColorProfile, InPlaceTranslationWithLargerOutputPixels) {
  TZVICC a, b;
  a.Assign_sRGBProfile();
  b.Assign_CMYKProfile();
  const Integer width = 5000;  // several internal chunks
  // The fixed seed gives the same pixel row on each run.
  std::mt19937 rng(7);
  std::vector<Byte> bgr(static_cast<size_t>(width) * 3);
  for (Byte& v : bgr) v = static_cast<Byte>(rng());
  std::vector<Byte> expect(static_cast<size_t>(width) * 4);
  // The result with separate buffers is the reference for the in-place runs.
  ASSERT_TRUE(a.Transform(b, zvcmsBGR, zvcmsCMYK, 0, 0, bgr.data(), expect.data(), width));
  // The same row translated inside one buffer that holds the larger output.
  std::vector<Byte> buf(static_cast<size_t>(width) * 4 + 16, 0x5A);
  std::memcpy(buf.data(), bgr.data(), bgr.size());
  // Going forward pixel by pixel would destroy input: output pixel 1 occupies bytes 4 to 7, while
  // input pixel 2 starts at byte 6. The transform must not overwrite source pixels before reading
  // them, including across its internal chunks.
  ASSERT_TRUE(a.Transform(b, zvcmsBGR, zvcmsCMYK, 0, 0, buf.data(), buf.data(), width));
  EXPECT_EQ(0, std::memcmp(buf.data(), expect.data(), expect.size()));
  for (size_t i = expect.size(); i < buf.size(); ++i) ASSERT_EQ(buf[i], 0x5A);  // nothing beyond the row

  // And back, smaller output in place.
  std::vector<Byte> back(static_cast<size_t>(width) * 3);
  ASSERT_TRUE(b.Transform(a, zvcmsCMYK, zvcmsBGR, 0, 0, expect.data(), back.data(), width));
  // buf holds the CMYK row from the first in-place run, already found equal to the reference, so
  // both calls have the same input.
  ASSERT_TRUE(b.Transform(a, zvcmsCMYK, zvcmsBGR, 0, 0, buf.data(), buf.data(), width));
  EXPECT_EQ(0, std::memcmp(buf.data(), back.data(), back.size()));
}

TEST(ColorProfile, LabValuesDoNotWrap) {
  TZVICC lab;
  lab.Assign_LabProfileD50();
  ASSERT_TRUE(lab.IsValid());
  EXPECT_EQ(lab.InputColorSpace(), "Lab ");
  // Extremes of a* and b*, including -128, through the identity Lab transform.
  const int8_t ab[][2] = {{-128, -128}, {127, 127}, {-128, 127}, {0, 0}, {-1, 1}, {100, -100}};
  for (const auto& v : ab) {
    // The first byte is L* scaled to 0..255, so 128 is about L* 50. The other two are signed
    // values stored as bytes, -128 becoming 0x80, and are cast back to int8_t for comparison.
    const Byte in[3] = {128, static_cast<Byte>(v[0]), static_cast<Byte>(v[1])};
    Byte out[3];
    ASSERT_TRUE(lab.Transform(lab, zvcmsCIELab, zvcmsCIELab, 0, 0, in, out, 1));
    EXPECT_NEAR(out[0], 128, 1);
    EXPECT_NEAR(static_cast<int8_t>(out[1]), v[0], 1) << int(v[0]);
    EXPECT_NEAR(static_cast<int8_t>(out[2]), v[1], 1) << int(v[1]);
  }
  // sRGB white is L* 100, a* = b* = 0; saturated blue has very negative b* (no wrap to +).
  TZVICC srgb;
  srgb.Assign_sRGBProfile();
  const Byte px[6] = {255, 255, 255, 255, 0, 0};  // white, blue (BGR)
  Byte out[6];
  ASSERT_TRUE(srgb.Transform(lab, zvcmsBGR, zvcmsCIELab, 0, 0, px, out, 2));
  EXPECT_GE(out[0], 254);
  EXPECT_NEAR(static_cast<int8_t>(out[1]), 0, 1);
  EXPECT_NEAR(static_cast<int8_t>(out[2]), 0, 1);
  // The second pixel starts at out[3], so its a* is out[4] and its b* is out[5].
  EXPECT_NEAR(static_cast<int8_t>(out[4]), 68, 2);    // sRGB blue: a* about 68
  EXPECT_NEAR(static_cast<int8_t>(out[5]), -112, 2);  // b* about -112, still negative
}

TEST(ColorProfile, SixteenBitAndGreyRows) {
  TZVICC srgb;
  srgb.Assign_sRGBProfile();
  // RGB48 little-endian words and the byte-swapped form agree.
  const Word rgb[3] = {0x1234, 0x8000, 0xFEDC};
  Byte le[6], be[6];
  for (int i = 0; i < 3; ++i) {
    StoreU16LE(le + 2 * i, rgb[i]);
    StoreU16BE(be + 2 * i, rgb[i]);
  }
  Byte o1[6], o2[6];
  ASSERT_TRUE(srgb.Transform(srgb, zvcmsRGB48, zvcmsRGB48, 0, 0, le, o1, 1));
  ASSERT_TRUE(srgb.Transform(srgb, zvcmsRGB48_SE, zvcmsRGB48_SE, 0, 0, be, o2, 1));
  for (int i = 0; i < 3; ++i) {
    // A transform from sRGB to itself should change nothing, but 16-bit rounding inside the engine
    // is allowed 64 steps out of 65535.
    EXPECT_NEAR(LoadU16LE(o1 + 2 * i), rgb[i], 64) << i;
    // Both runs carry the same numbers and differ only in byte order, so the results must be equal
    // exactly.
    EXPECT_EQ(LoadU16LE(o1 + 2 * i), LoadU16BE(o2 + 2 * i)) << i;
  }
  // RGB output is the BGR output with red and blue exchanged.
  const Byte px[3] = {30, 120, 200};
  Byte bgr[3], rgbOut[3];
  ASSERT_TRUE(srgb.Transform(srgb, zvcmsBGR, zvcmsBGR, 0, 0, px, bgr, 1));
  ASSERT_TRUE(srgb.Transform(srgb, zvcmsBGR, zvcmsRGB, 0, 0, px, rgbOut, 1));
  EXPECT_EQ(bgr[0], rgbOut[2]);
  EXPECT_EQ(bgr[2], rgbOut[0]);

  // A grey profile with the sRGB curve: grey g maps to (g, g, g) within one step.
  cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, std::array<double, 5>{2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045}.data());
  cmsHPROFILE h = cmsCreateGrayProfile(cmsD50_xyY(), curve);
  // The profile keeps its own copy of the curve, so the original can be freed before saving.
  cmsFreeToneCurve(curve);
  const std::vector<Byte> grayIcc = SaveEngineProfile(h);
  TZVICC gray;
  ASSERT_TRUE(gray.LoadFromBuffer(grayIcc.data(), static_cast<Integer>(grayIcc.size())));
  EXPECT_EQ(gray.InputColorSpace(), "GRAY");
  const Byte g[3] = {0, 128, 255};
  Byte o[9];
  // One input byte gives three output bytes here, so pixel i is read from g[i] and written at 3 *
  // i.
  ASSERT_TRUE(gray.Transform(srgb, zvcmsGray8, zvcmsBGR, 0, 0, g, o, 3));
  for (int i = 0; i < 3; ++i)
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(o[3 * i + c], g[i], 2) << i << " " << c;
  Byte g16[4];
  StoreU16LE(g16, 0x8080);
  StoreU16LE(g16 + 2, 0xFFFF);
  Byte o16[4];
  ASSERT_TRUE(gray.Transform(gray, zvcmsGray16, zvcmsGray16, 0, 0, g16, o16, 2));
  EXPECT_NEAR(LoadU16LE(o16), 0x8080, 64);
  EXPECT_NEAR(LoadU16LE(o16 + 2), 0xFFFF, 64);
}

TEST(ColorProfile, EngineMadeLabAndXYZProfiles) {
  TZVICC p;
  p.Assign_LabProfileFromTemp(6504);
  EXPECT_TRUE(p.IsValid());
  EXPECT_EQ(p.InputColorSpace(), "Lab ");
  p.Assign_LabProfile(0.3127, 0.3290, 1.0);
  EXPECT_TRUE(p.IsValid());
  // The object held a valid profile before, so this also shows that a failed assignment does not
  // leave the old one in use.
  p.Assign_LabProfile(0.0, 0.0, 0.0);  // nonsense white point
  EXPECT_FALSE(p.IsValid());
  p.Assign_XYZProfile();
  EXPECT_TRUE(p.IsValid());
  EXPECT_EQ(p.InputColorSpace(), "XYZ ");
}

TEST(ColorProfile, BuiltinCMYKConversionMatchesTheProfileObject) {
  TZVICC srgb, cmyk;
  srgb.Assign_sRGBProfile();
  cmyk.Assign_CMYKProfile();
  std::vector<Byte> bgr;
  for (int b = 0; b < 256; b += 51)
    for (int g = 0; g < 256; g += 51)
      for (int r = 0; r < 256; r += 51) bgr.insert(bgr.end(), {Byte(b), Byte(g), Byte(r)});
  // Each channel takes the six values 0, 51, up to 255, which makes 6 * 6 * 6 = 216 pixels.
  const Integer n = static_cast<Integer>(bgr.size() / 3);
  std::vector<Byte> c1(n * 4), c2(n * 4), back1(n * 3), back2(n * 3);
  ASSERT_TRUE(ZVBuiltinBGRToCMYK(bgr.data(), c1.data(), n));
  ASSERT_TRUE(srgb.Transform(cmyk, zvcmsBGR, zvcmsCMYK, 0, 0, bgr.data(), c2.data(), n));
  // Compared exactly: the shortcut functions and the profile object must give the same bytes, not
  // just similar colours.
  EXPECT_EQ(c1, c2);
  ASSERT_TRUE(ZVBuiltinCMYKToBGR(c1.data(), back1.data(), n));
  ASSERT_TRUE(cmyk.Transform(srgb, zvcmsCMYK, zvcmsBGR, 0, 0, c1.data(), back2.data(), n));
  EXPECT_EQ(back1, back2);
  // Greys survive the round trip closely.
  const Byte grey[3] = {128, 128, 128};
  Byte k[4], g[3];
  ASSERT_TRUE(ZVBuiltinBGRToCMYK(grey, k, 1));
  ASSERT_TRUE(ZVBuiltinCMYKToBGR(k, g, 1));
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(g[c], 128, 6);
}

TEST(ColorProfile, ConversionUsesTheBuiltinProfilesWhileUseCMYKProfileIsOn) {
  // Whatever hooks were installed before (the conversion module's, or none) are put back.
  struct Restore {
    TZVCMYKRowHook toRGB = nullptr;
    TZVRGBRowHook toCMYK = nullptr;
    // The constructor reads both current hooks into the members, and the destructor puts them back
    // even when an ASSERT ends the test early.
    Restore() { GetCMYKProfileHooks(toRGB, toCMYK); }
    ~Restore() { SetCMYKProfileHooks(toRGB, toCMYK); }
  } restore;
  // Starting without hooks shows that it is the install call which makes the profile conversion
  // active.
  ZVRemoveCMYKProfileHooks();
  ASSERT_FALSE(CMYKProfileActive());
  ZVInstallCMYKProfileHooks();
  ASSERT_TRUE(CMYKProfileActive());
  const TRGB orange = CreateRGB(240, 140, 20);
  Byte expect[4];
  // The cast works because a TRGB lies in memory as blue, green, red, the order the row function
  // expects.
  ASSERT_TRUE(ZVBuiltinBGRToCMYK(reinterpret_cast<const Byte*>(&orange), expect, 1));
  const bool saved = ProcessSettings().UseCMYKProfile();
  ProcessSettings().SetUseCMYKProfile(true);
  const TCMYK managed = RGB2CMYK(orange);
  EXPECT_EQ(managed, (TCMYK{expect[0], expect[1], expect[2], expect[3]}));
  // The hooks are still installed here; the setting alone decides that the formula is used, in
  // both directions.
  ProcessSettings().SetUseCMYKProfile(false);
  EXPECT_EQ(RGB2CMYK(orange), RGB2CMYK_Formula(orange));
  EXPECT_EQ(CMYK2RGB(managed), CMYK2RGB_Formula(managed));
  // Only EXPECT checks stand between saving the setting and this line, so a failed comparison does
  // not skip the restore.
  ProcessSettings().SetUseCMYKProfile(saved);
}

// ---- Images ----

TEST(ColorProfileImages, ConvertBitmapTranslatesEveryRowAndCarriesTheProfile) {
  TZVBitmap img(5, 3, RGBColor(200, 60, 20));
  // The last pixel of the last row differs from the rest, so a conversion that stops a row or a
  // column early gives a wrong value there.
  img.SetPixels(4, 2, CreateRGB(10, 200, 90));
  TZVICC src, cmyk;
  src.Assign_sRGBProfile();
  cmyk.Assign_CMYKProfile();
  const TRGB a = img.Pixels(0, 0), b = img.Pixels(4, 2);
  Byte ea[4], eb[4];
  // The expected bytes are computed one pixel at a time before the image is converted, since the
  // conversion replaces its pixels.
  ASSERT_TRUE(src.Transform(cmyk, zvcmsBGR, zvcmsCMYK, 0, 0, &a, ea, 1));
  ASSERT_TRUE(src.Transform(cmyk, zvcmsBGR, zvcmsCMYK, 0, 0, &b, eb, 1));
  // Those calls left a cached transform, and freeing it marks the profile as applied. Clearing and
  // reloading removes that mark, so the IsApplied() check below can only be satisfied by
  // ConvertBitmap itself.
  src.FreeTransform();
  src.Clear();
  src.Assign_sRGBProfile();

  ASSERT_TRUE(src.ConvertBitmap(img, zvCMYK, cmyk));
  EXPECT_FALSE(src.IsTransforming());
  EXPECT_TRUE(src.IsApplied());
  ASSERT_EQ(img.PixelFormat(), zvCMYK);
  ASSERT_EQ(img.Width(), 5);
  EXPECT_EQ(img.Pixels_zvCMYK(0, 0), (TCMYK{ea[0], ea[1], ea[2], ea[3]}));
  EXPECT_EQ(img.Pixels_zvCMYK(4, 2), (TCMYK{eb[0], eb[1], eb[2], eb[3]}));
  // The image now carries the destination profile, which describes its new pixels and is used for
  // the way back.
  EXPECT_EQ(img.ColorProfile().InputColorSpace(), "CMYK");
  // Back to RGB through the image's own profile.
  ASSERT_TRUE(img.ColorProfile().ConvertBitmap(img, zv24RGB, src));
  EXPECT_EQ(img.PixelFormat(), zv24RGB);
  // The printing colours cannot hold every RGB colour exactly, so the round trip is compared with
  // a wide tolerance.
  EXPECT_NEAR(img.Pixels(0, 0).r, 200, 12);
  EXPECT_EQ(img.ColorProfile().InputColorSpace(), "RGB ");
}

TEST(ColorProfileImages, ConvertBitmapRefusesOtherFormatsAndChangesNothing) {
  TZVBitmap pal(3, 2, zv8p, 7.0);
  TZVICC a, b;
  a.Assign_sRGBProfile();
  b.Assign_CMYKProfile();
  // The hash is taken before the refused call, to show that the pixels are untouched as well as
  // the format.
  const std::string before = pal.GetHash();
  EXPECT_FALSE(a.ConvertBitmap(pal, zvCMYK, b));
  EXPECT_EQ(pal.PixelFormat(), zv8p);
  EXPECT_EQ(pal.GetHash(), before);
  TZVBitmap rgb(3, 2, clRed);
  // The source image is acceptable this time; it is the target format that is refused.
  EXPECT_FALSE(a.ConvertBitmap(rgb, zv32RGB, b));
  // A profile that cannot transform leaves the image as it was.
  TZVICC broken;
  const std::string h = rgb.GetHash();
  // The profile is empty, so the formats would be fine but no transform can be made.
  EXPECT_FALSE(broken.ConvertBitmap(rgb, zvCMYK, b));
  EXPECT_EQ(rgb.PixelFormat(), zv24RGB);
  EXPECT_EQ(rgb.GetHash(), h);
}

TEST(ColorProfileImages, ApplyAndInPlaceApply) {
  TZVICC srgb, cmyk;
  srgb.Assign_sRGBProfile();
  cmyk.Assign_CMYKProfile();
  TZVBitmap src(3, 2, RGBColor(0, 0, 255));
  TZVBitmap dst;
  // dst starts empty; Apply gives it the source's size and the format that belongs to the output
  // space.
  ASSERT_TRUE(srgb.Apply(src, zvcmsBGR, dst, zvcmsCMYK, cmyk, 0, 0));
  EXPECT_EQ(dst.PixelFormat(), zvCMYK);
  EXPECT_EQ(dst.Width(), 3);
  EXPECT_EQ(dst.Height(), 2);
  EXPECT_LE(dst.Pixels_zvCMYK(2, 1).c, 10);  // blue: cyan and magenta ink

  // In place, an output row larger than the image's row is refused and nothing changes:
  // 4 pixels of 3 bytes (row length 12) cannot hold 4 pixels of 4 bytes.
  TZVBitmap four(4, 1, clRed);
  const std::string h = four.GetHash();
  EXPECT_FALSE(srgb.Apply2(four, zvcmsBGR, zvcmsCMYK, cmyk, 0, 0));
  EXPECT_EQ(four.GetHash(), h);
  // One pixel (row length 4) fits.
  TZVBitmap one(1, 1, clRed);
  // The pixel's 3 bytes are padded to 4, exactly the size of one CMYK pixel.
  EXPECT_TRUE(srgb.Apply2(one, zvcmsBGR, zvcmsCMYK, cmyk, 0, 0));
  // Same-size spaces in place.
  TZVBitmap grey(3, 3, RGBColor(128, 128, 128));
  EXPECT_TRUE(srgb.Apply2(grey, zvcmsBGR, zvcmsBGR, srgb, 0, 0));
  EXPECT_NEAR(grey.Pixels(1, 1).g, 128, 1);
}

// The PCX and DCX codecs on files built by hand: runs across plane lines, the 256-colour palette,
// the resolution rule, the writer's layouts, DCX pages and insertion, hostile files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/settings.h"
#include "io/codecs/codec_test_util.h"
#include "io/codecs/codecs.h"
#include "io/codecs/kit/palette_source.h"
#include "io/codecs/pcx/pcx.h"
#include "io/registry.h"
#include "io/zelvaroio.h"

using namespace zelvaro;
using namespace zelvaro::test;
namespace fs = std::filesystem;

namespace {

// Builds PCX and DCX files in memory, passes them through the readers and writers, and compares
// pixels, parameters and status codes with values worked out by hand. TPcx holds the header fields
// and the raw data, and Build lays them out as a file without checking them, so broken headers are
// as easy to make as good ones. The lambdas here give the codec functions the one signature that
// Decode and Encode take. The DCX tests grow an archive with InsertPage, feeding the returned
// bytes into the next call. The controller tests need their fixture, which registers formats and
// installs codecs before a TZelvaroIO is used.
const TReadFn kRead = [](TZVStream& s, TZVBitmap* b, TIOParams& p, bool po, TProgressRec& r) {
  return ReadPCXStream(s, b, p, po, r, 0);
};
const TWriteFn kWrite = [](TZVStream& s, TZVBitmap& b, TIOParams& p, TProgressRec& r) { return WritePCXStream(s, b, p, r); };
const TReadFn kReadDCX = [](TZVStream& s, TZVBitmap* b, TIOParams& p, bool po, TProgressRec& r) {
  return ReadDCXStream(s, b, p, po, r);
};

// The defaults describe one 8-bit pixel with run-length coding, and a test changes just the fields
// it is about. The max fields are inclusive, so xmax = 1 with xmin = 0 is a width of 2.
struct TPcx {
  uint8_t manufacturer = 10, version = 5, encoding = 1, bpp = 8;
  uint16_t xmin = 0, ymin = 0, xmax = 0, ymax = 0, hres = 72, vres = 72;
  TBytes palette16;  // up to 48 bytes
  uint8_t planes = 1;
  uint16_t bpl = 2;
  TBytes data;
  TBytes tail;  // after the data (marker and palette)
};

// Multi-byte fields are little-endian, and header bytes not set here stay 0. Neither bpl nor the
// length of data is checked against the size, which the truncation tests rely on.
TBytes Build(const TPcx& p) {
  TBytes b(128, 0);
  b[0] = p.manufacturer;
  b[1] = p.version;
  b[2] = p.encoding;
  b[3] = p.bpp;
  StoreU16LE(&b[4], p.xmin);
  StoreU16LE(&b[6], p.ymin);
  StoreU16LE(&b[8], p.xmax);
  StoreU16LE(&b[10], p.ymax);
  StoreU16LE(&b[12], p.hres);
  StoreU16LE(&b[14], p.vres);
  // 48 palette bytes end at offset 64, just before the plane count at 65; a much longer palette16
  // would run past the 128-byte header.
  std::copy(p.palette16.begin(), p.palette16.end(), b.begin() + 16);
  b[65] = p.planes;
  StoreU16LE(&b[66], p.bpl);
  StoreU16LE(&b[68], 1);
  Append(b, p.data);
  Append(b, p.tail);
  return b;
}

// Entry i is (i, 255 - i, i / 2), so a wrong entry or swapped channels change the result: entry 7
// is 7, 248, 3. The length is 769 bytes with the marker and 768 without.
TBytes Palette256(bool marker) {
  TBytes t;
  if (marker) t.push_back(0x0C);
  for (int i = 0; i < 256; ++i) Append(t, TBytes{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i / 2)});
  return t;
}

}  // namespace

// A run that goes past the end of a plane line continues on the next plane line.
TEST(PcxRead, RunCrossesPlaneLines) {
  TPcx p;
  p.planes = 3;
  p.xmax = 1;
  p.bpl = 2;
  // A byte with its top two bits set is a run header whose low six bits are the count. 0xC3
  // repeats 0x0A three times: two fill the R line and the third opens the G line.
  p.data = {0xC3, 0x0A, 0x0B, 0xC2, 0x0C};  // R: 0A 0A | G: 0A 0B | B: 0C 0C
  auto d = Decode(kRead, Build(p));
  ASSERT_TRUE(d->ok) << d->status.ErrorText();
  // The plane lines come back interleaved by pixel: the first takes the first byte of R, G and B
  // (0A 0A 0C), the second the second bytes (0A 0B 0C).
  EXPECT_EQ(RGBOf(*d->image), (TBytes{0x0A, 0x0A, 0x0C, 0x0A, 0x0B, 0x0C}));
  EXPECT_FALSE(d->status.HasWarning(zveTruncated));
  // ... and into the next row.
  p.xmax = 0;
  p.ymax = 1;
  p.bpl = 1;
  p.planes = 1;
  // One run of two covers both one-pixel rows. Index 0x33 is 51, which the palette turns into 51,
  // 204, 25, or 33 CC 19 in hex.
  p.data = {0xC2, 0x33};
  p.tail = Palette256(true);
  d = Decode(kRead, Build(p));
  ASSERT_TRUE(d->ok);
  EXPECT_EQ(RGBOf(*d->image), (TBytes{0x33, 0xCC, 0x19, 0x33, 0xCC, 0x19}));
}

TEST(PcxRead, PaletteWithAndWithoutMarker) {
  for (bool marker : {true, false}) {
    TPcx p;
    p.xmax = 2;
    // Three pixels are stored in lines of four bytes; the fourth is padding and must not come out
    // as a pixel.
    p.bpl = 4;
    p.data = {0, 7, 255, 0};
    p.encoding = 0;
    p.tail = Palette256(marker);
    auto d = Decode(kRead, Build(p));
    ASSERT_TRUE(d->ok) << marker;
    // Indices 0, 7 and 255 give the first, an inner and the last palette entry, so a palette read
    // one byte off would show.
    EXPECT_EQ(RGBOf(*d->image), (TBytes{0, 255, 0, 7, 248, 3, 255, 0, 127})) << marker;
    EXPECT_EQ(d->params.ColorMapCount(), 256);
  }
  // A file without room for the palette: a grey ramp.
  TPcx p;
  p.xmax = 1;
  // With no tail the file ends right after this run, and index 0x40 has to come out as grey 0x40.
  p.data = {0xC2, 0x40};
  auto d = Decode(kRead, Build(p));
  ASSERT_TRUE(d->ok);
  EXPECT_EQ(RGBOf(*d->image), (TBytes{0x40, 0x40, 0x40, 0x40, 0x40, 0x40}));
}

TEST(PcxRead, ResolutionRule) {
  TPcx p;
  p.xmax = 9;
  p.ymax = 4;
  p.bpp = 1;
  p.bpl = 2;
  // Five rows of 2 bytes each: 10 one-bit pixels need 2 bytes.
  p.data = TBytes(10, 0);
  p.encoding = 0;
  p.hres = 10;  // the width: a screen size
  p.vres = 300;
  auto d = Decode(kRead, Build(p));
  ASSERT_TRUE(d->ok);
  TIOParams defaults;
  defaults.UpdateDpi(dpiResetToDefault);
  // The expected value comes from UpdateDpi instead of a literal, so it follows whatever the
  // default resolution is.
  EXPECT_EQ(d->params.DpiX(), defaults.DpiX());
  // 150 differs from the width of 10, so the header's values now have to be taken as the
  // resolution.
  p.hres = 150;
  p.vres = 300;
  d = Decode(kRead, Build(p));
  EXPECT_EQ(d->params.DpiX(), 150);
  EXPECT_EQ(d->params.DpiY(), 300);
}

TEST(PcxRead, PlanarAndPackedIndices) {
  // 4 planes of 1 bit through the 16-entry palette: plane k gives bit k of the index.
  TPcx p;
  p.bpp = 1;
  p.planes = 4;
  p.xmax = 1;
  p.bpl = 2;
  p.encoding = 0;
  // Entry i is (16 * i, i, 0), so the index can be read straight from the green value: 5 gives 80,
  // 5, 0.
  for (int i = 0; i < 16; ++i) Append(p.palette16, TBytes{static_cast<uint8_t>(i * 16), static_cast<uint8_t>(i), 0});
  p.data = {0x80, 0, 0x40, 0, 0xC0, 0, 0x00, 0};  // pixel 0: planes 0, 2 -> 5; pixel 1: planes 1, 2 -> 6
  auto d = Decode(kRead, Build(p));
  ASSERT_TRUE(d->ok);
  EXPECT_EQ(RGBOf(*d->image), (TBytes{80, 5, 0, 96, 6, 0}));
  // The four one-bit planes are reported as a single 4-bit sample, since the decoded index is what
  // counts, not the storage.
  EXPECT_EQ(d->params.BitsPerSample(), 4);
  EXPECT_EQ(d->params.SamplesPerPixel(), 1);
  // 1 plane of 4 bits, high nibble first; 1 plane of 2 bits.
  p.bpp = 4;
  p.planes = 1;
  p.xmax = 2;
  // The nibbles 5, F and 3 are the three pixels; the last nibble lies beyond the width.
  p.data = {0x5F, 0x30};
  d = Decode(kRead, Build(p));
  ASSERT_TRUE(d->ok);
  EXPECT_EQ(RGBOf(*d->image), (TBytes{80, 5, 0, 240, 15, 0, 48, 3, 0}));
  p.bpp = 2;
  // 0x6C is 01 10 11 00 in binary, so the pixels are 1, 2 and 3 and the fourth pair is beyond the
  // width.
  p.data = {0x6C, 0};  // 01 10 11
  d = Decode(kRead, Build(p));
  ASSERT_TRUE(d->ok);
  EXPECT_EQ(RGBOf(*d->image), (TBytes{16, 1, 0, 32, 2, 0, 48, 3, 0}));
  // The palette field still holds 16 entries, but 2-bit pixels can reach 4 of them and that is the
  // count reported.
  EXPECT_EQ(d->params.ColorMapCount(), 4);
}

TEST(PcxRead, TruncatedAndShortLines) {
  // Runs past the end of the data: the rest is black, with a warning.
  TPcx p;
  p.planes = 3;
  p.xmax = 1;
  p.ymax = 1;
  // Two rows of three 2-byte plane lines need 12 bytes, and this run supplies 4. They fill R and G
  // of the first row, so its B line and the whole second row stay black.
  p.data = {0xC4, 0x11};
  auto d = Decode(kRead, Build(p));
  ASSERT_TRUE(d->ok);
  EXPECT_TRUE(d->status.HasWarning(zveTruncated));
  EXPECT_EQ(RGBOf(*d->image), (TBytes{0x11, 0x11, 0, 0x11, 0x11, 0, 0, 0, 0, 0, 0, 0}));
  // A run header as the last byte.
  p.data = {0x05, 0xC4};
  // 0x05 is a plain value, then 0xC4 promises four bytes but the value is missing. The read must
  // still succeed, with a warning.
  d = Decode(kRead, Build(p));
  ASSERT_TRUE(d->ok);
  EXPECT_TRUE(d->status.HasWarning(zveTruncated));
  // Bytes per line below what the width needs (and 0): the missing bytes are black.
  p.ymax = 0;
  p.bpl = 1;
  // One byte per plane line gives the first pixel 1, 2, 3 and leaves nothing for the second.
  p.data = {1, 2, 3};
  p.encoding = 0;
  d = Decode(kRead, Build(p));
  ASSERT_TRUE(d->ok);
  EXPECT_EQ(RGBOf(*d->image), (TBytes{1, 2, 3, 0, 0, 0}));
  // With no bytes per line no sample is stored at all, yet the row still has its two pixels, all
  // black.
  p.bpl = 0;
  d = Decode(kRead, Build(p));
  ASSERT_TRUE(d->ok);
  EXPECT_EQ(RGBOf(*d->image), TBytes(6, 0));
}

// Each case must fail with its own error code, raise the abort flag and leave the image empty;
// checking the code keeps a case from passing for an unrelated reason.
TEST(PcxRead, HostileFilesFail) {
  struct TCase {
    const char* name;
    TBytes file;
    TZVCodecError code;
  };
  TPcx base;
  base.xmax = 1;
  base.data = {1, 2};
  // Works on a copy of base, so one case's change does not carry over into the next.
  auto with = [&](auto change) {
    TPcx c = base;
    change(c);
    return Build(c);
  };
  TBytes shortFile = Build(base);
  shortFile.resize(100);
  // Ymax is 0 in base, so raising Ymin to 1 is enough to reverse the rows. The last two cases
  // declare 30001 x 30001 pixels in a 130-byte file. Raw, that is about 900 million bytes; in RLE
  // with three planes about 2.7 billion, while two coded bytes can yield at most 63.
  const std::vector<TCase> cases = {
      {"shorter than the header", shortFile, zveTruncated},
      {"empty", {}, zveTruncated},
      {"manufacturer 11", with([](TPcx& c) { c.manufacturer = 11; }), zveBadSignature},
      {"9 bits a plane", with([](TPcx& c) { c.bpp = 9; }), zveUnsupported},
      {"encoding 2", with([](TPcx& c) { c.encoding = 2; }), zveUnsupported},
      {"Xmax below Xmin", with([](TPcx& c) { c.xmin = 5; c.xmax = 3; }), zveCorrupt},
      {"Ymax below Ymin", with([](TPcx& c) { c.ymin = 1; }), zveCorrupt},
      {"raw data far beyond the file", with([](TPcx& c) { c.encoding = 0; c.xmax = c.ymax = 30000; c.bpl = 30002; c.planes = 1; }), zveTooLarge},
      {"RLE data far beyond the file", with([](TPcx& c) { c.xmax = c.ymax = 30000; c.bpl = 30002; c.planes = 3; }), zveTooLarge},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = Decode(kRead, c.file);
    EXPECT_FALSE(d->ok);
    EXPECT_TRUE(d->aborted);
    EXPECT_EQ(d->status.Error.Code, c.code) << d->status.ErrorText();
    EXPECT_TRUE(d->image->IsEmpty());
  }
}

// ---- Writing ------------------------------------------------------------------------------------

TEST(PcxWrite, RunLengthLines) {
  uint8_t out[256];
  TBytes line(70, 5);
  line.push_back(200);
  line.push_back(7);
  const int64_t n = EncodePCXLine(line.data(), static_cast<int64_t>(line.size()), out);
  // A run header counts to 63 at most, so 70 fives split into 63 (0xFF) and 7 (0xC7). 200 is 0xC8
  // and would read as a run header, so it needs a run of one; the lone 7 is below 0xC0 and goes
  // out as it is.
  EXPECT_EQ(TBytes(out, out + n), (TBytes{0xFF, 5, 0xC7, 5, 0xC1, 200, 7}));
}

// Every depth, RLE and raw, odd and even widths: read back exactly (the palette depths with few
// colours), even bytes per line, the 0x0C marker before the 256-colour palette.
TEST(PcxWrite, EveryLayoutReadsBack) {
  for (int32_t total : {1, 4, 8, 24}) {
    for (bool rle : {false, true}) {
      // The two widths reach the padding to an even line length at different depths: 7 pixels of 8
      // bits need 7 bytes, and 10 pixels of 4 bits need 5.
      for (int32_t w : {7, 10}) {
        SCOPED_TRACE(std::to_string(total) + (rle ? " rle" : " raw") + " w=" + std::to_string(w));
        // The last argument asks for 16 colours at 4 bits and 200 at 8 bits, which fit palettes of
        // 16 and 256 entries. The exact comparison below depends on that.
        auto img = TestImage(w, 4, 6, total == 1 ? 2 : total == 4 ? 16 : total == 8 ? 200 : 0);
        TIOParams p;
        p.SetBitsPerSample(total == 24 ? 8 : total);
        p.SetSamplesPerPixel(total == 24 ? 3 : 1);
        p.SetPCX_Compression(rle ? ioPCX_RLE : ioPCX_UNCOMPRESSED);
        bool ok = false;
        const TBytes f = Encode(kWrite, *img, p, &ok);
        ASSERT_TRUE(ok);
        // The offsets match those in Build: encoding at 2, planes at 65, bytes per line at 66.
        const uint16_t bpl = LoadU16LE(&f[66]);
        EXPECT_EQ(bpl % 2, 0);
        EXPECT_EQ(f[2], rle ? 1 : 0);
        EXPECT_EQ(f[65], total == 24 ? 3 : 1);
        if (total == 8) {
          // The marker and 256 entries of three bytes make 769 bytes, counted back from the end of
          // the file.
          EXPECT_EQ(f[f.size() - 769], 0x0C);
        }
        if (!rle) {
          // Raw files have a size known in advance: header, four rows of all plane lines, and the
          // palette at 8 bits. With 3 planes of 8 bytes a line that is 128 + 96 = 224.
          EXPECT_EQ(f.size(), 128u + static_cast<size_t>(bpl) * f[65] * 4 + (total == 8 ? 769 : 0));
        }
        auto d = Decode(kRead, f);
        ASSERT_TRUE(d->ok) << d->status.ErrorText();
        if (total == 1) {
          // The two colours of the reduction are in the header palette; the pixels are 1-bit.
          TZVBilevel bl;
          // Reducing to two colours may change pixels, so the file is compared with the same
          // reduction instead of the source image.
          ASSERT_TRUE(ZVMakeBilevel(*img, bl));
          EXPECT_EQ(RGBOf(*d->image), RGBOf(*bl.image));
        } else {
          EXPECT_EQ(RGBOf(*d->image), RGBOf(*img));
        }
      }
    }
  }
}

TEST(PcxWrite, OtherDepthsFail) {
  auto img = TestImage(3, 3);
  TIOParams p;
  p.SetBitsPerSample(2);
  p.SetSamplesPerPixel(1);
  // Starts as the opposite of the expected result, so a flag that was never written cannot pass.
  // The failed write then does the same for the second one.
  bool ok = true;
  Encode(kWrite, *img, p, &ok);
  EXPECT_FALSE(ok);
  p.SetBitsPerSample(8);
  p.SetSamplesPerPixel(4);  // becomes 3
  Encode(kWrite, *img, p, &ok);
  EXPECT_TRUE(ok);
}

// ---- DCX ----------------------------------------------------------------------------------------

namespace {

// Inserts page as 24-bit colour at the given index and returns the resulting archive; the input is
// copied, and empty input starts a new archive. The bytes are returned after a failed write too,
// so callers can check that nothing changed. *ok becomes true only if the writer succeeded and the
// abort flag stayed clear.
TBytes InsertPage(const TBytes& dcx, TZVBitmap& page, int32_t index, bool* ok = nullptr) {
  SetUpConversion();
  TZVMemoryStream s(dcx);
  TIOParams p;
  p.SetBitsPerSample(8);
  p.SetSamplesPerPixel(3);
  p.SetImageIndex(index);
  TZVAbortFlag abort{false};
  TProgressRec rec;
  InitProgressNoEvent(&abort, true, rec);
  const bool r = WriteDCXStream(s, page, p, rec);
  if (ok) *ok = r && !abort.load();
  return s.Data();
}

}  // namespace

TEST(Dcx, InsertReadAndClamp) {
  auto a = TestImage(5, 3, 1), b = TestImage(6, 2, 2), c = TestImage(4, 4, 3);
  TBytes dcx = InsertPage({}, *a, 0);
  // Index 5 with one page present makes this page 1; the next insertion at 1 pushes it to 2,
  // giving the order a, b, c.
  dcx = InsertPage(dcx, *c, 5);  // past the end: appended
  dcx = InsertPage(dcx, *b, 1);  // between
  EXPECT_EQ(LoadU32LE(dcx.data()), kZVDCXMagic);
  TZVMemoryStream s(dcx);
  EXPECT_EQ(DCXPageCount(s), 3);
  TZVBitmap* want[3] = {a.get(), b.get(), c.get()};
  for (int32_t i = 0; i < 3; ++i) {
    auto d = Decode(kReadDCX, dcx, false, [&](TIOParams& p) { p.SetImageIndex(i); });
    ASSERT_TRUE(d->ok) << d->status.ErrorText();
    EXPECT_EQ(RGBOf(*d->image), RGBOf(*want[i])) << i;
    EXPECT_EQ(d->params.ImageCount(), 3);
  }
  // Indices outside the archive are clamped, and the parameters report the page really read: 9
  // becomes 2 and -4 becomes 0.
  auto d = Decode(kReadDCX, dcx, false, [&](TIOParams& p) { p.SetImageIndex(9); });
  ASSERT_TRUE(d->ok);
  EXPECT_EQ(d->params.ImageIndex(), 2);
  EXPECT_EQ(RGBOf(*d->image), RGBOf(*c));
  d = Decode(kReadDCX, dcx, false, [&](TIOParams& p) { p.SetImageIndex(-4); });
  EXPECT_EQ(d->params.ImageIndex(), 0);
}

// Pages stored out of order: each page's size is the distance to the next greater offset.
TEST(Dcx, PageStoredOutOfOrder) {
  auto a = TestImage(5, 3, 1), b = TestImage(6, 2, 2);
  TIOParams p;
  p.SetBitsPerSample(8);
  p.SetSamplesPerPixel(3);
  const TBytes pa = Encode(kWrite, *a, p), pb = Encode(kWrite, *b, p);
  // Table: page 0 after page 1 in the file.
  TBytes f(16, 0);
  // The 16 bytes are the magic, two page offsets and a zero entry that ends the table.
  StoreU32LE(&f[0], kZVDCXMagic);
  // Page 1 starts at 16 and page 0 right after it, so page 1 spans pb.size() bytes up to page 0's
  // offset, and page 0 runs to the end of the file.
  StoreU32LE(&f[4], static_cast<uint32_t>(16 + pb.size()));
  StoreU32LE(&f[8], 16);
  Append(f, pb);
  Append(f, pa);
  for (int32_t i = 0; i < 2; ++i) {
    auto d = Decode(kReadDCX, f, false, [&](TIOParams& q) { q.SetImageIndex(i); });
    ASSERT_TRUE(d->ok);
    EXPECT_EQ(RGBOf(*d->image), RGBOf(i == 0 ? *a : *b)) << i;
    // Pixels alone would not reveal a page cut slightly short; the missing warning confirms that
    // the computed size covered the whole page.
    EXPECT_FALSE(d->status.HasWarning(zveTruncated));
  }
}

TEST(Dcx, NoPagesTooManyPagesAndOtherData) {
  // The magic followed at once by the zero end entry: a valid signature with no pages, hence
  // corrupt and not a bad signature.
  TBytes empty(8, 0);
  StoreU32LE(&empty[0], kZVDCXMagic);
  auto d = Decode(kReadDCX, empty);
  EXPECT_FALSE(d->ok);
  EXPECT_EQ(d->status.Error.Code, zveCorrupt);
  d = Decode(kReadDCX, Bytes("not a dcx at all"));
  EXPECT_FALSE(d->ok);
  EXPECT_EQ(d->status.Error.Code, zveBadSignature);
  // 1023 pages (all the same tiny page): one more does not fit the table.
  auto img = TestImage(1, 1);
  TIOParams p;
  p.SetBitsPerSample(8);
  p.SetSamplesPerPixel(3);
  const TBytes page = Encode(kWrite, *img, p);
  // The table has room for 1024 entries and the last must stay zero to end it, which leaves 1023
  // for pages.
  TBytes full(4 + 4 * 1024, 0);
  StoreU32LE(&full[0], kZVDCXMagic);
  // Every offset is 4100, the size of the table with its magic, where the single page is appended
  // below.
  for (int i = 0; i < 1023; ++i) StoreU32LE(&full[4 + 4 * static_cast<size_t>(i)], static_cast<uint32_t>(full.size()));
  Append(full, page);
  TZVMemoryStream s(full);
  EXPECT_EQ(DCXPageCount(s), 1023);
  bool ok = true;
  const TBytes after = InsertPage(full, *img, 0, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(after, full);  // left as it was
  // A stream holding something else is not overwritten.
  const TBytes other = Bytes("some other data");
  // The stream does not start with the DCX magic, so the writer must refuse it and leave its bytes
  // alone.
  EXPECT_EQ(InsertPage(other, *img, 0, &ok), other);
  EXPECT_FALSE(ok);
}

// ---- Through the controller ------------------------------------------------------------------

class PcxController : public ::testing::Test {
 protected:
  // Formats are registered before the codecs are installed; TearDown repeats the registration once
  // the test is over.
  void SetUp() override {
    RegisterBuiltInFormats();
    ZVInstallCodecs();
    SetUpConversion();
  }
  void TearDown() override { RegisterBuiltInFormats(); }
};

TEST_F(PcxController, StreamHeaders) {
  TZelvaroIO io;
  auto img = TestImage(9, 5, 4);
  io.ZVBitmap()->Assign(img.get());
  io.Params().SetBitsPerSample(8);
  io.Params().SetSamplesPerPixel(3);
  io.SetStreamHeaders(true);
  TZVMemoryStream s;
  ASSERT_TRUE(io.SaveToStreamPCX(s));
  ASSERT_GE(s.Size(), 12);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.Memory()), 4), "PCX2");
  s.SetPosition(s.Size());
  // Bytes after the image must not disturb the load, which starts again from position 0.
  s.WriteString("trailing bytes");
  s.SetPosition(0);
  // SetStreamHeaders is not called on the reading side; the load has to cope with the header it
  // meets.
  TZelvaroIO in;
  ASSERT_TRUE(in.LoadFromStreamPCX(s));
  EXPECT_EQ(RGBOf(*in.ZVBitmap()), RGBOf(*img));
  EXPECT_EQ(in.Params().FileType(), ftPCX);
  // The other header form: "PCX" and one byte, then the data up to the end.
  TBytes text = Bytes(std::string("PCX") + std::string(1, '\0'));
  TIOParams p;
  p.SetBitsPerSample(8);
  p.SetSamplesPerPixel(3);
  Append(text, Encode(kWrite, *img, p));
  TZVMemoryStream t(text);
  TZelvaroIO in2;
  ASSERT_TRUE(in2.LoadFromStreamPCX(t));
  EXPECT_EQ(RGBOf(*in2.ZVBitmap()), RGBOf(*img));
}

TEST_F(PcxController, DcxPagesThroughTheImageIndex) {
  auto a = TestImage(5, 3, 1), b = TestImage(6, 2, 2);
  TBytes dcx = InsertPage({}, *a, 0);
  dcx = InsertPage(dcx, *b, 1);
  const fs::path file = ScratchDir() / "pages.dcx";
  WriteBytes(file, dcx);
  TZelvaroIO io;
  // The index is set before the load because it chooses which page is read.
  io.Params().SetImageIndex(1);
  ASSERT_TRUE(io.LoadFromFileAuto(file.string()));
  EXPECT_EQ(io.Params().FileType(), ftDCX);
  EXPECT_EQ(io.Params().ImageCount(), 2);
  EXPECT_EQ(RGBOf(*io.ZVBitmap()), RGBOf(*b));
  TZelvaroIO first;
  // The "::0" suffix on the file name picks the page without touching the image index parameter.
  ASSERT_TRUE(first.LoadFromFile(file.string() + "::0"));
  EXPECT_EQ(RGBOf(*first.ZVBitmap()), RGBOf(*a));
}

TEST(PcxFuzzReplay, SeedsAndCrashes) {
  int files = 0;
  for (const char* kind : {"seeds", "crashes"}) {
    for (const char* name : {"pcx"}) {
      const fs::path dir = SourceDir() / "fuzz" / kind / name;
      if (!fs::exists(dir)) continue;
      for (const auto& e : fs::directory_iterator(dir)) {
        TBytes b = ReadBytes(e.path());
        if (b.empty()) continue;
        // The first byte of an input holds options: bit value 4 picks the DCX reader. It is
        // removed before decoding, which is why empty files are skipped above.
        const bool dcx = b[0] & 4;
        b.erase(b.begin());
        for (bool paramsOnly : {false, true}) {
          auto d = Decode(dcx ? kReadDCX : kRead, b, paramsOnly);
          // A read must either succeed or abort; both or neither is an error, with damaged data as
          // well.
          EXPECT_NE(d->ok, d->aborted) << e.path();
        }
        ++files;
      }
    }
  }
  // Missing directories are skipped, so without this check a replay that found no input would
  // pass.
  EXPECT_GT(files, 0);
}

// Files larger than the reader's buffer: runs and run headers meet its ends.
TEST(PcxRead, DataLargerThanTheReadBuffer) {
  auto img = TestImage(1500, 400, 8);
  TIOParams p;
  p.SetBitsPerSample(8);
  p.SetSamplesPerPixel(3);
  const TBytes f = Encode(kWrite, *img, p);
  // The raw samples take 1,800,000 bytes, less than the 2 MiB asked for here. Passing therefore
  // shows that the file is run-length coded and grew, as single values from 0xC0 up take two
  // bytes.
  ASSERT_GT(f.size(), 2u << 20);
  auto d = Decode(kRead, f);
  ASSERT_TRUE(d->ok);
  EXPECT_EQ(FirstDifference(RGBOf(*d->image), RGBOf(*img)), -1);
  EXPECT_FALSE(d->status.HasWarning(zveTruncated));
}

// A run header as the last byte of the reader's 1 MiB buffer, its value the first of the next.
TEST(PcxRead, RunHeaderAtTheBufferEnd) {
  TPcx p;
  p.xmax = 1023;
  p.ymax = 1024;
  p.bpl = 1024;
  const size_t total = 1024 * 1025, at = (1u << 20) - 1;
  // The fives are below 0xC0 and stand for themselves, so up to here a data offset equals a pixel
  // index, and the next byte lands at 1,048,575, the last of the first MiB.
  p.data.assign(at, 5);
  Append(p.data, TBytes{0xC3, 0x77});
  // The run adds three pixels, so 1,049,600 - 1,048,575 - 3 = 1,022 more complete the image.
  p.data.resize(p.data.size() + (total - at - 3), 6);
  p.tail.push_back(0x0C);
  // A grey palette maps index i to (i, i, i), so the red byte read below is the index itself.
  for (int i = 0; i < 256; ++i) p.tail.insert(p.tail.end(), 3, static_cast<uint8_t>(i));
  auto d = Decode(kRead, Build(p));
  ASSERT_TRUE(d->ok);
  EXPECT_FALSE(d->status.HasWarning(zveTruncated));
  const TBytes rgb = RGBOf(*d->image);
  // Looks at the pixel before the run, its three pixels, the one after and the last, where a lost
  // or doubled byte at the buffer change would show.
  for (size_t k : {at - 1, at, at + 1, at + 2, at + 3, total - 1}) {
    const uint8_t want = k < at ? 5 : k < at + 3 ? 0x77 : 6;
    EXPECT_EQ(rgb[3 * k], want) << k;
  }
}

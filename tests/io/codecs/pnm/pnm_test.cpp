// The PNM and WBMP codecs on bytes built by hand: the magic x maximum-value table with the scaling
// rule, the header tokenizer, P4 widths, the writer's exact bytes, WBMP limits and hostile files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "io/codecs/codec_test_util.h"
#include "io/codecs/codecs.h"
#include "io/codecs/pnm/pnm.h"
#include "io/registry.h"
#include "io/zelvaroio.h"

using namespace zelvaro;
using namespace zelvaro::test;
namespace fs = std::filesystem;

namespace {

// Gives the reader the common TReadFn shape, so that Decode can drive it and the fuzz replay at
// the end can list it in one table with the WBMP reader.
const TReadFn kReadPXM = [](TZVStream& s, TZVBitmap* b, TIOParams& p, bool po, TProgressRec& r) {
  return ReadPXMStream(s, b, p, po, r);
};
const TWriteFn kWritePXM = [](TZVStream& s, TZVBitmap& b, TIOParams& p, TProgressRec& r) {
  return WritePXMStream(s, b, p, r);
};
const TReadFn kReadWBMP = [](TZVStream& s, TZVBitmap* b, TIOParams& p, bool po, TProgressRec& r) {
  return ReadWBMPStream(s, b, p, po, r);
};
const TWriteFn kWriteWBMP = [](TZVStream& s, TZVBitmap& b, TIOParams& p, TProgressRec& r) {
  return WriteWBMPStream(s, b, p, r);
};

// Writes a raw sample, high byte first when it takes two bytes. A narrow sample keeps only its low
// 8 bits, so the caller must pass at most 255 there.
void PutSample(TBytes& out, int64_t v, bool wide) {
  if (wide) out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

}  // namespace

// Every magic with every maximum value: value v reads as trunc(v / M * 255) (and, natively, as
// trunc(v / M * 65535) for 16-bit samples); values above M are clamped to it.
TEST(PnmRead, MagicTimesMaximumValue) {
  for (const char* magic : {"P2", "P3", "P5", "P6"}) {
    for (int64_t M : {1, 2, 255, 256, 1000, 65535}) {
      for (bool native : {false, true}) {
        SCOPED_TRACE(std::string(magic) + " M=" + std::to_string(M) + (native ? " native" : ""));
        // The digit of the magic carries both facts: 3 and 6 are colour, 2 and 3 are plain text.
        // Raw samples take two bytes as soon as M exceeds 255.
        const bool colour = magic[1] == '3' || magic[1] == '6';
        const bool plain = magic[1] <= '3';
        const bool wide = M > 255;
        // Limits the over-range sample to what the field can store. Raw with M = 255 has no room
        // above the maximum, so there the last value is 255 again; with M = 1 it is 8 and must be
        // clamped to 1.
        const int64_t top = plain ? 99999 : wide ? 65535 : 255;  // the largest sample the file can hold
        const std::vector<int64_t> values = {0, 1, M / 3, M / 2, M - 1, M, std::min(M + 7, top)};
        const int32_t w = static_cast<int32_t>(values.size());
        TBytes f = Bytes(std::string(magic) + "\n" + std::to_string(w) + " 1\n" + std::to_string(M) + "\n");
        std::vector<int64_t> samples;
        // Green takes the next value in the list, wrapping at the end, while red and blue take the
        // current one. A reader that mixes up green with a neighbour fails wherever two adjoining
        // values differ.
        for (size_t i = 0; i < values.size(); ++i)
          for (int k = 0; k < (colour ? 3 : 1); ++k) samples.push_back(k == 1 ? values[(i + 1) % values.size()] : values[i]);
        for (int64_t v : samples) {
          if (plain) Append(f, std::to_string(v) + " ");
          else PutSample(f, v, wide);
        }
        auto d = Decode(kReadPXM, f, false, [&](TIOParams& p) { p.SetNativePixelFormat(native); });
        ASSERT_TRUE(d->ok) << d->status.ErrorText();
        // The parameters report the depth of the file, so M = 1000 gives 16 even when the pixels
        // were brought down to 8 bits.
        EXPECT_EQ(d->params.BitsPerSample(), wide ? 16 : 8);
        EXPECT_EQ(d->params.SamplesPerPixel(), colour ? 3 : 1);
        // 16-bit pixels come out only for raw two-byte samples with the native option set. A plain
        // file with M = 65535 still becomes 24-bit.
        const bool sixteen = native && wide && !plain;
        // 8-bit grey also arrives as 24-bit, which is why the loop below can check three channels
        // for grey files too.
        EXPECT_EQ(d->image->PixelFormat(), sixteen ? (colour ? zv48RGB : zv16g) : zv24RGB);
        TZVBitmap& img = *d->image;
        for (int32_t x = 0; x < w; ++x) {
          for (int k = 0; k < 3; ++k) {
            // A grey file has one sample per pixel, so all three channels are compared with sample
            // x; a colour file uses 3 * x + k. The min applies the clamp that the reader has to
            // make.
            const int64_t v = std::min(samples[static_cast<size_t>(x) * (colour ? 3 : 1) + (colour ? k : 0)], M);
            if (sixteen) {
              // 16-bit rows hold host-order words in R, G, B order, unlike the 24-bit rows below,
              // which are stored blue first.
              const auto* row = reinterpret_cast<const uint16_t*>(img.Scanline(0));
              const uint16_t got = colour ? row[3 * x + k] : row[x];
              // Integer division does the truncation: with M = 1000, v = 500 gives 32767 here, and
              // 127 in the 8-bit branch below.
              EXPECT_EQ(got, v * 65535 / M) << "x=" << x << " k=" << k;
            } else {
              const uint8_t got = img.Scanline(0)[3 * x + (2 - k)];  // BGR
              EXPECT_EQ(got, v * 255 / M) << "x=" << x << " k=" << k;
            }
          }
        }
      }
    }
  }
}

TEST(PnmRead, WorkedValuesFromTheFormatRules) {
  // Maximum value 2: 1 -> 127, 2 -> 255; maximum value 1000: 500 -> 127.
  auto d = Decode(kReadPXM, Bytes("P5 2 1 2\n\x01\x02"));
  ASSERT_TRUE(d->ok);
  EXPECT_EQ(RGBOf(*d->image), (TBytes{127, 127, 127, 255, 255, 255}));
  // The file ends directly after the last digit, so the end of the data has to finish a plain
  // number just as white space does.
  d = Decode(kReadPXM, Bytes("P2 1 1 1000 500"));
  ASSERT_TRUE(d->ok);
  EXPECT_EQ(RGBOf(*d->image), (TBytes{127, 127, 127}));
}

// All three rasters spell the same 2 x 2 picture, so they share one expected result: white, black,
// then black, white. The image stays 1-bit instead of being widened to 24-bit.
TEST(PnmRead, PlainBitmap) {
  // "0" is white, "1" black; spaces and line breaks are ignored, and digits may touch.
  for (const char* raster : {"0 1\n1 0", "01\n10", "0\n1 1\t0\n"}) {
    auto d = Decode(kReadPXM, Bytes(std::string("P1\n2 2\n") + raster));
    ASSERT_TRUE(d->ok) << raster;
    EXPECT_EQ(d->image->PixelFormat(), zv1g);
    EXPECT_EQ(RGBOf(*d->image), (TBytes{255, 255, 255, 0, 0, 0, 0, 0, 0, 255, 255, 255})) << raster;
    EXPECT_EQ(d->params.BitsPerSample(), 1);
  }
}

// A header file, its pixels, and the comments expected in file order without the "#" and the
// blanks around the text.
struct TTokenCase {
  const char* name;
  std::string file;
  TBytes rgb;
  std::vector<std::string> comments;
};

// In a raw file exactly one byte ends the header after the maximum value. Whatever follows is
// pixel data, even a line feed, a digit or a "#": in the LF case the bytes 10, 53 and 35 are three
// pixels. A comment glued to the maximum ends the header with its own line end.
TEST(PnmRead, Tokenizer) {
  const std::vector<TTokenCase> cases = {
      {"comments everywhere",
       "P2\n# one\n#two  \n2 # three\n1\n#  four\n255\n10 # five\n20",
       {10, 10, 10, 20, 20, 20},
       {"one", "two", "three", "four"}},
      {"comment glued to the magic", std::string("P5#glued\n2 1 255\n") + "\x07\x08", {7, 7, 7, 8, 8, 8}, {"glued"}},
      {"comment glued to the maximum", std::string("P5 2 1 255#c\n") + "\x07\x08", {7, 7, 7, 8, 8, 8}, {"c"}},
      {"raster starting with LF", std::string("P5 3 1 255\n") + "\x0A" + "5#", {10, 10, 10, 53, 53, 53, 35, 35, 35}, {}},
      {"raster starting with '5'", std::string("P5 1 1 255 5"), {53, 53, 53}, {}},
      {"raster starting with '#'", std::string("P5 1 1 255\n#"), {35, 35, 35}, {}},
      {"CR LF line ends", "P3\r\n# c \r\n1 1\r\n255\r\n1 2 3\r\n", {1, 2, 3}, {"c"}},
      {"tabs and control bytes", "P2\t1\x01 1\x02 9\x03 9", {255, 255, 255}, {}},
      {"plain token that is not a number is 0", "P2 2 1 255 x7 9", {0, 0, 0, 9, 9, 9}, {}},
  };
  for (const TTokenCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = Decode(kReadPXM, Bytes(c.file));
    ASSERT_TRUE(d->ok) << d->status.ErrorText();
    EXPECT_EQ(RGBOf(*d->image), c.rgb);
    // Only header comments are kept. In the first case "five" stands between two samples: it is
    // skipped so that 20 is still read, but it does not join the list.
    EXPECT_EQ(d->params.PXM_Comments(), c.comments);
  }
}

// P4 rows are (width + 7) div 8 bytes; 1 in the file is black.
TEST(PnmRead, P4Widths) {
  // These widths lie on both sides of a byte boundary: 8 pixels fill one byte, 9 need a second one
  // with seven padding bits.
  for (int32_t w : {1, 7, 8, 9, 10}) {
    SCOPED_TRACE(w);
    const int32_t h = 3;
    const int32_t rowBytes = (w + 7) / 8;
    TBytes f = Bytes("P4 " + std::to_string(w) + " " + std::to_string(h) + "\n");
    TBytes expect;
    // A small fixed generator, seeded by the width, makes the same noise on each run. Its unsigned
    // arithmetic may wrap, and bit 16 chooses black or white.
    uint32_t s = 77u * static_cast<uint32_t>(w);
    for (int32_t y = 0; y < h; ++y) {
      // The row starts as zeros so that its padding bits are 0; the comparison with the written
      // file below depends on that.
      TBytes row(static_cast<size_t>(rowBytes), 0);
      for (int32_t x = 0; x < w; ++x) {
        s = s * 1103515245u + 12345u;
        const bool black = (s >> 16) & 1;
        // The leftmost pixel is the highest bit. For x = 9 this sets 0x40 in byte 1.
        if (black) row[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
        expect.insert(expect.end(), 3, black ? 0 : 255);
      }
      Append(f, row);
    }
    auto d = Decode(kReadPXM, f);
    ASSERT_TRUE(d->ok);
    EXPECT_EQ(RGBOf(*d->image), expect);
    // Written back: the same bytes (padding bits 0).
    TIOParams p;
    // The writer must also repeat the header as it was built above, with single spaces and one
    // line feed, because whole files are compared.
    EXPECT_EQ(Encode(kWritePXM, *d->image, p), f);
  }
}

TEST(PnmRead, ParametersOnly) {
  // The data stops right after the header. A parameters-only read must succeed without the raster
  // and leave the image unallocated.
  auto d = Decode(kReadPXM, Bytes("P6 # c\n640 480 65535\n"), true);
  ASSERT_TRUE(d->ok);
  EXPECT_TRUE(d->image->IsEmpty());
  EXPECT_EQ(d->params.Width(), 640);
  EXPECT_EQ(d->params.Height(), 480);
  EXPECT_EQ(d->params.BitsPerSample(), 16);
  EXPECT_EQ(d->params.SamplesPerPixel(), 3);
  EXPECT_EQ(d->params.ImageCount(), 1);
  EXPECT_EQ(d->params.PXM_Comments(), std::vector<std::string>{"c"});
}

// PAM files as the library's own decode command writes them.
TEST(PnmRead, PamTupleTypes) {
  struct TCase {
    std::string header;
    TBytes raster;
    TBytes rgb;
    TBytes alpha;  // empty: no alpha channel
    TZVPixelFormat format;
  };
  // In PAM black-and-white files 1 is white, the reverse of P1 and P4, so {1, 0} gives white then
  // black. The two-byte grey sample 0x8000 is 32768, and 32768 * 255 / 65535 truncates to 127.
  const std::vector<TCase> cases = {
      {"WIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\n", {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}, {}, zv24RGB},
      {"WIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\n", {1, 2, 3, 9, 4, 5, 6, 200}, {1, 2, 3, 4, 5, 6}, {9, 200}, zv24RGB},
      {"WIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\n", {1, 0}, {255, 255, 255, 0, 0, 0}, {}, zv1g},
      {"WIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 65535\nTUPLTYPE GRAYSCALE\n", {0xFF, 0xFF, 0x80, 0x00}, {255, 255, 255, 127, 127, 127}, {}, zv24RGB},
      {"# made by hand\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\n", {50, 60}, {50, 50, 50}, {60}, zv24RGB},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.header);
    TBytes f = Bytes("P7\n" + c.header + "ENDHDR\n");
    Append(f, c.raster);
    auto d = Decode(kReadPXM, f);
    ASSERT_TRUE(d->ok) << d->status.ErrorText();
    EXPECT_EQ(d->image->PixelFormat(), c.format);
    EXPECT_EQ(RGBOf(*d->image), c.rgb);
    // The alpha channel must be absent for tuple types without alpha, not merely filled with
    // opaque values.
    EXPECT_EQ(d->image->HasAlphaChannel(), !c.alpha.empty());
    if (!c.alpha.empty()) {
      EXPECT_EQ(AlphaOf(*d->image), c.alpha);
    }
  }
}

// A raster shorter than the image gives the rows it holds; the rest is black, with a warning.
TEST(PnmRead, TruncatedRastersAreBlackWithAWarning) {
  struct TCase {
    std::string file;
    TBytes rgb;
  };
  // A row that is cut partway keeps the samples it has. The seven bytes of the P6 case fill row 0
  // and the red of the next pixel; the single P4 byte gives eight white pixels and leaves the
  // ninth black, although a 0 bit in that file would mean white.
  const std::vector<TCase> cases = {
      {std::string("P6 2 2 255\n") + "\x01\x02\x03\x04\x05\x06\x07", {1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0, 0}},
      {std::string("P5 2 2 255\n") + "\x09", {9, 9, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {std::string("P4 9 2\n") + std::string(1, 0), {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                                          255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0}},
      {"P3 2 1 255 1 2 3 4", {1, 2, 3, 4, 0, 0}},
      {"P1 3 1 0", {255, 255, 255, 0, 0, 0, 0, 0, 0}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.file);
    auto d = Decode(kReadPXM, Bytes(c.file));
    ASSERT_TRUE(d->ok) << d->status.ErrorText();
    // Missing pixels count as damage and not as failure: the read succeeds, is not aborted, and
    // reports the loss only through the warning.
    EXPECT_FALSE(d->aborted);
    EXPECT_TRUE(d->status.HasWarning(zveTruncated));
    TBytes rgb = RGBOf(*d->image);
    // The P4 case lists only its first row, 27 of the 54 bytes, so the result is cut to the length
    // of the expectation before comparing.
    rgb.resize(c.rgb.size());
    EXPECT_EQ(rgb, c.rgb);
    // A tiny image may report no progress at all, but if any is reported the last value has to be
    // 100, even for a cut file.
    if (!d->progress.empty()) {
      EXPECT_EQ(d->progress.back(), 100);
    }
  }
}

// A reused image never shows its old pixels where the file ends early.
TEST(PnmRead, TruncatedIntoAReusedImageIsBlack) {
  SetUpConversion();
  TZVBitmap img;
  // The old image has the size and format of the file and is filled with 255, so a byte the reader
  // fails to clear shows up as 255 where 0 is expected.
  img.Allocate(2, 2, zv24RGB, 255.0);
  TZVMemoryStream s(Bytes(std::string("P6 2 2 255\n") + "\x01\x02\x03"));
  TIOParams p;
  TZVAbortFlag abort{false};
  TProgressRec rec;
  // The reader is called directly because this test has to supply its own, already used bitmap.
  // The progress record is given the address of the abort flag, so the flag must outlive the read.
  InitProgressNoEvent(&abort, true, rec);
  ASSERT_TRUE(ReadPXMStream(s, &img, p, false, rec));
  EXPECT_EQ(RGBOf(img), (TBytes{1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(PnmRead, HostileHeadersFail) {
  struct TCase {
    const char* name;
    std::string file;
    TZVCodecError code;
  };
  // The code tells the kinds of failure apart. A width that is not a plain number gets the same
  // zveTooLarge as one that overflows; 2147483648 is the first value beyond a signed 32-bit
  // integer. The 30000 x 30000 files declare 2.7 billion samples and hold three, and that is an
  // error, unlike the mildly short rasters above, which give only a warning.
  const std::vector<TCase> cases = {
      {"empty", "", zveBadSignature},
      {"unknown magic", "P8 1 1 255\n", zveBadSignature},
      {"not a magic", "Q6 1 1 255\n", zveBadSignature},
      {"header ends", "P6 1 1", zveTruncated},
      {"width 0", "P6 0 1 255\n\x01\x02\x03", zveCorrupt},
      {"height 0", "P5 1 0 255\n\x01", zveCorrupt},
      {"width too large for 32 bits", "P6 99999999999 1 255\n", zveTooLarge},
      {"width 2^31", "P6 2147483648 1 255\n", zveTooLarge},
      {"width not a number", "P6 1a 1 255\n", zveTooLarge},
      {"maximum 0", "P5 1 1 0\n\x01", zveCorrupt},
      {"maximum above 65535", "P5 1 1 65536\n\x01\x01", zveUnsupported},
      {"more pixels than the limit", "P5 65536 65536 255\n\x01", zveTooLarge},
      {"raw size far beyond the data", "P6 30000 30000 255\n\x01\x02\x03", zveTooLarge},
      {"plain size far beyond the data", "P3 30000 30000 255\n1 2 3", zveTooLarge},
      {"PAM without ENDHDR", "P7\nWIDTH 1\nHEIGHT 1\n", zveTruncated},
      {"PAM without depth", "P7\nWIDTH 1\nHEIGHT 1\nMAXVAL 255\nENDHDR\n", zveCorrupt},
      {"PAM depth 5", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n\x01\x01\x01\x01\x01", zveUnsupported},
      {"PAM CMYK", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n\x01\x01\x01\x01", zveUnsupported},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = Decode(kReadPXM, Bytes(c.file));
    EXPECT_FALSE(d->ok);
    EXPECT_TRUE(d->aborted);
    EXPECT_EQ(d->status.Error.Code, c.code) << d->status.ErrorText();
    // A refused header must leave no half-made image behind for the caller.
    EXPECT_TRUE(d->image->IsEmpty());
  }
}

// ---- Writing ------------------------------------------------------------------------------------

TEST(PnmWrite, ExactBytes) {
  auto img = ImageFromRGB(2, 1, {255, 0, 10, 1, 2, 3});
  struct TCase {
    const char* name;
    int32_t bps, spp;
    std::vector<std::string> comments;
    TBytes expect;
  };
  TBytes p6 = Bytes("P6 2 1 255\n");
  Append(p6, TBytes{255, 0, 10, 1, 2, 3});
  // With comments the magic is followed by a line break, and each comment gets a line of its own
  // with an empty line between two. CR and LF inside a comment become spaces, because a real line
  // break would end the comment and let the rest be read as header values.
  TBytes p6c = Bytes("P6 \n# hello\n\n# two lines # x\n2 1 255\n");
  Append(p6c, TBytes{255, 0, 10, 1, 2, 3});
  TBytes p6w = Bytes("P6 2 1 65535\n");
  // Going from 8 to 16 bits repeats the byte, which is the same as multiplying by 257: 10 becomes
  // 0x0A0A, and 255 becomes 0xFFFF, the full maximum.
  Append(p6w, TBytes{0xFF, 0xFF, 0, 0, 10, 10, 1, 1, 2, 2, 3, 3});
  // Grey (21 R + 71 G + 8 B) div 100.
  TBytes p5 = Bytes("P5 2 1 255\n");
  // The divisions truncate: the first pixel is 5435 / 100 = 54, the second 187 / 100 = 1.
  Append(p5, TBytes{static_cast<uint8_t>((255 * 21 + 0 * 71 + 10 * 8) / 100), static_cast<uint8_t>((21 + 2 * 71 + 3 * 8) / 100)});
  const std::vector<TCase> cases = {
      {"8-bit colour", 8, 3, {}, p6},
      {"comments, CR and LF as spaces", 8, 3, {"hello", "two\nlines\r# x"}, p6c},
      {"16-bit from 24-bit", 16, 3, {}, p6w},
      {"8-bit grey", 8, 1, {}, p5},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TIOParams p;
    p.SetBitsPerSample(c.bps);
    p.SetSamplesPerPixel(c.spp);
    p.PXM_Comments() = c.comments;
    bool ok = false;
    EXPECT_EQ(Encode(kWritePXM, *img, p, &ok), c.expect);
    EXPECT_TRUE(ok);
  }
}

TEST(PnmWrite, SixteenBitImageAndBilevel) {
  SetUpConversion();
  TZVBitmap wide;
  wide.Allocate(2, 1, zv48RGB);
  auto* w = reinterpret_cast<uint16_t*>(wide.Scanline(0));
  const uint16_t v[6] = {0x0102, 0x0304, 0x0506, 0xFFFF, 0x0000, 0x8000};
  std::copy(v, v + 6, w);
  TIOParams p;
  TBytes expect = Bytes("P6 2 1 65535\n");
  // The file stores the high byte first whatever the order in memory, so the word 0x0102 must come
  // out as 1, 2.
  Append(expect, TBytes{1, 2, 3, 4, 5, 6, 0xFF, 0xFF, 0, 0, 0x80, 0});
  EXPECT_EQ(Encode(kWritePXM, wide, p), expect);

  // BitsPerSample 1 with a colour image: the rows are the 1-bit conversion, as the header says.
  auto img = ImageFromRGB(3, 1, {0, 0, 0, 255, 255, 255, 10, 10, 10});
  p.SetBitsPerSample(1);
  p.SetSamplesPerPixel(1);
  const TBytes out = Encode(kWritePXM, *img, p);
  // Black is 1 in P4, so black, white and near-black give the bits 101, and five zero padding bits
  // complete 0xA0.
  EXPECT_EQ(out, (TBytes{'P', '4', ' ', '3', ' ', '1', '\n', 0xA0}));
  auto back = Decode(kReadPXM, out);
  ASSERT_TRUE(back->ok);
  EXPECT_EQ(back->image->PixelFormat(), zv1g);
  // The caller's image is untouched.
  EXPECT_EQ(img->PixelFormat(), zv24RGB);
}

TEST(PnmWrite, RoundTripsEveryLayout) {
  auto img = TestImage(13, 5, 3);
  for (int32_t bps : {1, 8, 16}) {
    for (int32_t spp : {1, 3}) {
      if (bps == 16 && spp == 1) continue;
      TIOParams p;
      p.SetBitsPerSample(bps);
      p.SetSamplesPerPixel(spp);
      const TBytes f = Encode(kWritePXM, *img, p);
      auto d = Decode(kReadPXM, f);
      ASSERT_TRUE(d->ok);
      // Only 8-bit and 16-bit colour keep every pixel. The 16-bit trip is exact because 65535 =
      // 255 * 257: 10 is written as 2570, and 2570 * 255 / 65535 is 10 again. The 1-bit and grey
      // files lose colour, so for them only decoding and the width are checked.
      if (bps >= 8 && spp == 3) {
        EXPECT_EQ(RGBOf(*d->image), RGBOf(*img)) << bps;
      }
      EXPECT_EQ(d->image->Width(), 13);
    }
  }
}

// ---- WBMP ---------------------------------------------------------------------------------------

TEST(Wbmp, MultiByteIntegers) {
  // Each byte carries seven bits, the highest group first, and the top bit says that another byte
  // follows. 200 = 1 * 128 + 72 gives 0x81, 0x48. Five bytes are enough for any 32-bit value, so
  // callers must supply a buffer of that size.
  uint8_t b[5];
  EXPECT_EQ(EncodeWBMPInteger(200, b), 2);
  EXPECT_EQ(b[0], 0x81);
  EXPECT_EQ(b[1], 0x48);
  EXPECT_EQ(EncodeWBMPInteger(0, b), 1);
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(EncodeWBMPInteger(127, b), 1);
  EXPECT_EQ(EncodeWBMPInteger(128, b), 2);
  EXPECT_EQ(b[0], 0x81);
  EXPECT_EQ(b[1], 0x00);
}

TEST(Wbmp, WidthTwoHundredWritesItsRealSize) {
  SetUpConversion();
  TZVBitmap img;
  img.Allocate(200, 300, zv1g);
  img.Scanline(0)[0] = 0x80;
  TIOParams p;
  bool ok = false;
  const TBytes f = Encode(kWriteWBMP, img, p, &ok);
  ASSERT_TRUE(ok);
  ASSERT_GE(f.size(), 6u);
  // After the type and the fixed header byte come 200 as 0x81, 0x48 and 300 = 2 * 128 + 44 as
  // 0x82, 0x2C. Each row then takes 200 / 8 = 25 bytes.
  EXPECT_EQ((TBytes(f.begin(), f.begin() + 6)), (TBytes{0, 0, 0x81, 0x48, 0x82, 0x2C}));
  EXPECT_EQ(f.size(), 6u + 25u * 300u);
  EXPECT_EQ(img.Width(), 200);  // never reduced
  EXPECT_EQ(img.Height(), 300);
  auto d = Decode(kReadWBMP, f);
  ASSERT_TRUE(d->ok);
  EXPECT_EQ(d->image->Width(), 200);
  EXPECT_EQ(d->image->Height(), 300);
  EXPECT_EQ(d->image->Scanline(0)[0], 0x80);
}

TEST(Wbmp, ColourImageIsWrittenFromACopy) {
  auto img = ImageFromRGB(2, 1, {0, 0, 0, 255, 255, 255});
  TIOParams p;
  const TBytes f = Encode(kWriteWBMP, *img, p);
  // White is 1 in WBMP, the reverse of P4, so black then white gives the bits 01 and the row byte
  // 0x40.
  EXPECT_EQ(f, (TBytes{0, 0, 2, 1, 0x40}));
  EXPECT_EQ(img->PixelFormat(), zv24RGB);
}

TEST(Wbmp, HeaderLimits) {
  struct TCase {
    const char* name;
    TBytes file;
    bool ok;
  };
  auto header = [](uint32_t type, uint32_t w, uint32_t h) {
    TBytes b;
    uint8_t tmp[5];
    // The encoder fills tmp while the arguments are being evaluated, so the bytes are in place by
    // the time insert copies them.
    for (uint32_t v : {type, 0u, w, h}) b.insert(b.end(), tmp, tmp + EncodeWBMPInteger(v, tmp));
    return b;
  };
  const std::vector<TCase> cases = {
      {"type 1", header(1, 8, 1), false},
      {"width 10,000,000", header(0, 10000000, 1), true},
      {"width 10,000,001", header(0, 10000001, 1), false},
      {"height 10,000,001", header(0, 1, 10000001), false},
      {"width 0", header(0, 0, 1), false},
      {"five-byte integer", TBytes{0, 0, 0x80, 0x80, 0x80, 0x81, 1}, false},
      {"header cut", TBytes{0, 0, 0x81}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Parameters only: these files end with the header, and the limits have to be enforced there,
    // before any raster is looked at.
    auto d = Decode(kReadWBMP, c.file, true);
    EXPECT_EQ(d->ok, c.ok) << d->status.ErrorText();
    EXPECT_EQ(d->aborted, !c.ok);
  }
  // Width 10,000,000 decodes too (1,250,000 bytes a row).
  TBytes big = header(0, 10000000, 1);
  big.resize(big.size() + 1250000, 0xFF);
  auto d = Decode(kReadWBMP, big);
  ASSERT_TRUE(d->ok) << d->status.ErrorText();
  EXPECT_EQ(d->image->Width(), 10000000);
}

TEST(Wbmp, TruncatedAndHostile) {
  // The rows are two bytes wide, so the three raster bytes fill row 0 and half of row 1. The
  // missing bytes must read as 0, which is black.
  TBytes f = {0, 0, 16, 3, 0xFF, 0xFF, 0xAA};
  auto d = Decode(kReadWBMP, f);
  ASSERT_TRUE(d->ok);
  EXPECT_TRUE(d->status.HasWarning(zveTruncated));
  EXPECT_EQ(d->image->Scanline(1)[0], 0xAA);
  EXPECT_EQ(d->image->Scanline(1)[1], 0);
  EXPECT_EQ(d->image->Scanline(2)[0], 0);
  // 10,000,000 x 10,000,000 declared in a few bytes: refused before allocating.
  TBytes huge = {0, 0, 0x84, 0xC4, 0xB4, 0x00, 0x84, 0xC4, 0xB4, 0x00, 1, 2, 3};
  d = Decode(kReadWBMP, huge);
  EXPECT_FALSE(d->ok);
  // The size check has to win here: a merely short raster, as above, would have been accepted with
  // a warning.
  EXPECT_EQ(d->status.Error.Code, zveTooLarge);
}

// ---- Through the controller ------------------------------------------------------------------

class PnmController : public ::testing::Test {
 protected:
  // The controller finds its codecs through registration shared by the whole process, so this must
  // run before a TZelvaroIO loads or saves. TearDown registers the built-in formats again for
  // whatever test follows.
  void SetUp() override {
    RegisterBuiltInFormats();
    ZVInstallCodecs();
    SetUpConversion();
  }
  void TearDown() override { RegisterBuiltInFormats(); }
};

TEST_F(PnmController, SaveAndLoadStreamsAndFiles) {
  TZelvaroIO io;
  auto img = TestImage(5, 4, 9);
  io.ZVBitmap()->Assign(img.get());
  io.Params().SetBitsPerSample(8);
  io.Params().SetSamplesPerPixel(3);
  TZVMemoryStream s;
  ASSERT_TRUE(io.SaveToStreamPXM(s));
  // Saving leaves the position behind the written data, so the stream is rewound before it is
  // loaded.
  s.SetPosition(0);
  TZelvaroIO in;
  ASSERT_TRUE(in.LoadFromStreamPXM(s));
  EXPECT_EQ(in.Params().FileType(), ftPXM);
  EXPECT_EQ(RGBOf(*in.ZVBitmap()), RGBOf(*img));

  // The name ends in .pbm on purpose of the check: the explicit WBMP calls decide the format, not
  // the extension.
  const fs::path file = ScratchDir() / "x.pbm";
  ASSERT_TRUE(io.SaveToFileWBMP(file.string()));
  TZelvaroIO w;
  ASSERT_TRUE(w.LoadFromFileWBMP(file.string()));
  EXPECT_EQ(w.Params().FileType(), ftWBMP);
  // The colour image was reduced to 1 bit on saving, so the format and width are compared and the
  // pixels are not.
  EXPECT_EQ(w.ZVBitmap()->PixelFormat(), zv1g);
  EXPECT_EQ(w.ZVBitmap()->Width(), 5);
}

TEST_F(PnmController, DetectedByContent) {
  // Without an extension only the "P2" at the start can identify the file. The sample equals the
  // maximum of 9, so it reads as 255.
  const fs::path file = ScratchDir() / "noext";
  WriteBytes(file, Bytes("P2 1 1 9 9"));
  TZelvaroIO io;
  ASSERT_TRUE(io.LoadFromFileAuto(file.string()));
  EXPECT_EQ(io.Params().FileType(), ftPXM);
  EXPECT_EQ(RGBOf(*io.ZVBitmap()), (TBytes{255, 255, 255}));
}

// The fuzz targets' seeds and any crash inputs kept for them: every read ends cleanly.
TEST(PnmFuzzReplay, SeedsAndCrashes) {
  for (const auto& [name, read] : {std::pair{"pnm", kReadPXM}, {"wbmp", kReadWBMP}}) {
    int files = 0;
    for (const char* kind : {"seeds", "crashes"}) {
      const fs::path dir = SourceDir() / "fuzz" / kind / name;
      // Either directory may be missing, but the count at the end still demands at least one
      // replayed file for each format.
      if (!fs::exists(dir)) continue;
      for (const auto& e : fs::directory_iterator(dir)) {
        TBytes b = ReadBytes(e.path());
        if (b.empty()) continue;
        // The first byte of an input is an option byte, not part of the image: its lowest bit
        // selects the native pixel format. An empty input has no such byte and is skipped above.
        const uint8_t opt = b[0];
        b.erase(b.begin());
        for (bool paramsOnly : {false, true}) {
          auto d = Decode(read, b, paramsOnly, [&](TIOParams& p) { p.SetNativePixelFormat(opt & 1); });
          // Any outcome is accepted as long as it is consistent: a read either succeeds or is
          // marked aborted, not both and not neither.
          EXPECT_NE(d->ok, d->aborted) << e.path();
          if (d->ok && !paramsOnly) {
            EXPECT_EQ(d->image->Width(), d->params.Width()) << e.path();
          }
        }
        ++files;
      }
    }
    EXPECT_GT(files, 0) << name;
  }
}

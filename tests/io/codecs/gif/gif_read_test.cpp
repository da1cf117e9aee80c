// The GIF reader on hand-built files: pixel formats, parameters, transparency, tables and indices
// that do not fit, extensions, comments, and files that are cut off or lie about their size.
#include <gtest/gtest.h>

#include "io/codecs/gif/gif_fixtures.h"

using namespace zelvaro;
using namespace zelvaro::test;

namespace {

// The components are in the order blue, green, red, so kRed has its 255 last.
const TRGB kBlack{0, 0, 0}, kWhite{255, 255, 255};
const TRGB kRed{0, 0, 255}, kGreen{0, 255, 0}, kBlue{255, 0, 0};
const std::vector<TRGB> kFour = {kBlack, kWhite, kRed, kGreen};

// The frame covers the whole screen and its colours go into the global table; idx needs w * h
// values in the order of the rows.
std::vector<uint8_t> OneFrame(int32_t w, int32_t h, const std::vector<uint8_t>& idx, const std::vector<TRGB>& table,
                              bool interlaced = false) {
  TGifFrame f;
  f.w = w;
  f.h = h;
  f.indices = idx;
  f.interlaced = interlaced;
  return TGifBuilder(w, h, table).Frame(f).Trailer();
}

}  // namespace

TEST(GifRead, BlackWhiteTableGivesOneBitAndKeepsTheNinthPixel) {
  // A one-bit row of nine pixels spills into a second byte. In both rows the ninth pixel differs
  // from the eighth (0 then 1, and 1 then 0), so losing it or repeating its neighbour would show.
  const std::vector<uint8_t> idx = {1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 0};
  TZVBitmap b;
  TIOParams p;
  ASSERT_TRUE(ReadFrame(OneFrame(9, 2, idx, {kBlack, kWhite}), b, p).ok);
  ASSERT_EQ(b.PixelFormat(), zv1g);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 9; ++x) EXPECT_EQ(b.Pixels_zv1g(x, y), idx[static_cast<size_t>(y * 9 + x)] == 1) << x << "," << y;
  EXPECT_EQ(p.BitsPerSample(), 1);
  // White, black is a colour image.
  TZVBitmap c;
  // The same indices with the table swapped: index 1 is now black, so the one-bit form, where a
  // set pixel is white, does not apply.
  ASSERT_TRUE(ReadFrame(OneFrame(9, 2, idx, {kWhite, kBlack}), c, p).ok);
  EXPECT_EQ(c.PixelFormat(), zv24RGB);
  EXPECT_EQ(c.Pixels(0, 0), kBlack);
  EXPECT_EQ(c.Pixels(1, 0), kWhite);
  // The setting stays in p, so from here on the indices are kept instead of being turned into
  // colours.
  p.SetNativePixelFormat(true);
  ASSERT_TRUE(ReadFrame(OneFrame(9, 2, idx, {kWhite, kBlack}), c, p).ok);
  EXPECT_EQ(c.PixelFormat(), zv8p);
}

TEST(GifRead, NativeFormatKeepsIndicesAndTable) {
  const std::vector<uint8_t> idx = {0, 1, 2, 3, 3, 2};
  TZVBitmap b;
  TIOParams p;
  p.SetNativePixelFormat(true);
  ASSERT_TRUE(ReadFrame(OneFrame(3, 2, idx, kFour), b, p).ok);
  ASSERT_EQ(b.PixelFormat(), zv8p);
  EXPECT_EQ(b.PaletteUsed(), 4);
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(b.GetPalette(i), kFour[static_cast<size_t>(i)]);
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(b.Pixels_zv8(i % 3, i / 3), idx[static_cast<size_t>(i)]);
  // The same file read without the native format must give the table's colours for those indices.
  p.SetNativePixelFormat(false);
  ASSERT_TRUE(ReadFrame(OneFrame(3, 2, idx, kFour), b, p).ok);
  ASSERT_EQ(b.PixelFormat(), zv24RGB);
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(b.Pixels(i % 3, i / 3), kFour[idx[static_cast<size_t>(i)]]);
}

// The frame asked for lies between two others that share none of its settings, so a value taken
// from the wrong frame would show.
TEST(GifRead, ParametersOfTheRequestedFrame) {
  TGifFrame a;
  a.w = 2;
  a.h = 1;
  a.indices = {1, 1};
  TGifFrame f;
  f.x = 3;
  f.y = 4;
  f.w = 2;
  f.h = 3;
  f.indices = {0, 1, 2, 3, 0, 1};
  f.local = {kRed, kGreen, kBlue, kWhite};
  f.interlaced = true;
  f.gce = true;
  f.disposal = 3;
  f.delay = 0x1234;
  f.transparent = true;
  f.transparentIndex = 2;
  auto file = TGifBuilder(10, 20, {kBlack, kWhite}, 1).Frame(a).Frame(f).Frame(a).Trailer();
  // The signature takes 6 bytes and the screen description 7, and the aspect byte is the last of
  // these 13.
  file[12] = 49;  // aspect byte
  TZVBitmap b;
  TIOParams p;
  std::unique_ptr<TZVMask> mask;
  // Index 1 asks for the second frame, but the reader still goes through the whole file to count
  // all three.
  const auto r = ReadFrame(file, b, p, 1, &mask);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.frames, 3);
  EXPECT_EQ(p.GIF_ImageCount(), 3);
  EXPECT_EQ(p.GIF_Version(), "GIF89a");
  EXPECT_EQ(p.GIF_WinWidth(), 10);
  EXPECT_EQ(p.GIF_WinHeight(), 20);
  EXPECT_EQ(p.GIF_Ratio(), 49);
  // Background index 1 is looked up in the global table, where it is white; in the frame's local
  // table it would be green.
  EXPECT_EQ(p.GIF_Background(), kWhite);
  EXPECT_EQ(p.GIF_XPos(), 3);
  EXPECT_EQ(p.GIF_YPos(), 4);
  EXPECT_EQ(p.Width(), 2);
  EXPECT_EQ(p.Height(), 3);
  EXPECT_EQ(p.OriginalWidth(), 2);
  EXPECT_EQ(p.OriginalHeight(), 3);
  // The two bytes of the delay differ, so reading them in the wrong order would give 0x3412.
  EXPECT_EQ(p.GIF_DelayTime(), 0x1234);
  EXPECT_TRUE(p.GIF_FlagTranspColor());
  EXPECT_EQ(p.GIF_TranspColor(), kBlue);
  EXPECT_TRUE(p.GIF_Interlaced());
  EXPECT_EQ(p.GIF_Action(), ioGIF_RestorePrev);
  // Four entries in the local table make 2 bits; the global table with two entries would give 1.
  EXPECT_EQ(p.BitsPerSample(), 2);
  EXPECT_EQ(p.SamplesPerPixel(), 1);
  ASSERT_EQ(p.ColorMapCount(), 4);
  EXPECT_EQ(p.ColorMap()[1], kGreen);
  ASSERT_EQ(b.Width(), 2);
  ASSERT_EQ(b.Height(), 3);
  // The frame is stored interlaced, which for three rows means the order 0, 2, 1, so this also
  // checks that the rows are put back.
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(b.Pixels(i % 2, i / 2), f.local[f.indices[static_cast<size_t>(i)]]);
  ASSERT_TRUE(mask);
  // The mask has 0 where the index is the transparent one and 255 elsewhere; here only pixel (0,
  // 1) is 0.
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(mask->GetPixel(i % 2, i / 2), f.indices[static_cast<size_t>(i)] == 2 ? 0 : 255);
  // Values 4 to 7 of the disposal field are kept as they are.
  f.disposal = 6;
  file = TGifBuilder(10, 20, {kBlack, kWhite}).Frame(f).Trailer();
  ASSERT_TRUE(ReadFrame(file, b, p).ok);
  EXPECT_EQ(static_cast<int32_t>(p.GIF_Action()), 6);
}

TEST(GifRead, MaskIsDroppedWithoutTransparentPixelsOrWhenIgnored) {
  TGifFrame f;
  f.w = 2;
  f.h = 1;
  f.indices = {0, 1};
  f.gce = true;
  f.transparent = true;
  // No pixel uses index 3, so there is nothing to mask.
  f.transparentIndex = 3;
  const auto file = TGifBuilder(2, 1, kFour).Frame(f).Trailer();
  TZVBitmap b;
  TIOParams p;
  // The call starts with a mask in place, which shows that the reader clears an old one and does
  // not just leave the pointer alone.
  std::unique_ptr<TZVMask> mask = std::make_unique<TZVMask>();
  ASSERT_TRUE(ReadFrame(file, b, p, 0, &mask).ok);
  EXPECT_FALSE(mask);
  // The flag describes the file's extension and stays set although the mask is gone.
  EXPECT_TRUE(p.GIF_FlagTranspColor());
  // Now the second pixel does have the transparent index, so a mask is due; only the last argument
  // of the call below keeps it away.
  f.transparentIndex = 1;
  const auto file2 = TGifBuilder(2, 1, kFour).Frame(f).Trailer();
  TZVMemoryStream s(file2);
  TZVAbortFlag abort{false};
  TProgressRec rec;
  InitProgressNoEvent(&abort, true, rec);
  int32_t n = 0;
  ASSERT_TRUE(ReadGIFStream(s, &b, n, p, rec, false, &mask, true));
  EXPECT_FALSE(mask);
}

TEST(GifRead, ControlExtensionOfAnotherSizeIsSkippedBySize) {
  for (int32_t size : {3, 5, 9}) {
    SCOPED_TRACE(size);
    TGifFrame f;
    f.w = 2;
    f.h = 1;
    f.indices = {2, 1};
    f.gce = true;
    f.gceBlockSize = size;
    f.delay = 77;
    f.transparent = true;
    f.transparentIndex = 2;
    const auto file = TGifBuilder(2, 1, kFour).Frame(f).Trailer();
    TZVBitmap b;
    TIOParams p;
    std::unique_ptr<TZVMask> mask;
    ASSERT_TRUE(ReadFrame(file, b, p, 0, &mask).ok);
    // This pixel is right only if the reader skipped the extension by its stated size and found
    // the image directly after it.
    EXPECT_EQ(b.Pixels(1, 0), kWhite);
    // Four data bytes or more: they are used; fewer: the extension is ignored.
    EXPECT_EQ(p.GIF_DelayTime(), size >= 4 ? 77 : 0);
    EXPECT_EQ(static_cast<bool>(mask), size >= 4);
  }
}

TEST(GifRead, IndicesAndTablesOutOfRangeAreBlack) {
  {
    SCOPED_TRACE("indices beyond a two-entry table, background beyond it");
    TGifFrame f;
    f.w = 4;
    f.h = 1;
    f.indices = {0, 1, 5, 7};
    // Three bits let the codes name indices up to 7 although the table has only two entries.
    f.codeSize = 3;
    f.gce = true;
    f.transparentIndex = 200;  // beyond the table: colour black, flag off
    auto file = TGifBuilder(4, 1, {kRed, kGreen}, 9).Frame(f).Trailer();
    TZVBitmap b;
    TIOParams p;
    ASSERT_TRUE(ReadFrame(file, b, p).ok);
    EXPECT_EQ(b.Pixels(0, 0), kRed);
    EXPECT_EQ(b.Pixels(1, 0), kGreen);
    EXPECT_EQ(b.Pixels(2, 0), kBlack);
    EXPECT_EQ(b.Pixels(3, 0), kBlack);
    EXPECT_EQ(p.GIF_Background(), kBlack);
    EXPECT_EQ(p.GIF_TranspColor(), kBlack);
    // Native: the index stays, the palette has black there.
    p.SetNativePixelFormat(true);
    ASSERT_TRUE(ReadFrame(file, b, p).ok);
    EXPECT_EQ(b.Pixels_zv8(3, 0), 7);
    EXPECT_EQ(b.GetPalette(7), kBlack);
  }
  {
    SCOPED_TRACE("9-bit code data: roots beyond a byte");
    // The codes are written by hand because the roots of a 9-bit stream go up to 511, beyond what
    // a byte of index data can hold. 512 is the clear code and 513 the end code, each 10 bits
    // wide.
    TGifFrame f;
    f.w = 3;
    f.h = 1;
    TCodeWriter w;
    w.Put(512, 10);
    w.Put(300, 10);
    w.Put(1, 10);
    w.Put(511, 10);
    w.Put(513, 10);
    // Raw frame data starts with the code size byte, followed by the sub-blocks.
    f.rawData = {9};
    const auto sb = SubBlocks(w.Finish());
    f.rawData.insert(f.rawData.end(), sb.begin(), sb.end());
    for (const auto& table : {std::vector<TRGB>{kRed, kGreen}, std::vector<TRGB>(256, kWhite)}) {
      const auto file = TGifBuilder(3, 1, table).Frame(f).Trailer();
      TZVBitmap b;
      TIOParams p;
      ASSERT_TRUE(ReadFrame(file, b, p).ok);
      EXPECT_EQ(b.Pixels(0, 0), table.size() == 2 ? kBlack : kWhite);  // the darkest entry of a full table
      EXPECT_EQ(b.Pixels(1, 0), table[1]);
      EXPECT_EQ(b.Pixels(2, 0), table.size() == 2 ? kBlack : kWhite);
    }
  }
  {
    // With neither a global nor a local table the reader still reports 256 entries and 8 bits, and
    // every index comes out black.
    SCOPED_TRACE("no table at all");
    TGifFrame f;
    f.w = 2;
    f.h = 1;
    f.indices = {3, 1};
    f.codeSize = 2;
    const auto file = TGifBuilder(2, 1, {}).Frame(f).Trailer();
    TZVBitmap b;
    TIOParams p;
    ASSERT_TRUE(ReadFrame(file, b, p).ok);
    EXPECT_EQ(b.PixelFormat(), zv24RGB);
    EXPECT_EQ(b.Pixels(0, 0), kBlack);
    EXPECT_EQ(b.Pixels(1, 0), kBlack);
    EXPECT_EQ(p.BitsPerSample(), 8);
    EXPECT_EQ(p.ColorMapCount(), 256);
  }
}

TEST(GifRead, FrameSelectionAndFramesThatDoNotExist) {
  std::vector<uint8_t> file;
  {
    TGifBuilder g(2, 1, kFour);
    // Each frame is filled with one index of its own, so a single pixel tells which frame was
    // read.
    for (uint8_t v = 0; v < 4; ++v) {
      TGifFrame f;
      f.w = 2;
      f.h = 1;
      f.indices = {v, v};
      g.Frame(f);
    }
    file = g.Trailer();
  }
  for (int32_t i = 0; i < 4; ++i) {
    TZVBitmap b;
    TIOParams p;
    const auto r = ReadFrame(file, b, p, i);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.frames, 4);
    EXPECT_EQ(b.Pixels(1, 0), kFour[static_cast<size_t>(i)]);
  }
  // Index 4 is the first one past the end. The frames are still counted in full, but the read
  // fails and the bitmap stays empty.
  for (int32_t i : {4, 100, -1}) {
    TZVBitmap b;
    TIOParams p;
    const auto r = ReadFrame(file, b, p, i);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.aborted);
    EXPECT_EQ(r.status.Error.Code, zveCorrupt);
    EXPECT_EQ(r.frames, 4);
    EXPECT_TRUE(b.IsEmpty());
  }
  // No image at all.
  TZVBitmap b;
  TIOParams p;
  // A file with a valid header and no image aborts in the same way, with a count of 0.
  const auto r = ReadFrame(TGifBuilder(2, 1, kFour).Trailer(), b, p);
  EXPECT_TRUE(r.aborted);
  EXPECT_EQ(r.frames, 0);
}

TEST(GifRead, CommentsOfEveryFrameOneEntryPerExtension) {
  TGifFrame f;
  f.indices = {1};
  // 600 characters need at least three sub-blocks, yet they must come back as one entry.
  const std::string longText(600, 'x');
  // Three comment extensions: one with the Latin-1 byte 0xE9, one with a zero byte in the middle
  // and one without data.
  std::vector<uint8_t> latin = {0x21, 0xFE, 4, 'c', 0xE9, 'a', 'u', 0, 0x21, 0xFE, 3, 'a', 0, 'b', 0, 0x21, 0xFE, 0};
  const auto file = TGifBuilder(1, 1, kFour)
                        .Comment("first")
                        .Frame(f)
                        .Comment(longText)
                        .Bytes(latin)
                        .Frame(f)
                        .Comment("\xC3\xA9t\xC3\xA9")
                        .Trailer();
  TZVBitmap b;
  TIOParams p;
  ASSERT_TRUE(ReadFrame(file, b, p, 0).ok);
  // Six extensions give five entries: the one without data adds none, "a" ends at its zero byte,
  // and 0xE9 becomes the UTF-8 pair C3 A9, while the last comment is UTF-8 already and stays. The
  // literal is split after \xA9 because the 'a' that follows would otherwise be read as another
  // hex digit.
  const std::vector<std::string> expect = {"first", longText, "c\xC3\xA9" "au", "a", "\xC3\xA9t\xC3\xA9"};
  EXPECT_EQ(p.GIF_Comments(), expect);
  // A second read replaces them.
  ASSERT_TRUE(ReadFrame(file, b, p, 1).ok);
  EXPECT_EQ(p.GIF_Comments(), expect);
}

TEST(GifRead, StrayBytesAndUnknownExtensionsAreSkipped) {
  TGifFrame f;
  f.w = 2;
  f.h = 1;
  f.indices = {2, 3};
  // Two stray bytes, an extension with an unknown label, a loop extension and a plain text
  // extension all come before the image. The reader has to step over each exactly to reach it.
  const auto file = TGifBuilder(2, 1, kFour)
                        .Bytes({0x00, 0x17, 0x21, 0x2A, 2, 9, 9, 0})
                        .Loop(0)
                        .Bytes({0x21, 0x01, 12, 0, 0, 0, 0, 5, 0, 1, 0, 8, 8, 1, 0, 5, 'H', 'e', 'l', 'l', 'o', 0})
                        .Frame(f)
                        .Trailer();
  TZVBitmap b;
  TIOParams p;
  ASSERT_TRUE(ReadFrame(file, b, p).ok);
  EXPECT_EQ(b.Pixels(0, 0), kRed);
  EXPECT_EQ(b.Pixels(1, 0), kGreen);
}

TEST(GifRead, BadSignatureAndShortHeaderFail) {
  struct Case {
    std::vector<uint8_t> bytes;
    TZVCodecError code;
  };
  // Too few bytes for a signature count as a bad signature. Only a file with the right signature
  // that ends inside the screen description is reported as truncated.
  const std::vector<Case> cases = {
      {{}, zveBadSignature},
      {{'G', 'I'}, zveBadSignature},
      {{'G', 'I', 'X', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0}, zveBadSignature},
      {{'G', 'I', 'F', '8', '9', 'a', 1, 0}, zveTruncated},
  };
  for (const Case& c : cases) {
    TZVBitmap b;
    TIOParams p;
    const auto r = ReadFrame(c.bytes, b, p);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.aborted);
    EXPECT_EQ(r.status.Error.Code, c.code);
  }
}

TEST(GifRead, CutOffFilesGiveWhatTheyHold) {
  std::vector<uint8_t> idx(40 * 30);
  // The indices run from 1 to 3 and never use 0, which is black, so a black pixel in the result is
  // one the data did not reach.
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<uint8_t>(1 + (i % 3));
  const auto file = OneFrame(40, 30, idx, kFour);
  // Cut inside the code data: the rows that arrived, the rest black, a warning, no abort.
  const std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() / 2));
  TZVBitmap b;
  TIOParams p;
  const auto r = ReadFrame(cut, b, p);
  ASSERT_TRUE(r.ok);
  EXPECT_FALSE(r.aborted);
  EXPECT_TRUE(r.status.HasWarning(zveTruncated));
  ASSERT_EQ(b.Width(), 40);
  EXPECT_EQ(b.Pixels(0, 0), kFour[1]);
  EXPECT_EQ(b.Pixels(39, 29), kBlack);
  // Cut inside a local table: the frame exists, nothing decodes.
  TGifFrame f;
  f.w = 2;
  f.h = 2;
  f.indices = {1, 1, 1, 1};
  f.local = kFour;
  auto withLocal = TGifBuilder(2, 2, {}).Frame(f).Trailer();
  // Keeps the 13 bytes of header, the 10 of the image descriptor and 5 of the 12 bytes of the
  // local table.
  withLocal.resize(13 + 10 + 5);
  const auto r2 = ReadFrame(withLocal, b, p);
  ASSERT_TRUE(r2.ok);
  EXPECT_TRUE(r2.status.HasWarning(zveTruncated));
  EXPECT_EQ(b.Pixels(1, 1), kBlack);
}

TEST(GifRead, DeclaredSizeFarBeyondTheDataFailsBeforeAllocating) {
  TGifFrame f;
  f.w = 30000;
  f.h = 30000;
  // Two bytes of code data stand against a declared 900 million pixels, so the size has to be
  // refused by comparing it with the data.
  f.rawData = {2, 2, 0x44, 0x01, 0};
  const auto file = TGifBuilder(1, 1, kFour).Frame(f).Trailer();
  TZVBitmap b;
  TIOParams p;
  const auto r = ReadFrame(file, b, p);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.status.Error.Code, zveTooLarge);
  EXPECT_TRUE(b.IsEmpty());
  // Parameters only never allocates and still reports the size.
  TIOParams q;
  // The last argument asks for the parameters only.
  const auto r2 = ReadFrame(file, b, q, 0, nullptr, true);
  EXPECT_TRUE(r2.ok);
  EXPECT_EQ(q.Width(), 30000);
  EXPECT_TRUE(b.IsEmpty());
}

TEST(GifRead, EmptyFramesDoNotHang) {
  for (auto [w, h] : {std::pair{0, 7}, std::pair{7, 0}, std::pair{0, 0}}) {
    TGifFrame f;
    f.w = w;
    f.h = h;
    f.interlaced = true;
    f.indices = {};
    const auto file = TGifBuilder(3, 3, kFour).Frame(f).Trailer();
    TZVBitmap b;
    TIOParams p;
    const auto r = ReadFrame(file, b, p);
    // A frame without pixels cannot be read by itself, yet it is counted as a frame.
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.aborted);
    EXPECT_EQ(r.frames, 1);
    // Composed, the single empty frame gives the empty screen.
    TZVBitmap c;
    const auto rc = Compose(file, c, p, 0);
    ASSERT_TRUE(rc.ok) << rc.status.ErrorText();
    // The screen, at least as large as the frame says it is.
    ASSERT_EQ(c.Width(), std::max(3, w));
    ASSERT_EQ(c.Height(), std::max(3, h));
    EXPECT_EQ(PixelRGBA(c, 2, 2).a, 0);
  }
}

TEST(GifRead, RejectedCodeStreamAbortsTheLoad) {
  TGifFrame f;
  f.w = 2;
  f.h = 2;
  TCodeWriter w;
  w.Put(4, 3);
  w.Put(1, 3);
  // After the clear and one literal the next free entry is 6, so code 7 points beyond the table.
  w.Put(7, 3);
  f.rawData = {2};
  const auto sb = SubBlocks(w.Finish());
  f.rawData.insert(f.rawData.end(), sb.begin(), sb.end());
  const auto file = TGifBuilder(2, 2, kFour).Frame(f).Trailer();
  TZVBitmap b;
  TIOParams p;
  const auto r = ReadFrame(file, b, p);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.status.Error.Code, zveCorrupt);
  // Code sizes just outside the accepted range of 2 to 9 end in the same error.
  for (uint8_t cs : {1, 10}) {
    f.rawData = {cs, 2, 0x44, 0x01, 0};
    const auto bad = TGifBuilder(2, 2, kFour).Frame(f).Trailer();
    const auto r2 = ReadFrame(bad, b, p);
    EXPECT_FALSE(r2.ok);
    EXPECT_EQ(r2.status.Error.Code, zveCorrupt);
  }
}

TEST(GifRead, CountDoesNotDependOnTheFrameRead) {
  // Frame 1's sub-block claims more bytes than are left, and those bytes look like an image: a
  // scan that skips frame 1 and one that reads its data both stop at the cut. (Frame 1 is empty,
  // so reading its data decodes nothing.)
  TGifFrame a;
  a.indices = {1};
  TGifFrame b;
  b.w = 0;
  // The sub-block claims 200 bytes and 16 follow. A reader that went on scanning inside them would
  // find an image separator and a trailer, and count three frames.
  b.rawData = {2, 200, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0, 0x3B};
  const auto file = TGifBuilder(1, 1, {kBlack, kWhite}).Frame(a).Frame(b).NoTrailer();
  for (int32_t i : {0, 1, 5}) {
    SCOPED_TRACE(i);
    TZVBitmap img;
    TIOParams p;
    // Compose accepts index 5 although there are only two frames. ReadFrame refuses such an index,
    // which is why it is limited to 1 below.
    const auto r = Compose(file, img, p, i);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.frames, 2);
    EXPECT_TRUE(r.status.HasWarning(zveTruncated));
    TZVBitmap raw;
    TIOParams q;
    // Only the count is checked: reading the empty frame 1 fails, but the number of frames must
    // still be right.
    EXPECT_EQ(ReadFrame(file, raw, q, std::min(i, 1)).frames, 2);
    EXPECT_EQ(q.GIF_ImageCount(), 2);
  }
  // The separate counting function has to agree with both ways of reading.
  TZVMemoryStream s(file);
  EXPECT_EQ(GIFFrameCount(s), 2);
}

TEST(GifRead, FrameCount) {
  TGifFrame f;
  std::vector<uint8_t> file;
  {
    TGifBuilder g(1, 1, kFour);
    for (int i = 0; i < 5; ++i) g.Frame(f);
    file = g.Trailer();
  }
  TZVMemoryStream s(file);
  EXPECT_EQ(GIFFrameCount(s), 5);
  // Data that is not a GIF counts as no frames.
  TZVMemoryStream junk(std::vector<uint8_t>{'n', 'o'});
  EXPECT_EQ(GIFFrameCount(junk), 0);
}

// The GIF writer and the frame editors: round trips through the reader at every depth, alpha,
// palette images with indices beyond the table, comments, and inserting, deleting and looping on
// files (a failure never damages the file).
#include <gtest/gtest.h>

#include <random>

#include "io/codecs/gif/gif_fixtures.h"
#include "support/paths.h"

using namespace zelvaro;
using namespace zelvaro::test;
namespace fs = std::filesystem;

namespace {

// Encodes small synthetic bitmaps and hand-built GIF bytes, edits them in memory or on disk, and
// decodes the results to check pixels, parameters and raw header bytes. Write runs the encoder on
// a memory stream and InsertFile runs the frame inserter on a path, each with its own abort flag
// and status, while RawPixel decodes one frame and returns a single pixel. Tests that edit files
// write the starting bytes first and read the file back afterwards, so their checks see what
// reached the disk. Colour constants list blue first, which is why {0, 0, 255} is red.
const TRGB kBlack{0, 0, 0}, kWhite{255, 255, 255}, kRed{0, 0, 255}, kGreen{0, 255, 0}, kBlue{255, 0, 0};

// A 24-bit image of `colors` distinct colours.
TZVBitmap Colours(int32_t w, int32_t h, int32_t colors, uint32_t seed) {
  TZVBitmap b(w, h, zv24RGB);
  std::mt19937 rng(seed);
  std::vector<TRGB> pal;
  // Green falls by one per entry, so entries 0 to 255 all differ even where the other two channels
  // wrap.
  for (int32_t i = 0; i < colors; ++i)
    pal.push_back(TRGB{static_cast<Byte>(i * 7), static_cast<Byte>(255 - i), static_cast<Byte>((i * 37) & 255)});
  // The first `colors` pixels take the entries in order, so each entry appears if the image has
  // that many pixels: 37 x 23 = 851 is enough for 256. The rest come from the seeded generator,
  // the same on each run.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) b.SetPixels_zv24RGB(x, y, pal[(y * w + x) < colors ? (y * w + x) : rng() % colors]);
  return b;
}

// The encoder can change `p`: the alpha test reads the transparency flag back from it. Bytes are
// returned even when encoding fails, so a caller that expects failure has to look at `result`.
std::vector<uint8_t> Write(TZVBitmap& b, TIOParams& p, TGifRead* result = nullptr) {
  TZVMemoryStream s;
  TZVAbortFlag abort{false};
  TProgressRec rec;
  TZVCodecStatus status;
  InitProgressNoEvent(&abort, true, rec);
  rec.Status = &status;
  const bool ok = WriteGIFStream(s, b, p, rec);
  if (result) {
    result->ok = ok;
    result->aborted = abort.load();
    result->status = status;
  }
  return s.Data();
}

// Compares decoded colours instead of storage, so a one-bit or indexed image can equal its 24-bit
// source.
bool SamePixels(TZVBitmap& a, TZVBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int32_t y = 0; y < a.Height(); ++y)
    for (int32_t x = 0; x < a.Width(); ++x)
      if (!(a.Pixels(x, y) == b.Pixels(x, y))) return false;
  return true;
}

// Overwrites the image index in the caller's `p`. Success is derived from the returned frame
// total, so both 0 and a negative total count as failure.
TGifRead InsertFile(const fs::path& f, TZVBitmap& b, TIOParams& p, int32_t at) {
  TGifRead r;
  TZVAbortFlag abort{false};
  TProgressRec rec;
  InitProgressNoEvent(&abort, true, rec);
  rec.Status = &r.status;
  p.SetGIF_ImageIndex(at);
  r.frames = InsertGIFFrameToFile(f.string(), b, p, rec);
  r.ok = r.frames > 0;
  r.aborted = abort.load();
  return r;
}

// The frame at `i` alone, and its parameters.
TRGB RawPixel(const std::vector<uint8_t>& file, int32_t i, int32_t x, int32_t y, TIOParams* out = nullptr) {
  TZVBitmap b;
  TIOParams p;
  EXPECT_TRUE(ReadFrame(file, b, p, i).ok);
  if (out) out->Assign(p);
  // The fallback colour equals none of the constants above, so a failed decode also fails the
  // caller's colour comparison.
  return b.IsEmpty() ? TRGB{1, 2, 3} : b.Pixels(x, y);
}

}  // namespace

TEST(GifWrite, RoundTripAtEveryDepth) {
  for (int32_t bits = 1; bits <= 8; ++bits) {
    for (bool interlaced : {false, true}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, interlaced " << interlaced);
      TZVBitmap b = bits == 1 ? Colours(37, 23, 2, 1) : Colours(37, 23, 1 << bits, static_cast<uint32_t>(bits));
      if (bits == 1) {
        // One-bit frames come back as black and white, so an arbitrary colour pair would not
        // survive the round trip. The pattern is black where x + y is a multiple of 3.
        for (int32_t y = 0; y < 23; ++y)
          for (int32_t x = 0; x < 37; ++x) b.SetPixels_zv24RGB(x, y, (x + y) % 3 ? kWhite : kBlack);
      }
      TIOParams p;
      p.SetBitsPerSample(bits);
      p.SetGIF_Interlaced(interlaced);
      p.SetGIF_DelayTime(42);
      p.SetGIF_XPos(5);
      p.SetGIF_YPos(6);
      p.SetGIF_Action(ioGIF_RestorePrev);
      TGifRead w;
      const auto file = Write(b, p, &w);
      ASSERT_TRUE(w.ok);
      // Header: GIF89a, the image size as the screen, a global table of 2^bits entries.
      EXPECT_EQ(std::string(file.begin(), file.begin() + 6), "GIF89a");
      // The top bit marks a global table; bits 4 to 6 hold the colour resolution and bits 0 to 2
      // the table size, both stored as depth minus one. For 3 bits: 0x80 | 0x20 | 2 = 0xA2.
      EXPECT_EQ(file[10], 0x80 | ((bits - 1) << 4) | (bits - 1));
      TZVBitmap back;
      TIOParams q;
      ASSERT_TRUE(ReadFrame(file, back, q).ok);
      EXPECT_TRUE(SamePixels(back, b));
      EXPECT_EQ(q.BitsPerSample(), bits);
      EXPECT_EQ(q.GIF_Interlaced(), interlaced);
      EXPECT_EQ(q.GIF_DelayTime(), 42);
      EXPECT_EQ(q.GIF_XPos(), 5);
      EXPECT_EQ(q.GIF_YPos(), 6);
      EXPECT_EQ(q.GIF_Action(), ioGIF_RestorePrev);
      // No window size was set, and the X offset is not added: the screen is 37 wide, not 5 + 37 =
      // 42.
      EXPECT_EQ(q.GIF_WinWidth(), 37);
      EXPECT_FALSE(q.GIF_FlagTranspColor());
    }
  }
}

TEST(GifWrite, OneBitImages) {
  TZVBitmap mono(10, 3, zv1g);
  for (int32_t x = 0; x < 10; ++x) mono.SetPixels_zv1g(x, 1, x % 2);
  TIOParams p;
  p.SetBitsPerSample(1);
  TZVBitmap back;
  TIOParams q;
  ASSERT_TRUE(ReadFrame(Write(mono, p), back, q).ok);
  // Must hold before the one-bit accessor below is used on the decoded image.
  ASSERT_EQ(back.PixelFormat(), zv1g);
  for (int32_t x = 0; x < 10; ++x) EXPECT_EQ(back.Pixels_zv1g(x, 1), x % 2 == 1);
  // Two colours that are not black and white: the darker becomes black.
  TZVBitmap two(4, 1, zv24RGB);
  // Each colour has a single channel at 255, so a plain average would tie at 85. The test needs
  // blue to rank as darker than green.
  for (int32_t x = 0; x < 4; ++x) two.SetPixels_zv24RGB(x, 0, x < 2 ? kBlue : kGreen);
  ASSERT_TRUE(ReadFrame(Write(two, p), back, q).ok);
  EXPECT_FALSE(back.Pixels_zv1g(0, 0));
  EXPECT_TRUE(back.Pixels_zv1g(3, 0));
}

TEST(GifWrite, AlphaKeepsTheLastIndexForTransparency) {
  for (int32_t bits : {1, 2, 8}) {
    SCOPED_TRACE(bits);
    TZVBitmap b(6, 2, zv24RGB);
    for (int32_t x = 0; x < 6; ++x) {
      b.SetPixels_zv24RGB(x, 0, kWhite);
      b.SetPixels_zv24RGB(x, 1, kBlack);
    }
    TZVBitmap* a = b.AlphaChannel();
    a->SetPixels_zv8(1, 0, 0);
    // GIF transparency is all or nothing, so this half-transparent pixel is expected back as fully
    // transparent, with mask value 0.
    a->SetPixels_zv8(4, 1, 128);
    TIOParams p;
    p.SetBitsPerSample(bits);
    const auto file = Write(b, p);
    EXPECT_TRUE(p.GIF_FlagTranspColor());
    // Black, white and the transparent index need three entries, which a one-bit table of two
    // cannot hold. A request for 1 bit is therefore written as 2 bits with four entries.
    const int32_t written = std::max(bits, 2);
    EXPECT_EQ(file[10] & 7, written - 1);
    TZVBitmap back;
    TIOParams q;
    std::unique_ptr<TZVMask> mask;
    ASSERT_TRUE(ReadFrame(file, back, q, 0, &mask).ok);
    ASSERT_TRUE(mask);
    EXPECT_EQ(q.ColorMapCount(), 1 << written);
    for (int32_t x = 0; x < 6; ++x) {
      EXPECT_EQ(mask->GetPixel(x, 0), x == 1 ? 0 : 255);
      EXPECT_EQ(mask->GetPixel(x, 1), x == 4 ? 0 : 255);
      // White never becomes the transparent index.
      if (x != 1) {
        EXPECT_EQ(back.Pixels(x, 0), kWhite);
      }
      if (x != 4) {
        EXPECT_EQ(back.Pixels(x, 1), kBlack);
      }
    }
  }
  // 8 bits with alpha: 255 colours plus the transparent index 255 in a full 256-entry table.
  TZVBitmap many = Colours(32, 16, 300, 3);
  many.AlphaChannel()->SetPixels_zv8(0, 0, 0);
  TIOParams p;
  p.SetBitsPerSample(8);
  const auto file = Write(many, p);
  TZVBitmap back;
  TIOParams q;
  // Keeps the decoded pixels as palette indices, which the checks below compare instead of
  // colours.
  q.SetNativePixelFormat(true);
  std::unique_ptr<TZVMask> mask;
  ASSERT_TRUE(ReadFrame(file, back, q, 0, &mask).ok);
  EXPECT_EQ(q.ColorMapCount(), 256);
  EXPECT_EQ(back.Pixels_zv8(0, 0), 255);
  // Row 0 starts at x = 1 to skip the transparent pixel at (0, 0), the one place where index 255
  // is allowed.
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = (y == 0); x < 32; ++x) EXPECT_LT(back.Pixels_zv8(x, y), 255);
}

TEST(GifWrite, PaletteIndicesBeyondTheTableAreRemapped) {
  TZVBitmap b(20, 1, zv8p);
  std::vector<TRGB> pal(256, kBlack);
  // Twenty shades of blue in steps of 12, from 0 to 228, while 4 bits leave room for only 16
  // entries. Pixels 16 to 19 therefore use indices the written table cannot hold.
  for (int32_t i = 0; i < 20; ++i) pal[static_cast<size_t>(i)] = TRGB{static_cast<Byte>(i * 12), 0, 0};
  pal[17] = pal[3];  // index 17 has the colour of index 3
  b.SetPaletteEntries(pal);
  for (int32_t x = 0; x < 20; ++x) b.SetPixels_zv8(x, 0, static_cast<Byte>(x));
  TIOParams p;
  p.SetBitsPerSample(4);
  TZVBitmap back;
  TIOParams q;
  q.SetNativePixelFormat(true);
  ASSERT_TRUE(ReadFrame(Write(b, p), back, q).ok);
  for (int32_t x = 0; x < 16; ++x) EXPECT_EQ(back.Pixels_zv8(x, 0), x);
  EXPECT_EQ(back.Pixels_zv8(17, 0), 3);
  // For indices without an exact match in the first 16 entries, only the range is pinned, not
  // which entry is picked.
  for (int32_t x = 16; x < 20; ++x) EXPECT_LT(back.Pixels_zv8(x, 0), 16);
  // With alpha at 8 bits the 256th entry is the transparent one: index 255 moves.
  TZVBitmap c(2, 1, zv8p);
  std::vector<TRGB> pal2(256, kRed);
  pal2[255] = kGreen;
  // Gives index 255 an exact twin at 10, so the opaque pixel that used 255 can move without
  // changing colour.
  pal2[10] = kGreen;
  c.SetPaletteEntries(pal2);
  c.SetPixels_zv8(0, 0, 255);
  c.SetPixels_zv8(1, 0, 10);
  c.AlphaChannel()->SetPixels_zv8(1, 0, 0);
  TIOParams p8;
  p8.SetBitsPerSample(8);
  std::unique_ptr<TZVMask> mask;
  ASSERT_TRUE(ReadFrame(Write(c, p8), back, q, 0, &mask).ok);
  // The opaque pixel left the reserved index and, as the mask shows, did not turn transparent.
  EXPECT_EQ(back.Pixels_zv8(0, 0), 10);
  ASSERT_TRUE(mask);
  EXPECT_EQ(mask->GetPixel(0, 0), 255);
  EXPECT_EQ(mask->GetPixel(1, 0), 0);
}

TEST(GifWrite, CommentsLongerThanASubBlock) {
  TZVBitmap b = Colours(3, 3, 4, 1);
  TIOParams p;
  p.SetBitsPerSample(2);
  const std::string longLine(700, 'z');
  // Covers a short line, an empty one, one that needs several sub-blocks, and UTF-8 bytes outside
  // ASCII. The escape \xA9 ends at 't' because that is not a hex digit.
  p.GIF_Comments() = {"short", "", longLine, "\xC3\xA9t\xC3\xA9"};
  const auto file = Write(b, p);
  // Every sub-block holds at most 255 bytes: the 700-byte line is 255 + 255 + 190.
  const std::vector<uint8_t> pattern = {0x21, 0xFE, 255};
  EXPECT_NE(std::search(file.begin(), file.end(), pattern.begin(), pattern.end()), file.end());
  TZVBitmap back;
  TIOParams q;
  ASSERT_TRUE(ReadFrame(file, back, q).ok);
  // The empty line is dropped, and the split line comes back joined as one comment.
  EXPECT_EQ(q.GIF_Comments(), (TZVStringList{"short", longLine, "\xC3\xA9t\xC3\xA9"}));
}

TEST(GifWrite, RefusesEmptyAndOversizedImages) {
  TZVBitmap empty;
  TIOParams p;
  TGifRead w;
  Write(empty, p, &w);
  EXPECT_FALSE(w.ok);
  EXPECT_TRUE(w.aborted);
  // GIF stores dimensions in 16 bits, so 65535 is the widest possible image.
  TZVBitmap wide(70000, 1, zv1g);
  Write(wide, p, &w);
  EXPECT_FALSE(w.ok);
  EXPECT_EQ(w.status.Error.Code, zveTooLarge);
}

TEST(GifWrite, InsertAtStartMiddleAndEnd) {
  const fs::path dir = ScratchDir();
  // Frames 0 and 1 of the starting file, without control extensions before frame 0.
  TGifFrame a, c;
  a.w = c.w = 2;
  a.h = c.h = 1;
  a.indices = {1, 1};
  c.indices = {2, 2};
  // Only the second frame carries a control extension. Its delay of 5 shows later whether the
  // extension stayed with its own frame after the insertion.
  c.gce = true;
  c.delay = 5;
  const auto base = TGifBuilder(2, 1, {kBlack, kWhite, kRed, kGreen}).Loop(0).Frame(a).Frame(c).Trailer();
  struct Case {
    int32_t at;
    std::vector<TRGB> order;
  };
  // Index 9 lies past the end and must act as an append, giving the same order as index 2.
  for (const Case& k : {Case{0, {kBlue, kWhite, kRed}}, Case{1, {kWhite, kBlue, kRed}}, Case{2, {kWhite, kRed, kBlue}},
                        Case{9, {kWhite, kRed, kBlue}}}) {
    SCOPED_TRACE(k.at);
    const fs::path f = dir / ("insert" + std::to_string(k.at) + ".gif");
    WriteFileBytes(f, base);
    TZVBitmap frame(3, 2, zv24RGB);
    frame.Fill(static_cast<double>(TRGB2TColor(kBlue)));
    TIOParams p;
    p.SetBitsPerSample(8);
    p.SetGIF_XPos(1);
    p.SetGIF_DelayTime(7);
    // The requested window is smaller than the placed frame, so the screen has to grow: 1 + 3 = 4
    // wide and 0 + 2 = 2 high.
    p.SetGIF_WinWidth(2);
    p.SetGIF_WinHeight(1);
    const auto r = InsertFile(f, frame, p, k.at);
    ASSERT_TRUE(r.ok) << r.status.ErrorText();
    EXPECT_EQ(r.frames, 3);
    const auto file = ReadFileBytes(f);
    TZVMemoryStream s(file);
    EXPECT_EQ(GIFFrameCount(s), 3);  // written exactly once
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(RawPixel(file, i, 0, 0), k.order[static_cast<size_t>(i)]) << i;
    // Where the new frame landed: 9 is clamped to 2, the last of three positions.
    const int32_t at = std::min(k.at, 2);
    TIOParams q;
    RawPixel(file, at, 0, 0, &q);
    EXPECT_EQ(q.GIF_DelayTime(), 7);
    EXPECT_EQ(q.GIF_XPos(), 1);
    // The original second frame keeps its own control extension.
    RawPixel(file, at == 2 ? 1 : 2, 0, 0, &q);
    EXPECT_EQ(q.GIF_DelayTime(), 5);
    // The screen grew to hold the frame, and there is one loop block.
    EXPECT_EQ(LoadU16LE(file.data() + 6), 4);
    EXPECT_EQ(LoadU16LE(file.data() + 8), 2);
    const std::string id = "NETSCAPE2.0";
    EXPECT_EQ(std::search(std::search(file.begin(), file.end(), id.begin(), id.end()) + 1, file.end(), id.begin(), id.end()),
              file.end());
  }
}

TEST(GifWrite, InsertIntoAStream) {
  TGifFrame a;
  a.indices = {1};
  const auto base = TGifBuilder(1, 1, {kBlack, kWhite}).Frame(a).Trailer();
  TZVMemoryStream s(base);
  TZVBitmap frame(1, 1, zv24RGB);
  TIOParams p;
  p.SetBitsPerSample(1);
  p.SetGIF_ImageIndex(1);
  TZVAbortFlag abort{false};
  TProgressRec rec;
  InitProgressNoEvent(&abort, true, rec);
  EXPECT_EQ(InsertGIFFrame(s, frame, p, rec), 2);
  EXPECT_EQ(std::string(s.Data().begin(), s.Data().begin() + 6), "GIF89a");
  s.SetPosition(0);
  EXPECT_EQ(GIFFrameCount(s), 2);
  // Not a GIF: 0, abort flag clear, the stream untouched.
  TZVMemoryStream junk(std::vector<uint8_t>{'J', 'U', 'N', 'K', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  InitProgressNoEvent(&abort, true, rec);
  // The input has 14 bytes, more than the 13 of a GIF signature and screen descriptor, so it is
  // not merely too short.
  EXPECT_EQ(InsertGIFFrame(junk, frame, p, rec), 0);
  EXPECT_FALSE(abort.load());
  EXPECT_EQ(junk.Data().size(), 14u);
}

TEST(GifWrite, DeleteFrames) {
  const fs::path f = ScratchDir() / "delete.gif";
  TGifBuilder g(2, 1, {kBlack, kWhite, kRed, kGreen});
  // Frame v is filled with palette index v and waits 10 + v, so both colour and delay tell which
  // frames survived.
  for (uint8_t v = 0; v < 4; ++v) {
    TGifFrame fr;
    fr.w = 2;
    fr.h = 1;
    fr.indices = {v, v};
    fr.gce = true;
    fr.delay = 10 + v;
    g.Frame(fr);
  }
  g.Bytes({0x00, 0x00});  // stray bytes are dropped
  WriteFileBytes(f, g.Trailer());
  EXPECT_EQ(GIFFrameCount(f.string()), 4);
  // With saving off, the call returns the count the deletion would leave and the file stays as it
  // was.
  EXPECT_EQ(DeleteGIFFrame(f.string(), 1, false), 3);
  EXPECT_EQ(GIFFrameCount(f.string()), 4);  // not saved
  EXPECT_EQ(DeleteGIFFrame(f.string(), 1, true), 3);
  const auto file = ReadFileBytes(f);
  TIOParams q;
  const std::vector<TRGB> expect = {kBlack, kRed, kGreen};
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(RawPixel(file, i, 0, 0, &q), expect[static_cast<size_t>(i)]);
    // Frame 1 is gone, so the remaining delays are 10, 12 and 13.
    EXPECT_EQ(q.GIF_DelayTime(), i == 0 ? 10 : 11 + i);  // each frame kept its own extension
  }
  // An index outside the file removes nothing and returns the current count, even with saving on.
  EXPECT_EQ(DeleteGIFFrame(f.string(), 7, true), 3);
  EXPECT_EQ(DeleteGIFFrame(f.string(), -1, false), 3);
}

TEST(GifWrite, FailedEditsLeaveTheFileUntouched) {
  const fs::path dir = ScratchDir();
  TGifFrame a;
  a.w = 30;
  a.h = 30;
  a.indices.assign(900, 1);
  const auto good = TGifBuilder(30, 30, {kBlack, kWhite}).Frame(a).Frame(a).Trailer();
  // Removes the trailer together with the 39 bytes before it, so the file ends early.
  const std::vector<uint8_t> cut(good.begin(), good.end() - 40);
  const fs::path f = dir / "cut.gif";
  WriteFileBytes(f, cut);
  TZVBitmap frame(2, 2, zv24RGB);
  TIOParams p;
  p.SetBitsPerSample(1);
  const auto r = InsertFile(f, frame, p, 5);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.aborted);
  EXPECT_EQ(ReadFileBytes(f), cut);
  TZVAbortFlag abort{false};
  TProgressRec rec;
  InitProgressNoEvent(&abort, true, rec);
  // Deletion signals failure with -1, since 0 would be a possible frame count.
  EXPECT_EQ(DeleteGIFFrame(f.string(), 0, true, &rec), -1);
  EXPECT_TRUE(abort.load());
  EXPECT_EQ(ReadFileBytes(f), cut);
  // Not a GIF.
  const fs::path j = dir / "junk.gif";
  const std::vector<uint8_t> junk(50, 'x');
  WriteFileBytes(j, junk);
  EXPECT_EQ(InsertFile(j, frame, p, 0).frames, 0);
  EXPECT_EQ(DeleteGIFFrame(j.string(), 0, true), -1);
  EXPECT_FALSE(WriteGIFLoopBlock(j.string(), 0, 1, 1));
  EXPECT_EQ(GIFFrameCount(j.string()), 0);
  EXPECT_EQ(ReadFileBytes(j), junk);
  // Only regular files are replaced.
  EXPECT_FALSE(WriteGIFLoopBlock(dir.string(), 0, 1, 1));
}

TEST(GifWrite, LoopBlockIsAddedOnceAndReplaced) {
  const fs::path f = ScratchDir() / "loop.gif";
  TGifFrame a;
  a.indices = {1};
  // Starts as GIF87a because application extensions belong to GIF89a; adding the loop block must
  // also upgrade the signature.
  WriteFileBytes(f, TGifBuilder(1, 1, {kBlack, kWhite}, 0, "GIF87a").Frame(a).Trailer());
  ASSERT_TRUE(WriteGIFLoopBlock(f.string(), 3, 5, 1));
  // The second call replaces the loop count 3 with 0, but the screen only grows: width stays at 5
  // over 2, and height goes from 1 to 7.
  ASSERT_TRUE(WriteGIFLoopBlock(f.string(), 0, 2, 7));
  const auto file = ReadFileBytes(f);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 6), "GIF89a");
  EXPECT_EQ(LoadU16LE(file.data() + 6), 5);
  EXPECT_EQ(LoadU16LE(file.data() + 8), 7);
  // Extension introducer, application label and 11-byte identifier, then a 3-byte sub-block: the
  // value 1, the loop count as a little-endian 16-bit 0, and the closing zero.
  const std::vector<uint8_t> block = {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0};
  const auto at = std::search(file.begin(), file.end(), block.begin(), block.end());
  ASSERT_NE(at, file.end());
  // The block sits right after the 13 bytes of signature and screen descriptor and the two 3-byte
  // palette entries.
  EXPECT_EQ(at - file.begin(), 13 + 6);
  const std::string id = "NETSCAPE";
  EXPECT_EQ(std::search(at + static_cast<std::ptrdiff_t>(block.size()), file.end(), id.begin(), id.end()), file.end());
  TZVMemoryStream s(file);
  EXPECT_EQ(GIFFrameCount(s), 1);
}

TEST(GifWrite, ReplaceFrame) {
  const fs::path f = ScratchDir() / "replace.gif";
  TGifBuilder g(2, 1, {kBlack, kWhite, kRed, kGreen});
  for (uint8_t v = 0; v < 3; ++v) {
    TGifFrame fr;
    fr.w = 2;
    fr.h = 1;
    fr.indices = {v, v};
    g.Frame(fr);
  }
  WriteFileBytes(f, g.Trailer());
  TZVBitmap frame(2, 1, zv24RGB);
  frame.Fill(static_cast<double>(TRGB2TColor(kBlue)));
  TIOParams p;
  p.SetBitsPerSample(2);
  p.SetGIF_ImageIndex(1);
  TZVAbortFlag abort{false};
  TProgressRec rec;
  InitProgressNoEvent(&abort, true, rec);
  EXPECT_EQ(ReplaceGIFFrameInFile(f.string(), frame, p, rec), 3);
  const auto file = ReadFileBytes(f);
  EXPECT_EQ(RawPixel(file, 0, 0, 0), kBlack);
  // Blue is not in the file's global table, so the new frame's colours must arrive with it, while
  // its neighbours still decode as before.
  EXPECT_EQ(RawPixel(file, 1, 0, 0), kBlue);
  EXPECT_EQ(RawPixel(file, 2, 0, 0), kRed);
}

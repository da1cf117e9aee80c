// Composition of frames on the logical screen: the disposals (worked out by hand on tiny screens),
// transparency, frames partly off the screen or larger than it, the pixel format of the result, and
// the cache, which must give for every frame exactly what composing from frame 0 gives.
#include <gtest/gtest.h>

#include <random>

#include "io/codecs/gif/gif_fixtures.h"

using namespace zelvaro;
using namespace zelvaro::test;

namespace {

const TRGB kBlack{0, 0, 0}, kWhite{255, 255, 255};
// TRGB holds blue first, then green and red, so red is {0, 0, 255}.
const TRGB kRed{0, 0, 255}, kGreen{0, 255, 0}, kBlue{255, 0, 0}, kYellow{0, 255, 255};
// Index: 0 black, 1 white, 2 red, 3 green, 4 blue, 5 yellow, 6, 7 unused.
const std::vector<TRGB> kTable = {kBlack, kWhite, kRed, kGreen, kBlue, kYellow, kBlack, kBlack};

// A frame filled with the single index `v`, always with a graphic control extension. A `ti` of -1
// means no transparent index. When `ti` equals `v` the whole frame is invisible, which the tests
// use for frames that must change nothing.
TGifFrame Solid(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t v, int32_t disposal, int32_t ti = -1) {
  TGifFrame f;
  f.x = x;
  f.y = y;
  f.w = w;
  f.h = h;
  f.indices.assign(static_cast<size_t>(w * h), v);
  f.gce = true;
  f.disposal = disposal;
  f.delay = 10;
  f.transparent = ti >= 0;
  // The field must hold a valid index even when the flag is off, so -1 becomes 0.
  f.transparentIndex = std::max(ti, 0);
  return f;
}

// The row of a composed result as characters: K W R G B Y, '.' for transparent.
std::string Row(TZVBitmap& b, int32_t y) {
  std::string s;
  for (int32_t x = 0; x < b.Width(); ++x) {
    const TRGBA p = PixelRGBA(b, x, y);
    // Transparency is tested before the colour, because an undrawn pixel still carries the
    // background colour and would otherwise pass for a drawn one.
    if (p.a == 0) {
      s += '.';
      continue;
    }
    const TRGB c{p.b, p.g, p.r};
    const char* names = "KWRGBY";
    char ch = '?';
    // Only the first six entries are searched. They all differ, so at most one matches, and a
    // colour outside them stays '?'.
    for (int32_t i = 0; i < 6; ++i)
      if (c == kTable[static_cast<size_t>(i)]) ch = names[i];
    s += ch;
  }
  return s;
}

// Composes each frame into a new bitmap without a cache, so no frame can profit from the one
// before. Rows are joined with '|', as in "GGG|BGG" for a screen of two rows.
std::vector<std::string> ComposeAllRows(const std::vector<uint8_t>& file, int32_t frames) {
  std::vector<std::string> rows;
  for (int32_t i = 0; i < frames; ++i) {
    TZVBitmap b;
    TIOParams p;
    const auto r = Compose(file, b, p, i);
    EXPECT_TRUE(r.ok) << r.status.ErrorText();
    std::string all;
    for (int32_t y = 0; y < b.Height(); ++y) all += (y ? "|" : "") + Row(b, y);
    rows.push_back(all);
  }
  return rows;
}

// Stricter than comparing what is visible: the pixel format and the presence of an alpha channel
// must agree too.
bool SameImage(TZVBitmap& a, TZVBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) return false;
  if (a.HasAlphaChannel() != b.HasAlphaChannel()) return false;
  for (int32_t y = 0; y < a.Height(); ++y)
    for (int32_t x = 0; x < a.Width(); ++x)
      if (!(PixelRGBA(a, x, y) == PixelRGBA(b, x, y))) return false;
  return true;
}

// A random animation: frames of random size and place (some partly off the screen), random
// disposals (0 to 4), some transparent, with a few local tables.
std::vector<uint8_t> RandomAnimation(uint32_t seed, int32_t frames) {
  std::mt19937 rng(seed);
  const int32_t sw = 12, sh = 9;
  TGifBuilder g(sw, sh, kTable, static_cast<int32_t>(rng() % 8));
  for (int32_t i = 0; i < frames; ++i) {
    TGifFrame f;
    f.w = 1 + static_cast<int32_t>(rng() % 9);
    f.h = 1 + static_cast<int32_t>(rng() % 7);
    // The screen is 12 x 9, so x from 12 and y from 9 put a frame wholly outside it, and smaller
    // offsets can still let it stick out.
    f.x = static_cast<int32_t>(rng() % 14);
    f.y = static_cast<int32_t>(rng() % 11);
    f.indices.resize(static_cast<size_t>(f.w * f.h));
    for (auto& v : f.indices) v = static_cast<uint8_t>(rng() % 6);
    f.gce = true;
    // The GIF format defines disposals 0 to 3. Value 4 is reserved, and composing must cope with
    // it as well.
    f.disposal = static_cast<int32_t>(rng() % 5);
    f.transparent = rng() % 2;
    // Set even when the frame is not transparent, so a composer that ignores the flag would leave
    // holes.
    f.transparentIndex = static_cast<int32_t>(rng() % 6);
    f.interlaced = rng() % 3 == 0;
    // The six colours in reverse order: index 0 is yellow here and black in the global table.
    // Looking an index up in the wrong table therefore gives a wrong colour.
    if (rng() % 4 == 0) f.local = {kYellow, kBlue, kGreen, kRed, kWhite, kBlack, kRed, kRed};
    g.Frame(f);
  }
  return g.Trailer();
}

}  // namespace

TEST(GifCompose, DisposalsOnATinyScreen) {
  // `expect` has one string for each frame, the whole 3 x 1 screen after that frame is drawn.
  struct Case {
    const char* name;
    std::vector<TGifFrame> frames;
    std::vector<std::string> expect;
  };
  // A frame's disposal acts only when the next frame is drawn. In the background case the green
  // pixel is still there in "RGR", is cleared before blue arrives, giving "R.B", and blue is
  // cleared in turn before yellow, giving "Y..". Restoring returns to the screen before the frame
  // was drawn, so two in a row both go back to "RRR", and one after a background disposal goes
  // back to the cleared screen.
  const std::vector<Case> cases = {
      {"none and keep draw over",
       {Solid(0, 0, 3, 1, 2, 0), Solid(1, 0, 1, 1, 3, 1), Solid(2, 0, 1, 1, 4, 0)},
       {"RRR", "RGR", "RGB"}},
      {"background clears to transparent",
       {Solid(0, 0, 3, 1, 2, 1), Solid(1, 0, 1, 1, 3, 2), Solid(2, 0, 1, 1, 4, 2), Solid(0, 0, 1, 1, 5, 0)},
       {"RRR", "RGR", "R.B", "Y.."}},
      {"restore previous twice in a row",
       {Solid(0, 0, 3, 1, 2, 1), Solid(0, 0, 1, 1, 3, 3), Solid(1, 0, 1, 1, 4, 3), Solid(2, 0, 1, 1, 1, 0)},
       {"RRR", "GRR", "RBR", "RRW"}},
      {"restore previous over a background",
       {Solid(0, 0, 2, 1, 2, 2), Solid(1, 0, 2, 1, 3, 3), Solid(0, 0, 1, 1, 4, 1)},
       {"RR.", ".GG", "B.."}},
      {"transparent pixels leave the screen",
       {Solid(0, 0, 3, 1, 2, 1), Solid(0, 0, 3, 1, 3, 1, 3), Solid(1, 0, 1, 1, 4, 0, 0)},
       {"RRR", "RRR", "RBR"}},
      {"partly off the screen is clipped",
       {Solid(0, 0, 3, 1, 2, 1), Solid(2, 0, 2, 1, 3, 2), Solid(5, 0, 1, 1, 4, 0)},
       {"RRR", "RRG", "RR."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TGifBuilder g(3, 1, kTable);
    for (const auto& f : c.frames) g.Frame(f);
    EXPECT_EQ(ComposeAllRows(g.Trailer(), static_cast<int32_t>(c.frames.size())), c.expect);
  }
}

TEST(GifCompose, ResultFieldsAndFormats) {
  // The background is index 2, red, the same colour the second frame draws. Only the alpha tells
  // the two apart.
  TGifBuilder g(4, 2, kTable, 2);
  g.Frame(Solid(1, 1, 2, 1, 1, 0)).Frame(Solid(0, 0, 1, 1, 2, 0));
  const auto file = g.Trailer();
  TZVBitmap b;
  TIOParams p;
  ASSERT_TRUE(Compose(file, b, p, 0).ok);
  EXPECT_EQ(b.Width(), 4);
  EXPECT_EQ(b.Height(), 2);
  EXPECT_EQ(p.Width(), 4);
  EXPECT_EQ(p.Height(), 2);
  // The frame's own width, while Width is that of the screen.
  EXPECT_EQ(p.OriginalWidth(), 2);
  // The result covers the whole screen, so its position is 0, 0 although the frame lies at 1, 1.
  EXPECT_EQ(p.GIF_XPos(), 0);
  EXPECT_EQ(p.GIF_YPos(), 0);
  EXPECT_EQ(p.GIF_Action(), ioGIF_DrawBackground);
  EXPECT_EQ(p.GIF_ImageCount(), 2);
  EXPECT_EQ(p.GIF_ImageIndex(), 0);
  EXPECT_EQ(b.PixelFormat(), zv24RGB);
  ASSERT_TRUE(b.HasAlphaChannel());
  // Undrawn pixels are the background colour, transparent.
  EXPECT_EQ(b.Pixels(0, 0), kRed);
  EXPECT_EQ(PixelRGBA(b, 0, 0).a, 0);
  EXPECT_EQ(Row(b, 1), ".WW.");
  // An index beyond the last frame gives the last one.
  ASSERT_TRUE(Compose(file, b, p, 99).ok);
  EXPECT_EQ(Row(b, 0), "R...");
  // The parameter keeps the index asked for, not the one actually shown.
  EXPECT_EQ(p.GIF_ImageIndex(), 99);
}

TEST(GifCompose, HighestPixelFormatOfTheFrames) {
  const std::vector<TRGB> bw = {kBlack, kWhite};
  {
    SCOPED_TRACE("black and white frames");
    TGifBuilder g(2, 1, bw);
    g.Frame(Solid(0, 0, 2, 1, 1, 1)).Frame(Solid(1, 0, 1, 1, 0, 1));
    TZVBitmap b;
    TIOParams p;
    // Both frames use the two-colour table, so one bit per pixel is enough for the composed
    // result.
    ASSERT_TRUE(Compose(g.Trailer(), b, p, 1).ok);
    EXPECT_EQ(b.PixelFormat(), zv1g);
    EXPECT_TRUE(b.Pixels_zv1g(0, 0));
    EXPECT_FALSE(b.Pixels_zv1g(1, 0));
  }
  {
    SCOPED_TRACE("palette frames read natively, one black and white");
    TGifBuilder g(2, 1, kTable);
    TGifFrame f = Solid(0, 0, 2, 1, 1, 1);
    // With this local table the first frame alone would be black and white. The second uses the
    // eight-colour table and raises the result to the higher format.
    f.local = bw;
    g.Frame(f).Frame(Solid(1, 0, 1, 1, 2, 1));
    TZVBitmap b;
    TIOParams p;
    p.SetNativePixelFormat(true);
    ASSERT_TRUE(Compose(g.Trailer(), b, p, 1).ok);
    EXPECT_EQ(b.PixelFormat(), zv8p);
    EXPECT_EQ(b.Pixels(0, 0), kWhite);
    EXPECT_EQ(b.Pixels(1, 0), kRed);
    // Without the native format the same frames are composed in true colour.
    p.SetNativePixelFormat(false);
    ASSERT_TRUE(Compose(g.Trailer(), b, p, 1).ok);
    EXPECT_EQ(b.PixelFormat(), zv24RGB);
  }
}

TEST(GifCompose, FrameLargerThanTheScreenGrowsIt) {
  TGifBuilder g(2, 1, kTable);
  g.Frame(Solid(0, 0, 2, 1, 2, 1)).Frame(Solid(0, 0, 3, 2, 3, 1)).Frame(Solid(0, 1, 1, 1, 4, 1));
  // Frame 1 makes the 2 x 1 screen 3 x 2, and frame 2 keeps that size although it covers one
  // pixel. Frame 0, composed before the growth, still has the old size.
  EXPECT_EQ(ComposeAllRows(g.Trailer(), 3), (std::vector<std::string>{"RR", "GGG|GGG", "GGG|BGG"}));
}

TEST(GifCompose, SingleFrameIsNotComposed) {
  TGifFrame f = Solid(2, 1, 2, 2, 3, 2, 3);
  // Index 3 is the transparent one, so only the two pixels of index 4 show, as blue.
  f.indices = {3, 4, 4, 3};
  const auto file = TGifBuilder(8, 8, kTable).Frame(f).Trailer();
  // Index 5 is beyond the only frame and gives that frame, as in a composed read.
  for (int32_t index : {0, 5}) {
    TZVBitmap b;
    TIOParams p;
    ASSERT_TRUE(Compose(file, b, p, index).ok);
    // The result has the frame's own size, not that of the 8 x 8 screen, and the position is
    // reported in the parameters instead.
    EXPECT_EQ(b.Width(), 2);
    EXPECT_EQ(b.Height(), 2);
    EXPECT_EQ(p.GIF_XPos(), 2);
    EXPECT_EQ(p.GIF_YPos(), 1);
    EXPECT_EQ(p.GIF_Action(), ioGIF_DrawBackground);
    EXPECT_EQ(Row(b, 0), ".B");
    EXPECT_EQ(Row(b, 1), "B.");
  }
}

TEST(GifCompose, RawLoadReadsTheFrameAlone) {
  TGifBuilder g(3, 1, kTable);
  g.Frame(Solid(0, 0, 3, 1, 2, 1)).Frame(Solid(1, 0, 2, 1, 3, 1, 3)).Frame(Solid(2, 0, 1, 1, 4, 0));
  const auto file = g.Trailer();
  TZVGIFComposer c;
  TZVBitmap b;
  TIOParams p;
  // Fills the cache with frame 2, so that the later checks can tell whether a raw load touches it.
  ASSERT_TRUE(Compose(c, file, b, p, 2, true).ok);
  ASSERT_EQ(c.CachedIndex(), 2);
  p.SetGIF_RAWLoad(true);
  ASSERT_TRUE(Compose(c, file, b, p, 1, true).ok);
  EXPECT_EQ(b.Width(), 2);
  EXPECT_EQ(p.GIF_XPos(), 1);
  // The frame consists of its transparent index only. Composed, it would show the red of frame 0.
  EXPECT_EQ(Row(b, 0), "..");
  EXPECT_EQ(c.CachedIndex(), 2);  // raw loads leave the cache alone
  // A raw load has no fallback to the last frame: index 3 of a file with three frames fails and
  // sets the abort flag.
  const auto r = Compose(c, file, b, p, 3, true);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.aborted);
}

TEST(GifCompose, CutOffFrameLeavesTheUnreachedPixels) {
  TGifBuilder g(4, 1, kTable);
  g.Frame(Solid(0, 0, 4, 1, 2, 1));
  TGifFrame f = Solid(0, 0, 4, 1, 3, 1);
  // Raw data starts with the LZW minimum code size, here 3 bits for eight colours. The first codes
  // are one bit wider.
  f.rawData = {3};
  // Clear and three literals of 4 bits: two whole bytes, no padding that could form a code.
  const auto sb = SubBlocks(LiteralCodes({3, 3, 3}, 3, false));
  f.rawData.insert(f.rawData.end(), sb.begin(), sb.end());
  g.Frame(f);
  TZVBitmap b;
  TIOParams p;
  const auto r = Compose(g.Trailer(), b, p, 1);
  ASSERT_TRUE(r.ok);
  // Data that ends early is a warning and not a failure, so the caller still gets an image.
  EXPECT_TRUE(r.status.HasWarning(zveTruncated));
  // Three pixels were decoded as green. The fourth was never reached and keeps the red of frame 0.
  EXPECT_EQ(Row(b, 0), "GGGR");
}

TEST(GifCompose, CachedPathEqualsUncachedForEveryFrame) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    const int32_t n = 14;
    const auto file = RandomAnimation(seed, n);
    // Uncached reference for every frame.
    std::vector<std::unique_ptr<TZVBitmap>> ref;
    // These references are composed without a composer object, so the cache cannot influence them.
    for (int32_t i = 0; i < n; ++i) {
      ref.push_back(std::make_unique<TZVBitmap>());
      TIOParams p;
      ASSERT_TRUE(Compose(file, *ref.back(), p, i).ok);
    }
    // Stepping forward with the cache, each step drawing one frame.
    TZVGIFComposer c;
    for (int32_t i = 0; i < n; ++i) {
      TZVBitmap b;
      TIOParams p;
      // One composer serves the whole loop. At step i it holds frame i - 1, including what is
      // needed to apply that frame's disposal.
      ASSERT_TRUE(Compose(c, file, b, p, i, true).ok);
      EXPECT_EQ(c.CachedIndex(), i);
      EXPECT_TRUE(SameImage(b, *ref[static_cast<size_t>(i)])) << "frame " << i;
      EXPECT_EQ(p.GIF_ImageCount(), n);
      // The same frame again comes from the cache as it is.
      TZVBitmap again;
      TIOParams q;
      ASSERT_TRUE(Compose(c, file, again, q, i, true).ok);
      EXPECT_TRUE(SameImage(again, b));
      // A cache hit has to bring back the frame's parameters too, not only its pixels.
      EXPECT_EQ(q.GIF_DelayTime(), p.GIF_DelayTime());
      EXPECT_EQ(q.GIF_Background(), p.GIF_Background());
    }
    // Jumps forward and back.
    for (int32_t i : {3, 7, 2, 13, 13, 0, 9}) {
      TZVBitmap b;
      TIOParams p;
      // The cache holds frame 13 when this loop begins. Going to 3, 2 and 0 steps back, so the
      // cached screen cannot be continued. Going to 7, 13 and 9 skips frames whose drawing and
      // disposals still count, and the second 13 is a repeat.
      ASSERT_TRUE(Compose(c, file, b, p, i, true).ok);
      EXPECT_TRUE(SameImage(b, *ref[static_cast<size_t>(i)])) << "frame " << i;
    }
    // All frames in one pass.
    TIOParams all;
    TZVMemoryStream s(file);
    TZVAbortFlag abort{false};
    TProgressRec rec;
    InitProgressNoEvent(&abort, true, rec);
    int32_t seen = 0;
    // The callback gets the frames in order, each already composed, and returns true to go on.
    ASSERT_TRUE(ComposeGIFFrames(s, all, rec, [&](int32_t index, TZVBitmap& frame, TIOParams& fp, TZVPixelFormat) {
      EXPECT_EQ(index, seen);
      TZVBitmap copy;
      copy.Assign(&frame);
      EXPECT_TRUE(SameImage(copy, *ref[static_cast<size_t>(index)])) << "frame " << index;
      EXPECT_EQ(fp.GIF_XPos(), 0);
      ++seen;
      return true;
    }));
    // Without this check a pass that ended early would go unnoticed, since the comparisons run
    // only inside the callback.
    EXPECT_EQ(seen, n);
    EXPECT_EQ(all.GIF_ImageCount(), n);
  }
}

TEST(GifCompose, ParametersOnlyAreWhatAReadGives) {
  for (uint32_t seed : {3u, 4u}) {
    const auto file = RandomAnimation(seed, 6);
    TGifFrame one = Solid(1, 2, 3, 2, 1, 0);
    // A file with one frame is not composed, so its size and position follow other rules than
    // those of the animation.
    const auto single = TGifBuilder(8, 8, kTable).Frame(one).Trailer();
    for (const auto* f : {&file, &single}) {
      // Index 40 is beyond both files: a composed read falls back to the last frame, a raw one
      // fails. Index 5 is the last frame of the animation but beyond the single one.
      for (int32_t i : {0, 2, 5, 40}) {
        for (bool raw : {false, true}) {
          SCOPED_TRACE(testing::Message() << seed << " frame " << i << " raw " << raw);
          TZVBitmap b;
          TIOParams full;
          full.SetGIF_RAWLoad(raw);
          const bool ok = Compose(*f, b, full, i).ok;
          TIOParams only;
          only.SetGIF_RAWLoad(raw);
          // Compose takes the index as an argument, ReadGIFParams takes it from the parameters.
          only.SetGIF_ImageIndex(i);
          TZVMemoryStream s(*f);
          TZVAbortFlag abort{false};
          TProgressRec rec;
          InitProgressNoEvent(&abort, true, rec);
          // Both ways must also agree on failure. After a shared failure there are no values to
          // compare.
          EXPECT_EQ(ReadGIFParams(s, only, rec), ok);
          if (!ok) continue;
          EXPECT_EQ(only.Width(), full.Width());
          EXPECT_EQ(only.Height(), full.Height());
          EXPECT_EQ(only.GIF_XPos(), full.GIF_XPos());
          EXPECT_EQ(only.GIF_Action(), full.GIF_Action());
          EXPECT_EQ(only.GIF_DelayTime(), full.GIF_DelayTime());
          EXPECT_EQ(only.GIF_ImageCount(), full.GIF_ImageCount());
          EXPECT_EQ(only.BitsPerSample(), full.BitsPerSample());
        }
      }
    }
  }
}

TEST(GifCompose, CacheIsNotUsedForAnotherFile) {
  const auto a = RandomAnimation(5, 6);
  const auto b = RandomAnimation(6, 6);
  TZVGIFComposer c;
  TZVBitmap img, ref;
  TIOParams p;
  ASSERT_TRUE(Compose(c, a, img, p, 2, true, "same-name").ok);
  // Both files have the same name, and frame 3 is the one after the cached frame 2. A cache
  // matched by name alone would draw this frame over the other file's screen.
  ASSERT_TRUE(Compose(c, b, img, p, 3, true, "same-name").ok);
  ASSERT_TRUE(Compose(b, ref, p, 3).ok);
  EXPECT_TRUE(SameImage(img, ref));
  // Without caching the cache is freed.
  ASSERT_TRUE(Compose(c, b, img, p, 4, false, "same-name").ok);
  // -1 means that the composer holds no frame.
  EXPECT_EQ(c.CachedIndex(), -1);
}

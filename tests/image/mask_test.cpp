/*
 * Checks TZVMask, a selection mask with 1 or 8 bits per pixel that also keeps a bounding rectangle
 * and a Full flag. Drawing calls update the rectangle as they write, but Fill and CopyFromImage
 * leave it alone, so SyncRect has to follow before it can be relied on. Picture turns a mask into
 * text and BoxOf computes the expected rectangle from that text, independently of the mask. Later
 * tests cover geometry changes, drawing on a TBitmap, edge softening and exchange with TZVBitmap
 * images.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/tbitmap.h"
#include "image/bitmap.h"  // TResampleFilter
#include "image/mask.h"

using namespace zelvaro;

namespace {

// The mask as text: '#' for a non-zero pixel, '.' for zero; one string per row.
std::vector<std::string> Picture(const TZVMask& m) {
  std::vector<std::string> rows;
  for (Integer y = 0; y < m.Height(); ++y) {
    std::string r;
    // Reading through GetPixel makes both depths look alike and leaves out row padding, as x stops
    // at Width.
    for (Integer x = 0; x < m.Width(); ++x) r += m.GetPixel(x, y) ? '#' : '.';
    rows.push_back(r);
  }
  return rows;
}

// Bounding box of the '#' of a picture: {x1, y1, x2, y2}, or the empty rectangle.
std::array<Integer, 4> BoxOf(const std::vector<std::string>& pic) {
  // If nothing is set, this start value is returned, and it equals the rectangle an empty mask
  // reports.
  std::array<Integer, 4> b{ZVMaskEmptyCoord, ZVMaskEmptyCoord, 0, 0};
  bool any = false;
  for (Integer y = 0; y < static_cast<Integer>(pic.size()); ++y)
    for (Integer x = 0; x < static_cast<Integer>(pic[y].size()); ++x)
      if (pic[y][x] == '#') {
        if (!any) b = {x, y, x, y};
        b = {std::min(b[0], x), std::min(b[1], y), std::max(b[2], x), std::max(b[3], y)};
        any = true;
      }
  return b;
}

std::array<Integer, 4> RectOf(const TZVMask& m) { return {m.X1(), m.Y1(), m.X2(), m.Y2()}; }

}  // namespace

TEST(Mask, NewMaskReadsEmptyAndSetPixelExtendsRectangle) {
  TZVMask m;
  EXPECT_EQ(m.Width(), 0);
  EXPECT_TRUE(m.IsEmpty());
  m.AllocateBits(10, 10, 8, -1, true);
  EXPECT_FALSE(m.HasBits());  // allocated on first use
  for (Integer y = 0; y < 10; ++y)
    for (Integer x = 0; x < 10; ++x) ASSERT_EQ(m.GetPixel(x, y), 0);
  EXPECT_TRUE(m.IsEmpty());
  // The empty rectangle is inverted on purpose: the first pixel at x = 3 gives min(2147483647, 3)
  // = 3 and max(0, 3) = 3 without a special case.
  EXPECT_EQ(m.X1(), 2147483647);
  EXPECT_EQ(m.X2(), 0);

  m.SetPixel(3, 4, 128);
  EXPECT_EQ(m.GetPixel(3, 4), 128);
  EXPECT_EQ(RectOf(m), (std::array<Integer, 4>{3, 4, 3, 4}));

  // Outside: ignored, rectangle untouched.
  m.SetPixel(-1, 4, 255);
  m.SetPixel(10, 0, 255);
  m.SetPixel(0, 10, 255);
  EXPECT_EQ(RectOf(m), (std::array<Integer, 4>{3, 4, 3, 4}));
  EXPECT_EQ(m.GetPixel(-1, 4), 0);
  EXPECT_EQ(m.GetPixel(10, 0), 0);
  EXPECT_TRUE(m.IsPointInside(3, 4));
  EXPECT_FALSE(m.IsPointInside(4, 4));
}

TEST(Mask, RowGeometryIsDwordAlignedAndBottomUp) {
  TZVMask m;
  m.AllocateBits(10, 3, 1);
  // Rows are rounded up to 4 bytes: 10 bits need 2 bytes and take 4, 10 bytes take 12, and 33 bits
  // need 5 bytes and take 8.
  EXPECT_EQ(m.RowLen(), 4);
  m.AllocateBits(10, 3, 8);
  EXPECT_EQ(m.RowLen(), 12);
  m.AllocateBits(33, 3, 1);
  EXPECT_EQ(m.RowLen(), 8);
  m.SetPixel(0, 0, 255);
  // Row 0 is the last row of the block.
  EXPECT_EQ(m.Scanline(0), m.Bits() + 2 * m.RowLen());
  EXPECT_EQ(m.Scanline(0)[0], 0x80);  // most significant bit first
  EXPECT_EQ(m.Scanline(3), nullptr);
  EXPECT_EQ(m.Scanline(-1), nullptr);
}

TEST(Mask, FillSetsEveryBitButLeavesTheRectangle) {
  TZVMask m;
  m.AllocateBits(13, 5, 1);
  m.Fill(255);
  EXPECT_TRUE(m.IsEmpty());
  // A 1-bit mask reads back 1 for a set pixel, not the 255 that was passed in.
  for (Integer y = 0; y < 5; ++y)
    for (Integer x = 0; x < 13; ++x) ASSERT_EQ(m.GetPixel(x, y), 1);
  m.SyncRect();
  EXPECT_EQ(RectOf(m), (std::array<Integer, 4>{0, 0, 12, 4}));
  EXPECT_TRUE(m.SyncFull());
  // Writing 0 leaves the rectangle as it is, so SyncFull has to look at the pixels to notice the
  // cleared corner.
  m.SetPixel(12, 4, 0);
  EXPECT_FALSE(m.SyncFull());
  m.Empty();
  EXPECT_TRUE(m.IsEmpty());
  EXPECT_EQ(m.GetPixel(0, 0), 0);
}

// Random writes on both depths and odd widths; the rectangle kept by the writes and the one
// SyncRect computes both equal the box of a plain reference array.
TEST(Mask, BoundingBoxMatchesReference) {
  // A fixed seed makes a failure repeatable.
  std::mt19937 rng(12345);
  for (Integer bpp : {1, 8}) {
    // The widths lie on and around byte and 4-byte boundaries, where bit offsets and row padding
    // change.
    for (Integer w : {1, 7, 8, 9, 31, 33, 70}) {
      const Integer h = 1 + w % 11;
      TZVMask m;
      m.AllocateBits(w, h, bpp);
      std::vector<std::string> ref(h, std::string(w, '.'));
      for (int i = 0; i < 40; ++i) {
        // Coordinates run from -2 to two past the last pixel, so some writes miss the mask on each
        // side; the reference array skips those.
        const Integer x = static_cast<Integer>(rng() % (w + 4)) - 2, y = static_cast<Integer>(rng() % (h + 4)) - 2;
        // About a third of the writes are zeros, which erase earlier pixels and make the
        // incremental rectangle larger than needed.
        const Integer v = static_cast<Integer>(rng() % 3 == 0 ? 0 : 1 + rng() % 255);
        m.SetPixel(x, y, v);
        if (x >= 0 && y >= 0 && x < w && y < h) ref[y][x] = v ? '#' : '.';
      }
      ASSERT_EQ(Picture(m), ref) << "bpp " << bpp << " width " << w;
      // Incremental rectangle: covers every set pixel (writes of 0 never shrink it).
      const auto box = BoxOf(ref);
      if (box[0] != ZVMaskEmptyCoord) {
        EXPECT_LE(m.X1(), box[0]);
        EXPECT_LE(m.Y1(), box[1]);
        EXPECT_GE(m.X2(), box[2]);
        EXPECT_GE(m.Y2(), box[3]);
      }
      // SyncRect rescans the pixels, so from here the rectangle must match exactly, including the
      // empty case.
      m.SyncRect();
      EXPECT_EQ(RectOf(m), box) << "bpp " << bpp << " width " << w;
    }
  }
}

// Rectangles partly or wholly outside the mask are clamped row by row and column by column.
TEST(Mask, RectangleClippingTable) {
  struct Case {
    Integer x1, y1, x2, y2;
  };
  const Case cases[] = {
      {-5, 2, 3, 2},                       // the documented case: columns 0..3 of row 2
      {2, -3, 4, 1},                       // above the top
      {7, 5, 20, 30},                      // beyond right and bottom
      {-100, -100, 100, 100},              // everything
      {INT_MIN, INT_MIN, INT_MAX, INT_MAX},
      {10, 0, 12, 2},                      // wholly right of the mask
      {5, 3, 4, 3},                        // inverted: nothing
      {0, 9, 0, 9},                        // wholly below
  };
  for (Integer bpp : {1, 8}) {
    for (const Case& c : cases) {
      TZVMask m;
      m.AllocateBits(10, 7, bpp);
      m.SetRectangle(c.x1, c.y1, c.x2, c.y2, 255);
      std::vector<std::string> ref(7, std::string(10, '.'));
      // Clamping is done in 64 bits, to columns 0..9 and rows 0..6. For the first case -5..3
      // becomes 0..3; an inverted or outside range ends with start above end, and the loops do not
      // run.
      const int64_t cx1 = std::max<int64_t>(c.x1, 0), cx2 = std::min<int64_t>(c.x2, 9);
      const int64_t cy1 = std::max<int64_t>(c.y1, 0), cy2 = std::min<int64_t>(c.y2, 6);
      for (int64_t y = cy1; y <= cy2; ++y)
        for (int64_t x = cx1; x <= cx2; ++x) ref[y][x] = '#';
      EXPECT_EQ(Picture(m), ref) << c.x1 << "," << c.y1 << "," << c.x2 << "," << c.y2 << " bpp " << bpp;
      EXPECT_EQ(RectOf(m), BoxOf(ref)) << c.x1 << "," << c.y1 << "," << c.x2 << "," << c.y2;
    }
  }
  TZVMask m;
  m.AllocateBits(10, 7, 8);
  m.SetRectangle(-5, 2, 3, 2, 255);
  EXPECT_EQ(m.X1(), 0);
  EXPECT_EQ(m.GetPixel(3, 2), 255);
  EXPECT_EQ(m.GetPixel(4, 2), 0);
  // The toolkit rectangle has exclusive edges.
  m.Empty();
  // Rect(1, 1, 3, 2) therefore covers columns 1..2 of row 1, whereas the four-number form includes
  // both ends.
  m.SetRectangle(Rect(1, 1, 3, 2), 77);
  EXPECT_EQ(RectOf(m), (std::array<Integer, 4>{1, 1, 2, 1}));
  EXPECT_EQ(m.GetPixel(2, 1), 77);
}

TEST(Mask, OneBitRowFillSetsBitsForAnyNonZeroValue) {
  // The values 2 and 128 have a zero lowest bit, so copying that bit instead of testing for
  // non-zero would leave the pixels clear.
  for (Integer alpha : {1, 2, 128, 255}) {
    TZVMask m;
    m.AllocateBits(20, 2, 1);
    // Columns 3..17 take in a partial first byte, a whole second byte and two bits of the third.
    // The later clearing of 5..6 stays within one byte and must spare its neighbours.
    m.SetRectangle(3, 0, 17, 1, alpha);
    for (Integer x = 0; x < 20; ++x) ASSERT_EQ(m.GetPixel(x, 1), x >= 3 && x <= 17 ? 1 : 0) << alpha << " " << x;
    m.SetRectangle(5, 0, 6, 0, 0);
    EXPECT_EQ(m.GetPixel(5, 0), 0);
    EXPECT_EQ(m.GetPixel(4, 0), 1);
  }
}

TEST(Mask, EllipseOnHandDrawnFixtures) {
  TZVMask m;
  m.AllocateBits(7, 7, 8);
  // The arguments are centre and size. Size 6 reaches 3 pixels to each side of the centre, so the
  // figure is 7 pixels wide, columns 0..6.
  m.SetEllipse(3, 3, 6, 6, 255);
  const std::vector<std::string> circle = {
      "..###..",
      ".#####.",
      "#######",
      "#######",
      "#######",
      ".#####.",
      "..###..",
  };
  EXPECT_EQ(Picture(m), circle);
  EXPECT_EQ(RectOf(m), (std::array<Integer, 4>{0, 0, 6, 6}));

  TZVMask e;
  e.AllocateBits(11, 11, 1);
  // Size 8 x 6 around (5, 5) gives columns 1..9 and rows 2..8.
  e.SetEllipse(5, 5, 8, 6, 1);
  const std::vector<std::string> ellipse = {
      "...........",
      "...........",
      "...#####...",
      "..#######..",
      ".#########.",
      ".#########.",
      ".#########.",
      "..#######..",
      "...#####...",
      "...........",
      "...........",
  };
  EXPECT_EQ(Picture(e), ellipse);
  EXPECT_EQ(RectOf(e), (std::array<Integer, 4>{1, 2, 9, 8}));

  // Partly outside: spans and rectangle clamped.
  TZVMask c;
  c.AllocateBits(4, 4, 8);
  // The centre is the mask's corner, so what remains is the lower right quarter of the circle
  // above, its middle row and column included.
  c.SetEllipse(0, 0, 6, 6, 200);
  const std::vector<std::string> corner = {
      "####",
      "####",
      "###.",
      "##..",
  };
  EXPECT_EQ(Picture(c), corner);
  EXPECT_EQ(RectOf(c), (std::array<Integer, 4>{0, 0, 3, 3}));
  // Far away or huge: no crash, nothing or everything inside.
  c.Empty();
  c.SetEllipse(1000, 1000, 10, 10, 255);
  EXPECT_TRUE(c.IsEmpty());
  // Such a size would overflow 32-bit arithmetic when squared, yet the ellipse has to cover the
  // whole mask.
  c.SetEllipse(2, 2, INT_MAX, INT_MAX, 255);
  EXPECT_EQ(Picture(c), std::vector<std::string>(4, "####"));
}

TEST(Mask, PolygonOnHandDrawnFixtures) {
  TZVMask m;
  m.AllocateBits(8, 8, 8);
  const TPoint tri[] = {{0, 0}, {8, 0}, {0, 8}};
  // A pixel counts when its centre is inside. In row 0 the slanted edge passes through the centre
  // of pixel 7, which is left out, so seven pixels remain.
  m.DrawPolygon(255, tri, 3);
  const std::vector<std::string> triangle = {
      "#######.",
      "######..",
      "#####...",
      "####....",
      "###.....",
      "##......",
      "#.......",
      "........",
  };
  EXPECT_EQ(Picture(m), triangle);
  EXPECT_EQ(RectOf(m), (std::array<Integer, 4>{0, 0, 6, 6}));
  EXPECT_FALSE(m.Full());

  // A concave L and, after a break, a square with its own value.
  TZVMask l;
  l.AllocateBits(8, 6, 8);
  const TPoint pts[] = {{0, 0}, {4, 0}, {4, 2}, {2, 2}, {2, 4}, {0, 4}, ZVPolygonBreak,
                        {5, 3}, {7, 3}, {7, 5}, {5, 5}};
  // One value per polygon, in order; these are used in place of the 255 passed below.
  const Integer alphas[] = {100, 200};
  // The count of 11 includes the break: 6 points, 1 break, 4 points.
  l.DrawPolygon(255, alphas, pts, 11);
  const std::vector<std::string> shape = {
      "####....",
      "####....",
      "##......",
      "##...##.",
      ".....##.",
      "........",
  };
  EXPECT_EQ(Picture(l), shape);
  EXPECT_EQ(l.GetPixel(0, 0), 100);
  EXPECT_EQ(l.GetPixel(6, 4), 200);
  // The square from 5 to 7 and 3 to 5 fills columns 5..6 and rows 3..4, as right and bottom edges
  // are exclusive.
  EXPECT_EQ(RectOf(l), (std::array<Integer, 4>{0, 0, 6, 4}));

  // A polygon covering the whole mask makes it Full (DrawPolygon ends with SyncFull).
  TZVMask f;
  f.AllocateBits(5, 5, 1);
  const TPoint big[] = {{-10, -10}, {20, -10}, {20, 20}, {-10, 20}};
  f.DrawPolygon(1, big, 4);
  EXPECT_TRUE(f.Full());
  EXPECT_EQ(RectOf(f), (std::array<Integer, 4>{0, 0, 4, 4}));
}

TEST(Mask, ShapesFillInsideTheirBox) {
  // The loop depends on the TZVShape values being consecutive between these two.
  for (int s = zvsRectangle; s <= zvsArrowRight; ++s) {
    TZVMask m;
    m.AllocateBits(40, 30, 8);
    m.SetShape(5, 4, 34, 25, static_cast<TZVShape>(s), 255);
    ASSERT_FALSE(m.IsEmpty()) << s;
    // Recomputes the rectangle from the pixels, so the limits below test what was drawn and not
    // what was recorded.
    m.SyncRect();
    EXPECT_GE(m.X1(), 5) << s;
    EXPECT_GE(m.Y1(), 4) << s;
    EXPECT_LE(m.X2(), 34) << s;
    EXPECT_LE(m.Y2(), 25) << s;
    EXPECT_EQ(m.GetPixel(0, 0), 0) << s;
  }
  TZVMask r;
  r.AllocateBits(6, 6, 8);
  // Shape corners are inclusive: columns 1..3 and rows 1..2 are filled.
  r.SetShape(1, 1, 3, 2, zvsRectangle, 255);
  EXPECT_EQ(Picture(r), (std::vector<std::string>{"......", ".###..", ".###..", "......", "......", "......"}));
}

TEST(Mask, CombineWithAlphaTakesTheMinimumAndClampsTheSource) {
  TZVMask m;
  m.AllocateBits(6, 6, 8);
  m.Fill(200);
  // Fill left the rectangle empty; this makes it cover the mask before the combination.
  m.SyncRect();
  // A 4 x 4 source at (3, 3): only its top-left 3 x 3 lies over the mask.
  std::vector<std::vector<Byte>> src(4, std::vector<Byte>(4));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) src[y][x] = static_cast<Byte>(60 * x + 10 * y);
  // The callback supplies source rows counted from the top. The covered source values reach at
  // most 60 * 2 + 10 * 2 = 140, below the 200 in the mask, so the source value wins in the
  // overlap.
  m.CombineWithAlpha(4, 4, [&](Integer row) { return src[row].data(); }, 3, 3, true);
  for (Integer y = 0; y < 6; ++y)
    for (Integer x = 0; x < 6; ++x) {
      const int expect = (x >= 3 && y >= 3) ? std::min(200, 60 * (x - 3) + 10 * (y - 3)) : 200;
      ASSERT_EQ(m.GetPixel(x, y), expect) << x << "," << y;
    }
  // Pixel (3, 3) became 0: the rectangle still covers the rest.
  EXPECT_EQ(RectOf(m), (std::array<Integer, 4>{0, 0, 5, 5}));

  // 1-bit: bits clear where the source is 0; a source at negative offsets is clamped.
  TZVMask b;
  b.AllocateBits(5, 3, 1);
  b.Fill(255);
  std::vector<Byte> row = {0, 9, 0, 9, 0, 9, 0};
  // With offset -2, source column 2 falls on mask column 0, so the row receives the values 0, 9,
  // 0, 9, 0.
  b.CombineWithAlpha(7, 1, [&](Integer) { return row.data(); }, -2, 1, true);
  EXPECT_EQ(Picture(b), (std::vector<std::string>{"#####", ".#.#.", "#####"}));
  EXPECT_FALSE(b.Full());
  // Wholly outside: nothing changes.
  b.CombineWithAlpha(7, 1, [&](Integer) { return row.data(); }, 100, -100, true);
  EXPECT_EQ(Picture(b), (std::vector<std::string>{"#####", ".#.#.", "#####"}));
}

TEST(Mask, IntersectKeepsOnlyTheInnerRectangle) {
  for (Integer bpp : {1, 8}) {
    TZVMask m;
    m.AllocateBits(7, 5, bpp);
    m.Fill(255);  // rectangle left empty on purpose
    // The result has to come from the pixels, since the recorded rectangle is still empty at this
    // point.
    m.Intersect(2, 1, 4, 3);
    EXPECT_EQ(Picture(m), (std::vector<std::string>{".......", "..###..", "..###..", "..###..", "......."}));
    EXPECT_EQ(RectOf(m), (std::array<Integer, 4>{2, 1, 4, 3}));
    EXPECT_FALSE(m.Full());
    m.Intersect(-100, -100, 100, 100);
    EXPECT_EQ(RectOf(m), (std::array<Integer, 4>{2, 1, 4, 3}));
    m.Intersect(10, 10, 20, 20);
    EXPECT_TRUE(m.IsEmpty());
  }
}

TEST(Mask, NegativeFlipsSelectionWithinTheRealWidth) {
  TZVMask m;
  m.AllocateBits(10, 3, 1);
  // An empty mask is left empty; inverting it does not select everything.
  m.Negative(1);  // empty: nothing happens
  EXPECT_TRUE(m.IsEmpty());
  EXPECT_EQ(m.GetPixel(0, 0), 0);
  m.SetRectangle(0, 0, 9, 0, 1);
  m.SetPixel(4, 1, 1);
  // The flip covers the whole mask and not just the current rectangle, so the untouched row 2
  // becomes fully selected.
  m.Negative(1);
  EXPECT_EQ(Picture(m), (std::vector<std::string>{"..........", "####.#####", "##########"}));
  EXPECT_EQ(RectOf(m), (std::array<Integer, 4>{0, 1, 9, 2}));
  EXPECT_FALSE(m.Full());
  // Padding bits stay clear, so growing the mask later adds nothing selected.
  m.Resize(16, 3);
  // Widths 10 and 16 both use 4-byte rows, so a set bit in the old padding would now show up as a
  // selected pixel.
  EXPECT_EQ(m.GetPixel(12, 2), 0);

  TZVMask e;
  e.AllocateBits(3, 2, 8);
  e.SetPixel(1, 1, 10);
  // Zero pixels take the given value and non-zero ones become 0, whatever they held: the 10 is
  // cleared.
  e.Negative(180);
  EXPECT_EQ(e.GetPixel(1, 1), 0);
  EXPECT_EQ(e.GetPixel(0, 0), 180);
  EXPECT_EQ(RectOf(e), (std::array<Integer, 4>{0, 0, 2, 1}));
}

TEST(Mask, ResampledMaskUsesNearestNeighbour) {
  TZVMask m;
  m.AllocateBits(4, 4, 8);
  // Each value encodes its position, 1 + 10 * y + x, so a result of 23 shows that source pixel (2,
  // 2) was taken.
  for (Integer y = 0; y < 4; ++y)
    for (Integer x = 0; x < 4; ++x) m.SetPixel(x, y, 1 + 10 * y + x);
  auto r = m.CreateResampledMask(2, 2);
  ASSERT_EQ(r->Width(), 2);
  ASSERT_EQ(r->BitsPerPixel(), 8);
  EXPECT_EQ(r->GetPixel(0, 0), 1);   // (0, 0)
  EXPECT_EQ(r->GetPixel(1, 0), 3);   // (2, 0)
  EXPECT_EQ(r->GetPixel(0, 1), 21);  // (0, 2)
  EXPECT_EQ(r->GetPixel(1, 1), 23);  // (2, 2)
  // Enlarging by 3 stays inside the source (index clamped).
  auto big = m.CreateResampledMask(13, 5);
  EXPECT_EQ(big->GetPixel(12, 4), m.GetPixel(3, 3));
  // Zero sizes do nothing.
  auto none = m.CreateResampledMask(0, 5);
  EXPECT_EQ(none->Width(), 0);
  EXPECT_TRUE(none->IsEmpty());
  auto none2 = m.CreateResampledMask(5, -1);
  EXPECT_EQ(none2->Height(), 0);

  TZVMask b;
  b.AllocateBits(9, 2, 1);
  b.SetPixel(8, 1, 1);
  // Shrinking skips pixels: only row 0 is sampled here, so the single pixel at (8, 1) disappears.
  auto b2 = b.CreateResampledMask(3, 1);
  EXPECT_EQ(b2->BitsPerPixel(), 1);
  EXPECT_EQ(Picture(*b2), (std::vector<std::string>{"..."}));
  auto b3 = b.CreateResampledMask(18, 4);
  EXPECT_EQ(b3->GetPixel(17, 3), 1);
  // Doubling turns column 8 into 16..17 and row 1 into 2..3, and the new mask already has the
  // matching rectangle.
  EXPECT_EQ(RectOf(*b3), (std::array<Integer, 4>{16, 2, 17, 3}));
}

TEST(Mask, FailedAllocationBehavesAsEmptyMask) {
  TZVMask m;
  // After the refused allocation Bits stays null. The calls below must then leave the mask empty
  // instead of writing through that pointer or recording a rectangle.
  m.AllocateBits(1 << 30, 1 << 30, 8);  // 2^60 bytes: refused
  EXPECT_EQ(m.Bits(), nullptr);
  EXPECT_EQ(m.Scanline(0), nullptr);
  m.SetPixel(5, 5, 255);
  m.SetRectangle(0, 0, 100, 100, 255);
  m.SetEllipse(50, 50, 20, 20, 255);
  const TPoint tri[] = {{0, 0}, {80, 0}, {0, 80}};
  m.DrawPolygon(255, tri, 3);
  m.Fill(255);
  EXPECT_EQ(m.GetPixel(5, 5), 0);
  EXPECT_TRUE(m.IsEmpty());
  EXPECT_FALSE(m.SyncFull());
  m.Negative(255);
  EXPECT_TRUE(m.IsEmpty());
  auto r = m.CreateResampledMask(4, 4);
  EXPECT_EQ(r->GetPixel(0, 0), 0);
}

TEST(Mask, DepthChangeKeepsTheSelection) {
  TZVMask m;
  m.AllocateBits(11, 3, 8);
  m.SetPixel(0, 0, 1);
  m.SetPixel(10, 2, 128);
  m.SetPixel(5, 1, 255);
  // Any non-zero value becomes a set bit, so even the 1 stays selected.
  m.SetBitsPerPixel(1);
  EXPECT_EQ(m.BitsPerPixel(), 1);
  EXPECT_EQ(m.RowLen(), 4);
  EXPECT_EQ(Picture(m), (std::vector<std::string>{"#..........", ".....#.....", "..........#"}));
  // Set bits come back as 255; the former values 1 and 128 are lost on the way through one bit.
  m.SetBitsPerPixel(8);
  EXPECT_EQ(m.GetPixel(10, 2), 255);
  EXPECT_EQ(m.GetPixel(0, 0), 255);
  EXPECT_EQ(m.GetPixel(1, 0), 0);
  m.SetBitsPerPixel(4);  // ignored
  EXPECT_EQ(m.BitsPerPixel(), 8);
}

TEST(Mask, ResizeKeepsRowsAndClampsTheRectangle) {
  TZVMask m;
  m.AllocateBits(5, 4, 1);
  m.Fill(255);
  m.SyncRect();
  // The old rows must stay at the top although the block is stored bottom-up. The added area is
  // unselected, so Full cannot remain true.
  m.Resize(12, 6);
  EXPECT_EQ(Picture(m), (std::vector<std::string>{"#####.......", "#####.......", "#####.......", "#####.......",
                                                  "............", "............"}));
  EXPECT_EQ(RectOf(m), (std::array<Integer, 4>{0, 0, 4, 3}));
  EXPECT_FALSE(m.Full());
  m.Resize(3, 2);
  EXPECT_EQ(Picture(m), (std::vector<std::string>{"###", "###"}));
  // The old rectangle reached column 4 and row 3 and is cut to the new size.
  EXPECT_EQ(RectOf(m), (std::array<Integer, 4>{0, 0, 2, 1}));
  m.Resize(0, 2);
  EXPECT_TRUE(m.IsEmpty());
}

TEST(Mask, TranslateCutsOrLimitsTheMove) {
  TZVMask m;
  m.AllocateBits(6, 4, 8);
  m.SetRectangle(1, 1, 2, 2, 255);
  // Both offsets are passed by reference and return the move actually made. The selection ends at
  // column 2 of 0..5, so 10 is limited to 3; it starts at row 1, so -1 fits.
  Integer ox = 10, oy = -1;
  m.TranslateBitmap(ox, oy, false);  // limited so the area stays inside
  EXPECT_EQ(ox, 3);
  EXPECT_EQ(oy, -1);
  EXPECT_EQ(Picture(m), (std::vector<std::string>{"....##", "....##", "......", "......"}));
  EXPECT_EQ(RectOf(m), (std::array<Integer, 4>{4, 0, 5, 1}));

  TZVMask b;
  b.AllocateBits(6, 4, 1);
  b.SetRectangle(3, 1, 5, 2, 1);
  ox = 2;
  oy = 1;
  // Columns 3..5 would move to 5..7, of which only 5 is inside. In this mode the offsets come back
  // unchanged.
  b.TranslateBitmap(ox, oy, true);  // the part leaving the mask is cut
  EXPECT_EQ(ox, 2);
  EXPECT_EQ(Picture(b), (std::vector<std::string>{"......", "......", ".....#", ".....#"}));
  EXPECT_EQ(RectOf(b), (std::array<Integer, 4>{5, 2, 5, 3}));
  ox = 100;
  oy = 0;
  b.TranslateBitmap(ox, oy, true);
  EXPECT_TRUE(b.IsEmpty());
}

TEST(Mask, AssignCopiesEverything) {
  TZVMask a;
  a.AllocateBits(9, 4, 1);
  a.SetRectangle(2, 1, 6, 2, 1);
  a.SetFull(false);
  TZVMask b;
  // Depth, pixels and rectangle are copied together, so no SyncRect is needed afterwards.
  b.Assign(a);
  EXPECT_EQ(b.Width(), 9);
  EXPECT_EQ(b.BitsPerPixel(), 1);
  EXPECT_EQ(Picture(b), Picture(a));
  EXPECT_EQ(RectOf(b), RectOf(a));
  a.SetPixel(0, 0, 1);
  EXPECT_EQ(b.GetPixel(0, 0), 0);  // a deep copy
}

TEST(Mask, CopyBitmapCopiesSelectedPixelsAndBlendsPartialOnes) {
  TBitmap src(4, 2, pf24bit), dst(4, 2, pf24bit);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      src.SetPixel(x, y, RGBColor(200, 100, 50));
      dst.SetPixel(x, y, RGBColor(0, 0, 0));
    }
  TZVMask m;
  m.AllocateBits(4, 2, 8);
  m.SetPixel(1, 0, 255);
  // 51 / 255 is 0.2. The destination is black, so the blend is simply a fifth of the source: 200,
  // 100, 50 becomes 40, 20, 10.
  m.SetPixel(2, 1, 51);  // 20 %
  m.CopyBitmap(dst, src);
  EXPECT_EQ(dst.Pixel(1, 0), RGBColor(200, 100, 50));
  EXPECT_EQ(dst.Pixel(2, 1), RGBColor(40, 20, 10));
  EXPECT_EQ(dst.Pixel(0, 0), RGBColor(0, 0, 0));
  EXPECT_EQ(dst.Pixel(3, 1), RGBColor(0, 0, 0));
}

TEST(Mask, OutlineIsDrawnOnTheBorderOnly) {
  TZVMask m;
  m.AllocateBits(8, 8, 1);
  m.SetRectangle(2, 2, 5, 5, 1);
  TBitmap canvas(8, 8, pf24bit);
  // Both colours are the same, so it does not matter which of them a given outline pixel receives.
  m.DrawOutline(canvas, 0, 0, 8, 8, 0, 0, 8, 8, 0, clRed, clRed);
  int drawn = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      // The border of a 4 x 4 square has 4 * 4 - 4 = 12 pixels, and it lies on the selected side
      // of the edge.
      const bool border = (x >= 2 && x <= 5 && y >= 2 && y <= 5) && (x == 2 || x == 5 || y == 2 || y == 5);
      EXPECT_EQ(canvas.Pixel(x, y) == clRed, border) << x << "," << y;
      drawn += canvas.Pixel(x, y) == clRed;
    }
  EXPECT_EQ(drawn, 12);
  // At zoom 200 % the line stays one pixel thick: 4 x 8 - 4 pixels.
  TBitmap big(16, 16, pf32bit);
  m.DrawOutline(big, 0, 0, 16, 16, 0, 0, 8, 8, 0, clLime, clLime);
  int n = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) n += big.Pixel(x, y) == clLime;
  EXPECT_EQ(n, 28);
  // The outside is darkened, the inside left alone.
  TBitmap c2(8, 8, pf24bit);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) c2.SetPixel(x, y, clWhite);
  // Strength 255 replaces the outside completely with the given colour.
  m.DrawOuter(c2, 0, 0, 8, 8, 0, 0, 8, 8, clBlack, 255);
  EXPECT_EQ(c2.Pixel(0, 0), clBlack);
  EXPECT_EQ(c2.Pixel(3, 3), clWhite);
  // Only the outline is inverted: border pixel (2, 2) turns from white to black, while the inner
  // pixel (3, 3) stays white.
  m.InvertCanvas(c2, 0, 0, 8, 8, 0, 0, 8, 8);
  EXPECT_EQ(c2.Pixel(2, 2), clBlack);
  EXPECT_EQ(c2.Pixel(3, 3), clWhite);
}

TEST(Mask, FeatheringAndSmoothingSoftenEdges) {
  TZVMask m;
  m.AllocateBits(40, 40, 8);
  m.SetRectangle(10, 10, 29, 29, 255);
  m.ApplyFeathering(2.0);
  EXPECT_GE(m.GetPixel(20, 20), 254);
  const Integer edge = m.GetPixel(10, 20);
  EXPECT_GT(edge, 60);
  EXPECT_LT(edge, 200);
  // Column 8 was outside the rectangle, so the softening spreads outwards and the recorded X1 has
  // to move below 10.
  EXPECT_GT(m.GetPixel(8, 20), 0);
  // The selection spans columns 10..29, so 8 and 31 are both two pixels outside it.
  EXPECT_EQ(m.GetPixel(8, 20), m.GetPixel(31, 20));  // symmetric
  EXPECT_LT(m.X1(), 10);
  EXPECT_EQ(m.GetPixel(0, 0), 0);

  TZVMask s;
  s.AllocateBits(6, 1, 8);
  s.SetRectangle(3, 0, 5, 0, 255);
  s.ApplyAntiAliasing(rfNone);  // unchanged
  EXPECT_EQ(s.GetPixel(2, 0), 0);
  s.ApplyAntiAliasing(rfTriangle);
  EXPECT_EQ(s.GetPixel(0, 0), 0);
  EXPECT_EQ(s.GetPixel(2, 0), 64);   // (0 + 0 + 255) / 4
  EXPECT_EQ(s.GetPixel(3, 0), 191);  // (0 + 510 + 255) / 4
  // The last pixel has no right neighbour. Counting that neighbour as 0 would give (255 + 510) / 4
  // = 191 and darken the edge of the mask.
  EXPECT_EQ(s.GetPixel(5, 0), 255);
}

// ---- With images ----

TEST(MaskImages, WhiteAndBlackRGBImagesBecomeFullAndEmptyMasks) {
  TZVBitmap white(5, 3, clWhite), black(5, 3, clBlack);
  TZVMask m;
  // With false the mask takes over the image's size; with true it keeps its own and the image is
  // resampled.
  m.Assign(white, false);
  EXPECT_EQ(m.BitsPerPixel(), 8);
  for (Integer y = 0; y < 3; ++y)
    for (Integer x = 0; x < 5; ++x) ASSERT_EQ(m.GetPixel(x, y), 255);
  EXPECT_EQ(RectOf(m), (std::array<Integer, 4>{0, 0, 4, 2}));  // the whole mask
  m.Assign(black, false);
  for (Integer y = 0; y < 3; ++y)
    for (Integer x = 0; x < 5; ++x) ASSERT_EQ(m.GetPixel(x, y), 0);
  // Grey of a colour with the coefficients 21, 71, 8: (10*21 + 20*71 + 30*8) / 100 = 18.
  TZVBitmap c(2, 1, RGBColor(10, 20, 30));
  ASSERT_TRUE(m.CopyFromImage(c));
  // The exact quotient is 18.7; the fraction is dropped, not rounded.
  EXPECT_EQ(m.GetPixel(1, 0), 18);
  EXPECT_TRUE(m.IsEmpty());  // CopyFromImage leaves the rectangle to the caller
}

TEST(MaskImages, OneBitAndGreyImagesCopyBothWays) {
  // Width 11 puts column 10 in the second byte of the row, so the copy must handle a partly used
  // byte.
  TZVBitmap g(11, 2, zv1g, 0.0);
  g.SetPixels_zv1g(3, 0, true);
  g.SetPixels_zv1g(10, 1, true);
  TZVMask m;
  ASSERT_TRUE(m.CopyFromImage(g));
  EXPECT_EQ(m.BitsPerPixel(), 1);
  EXPECT_EQ(Picture(m), (std::vector<std::string>{"...#.......", "..........#"}));
  // CopyFromImage did not touch the rectangle, so it is computed here before further use.
  m.SyncRect();
  m.SetPixel(0, 0, 1);
  TZVBitmap back;
  ASSERT_TRUE(m.CopyToImage(back));
  EXPECT_EQ(back.PixelFormat(), zv1g);
  EXPECT_TRUE(back.Pixels_zv1g(0, 0));
  EXPECT_TRUE(back.Pixels_zv1g(10, 1));
  EXPECT_FALSE(back.Pixels_zv1g(1, 0));

  TZVBitmap grey(3, 2, zv8g, 255.0);
  grey.SetFull(true);
  ASSERT_TRUE(m.CopyFromImage(grey));
  EXPECT_EQ(m.BitsPerPixel(), 8);
  // The Full flag is taken over from the image, where it was set by hand above.
  EXPECT_TRUE(m.Full());
  TZVBitmap pal(3, 2, zv8p, 0.0);
  // A palette image is refused with false.
  EXPECT_FALSE(m.CopyFromImage(pal));
}

TEST(MaskImages, AdaptedImageIsResampledToTheMask) {
  TZVBitmap g(4, 4, zv8g, 0.0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) g.SetPixels_zv8(x, y, static_cast<Byte>(1 + 10 * y + x));
  TZVMask m;
  m.AllocateBits(2, 2, 8);
  m.Assign(g, true);
  ASSERT_EQ(m.Width(), 2);
  // Nearest pixels of a halving: (0,0), (2,0), (0,2), (2,2) or their neighbours by the resampler's rule.
  for (Integer y = 0; y < 2; ++y)
    for (Integer x = 0; x < 2; ++x) {
      // Recovers the source position from the value: 23 gives (2, 2), and 2 / 2 = 1 puts it in the
      // block belonging to target pixel (1, 1).
      const Integer v = m.GetPixel(x, y);
      const Integer sx = (v - 1) % 10, sy = (v - 1) / 10;
      EXPECT_TRUE(sx / 2 == x && sy / 2 == y) << x << "," << y << " got " << v;
    }
  EXPECT_EQ(RectOf(m), (std::array<Integer, 4>{0, 0, 1, 1}));
}

TEST(MaskImages, CombineWithGreyImageAndCopySelectedPixels) {
  TZVMask m;
  m.AllocateBits(4, 2, 8);
  m.Fill(255);
  TZVBitmap alpha(2, 2, zv8g, 100.0);
  // The 2 x 2 image placed at (1, 0) covers columns 1..2 of both rows, where min(255, 100) = 100.
  // Columns 0 and 3 keep 255.
  m.CombineWithAlpha(&alpha, 1, 0, true);
  EXPECT_EQ(m.GetPixel(0, 0), 255);
  EXPECT_EQ(m.GetPixel(1, 1), 100);
  EXPECT_EQ(m.GetPixel(2, 0), 100);
  EXPECT_EQ(m.GetPixel(3, 0), 255);
  TZVBitmap rgb(2, 2, clWhite);
  m.CombineWithAlpha(&rgb, 0, 0, true);  // other formats do nothing
  EXPECT_EQ(m.GetPixel(0, 0), 255);

  TZVBitmap src(4, 2, clRed), dst(4, 2, clBlue);
  TZVMask sel;
  sel.AllocateBits(4, 2, 1);
  sel.SetRectangle(1, 0, 2, 0, 1);
  // Copies the selected pixels from src into dst, destination first. Afterwards dst has an alpha
  // channel holding 255 at the copied pixel, and unselected pixels keep their colour.
  sel.CopyIEBitmapAlpha(dst, src);
  EXPECT_EQ(dst.Pixels(1, 0), TColor2TRGB(clRed));
  EXPECT_EQ(dst.Pixels(2, 0), TColor2TRGB(clRed));
  EXPECT_EQ(dst.Pixels(0, 0), TColor2TRGB(clBlue));
  EXPECT_EQ(dst.Pixels(1, 1), TColor2TRGB(clBlue));
  ASSERT_NE(dst.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(dst.Alpha(1, 0), 255);
}

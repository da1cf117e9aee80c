// Editing operations: Crop, Resize, CopyToEx, geometry changes, alpha channel, formats,
// value windows, state stack and the toolkit bitmap bridges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/exception.h"
#include "image/bitmap.h"
#include "image/mask.h"
#include "support/settings_fixture.h"

using namespace zelvaro;

namespace {

// A zv8g image whose pixel (x, y) is 10 * x + y + 1 (never 0).
TZVBitmap Numbered(int w, int h, TZVPixelFormat f = zv8g) {
  TZVBitmap b(w, h, f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The cast wraps above 255. Up to 25 columns by 10 rows every pixel has its own value (at
      // most 240 + 9 + 1 = 250), so a misplaced pixel shows up as a wrong number.
      auto v = static_cast<Byte>(10 * x + y + 1);
      if (f == zv8g) b.SetPixels_zv8(x, y, v);
      else if (f == zv32f) b.SetPixels_zv32f(x, y, v / 10.0f);
      else b.SetPixels(x, y, CreateRGB(v, v, v));
    }
  return b;
}

// Resets the process settings on both sides of a test, so that none starts with the settings of an
// earlier test or leaves its own behind.
class Edit : public ::testing::Test {
 protected:
  void SetUp() override { test::ResetProcessSettings(); }
  void TearDown() override { test::ResetProcessSettings(); }
};

}  // namespace

// Resize placement: every alignment, growing and shrinking, horizontally and vertically.
TEST_F(Edit, ResizePlacementTable) {
  struct Case {
    int w, h, nw, nh;
    TZVHAlign ha;
    TZVVAlign va;
    int dx, dy;  // new (x, y) shows old (x - dx, y - dy)
  };
  // The offset is 0 for left or top, new - old for right or bottom, and half of that, rounded
  // towards zero, for centre: 4 to 7 gives 3 / 2 = 1, and 7 to 4 gives -3 / 2 = -1, not -2. A
  // negative offset means that pixels are cut off on the left or top.
  const Case cases[] = {
      {4, 4, 7, 4, zvhLeft, zvvTop, 0, 0},     {4, 4, 7, 4, zvhCenter, zvvTop, 1, 0},
      {4, 4, 7, 4, zvhRight, zvvTop, 3, 0},    {7, 4, 4, 4, zvhLeft, zvvTop, 0, 0},
      {7, 4, 4, 4, zvhCenter, zvvTop, -1, 0},  {7, 4, 4, 4, zvhRight, zvvTop, -3, 0},
      {4, 4, 4, 9, zvhLeft, zvvTop, 0, 0},     {4, 4, 4, 9, zvhLeft, zvvCenter, 0, 2},
      {4, 4, 4, 9, zvhLeft, zvvBottom, 0, 5},  {4, 9, 4, 4, zvhLeft, zvvCenter, 0, -2},
      {4, 9, 4, 4, zvhLeft, zvvBottom, 0, -5}, {5, 5, 8, 2, zvhCenter, zvvCenter, 1, -1},
      {5, 5, 2, 8, zvhRight, zvvBottom, -3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " -> " + std::to_string(c.nw) + "x" +
                 std::to_string(c.nh) + " align " + std::to_string(c.ha) + "," + std::to_string(c.va));
    TZVBitmap b = Numbered(c.w, c.h);
    // The background 200 cannot be mistaken for a kept pixel: the largest number in these images
    // is 64, in the 7 x 4 ones.
    b.Resize(c.nw, c.nh, 200, 255, c.ha, c.va);
    ASSERT_EQ(b.Width(), c.nw);
    ASSERT_EQ(b.Height(), c.nh);
    for (int y = 0; y < c.nh; ++y)
      for (int x = 0; x < c.nw; ++x) {
        // Goes back from the new pixel to the old one. Growing 4 to 7 centred (dx = 1), x = 0
        // gives ox = -1 and expects the background, x = 1 gives ox = 0 and expects old column 0.
        int ox = x - c.dx, oy = y - c.dy;
        int want = (ox >= 0 && ox < c.w && oy >= 0 && oy < c.h) ? 10 * ox + oy + 1 : 200;
        ASSERT_EQ(b.Pixels_zv8(x, y), want) << x << "," << y;
      }
  }
}

TEST_F(Edit, ResizeAlphaAndSpecialValues) {
  TZVBitmap b = Numbered(2, 2, zv24RGB);
  // The last two columns are new and get alpha 10; the old pixels count as opaque and get 255.
  b.Resize(4, 2, 0, 10, zvhLeft, zvvTop);  // growing with transparent fill creates the channel
  ASSERT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(b.Alpha(1, 1), 255);
  EXPECT_EQ(b.Alpha(3, 0), 10);
  EXPECT_FALSE(b.AlphaChannelOpt()->Full());
  // The special colour overrides the alpha argument: 255 is passed, yet the new column gets alpha
  // 0.
  b.Resize(5, 2, 536870911, 255, zvhLeft, zvvTop);  // clNone: white and transparent
  EXPECT_EQ(b.Pixels_zv24RGB(4, 0), CreateRGB(255, 255, 255));
  EXPECT_EQ(b.Alpha(4, 0), 0);
  TZVBitmap full = Numbered(2, 2);
  full.AlphaChannel();  // all 255, Full
  // New pixels with alpha 255 keep the whole channel opaque, so the Full flag must survive the
  // resize.
  full.Resize(3, 3, 0, 255, zvhLeft, zvvTop);
  EXPECT_TRUE(full.AlphaChannelOpt()->Full());
  EXPECT_THROW(b.Resize(-1, 2, 0, 255, zvhLeft, zvvTop), EZVException);
  // Brings the image to 4 x 4 first, so that the next call really asks for the size it already
  // has.
  b.Resize(4, 4, 0, 255, zvhLeft, zvvTop);
  b.Resize(4, 4, 0, 255, zvhCenter, zvvCenter);  // equal size: nothing
  EXPECT_EQ(b.Width(), 4);
}

// zv32f keeps values above 1 where pixels are kept; a NaN background becomes 0.
TEST_F(Edit, FloatImagesWithNaNAndValuesAboveOne) {
  TZVBitmap f(2, 1, zv32f);
  f.SetPixels_zv32f(0, 0, 2.5f);
  f.SetPixels_zv32f(1, 0, std::numeric_limits<float>::quiet_NaN());
  struct Case {
    double background;
    float expected;
  };
  // Finite backgrounds are stored without being limited to 0 .. 1; only 1e300, too large for a
  // float, is limited to the largest finite float instead of becoming infinity.
  for (const Case& c : {Case{std::nan(""), 0.0f}, Case{3.75, 3.75f}, Case{-1.0, -1.0f}, Case{1e300, 3.4028235e38f}}) {
    TZVBitmap b(f);
    // Right and bottom alignment moves the old pixels by (4 - 2, 2 - 1) = (2, 1), so old (0, 0) is
    // found at (2, 1) and the NaN at (3, 1).
    b.Resize(4, 2, c.background, 255, zvhRight, zvvBottom);
    EXPECT_EQ(b.Pixels_zv32f(2, 1), 2.5f);
    // A NaN is unequal even to itself, so EXPECT_EQ could not check it.
    EXPECT_TRUE(std::isnan(b.Pixels_zv32f(3, 1)));  // kept pixels are copied bit for bit
    EXPECT_EQ(b.Pixels_zv32f(0, 0), c.expected);
    EXPECT_EQ(b.Pixels_zv32f(1, 1), c.expected);
  }
  TZVBitmap c(f);
  // Columns -1 to 1 make a 3 x 1 image: column 0 lies outside the source, and columns 1 and 2 are
  // the old 0 and 1.
  c.Crop(-1, 0, 1, 0, clNone);  // outside: zero (no fill)
  EXPECT_EQ(c.Pixels_zv32f(0, 0), 0.0f);
  EXPECT_EQ(c.Pixels_zv32f(1, 0), 2.5f);
  EXPECT_TRUE(std::isnan(c.Pixels_zv32f(2, 0)));
  TZVBitmap n(3, 1, zv32f);
  // The NaN is replaced when filling, as with the background of Resize, whereas SetPixels_zv32f
  // above stores it as it is.
  n.Fill(std::nan(""));
  EXPECT_EQ(n.Pixels_zv32f(2, 0), 0.0f);
  EXPECT_EQ(n.Pixels(2, 0), CreateRGB(0, 0, 0));
  // Both corners belong to the rectangle, so equal corners fill exactly one pixel.
  n.FillRect(1, 0, 1, 0, 7.0);
  EXPECT_EQ(n.Pixels_zv32f(1, 0), 7.0f);
  // Reading as RGB limits 7.0 to white, while the stored float stays 7.0.
  EXPECT_EQ(n.Pixels(1, 0), CreateRGB(255, 255, 255));
}

TEST_F(Edit, CropPlacementTable) {
  struct Case {
    int x1, y1, x2, y2;
    int nw, nh;
  };
  // Both corners are included, so the new size is x2 - x1 + 1 by y2 - y1 + 1: from -2 to 1 makes 4
  // columns, from -1 to 1 makes 3 rows.
  const Case cases[] = {
      {1, 1, 2, 3, 2, 3},    // inside
      {-2, -1, 1, 1, 4, 3},  // over the top-left corner
      {3, 2, 6, 5, 4, 4},    // over the bottom-right corner
      {-1, -1, 4, 5, 6, 7},  // around the whole image
      {5, 5, 6, 6, 2, 2},    // entirely outside
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x1) + "," + std::to_string(c.y1) + "-" + std::to_string(c.x2) + "," +
                 std::to_string(c.y2));
    TZVBitmap b = Numbered(4, 5);
    // An alpha other than 255 tells kept pixels from added ones, which must come out opaque.
    b.AlphaChannel()->Fill(100);
    // In a grey image this colour is stored as 77, its red component taken directly; a weighted
    // grey, with red counting 21 / 100, would be 16.
    b.Crop(c.x1, c.y1, c.x2, c.y2, RGBColor(77, 0, 0));
    ASSERT_EQ(b.Width(), c.nw);
    ASSERT_EQ(b.Height(), c.nh);
    for (int y = 0; y < c.nh; ++y)
      for (int x = 0; x < c.nw; ++x) {
        // A crop moves the origin to (x1, y1). For the corner (-2, -1), new (2, 1) is old (0, 0)
        // and holds 1, and new (0, 0) is background.
        int ox = x + c.x1, oy = y + c.y1;
        bool inside = ox >= 0 && ox < 4 && oy >= 0 && oy < 5;
        ASSERT_EQ(b.Pixels_zv8(x, y), inside ? 10 * ox + oy + 1 : 77) << x << "," << y;
        ASSERT_EQ(b.Alpha(x, y), inside ? 100 : 255) << x << "," << y;
      }
  }
  TZVBitmap b = Numbered(4, 5);
  b.Crop(0, 0, 3, 4);  // the whole image: nothing
  b.Crop(2, 0, 1, 4);  // inverted: nothing
  EXPECT_EQ(b.Width(), 4);
  TZVBitmap p(4, 4, zv8p);
  p.SetPalette(9, CreateRGB(1, 2, 3));
  p.SetPixels_zv8(2, 2, 9);
  // The pixel keeps its index 9, so its colour is right only if the cropped image still has the
  // palette entry.
  p.Crop(2, 2, 3, 3);
  EXPECT_EQ(p.Pixels(0, 0), CreateRGB(1, 2, 3));  // the palette goes along
  // The rectangle constructor copies with alpha.
  TZVBitmap src = Numbered(4, 4);
  src.AlphaChannel()->SetPixels_zv8(2, 1, 3);
  // Right and bottom are inclusive here: 1 to 2 is two columns. Source (2, 1) therefore lands at
  // (1, 0), where its alpha of 3 is expected.
  TZVBitmap part(src, Rect(1, 1, 2, 2));
  EXPECT_EQ(part.Width(), 2);
  EXPECT_EQ(part.Pixels_zv8(0, 0), 10 * 1 + 1 + 1);
  EXPECT_EQ(part.Alpha(1, 0), 3);
}

TEST_F(Edit, ResizeMargins) {
  TZVBitmap b = Numbered(4, 3);
  // Each margin adds pixels at its side when positive and removes them when negative. The width is
  // 4 + 1 - 1 = 4 and the height 3 + 2 + 0 = 5; old column 3 is lost at the right.
  b.Resize(1, 2, -1, 0, 9, 255);  // left +1, top +2, right -1
  ASSERT_EQ(b.Width(), 4);
  ASSERT_EQ(b.Height(), 5);
  EXPECT_EQ(b.Pixels_zv8(0, 0), 9);
  EXPECT_EQ(b.Pixels_zv8(1, 2), 1);  // old (0, 0)
  EXPECT_EQ(b.Pixels_zv8(3, 4), 10 * 2 + 2 + 1);  // old (2, 2)
  // Works on the result of the previous call: two columns go at the left and one row at the top,
  // so new (0, 1) was (2, 2) before and (1, 0) at the start.
  b.Resize(-2, -1, 0, 0, 9, 255);
  EXPECT_EQ(b.Width(), 2);
  EXPECT_EQ(b.Height(), 4);
  EXPECT_EQ(b.Pixels_zv8(0, 1), 10 * 1 + 0 + 1);  // old (1, 0)
  // Taking 5 columns from a width of 2 leaves no old pixel, even though the final width of 3 is
  // valid; everything is background 44 with alpha 50.
  b.Resize(-5, 0, 6, 1, 44, 50);  // removes the whole width: a new filled canvas
  EXPECT_EQ(b.Width(), 2 - 5 + 6);
  EXPECT_EQ(b.Height(), 5);
  EXPECT_EQ(b.Pixels_zv8(0, 0), 44);
  EXPECT_EQ(b.Alpha(0, 4), 50);
}

TEST_F(Edit, SetWidthAndHeightKeepPixels) {
  TZVBitmap b = Numbered(5, 4);
  b.SetWidth(3);
  EXPECT_EQ(b.Width(), 3);
  EXPECT_EQ(b.Pixels_zv8(2, 3), 10 * 2 + 3 + 1);
  // Rows are added at the bottom and filled with 0, so pixel (2, 3) stays where it was.
  b.SetHeight(6);
  EXPECT_EQ(b.Pixels_zv8(2, 3), 10 * 2 + 3 + 1);
  EXPECT_EQ(b.Pixels_zv8(2, 5), 0);
  TZVBitmap e;
  e.SetWidth(10);  // no format: only the number
  EXPECT_EQ(e.Width(), 10);
  EXPECT_TRUE(e.IsEmpty());
}

TEST_F(Edit, BitAlignmentReallocatesMemoryImages) {
  TZVBitmap b = Numbered(5, 3);
  // Five bytes of pixels are padded to a multiple of 32 bits, which makes 8; with an alignment of
  // 8 bits the padding disappears.
  EXPECT_EQ(b.RowLen(), 8);
  b.SetBitAlignment(8);
  EXPECT_EQ(b.RowLen(), 5);
  // The last pixel of the last row would be read from the wrong place if the row length changed
  // without the rows being moved.
  EXPECT_EQ(b.Pixels_zv8(4, 2), 10 * 4 + 2 + 1);
  b.SetBitAlignment(12);  // not a multiple of 8: ignored
  EXPECT_EQ(b.BitAlignment(), 8);
  TZVBitmap f;
  // Must come before Allocate, which decides where the pixels are kept; with a minimum of 0 even
  // this small image goes to a file.
  f.SetMinFileSize(0);
  f.Allocate(5, 3, zv8g);
  f.SetBitAlignment(8);  // file rows keep their alignment
  EXPECT_EQ(f.RowLen(), 8);
}

TEST_F(Edit, CopyToExFormatsAndClipping) {
  TZVBitmap src = Numbered(4, 4), dst(4, 4, zv8g, 0);
  // The source corner comes first, then the destination corner. With the destination at (-2, -1)
  // the source starts at (2, 1), and only 2 x 3 pixels are left to copy, so dst(1, 2) is src(3, 3)
  // and column 2 stays 0.
  src.CopyToEx(&dst, 0, 0, -2, -1, 4, 4, false);  // negative corner moves the source corner
  EXPECT_EQ(dst.Pixels_zv8(0, 0), 10 * 2 + 1 + 1);
  EXPECT_EQ(dst.Pixels_zv8(1, 2), 10 * 3 + 3 + 1);
  EXPECT_EQ(dst.Pixels_zv8(2, 0), 0);
  TZVBitmap bits(10, 1, zv1g), rgb(10, 1, zv24RGB, 0);
  bits.SetPixels_zv1g(3, 0, true);
  bits.CopyToEx(&rgb, 0, 0, 0, 0, 10, 1);
  EXPECT_EQ(rgb.Pixels_zv24RGB(3, 0), CreateRGB(255, 255, 255));
  EXPECT_EQ(rgb.Pixels_zv24RGB(2, 0), CreateRGB(0, 0, 0));
  TZVBitmap bits2(12, 1, zv1g);
  // Source column 1 goes to column 5, so the set bit at 3 arrives at 5 + (3 - 1) = 7. Nine columns
  // are asked for, but only 5 to 11 fit.
  bits.CopyToEx(&bits2, 1, 0, 5, 0, 9, 1);  // bit copy at unaligned offsets
  for (int x = 0; x < 12; ++x) EXPECT_EQ(bits2.Pixels_zv1g(x, 0), x == 7) << x;
  TZVBitmap grey(2, 2, zv16g, 5);
  grey.CopyToEx(&dst, 0, 0, 0, 0, 2, 2);  // unlike formats: nothing
  // Still the value from the first copy, 22, which shows that the refused copy wrote nothing.
  EXPECT_EQ(dst.Pixels_zv8(0, 0), 10 * 2 + 1 + 1);
}

TEST_F(Edit, CopyToExEllipseAndAlphaMerge) {
  TZVBitmap src(5, 5, zv8g, 9), dst(5, 5, zv8g, 0);
  // The last argument limits the copy to the ellipse inside the rectangle; the corners keep the
  // destination's 0.
  src.CopyToEx(&dst, 0, 0, 0, 0, 5, 5, false, zvmmReplaceWithSrc, true);
  // Inscribed ellipse of 5 x 5: chords 3, 5, 5, 5, 3 (centred).
  const char* rows[] = {".###.", "#####", "#####", "#####", ".###."};
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(dst.Pixels_zv8(x, y), rows[y][x] == '#' ? 9 : 0) << x << "," << y;
  TZVBitmap a(2, 1, zv8g), b(2, 1, zv8g);
  a.AlphaChannel()->Fill(100);
  a.AlphaChannel()->SetFull(false);
  b.AlphaChannel()->Fill(200);
  a.CopyToEx(&b, 0, 0, 0, 0, 2, 1, true, zvmmMin);
  EXPECT_EQ(b.Alpha(0, 0), 100);
  // Multiplies into the result of the previous merge, so it is 100 * 100 / 255 = 39 and not 100 *
  // 200 / 255 = 78.
  a.CopyToEx(&b, 0, 0, 0, 0, 2, 1, true, zvmmMultiply);
  EXPECT_EQ(b.Alpha(1, 0), 100 * 100 / 255);
  EXPECT_FALSE(b.AlphaChannelOpt()->Full());
}

TEST_F(Edit, ZV8pPaletteFollowsCopies) {
  TZVBitmap p(2, 2, zv8p), q(2, 2, zv8p), r(3, 3, zv8p);
  p.SetPalette(1, CreateRGB(5, 6, 7));
  // Gives r a palette of its own, which a copy covering only 2 x 2 of its 3 x 3 pixels must not
  // replace.
  r.SetPalette(0, CreateRGB(1, 1, 1));
  p.CopyToEx(&q, 0, 0, 0, 0, 2, 2);  // whole destination
  EXPECT_EQ(q.GetPalette(1), CreateRGB(5, 6, 7));
  p.CopyToEx(&r, 0, 0, 0, 0, 2, 2);  // part of a destination with its own palette
  EXPECT_EQ(r.GetPalette(1), CreateRGB(0, 0, 0));
}

TEST_F(Edit, AlphaChannelLifecycle) {
  TZVBitmap b(3, 3, zv24RGB);
  EXPECT_FALSE(b.HasAlphaChannel());
  // Asking for the channel creates it, so HasAlphaChannel has to be checked before this call.
  TZVBitmap* a = b.AlphaChannel();  // created opaque
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->IsAlpha());
  EXPECT_TRUE(a->Full());
  EXPECT_EQ(a->PixelFormat(), zv8g);
  EXPECT_EQ(b.Alpha(2, 2), 255);
  // With true the values themselves are examined. The channel is freed here, so the pointer a must
  // not be used after this line; SetAlpha below makes a new channel.
  EXPECT_FALSE(b.HasAlphaChannel(true));  // all 255: freed
  b.SetAlpha(1, 1, 0);
  EXPECT_TRUE(b.HasAlphaChannel(true));
  // The caller owns the detached channel until it is moved back into the bitmap.
  auto detached = b.DetachAlphaChannel();
  ASSERT_TRUE(detached);
  EXPECT_FALSE(b.HasAlphaChannel());
  b.ReplaceAlphaChannel(std::move(detached));
  EXPECT_EQ(b.Alpha(1, 1), 0);
  // Fill changes the colours only: alpha (1, 1) is still 0, and that pixel ends up as the
  // background.
  b.Fill(static_cast<double>(RGBColor(200, 100, 0)));
  b.SetAlpha(0, 0, 128);
  b.RemoveAlphaChannel(true, clBlack);
  EXPECT_FALSE(b.HasAlphaChannel());
  // bg + ((c - bg) * (a * 1024)) asr 18
  EXPECT_EQ(b.Pixels_zv24RGB(0, 0), CreateRGB((200 * 128 * 1024) >> 18, (100 * 128 * 1024) >> 18, 0));
  EXPECT_EQ(b.Pixels_zv24RGB(1, 1), CreateRGB(0, 0, 0));
  // Even full opacity loses a little to the shift: 200 * 255 / 256 gives 199 and 100 * 255 / 256
  // gives 99. Alpha 128 gives exactly 100 and 50.
  EXPECT_EQ(b.Pixels_zv24RGB(2, 2), CreateRGB((200 * 255 * 1024) >> 18, (100 * 255 * 1024) >> 18, 0));
}

TEST_F(Edit, RGBAAndAlphaChannelExchange) {
  TZVBitmap b(2, 1, zv32RGB);
  b.SetAlphaLocation(iaRGBA);
  EXPECT_EQ(b.AlphaLocation(), iaRGBA);
  b.SetPixels_zv32RGB(0, 0, TRGBA{1, 2, 3, 40});
  EXPECT_EQ(b.Alpha(0, 0), 40);
  TZVBitmap* a = b.AlphaChannel();  // moves the fourth bytes into the channel
  EXPECT_EQ(b.AlphaLocation(), iaAlphaChannel);
  EXPECT_EQ(a->Pixels_zv8(0, 0), 40);
  a->SetPixels_zv8(1, 0, 7);
  b.SetAlphaLocation(iaRGBA);  // and back
  EXPECT_EQ(b.Pixels_zv32RGB(1, 0).a, 7);
  EXPECT_FALSE(b.HasAlphaChannel());
  TZVBitmap c(2, 1, zv24RGB);
  EXPECT_EQ(c.AlphaLocation(), iaAlphaChannel);
  // The first argument chooses the direction: false puts the alpha into the fourth bytes, true
  // moves it out into a channel and returns to zv24RGB.
  c.SynchronizeRGBA(false, true);  // to zv32RGB with the (absent) alpha as 255
  EXPECT_EQ(c.PixelFormat(), zv32RGB);
  EXPECT_EQ(c.Pixels_zv32RGB(1, 0).a, 255);
  c.SetPixels_zv32RGB(1, 0, TRGBA{9, 9, 9, 3});
  c.SynchronizeRGBA(true, true);
  EXPECT_EQ(c.PixelFormat(), zv24RGB);
  EXPECT_EQ(c.Alpha(1, 0), 3);
  EXPECT_FALSE(c.AlphaChannelOpt()->Full());
}

TEST_F(Edit, CheckFormatPreferences) {
  struct Case {
    TZVPixelFormat from;
    TZVPixelFormats allowed;
    TZVPixelFormat to;
  };
  // The target depends on the source as well as on what is allowed: zv32f is passed over for zv16g
  // when coming from zv8g, but preferred to zv24RGB when coming from zv1g.
  const Case cases[] = {
      {zv48RGB, {zv8g, zv24RGB}, zv24RGB}, {zvCMYK, {zv1g}, zv1g},
      {zv8g, {zv32f, zv16g}, zv16g},       {zv24RGB, {zv8g, zv16g}, zv16g},
      {zv32RGB, {zv1g, zv8p}, zv8p},       {zv1g, {zv24RGB, zv32f}, zv32f},
  };
  for (const Case& c : cases) {
    TZVBitmap b(3, 2, c.from);
    // With false the call only tests; the format must be unchanged afterwards. With true it
    // converts and then succeeds.
    EXPECT_FALSE(b.CheckFormat(c.allowed, false));
    EXPECT_EQ(b.PixelFormat(), c.from);
    EXPECT_TRUE(b.CheckFormat(c.allowed, true)) << PixelFormatName(c.from);
    EXPECT_EQ(b.PixelFormat(), c.to) << PixelFormatName(c.from);
    EXPECT_EQ(b.Width(), 3);
  }
  TZVBitmap b(1, 1, zv8g);
  // An empty set of formats accepts the image as it is.
  EXPECT_TRUE(b.CheckFormat({}, false));
  EXPECT_TRUE(b.CheckFormat({zv8g}, false));
}

TEST_F(Edit, PixelFormatConvertsThePixels) {
  TZVBitmap b(2, 1, zv48RGB);
  b.SetPixels_zv48RGB(0, 0, TRGB48{0x1234, 0x5678, 0x9ABC});
  b.AlphaChannel()->SetPixels_zv8(1, 0, 5);
  b.SetPixelFormat(zv24RGB);
  EXPECT_EQ(b.PixelFormat(), zv24RGB);
  // Each 16-bit value keeps its high byte without rounding: 0x9ABC becomes 0x9A, where rounding
  // would give 0x9B.
  EXPECT_EQ(b.Pixels_zv24RGB(0, 0), CreateRGB(0x12, 0x56, 0x9A));
  EXPECT_EQ(b.Alpha(1, 0), 5);  // the alpha channel stays
  b.SetPixelFormat(zv8g);
  // Worked out from the 8-bit values: (18 * 21 + 86 * 71 + 154 * 8) / 100 = 7716 / 100 = 77.
  EXPECT_EQ(b.Pixels_zv8(0, 0), (0x12 * 21 + 0x56 * 71 + 0x9A * 8) / 100);
}

TEST_F(Edit, StretchValuesWindow) {
  TZVBitmap b(5, 1, zv8g);
  const Byte in[] = {0, 100, 128, 150, 255};
  for (int x = 0; x < 5; ++x) b.SetPixels_zv8(x, 0, in[x]);
  b.SetBlackValue(100);
  b.SetWhiteValue(150);
  b.StretchValues();
  // m = 125, d = 50: v <= 100 -> 0, v > 150 -> 255, else Floor(((v - m) / d + 0.5) * 255 + 0.5)
  const Byte want[] = {0, 0, static_cast<Byte>(std::floor(((128 - 125) / 50.0 + 0.5) * 255 + 0.5)), 255, 255};
  for (int x = 0; x < 5; ++x) EXPECT_EQ(b.Pixels_zv8(x, 0), want[x]) << x;
  // The stretch is now part of the pixels, so the window is cleared.
  EXPECT_EQ(b.BlackValue(), 0);
  EXPECT_EQ(b.WhiteValue(), 0);
  TZVBitmap w(2, 1, zv16g);
  w.SetPixels_zv16g(0, 0, 1000);
  w.SetPixels_zv16g(1, 0, 3000);
  w.SetBlackValue(0);
  w.SetWhiteValue(2000);
  w.StretchValues();
  // The value in the middle of the window, 1000 of 0 .. 2000, becomes 32768; 3000 lies above the
  // window and becomes 65535.
  EXPECT_EQ(w.Pixels_zv16g(0, 0), static_cast<Word>(std::floor((0.0 + 0.5) * 65535 + 0.5)));
  EXPECT_EQ(w.Pixels_zv16g(1, 0), 65535);
  // Float images map the window onto 0 .. 1.
  TZVBitmap f(3, 1, zv32f);
  f.SetPixels_zv32f(0, 0, 0.5f);
  f.SetPixels_zv32f(1, 0, 2.0f);
  f.SetPixels_zv32f(2, 0, std::numeric_limits<float>::quiet_NaN());
  f.SetBlackValue(0.25);
  f.SetWhiteValue(0.75);
  f.StretchValues();
  // (0.5 - 0.25) / (0.75 - 0.25) = 0.5. The value 2.0 is limited to 1, and the NaN becomes 0.
  EXPECT_FLOAT_EQ(f.Pixels_zv32f(0, 0), 0.5f);
  EXPECT_EQ(f.Pixels_zv32f(1, 0), 1.0f);
  EXPECT_EQ(f.Pixels_zv32f(2, 0), 0.0f);
  // Only pixels inside a non-empty adjustments mask change.
  TZVBitmap m(3, 1, zv8g, 200);
  auto mask = std::make_unique<TZVMask>();
  mask->AllocateBits(3, 1, 8);
  // Only the middle pixel is selected. All three hold 200, above the white value 100, so without
  // the mask each would become 255.
  mask->SetPixel(1, 0, 255);
  m.SetAdjustmentsMask(std::move(mask));
  m.SetBlackValue(0);
  m.SetWhiteValue(100);
  m.StretchValues();
  EXPECT_EQ(m.Pixels_zv8(0, 0), 200);
  EXPECT_EQ(m.Pixels_zv8(1, 0), 255);
}

TEST_F(Edit, NormalizeFloat) {
  TZVBitmap f(3, 1, zv32f);
  f.SetPixels_zv32f(0, 0, 2.0f);
  f.SetPixels_zv32f(1, 0, 4.0f);
  f.SetPixels_zv32f(2, 0, 3.0f);
  // Maps the smallest value to 0 and the largest to 1: with 2 and 4 as the ends, 3 becomes (3 - 2)
  // / (4 - 2) = 0.5.
  f.Normalize();
  EXPECT_EQ(f.Pixels_zv32f(0, 0), 0.0f);
  EXPECT_EQ(f.Pixels_zv32f(1, 0), 1.0f);
  EXPECT_EQ(f.Pixels_zv32f(2, 0), 0.5f);
}

TEST_F(Edit, AssignVariants) {
  TZVBitmap src = Numbered(3, 3);
  src.AlphaChannel()->SetPixels_zv8(0, 0, 1);
  src.SetContrast(12);
  TZVBitmap d;
  d.Assign(&src);
  EXPECT_TRUE(d.Equals(&src));
  EXPECT_EQ(d.Contrast(), 12);
  EXPECT_EQ(d.Alpha(0, 0), 1);
  TZVBitmap img(1, 1, zv24RGB);
  img.AlphaChannel()->Fill(7);
  // Takes the pixels and size but neither the contrast nor the alpha, so the 1 x 1 channel no
  // longer matches the 3 x 3 image.
  img.AssignImage(&src);  // keeps its own alpha channel
  EXPECT_EQ(img.Width(), 3);
  EXPECT_EQ(img.AlphaChannelOpt()->Width(), 1);
  EXPECT_EQ(img.Contrast(), 0);
  // A minimal bitmap class that is not a TZVBitmap, there only to show that Assign throws for such
  // a source.
  class Other : public TZVBaseBitmap {
   public:
    void* GetScanline(int32_t) override { return nullptr; }
    int32_t BitCount() const override { return 0; }
    int32_t Height() const override { return 0; }
    int32_t Width() const override { return 0; }
    void SetWidth(int32_t) override {}
    void SetHeight(int32_t) override {}
    TZVPixelFormat PixelFormat() const override { return zvNull; }
    int32_t RowLen() const override { return 0; }
    TRGB* PaletteBuffer() override { return nullptr; }
    TRGB GetPalette(int32_t) const override { return {}; }
    void SetPalette(int32_t, TRGB) override {}
    int32_t PaletteLength() const override { return 0; }
    int32_t PaletteUsed() const override { return 0; }
    void SetPaletteUsed(int32_t) override {}
    bool Allocate(int32_t, int32_t, TZVPixelFormat, double, int32_t) override { return false; }
    bool Allocate(int32_t, int32_t, TColor, int32_t) override { return false; }
    void Assign(const TZVBaseBitmap*) override {}
    void AssignImage(const TZVBaseBitmap*) override {}
    void CopyPaletteTo(TZVBaseBitmap*) const override {}
  } other;
  EXPECT_THROW(d.Assign(&other), EZVException);
  d.Assign(static_cast<const TZVBaseBitmap*>(nullptr));  // nothing
  EXPECT_EQ(d.Width(), 3);
}

TEST_F(Edit, SaveAndRestoreState) {
  TZVBitmap b = Numbered(3, 3);
  b.SaveState();
  b.Fill(0);
  // Changes the size as well as the pixels, so the restore has to bring back both.
  b.Resize(5, 5, 0, 255, zvhLeft, zvvTop);
  EXPECT_EQ(b.SavedStateCount(), 1);
  b.RestoreState();
  EXPECT_EQ(b.SavedStateCount(), 0);
  EXPECT_EQ(b.Width(), 3);
  EXPECT_EQ(b.Pixels_zv8(2, 2), 10 * 2 + 2 + 1);
  b.RestoreState();  // empty stack: nothing
  EXPECT_EQ(b.Width(), 3);
}

TEST_F(Edit, GetAtSizeCachesUntilChanged) {
  TZVBitmap b = Numbered(4, 4);
  // When size and format already match, the bitmap itself is returned, not a copy.
  EXPECT_EQ(b.GetAtSize(4, 4, zv8g), &b);
  // The copy belongs to b: it is not freed here, and the pointer may be used only until b changes.
  TZVBitmap* c = b.GetAtSize(2, 2, zv24RGB);
  ASSERT_NE(c, &b);
  EXPECT_EQ(c->Width(), 2);
  EXPECT_EQ(c->PixelFormat(), zv24RGB);
  EXPECT_EQ(c->Pixels_zv24RGB(1, 1), CreateRGB(10 * 2 + 2 + 1, 23, 23));  // nearest pixel (2, 2)
  EXPECT_EQ(b.GetAtSize(2, 2, zv24RGB), c);
  b.Fill(5);  // a change drops the cached copy
  TZVBitmap* d = b.GetAtSize(2, 2, zv24RGB);
  EXPECT_EQ(d->Pixels_zv24RGB(0, 0), CreateRGB(5, 5, 5));
}

TEST_F(Edit, ToolkitBitmapBridges) {
  TBitmap t(3, 2, pf24bit);
  t.SetPixel(1, 0, RGBColor(10, 20, 30));
  TZVBitmap b(t);
  EXPECT_EQ(b.PixelFormat(), zv24RGB);
  EXPECT_EQ(b.Pixels_zv24RGB(1, 0), CreateRGB(10, 20, 30));
  TBitmap back;
  b.CopyToTBitmap(back);
  EXPECT_EQ(back.Pixel(1, 0), RGBColor(10, 20, 30));
  // 8-bit with a colour table becomes zv8p; 1-bit black/white zv1g; 32-bit zv32RGB (RGBA).
  TBitmap p(2, 1, pf8bit);
  std::vector<TRGBA> table(256, TRGBA{0, 0, 0, 0});
  table[3] = TRGBA{1, 2, 3, 0};
  p.SetColorTable(table);
  // Writes the raw palette index; the expected colour comes from entry 3 of the table.
  p.ScanLine(0)[1] = 3;
  TZVBitmap bp(p);
  EXPECT_EQ(bp.PixelFormat(), zv8p);
  EXPECT_EQ(bp.Pixels(1, 0), (TRGB{1, 2, 3}));
  TBitmap m(9, 1, pf1bit);
  // Pixel 8 is the first one in the second byte of the row, so a conversion that handled one byte
  // only would miss it.
  m.SetPixel(8, 0, clWhite);
  TZVBitmap bm(m);
  EXPECT_EQ(bm.PixelFormat(), zv1g);
  EXPECT_TRUE(bm.Pixels_zv1g(8, 0));
  TBitmap q(1, 1, pf32bit);
  // The fourth byte of a 32-bit pixel is its alpha, which the copy must carry over.
  q.ScanLine(0)[3] = 77;
  TZVBitmap bq;
  bq.CopyFromTBitmap(q, true);
  EXPECT_EQ(bq.PixelFormat(), zv32RGB);
  EXPECT_EQ(bq.Alpha(0, 0), 77);
  // Grey formats export as 8-bit grey.
  TZVBitmap g(2, 1, zv16g);
  // The export keeps the high byte of a 16-bit grey, so 0xAB00 becomes 0xAB; the float 9.0 below
  // is limited to 255.
  g.SetPixels_zv16g(1, 0, 0xAB00);
  TBitmap tg;
  g.CopyToTBitmap(tg);
  EXPECT_EQ(tg.PixelFormat(), pf8bit);
  EXPECT_EQ(tg.ScanLine(0)[1], 0xAB);
  TZVBitmap f(1, 1, zv32f);
  f.SetPixels_zv32f(0, 0, 9.0f);
  f.CopyToTBitmap(tg);
  EXPECT_EQ(tg.ScanLine(0)[0], 255);
  TZVBitmap k(1, 1, zvCMYK);
  EXPECT_THROW(k.CopyToTBitmap(tg), EZVException);
  // Encapsulation uses the toolkit bitmap's rows directly.
  TBitmap e(4, 2, pf24bit);
  TZVBitmap be;
  // Nothing is copied: writes through be change e, so e has to outlive the encapsulation.
  // FreeImage ends it without touching e.
  be.EncapsulateTBitmap(&e);
  EXPECT_EQ(be.Location(), zvTBitmap);
  EXPECT_TRUE(be.EncapsulatedFromTBitmap());
  be.SetPixels_zv24RGB(2, 1, CreateRGB(4, 5, 6));
  EXPECT_EQ(e.Pixel(2, 1), RGBColor(4, 5, 6));
  be.FreeImage();
  EXPECT_EQ(e.Width(), 4);  // left alone
  // AssignTo fits into the given box.
  TZVBitmap big = Numbered(8, 4);
  TBitmap small;
  // Keeps the proportions: the factor is the smaller of 4 / 8 and 4 / 4, so 8 x 4 becomes 4 x 2.
  // The result is 24-bit even for this grey source, unlike CopyToTBitmap above.
  big.AssignTo(&small, 4, 4);
  EXPECT_EQ(small.Width(), 4);
  EXPECT_EQ(small.Height(), 2);
  EXPECT_EQ(small.PixelFormat(), pf24bit);
}

// Overlays: the diagnostic lines, when they are drawn, and where the texts land.
#include <gtest/gtest.h>

#include "image/bitmap.h"
#include "toolkit/graphics.h"
#include "view/back_buffer.h"
#include "view/paint_background.h"
#include "view/paint_overlay.h"

namespace zelvaro {
namespace {

// The overlay is checked in three stages: the lines as plain strings, the decision to draw as a
// function of mode and two flags, and the drawing by scanning bitmaps for pixels that are no
// longer black. For the lines, an info record is first filled from an image, then the test sets
// the layer and selection fields itself before formatting.
TEST(PaintOverlay, DebugInfoLines) {
  TZVDebugInfo info;
  info.Zoom = 150.4;
  info.Filtered = true;
  TZVBitmap b(640, 480, zv24RGB, 0.0);
  // Called for its effect: the expected line reports "+ Alpha" because of it.
  b.AlphaChannel();
  b.SetFilename("/tmp/x.png");
  ZVDebugInfoFromBitmap(info, b);
  info.LayerKind = "Image";
  info.LayerName = "Background";
  const std::vector<std::string> want{
      "Zoom: 150% (Filtered)",
      "ZVBitmap: 640 x 480 x 24bit (zv24RGB + Alpha)",
      "Filename: /tmp/x.png",
      "Current Layer[0]: Image, Background",
      "Layer Count: 1",
      "Selection: None",
      "* Set DrawDebugInfo to diNever to hide this information",
  };
  EXPECT_EQ(ZVDebugInfoLines(info), want);
  info.Filtered = false;
  info.HasSelection = true;
  info.Selection = "(1, 2, 3, 4)";
  EXPECT_EQ(ZVDebugInfoLines(info)[0], "Zoom: 150% (Unfiltered)");
  EXPECT_EQ(ZVDebugInfoLines(info)[5], "Selection: (1, 2, 3, 4)");
}

// The first flag stands for design time and the second for a debugger; diUnderDebugger accepts
// either one, diDesignTime only the first.
TEST(PaintOverlay, WhenTheOverlayIsDrawn) {
  EXPECT_FALSE(ZVShouldDrawDebugInfo(diNever, true, true));
  EXPECT_TRUE(ZVShouldDrawDebugInfo(diAlways, false, false));
  EXPECT_TRUE(ZVShouldDrawDebugInfo(diDesignTime, true, false));
  EXPECT_FALSE(ZVShouldDrawDebugInfo(diDesignTime, false, true));
  EXPECT_TRUE(ZVShouldDrawDebugInfo(diUnderDebugger, false, true));
  EXPECT_TRUE(ZVShouldDrawDebugInfo(diUnderDebugger, true, false));
  EXPECT_FALSE(ZVShouldDrawDebugInfo(diUnderDebugger, false, false));
}

// The version text changes only pixels near the bottom-right corner, blended (not opaque)
// in the font colour; the overlay only near the top-left.
TEST(PaintOverlay, TextsLandInTheirCorners) {
  TBitmap b(300, 200, pf24bit);
  TCanvas c(b);
  TZVOverlayFont f;
  ZVDrawVersionText(c, 300, 200, 5, f, "Zelvaro 1.0");
  Integer changed = 0, opaque = 0;
  for (Integer y = 0; y < 200; ++y)
    for (Integer x = 0; x < 300; ++x) {
      // The mask drops the top byte, so only the colour is compared.
      const TColor p = b.Pixel(x, y) & 0xFFFFFF;
      if (p == clBlack) continue;
      ++changed;
      EXPECT_GT(x, 150);
      EXPECT_GT(y, 150);
      // The margin of 5 gives these limits: 300 - 5 = 295 across and 200 - 5 = 195 down.
      EXPECT_LT(x, 295);
      EXPECT_LT(y, 195);
      EXPECT_EQ(GetBValue(p), 0);  // yellow over black
      // At opacity 0.66 over black, full red comes to about 168, so 255 would mean unblended text.
      opaque += GetRValue(p) == 255;
    }
  EXPECT_GT(changed, 20);
  EXPECT_EQ(opaque, 0);  // opacity 0.66

  TBitmap d(400, 300, pf24bit);
  TCanvas dc(d);
  TZVDebugInfo info;
  // The margin of 3 is the smallest x and y a drawn pixel may have below.
  ZVDrawDebugOverlay(dc, 3, f, info);
  Integer seen = 0;
  for (Integer y = 0; y < 300; ++y)
    for (Integer x = 0; x < 400; ++x)
      if ((d.Pixel(x, y) & 0xFFFFFF) != clBlack) {
        ++seen;
        EXPECT_GE(x, 3);
        EXPECT_GE(y, 3);
      }
  EXPECT_GT(seen, 100);
}

}  // namespace
}  // namespace zelvaro

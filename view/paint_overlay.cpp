/*
 * Builds text lines about the image and blends them into a canvas's bitmap at a given opacity. A
 * TZVDebugInfo is filled partly by ZVDebugInfoFromBitmap and partly by the caller,
 * ZVDebugInfoLines formats it, and ZVDrawOverlayText rasterises and blends each line. The version
 * text takes the same drawing path, after its extent has been measured to place it from the
 * bottom-right corner. Measuring and drawing both build their font with OverlayFont, so the
 * measured size matches what is drawn. No state is kept between calls.
 */
#include "view/paint_overlay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "core/system_info.h"
#include "image/bitmap.h"
#include "image/pixel_format.h"

namespace zelvaro {

namespace {

std::string Format(const char* fmt, auto... args) {
  // Text beyond 1023 characters is cut off here, so a very long file name shortens its line
  // instead of overrunning the buffer.
  char buf[1024];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

TFont OverlayFont(const TZVOverlayFont& f) {
  TFont font;
  font.SetName("Arial");
  font.SetSize(std::clamp(f.Size, 1, 400));
  font.SetColor(f.Color);
  return font;
}

}  // namespace

std::vector<std::string> ZVDebugInfoLines(const TZVDebugInfo& info) {
  std::vector<std::string> lines;
  // A zoom that is not finite shows as 0, and the clamp keeps the rounded value within the range
  // of int for the cast below.
  const double z = std::isfinite(info.Zoom) ? std::clamp(info.Zoom, -1e9, 1e9) : 0.0;
  const int zoom = static_cast<int>(std::lrint(z));
  lines.push_back(Format(info.Filtered ? "Zoom: %d%% (Filtered)" : "Zoom: %d%% (Unfiltered)", zoom));
  lines.push_back(Format("ZVBitmap: %d x %d x %dbit (%s%s)", info.Width, info.Height, info.BitCount,
                         info.FormatName.c_str(), info.HasAlpha ? " + Alpha" : ""));
  lines.push_back(Format("Filename: %s", info.FileName.c_str()));
  lines.push_back(
      Format("Current Layer[%d]: %s, %s", info.CurrentLayer, info.LayerKind.c_str(), info.LayerName.c_str()));
  lines.push_back(Format("Layer Count: %d", info.LayerCount));
  lines.push_back(info.HasSelection ? Format("Selection: %s", info.Selection.c_str()) : std::string("Selection: None"));
  lines.push_back("* Set DrawDebugInfo to diNever to hide this information");
  return lines;
}

void ZVDebugInfoFromBitmap(TZVDebugInfo& info, TZVBitmap& bitmap) {
  info.Width = bitmap.Width();
  info.Height = bitmap.Height();
  info.BitCount = bitmap.BitCount();
  info.FormatName = PixelFormatName(bitmap.PixelFormat());
  // Alpha counts as present in two forms: a separate alpha channel, or a 32-bit bitmap whose alpha
  // lies inside its own pixels.
  info.HasAlpha = bitmap.AlphaChannelOpt() != nullptr ||
                  (bitmap.PixelFormat() == zv32RGB && bitmap.AlphaLocation() == iaRGBA);
  info.FileName = bitmap.Filename();
}

bool ZVUnderDebugger() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("TracerPid:", 0) == 0) {
      // The prefix is 10 characters long, so this scans the number after it. Any digit from 1 to 9
      // means a process other than 0 is tracing: "0" gives false, "120" gives true.
      for (char c : line.substr(10))
        if (c >= '1' && c <= '9') return true;
      return false;
    }
  }
  return false;
}

bool ZVShouldDrawDebugInfo(TZVDrawDebugInfo mode, bool designTime, bool underDebugger) {
  switch (mode) {
    case diAlways: return true;
    case diDesignTime: return designTime;
    case diUnderDebugger: return designTime || underDebugger;
    default: return false;
  }
}

// The width is that of the widest line and the height is the sum of the line heights; an empty
// list gives (0, 0).
TPoint ZVOverlayTextExtent(TCanvas& canvas, const std::vector<std::string>& lines, const TZVOverlayFont& font) {
  (void)canvas;
  const TFont f = OverlayFont(font);
  TPoint r;
  for (const std::string& s : lines) {
    const TPoint e = TextRenderer().Extent(f, s);
    r.X = std::max(r.X, e.X);
    r.Y += e.Y;
  }
  return r;
}

void ZVDrawOverlayText(TCanvas& canvas, Integer x, Integer y, const std::vector<std::string>& lines,
                       const TZVOverlayFont& font) {
  TBitmap* t = canvas.Target();
  if (t == nullptr) return;
  const TFont f = OverlayFont(font);
  const double op = std::isfinite(font.Opacity) ? std::clamp(font.Opacity, 0.0, 1.0) : 0.0;
  // Opacity becomes a whole number of 256ths: the default 0.66 gives 168.96, rounded to 169. A
  // value that is not finite was turned into 0 and draws nothing.
  const Integer opacity = static_cast<Integer>(std::lrint(op * 256));
  if (opacity <= 0) return;
  const TColor c = ColorToRGB(font.Color) & 0xFFFFFF;
  const Integer cr = GetRValue(c), cg = GetGValue(c), cb = GetBValue(c);
  const TPoint o = canvas.Origin();
  // The clip rectangle is moved by the origin into bitmap coordinates and cut to the bitmap, which
  // keeps the direct pixel writes below inside its rows.
  const TRect clipDev = IntersectRect(Rect(canvas.ClipRect().Left + o.X, canvas.ClipRect().Top + o.Y,
                                           canvas.ClipRect().Right + o.X, canvas.ClipRect().Bottom + o.Y),
                                      Rect(0, 0, t->Width(), t->Height()));
  const bool fast = t->BitsPerPixel() == 24 || t->BitsPerPixel() == 32;
  int64_t ly = y;
  for (const std::string& s : lines) {
    const TPoint e = TextRenderer().Extent(f, s);
    const int64_t top = ly;
    // The position advances before the skips below, so a line that is clipped away still takes up
    // its height.
    ly += e.Y;
    if (s.empty() || e.X <= 0 || e.Y <= 0) continue;
    // Only the part of the text box inside the clip is rasterised.
    const int64_t bx = int64_t{x} + o.X, by = top + o.Y;
    // The window is relative to the text box: with the box at 4 and the clip starting at 10, wl is
    // 6 and the first six columns are not rendered.
    const int64_t wl = std::max<int64_t>(clipDev.Left - bx, 0), wt = std::max<int64_t>(clipDev.Top - by, 0);
    const int64_t wr = std::min<int64_t>(clipDev.Right - bx, e.X), wb = std::min<int64_t>(clipDev.Bottom - by, e.Y);
    if (wl >= wr || wt >= wb) continue;
    TZVTextMask mask;
    const TRect window = Rect(static_cast<Integer>(wl), static_cast<Integer>(wt), static_cast<Integer>(wr),
                              static_cast<Integer>(wb));
    TextRenderer().Render(f, s, window, mask);
    for (Integer my = 0; my < mask.Height; ++my) {
      const Integer dy = static_cast<Integer>(by + wt + my);
      if (dy < clipDev.Top || dy >= clipDev.Bottom) continue;
      const uint8_t* a = mask.Alpha.data() + static_cast<size_t>(my) * static_cast<size_t>(mask.Width);
      for (Integer mx = 0; mx < mask.Width; ++mx) {
        if (a[mx] == 0) continue;
        const Integer dx = static_cast<Integer>(bx + wl + mx);
        if (dx < clipDev.Left || dx >= clipDev.Right) continue;
        // Coverage and opacity combine into one weight from 0 to 255: full coverage 255 at opacity
        // 169 gives 255 * 169 / 256 = 168.
        const Integer al = a[mx] * opacity / 256;
        if (fast) {
          uint8_t* p = t->ScanLine(dy) + static_cast<size_t>(dx) * static_cast<size_t>(t->BitsPerPixel() / 8);
          // The bytes lie in blue, green, red order, and the fourth byte of a 32-bit pixel is left
          // as it was. With weight 168, a 0 blended toward 255 becomes 168.
          p[0] = static_cast<uint8_t>(p[0] + (cb - p[0]) * al / 255);
          p[1] = static_cast<uint8_t>(p[1] + (cg - p[1]) * al / 255);
          p[2] = static_cast<uint8_t>(p[2] + (cr - p[2]) * al / 255);
        } else {
          const TColor old = t->Pixel(dx, dy);
          t->SetPixel(dx, dy,
                      RGBColor(static_cast<Byte>(GetRValue(old) + (cr - GetRValue(old)) * al / 255),
                               static_cast<Byte>(GetGValue(old) + (cg - GetGValue(old)) * al / 255),
                               static_cast<Byte>(GetBValue(old) + (cb - GetBValue(old)) * al / 255)));
        }
      }
    }
  }
}

void ZVDrawVersionText(TCanvas& canvas, Integer width, Integer height, Integer inset, const TZVOverlayFont& font,
                       const std::string& text) {
  const std::vector<std::string> lines{text};
  const TPoint e = ZVOverlayTextExtent(canvas, lines, font);
  // With width 800, inset 5 and text 100 wide, the text starts at 695 and ends 5 pixels before the
  // edge.
  ZVDrawOverlayText(canvas, width - inset - e.X, height - inset - e.Y, lines, font);
}

void ZVDrawDebugOverlay(TCanvas& canvas, Integer inset, const TZVOverlayFont& font, const TZVDebugInfo& info) {
  ZVDrawOverlayText(canvas, inset, inset, ZVDebugInfoLines(info), font);
}

}  // namespace zelvaro

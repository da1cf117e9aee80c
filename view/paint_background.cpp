/*
 * Paints what lies behind and around an image, and prepares bitmaps for it. PaintBackgroundStyle
 * picks the second colour, paints one style over the area and lays the wallpaper on top; most
 * styles start from ZVFillSolid and add lines, frames or shadows. Painters that write pixels
 * directly get their rectangle from DeviceRect, which turns canvas coordinates into target pixels
 * and applies the clip, and they take patterns from canvas or area coordinates so that a partial
 * repaint matches its surroundings. Soft crop, blur and live background work on zv24RGB bitmaps
 * instead of a canvas.
 */
#include "view/paint_background.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/settings.h"
#include "core/system_info.h"
#include "image/bitmap.h"
#include "image/render.h"

namespace zelvaro {

namespace {

// Stands in for black, clNone and the button face colour in the zvbsPhotoLike style.
constexpr TColor kPhotoLikeGrey = RGBColor(176, 176, 176);

// Gives a plain 24-bit RGB value, which is needed wherever the channels are read one by one; a
// system colour does not hold them itself.
TColor Resolved(TColor c) { return ColorToRGB(c) & 0xFFFFFF; }

// `r` (canvas coordinates) in target pixels, limited to the clip and the target.
TRect DeviceRect(const TCanvas& canvas, const TRect& r) {
  const TBitmap* t = canvas.Target();
  // No target gives an empty rectangle, so callers that test or loop over the result never touch a
  // null bitmap.
  if (t == nullptr) return {};
  const TPoint o = canvas.Origin();
  const TRect clip = canvas.ClipRect();
  // The clip is in canvas coordinates, so it is applied before the origin is added. With r from 0
  // to 100, a clip from 10 to 50 and an origin of 5, the result runs from 15 to 55.
  TRect d = IntersectRect(r, clip);
  if (d.IsEmpty()) return {};
  d = Rect(d.Left + o.X, d.Top + o.Y, d.Right + o.X, d.Bottom + o.Y);
  return IntersectRect(d, Rect(0, 0, t->Width(), t->Height()));
}

// Fills n pixels of bpp bytes (3 or 4) at p with one pixel value by doubling copies.
void FillPixels(uint8_t* p, Integer n, Integer bpp, TColor c) {
  if (n <= 0) return;
  p[0] = GetBValue(c);
  p[1] = GetGValue(c);
  p[2] = GetRValue(c);
  if (bpp == 4) p[3] = 0;
  const size_t total = static_cast<size_t>(n) * static_cast<size_t>(bpp);
  size_t done = static_cast<size_t>(bpp);
  // Each round copies what is already filled, so source and destination never overlap. Ten 3-byte
  // pixels take copies of 3, 6, 12 and finally 6 bytes.
  while (done < total) {
    size_t k = std::min(done, total - done);
    std::memcpy(p + done, p, k);
    done += k;
  }
}

// True also guarantees that the target is not null, which lets the shadow painters dereference it
// after this one test.
bool FastTarget(const TCanvas& canvas) {
  const TBitmap* t = canvas.Target();
  return t != nullptr && (t->BitsPerPixel() == 24 || t->BitsPerPixel() == 32);
}

Byte Mix(Byte a, Byte b, Integer alpha) {  // alpha 0..255 of b over a
  // The 127 rounds to the nearest value, and both ends are exact: alpha 0 returns a and alpha 255
  // returns b.
  return static_cast<Byte>((a * (255 - alpha) + b * alpha + 127) / 255);
}

TColor MixColor(TColor a, TColor b, Integer alpha) {
  return RGBColor(Mix(GetRValue(a), GetRValue(b), alpha), Mix(GetGValue(a), GetGValue(b), alpha),
                  Mix(GetBValue(a), GetBValue(b), alpha));
}

// Blends black with `alpha` over the pixel at device (x, y) (24/32-bit targets only).
void DarkenPixel(TBitmap& t, Integer x, Integer y, Integer alpha) {
  // There is no bounds check, so x and y have to come from a DeviceRect result. A channel of 200
  // with alpha 128 becomes 100; a fourth byte is left alone.
  uint8_t* p = t.ScanLine(y) + static_cast<size_t>(x) * static_cast<size_t>(t.BitsPerPixel() / 8);
  for (int k = 0; k < 3; ++k) p[k] = static_cast<Byte>((p[k] * (255 - alpha) + 127) / 255);
}

// The shadow of zvbsCropShadow: a strip of 5 pixels along the right and bottom edges, offset
// by 5 pixels, fading out away from the image.
void CropShadow(TCanvas& canvas, const TRect& img) {
  constexpr Integer kW = 5;
  TBitmap* t = canvas.Target();
  // Other colour depths get no shadow at all, only the base fill painted before.
  if (!FastTarget(canvas)) return;
  auto strip = [&](const TRect& r, bool vertical) {
    TRect d = DeviceRect(canvas, r);
    const TPoint o = canvas.Origin();
    for (Integer y = d.Top; y < d.Bottom; ++y) {
      for (Integer x = d.Left; x < d.Right; ++x) {
        // Counted from the strip's own edge in canvas coordinates, so clipping does not shift the
        // fade. The alpha runs 128, 106, 84, 62, 40 over the five pixels.
        Integer k = vertical ? (x - o.X - r.Left) : (y - o.Y - r.Top);  // 0 next to the image
        DarkenPixel(*t, x, y, 128 - k * 22);
      }
    }
  };
  // The right strip reaches down through the corner and the bottom strip stops at img.Right. No
  // pixel lies in both, as it would then be darkened twice.
  strip(Rect(img.Right, img.Top + kW, img.Right + kW, img.Bottom + kW), true);
  strip(Rect(img.Left + kW, img.Bottom, img.Right, img.Bottom + kW), false);
}

// The shadow of zvbsSoftShadow: a dark halo offset by 4 pixels that fades over 10 pixels.
void SoftShadow(TCanvas& canvas, const TRect& img) {
  constexpr Integer kOff = 4, kR = 10, kMax = 110;
  TBitmap* t = canvas.Target();
  if (!FastTarget(canvas)) return;
  const TRect s = Rect(img.Left + kOff, img.Top + kOff, img.Right + kOff, img.Bottom + kOff);
  // The halo ends where its strength reaches zero, kR pixels from the shifted rectangle, so no
  // pixel outside this band needs a visit.
  const TRect band = Rect(s.Left - kR, s.Top - kR, s.Right + kR, s.Bottom + kR);
  TRect d = DeviceRect(canvas, band);
  const TPoint o = canvas.Origin();
  for (Integer y = d.Top; y < d.Bottom; ++y) {
    const Integer cy = y - o.Y;
    for (Integer x = d.Left; x < d.Right; ++x) {
      const Integer cx = x - o.X;
      // These pixels keep the base fill, so the halo does not darken what shows through a
      // transparent image.
      if (cx >= img.Left && cx < img.Right && cy >= img.Top && cy < img.Bottom) continue;  // under the image
      // Distance to the shifted rectangle, 0 inside it. The + 1 makes the first pixel beyond the
      // exclusive right edge count as 1, the same as the first one to the left.
      const double dx = cx < s.Left ? s.Left - cx : (cx >= s.Right ? cx - s.Right + 1 : 0);
      const double dy = cy < s.Top ? s.Top - cy : (cy >= s.Bottom ? cy - s.Bottom + 1 : 0);
      const double dist = std::sqrt(dx * dx + dy * dy);
      if (dist >= kR) continue;
      const double f = 1.0 - dist / kR;
      // The square makes the halo fall off quickly near the image and softly at the rim: distance
      // 0 gives alpha 110, distance 5 gives 27.
      DarkenPixel(*t, x, y, static_cast<Integer>(kMax * f * f));
    }
  }
}

// A sunken 3-D edge just outside `r` of width ex, ey (two lines at most per side).
void SunkenEdge(TCanvas& canvas, const TRect& r, Integer ex, Integer ey) {
  const TColor outerTL = clBtnShadow, outerBR = clBtnHighlight, innerTL = cl3DDkShadow, innerBR = cl3DLight;
  // The smaller of the two widths sets the distance on all sides. With n = 3 the rings lie 3 and 2
  // pixels outside `r`, and the pixel next to it keeps the base fill.
  const Integer n = std::max(1, std::min(ex, ey));
  for (Integer i = 0; i < n && i < 2; ++i) {
    const TRect e = Rect(r.Left - n + i, r.Top - n + i, r.Right + n - i, r.Bottom + n - i);
    const TColor tl = i == 0 ? outerTL : innerTL, br = i == 0 ? outerBR : innerBR;
    // The top and left lines stop one pixel short, which leaves the top-right and bottom-left
    // corners to the `br` lines.
    ZVFillSolid(canvas, Rect(e.Left, e.Top, e.Right - 1, e.Top + 1), tl);
    ZVFillSolid(canvas, Rect(e.Left, e.Top, e.Left + 1, e.Bottom - 1), tl);
    ZVFillSolid(canvas, Rect(e.Left, e.Bottom - 1, e.Right, e.Bottom), br);
    ZVFillSolid(canvas, Rect(e.Right - 1, e.Top, e.Right, e.Bottom), br);
  }
}

void Gradient(TCanvas& canvas, const TRect& area, TColor a, TColor e, TZVGDIPlusGradient dir) {
  if (area.IsEmpty()) return;
  a = Resolved(a);
  e = Resolved(e);
  // The two straight directions go to the canvas; the diagonal ones are computed pixel by pixel
  // below.
  if (dir == gpgHorizontal || dir == gpgVertical) {
    canvas.GradientFill(area, a, e, dir == gpgHorizontal ? gdHorizontal : gdVertical);
    return;
  }
  TBitmap* t = canvas.Target();
  TRect d = DeviceRect(canvas, area);
  // Also covers a missing target, so `t` is valid from here on.
  if (d.IsEmpty()) return;
  const TPoint o = canvas.Origin();
  const int64_t w = area.Width(), h = area.Height();
  // The largest k, reached in the corner opposite the start, so the end colour is hit exactly. A 1
  // x 1 area would give 0, hence the minimum of 1 for the division.
  const int64_t n = std::max<int64_t>(1, w + h - 2);
  const Integer ar = GetRValue(a), ag = GetGValue(a), ab = GetBValue(a);
  const Integer dr = GetRValue(e) - ar, dg = GetGValue(e) - ag, db = GetBValue(e) - ab;
  for (Integer y = d.Top; y < d.Bottom; ++y) {
    const int64_t ry = y - o.Y - area.Top;
    for (Integer x = d.Left; x < d.Right; ++x) {
      const int64_t rx = x - o.X - area.Left;
      // Forward diagonal: top-left to bottom-right; backward: top-right to bottom-left.
      const int64_t k = dir == gpgForwardDiagonal ? rx + ry : (w - 1 - rx) + ry;
      // Pixels come only from inside the area, so f stays within 0..1 and the channels need no
      // clamp. In a 101 x 101 area n is 200 and the centre, k = 100, gets the half-way colour.
      const double f = static_cast<double>(k) / static_cast<double>(n);
      TColor c = RGBColor(static_cast<Byte>(std::lrint(ar + dr * f)), static_cast<Byte>(std::lrint(ag + dg * f)),
                          static_cast<Byte>(std::lrint(ab + db * f)));
      if (FastTarget(canvas)) {
        uint8_t* p = t->ScanLine(y) + static_cast<size_t>(x) * static_cast<size_t>(t->BitsPerPixel() / 8);
        p[0] = GetBValue(c);
        p[1] = GetGValue(c);
        p[2] = GetRValue(c);
      } else {
        t->SetPixel(x, y, c);
      }
    }
  }
}

// A small integer hash for the textures (deterministic, no state).
inline uint32_t Hash2(uint32_t x, uint32_t y) {
  // Unsigned arithmetic wraps by definition, so equal coordinates give equal values everywhere.
  // The shifts carry high bits down into the low ones.
  uint32_t h = x * 0x8DA6B343u ^ y * 0xD8163841u;
  h ^= h >> 13;
  h *= 0x85EBCA6Bu;
  h ^= h >> 16;
  return h;
}

// Paper: the base colour lightened towards a warm white with fine grain. Metal: a cool grey with
// horizontal brushed streaks. Both over the whole target area given.
void Texture(TCanvas& canvas, const TRect& area, TColor base, bool metal) {
  TBitmap* t = canvas.Target();
  TRect d = DeviceRect(canvas, area);
  if (d.IsEmpty()) return;
  // Metal ignores `base`. Paper keeps only 55/255 of it: a white base gives a red channel of 248,
  // most of the way to 246.
  const TColor c = metal ? RGBColor(168, 172, 178) : MixColor(Resolved(base), RGBColor(246, 242, 230), 200);
  const Integer br = GetRValue(c), bg = GetGValue(c), bb = GetBValue(c);
  const TPoint o = canvas.Origin();
  const Integer bpp = t->BitsPerPixel() / 8;
  std::vector<int32_t> streak;
  if (metal) {
    // One offset from -12 to 12 per row makes the streaks. It is stored from d.Top on but hashed
    // from the canvas row, so a partial repaint gets the same streaks.
    streak.resize(static_cast<size_t>(d.Height()));
    for (Integer y = d.Top; y < d.Bottom; ++y)
      streak[static_cast<size_t>(y - d.Top)] = static_cast<int32_t>(Hash2(7, static_cast<uint32_t>(y - o.Y)) % 25) - 12;
  }
  for (Integer y = d.Top; y < d.Bottom; ++y) {
    uint8_t* row = FastTarget(canvas) ? t->ScanLine(y) : nullptr;
    for (Integer x = d.Left; x < d.Right; ++x) {
      const uint32_t h = Hash2(static_cast<uint32_t>(x - o.X), static_cast<uint32_t>(y - o.Y));
      // Metal varies by up to 15 (streak 12 plus grain 3), paper by up to 6. The same v is added
      // to all three channels, so the grain changes brightness rather than hue.
      Integer v = metal ? streak[static_cast<size_t>(y - d.Top)] + static_cast<Integer>(h % 7) - 3
                        : static_cast<Integer>(h % 13) - 6;
      auto ch = [v](Integer base) { return static_cast<Byte>(std::clamp(base + v, 0, 255)); };
      if (row != nullptr) {
        uint8_t* p = row + static_cast<size_t>(x) * static_cast<size_t>(bpp);
        p[0] = ch(bb);
        p[1] = ch(bg);
        p[2] = ch(br);
      } else {
        t->SetPixel(x, y, RGBColor(ch(br), ch(bg), ch(bb)));
      }
    }
  }
}

void Wallpaper(TCanvas& canvas, const TBitmap& pic, TZVWallpaperStyle style, const TRect& area) {
  // An empty picture has to stop here, since a width or height of zero would keep the tile loops
  // from advancing.
  if (pic.Empty() || area.IsEmpty()) return;
  const TRect savedClip = canvas.ClipRect();
  // Confines stretching, tiling and the plain picture to the area; the caller's clip is put back
  // at the end, so no path below may return early.
  canvas.IntersectClipRect(area);
  const TRect src = Rect(0, 0, pic.Width(), pic.Height());
  switch (style) {
    case zvwoStretch:
      canvas.CopyRect(area, pic, src);
      break;
    case zvwoTile: {
      // Read after the intersection, so tiles outside the area or outside the part being repainted
      // are skipped. With tiles 100 wide from 0 and clip.Left = 250, those at 0 and 100 are passed
      // over and drawing starts at 200.
      const TRect clip = canvas.ClipRect();
      // 64-bit positions keep the step past the last tile from overflowing.
      for (int64_t y = area.Top; y < area.Bottom; y += pic.Height()) {
        if (y + pic.Height() <= clip.Top) continue;
        if (y >= clip.Bottom) break;
        for (int64_t x = area.Left; x < area.Right; x += pic.Width()) {
          if (x + pic.Width() <= clip.Left) continue;
          if (x >= clip.Right) break;
          canvas.Draw(static_cast<Integer>(x), static_cast<Integer>(y), pic);
        }
      }
      break;
    }
    default:
      // Drawn once at its own size in the top-left corner; the rest of the area keeps the
      // background style.
      canvas.Draw(area.Left, area.Top, pic);
  }
  canvas.SetClipRect(savedClip);
}

}  // namespace

TColor ZVSecondBackgroundColor(TColor a, TColor color2) {
  if (color2 != clNone) return color2;
  // Tested before the general system colour case, which would otherwise catch the button face and
  // return the light grey.
  if (a == clBtnFace) return clWhite;
  if (IsSystemColor(a) || a == clNone) return RGBColor(238, 238, 238);
  // The complement, masked so that it stays a plain RGB colour: (10, 20, 30) gives (245, 235,
  // 225).
  return static_cast<TColor>(~static_cast<uint32_t>(a) & 0xFFFFFFu);
}

TColor ZVThemedColor(TColor c, bool customStyleActive, TColor styleColor) {
  if (!customStyleActive || !ProcessSettings().EnableTheming()) return c;
  // Only colours that follow the system are replaced; an explicit RGB choice survives the style.
  if (c == clNone || IsSystemColor(c)) return styleColor;
  return c;
}

void ZVFillSolid(TCanvas& canvas, const TRect& r, TColor color) {
  // Without direct pixel access the canvas brush does the work, and its colour and style are
  // restored so that the caller's brush is unchanged.
  if (!FastTarget(canvas)) {
    TBrushStyle s = canvas.Brush().Style();
    TColor bc = canvas.Brush().Color();
    canvas.Brush().SetStyle(bsSolid);
    canvas.Brush().SetColor(color);
    canvas.FillRect(r);
    canvas.Brush().SetColor(bc);
    canvas.Brush().SetStyle(s);
    return;
  }
  TRect d = DeviceRect(canvas, r);
  if (d.IsEmpty()) return;
  TBitmap* t = canvas.Target();
  const Integer bpp = t->BitsPerPixel() / 8;
  const TColor c = Resolved(color);
  const size_t off = static_cast<size_t>(d.Left) * static_cast<size_t>(bpp);
  const size_t len = static_cast<size_t>(d.Width()) * static_cast<size_t>(bpp);
  // Only the first row is built from pixels and the others are copies of it. ScanLine is asked for
  // each row, so nothing is assumed about the order or spacing of rows in memory.
  uint8_t* first = t->ScanLine(d.Top) + off;
  FillPixels(first, d.Width(), bpp, c);
  for (Integer y = d.Top + 1; y < d.Bottom; ++y) std::memcpy(t->ScanLine(y) + off, first, len);
}

void ZVPaintChessboard(TCanvas& canvas, const TRect& area, Integer size, TColor a, TColor b,
                       TBrushStyle brushStyle) {
  if (area.IsEmpty()) return;
  if (size < 1) size = 1;
  a = Resolved(a);
  b = Resolved(b);
  // Hatched squares need the brush, and targets of other depths cannot take the prepared rows used
  // further down.
  if (brushStyle != bsSolid || !FastTarget(canvas)) {
    // Square by square with the brush over a base of `a`.
    ZVFillSolid(canvas, area, a);
    // A clear brush draws nothing, so the base of `a` is already the result.
    if (brushStyle == bsClear) return;
    const TRect clip = IntersectRect(canvas.ClipRect(), area);
    if (clip.IsEmpty()) return;
    const TBrushStyle savedStyle = canvas.Brush().Style();
    const TColor savedColor = canvas.Brush().Color();
    // Only squares that touch the clip are visited. The - 1 is there because the bottom is
    // exclusive: with size 8, area.Top 0 and a clip from 20 to 40, rows 2 to 4 are drawn.
    const int64_t i0 = (int64_t{clip.Top} - area.Top) / size, i1 = (int64_t{clip.Bottom} - 1 - area.Top) / size;
    const int64_t j0 = (int64_t{clip.Left} - area.Left) / size, j1 = (int64_t{clip.Right} - 1 - area.Left) / size;
    for (int64_t i = i0; i <= i1; ++i) {
      for (int64_t j = j0; j <= j1; ++j) {
        const int64_t l = area.Left + j * size, t = area.Top + i * size;
        const TRect sq = Rect(static_cast<Integer>(l), static_cast<Integer>(t),
                              static_cast<Integer>(std::min<int64_t>(l + size, area.Right)),
                              static_cast<Integer>(std::min<int64_t>(t + size, area.Bottom)));
        canvas.Brush().SetColor(((i + j) & 1) == 0 ? b : a);
        canvas.Brush().SetStyle(brushStyle);
        canvas.FillRect(sq);
      }
    }
    canvas.Brush().SetColor(savedColor);
    canvas.Brush().SetStyle(savedStyle);
    return;
  }
  TRect d = DeviceRect(canvas, area);
  if (d.IsEmpty()) return;
  TBitmap* t = canvas.Target();
  const TPoint o = canvas.Origin();
  const Integer bpp = t->BitsPerPixel() / 8;
  const size_t off = static_cast<size_t>(d.Left) * static_cast<size_t>(bpp);
  const size_t len = static_cast<size_t>(d.Width()) * static_cast<size_t>(bpp);
  // The two row patterns: even square rows start with b, odd ones with a.
  std::vector<uint8_t> rows[2];
  // Squares are counted from the area's corner, not from the clipped rectangle, so the pattern
  // stays in place when only a part is repainted.
  const int64_t areaLeftDev = int64_t{area.Left} + o.X, areaTopDev = int64_t{area.Top} + o.Y;
  for (int k = 0; k < 2; ++k) {
    rows[k].resize(len);
    Integer x = d.Left;
    while (x < d.Right) {
      const int64_t j = (x - areaLeftDev) / size;
      // One run reaches to the end of its square or of the row. With size 8 and a clip starting at
      // pixel 5, the first run is 3 pixels long and the following ones 8.
      const Integer end = static_cast<Integer>(std::min<int64_t>(areaLeftDev + (j + 1) * size, d.Right));
      const TColor c = ((j + k) & 1) == 0 ? b : a;
      FillPixels(rows[k].data() + static_cast<size_t>(x - d.Left) * static_cast<size_t>(bpp), end - x, bpp, c);
      x = end;
    }
  }
  for (Integer y = d.Top; y < d.Bottom; ++y) {
    const int64_t i = (y - areaTopDev) / size;
    // Rows of squares alternate between the two patterns, so each pixel row costs a single copy.
    std::memcpy(t->ScanLine(y) + off, rows[i & 1].data(), len);
  }
}

void PaintBackgroundStyle(TCanvas& canvas, const TZVBackgroundStyleParams& p, const TRect& area,
                          const TRect& imageRect) {
  if (area.IsEmpty()) return;
  const TColor a = p.Color;
  // Worked out from the unresolved colour, because ZVSecondBackgroundColor tells clNone and system
  // colours apart from plain ones.
  const TColor b = ZVSecondBackgroundColor(a, p.Color2);
  // Sunken edges and shadows are left out for images below 2 x 2 pixels; zvbsPhotoLike only asks
  // that the rectangle is not empty.
  const bool imageFrameable = imageRect.Width() >= 2 && imageRect.Height() >= 2;
  TZVBackgroundStyle style = p.Style;
  // Styles that frame or shade an image turn into a solid fill while the view is blank in design
  // mode.
  if (p.BlankDesignView && (style == zvbsCropped || style == zvbsCropShadow || style == zvbsSoftShadow))
    style = zvbsSolid;
  switch (style) {
    case zvbsHorizontal:
    case zvbsVertical:
    case zvbsFDiagonal:
    case zvbsBDiagonal:
    case zvbsCross:
    case zvbsDiagCross: {
      // The base colour first (a hatch brush only draws its lines), then the lines.
      ZVFillSolid(canvas, area, a);
      const TBrushStyle savedStyle = canvas.Brush().Style();
      const TColor savedColor = canvas.Brush().Color();
      canvas.Brush().SetColor(b);
      // Relies on the six hatch styles having the same order in both enumerations; inserting or
      // moving a value in either one would select the wrong hatch.
      canvas.Brush().SetStyle(static_cast<TBrushStyle>(bsHorizontal + (style - zvbsHorizontal)));
      canvas.FillRect(area);
      canvas.Brush().SetColor(savedColor);
      canvas.Brush().SetStyle(savedStyle);
      break;
    }
    case zvbsChessboard:
      ZVPaintChessboard(canvas, area, p.ChessboardSize, a, b, p.ChessboardBrushStyle);
      break;
    case zvbsDiagonals: {
      ZVFillSolid(canvas, area, a);
      const TColor savedPen = canvas.Pen().Color();
      canvas.Pen().SetColor(b);
      canvas.MoveTo(area.Left, area.Top);
      // The end points lie one step past the corner pixels, so the corners are covered even where
      // LineTo leaves out its last point.
      canvas.LineTo(area.Right, area.Bottom);
      canvas.MoveTo(area.Right - 1, area.Top);
      canvas.LineTo(area.Left - 1, area.Bottom);
      canvas.Pen().SetColor(savedPen);
      break;
    }
    case zvbsCropped: {
      // This style takes the button face colour and ignores p.Color.
      ZVFillSolid(canvas, area, clBtnFace);
      if (!imageFrameable) break;
      const TRect e = Rect(imageRect.Left - p.EdgeX, imageRect.Top - p.EdgeY, imageRect.Right + p.EdgeX,
                           imageRect.Bottom + p.EdgeY);
      // With a custom style a flat grey line replaces the 3-D edge, one pixel outside the
      // rectangle that EdgeX and EdgeY give.
      if (p.CustomStyleActive) {
        const TRect f = Rect(e.Left - 1, e.Top - 1, e.Right + 1, e.Bottom + 1);
        ZVFillSolid(canvas, Rect(f.Left, f.Top, f.Right, f.Top + 1), clGray);
        ZVFillSolid(canvas, Rect(f.Left, f.Bottom - 1, f.Right, f.Bottom), clGray);
        ZVFillSolid(canvas, Rect(f.Left, f.Top, f.Left + 1, f.Bottom), clGray);
        ZVFillSolid(canvas, Rect(f.Right - 1, f.Top, f.Right, f.Bottom), clGray);
      } else {
        SunkenEdge(canvas, e, p.EdgeX, p.EdgeY);
      }
      break;
    }
    case zvbsCropShadow:
      ZVFillSolid(canvas, area, a);
      if (imageFrameable) CropShadow(canvas, imageRect);
      break;
    case zvbsGradient:
      Gradient(canvas, area, a, p.GradientEndColor, p.GradientDir);
      break;
    case zvbsSoftShadow:
      ZVFillSolid(canvas, area, a);
      if (imageFrameable) SoftShadow(canvas, imageRect);
      break;
    case zvbsPhotoLike: {
      // Black in particular has to be replaced, because the frame below is black and would not
      // show on it.
      const TColor base = (a == clBlack || a == clNone || a == clBtnFace) ? kPhotoLikeGrey : a;
      ZVFillSolid(canvas, area, base);
      if (!imageRect.IsEmpty()) {
        // The frame lies one pixel outside the image, so the chessboard painted afterwards does
        // not cover it.
        const TRect f = Rect(imageRect.Left - 1, imageRect.Top - 1, imageRect.Right + 1, imageRect.Bottom + 1);
        ZVFillSolid(canvas, Rect(f.Left, f.Top, f.Right, f.Top + 1), clBlack);
        ZVFillSolid(canvas, Rect(f.Left, f.Bottom - 1, f.Right, f.Bottom), clBlack);
        ZVFillSolid(canvas, Rect(f.Left, f.Top, f.Left + 1, f.Bottom), clBlack);
        ZVFillSolid(canvas, Rect(f.Right - 1, f.Top, f.Right, f.Bottom), clBlack);
        // The chessboard shows through transparent images.
        const TRect savedClip = canvas.ClipRect();
        canvas.IntersectClipRect(area);
        ZVPaintChessboard(canvas, imageRect, p.ChessboardSize, a == clNone ? clBtnFace : a, b,
                          p.ChessboardBrushStyle);
        canvas.SetClipRect(savedClip);
      }
      break;
    }
    case zvbsBlurredImage: {
      TZVBitmap* live = p.LiveBackground;
      // Drawn only when it is present, not empty and zv24RGB; otherwise the style falls back to
      // the plain colour.
      if (live != nullptr && !live->IsEmpty() && live->PixelFormat() == zv24RGB) {
        ZVFillSolid(canvas, area, a);  // beyond the live background, if it is smaller
        TBitmap tmp;
        live->CopyToTBitmap(tmp);
        const TRect savedClip = canvas.ClipRect();
        canvas.IntersectClipRect(area);
        // Placed at the canvas origin and not at the area's corner, so its pixels stay in register
        // whichever part is repainted.
        canvas.Draw(0, 0, tmp);
        canvas.SetClipRect(savedClip);
      } else {
        ZVFillSolid(canvas, area, a);
      }
      break;
    }
    case zvbsPaper:
      Texture(canvas, area, a, false);
      break;
    case zvbsMetal:
      Texture(canvas, area, a, true);
      break;
    case zvbsSolid:
    default:
      ZVFillSolid(canvas, area, a);
      break;
  }
  // Comes last, over whatever the style painted, which stays visible where the picture does not
  // reach.
  if (p.Wallpaper != nullptr) Wallpaper(canvas, *p.Wallpaper, p.WallpaperStyle, area);
}

void ZVApplySoftCrop(TZVBitmap& dest, TZVSoftCropMode mode, Integer value, const TRect& imageRect,
                     const TRect& limit) {
  if (mode != zvsfGrid && mode != zvsfAdd) return;
  // The code below steps through three bytes per pixel, so other formats are left unchanged.
  if (dest.PixelFormat() != zv24RGB) return;
  const TRect lim = IntersectRect(limit, Rect(0, 0, dest.Width(), dest.Height()));
  if (lim.IsEmpty()) return;
  // A negative value darkens the surroundings, a positive one lightens them; the sums are clamped
  // again for each channel.
  const Integer add = std::clamp(value, -255, 255);
  for (Integer y = lim.Top; y < lim.Bottom; ++y) {
    uint8_t* row = dest.Scanline(y);
    if (row == nullptr) continue;
    const bool rowOutside = y < imageRect.Top || y >= imageRect.Bottom;
    auto apply = [&](Integer x0, Integer x1) {
      for (Integer x = x0; x < x1; ++x) {
        uint8_t* px = row + static_cast<size_t>(x) * 3;
        if (mode == zvsfGrid) {
          // Every second pixel turns mid-grey in a checker pattern fixed to the bitmap, so
          // applying it again changes nothing.
          if (((x + y) & 1) == 0) px[0] = px[1] = px[2] = 128;
        } else {
          for (int k = 0; k < 3; ++k) px[k] = static_cast<uint8_t>(std::clamp(px[k] + add, 0, 255));
        }
      }
    };
    if (rowOutside) {
      apply(lim.Left, lim.Right);
    } else {
      // Rows that cross the image are treated left and right of it. With limits 0 to 100 and an
      // image from 20 to 60 these are 0 to 20 and 60 to 100; the clamps give an empty range on a
      // side without room and the whole row when the image lies beside the limits.
      apply(lim.Left, std::min(lim.Right, std::max(lim.Left, imageRect.Left)));
      apply(std::max(lim.Left, std::min(lim.Right, imageRect.Right)), lim.Right);
    }
  }
}

void ZVGaussianBlur24(TZVBitmap& bmp, Integer radius) {
  if (radius <= 0 || bmp.PixelFormat() != zv24RGB || bmp.IsEmpty()) return;
  const Integer w = bmp.Width(), h = bmp.Height();
  // Kernel of 2r + 1 taps, sigma r / 2, in 16-bit fixed point summing to 65536.
  const double sigma = std::max(0.5, radius / 2.0);
  // Radius 8 gives 17 weights with sigma 4. A Gaussian can be split into a row pass and a column
  // pass, which costs 2 x 17 products per channel instead of 17 x 17.
  std::vector<double> wd(static_cast<size_t>(2 * radius + 1));
  double sum = 0;
  for (Integer i = -radius; i <= radius; ++i) sum += wd[static_cast<size_t>(i + radius)] = std::exp(-(i * i) / (2 * sigma * sigma));
  std::vector<int32_t> k(wd.size());
  int32_t ks = 0;
  for (size_t i = 0; i < wd.size(); ++i) ks += k[i] = static_cast<int32_t>(std::lrint(wd[i] / sum * 65536.0));
  // The rounding error goes to the middle weight, so the sum is exactly 65536 and a flat colour
  // comes out unchanged.
  k[static_cast<size_t>(radius)] += 65536 - ks;
  // Horizontal pass, row by row (edges repeat).
  std::vector<uint8_t> line(static_cast<size_t>(w + 2 * radius) * 3);
  // Each row is first copied into a line with `radius` repeated edge pixels on both sides. The
  // inner loop then needs no edge tests, and the row can be overwritten while it is being read.
  for (Integer y = 0; y < h; ++y) {
    uint8_t* row = bmp.Scanline(y);
    if (row == nullptr) continue;
    for (Integer x = -radius; x < w + radius; ++x) {
      const Integer sx = std::clamp(x, 0, w - 1);
      std::memcpy(&line[static_cast<size_t>(x + radius) * 3], row + static_cast<size_t>(sx) * 3, 3);
    }
    for (Integer x = 0; x < w; ++x) {
      // Starting at 32768, half of 65536, makes the shift by 16 round to nearest.
      int64_t acc[3] = {32768, 32768, 32768};
      const uint8_t* p = &line[static_cast<size_t>(x) * 3];
      for (size_t t = 0; t < k.size(); ++t, p += 3) {
        acc[0] += int64_t{k[t]} * p[0];
        acc[1] += int64_t{k[t]} * p[1];
        acc[2] += int64_t{k[t]} * p[2];
      }
      for (int c = 0; c < 3; ++c) row[static_cast<size_t>(x) * 3 + c] = static_cast<uint8_t>(std::clamp<int64_t>(acc[c] >> 16, 0, 255));
    }
  }
  // Vertical pass over a copy of the rows.
  const size_t rowBytes = static_cast<size_t>(w) * 3;
  // The column pass needs neighbouring rows as the first pass left them, and writing in place
  // would feed blurred rows back in.
  std::vector<uint8_t> copy(rowBytes * static_cast<size_t>(h));
  for (Integer y = 0; y < h; ++y) {
    const uint8_t* row = bmp.Scanline(y);
    if (row != nullptr) std::memcpy(&copy[rowBytes * static_cast<size_t>(y)], row, rowBytes);
  }
  std::vector<int64_t> acc(rowBytes);
  for (Integer y = 0; y < h; ++y) {
    std::fill(acc.begin(), acc.end(), 32768);
    // Adds up whole weighted rows, so memory is read along rows rather than down columns; the
    // clamp repeats the top and bottom row.
    for (Integer t = -radius; t <= radius; ++t) {
      const Integer sy = std::clamp(y + t, 0, h - 1);
      const int64_t kw = k[static_cast<size_t>(t + radius)];
      const uint8_t* src = &copy[rowBytes * static_cast<size_t>(sy)];
      for (size_t i = 0; i < rowBytes; ++i) acc[i] += kw * src[i];
    }
    uint8_t* row = bmp.Scanline(y);
    if (row == nullptr) continue;
    for (size_t i = 0; i < rowBytes; ++i) row[i] = static_cast<uint8_t>(std::clamp<int64_t>(acc[i] >> 16, 0, 255));
  }
}

bool ZVBuildLiveBackground(TZVBitmap& out, TZVBitmap& image, Integer width, Integer height,
                           TColor background) noexcept {
  try {
    // Cleared first so that no earlier background survives an early return. `out` and `image` must
    // be different objects, or this would wipe the source.
    out.Clear();
    if (width < 1 || height < 1 || image.IsEmpty()) return false;
    if (!out.Allocate(width, height, zv24RGB)) return false;
    // Filled before the image is drawn, so the background colour is what lies beneath it.
    out.Fill(static_cast<double>(Resolved(background)));
    const double iw = image.Width(), ih = image.Height();
    // The larger ratio makes the image cover the view. For a 400 x 200 image in an 800 x 600 view
    // the ratios are 2 and 3, so it is drawn at 1200 x 600 from x = -200, y = 0, and the sides are
    // cut off.
    const double s = std::max(width / iw, height / ih);
    // Very long or thin images could scale beyond what an Integer holds, so the size is capped
    // before the conversion.
    const double dwD = std::min(iw * s, 1e9), dhD = std::min(ih * s, 1e9);
    const Integer dw = std::max(1, static_cast<Integer>(std::lrint(dwD)));
    const Integer dh = std::max(1, static_cast<Integer>(std::lrint(dhD)));
    const Integer x = (width - dw) / 2, y = (height - dh) / 2;
    RenderToTZVBitmapEx(image, out, x, y, dw, dh, 0, 0, image.Width(), image.Height(), true, 255, rfNone, zvlNormal,
                        0.75);
    // Blurred at the view's size and after scaling, so the softness does not depend on how large
    // the image is.
    ZVGaussianBlur24(out, 8);
    return true;
  } catch (...) {
    // Nothing may leave a noexcept function, so an exception, such as one for lack of memory, ends
    // as false with a cleared `out`.
    out.Clear();
    return false;
  }
}

}  // namespace zelvaro

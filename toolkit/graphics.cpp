#include "toolkit/graphics.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/system_info.h"

namespace zelvaro {

// ---------------------------------------------------------------------------------------------
// Font, brush

void TFont::Changed() {
  if (OnChange) OnChange(nullptr);
}
void TFont::SetName(const std::string& v) {
  if (v == name_) return;
  name_ = v;
  Changed();
}
void TFont::SetHeight(Integer v) {
  if (v == height_) return;
  height_ = v;
  Changed();
}
Integer TFont::Size() const {
  // Size = -Height * 72 / 96, rounded half to even.
  return static_cast<Integer>(std::lrint(-static_cast<double>(height_) * 72.0 / 96.0));
}
void TFont::SetSize(Integer points) {
  SetHeight(-static_cast<Integer>(std::lrint(static_cast<double>(points) * 96.0 / 72.0)));
}
void TFont::SetColor(TColor v) {
  if (v == color_) return;
  color_ = v;
  Changed();
}
void TFont::SetStyle(TFontStyles v) {
  if (v == style_) return;
  style_ = v;
  Changed();
}
Integer TFont::PixelHeight() const {
  Integer h = height_ < 0 ? -height_ : (height_ * 4 + 2) / 5;  // cell height ~ 1.25 x character height
  return std::max(1, h);
}
void TFont::Assign(const TFont& other) {
  if (SameAs(other)) return;
  name_ = other.name_;
  height_ = other.height_;
  color_ = other.color_;
  style_ = other.style_;
  Changed();
}

void TBrush::SetColor(TColor v) {
  color_ = v;
  if (style_ == bsClear) style_ = bsSolid;
}

// ---------------------------------------------------------------------------------------------
// Built-in text: a 5x7 font in 6x10 cells, scaled for larger fonts.

namespace {

constexpr uint8_t kFont5x7[95][5] = {
    {0x00, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x5F, 0x00, 0x00}, {0x00, 0x07, 0x00, 0x07, 0x00},
    {0x14, 0x7F, 0x14, 0x7F, 0x14}, {0x24, 0x2A, 0x7F, 0x2A, 0x12}, {0x23, 0x13, 0x08, 0x64, 0x62},
    {0x36, 0x49, 0x55, 0x22, 0x50}, {0x00, 0x05, 0x03, 0x00, 0x00}, {0x00, 0x1C, 0x22, 0x41, 0x00},
    {0x00, 0x41, 0x22, 0x1C, 0x00}, {0x14, 0x08, 0x3E, 0x08, 0x14}, {0x08, 0x08, 0x3E, 0x08, 0x08},
    {0x00, 0x50, 0x30, 0x00, 0x00}, {0x08, 0x08, 0x08, 0x08, 0x08}, {0x00, 0x60, 0x60, 0x00, 0x00},
    {0x20, 0x10, 0x08, 0x04, 0x02}, {0x3E, 0x51, 0x49, 0x45, 0x3E}, {0x00, 0x42, 0x7F, 0x40, 0x00},
    {0x42, 0x61, 0x51, 0x49, 0x46}, {0x21, 0x41, 0x45, 0x4B, 0x31}, {0x18, 0x14, 0x12, 0x7F, 0x10},
    {0x27, 0x45, 0x45, 0x45, 0x39}, {0x3C, 0x4A, 0x49, 0x49, 0x30}, {0x01, 0x71, 0x09, 0x05, 0x03},
    {0x36, 0x49, 0x49, 0x49, 0x36}, {0x06, 0x49, 0x49, 0x29, 0x1E}, {0x00, 0x36, 0x36, 0x00, 0x00},
    {0x00, 0x56, 0x36, 0x00, 0x00}, {0x08, 0x14, 0x22, 0x41, 0x00}, {0x14, 0x14, 0x14, 0x14, 0x14},
    {0x00, 0x41, 0x22, 0x14, 0x08}, {0x02, 0x01, 0x51, 0x09, 0x06}, {0x32, 0x49, 0x79, 0x41, 0x3E},
    {0x7E, 0x11, 0x11, 0x11, 0x7E}, {0x7F, 0x49, 0x49, 0x49, 0x36}, {0x3E, 0x41, 0x41, 0x41, 0x22},
    {0x7F, 0x41, 0x41, 0x22, 0x1C}, {0x7F, 0x49, 0x49, 0x49, 0x41}, {0x7F, 0x09, 0x09, 0x01, 0x01},
    {0x3E, 0x41, 0x41, 0x51, 0x32}, {0x7F, 0x08, 0x08, 0x08, 0x7F}, {0x00, 0x41, 0x7F, 0x41, 0x00},
    {0x20, 0x40, 0x41, 0x3F, 0x01}, {0x7F, 0x08, 0x14, 0x22, 0x41}, {0x7F, 0x40, 0x40, 0x40, 0x40},
    {0x7F, 0x02, 0x04, 0x02, 0x7F}, {0x7F, 0x04, 0x08, 0x10, 0x7F}, {0x3E, 0x41, 0x41, 0x41, 0x3E},
    {0x7F, 0x09, 0x09, 0x09, 0x06}, {0x3E, 0x41, 0x51, 0x21, 0x5E}, {0x7F, 0x09, 0x19, 0x29, 0x46},
    {0x46, 0x49, 0x49, 0x49, 0x31}, {0x01, 0x01, 0x7F, 0x01, 0x01}, {0x3F, 0x40, 0x40, 0x40, 0x3F},
    {0x1F, 0x20, 0x40, 0x20, 0x1F}, {0x7F, 0x20, 0x18, 0x20, 0x7F}, {0x63, 0x14, 0x08, 0x14, 0x63},
    {0x03, 0x04, 0x78, 0x04, 0x03}, {0x61, 0x51, 0x49, 0x45, 0x43}, {0x00, 0x00, 0x7F, 0x41, 0x41},
    {0x02, 0x04, 0x08, 0x10, 0x20}, {0x41, 0x41, 0x7F, 0x00, 0x00}, {0x04, 0x02, 0x01, 0x02, 0x04},
    {0x40, 0x40, 0x40, 0x40, 0x40}, {0x00, 0x01, 0x02, 0x04, 0x00}, {0x20, 0x54, 0x54, 0x54, 0x78},
    {0x7F, 0x48, 0x44, 0x44, 0x38}, {0x38, 0x44, 0x44, 0x44, 0x20}, {0x38, 0x44, 0x44, 0x48, 0x7F},
    {0x38, 0x54, 0x54, 0x54, 0x18}, {0x08, 0x7E, 0x09, 0x01, 0x02}, {0x08, 0x14, 0x54, 0x54, 0x3C},
    {0x7F, 0x08, 0x04, 0x04, 0x78}, {0x00, 0x44, 0x7D, 0x40, 0x00}, {0x20, 0x40, 0x44, 0x3D, 0x00},
    {0x00, 0x7F, 0x10, 0x28, 0x44}, {0x00, 0x41, 0x7F, 0x40, 0x00}, {0x7C, 0x04, 0x18, 0x04, 0x78},
    {0x7C, 0x08, 0x04, 0x04, 0x78}, {0x38, 0x44, 0x44, 0x44, 0x38}, {0x7C, 0x14, 0x14, 0x14, 0x08},
    {0x08, 0x14, 0x14, 0x18, 0x7C}, {0x7C, 0x08, 0x04, 0x04, 0x08}, {0x48, 0x54, 0x54, 0x54, 0x20},
    {0x04, 0x3F, 0x44, 0x40, 0x20}, {0x3C, 0x40, 0x40, 0x20, 0x7C}, {0x1C, 0x20, 0x40, 0x20, 0x1C},
    {0x3C, 0x40, 0x30, 0x40, 0x3C}, {0x44, 0x28, 0x10, 0x28, 0x44}, {0x0C, 0x50, 0x50, 0x50, 0x3C},
    {0x44, 0x64, 0x54, 0x4C, 0x44}, {0x00, 0x08, 0x36, 0x41, 0x00}, {0x00, 0x00, 0x7F, 0x00, 0x00},
    {0x00, 0x41, 0x36, 0x08, 0x00}, {0x02, 0x01, 0x02, 0x04, 0x02},
};

// Code points of a UTF-8 string; malformed bytes count as one '?' each.
std::vector<char32_t> DecodeUtf8(std::string_view s) {
  std::vector<char32_t> out;
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (n == 0) {
      out.push_back(c);
      ++i;
      continue;
    }
    if (n < 0 || s.size() - i <= static_cast<size_t>(n)) {
      out.push_back(U'?');
      ++i;
      continue;
    }
    char32_t cp = c & (0x3Fu >> n);
    bool ok = true;
    for (int k = 1; k <= n; ++k) {
      auto cc = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
      if ((cc >> 6) != 2) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (cc & 0x3Fu);
    }
    if (ok) {
      out.push_back(cp);
      i += static_cast<size_t>(n) + 1;
    } else {
      out.push_back(U'?');
      ++i;
    }
  }
  return out;
}

class TBuiltinTextRenderer : public TZVTextRenderer {
 public:
  static Integer Scale(const TFont& f) { return std::clamp(f.PixelHeight() / 8, 1, 32); }
  TPoint Extent(const TFont& font, std::string_view text) override {
    Integer s = Scale(font);
    auto n = static_cast<Integer>(std::min<size_t>(DecodeUtf8(text).size(), 100000));
    return {n * 6 * s, 10 * s};
  }
  void Render(const TFont& font, std::string_view text, const TRect& window, TZVTextMask& out) override {
    std::vector<char32_t> cps = DecodeUtf8(text);
    if (cps.size() > 100000) cps.resize(100000);
    Integer s = Scale(font);
    bool bold = font.Style().Contains(fsBold);
    bool underline = font.Style().Contains(fsUnderline);
    TRect box = Rect(0, 0, static_cast<Integer>(cps.size()) * 6 * s, 10 * s);
    TRect win = IntersectRect(window, box);
    out.Width = win.Width();
    out.Height = win.Height();
    out.Alpha.assign(static_cast<size_t>(out.Width) * static_cast<size_t>(out.Height), 0);
    if (win.IsEmpty()) return;
    auto put = [&](Integer x, Integer y) {
      x -= win.Left;
      y -= win.Top;
      if (x < 0 || y < 0 || x >= out.Width || y >= out.Height) return;
      out.Alpha[static_cast<size_t>(y) * static_cast<size_t>(out.Width) + static_cast<size_t>(x)] = 255;
    };
    // Only the glyph cells that meet the window are drawn.
    size_t first = static_cast<size_t>(std::max(0, (win.Left - 1) / (6 * s)));
    size_t last = std::min(cps.size(), static_cast<size_t>(win.Right / (6 * s) + 1));
    for (size_t i = first; i < last; ++i) {
      char32_t c = cps[i];
      if (c < 32 || c > 126) c = U'?';
      const uint8_t* g = kFont5x7[c - 32];
      Integer x0 = static_cast<Integer>(i) * 6 * s;
      for (Integer col = 0; col < 5; ++col)
        for (Integer row = 0; row < 7; ++row) {
          if (((g[col] >> row) & 1) == 0) continue;
          for (Integer dy = 0; dy < s; ++dy)
            for (Integer dx = 0; dx < s; ++dx) {
              put(x0 + col * s + dx, s + row * s + dy);
              if (bold) put(x0 + col * s + dx + 1, s + row * s + dy);
            }
        }
      if (underline)
        for (Integer x = 0; x < 6 * s; ++x)
          for (Integer dy = 0; dy < s; ++dy) put(x0 + x, 9 * s + dy);
    }
  }
};

std::mutex gRendererMutex;
std::shared_ptr<TZVTextRenderer> gRenderer;

}  // namespace

TZVTextRenderer& BuiltinTextRenderer() {
  static TBuiltinTextRenderer r;
  return r;
}

TZVTextRenderer& TextRenderer() {
  std::lock_guard<std::mutex> lock(gRendererMutex);
  if (gRenderer) return *gRenderer;
  return BuiltinTextRenderer();
}

void SetTextRenderer(std::shared_ptr<TZVTextRenderer> renderer) {
  std::lock_guard<std::mutex> lock(gRendererMutex);
  gRenderer = std::move(renderer);
}

// ---------------------------------------------------------------------------------------------
// Canvas

namespace {

// The 8x8 hatch patterns (bit 7 = leftmost pixel), indexed from bsHorizontal.
constexpr uint8_t kHatch[6][8] = {
    {0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00},  // bsHorizontal
    {0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08},  // bsVertical
    {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01},  // bsFDiagonal  (\)
    {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80},  // bsBDiagonal  (/)
    {0x08, 0x08, 0x08, 0xFF, 0x08, 0x08, 0x08, 0x08},  // bsCross
    {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81},  // bsDiagCross
};

TColor Resolve(TColor c) { return ColorToRGB(c) & 0xFFFFFF; }

bool FastFormat(const TBitmap& b) { return b.BitsPerPixel() == 24 || b.BitsPerPixel() == 32; }

Byte Blend(Byte src, Byte dst, Byte a) {
  return static_cast<Byte>((src * a + dst * (255 - a) + 127) / 255);
}

TColor ApplyMode(TPenMode mode, TColor pen, TColor dst) {
  uint32_t p = static_cast<uint32_t>(pen) & 0xFFFFFF, d = static_cast<uint32_t>(dst) & 0xFFFFFF, r = p;
  switch (mode) {
    case pmBlack: r = 0; break;
    case pmWhite: r = 0xFFFFFF; break;
    case pmNop: r = d; break;
    case pmNot: r = ~d; break;
    case pmCopy: r = p; break;
    case pmNotCopy: r = ~p; break;
    case pmMergePenNot: r = p | ~d; break;
    case pmMaskPenNot: r = p & ~d; break;
    case pmMergeNotPen: r = ~p | d; break;
    case pmMaskNotPen: r = ~p & d; break;
    case pmMerge: r = p | d; break;
    case pmNotMerge: r = ~(p | d); break;
    case pmMask: r = p & d; break;
    case pmNotMask: r = ~(p & d); break;
    case pmXor: r = p ^ d; break;
    case pmNotXor: r = ~(p ^ d); break;
  }
  return static_cast<TColor>(r & 0xFFFFFF);
}

// Dash patterns of width-1 pens (on, off, on, off, ...), in pixels.
const std::vector<int>& DashPattern(TPenStyle s) {
  static const std::vector<int> solid{};
  static const std::vector<int> dash{18, 6};
  static const std::vector<int> dot{3, 3};
  static const std::vector<int> dashDot{9, 6, 3, 6};
  static const std::vector<int> dashDotDot{9, 3, 3, 3, 3, 3};
  static const std::vector<int> alternate{1, 1};
  switch (s) {
    case psDash: return dash;
    case psDot: return dot;
    case psDashDot: return dashDot;
    case psDashDotDot: return dashDotDot;
    case psAlternate: return alternate;
    default: return solid;
  }
}

bool DashOn(const std::vector<int>& pat, int64_t i) {
  if (pat.empty()) return true;
  int64_t total = 0;
  for (int v : pat) total += v;
  int64_t p = i % total;
  for (size_t k = 0; k < pat.size(); ++k) {
    if (p < pat[k]) return (k % 2) == 0;
    p -= pat[k];
  }
  return true;
}

}  // namespace

void TCanvas::Bind(TBitmap* target, TPoint origin, TRect clip) {
  target_ = target;
  origin_ = origin;
  clip_ = clip;
}

void TCanvas::SetClipRect(const TRect& r) { clip_ = r; }

void TCanvas::IntersectClipRect(const TRect& r) {
  clip_ = IntersectRect(clip_, r);
}

TRect TCanvas::DeviceClip() const {
  if (target_ == nullptr) return {};
  TRect c{clip_.Left + origin_.X, clip_.Top + origin_.Y, clip_.Right + origin_.X, clip_.Bottom + origin_.Y};
  return IntersectRect(c, Rect(0, 0, target_->Width(), target_->Height()));
}

void TCanvas::FillDeviceSpan(Integer y, Integer x0, Integer x1, TColor c) {
  if (x1 <= x0) return;
  uint8_t* row = target_->ScanLine(y);
  Byte r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
  switch (target_->BitsPerPixel()) {
    case 24: {
      uint8_t* p = row + static_cast<size_t>(x0) * 3;
      for (Integer x = x0; x < x1; ++x, p += 3) {
        p[0] = b;
        p[1] = g;
        p[2] = r;
      }
      break;
    }
    case 32: {
      uint32_t v = static_cast<uint32_t>(b) | (static_cast<uint32_t>(g) << 8) | (static_cast<uint32_t>(r) << 16);
      uint8_t* p = row + static_cast<size_t>(x0) * 4;
      for (Integer x = x0; x < x1; ++x, p += 4) std::memcpy(p, &v, 4);
      break;
    }
    default:
      for (Integer x = x0; x < x1; ++x) target_->SetPixel(x, y, c);
  }
}

void TCanvas::HatchRect(const TRect& d, TColor c, TBrushStyle style) {
  if (style < bsHorizontal || style > bsDiagCross) {  // not a hatch: fill solid
    for (Integer y = d.Top; y < d.Bottom; ++y) FillDeviceSpan(y, d.Left, d.Right, c);
    return;
  }
  const uint8_t* pat = kHatch[style - bsHorizontal];
  for (Integer y = d.Top; y < d.Bottom; ++y) {
    Integer cy = y - origin_.Y - brushOrigin_.Y;
    uint8_t bits = pat[cy & 7];
    if (bits == 0) continue;
    if (bits == 0xFF) {
      FillDeviceSpan(y, d.Left, d.Right, c);
      continue;
    }
    for (Integer x = d.Left; x < d.Right; ++x) {
      Integer cx = x - origin_.X - brushOrigin_.X;
      if (bits & (0x80 >> (cx & 7))) FillDeviceSpan(y, x, x + 1, c);
    }
  }
}

void TCanvas::FillRect(const TRect& r) {
  if (target_ == nullptr || brush_.Style() == bsClear) return;
  TRect d = IntersectRect(Rect(r.Left + origin_.X, r.Top + origin_.Y, r.Right + origin_.X, r.Bottom + origin_.Y),
                          DeviceClip());
  if (d.IsEmpty()) return;
  TColor c = Resolve(brush_.Color());
  if (brush_.Style() == bsSolid) {
    for (Integer y = d.Top; y < d.Bottom; ++y) FillDeviceSpan(y, d.Left, d.Right, c);
  } else {
    HatchRect(d, c, brush_.Style());
  }
}

void TCanvas::FrameRect(const TRect& r) {
  if (r.IsEmpty()) return;
  TBrushStyle saved = brush_.Style();
  brush_.SetStyle(bsSolid);
  FillRect(Rect(r.Left, r.Top, r.Right, r.Top + 1));
  FillRect(Rect(r.Left, r.Bottom - 1, r.Right, r.Bottom));
  FillRect(Rect(r.Left, r.Top + 1, r.Left + 1, r.Bottom - 1));
  FillRect(Rect(r.Right - 1, r.Top + 1, r.Right, r.Bottom - 1));
  brush_.SetStyle(saved);
}

void TCanvas::ApplyPenPixel(Integer dx, Integer dy, TColor penColor) {
  TRect clip = DeviceClip();
  if (dx < clip.Left || dx >= clip.Right || dy < clip.Top || dy >= clip.Bottom) return;
  TColor c = penColor;
  if (pen_.Mode() != pmCopy) c = ApplyMode(pen_.Mode(), penColor, target_->Pixel(dx, dy));
  FillDeviceSpan(dy, dx, dx + 1, c);
}

void TCanvas::PlotPen(Integer x, Integer y, TColor penColor) {
  Integer w = pen_.Width();
  Integer dx = x + origin_.X, dy = y + origin_.Y;
  if (w <= 1) {
    ApplyPenPixel(dx, dy, penColor);
    return;
  }
  // A w x w square centred on the point, clipped before it is walked.
  int64_t l = int64_t{dx} - w / 2, t = int64_t{dy} - w / 2;
  TRect clip = DeviceClip();
  int64_t x0 = std::max<int64_t>(l, clip.Left), x1 = std::min<int64_t>(l + w, clip.Right);
  int64_t y0 = std::max<int64_t>(t, clip.Top), y1 = std::min<int64_t>(t + w, clip.Bottom);
  for (int64_t yy = y0; yy < y1; ++yy) {
    if (pen_.Mode() == pmCopy) {
      if (x0 < x1) FillDeviceSpan(static_cast<Integer>(yy), static_cast<Integer>(x0), static_cast<Integer>(x1), penColor);
      continue;
    }
    for (int64_t xx = x0; xx < x1; ++xx) ApplyPenPixel(static_cast<Integer>(xx), static_cast<Integer>(yy), penColor);
  }
}

void TCanvas::LineTo(Integer x, Integer y) {
  TPoint from = penPos_;
  penPos_ = {x, y};
  if (target_ == nullptr || pen_.Style() == psClear) return;
  TColor c = Resolve(pen_.Color());
  const std::vector<int>& pat = pen_.Width() <= 1 ? DashPattern(pen_.Style()) : DashPattern(psSolid);
  // Pixel n of the line (end point excluded) steps once along the major axis; the minor
  // coordinate is the exact position rounded half up: floor((2 n |minor| + |major|) / 2 |major|).
  const int64_t x0 = from.X, y0 = from.Y;
  const int64_t adx = std::llabs(int64_t{x} - x0), ady = std::llabs(int64_t{y} - y0);
  const int64_t sx = x >= x0 ? 1 : -1, sy = y >= y0 ? 1 : -1;
  const bool xMajor = adx >= ady;
  const int64_t steps = xMajor ? adx : ady;
  if (steps == 0) return;
  // Only the steps whose major coordinate can touch the clip (pen width included) are walked,
  // so a line of any length costs at most the clip's extent.
  TRect clip = DeviceClip();
  if (clip.IsEmpty()) return;
  const int64_t margin = pen_.Width();
  int64_t lo, hi;
  if (xMajor) {
    lo = int64_t{clip.Left} - origin_.X - margin;
    hi = int64_t{clip.Right} - origin_.X + margin;
  } else {
    lo = int64_t{clip.Top} - origin_.Y - margin;
    hi = int64_t{clip.Bottom} - origin_.Y + margin;
  }
  const int64_t m0 = xMajor ? x0 : y0, sm = xMajor ? sx : sy;
  int64_t nFirst = sm > 0 ? lo - m0 : m0 - hi;
  int64_t nLast = sm > 0 ? hi - m0 : m0 - lo;
  nFirst = std::max<int64_t>(nFirst, 0);
  nLast = std::min<int64_t>(nLast, steps - 1);
  const int64_t amaj = steps, amin = xMajor ? ady : adx;
  for (int64_t n = nFirst; n <= nLast; ++n) {
    if (!DashOn(pat, n)) continue;
    auto minor = static_cast<int64_t>((static_cast<__int128>(2) * n * amin + amaj) / (static_cast<__int128>(2) * amaj));
    int64_t px = xMajor ? x0 + sx * n : x0 + sx * minor;
    int64_t py = xMajor ? y0 + sy * minor : y0 + sy * n;
    if (px < INT32_MIN / 2 || px > INT32_MAX / 2 || py < INT32_MIN / 2 || py > INT32_MAX / 2) continue;
    PlotPen(static_cast<Integer>(px), static_cast<Integer>(py), c);
  }
}

void TCanvas::Polyline(const std::vector<TPoint>& points) {
  if (points.empty()) return;
  MoveTo(points[0].X, points[0].Y);
  for (size_t i = 1; i < points.size(); ++i) LineTo(points[i].X, points[i].Y);
}

void TCanvas::Rectangle(Integer left, Integer top, Integer right, Integer bottom) {
  if (target_ == nullptr) return;
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  if (pen_.Style() == psClear) {
    FillRect(Rect(left, top, right - 1, bottom - 1));
    return;
  }
  Integer w = std::min(pen_.Width(), std::max(1, std::min(right - left, bottom - top) / 2));
  FillRect(Rect(left + w, top + w, right - w, bottom - w));
  TColor c = Resolve(pen_.Color());
  if (w == 1 && pen_.Style() != psSolid && pen_.Style() != psInsideFrame) {
    TPoint saved = penPos_;
    MoveTo(left, top);
    LineTo(right - 1, top);
    LineTo(right - 1, bottom - 1);
    LineTo(left, bottom - 1);
    LineTo(left, top);
    penPos_ = saved;
    return;
  }
  // Bands of the pen width inside the rectangle.
  auto band = [&](Integer l, Integer t, Integer r, Integer b) {
    TRect d = IntersectRect(Rect(l + origin_.X, t + origin_.Y, r + origin_.X, b + origin_.Y), DeviceClip());
    for (Integer yy = d.Top; yy < d.Bottom; ++yy) {
      if (pen_.Mode() == pmCopy) {
        FillDeviceSpan(yy, d.Left, d.Right, c);
      } else {
        for (Integer xx = d.Left; xx < d.Right; ++xx) ApplyPenPixel(xx, yy, c);
      }
    }
  };
  band(left, top, right, std::min(bottom, top + w));
  band(left, std::max(top + w, bottom - w), right, bottom);
  band(left, top + w, std::min(right, left + w), bottom - w);
  band(std::max(left + w, right - w), top + w, right, bottom - w);
}

void TCanvas::Ellipse(Integer left, Integer top, Integer right, Integer bottom) {
  if (target_ == nullptr) return;
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  Integer w = right - left, h = bottom - top;
  if (w <= 0 || h <= 0) return;
  double cx = left + w / 2.0, cy = top + h / 2.0, rx = w / 2.0, ry = h / 2.0;
  auto inside = [&](Integer x, Integer y) {
    double u = (x + 0.5 - cx) / rx, v = (y + 0.5 - cy) / ry;
    return u * u + v * v <= 1.0;
  };
  TColor pc = Resolve(pen_.Color());
  bool pen = pen_.Style() != psClear;
  TRect clip = DeviceClip();
  Integer y0 = std::max(top, clip.Top - origin_.Y), y1 = std::min(bottom, clip.Bottom - origin_.Y);
  Integer x0 = std::max(left, clip.Left - origin_.X), x1 = std::min(right, clip.Right - origin_.X);
  for (Integer y = y0; y < y1; ++y) {
    for (Integer x = x0; x < x1; ++x) {
      if (!inside(x, y)) continue;
      bool edge = !inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) || !inside(x, y + 1);
      if (edge && pen) {
        ApplyPenPixel(x + origin_.X, y + origin_.Y, pc);
      } else if (brush_.Style() != bsClear) {
        TBrushStyle bs = brush_.Style();
        TColor bc = Resolve(brush_.Color());
        if (bs == bsSolid) {
          FillDeviceSpan(y + origin_.Y, x + origin_.X, x + origin_.X + 1, bc);
        } else {
          TRect one = Rect(x + origin_.X, y + origin_.Y, x + origin_.X + 1, y + origin_.Y + 1);
          HatchRect(one, bc, bs);
        }
      }
    }
  }
}

void TCanvas::GradientFill(const TRect& r, TColor startColor, TColor endColor, TGradientDirection dir) {
  if (target_ == nullptr || r.IsEmpty()) return;
  TRect d = IntersectRect(Rect(r.Left + origin_.X, r.Top + origin_.Y, r.Right + origin_.X, r.Bottom + origin_.Y),
                          DeviceClip());
  if (d.IsEmpty()) return;
  TColor s = Resolve(startColor), e = Resolve(endColor);
  Integer n = dir == gdHorizontal ? r.Width() : r.Height();
  auto colorAt = [&](Integer i) -> TColor {
    if (n <= 1) return s;
    double t = static_cast<double>(i) / static_cast<double>(n - 1);
    auto ch = [&](Byte a, Byte b) {
      return static_cast<Byte>(std::clamp<long>(std::lrint(a + (static_cast<double>(b) - a) * t), 0, 255));
    };
    return RGBColor(ch(GetRValue(s), GetRValue(e)), ch(GetGValue(s), GetGValue(e)), ch(GetBValue(s), GetBValue(e)));
  };
  if (dir == gdVertical) {
    for (Integer y = d.Top; y < d.Bottom; ++y) FillDeviceSpan(y, d.Left, d.Right, colorAt(y - origin_.Y - r.Top));
    return;
  }
  std::vector<TColor> cols(static_cast<size_t>(d.Width()));
  for (Integer x = d.Left; x < d.Right; ++x) cols[static_cast<size_t>(x - d.Left)] = colorAt(x - origin_.X - r.Left);
  for (Integer y = d.Top; y < d.Bottom; ++y) {
    if (FastFormat(*target_)) {
      uint8_t* row = target_->ScanLine(y);
      int bpp = target_->BitsPerPixel() / 8;
      uint8_t* p = row + static_cast<size_t>(d.Left) * static_cast<size_t>(bpp);
      for (Integer x = d.Left; x < d.Right; ++x, p += bpp) {
        TColor c = cols[static_cast<size_t>(x - d.Left)];
        p[0] = GetBValue(c);
        p[1] = GetGValue(c);
        p[2] = GetRValue(c);
        if (bpp == 4) p[3] = 0;
      }
    } else {
      for (Integer x = d.Left; x < d.Right; ++x) target_->SetPixel(x, y, cols[static_cast<size_t>(x - d.Left)]);
    }
  }
}

void TCanvas::AlphaFill(const TRect& r, TColor color, Byte alpha) {
  if (target_ == nullptr) return;
  TRect d = IntersectRect(Rect(r.Left + origin_.X, r.Top + origin_.Y, r.Right + origin_.X, r.Bottom + origin_.Y),
                          DeviceClip());
  if (d.IsEmpty()) return;
  TColor c = Resolve(color);
  Byte cr = GetRValue(c), cg = GetGValue(c), cb = GetBValue(c);
  if (FastFormat(*target_)) {
    int bpp = target_->BitsPerPixel() / 8;
    for (Integer y = d.Top; y < d.Bottom; ++y) {
      uint8_t* p = target_->ScanLine(y) + static_cast<size_t>(d.Left) * static_cast<size_t>(bpp);
      for (Integer x = d.Left; x < d.Right; ++x, p += bpp) {
        p[0] = Blend(cb, p[0], alpha);
        p[1] = Blend(cg, p[1], alpha);
        p[2] = Blend(cr, p[2], alpha);
      }
    }
    return;
  }
  for (Integer y = d.Top; y < d.Bottom; ++y)
    for (Integer x = d.Left; x < d.Right; ++x) {
      TColor o = target_->Pixel(x, y);
      target_->SetPixel(x, y, RGBColor(Blend(cr, GetRValue(o), alpha), Blend(cg, GetGValue(o), alpha),
                                       Blend(cb, GetBValue(o), alpha)));
    }
}

TColor TCanvas::Pixel(Integer x, Integer y) const {
  if (target_ == nullptr) return clNone;
  if (x < clip_.Left || x >= clip_.Right || y < clip_.Top || y >= clip_.Bottom) return clNone;
  return target_->Pixel(x + origin_.X, y + origin_.Y);
}

void TCanvas::SetPixel(Integer x, Integer y, TColor c) {
  if (target_ == nullptr) return;
  TRect clip = DeviceClip();
  Integer dx = x + origin_.X, dy = y + origin_.Y;
  if (dx < clip.Left || dx >= clip.Right || dy < clip.Top || dy >= clip.Bottom) return;
  FillDeviceSpan(dy, dx, dx + 1, Resolve(c));
}

void TCanvas::CopyRect(const TRect& destRect, const TCanvas& src, const TRect& srcRect) {
  if (src.target_ == nullptr) return;
  TRect s{srcRect.Left + src.origin_.X, srcRect.Top + src.origin_.Y, srcRect.Right + src.origin_.X,
          srcRect.Bottom + src.origin_.Y};
  CopyRect(destRect, *src.target_, s);
}

void TCanvas::CopyRect(const TRect& destRect, const TBitmap& src, const TRect& srcRect) {
  if (target_ == nullptr || destRect.IsEmpty() || srcRect.IsEmpty() || src.Empty()) return;
  TRect dr{destRect.Left + origin_.X, destRect.Top + origin_.Y, destRect.Right + origin_.X,
           destRect.Bottom + origin_.Y};
  TRect d = IntersectRect(dr, DeviceClip());
  if (d.IsEmpty()) return;
  const int64_t dw = dr.Width(), dh = dr.Height(), sw = srcRect.Width(), sh = srcRect.Height();
  const bool same = dw == sw && dh == sh;
  // Source column for each destination column of d (-1 = outside the source).
  std::vector<Integer> xmap(static_cast<size_t>(d.Width()));
  for (Integer x = d.Left; x < d.Right; ++x) {
    int64_t sx = srcRect.Left + (same ? (x - dr.Left) : static_cast<int64_t>(static_cast<__int128>(x - dr.Left) * sw / dw));
    xmap[static_cast<size_t>(x - d.Left)] = (sx >= 0 && sx < src.Width()) ? static_cast<Integer>(sx) : -1;
  }
  const int sb = src.BitsPerPixel(), db = target_->BitsPerPixel();
  const bool fast = (sb == 24 || sb == 32) && (db == 24 || db == 32);
  // When source and target are the same bitmap and overlap, go through a copy.
  const TBitmap* from = &src;
  TBitmap tmp;
  if (&src == target_) {
    tmp = src;
    from = &tmp;
  }
  for (Integer y = d.Top; y < d.Bottom; ++y) {
    int64_t sy = srcRect.Top + (same ? (y - dr.Top) : static_cast<int64_t>(static_cast<__int128>(y - dr.Top) * sh / dh));
    if (sy < 0 || sy >= from->Height()) continue;
    if (!fast) {
      for (Integer x = d.Left; x < d.Right; ++x) {
        Integer sx = xmap[static_cast<size_t>(x - d.Left)];
        if (sx >= 0) target_->SetPixel(x, y, from->Pixel(sx, static_cast<int32_t>(sy)));
      }
      continue;
    }
    const uint8_t* srow = from->ScanLine(static_cast<int32_t>(sy));
    uint8_t* drow = target_->ScanLine(y);
    const int sbp = sb / 8, dbp = db / 8;
    Integer firstSx = xmap.empty() ? -1 : xmap[0];
    bool contiguous = same && sb == db && firstSx >= 0 && xmap.back() >= 0;
    if (contiguous) {
      std::memcpy(drow + static_cast<size_t>(d.Left) * static_cast<size_t>(dbp),
                  srow + static_cast<size_t>(firstSx) * static_cast<size_t>(sbp),
                  static_cast<size_t>(d.Width()) * static_cast<size_t>(dbp));
      continue;
    }
    uint8_t* p = drow + static_cast<size_t>(d.Left) * static_cast<size_t>(dbp);
    for (Integer x = d.Left; x < d.Right; ++x, p += dbp) {
      Integer sx = xmap[static_cast<size_t>(x - d.Left)];
      if (sx < 0) continue;
      const uint8_t* q = srow + static_cast<size_t>(sx) * static_cast<size_t>(sbp);
      p[0] = q[0];
      p[1] = q[1];
      p[2] = q[2];
      if (dbp == 4) p[3] = sbp == 4 ? q[3] : 0;
    }
  }
}

void TCanvas::Draw(Integer x, Integer y, const TBitmap& bitmap) {
  CopyRect(Rect(x, y, x + bitmap.Width(), y + bitmap.Height()), bitmap, Rect(0, 0, bitmap.Width(), bitmap.Height()));
}

void TCanvas::StretchDraw(const TRect& destRect, const TBitmap& bitmap) {
  CopyRect(destRect, bitmap, Rect(0, 0, bitmap.Width(), bitmap.Height()));
}

void TCanvas::BlendMask(Integer x, Integer y, const TZVTextMask& mask, TColor c, const TRect& limit) {
  TRect d = IntersectRect(Rect(x + origin_.X, y + origin_.Y, x + origin_.X + mask.Width, y + origin_.Y + mask.Height),
                          limit);
  if (d.IsEmpty()) return;
  Byte cr = GetRValue(c), cg = GetGValue(c), cb = GetBValue(c);
  for (Integer yy = d.Top; yy < d.Bottom; ++yy) {
    const uint8_t* a = mask.Alpha.data() + static_cast<size_t>(yy - y - origin_.Y) * static_cast<size_t>(mask.Width);
    for (Integer xx = d.Left; xx < d.Right; ++xx) {
      Byte al = a[xx - x - origin_.X];
      if (al == 0) continue;
      if (al == 255) {
        FillDeviceSpan(yy, xx, xx + 1, c);
        continue;
      }
      TColor o = target_->Pixel(xx, yy);
      FillDeviceSpan(yy, xx, xx + 1,
                     RGBColor(Blend(cr, GetRValue(o), al), Blend(cg, GetGValue(o), al), Blend(cb, GetBValue(o), al)));
    }
  }
}

TPoint TCanvas::TextExtent(std::string_view text) { return TextRenderer().Extent(font_, text); }

void TCanvas::TextRect(const TRect& r, Integer x, Integer y, std::string_view text) {
  if (target_ == nullptr) return;
  TZVTextRenderer& tr = TextRenderer();
  TPoint ext = tr.Extent(font_, text);
  TRect limit = IntersectRect(Rect(r.Left + origin_.X, r.Top + origin_.Y, r.Right + origin_.X, r.Bottom + origin_.Y),
                              DeviceClip());
  if (limit.IsEmpty()) return;
  if (brush_.Style() == bsSolid) {
    TRect box = IntersectRect(Rect(x + origin_.X, y + origin_.Y, x + origin_.X + ext.X, y + origin_.Y + ext.Y), limit);
    TColor bc = Resolve(brush_.Color());
    for (Integer yy = box.Top; yy < box.Bottom; ++yy) FillDeviceSpan(yy, box.Left, box.Right, bc);
  }
  // Only the visible part of the text is rasterised.
  TRect window = IntersectRect(Rect(x + origin_.X, y + origin_.Y, x + origin_.X + ext.X, y + origin_.Y + ext.Y), limit);
  if (window.IsEmpty()) return;
  TRect local = Rect(window.Left - x - origin_.X, window.Top - y - origin_.Y, window.Right - x - origin_.X,
                     window.Bottom - y - origin_.Y);
  TZVTextMask mask;
  tr.Render(font_, text, local, mask);
  if (mask.Width <= 0 || mask.Height <= 0 ||
      mask.Alpha.size() < static_cast<size_t>(mask.Width) * static_cast<size_t>(mask.Height))
    return;
  BlendMask(window.Left - origin_.X, window.Top - origin_.Y, mask, Resolve(font_.Color()), limit);
}

void TCanvas::TextOut(Integer x, Integer y, std::string_view text) {
  TextRect(ClipRect(), x, y, text);
  penPos_ = {x + TextExtent(text).X, y};
}

}  // namespace zelvaro

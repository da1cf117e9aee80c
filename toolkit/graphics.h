// Fonts, pens, brushes and the canvas that draws into a toolkit bitmap (core/tbitmap.h).
//
// A canvas draws in its own coordinates; it is bound to a target bitmap with an origin (where
// canvas point (0,0) lands in the bitmap) and a clip rectangle in canvas coordinates. Every
// primitive is clipped to the clip rectangle and to the bitmap. 24- and 32-bit targets take the
// row-wise fast paths; other formats go through the bitmap's pixel writer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/tbitmap.h"
#include "core/types.h"
#include "toolkit/types.h"

namespace zelvaro {

// Colour names beyond those of core/types.h. System colours (top byte 0xFF) are resolved through
// SystemInfo() when drawn.
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clOlive = 0x008080;
constexpr TColor clNavy = 0x800000;
constexpr TColor clPurple = 0x800080;
constexpr TColor clTeal = 0x808000;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clLtGray = 0xC0C0C0;
constexpr TColor clDkGray = 0x808080;
constexpr TColor clMoneyGreen = 0xC0DCC0;
constexpr TColor clSkyBlue = 0xF0CAA6;
constexpr TColor clCream = 0xF0FBFF;
constexpr TColor clMedGray = 0xA4A0A0;
constexpr TColor SysColor(int32_t index) { return static_cast<TColor>(0xFF000000u | static_cast<uint32_t>(index)); }
constexpr TColor clScrollBar = SysColor(0);
constexpr TColor clBackground = SysColor(1);
constexpr TColor clActiveCaption = SysColor(2);
constexpr TColor clInactiveCaption = SysColor(3);
constexpr TColor clMenu = SysColor(4);
constexpr TColor clWindowFrame = SysColor(6);
constexpr TColor clMenuText = SysColor(7);
constexpr TColor clCaptionText = SysColor(9);
constexpr TColor clActiveBorder = SysColor(10);
constexpr TColor clInactiveBorder = SysColor(11);
constexpr TColor clAppWorkSpace = SysColor(12);
constexpr TColor clHighlight = SysColor(13);
constexpr TColor clHighlightText = SysColor(14);
constexpr TColor clBtnShadow = SysColor(16);
constexpr TColor clGrayText = SysColor(17);
constexpr TColor clBtnText = SysColor(18);
constexpr TColor clInactiveCaptionText = SysColor(19);
constexpr TColor clBtnHighlight = SysColor(20);
// cl3DDkShadow (index 21): core/types.h
constexpr TColor cl3DLight = SysColor(22);
constexpr TColor clInfoText = SysColor(23);
constexpr TColor clInfoBk = SysColor(24);
constexpr TColor clHotLight = SysColor(26);
constexpr TColor clGradientActiveCaption = SysColor(27);
constexpr TColor clGradientInactiveCaption = SysColor(28);
constexpr TColor clMenuHighlight = SysColor(29);
constexpr TColor clMenuBar = SysColor(30);

enum TFontStyle : int32_t { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = TZVSet<TFontStyle>;

enum TBrushStyle : int32_t {
  bsSolid, bsClear, bsHorizontal, bsVertical, bsFDiagonal, bsBDiagonal, bsCross, bsDiagCross
};
enum TPenStyle : int32_t {
  psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame, psUserStyle, psAlternate
};
enum TPenMode : int32_t {
  pmBlack, pmWhite, pmNop, pmNot, pmCopy, pmNotCopy, pmMergePenNot, pmMaskPenNot, pmMergeNotPen,
  pmMaskNotPen, pmMerge, pmNotMerge, pmMask, pmNotMask, pmXor, pmNotXor
};
enum TGradientDirection : int32_t { gdHorizontal, gdVertical };

class TFont {
 public:
  // Name "Tahoma", Height -11 (11-pixel characters), black.
  TFont() = default;
  const std::string& Name() const { return name_; }
  void SetName(const std::string& v);
  // Negative: character height in pixels; positive: cell height in pixels.
  Integer Height() const { return height_; }
  void SetHeight(Integer v);
  // Size in points at 96 dpi (Height = -Size * 96 / 72).
  Integer Size() const;
  void SetSize(Integer points);
  TColor Color() const { return color_; }
  void SetColor(TColor v);
  TFontStyles Style() const { return style_; }
  void SetStyle(TFontStyles v);
  // Character height in pixels (always positive, at least 1).
  Integer PixelHeight() const;
  void Assign(const TFont& other);
  bool SameAs(const TFont& o) const {
    return name_ == o.name_ && height_ == o.height_ && color_ == o.color_ && style_ == o.style_;
  }
  TNotifyEvent OnChange;

 private:
  void Changed();
  std::string name_ = "Tahoma";
  Integer height_ = -11;
  TColor color_ = clWindowText;
  TFontStyles style_;
};

class TPen {
 public:
  TColor Color() const { return color_; }
  void SetColor(TColor v) { color_ = v; }
  Integer Width() const { return width_; }
  void SetWidth(Integer v) { width_ = v < 1 ? 1 : v; }
  TPenStyle Style() const { return style_; }
  void SetStyle(TPenStyle v) { style_ = v; }
  TPenMode Mode() const { return mode_; }
  void SetMode(TPenMode v) { mode_ = v; }

 private:
  TColor color_ = clBlack;
  Integer width_ = 1;
  TPenStyle style_ = psSolid;
  TPenMode mode_ = pmCopy;
};

class TBrush {
 public:
  TColor Color() const { return color_; }
  void SetColor(TColor v);
  TBrushStyle Style() const { return style_; }
  void SetStyle(TBrushStyle v) { style_ = v; }

 private:
  TColor color_ = clWhite;
  TBrushStyle style_ = bsSolid;
};

// An 8-bit coverage mask of a run of text, as a text renderer produces it.
struct TZVTextMask {
  Integer Width = 0, Height = 0;
  std::vector<uint8_t> Alpha;  // Width * Height values, row 0 at the top
};

// Measures and rasterises text. The layer has a built-in 5x7 fallback; a GUI backend may
// install a better one (SetTextRenderer).
class TZVTextRenderer {
 public:
  virtual ~TZVTextRenderer() = default;
  virtual TPoint Extent(const TFont& font, std::string_view text) = 0;
  // Rasterises the part `window` of the text's box (box coordinates: (0,0) is the top-left of
  // the text, the box is Extent() large); the mask gets the size of window ∩ box.
  virtual void Render(const TFont& font, std::string_view text, const TRect& window, TZVTextMask& out) = 0;
};
// The renderer in use (never null); passing nullptr restores the built-in one.
TZVTextRenderer& TextRenderer();
void SetTextRenderer(std::shared_ptr<TZVTextRenderer> renderer);
// The built-in fallback (always available).
TZVTextRenderer& BuiltinTextRenderer();

class TCanvas {
 public:
  TCanvas() = default;
  // A canvas over a whole bitmap (origin 0,0; clip = the bitmap).
  explicit TCanvas(TBitmap& target) { Bind(&target, {0, 0}, Rect(0, 0, target.Width(), target.Height())); }
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  // Binds the canvas to a target: canvas point (0,0) is bitmap pixel `origin`; drawing is
  // limited to `clip` (canvas coordinates). Unbound canvases draw nothing.
  void Bind(TBitmap* target, TPoint origin, TRect clip);
  void Unbind() { target_ = nullptr; }
  bool Bound() const { return target_ != nullptr; }
  TBitmap* Target() const { return target_; }
  TPoint Origin() const { return origin_; }

  TFont& Font() { return font_; }
  TPen& Pen() { return pen_; }
  TBrush& Brush() { return brush_; }

  // The clip rectangle in canvas coordinates.
  TRect ClipRect() const { return clip_; }
  // Replaces the clip (it is still limited to the target).
  void SetClipRect(const TRect& r);
  void IntersectClipRect(const TRect& r);
  // Where hatch patterns start, in canvas coordinates (default 0,0).
  TPoint BrushOrigin() const { return brushOrigin_; }
  void SetBrushOrigin(TPoint p) { brushOrigin_ = p; }

  // Fills with the brush (solid colour or hatch lines; bsClear draws nothing). Right and
  // bottom edges are exclusive.
  void FillRect(const TRect& r);
  // A one-pixel frame in the brush colour.
  void FrameRect(const TRect& r);
  // Outline with the pen inside (l,t)-(r-1,b-1), interior with the brush.
  void Rectangle(Integer left, Integer top, Integer right, Integer bottom);
  void Rectangle(const TRect& r) { Rectangle(r.Left, r.Top, r.Right, r.Bottom); }
  // Filled ellipse inside the rectangle, outlined with the pen.
  void Ellipse(Integer left, Integer top, Integer right, Integer bottom);
  // Linear gradient: gdHorizontal runs from `startColor` at the left column to `endColor` at
  // the right column; gdVertical from top to bottom. Channel i of n = round(s + (e-s)*i/(n-1)).
  void GradientFill(const TRect& r, TColor startColor, TColor endColor, TGradientDirection dir);
  // Blends `color` over the rectangle: dst = round((color*alpha + dst*(255-alpha)) / 255).
  void AlphaFill(const TRect& r, TColor color, Byte alpha);

  TPoint PenPos() const { return penPos_; }
  void MoveTo(Integer x, Integer y) { penPos_ = {x, y}; }
  // A line from the pen position to (x, y), the end point excluded; the pen moves there.
  void LineTo(Integer x, Integer y);
  void Polyline(const std::vector<TPoint>& points);

  TColor Pixel(Integer x, Integer y) const;
  void SetPixel(Integer x, Integer y, TColor c);

  // Copies `srcRect` of another canvas's target (or a bitmap) to `destRect`, stretching with
  // nearest-neighbour sampling when the sizes differ.
  void CopyRect(const TRect& destRect, const TCanvas& src, const TRect& srcRect);
  void CopyRect(const TRect& destRect, const TBitmap& src, const TRect& srcRect);
  void Draw(Integer x, Integer y, const TBitmap& bitmap);
  void StretchDraw(const TRect& destRect, const TBitmap& bitmap);

  // Text in the font colour; with a brush other than bsClear the text box is filled first.
  void TextOut(Integer x, Integer y, std::string_view text);
  // As TextOut, limited to `r` as well.
  void TextRect(const TRect& r, Integer x, Integer y, std::string_view text);
  TPoint TextExtent(std::string_view text);
  Integer TextWidth(std::string_view text) { return TextExtent(text).X; }
  Integer TextHeight(std::string_view text) { return TextExtent(text).Y; }

 private:
  // The drawable area in bitmap coordinates: clip shifted by the origin, within the bitmap.
  TRect DeviceClip() const;
  void FillDeviceSpan(Integer y, Integer x0, Integer x1, TColor c);
  void PlotPen(Integer x, Integer y, TColor penColor);
  void ApplyPenPixel(Integer dx, Integer dy, TColor penColor);
  void HatchRect(const TRect& deviceRect, TColor c, TBrushStyle style);
  void BlendMask(Integer x, Integer y, const TZVTextMask& mask, TColor c, const TRect& limit);

  TBitmap* target_ = nullptr;
  TPoint origin_;
  TRect clip_;
  TPoint brushOrigin_;
  TPoint penPos_;
  TFont font_;
  TPen pen_;
  TBrush brush_;
  int32_t dashPhase_ = 0;
};

}  // namespace zelvaro

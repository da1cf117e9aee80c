// The view's backgrounds: every TZVBackgroundStyle painted into a rectangle of a canvas (normally
// the canvas over the back buffer), the colours they derive, soft crop of the area outside the
// image, and the blurred live background.
//
// All painting respects the canvas's clip rectangle; solid areas, chessboards and gradients are
// written row by row straight into 24- and 32-bit targets.
#pragma once

#include "core/settings_types.h"
#include "core/types.h"
#include "toolkit/graphics.h"
#include "view/paint_types.h"

namespace zelvaro {

class TZVBitmap;

// What PaintBackgroundStyle needs besides the rectangles.
struct TZVBackgroundStyleParams {
  TZVBackgroundStyle Style = zvbsSolid;
  TColor Color = clBtnFace;      // colour A (already themed)
  TColor Color2 = clNone;        // BackgroundColor2; clNone = derived from A
  TColor GradientEndColor = clBtnShadow;
  TZVGDIPlusGradient GradientDir = gpgVertical;
  Integer ChessboardSize = 16;
  TBrushStyle ChessboardBrushStyle = bsSolid;
  // A custom visual style is active for the control (zvbsCropped draws a flat frame then).
  bool CustomStyleActive = false;
  // A blank design-time view: the styles that frame the image paint solid.
  bool BlankDesignView = false;
  // The blurred copy of the image for zvbsBlurredImage (null or empty: none yet).
  TZVBitmap* LiveBackground = nullptr;
  // Optional picture drawn over the style.
  const TBitmap* Wallpaper = nullptr;
  TZVWallpaperStyle WallpaperStyle = zvwoNormal;
  // Size of a 3-D window edge (the settings' EdgeX, EdgeY).
  Integer EdgeX = 2, EdgeY = 2;
};

// The second colour of the hatch, diagonal and chessboard styles: `color2` when set; otherwise
// white for clBtnFace, RGB(238, 238, 238) for any other system colour and the complementary RGB
// colour of an explicit colour.
TColor ZVSecondBackgroundColor(TColor a, TColor color2);

// The themed form of a background colour: while a custom visual style is active and theming is
// enabled, standard system colours and clNone become the style's colour; others stay.
TColor ZVThemedColor(TColor c, bool customStyleActive, TColor styleColor);

// Fills `r` (canvas coordinates, exclusive right/bottom) with one colour, within the clip.
void ZVFillSolid(TCanvas& canvas, const TRect& r, TColor color);

// Squares of `size` pixels from the top-left corner of `area`: the first in `b`, alternating
// with `a` along a row, each row starting with the other colour; cut at the right and bottom.
// A brush style other than bsSolid draws each square with that brush over a base of `a`.
void ZVPaintChessboard(TCanvas& canvas, const TRect& area, Integer size, TColor a, TColor b,
                       TBrushStyle brushStyle = bsSolid);

// Paints `p.Style` into `area` of the canvas; `imageRect` (exclusive right/bottom) is where the
// image is drawn (the styles that frame or shadow the image use it). Then the wallpaper.
void PaintBackgroundStyle(TCanvas& canvas, const TZVBackgroundStyleParams& p, const TRect& area,
                          const TRect& imageRect);

// Soft crop of the pixels of `dest` outside `imageRect`, limited to `limit` (both exclusive
// right/bottom): zvsfGrid makes those with x + y even grey (128, 128, 128); zvsfAdd adds `value`
// to each channel, clamped to 0..255. Other modes change nothing here. `dest` is zv24RGB.
void ZVApplySoftCrop(TZVBitmap& dest, TZVSoftCropMode mode, Integer value, const TRect& imageRect,
                     const TRect& limit);

// The live background: `out` becomes width x height, zv24RGB, filled with `background`; `image`
// scaled to cover it (aspect ratio kept, centred, the excess cut) is drawn with opacity 0.75
// and no filter, and the result is blurred with a separable Gaussian of radius 8. On any failure
// `out` is left empty and false is returned.
bool ZVBuildLiveBackground(TZVBitmap& out, TZVBitmap& image, Integer width, Integer height,
                           TColor background) noexcept;

// Separable Gaussian blur of a zv24RGB bitmap in place (radius in pixels; 0 does nothing).
void ZVGaussianBlur24(TZVBitmap& bitmap, Integer radius);

}  // namespace zelvaro

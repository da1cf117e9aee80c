/*
 * Composes one frame of the view into the back buffer. ZVComposeImageView decides whether layer 0
 * can be drawn, paints the background, raises the layer events around the renderer call and
 * applies the soft crop last. The background goes through the canvas and the layer through the
 * bitmap, yet both reach the same pixels, so the order of steps decides what ends up on top. No
 * state is kept between calls: everything comes in through TZVComposeInput.
 */
#include "view/paint_compose.h"

#include <algorithm>

#include "image/bitmap.h"
#include "image/render.h"

namespace zelvaro {

void ZVDrawImageLayer0(TZVBitmap& bitmap, TZVBitmap& dest, const TZVRenderGeometry& g, const TRect* updRect,
                       const TZVImageLayerDraw& d) {
  if (g.RW <= 0 || g.RH <= 0 || g.ScW <= 0 || g.ScH <= 0) return;
  TZVCoordTable xt, yt;
  // The windows are borrowed only when they cover the drawn size; otherwise the renderer builds
  // its own tables.
  if (g.XScr2Bmp != nullptr && g.XScr2BmpSize > 0) xt.Borrow(g.XScr2Bmp, std::min(g.XScr2BmpSize, g.RW), g.OffX);
  if (g.YScr2Bmp != nullptr && g.YScr2BmpSize > 0) yt.Borrow(g.YScr2Bmp, std::min(g.YScr2BmpSize, g.RH), g.OffY);
  RenderToTZVBitmap(bitmap, dest, &xt, &yt, updRect, g.OffX, g.OffY, g.RW, g.RH, g.ScX, g.ScY, g.ScW, g.ScH,
                    d.EnableAlpha, d.SolidBackground, d.Transparency, d.Filter, true, d.Operation, d.Opacity);
}

TResampleFilter ZVLayerFilter(TResampleFilter activeFilter, bool layerEditing, Integer viewStable, bool originalSize,
                              double zoomX, double zoomY, bool ownFilterOn, TResampleFilter ownFilter,
                              TResampleFilter movingFilter) {
  // The order of these tests sets the priority: a layer's own filter wins even at 100 % or while
  // the countdown runs.
  if (ownFilterOn) return ownFilter;
  if (layerEditing) return activeFilter;
  if (originalSize && zoomX == 100 && zoomY == 100) return rfNone;
  // An unfiltered view stays unfiltered during the countdown, whatever `movingFilter` is.
  if (viewStable >= 1) return activeFilter == rfNone ? rfNone : movingFilter;
  return activeFilter;
}

bool ZVImageLayerTransparent(TZVBitmap& bitmap) {
  if (bitmap.PixelFormat() == zv32RGB && bitmap.AlphaLocation() == iaRGBA) return true;
  const TZVBitmap* a = bitmap.AlphaChannelOpt();
  return a != nullptr && !a->Full();
}

bool ZVAlphaSizeMismatch(TZVBitmap& bitmap) {
  const TZVBitmap* a = bitmap.AlphaChannelOpt();
  return a != nullptr && (a->Width() != bitmap.Width() || a->Height() != bitmap.Height());
}

namespace {

// Layer 0 covers the whole buffer with opaque pixels drawn 1:1 in its own size.
bool CoversBuffer(const TZVComposeInput& in, bool transparent) {
  const TZVRenderGeometry& g = in.Geometry;
  const TZVImageLayerDraw& d = in.Draw;
  if (in.Layer0 == nullptr || !in.Layer0Plain || in.Dest == nullptr) return false;
  if (g.OffX >= 1 || g.OffY >= 1) return false;
  if (g.RW < in.Dest->Width() || g.RH < in.Dest->Height()) return false;
  // Alpha matters only if it is blended; with EnableAlpha off a transparent bitmap still counts as
  // covering.
  if (transparent && d.EnableAlpha) return false;
  // Any other operation combines with what lies beneath, alpha or not.
  if (d.Operation != zvlNormal) return false;
  if (d.Transparency != 255 || d.Opacity != 1.0) return false;
  return true;
}

bool LayerDrawable(const TZVComposeInput& in) {
  if (in.Layer0 == nullptr || in.BlankDesignView || !in.Layer0Visible) return false;
  TZVBitmap& b = *in.Layer0;
  // Both sides must be too small: with a minimum of 2, a 1 x 50 bitmap is drawn and a 1 x 1 one is
  // not.
  if (b.Width() < in.MinBitmapSize && b.Height() < in.MinBitmapSize) return false;
  if (ZVAlphaSizeMismatch(b)) return false;
  return true;
}

}  // namespace

void ZVPaintViewBackground(const TZVComposeInput& in, bool imageAreaOnly, TColor color, bool transparent, bool first) {
  if (in.Dest == nullptr || in.Canvas == nullptr) return;
  TCanvas& canvas = *in.Canvas;
  // This return also skips OnDrawBackground, so its handler is not called for a covered buffer.
  if (!imageAreaOnly && first && CoversBuffer(in, transparent)) return;
  const Integer bw = in.Dest->Width(), bh = in.Dest->Height();
  const TRect savedClip = canvas.ClipRect();
  TRect clip = Rect(0, 0, bw, bh);
  if (in.UpdRect != nullptr) {
    const TRect& u = *in.UpdRect;
    // A Right of 9 gives an exclusive edge of 10, so column 9 is painted here too, matching the
    // renderer's inclusive reading.
    clip = IntersectRect(clip, Rect(u.Left, u.Top, u.Right + 1, u.Bottom + 1));
  }
  canvas.SetClipRect(clip);
  // Puts the caller's clip back on every exit, including the early return after a handled event.
  struct TRestore {
    TCanvas& c;
    TRect r;
    ~TRestore() { c.SetClipRect(r); }
  } restore{canvas, savedClip};

  if (in.OnDrawBackground) {
    bool handled = false;
    in.OnDrawBackground(in.Sender, canvas, handled, Rect(0, 0, bw, bh));
    if (handled) return;
  }
  // Works on a copy, so the overrides below never reach the caller's settings.
  TZVBackgroundStyleParams p = in.Background;
  // clNone selects the configured style; any other colour replaces style and wallpaper with a
  // plain fill. The live background is requested only for the blurred style.
  if (color == clNone) {
    if (p.Style == zvbsBlurredImage && in.LiveBackground) p.LiveBackground = in.LiveBackground();
  } else {
    p.Color = color;
    p.Style = zvbsSolid;
    p.Wallpaper = nullptr;
  }
  p.BlankDesignView = in.BlankDesignView;
  const TRect imageRect = in.Geometry.ImageRect();
  const TRect area = imageAreaOnly ? imageRect : Rect(0, 0, bw, bh);
  PaintBackgroundStyle(canvas, p, area, imageRect);
}

bool ZVComposeImageView(const TZVComposeInput& in) {
  if (in.Dest == nullptr || in.Canvas == nullptr) return false;
  bool drawn = false;
  if (LayerDrawable(in)) {
    TZVBitmap& bmp = *in.Layer0;
    const bool transparent = ZVImageLayerTransparent(bmp);
    if (in.DrawBackground) ZVPaintViewBackground(in, false, in.BackgroundOuter, transparent, true);
    // The first pass filled the whole buffer with the outer colour, so the configured style is
    // painted again under a transparent image.
    if (in.BackgroundOuter != clNone && transparent) ZVPaintViewBackground(in, true, clNone, transparent, false);
    bool handled = false;
    if (in.OnBeforeDrawLayer) in.OnBeforeDrawLayer(in.Sender, *in.Dest, 0, handled);
    // A handled event replaces only the renderer call: OnDrawLayer and the soft crop still follow,
    // and the result is still true.
    if (!handled) {
      TZVImageLayerDraw d = in.Draw;
      d.SolidBackground = in.Background.Style == zvbsSolid && in.Background.Wallpaper == nullptr;
      ZVDrawImageLayer0(bmp, *in.Dest, in.Geometry, in.UpdRect, d);
    }
    if (in.OnDrawLayer) in.OnDrawLayer(in.Sender, *in.Dest, 0);
    drawn = true;
    if (in.SoftCrop == zvsfGrid || in.SoftCrop == zvsfAdd) {
      TRect limit = Rect(0, 0, in.Dest->Width(), in.Dest->Height());
      if (in.UpdRect != nullptr)
        limit = IntersectRect(limit, Rect(in.UpdRect->Left, in.UpdRect->Top, in.UpdRect->Right + 1, in.UpdRect->Bottom + 1));
      ZVApplySoftCrop(*in.Dest, in.SoftCrop, in.SoftCropValue, in.Geometry.ImageRect(), limit);
    }
  }
  // Passing `first` as false keeps the cover test out: it doesn't look at Layer0Visible, so a
  // hidden layer could otherwise suppress the background.
  if (!drawn && in.DrawBackground) ZVPaintViewBackground(in, false, in.BackgroundOuter, false, false);
  return drawn;
}

}  // namespace zelvaro

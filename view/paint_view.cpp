// The painting pipeline of the views: Paint, PaintRect, PaintToEx, the back buffer, the delayed
// full-quality repaint and the painting properties of TZVView and TZelvaroView.
#include <algorithm>
#include <cstdio>
#include <string>

#include "core/settings.h"
#include "toolkit/application.h"
#include "view/paint_overlay.h"
#include "view/zelvaroview.h"

namespace zelvaro {

// ---- TZVView --------------------------------------------------------------------------------

void TZVView::SetBackgroundColor2(TColor value) {
  if (value == fBackgroundColor2) return;
  fBackgroundColor2 = value;
  Invalidate();
  UpdateWithReason(zvurComponentStuffChanged);
}

void TZVView::SetGradientDir(TZVGDIPlusGradient value) {
  if (value == fGradientDir) return;
  fGradientDir = value;
  UpdateWithReason(zvurComponentStuffChanged);
}

void TZVView::SetGradientEndColor(TColor value) {
  if (value == fGradientEndColor) return;
  fGradientEndColor = value;
  UpdateWithReason(zvurComponentStuffChanged);
}

void TZVView::SetWallpaper(const TBitmap* picture) {
  // The view holds its own TBitmap built from the picture; null or an empty picture removes the
  // wallpaper.
  if (picture != nullptr && !picture->Empty()) {
    fWallpaper = std::make_unique<TBitmap>(*picture);
  } else {
    fWallpaper.reset();
  }
  UpdateWithReason(zvurComponentStuffChanged);
}

void TZVView::SetWallpaperStyle(TZVWallpaperStyle value) {
  if (value == fWallpaperStyle) return;
  fWallpaperStyle = value;
  UpdateWithReason(zvurComponentStuffChanged);
}

void TZVView::SetDrawVersion(bool value) {
  if (value == fDrawVersion) return;
  fDrawVersion = value;
  Invalidate();
}

void TZVView::SetDrawDebugInfo(TZVDrawDebugInfo value) {
  if (value == fDrawDebugInfo) return;
  fDrawDebugInfo = value;
  Invalidate();
}

void TZVView::SetChessboardStyle(Integer size, TBrushStyle brushStyle, TColor color1, TColor color2) {
  // The square size is held at 1 or more, so a zero or negative size cannot reach the background
  // painter. clNone for either colour leaves that colour unchanged.
  fChessboardSize = std::max(1, size);
  fChessboardBrushStyle = brushStyle;
  if (color1 != clNone) SetBackground(color1);
  if (color2 != clNone) SetBackgroundColor2(color2);
  UpdateWithReason(zvurComponentStuffChanged);
}

void TZVView::SetDrawTextProperties(Integer fontSize, TColor fontColor, double fontOpacity) {
  fDrawFontSize = fontSize;
  fDrawFontColor = fontColor;
  fDrawFontOpacity = fontOpacity;
  Invalidate();
}

void TZVView::UpdateRect(const TRect& rect, bool updateNow) {
  // The flag has to be set as well as the area invalidated: PaintRect composes only when it is set
  // and otherwise copies the old back buffer again.
  fUpdateBackBuffer = true;
  InvalidateRect(rect);
  if (updateNow) TControl::Update();  // the toolkit's paint-now, not the view's Update
}

void TZVView::DrawBackgroundToCanvas(TCanvas& canvas, Integer width, Integer height) {
  // Only -1 for both sizes stands for the control's own size; a single -1 is passed on as given.
  if (width == -1 && height == -1) {
    width = Width();
    height = Height();
  }
  TZVBackgroundStyleParams p;
  p.Style = fBackgroundStyle;
  p.Color = fBackground;
  p.Color2 = fBackgroundColor2;
  p.GradientEndColor = fGradientEndColor;
  p.GradientDir = fGradientDir;
  p.ChessboardSize = fChessboardSize;
  p.ChessboardBrushStyle = fChessboardBrushStyle;
  p.Wallpaper = fWallpaper.get();
  p.WallpaperStyle = fWallpaperStyle;
  p.EdgeX = ProcessSettings().EdgeX();
  p.EdgeY = ProcessSettings().EdgeY();
  // The last argument is the rectangle the image covers. It is empty here, while TZelvaroView
  // passes its real image rectangle.
  PaintBackgroundStyle(canvas, p, Rect(0, 0, width, height), TRect{});
}

// ---- TZelvaroView: properties ---------------------------------------------------------------

void TZelvaroView::InitPainting() {
  // Without an owner the timer is not created yet; MarkViewUnstable creates it later, once the
  // view has an owner or a parent window.
  if (Owner() != nullptr) fPaintDelay.CreateTimer();
  // When the countdown ends, a full Update recomposes the back buffer, now with a stable view and
  // so with the full-quality filter.
  fPaintDelay.OnViewStable = [this] { Update(); };
  // The selection outline (marching ants) is redrawn by the selection subsystem.
  fPaintDelay.OnSelectionTick = [] {};
}

void TZelvaroView::SetBackground(TColor value) {
  if (value == fBackground) return;
  // The blurred background is built with this colour, so it is marked stale before the base class
  // takes the new value.
  fNeedUpdateLiveBackground = true;
  TZVView::SetBackground(value);
}

void TZelvaroView::SetZoomFilter(TResampleFilter value) {
  if (value == fZoomFilter) return;
  fZoomFilter = value;
  // Composition reads the active filter rather than the property, so both change together before
  // the repaint.
  fActiveZoomFilter = value;
  Update();
}

void TZelvaroView::SetBackgroundOuter(TColor value) {
  if (value == fBackgroundOuter) return;
  fBackgroundOuter = value;
  Invalidate();
  UpdateWithReason(zvurComponentStuffChanged);
}

void TZelvaroView::SetMinBitmapSize(Integer value) {
  if (value == fMinBitmapSize) return;
  fMinBitmapSize = value;
  Update();
}

void TZelvaroView::SetSoftCrop(TZVSoftCropMode value) {
  if (value == fSoftCrop) return;
  fSoftCrop = value;
  Update();
}

void TZelvaroView::SetSoftCropValue(Integer value) {
  if (value == fSoftCropValue) return;
  fSoftCropValue = value;
  Update();
}

// ---- Delayed full-quality repaint -----------------------------------------------------------

void TZelvaroView::MarkViewUnstable(bool endNow, bool fromZoom) {
  if (endNow) {
    // EndNow reports true only if the view countdown was running, so a view that was already
    // stable is not updated again.
    if (fPaintDelay.EndNow()) Update();  // the filtered repaint happens now
    return;
  }
  if (fPaintDelay.Timer() == nullptr && (Owner() != nullptr || HasParentWindow())) fPaintDelay.CreateTimer();
  // Layer caching belongs to the layers subsystem; this view keeps no cache.
  const bool start = ZVMovementStartsCountdown(fDelayZoomFilter, fZoomFilter, fZoomX, fZoomY, fLayersFastDrawing,
                                               LayersCount() > 1, fromZoom, false);
  fPaintDelay.MarkUnstable(start);
}

void TZelvaroView::SelectionTimerTick() { fPaintDelay.Tick(); }

// ---- Backgrounds ----------------------------------------------------------------------------

TZVBackgroundStyleParams TZelvaroView::BackgroundStyleParams() {
  TZVBackgroundStyleParams p;
  const TZVGlobalSettings& s = ProcessSettings();
  p.Style = fBackgroundStyle;
  p.Color = ZVThemedColor(fBackground, CustomStyleActive(), clBtnFace);
  p.Color2 = fBackgroundColor2;
  p.GradientEndColor = ZVThemedColor(fGradientEndColor, CustomStyleActive(), clBtnShadow);
  p.GradientDir = fGradientDir;
  p.ChessboardSize = fChessboardSize;
  p.ChessboardBrushStyle = fChessboardBrushStyle;
  p.CustomStyleActive = CustomStyleActive();
  p.Wallpaper = fWallpaper.get();
  p.WallpaperStyle = fWallpaperStyle;
  p.EdgeX = s.EdgeX();
  p.EdgeY = s.EdgeY();
  return p;
}

TZVBitmap* TZelvaroView::LiveBackground() {
  // The blurred copy is rebuilt on demand. While a load is writing into the image the flag stays
  // set, so the rebuild waits for a later call and the previous copy, if there is one, is returned
  // meanwhile. The pointer refers to a member of the view and is not the caller's to free.
  if (fNeedUpdateLiveBackground && fBackgroundStyle == zvbsBlurredImage && !ZVIOViewBusy(this)) {
    fNeedUpdateLiveBackground = false;
    ZVBuildLiveBackground(fLiveBackground, *ImageLayer0()->Bitmap(), Width(), Height(),
                          ZVThemedColor(fBackground, CustomStyleActive(), clBtnFace));
  }
  return fLiveBackground.IsEmpty() ? nullptr : &fLiveBackground;
}

void TZelvaroView::DrawBackgroundToCanvas(TCanvas& canvas, Integer width, Integer height) {
  if (width == -1 && height == -1) {
    width = Width();
    height = Height();
  }
  TZVBackgroundStyleParams p = BackgroundStyleParams();
  // The blurred copy is requested only for the style that shows it, which spares the other styles
  // the rebuild.
  if (p.Style == zvbsBlurredImage) p.LiveBackground = LiveBackground();
  PaintBackgroundStyle(canvas, p, Rect(0, 0, width, height), Rect(fOffX, fOffY, fOffX + fRW, fOffY + fRH));
}

// ---- Composition ----------------------------------------------------------------------------

TZVComposeInput TZelvaroView::ComposeInput(TZVBitmap& aBitmap, TCanvas& canvas, const TRect* updRect,
                                           bool drawBackground) {
  TZVComposeInput in;
  in.Sender = this;
  in.Dest = &aBitmap;
  in.Canvas = &canvas;
  in.UpdRect = updRect;
  in.DrawBackground = drawBackground;
  TZVImageLayer* l0 = ImageLayer0();
  // While an asynchronous load writes into the image only the background is painted.
  in.Layer0 = ZVIOViewBusy(this) ? nullptr : l0->Bitmap();
  in.Layer0Visible = l0->Visible;
  in.MinBitmapSize = fMinBitmapSize;
  // A resized size of 0 means the layer is shown at its bitmap's own size. Layer 0 is plain only
  // if that holds on both axes and it sits at position (0, 0).
  const bool originalSize = l0->ResizedWidth == 0 && l0->ResizedHeight == 0;
  in.Layer0Plain = l0->PosX == 0 && l0->PosY == 0 && originalSize;
  // The geometry is the state left by the last layout. PaintToEx refreshes the layer rectangle and
  // coordinate tables before calling this, and any other caller would need to do the same.
  TZVRenderGeometry& g = in.Geometry;
  g.OffX = fOffX;
  g.OffY = fOffY;
  g.RW = fRW;
  g.RH = fRH;
  g.ScX = fScX;
  g.ScY = fScY;
  g.ScW = fScW;
  g.ScH = fScH;
  g.ZoomX = fZoomX;
  g.ZoomY = fZoomY;
  g.XScr2Bmp = fXScr2Bmp;
  g.XScr2BmpSize = fXScr2BmpSize;
  g.YScr2Bmp = fYScr2Bmp;
  g.YScr2BmpSize = fYScr2BmpSize;
  in.Draw.EnableAlpha = true;
  // The remaining view countdown takes part in the choice: above 0 the view counts as moving,
  // which is how a delayed filter is held back until OnViewStable fires.
  in.Draw.Filter = ZVLayerFilter(fActiveZoomFilter, false, fPaintDelay.ViewStable(), originalSize, fZoomX, fZoomY,
                                 false, rfNone, fMovingZoomFilter);
  in.Background = BackgroundStyleParams();
  in.BackgroundOuter = fBackgroundOuter;
  in.SoftCrop = fSoftCrop;
  in.SoftCropValue = fSoftCropValue;
  in.OnDrawBackground = OnDrawBackground;
  // Handed over as a callback, so the blurred copy is built only if the composition asks for it.
  in.LiveBackground = [this] { return LiveBackground(); };
  in.OnBeforeDrawLayer = OnBeforeDrawLayer;
  in.OnDrawLayer = OnDrawLayer;
  return in;
}

void TZelvaroView::PaintToEx(TZVBitmap& aBitmap, const TRect* updRect, bool drawBackground, bool drawGadgets) {
  (void)drawGadgets;  // layer boxes, grips and other gadgets belong to the layers subsystem
  // Both refreshes come before ComposeInput, which copies the resulting offsets, sizes and table
  // members.
  UpdateLayersRect();
  UpdateCoordTables();
  // The back buffer is recognised by address because it brings its own canvas; any other bitmap
  // gets a temporary canvas below.
  if (&aBitmap == &fBackBuffer.Image()) {
    ZVComposeImageView(ComposeInput(aBitmap, fBackBuffer.Canvas(), updRect, drawBackground));
    return;
  }
  // Another destination: a canvas over its pixels (it moves to a toolkit bitmap for that).
  if (aBitmap.PixelFormat() != zv24RGB) return;
  TBitmap* vb = aBitmap.VclBitmap();
  if (vb == nullptr) return;
  TCanvas canvas(*vb);
  ZVComposeImageView(ComposeInput(aBitmap, canvas, updRect, drawBackground));
}

// ---- Paint ----------------------------------------------------------------------------------

void TZelvaroView::PaintRect(const TRect& rc) {
  const bool offScreen = fDisplayOptions.Contains(zvdoPaintWhenOffScreen);
  if (!HasParentWindow() && !offScreen) return;
  const Integer cw = ClientWidth(), ch = ClientHeight();
  TRect compose = rc;
  if (fBackBuffer.Width() != cw || fBackBuffer.Height() != ch) {
    // A new buffer starts in the background colour and is composed whole.
    fBackBuffer.SetSize(cw, ch, ZVThemedColor(fBackground, CustomStyleActive(), clBtnFace));
    fUpdateBackBuffer = true;
    compose = Rect(0, 0, fBackBuffer.Width(), fBackBuffer.Height());
  }
  // When nothing has changed, for example after another window uncovered this one, the paint skips
  // composition and only copies from the buffer.
  if (fUpdateBackBuffer) {
    PaintToEx(fBackBuffer.Image(), &compose, true, true);
    if (OnDrawBackBuffer) OnDrawBackBuffer(this);
    // Cleared last: if the composition or the handler throws, the flag stays set and the next
    // paint composes again.
    fUpdateBackBuffer = false;
  }
  // The size is capped at the client area while the left and top edges stay, so a 900 wide request
  // in an 800 wide client copies 800 columns from rc.Left.
  const Integer w = std::min(rc.Width(), cw), h = std::min(rc.Height(), ch);
  const TRect r = Rect(rc.Left, rc.Top, rc.Left + w, rc.Top + h);
  const TZVGlobalSettings& s = ProcessSettings();
  const bool halftone = s.SystemColors() <= 23 && !s.IsRemoteSession();
  fBackBuffer.CopyTo(Canvas(), r, halftone ? zvbcHalftone : zvbcPlain, s.SystemColors());
}

void TZelvaroView::Paint() {
  if (!HandleAllocated()) return;
  const bool offScreen = fDisplayOptions.Contains(zvdoPaintWhenOffScreen);
  const Integer cw = ClientWidth(), ch = ClientHeight();
  if ((!HasParentWindow() || cw == 0 || ch == 0) && !offScreen) return;
  TCanvas& canvas = Canvas();
  // Exceptions of the composition and of the handlers are reported; the paint goes on, and so
  // do later paints.
  auto guarded = [this](auto&& step) {
    try {
      step();
    } catch (...) {
      Application().HandleException(this);
    }
  };
  // Read once, so the copy and the overlays below follow the same decision even if a handler
  // changes the lock in between.
  const bool locked = fLockPaint > 0;
  if (!locked) {
    guarded([&] {
      TRect upd = Rect(0, 0, cw, ch);
      // A full request ignores the clip rectangle. Otherwise a right or bottom edge of 0 is taken
      // as no clip and replaced by the client size.
      if (!fFullUpdateRequest) {
        upd = canvas.ClipRect();
        if (upd.Right == 0) upd.Right = cw;
        if (upd.Bottom == 0) upd.Bottom = ch;
      }
      // The ruler strips are kept out of the painted area: with a 20 pixel ruler on the left,
      // painting starts at 20 or further right.
      upd.Left = std::max(upd.Left, RulerAreaLeft());
      upd.Top = std::max(upd.Top, RulerAreaTop());
      upd.Right = std::min(upd.Right, cw - RulerAreaRight());
      upd.Bottom = std::min(upd.Bottom, ch - RulerAreaBottom());
      PaintRect(upd);
      // (The display grid and the tools' zone cursor belong to their subsystems.)
      if (OnDrawCanvas) OnDrawCanvas(this, canvas, Rect(0, 0, cw, ch));
    });
  }
  fFullUpdateRequest = false;
  guarded([&] {
    if (OnPaint) OnPaint(this);
  });
  // Overlays, over what this paint copied (a locked paint copied nothing to draw them over).
  if (!locked) {
    guarded([&] {
      const TZVOverlayFont font{fDrawFontSize, fDrawFontColor, fDrawFontOpacity};
      const bool designTime = ComponentState().Contains(csDesigning);
      // The debugger test reads a file under /proc, so it runs only in the mode that depends on
      // it.
      if (fDrawDebugInfo != diNever &&
          ZVShouldDrawDebugInfo(fDrawDebugInfo, designTime, fDrawDebugInfo == diUnderDebugger && ZVUnderDebugger())) {
        TZVDebugInfo info;
        // For a current layer that is not an image this is layer 0's bitmap, so the size lines may
        // describe a different layer from the one named as current.
        TZVBitmap* b = ZVBitmap();
        info.Zoom = fZoomX;
        // The filter is worked out again with the present countdown, so the label can change
        // between a moving and a settled view.
        info.Filtered = ZVLayerFilter(fActiveZoomFilter, false, fPaintDelay.ViewStable(), true, fZoomX, fZoomY) != rfNone;
        ZVDebugInfoFromBitmap(info, *b);
        info.CurrentLayer = fLayersCurrent;
        info.LayerKind = dynamic_cast<TZVImageLayer*>(CurrentLayer()) != nullptr ? "Image" : "Layer";
        info.LayerCount = LayersCount();
        Integer x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        info.HasSelection = GetSelectionRect(x1, y1, x2, y2);
        if (info.HasSelection) {
          // Four integers of at most 11 characters plus the punctuation need 52 characters, which
          // fits the buffer.
          char sel[80];
          std::snprintf(sel, sizeof sel, "(%d, %d, %d, %d)", x1, y1, x2, y2);
          info.Selection = sel;
        }
        // One inset serves both axes, so the larger ruler decides: top 0, left 20 and a margin of
        // 4 put the text at (24, 24).
        ZVDrawDebugOverlay(canvas, std::max(RulerAreaTop(), RulerAreaLeft()) + fOuterMargin, font, info);
      }
      if (fDrawVersion)
        ZVDrawVersionText(canvas, cw, ch, std::max(RulerAreaBottom(), RulerAreaRight()) + fOuterMargin, font,
                          std::string("Zelvaro ").append(ProcessSettings().ZelvaroVersion().VersionStr()));
    });
  }
  fFirstPaintDone = true;
}

// Nothing is composed here or in the overload below: both use the back buffer as the last paint
// left it, with the image's rectangle on screen.
void TZelvaroView::DrawTo(TCanvas& canvas) { fBackBuffer.DrawTo(canvas, TZVRectangle{fOffX, fOffY, fRW, fRH}); }

bool TZelvaroView::DrawTo(TZVBitmap& dest) { return fBackBuffer.DrawTo(dest, TZVRectangle{fOffX, fOffY, fRW, fRH}); }

}  // namespace zelvaro

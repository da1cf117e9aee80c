// Composition of the view into its back buffer for the plain image layer: the background
// (PaintViewBackground), layer 0 drawn by the scaled renderer through the view's coordinate
// tables (the layer-0 fast path), BackgroundOuter and soft crop. The view fills a
// TZVComposeInput from its state and calls ZVComposeImageView from PaintToEx; every rule lives
// here so that it can be tested without a window.
#pragma once

#include <functional>

#include "core/image_enums.h"
#include "core/types.h"
#include "image/blend.h"
#include "toolkit/graphics.h"
#include "view/paint_background.h"
#include "view/paint_types.h"

namespace zelvaro {

class TZVBitmap;

// The view geometry painting uses (fields of the view after UpdateCoordTables).
struct TZVRenderGeometry {
  Integer OffX = 0, OffY = 0, RW = 0, RH = 0;  // destination (drawn image area)
  Integer ScX = 0, ScY = 0, ScW = 0, ScH = 0;  // visible source rectangle
  double ZoomX = 100, ZoomY = 100;
  // Screen-to-bitmap windows: entry k is the bitmap column (row) of destination OffX + k.
  const Integer* XScr2Bmp = nullptr;
  Integer XScr2BmpSize = 0;
  const Integer* YScr2Bmp = nullptr;
  Integer YScr2BmpSize = 0;

  TRect ImageRect() const { return Rect(OffX, OffY, OffX + RW, OffY + RH); }
};

// How layer 0 is drawn.
struct TZVImageLayerDraw {
  bool EnableAlpha = true;
  bool SolidBackground = false;
  Integer Transparency = 255;
  TResampleFilter Filter = rfNone;
  TZVRenderOperation Operation = zvlNormal;
  double Opacity = 1.0;
};

// The layer-0 fast path: RenderToTZVBitmap of `bitmap` into `dest` with the screen-to-bitmap
// windows as tables, the update rectangle (read with inclusive corners, as the renderer does),
// destination (OffX, OffY, RW, RH) and source (ScX, ScY, ScW, ScH).
void ZVDrawImageLayer0(TZVBitmap& bitmap, TZVBitmap& dest, const TZVRenderGeometry& g, const TRect* updRect,
                       const TZVImageLayerDraw& d);

// The filter a layer is drawn with: the active zoom filter, but rfNone outside layer editing
// when the layer has its original size at exactly 100 % on both axes, and `movingFilter`
// (rfNone by default: unfiltered) while the view countdown runs; a layer with its own filter
// switched on uses that.
TResampleFilter ZVLayerFilter(TResampleFilter activeFilter, bool layerEditing, Integer viewStable, bool originalSize,
                              double zoomX, double zoomY, bool ownFilterOn = false, TResampleFilter ownFilter = rfNone,
                              TResampleFilter movingFilter = rfNone);

// Whether an image layer may show what lies beneath: its bitmap has RGBA alpha or an alpha
// channel not known to be fully opaque.
bool ZVImageLayerTransparent(TZVBitmap& bitmap);

// Whether the bitmap's alpha channel exists with another size than the bitmap.
bool ZVAlphaSizeMismatch(TZVBitmap& bitmap);

struct TZVComposeInput {
  TObject* Sender = nullptr;  // passed to the events
  // The target: the back buffer as an image and a canvas over the same pixels.
  TZVBitmap* Dest = nullptr;
  TCanvas* Canvas = nullptr;
  // The update rectangle (null: the whole buffer). Background painting clips to it enlarged
  // by one pixel to the right and bottom; the renderer reads it with inclusive corners.
  const TRect* UpdRect = nullptr;
  bool DrawBackground = true;

  // Layer 0 (null: a view without layers). A blank design-time view draws no layer.
  TZVBitmap* Layer0 = nullptr;
  bool Layer0Visible = true;
  bool BlankDesignView = false;
  Integer MinBitmapSize = 2;
  // Layer 0 at (0, 0) in its original size, not rotated (the case the buffer-cover test needs).
  bool Layer0Plain = true;
  TZVRenderGeometry Geometry;
  TZVImageLayerDraw Draw;  // Filter: as ZVLayerFilter chose

  // Background.
  TZVBackgroundStyleParams Background;  // Color: the themed background colour
  TColor BackgroundOuter = clNone;
  TZVSoftCropMode SoftCrop = zvsfNone;
  Integer SoftCropValue = 60;

  // Events, in the order they are raised.
  TZVDrawBackgroundEvent OnDrawBackground;
  // Rebuilds the live background when it is stale (zvbsBlurredImage only); returns the live
  // background to draw (null: none).
  std::function<TZVBitmap*()> LiveBackground;
  TZVBeforeDrawLayerEvent OnBeforeDrawLayer;
  TZVDrawLayerEvent OnDrawLayer;
};

// PaintViewBackground(ImageAreaOnly, Color, transparent) for the composition `in`; `first`
// tells whether this is the call before layer 0 (the one skipped when layer 0 covers the
// buffer).
void ZVPaintViewBackground(const TZVComposeInput& in, bool imageAreaOnly, TColor color, bool transparent, bool first);

// PaintToEx for the plain image view: background, layer 0, BackgroundOuter, soft crop. The
// background is painted whenever layer 0 is not drawn (no layer, a blank design view, a
// bitmap below MinBitmapSize, an alpha channel whose size does not match), so the buffer never
// shows stale or uninitialised pixels. Returns true when layer 0 was drawn.
bool ZVComposeImageView(const TZVComposeInput& in);

}  // namespace zelvaro

// TZelvaroView: the control that shows an image at a zoom factor, scrolled to an origin.
//
// Coordinate model (shared by painting and navigation):
//  - the content rectangle fLayersRect is layer 0's bitmap rectangle (0, 0, W, H);
//  - the zoom is a percentage per axis (100 = one screen pixel per bitmap pixel); the zoomed
//    content is fZZWW x fZZHH screen pixels, of which fExtX x fExtY are drawn;
//  - the origin (fViewX, fViewY) is the zoomed-content pixel at the viewport's top-left corner;
//  - content column 0 is drawn at client x = fOffX - fViewX (fOffX centres or aligns content
//    smaller than the viewport);
//  - the visible source rectangle (fScX, fScY, fScW, fScH) in bitmap pixels is drawn into the
//    destination (fOffX, fOffY, fRW, fRH); the screen-to-bitmap windows fXScr2Bmp/fYScr2Bmp
//    give the bitmap column/row of every destination column/row.
//
// The geometry recomputation is Update; origin changes go through SetViewXY (clamped to
// GetMinViewXY..GetMaxViewXY); zoom changes through ApplyZoom (Zoom, ZoomX, ZoomY), the ladder
// (ZoomIn/ZoomOut), ZoomAt and the fit functions.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "io/view_link.h"
#include "view/navigation.h"
#include "view/paint_compose.h"
#include "view/paint_delay.h"
#include "view/zvview.h"

namespace zelvaro {

class TZelvaroView;
class TTimer;
class TZelvaroIO;  // io/zelvaroio.h: the view's I/O controller, created on first use of IO()

enum TZVFitMode : int32_t { zvfmBoth, zvfmWidth, zvfmHeight };

enum TZVDisplayOption : int32_t {
  zvdoDisableAutoFitWhenZoom,
  zvdoMaintainAROnZoomSelect,
  zvdoPaintWhenOffScreen,
};
using TZVDisplayOptions = TZVSet<TZVDisplayOption>;

enum TZVSmoothTask : int32_t { zvstScroll, zvstZoom };

// OnViewChanging: Change 0 = new x, 1 = new y, 2 = new zoom (notification only).
using TZVViewChangingEvent = std::function<void(TObject* Sender, Integer Change, double newValue)>;
// OnZoomIn / OnZoomOut: the handler may change NewZoom.
using TZVZoomEvent = std::function<void(TObject* Sender, double& NewZoom)>;
using TZVImageChangeExEvent = std::function<void(TObject* Sender, Integer ChangeSource)>;
using TZVFinishSmoothTaskEvent = std::function<void(TObject* Sender, TZVSmoothTask Task)>;
// OnIONotify: the controller (nullptr when it no longer exists) and the kind of work.
using TZVViewIONotifyEvent = std::function<void(TZelvaroIO* Sender, TZVIOWorkType WorkType)>;
// Navigation events (view/zelvaroview_nav.cpp).
using TZVSpecialKeyEvent = std::function<void(TObject* Sender, Word CharCode, bool& Handled, TShiftState Shift)>;
using TZVKeyboardShortcutEvent = std::function<void(TObject* Sender, TZVKeyboardShortcut Shortcut, bool& Allow)>;
using TZVVirtualKeyEvent = std::function<void(TObject* Sender, Word VirtualKey, bool KeyDown, LPARAM KeyData)>;

// ---- Layers -------------------------------------------------------------------------------
// The view's content is a list of layers; layer 0 is the image layer holding the view's image.
// Only what the geometry needs is here; the layers subsystem adds the rest.

class TZVLayer {
 public:
  explicit TZVLayer(TZelvaroView* owner) : fOwner(owner) {}
  virtual ~TZVLayer() = default;
  TZVLayer(const TZVLayer&) = delete;
  TZVLayer& operator=(const TZVLayer&) = delete;

  // The view the layer belongs to (none while detached).
  TZelvaroView* Owner() const { return fOwner; }
  void SetOwner(TZelvaroView* v) { fOwner = v; }

  // Position in bitmap pixels of the view's content; the integer forms truncate.
  double PosX = 0, PosY = 0;
  Integer PosXInt() const;
  Integer PosYInt() const;
  bool Visible = true;

  // Size as drawn (doubles) and as integers (max(1, round(value))).
  virtual double WidthD() const = 0;
  virtual double HeightD() const = 0;
  Integer Width() const;
  Integer Height() const;
  // The layer's own size before resizing; other layers: the integer size.
  virtual Integer OriginalWidth() const { return Width(); }
  virtual Integer OriginalHeight() const { return Height(); }

 private:
  TZelvaroView* fOwner;
};

class TZVImageLayer : public TZVLayer {
 public:
  explicit TZVImageLayer(TZelvaroView* owner);
  TZVBitmap* Bitmap() const { return fBitmap.get(); }
  // The resized size; 0 = the bitmap's own size.
  double ResizedWidth = 0, ResizedHeight = 0;
  double WidthD() const override;
  double HeightD() const override;
  Integer OriginalWidth() const override;
  Integer OriginalHeight() const override;

 private:
  std::unique_ptr<TZVBitmap> fBitmap;
};

// ---- Coordinate tables ----------------------------------------------------------------------
// The whole-content coordinate tables of one axis, described by their formulas: any entry can
// be produced without building the table, so only the visible windows are stored. For zoom
// z > 100 (magnification), with n = zoomed size + drawn size and r = 100 / z:
//   screen-to-bitmap[i] = min(trunc(i * r), max(W - 1, 0))              for 0 <= i <= n
//   bitmap-to-screen[c] = the first i in 0..n with trunc(i * r) = c      for c <= trunc(n * r)
// For z <= 100 (reduction), with D = trunc((n + 1) * 100 / z) and s = z / 100:
//   bitmap-to-screen[u] = trunc(u * s)                                   for 0 <= u <= D
//   screen-to-bitmap[v] = min(first u in 0..D with trunc(u * s) = v, max(W - 1, 0))
// Every other entry is 0, as in a zero-filled table.
struct TZVAxisTables {
  bool Valid = false;
  bool Magnify = false;
  double Ratio = 1;     // r or s above
  Int64 Domain = 0;     // n (magnification) or D (reduction)
  Int64 Range = 0;      // trunc(Domain * Ratio)
  Integer Clip = 0;     // max(W - 1, 0)
  Int64 Scr2BmpSize = 0;
  Int64 Bmp2ScrSize = 0;

  // Builds the description for content width `w`, zoomed size `zz`, drawn size `rw` and zoom.
  void Build(Integer w, Integer zz, Integer rw, double zoom);
  void Clear() { *this = TZVAxisTables{}; }
  Integer Scr2Bmp(Int64 i) const;
  Integer Bmp2Scr(Int64 j) const;
  // Fills `count` consecutive entries starting at `start`.
  void FillScr2Bmp(Int64 start, Integer count, Integer* out) const;
  void FillBmp2Scr(Int64 start, Integer count, Integer* out) const;

 private:
  Int64 Forward(Int64 i) const;
  // The first i in 0..Domain with Forward(i) >= v.
  Int64 FirstAtLeast(Int64 v) const;
};

// ---- The view -------------------------------------------------------------------------------

class TZelvaroView : public TZVView, public TZVBitmapOwner, public TZVIOViewLink {
 public:
  // The largest zoomed content size accepted (screen pixels per axis). Zooms above it are
  // refused so that no origin, extent or coordinate can overflow.
  static constexpr Integer kMaxZoomedSize = Integer{1} << 30;
  // SetViewXY: keep this coordinate.
  static constexpr Integer kKeepValue = -99887766;

  explicit TZelvaroView(TComponent* owner);
  ~TZelvaroView() override;

  // ---- TZVView slots ----
  void AfterCreateHook() override;
  TZVBitmap* GetZVBitmap() override { return ZVBitmap(); }
  void WMMouseWheel(TMessage& message) override;
  void ShowDesignPreview() override {}
  double Zoom() const override { return fZoomX; }
  void SetZoom(double value) override { ApplyZoom(3, false, true, value); }
  Integer ViewX() const override { return fViewX; }
  void SetViewX(Integer value) override { SetViewXY(value, kKeepValue); }
  Integer ViewY() const override { return fViewY; }
  void SetViewY(Integer value) override { SetViewXY(kKeepValue, value); }
  void DoViewChange(Integer change) override;
  void ImageChange(Integer changeSource) override;

  // ---- Image and layers ----
  // The current layer's image (layer 0's when the current layer has none).
  TZVBitmap* ZVBitmap() const;
  Integer LayersCount() const { return static_cast<Integer>(fLayers.size()); }
  TZVLayer* Layers(Integer index) const;
  Integer LayersCurrent() const { return fLayersCurrent; }
  TZVLayer* CurrentLayer() const { return Layers(fLayersCurrent); }
  // Width and height of the union of all layers (with only layer 0: the bitmap's size).
  Integer MaxLayerWidth() const;
  Integer MaxLayerHeight() const;
  // Layer 0's image size, or the last published one while an asynchronous job writes into it.
  Integer Layer0Width() const;
  Integer Layer0Height() const;
  // The view's I/O controller, created (and attached to the view) on first use.
  TZelvaroIO* IO();
  // The kind of I/O work running (copied from the controller).
  TZVTask ProgressTask() const { return fProgressTask; }

  // ---- Zoom ----
  double ZoomX() const { return fZoomX; }
  void SetZoomX(double value) { ApplyZoom(1, false, true, value); }
  double ZoomY() const { return fZoomY; }
  void SetZoomY(double value) { ApplyZoom(2, false, true, value); }
  // Kind 1 = x only, 2 = y only, 3 = both. With doUpdate False only ZoomKeepingCentre.
  void ApplyZoom(Integer kind, bool userAction, bool doUpdate, double value);
  void ZoomIn(bool fitAndFullOnly, Integer x, Integer y);
  void ZoomOut(bool fitAndFullOnly, Integer x, Integer y);
  void ZoomAt(Integer x, Integer y, double zoomVal, bool center);
  // The zoom ladder: the next stop in (zoomIn) or out from `current`, with `ideal` (the fit
  // zoom) inserted as an extra stop.
  static double NextZoomStep(bool zoomIn, double ideal, double current);

  // ---- Origin ----
  void SetViewXY(Integer x, Integer y);
  void GetMaxViewXY(Integer& mx, Integer& my);
  void GetMinViewXY(Integer& mx, Integer& my, bool allowNegative) const;

  // ---- Sizes ----
  // The view's client size (the toolkit's while the control has a parent window and a handle;
  // otherwise Width/Height with zvdoPaintWhenOffScreen, else 50).
  Integer ClientWidth() const;
  Integer ClientHeight() const;
  // The client size less the outer margins and rulers.
  Integer ViewportWidth() const;
  Integer ViewportHeight() const;
  Integer OffsetX() const { return fOffX; }
  Integer OffsetY() const { return fOffY; }
  Integer ExtentX() const { return fExtX; }
  Integer ExtentY() const { return fExtY; }
  Integer IdealComponentWidth() const;
  Integer IdealComponentHeight() const;
  Integer IdealImageWidth();
  Integer IdealImageHeight();

  // ---- Conversions ----
  Integer XBmp2Scr(Integer x, bool currentLayer = false);
  Integer YBmp2Scr(Integer y, bool currentLayer = false);
  Integer XScr2Bmp(Integer x, bool currentLayer = false);
  Integer YScr2Bmp(Integer y, bool currentLayer = false);
  TRect RectBmp2Scr(const TRect& r);
  TRect RectScr2Bmp(const TRect& r);
  TRect VisibleBitmapRect();
  void SetVisibleBitmapRect(const TRect& r);

  // ---- Fit ----
  double GetIdealZoom(double cropping);
  void GetIdealZoom(double& x, double& y, bool ignoreScrollBars);
  double GetIdealZoom(bool canStretch, bool canShrink, TZVFitMode fitMode);
  void CalcEdges(Integer& leftEdge, Integer& topEdge, Integer& rightEdge, Integer& bottomEdge, bool noVertSB,
                 bool noHorizSB) const;
  void Fit(bool stretchSmall = true, double cropping = 0.0);
  void FitToWidth();
  void FitToHeight();
  void Stretch();
  void ZoomSelection(bool aspectRatio);
  void CenterImage();

  bool AutoFit() const { return fAutoShrink && fAutoStretch; }
  void SetAutoFit(bool value);
  bool AutoShrink() const { return fAutoShrink; }
  void SetAutoShrink(bool value);
  bool AutoStretch() const { return fAutoStretch; }
  void SetAutoStretch(bool value);
  TZVFitMode FitMode() const { return fFitMode; }
  void SetFitMode(TZVFitMode value);
  double FitCropping() const { return fFitCropping; }
  void SetFitCropping(double value);
  bool Center() const { return fImageHorizAlignment == zvhCenter && fImageVertAlignment == zvvCenter; }
  void SetCenter(bool value);
  TZVHAlign ImageHorizAlignment() const { return fImageHorizAlignment; }
  void SetImageHorizAlignment(TZVHAlign value);
  TZVVAlign ImageVertAlignment() const { return fImageVertAlignment; }
  void SetImageVertAlignment(TZVVAlign value);
  TZVDisplayOptions DisplayOptions() const { return fDisplayOptions; }
  void SetDisplayOptions(TZVDisplayOptions value) { fDisplayOptions = value; }
  bool Ctl3D() const { return fCtl3D; }
  void SetCtl3D(bool value) { fCtl3D = value; }

  // ---- Update ----
  // The central recomputation of the geometry (replaces the toolkit's paint-now meaning).
  void Update() override;
  // Update without invalidating.
  void UpdateNoPaint();
  void GetRenderRectangles(Integer& xDst, Integer& yDst, Integer& dxDst, Integer& dyDst, Integer& xSrc,
                           Integer& ySrc, Integer& dxSrc, Integer& dySrc);
  // Decrements the update lock without running Update.
  Integer UnlockUpdateEx();
  bool IsUpdating() const { return fIsUpdating; }
  bool Modified() const { return fModified; }
  void SetModified(bool value) { fModified = value; }

  // ---- Geometry steps (also used by painting and navigation) ----
  virtual void CalcViewMetrics();
  void UpdateLayersRect();
  void UpdateCoordTables();
  Integer SnapViewX(Integer v) const;
  Integer SnapViewY(Integer v) const;
  TZVRectangle LayersRect() const { return fLayersRect; }
  // The visible windows of the coordinate tables (null while empty) and their entry counts.
  const Integer* XScr2BmpWindow() const { return fXScr2Bmp; }
  const Integer* YScr2BmpWindow() const { return fYScr2Bmp; }
  const Integer* XBmp2ScrWindow() const { return fXBmp2Scr; }
  const Integer* YBmp2ScrWindow() const { return fYBmp2Scr; }
  Integer XScr2BmpSize() const { return fXScr2BmpSize; }
  Integer YScr2BmpSize() const { return fYScr2BmpSize; }
  Integer XBmp2ScrSize() const { return fXBmp2ScrSize; }
  Integer YBmp2ScrSize() const { return fYBmp2ScrSize; }
  // Entry counts the whole-content tables have.
  Integer GXScr2BmpSize() const { return fGXScr2BmpSize; }
  Integer GYScr2BmpSize() const { return fGYScr2BmpSize; }

  // While the control is being loaded from a form, a bounds change reallocates the image at the
  // new size, white and opaque.
  void SetBounds(Integer left, Integer top, Integer width, Integer height) override;

  // ---- TZVBitmapOwner ----
  void UpdateFromBitmap(TZVBitmap& bitmap, TZVUpdateReason reason) override;

  // ---- TZVIOViewLink (the I/O controller's access to the view) ----
  TZVBitmap* IOViewImage() override;
  bool IOViewSelectImageLayer() override;
  void IOViewClearModified() override;
  TColor IOViewBackground() override { return Background(); }
  void IOViewSetBackground(TColor color) override { SetBackground(color); }
  void IOViewSetUpdateReason(TZVUpdateReason reason) override { fUpdateReason = reason; }
  void IOViewUpdate() override { Update(); }
  void IOViewImageChange(int32_t changeSource) override { ImageChange(changeSource); }
  void IOViewIONotify(TZelvaroIO* sender, TZVIOWorkType workType) override;
  void IOViewSetProgressTask(TZVTask task) override { fProgressTask = task; }
  bool IOViewHasParentWindow() override { return HasParentWindow(); }
  TZVIOMessagePoster IOViewMessagePoster() override;
  void* IOViewAddListener(TZVIOViewListener listener) override;
  void IOViewRemoveListener(void* handle) override;

  // ---- Navigation (view/zelvaroview_nav.cpp) ----
  TZVScrollBarParams& HScrollBarParams() { return fHScrollBarParams; }
  TZVScrollBarParams& VScrollBarParams() { return fVScrollBarParams; }
  // Which own scroll bars are shown.
  TScrollStyle CurrentScrollBars() const;
  bool DoHorizScroll(TZVScrollCommand command, Integer position);
  bool DoVertScroll(TZVScrollCommand command, Integer position);
  TZVMouseWheelParams& MouseWheelParams() { return fMouseWheelParams; }
  TZVMouseWheelParams& MouseWheelParamsAlt() { return fMouseWheelParamsAlt; }
  TZVMouseInteract MouseInteractGeneral() const { return fMsInteractGeneral; }
  void SetMouseInteractGeneral(TZVMouseInteract value) { fMsInteractGeneral = value; }
  TZVMouseInteract MouseInteract() const { return fMsInteractGeneral; }
  void SetMouseInteract(TZVMouseInteract value) { fMsInteractGeneral = value; }
  TZVVKeyInteract KeyInteract() const { return fKeyInteract; }
  void SetKeyInteract(TZVVKeyInteract value) { fKeyInteract = value; }
  double MouseScrollRate() const { return fMouseScrollRate; }
  void SetMouseScrollRate(double value) { fMouseScrollRate = value; }
  TZVShiftLock ShiftKeyLock() const { return fShiftKeyLock; }
  void SetShiftKeyLock(TZVShiftLock value) { fShiftKeyLock = value; }
  void SetViewXYSmooth(Integer x, Integer y);
  void SetZoomSmooth(double zoom, Integer zoomX, Integer zoomY);
  Integer SmoothScrollValue() const { return fSmoothScrollValue; }
  void SetSmoothScrollValue(Integer value) { fSmoothScrollValue = value; }
  Integer SmoothZoomValue() const { return fSmoothZoomValue; }
  void SetSmoothZoomValue(Integer value) { fSmoothZoomValue = value; }
  bool SmoothScrollRunning() const;
  bool SmoothZoomRunning() const;
  bool AutoScrollTowardCursor(Integer scrollInterval);
  TZVViewerGestures& Gestures() { return fGestures; }
  // The one-notch wheel action in direction d (+1 toward the user) at client (x, y).
  void DoMouseWheelAction(Integer d, Integer x, Integer y, TShiftState shift);
  void ProcessArrowKey(Word key, TShiftState shift);

  // ---- Events ----
  TZVSpecialKeyEvent OnSpecialKey;
  TZVKeyboardShortcutEvent OnKeyboardShortcut;
  TZVVirtualKeyEvent OnVirtualKey;
  TZVViewChangingEvent OnViewChanging;
  TZVZoomEvent OnZoomIn;
  TZVZoomEvent OnZoomOut;
  TNotifyEvent OnImageChange;
  TZVImageChangeExEvent OnImageChangeEx;
  TZVFinishSmoothTaskEvent OnFinishSmoothTask;
  // The I/O notification: OnBeforeLoadImage for zvftBeforeLoad, OnImageLoaded for
  // zvftAfterLoad, OnIONotify for every kind of work.
  TNotifyEvent OnBeforeLoadImage;
  TNotifyEvent OnImageLoaded;
  TZVViewIONotifyEvent OnIONotify;

  // ---- Painting (view/paint_view.cpp) ----
  void SetBackground(TColor value) override;
  // The filter of zoomed display (written to the active filter too).
  TResampleFilter ZoomFilter() const { return fZoomFilter; }
  void SetZoomFilter(TResampleFilter value);
  // The filter of the frames drawn while the view moves (the delayed quality repaint follows);
  // rfNone (the default) draws them unfiltered.
  TResampleFilter MovingZoomFilter() const { return fMovingZoomFilter; }
  void SetMovingZoomFilter(TResampleFilter value) { fMovingZoomFilter = value; }
  // Draw unfiltered while the view moves and filtered once it is stable.
  bool DelayZoomFilter() const { return fDelayZoomFilter; }
  void SetDelayZoomFilter(bool value) { fDelayZoomFilter = value; }
  // Length of the countdown to the filtered repaint, in timer ticks.
  Integer DelayZoomTime() const { return fPaintDelay.DelayZoomTicks(); }
  void SetDelayZoomTime(Integer ticks) { fPaintDelay.SetDelayZoomTicks(ticks); }
  // Interval of the delay timer in ms when > 0 (otherwise 210 ms).
  Integer DelayTimer() const { return fPaintDelay.DelayTimer(); }
  void SetDelayTimer(Integer value) { fPaintDelay.SetDelayTimer(value); }
  // Colour outside the image area; clNone = the normal background.
  TColor BackgroundOuter() const { return fBackgroundOuter; }
  void SetBackgroundOuter(TColor value);
  // Image layers smaller than this in both dimensions are not drawn.
  Integer MinBitmapSize() const { return fMinBitmapSize; }
  void SetMinBitmapSize(Integer value);
  TZVSoftCropMode SoftCrop() const { return fSoftCrop; }
  void SetSoftCrop(TZVSoftCropMode value);
  Integer SoftCropValue() const { return fSoftCropValue; }
  void SetSoftCropValue(Integer value);
  TZVFastDrawing LayersFastDrawing() const { return fLayersFastDrawing; }
  void SetLayersFastDrawing(TZVFastDrawing value) { fLayersFastDrawing = value; }
  // The countdowns and the timer of the delayed repaint (fViewStable, fSelStable, fDrawSelTimer).
  const TZVPaintDelay& PaintDelay() const { return fPaintDelay; }
  // Starts the countdown of the delayed quality repaint as a zoom does, so that the next frames
  // are drawn the fast way (a new image shows at once and sharpens a moment later).
  void StartDelayedRepaint() { MarkViewUnstable(false, true); }

  // Repaints `rc` of the window from the back buffer, recomposing the buffer when stale.
  void PaintRect(const TRect& rc);
  // Composes the view into `aBitmap` (normally the back buffer, zv24RGB).
  virtual void PaintToEx(TZVBitmap& aBitmap, const TRect* updRect, bool drawBackground, bool drawGadgets);
  // DrawTo: the drawn image area (fOffX, fOffY, fRW, fRH) of the back buffer to (0, 0) of
  // `canvas`, or into `dest` (allocated fRW x fRH, zv24RGB).
  void DrawTo(TCanvas& canvas);
  bool DrawTo(TZVBitmap& dest);
  void DrawBackgroundToCanvas(TCanvas& canvas, Integer width = -1, Integer height = -1) override;
  // The blurred copy of layer 0 behind zvbsBlurredImage, rebuilt when stale (null: none).
  TZVBitmap* LiveBackground();

  // Per layer: before it is drawn (a handler setting Handled draws it itself) and after.
  TZVBeforeDrawLayerEvent OnBeforeDrawLayer;
  TZVDrawLayerEvent OnDrawLayer;

 protected:
  void Paint() override;
  void Resize() override;
  void Loaded() override;
  void CreateWnd() override;
  void WndProc(TMessage& message) override;

  void DoViewChanging(Integer change, double newValue);
  void DoZoomIn(double& newZoom);
  void DoZoomOut(double& newZoom);
  void ZoomKeepingCentre(Integer kind, double z);
  // A size change of the window.
  void ComponentResized();
  // Whether a zoom of `z` on the given axes keeps the zoomed content within kMaxZoomedSize.
  bool ZoomAcceptable(Integer kind, double z) const;
  // Lowers a zoom that a larger content made exceed kMaxZoomedSize.
  void EnforceZoomBound();
  // Ruler areas at the view's edges; 0 while no ruler is shown (this view draws no rulers).
  Integer RulerAreaLeft() const { return 0; }
  Integer RulerAreaTop() const { return 0; }
  Integer RulerAreaRight() const { return 0; }
  Integer RulerAreaBottom() const { return 0; }
  // Hooks of the painting pipeline and of navigation.
  void MarkViewUnstable(bool endNow, bool fromZoom);
  void StopSmoothScroll();
  void StopSmoothZoom();
  void SmoothScrollTick();
  void SmoothZoomTick();
  // WM_HSCROLL / WM_VSCROLL after the toolkit saw them.
  void WMScroll(TMessage& message);
  void KeyDown(Word& key, TShiftState shift) override;
  void KeyUp(Word& key, TShiftState shift) override;
  void MouseDown(TMouseButton button, TShiftState shift, Integer x, Integer y) override;
  void MouseMove(TShiftState shift, Integer x, Integer y) override;
  void MouseUp(TMouseButton button, TShiftState shift, Integer x, Integer y) override;
  // Sets up the delay timer and its handlers (construction).
  void InitPainting();
  // One tick of the delay timer (marching ants, the countdowns).
  void SelectionTimerTick();
  // What PaintBackgroundStyle gets from the view's state (colour already themed).
  TZVBackgroundStyleParams BackgroundStyleParams();
  // The composition input for PaintToEx.
  TZVComposeInput ComposeInput(TZVBitmap& aBitmap, TCanvas& canvas, const TRect* updRect, bool drawBackground);
  // A custom visual style of the toolkit is active for the control (never, in this toolkit).
  bool CustomStyleActive() const { return false; }
  // The selection rectangle (inclusive corners); the selection tools provide one.
  virtual bool GetSelectionRect(Integer& x1, Integer& y1, Integer& x2, Integer& y2) const;
  virtual void Deselect() {}
  // The steps of ZoomSelection once a rectangle is known.
  void ZoomToRect(Integer x1, Integer y1, Integer x2, Integer y2, bool aspectRatio);
  // The image layer 0.
  TZVImageLayer* ImageLayer0() const;

  // ---- Geometry state ----
  bool fIsUpdating = false;
  TZVHAlign fImageHorizAlignment = zvhCenter;
  TZVVAlign fImageVertAlignment = zvvCenter;
  double fRXScroll = 1, fRYScroll = 1;
  bool fFullUpdateRequest = true;
  bool fBlockPaint = false;
  bool fUpdateInsideUpdate = false;
  double fLutLastZoomX = -1, fLutLastZoomY = -1;
  Integer fLutLastRW = -1, fLutLastRH = -1, fLutLastMaxLayerWidth = -1, fLutLastMaxLayerHeight = -1;
  Integer fScX = 0, fScY = 0, fScW = 0, fScH = 0;
  Integer fRW = 0, fRH = 0;
  double fZoomX = 100, fZoomY = 100;
  double fZoomD100X = 1, f100DZoomX = 1, fZoomD100Y = 1, f100DZoomY = 1;
  Integer fOffX = 0, fOffY = 0;
  Integer fExtX = 0, fExtY = 0;
  Integer fZZWW = 0, fZZHH = 0;
  Integer fViewX = 0, fViewY = 0;
  bool fAutoStretch = false, fAutoShrink = false;
  double fFitCropping = 0;
  TZVFitMode fFitMode = zvfmBoth;
  bool fTempDisableAutoFit = false;
  bool fUpdateInvalidate = true;
  TZVDisplayOptions fDisplayOptions{zvdoMaintainAROnZoomSelect};
  TZVRectangle fLayersRect;
  // Whole-content tables (described, not stored) and their entry counts.
  TZVAxisTables fGX, fGY;
  Integer fGXScr2BmpSize = 0, fGYScr2BmpSize = 0;
  // The visible windows, owned by the view (the window pointers address them).
  std::vector<Integer> fXScr2BmpTable, fYScr2BmpTable, fXBmp2ScrTable, fYBmp2ScrTable;
  const Integer* fXScr2Bmp = nullptr;
  const Integer* fYScr2Bmp = nullptr;
  const Integer* fXBmp2Scr = nullptr;
  const Integer* fYBmp2Scr = nullptr;
  Integer fXScr2BmpSize = 0, fYScr2BmpSize = 0, fXBmp2ScrSize = 0, fYBmp2ScrSize = 0;
  // Where the windows start in the whole-content tables (keys of the stored windows).
  Int64 fWinXScr2BmpStart = -1, fWinYScr2BmpStart = -1, fWinXBmp2ScrStart = -1, fWinYBmp2ScrStart = -1;
  bool fCtl3D = false;
  bool fModified = false;
  bool fHasContent = false;
  // Size of the bitmap at the last Update.
  Integer fLastBitmapWidth = -1, fLastBitmapHeight = -1;

  std::vector<std::unique_ptr<TZVLayer>> fLayers;
  Integer fLayersCurrent = 0;
  // Freed before the layers (declared after them), after its listeners were told.
  std::unique_ptr<TZelvaroIO> fIO;
  std::vector<std::unique_ptr<TZVIOViewListener>> fIOListeners;
  TZVTask fProgressTask = zvtUnknown;

  // ---- Navigation state ----
  TZVScrollBarParams fHScrollBarParams, fVScrollBarParams;
  TZVMouseWheelParams fMouseWheelParams{zvmwZoom};
  TZVMouseWheelParams fMouseWheelParamsAlt{zvmwNone};
  TZVMouseInteract fMsInteractGeneral;
  TZVMouseInteract fCurrInteractGeneral;
  bool fSpaceScrollActive = false;
  TZVVKeyInteract fKeyInteract{vkiScrollView, vkiMoveSelection, vkiInteractiveTools, vkiLayerEditing,
                               vkiPdfViewer, vkiMiscellaneous};
  double fMouseScrollRate = 1;
  Integer fMouseDownX = 0, fMouseDownY = 0, fMDViewX = 0, fMDViewY = 0;
  bool fMouseDownValid = false;
  TCursor fSavedCursor = crDefault;
  TZVShiftLock fShiftKeyLock;
  TTimer* fSmoothScrollTimer = nullptr;  // owned by the view (component owner)
  Integer fSmoothScrollDestX = 0, fSmoothScrollDestY = 0;
  Integer fSmoothScrollValue = 8;
  TTimer* fSmoothZoomTimer = nullptr;
  double fSmoothZoomDest = 100;
  Integer fSmoothZoomValue = 8;
  TPoint fSmoothZoomPos{-1, -1};
  TZVViewerGestures fGestures;
  // ---- Painting state ----
  TResampleFilter fZoomFilter = rfNone, fActiveZoomFilter = rfNone;
  TResampleFilter fMovingZoomFilter = rfNone;
  bool fDelayZoomFilter = false;
  TColor fBackgroundOuter = clNone;
  Integer fMinBitmapSize = 2;
  TZVSoftCropMode fSoftCrop = zvsfNone;
  Integer fSoftCropValue = 60;
  bool fNeedUpdateLiveBackground = true;
  TZVBitmap fLiveBackground;
  TZVFastDrawing fLayersFastDrawing = zvfDelayed;
  // fDelayTimer, fDelayZoomTicks, fDelayAniSelTicks, fViewStable, fSelStable, fDrawSelTimer.
  TZVPaintDelay fPaintDelay;
  // The toolkit canvas of the back buffer is bound per paint.
  bool fFirstPaintDone = false;

 private:
  void RebuildWindows();
  bool fConstructing = true;
};

}  // namespace zelvaro

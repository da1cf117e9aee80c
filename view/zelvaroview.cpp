/*
 * Keeps an image view consistent: a list of layers, an origin and a zoom for each axis, from which
 * scroll bars, metrics and repaints follow. Update is the centre: it applies the zoom bound and
 * automatic fit, pulls the origin back, sets the scroll bars, and flags the back buffer for full
 * composition. SetViewXY moves the origin without an Update, while ApplyZoom stores the zoom
 * through ZoomKeepingCentre and then updates twice under a paint lock. The fit methods derive a
 * zoom from CalcEdges and GetIdealZoom and pass it on. Zooms are percentages, and their cached
 * factors must change together with them. Loads reach the view through its I/O methods and through
 * window messages handled in WndProc.
 */
#include "view/zelvaroview.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/settings.h"
#include "io/zelvaroio.h"
#include "toolkit/application.h"
#include "view/zelvaroview_math.h"

namespace zelvaro {

using namespace zvgeom;

// ---- Layers ---------------------------------------------------------------------------------

Integer TZVLayer::PosXInt() const { return SatTrunc(PosX); }
Integer TZVLayer::PosYInt() const { return SatTrunc(PosY); }
// Rounded to whole pixels but at least 1, so a layer scaled down to 0.3 pixels still has a width.
Integer TZVLayer::Width() const { return std::max(1, SatRound(WidthD())); }
Integer TZVLayer::Height() const { return std::max(1, SatRound(HeightD())); }

TZVImageLayer::TZVImageLayer(TZelvaroView* owner) : TZVLayer(owner), fBitmap(std::make_unique<TZVBitmap>()) {}

// A resized size of 0 means "not resized" and falls back to the bitmap's size, separately for
// width and height.
double TZVImageLayer::WidthD() const { return ResizedWidth != 0 ? ResizedWidth : fBitmap->Width(); }
double TZVImageLayer::HeightD() const { return ResizedHeight != 0 ? ResizedHeight : fBitmap->Height(); }
Integer TZVImageLayer::OriginalWidth() const { return fBitmap->Width(); }
Integer TZVImageLayer::OriginalHeight() const { return fBitmap->Height(); }

// ---- Construction ---------------------------------------------------------------------------

TZelvaroView::TZelvaroView(TComponent* owner) : TZVView(owner) {
  // Updates stay locked until the image layer exists and the painting callbacks are set.
  // fConstructing additionally makes SetBounds skip its design-time image while the initial size
  // is applied.
  LockUpdate();
  auto layer = std::make_unique<TZVImageLayer>(this);
  layer->Bitmap()->Allocate(1, 1, zv24RGB);
  layer->Bitmap()->SetOwner(this);
  fLayers.push_back(std::move(layer));
  SetBounds(Left(), Top(), 105, 105);
  fConstructing = false;
  InitPainting();
  UnlockUpdate();
  AfterCreateHook();
}

// The messages are numbered in two places. A mismatch stops the build here, where otherwise
// WndProc would miss what the controllers post.
static_assert(ZVM_UPDATE == kZVMsgIOUpdate && ZVM_AFTERUPDATE == kZVMsgAfterUpdate && ZVM_IONOTIFY == kZVMsgIONotify &&
              ZVM_IOPROGRESS == kZVMsgIOProgress && ZVM_IOFINISHWORK == kZVMsgIOFinishWork);

TZelvaroView::~TZelvaroView() {
  NotifyDestroying();
  // The controllers working into this view abort, wait for their jobs and forget the view; then
  // the own controller goes, and only then the image.
  std::vector<std::unique_ptr<TZVIOViewListener>> listeners;
  // The list is moved to a local first, so a listener that removes itself while being told does
  // not change the vector this loop walks.
  listeners.swap(fIOListeners);
  for (auto& l : listeners) {
    try {
      // An exception leaving a destructor would end the program, so each listener's is swallowed
      // and the remaining listeners are still told.
      if (*l) (*l)(zvveDestroying);
    } catch (...) {
    }
  }
  fIO.reset();
  for (auto& l : fLayers) {
    // The bitmaps still exist at this point and are destroyed with the layers later, so their
    // pointer back to the view is cut first.
    if (auto* il = dynamic_cast<TZVImageLayer*>(l.get())) il->Bitmap()->SetOwner(nullptr);
  }
}

void TZelvaroView::AfterCreateHook() {
  // No design preview and no file dropping in this system.
}

// The unchecked cast relies on layer 0 being the image layer the constructor put there; code that
// changes fLayers must keep it in front.
TZVImageLayer* TZelvaroView::ImageLayer0() const { return static_cast<TZVImageLayer*>(fLayers.front().get()); }

TZVLayer* TZelvaroView::Layers(Integer index) const {
  if (index < 0 || index >= LayersCount()) return nullptr;
  return fLayers[static_cast<size_t>(index)].get();
}

TZVBitmap* TZelvaroView::ZVBitmap() const {
  // Falls back to layer 0 when the current layer holds no image, so callers get a bitmap in either
  // case.
  if (auto* il = dynamic_cast<TZVImageLayer*>(CurrentLayer())) return il->Bitmap();
  return ImageLayer0()->Bitmap();
}

// ---- I/O controller -------------------------------------------------------------------------

TZelvaroIO* TZelvaroView::IO() {
  // Created on first use. It is stored only after attaching succeeded, so if attaching throws, the
  // next call starts afresh.
  if (!fIO) {
    auto io = std::make_unique<TZelvaroIO>();
    io->SetAttachedZelvaro(this);
    fIO = std::move(io);
  }
  return fIO.get();
}

// Unlike ZVBitmap this returns null for a layer without an image, which lets the I/O side notice
// that it must select another layer.
TZVBitmap* TZelvaroView::IOViewImage() {
  if (auto* il = dynamic_cast<TZVImageLayer*>(CurrentLayer())) return il->Bitmap();
  return nullptr;
}

bool TZelvaroView::IOViewSelectImageLayer() {
  // The selection moves to layer 0 only when the current layer has no image; a current image layer
  // stays selected.
  if (IOViewImage() == nullptr) fLayersCurrent = 0;
  return IOViewImage() != nullptr;
}

void TZelvaroView::IOViewClearModified() {
  if (LayersCount() == 1) fModified = false;
}

void TZelvaroView::IOViewIONotify(TZelvaroIO* sender, TZVIOWorkType workType) {
  // (Transition effects are prepared and run here by their subsystem.)
  if (workType == zvftBeforeLoad && OnBeforeLoadImage) OnBeforeLoadImage(this);
  if (workType == zvftAfterLoad && OnImageLoaded) OnImageLoaded(this);
  if (OnIONotify) OnIONotify(sender, workType);
}

TZVIOMessagePoster TZelvaroView::IOViewMessagePoster() {
  // An empty poster tells the caller that there is no window to post to.
  if (!HasParentWindow()) return {};
  HWND h = 0;
  try {
    h = Handle();
  } catch (const EInvalidOperation&) {
    return {};  // not inside a top-level window
  }
  // The function holds a copy of the window handle and no pointer to the view, so calling it reads
  // none of the view's members.
  return [h](uint32_t msg, intptr_t wParam, intptr_t lParam) {
    return PostMessage(h, msg, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam));
  };
}

void* TZelvaroView::IOViewAddListener(TZVIOViewListener listener) {
  // Each listener lives in its own allocation, so the address handed out as its handle stays valid
  // while the vector grows.
  fIOListeners.push_back(std::make_unique<TZVIOViewListener>(std::move(listener)));
  return fIOListeners.back().get();
}

void TZelvaroView::IOViewRemoveListener(void* handle) {
  auto it = std::find_if(fIOListeners.begin(), fIOListeners.end(),
                         [handle](const std::unique_ptr<TZVIOViewListener>& l) { return l.get() == handle; });
  // An unknown or already removed handle is ignored.
  if (it != fIOListeners.end()) fIOListeners.erase(it);
}

void TZelvaroView::UpdateFromBitmap(TZVBitmap& bitmap, TZVUpdateReason reason) {
  (void)bitmap;
  // The reason has to be stored before Update, which reads it for the I/O case and resets it to
  // the default when it ends.
  fUpdateReason = reason;
  Update();
}

// ---- Toolkit hooks --------------------------------------------------------------------------

void TZelvaroView::SetBounds(Integer left, Integer top, Integer width, Integer height) {
  TRect before = BoundsRect();
  TZVView::SetBounds(left, top, width, height);
  // The bounds are compared after the base class has applied them, so a call that changed nothing
  // cannot replace the image below.
  if (fConstructing || BoundsRect() == before) return;
  TComponentState st = ComponentState();
  if (st.Contains(csLoading) || st.Contains(csReading)) {
    // A view placed on a form starts with a white image of its designed size.
    TZVBitmap* b = ImageLayer0()->Bitmap();
    b->Allocate(Width(), Height(), clWhite, 255);
    Update();
    // The white placeholder is not the user's work, so the modified mark is cleared after it was
    // allocated.
    b->SetModified(false);
  }
}

void TZelvaroView::Loaded() {
  TZVView::Loaded();
  Update();
}

void TZelvaroView::CreateWnd() {
  TZVView::CreateWnd();
  UpdateWithReason(zvurComponentStuffChanged);
}

void TZelvaroView::Resize() {
  // Scroll bars changed by Update can resize the client area. Update runs its own second pass for
  // that, so such a resize does not start another one here.
  if (!fIsUpdating) ComponentResized();
  TZVView::Resize();
}

void TZelvaroView::ComponentResized() {
  // (Transition effects belong to their subsystem.)
  fNeedUpdateLiveBackground = true;
  UpdateWithReason(zvurComponentStuffChanged);
}

void TZelvaroView::WndProc(TMessage& message) {
  // I/O messages are tested first and end here; they do not go on to the base class.
  if (ZVIsIOMessage(message.Msg)) {
    // 8024, 8026, 8046, 8047 from a controller's worker, delivered here on the GUI thread.
    ZVDispatchIOMessage(*this, message.Msg, static_cast<intptr_t>(message.WParam), message.LParam);
    return;
  }
  switch (message.Msg) {
    case ZVM_AFTERUPDATE: return;  // would refresh a hover toolbar; this view has none
    case WM_MOUSEWHEEL: WMMouseWheel(message); return;
    case WM_HSCROLL:
    case WM_VSCROLL: WMScroll(message); return;
    default: break;
  }
  TZVView::WndProc(message);
}

// ---- Events ---------------------------------------------------------------------------------

void TZelvaroView::DoViewChanging(Integer change, double newValue) {
  if (OnViewChanging) OnViewChanging(this, change, newValue);
}

void TZelvaroView::DoZoomIn(double& newZoom) {
  if (OnZoomIn) OnZoomIn(this, newZoom);
}

void TZelvaroView::DoZoomOut(double& newZoom) {
  if (OnZoomOut) OnZoomOut(this, newZoom);
}

void TZelvaroView::DoViewChange(Integer change) {
  // Rulers, interactive tools, the text editor, navigators and the hover toolbar come with
  // their subsystems.
  if (OnViewChange) OnViewChange(this, change);
  CallBitmapChangeEvents(zvctView);
}

void TZelvaroView::ImageChange(Integer changeSource) {
  fModified = true;
  // Source 0 lifts the pause that a manual zoom put on automatic fit, so the next Update fits the
  // image again.
  if (changeSource == 0) fTempDisableAutoFit = false;
  if (OnImageChange) OnImageChange(this);
  if (OnImageChangeEx) OnImageChangeEx(this, changeSource);
  fNeedUpdateLiveBackground = true;
  if (!Loading()) fHasContent = true;
  CallBitmapChangeEvents(zvctImageChange);
}

// ---- Locks ----------------------------------------------------------------------------------

Integer TZelvaroView::UnlockUpdateEx() {
  // The count stops at 0, so a surplus unlock does no harm. No update is run here; the caller sees
  // from the returned count whether locks remain.
  if (fLockUpdate > 0) --fLockUpdate;
  return fLockUpdate;
}

// ---- Update ---------------------------------------------------------------------------------

void TZelvaroView::Update() {
  if (fLockUpdate > 0) return;
  const TComponentState st = ComponentState();
  if (st.Contains(csLoading) || st.Contains(csReading) || st.Contains(csWriting) || st.Contains(csDestroying) ||
      st.Contains(csUpdating))
    return;

  // An asynchronous load into this view finishes first.
  ZVWaitIOViewReady(this);
  // The earlier value is restored at the end, so a nested Update leaves the flag set for the outer
  // one that is still running.
  const bool wasUpdating = fIsUpdating;
  fIsUpdating = true;
  // Posts the after-update message and restores the state however the steps below end.
  struct TFinally {
    TZelvaroView* v;
    bool was;
    ~TFinally() {
      try {
        // Both asking for the handle and posting can fail, and an exception must not leave this
        // destructor.
        if (v->HandleAllocated()) PostMessage(v->Handle(), ZVM_AFTERUPDATE, 0, 0);
      } catch (...) {
      }
      // A reason holds for a single update; without this reset a later plain Update would still
      // look like a load or a zoom.
      v->fUpdateReason = zvurDefault;
      v->fIsUpdating = was;
    }
  } finally{this, wasUpdating};

  // (The effects chain, the live background and the layer caches refresh themselves; they are
  // not part of this view.) The layers' rectangle and the zoom bounds first.
  UpdateLayersRect();
  // Runs before the fit and the scroll range, so both work with a zoom whose scaled size stays
  // within the bound.
  EnforceZoomBound();

  // Automatic fit.
  if ((fAutoStretch || fAutoShrink) && !fTempDisableAutoFit && MaxLayerWidth() != 0 && MaxLayerHeight() != 0) {
    DoViewChanging(2, fZoomX);
    double z = GetIdealZoom(fAutoStretch, fAutoShrink, fFitMode);
    // The floor keeps a zero or negative fit, as in a very small window, from being rejected as a
    // zoom.
    if (z < 0.01) z = 0.01;
    ZoomKeepingCentre(3, z);
    UpdateCoordTables();
    DoViewChange(0);
    // Only an image that arrived through I/O is centred here, and only if the fit crops; other
    // updates leave the origin to the pull-back below.
    if (fUpdateReason == zvurIO && fFitCropping != 0 && Center()) CenterImage();
    // This can run a nested Update. EndNow has already ended the countdown by then, so the nested
    // pass gets false at this point and does not nest again.
    MarkViewUnstable(true, false);
  }

  // The image's size changed: the alpha channel follows it.
  TZVBitmap* bmp = ImageLayer0()->Bitmap();
  if (bmp->Width() != fLastBitmapWidth || bmp->Height() != fLastBitmapHeight) {
    fLastBitmapWidth = bmp->Width();
    fLastBitmapHeight = bmp->Height();
    // (The selection mask follows the size in the selection subsystem.)
  }
  if (TZVBitmap* alpha = bmp->AlphaChannelOpt()) {
    // The alpha channel is allocated anew at the image's size, not rescaled, so its former content
    // is not carried over.
    if (alpha->Width() != bmp->Width() || alpha->Height() != bmp->Height())
      alpha->Allocate(bmp->Width(), bmp->Height(), zv8g, 255);
  }

  // Without a window there is nothing to place.
  if (!HandleAllocated()) return;
  if (HasParentWindow()) {
    // Pull the origin back when it lies beyond the largest one.
    const Integer cw = ClientWidth(), ch = ClientHeight();
    Integer mx = 0, my = 0;
    GetMaxViewXY(mx, my);
    bool pulled = false;
    // Only the upper limit is enforced here. An image that shrank or was zoomed out would
    // otherwise leave the view beyond its end.
    if (fViewX > mx) {
      DoViewChanging(0, mx);
      fViewX = mx;
      pulled = true;
    }
    if (fViewY > my) {
      DoViewChanging(1, my);
      fViewY = my;
      pulled = true;
    }
    if (pulled) DoViewChange(0);

    // Own scroll bars.
    try {
      if (fScrollBars == ssHorizontal || fScrollBars == ssBoth) {
        // With less than one pixel of travel there is nothing to scroll, so the bar is either
        // shown disabled or hidden.
        if (mx < 1) {
          if (fScrollBarsAlwaysVisible) {
            SetScrollBarParams(ssHorizontal, false, 0, 0);
          } else {
            SetScrollBarVisible(ssHorizontal, false);
          }
        } else {
          const Integer vw = ViewportWidth();
          // The bar runs over 65535 units, and this is the number of pixels per unit. With a
          // viewport of 800 and a largest origin of 1200 it is 2000 / 65535, so origin 600 sits
          // near unit 19660 and the thumb covers 26214 units. SetViewXY divides by the same factor
          // to place the thumb.
          fRXScroll = (static_cast<double>(vw) + mx) / 65535;
          SetScrollBarParams(ssHorizontal, true, fViewX / fRXScroll, vw / fRXScroll);
        }
      }
      if (fScrollBars == ssVertical || fScrollBars == ssBoth) {
        if (my < 1) {
          if (fScrollBarsAlwaysVisible) {
            SetScrollBarParams(ssVertical, false, 0, 0);
          } else {
            SetScrollBarVisible(ssVertical, false);
          }
        } else {
          const Integer vh = ViewportHeight();
          // The same scale for the vertical bar, from the viewport height and the largest vertical
          // origin.
          fRYScroll = (static_cast<double>(vh) + my) / 65535;
          SetScrollBarParams(ssVertical, true, fViewY / fRYScroll, vh / fRYScroll);
        }
      }
    } catch (...) {
      // The own scroll bars never stop an update.
    }

    // A bar appeared or vanished: once more with the new client size.
    if ((ClientWidth() != cw || ClientHeight() != ch) && !fUpdateInsideUpdate) {
      // The flag limits this to one nested pass. A bar that appears in one pass and vanishes in
      // the next would otherwise recurse without end.
      fUpdateInsideUpdate = true;
      struct TReset {
        bool& f;
        ~TReset() { f = false; }
      } reset{fUpdateInsideUpdate};
      Update();
    }
  }

  // The metrics of the new layout, and a full repaint.
  CalcViewMetrics();
  // Both flags are set even when painting is blocked, so the next paint composes the new layout
  // whatever caused it.
  fUpdateBackBuffer = true;
  fFullUpdateRequest = true;
  if (HasParentWindow() && !fBlockPaint && fUpdateInvalidate) Invalidate();
}

void TZelvaroView::UpdateNoPaint() {
  // The former value is put back even if Update throws, so a caller that had already blocked
  // painting keeps it blocked.
  const bool was = fBlockPaint;
  fBlockPaint = true;
  struct TReset {
    bool& f;
    bool v;
    ~TReset() { f = v; }
  } reset{fBlockPaint, was};
  Update();
}

// ---- Origin ---------------------------------------------------------------------------------

void TZelvaroView::SetViewXY(Integer x, Integer y) {
  // kKeepValue leaves an axis alone: its origin stays, no changing event is sent for it, and its
  // scroll bar is not moved.
  const bool keepX = x == kKeepValue, keepY = y == kKeepValue;
  if (keepX) {
    x = fViewX;
  } else {
    DoViewChanging(0, x);
  }
  if (keepY) {
    y = fViewY;
  } else {
    DoViewChanging(1, y);
  }
  if (x == fViewX && y == fViewY) return;
  const Integer oldX = fViewX, oldY = fViewY;
  Integer minX = 0, minY = 0, maxX = 0, maxY = 0;
  GetMinViewXY(minX, minY, true);
  GetMaxViewXY(maxX, maxY);
  fViewX = ClampOrigin(x, minX, maxX);
  fViewY = ClampOrigin(y, minY, maxY);
  // Clamping can cancel the move, for instance when scrolling further at the edge. Nothing is
  // repainted or reported then.
  if (fViewX == oldX && fViewY == oldY) return;
  // The countdown restarts before the repaint is requested, so that repaint already treats the
  // view as moving.
  MarkViewUnstable(false, false);
  fUpdateBackBuffer = true;
  fFullUpdateRequest = true;
  Invalidate();
  // (A selection outline is redrawn by the selection subsystem.)
  if ((fScrollBars == ssHorizontal || fScrollBars == ssBoth) && !keepX)
    SetWindowScrollBarPosition(sbHorizontal, ScrollBarValue(fViewX / fRXScroll));
  if ((fScrollBars == ssVertical || fScrollBars == ssBoth) && !keepY)
    SetWindowScrollBarPosition(sbVertical, ScrollBarValue(fViewY / fRYScroll));
  // Reported last, so handlers see the final origin and the scroll bars already in place.
  DoViewChange(0);
}

// ---- Zoom -----------------------------------------------------------------------------------

bool TZelvaroView::ZoomAcceptable(Integer kind, double z) const {
  // Written as a negated comparison so that NaN is rejected along with zero and negative values.
  if (!(z > 0) || !std::isfinite(z)) return false;
  const double limit = kMaxZoomedSize;
  // The larger of the layers' rectangle and the largest layer counts, since either can set the
  // scaled size. Kind 1 checks the width, kind 2 the height and kind 3 both.
  const double w = std::max<double>({0.0, static_cast<double>(fLayersRect.width), static_cast<double>(MaxLayerWidth())});
  const double h = std::max<double>({0.0, static_cast<double>(fLayersRect.height), static_cast<double>(MaxLayerHeight())});
  // One pixel more than the content: GetMaxViewXY's extra pixel of travel.
  if ((kind == 1 || kind == 3) && (w + 1) * (z / 100) > limit) return false;
  if ((kind == 2 || kind == 3) && (h + 1) * (z / 100) > limit) return false;
  // The reciprocal must stay finite too.
  if (!std::isfinite(100 / z)) return false;
  return true;
}

void TZelvaroView::EnforceZoomBound() {
  // A zoom accepted for a smaller image is lowered for a new one that would exceed the bound.
  auto bound = [](double z, Integer size) {
    const double s = std::max(static_cast<double>(size), 0.0);
    // The inverse of the test in ZoomAcceptable, with the same extra pixel, so a zoom lowered here
    // sits at the edge of what that test accepts.
    const double zmax = static_cast<double>(kMaxZoomedSize) / (s + 1) * 100;
    return z > zmax ? zmax : z;
  };
  const double zx = bound(fZoomX, std::max(fLayersRect.width, MaxLayerWidth()));
  const double zy = bound(fZoomY, std::max(fLayersRect.height, MaxLayerHeight()));
  if (zx != fZoomX || zy != fZoomY) {
    fZoomX = zx;
    fZoomY = zy;
    // The factor and its reciprocal are cached for coordinate conversion, so each assignment to a
    // zoom must renew both or screen and image positions drift apart.
    fZoomD100X = fZoomX / 100;
    f100DZoomX = 100 / fZoomX;
    fZoomD100Y = fZoomY / 100;
    f100DZoomY = 100 / fZoomY;
  }
}

void TZelvaroView::ZoomKeepingCentre(Integer kind, double z) {
  StopSmoothScroll();
  // A refused zoom leaves zoom and origin untouched, and the caller is not told.
  if (!ZoomAcceptable(kind, z)) return;
  const double k = z / 100;
  const Integer hw = ViewportWidth() / 2, hh = ViewportHeight() / 2;
  // The image point at the middle of the viewport must be taken with the old factors, before they
  // are replaced below. Leaving out rulers, offsets and margins: at 100 with origin 0 and a
  // viewport of 400 it is 200, and at zoom 200 the new origin is 200 * 2 - 200 = 200, which keeps
  // that point in the middle.
  const double bx = std::nearbyint((static_cast<double>(RulerAreaLeft()) + fViewX + hw - fOffX + fOuterMargin) * f100DZoomX);
  const double by = std::nearbyint((static_cast<double>(RulerAreaTop()) + fViewY + hh - fOffY + fOuterMargin) * f100DZoomY);
  const Integer nx = SatTrunc(bx * k - hw);
  const Integer ny = SatTrunc(by * k - hh);
  Integer minX = 0, minY = 0, maxX = 0, maxY = 0;
  if (kind == 3) {
    fZoomX = z;
    fZoomY = z;
    fZoomD100X = fZoomX / 100;
    f100DZoomX = 100 / fZoomX;
    fZoomD100Y = fZoomY / 100;
    f100DZoomY = 100 / fZoomY;
    // Fetched after both zooms are stored, because the limits of the origin depend on the zoom.
    GetMinViewXY(minX, minY, true);
    GetMaxViewXY(maxX, maxY);
    fViewX = ClampOrigin(nx, minX, maxX);
    fViewY = ClampOrigin(ny, minY, maxY);
  } else if (kind == 1) {
    GetMinViewXY(minX, minY, true);
    GetMaxViewXY(maxX, maxY);
    fViewX = ClampOrigin(nx, minX, maxX);
    fZoomX = z;
    fZoomD100X = fZoomX / 100;
    f100DZoomX = 100 / fZoomX;
  } else if (kind == 2) {
    GetMinViewXY(minX, minY, true);
    GetMaxViewXY(maxX, maxY);
    fViewY = ClampOrigin(ny, minY, maxY);
    fZoomY = z;
    fZoomD100Y = fZoomY / 100;
    f100DZoomY = 100 / fZoomY;
  }
}

void TZelvaroView::ApplyZoom(Integer kind, bool userAction, bool doUpdate, double value) {
  (void)userAction;  // would be told to interactive tools; this view has none
  // This path stores zoom and origin only: it leaves automatic fit as it is and asks for neither
  // an update nor a repaint.
  if (!doUpdate) {
    ZoomKeepingCentre(kind, value);
    return;
  }
  StopSmoothScroll();
  DoViewChanging(2, value);
  bool changed = false;
  switch (kind) {
    case 1: changed = value != fZoomX; break;
    case 2: changed = value != fZoomY; break;
    case 3: changed = value != fZoomX || value != fZoomY; break;
    default: return;
  }
  if (!(value > 0) || !changed) return;
  if (!ZoomAcceptable(kind, value)) return;
  // Automatic fit has to be stopped, or the Update below would replace the chosen zoom at once.
  // With the option it is switched off for good; otherwise it only pauses, until an image change
  // from source 0, a Fit or a new fit setting resumes it.
  if (fDisplayOptions.Contains(zvdoDisableAutoFitWhenZoom)) {
    fAutoShrink = false;
    fAutoStretch = false;
  } else {
    fTempDisableAutoFit = true;
  }
  // Painting is locked over all the steps, so the intermediate layouts do not show.
  TZVPaintLock lock(*this);
  ZoomKeepingCentre(kind, value);
  // After the zoom changed: whether the delayed filter applies depends on the new zoom.
  MarkViewUnstable(false, true);
  // The second pass settles the own scroll bars after the first one changed the client size.
  UpdateWithReason(zvurZoomed);
  UpdateWithReason(zvurZoomed);
  UpdateCoordTables();
  // The updates have already run, so the lock ends without another one and a single repaint is
  // requested instead.
  lock.ReleaseNoUpdate();
  Invalidate();
  DoViewChange(1);
}

double TZelvaroView::NextZoomStep(bool zoomIn, double ideal, double current) {
  static constexpr double kStops[] = {1, 5, 10, 25, 33, 50, 75, 100, 150};
  double next = 0;
  if (zoomIn) {
    // Below 150 the first stop above the current zoom is taken, so 110 leads to 150.
    if (current < 150) {
      next = 150;
      for (double s : kStops) {
        if (s > current) {
          next = s;
          break;
        }
      }
    } else {
      const Int64 step = current < 500 ? 100 : 250;
      // The zoom is cut down to a multiple of the step and one step is added: 230 goes to 300, 500
      // to 750 and 620 also to 750.
      next = static_cast<double>((SatTrunc64(current) / step) * step + step);
    }
  } else {
    // The stops ascend, so the last one that is still smaller wins: 200 goes to 150 and 60 to 50.
    // At 1 or below the result stays 1.
    if (current <= 200) {
      next = 1;
      for (double s : kStops)
        if (s < current) next = s;
    } else {
      // Taking one off first makes an exact multiple move down: 500 gives 499 / 100 * 100 = 400,
      // and 750 gives 749 / 250 * 250 = 500.
      const Int64 step = current <= 500 ? 100 : 250;
      // The ceiling keeps a fractional zoom from skipping the stop just below it
      // (200.5 -> 200, not 100); integer zooms are unaffected.
      next = static_cast<double>((SatTrunc64(std::ceil(current) - 1) / step) * step);
    }
  }
  // The fitting zoom acts as an extra stop when it lies strictly between the two: from 50 toward
  // 75 with a fit of 66.7 the result is 66.7. Comparing whole percents avoids a step from 66.2 to
  // 66.7 that would hardly show.
  if (ideal > 0 && ideal != current && SatTrunc64(ideal) != SatTrunc64(current)) {
    const double a = static_cast<double>(SatTrunc64(current));
    const double b = static_cast<double>(SatTrunc64(next));
    if (std::min(a, b) < ideal && ideal < std::max(a, b)) return ideal;
  }
  return next;
}

void TZelvaroView::ZoomIn(bool fitAndFullOnly, Integer x, Integer y) {
  double z = 0;
  if (fitAndFullOnly) {
    // In this mode the steps are the fitting zoom and then 100: with a fit of 40, a zoom of 20
    // goes to 40, then to 100, and then stays.
    const double ideal = GetIdealZoom(0.0);
    if (ideal > Zoom()) {
      z = ideal;
    } else if (Zoom() < 100) {
      z = 100;
    } else {
      return;
    }
  } else {
    z = NextZoomStep(true, GetIdealZoom(0.0), Zoom());
  }
  // A limit of 0 or less means none. The cap is applied before the event, so a handler may still
  // replace the value.
  if (fMaxZoom > 0 && z > fMaxZoom) z = fMaxZoom;
  DoZoomIn(z);
  if (fMsInteractGeneral.Contains(miSmoothZoom)) {
    SetZoomSmooth(z, x, y);
  } else if (x == -1 && y == -1) {
    // Coordinates of -1 mean that no point was given, so the zoom goes through SetZoom instead of
    // being anchored to a point.
    SetZoom(z);
  } else if (z != fZoomX || z != fZoomY) {
    // (With smooth zooming, navigation animates toward z instead.)
    ZoomAt(x, y, z, false);
  }
}

void TZelvaroView::ZoomOut(bool fitAndFullOnly, Integer x, Integer y) {
  double z = 0;
  if (fitAndFullOnly) {
    // Mirrors ZoomIn: with a fit of 250, a zoom of 300 goes to 250, then to 100, and then stays.
    const double ideal = GetIdealZoom(0.0);
    if (ideal < Zoom()) {
      z = ideal;
    } else if (Zoom() > 100) {
      z = 100;
    } else {
      return;
    }
  } else {
    z = NextZoomStep(false, GetIdealZoom(0.0), Zoom());
  }
  DoZoomOut(z);
  if (fMsInteractGeneral.Contains(miSmoothZoom)) {
    SetZoomSmooth(z, x, y);
  } else if (x == -1 || y == -1) {
    SetZoom(z);
  } else if (z != fZoomX && z != fZoomY) {
    ZoomAt(x, y, z, false);
  }
}

void TZelvaroView::ZoomAt(Integer x, Integer y, double zoomVal, bool center) {
  DoViewChanging(0, x);
  DoViewChanging(1, y);
  TZVPaintLock lock(*this);
  // The image point under (x, y) must be read before SetZoom changes the conversion.
  const double bx = XScr2Bmp(x, false);
  const double by = YScr2Bmp(y, false);
  SetZoom(zoomVal);
  // The zoom is read back rather than taken from the argument, because a zoom that is not
  // acceptable is refused.
  const double k = Zoom() / 100;
  const Integer hw = ViewportWidth() / 2, hh = ViewportHeight() / 2;
  if (center) {
    // Puts the image point in the middle of the viewport: point 300 at zoom 200 with a viewport of
    // 400 gives origin 600 - 200 = 400.
    SetViewXY(SatTrunc(bx * k - hw), SatTrunc(by * k - hh));
  } else {
    // Holds the image point near the same screen position, plus one image pixel at the new zoom.
    // Without rulers and margin, point 100 under x = 100 at zoom 200 gives 200 - 100 + 2 = 102.
    SetViewXY(SatTrunc(RulerAreaLeft() + (bx * k - x + fOuterMargin) + k),
              SatTrunc(RulerAreaTop() + (by * k - y + fOuterMargin) + k));
  }
  lock.Release();
  UpdateCoordTables();
}

// ---- Fit ------------------------------------------------------------------------------------

namespace {
// The zoom at which `size` content pixels fill `space` screen pixels: space / (size / 100),
// computed as space * 100 / size so that equal sizes give exactly 100.
double FitZoom(double space, double size) { return space * 100 / size; }
}  // namespace

void TZelvaroView::CalcEdges(Integer& leftEdge, Integer& topEdge, Integer& rightEdge, Integer& bottomEdge,
                             bool noVertSB, bool noHorizSB) const {
  const TZVGlobalSettings& s = ProcessSettings();
  Integer ex = 0, ey = 0;
  // The first three styles draw frames of known thickness and ignore the scroll bar flags.
  switch (fBackgroundStyle) {
    case zvbsCropped:
      ex = s.EdgeX();
      ey = s.EdgeY();
      break;
    case zvbsCropShadow: ex = ey = 5; break;
    case zvbsSoftShadow: ex = ey = 9; break;
    default:
      if (noVertSB) {
        ex = BorderStyle() == bsNone ? 0 : (fCtl3D ? s.EdgeX() : s.BorderX());
      } else {
        // Half of everything between the outer and the client width goes to each side, so both
        // edges together give it back: 500 outside and 480 inside make 10 per side.
        ex = (Width() - ClientWidth()) / 2;
      }
      if (noHorizSB) {
        ey = BorderStyle() == bsNone ? 0 : (fCtl3D ? s.EdgeY() : s.BorderY());
      } else {
        ey = (Height() - ClientHeight()) / 2;
      }
      break;
  }
  leftEdge = RulerAreaLeft() + fOuterMargin + ex;
  topEdge = RulerAreaTop() + fOuterMargin + ey;
  rightEdge = RulerAreaRight() + fOuterMargin + ex;
  bottomEdge = RulerAreaBottom() + fOuterMargin + ey;
}

double TZelvaroView::GetIdealZoom(double cropping) {
  const Integer w = MaxLayerWidth(), h = MaxLayerHeight();
  // Without content there is no fitting zoom. The 0 returned is one that ZoomAcceptable refuses
  // and NextZoomStep ignores.
  if (w == 0 || h == 0) return 0;
  const bool hFix = fScrollBarsAlwaysVisible && (fScrollBars == ssHorizontal || fScrollBars == ssBoth);
  const bool vFix = fScrollBarsAlwaysVisible && (fScrollBars == ssVertical || fScrollBars == ssBoth);
  Integer le = 0, te = 0, re = 0, be = 0;
  CalcEdges(le, te, re, be, !hFix, !vFix);
  if (cropping != 0 && !fScrollBarsAlwaysVisible) {
    if (fScrollBars == ssHorizontal || fScrollBars == ssBoth) le += ProcessSettings().VScrollWidth();
    if (fScrollBars == ssVertical || fScrollBars == ssBoth) be += ProcessSettings().HScrollHeight();
  }
  const double zx = FitZoom(static_cast<double>(Width()) - le - re, w);
  const double zy = FitZoom(static_cast<double>(Height()) - te - be, h);
  double result = std::min(zx, zy);
  if (cropping > 0) {
    // Cropping moves from the zoom that shows everything toward the one that fills the window:
    // with 50 and 80, a cropping of 0.5 gives 65. The inner call passes 0, so it does not recurse
    // further, and its uncropped fit is the lower limit.
    const double v = std::min(zx, zy) + (std::max(zx, zy) - std::min(zx, zy)) * cropping;
    result = std::max(GetIdealZoom(0.0), v);
  }
  return result;
}

// Fits each axis on its own, so the two results may differ and distort the image if both are used.
// Both are 0 without content.
void TZelvaroView::GetIdealZoom(double& x, double& y, bool ignoreScrollBars) {
  x = 0;
  y = 0;
  const Integer w = MaxLayerWidth(), h = MaxLayerHeight();
  if (w == 0 || h == 0) return;
  Integer le = 0, te = 0, re = 0, be = 0;
  CalcEdges(le, te, re, be, true, true);
  const double aw = ignoreScrollBars ? ViewportWidth() : Width();
  const double ah = ignoreScrollBars ? ViewportHeight() : Height();
  x = FitZoom(aw - le - re, w);
  y = FitZoom(ah - te - be, h);
}

double TZelvaroView::GetIdealZoom(bool canStretch, bool canShrink, TZVFitMode fitMode) {
  double result = 100;
  Integer le = 0, te = 0, re = 0, be = 0;
  CalcEdges(le, te, re, be, false, false);
  const Integer aw = ClientWidth() - le - re;
  const Integer ah = ClientHeight() - te - be;
  const Integer w = MaxLayerWidth(), h = MaxLayerHeight();
  // Content below 2 pixels, such as the 1 x 1 image of a new view, or a client area without room
  // keeps the zoom at 100.
  if (aw < 1 || ah < 1 || w < 2 || h < 2) return result;
  try {
    // In the mode for both axes, the axis with the larger ratio of content to space governs.
    // Content of 2000 x 1000 in 800 x 600 compares 2.5 with about 1.67, so the width decides.
    const bool widthGoverns =
        fitMode == zvfmWidth || (fitMode == zvfmBoth && static_cast<double>(w) / aw > static_cast<double>(h) / ah);
    double x = 0, y = 0;
    if (widthGoverns) {
      double z = 0;
      if (fitMode == zvfmWidth) {
        GetIdealZoom(x, y, true);
        z = x;
      } else {
        z = GetIdealZoom(fFitCropping);
      }
      // Content larger than its space needs permission to shrink, anything else permission to
      // stretch. Without the permission the zoom stays at 100.
      if (w > aw) {
        if (canShrink) result = z;
      } else if (canStretch) {
        result = z;
      }
    } else {
      double z = 0;
      if (fitMode == zvfmHeight) {
        GetIdealZoom(x, y, true);
        z = y;
      } else {
        z = GetIdealZoom(fFitCropping);
      }
      if (h > ah) {
        if (canShrink) result = z;
      } else if (canStretch) {
        result = z;
      }
    }
  } catch (...) {
    result = 100;
  }
  return result;
}

void TZelvaroView::Fit(bool stretchSmall, double cropping) {
  if (MaxLayerWidth() <= 1 || MaxLayerHeight() <= 1) return;
  SetScrollBarVisible(ssBoth, false);
  double z = GetIdealZoom(cropping);
  // Content smaller than the window stays at its natural size unless stretching was asked for.
  if (!stretchSmall && z > 100) z = 100;
  ApplyZoom(3, true, true, z);
  // ApplyZoom treats the zoom as a manual one and may pause automatic fit; a fit is not meant to
  // do that, so the pause is lifted.
  fTempDisableAutoFit = false;
}

void TZelvaroView::FitToWidth() {
  Integer le = 0, te = 0, re = 0, be = 0;
  CalcEdges(le, te, re, be, false, true);
  const Integer w = MaxLayerWidth(), h = MaxLayerHeight();
  if (w < 2 || h < 2) return;
  TZVPaintLock lock(*this);
  // The first zoom uses the outer width and lets the scroll bars settle. The second then measures
  // the viewport that is really left, which a vertical bar may have narrowed.
  ApplyZoom(3, false, true, FitZoom(static_cast<double>(Width()) - le - re, w));
  ApplyZoom(3, true, true, FitZoom(ViewportWidth(), w));
  lock.Release();
}

void TZelvaroView::FitToHeight() {
  Integer le = 0, te = 0, re = 0, be = 0;
  CalcEdges(le, te, re, be, true, false);
  const Integer w = MaxLayerWidth(), h = MaxLayerHeight();
  if (w < 2 || h < 2) return;
  TZVPaintLock lock(*this);
  // Two passes as in FitToWidth, here because a horizontal bar may take some of the height.
  ApplyZoom(3, false, true, FitZoom(static_cast<double>(Height()) - te - be, h));
  ApplyZoom(3, true, true, FitZoom(ViewportHeight(), h));
  lock.Release();
}

void TZelvaroView::Stretch() {
  if (MaxLayerWidth() < 2 || MaxLayerHeight() < 2) return;
  SetScrollBarVisible(ssBoth, false);
  double x = 0, y = 0;
  GetIdealZoom(x, y, false);
  // The axes get independent zooms, so proportions are not kept. The lock covers the state in
  // which only one of them has changed.
  TZVPaintLock lock(*this);
  SetZoomX(x);
  SetZoomY(y);
  lock.Release();
  SetScrollBarVisible(ssBoth, false);
}

bool TZelvaroView::GetSelectionRect(Integer& x1, Integer& y1, Integer& x2, Integer& y2) const {
  // The outputs are zeroed even though the result is false, so a caller can use them without
  // initialising them.
  x1 = y1 = x2 = y2 = 0;
  return false;  // selections come with the selection tools
}

void TZelvaroView::ZoomSelection(bool aspectRatio) {
  Integer x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  if (!GetSelectionRect(x1, y1, x2, y2)) return;
  ZoomToRect(x1, y1, x2, y2, aspectRatio);
}

void TZelvaroView::ZoomToRect(Integer x1, Integer y1, Integer x2, Integer y2, bool aspectRatio) {
  // Both corners belong to the rectangle, hence the extra 1: columns 10 to 19 are 10 wide. The
  // 64-bit arithmetic keeps extreme corners from overflowing.
  const Int64 w = Int64{x2} - x1 + 1, h = Int64{y2} - y1 + 1;
  if (x1 < 0 || y1 < 0 || w < 2 || h < 2) return;
  Deselect();
  const double zw = FitZoom(Width(), static_cast<double>(w)), zh = FitZoom(Height(), static_cast<double>(h));
  if (aspectRatio) {
    // The smaller of the two zooms keeps the whole rectangle visible; the other axis gets spare
    // room.
    SetZoom(std::min(zh, zw));
  } else {
    SetZoomX(zw);
    SetZoomY(zh);
  }
  const Integer sx = SatTrunc(x1 * fZoomX / 100), sw = SatTrunc(static_cast<double>(w) * fZoomX / 100);
  const Integer sy = SatTrunc(y1 * fZoomY / 100), sh = SatTrunc(static_cast<double>(h) * fZoomY / 100);
  // Centres the scaled rectangle: starting at 400 and 300 wide in a viewport of 500, it gives 400
  // - (500 - 300) / 2 = 300. The zooms are read back above, so a refused one still gives a
  // matching origin.
  SetViewXY(ClampToInteger(Int64{sx} - (Int64{ViewportWidth()} - sw) / 2),
            ClampToInteger(Int64{sy} - (Int64{ViewportHeight()} - sh) / 2));
}

void TZelvaroView::CenterImage() {
  TZVBitmap* b = ZVBitmap();
  const bool layer0 = b == ImageLayer0()->Bitmap();
  // Layer 0 may be shown resized, so its layer size counts; for any other layer the bitmap's own
  // size is used.
  const Integer w = layer0 ? Layer0Width() : b->Width(), h = layer0 ? Layer0Height() : b->Height();
  // An image of 1000 at zoom 200 in a viewport of 800 gets origin (2000 - 800) / 2 = 600. An image
  // smaller than the viewport gives a negative value, which SetViewXY limits.
  SetViewXY(SatTrunc((w * fZoomD100X - ViewportWidth()) / 2), SatTrunc((h * fZoomD100Y - ViewportHeight()) / 2));
}

// ---- Alignment and automatic fit ------------------------------------------------------------

void TZelvaroView::SetImageHorizAlignment(TZVHAlign value) {
  if (value == fImageHorizAlignment) return;
  fImageHorizAlignment = value;
  UpdateWithReason(zvurScrolled);
}

void TZelvaroView::SetImageVertAlignment(TZVVAlign value) {
  if (value == fImageVertAlignment) return;
  fImageVertAlignment = value;
  UpdateWithReason(zvurScrolled);
}

void TZelvaroView::SetCenter(bool value) {
  SetImageHorizAlignment(value ? zvhCenter : zvhLeft);
  SetImageVertAlignment(value ? zvvCenter : zvvTop);
}

void TZelvaroView::SetFitMode(TZVFitMode value) {
  if (value == fFitMode) return;
  fFitMode = value;
  // Without this option the new mode waits for the next Update that performs an automatic fit.
  if (fDisplayOptions.Contains(zvdoDisableAutoFitWhenZoom)) Update();
}

void TZelvaroView::SetFitCropping(double value) {
  if (value == fFitCropping) return;
  fFitCropping = value;
  if (fDisplayOptions.Contains(zvdoDisableAutoFitWhenZoom)) {
    Update();
    if (value != 0 && Center()) CenterImage();
  }
}

void TZelvaroView::SetAutoFit(bool value) {
  if (value == AutoFit()) return;
  // Only the flags change; the fit itself happens in the next Update.
  fAutoShrink = value;
  fAutoStretch = value;
  fTempDisableAutoFit = false;
}

void TZelvaroView::SetAutoShrink(bool value) {
  // Setting the same value again is not ignored while a manual zoom has paused the fit, so it can
  // be used to resume it.
  if (value == fAutoShrink && !fTempDisableAutoFit) return;
  fAutoShrink = value;
  fTempDisableAutoFit = false;
  if (ComponentState().Contains(csDesigning) || fDisplayOptions.Contains(zvdoDisableAutoFitWhenZoom)) {
    if (value) {
      Update();
    } else if (Zoom() < 100) {
      // Switching shrinking off returns a reduced image to its natural size; an enlarged one keeps
      // its zoom.
      ApplyZoom(3, true, true, 100);
    }
  }
}

void TZelvaroView::SetAutoStretch(bool value) {
  if (value == fAutoStretch && !fTempDisableAutoFit) return;
  fAutoStretch = value;
  fTempDisableAutoFit = false;
  if (ComponentState().Contains(csDesigning) || fDisplayOptions.Contains(zvdoDisableAutoFitWhenZoom)) {
    if (value) {
      Update();
    } else if (Zoom() > 100) {
      // The counterpart for stretching: only an enlarged image goes back to 100.
      ApplyZoom(3, true, true, 100);
    }
  }
}

// ---- Ideal sizes ----------------------------------------------------------------------------

Integer TZelvaroView::IdealComponentWidth() const {
  // Calculated in 64 bits and clamped at the end, because a large image at a high zoom can exceed
  // Integer. Width 300 at zoom 200 without a horizontal bar gives 601.
  const Int64 a = SatTrunc64(MaxLayerWidth() * fZoomX / 100);
  if (fScrollBars != ssHorizontal && fScrollBars != ssBoth) return ClampToInteger(a + 1);
  // Width less viewport is what borders, bars and rulers take: 520 outside and 500 inside add 20,
  // so the same image gives 621.
  return ClampToInteger(Int64{Width()} + a - ViewportWidth() + 1);
}

Integer TZelvaroView::IdealComponentHeight() const {
  const Int64 a = SatTrunc64(MaxLayerHeight() * fZoomY / 100);
  // Follows the width's calculation, with the vertical bar deciding whether the frame is added.
  if (fScrollBars != ssVertical && fScrollBars != ssBoth) return ClampToInteger(a + 1);
  return ClampToInteger(Int64{Height()} + a - ViewportHeight() + 1);
}

Integer TZelvaroView::IdealImageWidth() {
  Integer le = 0, te = 0, re = 0, be = 0;
  // Measures the edges as if no scroll bars were shown, so the result is the room an image has
  // without them: 500 wide with edges of 2 gives 496.
  CalcEdges(le, te, re, be, true, true);
  return Width() - le - re;
}

Integer TZelvaroView::IdealImageHeight() {
  Integer le = 0, te = 0, re = 0, be = 0;
  CalcEdges(le, te, re, be, true, true);
  return Height() - te - be;
}

// ---- Paint: view/paint_view.cpp ---------------------------------------------------------

}  // namespace zelvaro

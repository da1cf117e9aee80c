// TZVView: the abstract base of the view controls. It holds what every view shares: the update
// reason, the zoom limit, the outer margin, the own scroll-bar style, the paint and update lock
// counters, the background colour and the bitmap-change callbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/settings_types.h"  // TZVBackgroundStyle
#include "image/bitmap.h"
#include "toolkit/controls.h"
#include "toolkit/types.h"
#include "view/back_buffer.h"
#include "view/paint_types.h"

namespace zelvaro {

// What a bitmap-change callback is told about.
enum TZVChangeType : int32_t {
  zvctGeneral,
  zvctDestroying,
  zvctImageChange,
  zvctLayerSelection,
  zvctFolderMView,
  zvctDocChange,
  zvctPageChange,
  zvctSelection,
  zvctView,
  zvctMouseClickPos,
};

// OnViewChange: Change 0 = the origin moved, 1 = the zoom changed.
using TZVViewChangeEvent = std::function<void(TObject* Sender, Integer Change)>;
// A callback registered with RegisterBitmapChangeEvent.
using TZVBitmapChangeEvent = std::function<void(TObject* Sender, TZVChangeType Change)>;
// The handle RegisterBitmapChangeEvent returns (identifies one registration).
using TZVBitmapChangeHandle = void*;

// Private window messages of a view.
constexpr Cardinal ZVM_UPDATE = 8024;        // run Update (posted by I/O workers)
constexpr Cardinal ZVM_AFTERUPDATE = 8025;   // posted by the view itself at the end of every Update
constexpr Cardinal ZVM_IONOTIFY = 8026;      // I/O notification from a worker
constexpr Cardinal ZVM_IOPROGRESS = 8046;    // progress from a worker
constexpr Cardinal ZVM_IOFINISHWORK = 8047;  // a worker finished

class TZVView : public TCustomControl {
 public:
  explicit TZVView(TComponent* owner);
  ~TZVView() override;

  // ---- Virtual operations (descendants override them) ----
  // Runs once the control is set up (design preview, file dropping).
  virtual void AfterCreateHook() = 0;
  // The colour around the image.
  TColor Background() const { return fBackground; }
  virtual void SetBackground(TColor value);
  // The image as a toolkit bitmap / as a TZVBitmap; none in the base.
  virtual TBitmap* GetBitmap() { return nullptr; }
  virtual TZVBitmap* GetZVBitmap() { return nullptr; }
  // Mouse-wheel message handler.
  virtual void WMMouseWheel(TMessage& message) = 0;
  // Gesture message handler (touch gestures are off by default).
  virtual void WMGesture(TMessage& message) { (void)message; }
  // Paints the placeholder a form designer shows.
  virtual void ShowDesignPreview() = 0;
  // Which own scroll bars may appear.
  TScrollStyle ScrollBars() const { return fScrollBars; }
  virtual void SetScrollBars(TScrollStyle value);
  // Zoom (percent) and the view origin in image pixels.
  virtual double Zoom() const = 0;
  virtual void SetZoom(double value) = 0;
  virtual Integer ViewX() const = 0;
  virtual void SetViewX(Integer value) = 0;
  virtual Integer ViewY() const = 0;
  virtual void SetViewY(Integer value) = 0;
  // Raises OnViewChange (in the base only while fUserAction is set).
  virtual void DoViewChange(Integer change);
  // Lock counters. The unlocks never go below 0 and return the new count;
  // UnlockPaint and UnlockUpdate run Update when the count reaches 0.
  virtual void LockPaint();
  virtual Integer UnlockPaint();
  virtual Integer NPUnlockPaint();
  virtual void LockUpdate();
  virtual Integer UnlockUpdate();
  // Called by whoever replaced or edited the image.
  virtual void ImageChange(Integer changeSource);
  // Calls every registered callback, in registration order.
  virtual void CallBitmapChangeEvents(TZVChangeType change);
  // The control sits in a parent window.
  virtual bool HasParentWindow() const;

  // ---- Properties ----
  Integer LockPaintCount() const { return fLockPaint; }
  Integer LockUpdateCount() const { return fLockUpdate; }
  TZVUpdateReason UpdateReason() const { return fUpdateReason; }
  void SetUpdateReason(TZVUpdateReason value) { fUpdateReason = value; }
  TZVBackgroundStyle BackgroundStyle() const { return fBackgroundStyle; }
  void SetBackgroundStyle(TZVBackgroundStyle value);
  // Upper zoom limit of the zoom-in operations; 0 = none.
  Integer MaxZoom() const { return fMaxZoom; }
  void SetMaxZoom(Integer value) { fMaxZoom = value; }
  // Empty margin around the image area on all four sides.
  Integer OuterMargin() const { return fOuterMargin; }
  void SetOuterMargin(Integer value);
  bool ScrollBarsAlwaysVisible() const { return fScrollBarsAlwaysVisible; }
  void SetScrollBarsAlwaysVisible(bool value);

  // Registers a callback; the handle removes it again. Callbacks are called in registration
  // order; when the view is destroyed each is called once with zvctDestroying and removed.
  TZVBitmapChangeHandle RegisterBitmapChangeEvent(TZVBitmapChangeEvent callback);
  void RemoveBitmapChangeEvent(TZVBitmapChangeHandle handle);

  TZVViewChangeEvent OnViewChange;

  // ---- Painting (view/paint_view.cpp) ----
  // Second colour of the hatch, diagonal and chessboard styles; clNone = derived.
  TColor BackgroundColor2() const { return fBackgroundColor2; }
  void SetBackgroundColor2(TColor value);
  TZVGDIPlusGradient GradientDir() const { return fGradientDir; }
  void SetGradientDir(TZVGDIPlusGradient value);
  TColor GradientEndColor() const { return fGradientEndColor; }
  void SetGradientEndColor(TColor value);
  // The picture drawn over the background (null: none); a picture is copied.
  const TBitmap* Wallpaper() const { return fWallpaper.get(); }
  void SetWallpaper(const TBitmap* picture);
  TZVWallpaperStyle WallpaperStyle() const { return fWallpaperStyle; }
  void SetWallpaperStyle(TZVWallpaperStyle value);
  bool DrawVersion() const { return fDrawVersion; }
  void SetDrawVersion(bool value);
  TZVDrawDebugInfo DrawDebugInfo() const { return fDrawDebugInfo; }
  void SetDrawDebugInfo(TZVDrawDebugInfo value);
  // Square size and brush style of the chessboard; unless clNone, color1 becomes Background
  // and color2 BackgroundColor2.
  void SetChessboardStyle(Integer size, TBrushStyle brushStyle, TColor color1, TColor color2);
  void SetDrawTextProperties(Integer fontSize, TColor fontColor, double fontOpacity);
  // The back buffer as a toolkit bitmap (24 bits, the client size after the first paint).
  TBitmap& BackBuffer() { return fBackBuffer.Bitmap(); }
  // Marks the back buffer stale and invalidates `rect`; with updateNow the window is repainted
  // at once.
  void UpdateRect(const TRect& rect, bool updateNow);
  // Paints the configured background style into (0, 0, width, height) of `canvas`; -1, -1
  // means the control's Width and Height.
  virtual void DrawBackgroundToCanvas(TCanvas& canvas, Integer width = -1, Integer height = -1);

  // Events, in the order one paint raises them.
  TZVDrawBackgroundEvent OnDrawBackground;
  TNotifyEvent OnDrawBackBuffer;
  TZVDrawCanvasEvent OnDrawCanvas;
  TNotifyEvent OnPaint;

 protected:
  // A scroll-bar value (position or page) truncated into 0..65535 (NaN and negatives: 0).
  static Integer ScrollBarValue(double v);
  // Update with the given reason (the reason the next Update reports).
  void UpdateWithReason(TZVUpdateReason reason);
  // Calls the callbacks with zvctDestroying and drops them; the most derived destructor calls
  // it first so that callbacks still see a whole object (later calls do nothing).
  void NotifyDestroying();
  // Shows or hides the own scroll bars (vertical for ssVertical/ssBoth, horizontal for
  // ssHorizontal/ssBoth) when the remembered visibility differs.
  void SetScrollBarVisible(TScrollStyle which, bool visible);
  // Enabled: range 0..65535, the position and page truncated; disabled: range 0..0, position
  // and page 0, the bar disabled instead of hidden. The bar is shown either way.
  void SetScrollBarParams(TScrollStyle which, bool enabled, double position, double page);

  // Geometry state shared by the views.
  TZVUpdateReason fUpdateReason = zvurDefault;
  Integer fMaxZoom = 0;
  Integer fOuterMargin = 0;
  bool fUserAction = false;
  TScrollStyle fScrollBars = ssBoth;
  bool fHScrollBarVisible = false;
  bool fVScrollBarVisible = false;
  bool fScrollBarsAlwaysVisible = false;
  Integer fLockPaint = 0;
  Integer fLockUpdate = 0;
  // Painting state shared by the views.
  TColor fBackground = clBtnFace;
  TZVBackgroundStyle fBackgroundStyle = zvbsSolid;
  TZVGDIPlusGradient fGradientDir = gpgVertical;
  TColor fGradientEndColor = clBtnShadow;
  TColor fBackgroundColor2 = clNone;
  bool fDrawVersion = false;
  TZVDrawDebugInfo fDrawDebugInfo = diNever;
  Integer fDrawFontSize = 16;
  TColor fDrawFontColor = clYellow;
  double fDrawFontOpacity = 0.66;
  Integer fChessboardSize = 16;
  TBrushStyle fChessboardBrushStyle = bsSolid;
  bool fUpdateBackBuffer = true;
  TZVBackBuffer fBackBuffer;  // 10 x 10 until the first paint
  std::unique_ptr<TBitmap> fWallpaper;
  TZVWallpaperStyle fWallpaperStyle = zvwoNormal;

 private:
  struct TRegistration {
    TZVBitmapChangeEvent callback;
  };
  std::vector<std::unique_ptr<TRegistration>> fBitmapChangeEvents;
  bool fDestroyingNotified = false;
};

// Keeps a paint lock for a scope. Release() ends it the normal way (UnlockPaint, which may run
// Update); a scope left by an exception only decrements the counter, so a failing handler can
// never leave the view paint-locked.
class TZVPaintLock {
 public:
  explicit TZVPaintLock(TZVView& view) : view_(&view) { view_->LockPaint(); }
  TZVPaintLock(const TZVPaintLock&) = delete;
  TZVPaintLock& operator=(const TZVPaintLock&) = delete;
  ~TZVPaintLock() {
    if (view_ != nullptr) view_->NPUnlockPaint();
  }
  // UnlockPaint (with its Update when the count reaches 0).
  Integer Release() {
    TZVView* v = view_;
    view_ = nullptr;
    return v->UnlockPaint();
  }
  // NPUnlockPaint (no Update).
  Integer ReleaseNoUpdate() {
    TZVView* v = view_;
    view_ = nullptr;
    return v->NPUnlockPaint();
  }

 private:
  TZVView* view_;
};

}  // namespace zelvaro

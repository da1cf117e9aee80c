// The delayed full-quality repaint: while the view moves (zoom, scroll) it is drawn without its
// zoom filter; a countdown of timer ticks (four of 210 ms by default) after the last movement
// ends in an Update whose repaint uses the filter again. The same timer drives the marching
// ants of an animated selection and the shorter selection countdown.
#pragma once

#include <functional>
#include <memory>

#include "core/image_enums.h"
#include "core/types.h"
#include "view/paint_types.h"

namespace zelvaro {

class TTimer;
class TComponent;

// Whether a movement starts the view countdown (MarkViewUnstable with EndNow False): a delayed
// zoom filter that is not rfNone while the zoom is not exactly 100 on both axes, or delayed
// layer drawing of a view with layers beyond the image when the move is a zoom or layer caching
// is off.
bool ZVMovementStartsCountdown(bool delayZoomFilter, TResampleFilter zoomFilter, double zoomX, double zoomY,
                               TZVFastDrawing layersFastDrawing, bool hasLayers, bool fromZoom, bool layerCaching);

class TZVPaintDelay {
 public:
  static constexpr Integer kDefaultInterval = 210;

  TZVPaintDelay();
  ~TZVPaintDelay();
  TZVPaintDelay(const TZVPaintDelay&) = delete;
  TZVPaintDelay& operator=(const TZVPaintDelay&) = delete;

  // Creates the timer (once); it exists from then on, enabled only while a countdown runs or an
  // animated selection is shown.
  void CreateTimer();
  TTimer* Timer() const { return fTimer.get(); }
  // The timer's interval: DelayTimer when > 0, else 210 ms.
  Integer Interval() const { return fDelayTimer > 0 ? fDelayTimer : kDefaultInterval; }

  // DelayTimer: the interval in ms when > 0 (creates the timer when needed); otherwise 210 ms.
  Integer DelayTimer() const { return fDelayTimer; }
  void SetDelayTimer(Integer value);
  // DelayZoomTime: the length of the view countdown in ticks (fDelayZoomTicks).
  Integer DelayZoomTicks() const { return fDelayZoomTicks; }
  void SetDelayZoomTicks(Integer value) { fDelayZoomTicks = value; }
  Integer DelayAniSelTicks() const { return fDelayAniSelTicks; }
  void SetDelayAniSelTicks(Integer value) { fDelayAniSelTicks = value; }

  // Countdowns: > 0 means the view (the selection) is still moving.
  Integer ViewStable() const { return fViewStable; }
  Integer SelStable() const { return fSelStable; }
  // An animated selection keeps the timer running; each tick advances the phase 0..9.
  bool AnimatedSelection() const { return fAnimatedSelection; }
  void SetAnimatedSelection(bool value);
  Integer AntsPhase() const { return fAntsPhase; }

  // MarkViewUnstable with EndNow False: the view countdown restarts when `startCountdown`, the
  // selection countdown always.
  void MarkUnstable(bool startCountdown);
  // MarkViewUnstable with EndNow True: both countdowns end; true when the view countdown was
  // running (the caller runs Update: the filtered repaint happens now).
  bool EndNow();

  // One timer tick (SelectionTimerTick): ants phase and OnSelectionTick for an animated
  // selection; then the view countdown, with OnViewStable when it reaches 0; then the selection
  // countdown.
  void Tick();

  // Redraw the selection outline (ants moved).
  std::function<void()> OnSelectionTick;
  // The view countdown reached 0: run Update.
  std::function<void()> OnViewStable;

 private:
  void SyncTimer();

  std::unique_ptr<TTimer> fTimer;
  Integer fDelayTimer = -20;
  Integer fDelayZoomTicks = 4;
  Integer fDelayAniSelTicks = 2;
  Integer fViewStable = 0;
  Integer fSelStable = 0;
  bool fAnimatedSelection = false;
  Integer fAntsPhase = 0;
};

}  // namespace zelvaro

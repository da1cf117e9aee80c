/*
 * One timer drives two countdowns and the selection animation. MarkUnstable loads the counters,
 * Tick lowers them and raises OnViewStable when the view counter reaches zero, and SyncTimer keeps
 * the timer enabled only while something is pending. Until CreateTimer has run, nothing ticks.
 */
#include "view/paint_delay.h"

#include "toolkit/extctrls.h"

namespace zelvaro {

bool ZVMovementStartsCountdown(bool delayZoomFilter, TResampleFilter zoomFilter, double zoomX, double zoomY,
                               TZVFastDrawing layersFastDrawing, bool hasLayers, bool fromZoom, bool layerCaching) {
  const bool filterDelayed = delayZoomFilter && zoomFilter != rfNone && !(zoomX == 100 && zoomY == 100);
  // With layer caching on, only a zoom delays the layers; scrolling alone does not.
  const bool layersDelayed = layersFastDrawing == zvfDelayed && hasLayers && (fromZoom || !layerCaching);
  return filterDelayed || layersDelayed;
}

TZVPaintDelay::TZVPaintDelay() = default;
TZVPaintDelay::~TZVPaintDelay() = default;

void TZVPaintDelay::CreateTimer() {
  if (fTimer) return;
  fTimer = std::make_unique<TTimer>(nullptr);
  fTimer->SetEnabled(false);
  fTimer->SetInterval(Interval());
  fTimer->OnTimer = [this](TObject*) { Tick(); };
}

void TZVPaintDelay::SetDelayTimer(Integer value) {
  fDelayTimer = value;
  if (value > 0) {
    CreateTimer();
    fTimer->SetInterval(value);
  }
}

void TZVPaintDelay::SetAnimatedSelection(bool value) {
  fAnimatedSelection = value;
  if (!value) fAntsPhase = 0;
  SyncTimer();
}

void TZVPaintDelay::MarkUnstable(bool startCountdown) {
  // Without `startCountdown` a running view countdown keeps its value, while the selection
  // countdown restarts regardless.
  if (startCountdown) fViewStable = fDelayZoomTicks;
  fSelStable = fDelayAniSelTicks;
  SyncTimer();
}

bool TZVPaintDelay::EndNow() {
  fSelStable = 0;
  // Read before the reset; OnViewStable is not raised here, so the result is the caller's only
  // sign that a countdown was cut short.
  const bool wasRunning = fViewStable > 0;
  fViewStable = 0;
  SyncTimer();
  return wasRunning;
}

void TZVPaintDelay::Tick() {
  // The timer's state follows the countdowns however the handlers end.
  struct TSync {
    TZVPaintDelay* d;
    ~TSync() { d->SyncTimer(); }
  } sync{this};
  if (fAnimatedSelection) {
    fAntsPhase = (fAntsPhase + 1) % 10;
    if (OnSelectionTick) OnSelectionTick();
  }
  if (fViewStable > 0) {
    // Lowered before the event, so a handler that calls MarkUnstable keeps its fresh count.
    --fViewStable;
    if (fViewStable == 0 && OnViewStable) OnViewStable();
  }
  if (fSelStable > 0) --fSelStable;
}

void TZVPaintDelay::SyncTimer() {
  if (!fTimer) return;
  const bool want = fViewStable > 0 || fSelStable > 0 || fAnimatedSelection;
  if (fTimer->Interval() != Interval()) fTimer->SetInterval(Interval());
  fTimer->SetEnabled(want);
}

}  // namespace zelvaro

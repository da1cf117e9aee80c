#include "toolkit/extctrls.h"

#include "toolkit/application.h"

namespace zelvaro {

TTimer::TTimer(TComponent* owner) : TComponent(owner) {
  TApplication& app = Application();
  app.RegisterTimer(this);
  app.Backend().TimerChanged(this);
}

TTimer::~TTimer() {
  MarkDestroying();
  TApplication& app = Application();
  app.UnregisterTimer(this);
  if (app.HasBackend()) app.Backend().TimerDestroyed(this);
}

void TTimer::SetInterval(Integer ms) {
  if (ms == interval_) return;
  interval_ = ms;
  Application().Backend().TimerChanged(this);
}

void TTimer::SetEnabled(bool v) {
  if (v == enabled_) return;
  enabled_ = v;
  Application().Backend().TimerChanged(this);
}

void TTimer::Timer() {
  if (OnTimer) OnTimer(this);
}

}  // namespace zelvaro

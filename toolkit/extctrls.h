// Timers.
#pragma once

#include "toolkit/classes.h"
#include "toolkit/types.h"

namespace zelvaro {

// A timer on the GUI thread. It runs while Enabled and Interval > 0. Ticks do not pile up:
// a tick that could not be delivered in time is delivered once, and the next one is due one
// interval later. Changing Interval (or enabling) restarts the wait.
class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* owner);
  ~TTimer() override;

  Integer Interval() const { return interval_; }
  void SetInterval(Integer ms);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool v);
  bool Active() const { return enabled_ && interval_ > 0 && !Destroying(); }

  TNotifyEvent OnTimer;

  // One tick (called through TApplication::DispatchTimer).
  virtual void Timer();

 private:
  Integer interval_ = 1000;
  bool enabled_ = true;
};

}  // namespace zelvaro

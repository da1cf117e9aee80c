// What the I/O controller (io/zelvaroio.h) needs of a view, and the private window messages
// through which a controller working on another thread reaches the view.
//
// io/ cannot see view/ or toolkit/: the view implements TZVIOViewLink, and its window procedure
// hands the four I/O messages to ZVDispatchIOMessage. Tests drive the controller with a fake.
//
// Threads. Every TZVIOViewLink method is called on the GUI thread only, except that the poster
// returned by IOViewMessagePoster() is called from worker threads. A worker never calls the view
// itself: whatever the view must see of an asynchronous load or save arrives as a posted message,
// and ZVDispatchIOMessage turns it into calls of the link on the GUI thread.
//
// Message protocol (all carry the controller's identity in lParam, see below):
//   8024  run Update: SetUpdateReason(zvurIO), Update; wParam flags say whether ImageChange(0)
//         follows, whether the image's and view's modified flags are cleared afterwards and
//         whether a background colour (bits 8..39) is applied first.
//   8026  I/O notification: wParam = the work type (TZVIOWorkType).
//   8046  progress: wParam = percentage; raises the controller's OnProgress.
//   8047  work finished: raises the controller's OnFinishWork.
// The messages of one controller are posted in order and must be delivered in that order.
//
// Lifetime rules the view follows:
//   - While ZVIOViewBusy(view) is true an asynchronous job writes into the view's image: the view
//     does not replace, free or paint that image (it may paint its background), and Update waits
//     with ZVWaitIOViewReady first.
//   - On destruction the view first calls every registered listener with zvveDestroying (the
//     controller then aborts and waits for its jobs into the view and forgets the view), then
//     frees its own controller, and only then its image.
#pragma once

#include <cstdint>
#include <functional>

#include "core/types.h"
#include "image/bitmap.h"

namespace zelvaro {

class TZelvaroIO;

// Kinds of work reported by the start and end notifications, in this order.
enum TZVIOWorkType : int32_t {
  zvftBeforeLoad,
  zvftAfterLoad,
  zvftBeforeSave,
  zvftAfterSave,
  zvftBeforeAcquire,
  zvftAfterAcquire,
  zvftBeforeOther,
  zvftAfterOther,
  zvftAborted,
};

// The kind of work running (the controller's progress task, copied to the view). Processing
// tasks may follow these values.
enum TZVTask : int32_t {
  zvtUnknown,
  zvtLoading,
  zvtSaving,
  zvtOtherIO,
  zvtAcquisition,
};

// The private messages.
inline constexpr uint32_t kZVMsgIOUpdate = 8024;
inline constexpr uint32_t kZVMsgAfterUpdate = 8025;  // the view's own, posted at the end of Update
inline constexpr uint32_t kZVMsgIONotify = 8026;
inline constexpr uint32_t kZVMsgIOProgress = 8046;
inline constexpr uint32_t kZVMsgIOFinishWork = 8047;

// wParam flags of 8024.
inline constexpr intptr_t kZVIOUpdateImageChange = 1;    // ImageChange(0) after Update
inline constexpr intptr_t kZVIOUpdateClearModified = 2;  // then clear the modified flags
inline constexpr intptr_t kZVIOUpdateSetBackground = 4;  // first set the background (bits 8..39)

// Posts one message to the view's window. Thread-safe and non-blocking (the toolkit's
// PostMessage with a window handle read on the GUI thread). False when the window is gone.
using TZVIOMessagePoster = std::function<bool(uint32_t msg, intptr_t wParam, intptr_t lParam)>;

// Events the view reports to registered controllers.
enum TZVIOViewEvent : int32_t {
  zvveImageReplaced,  // the view's current image object changed
  zvveDestroying,     // the view is being destroyed (listeners are dropped afterwards)
};
using TZVIOViewListener = std::function<void(TZVIOViewEvent event)>;

class TZVIOViewLink {
 public:
  virtual ~TZVIOViewLink() = default;

  // The image of the current layer, or nullptr when that layer holds none.
  virtual TZVBitmap* IOViewImage() = 0;
  // Asks the view to make a layer holding an image current; true when IOViewImage() now has one.
  virtual bool IOViewSelectImageLayer() { return IOViewImage() != nullptr; }
  // A multi-image view cannot be attached to a controller.
  virtual bool IOViewIsMultiImage() { return false; }
  // The view's AsyncLoading option is set and its current layer is the first one.
  virtual bool IOViewLoadsAsynchronously() { return false; }
  // Clears the view's own modified flag when it has only one layer (after a load).
  virtual void IOViewClearModified() {}

  virtual TColor IOViewBackground() = 0;
  virtual void IOViewSetBackground(TColor color) = 0;

  virtual void IOViewSetUpdateReason(TZVUpdateReason reason) = 0;
  virtual void IOViewUpdate() = 0;
  virtual void IOViewImageChange(int32_t changeSource) = 0;
  // The view's I/O notification: OnBeforeLoadImage, OnImageLoaded, OnIONotify(sender, type).
  // `sender` is nullptr when the controller no longer exists.
  virtual void IOViewIONotify(TZelvaroIO* sender, TZVIOWorkType workType) = 0;
  virtual void IOViewSetProgressTask(TZVTask task) { (void)task; }

  // True when the view sits in a window: notifications are delivered only then.
  virtual bool IOViewHasParentWindow() = 0;
  // A poster for the view's window (the handle is created first when needed); empty when the
  // view has no window. Called on the GUI thread; the poster itself is called by workers.
  virtual TZVIOMessagePoster IOViewMessagePoster() = 0;

  // Registration for the view's events; the handle is what IOViewRemoveListener takes.
  virtual void* IOViewAddListener(TZVIOViewListener listener) = 0;
  virtual void IOViewRemoveListener(void* handle) = 0;
};

// True for 8024, 8026, 8046 and 8047.
bool ZVIsIOMessage(uint32_t msg);
// Handles one of the four messages for `view` on the GUI thread (the view's window procedure
// calls it). Messages of a controller that no longer exists still update and notify the view;
// its events are not raised.
void ZVDispatchIOMessage(TZVIOViewLink& view, uint32_t msg, intptr_t wParam, intptr_t lParam);

// True while an asynchronous job into the view is queued or running.
bool ZVIOViewBusy(const TZVIOViewLink* view);
// Waits until no asynchronous job into the view is queued or running; jobs of suspended
// controllers are not waited for (they could not finish). Never call it on a worker thread.
void ZVWaitIOViewReady(const TZVIOViewLink* view);

}  // namespace zelvaro

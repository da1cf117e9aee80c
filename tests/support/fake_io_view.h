// Test doubles for the I/O controller: a fake view with a message queue pumped by the test
// (the "GUI thread" is the thread that created the view), and a tiny image format with a
// reader, writer and content test, registered as a registry row of its own.
//
// Header-only: the support library does not link the io layer.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/stream.h"
#include "image/bitmap.h"
#include "io/params.h"
#include "io/progress.h"
#include "io/registry.h"
#include "io/view_link.h"
#include "io/zelvaroio.h"

namespace zelvaro::test {

inline const char* WorkTypeName(TZVIOWorkType t) {
  static const char* const names[] = {"BeforeLoad",    "AfterLoad",    "BeforeSave",  "AfterSave", "BeforeAcquire",
                                      "AfterAcquire", "BeforeOther", "AfterOther", "Aborted"};
  return t >= 0 && t <= zvftAborted ? names[t] : "?";
}

// A log shared by the fake view and the test's event handlers.
class TCallLog {
 public:
  void Add(const std::string& s) {
    std::lock_guard<std::mutex> lock(m_);
    items_.push_back(s);
  }
  // Everything except entries starting with one of `skipPrefixes`.
  std::vector<std::string> Items(const std::vector<std::string>& skipPrefixes = {}) const {
    std::lock_guard<std::mutex> lock(m_);
    std::vector<std::string> out;
    for (const auto& s : items_) {
      bool skip = false;
      for (const auto& p : skipPrefixes) skip = skip || s.rfind(p, 0) == 0;
      if (!skip) out.push_back(s);
    }
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_);
    items_.clear();
  }

 private:
  mutable std::mutex m_;
  std::vector<std::string> items_;
};

// A view: one image, a window with a posted-message queue, listeners, a log of every call.
class TFakeIOView : public TZVIOViewLink {
 public:
  struct Message {
    uint32_t msg;
    intptr_t wParam;
    intptr_t lParam;
  };
  // The window's queue outlives the view (posters may still hold it); messages to a destroyed
  // window are refused, as the toolkit does.
  struct Window {
    std::mutex m;
    std::deque<Message> queue;
    bool alive = true;
    std::atomic<int32_t> posted{0};
  };

  explicit TFakeIOView(TCallLog* log = nullptr) : log_(log), gui_(std::this_thread::get_id()) {
    image_ = std::make_unique<TZVBitmap>(4, 4, zv24RGB, 0.0);
  }
  ~TFakeIOView() override {
    auto listeners = listeners_;
    for (auto& [h, l] : listeners) l(zvveDestroying);
    listeners_.clear();
    std::lock_guard<std::mutex> lock(window_->m);
    window_->alive = false;
    window_->queue.clear();
  }

  // Options of the fake.
  bool hasImage = true;
  bool hasWindow = true;
  bool multiImage = false;
  bool asyncLoading = false;
  TColor background = 0;
  std::atomic<int32_t> offGuiCalls{0};  // view calls made on another thread (must stay 0)
  std::function<void(TZelvaroIO*, TZVIOWorkType)> onIONotify;

  TZVBitmap& Image() { return *image_; }
  std::shared_ptr<Window> WindowQueue() { return window_; }

  // Delivers the queued messages in order; returns how many.
  int32_t Pump() {
    int32_t n = 0;
    for (;;) {
      Message m;
      {
        std::lock_guard<std::mutex> lock(window_->m);
        if (window_->queue.empty()) return n;
        m = window_->queue.front();
        window_->queue.pop_front();
      }
      ++n;
      if (ZVIsIOMessage(m.msg)) ZVDispatchIOMessage(*this, m.msg, m.wParam, m.lParam);
    }
  }
  // Pumps until `done` holds (checked after each pump); false after 20 s.
  bool PumpUntil(const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      Pump();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  size_t Queued() {
    std::lock_guard<std::mutex> lock(window_->m);
    return window_->queue.size();
  }

  // ---- TZVIOViewLink ----
  TZVBitmap* IOViewImage() override {
    Gui();
    return hasImage ? image_.get() : nullptr;
  }
  bool IOViewSelectImageLayer() override {
    Gui();
    Log("SelectImageLayer");
    return hasImage;
  }
  bool IOViewIsMultiImage() override { return multiImage; }
  bool IOViewLoadsAsynchronously() override { return asyncLoading; }
  void IOViewClearModified() override {
    Gui();
    Log("ClearModified");
  }
  TColor IOViewBackground() override {
    Gui();
    return background;
  }
  void IOViewSetBackground(TColor c) override {
    Gui();
    background = c;
    Log("Background:" + std::to_string(c));
  }
  void IOViewSetUpdateReason(TZVUpdateReason r) override {
    Gui();
    reason_ = r;
  }
  void IOViewUpdate() override {
    Gui();
    // The view's Update waits for an asynchronous load into it first.
    ZVWaitIOViewReady(this);
    Log("Update:" + std::to_string(reason_));
    reason_ = zvurDefault;
  }
  void IOViewImageChange(int32_t source) override {
    Gui();
    image_->SetModified(true);  // the view counts its image as modified
    Log("ImageChange:" + std::to_string(source));
  }
  void IOViewIONotify(TZelvaroIO* sender, TZVIOWorkType t) override {
    Gui();
    Log(std::string("Notify:") + WorkTypeName(t));
    lastSender = sender;
    if (onIONotify) onIONotify(sender, t);
  }
  void IOViewSetProgressTask(TZVTask task) override {
    Gui();
    progressTask = task;
  }
  bool IOViewHasParentWindow() override { return hasWindow; }
  TZVIOMessagePoster IOViewMessagePoster() override {
    Gui();
    if (!hasWindow) return {};
    std::shared_ptr<Window> w = window_;
    return [w](uint32_t msg, intptr_t wp, intptr_t lp) {
      std::lock_guard<std::mutex> lock(w->m);
      if (!w->alive) return false;
      w->queue.push_back({msg, wp, lp});
      w->posted.fetch_add(1);
      return true;
    };
  }
  void* IOViewAddListener(TZVIOViewListener l) override {
    Gui();
    auto* h = reinterpret_cast<void*>(++nextHandle_);
    listeners_[h] = std::move(l);
    return h;
  }
  void IOViewRemoveListener(void* h) override {
    Gui();
    listeners_.erase(h);
  }
  size_t ListenerCount() const { return listeners_.size(); }

  TZelvaroIO* lastSender = nullptr;
  TZVTask progressTask = zvtUnknown;

 private:
  void Gui() {
    if (std::this_thread::get_id() != gui_) offGuiCalls.fetch_add(1);
  }
  void Log(const std::string& s) {
    if (log_) log_->Add(s);
  }
  TCallLog* log_;
  std::thread::id gui_;
  std::unique_ptr<TZVBitmap> image_;
  std::shared_ptr<Window> window_ = std::make_shared<Window>();
  std::map<void*, TZVIOViewListener> listeners_;
  uintptr_t nextHandle_ = 0;
  TZVUpdateReason reason_ = zvurDefault;
};

// ---- The test format --------------------------------------------------------------------------
// "ZVTEST01" (recognised by content) or "ZVTESTNC" (only by extension), then 32-bit width and
// height, 16-bit horizontal and vertical dpi, then height rows of width x 3 bytes (blue, green,
// red). Extension "ZVT".

inline constexpr TIOFileType kTestFileType = 7001;

// Hooks the tests set: called before each row with the row index and the record (may block).
struct TTestFormatHooks {
  std::function<void(int32_t row, TProgressRec& rec)> beforeRow;
  std::atomic<int32_t> readerCalls{0};
  std::atomic<int32_t> running{0};
  std::atomic<int32_t> maxRunning{0};
  bool writeInParamsOnly = false;  // a misbehaving reader
  std::mutex orderMutex;
  std::vector<int32_t> widthsRead;  // in the order the reader ran
};
inline TTestFormatHooks& TestFormatHooks() {
  static TTestFormatHooks h;
  return h;
}

inline std::vector<uint8_t> MakeTestImage(int32_t w, int32_t h, uint16_t dpiX = 96, uint16_t dpiY = 96,
                                          bool detectable = true) {
  std::vector<uint8_t> out(20);
  std::memcpy(out.data(), detectable ? "ZVTEST01" : "ZVTESTNC", 8);
  StoreU32LE(out.data() + 8, static_cast<uint32_t>(w));
  StoreU32LE(out.data() + 12, static_cast<uint32_t>(h));
  StoreU16LE(out.data() + 16, dpiX);
  StoreU16LE(out.data() + 18, dpiY);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      out.push_back(static_cast<uint8_t>(x));  // blue
      out.push_back(static_cast<uint8_t>(y));  // green
      out.push_back(0x5A);                     // red
    }
  return out;
}

inline void TestFormatReader(TZVStream& s, TZVBitmap* bitmap, TIOParams& params, TProgressRec& rec,
                             bool paramsOnly) {
  auto& hooks = TestFormatHooks();
  hooks.readerCalls.fetch_add(1);
  const int32_t now = hooks.running.fetch_add(1) + 1;
  int32_t prev = hooks.maxRunning.load();
  while (now > prev && !hooks.maxRunning.compare_exchange_weak(prev, now)) {
  }
  struct Leave {
    ~Leave() { TestFormatHooks().running.fetch_sub(1); }
  } leave;
  TZVReader r(s);
  char magic[8];
  r.Bytes(magic, 8);
  const uint32_t w = r.U32LE(), h = r.U32LE();
  const uint16_t dx = r.U16LE(), dy = r.U16LE();
  if (!r.Ok() || (std::memcmp(magic, "ZVTEST01", 8) != 0 && std::memcmp(magic, "ZVTESTNC", 8) != 0) || w == 0 ||
      h == 0 || w > 4096 || h > 4096 || int64_t{w} * h * 3 > s.Remaining()) {
    rec.Abort();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(hooks.orderMutex);
    hooks.widthsRead.push_back(static_cast<int32_t>(w));
  }
  params.SetWidth(static_cast<int32_t>(w));
  params.SetHeight(static_cast<int32_t>(h));
  params.SetOriginalWidth(static_cast<int32_t>(w));
  params.SetOriginalHeight(static_cast<int32_t>(h));
  params.UpdateDpi(dx, dy);
  params.SetBitsPerSample(8);
  params.SetSamplesPerPixel(3);
  params.SetImageCount(1);
  if (paramsOnly) {
    if (hooks.writeInParamsOnly && bitmap) bitmap->Allocate(1, 1, zv24RGB, 0.0);
    return;
  }
  if (!bitmap->Allocate(static_cast<int32_t>(w), static_cast<int32_t>(h), zv24RGB)) {
    rec.Abort();
    return;
  }
  rec.per1 = 100.0 / h;
  for (int32_t y = 0; y < static_cast<int32_t>(h); ++y) {
    if (hooks.beforeRow) hooks.beforeRow(y, rec);
    if (!DoProgress(rec, static_cast<int32_t>(y * rec.per1))) return;
    if (!r.Bytes(bitmap->Scanline(y), int64_t{w} * 3)) {
      rec.Abort();
      return;
    }
  }
}

inline void TestFormatWriter(TZVStream& s, TZVBitmap* bitmap, TIOParams& params, TProgressRec& rec) {
  (void)params;
  if (!bitmap || bitmap->IsEmpty() || bitmap->PixelFormat() != zv24RGB) {
    rec.Abort();
    return;
  }
  const int32_t w = bitmap->Width(), h = bitmap->Height();
  uint8_t head[20];
  std::memcpy(head, "ZVTEST01", 8);
  StoreU32LE(head + 8, static_cast<uint32_t>(w));
  StoreU32LE(head + 12, static_cast<uint32_t>(h));
  StoreU16LE(head + 16, 96);
  StoreU16LE(head + 18, 96);
  if (!s.WriteBuffer(head, 20)) {
    rec.Abort();
    return;
  }
  for (int32_t y = 0; y < h; ++y) {
    if (!DoProgress(rec, y * 100 / h)) return;
    if (!s.WriteBuffer(bitmap->Scanline(y), int64_t{w} * 3)) {
      rec.Abort();
      return;
    }
  }
}

inline bool TestFormatTry(TZVStream& s, TIOFileType) {
  char magic[8];
  return s.ReadBuffer(magic, 8) && std::memcmp(magic, "ZVTEST01", 8) == 0;
}

// Adds the test row (replacing an earlier one) and resets the hooks; removes it on destruction.
class TTestFormatRow {
 public:
  TTestFormatRow() {
    RemoveFileFormat(kTestFileType);
    // An internal row: detection lets its content test beat an extension of another type.
    AddFileFormat(TZVFileFormatInfo::Create(kTestFileType, "Zelvaro Test Image", "ZVT", true, TestFormatReader,
                                            TestFormatWriter, TestFormatTry));
    Reset();
  }
  ~TTestFormatRow() {
    RemoveFileFormat(kTestFileType);
    Reset();
  }
  static void Reset() {
    auto& h = TestFormatHooks();
    h.beforeRow = nullptr;
    h.readerCalls = 0;
    h.running = 0;
    h.maxRunning = 0;
    h.writeInParamsOnly = false;
    std::lock_guard<std::mutex> lock(h.orderMutex);
    h.widthsRead.clear();
  }
};

// A gate a reader waits at until the test opens it or the reader's work is aborted.
class TGate {
 public:
  void Open() {
    {
      std::lock_guard<std::mutex> lock(m_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // Called by the reader; returns when open or when `rec` is aborted.
  void Wait(TProgressRec& rec) {
    reached_.store(true);
    std::unique_lock<std::mutex> lock(m_);
    while (!open_ && !rec.Aborted()) cv_.wait_for(lock, std::chrono::milliseconds(1));
  }
  bool Reached() const { return reached_.load(); }
  // Waits (up to 20 s) until a reader reached the gate.
  bool WaitReached() const {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!reached_.load()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
  std::atomic<bool> reached_{false};
};

}  // namespace zelvaro::test

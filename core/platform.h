// Platform services: locks, events, threads, temporary files and machine facts (Linux).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/stream.h"

namespace zelvaro {

// A re-entrant critical section.
class TZVCriticalSection {
 public:
  void Enter() { m_.lock(); }
  void Leave() { m_.unlock(); }
  bool TryEnter() { return m_.try_lock(); }
  // BasicLockable, so std::lock_guard / std::unique_lock work on it.
  void lock() { m_.lock(); }
  void unlock() { m_.unlock(); }

 private:
  std::recursive_mutex m_;
};

// A manual- or auto-reset event.
class TZVEvent {
 public:
  explicit TZVEvent(bool manualReset = true, bool initialState = false)
      : manual_(manualReset), signaled_(initialState) {}
  void SetEvent();
  void ResetEvent();
  // Waits up to `timeoutMs` (negative: forever); true when the event was signalled.
  // An auto-reset event is reset by the wait that sees it.
  bool WaitFor(int64_t timeoutMs = -1);
  bool IsSet();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool manual_;
  bool signaled_;
};

// A worker thread with a cooperative termination flag.
class TZVThread {
 public:
  TZVThread() = default;
  ~TZVThread();
  TZVThread(const TZVThread&) = delete;
  TZVThread& operator=(const TZVThread&) = delete;

  // Starts `body`; it should return soon after Terminated() becomes true.
  void Start(std::function<void(TZVThread&)> body);
  void Terminate() { terminated_.store(true); }
  bool Terminated() const { return terminated_.load(); }
  bool Running() const { return running_.load(); }
  // Waits for the thread to end (no-op when never started or already joined).
  void WaitFor();

 private:
  std::thread t_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> running_{false};
};

// A temporary file: unique name, created with O_EXCL and mode 0600, removed when closed.
// It is a stream (unbuffered, positional I/O).
class TZVTempFile : public TZVStream {
 public:
  // Creates "<dir>/<descriptor>-XXXXXXXX.tmp" with 8 upper-case hex digits, drawing new digits
  // while the name exists. An empty `dir` means the system temporary folder. Returns nullptr
  // when no file can be created.
  static std::unique_ptr<TZVTempFile> Create(const std::string& dir, const std::string& descriptor);
  ~TZVTempFile() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;
  bool SetSize(int64_t newSize) override;
  // Sets the size and reserves the disk blocks, so later writes inside it cannot fail for space.
  bool Reserve(int64_t size);
  // Positional I/O that leaves the stream position alone.
  bool ReadAt(int64_t offset, void* buffer, int64_t count);
  bool WriteAt(int64_t offset, const void* buffer, int64_t count);
  const std::string& FileName() const { return name_; }

 private:
  TZVTempFile(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  int fd_;
  std::string name_;
  int64_t pos_ = 0;
};

// The system temporary folder, with a trailing '/'.
std::string SystemTempDir();
// Appends a path separator when `dir` lacks one (empty stays empty).
std::string IncludeTrailingPathDelimiter(const std::string& dir);

// True when `path` names a regular file (not a FIFO, device or folder).
bool IsRegularFile(const std::string& path);

// Total and currently available physical memory in bytes.
uint64_t PhysicalMemory();
uint64_t AvailablePhysicalMemory();

// Logical processors the process may use.
int32_t LogicalProcessors();
// Physical processor cores from the CPU topology under `sysCpuDir` (counting distinct
// package/core pairs of the online CPUs); falls back to the logical count.
int32_t ProcessorCores(const std::string& sysCpuDir = "/sys/devices/system/cpu");

// Milliseconds of a monotonic clock.
uint64_t TickCount64();

}  // namespace zelvaro

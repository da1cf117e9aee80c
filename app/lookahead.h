// Look-ahead decoding: the images next to the one shown are decoded on a worker thread of the
// viewer's own, each into a separate controller and bitmap, so that stepping to them shows them
// at once. The worker never touches the view or the GUI; the GUI takes a finished image and
// moves its pixels into the view.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "image/bitmap.h"
#include "io/codec_status.h"
#include "io/params.h"

namespace zelvaro {

// Identifies a file's contents cheaply: size and modification time.
struct TZVFileStamp {
  int64_t Size = -1;
  int64_t MTimeNs = 0;
  bool operator==(const TZVFileStamp&) const = default;
};
// The stamp of a file now (Size -1 when it cannot be read).
TZVFileStamp ZVFileStampOf(const std::string& path);

// One decoded file.
struct TZVDecodedImage {
  std::string Path;
  TZVFileStamp Stamp;
  bool Ok = false;
  TZVCodecStatus Status;
  TZVBitmap Image;
  TIOParams Params;
};

// Decodes `path` into a new TZVDecodedImage with a controller of its own (any thread).
std::unique_ptr<TZVDecodedImage> ZVDecodeFile(const std::string& path);

class TZVLookAhead {
 public:
  // At most this many decoded images are kept, and at most this many bytes of pixels.
  static constexpr size_t kMaxImages = 3;
  static constexpr int64_t kMaxBytes = int64_t{768} << 20;

  TZVLookAhead();
  // Stops the worker (a decode that runs is finished first).
  ~TZVLookAhead();
  TZVLookAhead(const TZVLookAhead&) = delete;
  TZVLookAhead& operator=(const TZVLookAhead&) = delete;

  // The files worth having, most wanted first; decoded images of other files are dropped.
  void Want(const std::vector<std::string>& paths);
  // The decoded image of `path` when it is ready (or being decoded: then it is waited for) and
  // still matches the file on disk; null otherwise. The image leaves the cache.
  std::unique_ptr<TZVDecodedImage> Take(const std::string& path);
  // Gives back a decoded image (the one the view showed until now): kept when it is wanted and
  // not there yet, so that stepping back to it is instant too.
  void Put(std::unique_ptr<TZVDecodedImage> image);
  // Drops everything and waits for a running decode.
  void Clear();
  // Waits until nothing wanted is left to decode (tests).
  void WaitIdle();
  // How many images are ready now.
  size_t ReadyCount();
  // Called on the worker thread after each decode (must be thread-safe; may be empty).
  std::function<void()> OnDecoded;

 private:
  void Run();
  bool NextJob(std::string& path);  // with the lock held
  void Trim();                       // with the lock held

  std::mutex fLock;
  std::condition_variable fWake;   // work arrived or stop
  std::condition_variable fDone;   // a decode ended
  std::vector<std::string> fWanted;
  std::deque<std::unique_ptr<TZVDecodedImage>> fReady;
  std::vector<std::string> fFailed;  // decoded and failed: not tried again while wanted
  std::string fRunning;              // being decoded now
  bool fStop = false;
  std::thread fThread;
};

}  // namespace zelvaro

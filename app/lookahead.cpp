/*
 * Decodes wanted files ahead of time on one worker thread. Want sets the order of preference,
 * NextJob picks the next path from it, Run decodes that path without holding the lock, and the
 * result waits in fReady until Take removes it. fLock guards the wanted, ready and failed lists as
 * well as fRunning and fStop. fWake tells the worker to look for work, and fDone tells waiting
 * callers that a decode has ended.
 */
#include "app/lookahead.h"

#include <sys/stat.h>

#include <algorithm>

#include "io/zelvaroio.h"

namespace zelvaro {

TZVFileStamp ZVFileStampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  // Seconds and nanoseconds are joined into one number: 2 s and 5 ns give 2000000005. Anything but
  // a regular file keeps the default Size of -1.
  return {static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::unique_ptr<TZVDecodedImage> ZVDecodeFile(const std::string& path) {
  auto d = std::make_unique<TZVDecodedImage>();
  d->Path = path;
  // Stamped before the file is read. If it is rewritten during the decode, the stored stamp is the
  // older one and Take turns the image down.
  d->Stamp = ZVFileStampOf(path);
  TZelvaroIO io(&d->Image);
  d->Ok = io.LoadFromFileAuto(path);
  d->Status = io.LastStatus();
  d->Params.Assign(io.Params());
  return d;
}

// fThread is the last member declared, so the lock, conditions and lists exist before Run starts
// to use them.
TZVLookAhead::TZVLookAhead() : fThread([this] { Run(); }) {}

TZVLookAhead::~TZVLookAhead() {
  {
    std::lock_guard<std::mutex> g(fLock);
    fStop = true;
    fWanted.clear();
  }
  fWake.notify_all();
  // Joined after the lock is released, because a worker finishing its decode needs the lock to
  // leave the loop. Its result is dropped, as fWanted is now empty.
  fThread.join();
}

void TZVLookAhead::Want(const std::vector<std::string>& paths) {
  {
    std::lock_guard<std::mutex> g(fLock);
    fWanted = paths;
    Trim();
    // A failure is remembered only while the file is wanted, so a file that is dropped and wanted
    // again later gets a new try.
    fFailed.erase(std::remove_if(fFailed.begin(), fFailed.end(),
                                 [&](const std::string& f) {
                                   return std::find(fWanted.begin(), fWanted.end(), f) == fWanted.end();
                                 }),
                  fFailed.end());
  }
  fWake.notify_all();
}

std::unique_ptr<TZVDecodedImage> TZVLookAhead::Take(const std::string& path) {
  std::unique_lock<std::mutex> l(fLock);
  // Waits only when this very path is being decoded; a decode of another file does not hold the
  // caller up.
  fDone.wait(l, [&] { return fRunning != path; });
  auto it = std::find_if(fReady.begin(), fReady.end(), [&](const auto& d) { return d->Path == path; });
  if (it == fReady.end()) return nullptr;
  std::unique_ptr<TZVDecodedImage> d = std::move(*it);
  fReady.erase(it);
  // Unlocked before the file is looked up on disk, so that a slow disk does not block the worker.
  l.unlock();
  if (!(ZVFileStampOf(path) == d->Stamp)) return nullptr;  // changed on disk since
  return d;
}

void TZVLookAhead::Put(std::unique_ptr<TZVDecodedImage> image) {
  if (image == nullptr || !image->Ok) return;
  {
    std::lock_guard<std::mutex> g(fLock);
    const bool have = std::any_of(fReady.begin(), fReady.end(), [&](const auto& d) { return d->Path == image->Path; });
    // When the worker is on the same path its own result will follow, and keeping both would leave
    // two entries for one file.
    if (have || fRunning == image->Path) return;
    fFailed.erase(std::remove(fFailed.begin(), fFailed.end(), image->Path), fFailed.end());
    fReady.push_back(std::move(image));
    Trim();
  }
  fWake.notify_all();
}

void TZVLookAhead::Clear() {
  std::unique_lock<std::mutex> l(fLock);
  fWanted.clear();
  fReady.clear();
  fFailed.clear();
  // With fWanted empty, the running decode drops its result instead of refilling the cache. The
  // wait gives up the lock meanwhile. OnDecoded for that decode may still be called after this
  // returns.
  fDone.wait(l, [&] { return fRunning.empty(); });
}

void TZVLookAhead::WaitIdle() {
  std::unique_lock<std::mutex> l(fLock);
  std::string dummy;
  fDone.wait(l, [&] { return fRunning.empty() && !NextJob(dummy); });
}

size_t TZVLookAhead::ReadyCount() {
  std::lock_guard<std::mutex> g(fLock);
  return fReady.size();
}

bool TZVLookAhead::NextJob(std::string& path) {
  for (const std::string& w : fWanted) {
    const bool ready = std::any_of(fReady.begin(), fReady.end(), [&](const auto& d) { return d->Path == w; });
    const bool failed = std::find(fFailed.begin(), fFailed.end(), w) != fFailed.end();
    if (ready || failed || w == fRunning) continue;
    // Room for it: the images kept are those wanted earlier in the list.
    size_t earlier = 0;
    for (const std::string& e : fWanted) {
      if (e == w) break;
      ++earlier;
    }
    // `earlier` is the path's place in fWanted. With four paths wanted and the first three ready,
    // the fourth has three before it and is not started.
    if (earlier >= kMaxImages) return false;
    path = w;
    return true;
  }
  return false;
}

void TZVLookAhead::Trim() {
  // Keep only wanted images, in the order wanted, within the limits.
  auto rank = [&](const std::string& p) {
    auto it = std::find(fWanted.begin(), fWanted.end(), p);
    return it == fWanted.end() ? SIZE_MAX : static_cast<size_t>(it - fWanted.begin());
  };
  // Unwanted images rank SIZE_MAX and go to the end, so the loop below can stop at the first of
  // them.
  std::stable_sort(fReady.begin(), fReady.end(), [&](const auto& a, const auto& b) { return rank(a->Path) < rank(b->Path); });
  int64_t bytes = 0;
  size_t keep = 0;
  for (; keep < fReady.size(); ++keep) {
    if (rank(fReady[keep]->Path) == SIZE_MAX || keep >= kMaxImages) break;
    bytes += fReady[keep]->Image.ImageSize();
    // The first image is kept whatever its size, so a single picture above kMaxBytes can still be
    // held ready.
    if (bytes > kMaxBytes && keep > 0) break;
  }
  fReady.resize(keep);
}

void TZVLookAhead::Run() {
  for (;;) {
    std::string path;
    {
      std::unique_lock<std::mutex> l(fLock);
      fWake.wait(l, [&] { return fStop || NextJob(path); });
      if (fStop) return;
      // Set under the same lock that chose the job, so Take and Put see the path as running from
      // the moment it is picked.
      fRunning = path;
    }
    std::unique_ptr<TZVDecodedImage> d;
    // An exception leaving a thread's function would end the whole process, so it is caught here.
    try {
      d = ZVDecodeFile(path);
    } catch (...) {
      d = nullptr;  // a decode that raised counts as failed
    }
    {
      std::lock_guard<std::mutex> g(fLock);
      // Cleared in the same locked section that stores the result; otherwise Take could find the
      // path neither running nor ready.
      fRunning.clear();
      const bool stillWanted = std::find(fWanted.begin(), fWanted.end(), path) != fWanted.end();
      if (d != nullptr && d->Ok && stillWanted) {
        fReady.push_back(std::move(d));
        Trim();
      } else if (stillWanted) {
        fFailed.push_back(path);  // the GUI reads it itself and shows why
      }
    }
    fDone.notify_all();
    // Called without the lock, so the callback may use methods that take it. The function is read
    // unguarded and should be set before the first Want.
    if (OnDecoded) OnDecoded();
  }
}

}  // namespace zelvaro

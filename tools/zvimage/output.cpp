#include "tools/zvimage/output.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/zvimage/json.h"

namespace zelvaro {

namespace {

// ---- Removal of temporary files when a signal stops the program ----------------------------
//
// A fixed table the signal handler can read without locks: a slot is claimed (1), its path
// written, then armed (2); the handler unlinks every armed path. unlink() and raise() are
// async-signal-safe.

constexpr int kCleanupSlots = 16;

struct TCleanupSlot {
  std::atomic<int> State{0};  // 0 free, 1 being filled, 2 armed
  char Path[PATH_MAX] = {};
};

TCleanupSlot gCleanup[kCleanupSlots];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");

int ArmCleanup(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kCleanupSlots; ++i) {
    int expected = 0;
    if (!gCleanup[i].State.compare_exchange_strong(expected, 1)) continue;
    std::memcpy(gCleanup[i].Path, path.c_str(), path.size() + 1);
    gCleanup[i].State.store(2);
    return i;
  }
  return -1;
}

void DisarmCleanup(int& slot) {
  if (slot >= 0) gCleanup[slot].State.store(0);
  slot = -1;
}

extern "C" void ZVRemoveTemporariesOnSignal(int sig) {
  const int saved = errno;
  for (TCleanupSlot& s : gCleanup)
    if (s.State.load() == 2) ::unlink(s.Path);
  errno = saved;
  // The handler was installed with SA_RESETHAND: the signal, raised again, ends the process with
  // its default action once the handler returns.
  ::raise(sig);
}

// Blocks SIGINT, SIGTERM and SIGHUP for its lifetime (they are delivered afterwards).
class TCleanupSignalsBlocked {
 public:
  TCleanupSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    ::pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~TCleanupSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  TCleanupSignalsBlocked(const TCleanupSignalsBlocked&) = delete;
  TCleanupSignalsBlocked& operator=(const TCleanupSignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

std::string SystemReason(int err) { return std::strerror(err != 0 ? err : EIO); }

// The folder part of a path ("." for a bare name).
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Flushes a folder's entries to disk (after a rename into it); failures do not matter.
void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

// ---- A write-only stream over a file descriptor that keeps the first error ----------------

class TZVOutput::TFdOut : public TZVStream {
 public:
  explicit TFdOut(int fd) : fd_(fd) {}
  ~TFdOut() override { CloseFd(); }
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* buffer, int64_t count) override {
    if (error_ != 0 || fd_ < 0) return 0;
    int64_t done = 0;
    const auto* p = static_cast<const uint8_t*>(buffer);
    while (done < count) {
      const ssize_t n = ::write(fd_, p + done, static_cast<size_t>(std::min<int64_t>(count - done, int64_t{1} << 30)));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = n < 0 ? errno : ENOSPC;
        break;
      }
      done += n;
    }
    written_ += done;
    return done;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    // Only the position can be asked for; the output is written front to back.
    if (offset == 0 && origin == soCurrent) return written_;
    return -1;
  }
  int64_t Size() override { return written_; }

  int Fd() const { return fd_; }
  int Error() const { return error_; }
  void SetError(int e) {
    if (error_ == 0) error_ = e;
  }
  // Closes the descriptor; false (with the error kept) when close reports one.
  bool CloseFd() {
    if (fd_ < 0) return true;
    const int r = ::close(fd_);
    fd_ = -1;
    if (r != 0 && errno != EINTR) {
      SetError(errno);
      return false;
    }
    return true;
  }

 private:
  int fd_;
  int error_ = 0;
  int64_t written_ = 0;
};

TZVOutput::TZVOutput() = default;

TZVOutput::~TZVOutput() {
  if (open_) Abandon();
}

TZVStream& TZVOutput::Stream() { return *stream_; }

bool TZVOutput::Open(const std::string& name, const TZVImageConsole& console, std::string& reason) {
  if (open_) Abandon();
  if (name == "-") {
    if (!console.Out) {
      reason = "no standard output";
      return false;
    }
    stream_ = console.Out;
    direct_ = true;
    open_ = true;
    return true;
  }
  if (name.empty()) {
    reason = SystemReason(ENOENT);
    return false;
  }
  struct stat st;
  if (::lstat(name.c_str(), &st) != 0) {
    if (errno == ENOENT) return OpenReplacing(name, false, reason);
    reason = SystemReason(errno);
    return false;
  }
  std::string path = name;
  if (S_ISLNK(st.st_mode)) {
    // Followed: the rule applies to what the link leads to.
    char resolved[PATH_MAX];
    if (::realpath(name.c_str(), resolved) == nullptr || ::stat(resolved, &st) != 0) {
      reason = errno == ENOENT ? std::string("the symbolic link leads nowhere") : SystemReason(errno);
      return false;
    }
    path = resolved;
  }
  if (S_ISDIR(st.st_mode)) {
    reason = SystemReason(EISDIR);
    return false;
  }
  if (S_ISREG(st.st_mode)) return OpenReplacing(path, true, reason);
  return OpenDirect(path, reason);
}

bool TZVOutput::OpenDirect(const std::string& path, std::string& reason) {
  // Never created, never truncated, never removed: a device or FIFO is only written to.
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    reason = SystemReason(errno);
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // The name became a regular file since it was looked at: replace it the safe way.
    ::close(fd);
    return OpenReplacing(path, true, reason);
  }
  file_ = std::make_unique<TFdOut>(fd);
  stream_ = file_.get();
  direct_ = true;
  open_ = true;
  return true;
}

bool TZVOutput::OpenReplacing(const std::string& path, bool exists, std::string& reason) {
  struct stat old {};
  if (exists && ::stat(path.c_str(), &old) != 0) exists = false;
  const std::string pid = std::to_string(::getpid());
  static std::atomic<unsigned> counter{0};
  int fd = -1;
  std::string temp;
  // The cleanup signals wait while the file is created and armed for removal, so that no signal
  // can come between the two and leave the file behind.
  TCleanupSignalsBlocked blocked;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    const std::string tag = ".zvimage-" + pid + "-" + std::to_string(counter++) + ".tmp";
    temp = path + tag;
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0 && errno == ENAMETOOLONG) {
      // The name leaves no room for the suffix: a hidden name in the same folder.
      temp = FolderOf(path) + "/" + tag;
      fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    }
    if (fd < 0 && errno != EEXIST && errno != EINTR) break;
  }
  if (fd < 0) {
    reason = SystemReason(errno);
    return false;
  }
  slot_ = ArmCleanup(temp);
  if (exists) {
    // The new file keeps what the old one had: its permission bits and, where allowed, owner.
    ::fchmod(fd, old.st_mode & 07777);
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
      if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
        // Not allowed to give the file away: it stays ours, as a new file would be.
      }
    }
  }
  file_ = std::make_unique<TFdOut>(fd);
  stream_ = file_.get();
  target_ = path;
  temp_ = temp;
  direct_ = false;
  open_ = true;
  return true;
}

void TZVOutput::Close() {
  if (file_) file_->CloseFd();
  file_.reset();
  stream_ = nullptr;
  open_ = false;
}

void TZVOutput::Abandon() {
  if (!open_) return;
  if (file_) file_->CloseFd();
  if (!temp_.empty()) ::unlink(temp_.c_str());
  DisarmCleanup(slot_);
  temp_.clear();
  Close();
}

std::string TZVOutput::WriteError() const {
  if (file_ && file_->Error() != 0) return SystemReason(file_->Error());
  if (auto* fd = dynamic_cast<const TZVFdStream*>(stream_); fd && fd->Error() != 0) return SystemReason(fd->Error());
  return std::string();
}

bool TZVOutput::Commit(std::string& reason) {
  if (!open_) {
    reason = "the output is not open";
    return false;
  }
  if (!file_) {
    // Standard output: its stream reports failures as they happen.
    if (auto* fd = dynamic_cast<TZVFdStream*>(stream_); fd && fd->Error() != 0) {
      reason = SystemReason(fd->Error());
      Close();
      return false;
    }
    Close();
    return true;
  }
  bool ok = file_->Error() == 0;
  if (ok && ::fsync(file_->Fd()) != 0) {
    // Pipes, terminals and some devices cannot be synchronised; that is no failure.
    const int e = errno;
    if (!(direct_ && (e == EINVAL || e == EROFS || e == ENOTSUP))) file_->SetError(e);
  }
  ok = file_->Error() == 0;
  if (!file_->CloseFd()) ok = false;
  if (!ok) {
    reason = SystemReason(file_->Error());
    Abandon();
    return false;
  }
  if (!temp_.empty()) {
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
      reason = SystemReason(errno);
      Abandon();
      return false;
    }
    DisarmCleanup(slot_);
    SyncFolder(FolderOf(target_));
    temp_.clear();
  }
  Close();
  return true;
}

bool ZVWriteOutputFile(const std::string& name, const uint8_t* data, int64_t size, const TZVImageConsole& console,
                       std::string& reason) {
  TZVOutput out;
  if (!out.Open(name, console, reason)) return false;
  if (size > 0 && out.Stream().Write(data, size) != size) {
    reason = out.WriteError();
    if (reason.empty()) reason = "write failed";
    out.Abandon();
    return false;
  }
  return out.Commit(reason);
}

void ZVInstallOutputSignalCleanup() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = &ZVRemoveTemporariesOnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    ::sigaction(sig, &sa, nullptr);
  }
  std::signal(SIGXFSZ, SIG_IGN);
}

std::string ZVOpenForReadingProblem(const std::string& name) {
  // Non-blocking, so that a FIFO cannot hold the check up.
  const int fd = ::open(name.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return SystemReason(errno);
  ::close(fd);
  return std::string();
}

std::string DisplayFileName(const std::string& name) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(name.size());
  auto escape = [&](uint8_t c) {
    out += "\\x";
    out += hex[c >> 4];
    out += hex[c & 15];
  };
  for (size_t i = 0; i < name.size();) {
    const auto c = static_cast<uint8_t>(name[i]);
    if (c >= 0x80) {
      const size_t n = Utf8SequenceLength(name, i);
      // C1 control characters (U+0080 to U+009F) are escaped like the C0 ones.
      const bool c1 = n == 2 && c == 0xC2 && static_cast<uint8_t>(name[i + 1]) < 0xA0;
      if (c1) {
        escape(c);
        escape(static_cast<uint8_t>(name[i + 1]));
        i += 2;
      } else if (n == 0) {
        escape(c);
        ++i;
      } else {
        out.append(name, i, n);
        i += n;
      }
      continue;
    }
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F)
          escape(c);
        else
          out += static_cast<char>(c);
    }
    ++i;
  }
  return out;
}

}  // namespace zelvaro
